// The bridge as pwdrive sees it: a child process with two pipes, every wait on it bounded.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>

namespace pwdrive {

class BridgeProcess {
 public:
  BridgeProcess() = default;
  BridgeProcess(const BridgeProcess&) = delete;
  BridgeProcess& operator=(const BridgeProcess&) = delete;
  ~BridgeProcess();

  // A write that has not completed after stallMs means the bridge stopped reading: it is ended.
  void SetStallLimit(DWORD stallMs) { stallMs_ = stallMs; }

  // Creates the pipes and starts `exe` with the two handles of its ends in hexadecimal. Only
  // those two handles are inherited. False with *error set when the process was not created.
  bool Start(const std::wstring& exe, std::string* error);
  HANDLE Process() const { return process_; }
  DWORD ProcessId() const { return processId_; }
  std::string CommandLineText() const { return commandLine_; }

  // Writes all of it. False when the bridge no longer reads: it closed its end (it ended), or
  // it stopped reading and was ended (Stalled()).
  bool Write(const void* data, std::uint32_t size);
  bool Stalled() const { return stalled_; }
  // Closes pwdrive's end of the pipe to the bridge: the bridge's next read sees the end.
  void CloseInput();

  enum class Read { Byte, Closed, TimedOut };
  // Waits at most timeoutMs for one byte from the bridge. Closed: the bridge's end of the pipe
  // closed (it ended) before a byte came.
  Read ReadByte(DWORD timeoutMs, unsigned char* byte);

  // Waits at most timeoutMs for the bridge to end; false on timeout.
  bool WaitForExit(DWORD timeoutMs);
  bool Exited() const;
  DWORD ExitCode() const;  // only after it ended
  // Ends the bridge now and waits for it (bounded).
  void Kill();

 private:
  static DWORD WINAPI WatchdogMain(void* self);
  void Watch();

  HANDLE toBridge_ = nullptr;    // pwdrive's write end
  HANDLE fromBridge_ = nullptr;  // pwdrive's read end
  HANDLE process_ = nullptr;
  DWORD processId_ = 0;
  std::string commandLine_;

  DWORD stallMs_ = 30000;
  HANDLE watchdog_ = nullptr;
  HANDLE stopWatchdog_ = nullptr;
  std::atomic<ULONGLONG> writeSince_{0};  // tick count when the pending write began; 0: none
  std::atomic<bool> stalled_{false};
};

}  // namespace pwdrive
