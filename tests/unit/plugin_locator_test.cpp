#include "plugin/plugin_locator.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "runlog/run_log.h"
#include "tests/fakes/fake_log.h"
#include "tests/fakes/fake_plugin.h"
#include "tests/fakes/fake_system.h"

namespace pw {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

class PluginLocatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake::ResetLog();
    fake::ResetSystem();
    PluginLocator::ResetForTesting();
  }
  // The fake plug-in under path, with one of its exports taken out where asked.
  static void Install(const std::string& path, bool primary = true, bool ready = true) {
    fake::InstallPlugin(path);
    auto& exports = fake::System().libraries[path];
    if (!primary) exports.erase(kGetPrimaryAudioObjectName);
    if (!ready) exports.erase(kReadyToFinishName);
  }
  static std::string Loaded() {
    for (const std::string& e : fake::Events()) {
      if (e.rfind("OpenLibrary ", 0) == 0) return e.substr(12);
    }
    return "(none)";
  }
};

TEST_F(PluginLocatorTest, LoadsFromTheRegistryDirectoryAndMakesItCurrent) {
  fake::System().registryValue = std::string("C:\\Plugins\\Audio\0", 17);
  Install("C:\\Plugins\\Audio\\aac.dll");
  PluginExports exports;
  ASSERT_TRUE(PluginLocator::LoadPlugin(&exports));
  EXPECT_EQ(exports.getPrimaryAudioObject, fake::PluginExportsOf().getPrimaryAudioObject);
  EXPECT_EQ(exports.readyToFinish, fake::PluginExportsOf().readyToFinish);
  EXPECT_THAT(fake::Events(),
              ElementsAre("OpenMachineKey Software\\ahead\\shared", "QueryValue AudioPlugIn 261",
                          "CloseKey", "ChangeDirectory C:\\Plugins\\Audio\\",
                          "OpenLibrary C:\\Plugins\\Audio\\aac.dll",
                          "FindExport NERO_PLUGIN_GetPrimaryAudioObject",
                          "FindExport NERO_PLUGIN_ReadyToFinish"));
  EXPECT_EQ(fake::System().currentDirectory, "C:\\Plugins\\Audio\\");
  EXPECT_EQ(fake::System().openKeys, 0);
}

TEST_F(PluginLocatorTest, DirectoryEndsInExactlyOneBackslash) {
  struct Case {
    std::optional<std::string> value;
    bool keyExists;
    const char* library;
  };
  const Case cases[] = {
      {std::string("D:\\enc\0", 7), true, "D:\\enc\\aac.dll"},
      {std::string("D:\\enc\\\0", 8), true, "D:\\enc\\aac.dll"},
      {std::string("D:\\enc\\\\\0", 9), true, "D:\\enc\\\\aac.dll"},
      {std::string("D:\\enc", 6), true, "D:\\enc\\aac.dll"},    // stored without its zero
      {std::string("D:\\e\0junk", 9), true, "D:\\e\\aac.dll"},  // ends at the first zero
      {std::string("d:/enc\0", 7), true, "d:/enc\\aac.dll"},
      {std::string("\\\\srv\\share\0", 13), true, "\\\\srv\\share\\aac.dll"},  // UNC
  };
  for (const Case& c : cases) {
    SetUp();
    fake::System().registryValue = c.value;
    fake::System().keyExists = c.keyExists;
    PluginExports exports;
    PluginLocator::LoadPlugin(&exports);
    EXPECT_EQ(Loaded(), c.library);
    EXPECT_EQ(fake::System().openKeys, 0);
  }
}

