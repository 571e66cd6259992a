// The variable-string pool against the heap under a binder-like load: many
// short strings of mixed sizes taken and appended to, some released early,
// and the rest dropped at the end of each round (one clear for the pool, one
// release each for the heap).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "util/qel_varstring.h"

namespace {

constexpr uint32_t kPoolSize = 50000;  // the size the engine's structure uses

const char* const kWords[] = {"a", "res", "Status", "IBM.Resource", "OpState", "node01", "=", "Online",
                              "Pending Online", "x", "NominalState", "cluster_domain"};
constexpr int kNumWords = sizeof kWords / sizeof kWords[0];

// One round: `strings` strings, each built from 1 to 3 appends; every third
// is released right away.
template <typename Make, typename Append, typename Release>
void round(int strings, std::vector<void*>& live, Make make, Append append, Release release) {
  live.clear();
  for (int i = 0; i < strings; ++i) {
    void* s = make(kWords[i % kNumWords]);
    for (int k = 0; k < i % 3; ++k) s = append(s, kWords[(i + k + 5) % kNumWords]);
    if (i % 3 == 2) {
      release(s);
    } else {
      live.push_back(s);
    }
  }
}

void BM_BinderLoad_Pool(benchmark::State& state) {
  int strings = static_cast<int>(state.range(0));
  qel_mempool* pool = qel_init_mempool(kPoolSize);
  std::vector<void*> live;
  for (auto _ : state) {
    round(
        strings, live, [&](const char* w) -> void* { return qel_addString2VarString(pool, nullptr, w); },
        [&](void* s, const char* w) -> void* {
          return qel_addString2VarString(pool, static_cast<qel_varstring*>(s), w);
        },
        [&](void* s) { qel_deleteVarString(pool, static_cast<qel_varstring*>(s)); });
    benchmark::DoNotOptimize(live.data());
    qel_clear_mempool(pool);
  }
  free(pool);
  state.SetItemsProcessed(state.iterations() * strings);
}

void BM_BinderLoad_HeapVarString(benchmark::State& state) {
  int strings = static_cast<int>(state.range(0));
  std::vector<void*> live;
  for (auto _ : state) {
    round(
        strings, live, [](const char* w) -> void* { return qel_addString2VarString(nullptr, nullptr, w); },
        [](void* s, const char* w) -> void* {
          return qel_addString2VarString(nullptr, static_cast<qel_varstring*>(s), w);
        },
        [](void* s) { qel_deleteVarStringS(static_cast<qel_varstring*>(s)); });
    benchmark::DoNotOptimize(live.data());
    for (void* s : live) qel_deleteVarStringS(static_cast<qel_varstring*>(s));
  }
  state.SetItemsProcessed(state.iterations() * strings);
}

// The same work on plain malloc/realloc/free buffers.
struct Buf {
  size_t cap;
  char text[];
};

void BM_BinderLoad_Malloc(benchmark::State& state) {
  int strings = static_cast<int>(state.range(0));
  std::vector<void*> live;
  auto make = [](const char* w) -> void* {
    size_t n = strlen(w);
    size_t cap = (n + 1 + 7) & ~size_t{7};
    auto* b = static_cast<Buf*>(malloc(sizeof(Buf) + cap));
    b->cap = cap;
    memcpy(b->text, w, n + 1);
    return b;
  };
  auto append = [](void* p, const char* w) -> void* {
    auto* b = static_cast<Buf*>(p);
    size_t l = strlen(b->text), k = strlen(w);
    if (l + k + 1 > b->cap) {
      b->cap = (l + k + 11 + 3) & ~size_t{3};
      b = static_cast<Buf*>(realloc(b, sizeof(Buf) + b->cap));
    }
    memcpy(b->text + l, w, k + 1);
    return b;
  };
  for (auto _ : state) {
    round(strings, live, make, append, [](void* s) { free(s); });
    benchmark::DoNotOptimize(live.data());
    for (void* s : live) free(s);
  }
  state.SetItemsProcessed(state.iterations() * strings);
}

// Taking and releasing one string while `ahead` taken strings precede the free space.
void BM_TakeRelease_Pool(benchmark::State& state) {
  qel_mempool* pool = qel_init_mempool(kPoolSize);
  for (int64_t i = 0; i < state.range(0); ++i) qel_createVarStringFromPool(pool, 16);
  for (auto _ : state) {
    qel_varstring* s = qel_createVarStringFromPool(pool, 24);
    benchmark::DoNotOptimize(s);
    qel_deleteVarString(pool, s);
  }
  free(pool);
}

void BM_TakeRelease_Malloc(benchmark::State& state) {
  for (auto _ : state) {
    void* p = malloc(QEL_VS_HEAP_EXTRA + 24);
    benchmark::DoNotOptimize(p);
    free(p);
  }
}

void BM_Clear_Pool(benchmark::State& state) {
  qel_mempool* pool = qel_init_mempool(kPoolSize);
  for (auto _ : state) {
    qel_clear_mempool(pool);
    benchmark::ClobberMemory();
  }
  free(pool);
}

BENCHMARK(BM_BinderLoad_Pool)->Arg(50)->Arg(200);
BENCHMARK(BM_BinderLoad_HeapVarString)->Arg(50)->Arg(200);
BENCHMARK(BM_BinderLoad_Malloc)->Arg(50)->Arg(200);
BENCHMARK(BM_TakeRelease_Pool)->Arg(0)->Arg(16)->Arg(128);
BENCHMARK(BM_TakeRelease_Malloc);
BENCHMARK(BM_Clear_Pool);

}  // namespace

BENCHMARK_MAIN();
