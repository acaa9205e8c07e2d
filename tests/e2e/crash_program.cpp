// pw_crash_program.exe: a GUI program that sets up the bridge's crash handling (platform/crash.h)
// as WinMain does, then ends the way its argument says, for the crash tests:
//   pure-virtual  a pure virtual call (libstdc++ then calls std::terminate)
//   uncaught      a C++ exception nobody catches (std::terminate)
//   abort         abort() of the C runtime
//   unguarded     an access violation without the crash handling: what any program of this
//                 kind does, for the tests to see that their display shows Wine's crash dialog
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "platform/crash.h"

namespace {

// In Base's constructor the object is a Base, whose method table holds __cxa_pure_virtual for
// Pure. (Built without optimization, crash.cmake: an optimizer drops a call it can prove pure.)
struct Base {
  Base() { Call(); }
  void Call() { Pure(); }
  virtual void Pure() = 0;
  virtual ~Base() = default;
};
struct Derived : Base {
  void Pure() override {}
};

void AccessViolation() {
  volatile int* volatile nowhere = nullptr;
  *nowhere = 1;
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR commandLine, int) {
  if (std::strcmp(commandLine, "unguarded") == 0) {
    AccessViolation();
    return 0;
  }
  pw::sys::EndQuietlyOnCrash();
  if (std::strcmp(commandLine, "pure-virtual") == 0) Derived derived;
  if (std::strcmp(commandLine, "uncaught") == 0) throw std::runtime_error("nobody catches this");
  if (std::strcmp(commandLine, "abort") == 0) std::abort();
  return 0;
}
