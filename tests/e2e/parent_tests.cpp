// The parent-side library (parent/) under Wine, used as an integrator's parent uses it: what the
// bridge inherits and how it reads its handles, the stall limit and the deadline, reads that
// end at their timeout, with the bridge or at the caller's event and never take more than asked
// for, whole runs and the teardown of runs given up, and the calls refused before anything is
// sent. fake_bridge.exe (tests/fakes/fake_bridge.cpp) stands in for bridges that never read,
// never answer or never end.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "parent/bridge_process.h"
#include "parent/protocol.h"
#include "tests/e2e/harness.h"
#include "tests/e2e/import_hook.h"

namespace {

using pw::parent::BridgeProcess;
using pw::parent::BridgeRun;
using pw::parent::LaunchOptions;
using pw::parent::ReadResult;

constexpr std::uint32_t kKillCode = 0xDEADDEADu;

// This process's environment with more variables: an ANSI block for LaunchOptions.
std::string EnvironmentWith(const std::vector<std::string>& entries) {
  std::string block;
  if (char* strings = GetEnvironmentStringsA()) {
    for (const char* p = strings; *p != '\0'; p += std::strlen(p) + 1) {
      block += p;
      block.push_back('\0');
    }
    FreeEnvironmentStringsA(strings);
  }
  for (const std::string& entry : entries) block += entry + std::string(1, '\0');
  return block + std::string(1, '\0');
}

// fake_bridge.exe in one of its modes: "silent" reads nothing and answers nothing, "stall"
// answers status 0 (the output file made) and reads no more, "linger" is a correct bridge that
// does not end after its acknowledgement.
LaunchOptions FakeBridge(const std::string& mode) {
  LaunchOptions options;
  options.exe = pw::parent::WideFromAnsi(pwtest::BinDir() + "\\fake_bridge.exe");
  options.environment = EnvironmentWith({"PW_FAKE_BRIDGE=" + mode});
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
  ASSERT_TRUE(bridge.Start(FakeBridge("silent"))) << bridge.LastError().message;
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
  EXPECT_TRUE(bridge.Kill());
  EXPECT_TRUE(bridge.Killed());
}

// The bridge reads its two handles as hexadecimal numbers, with or without "0x" and in either
// case. Handles written in decimal are two other numbers: no error of the connection, but a
// bridge whose first read fails, and that ends without its status byte.
TEST(ParentLibrary, HandlesAreReadAsHexadecimalWithOrWithoutPrefix) {
  pwtest::SetPluginDirectory(pwtest::MakeTempDir("parent-handles"));  // no plug-in: status 1
  const std::string request =
      pwtest::Request(pwtest::MakeTempDir("parent-hout") + "\\o.m4a", 0, "");
  struct Case {
    const char* name;
    const char* commandLine;
    std::string answer;
    std::size_t boxes;  // "Data transfer KEELxxx.DLL -> PIPEWRIGHT.EXE failed"
  } cases[] = {
      {"0x and 0X", "0x{read} 0X{write}", pwtest::kNotLoaded, 0},
      {"upper case, one prefixed", "{READ} 0x{WRITE}", pwtest::kNotLoaded, 0},
      {"decimal", "{read10} {write10}", "", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pwtest::BridgeOptions options;
    options.commandLine = c.commandLine;
    options.timeoutMs = 20000;
    pwtest::RunResult run = pwtest::RunOnce(request, options);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.output, c.answer);
    EXPECT_EQ(run.exitCode, pwtest::kExitFailure);
    ASSERT_EQ(run.boxes.size(), c.boxes);
    if (c.boxes > 0) {
      EXPECT_EQ(run.boxes[0].text, pw::kReceiveFailed);
    }
  }
  pwtest::DeletePluginKey();
}

// A bridge that stops reading ends the write that waits for it: by the stall limit or by the
// deadline, whichever the parent set. The write fails with ERROR_TIMEOUT, and the bridge has the
// kill code as its exit code, also after Close().
TEST(ParentLibrary, StallLimitAndDeadlineEndABridgeThatStopsReading) {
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
    LaunchOptions options = FakeBridge("silent");
    options.stallLimitMs = c.stallLimitMs;
    options.deadlineMs = c.deadlineMs;
    BridgeProcess bridge;
    const ULONGLONG start = GetTickCount64();
    ASSERT_TRUE(bridge.Start(options)) << bridge.LastError().message;
    EXPECT_FALSE(bridge.Write(megabyte));
    const DWORD took = Since(start);
    EXPECT_GE(took + 20, c.stallLimitMs + c.deadlineMs) << "ended before its limit";
    EXPECT_LT(took, 15000u);
    EXPECT_EQ(bridge.LastError().code, static_cast<DWORD>(ERROR_TIMEOUT));
    EXPECT_TRUE(bridge.Killed());
    EXPECT_EQ(bridge.Stalled(), c.stalled);
    EXPECT_EQ(bridge.DeadlinePassed(), !c.stalled);
    bridge.Close();
    std::uint32_t code = 0;
    ASSERT_TRUE(bridge.ExitCode(&code)) << "the exit code is gone after Close()";
    EXPECT_EQ(code, kKillCode);
    EXPECT_FALSE(bridge.Write("late")) << "a write after the end";
  }
}

