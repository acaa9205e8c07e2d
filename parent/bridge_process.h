// One bridge process as its parent holds it: two pipes, the bridge started with its two ends
// (and no other handle of this process) inherited and named on its command line in
// hexadecimal, and every wait on it bounded by the caller. Win32. This is the raw level, bytes
// in and bytes out; parent/protocol.h speaks the exchange over it (BridgeRun), and README.txt of
// the parent kit tells a whole run and its teardown.
//
// The pipes. An anonymous pipe has no time-outs and no handle to wait on, so each pipe is a named
// pipe made to look like one to the bridge: one instance under a name of this process's own
// ("\\.\pipe\pipewright-<process>-<n>-<tick>"), local clients only, created together with its
// other end. The bridge's ends are opened without overlapped I/O, so the bridge's synchronous
// ReadFile and WriteFile work on them as on an anonymous pipe; the parent's ends are overlapped,
// so every wait of the parent is one wait (no polling) for the pipe, the process and the caller's
// own event together, bounded by the caller's timeout. (libuv and Python's asyncio make their
// children's pipes the same way.)
//
// What it keeps from the traps of driving a child over pipes: the parent's own two ends are never
// inheritable and the parent's copies of the bridge's ends are closed right after CreateProcess,
// so either side sees the end of a pipe as soon as the other closes it; where the system offers
// PROC_THREAD_ATTRIBUTE_HANDLE_LIST, it limits what the bridge inherits to its two ends, so
// another inheritable handle of this process (another bridge's pipe, started from another
// thread) cannot reach it; a read never takes more bytes than asked for and keeps what arrived;
// the exit code is read only after the process handle was signalled (the full 32 bits,
// 0xFFFFFFFF for -1, never STILL_ACTIVE) and stays readable after Close(); and the bridge runs
// in a job of its own that ends it when the parent ends in any way, killed included
// (JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE; made in the job where the system can, else started
// suspended, assigned, then resumed), so that no bridge outlives a parent that died, waiting on
// pipes nobody writes. A parent that is itself in a job that takes no second one (before
// Windows 8) starts the bridge without.
//
// One thread at a time may use an object; Terminate() may be called from any thread while the
// object lives, and the cancel event (SetCancelEvent) may be signalled from any thread.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "parent/owned_handle.h"
#include "parent/text_conversion.h"  // WideFromAnsi, AnsiFromWide: LaunchOptions' wide text

namespace pw::parent {

constexpr DWORD kDefaultPipeBufferSize = 65536;

// A handle as the bridge's command line carries it: hexadecimal digits, no prefix ("1a4").
std::string HandleText(HANDLE handle, bool upperCase = false);

// Why the last call that did not succeed did not: the Win32 error code (the system's, or one
// that says the same, such as ERROR_TIMEOUT or ERROR_FILENAME_EXCED_RANGE) and a text that
// ends in the system's words for it: "cannot start X: The system cannot find the file
// specified (error 2)".
struct Error {
  DWORD code = ERROR_SUCCESS;
  std::string message;
};

// How to start the bridge and how long to wait for it; only exe is needed.
struct LaunchOptions {
  std::wstring exe;         // the bridge's program file, best as a full path
  std::wstring arguments;   // the text after the quoted program name; empty: HandleArguments()
  std::wstring workingDir;  // empty: this process's current directory
  // Empty: this process's environment. Otherwise an ANSI environment block:
  // "NAME=value\0NAME=value\0\0".
  std::string environment;
  DWORD creationFlags = 0;  // added to CreateProcess's flags, such as CREATE_NEW_PROCESS_GROUP
  DWORD pipeBufferSize = kDefaultPipeBufferSize;  // for Start(); 0: the system's default

  // A Write() that the bridge has not taken within stallLimitMs ends the bridge (Stalled()).
  // 0: a write waits as long as the bridge lives.
  DWORD stallLimitMs = 0;
  // No wait of this object goes past deadlineMs after the start: a call that reaches it ends the
  // bridge (DeadlinePassed()). 0: no deadline. Checked in this object's calls; no thread.
  DWORD deadlineMs = 0;
  std::uint32_t killExitCode = ERROR_TIMEOUT;  // the exit code of a bridge this object ends
  DWORD killWaitMs = 5000;  // how long an ending waits for the ended process to be gone
  // BridgeRun's teardown: how long it waits for the bridge to end by itself (after the cancel it
  // sends for a run not finished) before it ends it.
  DWORD stopWaitMs = 5000;
};

// What a read gave: every byte asked for; the end of the pipe (the bridge ended, or the parent
// closed its read end) before that; the timeout; the caller's event; or no read at all, because
// the call came out of turn (BridgeRun) or the caller's event cannot be waited on (LastError()
// says why).
enum class ReadResult { Complete, Closed, TimedOut, Interrupted, Refused };

class BridgeProcess {
 public:
  BridgeProcess();
  BridgeProcess(const BridgeProcess&) = delete;
  BridgeProcess& operator=(const BridgeProcess&) = delete;
  ~BridgeProcess();  // Close()

  // Creates the pipes and starts the bridge (CreatePipes, then Launch). False when there is no
  // process; LastError() says why.
  bool Start(const LaunchOptions& options);

  // The same in two steps, for a parent that needs the bridge's handles before the process
  // exists: to write a command line of its own, or to keep a copy of an end.
  bool CreatePipes(DWORD bufferSize);
  HANDLE BridgeReadEnd() const { return bridgeRead_.Get(); }  // from CreatePipes until Launch
  HANDLE BridgeWriteEnd() const { return bridgeWrite_.Get(); }
  std::wstring HandleArguments() const;  // "1a4 1b0": both ends in lower-case hexadecimal
  bool Launch(const LaunchOptions& options);

