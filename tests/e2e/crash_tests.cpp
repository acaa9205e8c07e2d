// A crash ends the bridge at once, under Wine with a display: an access violation in the stand-in
// plug-in's Start, in a WritePcm, in Stop during a finish, or on a thread of the plug-in's own;
// an exception with the code 0; abort() in the C runtime the bridge and the plug-in share; and,
// in a program with the bridge's crash handling (pw_crash_program.exe), a pure virtual call and
// a C++ exception nobody catches. Each ends with its exit code within a second of the fault,
// with no acknowledgement byte it did not earn, and without Wine's debugger, which would put its
// crash dialog on the display and keep the process alive until someone closes it.
//
// The ctest command (crash.cmake) runs this program through with_display.sh, which starts an
// Xvfb server of its own and gives this program and everything it starts that display (Wine 8
// passes the Unix environment on from process to process, not the Windows one, so the display
// cannot be given to one child alone). MessageBoxA under a display waits for a click: nothing
// here may reach one. A control case checks that the display is live: a program without the
// crash handling does bring up the debugger there and stays alive behind its dialog.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/crash.h"
#include "tests/e2e/harness.h"

namespace {

using pwtest::Join;

constexpr DWORD kBoundMs = 1000;  // from the fault to the end of the process
constexpr uint32_t kAccessViolation = 0xC0000005u;
constexpr DWORD kQuietErrorMode =
    SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX;

bool HasTestDisplay() {
  char display[64] = {};
  DWORD n = GetEnvironmentVariableA("PW_TEST_DISPLAY", display, sizeof display);
  return n > 0 && n < sizeof display;
}

// The desktop process (explorer.exe) of processes that ended a moment ago lingers for about a
// second; the first window after that starts one of its own, under this program's display.
void WaitForNoDesktopProcess() {
  const ULONGLONG start = GetTickCount64();
  while (!pwtest::ProcessesNamed("explorer.exe").empty() && GetTickCount64() - start < 10000)
    Sleep(50);
}

// How a process ended: whether within the limit, after how long, and whether Wine's debugger
// started for it on the way.
struct Ending {
  bool ended = false;
  DWORD ms = 0;
  std::vector<uint32_t> debuggers;
};

void AddDebuggers(uint32_t pid, std::vector<uint32_t>* seen) {
  for (uint32_t id : pwtest::ChildProcesses(pid, "winedbg.exe"))
    if (std::find(seen->begin(), seen->end(), id) == seen->end()) seen->push_back(id);
}

// Watches the process `pid` from `since` (GetTickCount64) until it ends or limitMs have passed,
// looking for debuggers all along; a debugger found is ended, and with it the process.
Ending Watch(uint32_t pid, ULONGLONG since, DWORD limitMs) {
  Ending ending;
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (process == nullptr) {
    ADD_FAILURE() << "process " << pid << " cannot be watched";
    return ending;
  }
  for (;;) {
    ending.ended = WaitForSingleObject(process, 2) == WAIT_OBJECT_0;
    ending.ms = static_cast<DWORD>(GetTickCount64() - since);
    AddDebuggers(pid, &ending.debuggers);
    if (ending.ended || ending.ms >= limitMs) break;
  }
  CloseHandle(process);
  for (uint32_t debugger : ending.debuggers) pwtest::KillProcess(debugger);
  return ending;
}

void ExpectQuickQuietEnd(const Ending& ending) {
  EXPECT_TRUE(ending.ended) << "still running " << ending.ms << " ms after the fault";
  EXPECT_LE(ending.ms, kBoundMs);
  EXPECT_TRUE(ending.debuggers.empty()) << "Wine's debugger was started for it";
}

class CrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(HasTestDisplay()) << "PW_TEST_DISPLAY is not set: run through with_display.sh";
  }
};

// What the parent sends before the fault, and what sets it off.
enum class Trigger { kRequest, kChunk, kFinish };

