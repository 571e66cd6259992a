// One bind-history line of five pieces (three literals, two resource names),
// the commonest shape of the solve's lines, built by traceParts into a sink
// that only takes its length, and handed as its pieces to a line sink that
// builds it (as the structure's does), side by side with the same line built
// by appending the pieces to a reused std::string and by snprintf, each
// handed to the same sink.
#include <benchmark/benchmark.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "binder/qelbind_internal.h"
#include "binder/qelbind_memory.h"

namespace {

const char* const kNames[] = {"r4711@node3", "node3", "r12@node12", "vorla_group_7", "r19999@node8", "node8"};
constexpr size_t kNameCount = sizeof kNames / sizeof kNames[0];

size_t g_bytes = 0;
void countingSink(void*, uint32_t, const char* text) { g_bytes += strlen(text); }

struct Memory {
  QelBinderMemory mem;
  Memory() {
    mem.setHistorySink(&countingSink, nullptr);
    mem.setTraceLevel(0xFF);
  }
};

// The binder's commonest line, over the names in turn.
void traceBindingLines(benchmark::State& state) {
  size_t k = 0;
  for (auto _ : state) {
    const char* a = kNames[k % kNameCount];
    const char* b = kNames[(k + 1) % kNameCount];
    qelbind::traceParts("      ...binding ", a, " to location ", b, "...");
    ++k;
  }
}

void BM_TraceParts(benchmark::State& state) {
  Memory m;
  traceBindingLines(state);
  benchmark::DoNotOptimize(g_bytes);
}
BENCHMARK(BM_TraceParts);

// The same line handed to a line sink, which builds the text itself (as the
// structure's does) and takes its length.
char g_line[256];
void copyingLineSink(void*, const QelTextPiece* pieces, size_t count, size_t length) {
  if (length >= sizeof g_line) return;
  char* p = g_line;
  for (size_t k = 0; k < count; ++k) {
    memcpy(p, pieces[k].text, pieces[k].length);
    p += pieces[k].length;
  }
  g_bytes += length;
}

void BM_TracePartsToLineSink(benchmark::State& state) {
  Memory m;
  m.mem.setHistoryLineSink(&copyingLineSink);
  traceBindingLines(state);
  benchmark::DoNotOptimize(g_bytes);
  benchmark::DoNotOptimize(g_line);
}
BENCHMARK(BM_TracePartsToLineSink);

void BM_StringAppendAnchor(benchmark::State& state) {
  Memory m;
  std::string line;
  size_t k = 0;
  for (auto _ : state) {
    const char* a = kNames[k % kNameCount];
    const char* b = kNames[(k + 1) % kNameCount];
    line.clear();
    line.append("      ...binding ");
    line.append(a);
    line.append(" to location ");
    line.append(b);
    line.append("...");
    m.mem.recordHistory(1, line.c_str());
    ++k;
  }
  benchmark::DoNotOptimize(g_bytes);
}
BENCHMARK(BM_StringAppendAnchor);

void BM_SnprintfAnchor(benchmark::State& state) {
  Memory m;
  char line[256];
  size_t k = 0;
  for (auto _ : state) {
    const char* a = kNames[k % kNameCount];
    const char* b = kNames[(k + 1) % kNameCount];
    snprintf(line, sizeof line, "      ...binding %s to location %s...", a, b);
    m.mem.recordHistory(1, line);
    ++k;
  }
  benchmark::DoNotOptimize(g_bytes);
}
BENCHMARK(BM_SnprintfAnchor);

}  // namespace

BENCHMARK_MAIN();