// A read ends at its timeout while the bridge runs and says nothing, at the caller's event, and
// as soon as the bridge has ended, with every byte it sent before.
TEST(ParentLibrary, ReadEndsAtItsTimeoutTheCallersEventOrWithTheBridge) {
  HANDLE timer = CreateWaitableTimerW(nullptr, TRUE, nullptr);  // the caller's event
  ASSERT_NE(timer, nullptr);
  struct Case {
    const char* name;
    LaunchOptions options;
    std::string input;  // then the parent closes its write end (unless silent)
    bool closeInput;
    DWORD timeoutMs;
    DWORD eventMs;  // the caller's event is signalled this long after the read began; 0: never
    ReadResult result;
    std::string bytes;
    bool exited;
    std::uint32_t exitCode;
  } cases[] = {
      {"a bridge that says nothing", FakeBridge("silent"), "", false, 300, 0, ReadResult::TimedOut,
       "", false, 0},
      {"the caller's event", FakeBridge("silent"), "", false, 30000, 300, ReadResult::Interrupted,
       "", false, 0},
      {"the request never comes: the bridge ends with nothing sent", RealBridge(), "", true, 30000,
       0, ReadResult::Closed, "", true, pwtest::kExitFailure},
      {"no plug-in: status 1, then the end", RealBridge(),
       pwtest::Request(pwtest::MakeTempDir("parent-read") + "\\out.m4a", 1, ""), true, 30000, 0,
       ReadResult::Closed, pwtest::kNotLoaded, true, pwtest::kExitFailure},
  };
  pwtest::SetPluginDirectory(pwtest::MakeTempDir("parent-noplugin"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BridgeProcess bridge;
    ASSERT_TRUE(bridge.Start(c.options)) << bridge.LastError().message;
    EXPECT_TRUE(bridge.Write(c.input));
    if (c.closeInput) bridge.CloseInput();
    CancelWaitableTimer(timer);
    if (c.eventMs != 0) {
      LARGE_INTEGER due;
      due.QuadPart = -10000LL * c.eventMs;
      ASSERT_TRUE(SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE));
    }
    std::string bytes;
    const ULONGLONG start = GetTickCount64();
    EXPECT_EQ(bridge.Receive(static_cast<std::size_t>(-1), c.timeoutMs, &bytes,
                             c.eventMs != 0 ? timer : nullptr),
              c.result);
    const DWORD took = Since(start);
    EXPECT_EQ(bytes, c.bytes);
    if (c.result == ReadResult::TimedOut || c.result == ReadResult::Interrupted) {
      const DWORD limit = c.eventMs != 0 ? c.eventMs : c.timeoutMs;
      EXPECT_GE(took + 20, limit) << "gave up early";
      EXPECT_LT(took, limit + 5000);
    } else {
      EXPECT_LT(took, 15000u) << "waited on after the bridge had ended";
    }
    std::uint32_t code = 0;
    EXPECT_EQ(bridge.ExitCode(&code), c.exited) << "an exit code while it still runs";
    if (c.exited) {
      EXPECT_EQ(code, c.exitCode);
    }
  }
  CloseHandle(timer);
  pwtest::DeletePluginKey();
}

