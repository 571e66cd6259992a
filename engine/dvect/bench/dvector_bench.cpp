// Data-vector word passes over a 4 MiB vector: the check word and the
// in-place byte-order translation beside memcpy and a plain XOR loop over the
// same bytes.
#include <benchmark/benchmark.h>
#include <string.h>

#include <vector>

#include "dvect/qeldvect.h"

namespace {

constexpr size_t kBytes = 4u << 20;
constexpr size_t kWords = kBytes / 4;

// A xorshift generator with a fixed start, so each benchmark gets the same words. A nonzero state
// never becomes zero, so the sequence does not die out.
std::vector<unsigned int> sampleWords() {
  std::vector<unsigned int> v(kWords);
  unsigned int x = 0x9E3779B9u;
  for (unsigned int& w : v) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    w = x;
  }
  return v;
}

void BM_CheckWord(benchmark::State& state) {
  std::vector<unsigned int> v = sampleWords();
  for (auto _ : state) {
    benchmark::DoNotOptimize(QelDataVector::computeCheckWord(v.data(), kBytes));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBytes);
}

void BM_PlainXorLoop(benchmark::State& state) {
  std::vector<unsigned int> v = sampleWords();
  for (auto _ : state) {
    // Makes the compiler assume that the words may have changed, so it cannot compute the XOR once
    // and reuse it for later iterations.
    benchmark::DoNotOptimize(v.data());
    unsigned int x = 0;
    for (size_t i = 0; i < kWords; ++i) x ^= v[i];
    benchmark::DoNotOptimize(x);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBytes);
}

// No fresh copy is made: each iteration translates what the one before left in the vector.
void BM_TranslateWordsInPlace(benchmark::State& state) {
  std::vector<unsigned int> v = sampleWords();
  for (auto _ : state) {
    QelDataVector::translate(v.data(), static_cast<unsigned int>(kWords));
    // Forces the stores to count as observed; otherwise writes that nobody reads could be dropped.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBytes);
}

void BM_Memcpy(benchmark::State& state) {
  std::vector<unsigned int> from = sampleWords();
  std::vector<unsigned int> to(kWords);
  for (auto _ : state) {
    memcpy(to.data(), from.data(), kBytes);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBytes);
}

// All four report bytes over the same kBytes, so their throughputs compare directly.
BENCHMARK(BM_CheckWord);
BENCHMARK(BM_PlainXorLoop);
BENCHMARK(BM_TranslateWordsInPlace);
BENCHMARK(BM_Memcpy);

}  // namespace

BENCHMARK_MAIN();
