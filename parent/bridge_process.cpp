#include "parent/bridge_process.h"

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <vector>

#include "parent/system_message.h"

namespace pw::parent {

namespace {

constexpr DWORD kReadPiece = 65536;        // the most one overlapped read asks for
constexpr DWORD kWritePiece = 0x40000000;  // the most one overlapped write hands over

void CloseIfOpen(HANDLE& handle) {
  if (handle != nullptr) {
    CloseHandle(handle);
    handle = nullptr;
  }
}

std::string Milliseconds(DWORD ms) {
  return std::to_string(ms) + " ms";
}

// PROC_THREAD_ATTRIBUTE_JOB_LIST, of Windows 10, which the headers declare only for programs that
// require it.
constexpr DWORD_PTR kJobListAttribute = 0x0002000D;

// The attribute list that limits inheritance to `handles`, where the system has one, and, where
// `job` is given and the system takes it, puts the new process in that job as it is made.
class StartAttributes {
 public:
  StartAttributes(HANDLE* handles, std::size_t count, HANDLE* job) {
    for (DWORD wanted = job != nullptr ? 2 : 1; wanted >= 1 && list_ == nullptr; --wanted) {
      SIZE_T size = 0;
      InitializeProcThreadAttributeList(nullptr, wanted, 0, &size);
      if (size == 0) return;
      space_.assign(size, 0);
      auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(space_.data());
      if (!InitializeProcThreadAttributeList(list, wanted, 0, &size)) return;
      const bool handlesSet = UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                                        handles, count * sizeof(HANDLE), nullptr,
                                                        nullptr) != FALSE;
      const bool jobSet = wanted == 2 && UpdateProcThreadAttribute(list, 0, kJobListAttribute, job,
                                                                   sizeof(HANDLE), nullptr,
                                                                   nullptr) != FALSE;
      if (handlesSet && (wanted == 1 || jobSet)) {
        list_ = list;
        jobListed_ = jobSet;
      } else {
        DeleteProcThreadAttributeList(list);
      }
    }
  }
  ~StartAttributes() {
    if (list_) DeleteProcThreadAttributeList(list_);
  }
  StartAttributes(const StartAttributes&) = delete;
  StartAttributes& operator=(const StartAttributes&) = delete;
  LPPROC_THREAD_ATTRIBUTE_LIST List() const { return list_; }
  bool JobListed() const { return jobListed_; }

 private:
  std::vector<unsigned char> space_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
  bool jobListed_ = false;
};

// One pipe: the parent's end overlapped and never inheritable, the bridge's end synchronous and
// inheritable. `toBridge` says which way the bytes go. False with the system's error code.
bool MakePipe(bool toBridge, DWORD bufferSize, HANDLE* parentEnd, HANDLE* bridgeEnd, DWORD* error) {
  static LONG counter = 0;
  for (int attempt = 0;; ++attempt) {
    wchar_t name[96];
    std::swprintf(name, 96, L"\\\\.\\pipe\\pipewright-%lx-%lx-%llx",
                  static_cast<unsigned long>(GetCurrentProcessId()),
                  static_cast<unsigned long>(InterlockedIncrement(&counter)),
                  static_cast<unsigned long long>(GetTickCount64()));
    // One instance, first of its name (a name someone else holds is refused, and another is
    // tried), local clients only.
    HANDLE server = CreateNamedPipeW(
        name,
        (toBridge ? PIPE_ACCESS_OUTBOUND : PIPE_ACCESS_INBOUND) | FILE_FLAG_OVERLAPPED |
            FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, bufferSize,
        bufferSize, 0, nullptr);
    if (server == INVALID_HANDLE_VALUE) {
      *error = GetLastError();
      if ((*error == ERROR_ACCESS_DENIED || *error == ERROR_PIPE_BUSY) && attempt < 8) continue;
      return false;
    }
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE client =
        CreateFileW(name, toBridge ? GENERIC_READ : GENERIC_WRITE, 0, &inherit, OPEN_EXISTING,
                    SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
    if (client == INVALID_HANDLE_VALUE) {
      *error = GetLastError();
      CloseHandle(server);
      return false;
    }
    *parentEnd = server;
    *bridgeEnd = client;
    return true;
  }
}

// A job that ends every process in it when its last handle closes: when the parent closes it, or
// when the parent ends in any way, killed included. Null where none can be made.
HANDLE KillOnCloseJob() {
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (job == nullptr) return nullptr;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    CloseHandle(job);
    return nullptr;
  }
  return job;
}

}  // namespace

