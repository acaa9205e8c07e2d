/*
 * Reads the folder of the encoder plug-in from the registry, judges whether the bridge can use it,
 * and words the finding for a person. ReadPluginSetting records in `state` how far the read got,
 * and SettingProblem turns that record into a reason or an empty string. DescribePluginSetting
 * runs the two in that order and looks at the disk only once the value itself has passed. The text
 * is held twice: messages and folder checks use the wide form, the length limit uses the ANSI
 * form.
 */
#include "tools/plugin_setting.h"

#include <vector>

#include "parent/bridge_process.h"
#include "tools/console.h"
#include "tools/paths.h"

namespace pwdrive {

namespace {

// An absolute path: a drive and a separator ("C:\"), or a UNC path ("\\server\share"). A path
// that starts with a separator alone, or a drive without one ("C:music"), depends on the
// bridge's current drive or folder.
bool IsAbsolute(const std::wstring& path) {
  auto separator = [](wchar_t c) { return c == L'\\' || c == L'/'; };
  // The size test comes first so that the three indexes stay in range; "C:\" with its three
  // characters is the shortest path that passes.
  if (path.size() >= 3 &&
      ((path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z')) &&
      path[1] == L':' && separator(path[2])) {
    return true;
  }
  // Only the start is looked at: "\\s" passes without a share name, while three separators in a
  // row do not.
  return path.size() >= 3 && separator(path[0]) && separator(path[1]) && !separator(path[2]);
}

bool EndsInSeparator(const std::wstring& path) {
  return !path.empty() && (path.back() == L'\\' || path.back() == L'/');
}

}  // namespace

PluginSetting ReadPluginSetting() {
  PluginSetting setting;
  HKEY key = nullptr;
  LONG rc = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kPluginKey, 0, KEY_READ | KEY_WOW64_32KEY, &key);
  if (rc != ERROR_SUCCESS) {
    setting.state = PluginSetting::State::NoKey;
    setting.error = static_cast<DWORD>(rc);
    return setting;
  }
  DWORD type = REG_NONE, bytes = 0;
  // With no buffer this call gives only the type and size; the second call fetches the data.
  rc = RegQueryValueExW(key, kPluginValue, nullptr, &type, nullptr, &bytes);
  // The spare character keeps the buffer from being empty when the value holds no bytes.
  std::vector<unsigned char> data(bytes + sizeof(wchar_t));
  if (rc == ERROR_SUCCESS) {
    // `got` goes in as the room available and comes out as the size stored. A value that grew
    // between the two calls fails with ERROR_MORE_DATA and ends as Unreadable.
    DWORD got = bytes;
    rc = RegQueryValueExW(key, kPluginValue, nullptr, &type, data.data(), &got);
    bytes = got;
  }
  RegCloseKey(key);
  if (rc == ERROR_FILE_NOT_FOUND) {
    setting.state = PluginSetting::State::NoValue;
    return setting;
  }
  if (rc != ERROR_SUCCESS) {
    setting.state = PluginSetting::State::Unreadable;
    setting.error = static_cast<DWORD>(rc);
    return setting;
  }
  setting.state = PluginSetting::State::Read;
  setting.type = type;
  setting.bytes = bytes;
  // Other types leave `text` and `ansi` empty, so the type has to be tested before an empty text
  // means anything.
  if (type == REG_SZ || type == REG_EXPAND_SZ) {
    const auto* text = reinterpret_cast<const wchar_t*>(data.data());
    // Registry text need not end in a zero, so the byte count bounds the search as well. An odd
    // last byte is dropped: 7 bytes give at most 3 characters.
    std::size_t length = 0;
    while (length < bytes / sizeof(wchar_t) && text[length] != L'\0') ++length;
    setting.text.assign(text, length);
    setting.ansi = pw::parent::AnsiFromWide(setting.text, CP_ACP, &setting.lossy);
  }
  return setting;
}

std::string RegistryTypeName(DWORD type) {
  switch (type) {
    case REG_SZ:
      return "REG_SZ";
    case REG_EXPAND_SZ:
      return "REG_EXPAND_SZ";
    case REG_MULTI_SZ:
      return "REG_MULTI_SZ";
    case REG_DWORD:
      return "REG_DWORD";
    case REG_QWORD:
      return "REG_QWORD";
    case REG_BINARY:
      return "REG_BINARY";
    case REG_NONE:
      return "REG_NONE";
    default:
      return "type " + std::to_string(type);
  }
}

std::string SettingProblem(const PluginSetting& setting) {
  switch (setting.state) {
    case PluginSetting::State::NoKey:
      return setting.error == ERROR_FILE_NOT_FOUND
                 ? std::string("the key ") + kPluginKeyShown + " does not exist"
                 : std::string("the key ") + kPluginKeyShown +
                       " cannot be opened: " + SystemWords(setting.error);
    case PluginSetting::State::NoValue:
      return std::string("the key ") + kPluginKeyShown + " has no value AudioPlugIn";
    case PluginSetting::State::Unreadable:
      return "the value cannot be read: " + SystemWords(setting.error);
    case PluginSetting::State::Read:
      break;
  }
  if (setting.type != REG_SZ && setting.type != REG_EXPAND_SZ) {
    return "it is a " + RegistryTypeName(setting.type) + ", not text (REG_SZ)";
  }
  if (setting.text.empty()) return "it is empty";
  // A REG_EXPAND_SZ without a percent sign has nothing to expand and is judged like a REG_SZ.
  if (setting.type == REG_EXPAND_SZ && setting.text.find(L'%') != std::wstring::npos) {
    return "it is a REG_EXPAND_SZ naming %...%, which the bridge does not expand";
  }
  if (!IsAbsolute(setting.text)) {
    return "\"" + Shown(setting.text) +
           "\" is not a full path (such as C:\\Program Files\\Host\\Plugins); the bridge would "
           "look for it from whatever folder it was started in";
  }
  // The 7 is the length of "aac.dll", and the 1 is for a separator the folder lacks. With no
  // separator at its end, a folder of 251 bytes makes 259 and fits; one of 252 makes 260 and is
  // refused.
  const std::size_t library = setting.ansi.size() + (EndsInSeparator(setting.text) ? 0 : 1) + 7;
  if (library > kMaxLibraryPath) {
    return "it is " + std::to_string(setting.ansi.size()) +
           " bytes long in the ANSI code page: with \\aac.dll that makes " +
           std::to_string(library) + ", and Windows takes at most " +
           std::to_string(kMaxLibraryPath);
  }
  // Lossy characters are not counted as a problem here; a caller has to look at `lossy` itself, as
  // DescribePluginSetting does.
  return std::string();
}

std::wstring PluginFolder(const PluginSetting& setting) {
  std::wstring folder = setting.text;
  // An empty text would become a lone backslash, so SettingProblem has to pass the setting first.
  if (!EndsInSeparator(folder)) folder += L'\\';
  return folder;
}

std::string DescribePluginSetting() {
  const PluginSetting setting = ReadPluginSetting();
  const std::string problem = SettingProblem(setting);
  const std::string where =
      std::string("the registry value ") + kPluginKeyShown + ", AudioPlugIn (32-bit view)";
  // These problems already name the key or speak of the value, so the longer `where` is left off.
  if (setting.state != PluginSetting::State::Read) return problem + " (32-bit view)";
  if (!problem.empty()) return where + ": " + problem;
  if (setting.lossy) {
    return where + " is \"" + Shown(setting.text) +
           "\", which has characters that the ANSI code page " + std::to_string(GetACP()) +
           " cannot hold: the bridge reads it in that code page";
  }
  const std::wstring folder = PluginFolder(setting);
  const std::string shown = "\"" + Shown(setting.text) + "\"";
  if (!IsFolderPath(folder)) return where + " is " + shown + ", a folder that does not exist";
  if (!IsFilePath(folder + L"aac.dll")) {
    return where + " is " + shown + ", a folder with no aac.dll in it";
  }
  return where + " is " + shown +
         ", which holds aac.dll (it did not load: a DLL it needs may "
         "be missing, or it is not the 32-bit encoder plug-in)";
}

std::string SetValueCommand() {
  // The /reg:32 switch writes to the view that ReadPluginSetting reads. Without /t, reg makes the
  // value a REG_SZ, and /f overwrites an old one without asking.
  return "reg add HKLM\\Software\\ahead\\shared /v AudioPlugIn /d \"<the folder of aac.dll>\" /f "
         "/reg:32";
}

}  // namespace pwdrive
