// Work-item blocks: mp_alloc_block/mp_free_block pairs with N blocks live,
// beside glibc malloc/free and std::pmr::unsynchronized_pool_resource.
// Each iteration frees the oldest live block and takes a new one.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory_resource>
#include <vector>

#include "rm_api.h"
#include "rmi_work.h"

namespace {

// Taken from the work item itself, so all three allocators serve the same size even when that
// struct changes.
constexpr size_t kBlock = sizeof(rmi_work_item_t);

void BM_MpPool(benchmark::State& state) {
  size_t live = size_t(state.range(0));
  mp_pool_t pool;
  // The block size is passed as 16 bits, so an item above 65535 bytes would be truncated here.
  mp_init_pool(&pool, uint16_t(kBlock), RMI_WORK_POOL_CHUNK, -1);
  std::vector<void*> ring(live);
  for (void*& p : ring) p = mp_alloc_block(&pool, nullptr, nullptr);
  size_t i = 0;
  for (auto _ : state) {
    mp_free_block(&pool, ring[i]);
    ring[i] = mp_alloc_block(&pool, nullptr, nullptr);
    benchmark::DoNotOptimize(ring[i]);
    // The slot just refilled holds the newest block and the next one the oldest; with 1000 live,
    // slot 999 is followed by slot 0.
    if (++i == live) i = 0;
  }
  // Releases the chunks whole, so the blocks still in the ring need no freeing one by one.
  mp_purge(&pool);
  state.SetItemsProcessed(state.iterations());
}

void BM_Malloc(benchmark::State& state) {
  size_t live = size_t(state.range(0));
  std::vector<void*> ring(live);
  for (void*& p : ring) p = malloc(kBlock);
  size_t i = 0;
  for (auto _ : state) {
    free(ring[i]);
    ring[i] = malloc(kBlock);
    // Makes the pointer escape; otherwise the compiler could drop the malloc and free pair.
    benchmark::DoNotOptimize(ring[i]);
    if (++i == live) i = 0;
  }
  for (void* p : ring) free(p);
  state.SetItemsProcessed(state.iterations());
}

void BM_PmrPool(benchmark::State& state) {
  size_t live = size_t(state.range(0));
  std::pmr::unsynchronized_pool_resource res;
  std::vector<void*> ring(live);
  for (void*& p : ring) p = res.allocate(kBlock);
  size_t i = 0;
  for (auto _ : state) {
    // The size must equal the one given to allocate.
    res.deallocate(ring[i], kBlock);
    ring[i] = res.allocate(kBlock);
    benchmark::DoNotOptimize(ring[i]);
    if (++i == live) i = 0;
  }
  for (void* p : ring) res.deallocate(p, kBlock);
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

// The argument is the live count; it must be at least 1, since the loop starts with slot 0.
BENCHMARK(BM_MpPool)->Arg(1000)->Arg(4000)->Arg(10000);
BENCHMARK(BM_Malloc)->Arg(1000)->Arg(4000)->Arg(10000);
BENCHMARK(BM_PmrPool)->Arg(1000)->Arg(4000)->Arg(10000);

BENCHMARK_MAIN();