std::wstring WideFromAnsi(const std::string& text, UINT codePage) {
  if (text.empty()) return std::wstring();
  const int length = static_cast<int>(text.size());
  int n = MultiByteToWideChar(codePage, 0, text.data(), length, nullptr, 0);
  std::wstring out(n > 0 ? n : 0, L'\0');
  if (n > 0) MultiByteToWideChar(codePage, 0, text.data(), length, &out[0], n);
  return out;
}

std::string AnsiFromWide(const std::wstring& text, UINT codePage, bool* lossy) {
  if (lossy) *lossy = false;
  if (text.empty()) return std::string();
  // The UTF-8 code page takes no default character; nothing is lost there anyway.
  const bool strict = codePage != CP_UTF8 && lossy != nullptr;
  const DWORD flags = strict ? WC_NO_BEST_FIT_CHARS : 0;
  const int length = static_cast<int>(text.size());
  BOOL usedDefault = FALSE;
  BOOL* used = strict ? &usedDefault : nullptr;
  int n = WideCharToMultiByte(codePage, flags, text.data(), length, nullptr, 0, nullptr, used);
  std::string out(n > 0 ? n : 0, '\0');
  if (n > 0) WideCharToMultiByte(codePage, flags, text.data(), length, &out[0], n, nullptr, used);
  if (lossy) *lossy = usedDefault != FALSE;
  return out;
}

std::string HandleText(HANDLE handle, bool upperCase) {
  char text[16];
  std::snprintf(text, sizeof text, upperCase ? "%lX" : "%lx",
                static_cast<unsigned long>(reinterpret_cast<UINT_PTR>(handle)));
  return text;
}

BridgeProcess::BridgeProcess() {
  InitializeCriticalSection(&processLock_);
}

BridgeProcess::~BridgeProcess() {
  Close();
  DeleteCriticalSection(&processLock_);
}

bool BridgeProcess::Fail(DWORD code, const std::string& message) {
  error_.code = code;
  error_.message = message;
  return false;
}

bool BridgeProcess::Start(const LaunchOptions& options) {
  return CreatePipes(options.pipeBufferSize) && Launch(options);
}

bool BridgeProcess::CreatePipes(DWORD bufferSize) {
  if (toBridge_ || fromBridge_ || process_) {
    return Fail(ERROR_ALREADY_EXISTS, "the bridge's pipes exist already");
  }
  DWORD code = 0;
  readDone_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  writeDone_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (readDone_ == nullptr || writeDone_ == nullptr) {
    code = GetLastError();
  } else if (MakePipe(true, bufferSize, &toBridge_, &bridgeRead_, &code) &&
             MakePipe(false, bufferSize, &fromBridge_, &bridgeWrite_, &code)) {
    // An object used again after Close() forgets how its last bridge ended.
    exitKnown_ = stalled_ = deadlinePassed_ = false;
    killed_ = false;
    error_ = Error();
    return true;
  }
  CloseIfOpen(toBridge_);
  CloseIfOpen(bridgeRead_);
  CloseIfOpen(readDone_);
  CloseIfOpen(writeDone_);
  return Fail(code, "cannot create the pipes: " + SystemMessage(code));
}

std::wstring BridgeProcess::HandleArguments() const {
  return WideFromAnsi(HandleText(bridgeRead_) + " " + HandleText(bridgeWrite_));
}

