// How every benchmark prints a figure: the figure, the floor it is measured against (side by side,
// in the same run), the ratio, the goal and whether it is met. bench/run.sh collects the "goal"
// lines at the end. Lines starting "also" are for reference and carry no goal.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace pw::bench {

// The fastest of the runs of a throughput.
inline double Fastest(const std::vector<double>& runs) {
  return *std::max_element(runs.begin(), runs.end());
}

// Times: the median of the runs.
inline double Median(std::vector<double> runs) {
  std::sort(runs.begin(), runs.end());
  return runs[runs.size() / 2];
}

// Throughputs measured in rounds, each running the figure and its floor next to each other: the
// median of the rounds' ratios figure[i] / floor[i]. It moves least with the machine's load
// drifting between rounds; a ratio of the fastest runs swings with one fast run of either side.
inline double MedianOfRatios(const std::vector<double>& figures,
                             const std::vector<double>& floors) {
  std::vector<double> ratios;
  for (std::size_t i = 0; i < figures.size() && i < floors.size(); ++i) {
    ratios.push_back(figures[i] / floors[i]);
  }
  return Median(ratios);
}

// A smoke run (bench/run.sh --smoke sets PW_BENCH_SMOKE) runs each benchmark once on tiny inputs
// to show that it works: its figures say nothing, and no goal over them is judged.
inline bool SmokeRun() {
  const char* smoke = std::getenv("PW_BENCH_SMOKE");
  return smoke != nullptr && *smoke != '\0' && *smoke != '0';
}

// ": met" or ": MISSED"; in a smoke run " (smoke run: figures on tiny inputs, not judged)".
inline const char* Verdict(bool met) {
  if (SmokeRun()) return " (smoke run: figures on tiny inputs, not judged)";
  return met ? ": met" : ": MISSED";
}

enum class Goal { kAtLeast, kAtMost };

// "goal <name>: <figure> <unit>, floor <floor> <unit> (<floor name>), ratio R, goal >= G: met",
// in a smoke run "..., goal >= G (smoke run: figures on tiny inputs, not judged)".
inline bool PrintGoalWithRatio(const char* name, double figure, double floor, const char* unit,
                               const char* floorName, double ratio, Goal kind, double goal) {
  const bool met = kind == Goal::kAtLeast ? ratio >= goal : ratio <= goal;
  std::printf("goal %s: %.1f %s, floor %.1f %s (%s), ratio %.3f, goal %s %.2f%s\n", name, figure,
              unit, floor, unit, floorName, ratio, kind == Goal::kAtLeast ? ">=" : "<=", goal,
              Verdict(met));
  return met;
}

// The ratio figure / floor.
inline bool PrintGoal(const char* name, double figure, double floor, const char* unit,
                      const char* floorName, Goal kind, double goal) {
  return PrintGoalWithRatio(name, figure, floor, unit, floorName, figure / floor, kind, goal);
}

// Runs made in rounds, figures[i] next to floors[i]: the medians of each side, and as the ratio
// the median of the rounds' ratios (MedianOfRatios).
inline bool PrintPairedGoal(const char* name, const std::vector<double>& figures,
                            const std::vector<double>& floors, const char* unit,
                            const char* floorName, Goal kind, double goal) {
  return PrintGoalWithRatio(name, Median(figures), Median(floors), unit, floorName,
                            MedianOfRatios(figures, floors), kind, goal);
}

// "also <name>: <figure> <unit>, against <other> <unit> (<other name>), ratio R".
inline void PrintAlso(const char* name, double figure, double other, const char* unit,
                      const char* otherName) {
  std::printf("also %s: %.1f %s, against %.1f %s (%s), ratio %.3f\n", name, figure, unit, other,
              unit, otherName, figure / other);
}

}  // namespace pw::bench
