// BridgeProcess: the pipes. Making the two, each a named pipe that looks like an anonymous one
// to the bridge; bytes in and out over the parent's overlapped ends, each write and read bounded
// by one wait (parent/bridge_waits.cpp); closing the parent's ends.
#include "parent/bridge_process.h"

#include <algorithm>
#include <cwchar>
#include <utility>

#include "parent/system_message.h"

namespace pw::parent {

namespace {

constexpr DWORD kReadPiece = 65536;        // the most one overlapped read asks for
constexpr DWORD kWritePiece = 0x40000000;  // the most one overlapped write hands over

std::string Milliseconds(DWORD ms) {
  return std::to_string(ms) + " ms";
}

// Which way a pipe's bytes go.
enum class Direction { ToBridge, FromBridge };

// One pipe: the parent's end overlapped and never inheritable, the bridge's end synchronous and
// inheritable. False with the system's error code.
bool MakePipe(Direction direction, DWORD bufferSize, OwnedHandle* parentEnd, OwnedHandle* bridgeEnd,
              DWORD* error) {
  const bool toBridge = direction == Direction::ToBridge;
  static LONG counter = 0;
  for (int attempt = 0;; ++attempt) {
    wchar_t name[96];
    std::swprintf(name, 96, L"\\\\.\\pipe\\pipewright-%lx-%lx-%llx",
                  static_cast<unsigned long>(GetCurrentProcessId()),
                  static_cast<unsigned long>(InterlockedIncrement(&counter)),
                  static_cast<unsigned long long>(GetTickCount64()));
    // One instance, first of its name (a name someone else holds is refused, and another is
    // tried), local clients only.
    OwnedHandle server(CreateNamedPipeW(
        name,
        (toBridge ? PIPE_ACCESS_OUTBOUND : PIPE_ACCESS_INBOUND) | FILE_FLAG_OVERLAPPED |
            FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, bufferSize,
        bufferSize, 0, nullptr));
    if (!server.IsOpen()) {
      *error = GetLastError();
      if ((*error == ERROR_ACCESS_DENIED || *error == ERROR_PIPE_BUSY) && attempt < 8) continue;
      return false;
    }
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    OwnedHandle client(CreateFileW(name, toBridge ? GENERIC_READ : GENERIC_WRITE, 0, &inherit,
                                   OPEN_EXISTING, SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION,
                                   nullptr));
    if (!client.IsOpen()) {
      *error = GetLastError();
      return false;
    }
    *parentEnd = std::move(server);
    *bridgeEnd = std::move(client);
    return true;
  }
}

}  // namespace

bool BridgeProcess::CreatePipes(DWORD bufferSize) {
  if (toBridge_.IsOpen() || fromBridge_.IsOpen() || process_.IsOpen()) {
    return Fail(ERROR_ALREADY_EXISTS, "the bridge's pipes exist already");
  }
  DWORD code = 0;
  readDone_.Reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  writeDone_.Reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!readDone_.IsOpen() || !writeDone_.IsOpen()) {
    code = GetLastError();
  } else if (MakePipe(Direction::ToBridge, bufferSize, &toBridge_, &bridgeRead_, &code) &&
             MakePipe(Direction::FromBridge, bufferSize, &fromBridge_, &bridgeWrite_, &code)) {
    // An object used again after Close() forgets how its last bridge ended.
    exitKnown_ = stalled_ = deadlinePassed_ = false;
    killed_ = false;
    error_ = Error();
    return true;
  }
  toBridge_.Close();
  bridgeRead_.Close();
  readDone_.Close();
  writeDone_.Close();
  return Fail(code, "cannot create the pipes: " + SystemMessage(code));
}

bool BridgeProcess::Write(const void* data, std::size_t size) {
  return stallLimitMs_ != 0 ? WriteFor(data, size, stallLimitMs_, OnLimit::EndBridge)
                            : WriteFor(data, size, INFINITE, OnLimit::GiveUp);
}

bool BridgeProcess::WriteWithin(const void* data, std::size_t size, DWORD timeoutMs) {
  return WriteFor(data, size, timeoutMs, OnLimit::GiveUp);
}

bool BridgeProcess::WriteFor(const void* data, std::size_t size, DWORD timeoutMs, OnLimit onLimit) {
  if (!toBridge_.IsOpen()) return Fail(ERROR_INVALID_HANDLE, "the parent's write end is closed");
  if (killed_) return Fail(ERROR_BROKEN_PIPE, "the bridge has been ended");
  if (CancelSignalled()) return Fail(ERROR_CANCELLED, "the run has been cancelled; nothing sent");
  const char* at = static_cast<const char*>(data);
  while (size > 0) {
    const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(size, kWritePiece));
    OVERLAPPED overlapped = {};
    overlapped.hEvent = writeDone_.Get();
    ResetEvent(writeDone_.Get());
    Waited waited = Waited::Ready;
    if (!WriteFile(toBridge_.Get(), at, piece, nullptr, &overlapped)) {
      const DWORD code = GetLastError();
      if (code != ERROR_IO_PENDING) {
        return Fail(code, "the bridge no longer takes bytes: " + SystemMessage(code));
      }
      waited = WaitFor(writeDone_.Get(), timeoutMs, nullptr);
      if (waited != Waited::Ready) CancelIoEx(toBridge_.Get(), &overlapped);
    }
    DWORD written = 0;
    const BOOL done = GetOverlappedResult(toBridge_.Get(), &overlapped, &written, TRUE);
    const DWORD code = done ? ERROR_SUCCESS : GetLastError();
    at += written;
    size -= written;
    if (done && written == piece) continue;  // in time after all, or before the cancel took
    switch (waited) {
      case Waited::TimedOut:
        if (onLimit == OnLimit::EndBridge) {
          stalled_ = true;
          TerminateAndWait(Killing::Counted);
          return Fail(ERROR_TIMEOUT, "the bridge took no bytes for " + Milliseconds(timeoutMs) +
                                         ", so it was ended");
        }
        return Fail(ERROR_TIMEOUT,
                    "the bridge took no bytes for " + Milliseconds(timeoutMs) + "; given up");
      case Waited::Deadline:
        return Fail(ERROR_TIMEOUT, "the deadline has passed, so the bridge was ended");
      case Waited::Ended:
        return Fail(ERROR_BROKEN_PIPE, "the bridge has ended without taking every byte");
      case Waited::Cancelled:
        return Fail(ERROR_CANCELLED, "the run was cancelled while the bridge was taking bytes");
      case Waited::Failed:
        return false;
      default:
        if (!done) return Fail(code, "the bridge no longer takes bytes: " + SystemMessage(code));
        if (written == 0) return Fail(ERROR_NO_DATA, "the bridge no longer takes bytes");
    }
  }
  return true;
}

