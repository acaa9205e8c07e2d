#include <atomic>

#include "platform/crash.h"

namespace pw::sys {

namespace {
std::atomic<CrashObserver> g_observer{nullptr};
}  // namespace

void SetCrashObserver(CrashObserver observer) {
  g_observer.store(observer);
}

CrashObserver CurrentCrashObserver() {
  return g_observer.load();
}

}  // namespace pw::sys
