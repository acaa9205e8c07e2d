// One bridge process as its parent holds it: two anonymous pipes, the bridge started with its two
// ends (and no other handle of this process) inherited and named on its command line in
// hexadecimal, and every wait on it bounded. Win32. parent/protocol.h speaks the exchange over
// it; the README's section for integrators shows a whole run.
//
// What it keeps from the traps of driving a child over pipes: the parent's own two ends are not
// inheritable and the parent's copies of the bridge's ends are closed right after CreateProcess,
// so either side sees the end of a pipe as soon as the other closes it; where the system offers
// PROC_THREAD_ATTRIBUTE_HANDLE_LIST, it limits what the bridge inherits to its two ends, so
// another inheritable handle of this process (another bridge's pipe, started from another
// thread) cannot reach it; reads poll the pipe against a deadline and keep what arrived; the
// exit code is read only after the process handle was signalled (the full 32 bits, 0xFFFFFFFF
// for -1, never STILL_ACTIVE).
#pragma once

#include <windows.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace pw::parent {

constexpr DWORD kDefaultPipeBufferSize = 65536;

// Text between the system's ANSI code page, in which the bridge takes its paths, and the wide
// characters of LaunchOptions.
std::wstring WideFromAnsi(const std::string& ansi);
std::string AnsiFromWide(const std::wstring& wide);

// How to start the bridge; only exe is needed.
struct LaunchOptions {
  std::wstring exe;         // the bridge's program file, best as a full path
  std::wstring arguments;   // the text after the quoted program name; empty: HandleArguments()
  std::wstring workingDir;  // empty: this process's current directory
  // Empty: this process's environment. Otherwise an ANSI environment block:
  // "NAME=value\0NAME=value\0\0".
  std::string environment;
  DWORD creationFlags = 0;  // added to CreateProcess's flags, such as CREATE_NEW_PROCESS_GROUP
  DWORD pipeBufferSize = kDefaultPipeBufferSize;  // for Start(); 0: the system's default

  // The watchdog, a thread of this object that ends the bridge with killExitCode when a write
  // has waited stallLimitMs for the bridge to take it (Stalled()), or when deadlineMs have passed
  // since the start (DeadlinePassed()). 0: no such limit; with neither, no thread.
  DWORD stallLimitMs = 0;
  DWORD deadlineMs = 0;
  std::uint32_t killExitCode = ERROR_TIMEOUT;  // for the watchdog, Kill() and Close()
  // Called on the watchdog's thread once it has ended the bridge (and waited for it), for a
  // parent that holds another handle a blocked call of its own needs closed.
  std::function<void()> afterWatchdogKill;
};

// What a read gave: every byte asked for; the end of the pipe (the bridge ended, or the parent
// closed its read end) before that; or the timeout.
enum class ReadResult { Complete, Closed, TimedOut };

class BridgeProcess {
 public:
  BridgeProcess() = default;
  BridgeProcess(const BridgeProcess&) = delete;
  BridgeProcess& operator=(const BridgeProcess&) = delete;
  ~BridgeProcess();  // Close()

  // Creates the pipes and starts the bridge (CreatePipes, then Launch). False with *error set
  // ("cannot start <exe>: <system message>") when there is no process.
  bool Start(const LaunchOptions& options, std::string* error);

  // The same in two steps, for a parent that needs the bridge's handles before the process
  // exists: to write a command line of its own, or to keep a copy of an end.
  bool CreatePipes(DWORD bufferSize, std::string* error);
  HANDLE BridgeReadEnd() const { return bridgeRead_; }  // from CreatePipes until Launch
  HANDLE BridgeWriteEnd() const { return bridgeWrite_; }
  std::wstring HandleArguments() const;  // "1a4 1b0": both ends in lower-case hexadecimal
  bool Launch(const LaunchOptions& options, std::string* error);

  HANDLE Process() const { return process_; }  // to wait for along with handles of one's own
  DWORD ProcessId() const { return processId_; }
  const std::wstring& CommandLine() const { return commandLine_; }  // as CreateProcess got it

  // Sends all `size` bytes. False when the bridge no longer takes them: it closed its end (it
  // ended), this object ended it (Killed()), or the parent closed its write end. With size 0:
  // whether the write end is still open.
  bool Write(const void* data, std::size_t size);
  bool Write(const std::string& bytes) { return Write(bytes.data(), bytes.size()); }
  void CloseInput();   // the parent's write end: the bridge's next read sees the end
  void CloseOutput();  // the parent's read end: the bridge's next write fails

  // Appends to *bytes what arrives, until `count` bytes have come (SIZE_MAX: until the end), the
  // pipe has ended, or timeoutMs has passed; 0 takes only what is there already. A bridge that
  // has ended with its pipe empty counts as Closed even when a copy of its end lives on in
  // another process.
  ReadResult Receive(std::size_t count, DWORD timeoutMs, std::string* bytes);

  // Waits at most timeoutMs for the bridge to end; false when it still runs.
  bool WaitForExit(DWORD timeoutMs);
  bool Exited() const;  // also true when nothing was started
  // The exit code once the bridge has ended; false while it runs (or before it started).
  bool ExitCode(std::uint32_t* code) const;
  // Ends the bridge now with killExitCode, if it still runs, and waits for it (at most 10 s).
  void Kill();
  bool Killed() const { return killed_; }  // Kill() or the watchdog ended it
  bool Stalled() const { return stalled_; }
  bool DeadlinePassed() const { return deadlinePassed_; }

  // Ends a bridge still running (with killExitCode; that does not count as Killed()), stops the
  // watchdog and closes every handle. What Killed(), Stalled() and DeadlinePassed() say stays.
  void Close();

 private:
  static DWORD WINAPI WatchdogMain(void* self);
  void Watch();
  void WatchdogKill(std::atomic<bool>& reason);

  HANDLE toBridge_ = nullptr;    // the parent's write end
  HANDLE fromBridge_ = nullptr;  // the parent's read end
  HANDLE bridgeRead_ = nullptr;  // the bridge's ends, until Launch
  HANDLE bridgeWrite_ = nullptr;
  HANDLE process_ = nullptr;
  DWORD processId_ = 0;
  std::wstring commandLine_;
  std::uint32_t killExitCode_ = ERROR_TIMEOUT;

  HANDLE watchdog_ = nullptr;
  HANDLE stopWatchdog_ = nullptr;
  DWORD stallLimitMs_ = 0;
  DWORD deadlineMs_ = 0;
  ULONGLONG startedAt_ = 0;
  std::function<void()> afterWatchdogKill_;
  std::atomic<ULONGLONG> writeSince_{0};  // tick count when the pending write began; 0: none
  std::atomic<bool> killed_{false};
  std::atomic<bool> stalled_{false};
  std::atomic<bool> deadlinePassed_{false};
};

}  // namespace pw::parent