// "Ends in a backslash" is decided by characters of the ANSI code page: in code page 932 表 is
// 95 5C and ソ 83 5C, so a directory ending in either still gains its backslash, while 漢 (8A BF)
// shows that other double-byte characters were never a problem. In a single-byte code page the
// same bytes are two characters, the second a backslash.
TEST_F(PluginLocatorTest, TrailByteBackslashIsNotTheDirectorysLastCharacter) {
  struct Case {
    bool doubleByte;
    std::string value;
    std::string library;
  };
  const Case cases[] = {
      {true, "D:\\m\\\x95\x5C", "D:\\m\\\x95\x5C\\aac.dll"},                   // ...\表
      {true, "D:\\m\\\x95\x5C\\", "D:\\m\\\x95\x5C\\aac.dll"},                 // ...\表\ as it is
      {true, "D:\\m\\\x8A\xBF", "D:\\m\\\x8A\xBF\\aac.dll"},                   // ...\漢
      {true, "D:\\\x83\x5C", "D:\\\x83\x5C\\aac.dll"},                         // ソ alone
      {true, "D:\\\x95\x5C\x83\x5C", "D:\\\x95\x5C\x83\x5C\\aac.dll"},         // 表ソ
      {true, "D:\\a\x95", "D:\\a\x95\\aac.dll"},                               // lead byte last
      {false, "D:\\m\\\x95\x5C", std::string("D:\\m\\\x95\x5C") + "aac.dll"},  // code page 1252
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.library);
    SetUp();
    if (c.doubleByte) fake::System().UseCodePage932();
    fake::System().registryValue = c.value + std::string(1, '\0');
    PluginExports exports;
    PluginLocator::LoadPlugin(&exports);
    EXPECT_EQ(Loaded(), c.library);
    EXPECT_EQ(fake::System().currentDirectory, c.library.substr(0, c.library.size() - 7));
  }
}

TEST_F(PluginLocatorTest, OverlongDirectoriesFailWithoutCuttingTheText) {
  struct Case {
    std::string value;
    bool loadAttempted;
  };
  // 260 characters and no backslash: no room for one. 253 plus a backslash: 254 characters,
  // and "aac.dll" makes 261, one too many. 252 plus a backslash makes exactly 260.
  const std::string drive = "D:\\";
  const Case cases[] = {{drive + std::string(257, 'd'), false},
                        {drive + std::string(250, 'd') + "\\", false},
                        {drive + std::string(249, 'd') + "\\", true},
                        {drive + std::string(256, 'd') + "\\", false}};
  for (const Case& c : cases) {
    SetUp();
    fake::System().registryValue = c.value + std::string(1, '\0');
    Install(drive + std::string(249, 'd') + "\\aac.dll");
    PluginExports exports;
    EXPECT_EQ(PluginLocator::LoadPlugin(&exports), c.loadAttempted);
    EXPECT_EQ(Loaded() != "(none)", c.loadAttempted);
    EXPECT_EQ(std::string(PluginLocator::PluginDirectory()).substr(0, c.value.size()), c.value);
  }
}

TEST_F(PluginLocatorTest, MissingLibraryOrExportFails) {
  struct Case {
    bool installed, primary, ready;
  };
  for (Case c : {Case{false, true, true}, Case{true, false, true}, Case{true, true, false}}) {
    SetUp();
    fake::System().registryValue = std::string("C:\\p\0", 5);
    if (c.installed) Install("C:\\p\\aac.dll", c.primary, c.ready);
    PluginExports exports;
    EXPECT_FALSE(PluginLocator::LoadPlugin(&exports));
    EXPECT_EQ(exports.getPrimaryAudioObject, nullptr);
    EXPECT_EQ(exports.readyToFinish, nullptr);
  }
}

TEST_F(PluginLocatorTest, UnchangeableDirectoryStillTriesTheLibrary) {
  fake::System().registryValue = std::string("Q:\\nowhere\0", 11);
  fake::System().changeDirectoryFails = true;
  PluginExports exports;
  EXPECT_FALSE(PluginLocator::LoadPlugin(&exports));
  EXPECT_EQ(Loaded(), "Q:\\nowhere\\aac.dll");
  EXPECT_EQ(fake::System().currentDirectory, "C:\\start\\");
}

