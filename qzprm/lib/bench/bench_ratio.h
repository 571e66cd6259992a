// A console reporter that keeps each benchmark's real time per iteration (the
// median of its repetitions when it has several), so that a program can print
// its figures beside their baselines at the end.
#pragma once

#include <benchmark/benchmark.h>
#include <stdio.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

class BaselineReporter : public benchmark::ConsoleReporter {
 public:
  BaselineReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Color : OO_None) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.error_occurred) continue;
      const std::string name = r.run_name.str();
      // With repetitions, the median stands for the benchmark.
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") {
        medians_[name] = r.GetAdjustedRealTime();
        times_[name] = r.GetAdjustedRealTime();
      } else if (r.run_type == Run::RT_Iteration && medians_.count(name) == 0) {
        times_[name] = r.GetAdjustedRealTime();
      }
    }
  }
  // One line: the figure, its baseline and their ratio of times per
  // iteration (in the benchmarks' own unit); nothing when either is missing.
  void printBeside(const char* what, const std::string& ours, const std::string& base, const char* unit) const {
    auto a = times_.find(ours), b = times_.find(base);
    if (a == times_.end() || b == times_.end() || b->second <= 0) return;
    printf("%s: %.1f %s, baseline %.1f %s: %.2fx the baseline's time, %.2fx its rate\n", what, a->second, unit,
           b->second, unit, a->second / b->second, b->second / a->second);
  }

 private:
  std::map<std::string, double> times_;
  std::map<std::string, double> medians_;
};
