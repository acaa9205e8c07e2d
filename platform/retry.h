// Trying a file operation again while another program holds the file for a moment: virus
// scanners, search indexers, sync clients and media libraries open a file the moment it has been
// written and close it again soon after. Portable: the Win32 layer says which failures mean
// "held" and supplies the operation and the sleep; the native tests their own (README,
// "Troubleshooting").
#pragma once

#include <cstdint>

namespace pw::files {

// The waits between tries: 1, 2, 4, ... 64 ms, then 100 ms each, until kRetryBudgetMs have been
// waited in all (27 tries in all). The first retries come quickly, for the many holders that
// close within a few milliseconds; none waits longer than 100 ms, so a file is taken at most a
// tenth of a second after its holder let go; the whole bound fits a parent that waits for the
// bridge's exit.
constexpr std::uint32_t kRetryBudgetMs = 2000;
constexpr std::uint32_t kLongestRetryDelayMs = 100;

// The wait before retry number `retry` (1 for the retry after the first try), when `waitedMs`
// have been waited before it; 0 once the budget is spent: then there is no further try.
std::uint32_t RetryDelayMs(int retry, std::uint32_t waitedMs);

// What an observer is told each time a try found the file held.
struct RetryReport {
  const char* operation;  // "open", "replace", "remove"
  const char* path;
  std::uint32_t error;    // the system's error code of the try
  int retry;              // the number of the retry that follows (1 for the first)
  std::uint32_t delayMs;  // the wait before it; 0: the budget is spent, the operation fails
};
using RetryObserver = void (*)(const RetryReport& report);

// Null (the default): nobody is told.
void SetRetryObserver(RetryObserver observer);
void ReportRetry(const RetryReport& report);

// Runs attempt() (returning 0 on success or the system's error code) until it succeeds, fails
// with an error for which held(error) is false, or the budget is spent; sleep(ms) waits between
// tries. Nothing waits before the first try, so a file nobody holds costs nothing.
template <typename Attempt, typename Held, typename Sleep>
bool RetryWhileHeld(const char* operation, const char* path, Attempt attempt, Held held,
                    Sleep sleep) {
  std::uint32_t waited = 0;
  for (int retry = 1;; ++retry) {
    const std::uint32_t error = attempt();
    if (error == 0) return true;
    if (!held(error)) return false;
    const std::uint32_t delay = RetryDelayMs(retry, waited);
    ReportRetry({operation, path, error, retry, delay});
    if (delay == 0) return false;
    sleep(delay);
    waited += delay;
  }
}

}  // namespace pw::files
