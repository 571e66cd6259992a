// Preprocessing of a 10 MB work item written in the other byte order (every
// instruction's words swapped and checked), beside a __builtin_bswap32 pass
// over the same words. Each iteration starts from a fresh copy of the vector,
// restored outside the timing, since both convert it in place.
#include <benchmark/benchmark.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "containers/QelThrdDictionary.h"
#include "dvect/qeldvect_inpmsg.h"
#include "memory/QelPart.h"
#include "pcode/qelpcode_context.h"
#include "pcode/qelpcode_executive.h"
#include "pcode/qelpcode_instructions.h"
#include "pcode/qelpcode_preprocessor.h"
#include "support/inpmsg_vectors.h"

namespace {

using namespace QelPCode;
// 10 << 20 is 10,485,760 bytes.
constexpr size_t kBytes = 10u << 20;

// About kBytes of instructions of several groups over 4096 texts.
std::vector<uint32_t> workItem() {
  WorkItemBuilder b(true, false);
  std::vector<uint32_t> ids;
  for (int i = 0; i < 4096; ++i) ids.push_back(b.text("resource/variable/" + std::to_string(i)));
  size_t bytes = 0;
  // The count is kept by hand as 8 bytes for the length and code words plus 4 for each operand, so
  // 10 operands give 48. Six instructions in turn add 244 bytes. A changed operand list needs its
  // byte count changed too.
  for (unsigned int n = 0; bytes < kBytes - 4096; ++n) {
    // The two indexes differ by 6n + 3, which is odd, so with 4096 ids a and c never use the same
    // entry. For n = 1 they are entries 1 and 10.
    const uint32_t a = ids[n % ids.size()], c = ids[(n * 7 + 3) % ids.size()];
    switch (n % 6) {
      case 0:
        b.instr(instSetVariable, {3, a, n, c, c, 1, a, a, 2, 0});
        bytes += 48;
        break;
      case 1:
        b.instr(instAddByName, {4, a, c, a, c});
        bytes += 28;
        break;
      case 2:
        b.instr(instAddRequest, {a, c, 1, 2, 3, 0x007E0C1Au, 0x05060000u, 0, 0, 0, 1, a, 5, 0});
        bytes += 64;
        break;
      case 3:
        b.instr(instAddRequestPropagation, {a, 1, c, 1, 0, 2});
        bytes += 32;
        break;
      case 4:
        b.instr(instCreateTimer, {a, 0, c, a, 0, 0, 0, 0, 1});
        bytes += 44;
        break;
      default:
        b.instr(instQueryOverride, {1, 1, a, 0x20261226u, 31});
        bytes += 28;
    }
  }
  return b.build();
}

struct Setup {
  Setup() {
    setupPreprocessor();
    setupExecutive();
  }
  ~Setup() {
    cleanupExecutive();
    cleanupPreprocessor();
  }
  QelPart::Request requestPart;
  QelThrdDictionary<QelPart::Request> structureDictionary{1};
};

// Built on the first call, before any timing starts, and handed out as const, so each benchmark
// converts its own copy.
const std::vector<uint32_t>& original() {
  static const std::vector<uint32_t> v = workItem();
  return v;
}

void BM_PreprocessOtherOrder(benchmark::State& state) {
  Setup setup;
  std::vector<uint32_t> v = original();
  const unsigned int length = static_cast<unsigned int>(v.size() * 4);
  for (auto _ : state) {
    state.PauseTiming();
    // Without this, the second iteration would be given words that the first had already
    // converted. The buffer is reused, so nothing is allocated for it.
    memcpy(v.data(), original().data(), length);
    auto msg = std::make_unique<QelDataVector::InpMsg>(&setup.requestPart, &setup.structureDictionary, nullptr);
    Interpreter::Context context;
    state.ResumeTiming();
    if (msg->preprocess(&context, v.data(), length, "BENCH") != 1) state.SkipWithError("vector rejected");
    // The lookup is timed along with the preprocessing, and its result is marked as used so that
    // it can't be dropped.
    benchmark::DoNotOptimize(msg->locateProcedure("MAIN"));
    // Destroying the message is kept out of the time. Every pause in the loop is followed by a
    // resume before the iteration ends.
    state.PauseTiming();
    msg.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * length);
}

// The anchor: every word swapped in place once.
void BM_Bswap32Pass(benchmark::State& state) {
  std::vector<uint32_t> v = original();
  for (auto _ : state) {
    state.PauseTiming();
    memcpy(v.data(), original().data(), v.size() * 4);
    state.ResumeTiming();
    // One load, swap and store a word with no checks, which makes it a floor for the conversion
    // above.
    for (uint32_t& w : v) w = __builtin_bswap32(w);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * v.size() * 4);
}

}  // namespace

BENCHMARK(BM_PreprocessOtherOrder)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Bswap32Pass)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
