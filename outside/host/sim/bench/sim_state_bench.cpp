// A snapshot file of n MiB, just written (its pages dirty), synced and read
// for its record's digest as a commit does: the digest while another thread
// syncs, and beside it the two one after the other. Times depend on the
// disk under the temporary directory; items are bytes.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "sim_state.h"

namespace fs = std::filesystem;

namespace {

struct SnapshotFile {
  fs::path dir, file;
  std::string bytes;
  explicit SnapshotFile(size_t mib) {
    std::string t = (fs::temp_directory_path() / "sim-state-bench-XXXXXX").string();
    if (mkdtemp(t.data()) == nullptr) std::abort();
    dir = t;
    file = dir / "model.snap.new";
    uint32_t x = 12345;
    bytes.resize(mib << 20);
    for (char& c : bytes) c = static_cast<char>((x = x * 1103515245 + 12345) >> 24);
  }
  ~SnapshotFile() { fs::remove_all(dir); }
  // The file written again, not synced; its descriptor.
  int rewrite() {
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::abort();
    return fd;
  }
};

void commitRead(benchmark::State& state, bool fOverlapped) {
  SnapshotFile f(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    const int fd = f.rewrite();
    state.ResumeTiming();
    vorlasim::SnapshotDigest d;
    if (fOverlapped) {
      std::thread syncing([fd] { benchmark::DoNotOptimize(fsync(fd)); });
      d = vorlasim::digestSnapshot(f.file);
      syncing.join();
    } else {
      benchmark::DoNotOptimize(fsync(fd));
      d = vorlasim::digestSnapshot(f.file);
    }
    benchmark::DoNotOptimize(d.hex);
    close(fd);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(f.bytes.size()));
}

void BM_SnapshotDigestWhileSyncing(benchmark::State& state) { commitRead(state, true); }
BENCHMARK(BM_SnapshotDigestWhileSyncing)->Arg(16)->Arg(48)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SnapshotSyncThenDigest(benchmark::State& state) { commitRead(state, false); }
BENCHMARK(BM_SnapshotSyncThenDigest)->Arg(16)->Arg(48)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