// The acknowledgement read first takes the status byte not read yet: after status 0 it gives the
// acknowledgement (1) and the status read counts as done; after status 1 (no plug-in) no
// acknowledgement comes. fake_bridge.exe's wait-eof answers 1 and reads on, so the finish sent
// after the request always finds a reader.
TEST(ParentLibrary, TheAcknowledgementReadTakesTheStatusByteFirst) {
  const std::string dir = pwtest::PreparePluginDirectory("parent-ack-first");
  ASSERT_FALSE(dir.empty());
  struct Case {
    const char* name;
    LaunchOptions options;
    ReadResult result;
    std::uint8_t status;
  } cases[] = {
      {"status 0", RealBridge(), ReadResult::Complete, pw::kStatusReady},
      {"status 1", FakeBridge("wait-eof"), ReadResult::Closed, pw::kStatusPluginNotLoaded},
  };
  const std::string tone = pwtest::Tone(0.1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BridgeRun run;
    ASSERT_TRUE(run.Start(c.options)) << run.LastError().message;
    ASSERT_TRUE(run.SendRequest(dir + "\\ack-first.m4a", 0, ""));
    ASSERT_TRUE(run.SendChunk(tone.data(), static_cast<std::uint32_t>(tone.size())));
    ASSERT_TRUE(run.SendFinish());
    std::uint8_t ack = 0xFF, status = 0xFF;
    ASSERT_EQ(run.ReadAcknowledgement(30000, &ack), c.result) << run.LastError().message;
    ASSERT_TRUE(run.StatusRead(&status));
    EXPECT_EQ(status, c.status);
    if (c.result == ReadResult::Complete) {
      EXPECT_EQ(ack, pw::kAcknowledgement);
    }
    EXPECT_EQ(run.ReadStatus(0, &status), ReadResult::Refused) << "the status byte came once";
  }
  pwtest::DeletePluginKey();
}

// The acknowledgement read waits once for its whole timeout, the status byte included: a bridge
// that answers its status at 0.8 of the timeout and never acknowledges is given up at the
// timeout, not at 1.8 times it. fake_bridge.exe's late-status signals an event once it has the
// request and answers 1.6 s later; the read begins then, with 2 s.
TEST(ParentLibrary, TheAcknowledgementReadEndsAtItsTimeoutWhenTheStatusComesLate) {
  const std::string name = "pw-parent-late-status-" + std::to_string(GetCurrentProcessId());
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, name.c_str());
  ASSERT_NE(event, nullptr);
  LaunchOptions options = FakeBridge("late-status");
  options.environment =
      EnvironmentWith({"PW_FAKE_BRIDGE=late-status", "PW_FAKE_BRIDGE_EVENT=" + name,
                       "PW_FAKE_BRIDGE_DELAY_MS=1600"});
  options.stopWaitMs = 0;
  BridgeRun run;
  ASSERT_TRUE(run.Start(options)) << run.LastError().message;
  ASSERT_TRUE(run.SendRequest(pwtest::MakeTempDir("parent-late") + "\\late.m4a", 0, ""));
  ASSERT_TRUE(run.SendFinish());
  ASSERT_EQ(WaitForSingleObject(event, 30000), WAIT_OBJECT_0) << "the bridge has the request";
  std::uint8_t ack = 0;
  const ULONGLONG start = GetTickCount64();
  EXPECT_EQ(run.ReadAcknowledgement(2000, &ack), ReadResult::TimedOut);
  const DWORD took = Since(start);
  EXPECT_GE(took + 20, 2000u) << "gave up early";
  EXPECT_LT(took, 3000u) << "waited again after the status byte";
  CloseHandle(event);
}

