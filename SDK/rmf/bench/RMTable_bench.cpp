// 100,000 addRow calls in one transaction on a registry table (three
// columns: a string key, an integer, a string), beside raw SQLite prepared
// inserts of the same rows in one transaction, in one run. The arguments are
// the framework trace's Info level (1, the default, records an entry and an
// exit id per call) and the number of change monitors on the table (2: one
// on every added row, one on rows with Count above a bound); a third
// argument of 1 writes the records to a trace file.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "temp_dir.h"

#include "trace/RMTrace.h"
#include "qz_tr.h"
#include "registry/RMTree.h"

using namespace kelvo_rmf;

namespace {

constexpr int kRows = 100000;

std::vector<std::string> keys() {
  std::vector<std::string> k;
  for (int i = 0; i < kRows; ++i) k.push_back("resource_" + std::to_string(i));
  return k;
}

using qel::testsupport::TempDir;

void BM_RMTableAddRow(benchmark::State& state) {
  static const std::vector<std::string> k = keys();
  kelvo_rmf3v::RMTraceInit();
  kelvo_base::CTraceComponent* c = kelvo_rmf::RMTraceAcquire();
  unsigned char saved = c->getDetailArray()[RMF_TRACE_INFO];
  c->getDetailArray()[RMF_TRACE_INFO] = static_cast<unsigned char>(state.range(0));
  TempDir traceDir;
  if (state.range(2) == 1) tr_set_filename_1((traceDir.path + "/trace").c_str());
  for (auto _ : state) {
    state.PauseTiming();
    TempDir dir;
    RMTree tree(dir.path.c_str());
    RMColumn_t cols[3] = {{"Name", QZ_CHAR_PTR, SR_PRIMARY_KEY, nullptr, 0, nullptr},
                          {"Count", QZ_INT32, SR_STANDARD, nullptr, 0, nullptr},
                          {"Note", QZ_CHAR_PTR, SR_STANDARD, nullptr, 0, nullptr}};
    RMTable* t = tree.createServerTable("/Bench", cols, 3);
    tree.closeTable(t);
    t = tree.openServerTable("/Bench", 2 | 4);
    uint64_t delivered = 0;
    t->setChangeCallback([](void* token, qz_value_t*, rm_match_set_change_t*, uint32_t n) {
      *static_cast<uint64_t*>(token) += n;
    }, &delivered);
    if (state.range(1) >= 1) t->addChangeMonitor(nullptr, 1, RM_MATCH_SET_ADD);
    if (state.range(1) >= 2) t->addChangeMonitor("Count > 50000", 2, RM_MATCH_SET_ADD | RM_MATCH_SET_REMOVE);
    state.ResumeTiming();
    const char* names[] = {"Name", "Count", "Note"};
    qz_data_type_t types[] = {QZ_CHAR_PTR, QZ_INT32, QZ_CHAR_PTR};
    for (int i = 0; i < kRows; ++i) {
      qz_value_t v[3];
      v[0].ptr_char = const_cast<char*>(k[size_t(i)].c_str());
      v[1].val_uint64 = 0;
      v[1].val_int32 = i;
      v[2].ptr_char = const_cast<char*>("note");
      qz_value_t* p[] = {&v[0], &v[1], &v[2]};
      t->addRow(names, p, types, 3);
    }
    t->applyChanges(1);
    t->commitChanges();
    t->deliverChangeList(0);
    state.PauseTiming();
    if (state.range(1) >= 2 && delivered != uint64_t(kRows) + kRows / 2 - 1) state.SkipWithError("lost changes");
    tree.closeTable(t);
    state.ResumeTiming();
  }
  c->getDetailArray()[RMF_TRACE_INFO] = saved;
  tr_flush_1();
  kelvo_rmf::RMTraceRelease();
  kelvo_rmf3v::RMTraceTerm();
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_RawSqliteInsert(benchmark::State& state) {
  static const std::vector<std::string> k = keys();
  for (auto _ : state) {
    state.PauseTiming();
    TempDir dir;
    sqlite3* db = nullptr;
    sqlite3_open((dir.path + "/raw.db").c_str(), &db);
    sqlite3_exec(db, "CREATE TABLE r(c0, c1, c2); CREATE UNIQUE INDEX k ON r(c0)", nullptr, nullptr, nullptr);
    state.ResumeTiming();
    sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO r VALUES(?1, ?2, ?3)", -1, &st, nullptr);
    for (int i = 0; i < kRows; ++i) {
      sqlite3_bind_text(st, 1, k[size_t(i)].c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_int(st, 2, i);
      sqlite3_bind_text(st, 3, "note", -1, SQLITE_STATIC);
      sqlite3_step(st);
      sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    state.PauseTiming();
    sqlite3_close(db);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

BENCHMARK(BM_RMTableAddRow)
    ->Args({0, 0, 0})
    ->Args({1, 0, 0})
    ->Args({1, 0, 1})
    ->Args({0, 2, 0})
    ->Args({1, 2, 0})
    ->Args({1, 2, 1})
    ->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RawSqliteInsert)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
