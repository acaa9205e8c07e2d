// The plug-in's directory as the bridge finds it: the registry value
// HKLM\Software\ahead\shared, value AudioPlugIn (REG_SZ), and a folder holding a stand-in
// plug-in for one test.
#pragma once

#include <string>

namespace pwtest {

void SetPluginDirectory(const std::string& dir);
void DeletePluginDirectoryValue();
void DeletePluginKey();
// A directory holding the stand-in plug-in (bin\<dllName> copied as aac.dll) and set in the
// registry. Empty (and a test failure) when bin\<dllName> is missing.
std::string PreparePluginDirectory(const std::string& tag, const std::string& dllName = "aac.dll");

}  // namespace pwtest
