/*
 * Checks the event row, a fixed-size record with one slot per known attribute, from filling it by
 * name to sending it through a pipe. A slot's position is the attribute's index, and its own index
 * field holds that position when set and -1 when not. The extraction tests build an events vector,
 * decode it with qel_preprocessStream and let qel_evt_getEventTableRow fill a row from one event.
 * Rows collect values until they are reset, so several tests depend on the order of their calls.
 */
#include "decoder/qel_event.h"

#include <gtest/gtest.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "dvs_vector_builder.h"
#include "decoder/qel_dec.h"

namespace {

// Owns one full-width row and frees it on scope exit, also when a failed ASSERT leaves the test
// early.
struct Row {
  qel_evt_table_row_t* r = qel_evt_createTableRow(QEL_EVT_ATTR_NUM);
  ~Row() { qel_evt_deleteTableRow(r); }
};

TEST(EventRowTest, AttributeNamesAndIndexes) {
  // Name and index lookups must be inverses over the valid range, 0 to 82.
  for (int32_t i = 0; i < QEL_EVT_ATTR_NUM; ++i)
    EXPECT_EQ(qel_evt_getTableAttributeIndex(qel_evt_getTableAttributeName(i)), i);
  EXPECT_STREQ(qel_evt_getTableAttributeName(3), "pub.DomainName");
  EXPECT_STREQ(qel_evt_getTableAttributeName(82), "correlation/send/bcAppFaultEvent");
  EXPECT_EQ(qel_evt_getTableAttributeName(83), nullptr);
  EXPECT_EQ(qel_evt_getTableAttributeName(-1), nullptr);
  EXPECT_EQ(qel_evt_getTableAttributeIndex("status/nothing"), -1);
  EXPECT_EQ(qel_evt_getTableAttributeIndex(nullptr), -1);
  std::string longName = std::string("request/desiredStatus/timestamp") + std::string(20, 'x');
  EXPECT_EQ(qel_evt_getTableAttributeIndex(longName.c_str()), -1);
}

TEST(EventRowTest, SettingAndReading) {
  Row row;
  // An unknown attribute name gives -1, while a null row or name gives -2. Neither changes the
  // row.
  EXPECT_EQ(qel_evt_addTableCol(row.r, "no/such", 1, "x"), -1);
  EXPECT_EQ(row.r->colUsed, 0);
  EXPECT_EQ(qel_evt_addTableCol(row.r, nullptr, 1, "x"), -2);
  EXPECT_EQ(qel_evt_addTableCol(nullptr, "status/observed", 1, "x"), -2);
  EXPECT_EQ(qel_evt_addTableCol(row.r, "status/observed", 1, "first"), 0);
  // Setting a column again replaces its values without counting it twice, and a null text is
  // stored as an empty one.
  EXPECT_EQ(qel_evt_addTableCol(row.r, "status/observed", -1, nullptr), 0);
  EXPECT_EQ(row.r->colUsed, 1);
  EXPECT_EQ(qel_evt_getTableRowIntVal(row.r, 26), -1);
  EXPECT_STREQ(qel_evt_getTableRowStrVal(row.r, 26), "");
  std::string big(2000, 'q');
  EXPECT_EQ(qel_evt_setTableRowStrVal(row.r, 26, big.c_str()), 0);
  // The text field has 1024 bytes, so 2000 characters are cut to 1023 plus the closing zero.
  EXPECT_EQ(strlen(qel_evt_getTableRowStrVal(row.r, 26)), 1023u);
  EXPECT_EQ(qel_evt_setTableRowStrVal(row.r, 25, "x"), -1);  // unset
  EXPECT_EQ(qel_evt_setTableRowStrVal(row.r, 26, nullptr), -1);
  // Column 0 is in range but unset, and it answers like the two indexes out of range. Since a set
  // column may hold -1 too, as above, it is the null text that tells an unset column apart.
  for (int32_t at : {-1, 0, 83}) {
    EXPECT_EQ(qel_evt_getTableRowIntVal(row.r, at), -1);
    EXPECT_EQ(qel_evt_getTableRowStrVal(row.r, at), nullptr);
  }
  EXPECT_EQ(qel_evt_getTableRowStrValByName(row.r, "status/observed"), qel_evt_getTableRowStrVal(row.r, 26));
  EXPECT_EQ(qel_evt_getTableRowStrValByName(row.r, "status/desired"), nullptr);

  // One column is already set, so this pass adds 82 new ones and overwrites index 26, which ends
  // at exactly 83.
  for (int32_t i = 0; i < QEL_EVT_ATTR_NUM; ++i)
    EXPECT_EQ(qel_evt_addTableCol(row.r, QEL_EVT_ATTR_TABLE[i], i, nullptr), 0);
  EXPECT_EQ(row.r->colUsed, QEL_EVT_ATTR_NUM);
  EXPECT_EQ(qel_evt_addTableCol(row.r, "status/observed", 1, "x"), -2);  // full, even for a set column
  qel_evt_resetTableRow(row.r);
  EXPECT_EQ(row.r->colUsed, 0);
  EXPECT_EQ(qel_evt_getTableRowIntVal(row.r, 5), -1);
  EXPECT_EQ(qel_evt_addTableCol(row.r, "status/observed", 1, "x"), 0);
}

TEST(EventRowTest, PrintableForm) {
  Row row;
  qel_evt_addTableCol(row.r, "cols.EventFamily", 5, "");
  char buffer[QEL_EVT_PRINTABLE_SIZE];
  char* p = buffer;
  qel_evt_getPrintableTableRow(row.r, &p);
  EXPECT_STREQ(buffer, "name: cols.EventFamily str:  int: 5 | ");
  qel_evt_addTableCol(row.r, "cols.EventType", -3, "t");
  // p still points at the start of buffer, so the second call writes the whole row again instead
  // of appending to the first text.
  qel_evt_getPrintableTableRow(row.r, &p);
  EXPECT_STREQ(buffer, "name: cols.EventFamily str:  int: 5 | name: cols.EventType str: t int: -3 | ");

  std::string text(1000, 'v');
  // Each of these columns prints more than 1000 characters, so three fit into the 4095 available
  // and a fourth does not. A column without room is left out whole.
  for (int32_t i = 2; i < 10; ++i) qel_evt_addTableCol(row.r, QEL_EVT_ATTR_TABLE[i], 0, text.c_str());
  qel_evt_getPrintableTableRow(row.r, &p);
  std::string out(buffer);
  EXPECT_LE(out.size(), 4095u);
  EXPECT_EQ(out.substr(out.size() - 3), " | ");  // never cut inside a column
  EXPECT_NE(out.find("pub.EventCategory"), std::string::npos);  // estimate 3242 passes
  EXPECT_EQ(out.find("pub.EventReason"), std::string::npos);     // 4292 does not
  // A null output pointer, or a pointer to null, must simply be tolerated.
  qel_evt_getPrintableTableRow(row.r, nullptr);
  char* none = nullptr;
  qel_evt_getPrintableTableRow(row.r, &none);
}

TEST(EventRowTest, ColumnCountIsClampedAndPipeRowsAreEnded) {
  qel_evt_table_row_t* r = qel_evt_createTableRow(500);
  EXPECT_EQ(r->colNum, QEL_EVT_ATTR_NUM);
  qel_evt_deleteTableRow(r);
  // A row read from outside with a wild column count and texts without their zero.
  auto* raw = static_cast<qel_evt_table_row_t*>(malloc(sizeof(qel_evt_table_row_t)));
  // Filling with 'A' leaves no zero byte in any name or text, so a plain strlen would run from one
  // field into the next.
  memset(raw, 'A', sizeof *raw);
  raw->colNum = 0x7FFFFFFF;
  // Makes column 4 count as set, since its index now equals its position. The other columns keep a
  // meaningless index.
  raw->colTable[4].index = 4;
  char buffer[QEL_EVT_PRINTABLE_SIZE];
  char* p = buffer;
  qel_evt_getPrintableTableRow(raw, &p);
  EXPECT_LE(strlen(buffer), 4095u);
  EXPECT_EQ(strlen(qel_evt_getTableRowStrVal(raw, 4)), 1023u);
  // The column is set, but its name is still a run of 'A', so the lookup by name finds nothing.
  EXPECT_EQ(qel_evt_getTableRowStrValByName(raw, "pub.EventCategory"), nullptr);
  qel_evt_resetTableRow(raw);
  // A negative count must be handled as well as one that is far too large.
  raw->colNum = -7;
  qel_evt_resetTableRow(raw);
  EXPECT_EQ(qel_evt_getTableRowIntVal(raw, 0), -1);
  free(raw);
}

// Column ids of the engine's event table, as the variable table names them.
constexpr int32_t kFamily = 0x10, kType = 0x12, kResource = 0x15;
constexpr int32_t kGroupType = 0x20, kGroupQual = 0x23, kGroupInt = 0x24, kGroupStr = 0x27;

class EventExtraction : public ::testing::TestWithParam<std::tuple<bool, bool>> {
 protected:
  // The vector refers to its table columns by number. These entries give the numbers the names the
  // extraction goes by, so they must be in place before a vector is decoded.
  static void SetUpTestSuite() {
    dvsSetTableVar(kFamily, 0x11, "cols.EventFamily");
    dvsSetTableVar(kType, 0x11, "cols.EventType");
    dvsSetTableVar(kResource, 0x11, "cols.ResourceName");
    dvsSetTableVar(kGroupType, 0x11, "cols.VarType");
    dvsSetTableVar(kGroupQual, 0x11, "cols.VarQualifier");
    dvsSetTableVar(kGroupInt, 0x11, "cols.VarInt");
    dvsSetTableVar(kGroupStr, 0x11, "cols.VarString");
  }
};

std::vector<char> eventsVector(bool other, bool ebcdic) {
  DvsBuilder b(other, ebcdic);
  b.header();
  // 1 cluster, 2 status/observed, 3 old_pub/status/observed, 4 Online, 5 res1
  b.dictionary({"cluster1", "status/observed", "old_pub/status/observed", "Online", "res1"});
  DvsBuilder::Table t;
  t.id = 3;
  t.fixedCols = {{kFamily, 0}, {kType, 0}, {kResource, 0}};
  // Each repeated group lists its values in this order: type, qualifier, integer, string.
  // Qualifier and string are dictionary positions, with 0 for no text.
  t.varCols = {kGroupType, kGroupQual, kGroupInt, kGroupStr};
  t.rows = {{{1, 2, 5}, {{4, 2, 512, 4}, {0x10027, 3, 4, 0}, {0x10011, 0, 7, 4}, {4, 0, 1, 4}}},
            {{8, 9, 5}, {{0x10011, 0, 70, 0}}}};
  b.eventTable(t, 1, 42);
  return b.bytes();
}

TEST_P(EventExtraction, RowsFromADecodedEventsVector) {
  auto [other, ebcdic] = GetParam();
  std::vector<char> v = eventsVector(other, ebcdic);
  // As the publishers do: a private copy, decoded, rows extracted, then freed in order.
  InputStream* copy = qel_allocateStreamFromBuffer(v.data(), static_cast<int32_t>(v.size()));
  CompleteStream* cs = qel_preprocessStream(copy->start, static_cast<int32_t>(v.size()), nullptr);
  ASSERT_NE(cs, nullptr);
  Row row;
  // Group {4, 2, 512, 4} takes its attribute name from qualifier 2, "status/observed", and so
  // lands in column 26 with 512 and "Online". Group {0x10011, 0, 7, 4} has no qualifier; its type
  // written in hexadecimal, "10011", is the name of column 53.
  qel_evt_getEventTableRow(cs, row.r, 0, 0);
  EXPECT_STREQ(qel_evt_getTableRowStrVal(row.r, 3), "cluster1");
  EXPECT_EQ(qel_evt_getTableRowIntVal(row.r, 0), 1);
  EXPECT_EQ(qel_evt_getTableRowIntVal(row.r, 1), 2);
  EXPECT_EQ(qel_evt_getTableRowIntVal(row.r, 26), 512);  // type 4: named by its qualifier
  EXPECT_STREQ(qel_evt_getTableRowStrVal(row.r, 26), "Online");
  EXPECT_EQ(qel_evt_getTableRowIntVal(row.r, 27), 4);  // type 0x10027
  EXPECT_EQ(qel_evt_getTableRowIntVal(row.r, 53), 7);  // "10011"
  EXPECT_STREQ(qel_evt_getTableRowStrVal(row.r, 53), "Online");
  // The six are the cluster name, family, type and the three groups kept. The resource column of
  // the event adds none.
  EXPECT_EQ(row.r->colUsed, 6);  // the type-4 group without a text qualifier is dropped

  // The next event without a reset keeps what it does not overwrite.
  qel_evt_getEventTableRow(cs, row.r, 0, 1);
  // This event has a single group, {0x10011, 0, 70, 0}. It replaces both values of column 53, the
  // text with an empty one, while the 512 in column 26 is left from the event before.
  EXPECT_EQ(qel_evt_getTableRowIntVal(row.r, 0), 8);
  EXPECT_EQ(qel_evt_getTableRowIntVal(row.r, 53), 70);
  EXPECT_STREQ(qel_evt_getTableRowStrVal(row.r, 53), "");
  EXPECT_EQ(qel_evt_getTableRowIntVal(row.r, 26), 512);

  qel_evt_resetTableRow(row.r);
  qel_evt_getEventTableRow(cs, row.r, 0, 2);  // past the last row
  qel_evt_getEventTableRow(cs, row.r, 1, 0);  // no such table
  EXPECT_EQ(row.r->colUsed, 0);
  qel_evt_getEventTableRow(cs, row.r, 0, -4);  // reads row 0
  EXPECT_EQ(qel_evt_getTableRowIntVal(row.r, 0), 1);
  qel_deleteCStream(cs);
  qel_deleteStream(copy);
}

// Uses the fixture for its column names alone. GetParam must not be called here, as a TEST_F has
// no parameter.
TEST_F(EventExtraction, EveryHexNamedGroupLandsAtItsAttribute) {
  // Groups typed by each attribute name that reads as a hexadecimal number,
  // and a few types whose text names no attribute.
  std::vector<std::pair<uint32_t, int32_t>> typed;
  for (int32_t i = 0; i < QEL_EVT_ATTR_NUM; ++i) {
    const char* name = QEL_EVT_ATTR_TABLE[i];
    char* end = nullptr;
    unsigned long v = strtoul(name, &end, 16);
    // strtoul stops at the first character that is not a hexadecimal digit, so a name qualifies
    // when the whole of it was consumed.
    if (*end == 0) typed.emplace_back(static_cast<uint32_t>(v), i);
  }
  // Guards the filter above: with an empty list the checks below would pass without testing
  // anything.
  ASSERT_EQ(typed.size(), 13u);
  DvsBuilder b;
  b.header();
  b.dictionary({"cluster1"});
  DvsBuilder::Table t;
  t.varCols = {kGroupType, kGroupQual, kGroupInt};
  DvsBuilder::Row r;
  // The value 1000 + at differs for each attribute, so a group that lands in the wrong column is
  // noticed.
  for (auto& [type, at] : typed) r.repeats.push_back({type, 0, static_cast<uint32_t>(1000 + at)});
  for (uint32_t other : {0x2u, 0x10016u, 0x10020u, 0x10027u, 0x100u}) r.repeats.push_back({other, 0, 1});
  t.rows = {r};
  b.eventTable(t, 1, 0);
  std::vector<char> v = b.bytes();
  CompleteStream* cs = qel_preprocessStream(v.data(), static_cast<int32_t>(v.size()), nullptr);
  ASSERT_NE(cs, nullptr);
  Row row;
  qel_evt_getEventTableRow(cs, row.r, 0, 0);
  for (auto& [type, at] : typed) {
    EXPECT_EQ(qel_evt_getTableRowIntVal(row.r, at), 1000 + at) << std::hex << type;
    EXPECT_STREQ(row.r->colTable[at].name, QEL_EVT_ATTR_TABLE[at]);
  }
  EXPECT_EQ(row.r->colUsed, 1 + 13);  // the cluster name and the typed groups only
  qel_deleteCStream(cs);
}

INSTANTIATE_TEST_SUITE_P(ByteOrderAndCharset, EventExtraction,
                         ::testing::Combine(::testing::Bool(), ::testing::Bool()));

TEST(EventPipeTest, RowCrossesAPipeWholeAndReadsAtItsOffsets) {
  Row row;
  qel_evt_addTableCol(row.r, "cols.EventFamily", 17, "fam");
  qel_evt_addTableCol(row.r, "correlation/send/bcAppFaultEvent", -2, "last");
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // The reader takes the record in pieces, as a pipe may hand it over.
  std::vector<unsigned char> got(sizeof(qel_evt_table_row_t));
  // The record is larger than a usual 64 KiB pipe buffer, so one process writing it all before
  // reading would block. A child does the writing.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(fds[0]);
    const char* p = reinterpret_cast<const char*>(row.r);
    size_t left = sizeof(qel_evt_table_row_t);
    while (left > 0) {
      ssize_t n = write(fds[1], p, left);
      if (n <= 0) _exit(1);
      p += n;
      left -= static_cast<size_t>(n);
    }
    // _exit skips the exit handlers and stdio buffers copied from the parent, which would
    // otherwise run or be flushed a second time.
    _exit(0);
  }
  // With the parent's write end closed, read returns 0 if the child stops early. Left open, it
  // would wait forever.
  close(fds[1]);
  size_t have = 0;
  while (have < got.size()) {
    ssize_t n = read(fds[0], got.data() + have, got.size() - have);
    ASSERT_GT(n, 0);
    have += static_cast<size_t>(n);
  }
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_EQ(status, 0);
  // 8 bytes of header plus 83 columns of 1160 bytes. A column is 128 bytes of name, 1024 of text,
  // then the integer at 1152 and the index at 1156.
  ASSERT_EQ(got.size(), 96288u);
  // Copies the bytes out, so the offset need not be aligned for an int32_t.
  auto i32 = [&](size_t at) {
    int32_t v;
    memcpy(&v, &got[at], 4);
    return v;
  };
  auto text = [&](size_t at) { return std::string(reinterpret_cast<const char*>(&got[at])); };
  EXPECT_EQ(i32(0), 83);
  EXPECT_EQ(i32(4), 2);
  EXPECT_EQ(text(8), "cols.EventFamily");
  EXPECT_EQ(text(8 + 128), "fam");
  EXPECT_EQ(i32(8 + 1152), 17);
  EXPECT_EQ(i32(8 + 1156), 0);
  // Column 82 starts at 8 + 82 * 1160 = 95128.
  size_t last = 95128;
  EXPECT_EQ(text(last), "correlation/send/bcAppFaultEvent");
  EXPECT_EQ(text(last + 128), "last");
  EXPECT_EQ(i32(last + 1152), -2);
  EXPECT_EQ(i32(last + 1156), 82);
  EXPECT_EQ(i32(8 + 1160 * 5 + 1156), -1);  // unset
  // The record read back is a row the operations accept.
  auto* back = reinterpret_cast<qel_evt_table_row_t*>(got.data());
  EXPECT_STREQ(qel_evt_getTableRowStrValByName(back, "correlation/send/bcAppFaultEvent"), "last");
}

}  // namespace
