// Input tables: checked, converted and printed one item a line.
#include <gtest/gtest.h>

#include "inpmsg_fixture.h"

namespace {

using namespace QelDataVector;

// Feeds hand-built tables through the whole preprocessing in the four writer conventions; the
// expected print and the expected rejection texts are the same for each of them.
class InputTableTest : public InpMsgTest, public ::testing::WithParamInterface<Writer> {
 public:
  // A table of a qualified text column, a number column and a text block
  // column, with the given rows' words.
  std::vector<uint32_t> table(WorkItemBuilder& b, uint32_t rows, std::vector<uint32_t> data) {
    // The first word is the descriptor's length: 11 words make 44 bytes, the exact sum that
    // TableDescriptor::fits demands. It counts two words for each of the two fixed columns and one
    // for the block column, so a changed column list needs a new length. The row words follow and
    // are not part of the 44.
    std::vector<uint32_t> w{44, 5, 0x80000001u, rows, 2, 0x1011, b.text("q"), 0x1020, 0, 1, 0x2011};
    w.insert(w.end(), data.begin(), data.end());
    return w;
  }
  std::string printed(std::vector<uint32_t>& v, int* result) {
    ::testing::internal::CaptureStdout();
    *result = run(v);
    // Capturing has to be ended before anything can leave the test, so the result goes back
    // through a pointer and is asserted by the caller afterwards.
    return ::testing::internal::GetCapturedStdout();
  }
};

INSTANTIATE_TEST_SUITE_P(Writers, InputTableTest,
                         ::testing::Values(Writer{false, false}, Writer{true, false}, Writer{false, true},
                                           Writer{true, true}),
                         writerName);

TEST_P(InputTableTest, TablesArePrintedOneItemALine) {
  WorkItemBuilder b(GetParam().otherOrder, GetParam().ebcdic);
  b.instr(Preprocessor::icEvaluate);
  // A row is its fixed values, a block count and that many block values. Row 0 takes four words
  // (res1, 42, 1, b1) and row 1 three (null text, 7, 0 blocks), so row 1 is found only by
  // honouring row 0's count.
  b.table(svTable, table(b, 2, {b.text("res1"), 42, 1, b.text("b1"), 0, 7, 0}));
  // An event table puts two words, the cluster's text first, before an ordinary table descriptor.
  std::vector<uint32_t> ev{b.text("clusterA"), 0};
  std::vector<uint32_t> t = table(b, 0, {});
  ev.insert(ev.end(), t.begin(), t.end());
  b.table(svEventTable, ev);
  std::vector<uint32_t> v = b.build();
  int result = 0;
  std::string out = printed(v, &result);
  ASSERT_EQ(result, 1) << rejection();
  EXPECT_EQ(out,
            "\nTABLE ID: 5\nSCOPE ID: 2147483649\nNUM ROWS: 2\nNUM FX-C: 2\nNUM BL-C: 1\n"
            " DATA[ 0:0 ] = q: res1\n"
            " DATA[ 0:1 ] = 0000002A 42\n"
            " BLOCKS[ 0 ] = 1\n"
            "   BLOCK DATA[ 0:0:0 ] = b1\n"
            " DATA[ 1:0 ] = q: < NULL STRING >\n"
            " DATA[ 1:1 ] = 00000007 7\n"
            " BLOCKS[ 1 ] = 0\n"
            "\nCLUSTER EVENTS FOR: clusterA\n"
            "\nTABLE ID: 5\nSCOPE ID: 2147483649\nNUM ROWS: 0\nNUM FX-C: 2\nNUM BL-C: 1\n");
}

TEST_P(InputTableTest, MalformedTablesAreRefused) {
  struct Case {
    const char* name;
    uint32_t kind;
    std::vector<uint32_t> (*words)(InputTableTest&, WorkItemBuilder&);
    const char* text;
  };
  // The counts are chosen to overflow 32 bits: a row needs at least 12 bytes, and 0x40000000 * 12
  // is 0x300000000, whose low 32 bits are 0. The short descriptor announces 9 fixed columns, which
  // need 20 + 9 * 8 = 92 bytes, but has 20.
  const Case cases[] = {
      {"rows beyond the table", svTable,
       [](InputTableTest& t, WorkItemBuilder& b) { return t.table(b, 0x40000000u, {b.text("r"), 1, 0}); },
       "WI: INVALID TABLE LENGTH"},
      {"blocks beyond the table", svTable,
       [](InputTableTest& t, WorkItemBuilder& b) { return t.table(b, 1, {b.text("r"), 1, 0xFFFFFFFFu}); },
       "WI: INVALID TABLE LENGTH"},
      {"text beyond the dictionary", svTable,
       [](InputTableTest& t, WorkItemBuilder& b) { return t.table(b, 1, {500, 1, 0}); },
       "WI: INVALID PARAMETER 'FIXED[ 0 ]'[ 0 ], REASON: INVALID DICTIONARY ENTRY"},
      {"block text beyond the dictionary", svTable,
       [](InputTableTest& t, WorkItemBuilder& b) { return t.table(b, 1, {0, 1, 1, 500}); },
       "WI: INVALID PARAMETER 'BLOCK[ 0 ][ 0 ]'[ 0 ], REASON: INVALID DICTIONARY ENTRY"},
      {"descriptor beyond the table", svTable,
       [](InputTableTest&, WorkItemBuilder&) { return std::vector<uint32_t>{44, 5, 1, 0, 9}; },
       "WI: INVALID TABLE DESCRIPTOR"},
      {"event table without cluster", svEventTable,
       [](InputTableTest& t, WorkItemBuilder& b) {
         std::vector<uint32_t> w{0, 0};
         std::vector<uint32_t> d = t.table(b, 0, {});
         w.insert(w.end(), d.begin(), d.end());
         return w;
       },
       "WI: INVALID PARAMETER 'CLUSTER-ID', REASON: NULL STRING IS NOT EXPECTED"},
      {"event table too short", svEventTable, [](InputTableTest&, WorkItemBuilder&) { return std::vector<uint32_t>{}; },
       "WI: INVALID TABLE LENGTH"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WorkItemBuilder b(GetParam().otherOrder, GetParam().ebcdic);
    b.instr(Preprocessor::icEvaluate);
    // The words are made with the same builder that writes the vector, before build(), because the
    // text numbers in them refer to that builder's dictionary.
    b.table(c.kind, c.words(*this, b));
    std::vector<uint32_t> v = b.build();
    int result = 1;
    printed(v, &result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(rejection(), c.text);
  }
}

}  // namespace
