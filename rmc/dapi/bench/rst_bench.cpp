// rst_ insert and find of 1,000,000 random 64-bit keys beside std::set.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <set>
#include <vector>

#include "rst.h"

namespace {

// Times the rst_ tree against std::set on the same keys, with one pair of benchmarks for insertion
// and one for lookup. The insert benchmarks build a new container in each iteration; the find
// benchmarks build theirs before the timed loop and look up keys that are all present.
const size_t kKeys = 1000000;

const std::vector<uint64_t>& keys() {
  static std::vector<uint64_t> k = [] {
    std::mt19937_64 rng(1);
    std::vector<uint64_t> v(kKeys);
    // Keys that differ in the lowest bit alone collapse: 6 and 7 both become 7.
    for (auto& x : v) x = rng() | 1;  // objects are non-null
    return v;
  }();
  return k;
}

void* obj(uint64_t k) { return reinterpret_cast<void*>(static_cast<uintptr_t>(k)); }
// Compares and does not subtract, because a 64-bit difference does not fit the int result.
int cmp(const void* a, const void* b) {
  uintptr_t x = reinterpret_cast<uintptr_t>(a), y = reinterpret_cast<uintptr_t>(b);
  return x < y ? -1 : x > y ? 1 : 0;
}
// The objects are integers in pointer form, so there is no memory to free.
void noClean(void*) {}

void BM_RstInsert(benchmark::State& state) {
  for (auto _ : state) {
    rst_tree t{};
    rst_init(&t, cmp, noClean);
    for (uint64_t k : keys()) {
      void* p = obj(k);
      benchmark::DoNotOptimize(rst_insert(&t, &p));
    }
    // Emptying the tree is kept out of the measured time, as in BM_SetInsert.
    state.PauseTiming();
    rst_clean(&t);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kKeys);
}

void BM_SetInsert(benchmark::State& state) {
  for (auto _ : state) {
    std::set<uint64_t> s;
    for (uint64_t k : keys()) benchmark::DoNotOptimize(s.insert(k));
    state.PauseTiming();
    s.clear();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kKeys);
}

void BM_RstFind(benchmark::State& state) {
  rst_tree t{};
  rst_init(&t, cmp, noClean);
  for (uint64_t k : keys()) {
    void* p = obj(k);
    rst_insert(&t, &p);
  }
  for (auto _ : state) {
    for (uint64_t k : keys()) {
      void* p = obj(k);
      benchmark::DoNotOptimize(rst_find(&t, &p));
    }
  }
  state.SetItemsProcessed(state.iterations() * kKeys);
  rst_clean(&t);
}

void BM_SetFind(benchmark::State& state) {
  std::set<uint64_t> s(keys().begin(), keys().end());
  for (auto _ : state) {
    for (uint64_t k : keys()) benchmark::DoNotOptimize(s.find(k));
  }
  state.SetItemsProcessed(state.iterations() * kKeys);
}

BENCHMARK(BM_RstInsert)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SetInsert)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RstFind)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SetFind)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
