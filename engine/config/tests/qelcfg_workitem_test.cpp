// The configuration work item on real input messages: part vectors
// preprocessed as slaves of the work item's input message, their findings
// and the read response table in the work item's response, and the parts'
// messages handed to the work item at the apply.
#include "config/qelcfg_workitem.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/config_part_vectors.h"
#include "support/inpmsg_vectors.h"
#include "support/outmsg_reader.h"
#include "dvect/qeldvect_outmsg.h"
#include "pcode/qelpcode_preprocessor.h"
#include "support/qelcfg_env.h"

namespace {

using namespace QelDataVector;
using cfgtest::ConfigDir;
using cfgtest::Engine;

// An administration work item whose interpreters only note which parts
// brought a "MAIN".
class NotingWorkItem : public QelConfig::ContextWorkItem {
 public:
  using ContextWorkItem::ContextWorkItem;
  // Notes the part first and adopts its message last. The cast relies on the manager handing over
  // input messages, which is what these tests feed it.
  unsigned int processPart(int nPartType, QelConfig::PartMessage* pMessage) override {
    InpMsg* pInpMsg = static_cast<QelConfig::PartInpMsg*>(pMessage)->getInpMsg();
    withMain.push_back(pInpMsg->locateProcedure("MAIN") != nullptr);
    types.push_back(nPartType);
    adoptPartMessage(pMessage);
    return 0;
  }
  // Does nothing, so an apply in these tests shows only which parts were handed over and in what
  // order.
  void evaluateStructure() override {}
  std::vector<bool> withMain;
  std::vector<int> types;
};

// Copies the words as they lie in memory, 4 bytes each, so a vector built in the other byte order
// keeps that order in the part file.
std::string bytes(const std::vector<uint32_t>& v) {
  return std::string(reinterpret_cast<const char*>(v.data()), v.size() * 4);
}

// Sets up the real message chain: a work item's input message, the context that points to it, and
// an engine whose manager reads part files from a temporary directory. Tests write files, run the
// manager with an item on this context and then read the response back as tables.
class ConfigWorkItemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(cfgtest::kStoresRegistered);
    // The preprocessor is set up before the first input message is made and cleaned up after the
    // last one is gone.
    QelPCode::setupPreprocessor();
    workItem = std::make_unique<InpMsg>(&request, QelGlobPartFor<QelPart::Structure>::current, nullptr);
    context.setInpMsg(workItem.get());
  }
  void TearDown() override {
    // Torn down in an order of its own: the work item's message, then the engine with the parts it
    // still holds, and the preprocessor last.
    workItem.reset();
    engine.reset();
    QelPCode::cleanupPreprocessor();
  }

  // Builds a part with a single evaluate instruction, in the byte order and character set asked
  // for.
  static std::string part(bool fOtherOrder, bool fEbcdic, bool fBroken = false) {
    WorkItemBuilder b(fOtherOrder, fEbcdic);
    b.instr(QelPCode::Preprocessor::icEvaluate);
    std::vector<uint32_t> v = b.build();
    // Flipping one bit of the last word leaves the length and content intact, so the vector is
    // rejected for its check word alone.
    if (fBroken) v.back() ^= 1u;  // check word
    return bytes(v);
  }
  // Takes a snapshot of the response as it is now, with the context's current return code; later
  // findings need another call. Without an output message the result is empty. The size is in
  // bytes and the buffer in words, hence the division by 4.
  outmsg_test::ReadVector response() {
    OutMsg* out = workItem->getOutMsg(1);
    if (out == nullptr) return {};
    std::vector<uint32_t> buffer(out->getExternalizedSize(0) / 4);
    out->externalize(buffer.data(), context.getRetCode(), context.getRetCodeReason(), 0);
    return outmsg_test::readBack(buffer.data(), buffer.size() * 4);
  }
  // The result points into the vector passed in, so callers keep that vector in a variable for as
  // long as they use the table. An id that is not there gives null.
  static const outmsg_test::ReadTable* table(const outmsg_test::ReadVector& r, uint32_t id) {
    for (const auto& t : r.tables)
      if (t.id == id) return &t;
    return nullptr;
  }
  // Joins the parts as the manager does: the location, then for example "P1.STRUCTURE.S1". The
  // signature S1 is fixed, so the set lines in these tests use it too.
  std::string id(const char* szName, const char* szType) const {
    return dir.location() + szName + "." + szType + ".S1";
  }

  ConfigDir dir;
  QelPart::Request request;  // outlives every message of the parts
  std::unique_ptr<Engine> engine = std::make_unique<Engine>(dir.images());
  std::unique_ptr<InpMsg> workItem;
  QelPCode::Interpreter::Context context;
};

