// The parent-side library (parent/) under Wine, used as an integrator's parent uses it: what the
// bridge inherits, the watchdog that ends a bridge which stops reading, reads that end at their
// deadline or with the bridge, and whole runs through the protocol helpers as the README shows
// them. pwdrive_fake_bridge.exe in its "silent" mode (pwdrive_tests.cpp) stands in for a bridge
// that never reads and never answers.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "parent/bridge_process.h"
#include "parent/protocol.h"
#include "tests/e2e/harness_files.h"
#include "tests/e2e/harness_registry.h"
#include "tests/e2e/harness_wire.h"

namespace {

using pw::parent::BridgeProcess;
using pw::parent::LaunchOptions;
using pw::parent::ReadResult;

constexpr std::uint32_t kKillCode = 0xDEADDEADu;

// This process's environment with one more variable: an ANSI block for LaunchOptions.
std::string EnvironmentWith(const std::string& entry) {
  std::string block;
  if (char* strings = GetEnvironmentStringsA()) {
    for (const char* p = strings; *p != '\0'; p += std::strlen(p) + 1) {
      block += p;
      block.push_back('\0');
    }
    FreeEnvironmentStringsA(strings);
  }
  return block + entry + std::string(2, '\0');
}

// A bridge that reads nothing and answers nothing for two minutes.
LaunchOptions SilentBridge() {
  LaunchOptions options;
  options.exe = pw::parent::WideFromAnsi(pwtest::BinDir() + "\\pwdrive_fake_bridge.exe");
  options.environment = EnvironmentWith("PWDRIVE_FAKE=silent");
  options.killExitCode = kKillCode;
  return options;
}

LaunchOptions RealBridge() {
  LaunchOptions options;
  options.exe = pw::parent::WideFromAnsi(pwtest::BridgePath());
  options.killExitCode = kKillCode;
  return options;
}

DWORD Since(ULONGLONG start) {
  return static_cast<DWORD>(GetTickCount64() - start);
}

// Another inheritable handle of the parent, such as the pipe of a bridge that another thread is
// starting at the same moment, stays out of the bridge: the parent's close of its write end is
// the end of that pipe at once.
TEST(ParentLibrary, OnlyItsTwoPipeEndsReachTheBridge) {
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE otherRead = nullptr, otherWrite = nullptr;
  ASSERT_TRUE(CreatePipe(&otherRead, &otherWrite, &inherit, 0));
  BridgeProcess bridge;
  std::string error;
  ASSERT_TRUE(bridge.Start(SilentBridge(), &error)) << error;
  CloseHandle(otherWrite);
  DWORD available = 0;
  SetLastError(0);
  EXPECT_FALSE(PeekNamedPipe(otherRead, nullptr, 0, nullptr, &available, nullptr))
      << "the bridge holds a copy of the parent's other pipe";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
  CloseHandle(otherRead);
  // Its own two ends it does hold: the parent's read end is not at its end while it runs.
  std::string nothing;
  EXPECT_EQ(bridge.Receive(1, 0, &nothing), ReadResult::TimedOut);
  bridge.Kill();
  EXPECT_TRUE(bridge.Killed());
}

// A bridge that stops reading ends the write that waits for it: by the stall limit or by the
// deadline, whichever the parent set. The write fails, the bridge has the kill code as its exit
// code, and the parent's hook ran once.
TEST(ParentLibrary, WatchdogEndsABridgeThatStopsReading) {
  struct Case {
    const char* name;
    DWORD stallLimitMs;
    DWORD deadlineMs;
    bool stalled;
  } cases[] = {
      {"stall limit", 300, 0, true},
      {"deadline", 0, 600, false},
  };
  const std::string megabyte(1 << 20, 'x');  // far more than the pipe holds
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LaunchOptions options = SilentBridge();
    options.stallLimitMs = c.stallLimitMs;
    options.deadlineMs = c.deadlineMs;
    LONG hooks = 0;
    options.afterWatchdogKill = [&hooks] { InterlockedIncrement(&hooks); };
    BridgeProcess bridge;
    std::string error;
    const ULONGLONG start = GetTickCount64();
    ASSERT_TRUE(bridge.Start(options, &error)) << error;
    EXPECT_FALSE(bridge.Write(megabyte));
    const DWORD took = Since(start);
    EXPECT_GE(took + 20, c.stallLimitMs + c.deadlineMs) << "ended before its limit";
    EXPECT_LT(took, 15000u);
    EXPECT_TRUE(bridge.Killed());
    EXPECT_EQ(bridge.Stalled(), c.stalled);
    EXPECT_EQ(bridge.DeadlinePassed(), !c.stalled);
    ASSERT_TRUE(bridge.WaitForExit(10000));
    std::uint32_t code = 0;
    ASSERT_TRUE(bridge.ExitCode(&code));
    EXPECT_EQ(code, kKillCode);
    bridge.Close();
    EXPECT_EQ(hooks, 1);
    EXPECT_FALSE(bridge.Write("late")) << "a write after the end";
  }
}

