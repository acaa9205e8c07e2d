// New files that a killed rewrite left beside the output, under Wine: a kill between the new
// file's creation and its delete mark, or between the clearing of the mark and the rename, leaves
// "<output>.pwN.tmp". The next tag step on the same output removes every such file that nobody
// holds open, and never one that another program holds (pw_holder.exe keeps one open, with every
// sharing allowed, while the bridge runs). busy_files.py then reads the output.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "tests/e2e/busy_support.h"

namespace busytest {
namespace {

constexpr char kFile[] = "again.m4a";

TEST(StaleNewFiles, TheNextTagStepRemovesThoseNobodyHolds) {
  ASSERT_FALSE(pwtest::PreparePluginDirectory("busy-plugin").empty());
  const std::string folder = CaseFolder("stale-new-files");
  const std::string path = folder + "\\" + kFile;
  const std::string stale = path + ".pw0.tmp";
  const std::string empty = path + ".pw2.tmp";  // killed before its delete mark: still empty
  const std::string held = path + ".pw1.tmp";
  ASSERT_TRUE(pwtest::WriteFileBytes(stale, std::string(4096, 's')));
  ASSERT_TRUE(pwtest::WriteFileBytes(empty, ""));
  ASSERT_TRUE(pwtest::WriteFileBytes(held, "another program's file"));

  const std::string log = pwtest::MakeTempDir("busy-log") + "\\aac.log";
  const std::string event = NewEventName();
  pwtest::Program holder;
  ASSERT_TRUE(holder.Start(HoldCommand(held, "r", "rwd", 3000, event)));
  pwtest::Bridge bridge;
  ASSERT_TRUE(bridge.Start(Announcing(log, event)));
  ASSERT_TRUE(bridge.Send(pwtest::Request(path, 1, TagBlock()) + pwtest::PcmCommand(ShortTone()) +
                          pwtest::FinishCommand()));
  bridge.CloseInput();
  ASSERT_EQ(bridge.Receive(2, 30000), pwtest::kReadyAndAck);
  ASSERT_TRUE(bridge.Wait(30000));
  EXPECT_EQ(bridge.ExitCode(), 0u);
  EXPECT_TRUE(holder.Wait(15000));
  EXPECT_EQ(holder.ExitCode(), 0u) << "the holder could not take its file";

  EXPECT_FALSE(pwtest::FileExists(stale)) << "a stale new file stays";
  EXPECT_FALSE(pwtest::FileExists(empty)) << "a stale empty new file stays";
  EXPECT_EQ(pwtest::ReadFileBytes(held), "another program's file") << "a held file was touched";
  // The other program's file goes now that it is closed, so that busy_files.py finds the output
  // alone.
  EXPECT_TRUE(DeleteFileA(held.c_str()));
  EXPECT_EQ(pwtest::FolderContents(folder).size(), 1u)
      << pwtest::Join(pwtest::FolderContents(folder));
  HandOver("final", "stale-new-files", kFile, kShortToneName, ShortTone());
}

}  // namespace
}  // namespace busytest
