#include "parent/bridge_process.h"

#include <algorithm>
#include <cwchar>
#include <vector>

#include "parent/system_message.h"

namespace pw::parent {

namespace {

constexpr DWORD kPollMs = 1;            // between looks at an empty pipe
constexpr DWORD kStallCheckMs = 50;     // between the watchdog's looks at a pending write
constexpr DWORD kEndWaitMs = 10000;     // for a bridge this object ended
constexpr DWORD kWatchdogEndMs = 5000;  // the watchdog's wait for the bridge it ended

void CloseIfOpen(HANDLE& handle) {
  if (handle != nullptr) {
    CloseHandle(handle);
    handle = nullptr;
  }
}

std::wstring HexNumber(HANDLE handle) {
  wchar_t text[16];
  std::swprintf(text, 16, L"%lx", static_cast<unsigned long>(reinterpret_cast<UINT_PTR>(handle)));
  return text;
}

// The attribute list that limits inheritance to `handles`, where the system has one.
class InheritOnly {
 public:
  InheritOnly(HANDLE* handles, std::size_t count) {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    if (size == 0) return;
    space_.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(space_.data());
    if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) return;
    if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles,
                                   count * sizeof(HANDLE), nullptr, nullptr)) {
      DeleteProcThreadAttributeList(list);
      return;
    }
    list_ = list;
  }
  ~InheritOnly() {
    if (list_) DeleteProcThreadAttributeList(list_);
  }
  InheritOnly(const InheritOnly&) = delete;
  InheritOnly& operator=(const InheritOnly&) = delete;
  LPPROC_THREAD_ATTRIBUTE_LIST List() const { return list_; }

 private:
  std::vector<unsigned char> space_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

}  // namespace

std::wstring WideFromAnsi(const std::string& ansi) {
  int n = MultiByteToWideChar(CP_ACP, 0, ansi.c_str(), -1, nullptr, 0);
  std::wstring out(n > 0 ? n - 1 : 0, L'\0');
  if (n > 1) MultiByteToWideChar(CP_ACP, 0, ansi.c_str(), -1, &out[0], n);
  return out;
}

std::string AnsiFromWide(const std::wstring& wide) {
  int n = WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? n - 1 : 0, '\0');
  if (n > 1) WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, &out[0], n, nullptr, nullptr);
  return out;
}

BridgeProcess::~BridgeProcess() {
  Close();
}

bool BridgeProcess::Start(const LaunchOptions& options, std::string* error) {
  return CreatePipes(options.pipeBufferSize, error) && Launch(options, error);
}

