#include <windows.h>

#include <csignal>
#include <cstdlib>
#include <exception>

#include "platform/crash.h"

namespace pw::sys {

namespace {

[[noreturn]] void EndNow(std::uint32_t exitCode) {
  ::TerminateProcess(::GetCurrentProcess(), exitCode);
  for (;;) ::Sleep(INFINITE);  // TerminateProcess on the own process does not return
}

LONG WINAPI EndOnUnhandledException(EXCEPTION_POINTERS* pointers) {
  const EXCEPTION_RECORD* record = pointers != nullptr ? pointers->ExceptionRecord : nullptr;
  const std::uint32_t code = record != nullptr ? record->ExceptionCode : 0;
  const std::uint32_t exitCode = CrashExitCode(code);
  if (const auto observer = CrashObserver().Get()) {
    // Static: a stack overflow leaves the filter little stack. Only the first thread to crash
    // fills it; any other ends the process without telling.
    static char modulePath[MAX_PATH + 1];
    static LONG reported = 0;
    if (::InterlockedExchange(&reported, 1) == 0) {
      CrashReport report = {code, record != nullptr ? record->ExceptionAddress : nullptr, nullptr,
                            "", exitCode};
      HMODULE module = nullptr;
      if (report.address != nullptr &&
          ::GetModuleHandleExA(
              GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
              static_cast<LPCSTR>(report.address), &module)) {
        report.module = module;
        const DWORD length = ::GetModuleFileNameA(module, modulePath, MAX_PATH);
        modulePath[length] = '\0';  // at most MAX_PATH: cut short, but ended
        report.modulePath = modulePath;
      }
      observer(report);
    }
  }
  EndNow(exitCode);
}

void EndOnAbort(int) {
  EndNow(kAbortExitCode);
}

void EndOnTerminate() {
  EndNow(kAbortExitCode);
}

}  // namespace

void EndQuietlyOnCrash() {
  ::SetErrorMode(::GetErrorMode() | SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX |
                 SEM_NOOPENFILEERRORBOX);
  ::SetUnhandledExceptionFilter(EndOnUnhandledException);
  // abort() of a GUI program's C runtime shows "abnormal program termination" in a message box
  // before it raises SIGABRT; sent to the standard error, the text goes nowhere.
  _set_error_mode(_OUT_TO_STDERR);
  std::signal(SIGABRT, EndOnAbort);
  std::set_terminate(EndOnTerminate);
}

}  // namespace pw::sys