bool BridgeProcess::Launch(const LaunchOptions& options) {
  const std::string exe = AnsiFromWide(options.exe);
  if (bridgeRead_ == nullptr || bridgeWrite_ == nullptr) {
    return Fail(ERROR_INVALID_HANDLE, "cannot start " + exe + ": no pipes (CreatePipes)");
  }
  const std::wstring arguments = options.arguments.empty() ? HandleArguments() : options.arguments;
  commandLine_ = L"\"" + options.exe + L"\" " + arguments;
  std::vector<wchar_t> mutableLine(commandLine_.begin(), commandLine_.end());
  mutableLine.push_back(L'\0');

  // The bridge goes with its parent: it runs in a job that ends it when the parent ends in any
  // way. Where the system can, it is made in the job (Windows 10, Wine); else it is started
  // suspended, put in the job, then let run, so that it never runs outside it. A parent that is
  // itself in a job that takes no second one (nested jobs came with Windows 8) starts it without.
  CloseIfOpen(job_);
  job_ = KillOnCloseJob();
  HANDLE inheritList[2] = {bridgeRead_, bridgeWrite_};
  std::string environment = options.environment;  // CreateProcess may not take a const block
  PROCESS_INFORMATION info = {};
  BOOL started = FALSE;
  DWORD startError = 0;
  bool suspend = false;
  for (const bool listJob : {true, false}) {
    StartAttributes attributes(inheritList, 2, listJob && job_ != nullptr ? &job_ : nullptr);
    if (listJob && job_ != nullptr && !attributes.JobListed()) continue;  // the other way
    STARTUPINFOEXW startup = {};
    startup.StartupInfo.cb = sizeof startup;
    DWORD flags = options.creationFlags;
    if (attributes.List()) {
      startup.lpAttributeList = attributes.List();
      flags |= EXTENDED_STARTUPINFO_PRESENT;
    }
    suspend = job_ != nullptr && (flags & CREATE_SUSPENDED) == 0;
    if (suspend) flags |= CREATE_SUSPENDED;
    started = CreateProcessW(options.exe.c_str(), mutableLine.data(), nullptr, nullptr, TRUE, flags,
                             environment.empty() ? nullptr : &environment[0],
                             options.workingDir.empty() ? nullptr : options.workingDir.c_str(),
                             &startup.StartupInfo, &info);
    startError = GetLastError();
    // Started, or refused for a reason other than the job: done. A start in the job refused
    // (a parent in a job that takes no second one) is tried the other way.
    if (started || !attributes.JobListed()) break;
  }
  // The bridge holds its own copies now; keeping these would hide the end of either pipe.
  CloseIfOpen(bridgeRead_);
  CloseIfOpen(bridgeWrite_);
  if (!started) {
    CloseIfOpen(job_);
    return Fail(startError, "cannot start " + exe + ": " + SystemMessage(startError));
  }
  BOOL inJob = FALSE;
  if (job_ != nullptr && !(IsProcessInJob(info.hProcess, job_, &inJob) && inJob) &&
      !AssignProcessToJobObject(job_, info.hProcess)) {
    CloseIfOpen(job_);
  }
  if (suspend) ResumeThread(info.hThread);
  CloseHandle(info.hThread);
  EnterCriticalSection(&processLock_);
  process_ = info.hProcess;
  killExitCode_ = options.killExitCode;
  LeaveCriticalSection(&processLock_);
  processId_ = info.dwProcessId;
  killWaitMs_ = options.killWaitMs;
  stallLimitMs_ = options.stallLimitMs;
  deadlineAt_ = options.deadlineMs != 0 ? GetTickCount64() + options.deadlineMs : 0;
  return true;
}

bool BridgeProcess::CancelSignalled() const {
  return cancel_ != nullptr && WaitForSingleObject(cancel_, 0) == WAIT_OBJECT_0;
}

// One wait for `io` (an overlapped operation's event, or null), the bridge's end, the caller's
// event and the cancel event, at most timeoutMs and never past the deadline, which ends the
// bridge.
BridgeProcess::Outcome BridgeProcess::WaitFor(HANDLE io, DWORD timeoutMs, HANDLE interrupt) {
  HANDLE handles[4];
  DWORD count = 0;
  if (io != nullptr) handles[count++] = io;
  const DWORD ended = count;
  if (process_ != nullptr) handles[count++] = process_;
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
  if (count == 0) return Outcome::Failed;
  const DWORD r = WaitForMultipleObjects(count, handles, FALSE, wait);
  if (r == WAIT_TIMEOUT) {
    if (!byDeadline) return Outcome::TimedOut;
    deadlinePassed_ = true;
    End(true);
    return Outcome::Deadline;
  }
  if (r < WAIT_OBJECT_0 || r >= WAIT_OBJECT_0 + count) {
    // A handle that cannot be waited on, such as a closed event of the caller's.
    const DWORD code = GetLastError();
    Fail(code, "cannot wait: " + SystemMessage(code));
    return Outcome::Failed;
  }
  const DWORD which = r - WAIT_OBJECT_0;
  if (io != nullptr && which == 0) return Outcome::Ready;
  if (process_ != nullptr && which == ended) return Outcome::Ended;
  if (interrupt != nullptr && which == interrupted) return Outcome::Interrupted;
  return cancel_ != nullptr && which == cancelled ? Outcome::Cancelled : Outcome::Failed;
}

void BridgeProcess::End(bool counts) {
  if (process_ == nullptr) return;
  if (WaitForSingleObject(process_, 0) != WAIT_OBJECT_0) {
    if (counts) killed_ = true;
    TerminateProcess(process_, killExitCode_);
    WaitForSingleObject(process_, killWaitMs_);
  }
  KeepExitCode();
}

