/*
 * Checks the decoder's table queries, cell reads and cursor moves against one small table built in
 * memory. Fixture wires a stream, a descriptor and a cursor together by hand, and the tests then
 * move that cursor or set its counters directly. A negative num_blk puts the cursor in the fixed
 * columns; from 0 up it numbers a repeat of the variable columns.
 */
#include "decoder/qel_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/qel_memory.h"

namespace {

// A complete stream over host-order words with one table of 3 fixed and 2
// variable columns whose rows are described by hand.
struct Fixture {
  std::vector<int32_t> words;
  CompleteStream* cs;
  TableDesc* t;
  Cursor* cr;

  explicit Fixture(uint32_t rows = 4) : words(64) {
    // Each word holds its own byte offset, so a cell's value tells where it was read: word 18
    // holds 0x48.
    for (size_t i = 0; i < words.size(); ++i) words[i] = static_cast<int32_t>(i * 4);
    cs = qel_createCStream(0, nullptr);
    // The stream points straight into words, so the vector must not be resized while the fixture
    // lives.
    cs->os->start = cs->os->input = reinterpret_cast<char*>(words.data());
    cs->os->eof = cs->os->start + 4 * words.size();
    t = qel_createTableDesc(static_cast<int32_t>(rows), 5, 0x30);
    auto* fix = static_cast<int32_t*>(qel_malloc(3 * sizeof(int32_t)));
    auto* quals = static_cast<char**>(qel_malloc(3 * sizeof(char*)));
    auto* var = static_cast<int32_t*>(qel_malloc(2 * sizeof(int32_t)));
    fix[0] = 0x2B;
    fix[1] = 0x2C;
    fix[2] = 0x2E;
    quals[1] = reinterpret_cast<char*>(static_cast<uintptr_t>(7));
    var[0] = 0x31;
    var[1] = 0x32;
    qel_addTableDescEntryMaps(t, 3, fix, quals, 2, var);
    // Row 0 has two repeats of the variable columns from 0x50; the other rows have none. The fixed
    // cells start at 0x40 in every row.
    for (uint32_t r = 0; r < rows; ++r) qel_setTableDescRowDesc(t, r, 0x40, r == 0 ? 2 : 0, r == 0 ? 0x50 : 0x40);
    cs->tables = qel_add_refentry(cs->tables, t);
    cr = qel_createCursor(cs);
    // A new cursor is bound to no table, so the descriptor is set by hand.
    cr->tds = t;
  }
  ~Fixture() {
    qel_deleteCursor(cr);
    qel_deleteCStream(cs);
  }
  CellEntry cell() {
    CellEntry c;
    qel_accessEntryByCursor(cr, &c);
    return c;
  }
};

TEST(TableTest, DescriptorQueries) {
  Fixture f;
  EXPECT_EQ(qel_getTableNumber(f.cs), 1);
  EXPECT_EQ(qel_getTableDesc(f.cs, 0), f.t);
  EXPECT_EQ(qel_getTableDesc(f.cs, 1), nullptr);
  EXPECT_EQ(qel_getTableDesc(f.cs, -1), nullptr);
  EXPECT_EQ(qel_getTableRowNumber(f.cs, 0), 4);
  EXPECT_EQ(qel_getTableRowNumber(f.cs, 3), 0);
  EXPECT_EQ(qel_getTableFixColNumber(f.cr), 3);
  EXPECT_EQ(qel_getTableVarColNumber(f.cr), 2);
  EXPECT_EQ(qel_getTableNumber(nullptr), -1);
  qel_deleteCursor(nullptr);
  qel_deleteTableDesc(nullptr);
}

TEST(TableTest, CellsAreReadAtTheirOffsets) {
  Fixture f;
  f.cr->col_cnt = 2;
  CellEntry c = f.cell();
  // Fixed column 2 lies at 0x40 + 2 * 4 = 0x48.
  EXPECT_EQ(c.act_entry, 0x48);
  EXPECT_EQ(c.col_id, 0x2E);
  EXPECT_EQ(c.is_string, 0);
  f.cr->col_cnt = 1;
  EXPECT_EQ(QEL_QUALIFIER_INDEX(f.cell().qualifier), 7u);
  f.cr->col_cnt = 0;
  EXPECT_EQ(f.cell().is_string, 1);
  qel_cursorFirstVarRpt(f.cr);
  qel_cursorNextVarRpt(f.cr);
  qel_cursorNextVarCol(f.cr);
  c = f.cell();
  // Repeat 1, column 1 of a two-column group lies at 0x50 + (1 * 2 + 1) * 4 = 0x5C.
  EXPECT_EQ(c.act_entry, 0x5C);
  EXPECT_EQ(c.qualifier, nullptr);
  EXPECT_EQ(c.col_id, 0x32);
  // Off the table: an empty cell, nothing read.
  qel_cursorNextVarCol(f.cr);
  EXPECT_EQ(f.cell().col_id, 0);
  f.cr->row_cnt = 9;
  EXPECT_EQ(f.cell().act_entry, 0);
}

// Successful moves answer 1, except that steps back over columns and rows answer -1; 0 means there
// is no valid place to land on.
TEST(TableTest, Navigation) {
  Fixture f;
  Cursor* cr = f.cr;
  EXPECT_EQ(qel_cursorPrevRow(cr), 0);
  EXPECT_EQ(cr->row_cnt, 0u);
  EXPECT_EQ(cr->num_blk, -1);
  qel_cursorFirstVarRpt(cr);
  EXPECT_EQ(qel_cursorValidVarRpt(cr), 1);
  EXPECT_EQ(qel_cursorNextVarRpt(cr), 1);
  EXPECT_EQ(qel_cursorNextVarRpt(cr), 0);
  EXPECT_EQ(qel_cursorPrevVarRpt(cr), 1);
  EXPECT_EQ(qel_cursorPrevVarRpt(cr), 1);
  EXPECT_EQ(qel_cursorPrevVarRpt(cr), 0);  // back in the fixed part
  EXPECT_EQ(cr->num_blk, -1);
  EXPECT_EQ(qel_cursorPrevVarRpt(cr), 0);
  EXPECT_EQ(cr->num_blk, -2);
  qel_cursorFirstVarRpt(cr);
  EXPECT_EQ(qel_cursorPrevVarCol(cr), 0);
  qel_cursorNextVarCol(cr);
  EXPECT_EQ(qel_cursorNextVarCol(cr), 0);
  // The failed step before this one still moved col_cnt to 2, so stepping back lands on column 1
  // of repeat 0.
  EXPECT_EQ(qel_cursorPrevVarCol(cr), -1);
  EXPECT_EQ(cr->col_cnt, 1u);
  EXPECT_EQ(cr->num_blk, 0);
  // The fixed move leaves the repeat but counts on from column 1 to fixed column 2, which is why
  // two steps back succeed before the edge.
  EXPECT_EQ(qel_cursorNextFixCol(cr), 1);
  EXPECT_EQ(cr->num_blk, -1);
  EXPECT_EQ(qel_cursorPrevFixCol(cr), -1);
  EXPECT_EQ(qel_cursorPrevFixCol(cr), -1);
  EXPECT_EQ(qel_cursorPrevFixCol(cr), 0);
  for (int r = 1; r < 4; ++r) EXPECT_EQ(qel_cursorNextRow(cr), 1);
  EXPECT_EQ(qel_cursorPrevRow(cr), -1);
  EXPECT_EQ(cr->row_cnt, 2u);
  qel_cursorNextRow(cr);
  // The row counter runs on past the last row, from 3 to 4 and then to 5, and both moves answer 0.
  EXPECT_EQ(qel_cursorNextRow(cr), 0);
  EXPECT_EQ(qel_cursorNextRow(cr), 0);
  EXPECT_EQ(qel_cursorValidRow(cr), 0);
  EXPECT_EQ(cr->row_cnt, 5u);
  qel_cursorFirstVarRpt(cr);
  EXPECT_EQ(qel_cursorValidVarRpt(cr), 0);
}

TEST(TableTest, EmptyTableAndUnboundCursor) {
  Fixture f(0);
  EXPECT_EQ(qel_cursorValidRow(f.cr), 0);
  EXPECT_EQ(qel_cursorNextRow(f.cr), 0);
  Cursor* unbound = qel_createCursor(f.cs);
  EXPECT_EQ(unbound->num_blk, -1);
  EXPECT_EQ(qel_cursorValidRow(unbound), 0);
  testing::internal::CaptureStdout();
  qel_printTableDescByCursor(unbound, f.cs, nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  qel_deleteCursor(unbound);
}

TEST(TableTest, DescriptorDump) {
  Fixture f;
  testing::internal::CaptureStdout();
  qel_printTableDescByCursor(f.cr, f.cs, nullptr);
  qel_printRowDescByCursor(f.cr, f.cs, nullptr);
  std::string out = testing::internal::GetCapturedStdout();
  // The stream has no texts for the ids, so the names come out empty; the row offsets 0x40 and
  // 0x50 print in hexadecimal without a prefix.
  EXPECT_EQ(out,
            "<TableDesc id=\"5\" scope=\"\" rows=\"4\" fixcol=\"3\" varcol=\"2\">\n<RowDescFixed>\n"
            "<RowDescEntry nr=\"0\" name=\"\"/>\n<RowDescEntry nr=\"1\" name=\"\"/>\n"
            "<RowDescEntry nr=\"2\" name=\"\"/>\n</RowDescFixed>\n<RowDescVar>\n"
            "<RowDescEntry nr=\"0\" name=\"\"/>\n<RowDescEntry nr=\"1\" name=\"\"/>\n</RowDescVar>\n"
            "<RowOffset fix=\"40\" repeat=\"2\"/ var=\"50\"/>\n");
}

}  // namespace
