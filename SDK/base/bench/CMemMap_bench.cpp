// CMemMap against glibc malloc/free on the same traffic: 10,000 live blocks
// of 16 to 256 bytes, then 1,000,000 operations (a free of a random live
// block followed by an allocation, counted as two).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "CMemMap.h"

namespace {

constexpr int kLive = 10000;
constexpr int kOps = 1000000;

struct Traffic {
  std::vector<unsigned> sizes;   // kLive + kOps / 2 allocations
  std::vector<unsigned> victims; // kOps / 2 slots to free
  Traffic() {
    std::mt19937 rng(11);
    for (int i = 0; i < kLive + kOps / 2; ++i) sizes.push_back(16 + rng() % 241);
    for (int i = 0; i < kOps / 2; ++i) victims.push_back(rng() % kLive);
  }
};
const Traffic& traffic() {
  static Traffic t;
  return t;
}

template <typename Alloc, typename Free>
void run(Alloc alloc, Free release) {
  const Traffic& t = traffic();
  std::vector<void*> live(kLive);
  size_t next = 0;
  for (int i = 0; i < kLive; ++i) live[size_t(i)] = alloc(t.sizes[next++]);
  for (unsigned v : t.victims) {
    release(live[v]);
    live[v] = alloc(t.sizes[next++]);
  }
  for (void* p : live) release(p);
  benchmark::ClobberMemory();
}

void BM_Malloc(benchmark::State& state) {
  for (auto _ : state) run([](unsigned n) { return malloc(n); }, [](void* p) { free(p); });
  state.SetItemsProcessed(state.iterations() * kOps);
}

void BM_CMemMap(benchmark::State& state) {
  std::string path = "/tmp/qz_memmap_bench." + std::to_string(getpid());
  for (auto _ : state) {
    state.PauseTiming();
    unlink(path.c_str());
    auto* m = new kelvo_base::CMemMap(path.c_str(), 0, 0, nullptr);
    // Grown once up front, as a long-running map would be.
    m->free(m->alloc(kLive * 280, 1));
    state.ResumeTiming();
    run([m](unsigned n) { return m->alloc(n, 1); }, [m](void* p) { m->free(p); });
    state.PauseTiming();
    delete m;
    state.ResumeTiming();
  }
  unlink(path.c_str());
  state.SetItemsProcessed(state.iterations() * kOps);
}

BENCHMARK(BM_Malloc)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CMemMap)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
