// Reading a stored table's rows by index, the way the framework walks its
// tables: a walk through every row reads each row's pages once, and index i
// is always the row at offset i in row order as the handle sees the table
// at that call, whatever changed between the calls (writes through the same
// handle, its transaction's pending rows, commits through other handles).
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "sr_internal.h"
#include "sr_test_values.h"
#include "temp_dir.h"

#include "qz_sr.h"

namespace {

using qel::testsupport::TempDir;
using srtest::str;

constexpr uint32_t kTx = SR_MODE_WRITE | SR_MODE_TRANSACTION;

struct SrIndexWalk : ::testing::Test {
  TempDir dir{"qz_sr_walk."};
  sr_opaque_handle_t tree = nullptr;
  void SetUp() override {
    ASSERT_EQ(sr_open_tree_1(&tree, nullptr, 0, 0), 0);
    ASSERT_EQ(sr_mount_local_tree_1(tree, "/Server", dir.path.c_str(), 1), 0);
    sr_column_struct_t cols[2] = {};
    cols[0] = {const_cast<char*>("Name"), QZ_CHAR_PTR, SR_PRIMARY_KEY, 0, nullptr, {}};
    cols[1] = {const_cast<char*>("Data"), QZ_CHAR_PTR, SR_STANDARD, 0, nullptr, str("")};
    sr_opaque_handle_t t = nullptr;
    ASSERT_EQ(sr_create_table_1(tree, "/Server/T", cols, 2, SR_MODE_WRITE, &t), 0);
    ASSERT_EQ(sr_close_table_1(t), 0);
  }
  void TearDown() override { sr_close_tree_1(tree); }
  sr_opaque_handle_t open(uint32_t mode) {
    sr_opaque_handle_t t = nullptr;
    EXPECT_EQ(sr_open_table_1(tree, "/Server/T", mode, &t), 0);
    return t;
  }
};

int add(sr_opaque_handle_t t, const std::string& name, const std::string& data = "") {
  const char* names[] = {"Name", "Data"};
  qz_value_t v[] = {str(name.c_str()), str(data.c_str())};
  qz_value_t* p[] = {&v[0], &v[1]};
  return sr_add_row_1(t, names, p, 2);
}

// The name of row index, or "rc N".
std::string nameAt(sr_opaque_handle_t t, uint32_t index) {
  const char* names[] = {"Name"};
  qz_value_t v{};
  qz_value_t* p[] = {&v};
  int rc = sr_get_fields_by_index_1(t, index, names, p, 1);
  if (rc != 0) return "rc " + std::to_string(rc);
  std::string out = v.ptr_char;
  free(v.ptr_char);
  return out;
}

// Pages the handle's connection asked its page cache for since the last call.
int pagesRead(sr_opaque_handle_t t) {
  sqlite3* db = static_cast<qz_sr::Table*>(t)->db;
  int hit = 0, miss = 0, high = 0;
  sqlite3_db_status(db, SQLITE_DBSTATUS_CACHE_HIT, &hit, &high, 1);
  sqlite3_db_status(db, SQLITE_DBSTATUS_CACHE_MISS, &miss, &high, 1);
  return hit + miss;
}

// Rows of 3,000 bytes take a page each, so a walk that starts every read
// from the first row reads about n*n/2 pages; one that goes on from the
// last row reads a few per row. So through a read-only handle, and through
// a handle whose transaction holds rows not yet committed.
TEST_F(SrIndexWalk, AWalkThroughEveryRowReadsEachRowOnce) {
  constexpr uint32_t kRows = 1500;
  const std::string data(3000, 'd');
  sr_opaque_handle_t w = open(kTx);
  for (uint32_t k = 0; k < kRows; ++k) ASSERT_EQ(add(w, "r" + std::to_string(k), data), 0);
  ASSERT_EQ(sr_commit_1(w), 0);
  for (uint32_t k = kRows; k < 2 * kRows; ++k) ASSERT_EQ(add(w, "r" + std::to_string(k), data), 0);
  sr_opaque_handle_t ro = open(SR_MODE_READ);
  for (auto [t, rows] : {std::pair{ro, kRows}, std::pair{w, 2 * kRows}}) {
    SCOPED_TRACE(rows);
    pagesRead(t);
    for (uint32_t k = 0; k < rows; ++k) ASSERT_EQ(nameAt(t, k), "r" + std::to_string(k));
    EXPECT_EQ(nameAt(t, rows), "rc 203");
    EXPECT_LT(pagesRead(t), int(8 * rows));
  }
  EXPECT_EQ(sr_abort_1(w), 0);
  EXPECT_EQ(sr_close_table_1(w), 0);
  EXPECT_EQ(sr_close_table_1(ro), 0);
}

// Reads by index in walking order (mostly the next index, now and then the
// same, an earlier or a later one, or one past the end) while rows come and
// go between the reads: through the walking handle itself (in its
// transaction, committed or aborted, rows changed in place) and through
// another handle, committed. Each read gives what a selection of every row
// through the same handle at that moment holds at that index.
TEST_F(SrIndexWalk, IndexesFollowChangesBetweenReads) {
  sr_opaque_handle_t w = open(kTx), other = open(SR_MODE_WRITE), ro = open(SR_MODE_READ);
  std::mt19937 rng(7321);
  int next = 0;
  for (; next < 30; ++next) ASSERT_EQ(add(other, "n" + std::to_string(next)), 0);
  bool pending = false;  // w's transaction is open: other cannot write
  uint32_t at[2] = {0, 0};
  int reads = 0;
  for (int step = 0; step < 3000; ++step) {
    const int what = int(rng() % 20);
    if (what < 12) {
      const int h = int(rng() % 2);
      sr_opaque_handle_t t = h == 0 ? w : ro;
      const int how = int(rng() % 10);
      uint32_t& i = at[h];
      i = how < 6 ? i + 1 : how == 6 ? i : how == 7 ? uint32_t(rng() % (i + 1)) : i + uint32_t(rng() % 5);
      sr_opaque_handle_t all = nullptr;
      ASSERT_EQ(sr_select_1(t, nullptr, 0, &all, nullptr), 0);
      const std::string want = nameAt(all, i);
      ASSERT_EQ(sr_close_table_1(all), 0);
      ASSERT_EQ(nameAt(t, i), want) << "step " << step << " handle " << h << " index " << i;
      if (want == "rc 203") i = uint32_t(rng() % 3);
      ++reads;
    } else if (what < 14) {
      ASSERT_EQ(add(w, "n" + std::to_string(next++)), 0);
      pending = true;
    } else if (what == 14) {
      const std::string sel = "Name == \"n" + std::to_string(rng() % next) + "\"";
      int rc = sr_delete_rows_1(w, sel.c_str());
      ASSERT_TRUE(rc == 0 || rc == SR_NO_MATCH) << rc;
      pending = true;
    } else if (what == 15) {
      const char* names[] = {"Data"};
      qz_value_t v = str("changed");
      qz_value_t* p[] = {&v};
      int rc = sr_set_fields_by_index_1(w, uint32_t(rng() % 40), names, p, 1);
      ASSERT_TRUE(rc == 0 || rc == SR_NO_ROW) << rc;
      pending = true;
    } else if (what == 16) {
      ASSERT_EQ(rng() % 2 ? sr_commit_1(w) : sr_abort_1(w), 0);
      pending = false;
    } else if (!pending) {
      if (what == 17) {
        const std::string sel = "Name == \"n" + std::to_string(rng() % next) + "\"";
        int rc = sr_delete_rows_1(other, sel.c_str());
        ASSERT_TRUE(rc == 0 || rc == SR_NO_MATCH) << rc;
      } else {
        ASSERT_EQ(add(other, "n" + std::to_string(next++)), 0);
      }
    }
  }
  EXPECT_GT(reads, 1500);
  EXPECT_EQ(sr_abort_1(w), 0);
  for (sr_opaque_handle_t t : {w, other, ro}) EXPECT_EQ(sr_close_table_1(t), 0);
}

// A walk from the last row down to the first (as a caller that deletes or
// rewrites rows by index from the end does), and two walks interleaved on
// one handle, read a few pages per row too, not a scan from the first row
// for every read.
TEST_F(SrIndexWalk, WalksBackwardsAndInterleavedReadEachRowOnce) {
  constexpr uint32_t kRows = 1500;
  const std::string data(3000, 'd');
  sr_opaque_handle_t w = open(kTx);
  for (uint32_t k = 0; k < kRows; ++k) ASSERT_EQ(add(w, "r" + std::to_string(k), data), 0);
  ASSERT_EQ(sr_commit_1(w), 0);
  ASSERT_EQ(sr_close_table_1(w), 0);
  sr_opaque_handle_t ro = open(SR_MODE_READ);
  pagesRead(ro);
  for (uint32_t k = kRows; k-- > 0;) ASSERT_EQ(nameAt(ro, k), "r" + std::to_string(k));
  EXPECT_LT(pagesRead(ro), int(8 * kRows)) << "backwards";
  for (uint32_t k = 0; k < kRows; ++k) {
    ASSERT_EQ(nameAt(ro, k), "r" + std::to_string(k));
    ASSERT_EQ(nameAt(ro, kRows - 1 - k), "r" + std::to_string(kRows - 1 - k));
  }
  EXPECT_LT(pagesRead(ro), int(16 * kRows)) << "interleaved";
  EXPECT_EQ(sr_close_table_1(ro), 0);
}

}  // namespace