void BridgeProcess::CloseInput() {
  toBridge_.Close();
}

void BridgeProcess::CloseOutput() {
  fromBridge_.Close();
}

ReadResult BridgeProcess::Receive(std::size_t count, DWORD timeoutMs, std::string* bytes,
                                  HANDLE interrupt) {
  const ULONGLONG start = GetTickCount64();
  std::size_t got = 0;
  while (got < count) {
    if (CancelSignalled()) {
      Fail(ERROR_CANCELLED, "the run has been cancelled");
      return ReadResult::Interrupted;
    }
    if (!fromBridge_.IsOpen()) {
      Fail(ERROR_INVALID_HANDLE, "the parent's read end is closed");
      return ReadResult::Closed;
    }
    // Whether the bridge has ended is asked before the pipe: an ended bridge's bytes are all in
    // the pipe already, so an empty pipe then means nothing more will come.
    const bool ended = Exited();
    DWORD available = 0;
    if (!PeekNamedPipe(fromBridge_.Get(), nullptr, 0, nullptr, &available, nullptr)) {
      const DWORD code = GetLastError();  // every copy of the bridge's end is closed
      Fail(code, "the bridge has closed its end of the pipe: " + SystemMessage(code));
      return ReadResult::Closed;
    }
    const ULONGLONG passed = GetTickCount64() - start;
    const DWORD left = timeoutMs == INFINITE ? INFINITE
                       : passed >= timeoutMs ? 0
                                             : timeoutMs - static_cast<DWORD>(passed);
    DWORD want = static_cast<DWORD>(std::min<std::size_t>(count - got, kReadPiece));
    if (available > 0) {
      want = std::min(want, available);  // there now: the read takes them at once
    } else if (ended) {
      Fail(ERROR_BROKEN_PIPE, "the bridge has ended");
      return ReadResult::Closed;
    } else if (left == 0) {
      Fail(ERROR_TIMEOUT, "nothing came from the bridge within " + Milliseconds(timeoutMs));
      return ReadResult::TimedOut;
    }
    const std::size_t old = bytes->size();
    bytes->resize(old + want);
    OVERLAPPED overlapped = {};
    overlapped.hEvent = readDone_.Get();
    ResetEvent(readDone_.Get());
    Waited waited = Waited::Ready;
    if (!ReadFile(fromBridge_.Get(), &(*bytes)[old], want, nullptr, &overlapped)) {
      const DWORD code = GetLastError();
      if (code != ERROR_IO_PENDING) {
        bytes->resize(old);
        Fail(code, "the bridge has closed its end of the pipe: " + SystemMessage(code));
        return ReadResult::Closed;
      }
      if (available == 0) {
        waited = WaitFor(readDone_.Get(), left, interrupt);
        if (waited != Waited::Ready) CancelIoEx(fromBridge_.Get(), &overlapped);
      }
    }
    DWORD moved = 0;
    const BOOL done = GetOverlappedResult(fromBridge_.Get(), &overlapped, &moved, TRUE);
    const DWORD code = done ? ERROR_SUCCESS : GetLastError();
    bytes->resize(old + moved);
    got += moved;
    // A read the deadline gave up fails with the end of the pipe, since the bridge was ended
    // first: the deadline says what happened.
    if (!done && code != ERROR_OPERATION_ABORTED &&
        (waited == Waited::Ready || waited == Waited::Ended)) {
      Fail(code, "the bridge has closed its end of the pipe: " + SystemMessage(code));
      return ReadResult::Closed;
    }
    if (got == count) break;
    switch (waited) {
      case Waited::TimedOut:
        Fail(ERROR_TIMEOUT, "nothing more came from the bridge within " + Milliseconds(timeoutMs));
        return ReadResult::TimedOut;
      case Waited::Deadline:
        Fail(ERROR_TIMEOUT, "the deadline has passed, so the bridge was ended");
        return ReadResult::TimedOut;
      case Waited::Interrupted:
        Fail(ERROR_CANCELLED, "the wait was interrupted by the caller's event");
        return ReadResult::Interrupted;
      case Waited::Cancelled:
        Fail(ERROR_CANCELLED, "the run was cancelled while waiting for the bridge");
        return ReadResult::Interrupted;
      case Waited::Failed:
        return ReadResult::Refused;
      default:
        break;  // bytes came, or the bridge ended: the next round tells
    }
  }
  return ReadResult::Complete;
}

}  // namespace pw::parent