// A bounded read takes the bytes it was asked for and no more: with the status byte and the
// acknowledgement both in the pipe, the status read leaves the acknowledgement for its own read.
// The bytes that arrived count before the caller's event, already signalled.
TEST(ParentLibrary, AReadTakesNoMoreThanItWasAskedFor) {
  const std::string dir = pwtest::PreparePluginDirectory("parent-two-bytes");
  ASSERT_FALSE(dir.empty());
  HANDLE signalled = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  BridgeRun run;
  ASSERT_TRUE(run.Start(RealBridge())) << run.LastError().message;
  const std::string tone = pwtest::Tone(0.1);
  ASSERT_TRUE(run.SendRequest(dir + "\\both.m4a", 0, ""));
  ASSERT_TRUE(run.SendChunk(tone.data(), static_cast<std::uint32_t>(tone.size())));
  ASSERT_TRUE(run.SendFinish());
  ASSERT_TRUE(run.Process().WaitForExit(30000)) << "both answers are in the pipe now";
  std::uint8_t status = 0xFF, ack = 0;
  ASSERT_EQ(run.ReadStatus(0, &status, signalled), ReadResult::Complete);
  EXPECT_EQ(status, pw::kStatusReady);
  std::string left;
  EXPECT_EQ(run.Process().Receive(0, 0, &left), ReadResult::Complete);  // count 0: no read
  ASSERT_EQ(run.ReadAcknowledgement(0, &ack, signalled), ReadResult::Complete)
      << "the status read took the acknowledgement too";
  EXPECT_EQ(ack, pw::kAcknowledgement);
  std::uint32_t code = 0;
  ASSERT_TRUE(run.AwaitExit(1000, &code));
  EXPECT_EQ(code, pwtest::kExitSuccess);
  CloseHandle(signalled);
  pwtest::DeletePluginKey();
}

// Whole runs as the README shows them, with the stand-in plug-in: request, status, chunks (one
// written with its header, one in place), then finish or cancel, the acknowledgement and the
// end. After a finish the file holds the audio sent; after a cancel the bridge has deleted it.
TEST(ParentLibrary, WholeRuns) {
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
    BridgeRun run;
    ASSERT_TRUE(run.Start(RealBridge())) << run.LastError().message;
    // Tags flag 0: the file keeps the plug-in's layout, the audio in one piece.
    ASSERT_TRUE(run.SendRequest(out, 0, ""));
    std::uint8_t status = 0xFF;
    ASSERT_EQ(run.ReadStatus(30000, &status), ReadResult::Complete);
    EXPECT_EQ(status, pw::kStatusReady);
    ASSERT_TRUE(run.SendChunk(first.data(), static_cast<std::uint32_t>(first.size())));
    std::string framed(pw::parent::kPcmCommandHeaderSize, '\0');
    framed += second;
    ASSERT_TRUE(run.SendChunkInPlace(reinterpret_cast<unsigned char*>(&framed[0]),
                                     static_cast<std::uint32_t>(second.size())));
    ASSERT_TRUE(c.finish ? run.SendFinish() : run.SendCancel());
    std::uint8_t ack = 0;
    ASSERT_EQ(run.ReadAcknowledgement(30000, &ack), ReadResult::Complete);
    EXPECT_EQ(ack, pw::kAcknowledgement);
    std::uint32_t code = 0;
    ASSERT_TRUE(run.AwaitExit(30000, &code)) << run.LastError().message;
    EXPECT_EQ(code, c.exitCode);
    EXPECT_FALSE(run.Process().Killed());
    EXPECT_FALSE(run.OutputRemoved()) << "the bridge left nothing to clean up";
    if (c.finish) {
      EXPECT_NE(pwtest::ReadFileBytes(out).find(first + second), std::string::npos)
          << "the file holds the audio sent, in order";
    } else {
      EXPECT_FALSE(pwtest::FileExists(out));
    }
  }
  pwtest::DeletePluginKey();
}

