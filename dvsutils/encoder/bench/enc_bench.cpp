// The TVS command encoder over texts of 10k, 100k and 1M statements, each
// "AddByName 1 '<name>'" with half the names distinct, and over the lines of
// a cluster's resources (a name new to the text in every line, beside texts
// that repeat, as the cluster benchmark's policies have them), against the
// anchor: the same texts scanned for their quoted names, interned through
// std::unordered_map<std::string, int> and a std::vector, as the encoder's
// dictionary does. Bytes processed give the text rate.
#include <benchmark/benchmark.h>

#include <stdio.h>

#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "encoder/qel_encoder.h"
#include "encoder/qel_encpool.h"

namespace {

const std::string& textFor(int64_t n) {
  static std::map<int64_t, std::unique_ptr<std::string>> s_cache;
  auto& t = s_cache[n];
  if (!t) {
    t = std::make_unique<std::string>();
    t->reserve(static_cast<size_t>(n) * 32);
    for (int64_t i = 0; i < n; ++i) *t += "AddByName 1 'resource_" + std::to_string(i % (n / 2)) + "'\n";
    *t += "END\n";
  }
  return *t;
}

// One line a resource, three statements: "CreateResource 'r<i>@node<k>'
// SetNumericVariable 1 'resource/nature' 1 AddRelationship 'RunsOn'
// 'node<k>'".
const std::string& resourcesFor(int64_t n) {
  static std::map<int64_t, std::unique_ptr<std::string>> s_cache;
  auto& t = s_cache[n];
  if (!t) {
    t = std::make_unique<std::string>();
    t->reserve(static_cast<size_t>(n) * 32);
    for (int64_t i = 0; i < n / 3; ++i) {
      const std::string node = "node" + std::to_string(i % 8 + 1);
      *t += "CreateResource 'r" + std::to_string(i / 8) + "@" + node +
            "' SetNumericVariable 1 'resource/nature' 1 AddRelationship 'RunsOn' '" + node + "'\n";
    }
    *t += "END\n";
  }
  return *t;
}

void encodeBuffer(benchmark::State& state, const std::string& text) {
  // The encoder prints "EOF" at the end of each text: run with
  // --benchmark_out=<file> --benchmark_out_format=console for clean figures.
  static bool ready = qel_init() == 0;
  if (!ready) state.SkipWithError("qel_init failed");
  qel_trace_handler* h = qel_createTraceHandler(nullptr, nullptr, 0, 0);
  for (auto _ : state) {
    CompleteStream* cs = qel_new_instruction_stream(nullptr, h);
    InputStream* is = qel_allocateStreamFromBuffer(text.data(), static_cast<int32_t>(text.size()));
    if (qel_encodeBuffer(cs, is, 1, " ") != 1) state.SkipWithError("encode failed");
    benchmark::DoNotOptimize(cs->os->start);
    qel_deleteStream(is);
    qel_deleteCStream(cs);
  }
  qel_deleteTraceHandler(h);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

void anchorUnorderedMapVector(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    std::unordered_map<std::string, int> index;
    std::vector<std::string> dict{""};
    std::vector<int> refs;
    for (size_t p = text.find('\''); p != std::string::npos; p = text.find('\'', p + 1)) {
      size_t e = text.find('\'', p + 1);
      std::string s = text.substr(p + 1, e - p - 1);
      auto [it, fresh] = index.emplace(std::move(s), static_cast<int>(dict.size()));
      if (fresh) dict.push_back(it->first);
      refs.push_back(it->second + 1);
      p = e;
    }
    benchmark::DoNotOptimize(refs.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

void BM_EncodeBuffer(benchmark::State& state) { encodeBuffer(state, textFor(state.range(0))); }
void BM_AnchorUnorderedMapVector(benchmark::State& state) { anchorUnorderedMapVector(state, textFor(state.range(0))); }
void BM_EncodeResources(benchmark::State& state) { encodeBuffer(state, resourcesFor(state.range(0))); }
void BM_AnchorResourcesUnorderedMapVector(benchmark::State& state) {
  anchorUnorderedMapVector(state, resourcesFor(state.range(0)));
}

}  // namespace

BENCHMARK(BM_EncodeBuffer)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AnchorUnorderedMapVector)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeResources)->Arg(30000)->Arg(300000)->Arg(1200000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AnchorResourcesUnorderedMapVector)->Arg(30000)->Arg(300000)->Arg(1200000)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
