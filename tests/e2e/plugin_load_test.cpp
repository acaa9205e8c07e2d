// The bridge and the stand-in encoder plug-in under Wine: locating and loading the plug-in
// through the registry value, and a plug-in that is missing or lacks an export.
#include <windows.h>

#include <cstdio>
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

// Removes files (and then folders) at the end of the scope, whatever the test did.
struct RemoveOnExit {
  std::vector<std::string> paths;
  std::vector<std::string> folders;
  ~RemoveOnExit() {
    for (const std::string& path : paths) DeleteFileA(path.c_str());
    for (const std::string& folder : folders) RemoveDirectoryA(folder.c_str());
  }
};

// Where the registry names no directory, or names one only relative to the current directory or
// drive, nothing is loaded and no directory is made current, although an aac.dll lies in the
// root of the current drive, in the bridge's current folder and in a folder of that name: a
// drive's root or a share may hold a file that anyone put there. Status 1, exit -1, no message;
// the run log says which case it was.
TEST_F(PluginTest, NoFullDirectoryInTheRegistryLoadsNothing) {
  BridgeOptions options = pwtest::WithPlugin(logPath_);
  options.workingDir = pwtest::MakeTempDir("plugin-plantcwd");
  const std::string root = options.workingDir.substr(0, 3);  // "X:\"
  ASSERT_EQ(root.substr(1), ":\\");
  RemoveOnExit cleanup;
  const std::string planted = pwtest::BinDir() + "\\aac.dll";
  for (const std::string& folder : {root + "pwplant", options.workingDir + "\\pwplant"}) {
    CreateDirectoryA(folder.c_str(), nullptr);
    cleanup.folders.push_back(folder);
  }
  for (const std::string& dll : {root + "aac.dll", root + "pwplant\\aac.dll",
                                 options.workingDir + "\\aac.dll",
                                 options.workingDir + "\\pwplant\\aac.dll"}) {
    ASSERT_TRUE(pwtest::CopyFileTo(planted, dll)) << dll;
    cleanup.paths.insert(cleanup.paths.begin(), dll);
  }
  struct Case {
    const char* name;
    void (*prepare)();
    const char* why;
  } cases[] = {
      {"empty value", [] { pwtest::SetPluginDirectory(""); }, "the value is empty"},
      {"missing value",
       [] {
         pwtest::SetPluginDirectory("C:\\");
         pwtest::DeletePluginDirectoryValue();
       },
       "the value is missing or cannot be read"},
      {"missing key", [] { pwtest::DeletePluginKey(); }, "the key cannot be opened"},
      {"261 characters or more", [] { pwtest::SetPluginDirectory("C:\\" + std::string(300, 'd')); },
       "the value is 261 bytes or longer"},
      {"a name", [] { pwtest::SetPluginDirectory("pwplant"); }, "not a full path"},
      {"the current drive's root", [] { pwtest::SetPluginDirectory("\\"); }, "not a full path"},
      {"a folder of the current drive's root", [] { pwtest::SetPluginDirectory("\\pwplant"); },
       "not a full path"},
      {"unexpanded", [] { pwtest::SetPluginDirectory("%PWBIN%"); }, "not a full path"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.prepare();
    DeleteFileA(logPath_.c_str());
    const std::string runLog = scratch_ + "\\run.log";
    DeleteFileA(runLog.c_str());
    BridgeOptions logged = options;
    logged.env.push_back({"PIPEWRIGHT_LOG", runLog});
    pwtest::Bridge bridge;
    ASSERT_TRUE(bridge.Start(logged));
    bridge.Send(EncodeInput(options.workingDir + "\\out.m4a", {pwtest::Tone(0.01)}));
    bridge.CloseInput();
    const std::string received = bridge.ReceiveRest();
    ASSERT_TRUE(bridge.Wait());
    EXPECT_EQ(received, pwtest::kNotLoaded);
    EXPECT_EQ(bridge.ExitCode(), kExitFailure);
    EXPECT_TRUE(bridge.MessageBoxes().empty());
    EXPECT_TRUE(pwtest::TracedWith(bridge, "LoadLibraryA", "aac.dll").empty()) << "a load tried";
    EXPECT_TRUE(bridge.TracedCalls("kernel32.SetCurrentDirectoryA").empty());
    EXPECT_TRUE(pwtest::ReadPluginLog(logPath_).lines.empty()) << "a planted aac.dll ran";
    const std::string log = pwtest::ReadFileBytes(runLog);
    EXPECT_NE(log.find(std::string(c.why)), std::string::npos) << log;
    EXPECT_NE(log.find("; nothing is loaded"), std::string::npos) << log;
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
  // The bridge adds its three bits (SEM_FAILCRITICALERRORS, SEM_NOGPFAULTERRORBOX,
  // SEM_NOOPENFILEERRORBOX) to the error mode its parent passed on. This process sets a bit of
  // its own; what a child of it gets is what the system passes on (Windows: this process's mode;
  // Wine: none), read from a program that only reports it.
  const UINT ownMode = GetErrorMode();
  SetErrorMode(ownMode | SEM_NOALIGNMENTFAULTEXCEPT);
  pwtest::Program probe;
  ASSERT_TRUE(probe.Start("\"" + pwtest::BinDir() + "\\pw_holder.exe\" errormode"));
  ASSERT_TRUE(probe.Wait(30000));
  const uint32_t passedOn = probe.ExitCode();
  char expectedMode[16];
  std::snprintf(expectedMode, sizeof expectedMode, "0x%04x",
                passedOn | SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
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
      if (c.loadedLine != nullptr) {
        expected.push_back(std::string(c.loadedLine) + " errormode=" + expectedMode);
      }
      EXPECT_EQ(run.log.lines, expected) << Join(run.log.lines);
      EXPECT_FALSE(pwtest::FileExists(dir + "\\out.m4a"));
    }
  }
  SetErrorMode(ownMode);
}

}  // namespace
}  // namespace plugintest
