// New and delete of a pooled 48-byte class against glibc malloc/free and
// std::pmr::unsynchronized_pool_resource. Each iteration takes kLive objects
// and gives them back, last-taken first (LIFO) or in a fixed shuffled order
// (random); 1000 iterations make ten million new/delete pairs.
//
// Every iteration swings the pool across all of its segments, so each segment
// goes back to the heap at the end of the iteration; with glibc's default trim
// threshold the heap then returns those pages to the system and faults them in
// again on the next iteration. Running with
// GLIBC_TUNABLES=glibc.malloc.trim_threshold=1000000000 measures the pool
// without that page traffic.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <memory_resource>
#include <random>
#include <vector>

#include "memory/QelClassPool.h"

namespace {

struct BenchPart {};

constexpr int kLive = 10000;
constexpr int kIterations = 1000;

template <unsigned int Count>
struct Pooled : QelGlobClassPool<BenchPart, Pooled<Count>, Count>::Element {
  unsigned char bytes[48];
};
static_assert(sizeof(Pooled<512>) == 48);

// The order in which the objects of one iteration go back.
std::vector<int> releaseOrder(bool fRandom) {
  std::vector<int> order(kLive);
  for (int i = 0; i < kLive; ++i) order[i] = kLive - 1 - i;
  if (fRandom) std::shuffle(order.begin(), order.end(), std::mt19937(42));
  return order;
}

template <class Alloc>
void run(benchmark::State& state, Alloc& alloc) {
  const std::vector<int> order = releaseOrder(state.range(0) != 0);
  std::vector<void*> live(kLive);
  for (auto _ : state) {
    for (int i = 0; i < kLive; ++i) {
      live[i] = alloc.take();
      static_cast<unsigned char*>(live[i])[0] = static_cast<unsigned char>(i);
    }
    benchmark::ClobberMemory();
    for (int i : order) alloc.give(live[i]);
  }
  state.SetItemsProcessed(state.iterations() * kLive);
}

template <unsigned int Count>
struct PoolAlloc {
  void* take() { return new Pooled<Count>; }
  void give(void* p) { delete static_cast<Pooled<Count>*>(p); }
};

struct MallocAlloc {
  void* take() { return std::malloc(48); }
  void give(void* p) { std::free(p); }
};

struct PmrAlloc {
  std::pmr::unsynchronized_pool_resource res;
  void* take() { return res.allocate(48, alignof(std::max_align_t)); }
  void give(void* p) { res.deallocate(p, 48, alignof(std::max_align_t)); }
};

template <unsigned int Count>
void BM_Pool(benchmark::State& state) {
  QelMemAlloc alloc(QelGlobMemAllocDescriptor<BenchPart>::getInstance().getBlockAllocatorDescriptorList());
  PoolAlloc<Count> a;
  run(state, a);
}

void BM_Malloc(benchmark::State& state) {
  MallocAlloc a;
  run(state, a);
}

void BM_PmrPool(benchmark::State& state) {
  PmrAlloc a;
  run(state, a);
}

// Argument: 0 LIFO, 1 random.
BENCHMARK(BM_Pool<512>)->ArgName("random")->Arg(0)->Arg(1)->Iterations(kIterations);
BENCHMARK(BM_Pool<64>)->ArgName("random")->Arg(0)->Arg(1)->Iterations(kIterations);
BENCHMARK(BM_Malloc)->ArgName("random")->Arg(0)->Arg(1)->Iterations(kIterations);
BENCHMARK(BM_PmrPool)->ArgName("random")->Arg(0)->Arg(1)->Iterations(kIterations);

}  // namespace

BENCHMARK_MAIN();