bool BridgeProcess::Write(const void* data, std::size_t size) {
  return WriteFor(data, size, stallLimitMs_ != 0 ? stallLimitMs_ : INFINITE, stallLimitMs_ != 0);
}

bool BridgeProcess::WriteWithin(const void* data, std::size_t size, DWORD timeoutMs) {
  return WriteFor(data, size, timeoutMs, false);
}

bool BridgeProcess::WriteFor(const void* data, std::size_t size, DWORD timeoutMs, bool stallEnds) {
  if (toBridge_ == nullptr) return Fail(ERROR_INVALID_HANDLE, "the parent's write end is closed");
  if (killed_) return Fail(ERROR_BROKEN_PIPE, "the bridge has been ended");
  if (CancelSignalled()) return Fail(ERROR_CANCELLED, "the run has been cancelled; nothing sent");
  const char* at = static_cast<const char*>(data);
  while (size > 0) {
    const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(size, kWritePiece));
    OVERLAPPED overlapped = {};
    overlapped.hEvent = writeDone_;
    ResetEvent(writeDone_);
    Outcome outcome = Outcome::Ready;
    if (!WriteFile(toBridge_, at, piece, nullptr, &overlapped)) {
      const DWORD code = GetLastError();
      if (code != ERROR_IO_PENDING) {
        return Fail(code, "the bridge no longer takes bytes: " + SystemMessage(code));
      }
      outcome = WaitFor(writeDone_, timeoutMs, nullptr);
      if (outcome != Outcome::Ready) CancelIoEx(toBridge_, &overlapped);
    }
    DWORD written = 0;
    const BOOL done = GetOverlappedResult(toBridge_, &overlapped, &written, TRUE);
    const DWORD code = done ? ERROR_SUCCESS : GetLastError();
    at += written;
    size -= written;
    if (done && written == piece) continue;  // in time after all, or before the cancel took
    switch (outcome) {
      case Outcome::TimedOut:
        if (stallEnds) {
          stalled_ = true;
          End(true);
          return Fail(ERROR_TIMEOUT, "the bridge took no bytes for " + Milliseconds(timeoutMs) +
                                         ", so it was ended");
        }
        return Fail(ERROR_TIMEOUT,
                    "the bridge took no bytes for " + Milliseconds(timeoutMs) + "; given up");
      case Outcome::Deadline:
        return Fail(ERROR_TIMEOUT, "the deadline has passed, so the bridge was ended");
      case Outcome::Ended:
        return Fail(ERROR_BROKEN_PIPE, "the bridge has ended without taking every byte");
      case Outcome::Cancelled:
        return Fail(ERROR_CANCELLED, "the run was cancelled while the bridge was taking bytes");
      case Outcome::Failed:
        return false;
      default:
        if (!done) return Fail(code, "the bridge no longer takes bytes: " + SystemMessage(code));
        if (written == 0) return Fail(ERROR_NO_DATA, "the bridge no longer takes bytes");
    }
  }
  return true;
}

void BridgeProcess::CloseInput() {
  CloseIfOpen(toBridge_);
}

void BridgeProcess::CloseOutput() {
  CloseIfOpen(fromBridge_);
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
    if (fromBridge_ == nullptr) {
      Fail(ERROR_INVALID_HANDLE, "the parent's read end is closed");
      return ReadResult::Closed;
    }
    // Whether the bridge has ended is asked before the pipe: an ended bridge's bytes are all in
    // the pipe already, so an empty pipe then means nothing more will come.
    const bool ended = Exited();
    DWORD available = 0;
    if (!PeekNamedPipe(fromBridge_, nullptr, 0, nullptr, &available, nullptr)) {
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
    overlapped.hEvent = readDone_;
    ResetEvent(readDone_);
    Outcome outcome = Outcome::Ready;
    if (!ReadFile(fromBridge_, &(*bytes)[old], want, nullptr, &overlapped)) {
      const DWORD code = GetLastError();
      if (code != ERROR_IO_PENDING) {
        bytes->resize(old);
        Fail(code, "the bridge has closed its end of the pipe: " + SystemMessage(code));
        return ReadResult::Closed;
      }
      if (available == 0) {
        outcome = WaitFor(readDone_, left, interrupt);
        if (outcome != Outcome::Ready) CancelIoEx(fromBridge_, &overlapped);
      }
    }
    DWORD moved = 0;
    const BOOL done = GetOverlappedResult(fromBridge_, &overlapped, &moved, TRUE);
    const DWORD code = done ? ERROR_SUCCESS : GetLastError();
    bytes->resize(old + moved);
    got += moved;
    // A read the deadline gave up fails with the end of the pipe, since the bridge was ended
    // first: the deadline says what happened.
    if (!done && code != ERROR_OPERATION_ABORTED &&
        (outcome == Outcome::Ready || outcome == Outcome::Ended)) {
      Fail(code, "the bridge has closed its end of the pipe: " + SystemMessage(code));
      return ReadResult::Closed;
    }
    if (got == count) break;
    switch (outcome) {
      case Outcome::TimedOut:
        Fail(ERROR_TIMEOUT, "nothing more came from the bridge within " + Milliseconds(timeoutMs));
        return ReadResult::TimedOut;
      case Outcome::Deadline:
        Fail(ERROR_TIMEOUT, "the deadline has passed, so the bridge was ended");
        return ReadResult::TimedOut;
      case Outcome::Interrupted:
        Fail(ERROR_CANCELLED, "the wait was interrupted by the caller's event");
        return ReadResult::Interrupted;
      case Outcome::Cancelled:
        Fail(ERROR_CANCELLED, "the run was cancelled while waiting for the bridge");
        return ReadResult::Interrupted;
      case Outcome::Failed:
        return ReadResult::Refused;
      default:
        break;  // bytes came, or the bridge ended: the next round tells
    }
  }
  return ReadResult::Complete;
}

