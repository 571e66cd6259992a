/*
 * Exercises table objects directly: locking between threads, reads and writes by key and by index,
 * selections, metadata, transactions, tracing and cached tables. The fixture gives each test its
 * own tree in a temporary directory. Most tests write through add() and compare the whole content
 * as one string from rows(), while durableRows() looks through a second registry handle to see
 * what has really been committed. Tables obtained from the tree are handed back with closeTable().
 */
#include "registry/RMTable.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "errors/RMExceptions.h"
#include "trace/RMTrace.h"
#include "registry/RMTree.h"
#include "trace_capture.h"

using namespace kelvo_rmf;
using namespace std::chrono_literals;

namespace {

// Reads text and id out of the error before releasing it, since err must not be used afterwards.
// The text is a separate allocation and is freed here; without an error the id is -1.
std::string messageOf(kelvo_base::CErrorException& e, int* pId = nullptr) {
  cu_error_t* err = e.getError();
  char* text = nullptr;
  cu_get_error_message_1(err, &text);
  std::string s = text != nullptr ? text : "";
  if (pId != nullptr) *pId = err != nullptr ? err->cu_error_id : -1;
  free(text);
  cu_rel_error_1(err);
  return s;
}

qz_value_t str(const char* s) {
  qz_value_t v;
  v.ptr_char = const_cast<char*>(s);
  return v;
}
qz_value_t i32(int32_t i) {
  qz_value_t v;
  v.val_uint64 = 0;
  v.val_int32 = i;
  return v;
}

// Tracing starts before the tree and stops after it is deleted, so the tree can trace during its
// whole life. The directory goes last, when nothing has it open.
struct RMTableTest : ::testing::Test {
  std::string dir;
  RMTree* tree = nullptr;
  RMColumn_t cols[3] = {{"Name", QZ_CHAR_PTR, SR_PRIMARY_KEY, nullptr, 0, nullptr},
                        {"Count", QZ_INT32, SR_STANDARD, nullptr, 0, nullptr},
                        {"Note", QZ_CHAR_PTR, SR_STANDARD, nullptr, 0, nullptr}};
  void SetUp() override {
    char t[] = "/tmp/rmtable_test.XXXXXX";
    dir = mkdtemp(t);
    kelvo_rmf3v::RMTraceInit();
    tree = new RMTree(dir.c_str());
  }
  void TearDown() override {
    delete tree;
    kelvo_rmf3v::RMTraceTerm();
    std::filesystem::remove_all(dir);
  }
  // Arguments after the count come in threes: column name, pointer to the value, type as int. Note
  // is left out and reads back as an empty string.
  static void add(RMBaseTable* t, const char* name, int32_t count) {
    qz_value_t n = str(name), c = i32(count);
    t->addRowV(2, "Name", &n, int(QZ_CHAR_PTR), "Count", &c, int(QZ_INT32));
  }
  // "name:count:note" of every row by index.
  static std::string rows(RMBaseTable* t) {
    std::string out;
    // The number of rows is not asked for. Reading one index past the end raises RMOperError, and
    // that ends the listing.
    for (int32_t i = 0;; ++i) {
      qz_value_t n, c, note;
      try {
        t->getFieldsByIndexV(i, 3, "Name", &n, "Count", &c, "Note", &note);
      } catch (RMOperError&) {
        return out;
      }
      out += std::string(out.empty() ? "" : " ") + n.ptr_char + ":" + std::to_string(c.val_int32) + ":" +
             note.ptr_char;
      // Strings read from a row are copies owned by the caller, freed once their text is in out.
      free(n.ptr_char);
      free(note.ptr_char);
    }
  }
};

TEST_F(RMTableTest, LocksAreReentrantAndOrdered) {
  RMTable* t = tree->createServerTable("/L", cols, 3);
  t->lock(RM_LOCK_EXCLUSIVE);
  t->lock(RM_LOCK_SHARED);  // inside exclusive: counted
  std::atomic<bool> got{false};
  // Locks belong to threads, so the competing request has to come from another one; from this
  // thread it would just be counted.
  std::thread other([&] {
    t->lock(RM_LOCK_SHARED);
    got = true;
    t->unlock();
  });
  // Two locks need two unlocks. This one takes back the inner shared lock, and the table stays
  // exclusive until the next.
  t->unlock();
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(got);  // still exclusive
  t->unlock();
  other.join();
  EXPECT_TRUE(got);

  // A shared holder cannot upgrade; another thread waits for the readers.
  t->lock(RM_LOCK_SHARED);
  // Waiting here would mean waiting for this thread's own shared lock, so the upgrade is refused
  // with an exception. The shared lock survives it and is what holds back the writer below.
  EXPECT_THROW(t->lock(RM_LOCK_EXCLUSIVE), RMTablesLockedShared);
  std::atomic<bool> wrote{false};
  std::thread writer([&] {
    t->lock(RM_LOCK_EXCLUSIVE);
    wrote = true;
    t->unlock();
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(wrote);
  t->unlock();
  writer.join();
  EXPECT_TRUE(wrote);

  try {
    t->unlock();  // never locked by this thread now
    FAIL();
  } catch (RMInternalError& e) {
    EXPECT_NE(messageOf(e).find("2645-030"), std::string::npos);
  }
  EXPECT_THROW(t->lock(RM_LOCK_NONE), RMInternalError);

  // More shared holders than the first holder array takes.
  std::atomic<int> holding{0};
  std::atomic<bool> release{false};
  std::vector<std::thread> readers;
  // No reader unlocks before release is set, so the count reaches 15 only if all of them hold the
  // lock at the same time.
  for (int k = 0; k < 15; ++k)
    readers.emplace_back([&] {
      t->lock(RM_LOCK_SHARED);
      ++holding;
      while (!release) std::this_thread::sleep_for(1ms);
      t->unlock();
    });
  while (holding < 15) std::this_thread::sleep_for(1ms);
  release = true;
  for (auto& r : readers) r.join();
  // Would block if a single reader's entry had been left behind.
  t->lock(RM_LOCK_EXCLUSIVE);  // all gone
  t->unlock();
  tree->closeTable(t);
}

TEST_F(RMTableTest, WritesDropUnknownColumnsAndRetryOnce) {
  RMTable* t = tree->createServerTable("/W", cols, 3);
  qz_value_t a = str("a"), one = i32(1), note = str("x");
  t->addRowV(3, "Name", &a, int(QZ_CHAR_PTR), "Count", &one, int(QZ_INT32), "Note", &note, int(QZ_CHAR_PTR));
  qz_value_t two = i32(2), absent = str(nullptr);
  // An unknown name is dropped and the rest written; an absent string becomes "".
  t->setFieldsByKeyV(str("a"), 3, "Count", &two, int(QZ_INT32), "Bogus", &two, int(QZ_INT32), "Note", &absent,
                     int(QZ_CHAR_PTR));
  // Bogus was skipped without an error, while Count and Note on either side of it were written.
  EXPECT_EQ(rows(t), "a:2:");
  t->setFieldByKey(str("a"), "Bogus", &one, QZ_INT32);  // nothing left: nothing written, no error
  EXPECT_EQ(rows(t), "a:2:");
  try {
    // A column named twice is not dropped like an unknown one but raises. Neither this call nor
    // the addRowV below changes the table, so the row is still a:2.
    t->setFieldsByIndexV(0, 2, "Count", &one, int(QZ_INT32), "Count", &two, int(QZ_INT32));
    FAIL();
  } catch (kelvo_base::CErrorException& e) {
    int id = 0;
    messageOf(e, &id);
    EXPECT_EQ(id, SR_DUPLICATE_COLUMN);
  }
  qz_value_t b = str("b");
  EXPECT_THROW(t->addRowV(3, "Name", &b, int(QZ_CHAR_PTR), "Count", &one, int(QZ_INT32), "Count", &two,
                          int(QZ_INT32)),
               kelvo_base::CErrorException);
  EXPECT_EQ(rows(t), "a:2:");
  try {
    qz_value_t v;
    // The table has a single row, so index 5 does not exist. The message must name the registry
    // call and carry its error number.
    t->getFieldByIndex(5, "Count", &v);
    FAIL();
  } catch (RMOperError& e) {
    std::string m = messageOf(e);
    EXPECT_NE(m.find("sr_get_fields_by_index"), std::string::npos) << m;
    EXPECT_NE(m.find("203"), std::string::npos) << m;
  }
  try {
    // In a selection an unknown column is an error, unlike in the writes above, where it is
    // dropped.
    t->select(nullptr, 0, "Nope == $I", 1);
    FAIL();
  } catch (RMOperError& e) {
    std::string m = messageOf(e);
    EXPECT_NE(m.find("2645-000"), std::string::npos) << m;
    EXPECT_NE(m.find("206"), std::string::npos) << m;
  }
  qz_value_t v;
  t->getFieldByKey(str("a"), "Count", &v);
  EXPECT_EQ(v.val_int32, 2);
  t->setFieldByIndex(0, "Count", &one, QZ_INT32);
  EXPECT_EQ(rows(t), "a:1:");
  tree->closeTable(t);
}

TEST_F(RMTableTest, SelectionsSubsetsAndMetadata) {
  RMTable* t = tree->createServerTable("/S", cols, 3);
  for (int k = 0; k < 8; ++k) add(t, ("r" + std::to_string(k)).c_str(), k);
  const char* names[] = {"Name"};
  // Rows 5, 6 and 7 pass the count and r6 is taken out by name, which leaves 2 rows with the one
  // requested column.
  RMBaseTable* sel = t->select(names, 1, "Count >= $I && Name != $S", 5, "r6");
  EXPECT_STREQ(sel->getTableName(), "");
  EXPECT_EQ(sel->getType(), RM_TABLE_LOCAL);
  // The result is a local table with an empty name. It counts as open in the tree until
  // closeTable().
  EXPECT_EQ(tree->isTableOpen("", RM_TABLE_LOCAL), 1);
  RMTableMetadata* md = sel->getMetadata(1);
  EXPECT_EQ(md->number_of_rows, 2);
  EXPECT_EQ(md->number_columns, 1);
  sel->freeMetadata(md);
  tree->closeTable(sel);
  EXPECT_EQ(tree->isTableOpen("", RM_TABLE_LOCAL), 0);

  // Two results are held at once, because a second call must not invalidate the first. Each has
  // its own freeMetadata(), and null is accepted.
  RMTableMetadata* first = t->getMetadata(1);
  RMTableMetadata* second = t->getMetadata(0);
  EXPECT_STREQ(first->column_definitions[0].name, "Name");  // still readable
  EXPECT_EQ(first->column_definitions[0].qualifier, SR_PRIMARY_KEY);
  EXPECT_EQ(second->number_of_rows, 8);
  // One change for each of the 8 rows added.
  EXPECT_EQ(second->table_change_counter, 8);
  t->freeMetadata(first);
  t->freeMetadata(second);
  t->freeMetadata(nullptr);
  tree->closeTable(t);

  // A cached table shows and empties only its subset.
  RMCachedTable* c = tree->openCachedTable("/S", 3, "Count > 5");
  EXPECT_EQ(rows(c), "r6:6: r7:7:");
  // The subset is joined to the condition, so r1 with count 1 is not reached. It is still there in
  // the final listing.
  c->deleteRows("Name == $S", "r1");  // outside the subset: kept
  add(c, "r9", 9);
  EXPECT_EQ(rows(c), "r6:6: r7:7: r9:9:");
  // Removes r6, r7 and r9, the rows with a count above 5; the server table keeps the other six.
  c->empty();
  EXPECT_EQ(rows(c), "");
  tree->invalidateCache("/S");
  tree->closeTable(c);
  t = tree->openServerTable("/S");
  EXPECT_EQ(rows(t), "r0:0: r1:1: r2:2: r3:3: r4:4: r5:5:");
  tree->closeTable(t);
}

TEST_F(RMTableTest, TransactionsApplyCommitAbort) {
  RMTable* tx = tree->createServerTable("/X", cols, 3);
  tree->closeTable(tx);
  tx = tree->openServerTable("/X", 2 | 4);
  add(tx, "a", 1);
  // The handle that made a pending change sees it before the commit.
  EXPECT_EQ(rows(tx), "a:1:");
  tx->applyChanges(0x100000002ull);
  tx->commitChanges();
  add(tx, "b", 2);
  // Takes back b, which came after the commit; a was committed and stays.
  tx->abortChanges();
  EXPECT_EQ(rows(tx), "a:1:");
  tree->closeTable(tx);
}

// Readers and writers on one table from several threads.
TEST_F(RMTableTest, ConcurrentReadersAndWriters) {
  RMTable* t = tree->createServerTable("/C", cols, 3);
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  // Threads 0 and 2 each add 30 rows under names of their own, giving the 60 checked at the end.
  // Threads 1 and 3 select and read meanwhile.
  for (int w = 0; w < 4; ++w)
    threads.emplace_back([&, w] {
      for (int k = 0; k < 30; ++k) {
        try {
          if (w % 2 == 0) {
            add(t, ("w" + std::to_string(w) + "_" + std::to_string(k)).c_str(), k);
          } else {
            RMBaseTable* s = t->select(nullptr, 0, "Count >= $I", k);
            tree->closeTable(s);
            qz_value_t v;
            // Row 0 may not exist until a writer has run, so this error is expected and not
            // counted as a failure.
            try {
              t->getFieldByIndex(0, "Count", &v);
            } catch (RMOperError&) {
            }
          }
        } catch (...) {
          ++failures;
        }
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures, 0);
  RMTableMetadata* md = t->getMetadata(0);
  EXPECT_EQ(md->number_of_rows, 60);
  t->freeMetadata(md);
  tree->closeTable(t);
}

TEST_F(RMTableTest, OperationsTraceEntryExitAndErrors) {
  RMTable* t = tree->createServerTable("/Tr", cols, 3);
  kelvo_base::CTraceComponent* c = kelvo_rmf::RMTraceAcquire();
  // The detail level belongs to the trace component, not to this test, so it is saved here and put
  // back before the release.
  unsigned char saved = c->getDetailArray()[1];
  struct Case {
    unsigned char level;
    std::vector<unsigned> ids;
  } cases[] = {{1, {0x228, 0x22a, 0x21c, 0x21f}}, {2, {0x229, 0x22a, 0x21d, 0x21f}}};
  int n = 0;
  // The two levels differ in the first id of each pair: 0x228 and 0x21c at level 1, 0x229 and
  // 0x21d at level 2. The names t0 and t1 keep the primary key unique between the rounds.
  for (const Case& k : cases) {
    c->getDetailArray()[1] = k.level;
    TraceCapture cap;
    add(t, ("t" + std::to_string(n++)).c_str(), 1);
    qz_value_t v;
    EXPECT_THROW(t->getFieldByIndex(99, "Count", &v), RMOperError);
    std::vector<unsigned> got;
    // Limits the comparison to one range of ids, so other records captured during the two calls do
    // not matter.
    for (unsigned id : cap.ids("_RMF"))
      if (id >= 0x218 && id <= 0x22b) got.push_back(id);
    EXPECT_EQ(got, k.ids) << int(k.level);
  }
  c->getDetailArray()[1] = saved;
  kelvo_rmf::RMTraceRelease();
  tree->closeTable(t);
}

}  // namespace

namespace {

// Rows of the table as another registry handle sees them (pending ones not).
int32_t durableRows(RMTree* tree, RMBaseTable* t) {
  sr_opaque_handle_t h = nullptr;
  // Returns -1 when the table cannot be opened or its metadata read, which no expected count
  // equals.
  if (sr_open_table_1(tree->getRegistryTree(), t->getFullPath(), 1, &h) != 0) return -1;
  sr_table_metadata_t* md = nullptr;
  int32_t n = sr_get_table_metadata_1(h, 0, &md) == 0 ? md->number_of_rows : -1;
  sr_free_table_metadata_1(md);
  sr_close_table_1(h);
  return n;
}

}  // namespace

TEST_F(RMTableTest, CachedTablesReadAndDeleteThroughTheirSubset) {
  RMCachedTable* c = tree->createCachedTable("/K", cols, 3, "Count == 1");
  // The middle row is really named $I, so its name looks like a parameter when it is later passed
  // as a value.
  for (const char* n : {"a", "$I", "b"}) add(c, n, 1);
  add(c, "z", 2);
  RMTableMetadata* md = c->getMetadata(0);
  EXPECT_EQ(md->number_of_rows, 3);
  c->freeMetadata(md);
  qz_value_t two = i32(2);
  c->setFieldByKey(str("b"), "Count", &two, QZ_INT32);
  // b now has count 2 and has left the subset, so it disappears from the cache but not from the
  // table below.
  EXPECT_EQ(rows(c), "a:1: $I:1:") << "a write re-selects the cache";
  // A parameter's text is not expanded again; rows outside the subset stay.
  c->deleteRows("Name == $S", "$I");
  c->deleteRows("Name == $S", "z");
  EXPECT_EQ(rows(c), "a:1:");
  c->empty();
  EXPECT_EQ(rows(c), "");
  EXPECT_EQ(durableRows(tree, c), 2) << "b and z are outside the subset";
  tree->closeTable(c);
}

TEST_F(RMTableTest, CachedTablesSyncExplicitly) {
  RMCachedTable* c = tree->createCachedTable("/Y", cols, 3, nullptr);
  c->sync();  // immediate, no transaction: nothing to do
  // A mode of 2 is not taken over: the table stays at 0, where a write is durable at once.
  c->setSyncMode(2);
  EXPECT_EQ(c->getSyncMode(), 0u);
  add(c, "a", 1);
  EXPECT_EQ(durableRows(tree, c), 1);
  c->setSyncMode(1);
  EXPECT_EQ(c->getSyncMode(), 1u);
  add(c, "b", 2);
  // The cached table shows its own pending row, while the second handle still counts 1.
  EXPECT_EQ(rows(c), "a:1: b:2:");
  EXPECT_EQ(durableRows(tree, c), 1) << "held until sync";
  c->setSyncMode(1);  // the current mode: no reopen, the pending row stays
  c->sync();
  EXPECT_EQ(durableRows(tree, c), 2);
  add(c, "c", 3);
  c->setSyncMode(0);  // leaving explicit mode syncs
  EXPECT_EQ(durableRows(tree, c), 3);
  // Back in mode 0, this row needs no sync() to be seen from outside.
  add(c, "d", 4);
  EXPECT_EQ(durableRows(tree, c), 4);
  tree->closeTable(c);
}