// A run given up ends as a careful parent ends it: what was not finished is cancelled, and the
// bridge is ended only when it does not end by itself in the time given; no file is left where
// the output should be unless the finish was acknowledged, and the exit code stays readable.
TEST(ParentLibrary, TeardownCancelsWhatIsNotFinished) {
  const std::string dir = pwtest::PreparePluginDirectory("parent-teardown");
  ASSERT_FALSE(dir.empty());
  const std::string tone = pwtest::Tone(0.2);
  enum class End { Stop, Destructor, AwaitExit };
  struct Case {
    const char* name;
    LaunchOptions options;
    bool finish;
    End end;
    DWORD waitMs;  // stopWaitMs, and AwaitExit's timeout
    bool ended;    // by itself: what AwaitExit returns
    std::uint32_t exitCode;
    bool fileStays;
    bool removedByTeardown;
  } cases[] = {
      {"Stop() mid-run: cancelled, the bridge deletes the file", RealBridge(), false, End::Stop,
       10000, true, pwtest::kExitFailure, false, false},
      {"the destructor mid-run", RealBridge(), false, End::Destructor, 10000, true, 0, false,
       false},
      {"AwaitExit() without a finish: cancelled", RealBridge(), false, End::AwaitExit, 10000, true,
       pwtest::kExitFailure, false, false},
      {"a bridge that takes no cancel: ended, its file deleted", FakeBridge("stall"), false,
       End::Stop, 1000, false, kKillCode, false, true},
      {"no end after the acknowledged finish: ended, the file stays", FakeBridge("linger"), true,
       End::AwaitExit, 1000, false, kKillCode, true, false},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = dir + "\\given-up.m4a";
    DeleteFileA(out.c_str());
    c.options.stopWaitMs = c.waitMs;
    std::uint32_t code = 0;
    bool ended = true;
    bool removed = false;
    bool killed = false;
    const ULONGLONG start = GetTickCount64();
    {
      BridgeRun run;
      ASSERT_TRUE(run.Start(c.options)) << run.LastError().message;
      ASSERT_TRUE(run.SendRequest(out, 0, ""));
      std::uint8_t status = 0xFF;
      ASSERT_EQ(run.ReadStatus(30000, &status), ReadResult::Complete);
      ASSERT_EQ(status, pw::kStatusReady);
      ASSERT_TRUE(run.SendChunk(tone.data(), static_cast<std::uint32_t>(tone.size())));
      ASSERT_TRUE(pwtest::FileExists(out)) << "the plug-in has made the file";
      if (c.finish) {
        std::uint8_t ack = 0;
        ASSERT_TRUE(run.SendFinish());
        ASSERT_EQ(run.ReadAcknowledgement(30000, &ack), ReadResult::Complete);
      }
      if (c.end != End::Destructor) {
        if (c.end == End::Stop) {
          run.Stop();
          ended = !run.Process().Killed();
        } else {
          ended = run.AwaitExit(c.waitMs, &code);
        }
        ASSERT_TRUE(run.ExitCode(&code)) << "the exit code after the end";
        removed = run.OutputRemoved();
        killed = run.Process().Killed();
      }
    }  // the destructor: nothing more once the run has ended
    EXPECT_LT(Since(start), 15000u);
    EXPECT_EQ(pwtest::FileExists(out), c.fileStays);
    if (c.end == End::Destructor) continue;
    EXPECT_EQ(ended, c.ended) << "ended by itself";
    EXPECT_EQ(killed, !c.ended);
    EXPECT_EQ(code, c.exitCode);
    EXPECT_EQ(removed, c.removedByTeardown);
  }
  pwtest::DeletePluginKey();
}

// A write that gave up part way through a command leaves the stream out of step: the bridge would
// read whatever came next as the rest of that command, so the run sends nothing more (a call out
// of turn), and its file is removed once the bridge is gone. Here the stall limit cut a chunk.
TEST(ParentLibrary, AfterACommandWasCutShortNothingMoreIsSent) {
  const std::string out = pwtest::MakeTempDir("parent-cut") + "\\cut.m4a";
  LaunchOptions options = FakeBridge("stall");
  options.stallLimitMs = 300;
  BridgeRun run;
  ASSERT_TRUE(run.Start(options)) << run.LastError().message;
  ASSERT_TRUE(run.SendRequest(out, 0, ""));
  std::uint8_t status = 0xFF, ack = 0;
  ASSERT_EQ(run.ReadStatus(30000, &status), ReadResult::Complete);
  ASSERT_TRUE(pwtest::FileExists(out)) << "the fake bridge has made the file";
  const std::string chunk(pw::kChunkBufferSize, '\0');  // more than the pipe holds
  EXPECT_FALSE(run.SendChunk(chunk.data(), static_cast<std::uint32_t>(chunk.size())));
  ASSERT_TRUE(run.Process().Stalled());
  EXPECT_FALSE(run.SendFinish());
  EXPECT_EQ(run.LastError().code, static_cast<DWORD>(ERROR_INVALID_FUNCTION))
      << run.LastError().message;
  EXPECT_FALSE(run.SendCancel());
  EXPECT_EQ(run.LastError().code, static_cast<DWORD>(ERROR_INVALID_FUNCTION))
      << run.LastError().message;
  EXPECT_EQ(run.ReadAcknowledgement(0, &ack), ReadResult::Refused);
  std::uint32_t code = 0;
  EXPECT_FALSE(run.AwaitExit(1000, &code));
  EXPECT_EQ(code, kKillCode);
  EXPECT_TRUE(run.OutputRemoved());
  EXPECT_FALSE(pwtest::FileExists(out));
}