// The numbers that responses carry for the reasons of a configuration read.
TEST(ConfigReasons, NumbersInResponses) {
  // The numbers are written out as literals, so that a change to the reason table shows up here
  // and not first in a reader of the responses.
  const std::pair<RetCodeReason, unsigned int> numbers[] = {
      {rsnInvalidConfigLocation, 0x10d0},         {rsnConfigMapCouldNotBeOpened, 0x10d4},
      {rsnConfigMapReadError, 0x10d8},            {rsnConfigMapIsNotValid, 0x10dc},
      {rsnConfigIdNotFound, 0x10e0},              {rsnConfigSetCouldNotBeOpened, 0x10e4},
      {rsnConfigSetMissingPartId, 0x10e8},        {rsnConfigSetMissingPartType, 0x10ec},
      {rsnConfigSetInvalidPartType, 0x10f0},      {rsnConfigSetMissingPartSignature, 0x10f4},
      {rsnConfigSetReadError, 0x10f8},            {rsnConfigPartDuplicateSkip, 0x1104},
      {rsnConfigPartNoUpdateSkip, 0x1108},        {rsnConfigSetNoPartsFound, 0x110c},
      {rsnConfigPartCouldNotBeOpened, 0x1110},    {rsnConfigPartIsNotValid, 0x1114},
      {rsnConfigPartReadError, 0x1118},           {rsnNoConfigPartsFoundForUpdate, 0x111c},
      {rsnProcessingConfigPart, 0x1120},          {rsnDeletingConfigPart, 0x1124},
      {rsnConfigSetNoConfigLevelDefined, 0x1138},
  };
  for (const auto& n : numbers)
    EXPECT_EQ(QelPCode::Interpreter::Context::cv_retCodeReason[n.first].uReason, n.second) << n.first;
}

TEST_F(ConfigWorkItemTest, PartsArePreprocessedAndHandedToTheWorkItem) {
  dir.write("P1", part(false, false));
  dir.write("P2", part(true, true));  // a writer of the other conventions
  dir.writeSet("CFGLEVEL=L1\nP1 STRUCTURE S1\nP2 SCHEDULE S1\n");
  {
    // This item only serves the read and ends with the block. The parts wait in the manager as new
    // until another item on the same context applies them.
    NotingWorkItem item(&context);
    engine->manager.readConfig(&item, "CFG1", dir.location().c_str());
  }
  EXPECT_EQ(context.getRetCode(), 0u);
  outmsg_test::ReadVector r = response();
  const outmsg_test::ReadTable* t = table(r, QelConfig::Manager::kReadResponseTableId);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t->fixed.size(), 5u);
  ASSERT_EQ(t->rows.size(), 1u);
  // Text columns hold an index into the texts of the response, so they are resolved through
  // r.texts; the other columns hold plain numbers.
  EXPECT_EQ(r.texts.at(t->rows[0][0]), "L1");
  EXPECT_EQ(r.texts.at(t->rows[0][1]), dir.location());
  EXPECT_EQ(t->rows[0][2], 1u);
  EXPECT_EQ(t->rows[0][3], 0u);
  EXPECT_EQ(t->rows[0][4], 1u);
  QelConfig::Part* p1 = engine->manager.locatePart(id("P1", "STRUCTURE").c_str());
  ASSERT_NE(p1, nullptr);
  ASSERT_TRUE(p1->isNew());

  NotingWorkItem apply(&context);
  engine->manager.updateConfig(&apply);
  // MAIN is found in both parts, so the one written in the other byte order and character set was
  // converted when it was read. The types show that the parts are applied in the order of the set.
  EXPECT_EQ(apply.withMain, (std::vector<bool>{true, true}));
  EXPECT_EQ(apply.types, (std::vector<int>{QelConfig::Part::Structure, QelConfig::Part::Schedule}));
  EXPECT_FALSE(p1->isNew());
  // The apply has added to the response since the first snapshot, so it is read back again.
  outmsg_test::ReadVector after = response();
  const outmsg_test::ReadTable* rc = table(after, tidRetCodes);
  ASSERT_NE(rc, nullptr);
  ASSERT_EQ(rc->rows.size(), 2u);
  EXPECT_EQ(rc->rows[0][0], 2u);
  EXPECT_EQ(rc->rows[0][1], 0x1120u) << "processing a part";
}