// A read ends at its timeout while the bridge runs and says nothing, and as soon as the bridge
// has ended, with every byte it sent before.
TEST(ParentLibrary, ReadEndsAtItsTimeoutOrWithTheBridge) {
  struct Case {
    const char* name;
    LaunchOptions options;
    std::string input;  // then the parent closes its write end (unless silent)
    bool closeInput;
    DWORD timeoutMs;
    ReadResult result;
    std::string bytes;
    bool exited;
    std::uint32_t exitCode;
  } cases[] = {
      {"a bridge that says nothing", SilentBridge(), "", false, 300, ReadResult::TimedOut, "",
       false, 0},
      {"the request never comes: the bridge ends with nothing sent", RealBridge(), "", true, 30000,
       ReadResult::Closed, "", true, pwtest::kExitFailure},
      {"no plug-in: status 1, then the end", RealBridge(),
       pwtest::Request(pwtest::MakeTempDir("parent-read") + "\\out.m4a", 1, ""), true, 30000,
       ReadResult::Closed, pwtest::kNotLoaded, true, pwtest::kExitFailure},
  };
  pwtest::SetPluginDirectory(pwtest::MakeTempDir("parent-noplugin"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BridgeProcess bridge;
    std::string error;
    ASSERT_TRUE(bridge.Start(c.options, &error)) << error;
    EXPECT_TRUE(bridge.Write(c.input));
    if (c.closeInput) bridge.CloseInput();
    std::string bytes;
    const ULONGLONG start = GetTickCount64();
    EXPECT_EQ(bridge.Receive(static_cast<std::size_t>(-1), c.timeoutMs, &bytes), c.result);
    const DWORD took = Since(start);
    EXPECT_EQ(bytes, c.bytes);
    if (c.result == ReadResult::TimedOut) {
      EXPECT_GE(took + 20, c.timeoutMs) << "gave up early";
      EXPECT_LT(took, c.timeoutMs + 5000);
    } else {
      EXPECT_LT(took, 15000u) << "waited on after the bridge had ended";
    }
    std::uint32_t code = 0;
    EXPECT_EQ(bridge.ExitCode(&code), c.exited) << "an exit code while it still runs";
    if (c.exited) {
      EXPECT_EQ(code, c.exitCode);
    }
  }
  pwtest::DeletePluginKey();
}

// Whole runs as the README shows them, with the stand-in plug-in: request, status, chunks (one
// written with its header, one in place), then finish or cancel, the acknowledgement and the
// end. After a finish the file holds the audio sent; after a cancel the bridge has deleted it.
TEST(ParentLibrary, WholeRunsThroughTheProtocolHelpers) {
  const std::string dir = pwtest::PreparePluginDirectory("parent-run");
  ASSERT_FALSE(dir.empty());
  const std::string first = pwtest::Tone(0.2, 1);
  const std::string second = pwtest::Tone(0.3, 2);
  struct Case {
    const char* name;
    bool finish;
    std::uint32_t exitCode;
  } cases[] = {
      {"finish", true, pwtest::kExitSuccess},
      {"cancel", false, pwtest::kExitFailure},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = dir + "\\" + c.name + ".m4a";
    BridgeProcess bridge;
    std::string error;
    ASSERT_TRUE(bridge.Start(RealBridge(), &error)) << error;
    // Tags flag 0: the file keeps the plug-in's layout, the audio in one piece.
    ASSERT_TRUE(pw::parent::SendRequest(bridge, out, 0, ""));
    std::uint8_t status = 0xFF;
    ASSERT_EQ(pw::parent::ReadStatus(bridge, 30000, &status), ReadResult::Complete);
    EXPECT_EQ(status, pw::kStatusReady);
    ASSERT_TRUE(
        pw::parent::SendChunk(bridge, first.data(), static_cast<std::uint32_t>(first.size())));
    std::string framed(pw::parent::kPcmCommandHeaderSize, '\0');
    framed += second;
    ASSERT_TRUE(pw::parent::SendChunkInPlace(bridge, reinterpret_cast<unsigned char*>(&framed[0]),
                                             static_cast<std::uint32_t>(second.size())));
    ASSERT_TRUE(c.finish ? pw::parent::SendFinish(bridge) : pw::parent::SendCancel(bridge));
    std::uint8_t ack = 0;
    ASSERT_EQ(pw::parent::ReadAcknowledgement(bridge, 30000, &ack), ReadResult::Complete);
    EXPECT_EQ(ack, pw::kAcknowledgement);
    std::uint32_t code = 0;
    ASSERT_TRUE(pw::parent::AwaitExit(bridge, 30000, &code));
    EXPECT_EQ(code, c.exitCode);
    EXPECT_FALSE(bridge.Killed());
    if (c.finish) {
      EXPECT_NE(pwtest::ReadFileBytes(out).find(first + second), std::string::npos)
          << "the file holds the audio sent, in order";
    } else {
      EXPECT_FALSE(pwtest::FileExists(out));
    }
  }
  pwtest::DeletePluginKey();
}

}  // namespace
