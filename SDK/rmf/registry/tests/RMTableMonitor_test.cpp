/*
 * Checks change monitors: selections registered on a table under an id, which report rows that
 * enter or leave the set they describe. Writes to the table lead to the callback record(), which
 * appends short strings to the fixture's got vector, and take() reads and empties it between
 * steps. The last number of a report is 0 for a row leaving by an update, 1 for one entering by an
 * update, 2 for an added row and 3 for a deleted one. Immediate tables report during the write;
 * transactional ones queue until deliverChangeList(0).
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "CException.h"
#include "registry/RMTable.h"
#include "trace/RMTrace.h"
#include "registry/RMTree.h"

using namespace kelvo_rmf;

namespace {

// The value borrows the pointer, so the string must outlive the call that uses it.
qz_value_t str(const char* s) {
  qz_value_t v;
  v.ptr_char = const_cast<char*>(s);
  return v;
}
qz_value_t i32(int32_t i) {
  qz_value_t v;
  // Clears the whole 8 bytes first, as the 32-bit member sets just a part of them.
  v.val_uint64 = 0;
  v.val_int32 = i;
  return v;
}

// Every report as "key:id:type", in delivery order.
void record(void* token, qz_value_t* pKey, rm_match_set_change_t* pChanges, uint32_t count) {
  auto* out = static_cast<std::vector<std::string>*>(token);
  for (uint32_t k = 0; k < count; ++k)
    out->push_back(std::string(pKey->ptr_char) + ":" + std::to_string(pChanges[k].rm_match_set_id) + ":" +
                   std::to_string(int(pChanges[k].rm_change_type)));
}

struct RMTableMonitorTest : ::testing::Test {
  std::string dir;
  RMTree* tree = nullptr;
  std::vector<std::string> got;
  RMColumn_t cols[3] = {{"Name", QZ_CHAR_PTR, SR_PRIMARY_KEY, nullptr, 0, nullptr},
                        {"Count", QZ_INT32, SR_STANDARD, nullptr, 0, nullptr},
                        {"Note", QZ_CHAR_PTR, SR_STANDARD, nullptr, 0, nullptr}};
  void SetUp() override {
    char t[] = "/tmp/rmmonitor_test.XXXXXX";
    dir = mkdtemp(t);
    kelvo_rmf3v::RMTraceInit();
    tree = new RMTree(dir.c_str());
  }
  void TearDown() override {
    delete tree;
    kelvo_rmf3v::RMTraceTerm();
    std::filesystem::remove_all(dir);
  }
  // The tree shares an open table by name, so the created object is closed first; the open then
  // makes a new one with the wanted mode. The callback keeps the address of got, which as a
  // fixture member outlives the table.
  RMTable* open(uint32_t mode) {
    tree->closeTable(tree->createServerTable("/M", cols, 3));
    RMTable* t = tree->openServerTable("/M", mode);
    t->setChangeCallback(record, &got);
    return t;
  }
  static void add(RMBaseTable* t, const char* name, int32_t count) {
    qz_value_t n = str(name), c = i32(count);
    t->addRowV(2, "Name", &n, int(QZ_CHAR_PTR), "Count", &c, int(QZ_INT32));
  }
  static void setCount(RMBaseTable* t, const char* name, int32_t count) {
    qz_value_t c = i32(count);
    t->setFieldByKey(str(name), "Count", &c, QZ_INT32);
  }
  // Leaves an empty vector in the same object, so the address given to the callback stays valid.
  std::vector<std::string> take() { return std::exchange(got, {}); }
};

using V = std::vector<std::string>;

TEST_F(RMTableMonitorTest, ChangesEnterAndLeaveTheSetAtOnce) {
  RMTable* t = open(3);
  // Monitor 7 is not registered for additions, so b with 20 is in its set from the start but is
  // reported just by monitor 8, whose blank selection takes in every row.
  t->addChangeMonitor("Count > 10", 7, RM_MATCH_SET_REMOVE);
  t->addChangeMonitor("  ", 8, RM_MATCH_SET_ADD);
  add(t, "a", 5);
  add(t, "b", 20);
  EXPECT_EQ(take(), (V{"a:8:2", "b:8:2"}));
  struct Case {
    const char* row;
    int32_t to;
    V want;
  } cases[] = {
      {"a", 20, {"a:7:1"}}, {"a", 5, {"a:7:0"}}, {"b", 30, {}}, {"a", 6, {}}, {"a", 11, {"a:7:1"}},
  };
  // The cases build on each other: a goes 5, 20, 5, 6, 11 and b goes 20, 30. A report comes when
  // the limit of 10 is crossed, not when the value merely changes, so b to 30 and a to 6 give
  // none.
  for (const Case& c : cases) {
    setCount(t, c.row, c.to);
    EXPECT_EQ(take(), c.want) << c.row << " to " << c.to;
  }
  // A column no monitor watches: no report.
  qz_value_t note = str("x");
  t->setFieldByKey(str("a"), "Note", &note, QZ_CHAR_PTR);
  qz_value_t zero = i32(0);
  t->setFieldByIndex(0, "Count", &zero, QZ_INT32);
  EXPECT_EQ(take(), (V{"a:7:0"})) << "by index, the key is read with the row";
  // Both rows of a set deleted: one report per row with its key.
  setCount(t, "a", 12);
  take();
  t->deleteRows("Count > 0");
  EXPECT_EQ(take(), (V{"a:8:3", "a:7:3", "b:8:3", "b:7:3"})) << "newest monitor first";

  char** names = nullptr;
  qz_data_type_t* types = nullptr;
  uint32_t n = 0;
  // The watched columns are the key plus those the selections use, so Note is absent. The name
  // array and the type array are each released with one free().
  t->getCMAttrNames(&names, &types, &n);
  ASSERT_EQ(n, 2u);
  EXPECT_STREQ(names[0], "Name");
  EXPECT_STREQ(names[1], "Count");
  EXPECT_EQ(types[1], QZ_INT32);
  free(names);
  free(types);
  tree->closeTable(t);
}

TEST_F(RMTableMonitorTest, AdditionMonitorsAloneIgnoreDeletes) {
  RMTable* t = open(3);
  t->addChangeMonitor(nullptr, 1, RM_MATCH_SET_ADD);
  add(t, "a", 1);
  t->deleteRows("Count == 1");
  EXPECT_EQ(take(), (V{"a:1:2"}));
  // One monitor with the remove flag turns on delete reports for the table, and monitor 1 then
  // gets them too. Row b with 1 is in its set alone, while c with 2 is in both.
  t->addChangeMonitor("Count > 1", 2, RM_MATCH_SET_REMOVE);
  add(t, "b", 1);
  add(t, "c", 2);
  take();
  t->deleteRows(nullptr);
  EXPECT_EQ(take(), (V{"b:1:3", "c:2:3", "c:1:3"}));
  tree->closeTable(t);
}

TEST_F(RMTableMonitorTest, TransactionsQueuePerRowAndDeliverOnceAfterCommit) {
  RMTable* t = open(2 | 4);
  t->addChangeMonitor("Count > 10", 7, RM_MATCH_SET_REMOVE | RM_MATCH_SET_ADD);
  add(t, "a", 5);    // not in the set
  add(t, "b", 20);   // added in the set ...
  t->deleteRows("Name == 'b'");  // ... and gone again: nothing
  setCount(t, "a", 20);  // enters ...
  setCount(t, "a", 1);   // ... and leaves: nothing
  add(t, "c", 1);
  // The queue keeps the net effect per row. c was outside the set when added, so it ends as one
  // entry by update (1), not as an addition (2).
  setCount(t, "c", 50);  // enters and stays
  EXPECT_TRUE(got.empty()) << "nothing is reported before delivery";
  t->deliverChangeList(1);
  EXPECT_TRUE(got.empty()) << "a transactional table is delivered by its owner";
  t->applyChanges(1);
  t->commitChanges();
  // The argument decides here: 1 left the queue untouched above, 0 hands it out. A second call
  // finds it empty, so no change is reported twice.
  t->deliverChangeList(0);
  EXPECT_EQ(take(), (V{"c:7:1"}));
  t->deliverChangeList(0);
  EXPECT_TRUE(got.empty());

  // An abort discards the queue; removing a monitor drops its records.
  setCount(t, "a", 30);
  t->abortChanges();
  t->deliverChangeList(0);
  EXPECT_TRUE(got.empty());
  t->addChangeMonitor(nullptr, 9, RM_MATCH_SET_ADD);
  // d matches monitors 7 and 9, so two records are queued. Removing 9 before delivery leaves the
  // one for 7, and removing an id that does not exist is not an error.
  add(t, "d", 40);
  t->removeChangeMonitor(9);
  t->removeChangeMonitor(12345);
  t->commitChanges();
  t->deliverChangeList(0);
  EXPECT_EQ(take(), (V{"d:7:2"}));
  tree->closeTable(t);
}

TEST_F(RMTableMonitorTest, BadSelectionsRaiseAndKeepTheOtherMonitors) {
  RMTable* t = open(3);
  t->addChangeMonitor("Count > 10", 7, RM_MATCH_SET_REMOVE);
  // An unknown column, an incomplete expression and a field of a column that is not structured.
  // None may leave id 8 behind or disturb monitor 7, which the reports below confirm.
  for (const char* bad : {"Missing > 1", "Count >", "Count.Field == 1"})
    EXPECT_THROW(t->addChangeMonitor(bad, 8, RM_MATCH_SET_REMOVE), kelvo_base::CErrorException) << bad;
  EXPECT_THROW(t->addChangeMonitor(nullptr, 7, RM_MATCH_SET_ADD), kelvo_base::CErrorException) << "id in use";
  add(t, "a", 1);
  setCount(t, "a", 11);
  EXPECT_EQ(take(), (V{"a:7:1"}));
  t->removeChangeMonitor(7);
  setCount(t, "a", 1);
  EXPECT_TRUE(got.empty());
  char** names = nullptr;
  qz_data_type_t* types = nullptr;
  // Starts at 1 so that the check for 0 proves the call wrote it. Without monitors not even the
  // key column is listed.
  uint32_t n = 1;
  t->getCMAttrNames(&names, &types, &n);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(names, nullptr);
  tree->closeTable(t);
}

// Fields of a structured-data column resolve through its definition.
TEST_F(RMTableMonitorTest, StructuredDataFieldsResolve) {
  // Allocates one field beyond the struct, which counts on the struct itself having room for the
  // first. The elements of the row values below are sized the same way.
  auto* def = static_cast<sr_sd_def_t*>(calloc(1, sizeof(sr_sd_def_t) + sizeof(sr_sd_field_t)));
  def->number_of_fields = 2;
  def->fields[0] = {QZ_CHAR_PTR, const_cast<char*>("Host")};
  def->fields[1] = {QZ_INT32, const_cast<char*>("Port")};
  RMColumn_t sdCols[2] = {{"Name", QZ_CHAR_PTR, SR_PRIMARY_KEY, nullptr, 0, nullptr},
                          {"Addr", QZ_SD_PTR, SR_STANDARD, nullptr, 0, def}};
  tree->closeTable(tree->createServerTable("/S", sdCols, 2));
  RMTable* t = tree->openServerTable("/S", 3);
  t->setChangeCallback(record, &got);
  t->addChangeMonitor("Addr.Port == 80", 3, RM_MATCH_SET_ADD);
  EXPECT_THROW(t->addChangeMonitor("Addr.Nope == 80", 4, RM_MATCH_SET_ADD), kelvo_base::CErrorException);
  // Elements are matched to the definition by position, so Port is element 1. Port 80 satisfies
  // the selection and 81 does not, which leaves a single report.
  for (int32_t port : {80, 81}) {
    auto* sd = static_cast<qz_structured_data_t*>(calloc(1, sizeof(qz_structured_data_t) + sizeof(qz_sd_element_t)));
    sd->element_count = 2;
    sd->elements[0].data_type = QZ_CHAR_PTR;
    sd->elements[0].value.ptr_char = const_cast<char*>("h");
    sd->elements[1].data_type = QZ_INT32;
    sd->elements[1].value.val_int32 = port;
    std::string key = "r" + std::to_string(port);
    qz_value_t n = str(key.c_str()), a;
    a.ptr_sd = sd;
    t->addRowV(2, "Name", &n, int(QZ_CHAR_PTR), "Addr", &a, int(QZ_SD_PTR));
    free(sd);
  }
  EXPECT_EQ(take(), (V{"r80:3:2"}));
  tree->closeTable(t);
  free(def);
}

}  // namespace