// A relative output path resolves in the plug-in's directory, where the bridge works: the
// parent's own file of that name, in the parent's folder, is not the run's, and a run given up
// after the status byte leaves it as it was (the bridge deletes its own file, in its directory).
TEST(ParentLibrary, AGivenUpRunLeavesTheParentsOwnFileOfARelativeName) {
  const std::string pluginDir = pwtest::PreparePluginDirectory("parent-relative-plugin");
  ASSERT_FALSE(pluginDir.empty());
  const std::string own = pwtest::MakeTempDir("parent-relative-own");
  const std::string mine = "the parent's own song";
  ASSERT_TRUE(pwtest::WriteFileBytes(own + "\\song.m4a", mine));
  char before[MAX_PATH + 1] = {};
  GetCurrentDirectoryA(sizeof before, before);
  ASSERT_TRUE(SetCurrentDirectoryA(own.c_str()));
  const std::string tone = pwtest::Tone(0.1);
  bool removed = true;
  {
    BridgeRun run;
    ASSERT_TRUE(run.Start(RealBridge())) << run.LastError().message;
    ASSERT_TRUE(run.SendRequest("song.m4a", 0, ""));
    std::uint8_t status = 0xFF;
    ASSERT_EQ(run.ReadStatus(30000, &status), ReadResult::Complete);
    ASSERT_EQ(status, pw::kStatusReady);
    ASSERT_TRUE(run.SendChunk(tone.data(), static_cast<std::uint32_t>(tone.size())));
    run.Stop();  // given up: cancelled
    removed = run.OutputRemoved();
  }
  SetCurrentDirectoryA(before);
  EXPECT_FALSE(removed);
  EXPECT_EQ(pwtest::ReadFileBytes(own + "\\song.m4a"), mine) << "the parent's own file";
  EXPECT_FALSE(pwtest::FileExists(pluginDir + "\\song.m4a")) << "the bridge's, cancelled";
  pwtest::DeletePluginKey();
}

// A parent that dies (killed, say, while it starts the bridge or waits for it) takes its bridge
// with it: the bridge runs in a job that ends what it holds when its last handle closes. Here
// pwdrive.exe is the parent, and the bridge a fake one that reads nothing and sleeps for two
// minutes; pwdrive is killed while it waits for the status byte.
TEST(ParentLibrary, TheBridgeGoesWithAParentThatDies) {
  const std::string dir = pwtest::MakeTempDir("parent-dies");
  const std::string bin = pwtest::BinDir();
  pwtest::Program parent;
  ASSERT_TRUE(parent.Start("\"" + bin + "\\pwdrive.exe\" --bridge \"" + bin +
                               "\\fake_bridge.exe\" --timeout 120 --tone 1 \"" + dir +
                               "\\out.m4a\"",
                           {{"PW_FAKE_BRIDGE", "silent"}}));
  // Until pwdrive has started its bridge.
  std::vector<uint32_t> bridges;
  for (int round = 0; bridges.empty() && round < 30000 && pwtest::ProcessRunning(parent.Id());
       ++round) {
    bridges = pwtest::ChildProcesses(parent.Id(), "fake_bridge.exe");
    if (bridges.empty()) Sleep(1);
  }
  ASSERT_EQ(bridges.size(), 1u) << "pwdrive started no bridge";
  HANDLE bridge = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, bridges[0]);
  ASSERT_NE(bridge, nullptr);
  BOOL inJob = FALSE;
  EXPECT_TRUE(IsProcessInJob(bridge, nullptr, &inJob) && inJob) << "the bridge is in no job";
  parent.Kill();
  const DWORD waited = WaitForSingleObject(bridge, 30000);
  if (waited != WAIT_OBJECT_0) pwtest::KillProcess(bridges[0]);
  CloseHandle(bridge);
  EXPECT_EQ(waited, static_cast<DWORD>(WAIT_OBJECT_0)) << "the bridge outlived its parent";
}

BOOL WINAPI AssignRefused(HANDLE, HANDLE);

