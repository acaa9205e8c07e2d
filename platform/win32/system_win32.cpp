#include "platform/system.h"

#include <windows.h>

#include "platform/win32/held_file.h"

namespace pw::sys {

namespace {
HANDLE AsHandle(std::uint32_t value) {
  return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(value));
}
}  // namespace

void KeepFromChildProcesses(std::uint32_t handle) {
  SetHandleInformation(AsHandle(handle), HANDLE_FLAG_INHERIT, 0);
}

bool ReadPipe(std::uint32_t handle, void* buffer, std::uint32_t count, std::uint32_t* moved) {
  DWORD done = 0;
  BOOL ok = ReadFile(AsHandle(handle), buffer, count, &done, nullptr);
  *moved = done;
  return ok != FALSE;
}

bool WritePipe(std::uint32_t handle, const void* buffer, std::uint32_t count,
               std::uint32_t* moved) {
  DWORD done = 0;
  BOOL ok = WriteFile(AsHandle(handle), buffer, count, &done, nullptr);
  *moved = done;
  return ok != FALSE;
}

// user32 is loaded only when a message is due: importing it costs every start of the bridge the
// set-up of the window system, which a run that never shows a message does not need.
void ShowMessage(const char* text, const char* caption) {
  using MessageBoxFn = int(WINAPI*)(HWND, LPCSTR, LPCSTR, UINT);
  HMODULE user32 = LoadLibraryA("user32.dll");
  auto* messageBox = user32 ? reinterpret_cast<MessageBoxFn>(
                                  reinterpret_cast<void*>(GetProcAddress(user32, "MessageBoxA")))
                            : nullptr;
  if (messageBox != nullptr) messageBox(nullptr, text, caption, MB_OK);
}

// While another program holds the file without sharing its deletion, the deletion is tried
// again for a moment (platform/retry.h).
bool RemoveFile(const char* path) {
  return win32::RetryWhileHeld("remove", path,
                               [path] { return DeleteFileA(path) ? 0 : win32::LastError(); });
}

bool OpenMachineKey(const char* subkey, RegistryKey* key) {
  HKEY opened = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, subkey, 0, KEY_READ, &opened) != ERROR_SUCCESS) {
    return false;
  }
  *key = reinterpret_cast<RegistryKey>(opened);
  return true;
}

bool QueryValue(RegistryKey key, const char* name, void* buffer, std::uint32_t* size) {
  DWORD bytes = *size;
  LONG rc = RegQueryValueExA(reinterpret_cast<HKEY>(key), name, nullptr, nullptr,
                             static_cast<BYTE*>(buffer), &bytes);
  *size = bytes;
  return rc == ERROR_SUCCESS;
}

void CloseKey(RegistryKey key) {
  RegCloseKey(reinterpret_cast<HKEY>(key));
}

bool IsLeadByte(std::uint8_t byte) {
  return IsDBCSLeadByte(byte) != FALSE;
}

bool ChangeDirectory(const char* path) {
  return SetCurrentDirectoryA(path) != FALSE;
}

void* OpenLibrary(const char* path) {
  return reinterpret_cast<void*>(LoadLibraryA(path));
}

void* FindExport(void* module, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
}

}  // namespace pw::sys
