// The bridge and the stand-in encoder plug-in under Wine: locating and loading the plug-in
// through the registry value, and a plug-in that is missing or lacks an export.
#include <windows.h>

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/e2e/plugin_support.h"

namespace plugintest {
namespace {

// One encode of a tone to the relative name `output`: it finishes, the plug-in found `dir`
// current (where the file lands), and the bridge loaded the plug-in once, passing `library`.
void ExpectEncodeFrom(const BridgeOptions& options, const std::string& logPath,
                      const std::string& output, double seconds, const std::string& dir,
                      const std::string& library) {
  pwtest::Bridge bridge;
  ASSERT_TRUE(bridge.Start(options));
  ASSERT_TRUE(bridge.Send(EncodeInput(output, {pwtest::Tone(seconds)})));
  bridge.CloseInput();
  std::string received = bridge.ReceiveRest();
  ASSERT_TRUE(bridge.Wait());
  EXPECT_EQ(received, pwtest::kReadyAndAck);
  EXPECT_EQ(bridge.ExitCode(), kExitSuccess);

  PluginLog log = pwtest::ReadPluginLog(logPath);
  EXPECT_EQ(ComparableCalls(log).at(0), "GetPrimaryAudioObject cwd=" + Lower(dir));
  EXPECT_TRUE(pwtest::FileExists(dir.back() == '\\' ? dir + output : dir + "\\" + output));
  std::vector<std::string> loads = pwtest::TracedWith(bridge, "LoadLibraryA", "aac.dll");
  ASSERT_EQ(loads.size(), 1u);
  EXPECT_TRUE(PassesString(loads[0], library)) << loads[0];
}

// The registry value names the plug-in directory with or without its trailing backslash; the
// library is loaded from exactly one backslash and "aac.dll" after it, and the directory is the
// current directory from then on, so a relative output path lands in it.
TEST_F(PluginTest, RegistryValueWithAndWithoutTrailingBackslash) {
  for (bool trailing : {true, false}) {
    SCOPED_TRACE(trailing ? "value ends in a backslash" : "value without a backslash");
    std::string dir = WithoutTrailingBackslash(pwtest::PreparePluginDirectory("plugin-reg"));
    pwtest::SetPluginDirectory(trailing ? dir + "\\" : dir);
    std::string log = pwtest::MakeTempDir("plugin-reglog") + "\\aac.log";
    ExpectEncodeFrom(pwtest::WithPlugin(log), log, "relative.m4a", 0.5, dir, dir + "\\aac.dll");
  }
}

// Removes a file at the end of the scope, whatever the test did.
struct RemoveOnExit {
  std::vector<std::string> paths;
  ~RemoveOnExit() {
    for (const std::string& path : paths) DeleteFileA(path.c_str());
  }
};

// An empty value, a missing value and a missing key all mean the root of the current drive:
// "\aac.dll" is loaded and the root becomes the current directory.
TEST_F(PluginTest, NoUsableRegistryValueMeansRootOfCurrentDrive) {
  struct Case {
    const char* name;
    void (*prepare)();
  } cases[] = {
      {"empty value", [] { pwtest::SetPluginDirectory(""); }},
      {"missing value",
       [] {
         pwtest::SetPluginDirectory("C:\\");
         pwtest::DeletePluginDirectoryValue();
       }},
      {"missing key", [] { pwtest::DeletePluginKey(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BridgeOptions options = pwtest::WithPlugin(logPath_);
    options.workingDir = pwtest::MakeTempDir("plugin-rootcwd");
    const std::string root = options.workingDir.substr(0, 3);  // "X:\"
    ASSERT_EQ(root.substr(1), ":\\");
    // The plug-in sits at the root only for this case.
    RemoveOnExit cleanup;
    cleanup.paths = {root + "aac.dll", root + "pw-rootcase.m4a", logPath_};
    ASSERT_TRUE(pwtest::CopyFileTo(pwtest::BinDir() + "\\aac.dll", root + "aac.dll"));
    c.prepare();
    ExpectEncodeFrom(options, logPath_, "pw-rootcase.m4a", 0.2, root, "\\aac.dll");
  }
}

// aac.dll missing, or lacking either export: status 1, exit -1, no message, and none of the
// commands that follow is read (no acknowledgement), in both modes. The bridge never calls
// through the export that is there.
TEST_F(PluginTest, LoadFailureGivesStatusOneInBothModes) {
  struct Case {
    const char* name;
    const char* dll;  // nullptr: no aac.dll in the directory
    const char* loadedLine;
  } cases[] = {
      {"aac.dll missing", nullptr, nullptr},
      {"no NERO_PLUGIN_GetPrimaryAudioObject", "aac_noprimary.dll", "loaded variant=aac_noprimary"},
      {"no NERO_PLUGIN_ReadyToFinish", "aac_noready.dll", "loaded variant=aac_noready"},
  };
  // Small enough to wait in the pipe when the bridge reads none of it.
  const std::string commands = pwtest::PcmCommand(pwtest::Tone(0.01)) + pwtest::FinishCommand();
  for (const Case& c : cases) {
    for (bool config : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (config ? ", configuration mode" : ", encoding mode"));
      std::string dir;
      if (c.dll != nullptr) {
        dir = pwtest::PreparePluginDirectory("plugin-loadfail", c.dll);
      } else {
        dir = pwtest::MakeTempDir("plugin-empty");
        pwtest::SetPluginDirectory(dir);
      }
      std::string log = pwtest::MakeTempDir("plugin-loadlog") + "\\aac.log";
      std::string input = config ? pwtest::ConfigRequest() + commands
                                 : pwtest::Request(dir + "\\out.m4a", 1, "") + commands;
      PluginRun run = RunWithPlugin(input, log, pwtest::WithPlugin(log));
      EXPECT_TRUE(run.result.finished);
      EXPECT_EQ(run.result.output, pwtest::kNotLoaded);
      EXPECT_EQ(run.result.unreadInput, commands.size());
      EXPECT_EQ(run.result.exitCode, kExitFailure);
      EXPECT_TRUE(run.result.boxes.empty());
      std::vector<std::string> expected;
      // With the error mode the bridge set first thing (Wine passes no error mode on from
      // this process): SEM_FAILCRITICALERRORS, SEM_NOGPFAULTERRORBOX, SEM_NOOPENFILEERRORBOX.
      if (c.loadedLine != nullptr)
        expected.push_back(std::string(c.loadedLine) + " errormode=0x8003");
      EXPECT_EQ(run.log.lines, expected) << Join(run.log.lines);
      EXPECT_FALSE(pwtest::FileExists(dir + "\\out.m4a"));
    }
  }
}

}  // namespace
}  // namespace plugintest