TEST_F(ConfigWorkItemTest, RejectedPartVectorIsReportedAndFailsTheRead) {
  // The third argument breaks the check word.
  dir.write("P1", part(false, false, true));
  dir.writeSet("CFGLEVEL=L1\nP1 STRUCTURE S1\n");
  NotingWorkItem item(&context);
  engine->manager.readConfig(&item, "CFG1", dir.location().c_str());
  EXPECT_EQ(context.getRetCode(), 8u);
  EXPECT_EQ(engine->manager.numberOfParts(), 0u);
  outmsg_test::ReadVector r = response();
  const outmsg_test::ReadTable* rc = table(r, tidRetCodes);
  ASSERT_NE(rc, nullptr);
  // One failure leaves two rows: first the finding of the preprocessor with code 12, whose text
  // names the part, then the manager's own with code 8. The context ends with the manager's 8, and
  // the rejected part is not kept.
  ASSERT_EQ(rc->rows.size(), 2u);
  EXPECT_EQ(rc->rows[0][0], 12u);
  EXPECT_EQ(rc->rows[0][1], uRejectedVectorReason);
  EXPECT_EQ(r.texts.at(rc->rows[0][7]), id("P1", "STRUCTURE") + ": CRC MISMATCH");
  EXPECT_EQ(rc->rows[1][0], 8u);
  EXPECT_EQ(rc->rows[1][1], 0x1114u) << "the part is not valid";
  // A failed read writes its findings but no read response table.
  EXPECT_EQ(table(r, QelConfig::Manager::kReadResponseTableId), nullptr);
}

// A structure part's global procedures are made by the structure's factory:
// the part is read, and the procedure's texts live in the Structure
// dictionary until the part's message goes. A schedule part has no factory
// and refuses them.
TEST_F(ConfigWorkItemTest, StructurePartsReadGlobalProceduresSchedulePartsRefuse) {
  // The dictionary is shared by the tests through a global pointer, so each name used here is
  // looked up again after the part has gone.
  QelImmStr::Dictionary* structure = QelGlobPartFor<QelPart::Structure>::current;
  dir.write("P1", cfgparts::partAddingGlobalProcedure("GP1", "var/x"));
  dir.writeSet("CFGLEVEL=L1\nP1 STRUCTURE S1\n");
  {
    NotingWorkItem item(&context);
    engine->manager.readConfig(&item, "CFG1", dir.location().c_str());
  }
  EXPECT_EQ(context.getRetCode(), 0u);
  QelConfig::Part* p1 = engine->manager.locatePart(id("P1", "STRUCTURE").c_str());
  ASSERT_NE(p1, nullptr);
  ASSERT_TRUE(p1->isNew());
  // The dictionary entry and the procedure's action hold the id; the
  // procedure's own id is the part's until the structure takes it.
  QelImmStr::Handle* hId = structure->locateHandle("GP1");
  ASSERT_NE(hId, nullptr);
  EXPECT_EQ(QelImmStr::getUsage(hId), 2u);
  ASSERT_NE(structure->locateHandle("var/x"), nullptr);
  // Cancelling drops the part that was read but not applied, together with its message. That
  // releases the last uses of both texts, and hId must not be used after this.
  EXPECT_EQ(engine->manager.cancelConfigUpdate(nullptr), 1);
  EXPECT_EQ(structure->locateHandle("GP1"), nullptr) << "the procedure went with the part";
  EXPECT_EQ(structure->locateHandle("var/x"), nullptr);

  // New names are used so that nothing left from the first half could be mistaken for the second
  // part's texts.
  dir.write("P2", cfgparts::partAddingGlobalProcedure("GP2", "var/y"));
  dir.writeSet("CFGLEVEL=L1\nP2 SCHEDULE S1\n");
  {
    NotingWorkItem item(&context);
    engine->manager.readConfig(&item, "CFG1", dir.location().c_str());
  }
  // The same context returned 0 for the first read; the refusal raises it to 8.
  EXPECT_EQ(context.getRetCode(), 8u);
  EXPECT_EQ(engine->manager.numberOfParts(), 0u);
  outmsg_test::ReadVector r = response();
  const outmsg_test::ReadTable* rc = table(r, tidRetCodes);
  ASSERT_NE(rc, nullptr);
  ASSERT_EQ(rc->rows.size(), 2u);
  EXPECT_EQ(rc->rows[0][0], 12u);
  EXPECT_EQ(r.texts.at(rc->rows[0][7]), id("P2", "SCHEDULE") + ": MAIN.1( 0x01030001 ): UNEXPECTED GLOBAL PROCEDURE");
  EXPECT_EQ(rc->rows[1][1], 0x1114u) << "the part is not valid";
}

