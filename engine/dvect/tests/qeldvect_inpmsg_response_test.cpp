// What a read vector leaves in its response: the rejection row, the rows of
// warnings and errors reported to the context, and the procedures queued
// for a dump; the response is written the way the request came.
#include <gtest/gtest.h>

#include "inpmsg_fixture.h"
#include "support/outmsg_reader.h"
#include "dvect/qeldvect_outmsg.h"

namespace {

using namespace QelDataVector;

// Runs a request through the fixture's message, then writes its response out and parses it again,
// so the tests judge the written bytes and not the objects behind them.
class InpMsgResponseTest : public InpMsgTest {
 protected:
  // Call it after run(), since the return code and reason written come from the context. A missing
  // response is reported with EXPECT and an empty result, because gtest's ASSERT macros cannot be
  // used in a function that returns a value.
  outmsg_test::ReadVector response() {
    OutMsg* out = msg->getOutMsg(1);
    EXPECT_NE(out, nullptr);
    if (out == nullptr) return {};
    std::vector<uint32_t> buffer(out->getExternalizedSize(0) / 4);
    out->externalize(buffer.data(), context.getRetCode(), context.getRetCodeReason(), 0);
    return outmsg_test::readBack(buffer.data(), buffer.size() * 4);
  }
  static const outmsg_test::ReadTable* retCodes(const outmsg_test::ReadVector& r) {
    // The result points into r, so r must outlive it; null means that no such table was written,
    // which callers assert before they read rows.
    for (const auto& t : r.tables)
      if (t.id == tidRetCodes) return &t;
    return nullptr;
  }
};

TEST_F(InpMsgResponseTest, RejectionRowInTheRequestersConventions) {
  WorkItemBuilder b(true, true);
  b.instr(Preprocessor::icEvaluate);
  std::vector<uint32_t> v = b.build();
  // The flipped bit makes the XOR of the words nonzero. openVector reads the prefix before it
  // compares the check word, so byte order and encoding are already known when the vector is
  // refused and the response can use them.
  v.back() ^= 1u;  // check word broken
  ASSERT_EQ(run(v), 0);
  outmsg_test::ReadVector r = response();
  EXPECT_TRUE(r.otherOrder);
  EXPECT_EQ(r.encoding, static_cast<uint32_t>(ceEBCDIC));
  EXPECT_EQ(r.retCode, 12u);
  EXPECT_EQ(r.reason, 0x8000u);
  const outmsg_test::ReadTable* t = retCodes(r);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t->rows.size(), 1u);
  ASSERT_EQ(t->rows[0].size(), 8u);
  EXPECT_EQ(t->rows[0][0], 12u);
  EXPECT_EQ(t->rows[0][1], 0x8000u);
  EXPECT_EQ(r.texts.at(t->rows[0][7]), "WI: CRC MISMATCH");
}

TEST_F(InpMsgResponseTest, WarningsBecomeRowsAndQueueTheProcedureForADump) {
  WorkItemBuilder b(false, false);
  // The 0 is the count of the variable array: an empty array is a warning with code 4, not a
  // rejection, so run still returns 1.
  b.instr(Preprocessor::icEvaluate).instr(Preprocessor::icSetVariable, {0});
  std::vector<uint32_t> v = b.build();
  ASSERT_EQ(run(v), 1) << rejection();
  InpMsg::Procedure* main = msg->locateProcedure("MAIN");
  ASSERT_NE(main, nullptr);
  ASSERT_NE(msg->getOutMsg(1), nullptr);
  EXPECT_EQ(msg->getOutMsg(1)->proceduresForDump().numberOfElements(), 1u);

  outmsg_test::ReadVector r = response();
  EXPECT_EQ(r.retCode, 4u);
  const outmsg_test::ReadTable* t = retCodes(r);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t->rows.size(), 1u);
  const std::vector<uint32_t>& row = t->rows[0];
  EXPECT_EQ(row[0], 4u);
  EXPECT_EQ(row[1], 0x114Cu);
  EXPECT_EQ(r.texts.at(row[2]), "WI.MAIN");
  // Instructions count from 1, so the icSetVariable after icEvaluate is number 2; texts in the row
  // are given as keys into r.texts.
  EXPECT_EQ(row[3], 2u);
  EXPECT_EQ(row[4], Preprocessor::icSetVariable);
  EXPECT_EQ(r.texts.at(row[7]), "Array is empty, PROBLEM WITH: VAR-ARRAY");
}

TEST_F(InpMsgResponseTest, CleanVectorMakesNoResponse) {
  WorkItemBuilder b(false, false);
  b.instr(Preprocessor::icEvaluate);
  std::vector<uint32_t> v = b.build();
  ASSERT_EQ(run(v), 1);
  EXPECT_EQ(msg->getOutMsg(1), nullptr);
}

TEST_F(InpMsgResponseTest, SlaveAnswersThroughItsMaster) {
  auto* slave = new InpMsg(&requestPart, structureDictionary.get(), nullptr);
  // The two are linked in both directions before the slave is asked for its response.
  slave->setMasterInpMsg(msg.get());
  msg->addSlaveInpMsg(slave);
  OutMsg* out = slave->getOutMsg(0);
  EXPECT_EQ(out, msg->getOutMsg(1));
}

}  // namespace
