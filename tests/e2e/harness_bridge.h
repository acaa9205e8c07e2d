// The test's side of one bridge process, on the parent-side library (parent/bridge_process.h):
// it starts the bridge with only its two pipe ends inherited, sends bytes, receives them with a
// deadline, and reports the exit code, the message boxes and the calls the bridge made.
//
// Pipes. The library makes both pipes (the bridge's ends synchronous, as for an anonymous pipe),
// keeps the parent's own two ends from being inherited and closes the parent's copies of the
// bridge's ends right after CreateProcess, so the bridge sees end-of-file as soon as the test
// closes its write end. The harness keeps one extra, non-inheritable copy of the bridge's read
// end: after the bridge has ended, UnreadInput() peeks it for the bytes the test sent that the
// bridge never read ("nothing read" becomes a number).
//
// No wait is unbounded. Every wait of the library ends with the bridge's process, and at
// BridgeOptions::timeoutMs after Start(), the library's deadline, which kills the bridge
// (TerminateProcess): a Send() blocked on a full pipe fails instead of hanging, and a bridge
// killed that way fails the running test. Exit codes come from GetExitCodeProcess after the
// process handle was signalled: the full 32 bits, 0xFFFFFFFF for -1.
//
// Message boxes: the tests run without DISPLAY, where MessageBoxA returns at once (-1) and
// shows nothing; the harness also removes DISPLAY from the bridge's environment. What the bridge
// passed to MessageBoxA and the other traced calls comes from Wine's relay trace
// (harness_trace.h).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/e2e/harness_trace.h"

namespace pw::parent {
class BridgeProcess;
}

namespace pwtest {

struct BridgeOptions {
  std::string exe;  // empty: BridgePath()
  // Empty: "<read hex> <write hex>" of the real inherited handles. Otherwise the text after the
  // program name, in which {read} and {write} (lower-case hex), {READ} and {WRITE} (upper-case
  // hex) and {read10} and {write10} (decimal) stand for the real handles; " " gives an empty
  // command line.
  std::string commandLine;
  std::string commandLineSuffix;                         // appended after the two handles
  std::string workingDir;                                // empty: the test's current directory
  std::vector<std::pair<std::string, std::string>> env;  // extra variables for the bridge
  bool traceCalls = true;      // records MessageBoxA (and the other traced calls) of this bridge
  uint32_t timeoutMs = 60000;  // overall deadline: the bridge is killed after it (test fails)
};

class Bridge {  // plays the parent for one bridge process
 public:
  Bridge();
  ~Bridge();  // kills a bridge still running, closes every handle
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  bool Start(const BridgeOptions& options = {});
  bool Send(const std::string& bytes);  // all of it
  bool SendInPieces(const std::string& bytes, size_t pieceSize, uint32_t pauseMs = 0);
  void CloseInput();   // parent closes its write end
  void CloseOutput();  // parent closes its read end: the bridge's next write fails
  std::string Receive(size_t count, uint32_t timeoutMs = 10000);  // what arrived, maybe fewer
  bool Wait(uint32_t timeoutMs = 60000);                // false on timeout (bridge killed)
  uint32_t ExitCode() const;                            // full 32 bits, 0xFFFFFFFF for -1
  std::string ReceiveRest(uint32_t timeoutMs = 10000);  // every byte left, until EOF
  std::vector<MessageBoxCall> MessageBoxes() const;     // as passed to MessageBoxA
  std::vector<std::string> TracedCalls(const std::string& function) const;  // raw trace lines

  // Waits until the bridge has read every byte sent so far. False when it ended first or the
  // timeout passed. Send, WaitUntilRead, Send: the two pieces reach the bridge's reads apart.
  bool WaitUntilRead(uint32_t timeoutMs = 10000);

  // After Wait(): bytes the test sent that the bridge never read.
  uint32_t UnreadInput() const;
  uint32_t ProcessId() const;
  bool Killed() const;  // the watchdog or a timed-out Wait() ended the bridge

 private:
  bool Exited() const;
  void CollectTrace() const;
  void CloseProbe();
  void ReportKill();

  std::unique_ptr<pw::parent::BridgeProcess> process_;
  std::atomic<void*> unreadProbe_{nullptr};  // taken atomically by whoever closes it
  bool started_ = false;
  uint32_t timeoutMs_ = 0;
  bool failureReported_ = false;
  mutable BridgeTrace trace_;
};

struct RunResult {
  bool finished;
  uint32_t exitCode;
  std::string output;
  std::vector<MessageBoxCall> boxes;
  uint32_t unreadInput = 0;  // bytes of input the bridge never read
};
RunResult RunOnce(const std::string& input, const BridgeOptions& options = {});
// send, close, wait, collect

// Filters of Bridge::TracedCalls(function), any case:
// TracedWith: the lines that contain `needle` anywhere.
std::vector<std::string> TracedWith(const Bridge& bridge, const std::string& function,
                                    const std::string& needle);
// TracedNaming: the lines that pass `text` as a whole string argument, TraceQuoted(text).
std::vector<std::string> TracedNaming(const Bridge& bridge, const std::string& function,
                                      const std::string& text);

}  // namespace pwtest
