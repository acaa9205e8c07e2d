/*
 * Points the bridge's registry setting at a plug-in folder for a test and removes it again.
 * PreparePluginDirectory() fills a fresh folder first and sets the registry last, so a missing or
 * uncopied DLL leaves the setting as it was and returns an empty string.
 */
#include "tests/e2e/harness_registry.h"

#include <windows.h>

#include <gtest/gtest.h>

#include "plugin/plugin_locator.h"
#include "tests/e2e/harness_files.h"

namespace pwtest {

namespace {

// Where the bridge reads the plug-in's directory.
constexpr const char* kKey = pw::PluginLocator::kRegistryKey;
constexpr const char* kValue = pw::PluginLocator::kRegistryValue;

}  // namespace

void SetPluginDirectory(const std::string& dir) {
  HKEY key = nullptr;
  // Opens the key or creates it when absent; rc carries a failure of either call to the one report
  // below.
  LONG rc = RegCreateKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                            nullptr);
  if (rc == ERROR_SUCCESS) {
    // The size of a REG_SZ value includes its terminating zero, hence the + 1.
    rc = RegSetValueExA(key, kValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(dir.c_str()),
                        static_cast<DWORD>(dir.size() + 1));
    RegCloseKey(key);
  }
  if (rc != ERROR_SUCCESS) ADD_FAILURE() << "cannot set the plug-in directory (error " << rc << ")";
}

void DeletePluginDirectoryValue() {
  HKEY key = nullptr;
  // A key that cannot be opened is no test failure, so cleanup may run when nothing was set.
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) return;
  RegDeleteValueA(key, kValue);
  RegCloseKey(key);
}

void DeletePluginKey() {
  RegDeleteKeyA(HKEY_LOCAL_MACHINE, kKey);
  RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\ahead");  // only when nothing else is in it
}

std::string PreparePluginDirectory(const std::string& tag, const std::string& dllName) {
  std::string dir = MakeTempDir(tag);
  std::string source = BinDir() + "\\" + dllName;
  if (!FileExists(source)) {
    ADD_FAILURE() << source << " was not built";
    return "";
  }
  if (!CopyFileTo(source, dir + "\\aac.dll")) {
    ADD_FAILURE() << "cannot copy " << source << " to " << dir;
    return "";
  }
  SetPluginDirectory(dir);
  return dir;
}

}  // namespace pwtest
