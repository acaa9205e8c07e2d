/*
 * Holds the single crash observer that all callers share by reference.
 */
#include "platform/crash.h"

namespace pw::sys {

namespace {
Observer<CrashReport> g_observer;
}  // namespace

Observer<CrashReport>& CrashObserver() {
  return g_observer;
}

}  // namespace pw::sys
