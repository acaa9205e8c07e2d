// The registry value that names the encoder plug-in's folder, read as the bridge reads it
// (HKEY_LOCAL_MACHINE\Software\ahead\shared, value AudioPlugIn, in the 32-bit view, which a
// 32-bit program reads on 64-bit Windows too), and what it leads to: whether the bridge can take
// it, and whether the folder it names holds aac.dll. For the report after status 1 and for
// --check.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

namespace pwdrive {

constexpr wchar_t kPluginKey[] = L"Software\\ahead\\shared";
constexpr wchar_t kPluginValue[] = L"AudioPlugIn";
// As a person types it, for messages.
constexpr char kPluginKeyShown[] = "HKLM\\Software\\ahead\\shared";
// The longest library path, "<folder>\aac.dll", that a Windows file call takes in the ANSI code
// page (260 characters with the terminating zero).
constexpr std::size_t kMaxLibraryPath = MAX_PATH - 1;

struct PluginSetting {
  enum class State {
    NoKey,       // the key does not exist, or cannot be opened (error)
    NoValue,     // the key has no such value
    Unreadable,  // the value is there but cannot be read (error)
    Read,
  };
  State state = State::NoKey;
  DWORD error = ERROR_SUCCESS;
  DWORD type = REG_NONE;
  DWORD bytes = 0;     // the value's size as stored
  std::wstring text;   // a text value up to its first zero
  std::string ansi;    // the text in the ANSI code page, as the bridge reads it
  bool lossy = false;  // characters the ANSI code page cannot hold
};

PluginSetting ReadPluginSetting();

// What the bridge makes of the value: empty when it names a folder the bridge can take (text, an
// absolute path, short enough), else what is wrong with it in words ("it is empty").
std::string SettingProblem(const PluginSetting& setting);

// The folder the value names, with one trailing backslash, and the aac.dll in it.
std::wstring PluginFolder(const PluginSetting& setting);

// "REG_SZ", "REG_DWORD", ...
std::string RegistryTypeName(DWORD type);

// What the registry holds, in one sentence, for the report after status 1: the key or the value
// missing, or the folder and whether aac.dll is there.
std::string DescribePluginSetting();

// The command line that sets the value (as an administrator).
std::string SetValueCommand();

}  // namespace pwdrive