// Where the system makes a process in a job (PROC_THREAD_ATTRIBUTE_JOB_LIST: Windows 10, Wine),
// the bridge is in its job from its first instruction, so that even a parent killed inside
// CreateProcess takes it along: no later assignment is needed.
TEST(ParentLibrary, TheBridgeIsMadeInItsJob) {
  pwtest::ImportHook hook("kernel32.dll", "AssignProcessToJobObject",
                          reinterpret_cast<void*>(&AssignRefused));
  ASSERT_TRUE(hook.Installed());
  BridgeRun run;
  ASSERT_TRUE(run.Start(FakeBridge("silent"))) << run.LastError().message;
  BOOL inJob = FALSE;
  EXPECT_TRUE(IsProcessInJob(run.Process().Process(), nullptr, &inJob));
  EXPECT_TRUE(inJob) << "only a later assignment would have put it there";
  run.Stop();
}

// A parent that is itself in a job that takes no second one (Windows 7, which knows neither
// nested jobs nor a process made in a job) starts the bridge all the same, outside a job of its
// own: the whole run goes as without one, and nothing stays suspended. So does a parent that
// cannot make a job at all.
BOOL WINAPI AssignRefused(HANDLE, HANDLE) {
  SetLastError(ERROR_ACCESS_DENIED);
  return FALSE;
}
HANDLE WINAPI NoJob(LPSECURITY_ATTRIBUTES, LPCWSTR) {
  SetLastError(ERROR_ACCESS_DENIED);
  return nullptr;
}
// Windows before 10 knows no PROC_THREAD_ATTRIBUTE_JOB_LIST, which makes a process in a job.
pwtest::ImportHook* g_update = nullptr;
BOOL WINAPI NoJobList(LPPROC_THREAD_ATTRIBUTE_LIST list, DWORD flags, DWORD_PTR attribute,
                      PVOID value, SIZE_T size, PVOID previous, PSIZE_T returned) {
  if (attribute == 0x0002000D) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  return g_update->Original<decltype(&UpdateProcThreadAttribute)>()(list, flags, attribute, value,
                                                                    size, previous, returned);
}

TEST(ParentLibrary, WithoutAJobTheBridgeRunsAllTheSame) {
  const std::string dir = pwtest::PreparePluginDirectory("parent-nojob");
  ASSERT_FALSE(dir.empty());
  const std::string tone = pwtest::Tone(0.1);
  struct Case {
    const char* name;
    const char* function;
    void* replacement;
  } cases[] = {
      {"the job refuses the bridge", "AssignProcessToJobObject",
       reinterpret_cast<void*>(&AssignRefused)},
      {"no job can be made", "CreateJobObjectW", reinterpret_cast<void*>(&NoJob)},
  };
  pwtest::ImportHook noJobList("kernel32.dll", "UpdateProcThreadAttribute",
                               reinterpret_cast<void*>(&NoJobList));
  ASSERT_TRUE(noJobList.Installed());
  g_update = &noJobList;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pwtest::ImportHook hook("kernel32.dll", c.function, c.replacement);
    ASSERT_TRUE(hook.Installed());
    const std::string out = dir + "\\nojob.m4a";
    BridgeRun run;
    ASSERT_TRUE(run.Start(RealBridge())) << run.LastError().message;
    BOOL inJob = TRUE;
    EXPECT_TRUE(IsProcessInJob(run.Process().Process(), nullptr, &inJob));
    EXPECT_FALSE(inJob);
    ASSERT_TRUE(run.SendRequest(out, 0, ""));
    std::uint8_t status = 0xFF;
    ASSERT_EQ(run.ReadStatus(30000, &status), ReadResult::Complete) << "the bridge never ran";
    ASSERT_TRUE(run.SendChunk(tone.data(), static_cast<std::uint32_t>(tone.size())));
    ASSERT_TRUE(run.SendFinish());
    std::uint32_t code = 1;
    ASSERT_TRUE(run.AwaitExit(30000, &code));
    EXPECT_EQ(code, pwtest::kExitSuccess);
  }
  g_update = nullptr;
  pwtest::DeletePluginKey();
}

