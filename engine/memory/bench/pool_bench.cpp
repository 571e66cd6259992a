// The partitions' pools against glibc, at glibc's default settings (no
// mallopt, no tunables).
//
// Speed: new and delete of a pooled 48-byte class against malloc/free of 48
// bytes (and std::pmr::unsynchronized_pool_resource). Each iteration takes
// kLive objects and gives them all back, first-taken first (FIFO),
// last-taken first (LIFO) or in a fixed shuffled order; 1000 iterations make
// ten million new/delete pairs. Every iteration empties all of the pool's
// segments, so it measures segments coming and going as well as blocks;
// "faults" counts the minor page faults of an iteration, the pages the heap
// gave back to the system and took again.
//
// Memory: BM_EngineHeap builds the four partitions of the engine from the
// static set-up, fills kHeapSegments segments of every pool and reads
// mallinfo2 before and after: "taken" is what the heap took from the system
// (arena plus mapped bytes), "in_use" what it hands out (allocated plus
// mapped bytes), each divided by the segments' own bytes. It runs first, in
// a child process, on a fresh heap.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory_resource>
#include <random>
#include <set>
#include <vector>

#include "memory/QelClassPool.h"
#include "memory/QelPart.h"

namespace {

// ---- heap taken by the engine's pools

constexpr uint32_t kHeapSegments = 4;

struct HeapFigures {
  double segmentBytes = 0, taken = 0, inUse = 0;
};

std::size_t heapTaken() {
  const struct mallinfo2 m = mallinfo2();
  return m.arena + m.hblkhd;
}
std::size_t heapInUse() {
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

// Every pool of a partition, once.
std::vector<QelMemAlloc::Pool*> poolsOf(const QelMemAlloc& alloc, const QelMemAlloc::BlockAllocator::Descriptor* p) {
  std::set<QelMemAlloc::Pool*> pools;
  for (; p != nullptr; p = p->getNext()) pools.insert(alloc.locatePool(QelMemAlloc::blockSizeFor(p->getBlockSize())));
  return {pools.begin(), pools.end()};
}

// Fills kHeapSegments segments of every pool, adds the figures to *pFigures
// and appends the blocks to *pBlocks (reserved).
void fillPools(const std::vector<QelMemAlloc::Pool*>& pools, HeapFigures* pFigures,
               std::vector<std::pair<QelMemAlloc::Pool*, void*>>* pBlocks) {
  const std::size_t uTaken = heapTaken(), uInUse = heapInUse();
  for (QelMemAlloc::Pool* pPool : pools) {
    for (uint32_t i = 0; i < pPool->getPoolDim() * kHeapSegments; ++i) pBlocks->emplace_back(pPool, pPool->allocBlock());
    pFigures->segmentBytes +=
        double(QelMemAlloc::PoolSegment::arraySize(pPool->getPoolDim(), pPool->getBlockSize())) * kHeapSegments;
  }
  pFigures->taken += double(heapTaken() - uTaken);
  pFigures->inUse += double(heapInUse() - uInUse);
}

// The figures of the four partitions and of all, measured in a child process
// so that the heap of the speed runs keeps glibc's default state (freeing
// large mapped chunks raises its trim threshold).
struct EngineHeapFigures {
  double partInUse[4];
  HeapFigures all;
};

EngineHeapFigures measureEngineHeap() {
  EngineHeapFigures figures{};
  QelPart::Structure structure;
  QelPart::Admin admin;
  QelPart::Schedule schedule;
  QelPart::Request request;
  const std::vector<QelMemAlloc::Pool*> pools[] = {
      poolsOf(structure, QelGlobMemAllocDescriptor<QelPart::Structure>::getInstance().getBlockAllocatorDescriptorList()),
      poolsOf(admin, QelGlobMemAllocDescriptor<QelPart::Admin>::getInstance().getBlockAllocatorDescriptorList()),
      poolsOf(schedule, QelGlobMemAllocDescriptor<QelPart::Schedule>::getInstance().getBlockAllocatorDescriptorList()),
      poolsOf(request, QelThrdMemAllocDescriptor<QelPart::Request>::getInstance().getBlockAllocatorDescriptorList()),
  };
  // The blocks of all partitions stay until the end, so that no fill reuses
  // heap another one gave back.
  std::vector<std::pair<QelMemAlloc::Pool*, void*>> blocks;
  std::size_t uBlocks = 0;
  for (const auto& partPools : pools)
    for (QelMemAlloc::Pool* pPool : partPools) uBlocks += std::size_t(pPool->getPoolDim()) * kHeapSegments;
  blocks.reserve(uBlocks);
  for (int i = 0; i < 4; ++i) {
    HeapFigures part;
    fillPools(pools[i], &part, &blocks);
    figures.partInUse[i] = part.inUse / part.segmentBytes;
    figures.all.segmentBytes += part.segmentBytes;
    figures.all.taken += part.taken;
    figures.all.inUse += part.inUse;
  }
  for (auto [pPool, p] : blocks) pPool->freeBlock(p);
  return figures;
}

void BM_EngineHeap(benchmark::State& state) {
  EngineHeapFigures figures{};
  for (auto _ : state) {
    int fds[2];
    if (pipe(fds) != 0) {
      state.SkipWithError("pipe");
      return;
    }
    const pid_t pid = fork();
    if (pid == 0) {
      close(fds[0]);
      figures = measureEngineHeap();
      const bool fWritten = write(fds[1], &figures, sizeof figures) == ssize_t(sizeof figures);
      _exit(fWritten ? 0 : 1);
    }
    close(fds[1]);
    const bool fRead = pid > 0 && read(fds[0], &figures, sizeof figures) == ssize_t(sizeof figures);
    close(fds[0]);
    if (pid > 0) waitpid(pid, nullptr, 0);
    if (!fRead) {
      state.SkipWithError("no figures from the measuring process");
      return;
    }
  }
  const char* names[] = {"structure_in_use", "admin_in_use", "schedule_in_use", "request_in_use"};
  for (int i = 0; i < 4; ++i) state.counters[names[i]] = figures.partInUse[i];
  state.counters["segment_MB"] = figures.all.segmentBytes / (1 << 20);
  state.counters["taken"] = figures.all.taken / figures.all.segmentBytes;
  state.counters["in_use"] = figures.all.inUse / figures.all.segmentBytes;
}
BENCHMARK(BM_EngineHeap)->Iterations(1);

// ---- speed of a 48-byte class

struct BenchPart {};

constexpr int kLive = 10000;
constexpr int kIterations = 1000;

template <unsigned int Count>
struct Pooled : QelGlobClassPool<BenchPart, Pooled<Count>, Count>::Element {
  unsigned char bytes[48];
};
static_assert(sizeof(Pooled<512>) == 48);

enum Order { FIFO, LIFO, RANDOM };

// The order in which the objects of one iteration go back.
std::vector<int> releaseOrder(Order eOrder) {
  std::vector<int> order(kLive);
  for (int i = 0; i < kLive; ++i) order[i] = eOrder == LIFO ? kLive - 1 - i : i;
  if (eOrder == RANDOM) std::shuffle(order.begin(), order.end(), std::mt19937(42));
  return order;
}

long minorFaults() {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

template <class Alloc>
void run(benchmark::State& state, Alloc& alloc) {
  const std::vector<int> order = releaseOrder(Order(state.range(0)));
  std::vector<void*> live(kLive);
  const long nFaults = minorFaults();
  for (auto _ : state) {
    for (int i = 0; i < kLive; ++i) {
      live[i] = alloc.take();
      static_cast<unsigned char*>(live[i])[0] = static_cast<unsigned char>(i);
    }
    benchmark::ClobberMemory();
    for (int i : order) alloc.give(live[i]);
  }
  state.SetItemsProcessed(state.iterations() * kLive);
  // Pages the heap gave back and faulted in again.
  state.counters["faults"] = benchmark::Counter(double(minorFaults() - nFaults) / double(state.iterations()));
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

// Argument: 0 FIFO, 1 LIFO, 2 random.
#define QEL_ORDERS ArgName("order")->Arg(FIFO)->Arg(LIFO)->Arg(RANDOM)->Iterations(kIterations)
BENCHMARK(BM_Pool<512>)->QEL_ORDERS;
BENCHMARK(BM_Malloc)->QEL_ORDERS;
BENCHMARK(BM_Pool<64>)->QEL_ORDERS;
BENCHMARK(BM_PmrPool)->QEL_ORDERS;

}  // namespace

BENCHMARK_MAIN();
