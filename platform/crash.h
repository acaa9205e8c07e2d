// How the bridge's process ends when something in it crashes: at once, with no dialog and no
// debugger, so that a parent waiting on the pipes or for the exit learns of it at once. Set up by
// WinMain before anything else (Win32 only; the README's troubleshooting section lists the exit
// codes).
#pragma once

#include <cstdint>

#include "platform/observer.h"

namespace pw::sys {

// The exit code after abort() and std::terminate() (an exception nobody caught in the bridge's
// own code): the one the C runtime's abort() gives. A pure virtual call ends here too where the
// C++ runtime's handler for it is linked in; in the bridge as built it is not (the method table
// holds address 0), and the call is an access violation.
constexpr std::uint32_t kAbortExitCode = 3;

// What an observer is told of an exception nobody handled, just before the process ends, on the
// thread that crashed, inside the exception filter: it may do little more than write one buffer
// it prepared (no heap, no locks another thread may hold).
struct CrashReport {
  std::uint32_t code;      // the exception code, such as 0xC0000005 for an access violation
  const void* address;     // where it happened
  const void* module;      // the base of the module holding that address; null when none does
  const char* modulePath;  // that module's file, in a buffer of the filter's own; "" when unknown
  std::uint32_t exitCode;  // what the process ends with
};
// Who is told (platform/observer.h): nobody by default, and then the filter looks up nothing; the
// run log, once it is open. Portable (kept in platform/crash_observer.cpp), so that the code that
// sets one builds natively too.
Observer<CrashReport>& CrashObserver();

// The exit code for an exception nobody handled: its exception code, which says what happened;
// -1 (0xFFFFFFFF, the bridge's failure code) for the exception code 0, which would read as
// success.
constexpr std::uint32_t CrashExitCode(std::uint32_t exceptionCode) {
  return exceptionCode != 0 ? exceptionCode : 0xFFFFFFFFu;
}

// Adds SEM_FAILCRITICALERRORS, SEM_NOGPFAULTERRORBOX and SEM_NOOPENFILEERRORBOX to the error mode
// the parent passed on (its other bits stay), so that Windows shows no box of its own for this
// process and Windows Error Reporting keeps no crashed process alive; installs a top-level
// exception filter that ends the process at once (TerminateProcess: no DLL of the crashed
// plug-in runs again) with CrashExitCode; and makes abort() and std::terminate() end it at once
// with kAbortExitCode, where the C runtime of a GUI program would show a message box first.
void EndQuietlyOnCrash();

}  // namespace pw::sys