// Where the registry names no directory, or names one only relative to something (the current
// directory or drive, the system's DLL search order), nothing is loaded and no directory is made
// current: a drive's root, a share or the current folder may hold an aac.dll that anyone put
// there. The run log says which case it was.
TEST_F(PluginLocatorTest, NoFullDirectoryInTheRegistryLoadsNothing) {
  struct Case {
    const char* name;
    bool keyExists;
    std::optional<std::string> value;
    const char* line;
  } cases[] = {
      {"key missing", false, std::string("D:\\enc\0", 7), "the key cannot be opened"},
      {"value missing", true, std::nullopt, "the value is missing or cannot be read"},
      {"empty", true, std::string("\0", 1), ": \"\": the value is empty"},
      {"empty, no bytes at all", true, std::string(), "the value is empty"},
      {"261 bytes without a zero", true, std::string(261, 'd'), "the value is 261 bytes or longer"},
      {"300 bytes: the read fails", true, std::string(300, 'd'), "the value is 261 bytes or longer"},
      {"a name", true, std::string("plugins\0", 8), ": \"plugins\": not a full path"},
      {"unexpanded", true, std::string("%PWBIN%\0", 8), ": \"%PWBIN%\": not a full path"},
      {"the current drive's root", true, std::string("\\\0", 2), "not a full path"},
      {"root-relative", true, std::string("\\enc\0", 5), "not a full path"},
      {"drive-relative", true, std::string("D:enc\0", 6), "not a full path"},
      {"a drive alone", true, std::string("D:\0", 3), "not a full path"},
      {"two backslashes alone", true, std::string("\\\\\0", 3), "not a full path"},
      {"three backslashes", true, std::string("\\\\\\x\0", 5), "not a full path"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    fake::System().keyExists = c.keyExists;
    fake::System().registryValue = c.value;
    Install("\\aac.dll");  // planted where the old search would have looked
    Install("aac.dll");
    ASSERT_TRUE(runlog::Open("C:\\run.log", "pipewright"));
    PluginExports exports;
    EXPECT_FALSE(PluginLocator::LoadPlugin(&exports));
    runlog::CloseForTesting();
    EXPECT_FALSE(PluginLocator::DirectoryNamed());
    EXPECT_EQ(Loaded(), "(none)");
    EXPECT_EQ(fake::System().currentDirectory, "C:\\start\\") << "made current";
    EXPECT_EQ(fake::System().openKeys, 0);
    const std::string log = fake::System().appended["C:\\run.log"];
    EXPECT_THAT(log, HasSubstr("plug-in: registry HKLM\\Software\\ahead\\shared, value AudioPlugIn"));
    EXPECT_THAT(log, HasSubstr(c.line));
    EXPECT_THAT(log, HasSubstr("; nothing is loaded"));
  }
}

// With the run log on, the search says what it found and why nothing loaded.
TEST_F(PluginLocatorTest, TheRunLogSaysWhyNothingLoaded) {
  struct Case {
    const char* name;
    void (*prepare)(fake::SystemFake&);
    const char* line;
  } cases[] = {
      {"no key", [](fake::SystemFake& s) { s.keyExists = false; },
       "plug-in: registry HKLM\\Software\\ahead\\shared, value AudioPlugIn: the key cannot be "
       "opened (missing or not readable); nothing is loaded"},
      {"a value too long", [](fake::SystemFake& s) { s.registryValue = std::string(300, 'd'); },
       "value AudioPlugIn: the value is 261 bytes or longer, more than a directory can be; "
       "nothing is loaded"},
      {"no room for the backslash",
       [](fake::SystemFake& s) { s.registryValue = "D:\\" + std::string(257, 'd') + '\0'; },
       "leaves no room for a backslash"},
      {"no room for aac.dll",
       [](fake::SystemFake& s) { s.registryValue = "C:\\" + std::string(250, 'd') + '\0'; },
       "leaves no room for aac.dll in 260 bytes"},
      {"a directory that cannot be made current",
       [](fake::SystemFake& s) {
         s.registryValue = std::string("Q:\\nowhere\0", 11);
         s.changeDirectoryFails = true;
       },
       "plug-in: the directory \"Q:\\nowhere\\\" cannot be made the current directory; loading "
       "goes on"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    c.prepare(fake::System());
    ASSERT_TRUE(runlog::Open("C:\\run.log", "pipewright"));
    PluginExports exports;
    EXPECT_FALSE(PluginLocator::LoadPlugin(&exports));
    runlog::CloseForTesting();
    EXPECT_THAT(fake::System().appended["C:\\run.log"], HasSubstr(c.line));
  }
}

}  // namespace
}  // namespace pw
