// A file another program holds for a moment, under Wine: the holder program (pw_holder.exe)
// opens the output the moment the stand-in plug-in has closed it, as scanners, indexers and sync
// clients do, and keeps it open until the bridge has been seen meeting it (the run log's `held:`
// line), then lets go, however long the bridge took to get there. The bridge waits for it: the
// open for the extra items, the rewrite's rename and the deletion on cancel are tried again for
// about two seconds (platform/retry.h). A holder that keeps the file until the bridge has ended
// leaves what a failed step leaves; a file nobody holds costs no retry at all. busy_files.py then
// reads each file where the bridge left it (mutagen, ffmpeg).
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/busy_support.h"

namespace busytest {
namespace {

using pwtest::Join;

constexpr char kFile[] = "held.m4a";

struct Holding {
  std::string access;  // "r", "rw"; "readonly": the other program makes the file read-only
  std::string share;
  bool untilTheEnd = false;  // kept until the bridge has ended; else until it has met the holder
};

// One encode to <folder>\held.m4a, ended by `end` (finish or cancel), with a holder (none when
// holding.access is empty); what the parent saw and how long the bridge took after its answer.
struct HeldRun {
  std::string folder;
  std::string path;
  std::string received;
  uint32_t exitCode = 0;
  DWORD msAfterAnswer = 0;  // from the acknowledgement to the bridge's end
  size_t opens = 0;         // CreateFileA calls on the output
  size_t renames = 0;       // MoveFileExA calls onto it
  size_t deletions = 0;     // DeleteFileA calls on it
  bool retried = false;     // the run log has a `held:` line
};

HeldRun RunHeld(const std::string& name, const Holding& holding, const std::string& end) {
  HeldRun run;
  run.folder = CaseFolder(name);
  run.path = run.folder + "\\" + kFile;
  const std::string logFolder = pwtest::MakeTempDir("busy-log");
  const std::string log = logFolder + "\\aac.log";
  const std::string runLog = logFolder + "\\run.log";
  const std::string event = holding.access.empty() ? "" : NewEventName();
  pwtest::Program holder;
  if (!event.empty()) {
    const std::string command =
        holding.access == "readonly"
            ? ReadOnlyCommand(run.path, event)
            : HoldUntilReleasedCommand(run.path, holding.access, holding.share, event);
    if (!holder.Start(command)) return run;
  }
  std::unique_ptr<ReleaseOnRetry> release;
  if (!event.empty() && !holding.untilTheEnd) {
    release = std::make_unique<ReleaseOnRetry>(runLog, event);
  }
  pwtest::BridgeOptions options = Announcing(log, event);
  options.env.push_back({"PIPEWRIGHT_LOG", runLog});
  pwtest::Bridge bridge;
  if (!bridge.Start(options)) return run;
  bridge.Send(pwtest::Request(run.path, 1, TagBlock()) + pwtest::PcmCommand(ShortTone()) + end);
  bridge.CloseInput();
  run.received = bridge.Receive(2, 30000);
  const ULONGLONG answered = GetTickCount64();
  EXPECT_TRUE(bridge.Wait(30000));
  run.msAfterAnswer = static_cast<DWORD>(GetTickCount64() - answered);
  if (!event.empty()) ReleaseHolder(event);
  release.reset();
  run.retried = pwtest::ReadFileBytes(runLog).find(" held: ") != std::string::npos;
  run.exitCode = bridge.ExitCode();
  run.opens = CallsOn(bridge, "kernel32.CreateFileA", run.path);
  run.renames = CallsOn(bridge, "kernel32.MoveFileExA", run.path);
  run.deletions = CallsOn(bridge, "kernel32.DeleteFileA", run.path);
  std::printf(
      "%s: the bridge ended %lu ms after its answer; %zu opens, %zu renames, %zu deletions\n",
      name.c_str(), static_cast<unsigned long>(run.msAfterAnswer), run.opens, run.renames,
      run.deletions);

  const pwtest::PluginLog plugin = pwtest::ReadPluginLog(log);
  EXPECT_TRUE(plugin.Faults().empty()) << Join(plugin.Faults());
  if (!event.empty()) {
    EXPECT_TRUE(holder.Wait(15000)) << "the holder did not end";
    EXPECT_EQ(holder.ExitCode(), 0u)
        << "the holder could not take the file: " << std::hex << holder.ExitCode();
    EXPECT_TRUE(plugin.Has("closed-event held")) << Join(plugin.lines);
  }
  return run;
}

// Finished with a holder that lets go within the bound: the file ends tagged with the movie box
// first (busy_files.py), nothing lies beside it, and the step the holder blocked was tried more
// than once. A file nobody holds is looked at by the bridge before the plug-in gets its path and
// after the finish, opened by the plug-in, for the items and for the rewrite, and renamed once:
// no retry, no wait.
TEST(HeldFile, AHolderThatLetsGoWithinTheBoundDelaysTheRewriteOnly) {
  ASSERT_FALSE(pwtest::PreparePluginDirectory("busy-plugin").empty());
  enum class Blocks { kNothing, kOpen, kRename };
  struct Case {
    const char* name;
    Holding holding;
    Blocks blocks;
  } cases[] = {
      {"nobody", {"", ""}, Blocks::kNothing},
      {"read-share-read", {"r", "r"}, Blocks::kOpen},
      {"read-share-readwrite", {"r", "rw"}, Blocks::kRename},
      {"read-share-all", {"r", "rwd"}, Blocks::kRename},
      {"readwrite-share-readwrite", {"rw", "rw"}, Blocks::kOpen},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HeldRun run = RunHeld(c.name, c.holding, pwtest::FinishCommand());
    EXPECT_EQ(run.received, pwtest::kReadyAndAck);
    EXPECT_EQ(run.exitCode, pwtest::kExitSuccess);
    EXPECT_EQ(pwtest::FolderContents(run.folder), std::vector<std::string>{kFile})
        << "something was left beside the output";
    EXPECT_EQ(run.retried, c.blocks != Blocks::kNothing) << "the run log's held: lines";
    if (c.blocks == Blocks::kNothing) {
      EXPECT_EQ(run.opens, 5u) << "two looks, the plug-in's, the items', the rewrite's";
      EXPECT_EQ(run.renames, 1u);
    }
    if (c.blocks == Blocks::kOpen) {
      EXPECT_GT(run.opens, 3u) << "the open was not tried again";
    }
    if (c.blocks == Blocks::kRename) {
      EXPECT_GT(run.renames, 1u) << "the rename was not tried again";
    }
    HandOver("final", c.name, kFile, kShortToneName, ShortTone());
  }
}

// Cancelled with a holder: the deletion waits for a holder that does not share deletion, goes
// through at once for one that does (the file goes when the holder closes it), and does not
// wait for a file that is read-only: that one stays, as a failed deletion leaves it. Either way
// the acknowledgement follows and the exit code is -1.
TEST(HeldFile, ACancelDeletesTheFileOnceTheHolderLetsGo) {
  ASSERT_FALSE(pwtest::PreparePluginDirectory("busy-plugin").empty());
  struct Case {
    const char* name;
    Holding holding;
    bool retried;
    bool gone;
  } cases[] = {
      {"cancel-read-share-read", {"r", "r"}, true, true},
      {"cancel-read-share-all", {"r", "rwd"}, false, true},
      {"cancel-readwrite-share-readwrite", {"rw", "rw"}, true, true},
      {"cancel-readonly", {"readonly", ""}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HeldRun run = RunHeld(c.name, c.holding, pwtest::CancelCommand());
    EXPECT_EQ(run.received, pwtest::kReadyAndAck);
    EXPECT_EQ(run.exitCode, pwtest::kExitFailure);
    EXPECT_EQ(run.deletions > 1, c.retried) << run.deletions << " deletions";
    EXPECT_EQ(pwtest::FileExists(run.path), !c.gone);
    if (!c.gone) SetFileAttributesA(run.path.c_str(), FILE_ATTRIBUTE_NORMAL);
  }
}

// A holder that keeps the file until the bridge has ended: the bridge gives up after about two
// seconds and ends with 0 (nothing is reported after the acknowledgement), leaving what the
// failed step leaves. Kept from the open, the file stays as the plug-in wrote it, without the items; kept
// from the rename, it has the items, its movie box still last. Nothing lies beside it.
TEST(HeldFile, AHolderThatKeepsTheFileTooLongLeavesWhatTheFailedStepLeaves) {
  ASSERT_FALSE(pwtest::PreparePluginDirectory("busy-plugin").empty());
  struct Case {
    const char* name;
    Holding holding;
    const char* check;
  } cases[] = {
      {"too-long-read-share-read", {"r", "r", true}, "untagged"},
      {"too-long-read-share-readwrite", {"r", "rw", true}, "unmoved"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HeldRun run = RunHeld(c.name, c.holding, pwtest::FinishCommand());
    EXPECT_EQ(run.received, pwtest::kReadyAndAck);
    EXPECT_EQ(run.exitCode, pwtest::kExitSuccess);
    EXPECT_GE(run.msAfterAnswer, 1900u) << "gave up before the bound";
    EXPECT_LT(run.msAfterAnswer, 3800u) << "waited past the bound";
    EXPECT_EQ(pwtest::FolderContents(run.folder), std::vector<std::string>{kFile});
    HandOver(c.check, c.name, kFile, kShortToneName, ShortTone());
  }
}

}  // namespace
}  // namespace busytest
