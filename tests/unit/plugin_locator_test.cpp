// The plug-in's place and its load against the fake system (registry, current directory, library
// table) and the fake plug-in's exports. What the run log says of each is in run_notes_test.
#include "plugin/plugin_locator.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "tests/fakes/fake_log.h"
#include "tests/fakes/fake_plugin.h"
#include "tests/fakes/fake_system.h"

namespace pw {
namespace {

using ::testing::ElementsAre;
using Found = PluginPlace::Found;
using Result = PluginLoad::Result;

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
  // Both steps, as RunBridge takes them.
  static PluginLoad Load(PluginExports* exports, PluginPlace* found = nullptr) {
    const PluginPlace place = PluginLocator::FindPlugin();
    if (found != nullptr) *found = place;
    return PluginLocator::LoadPlugin(place, exports);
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
  ASSERT_TRUE(Load(&exports).Loaded());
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
    Load(&exports);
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
    Load(&exports);
    EXPECT_EQ(Loaded(), c.library);
    EXPECT_EQ(fake::System().currentDirectory, c.library.substr(0, c.library.size() - 7));
  }
}

TEST_F(PluginLocatorTest, OverlongDirectoriesFailWithoutCuttingTheText) {
  struct Case {
    std::string value;
    bool loadAttempted;
    Found found;
  };
  // 260 characters and no backslash: no room for one. 253 plus a backslash: 254 characters,
  // and "aac.dll" makes 261, one too many. 252 plus a backslash makes exactly 260.
  const std::string drive = "D:\\";
  const Case cases[] = {{drive + std::string(257, 'd'), false, Found::kNoRoomForBackslash},
                        {drive + std::string(250, 'd') + "\\", false, Found::kNoRoomForLibrary},
                        {drive + std::string(249, 'd') + "\\", true, Found::kLibrary},
                        {drive + std::string(256, 'd') + "\\", false, Found::kNoRoomForLibrary}};
  for (const Case& c : cases) {
    SetUp();
    fake::System().registryValue = c.value + std::string(1, '\0');
    Install(drive + std::string(249, 'd') + "\\aac.dll");
    PluginExports exports;
    PluginPlace place;
    const PluginLoad load = Load(&exports, &place);
    EXPECT_EQ(load.result, c.loadAttempted ? Result::kLoaded : Result::kNothingToLoad);
    EXPECT_EQ(place.found, c.found);
    EXPECT_EQ(Loaded() != "(none)", c.loadAttempted);
    EXPECT_EQ(std::string(PluginLocator::PluginDirectory()).substr(0, c.value.size()), c.value);
  }
}

TEST_F(PluginLocatorTest, MissingLibraryOrExportFails) {
  struct Case {
    bool installed, primary, ready;
    Result result;
    const char* missing;
    std::uint32_t error;
  } cases[] = {
      {false, true, true, Result::kNotLoaded, nullptr, 126},
      {true, false, true, Result::kExportMissing, kGetPrimaryAudioObjectName, 0},
      {true, true, false, Result::kExportMissing, kReadyToFinishName, 0},
  };
  for (const Case& c : cases) {
    SetUp();
    fake::System().registryValue = std::string("C:\\p\0", 5);
    if (c.installed) Install("C:\\p\\aac.dll", c.primary, c.ready);
    PluginExports exports;
    const PluginLoad load = Load(&exports);
    EXPECT_EQ(load.result, c.result);
    EXPECT_EQ(load.error, c.error);
    EXPECT_STREQ(load.missingExport, c.missing);
    EXPECT_EQ(exports.getPrimaryAudioObject, nullptr);
    EXPECT_EQ(exports.readyToFinish, nullptr);
  }
}

TEST_F(PluginLocatorTest, UnchangeableDirectoryStillTriesTheLibrary) {
  fake::System().registryValue = std::string("Q:\\nowhere\0", 11);
  fake::System().changeDirectoryFails = true;
  PluginExports exports;
  PluginPlace place;
  EXPECT_EQ(Load(&exports, &place).result, Result::kNotLoaded);
  EXPECT_TRUE(place.changeDirectoryFailed);
  EXPECT_EQ(Loaded(), "Q:\\nowhere\\aac.dll");
  EXPECT_EQ(fake::System().currentDirectory, "C:\\start\\");
}

// Where the registry names no directory, or names one only relative to something (the current
// directory or drive, the system's DLL search order), nothing is loaded and no directory is made
// current: a drive's root, a share or the current folder may hold an aac.dll that anyone put
// there. The place says which case it was, with the value as read.
TEST_F(PluginLocatorTest, NoFullDirectoryInTheRegistryLoadsNothing) {
  struct Case {
    const char* name;
    bool keyExists;
    std::optional<std::string> value;
    Found found;
    const char* read;  // the value as the place holds it; null: none was read
  } cases[] = {
      {"key missing", false, std::string("D:\\enc\0", 7), Found::kKeyNotOpened, nullptr},
      {"value missing", true, std::nullopt, Found::kValueUnreadable, nullptr},
      {"empty", true, std::string("\0", 1), Found::kValueEmpty, ""},
      {"empty, no bytes at all", true, std::string(), Found::kValueEmpty, ""},
      {"261 bytes without a zero", true, std::string(261, 'd'), Found::kValueTooLong, nullptr},
      {"300 bytes: the read fails", true, std::string(300, 'd'), Found::kValueTooLong, nullptr},
      {"a name", true, std::string("plugins\0", 8), Found::kNotAFullPath, "plugins"},
      {"unexpanded", true, std::string("%PWBIN%\0", 8), Found::kNotAFullPath, "%PWBIN%"},
      {"the current drive's root", true, std::string("\\\0", 2), Found::kNotAFullPath, "\\"},
      {"root-relative", true, std::string("\\enc\0", 5), Found::kNotAFullPath, "\\enc"},
      {"drive-relative", true, std::string("D:enc\0", 6), Found::kNotAFullPath, "D:enc"},
      {"a drive alone", true, std::string("D:\0", 3), Found::kNotAFullPath, "D:"},
      {"two backslashes alone", true, std::string("\\\\\0", 3), Found::kNotAFullPath, "\\\\"},
      {"three backslashes", true, std::string("\\\\\\x\0", 5), Found::kNotAFullPath, "\\\\\\x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    fake::System().keyExists = c.keyExists;
    fake::System().registryValue = c.value;
    Install("\\aac.dll");  // planted where the old search would have looked
    Install("aac.dll");
    PluginExports exports;
    PluginPlace place;
    EXPECT_EQ(Load(&exports, &place).result, Result::kNothingToLoad);
    EXPECT_EQ(place.found, c.found);
    EXPECT_EQ(place.ValueRead(), c.read != nullptr);
    if (c.read != nullptr) {
      EXPECT_STREQ(place.value, c.read);
    }
    EXPECT_EQ(Loaded(), "(none)");
    EXPECT_EQ(fake::System().currentDirectory, "C:\\start\\") << "made current";
    EXPECT_EQ(fake::System().openKeys, 0);
    EXPECT_STREQ(PluginLocator::PluginDirectory(), "\\") << "the directory changed";
  }
}

}  // namespace
}  // namespace pw
