// Rows through PubExternal into a publisher program with a null publisher,
// side by side with a raw loop writing 96,288-byte blocks into a pipe whose
// reader discards them. Both include the time until the reader has ended.
#include <benchmark/benchmark.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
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

BENCHMARK(BM_RawPipe)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PubExternal)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Programs that outlive their intermediate process become our children.
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  pubBenchTraceQuiet();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
