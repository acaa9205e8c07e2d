// The waits while another program holds a file (platform/retry.h): the schedule, and the loop
// over it with tries and a sleep of the test's own. Under Wine the Win32 layer runs the same loop
// against real holders (tests/e2e/busy_held_test.cpp).
#include "platform/retry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

namespace pw::files {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr std::uint32_t kHeld = 32;    // the sharing violation of Windows
constexpr std::uint32_t kMissing = 2;  // a file that is not there: nothing to wait for

// A run of the loop over scripted answers, the last one repeated; the waits it asked for. The
// clock moves only by the sleeps, each lasting what it was asked for or, with a tick as on
// Windows (about 15.6 ms), the next whole tick at least.
struct Tries {
  explicit Tries(std::vector<std::uint32_t> scripted, double tickMs = 0)
      : answers(std::move(scripted)), tick(tickMs) {}
  std::vector<std::uint32_t> answers;
  double tick;
  std::vector<std::uint32_t> sleeps;
  std::size_t tries = 0;
  double nowMs = 1000;  // the clock starts anywhere

  bool Go() {
    return RetryWhileHeld(
        "open", "song.m4a", [this] { return answers[std::min(tries++, answers.size() - 1)]; },
        [](std::uint32_t error) { return error == kHeld; },
        [this](std::uint32_t ms) {
          sleeps.push_back(ms);
          nowMs += tick > 0 ? std::ceil(ms / tick) * tick : ms;
        },
        [this] { return static_cast<std::uint64_t>(nowMs); });
  }
  std::uint32_t Waited() const { return std::accumulate(sleeps.begin(), sleeps.end(), 0u); }
};

std::vector<RetryReport> g_reports;
void Record(const RetryReport& report) {
  g_reports.push_back(report);
}

TEST(FileRetry, DelaysGrowFromOneMillisecondToATenthOfASecondWithinTwoSeconds) {
  std::vector<std::uint32_t> delays;
  std::uint32_t waited = 0;
  for (int retry = 1;; ++retry) {
    std::uint32_t delay = RetryDelayMs(retry, waited);
    if (delay == 0) break;
    delays.push_back(delay);
    waited += delay;
  }
  ASSERT_GE(delays.size(), 8u);
  EXPECT_THAT(std::vector<std::uint32_t>(delays.begin(), delays.begin() + 8),
              ElementsAre(1u, 2u, 4u, 8u, 16u, 32u, 64u, 100u));
  for (std::size_t i = 1; i < delays.size(); ++i) {
    EXPECT_LE(delays[i], kLongestRetryDelayMs);
    if (i + 1 < delays.size()) {
      EXPECT_GE(delays[i], delays[i - 1]) << "retry " << i + 1;
    }
  }
  EXPECT_EQ(waited, kRetryBudgetMs);
  EXPECT_EQ(delays.size(), 26u);  // 27 tries in all
  EXPECT_EQ(RetryDelayMs(0, 0), 0u);
  EXPECT_EQ(RetryDelayMs(30, kRetryBudgetMs), 0u);
}

// Nothing holds the file, or it fails for another reason: one try, no wait.
TEST(FileRetry, NoWaitWhenTheFirstTryIsTheAnswer) {
  for (std::uint32_t answer : {0u, kMissing}) {
    SCOPED_TRACE(answer);
    Tries run({answer});
    EXPECT_EQ(run.Go(), answer == 0);
    EXPECT_EQ(run.tries, 1u);
    EXPECT_THAT(run.sleeps, IsEmpty());
  }
}

// A holder that lets go: the operation succeeds at the next try, after the waits so far.
TEST(FileRetry, SucceedsOnceTheHolderLetsGo) {
  Tries run({kHeld, kHeld, kHeld, 0});
  EXPECT_TRUE(run.Go());
  EXPECT_EQ(run.tries, 4u);
  EXPECT_THAT(run.sleeps, ElementsAre(1u, 2u, 4u));
}

// A holder that turns into another failure (the file was deleted meanwhile): no further wait.
TEST(FileRetry, StopsAtAFailureThatIsNotAHolder) {
  Tries run({kHeld, kHeld, kMissing, 0});
  EXPECT_FALSE(run.Go());
  EXPECT_EQ(run.tries, 3u);
  EXPECT_THAT(run.sleeps, ElementsAre(1u, 2u));
}

// A holder that never lets go: the operation fails after the whole budget, and no later.
TEST(FileRetry, GivesUpAfterTheBudget) {
  Tries run({kHeld});
  EXPECT_FALSE(run.Go());
  EXPECT_EQ(run.Waited(), kRetryBudgetMs);
  EXPECT_EQ(run.tries, run.sleeps.size() + 1);
}

// Where a sleep lasts a whole scheduler tick (Windows: about 15.6 ms, so a wait of 1 ms lasts 15.6),
// the bound is still two seconds of time passed, not 27 tries: it ends once the time is up,
// with fewer tries, and never runs on to 27 tries' worth of ticks.
TEST(FileRetry, TheBoundIsTimePassedWhereASleepLastsATick) {
  g_reports.clear();
  RetryObserver().Set(Record);
  Tries run({kHeld}, 15.625);
  EXPECT_FALSE(run.Go());
  RetryObserver().Set(nullptr);
  const double passed = run.nowMs - 1000;
  EXPECT_GE(passed, kRetryBudgetMs);
  EXPECT_LT(passed, kRetryBudgetMs + kLongestRetryDelayMs) << "ran past the bound";
  EXPECT_LT(run.tries, 27u) << "counted in tries, not in time";
  ASSERT_FALSE(g_reports.empty());
  EXPECT_EQ(g_reports.back().delayMs, 0u);
  EXPECT_EQ(g_reports.back().waitedMs, static_cast<std::uint32_t>(passed));
  // Where sleeps last what they were asked for, the same bound holds 27 tries.
  Tries exact({kHeld});
  exact.Go();
  EXPECT_EQ(exact.tries, 27u);
}

// An observer hears of every try that found the file held, the last one with no wait after it.
TEST(FileRetry, TellsAnObserverOfEveryHeldTry) {
  g_reports.clear();
  RetryObserver().Set(Record);
  Tries held({kHeld, kHeld, 0});
  held.Go();
  Tries never({kHeld});
  never.Go();
  RetryObserver().Set(nullptr);
  Tries unheard({kHeld, 0});
  unheard.Go();

  ASSERT_EQ(g_reports.size(), 2 + never.tries);
  EXPECT_EQ(std::string(g_reports[0].operation), "open");
  EXPECT_EQ(std::string(g_reports[0].path), "song.m4a");
  EXPECT_EQ(g_reports[0].error, kHeld);
  EXPECT_EQ(g_reports[0].retry, 1);
  EXPECT_EQ(g_reports[0].delayMs, 1u);
  EXPECT_EQ(g_reports[1].retry, 2);
  EXPECT_EQ(g_reports[1].delayMs, 2u);
  EXPECT_EQ(g_reports.back().delayMs, 0u);
  EXPECT_EQ(g_reports.back().retry, static_cast<int>(never.tries));
}

}  // namespace
}  // namespace pw::files
