// Reading every row of a stored table by index, as the framework walks its
// tables (index 0, 1, ... through one handle), beside its anchor: one SQLite
// statement stepping through the same file's rows in rowid order. Rows hold
// a string key and 3,000 bytes of text; the argument is the number of rows.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <memory>
#include <string>

#include "sr_test_values.h"
#include "temp_dir.h"

#include "qz_sr.h"

namespace {

using qel::testsupport::TempDir;
using srtest::str;

// A table of n rows in a directory of its own, built once per size.
struct Fixture {
  TempDir dir{"qz_sr_bench."};
  sr_opaque_handle_t tree = nullptr;
  std::string file;
  explicit Fixture(int n) {
    sr_open_tree_1(&tree, nullptr, 0, 0);
    sr_mount_local_tree_1(tree, "/Server", dir.path.c_str(), 1);
    sr_column_struct_t cols[2] = {};
    cols[0] = {const_cast<char*>("Name"), QZ_CHAR_PTR, SR_PRIMARY_KEY, 0, nullptr, {}};
    cols[1] = {const_cast<char*>("Data"), QZ_CHAR_PTR, SR_STANDARD, 0, nullptr, {}};
    sr_opaque_handle_t t = nullptr;
    sr_create_table_1(tree, "/Server/Walk", cols, 2, SR_MODE_WRITE | SR_MODE_TRANSACTION, &t);
    const std::string data(3000, 'd');
    const char* names[] = {"Name", "Data"};
    for (int k = 0; k < n; ++k) {
      const std::string name = "row" + std::to_string(k);
      qz_value_t v[] = {str(name.c_str()), str(data.c_str())};
      qz_value_t* p[] = {&v[0], &v[1]};
      sr_add_row_1(t, names, p, 2);
    }
    sr_commit_1(t);
    sr_close_table_1(t);
    char buf[4096];
    sr_test_table_file(tree, "/Server/Walk", buf, sizeof buf);
    file = buf;
  }
  ~Fixture() { sr_close_tree_1(tree); }
};

Fixture& fixture(int n) {
  static std::map<int, std::unique_ptr<Fixture>> all;
  auto& f = all[n];
  if (!f) f = std::make_unique<Fixture>(n);
  return *f;
}

void BM_WalkByIndex(benchmark::State& state) {
  Fixture& f = fixture(int(state.range(0)));
  sr_opaque_handle_t t = nullptr;
  if (sr_open_table_1(f.tree, "/Server/Walk", SR_MODE_READ, &t) != 0) {
    state.SkipWithError("cannot open the table");
    return;
  }
  const char* names[] = {"Name", "Data"};
  for (auto _ : state) {
    qz_value_t v[2];
    qz_value_t* p[] = {&v[0], &v[1]};
    uint32_t i = 0;
    for (; sr_get_fields_by_index_1(t, i, names, p, 2) == 0; ++i) {
      benchmark::DoNotOptimize(v[1].ptr_char[0]);
      free(v[0].ptr_char);
      free(v[1].ptr_char);
    }
    if (i != uint32_t(state.range(0))) state.SkipWithError("the walk ended early");
  }
  sr_close_table_1(t);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_WalkAnchorOneStatement(benchmark::State& state) {
  Fixture& f = fixture(int(state.range(0)));
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(f.file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    state.SkipWithError("cannot open the file");
    return;
  }
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "SELECT c0, c1 FROM sr_rows ORDER BY rowid", -1, &st, nullptr);
  for (auto _ : state) {
    int64_t n = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
      // As the registry hands out values: one malloc block each.
      char* a = strdup(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
      char* b = strdup(reinterpret_cast<const char*>(sqlite3_column_text(st, 1)));
      benchmark::DoNotOptimize(b[0]);
      free(a);
      free(b);
      ++n;
    }
    sqlite3_reset(st);
    if (n != state.range(0)) state.SkipWithError("the walk ended early");
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_WalkByIndex)->Arg(1000)->Arg(2000)->Arg(4000)->Arg(8000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WalkAnchorOneStatement)->Arg(1000)->Arg(2000)->Arg(4000)->Arg(8000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
