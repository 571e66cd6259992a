// Differential round trip: vectors written by the engine's response writer,
// decoded by the codec and compared cell by cell, text by text, with what
// the engine's independent test reader finds in the same bytes.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <tuple>
#include <vector>

#include "agent/QelAgentProxy.h"
#include "containers/QelThrdDictionary.h"
#include "dvect/qeldvect_outmsg.h"
#include "memory/QelMemAlloc.h"
#include "memory/QelMemAllocDescriptor.h"
#include "memory/QelPart.h"
#include "decoder/qel_dec.h"
#include "decoder/qel_simple_dec.h"
#include "encoder/qel_encpool.h"
#include "support/outmsg_reader.h"

namespace {

using QelDataVector::OutMsg;

// The parameters are, in order, foreign byte order, EBCDIC texts and event data. The structure
// dictionary is a fixture member because the OutMsg objects built in the tests keep using it while
// they write.
class OutMsgDecode : public ::testing::TestWithParam<std::tuple<bool, bool, bool>> {
 protected:
  QelMemAlloc alloc{&QelPart::Request::setThrdAllocInfo,
                    QelThrdMemAllocDescriptor<QelPart::Request>::getInstance().getBlockAllocatorDescriptorList()};
  QelThrdDictionary<QelPart::Request> structure{1};
};

TEST_P(OutMsgDecode, CodecReadsWhatTheEngineWrote) {
  auto [other, ebcdic, event] = GetParam();
  std::vector<unsigned int> words;
  {
    // The message lives only in this block. What is decoded afterwards can come from nothing but
    // the bytes in words.
    OutMsg msg(nullptr, nullptr, &structure, nullptr, other ? 1 : 0, ebcdic ? 1 : 0);
    OutMsg::Table* t =
        msg.addTable(QelAgentProxy::descriptor(QelAgentProxy::cv_eventsTableDescriptorData), nullptr, 0);
    unsigned int cluster = msg.getDictionaryEntryIndex("CLUSTER-1", nullptr);
    for (unsigned int r = 0; r < 3; ++r) {
      t->addRow();
      t->setData(0x16010, nullptr, 17u + r);
      t->setData(0x16020, nullptr, 4u);
      // The rows get 1, 2 and 3 blocks, so a decoder that assumed one repeat count for the whole
      // table would fail.
      for (unsigned int k = 0; k < r + 1; ++k) {
        t->addBlock(0x16051, nullptr);
        t->setData(0x16040, nullptr, 0x10011u + k);
        t->setData(0x16051, nullptr, k == 0 ? "status/observed" : "qualifier-2");
        t->setData(0x16060, nullptr, 99u * k);
        t->setData(0x16071, nullptr, "Online");
      }
    }
    // Index 0 stands for no event, and the decoder must then report event_data 0.
    unsigned int c = event ? cluster : 0;
    // The size is in bytes, hence the division by 4. A vector of words also gives the buffer the
    // alignment for 32-bit access.
    words.resize(msg.getExternalizedSize(c) / 4);
    msg.externalize(words.data(), 0, 0, c);
  }
  char* bytes = reinterpret_cast<char*>(words.data());
  size_t size = words.size() * 4;
  // The reference is taken before the codec receives its writable pointer to the same buffer.
  outmsg_test::ReadVector ref = outmsg_test::readBack(bytes, size);

  CompleteStream* cs = qel_preprocessStream(bytes, static_cast<int32_t>(size), nullptr);
  ASSERT_NE(cs, nullptr);
  EXPECT_EQ((cs->os->status & QEL_STREAM_SWAP) != 0, other);
  EXPECT_EQ((cs->os->status & QEL_STREAM_EBCDIC) != 0, ebcdic);
  // This has to stop the test on a mismatch, because the loop indexes ref.texts by the codec's
  // count. The other ASSERT checks on counts guard their loops in the same way.
  ASSERT_EQ(cs->dict->used, ref.texts.size());
  for (uint32_t i = 0; i < cs->dict->used; ++i) {
    const char* raw = static_cast<const char*>(qel_get_entry(cs->dict, i).string);
    // Dictionary texts are still in the vector's character set, so they are converted before the
    // comparison. An entry without a text counts as empty.
    std::string text = raw != nullptr ? qel_e2aCStream(cs, raw) : "";
    EXPECT_EQ(text, ref.texts[i]) << i;
  }
  ASSERT_EQ(qel_getTableNumber(cs), static_cast<int32_t>(ref.tables.size()));
  Cursor* cr = qel_createCursor(cs);
  for (int32_t ti = 0; ti < qel_getTableNumber(cs); ++ti) {
    const outmsg_test::ReadTable& rt = ref.tables[static_cast<size_t>(ti)];
    TableDesc* td = qel_getTableDesc(cs, ti);
    EXPECT_EQ(static_cast<uint32_t>(td->table_id), rt.id);
    EXPECT_EQ(td->td.scope, rt.scope);
    ASSERT_EQ(td->nr_rows, rt.numOfRows);
    ASSERT_EQ(td->td.fixcolentrymap.len, rt.fixed.size());
    for (size_t k = 0; k < rt.fixed.size(); ++k) {
      // In the reference each fixed column is a pair: first is the column id, second the qualifier
      // index.
      EXPECT_EQ(static_cast<uint32_t>(td->td.fixcolentrymap.column_id[k]), rt.fixed[k].first);
      EXPECT_EQ(QEL_QUALIFIER_INDEX(td->td.fixcolentrymap.qualifier[k]), rt.fixed[k].second);
    }
    ASSERT_EQ(td->td.varcolentrymap.len, rt.block.size());
    if (event) {
      // event_data is still in the vector's byte order. Once converted, it is the dictionary index
      // of the cluster name, which the next check looks up.
      EXPECT_EQ(static_cast<uint32_t>(qel_decIntA(cs->os, static_cast<int32_t>(td->event_data))), rt.clusterIndex);
      EXPECT_EQ(ref.texts.at(rt.clusterIndex), "CLUSTER-1");
    } else {
      EXPECT_EQ(td->event_data, 0u);
    }
    // One cursor serves all the tables: it is pointed at the new table and set back to row 0.
    cr->tds = td;
    cr->row_cnt = 0;
    for (uint32_t r = 0; r < td->nr_rows; ++r, qel_cursorNextRow(cr)) {
      CellEntry cell;
      // k advances in step with the cursor, so a column skipped or visited twice shows up as a
      // wrong cell.
      for (size_t k = 0; qel_cursorValidFixCol(cr) == 1; ++k, qel_cursorNextFixCol(cr)) {
        qel_accessEntryByCursor(cr, &cell);
        EXPECT_EQ(static_cast<uint32_t>(cell.act_entry), rt.rows[r][k]);
      }
      ASSERT_EQ(td->rows[r].rpt, rt.blocks[r].size());
      // The walk over the blocks starts from a reset, as the loop over the previous row left the
      // cursor behind its last block.
      qel_cursorFirstVarRpt(cr);
      for (size_t b = 0; qel_cursorValidVarRpt(cr) == 1; ++b, qel_cursorNextVarRpt(cr))
        for (size_t k = 0; qel_cursorValidVarCol(cr) == 1; ++k, qel_cursorNextVarCol(cr)) {
          qel_accessEntryByCursor(cr, &cell);
          EXPECT_EQ(static_cast<uint32_t>(cell.act_entry), rt.blocks[r][b][k]);
        }
      int32_t n = 0;
      // The loop above ran past the last block, so the cursor goes back to the first one, whose
      // texts are checked below.
      qel_cursorFirstVarRpt(cr);
      char** cols = qel_dec_allocate_col(cr, &n, 1);
      // Each block has four columns in the order 0x16040, 0x16051, 0x16060, 0x16071. The texts
      // therefore sit at 1 and 3.
      ASSERT_EQ(n, 4);
      EXPECT_STREQ(cols[1], "status/observed");
      EXPECT_STREQ(cols[3], "Online");
      // The array is released with the count that the allocation reported.
      qel_dec_delete_col(cols, n);
    }
  }
  qel_deleteCursor(cr);
  qel_deleteCStream(cs);
}

// The walk-through names every column of the engine's events table,
// the parameter values included.
TEST_F(OutMsgDecode, WalkThroughNamesTheEventColumns) {
  // Being a TEST_F, this test runs once and outside the parameter combinations, so it must not
  // call GetParam(). The names looked for below need the library set up first; qel_destroy undoes
  // that at the end.
  ASSERT_EQ(qel_init(), 0);
  std::vector<unsigned int> words;
  {
    OutMsg msg(nullptr, nullptr, &structure, nullptr, 0, 0);
    OutMsg::Table* t =
        msg.addTable(QelAgentProxy::descriptor(QelAgentProxy::cv_eventsTableDescriptorData), nullptr, 0);
    t->addRow();
    t->setData(0x16010, nullptr, 17u);
    t->setData(0x16020, nullptr, 4u);
    t->addBlock(0x16051, nullptr);
    t->setData(0x16040, nullptr, 2u);
    t->setData(0x16051, nullptr, "status/observed");
    t->setData(0x16060, nullptr, 99u);
    t->setData(0x16071, nullptr, "Online");
    words.resize(msg.getExternalizedSize(0) / 4);
    msg.externalize(words.data(), 0, 0, 0);
  }
  CompleteStream* cs = qel_preprocessStream(reinterpret_cast<char*>(words.data()),
                                            static_cast<int32_t>(words.size() * 4), nullptr);
  ASSERT_NE(cs, nullptr);
  // Only the walk itself is captured, so other output cannot satisfy or upset the searches below.
  testing::internal::CaptureStdout();
  EXPECT_EQ(qel_walk_through(cs, nullptr, 0), 0);
  const std::string out = testing::internal::GetCapturedStdout();
  qel_deleteCStream(cs);
  qel_destroy();
  for (const char* name : {"cols.EventFamily", "cols.EventType", "cols.EventParaType", "cols.EventParaQual",
                           "cols.EventParmIntVal", "cols.EventParmStringVal"})
    EXPECT_NE(out.find(std::string("name=\"") + name + "\""), std::string::npos) << name << "\n" << out;
  // An empty name attribute would mean that some column was printed without being recognized.
  EXPECT_EQ(out.find("name=\"\""), std::string::npos) << out;
}

// Three Booleans give 2 * 2 * 2 = 8 runs.
INSTANTIATE_TEST_SUITE_P(OrderCharsetKind, OutMsgDecode,
                         ::testing::Combine(::testing::Bool(), ::testing::Bool(), ::testing::Bool()));

}  // namespace