TEST_F(ConfigWorkItemTest, QueryTablesOfSourcesObjectsAndParts) {
  dir.write("P1", part(false, false));
  dir.writeSet("CFGLEVEL=L1\nP1 STRUCTURE S1\n");
  NotingWorkItem item(&context);
  engine->manager.readConfig(&item, "CFG1", dir.location().c_str());
  engine->manager.updateConfig(&item);
  QelConfig::Part* p1 = engine->manager.locatePart(id("P1", "STRUCTURE").c_str());
  ASSERT_NE(p1, nullptr);

  cfgtest::Struc::Owner& owner = engine->strucOwner;
  // SRC1 gets two objects and no part, SRC2 a part and no objects, so each query meets both a
  // filled and an empty case.
  QelConfig::Source* s1 = owner.locateOrAddConfigSource("SRC1");
  new cfgtest::Thing("A", s1);
  new cfgtest::Thing("B", s1);
  // The update stays open during the queries, so that they can show its mode and tell A, declared
  // again, from B, which is not.
  owner.prepareConfigUpdate(s1, QelConfig::CompleteUpdate, 0);
  static_cast<cfgtest::Thing*>(s1->currentObjects().getFirstElement())->performConfigUpdate(s1);
  QelConfig::Source* s2 = owner.locateOrAddConfigSource("SRC2");
  p1->addConfigSource(s2);

  // Fixed and block columns as the configuration scopes define them.
  const unsigned int objects[] = {24 + 8 * 3 + 4 * 3, 0x4242, 0x8000020E, 0, 3, 0x11011, 0, 0x11021, 0, 0x11030, 0,
                                  3, 0x11041, 0x11051, 0x11060};
  // The first word is the length of the descriptor in bytes: 24 + 8 * 2 + 4 * 1 = 44, which is the
  // 11 words listed here. The 24 covers five leading words and the count of block columns; each
  // fixed column takes two words and each block column one.
  const unsigned int info[] = {24 + 8 * 2 + 4 * 1, 0x4243, 0x80000213, 0, 2, 0x11070, 0, 0x11081, 0, 1, 0x11011};
  OutMsg* out = workItem->getOutMsg(0);
  owner.queryConfigObjects(out->addTable(reinterpret_cast<const TableDescriptor*>(objects), &context, 1));
  engine->manager.queryConfigInfo(out->addTable(reinterpret_cast<const TableDescriptor*>(info), &context, 1));

  outmsg_test::ReadVector r = response();
  auto txt = [&](uint32_t i) { return r.texts.at(i); };
  const outmsg_test::ReadTable* t = table(r, 0x4242);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t->rows.size(), 2u);
  // The set orders sources by their interned handles: find each row.
  size_t a = txt(t->rows[0][0]) == "SRC1" ? 0 : 1;
  // With exactly two rows, a is the row of SRC1 and 1 - a that of SRC2.
  EXPECT_EQ(txt(t->rows[a][0]), "SRC1");
  EXPECT_EQ(t->rows[a][1], 0u) << "no part";
  EXPECT_EQ(t->rows[a][2], static_cast<uint32_t>(QelConfig::CompleteUpdate));
  ASSERT_EQ(t->blocks[a].size(), 2u);
  // The current list comes before the updated one, so B precedes A although A was added first. The
  // last block column is 1 for an object in the updated list and 0 otherwise.
  EXPECT_EQ(txt(t->blocks[a][0][0]), "B");
  EXPECT_EQ(txt(t->blocks[a][0][1]), "Thing");
  EXPECT_EQ(t->blocks[a][0][2], 0u);
  EXPECT_EQ(txt(t->blocks[a][1][0]), "A");
  EXPECT_EQ(t->blocks[a][1][2], 1u) << "declared again";
  EXPECT_EQ(txt(t->rows[1 - a][0]), "SRC2");
  EXPECT_EQ(t->blocks[1 - a].size(), 0u);

  const outmsg_test::ReadTable* i = table(r, 0x4243);
  ASSERT_NE(i, nullptr);
  ASSERT_EQ(i->rows.size(), 4u);
  // The first column tells the rows apart: 1 carries the set, 2 the configuration level, 3 the
  // version and 4 a part. The version row is there even when its text is empty.
  EXPECT_EQ(i->rows[0][0], 1u);
  EXPECT_EQ(txt(i->rows[0][1]), dir.location() + "SET1");
  EXPECT_EQ(i->rows[1][0], 2u);
  EXPECT_EQ(txt(i->rows[1][1]), "L1");
  EXPECT_EQ(i->rows[2][0], 3u);
  EXPECT_EQ(txt(i->rows[2][1]), "") << "no version";
  EXPECT_EQ(i->rows[3][0], 4u);
  EXPECT_EQ(txt(i->rows[3][1]), id("P1", "STRUCTURE"));
  // The block of a part row lists its sources. SRC1 was never added to the part and so does not
  // appear.
  ASSERT_EQ(i->blocks[3].size(), 1u);
  EXPECT_EQ(txt(i->blocks[3][0][0]), "SRC2");
  // Closes the update left open for the queries, before the fixture takes the engine down.
  owner.completeConfigUpdate();
}

}  // namespace
