/*
 * Locates files relative to the running executable and edits this process's own PATH, so
 * LendQuillcore has to run before the bridge starts for the child to inherit the change.
 */
#include "tools/bridge_place.h"

#include <windows.h>

#include "tools/console.h"
#include "tools/paths.h"

namespace pwdrive {

std::wstring OwnFolder() {
  std::wstring self(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, &self[0], static_cast<DWORD>(self.size()));
    if (n == 0) return std::wstring();
    if (n < self.size()) {
      self.resize(n);
      return FolderOf(self);
    }
    // A result as long as the buffer means the path was cut off, so the buffer doubles, 260 to 520
    // and so on, until the path fits.
    self.resize(self.size() * 2);
  }
}

std::wstring DefaultBridge() {
  const std::wstring own = OwnFolder();
  const std::wstring beside = own + L"pipewright.exe";
  if (own.empty() || IsFilePath(beside)) return beside;
  // The trailing separator goes first, so that FolderOf yields the parent and not the same folder
  // again.
  const std::wstring above = FolderOf(own.substr(0, own.size() - 1)) + L"pipewright.exe";
  return IsFilePath(above) ? above : beside;
}

std::wstring LenderFolder(const std::wstring& bridgePath) {
  const std::wstring own = OwnFolder();
  if (own.empty() || IsFilePath(FolderOf(bridgePath) + L"quillcore.dll") ||
      !IsFilePath(own + L"quillcore.dll")) {
    return std::wstring();
  }
  return own;
}

void LendQuillcore(const std::wstring& bridgePath) {
  const std::wstring own = LenderFolder(bridgePath);
  if (own.empty()) return;
  // This length counts the terminator; the second call returns the length without it, so the
  // resize cuts it off.
  std::wstring path(GetEnvironmentVariableW(L"PATH", nullptr, 0), L'\0');
  if (!path.empty()) {
    path.resize(GetEnvironmentVariableW(L"PATH", &path[0], static_cast<DWORD>(path.size())));
  }
  std::wstring folder = own.substr(0, own.size() - 1);
  SetEnvironmentVariableW(L"PATH", (folder + (path.empty() ? L"" : L";") + path).c_str());
  Say("no quillcore.dll beside the bridge: it uses the one in %s\n", Shown(folder).c_str());
}

}  // namespace pwdrive
