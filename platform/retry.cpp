#include "platform/retry.h"

#include <atomic>

namespace pw::files {

namespace {
std::atomic<RetryObserver> g_observer{nullptr};
}  // namespace

std::uint32_t RetryDelayMs(int retry, std::uint32_t waitedMs) {
  if (retry < 1 || waitedMs >= kRetryBudgetMs) return 0;
  std::uint32_t delay = kLongestRetryDelayMs;
  if (retry <= 7) delay = 1u << (retry - 1);  // 1 ... 64
  const std::uint32_t left = kRetryBudgetMs - waitedMs;
  return delay < left ? delay : left;
}

void SetRetryObserver(RetryObserver observer) {
  g_observer.store(observer);
}

void ReportRetry(const RetryReport& report) {
  if (RetryObserver observer = g_observer.load()) observer(report);
}

}  // namespace pw::files
