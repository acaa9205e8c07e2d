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
      {std::string("\0", 1), true, "\\aac.dll"},                // empty
      {std::string(), true, "\\aac.dll"},                       // empty, no bytes at all
      {std::nullopt, true, "\\aac.dll"},                        // value missing
      {std::string("D:\\enc\0", 7), false, "\\aac.dll"},        // key missing
      {std::string(300, 'x'), true, "\\aac.dll"},               // does not fit: read fails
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
      {true, "\x83\x5C", "\x83\x5C\\aac.dll"},                                 // ソ alone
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
  const Case cases[] = {{std::string(260, 'd'), false},
                        {std::string(253, 'd') + "\\", false},
                        {std::string(252, 'd') + "\\", true},
                        {std::string(259, 'd') + "\\", false}};
  for (const Case& c : cases) {
    SetUp();
    fake::System().registryValue = c.value + std::string(1, '\0');
    Install(std::string(252, 'd') + "\\aac.dll");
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

// With the run log on, the search says what it found and why nothing loaded.
TEST_F(PluginLocatorTest, TheRunLogSaysWhyNothingLoaded) {
  struct Case {
    const char* name;
    void (*prepare)(fake::SystemFake&);
    const char* line;
  } cases[] = {
      {"no key", [](fake::SystemFake& s) { s.keyExists = false; },
       "plug-in: registry HKLM\\Software\\ahead\\shared, value AudioPlugIn: the key cannot be "
       "opened; the directory stays \"\\\""},
      {"a value too long", [](fake::SystemFake& s) { s.registryValue = std::string(300, 'd'); },
       "value AudioPlugIn: the value is missing, too long or cannot be read"},
      {"no room for the backslash",
       [](fake::SystemFake& s) { s.registryValue = std::string(260, 'd') + '\0'; },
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