TEST_F(CrashTest, APluginCrashEndsTheBridgeAtOnceWithItsExitCode) {
  struct Case {
    const char* name;
    const char* option;
    Trigger trigger;
    uint32_t exitCode;
    std::vector<std::string> outputs;  // what the parent may have received, in all
    const char* lastCall;              // the plug-in's last call
  } cases[] = {
      {"an access violation in Start",
       "crash-in-start",
       Trigger::kRequest,
       kAccessViolation,
       {""},
       "Start"},
      {"an access violation on a thread of the plug-in's own",
       "crash-in-thread",
       Trigger::kRequest,
       kAccessViolation,
       {"", pwtest::kReady},
       nullptr},
      {"an access violation in WritePcm",
       "crash-in-write",
       Trigger::kChunk,
       kAccessViolation,
       {pwtest::kReady},
       "WritePcm"},
      {"an access violation in Stop: no acknowledgement",
       "crash-in-stop",
       Trigger::kFinish,
       kAccessViolation,
       {pwtest::kReady},
       "Stop"},
      {"an exception with the code 0, which must not read as success",
       "zero-exception-in-write",
       Trigger::kChunk,
       pwtest::kExitFailure,
       {pwtest::kReady},
       "WritePcm"},
      {"abort() of the C runtime",
       "abort-in-write",
       Trigger::kChunk,
       pw::sys::kAbortExitCode,
       {pwtest::kReady},
       "WritePcm"},
  };
  const std::string dir = pwtest::PreparePluginDirectory("crash-plugin");
  ASSERT_FALSE(dir.empty());
  const std::string chunk = pwtest::PcmCommand(pwtest::Tone(0.1));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string log = pwtest::MakeTempDir("crash-log") + "\\aac.log";
    pwtest::BridgeOptions options = pwtest::WithPlugin(log, c.option);
    options.traceCalls = false;
    pwtest::Bridge bridge;
    ASSERT_TRUE(bridge.Start(options));
    const std::string request = pwtest::Request(dir + "\\crash.m4a", 1, "");
    std::string received;
    ULONGLONG fault = GetTickCount64();
    if (c.trigger == Trigger::kRequest) {
      ASSERT_TRUE(bridge.Send(request));
    } else {
      ASSERT_TRUE(bridge.Send(c.trigger == Trigger::kChunk ? request : request + chunk));
      received = bridge.Receive(1);
      ASSERT_EQ(received, pwtest::kReady);
      ASSERT_TRUE(bridge.WaitUntilRead());
      fault = GetTickCount64();
      bridge.Send(c.trigger == Trigger::kChunk ? chunk : pwtest::FinishCommand());
    }
    const Ending ending = Watch(bridge.ProcessId(), fault, 10000);
    std::printf("%s: the bridge %s %lu ms after the fault\n", c.name,
                ending.ended ? "ended" : "still ran", static_cast<unsigned long>(ending.ms));
    ExpectQuickQuietEnd(ending);
    ASSERT_TRUE(bridge.Wait(10000));
    received += bridge.ReceiveRest(0);
    EXPECT_EQ(bridge.ExitCode(), c.exitCode) << std::hex << bridge.ExitCode();
    EXPECT_NE(std::find(c.outputs.begin(), c.outputs.end(), received), c.outputs.end())
        << "received " << pwtest::Hex(received);

    pwtest::PluginLog plugin = pwtest::ReadPluginLog(log);
    const std::string loaded = plugin.Starting("loaded variant=aac errormode=0x");
    ASSERT_FALSE(loaded.empty()) << Join(plugin.lines);
    const DWORD mode = std::strtoul(loaded.c_str() + loaded.find("=0x") + 3, nullptr, 16);
    EXPECT_EQ(mode & kQuietErrorMode, kQuietErrorMode) << loaded;
    if (c.lastCall != nullptr) {
      ASSERT_FALSE(plugin.Calls().empty());
      EXPECT_EQ(plugin.Calls().back().substr(0, plugin.Calls().back().find(' ')), c.lastCall)
          << Join(plugin.Calls());
    }
  }
}

