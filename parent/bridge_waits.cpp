// BridgeProcess: the waits. Every wait of the object is one WaitForMultipleObjects on what it
// waits for, the bridge's process, the caller's event and the cancel event, bounded by the
// caller's timeout and by the deadline, which ends the bridge when it passes.
#include "parent/bridge_process.h"

#include "parent/system_message.h"

namespace pw::parent {

bool BridgeProcess::CancelSignalled() const {
  return cancel_ != nullptr && WaitForSingleObject(cancel_, 0) == WAIT_OBJECT_0;
}

// One wait for `io` (an overlapped operation's event, or null), the bridge's end, the caller's
// event and the cancel event, at most timeoutMs and never past the deadline, which ends the
// bridge.
BridgeProcess::Waited BridgeProcess::WaitFor(HANDLE io, DWORD timeoutMs, HANDLE interrupt) {
  HANDLE handles[4];
  DWORD count = 0;
  if (io != nullptr) handles[count++] = io;
  const DWORD ended = count;
  if (process_.IsOpen()) handles[count++] = process_.Get();
  const DWORD interrupted = count;
  if (interrupt != nullptr) handles[count++] = interrupt;
  const DWORD cancelled = count;
  if (cancel_ != nullptr) handles[count++] = cancel_;
  DWORD wait = timeoutMs;
  bool byDeadline = false;
  if (deadlineAt_ != 0) {
    const ULONGLONG now = GetTickCount64();
    const ULONGLONG left = deadlineAt_ > now ? deadlineAt_ - now : 0;
    if (timeoutMs == INFINITE || left < timeoutMs) {
      wait = static_cast<DWORD>(left);
      byDeadline = true;
    }
  }
  if (count == 0) return Waited::Failed;
  const DWORD r = WaitForMultipleObjects(count, handles, FALSE, wait);
  if (r == WAIT_TIMEOUT) {
    if (!byDeadline) return Waited::TimedOut;
    deadlinePassed_ = true;
    TerminateAndWait(Killing::Counted);
    return Waited::Deadline;
  }
  if (r < WAIT_OBJECT_0 || r >= WAIT_OBJECT_0 + count) {
    // A handle that cannot be waited on, such as a closed event of the caller's.
    const DWORD code = GetLastError();
    Fail(code, "cannot wait: " + SystemMessage(code));
    return Waited::Failed;
  }
  const DWORD which = r - WAIT_OBJECT_0;
  if (io != nullptr && which == 0) return Waited::Ready;
  if (process_.IsOpen() && which == ended) return Waited::Ended;
  if (interrupt != nullptr && which == interrupted) return Waited::Interrupted;
  return cancel_ != nullptr && which == cancelled ? Waited::Cancelled : Waited::Failed;
}

bool BridgeProcess::WaitForExit(DWORD timeoutMs, HANDLE interrupt) {
  if (!process_.IsOpen()) return Fail(ERROR_INVALID_HANDLE, "no bridge was started");
  if (Exited()) return true;
  if (CancelSignalled()) return Fail(ERROR_CANCELLED, "the run has been cancelled");
  switch (WaitFor(nullptr, timeoutMs, interrupt)) {
    case Waited::Interrupted:
      return Fail(ERROR_CANCELLED, "the wait was interrupted by the caller's event");
    case Waited::Cancelled:
      return Fail(ERROR_CANCELLED, "the run was cancelled while waiting for the bridge's end");
    case Waited::Deadline:
      return Fail(ERROR_TIMEOUT, "the deadline has passed, so the bridge was ended");
    case Waited::TimedOut:
      return Fail(ERROR_TIMEOUT,
                  "the bridge has not ended within " + std::to_string(timeoutMs) + " ms");
    case Waited::Failed:
      return false;
    default:
      return Exited();
  }
}

}  // namespace pw::parent