bool BridgeProcess::WaitForExit(DWORD timeoutMs, HANDLE interrupt) {
  if (process_ == nullptr) return Fail(ERROR_INVALID_HANDLE, "no bridge was started");
  if (Exited()) return true;
  if (CancelSignalled()) return Fail(ERROR_CANCELLED, "the run has been cancelled");
  switch (WaitFor(nullptr, timeoutMs, interrupt)) {
    case Outcome::Interrupted:
      return Fail(ERROR_CANCELLED, "the wait was interrupted by the caller's event");
    case Outcome::Cancelled:
      return Fail(ERROR_CANCELLED, "the run was cancelled while waiting for the bridge's end");
    case Outcome::Deadline:
      return Fail(ERROR_TIMEOUT, "the deadline has passed, so the bridge was ended");
    case Outcome::TimedOut:
      return Fail(ERROR_TIMEOUT, "the bridge has not ended within " + Milliseconds(timeoutMs));
    case Outcome::Failed:
      return false;
    default:
      return Exited();
  }
}

bool BridgeProcess::Exited() const {
  if (exitKnown_ || process_ == nullptr) return true;
  if (WaitForSingleObject(process_, 0) != WAIT_OBJECT_0) return false;
  KeepExitCode();
  return true;
}

void BridgeProcess::KeepExitCode() const {
  DWORD value = 0;
  if (!exitKnown_ && process_ != nullptr && WaitForSingleObject(process_, 0) == WAIT_OBJECT_0 &&
      GetExitCodeProcess(process_, &value)) {
    exitCode_ = value;
    exitKnown_ = true;
  }
}

bool BridgeProcess::ExitCode(std::uint32_t* code) const {
  KeepExitCode();
  if (!exitKnown_) return false;
  *code = exitCode_;
  return true;
}

bool BridgeProcess::Kill() {
  End(true);
  if (!Exited()) {
    return Fail(WAIT_TIMEOUT, "the ended bridge was not gone within " + Milliseconds(killWaitMs_));
  }
  return true;
}

bool BridgeProcess::Terminate() {
  EnterCriticalSection(&processLock_);
  const bool started = process_ != nullptr;
  if (started && WaitForSingleObject(process_, 0) != WAIT_OBJECT_0) {
    killed_ = true;
    TerminateProcess(process_, killExitCode_);
  }
  LeaveCriticalSection(&processLock_);
  return started;
}

void BridgeProcess::Close() {
  // A bridge that ended by itself may leave helper processes of its plug-in behind, which were
  // started in its job: they live on, as they would without one. A bridge ended here goes with
  // everything it started.
  if (job_ != nullptr && process_ != nullptr && WaitForSingleObject(process_, 0) == WAIT_OBJECT_0) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    SetInformationJobObject(job_, JobObjectExtendedLimitInformation, &limits, sizeof limits);
  }
  End(false);
  CloseIfOpen(job_);
  CloseIfOpen(toBridge_);
  CloseIfOpen(fromBridge_);
  CloseIfOpen(bridgeRead_);
  CloseIfOpen(bridgeWrite_);
  CloseIfOpen(readDone_);
  CloseIfOpen(writeDone_);
  EnterCriticalSection(&processLock_);
  CloseIfOpen(process_);
  LeaveCriticalSection(&processLock_);
}

}  // namespace pw::parent
