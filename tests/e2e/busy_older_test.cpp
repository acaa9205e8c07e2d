// An older file at the output path that the run never writes, under Wine: a player holds it open
// for reading, sharing reading and deletion, so the stand-in plug-in's create fails with a
// sharing violation (error 32), as a real plug-in's would, while its Start succeeds all the
// same. However the run ends (a cancel, a finish, a parent that goes away, a status byte nobody
// takes, the parent-side library's teardown after the plug-in crashed), the older file stays
// byte for byte, and the run log says why; a finish without a file of its own is no result: it
// ends with -1, and no tag step touches the file.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "parent/protocol.h"
#include "tests/e2e/busy_support.h"

namespace busytest {
namespace {

using pwtest::Join;

const std::string kOlder = "an older song, played right now";

std::vector<std::string> LogLines(const std::string& path) {
  std::vector<std::string> lines;
  for (const std::string& line : pwtest::ReadLines(path)) {
    const size_t at = line.find("s ");
    if (line.rfind("pipewright[", 0) == 0 && at != std::string::npos) {
      lines.push_back(line.substr(at + 2));
    }
  }
  return lines;
}

bool HasLine(const std::vector<std::string>& lines, const std::string& start) {
  for (const std::string& line : lines) {
    if (line.rfind(start, 0) == 0) return true;
  }
  return false;
}

TEST(OlderFile, ARunLeavesAnOlderFileItNeverWrote) {
  ASSERT_FALSE(pwtest::PreparePluginDirectory("busy-older-plugin").empty());
  enum class End { kCancel, kFinish, kParentGone, kStatusUnsent, kTeardownAfterCrash };
  struct Case {
    const char* name;
    End end;
    const char* step;  // the run log's word for it
  } cases[] = {
      {"a cancel", End::kCancel, "cancel"},
      {"a finish", End::kFinish, "finish"},
      {"a parent that goes away", End::kParentGone, "parent gone"},
      {"a status byte nobody takes", End::kStatusUnsent, "status byte not sent"},
      {"the library's teardown after the plug-in crashed", End::kTeardownAfterCrash, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string work = pwtest::MakeTempDir("busy-older");
    const std::string path = work + "\\song.m4a";
    const std::string pluginLog = work + "\\aac.log";
    const std::string runLog = work + "\\run.log";
    ASSERT_TRUE(pwtest::WriteFileBytes(path, kOlder));
    const std::string event = NewEventName();
    pwtest::Program player;
    ASSERT_TRUE(player.Start(HoldNowCommand(path, "r", "rd", event)));
    ASSERT_TRUE(WaitUntilHeld(event)) << "the player did not take the file";

    const std::string tone = pwtest::Tone(0.2);
    const std::string request = pwtest::Request(path, 1, TagBlock());
    uint32_t exitCode = 0;
    std::string received;
    bool removedByTeardown = false;
    if (c.end == End::kTeardownAfterCrash) {
      pw::parent::LaunchOptions options;
      options.exe = pw::parent::WideFromAnsi(pwtest::BridgePath());
      options.environment = pwtest::EnvironmentBlockWith(
          {{"PWAAC_LOG", pluginLog}, {"PWAAC_OPTIONS", "crash-in-write"}, {"PIPEWRIGHT_LOG", runLog}});
      pw::parent::BridgeRun run;
      ASSERT_TRUE(run.Start(options)) << run.LastError().message;
      ASSERT_TRUE(run.SendRequest(path, 1, TagBlock()));
      std::uint8_t status = 0xFF;
      ASSERT_EQ(run.ReadStatus(30000, &status), pw::parent::ReadResult::Complete);
      EXPECT_EQ(status, pw::kStatusReady) << "the plug-in's Start succeeded";
      run.SendChunk(tone.data(), static_cast<std::uint32_t>(tone.size()));  // it crashes there
      run.Stop();
      ASSERT_TRUE(run.ExitCode(&exitCode));
      EXPECT_EQ(exitCode, 0xC0000005u) << std::hex << exitCode;
      removedByTeardown = run.OutputRemoved();
    } else {
      pwtest::BridgeOptions options = Announcing(pluginLog, "");
      options.env.push_back({"PIPEWRIGHT_LOG", runLog});
      pwtest::Bridge bridge;
      ASSERT_TRUE(bridge.Start(options));
      if (c.end == End::kStatusUnsent) bridge.CloseOutput();
      const std::string ending = c.end == End::kCancel   ? pwtest::CancelCommand()
                                 : c.end == End::kFinish ? pwtest::FinishCommand()
                                                         : "";
      bridge.Send(request + pwtest::PcmCommand(tone) + ending);
      bridge.CloseInput();
      if (c.end != End::kStatusUnsent) received = bridge.ReceiveRest(30000);
      ASSERT_TRUE(bridge.Wait(30000));
      exitCode = bridge.ExitCode();
      EXPECT_EQ(exitCode, pwtest::kExitFailure);
      const bool acknowledged = c.end == End::kCancel || c.end == End::kFinish;
      if (c.end != End::kStatusUnsent) {
        EXPECT_EQ(received, acknowledged ? pwtest::kReadyAndAck : pwtest::kReady);
      }
    }
    ReleaseHolder(event);
    EXPECT_TRUE(player.Wait(15000));
    EXPECT_EQ(player.ExitCode(), 0u);

    EXPECT_EQ(pwtest::ReadFileBytes(path), kOlder) << "the older file was deleted or changed";
    EXPECT_FALSE(removedByTeardown);
    const pwtest::PluginLog plugin = pwtest::ReadPluginLog(pluginLog);
    EXPECT_TRUE(plugin.Has("nofile create error=32")) << Join(plugin.lines);
    EXPECT_TRUE(plugin.Has("Start")) << "the plug-in's Start ran all the same";
    const std::vector<std::string> lines = LogLines(runLog);
    EXPECT_TRUE(HasLine(lines, "output: \"" + path + "\" is there already, a file of " +
                                   std::to_string(kOlder.size()) + " bytes"))
        << Join(lines);
    const std::string why =
        "it is the file that was there before, unchanged: the plug-in did not write it";
    if (c.end == End::kFinish) {
      EXPECT_TRUE(HasLine(lines, "finish: the plug-in made no output file at \"" + path + "\": " +
                                     why + "; no tag step"))
          << Join(lines);
      EXPECT_FALSE(HasLine(lines, "tag step")) << Join(lines);
    } else if (c.step != nullptr) {
      EXPECT_TRUE(HasLine(lines, std::string(c.step) + ": the output path \"" + path +
                                     "\" is left as it is: " + why))
          << Join(lines);
    }
  }
}

}  // namespace
}  // namespace busytest