  HANDLE Process() const { return process_.Get(); }  // to wait for along with handles of one's own
  DWORD ProcessId() const { return processId_; }
  const std::wstring& CommandLine() const { return commandLine_; }  // as CreateProcess got it

  // Sends all `size` bytes. False when the bridge no longer takes them: it ended, it has not
  // taken them within the stall limit or by the deadline (then it has been ended), or the parent
  // closed its write end. After a false the bytes may have gone in part. With size 0: whether
  // the write end is still open.
  bool Write(const void* data, std::size_t size);
  bool Write(const std::string& bytes) { return Write(bytes.data(), bytes.size()); }
  // The same with a limit of its own instead of the stall limit; a write that reaches it is
  // given up, and the bridge is not ended for it.
  bool WriteWithin(const void* data, std::size_t size, DWORD timeoutMs);
  void CloseInput();   // the parent's write end: the bridge's next read sees the end
  void CloseOutput();  // the parent's read end: the bridge's next write fails

  // Appends to *bytes what arrives, never more than `count` bytes in all (SIZE_MAX: until the
  // end), until they have come (Complete), the pipe has ended (Closed), timeoutMs has passed
  // (TimedOut; INFINITE: no limit) or `interrupt`, an event of the caller's, is signalled
  // (Interrupted). Bytes already there count first. 0 takes only what is there already. A
  // bridge that has ended with its pipe empty counts as Closed even when a copy of its end
  // lives on in another process.
  ReadResult Receive(std::size_t count, DWORD timeoutMs, std::string* bytes,
                     HANDLE interrupt = nullptr);

  // Waits at most timeoutMs for the bridge to end, or until `interrupt` is signalled; false
  // when it still runs.
  bool WaitForExit(DWORD timeoutMs, HANDLE interrupt = nullptr);
  bool Exited() const;  // also true when nothing was started
  // The exit code once the bridge has ended, also after Close(); false while it runs (or when
  // it never started).
  bool ExitCode(std::uint32_t* code) const;
  // Ends the bridge now with killExitCode, if it still runs, and waits killWaitMs for it to be
  // gone; false when it is not.
  bool Kill();
  // The same without the wait, as Python's Popen.kill() and libuv's uv_process_kill: the bridge
  // is told to end and this returns. Safe from any thread, also while another thread waits in a
  // call of this object, which then sees the bridge's end. False when no bridge was started.
  bool Terminate();
  bool Killed() const { return killed_; }  // Kill(), the stall limit or the deadline ended it
  bool Stalled() const { return stalled_; }
  bool DeadlinePassed() const { return deadlinePassed_; }

  // Ends a bridge still running (with killExitCode, waiting killWaitMs; that does not count as
  // Killed()) and closes every handle. The exit code and what Killed(), Stalled() and
  // DeadlinePassed() say stay.
  void Close();

  // An event of the caller's (manual-reset) that, while it is signalled, ends every wait of
  // Write(), WriteWithin(), Receive() and WaitForExit() at once and keeps new ones from starting:
  // a write gives up (ERROR_CANCELLED; bytes may have gone in part), a read ends Interrupted
  // (ERROR_CANCELLED). Another thread may signal it at any time; this is how BridgeRun::Cancel()
  // wakes a call blocked in another thread. nullptr (the default): none. Kill(), Terminate() and
  // Close() do not look at it.
  void SetCancelEvent(HANDLE event) { cancel_ = event; }

  const Error& LastError() const { return error_; }

 private:
  // What ended one wait of WaitFor().
  enum class Waited { Ready, Ended, Interrupted, Cancelled, TimedOut, Deadline, Failed };
  // Whether an ending counts as Killed(): the stall limit's, the deadline's and Kill()'s do,
  // Close()'s does not.
  enum class Killing { Counted, Quiet };
  // What a write that reaches its limit does: ends the bridge (the stall limit), or gives up.
  enum class OnLimit { EndBridge, GiveUp };

  bool Fail(DWORD code, const std::string& message);
  bool CancelSignalled() const;
  Waited WaitFor(HANDLE io, DWORD timeoutMs, HANDLE interrupt);
  bool WriteFor(const void* data, std::size_t size, DWORD timeoutMs, OnLimit onLimit);
  void TerminateAndWait(Killing killing);
  void KeepExitCode() const;

  OwnedHandle toBridge_;    // the parent's write end
  OwnedHandle fromBridge_;  // the parent's read end
  OwnedHandle bridgeRead_;  // the bridge's ends, until Launch
  OwnedHandle bridgeWrite_;
  OwnedHandle readDone_;  // the events of the parent's overlapped reads and writes
  OwnedHandle writeDone_;
  OwnedHandle process_;
  CRITICAL_SECTION processLock_;  // process_ between Launch()/Close() and Terminate()
  HANDLE cancel_ = nullptr;       // the caller's (SetCancelEvent), not this object's to close
  OwnedHandle job_;  // the bridge's job: it ends when this closes, or this process ends
  DWORD processId_ = 0;
  std::wstring commandLine_;
  std::uint32_t killExitCode_ = ERROR_TIMEOUT;
  DWORD killWaitMs_ = 5000;
  DWORD stallLimitMs_ = 0;
  ULONGLONG deadlineAt_ = 0;  // tick count; 0: none

  mutable bool exitKnown_ = false;
  mutable std::uint32_t exitCode_ = 0;
  std::atomic<bool> killed_{false};
  bool stalled_ = false;
  bool deadlinePassed_ = false;
  Error error_;
};

}  // namespace pw::parent
