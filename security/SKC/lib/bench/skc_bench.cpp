// Key cache benchmarks: taking one key from a warm cache beside a bare
// mutex-and-list hand-over (each also puts the key back under the lock, in
// the timed loop, so the cache stays warm), and a context filling 32 keys
// with 4 workers beside one thread making the same 32 doublets.
#include <benchmark/benchmark.h>

#include "sec_skc.h"
#include "skc_int.h"

namespace {

// Puts a taken doublet back at the tail so the cache stays warm.
void putBack(const sec_skc_key_desc& d) {
  auto* e = static_cast<skc_key_doublet*>(malloc(sizeof(skc_key_doublet)));
  e->key = d.key;
  e->enckey = d.enckey;
  e->next = nullptr;
  pthread_mutex_lock(&skc__ctx.mutex);
  if (skc__ctx.tail != nullptr) skc__ctx.tail->next = e; else skc__ctx.head = e;
  skc__ctx.tail = e;
  ++skc__ctx.cached;
  skc__ctx.handedOut = 0;
  pthread_mutex_unlock(&skc__ctx.mutex);
}

void BM_GetKeys2Warm(benchmark::State& state) {
  sec_token_t tok = nullptr;
  sec_skc_alloc_context(&tok);
  sec_skc_start_context(tok);
  sec__skc_fullcache_wait(tok);
  sec_skc_key_desc d{};
  for (auto _ : state) {
    int32_t len = sizeof d, count = 1;
    sec_skc_key_t keys = nullptr;
    if (sec_skc_get_keys2(tok, &d, &len, &count, &keys) != 0) state.SkipWithError("get_keys2 failed");
    benchmark::DoNotOptimize(keys);
    putBack(d);
  }
  sec_skc_end_context(tok);
}
BENCHMARK(BM_GetKeys2Warm);

// Anchor: the same hand-over with a bare mutex and list, no checks: the
// element freed on taking and a new one made on putting back.
void BM_MutexListAnchor(benchmark::State& state) {
  pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;
  skc_key_doublet* head = nullptr;
  skc_key_doublet* tail = nullptr;
  for (int i = 0; i < 32; ++i) {
    auto* e = static_cast<skc_key_doublet*>(calloc(1, sizeof(skc_key_doublet)));
    if (tail != nullptr) tail->next = e; else head = e;
    tail = e;
  }
  sec_skc_key_desc out{};
  for (auto _ : state) {
    pthread_mutex_lock(&m);
    skc_key_doublet* e = head;
    head = e->next;
    pthread_mutex_unlock(&m);
    out.key = e->key;
    out.enckey = e->enckey;
    free(e);
    benchmark::DoNotOptimize(out);
    auto* back = static_cast<skc_key_doublet*>(malloc(sizeof(skc_key_doublet)));
    back->key = out.key;
    back->enckey = out.enckey;
    back->next = nullptr;
    pthread_mutex_lock(&m);
    tail->next = back;
    tail = back;
    pthread_mutex_unlock(&m);
  }
  while (head != nullptr) {
    skc_key_doublet* n = head->next;
    free(head);
    head = n;
  }
}
BENCHMARK(BM_MutexListAnchor);

void BM_Refill32By4Workers(benchmark::State& state) {
  for (auto _ : state) {
    sec_token_t tok = nullptr;
    sec_skc_alloc_context(&tok);
    sec_skc_start_context(tok);
    sec__skc_fullcache_wait(tok);
    state.PauseTiming();
    sec_skc_end_context(tok);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_Refill32By4Workers)->Unit(benchmark::kMillisecond)->UseRealTime();

// Anchor: one thread making the 32 doublets.
void BM_Generate32OneThread(benchmark::State& state) {
  for (auto _ : state) {
    for (int i = 0; i < 32; ++i) {
      skc_key_doublet* d = nullptr;
      skc__generate_key_doublet(nullptr, SEC_C_KEYTYPE_DES_MD5, &d);
      skc__release_doublet(d);
    }
  }
}
BENCHMARK(BM_Generate32OneThread)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
