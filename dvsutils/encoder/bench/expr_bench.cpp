// The command encoder over a policy of about 1 MB made of expressions: a
// long sum assigned to a user variable, a long list, and a long comparator
// condition of a correlation; against the anchor, a plain tokenizer pass over
// the same bytes that cuts them into words, numbers, quoted texts and
// punctuation and keeps each token as a std::string. The ratio of the two
// times is the encoder's cost per byte of expression text over a scanner's.
#include <benchmark/benchmark.h>

#include <ctype.h>

#include <string>
#include <vector>

#include "encoder/qel_encoder.h"
#include "encoder/qel_encpool.h"

namespace {

// About a third of the bytes each: "usr.sum = 1 + 2 + ...;", "usr.list =
// {'a0', 1, ...};" and a condition "V0 = 1 & V1 < 2 & (W2 = 2 | W3 = 3) & ...;".
const std::string& policy() {
  static const std::string text = [] {
    const size_t part = 340 * 1024;
    std::string t = "workitem 'expressions'\nusr.sum = 0";
    for (int i = 1; t.size() < part; ++i) t += " + " + std::to_string(i % 1000);
    t += ";\nusr.list = {'a0'";
    for (int i = 1; t.size() < 2 * part; ++i) t += i % 2 != 0 ? ", " + std::to_string(i) : ", 'a" + std::to_string(i) + "'";
    t += "};\nAddCorrelation 'res' 'corr' 'trig' 1 3 'sat' '' 'hs' '' '' V0 = 1";
    for (int i = 1; t.size() < 3 * part; ++i) {
      std::string n = std::to_string(i), v = std::to_string(i % 100);
      t += i % 3 != 0 ? " & V" + n + (i % 2 != 0 ? " = " : " < ") + v : " & (W" + n + " = " + v + " | X" + n + " > 1)";
    }
    t += ";\nEND\n";
    return t;
  }();
  return text;
}

void BM_EncodeExpressionPolicy(benchmark::State& state) {
  // The encoder prints "EOF" at the end of the text: run with
  // --benchmark_out=<file> --benchmark_out_format=console for clean figures.
  static bool ready = qel_init() == 0;
  if (!ready) state.SkipWithError("qel_init failed");
  const std::string& text = policy();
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

void BM_AnchorTokenizer(benchmark::State& state) {
  const std::string& text = policy();
  for (auto _ : state) {
    std::vector<std::string> tokens;
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
      unsigned char c = static_cast<unsigned char>(text[i]);
      size_t b = i;
      if (isspace(c)) {
        ++i;
        continue;
      }
      if (c == '\'') {
        for (++i; i < n && text[i] != '\''; ++i) {
        }
        if (i < n) ++i;
      } else if (isalnum(c) || c == '.' || c == '_') {
        while (i < n && (isalnum(static_cast<unsigned char>(text[i])) || text[i] == '.' || text[i] == '_')) ++i;
      } else {
        ++i;
      }
      tokens.emplace_back(text, b, i - b);
    }
    benchmark::DoNotOptimize(tokens.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

}  // namespace

BENCHMARK(BM_EncodeExpressionPolicy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AnchorTokenizer)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
