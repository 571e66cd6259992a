// Persistent block allocation side by side with malloc: a batch of 20-byte
// blocks taken and given back, in allocation order and shuffled.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <random>
#include <vector>

#include "persistent/QelPersistentStorageAllocator.h"

namespace {

// Each iteration takes n blocks into a vector and gives them back in an order computed before the
// timed loop. The storage allocator and malloc run with the same arguments, a block count and a
// shuffle flag, so their rows can be compared pairwise. One item is one allocation plus one free.
typedef QelPersistentStorageAllocator<20> Alloc20;

std::vector<size_t> order(size_t n, bool fShuffle) {
  std::vector<size_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = i;
  // The fixed seed gives both benchmarks the same permutation for the same n.
  if (fShuffle) std::shuffle(v.begin(), v.end(), std::mt19937(42));
  return v;
}

void BM_PersistentAllocFree(benchmark::State& state) {
  QelPersistent::Storage storage(QelPersistent::MEDIA_FILES, 4000);
  const size_t n = static_cast<size_t>(state.range(0));
  const std::vector<size_t> freeOrder = order(n, state.range(1) != 0);
  std::vector<void*> blocks(n);
  for (auto _ : state) {
    for (size_t i = 0; i < n; ++i) blocks[i] = Alloc20::allocBlock();
    for (size_t i : freeOrder) Alloc20::freeBlock(blocks[i]);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n));
}

void BM_MallocFree(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const std::vector<size_t> freeOrder = order(n, state.range(1) != 0);
  std::vector<void*> blocks(n);
  for (auto _ : state) {
    for (size_t i = 0; i < n; ++i) {
      blocks[i] = malloc(20);
      // Makes the pointer count as used, so the compiler cannot drop the malloc and free pair.
      benchmark::DoNotOptimize(blocks[i]);
    }
    for (size_t i : freeOrder) free(blocks[i]);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n));
}

BENCHMARK(BM_PersistentAllocFree)->Args({1000, 0})->Args({1000, 1})->Args({20000, 1});
BENCHMARK(BM_MallocFree)->Args({1000, 0})->Args({1000, 1})->Args({20000, 1});

}  // namespace

BENCHMARK_MAIN();