// With the run log on (PIPEWRIGHT_LOG), a crash the top-level filter catches is its last line:
// the exception code, the address and the module it is in, and the exit code the process ends
// with; the lines before it say how far the run got.
TEST_F(CrashTest, ACrashIsTheLastLineOfTheRunLog) {
  struct Case {
    const char* option;
    const char* before;  // the start of a line before the crash's
  } cases[] = {
      {"crash-in-write", "status byte 0 (ready) sent"},
      {"crash-in-thread", "plug-in: loaded, with both exports"},
  };
  const std::string dir = pwtest::PreparePluginDirectory("crash-plugin");
  ASSERT_FALSE(dir.empty());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    const std::string folder = pwtest::MakeTempDir("crash-runlog");
    pwtest::BridgeOptions options = pwtest::WithPlugin(folder + "\\aac.log", c.option);
    options.traceCalls = false;
    options.env.push_back({"PIPEWRIGHT_LOG", folder + "\\run.log"});
    pwtest::Bridge bridge;
    ASSERT_TRUE(bridge.Start(options));
    bridge.Send(pwtest::Request(dir + "\\crash.m4a", 1, "") +
                pwtest::PcmCommand(pwtest::Tone(0.1)) + pwtest::FinishCommand());
    ASSERT_TRUE(bridge.Wait(10000));
    EXPECT_EQ(bridge.ExitCode(), kAccessViolation);
    const std::vector<std::string> lines = pwtest::ReadLines(folder + "\\run.log");
    ASSERT_FALSE(lines.empty());
    const std::string prefix = "pipewright[" + std::to_string(bridge.ProcessId()) + "] +";
    const std::string& last = lines.back();
    EXPECT_EQ(last.rfind(prefix, 0), 0u) << last;
    const std::string module = "\"" + dir + "\\aac.dll\"";
    const size_t at = last.find("crash: exception 0xC0000005 (access violation) at 0x");
    EXPECT_NE(at, std::string::npos) << last;
    EXPECT_NE(last.find(" in " + module + " (base 0x", at), std::string::npos) << last;
    EXPECT_NE(last.find("; the process ends at once with exit code 0xC0000005", at),
              std::string::npos)
        << last;
    bool before = false;
    for (const std::string& line : lines)
      before = before || line.find(c.before) != std::string::npos;
    EXPECT_TRUE(before) << Join(lines);
  }
}

// A pure virtual call, a C++ exception nobody catches (std::terminate) and abort(), in a program
// with the bridge's crash handling: each ends at once, with no message box and no debugger.
// abort() and std::terminate() give exit code 3. A pure virtual call gives 3 where the C++
// runtime's __cxa_pure_virtual is linked in, and an access violation where, as in the programs
// of this build, only a weak reference to it is: the method table's slot then holds address 0.
TEST_F(CrashTest, AbortTerminateAndPureVirtualCallsEndQuietly) {
  struct Case {
    const char* how;
    std::vector<uint32_t> exitCodes;
  } cases[] = {
      {"pure-virtual", {pw::sys::kAbortExitCode, kAccessViolation}},
      {"uncaught", {pw::sys::kAbortExitCode}},
      {"abort", {pw::sys::kAbortExitCode}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    pwtest::Program program;
    const ULONGLONG start = GetTickCount64();
    ASSERT_TRUE(
        program.Start("\"" + pwtest::BinDir() + "\\pw_crash_program.exe\" " + std::string(c.how)));
    ExpectQuickQuietEnd(Watch(program.Id(), start, 10000));
    ASSERT_TRUE(program.Wait(10000));
    EXPECT_NE(std::find(c.exitCodes.begin(), c.exitCodes.end(), program.ExitCode()),
              c.exitCodes.end())
        << std::hex << program.ExitCode();
  }
}

// The control: without the crash handling, an access violation brings up Wine's debugger, whose
// dialog on this display keeps the process alive. (Without a display the debugger only writes a
// backtrace and lets the process end.)
TEST_F(CrashTest, TheDisplayShowsTheCrashDialogOfAnUnguardedProgram) {
  WaitForNoDesktopProcess();
  pwtest::Program program;
  ASSERT_TRUE(program.Start("\"" + pwtest::BinDir() + "\\pw_crash_program.exe\" unguarded"));
  std::vector<uint32_t> debuggers;
  const ULONGLONG start = GetTickCount64();
  while (debuggers.empty() && GetTickCount64() - start < 10000 && !program.Wait(10))
    AddDebuggers(program.Id(), &debuggers);
  EXPECT_FALSE(debuggers.empty()) << "no debugger started for the crashed program";
  if (!debuggers.empty()) {
    EXPECT_FALSE(program.Wait(5000)) << "the crashed program ended: the dialog did not hold it";
  }
  for (uint32_t debugger : debuggers) pwtest::KillProcess(debugger);
  program.Kill();
}

}  // namespace
