// Trying a file operation again while another program holds the file for a moment: virus
// scanners, search indexers, sync clients and media libraries open a file the moment it has been
// written and close it again soon after. Portable: the Win32 layer says which failures mean
// "held" and supplies the operation and the sleep; the native tests their own (README,
// "Troubleshooting").
#pragma once

#include <cstdint>

#include "platform/observer.h"

namespace pw::files {

// The waits between tries: 1, 2, 4, ... 64 ms, then 100 ms each, until kRetryBudgetMs have
// passed since the first try (27 tries in all where a sleep lasts what it was asked for). The
// first retries come quickly, for the many holders that close within a few milliseconds; none
// waits longer than 100 ms, so a file is taken at most a tenth of a second after its holder let
// go; the whole bound fits a parent that waits for the bridge's exit. The bound is elapsed time,
// not a count of tries: on Windows a sleep lasts at least a scheduler tick (about 15.6 ms), so the
// short waits last longer there and fewer tries fit.
constexpr std::uint32_t kRetryBudgetMs = 2000;
constexpr std::uint32_t kLongestRetryDelayMs = 100;

// The wait before retry number `retry` (1 for the retry after the first try), when `waitedMs`
// have passed since the first try; 0 once the budget is spent: then there is no further try.
std::uint32_t RetryDelayMs(int retry, std::uint32_t waitedMs);

// What an observer is told each time a try found the file held.
struct RetryReport {
  const char* operation;  // "open", "replace", "remove"
  const char* path;
  std::uint32_t error;     // the system's error code of the try
  int retry;               // the number of the retry that follows (1 for the first)
  std::uint32_t delayMs;   // the wait before it; 0: the budget is spent, the operation fails
  std::uint32_t waitedMs;  // the time passed since the first try
};
// Who is told (platform/observer.h): nobody by default; the run log, once it is open.
Observer<RetryReport>& RetryObserver();

// Runs attempt() (returning 0 on success or the system's error code) until it succeeds, fails
// with an error for which held(error) is false, or the budget is spent; sleep(ms) waits between
// tries, and clockMs() tells the time in milliseconds, by which the budget is counted. Nothing
// waits before the first try, so a file nobody holds costs nothing.
template <typename Attempt, typename Held, typename Sleep, typename Clock>
bool RetryWhileHeld(const char* operation, const char* path, Attempt attempt, Held held,
                    Sleep sleep, Clock clockMs) {
  const std::uint64_t start = clockMs();
  for (int retry = 1;; ++retry) {
    const std::uint32_t error = attempt();
    if (error == 0) return true;
    if (!held(error)) return false;
    const std::uint64_t passed = clockMs() - start;
    const std::uint32_t waited =
        passed < kRetryBudgetMs ? static_cast<std::uint32_t>(passed) : kRetryBudgetMs;
    const std::uint32_t delay = RetryDelayMs(retry, waited);
    RetryObserver().Tell(
        {operation, path, error, retry, delay, static_cast<std::uint32_t>(passed)});
    if (delay == 0) return false;
    sleep(delay);
  }
}

}  // namespace pw::files
