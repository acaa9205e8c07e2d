/*
 * Runs the bridge as a child process over two anonymous pipes and keeps a stuck write from
 * blocking pwdrive forever. Start makes the pipes, then the process, then a watchdog thread. Write
 * stamps writeSince_ around each WriteFile; the watchdog looks at that stamp every 50 ms and
 * terminates the child once it is too old. The atomics writeSince_ and stalled_ carry this state
 * between the two threads. Reading, waiting and killing need a successful Start first, since they
 * use its handles unchecked.
 */
#include "tools/bridge_process.h"

#include <cstdio>
#include <vector>

#include "tools/audio_input.h"

namespace pwdrive {

namespace {

constexpr DWORD kPipeBuffer = 65536;

// With -1 as the length the count n includes the terminator, so the string gets n - 1 characters
// and the second call's null lands on the string's own terminator. Empty text gives n = 1 and a
// failure n = 0; both return an empty string.
std::string Narrow(const std::wstring& text) {
  int n = WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? n - 1 : 0, '\0');
  if (n > 1) WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, &out[0], n, nullptr, nullptr);
  return out;
}

}  // namespace

BridgeProcess::~BridgeProcess() {
  // The watchdog is stopped first because it waits on stopWatchdog_ and may terminate process_,
  // both closed below. Closing the process handle does not end the bridge; a caller that wants
  // that uses Kill.
  if (watchdog_) {
    SetEvent(stopWatchdog_);
    WaitForSingleObject(watchdog_, 5000);
    CloseHandle(watchdog_);
  }
  if (stopWatchdog_) CloseHandle(stopWatchdog_);
  if (toBridge_) CloseHandle(toBridge_);
  if (fromBridge_) CloseHandle(fromBridge_);
  if (process_) CloseHandle(process_);
}

bool BridgeProcess::Start(const std::wstring& exe, std::string* error) {
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE bridgeRead = nullptr, bridgeWrite = nullptr;
  if (!CreatePipe(&bridgeRead, &toBridge_, &inherit, kPipeBuffer) ||
      !CreatePipe(&fromBridge_, &bridgeWrite, &inherit, kPipeBuffer)) {
    *error = "cannot create the pipes: " + SystemMessage(GetLastError());
    return false;
  }
  // pwdrive's own ends must not reach the bridge, or it would never see the end of its input.
  SetHandleInformation(toBridge_, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(fromBridge_, HANDLE_FLAG_INHERIT, 0);

  wchar_t handles[40];
  // Windows handles have only 32 significant bits, so the casts lose nothing in a 64-bit build.
  // Two values of eight digits, two spaces and the terminator take 19 of the 40 places.
  swprintf(handles, 40, L" %lx %lx",
           static_cast<unsigned long>(reinterpret_cast<UINT_PTR>(bridgeRead)),
           static_cast<unsigned long>(reinterpret_cast<UINT_PTR>(bridgeWrite)));
  std::wstring commandLine = L"\"" + exe + L"\"" + handles;
  commandLine_ = Narrow(commandLine);
  // CreateProcessW may write into its command line, so it gets a null-terminated copy that can be
  // changed.
  std::vector<wchar_t> mutableLine(commandLine.begin(), commandLine.end());
  mutableLine.push_back(L'\0');

  // Where the system offers it, the handle list keeps any other inheritable handle of this
  // process away from the bridge as well.
  STARTUPINFOEXW startup = {};
  startup.StartupInfo.cb = sizeof startup;
  std::vector<unsigned char> attributeSpace;
  // The attribute list refers to this array rather than copying it, so it must live until the list
  // is deleted.
  HANDLE inheritList[2] = {bridgeRead, bridgeWrite};
  SIZE_T attributeSize = 0;
  // This call is expected to fail: it only reports the space a list of one attribute needs. If the
  // size stays 0, the bridge starts without a handle list.
  InitializeProcThreadAttributeList(nullptr, 1, 0, &attributeSize);
  DWORD flags = CREATE_NEW_PROCESS_GROUP;  // Ctrl+C at the console is pwdrive's to handle
  if (attributeSize > 0) {
    attributeSpace.resize(attributeSize);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributeSpace.data());
    if (InitializeProcThreadAttributeList(list, 1, 0, &attributeSize)) {
      if (UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inheritList,
                                    sizeof inheritList, nullptr, nullptr)) {
        startup.lpAttributeList = list;
        flags |= EXTENDED_STARTUPINFO_PRESENT;
      } else {
        DeleteProcThreadAttributeList(list);
      }
    }
  }
  PROCESS_INFORMATION info = {};
  BOOL started = CreateProcessW(exe.c_str(), mutableLine.data(), nullptr, nullptr, TRUE, flags,
                                nullptr, nullptr, &startup.StartupInfo, &info);
  // Kept now, because the cleanup calls below may overwrite the last error.
  DWORD startError = GetLastError();
  if (startup.lpAttributeList) DeleteProcThreadAttributeList(startup.lpAttributeList);
  // The bridge holds its own copies now; keeping these would hide the end of either pipe.
  CloseHandle(bridgeRead);
  CloseHandle(bridgeWrite);
  if (!started) {
    *error = "cannot start " + Narrow(exe) + ": " + SystemMessage(startError);
    return false;
  }
  CloseHandle(info.hThread);
  process_ = info.hProcess;
  processId_ = info.dwProcessId;

  stopWatchdog_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  watchdog_ = CreateThread(nullptr, 0, &BridgeProcess::WatchdogMain, this, 0, nullptr);
  return true;
}

