// A bridge killed in the middle of the rewrite leaves nothing behind, under Wine: the parent (its
// time-out, a user ending the task) ends the bridge with TerminateProcess once the rewrite's new
// file exists beside the output, while the media is copied into it or while its rename waits for
// a holder of the output. The system removes the new file with the process (it is marked for
// deletion until it takes the output's place); the output stays a readable file, tagged, its
// movie box still last (busy_files.py reads it with mutagen and ffmpeg).
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/busy_support.h"

namespace busytest {
namespace {

constexpr char kFile[] = "killed.m4a";

// The names in the folder other than `file`.
std::vector<std::string> Beside(const std::string& folder, const std::string& file) {
  std::vector<std::string> others;
  for (const std::string& name : pwtest::FolderContents(folder))
    if (name != file) others.push_back(name);
  return others;
}

// The names of the files beside `file` that hold data already: the rewrite's new file once its
// copy has begun. (Between its creation and its delete mark lies one system call; a kill there
// leaves the empty file.)
std::vector<std::string> WrittenBeside(const std::string& folder, const std::string& file) {
  std::vector<std::string> written;
  for (const std::string& name : Beside(folder, file))
    if (pwtest::FileSize(folder + "\\" + name) > 0) written.push_back(name);
  return written;
}

TEST(KilledRewrite, LeavesNoTemporaryFileAndAReadableOutput) {
  ASSERT_FALSE(pwtest::PreparePluginDirectory("busy-plugin").empty());
  // Long enough a copy that the new file is seen while it is written (about 48 MB).
  const std::string longTone = pwtest::Tone(285.0, 5);
  struct Case {
    const char* name;
    bool holder;  // a holder keeps the output, so the rename waits
    const std::string* tone;
    const char* toneName;
  } cases[] = {
      {"killed-during-the-copy", false, &longTone, "long-tone.pcm"},
      {"killed-while-the-rename-waits", true, &ShortTone(), kShortToneName},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = CaseFolder(c.name);
    const std::string path = folder + "\\" + kFile;
    const std::string log = pwtest::MakeTempDir("busy-log") + "\\aac.log";
    const std::string event = c.holder ? NewEventName() : "";
    pwtest::Program holder;
    if (c.holder) {
      ASSERT_TRUE(holder.Start(HoldCommand(path, "r", "rw", 5000, event)));
    }
    pwtest::BridgeOptions options = Announcing(log, event);
    options.traceCalls = false;
    pwtest::Bridge bridge;
    ASSERT_TRUE(bridge.Start(options));
    ASSERT_TRUE(bridge.Send(pwtest::Request(path, 1, TagBlock()) + pwtest::PcmCommand(*c.tone) +
                            pwtest::FinishCommand()));
    ASSERT_EQ(bridge.Receive(2, 60000), pwtest::kReadyAndAck);

    // The new file appears beside the output; once it holds data, the bridge is killed.
    std::vector<std::string> seen;
    const ULONGLONG start = GetTickCount64();
    while (seen.empty() && GetTickCount64() - start < 20000 &&
           pwtest::ProcessRunning(bridge.ProcessId()))
      seen = WrittenBeside(folder, kFile);
    ASSERT_FALSE(seen.empty()) << "the bridge ended before its new file was seen";
    if (c.holder) Sleep(300);  // into the rename's retries
    ASSERT_TRUE(pwtest::ProcessRunning(bridge.ProcessId())) << "the bridge ended first";
    ASSERT_TRUE(pwtest::KillProcess(bridge.ProcessId()));
    ASSERT_TRUE(bridge.Wait(10000));

    EXPECT_TRUE(Beside(folder, kFile).empty())
        << "left beside the output:\n"
        << pwtest::Join(Beside(folder, kFile)) << "(seen: " << seen.front() << ")";
    EXPECT_TRUE(pwtest::FileExists(path));
    if (c.holder) {
      EXPECT_TRUE(holder.Wait(15000));
      EXPECT_EQ(holder.ExitCode(), 0u);
    }
    HandOver("unmoved", c.name, kFile, c.toneName, *c.tone);
  }
}

}  // namespace
}  // namespace busytest
