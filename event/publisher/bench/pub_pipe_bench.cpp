// Rows through PubExternal into a publisher program with a null publisher,
// side by side with a raw loop writing 96,288-byte blocks into a pipe whose
// reader discards them. Both include the time until the reader has ended.
#include <benchmark/benchmark.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "PubData.h"
#include "PubExternal.h"

void pubBenchTraceQuiet();

namespace {

const int kRows = 100000;

void BM_RawPipe(benchmark::State& state) {
  std::vector<char> block(PUB_RECORD_SIZE, 'r');
  for (auto _ : state) {
    int fds[2];
    if (pipe(fds) != 0) state.SkipWithError("pipe");
    pid_t child = fork();
    if (child == 0) {
      close(fds[1]);
      std::vector<char> buf(PUB_RECORD_SIZE);
      while (read(fds[0], buf.data(), buf.size()) > 0) {
      }
      _exit(0);
    }
    close(fds[0]);
    for (int i = 0; i < kRows; ++i) {
      size_t left = block.size();
      const char* p = block.data();
      while (left > 0) {
        ssize_t n = write(fds[1], p, left);
        if (n <= 0) break;
        p += n;
        left -= static_cast<size_t>(n);
      }
    }
    close(fds[1]);
    waitpid(child, nullptr, 0);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_PubExternal(benchmark::State& state) {
  qel_evt_table_row_t* row = PubData::createDVSTableRow(PUB_ROW_COLUMNS);
  PubData::setColumn(row, PUB_COL_CATEGORY, PUB_CAT_RESOURCE_STATUS, nullptr);
  PubData::setColumn(row, PUB_COL_MESSAGE, 0, "a resource changed its state");
  for (auto _ : state) {
    // Test mode off: the program runs as a grandchild; it is the benchmark's
    // child again so that its end can be awaited.
    PubExternal ext("NULL", "/dev/null", PUB_NULL_PROGRAM);
    if (ext.checkExternProcess() != 0) state.SkipWithError("start");
    for (int i = 0; i < kRows; ++i)
      if (ext.writeToExternProcess(row) != 0) state.SkipWithError("write");
    ext.stopExternProcess();
    while (waitpid(-1, nullptr, 0) > 0) {
    }
  }
  PubData::deleteDVSTableRow(row);
  state.SetItemsProcessed(state.iterations() * kRows);
}

// Keeps each run's real time so that the rows' rate is printed beside the raw
// pipe's at the end.
class BaselineReporter : public benchmark::ConsoleReporter {
 public:
  BaselineReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Color : OO_None) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs)
      if (!r.error_occurred && r.run_type == Run::RT_Iteration) times_[r.benchmark_name()] = r.GetAdjustedRealTime();
  }
  void printBeside(const char* what, const std::string& ours, const std::string& base) const {
    auto a = times_.find(ours), b = times_.find(base);
    if (a == times_.end() || b == times_.end() || a->second <= 0 || b->second <= 0) return;
    printf("%s: %.0f rows/s, baseline %.0f rows/s: %.2fx the baseline's rate\n", what, kRows * 1e3 / a->second,
           kRows * 1e3 / b->second, b->second / a->second);
  }

 private:
  std::map<std::string, double> times_;
};

BENCHMARK(BM_RawPipe)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PubExternal)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Programs that outlive their intermediate process become our children.
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  pubBenchTraceQuiet();
  benchmark::Initialize(&argc, argv);
  BaselineReporter report;
  benchmark::RunSpecifiedBenchmarks(&report);
  report.printBeside("rows through the publisher pipe (a raw pipe the baseline)",
                     "BM_PubExternal/iterations:1/real_time", "BM_RawPipe/iterations:1/real_time");
  return 0;
}
