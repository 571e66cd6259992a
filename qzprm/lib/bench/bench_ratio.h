// A console reporter that keeps each benchmark's real time per iteration, so
// that a program can print its figures beside their baselines at the end.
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
    for (const Run& r : runs)
      if (!r.error_occurred && r.run_type == Run::RT_Iteration) times_[r.benchmark_name()] = r.GetAdjustedRealTime();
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
};
