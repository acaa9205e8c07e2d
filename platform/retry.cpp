/*
 * Computes the wait between tries and holds the one observer that RetryWhileHeld tells.
 */
#include "platform/retry.h"

namespace pw::files {

namespace {
Observer<RetryReport> g_observer;
}  // namespace

std::uint32_t RetryDelayMs(int retry, std::uint32_t waitedMs) {
  if (retry < 1 || waitedMs >= kRetryBudgetMs) return 0;
  std::uint32_t delay = kLongestRetryDelayMs;
  if (retry <= 7) delay = 1u << (retry - 1);  // 1 ... 64
  const std::uint32_t left = kRetryBudgetMs - waitedMs;
  // With 1950 ms waited, retry 20 gets the 50 left, not 100.
  return delay < left ? delay : left;
}

Observer<RetryReport>& RetryObserver() {
  return g_observer;
}

}  // namespace pw::files
