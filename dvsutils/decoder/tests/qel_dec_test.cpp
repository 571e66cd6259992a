/*
 * Builds vectors with DvsBuilder, decodes them with qel_preprocessStream and compares what comes
 * out through descriptors, cursors, column texts, trace messages and the printed walk. Decoding
 * lays down the dictionary and, for each table, the offsets of its rows; cursors and walks then
 * read the cells from the buffer through those offsets. The decoded stream keeps pointers into the
 * caller's bytes, so the vector has to outlive it. Malformed input must yield a null stream, and
 * truncated input must never be read past its end.
 */
#include "decoder/qel_dec.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "dvs_vector_builder.h"
#include "util/qel_memory.h"
#include "decoder/qel_simple_dec.h"

namespace {

using Table = DvsBuilder::Table;

// Dictionary entries: 0 empty, then these from 1.
const std::vector<std::string> kTexts = {"cluster1", "status/observed", "Online now", "old_pub/status/observed",
                                         "hello"};

// Covers the cell forms the tests need. Row 0 has two repeats of the four variable columns, and
// row 1 has none. In column 0x15 the 5 is a dictionary index and reads as "hello", while 10 in
// column 0x10 is a number and reads as "a" in hex. The all-ones word shows how a value with the
// top bit set comes back.
Table responseTable() {
  Table t;
  t.id = 7;
  t.scope = 0x30;
  t.fixedCols = {{0x10, 0}, {0x15, 2}, {0x12, 0}};
  t.varCols = {0x20, 0x23, 0x24, 0x27};
  t.rows = {{{10, 5, 255}, {{4, 2, 7, 5}, {0x10011, 0, 9, 0}}}, {{0xFFFFFFFF, 0, 3}, {}}};
  return t;
}

std::vector<char> standardVector(bool other, bool ebcdic) {
  DvsBuilder b(other, ebcdic);
  b.header("sig");
  b.dictionary(kTexts);
  b.response(0, 0);
  b.table(responseTable());
  Table plain;
  plain.id = 9;
  plain.fixedCols = {{0x10, 0}};
  plain.rows = {{{1}, {}}, {{2}, {}}};
  b.eventTable(plain, 1, 42);
  return b.bytes();
}

// Cells of a table walked with a cursor, as (column id, value) pairs.
std::vector<std::pair<int32_t, int32_t>> cells(CompleteStream* cs, int32_t t) {
  // Order of the result: a row's fixed columns, then its variable columns repeat by repeat, then
  // the next row. For responseTable that is 3 + 2 * 4 pairs for row 0 and 3 for row 1, 14 in all.
  std::vector<std::pair<int32_t, int32_t>> out;
  Cursor* cr = qel_createCursor(cs);
  cr->tds = qel_getTableDesc(cs, t);
  CellEntry c;
  while (qel_cursorValidRow(cr) == 1) {
    while (qel_cursorValidFixCol(cr) == 1) {
      qel_accessEntryByCursor(cr, &c);
      out.emplace_back(c.col_id, c.act_entry);
      qel_cursorNextFixCol(cr);
    }
    // Needed for each row before its repeats are read. The column positions are not reset here:
    // the loops rely on qel_cursorNextVarRpt and qel_cursorNextRow to go back to the first column.
    qel_cursorFirstVarRpt(cr);
    while (qel_cursorValidVarRpt(cr) == 1) {
      while (qel_cursorValidVarCol(cr) == 1) {
        qel_accessEntryByCursor(cr, &c);
        out.emplace_back(c.col_id, c.act_entry);
        qel_cursorNextVarCol(cr);
      }
      qel_cursorNextVarRpt(cr);
    }
    qel_cursorNextRow(cr);
  }
  qel_deleteCursor(cr);
  return out;
}

// The pair is (other byte order, EBCDIC texts). All four combinations must decode to the same
// values and texts.
class DecodeRoundTrip : public ::testing::TestWithParam<std::tuple<bool, bool>> {};

TEST_P(DecodeRoundTrip, TablesDictionaryAndColumnTexts) {
  auto [other, ebcdic] = GetParam();
  std::vector<char> v = standardVector(other, ebcdic);
  CompleteStream* cs = qel_preprocessStream(v.data(), static_cast<int32_t>(v.size()), nullptr);
  ASSERT_NE(cs, nullptr);
  EXPECT_EQ((cs->os->status & QEL_STREAM_SWAP) != 0, other);
  EXPECT_EQ((cs->os->status & QEL_STREAM_EBCDIC) != 0, ebcdic);
  EXPECT_EQ(cs->os->maxSize, 0);
  EXPECT_EQ(cs->os->input, v.data() + v.size());
  EXPECT_EQ(cs->dict_okay, -1);
  ASSERT_EQ(cs->dict->used, kTexts.size() + 1);
  // Entry 0 is the reserved empty text with a null string, which is why the count is one above
  // kTexts. A string column holding index 0 is later expected to read as "".
  EXPECT_EQ(qel_get_entry(cs->dict, 0).string, nullptr);
  for (size_t i = 0; i < kTexts.size(); ++i) {
    const char* raw = static_cast<const char*>(qel_get_entry(cs->dict, static_cast<uint32_t>(i + 1)).string);
    EXPECT_GE(raw, v.data());  // points into the caller's buffer
    EXPECT_LT(raw, v.data() + v.size());
    // The raw bytes are still in the vector's own character set, so they can be compared only
    // after conversion.
    EXPECT_STREQ(qel_e2aCStream(cs, raw), kTexts[i].c_str());
  }

  ASSERT_EQ(qel_getTableNumber(cs), 2);
  TableDesc* t = qel_getTableDesc(cs, 0);
  EXPECT_EQ(t->table_id, 7);
  EXPECT_EQ(t->td.scope, 0x30u);
  EXPECT_EQ(t->event_data, 0u);
  ASSERT_EQ(t->nr_rows, 2u);
  EXPECT_EQ(t->rows[0].rpt, 2u);
  // Three fixed columns of 4 bytes and the 4-byte repeat count make 16.
  EXPECT_EQ(t->rows[0].var_start, t->rows[0].fix_start + 16);
  EXPECT_EQ(t->rows[1].rpt, 0u);
  // Two repeats of four 4-byte columns make 32, and the next row follows directly.
  EXPECT_EQ(t->rows[1].fix_start, t->rows[0].var_start + 32);
  EXPECT_EQ(QEL_QUALIFIER_INDEX(t->td.fixcolentrymap.qualifier[1]), 2u);
  std::vector<std::pair<int32_t, int32_t>> expect = {
      {0x10, 10}, {0x15, 5}, {0x12, 255}, {0x20, 4}, {0x23, 2}, {0x24, 7}, {0x27, 5}, {0x20, 0x10011},
      {0x23, 0},  {0x24, 9}, {0x27, 0},   {0x10, -1}, {0x15, 0}, {0x12, 3}};
  EXPECT_EQ(cells(cs, 0), expect);

  TableDesc* e = qel_getTableDesc(cs, 1);
  EXPECT_EQ(e->table_id, 9);
  // event_data is 0 for a response table. For an event table it is the offset in the stream of the
  // two words given to the builder, here 1 and 42, read in the vector's byte order.
  EXPECT_NE(e->event_data, 0u);
  EXPECT_EQ(qel_decIntA(cs->os, static_cast<int32_t>(e->event_data)), 1);
  EXPECT_EQ(qel_decIntA(cs->os, static_cast<int32_t>(e->event_data) + 4), 42);
  // Without variable columns a row has no variable part, and var_start equals fix_start.
  EXPECT_EQ(e->rows[1].var_start, e->rows[1].fix_start);

  Cursor* cr = qel_createCursor(cs);
  cr->tds = t;
  // The odd start value shows that the call itself sets the count. The last argument selects the
  // fixed columns with 0 and those of the current variable repeat with 1.
  int32_t n = -5;
  char** cols = qel_dec_allocate_col(cr, &n, 0);
  ASSERT_EQ(n, 3);
  EXPECT_STREQ(cols[0], "a");
  EXPECT_STREQ(cols[1], "hello");
  EXPECT_STREQ(cols[2], "ff");
  qel_dec_delete_col(cols, n);
  qel_cursorFirstVarRpt(cr);
  // Moves to the second repeat, whose words are 0x10011, 0, 9, 0.
  qel_cursorNextVarRpt(cr);
  cols = qel_dec_allocate_col(cr, &n, 1);
  ASSERT_EQ(n, 4);
  EXPECT_STREQ(cols[0], "10011");
  EXPECT_STREQ(cols[1], "");  // string column on the empty entry
  EXPECT_STREQ(cols[2], "9");
  EXPECT_STREQ(cols[3], "");
  qel_dec_delete_col(cols, n);
  qel_cursorNextRow(cr);
  cols = qel_dec_allocate_col(cr, &n, 0);
  // Numbers are formatted as unsigned hex, although the same cell read through CellEntry is -1.
  EXPECT_STREQ(cols[0], "ffffffff");
  qel_dec_delete_col(cols, n);
  qel_deleteCursor(cr);
  qel_deleteCStream(cs);
}

INSTANTIATE_TEST_SUITE_P(ByteOrderAndCharset, DecodeRoundTrip,
                         ::testing::Combine(::testing::Bool(), ::testing::Bool()));

TEST(DecodeTest, ControlCharactersAreRaised) {
  DvsBuilder b;
  b.header();
  b.dictionary({"a\tb\nc"});
  std::vector<char> v = b.bytes();
  CompleteStream* cs = qel_preprocessStream(v.data(), static_cast<int32_t>(v.size()), nullptr);
  ASSERT_NE(cs, nullptr);
  // A control character is raised by 0x20: tab 0x09 becomes 0x29, a closing parenthesis, and
  // newline 0x0A becomes 0x2A, an asterisk.
  EXPECT_STREQ(qel_e2aCStream(cs, static_cast<const char*>(cs->dict->entries[1].string)), "a)b*c");
  qel_deleteCStream(cs);
}

TEST(DecodeTest, UnknownKindFailsUnlessTolerated) {
  DvsBuilder b;
  b.header();
  b.open(6);
  b.word(1);
  b.close();
  b.table(responseTable());
  std::vector<char> v = b.bytes();
  EXPECT_EQ(qel_preprocessStream(v.data(), static_cast<int32_t>(v.size()), nullptr), nullptr);
  // With this bit in the debug word the unknown substream is stepped over by its length, so the
  // table behind it is still found. Being nonzero, the word also turns on the diagnostics captured
  // from stderr.
  qel_trace_handler* h = qel_createTraceHandler(nullptr, nullptr, QEL_DEC_TOLERATE_UNKNOWN, 0);
  testing::internal::CaptureStderr();
  CompleteStream* cs = qel_preprocessStream(v.data(), static_cast<int32_t>(v.size()), h);
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_NE(cs, nullptr);
  EXPECT_EQ(qel_getTableNumber(cs), 1);
  // The diagnostics of a nonzero debug word: a well-formed vector's words xor to its check word.
  EXPECT_NE(err.find("wordsLeft"), std::string::npos);
  qel_deleteCStream(cs);
  qel_deleteTraceHandler(h);
}

TEST(DecodeTest, ZeroLengthSubstreamConsumesOneWordAndNoDictionaryLeavesWalksOff) {
  DvsBuilder b;
  b.header();
  // A substream length of 0 takes up just these 4 bytes, so the table must be found at the very
  // next word. Other lengths below 8 are refused, as the malformed cases show for 4.
  b.word(0);
  b.table(responseTable());
  std::vector<char> v = b.bytes();
  CompleteStream* cs = qel_preprocessStream(v.data(), static_cast<int32_t>(v.size()), nullptr);
  ASSERT_NE(cs, nullptr);
  EXPECT_EQ(qel_getTableNumber(cs), 1);
  EXPECT_EQ(cs->dict_okay, 0);
  // Both walks must return 1 without using the null output stream.
  EXPECT_EQ(qel_walk_throughI(cs, nullptr), 1);
  EXPECT_EQ(qel_walk_through(cs, nullptr, 0), 1);
  qel_deleteCStream(cs);
}

TEST(DecodeTest, SubstreamsEndAtTheTotalLengthOrTheBuffersEnd) {
  DvsBuilder b;
  b.header();
  b.dictionary({"x"});
  std::vector<char> v = b.bytes();
  size_t whole = v.size();
  v.resize(whole + 64, 0x55);  // bytes past the vector's total length are not read
  CompleteStream* cs = qel_preprocessStream(v.data(), static_cast<int32_t>(v.size()), nullptr);
  ASSERT_NE(cs, nullptr);
  EXPECT_EQ(cs->os->input, v.data() + whole);
  qel_deleteCStream(cs);
  // A total length beyond the buffer: the buffer's end ends the substreams.
  v.resize(whole);
  uint32_t big = static_cast<uint32_t>(whole + 1000);
  // Byte 8 holds the vector's total length. The builder used host order, so the word can be copied
  // in unswapped.
  memcpy(&v[8], &big, 4);
  cs = qel_preprocessStream(v.data(), static_cast<int32_t>(v.size()), nullptr);
  ASSERT_NE(cs, nullptr);
  EXPECT_EQ(cs->dict->used, 2u);
  qel_deleteCStream(cs);
}

// Patches one word of the standard vector at a byte offset.
std::vector<char> patched(size_t at, uint32_t w) {
  // Must stay in host byte order, because the patch word is copied in as it is.
  std::vector<char> v = standardVector(false, false);
  memcpy(&v[at], &w, 4);
  return v;
}

// Offset of the first substream: prefix, header, signature "sig" padded.
constexpr size_t kFirstSub = 16 + 72 + 4;

TEST(DecodeTest, MalformedVectorsGiveNull) {
  std::vector<char> good = standardVector(false, false);
  // Offsets inside the dictionary substream: length, kind, count, then pairs.
  size_t dictCount = kFirstSub + 8;
  // Skips the count word and the 8-byte pair of the empty entry 0, so the patches hit the pair of
  // "cluster1".
  size_t firstPair = dictCount + 4 + 8;  // entry 1's (offset, length)
  size_t respAt = 0;
  {
    uint32_t len;
    memcpy(&len, &good[kFirstSub], 4);
    respAt = kFirstSub + len;
  }
  size_t tableAt = respAt + 16;
  size_t rowsAt = tableAt + 8 + 12;  // after descriptor length, id, scope
  size_t fixCountAt = rowsAt + 4;
  // Each word breaks one rule. 68 is a multiple of 4 but below 72, while 74 is large enough but
  // not a multiple. A text length of 2 puts the terminator check on the "u" of "cluster1". Three
  // rows are one more than the body holds, and 0x7FFFFFFF rows would overflow a 32-bit byte count.
  struct Case {
    const char* what;
    size_t at;
    uint32_t word;
  } cases[] = {
      {"header length below 72", 16, 68},
      {"header length not a multiple of 4", 16, 74},
      {"header length past the end", 16, 0x7FFFFFF0},
      {"negative header length", 16, 0xFFFFFFF8},
      {"substream length below 8", kFirstSub, 4},
      {"substream length past the end", kFirstSub, 0x7FFFFFF0},
      {"negative substream length", kFirstSub, 0xFFFFFFF8},
      {"negative dictionary count", dictCount, 0xFFFFFFFF},
      {"dictionary count past the end", dictCount, 0x10000},
      {"dictionary offset past the end", firstPair, 0x100000},
      {"negative dictionary offset", firstPair, 0xFFFFFFF0},
      {"dictionary length past the end", firstPair + 4, 0x7FFFFFFF},
      {"dictionary string without its terminator", firstPair + 4, 2},
      {"negative row count", rowsAt, 0xFFFFFFFF},
      {"rows past the body", rowsAt, 3},
      {"huge row count", rowsAt, 0x7FFFFFFF},
      {"negative fixed column count", fixCountAt, 0x80000000},
      {"fixed columns past the body", fixCountAt, 0x1000},
  };
  for (const Case& c : cases) {
    std::vector<char> v = patched(c.at, c.word);
    EXPECT_EQ(qel_preprocessStream(v.data(), static_cast<int32_t>(v.size()), nullptr), nullptr) << c.what;
  }
  // The unpatched vector must decode; otherwise the cases above could fail for a reason other than
  // their patch.
  CompleteStream* cs = qel_preprocessStream(good.data(), static_cast<int32_t>(good.size()), nullptr);
  EXPECT_NE(cs, nullptr);
  qel_deleteCStream(cs);
}

// Rows of a table without columns take no bytes: such a table may end the
// vector (as an event whose query names rows but no columns does), and only a
// row count past the decoder's cap for such tables is refused.
TEST(DecodeTest, TableWithoutColumnsHasRowsOfNoBytes) {
  // Rows of no bytes cannot be checked against the body length, so the cap alone bounds the count:
  // 0x10000 rows still decode and 0x10001 do not.
  for (uint32_t rows : {1u, 3u, 0x10000u, 0x10001u}) {
    Table t;
    t.id = 7;
    t.rows.resize(rows);
    DvsBuilder b;
    b.header("sig");
    b.eventTable(t, 1, 0);
    std::vector<char> v = b.bytes();
    CompleteStream* cs = qel_preprocessStream(v.data(), static_cast<int32_t>(v.size()), nullptr);
    if (rows > 0x10000u) {
      EXPECT_EQ(cs, nullptr) << rows;
      continue;
    }
    ASSERT_NE(cs, nullptr) << rows;
    TableDesc* d = qel_getTableDesc(cs, 0);
    ASSERT_EQ(d->nr_rows, rows);
    EXPECT_EQ(d->rows[rows - 1].rpt, 0u);
    // The rows are valid but have no cells, so the cursor must still step through all of them and
    // end.
    EXPECT_EQ(cells(cs, 0), (std::vector<std::pair<int32_t, int32_t>>{}));
    qel_deleteCStream(cs);
  }
}

TEST(DecodeTest, EveryTruncationStaysInsideTheBuffer) {
  std::vector<char> good = standardVector(true, false);
  for (size_t n = 0; n <= good.size(); ++n) {
    // A private heap copy of exactly n bytes lets the sanitizer catch any read past it.
    char* copy = static_cast<char*>(malloc(n != 0 ? n : 1));
    memcpy(copy, good.data(), n);
    CompleteStream* cs = qel_preprocessStream(copy, static_cast<int32_t>(n), nullptr);
    // A cut between substreams can decode, since the buffer's end also ends the substreams. The
    // table may then be absent, so asking for table 0 and walking it with a cursor must cope with
    // that too.
    if (cs != nullptr) {
      (void)cells(cs, 0);
      // Has to come before free(copy), because the dictionary entries point into that copy.
      qel_deleteCStream(cs);
    }
    free(copy);
  }
  SUCCEED();
}

TEST(DecodeTest, TraceLinesGoToTheHandler) {
  std::vector<char> v = standardVector(false, false);
  qel_trace_handler* h = qel_createTraceHandler(nullptr, nullptr, QEL_TRACE_FINEST, 0);
  // The captured text is dropped; it only keeps the diagnostics of the nonzero debug word out of
  // the test's output.
  testing::internal::CaptureStderr();
  CompleteStream* cs = qel_preprocessStream(v.data(), static_cast<int32_t>(v.size()), h);
  testing::internal::GetCapturedStderr();
  ASSERT_NE(cs, nullptr);
  std::vector<std::string> msgs;
  for (uint32_t i = 0; i < h->log->used; ++i) {
    auto* e = static_cast<TraceEntry*>(h->log->entries[i].string);
    if (e->msg != nullptr) msgs.push_back(std::string(e->methodName) + ":" + e->msg);
  }
  // Compares whole strings, so a blank after the colon and the closing newline are part of the
  // logged message.
  auto has = [&](const std::string& s) {
    for (auto& m : msgs)
      if (m == s) return true;
    return false;
  };
  EXPECT_TRUE(has("qel_decMajVectHeader: Sign sig\n"));
  EXPECT_TRUE(has("qel_decMajVectHeader:<Date year=\"2026\" month=\"12\" day=\"26\">\n"));
  EXPECT_TRUE(has("qel_decMajVectHeader:<Time hour=\"5\" min=\"6\" sec=\"7\">\n"));
  EXPECT_TRUE(has("qel_decSubStream: Resp 4 rc 0 rsn 0\n"));
  EXPECT_TRUE(has("qel_decTableSubstream: 3,4\n"));  // fixed and variable column counts
  EXPECT_TRUE(has("qel_decTableSubstream: 1,2\n"));  // row 1 has 2 repeats
  qel_deleteCStream(cs);
  qel_deleteTraceHandler(h);
}

TEST(DecodeTest, WalkThroughPrintsEveryCell) {
  DvsBuilder b;
  b.header();
  b.dictionary({"name", "qual"});
  Table t;
  t.id = 0x11;
  t.fixedCols = {{0x15, 2}, {0x12, 0}};
  t.varCols = {0x20};
  // The fixed 1 prints as "name" and its column's qualifier 2 as "qual", both dictionary entries,
  // while 255 prints as ff. Two repeats of the single variable column give the last two cells.
  t.rows = {{{1, 255}, {{3}, {4}}}};
  b.eventTable(t, 1, 5);
  std::vector<char> v = b.bytes();
  qel_trace_handler* h = qel_createTraceHandler(nullptr, nullptr, 0, 0);
  CompleteStream* cs = qel_preprocessStream(v.data(), static_cast<int32_t>(v.size()), h);
  ASSERT_NE(cs, nullptr);
  OutputStream* out = qel_createStream(0);
  EXPECT_EQ(qel_walk_through(cs, out, 1), 0);
  std::string text(out->start, out->input);
  // Taken from the descriptor because the row's offset depends on everything built before it. The
  // variable part starts 12 bytes later: two fixed columns and the repeat count.
  uint32_t fix = qel_getTableDesc(cs, 0)->rows[0].fix_start;
  char offsets[100];
  snprintf(offsets, sizeof offsets, "<RowOffset fix=\"%x\" repeat=\"2\"/ var=\"%x\"/>\n", fix, fix + 12);
  // In the lines for variable cells nr rises with the repeat, while rpt stays 0 for the single
  // column. The event line takes its name from dictionary entry 1.
  std::string expect = std::string("<Event clustername=\"name\" config=\"5\"/>\n") + "<Tables len=\"1\">\n" +
                       "<Table nr=\"0\">\n" + "<TableDesc id=\"11\" scope=\"\" rows=\"1\" fixcol=\"2\" varcol=\"1\">\n" +
                       "<RowDescFixed>\n" + "<RowDescEntry nr=\"0\" name=\"\"/>\n" +
                       "<RowDescEntry nr=\"1\" name=\"\"/>\n" + "</RowDescFixed>\n" + "<RowDescVar>\n" +
                       "<RowDescEntry nr=\"0\" name=\"\"/>\n" + "</RowDescVar>\n" + offsets +
                       "<ColumnEntry nr=\"0\" name=\"\" value=\n" + "\"name\" qualifier=\"qual\"/>\n" +
                       "<ColumnEntry nr=\"1\" name=\"\" value=\n" + "\"ff\"/>\n" +
                       "<ColumnEntry nr=\"0\" rpt=\"0\" name=\"\" value=\n" + "\"3\"/>\n" +
                       "<ColumnEntry nr=\"1\" rpt=\"0\" name=\"\" value=\n" + "\"4\"/>\n" + "</Row>\n";
  EXPECT_EQ(text, expect);
  qel_deleteStream(out);
  qel_deleteCStream(cs);
  qel_deleteTraceHandler(h);
}

TEST(DecodeTest, EventLineOnAStreamWithoutTablesIsSkipped) {
  DvsBuilder b;
  b.header();
  b.dictionary({"x"});
  std::vector<char> v = b.bytes();
  qel_trace_handler* h = qel_createTraceHandler(nullptr, nullptr, 0, 0);
  CompleteStream* cs = qel_preprocessStream(v.data(), static_cast<int32_t>(v.size()), h);
  OutputStream* out = qel_createStream(0);
  // The last argument asks for the event line, but there is no first table to take event data
  // from. The walk must still succeed and print just the table count.
  EXPECT_EQ(qel_walk_through(cs, out, 1), 0);
  EXPECT_EQ(std::string(out->start, out->input), "<Tables len=\"0\">\n");
  qel_deleteStream(out);
  qel_deleteCStream(cs);
  qel_deleteTraceHandler(h);
}

}  // namespace
