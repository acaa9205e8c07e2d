// BridgeProcess: the process. Starting the bridge with only its two pipe ends inherited, in a
// job of its own; its end, its exit code, Kill(), Terminate() and Close(). The pipes are in
// parent/bridge_pipes.cpp, the waits in parent/bridge_waits.cpp.
#include "parent/bridge_process.h"

#include <cstdio>
#include <vector>

#include "parent/system_message.h"

namespace pw::parent {

namespace {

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
      const bool handlesSet =
          UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles,
                                    count * sizeof(HANDLE), nullptr, nullptr) != FALSE;
      const bool jobSet =
          wanted == 2 && UpdateProcThreadAttribute(list, 0, kJobListAttribute, job, sizeof(HANDLE),
                                                   nullptr, nullptr) != FALSE;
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

// How the bridge gets into its job: made in it, or put in it after a suspended start.
enum class JobEntry { MadeInJob, AssignedAfter };

// A job that ends every process in it when its last handle closes: when the parent closes it, or
// when the parent ends in any way, killed included. None where none can be made.
OwnedHandle KillOnCloseJob() {
  OwnedHandle job(CreateJobObjectW(nullptr, nullptr));
  if (!job.IsOpen()) return job;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(job.Get(), JobObjectExtendedLimitInformation, &limits,
                               sizeof limits)) {
    job.Close();
  }
  return job;
}

// The process handle and the kill code, held while another thread may call Terminate().
class ProcessLock {
 public:
  explicit ProcessLock(CRITICAL_SECTION& lock) : lock_(lock) { EnterCriticalSection(&lock_); }
  ~ProcessLock() { LeaveCriticalSection(&lock_); }
  ProcessLock(const ProcessLock&) = delete;
  ProcessLock& operator=(const ProcessLock&) = delete;

 private:
  CRITICAL_SECTION& lock_;
};

}  // namespace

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

std::wstring BridgeProcess::HandleArguments() const {
  return WideFromAnsi(HandleText(bridgeRead_.Get()) + " " + HandleText(bridgeWrite_.Get()));
}

bool BridgeProcess::Launch(const LaunchOptions& options) {
  const std::string exe = AnsiFromWide(options.exe);
  if (!bridgeRead_.IsOpen() || !bridgeWrite_.IsOpen()) {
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
  job_ = KillOnCloseJob();
  HANDLE job = job_.Get();  // the attribute list points at it until the process is made
  HANDLE inheritList[2] = {bridgeRead_.Get(), bridgeWrite_.Get()};
  std::string environment = options.environment;  // CreateProcess may not take a const block
  PROCESS_INFORMATION info = {};
  BOOL started = FALSE;
  DWORD startError = 0;
  bool suspend = false;
  for (const JobEntry entry : {JobEntry::MadeInJob, JobEntry::AssignedAfter}) {
    const bool listJob = entry == JobEntry::MadeInJob && job != nullptr;
    StartAttributes attributes(inheritList, 2, listJob ? &job : nullptr);
    if (listJob && !attributes.JobListed()) continue;  // the other way
    STARTUPINFOEXW startup = {};
    startup.StartupInfo.cb = sizeof startup;
    DWORD flags = options.creationFlags;
    if (attributes.List()) {
      startup.lpAttributeList = attributes.List();
      flags |= EXTENDED_STARTUPINFO_PRESENT;
    }
    suspend = job != nullptr && (flags & CREATE_SUSPENDED) == 0;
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
  bridgeRead_.Close();
  bridgeWrite_.Close();
  if (!started) {
    job_.Close();
    return Fail(startError, "cannot start " + exe + ": " + SystemMessage(startError));
  }
  const OwnedHandle thread(info.hThread);
  BOOL inJob = FALSE;
  if (job_.IsOpen() && !(IsProcessInJob(info.hProcess, job_.Get(), &inJob) && inJob) &&
      !AssignProcessToJobObject(job_.Get(), info.hProcess)) {
    job_.Close();
  }
  if (suspend) ResumeThread(thread.Get());
  {
    const ProcessLock lock(processLock_);
    process_.Reset(info.hProcess);
    killExitCode_ = options.killExitCode;
  }
  processId_ = info.dwProcessId;
  killWaitMs_ = options.killWaitMs;
  stallLimitMs_ = options.stallLimitMs;
  deadlineAt_ = options.deadlineMs != 0 ? GetTickCount64() + options.deadlineMs : 0;
  return true;
}

void BridgeProcess::TerminateAndWait(Killing killing) {
  if (!process_.IsOpen()) return;
  if (WaitForSingleObject(process_.Get(), 0) != WAIT_OBJECT_0) {
    if (killing == Killing::Counted) killed_ = true;
    TerminateProcess(process_.Get(), killExitCode_);
    WaitForSingleObject(process_.Get(), killWaitMs_);
  }
  KeepExitCode();
}

bool BridgeProcess::Exited() const {
  if (exitKnown_ || !process_.IsOpen()) return true;
  if (WaitForSingleObject(process_.Get(), 0) != WAIT_OBJECT_0) return false;
  KeepExitCode();
  return true;
}

void BridgeProcess::KeepExitCode() const {
  DWORD value = 0;
  if (!exitKnown_ && process_.IsOpen() && WaitForSingleObject(process_.Get(), 0) == WAIT_OBJECT_0 &&
      GetExitCodeProcess(process_.Get(), &value)) {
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
  TerminateAndWait(Killing::Counted);
  if (!Exited()) {
    return Fail(WAIT_TIMEOUT,
                "the ended bridge was not gone within " + std::to_string(killWaitMs_) + " ms");
  }
  return true;
}

bool BridgeProcess::Terminate() {
  const ProcessLock lock(processLock_);
  const bool started = process_.IsOpen();
  if (started && WaitForSingleObject(process_.Get(), 0) != WAIT_OBJECT_0) {
    killed_ = true;
    TerminateProcess(process_.Get(), killExitCode_);
  }
  return started;
}

void BridgeProcess::Close() {
  // A bridge that ended by itself may leave helper processes of its plug-in behind, which were
  // started in its job: they live on, as they would without one. A bridge ended here goes with
  // everything it started.
  if (job_.IsOpen() && process_.IsOpen() &&
      WaitForSingleObject(process_.Get(), 0) == WAIT_OBJECT_0) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    SetInformationJobObject(job_.Get(), JobObjectExtendedLimitInformation, &limits, sizeof limits);
  }
  TerminateAndWait(Killing::Quiet);
  job_.Close();
  toBridge_.Close();
  fromBridge_.Close();
  bridgeRead_.Close();
  bridgeWrite_.Close();
  readDone_.Close();
  writeDone_.Close();
  const ProcessLock lock(processLock_);
  process_.Close();
}

}  // namespace pw::parent