DWORD WINAPI BridgeProcess::WatchdogMain(void* self) {
  static_cast<BridgeProcess*>(self)->Watch();
  return 0;
}

void BridgeProcess::Watch() {
  while (WaitForSingleObject(stopWatchdog_, 50) == WAIT_TIMEOUT) {
    // Copied once, because Write may reset the stamp to 0 between the two tests, and the tick
    // count minus 0 would look like a very long stall.
    ULONGLONG since = writeSince_;
    if (since != 0 && GetTickCount64() - since > stallMs_ && !stalled_) {
      // Ending the bridge closes its end of the pipe, which ends the blocked write.
      stalled_ = true;
      TerminateProcess(process_, ERROR_TIMEOUT);
    }
  }
}

bool BridgeProcess::Write(const void* data, std::uint32_t size) {
  if (toBridge_ == nullptr) return false;
  const char* at = static_cast<const char*>(data);
  while (size > 0) {
    DWORD written = 0;
    // Each pass sets a new stamp, so the stall limit applies to one WriteFile call and not to the
    // whole buffer.
    writeSince_ = GetTickCount64();
    BOOL ok = WriteFile(toBridge_, at, size, &written, nullptr);
    writeSince_ = 0;
    // A write that succeeds just as the watchdog fires still counts as failed, since the bridge
    // has been terminated.
    if (!ok || stalled_) return false;
    at += written;
    size -= written;
  }
  return true;
}

void BridgeProcess::CloseInput() {
  if (toBridge_) CloseHandle(toBridge_);
  // The null makes a later Write return false and keeps the destructor from closing the handle
  // twice.
  toBridge_ = nullptr;
}

BridgeProcess::Read BridgeProcess::ReadByte(DWORD timeoutMs, unsigned char* byte) {
  ULONGLONG deadline = GetTickCount64() + timeoutMs;
  bool lastLook = false;
  for (;;) {
    DWORD available = 0;
    // Peeking first keeps ReadFile from blocking on an empty pipe, which would defeat the
    // deadline. Even a timeout of 0 gets one look.
    if (!PeekNamedPipe(fromBridge_, nullptr, 0, nullptr, &available, nullptr)) {
      return Read::Closed;  // the bridge's end is closed: it has ended
    }
    if (available > 0) {
      DWORD got = 0;
      if (ReadFile(fromBridge_, byte, 1, &got, nullptr) && got == 1) return Read::Byte;
      return Read::Closed;
    }
    // A bridge that ended while its end lives on elsewhere gets one more look, then counts as
    // closed.
    if (lastLook) return Read::Closed;
    if (Exited()) {
      lastLook = true;
      continue;
    }
    if (GetTickCount64() >= deadline) return Read::TimedOut;
    // Waiting on the process paces the polling at 5 ms and wakes at once when the bridge ends.
    WaitForSingleObject(process_, 5);
  }
}

bool BridgeProcess::WaitForExit(DWORD timeoutMs) {
  return WaitForSingleObject(process_, timeoutMs) == WAIT_OBJECT_0;
}

bool BridgeProcess::Exited() const {
  return WaitForSingleObject(process_, 0) == WAIT_OBJECT_0;
}

DWORD BridgeProcess::ExitCode() const {
  DWORD code = 0;
  GetExitCodeProcess(process_, &code);
  return code;
}

void BridgeProcess::Kill() {
  if (!Exited()) TerminateProcess(process_, ERROR_TIMEOUT);
  // TerminateProcess returns before the process is gone, so the end is waited for, at most 10
  // seconds.
  WaitForSingleObject(process_, 10000);
}

}  // namespace pwdrive
