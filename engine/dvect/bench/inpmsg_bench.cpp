// Preprocessing a 4 MiB work item by the input message, written in this
// host's byte order and in the other one, beside memcpy and a plain XOR loop
// over the same bytes. Each iteration starts from a fresh copy of the vector
// (restored outside the timing), since preprocessing converts it in place.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <string.h>

#include <memory>
#include <vector>

#include "support/inpmsg_vectors.h"
#include "memory/QelPart.h"
#include "containers/QelThrdDictionary.h"
#include "dvect/qeldvect_inpmsg.h"
#include "pcode/qelpcode_context.h"
#include "pcode/qelpcode_preprocessor.h"

namespace {

using QelPCode::Preprocessor;

constexpr size_t kBytes = 4u << 20;

// A work item of about kBytes: variable settings, name lists, requests and
// a branch to a label every 64 instructions, over a dictionary of 4096 texts.
std::vector<uint32_t> workItem(bool otherOrder) {
  WorkItemBuilder b(otherOrder, false);
  std::vector<uint32_t> ids;
  for (int i = 0; i < 4096; ++i) ids.push_back(b.text("resource/variable/" + std::to_string(i)));
  size_t bytes = 0;
  for (unsigned int n = 0; bytes < kBytes - 4096; ++n) {
    const uint32_t a = ids[n % ids.size()], c = ids[(n * 7 + 3) % ids.size()];
    switch (n % 4) {
      case 0:
        b.instr(Preprocessor::icSetVariable, {3, a, n, c, c, 1, a, a, 2, 0});
        bytes += 48;
        break;
      case 1:
        b.instr(Preprocessor::icAddByName, {4, a, c, a, c});
        bytes += 28;
        break;
      case 2:
        b.instr(Preprocessor::icAddRequest, {a, c, 1, 2, 3, 0, 0, 0, 0, 0, 1, a, 5, 0});
        bytes += 64;
        break;
      default:
        if (n % 64 == 3) {
          const uint32_t label = b.text("LABEL" + std::to_string(n));
          b.instr(Preprocessor::icBranch, {0, label, 0, 0}).instr(Preprocessor::icBranchLabel, {label});
          bytes += 36;
        } else {
          b.instr(Preprocessor::icSetNumVariable, {2, a, n, c, n});
          bytes += 28;
        }
    }
  }
  return b.build();
}

struct Setup {
  Setup() { QelPCode::setupPreprocessor(); }
  ~Setup() { QelPCode::cleanupPreprocessor(); }
  QelPart::Request requestPart;
  QelThrdDictionary<QelPart::Request> structureDictionary{1};
};

void preprocessBench(benchmark::State& state, bool otherOrder) {
  Setup setup;
  const std::vector<uint32_t> original = workItem(otherOrder);
  std::vector<uint32_t> v = original;
  const unsigned int length = static_cast<unsigned int>(v.size() * 4);
  for (auto _ : state) {
    state.PauseTiming();
    memcpy(v.data(), original.data(), length);
    auto msg = std::make_unique<QelDataVector::InpMsg>(&setup.requestPart, &setup.structureDictionary, nullptr);
    QelPCode::Interpreter::Context context;
    state.ResumeTiming();
    if (msg->preprocess(&context, v.data(), length, "BENCH") != 1) state.SkipWithError("vector rejected");
    benchmark::DoNotOptimize(msg->locateProcedure("MAIN"));
    state.PauseTiming();
    msg.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * length);
}

void BM_PreprocessSameOrder(benchmark::State& state) { preprocessBench(state, false); }
void BM_PreprocessOtherOrder(benchmark::State& state) { preprocessBench(state, true); }

void BM_Memcpy(benchmark::State& state) {
  const std::vector<uint32_t> from = workItem(false);
  std::vector<uint32_t> to(from.size());
  for (auto _ : state) {
    memcpy(to.data(), from.data(), from.size() * 4);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * from.size() * 4);
}

void BM_PlainXorLoop(benchmark::State& state) {
  const std::vector<uint32_t> v = workItem(false);
  for (auto _ : state) {
    benchmark::DoNotOptimize(v.data());
    uint32_t x = 0;
    for (uint32_t w : v) x ^= w;
    benchmark::DoNotOptimize(x);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * v.size() * 4);
}

}  // namespace

BENCHMARK(BM_PreprocessSameOrder)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PreprocessOtherOrder)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainXorLoop)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