// Given up before the request has gone, the bridge is ended at once: closing the pipe instead
// would have it show "Data transfer KEELxxx.DLL -> PIPEWRIGHT.EXE failed" and wait for a click.
TEST(ParentLibrary, TeardownBeforeTheRequestEndsTheBridgeWithoutAMessage) {
  pwtest::BridgeTrace trace;
  trace.Begin(true);
  LaunchOptions options = RealBridge();
  options.environment = EnvironmentWith({"WINEDEBUG=-all,+pid,+relay"});
  options.stopWaitMs = 20000;
  BridgeRun run;
  ASSERT_TRUE(run.Start(options)) << run.LastError().message;
  const ULONGLONG start = GetTickCount64();
  run.Stop();
  EXPECT_LT(Since(start), 10000u) << "waited for a bridge that had nothing to do";
  EXPECT_TRUE(run.Process().Killed());
  std::uint32_t code = 0;
  ASSERT_TRUE(run.ExitCode(&code));
  EXPECT_EQ(code, kKillCode);
  trace.Collect(run.Process().ProcessId());
  EXPECT_TRUE(trace.MessageBoxes().empty());
}

// What cannot be sent as asked is refused before a byte goes, with the Win32 error code beside
// the text: the run goes on as if the call had not been made.
TEST(ParentLibrary, RefusedBeforeAnythingIsSent) {
  pwtest::SetPluginDirectory(pwtest::MakeTempDir("parent-refused"));  // no plug-in: status 1
  const std::string dir = pwtest::MakeTempDir("parent-refused-out");
  const std::string base = dir + "\\";
  struct Case {
    const char* name;
    std::string path;
    DWORD code;
    const char* words;
  } cases[] = {
      {"318 bytes", base + std::string(318 - base.size() - 4, 'p') + ".m4a",
       ERROR_FILENAME_EXCED_RANGE, "318 bytes"},
      {"261 bytes", base + std::string(261 - base.size() - 4, 'p') + ".m4a",
       ERROR_FILENAME_EXCED_RANGE, "at most 260"},
      // The record takes 260 bytes; Windows' ANSI file calls take 259 characters and a zero.
      {"260 bytes", base + std::string(260 - base.size() - 4, 'p') + ".m4a",
       ERROR_FILENAME_EXCED_RANGE, "at most 259"},
      {"empty", "", ERROR_INVALID_NAME, "empty"},
      {"Config", "Config", ERROR_INVALID_NAME, "SendConfigRequest"},
      {"a zero byte", std::string("a\0b.m4a", 7), ERROR_INVALID_NAME, "zero byte"},
  };
  BridgeRun run;
  ASSERT_TRUE(run.Start(RealBridge())) << run.LastError().message;
  const std::string tone = pwtest::Tone(0.01);
  std::uint8_t ack = 0;
  EXPECT_FALSE(run.SendChunk(tone.data(), 100)) << "a chunk before the request";
  EXPECT_EQ(run.LastError().code, static_cast<DWORD>(ERROR_INVALID_FUNCTION));
  EXPECT_EQ(run.ReadAcknowledgement(0, &ack), ReadResult::Refused);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(run.SendRequest(c.path, 1, ""));
    EXPECT_EQ(run.LastError().code, c.code);
    EXPECT_NE(run.LastError().message.find(c.words), std::string::npos) << run.LastError().message;
  }
  // The pipe holds nothing of those: the bridge takes the request that follows as the first.
  ASSERT_TRUE(run.SendRequest(base + "o.m4a", 1, ""));
  const std::string tooLong(pw::kChunkBufferSize + 1, '\0');
  EXPECT_FALSE(run.SendChunk(tooLong.data(), static_cast<std::uint32_t>(tooLong.size())));
  EXPECT_EQ(run.LastError().code, static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  std::uint8_t status = 0xFF;
  ASSERT_EQ(run.ReadStatus(30000, &status), ReadResult::Complete);
  EXPECT_EQ(status, pw::kStatusPluginNotLoaded);
  EXPECT_EQ(run.ReadStatus(0, &status), ReadResult::Refused) << "the status byte came once";
  EXPECT_FALSE(run.SendFinish()) << "no command after status 1";
  std::uint32_t code = 0;
  EXPECT_TRUE(run.AwaitExit(30000, &code));
  EXPECT_EQ(code, pwtest::kExitFailure);

  BridgeRun missing;
  LaunchOptions nowhere = RealBridge();
  nowhere.exe = pw::parent::WideFromAnsi(dir + "\\nowhere.exe");
  EXPECT_FALSE(missing.Start(nowhere));
  EXPECT_EQ(missing.LastError().code, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_NE(missing.LastError().message.find("(error 2)"), std::string::npos)
      << missing.LastError().message;
  pwtest::DeletePluginKey();
}

}  // namespace
