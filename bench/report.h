// How every benchmark prints a figure: the figure, the floor it is measured against (side by side,
// in the same run), the ratio, the goal and whether it is met. bench/run.sh collects the "goal"
// lines at the end. Lines starting "also" are for reference and carry no goal.
#pragma once

#include <algorithm>
#include <cstdio>
#include <vector>

namespace pw::bench {

// Throughput: the fastest of the runs, since noise on a shared machine only ever slows a run.
inline double Fastest(const std::vector<double>& runs) {
  return *std::max_element(runs.begin(), runs.end());
}

// Times: the median of the runs.
inline double Median(std::vector<double> runs) {
  std::sort(runs.begin(), runs.end());
  return runs[runs.size() / 2];
}

enum class Goal { kAtLeast, kAtMost };

// "goal <name>: <figure> <unit>, floor <floor> <unit> (<floor name>), ratio R, goal >= G: met".
inline bool PrintGoal(const char* name, double figure, double floor, const char* unit,
                      const char* floorName, Goal kind, double goal) {
  const double ratio = figure / floor;
  const bool met = kind == Goal::kAtLeast ? ratio >= goal : ratio <= goal;
  std::printf("goal %s: %.1f %s, floor %.1f %s (%s), ratio %.3f, goal %s %.2f: %s\n", name, figure,
              unit, floor, unit, floorName, ratio, kind == Goal::kAtLeast ? ">=" : "<=", goal,
              met ? "met" : "MISSED");
  return met;
}

// "also <name>: <figure> <unit>, against <other> <unit> (<other name>), ratio R".
inline void PrintAlso(const char* name, double figure, double other, const char* unit,
                      const char* otherName) {
  std::printf("also %s: %.1f %s, against %.1f %s (%s), ratio %.3f\n", name, figure, unit, other,
              unit, otherName, figure / other);
}

}  // namespace pw::bench