bool BridgeProcess::CreatePipes(DWORD bufferSize, std::string* error) {
  if (toBridge_ || fromBridge_ || process_) {
    *error = "the bridge's pipes exist already";
    return false;
  }
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  if (!CreatePipe(&bridgeRead_, &toBridge_, &inherit, bufferSize) ||
      !CreatePipe(&fromBridge_, &bridgeWrite_, &inherit, bufferSize)) {
    *error = "cannot create the pipes: " + SystemMessage(GetLastError());
    CloseIfOpen(bridgeRead_);
    CloseIfOpen(toBridge_);
    return false;
  }
  // The parent's own ends must not reach the bridge, or it would never see the end of its input.
  SetHandleInformation(toBridge_, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(fromBridge_, HANDLE_FLAG_INHERIT, 0);
  return true;
}

std::wstring BridgeProcess::HandleArguments() const {
  return HexNumber(bridgeRead_) + L" " + HexNumber(bridgeWrite_);
}

bool BridgeProcess::Launch(const LaunchOptions& options, std::string* error) {
  if (bridgeRead_ == nullptr || bridgeWrite_ == nullptr) {
    *error = "cannot start " + AnsiFromWide(options.exe) + ": no pipes (CreatePipes)";
    return false;
  }
  const std::wstring arguments = options.arguments.empty() ? HandleArguments() : options.arguments;
  commandLine_ = L"\"" + options.exe + L"\" " + arguments;
  std::vector<wchar_t> mutableLine(commandLine_.begin(), commandLine_.end());
  mutableLine.push_back(L'\0');

  HANDLE inheritList[2] = {bridgeRead_, bridgeWrite_};
  InheritOnly only(inheritList, 2);
  STARTUPINFOEXW startup = {};
  startup.StartupInfo.cb = sizeof startup;
  DWORD flags = options.creationFlags;
  if (only.List()) {
    startup.lpAttributeList = only.List();
    flags |= EXTENDED_STARTUPINFO_PRESENT;
  }
  std::string environment = options.environment;  // CreateProcess may not take a const block
  PROCESS_INFORMATION info = {};
  BOOL started = CreateProcessW(options.exe.c_str(), mutableLine.data(), nullptr, nullptr, TRUE,
                                flags, environment.empty() ? nullptr : &environment[0],
                                options.workingDir.empty() ? nullptr : options.workingDir.c_str(),
                                &startup.StartupInfo, &info);
  DWORD startError = GetLastError();
  // The bridge holds its own copies now; keeping these would hide the end of either pipe.
  CloseIfOpen(bridgeRead_);
  CloseIfOpen(bridgeWrite_);
  if (!started) {
    *error = "cannot start " + AnsiFromWide(options.exe) + ": " + SystemMessage(startError);
    return false;
  }
  CloseHandle(info.hThread);
  process_ = info.hProcess;
  processId_ = info.dwProcessId;
  startedAt_ = GetTickCount64();
  killExitCode_ = options.killExitCode;

  stallLimitMs_ = options.stallLimitMs;
  deadlineMs_ = options.deadlineMs;
  afterWatchdogKill_ = options.afterWatchdogKill;
  if (stallLimitMs_ != 0 || deadlineMs_ != 0) {
    stopWatchdog_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    watchdog_ = CreateThread(nullptr, 0, &BridgeProcess::WatchdogMain, this, 0, nullptr);
  }
  return true;
}

DWORD WINAPI BridgeProcess::WatchdogMain(void* self) {
  static_cast<BridgeProcess*>(self)->Watch();
  return 0;
}

void BridgeProcess::Watch() {
  HANDLE waits[2] = {stopWatchdog_, process_};
  for (;;) {
    DWORD wait = stallLimitMs_ != 0 ? kStallCheckMs : INFINITE;
    if (deadlineMs_ != 0) {
      ULONGLONG passed = GetTickCount64() - startedAt_;
      if (passed >= deadlineMs_) {
        WatchdogKill(deadlinePassed_);
        return;
      }
      wait = std::min<ULONGLONG>(wait, deadlineMs_ - passed);
    }
    // Stopped, or the bridge has ended: nothing left to watch.
    if (WaitForMultipleObjects(2, waits, FALSE, wait) != WAIT_TIMEOUT) return;
    ULONGLONG since = writeSince_;
    if (stallLimitMs_ != 0 && since != 0 && GetTickCount64() - since > stallLimitMs_) {
      WatchdogKill(stalled_);
      return;
    }
  }
}

void BridgeProcess::WatchdogKill(std::atomic<bool>& reason) {
  // Flags first: a write that ends because of this sees why. Ending the bridge closes its end
  // of the pipe, which ends a write blocked on it.
  reason = true;
  killed_ = true;
  TerminateProcess(process_, killExitCode_);
  WaitForSingleObject(process_, kWatchdogEndMs);
  if (afterWatchdogKill_) afterWatchdogKill_();
}

bool BridgeProcess::Write(const void* data, std::size_t size) {
  if (toBridge_ == nullptr) return false;
  const char* at = static_cast<const char*>(data);
  while (size > 0) {
    DWORD piece = static_cast<DWORD>(std::min<std::size_t>(size, 0x40000000));
    DWORD written = 0;
    writeSince_ = GetTickCount64();
    BOOL ok = WriteFile(toBridge_, at, piece, &written, nullptr);
    writeSince_ = 0;
    if (!ok || written == 0 || killed_) return false;
    at += written;
    size -= written;
  }
  return true;
}

void BridgeProcess::CloseInput() {
  CloseIfOpen(toBridge_);
}

void BridgeProcess::CloseOutput() {
  CloseIfOpen(fromBridge_);
}

ReadResult BridgeProcess::Receive(std::size_t count, DWORD timeoutMs, std::string* bytes) {
  const ULONGLONG start = GetTickCount64();
  std::size_t got = 0;
  while (got < count) {
    if (fromBridge_ == nullptr) return ReadResult::Closed;
    // Whether the bridge has ended is asked before the pipe: an ended bridge's bytes are all in
    // the pipe already, so an empty pipe then means nothing more will come.
    const bool ended = Exited();
    DWORD available = 0;
    if (!PeekNamedPipe(fromBridge_, nullptr, 0, nullptr, &available, nullptr)) {
      return ReadResult::Closed;  // every copy of the bridge's end is closed
    }
    if (available > 0) {
      char buffer[4096];
      DWORD want =
          static_cast<DWORD>(std::min<std::size_t>({count - got, available, sizeof buffer}));
      DWORD moved = 0;
      if (!ReadFile(fromBridge_, buffer, want, &moved, nullptr) || moved == 0) {
        return ReadResult::Closed;
      }
      bytes->append(buffer, moved);
      got += moved;
      continue;
    }
    if (ended) return ReadResult::Closed;
    if (GetTickCount64() - start >= timeoutMs) return ReadResult::TimedOut;
    WaitForSingleObject(process_, kPollMs);
  }
  return ReadResult::Complete;
}

bool BridgeProcess::WaitForExit(DWORD timeoutMs) {
  return process_ != nullptr && WaitForSingleObject(process_, timeoutMs) == WAIT_OBJECT_0;
}

bool BridgeProcess::Exited() const {
  return process_ == nullptr || WaitForSingleObject(process_, 0) == WAIT_OBJECT_0;
}

bool BridgeProcess::ExitCode(std::uint32_t* code) const {
  if (process_ == nullptr || WaitForSingleObject(process_, 0) != WAIT_OBJECT_0) return false;
  DWORD value = 0;
  if (!GetExitCodeProcess(process_, &value)) return false;
  *code = value;
  return true;
}

void BridgeProcess::Kill() {
  if (process_ == nullptr) return;
  if (!Exited()) {
    killed_ = true;
    TerminateProcess(process_, killExitCode_);
  }
  WaitForSingleObject(process_, kEndWaitMs);
}

void BridgeProcess::Close() {
  if (process_ != nullptr && !Exited()) {
    TerminateProcess(process_, killExitCode_);
    WaitForSingleObject(process_, kEndWaitMs);
  }
  if (watchdog_ != nullptr) {
    // Its own waits are bounded (kWatchdogEndMs); it uses this object until it has returned.
    SetEvent(stopWatchdog_);
    WaitForSingleObject(watchdog_, INFINITE);
  }
  CloseIfOpen(watchdog_);
  CloseIfOpen(stopWatchdog_);
  CloseIfOpen(toBridge_);
  CloseIfOpen(fromBridge_);
  CloseIfOpen(bridgeRead_);
  CloseIfOpen(bridgeWrite_);
  CloseIfOpen(process_);
}

}  // namespace pw::parent
