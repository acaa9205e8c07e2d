// The bridge as a user without rights meets it: Wine run as root writes read-only files and
// folders it does not own, Windows does not, nor does Wine run as an unprivileged user. This
// program runs as such a user (nobody), in a Wine prefix of that user's own, over files that
// rights_tests.py prepared as root in the folder PW_RIGHTS names:
//   open\          the user's own folder: ro.m4a (read-only, the user's), theirs.m4a (another
//                  user's file, readable, not writable), ro.log (read-only, the user's)
//   locked\        a folder of another user, readable, not writable
//   lockedplugin\  the same, holding aac.dll
// Each case prints what it gave, for the record.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/e2e/harness.h"

namespace {

using pwtest::kExitFailure;
using pwtest::kExitSuccess;

std::string Layout() {
  char value[MAX_PATH] = {};
  const DWORD length = GetEnvironmentVariableA("PW_RIGHTS", value, sizeof value);
  return length > 0 && length < sizeof value ? std::string(value, length) : std::string();
}

struct Outcome {
  std::string received;
  uint32_t exitCode = 0;
  pwtest::PluginLog plugin;
  std::string log;
};

Outcome RunAs(const std::string& output, const std::string& end, const std::string& runLog = "") {
  Outcome outcome;
  const std::string work = pwtest::MakeTempDir("rights-run");
  const std::string pluginLog = work + "\\aac.log";
  pwtest::BridgeOptions options = pwtest::WithPlugin(pluginLog);
  options.traceCalls = false;
  options.env.push_back({"PIPEWRIGHT_LOG", runLog.empty() ? work + "\\run.log" : runLog});
  pwtest::Bridge bridge;
  if (!bridge.Start(options)) return outcome;
  bridge.Send(pwtest::Request(output, 1, "") + pwtest::PcmCommand(pwtest::Tone(0.1)) + end);
  bridge.CloseInput();
  outcome.received = bridge.ReceiveRest(30000);
  EXPECT_TRUE(bridge.Wait(30000));
  outcome.exitCode = bridge.ExitCode();
  outcome.plugin = pwtest::ReadPluginLog(pluginLog);
  outcome.log = pwtest::ReadFileBytes(runLog.empty() ? work + "\\run.log" : runLog);
  return outcome;
}

std::string Shown(const Outcome& o, const std::string& path, const std::string& before) {
  const bool there = GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
  const std::string file = !there                                     ? "no file"
                           : pwtest::ReadFileBytes(path) == before ? "the file as it was"
                                                                   : "a file of its own";
  const std::string created = o.plugin.Starting("nofile create");
  return "exit code " + std::to_string(static_cast<int32_t>(o.exitCode)) + ", " + file +
         ", plug-in: " + (created.empty() ? "created its file" : created);
}

// An output the user may not write: a read-only file, another user's file, a folder of another
// user. The plug-in's create fails with access denied (5) and its Start succeeds; the file that
// was there stays as it was (a cancel does not delete it, another user's file included, which
// the folder's rights would let go), and a finish makes no result: exit -1, no tag step.
TEST(Rights, AnOutputTheUserMayNotWriteStaysAndIsNoResult) {
  const std::string layout = Layout();
  ASSERT_FALSE(layout.empty()) << "PW_RIGHTS is not set (rights_tests.py runs this)";
  ASSERT_FALSE(pwtest::PreparePluginDirectory("rights-plugin").empty());
  const struct {
    const char* name;
    std::string path;
  } outputs[] = {
      {"a read-only file", layout + "\\open\\ro.m4a"},
      {"another user's file", layout + "\\open\\theirs.m4a"},
      {"a folder of another user", layout + "\\locked\\new.m4a"},
  };
  for (const auto& output : outputs) {
    for (const bool cancel : {false, true}) {
      const std::string name = std::string(output.name) + (cancel ? ", cancel" : ", finish");
      SCOPED_TRACE(name);
      const std::string before = pwtest::ReadFileBytes(output.path);
      const bool existed = pwtest::FileExists(output.path);
      const Outcome o = RunAs(output.path, cancel ? pwtest::CancelCommand() : pwtest::FinishCommand());
      std::printf("%s: %s\n", name.c_str(), Shown(o, output.path, before).c_str());
      EXPECT_EQ(o.received, pwtest::kReadyAndAck);
      EXPECT_EQ(o.exitCode, kExitFailure);
      EXPECT_EQ(pwtest::FileExists(output.path), existed);
      EXPECT_EQ(pwtest::ReadFileBytes(output.path), before);
      EXPECT_TRUE(o.plugin.Has("nofile create error=5")) << pwtest::Join(o.plugin.lines);
      EXPECT_EQ(o.log.find(" tag step: "), std::string::npos) << o.log;
    }
  }
}

// A log file the user may not write is no log: the run goes on as without one.
TEST(Rights, AReadOnlyLogFileIsNoLog) {
  const std::string layout = Layout();
  ASSERT_FALSE(layout.empty());
  ASSERT_FALSE(pwtest::PreparePluginDirectory("rights-plugin").empty());
  const std::string log = layout + "\\open\\ro.log";
  const std::string before = pwtest::ReadFileBytes(log);
  const std::string output = pwtest::MakeTempDir("rights-log") + "\\song.m4a";
  const Outcome o = RunAs(output, pwtest::FinishCommand(), log);
  std::printf("a read-only log file: %s, the log %s\n", Shown(o, output, "").c_str(),
              pwtest::ReadFileBytes(log) == before ? "unchanged" : "written");
  EXPECT_EQ(o.received, pwtest::kReadyAndAck);
  EXPECT_EQ(o.exitCode, kExitSuccess);
  EXPECT_EQ(pwtest::ReadFileBytes(log), before);
}

// A plug-in folder the user may not write, and a relative output path, which resolves there:
// the plug-in loads, its create fails, and the run has no result.
TEST(Rights, ARelativeOutputInAPluginFolderTheUserMayNotWrite) {
  const std::string layout = Layout();
  ASSERT_FALSE(layout.empty());
  const std::string plugin = layout + "\\lockedplugin";
  pwtest::SetPluginDirectory(plugin);
  for (const bool cancel : {false, true}) {
    const std::string name =
        std::string("a relative output in the plug-in's folder, ") + (cancel ? "cancel" : "finish");
    SCOPED_TRACE(name);
    const Outcome o = RunAs("relative.m4a", cancel ? pwtest::CancelCommand() : pwtest::FinishCommand());
    std::printf("%s: %s\n", name.c_str(), Shown(o, plugin + "\\relative.m4a", "").c_str());
    EXPECT_EQ(o.received, pwtest::kReadyAndAck);
    EXPECT_EQ(o.exitCode, kExitFailure);
    EXPECT_FALSE(pwtest::FileExists(plugin + "\\relative.m4a"));
    EXPECT_TRUE(o.plugin.Has("nofile create error=5")) << pwtest::Join(o.plugin.lines);
  }
  pwtest::DeletePluginKey();
}

}  // namespace
