// Decoding a 64 KiB events vector (200 events of 20 variable groups each)
// against memcpy of the same bytes, and extracting one event row against
// memset of the row.
#include <benchmark/benchmark.h>
#include <string.h>

#include <string>
#include <vector>

#include "dvs_vector_builder.h"
#include "decoder/qel_dec.h"
#include "decoder/qel_event.h"

namespace {

constexpr int kEvents = 200;
constexpr int kGroups = 20;

// Column ids of the event table and its variable groups.
enum : int32_t { kFamily = 0x10, kType = 0x12, kResource = 0x15, kGroupType = 0x20, kGroupQual = 0x23,
                 kGroupInt = 0x24, kGroupStr = 0x27 };

std::vector<char> eventsVector() {
  dvsSetTableVar(kFamily, 0x11, "cols.EventFamily");
  dvsSetTableVar(kType, 0x11, "cols.EventType");
  dvsSetTableVar(kResource, 0x11, "cols.ResourceName");
  DvsBuilder b;
  b.header();
  // 1 cluster, 2.. attribute names used as qualifiers, then values.
  std::vector<std::string> texts = {"cluster1"};
  // Dictionary references count from 1: cluster1 is 1, the ten attribute names are 2 to 11, Online
  // is 12 and res1 is 13. Changing this range moves the two constants below.
  for (int i = 24; i < 34; ++i) texts.push_back(QEL_EVT_ATTR_TABLE[i]);
  texts.push_back("Online");
  texts.push_back("res1");
  b.dictionary(texts);
  const uint32_t online = 12, res = 13;
  DvsBuilder::Table t;
  t.id = 3;
  t.fixedCols = {{kFamily, 0}, {kType, 0}, {kResource, 0}};
  t.varCols = {kGroupType, kGroupQual, kGroupInt, kGroupStr};
  const uint32_t hexTypes[] = {0x10011, 0x10012, 0x10013, 0x10014, 0x10015, 0x10021,
                               0x10022, 0x10023, 0x10024, 0x10025};
  for (int e = 0; e < kEvents; ++e) {
    DvsBuilder::Row r;
    // The values follow the order of fixedCols; the second one is the event's index, so each row
    // differs.
    r.fixed = {1, static_cast<uint32_t>(e), res};
    for (int g = 0; g < kGroups; ++g) {
      // The first ten groups pair a type code with the plain integer g. The other ten use type 4
      // and name their attribute by dictionary entry, so g = 13 refers to entry 2 + 13 - 10 = 5.
      // Each row thus takes both forms of group through the decoder.
      if (g < 10) r.repeats.push_back({hexTypes[g], 0, static_cast<uint32_t>(g), online});
      else r.repeats.push_back({4, static_cast<uint32_t>(2 + g - 10), 512, online});
    }
    t.rows.push_back(r);
  }
  b.eventTable(t, 1, 42);
  return b.bytes();
}

struct Fixture {
  std::vector<char> v = eventsVector();
  qel_trace_handler* h = qel_createTraceHandler(nullptr, nullptr, 0, 0);
  ~Fixture() { qel_deleteTraceHandler(h); }
};

Fixture& fixture() {
  // The vector and handler are built at the first call and then shared. The benchmarks call this
  // before their timed loop, so the building is not measured.
  static Fixture f;
  return f;
}

void BM_Decode(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    CompleteStream* cs = qel_preprocessStream(f.v.data(), static_cast<int32_t>(f.v.size()), f.h);
    benchmark::DoNotOptimize(cs);
    // Freeing is part of the timed work, and it keeps memory from growing with the number of
    // iterations.
    qel_deleteCStream(cs);
  }
  // The vector's size is the unit in all the throughput figures, so decoding and memcpy can be
  // compared directly.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.v.size()));
  state.counters["vector_bytes"] = static_cast<double>(f.v.size());
}
BENCHMARK(BM_Decode);

void BM_MemcpyVector(benchmark::State& state) {
  Fixture& f = fixture();
  std::vector<char> dst(f.v.size());
  for (auto _ : state) {
    memcpy(dst.data(), f.v.data(), f.v.size());
    // The copy is never read, so without this barrier the compiler could drop the memcpy.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.v.size()));
}
BENCHMARK(BM_MemcpyVector);

void BM_ExtractRow(benchmark::State& state) {
  Fixture& f = fixture();
  // Decoding happens once before the loop, so only the reset and the extraction are timed.
  CompleteStream* cs = qel_preprocessStream(f.v.data(), static_cast<int32_t>(f.v.size()), f.h);
  qel_evt_table_row_t* row = qel_evt_createTableRow(QEL_EVT_ATTR_NUM);
  int r = 0;
  for (auto _ : state) {
    // The same row object is used again for each event, so it is reset before it is refilled.
    qel_evt_resetTableRow(row);
    qel_evt_getEventTableRow(cs, row, 0, r);
    benchmark::DoNotOptimize(row);
    // The index steps through the events and returns to 0 after 199, which keeps it in range for
    // any number of iterations.
    r = r + 1 == kEvents ? 0 : r + 1;
  }
  // Every event has the same shape, so whichever row came last must show 2 + 1 + 20 = 23 used
  // columns. Otherwise the extraction did different work and its timing is reported as an error.
  if (row->colUsed != 2 + 1 + kGroups) state.SkipWithError("unexpected columns");
  qel_evt_deleteTableRow(row);
  qel_deleteCStream(cs);
}
BENCHMARK(BM_ExtractRow);

void BM_MemsetRow(benchmark::State& state) {
  qel_evt_table_row_t* row = qel_evt_createTableRow(QEL_EVT_ATTR_NUM);
  for (auto _ : state) {
    memset(row, 0, sizeof *row);
    benchmark::ClobberMemory();
  }
  qel_evt_deleteTableRow(row);
}
BENCHMARK(BM_MemsetRow);

// One iteration decodes the vector and reads all 200 rows from it, while the row object is
// allocated once outside the loop. Throughput counts the vector's bytes once per iteration, not
// once per row.
void BM_DecodeAndExtractAllRows(benchmark::State& state) {
  Fixture& f = fixture();
  qel_evt_table_row_t* row = qel_evt_createTableRow(QEL_EVT_ATTR_NUM);
  for (auto _ : state) {
    CompleteStream* cs = qel_preprocessStream(f.v.data(), static_cast<int32_t>(f.v.size()), f.h);
    for (int r = 0; r < kEvents; ++r) {
      qel_evt_resetTableRow(row);
      qel_evt_getEventTableRow(cs, row, 0, r);
    }
    benchmark::DoNotOptimize(row);
    qel_deleteCStream(cs);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.v.size()));
  qel_evt_deleteTableRow(row);
}
BENCHMARK(BM_DecodeAndExtractAllRows);

}  // namespace

BENCHMARK_MAIN();
