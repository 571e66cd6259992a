// The answers of the trigger, trigger usage, trigger link, correlation,
// relationship condition and dependency queries, read back by their scopes'
// column lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "relationship/QelRelationshipTrigger.h"
#include "resource/QelResourceTriggers.h"
#include "support/model_env.h"
#include "support/query_table.h"

namespace {

using namespace modeltest;
typedef QelResource::Trigger Trigger;
typedef QelTrigger::Correlation Correlation;
typedef Correlation::Operator Op;

// Packs an operator's attributes into one number: the operation from bit 8 up, the relation to the
// operand before it in the low byte. Operation 3 with relation 1 gives 0x301, so a relation has to
// fit in eight bits.
constexpr uint32_t attr(uint32_t uOperation, uint32_t uRelation = 0) { return uOperation << 8 | uRelation; }

class TriggerQueryTest : public ModelTest {
 protected:
  // t1 ("watch", setup GP1, cleanup GP0) with the three-state correlation c
  // (x == 4, satisfied GP2) requiring t2 (present) and t3 (missing); r1
  // linked by two sources and so implicitly to t2, r2 by one, and r1 to the
  // missing trigger "later".
  void SetUp() override {
    ModelTest::SetUp();
    t1 = structure().createTrigger(str("t1").getHandle(), str("watch").getHandle());
    // The first argument is the action slot: slot 1 is read back as the setup action and slot 0 as
    // the cleanup action.
    t1->setAction(1, nullptr, str("GP1").getHandle());
    t1->setAction(0, nullptr, str("GP0").getHandle());
    t2 = structure().createTrigger(str("t2").getHandle(), nullptr);
    c = t1->createCorrelation("c", Correlation::threeStateCorrelation, 0);
    c->addOperator(attr(Op::opEquals), "x", nullptr, 4, nullptr);
    c->addRequiredTrigger("t2");
    // No trigger "t3" is ever created here, so this requirement stays open and the queries have an
    // awaited trigger to report.
    c->addRequiredTrigger("t3");
    c->setAction(1, nullptr, str("GP2").getHandle());
    other = owner->locateOrAddConfigSource("other");
    r1 = make("r1");
    r2 = make("r2");
    // Links count once per source, so r1 uses t1 twice and r2 uses it once. Because c requires t2,
    // each of the two resources also gets one implicit link to t2.
    r1->linkToTrigger(t1, t1->getId().getHandle(), source);
    r1->linkToTrigger(t1, t1->getId().getHandle(), other);
    r2->linkToTrigger(t1, t1->getId().getHandle(), source);
    // With no trigger to point at, the link is kept under the identifier alone and counts as
    // broken.
    r1->linkToTrigger(nullptr, str("later").getHandle(), source);
    r1->setVarInt("x", 4);
    // Setting x only marks c for evaluation on r1. This call computes the results that the status
    // query reads, which is why it comes last: c becomes true on r1 (4 == 4) and stays false on
    // r2, where x reads 0.
    structure().evaluateCorrelations();
  }
  // Text cells hold an index into the answer's text list. An index past its end gives "?", so a
  // wrong cell fails its comparison instead of reading out of bounds.
  static std::string at(const outmsg_test::ReadVector& v, uint32_t u) { return u < v.texts.size() ? v.texts[u] : "?"; }
  // Row index of the row whose column col names text.
  static int rowOf(const outmsg_test::ReadVector& v, unsigned col, const char* text) {
    // The tests look rows up by a key column because they assume no row order. The first match
    // wins, and -1 says that no row has the text.
    for (size_t i = 0; i < v.tables[0].rows.size(); ++i)
      if (at(v, v.tables[0].rows[i][col]) == text) return static_cast<int>(i);
    return -1;
  }

  Trigger* t1 = nullptr;
  Trigger* t2 = nullptr;
  Correlation* c = nullptr;
  QelConfig::Source* other = nullptr;
  Res* r1 = nullptr;
  Res* r2 = nullptr;
};

TEST_F(TriggerQueryTest, TriggersUsageAndLinks) {
  {
    // The first list asks for row columns and the second for the columns of the blocks under each
    // row. Cells come back in the order of the list, so row[0] answers the first code and row[3]
    // the last.
    QueryTable q({0xD011, 0xD021, 0xD041, 0xD051}, {});
    structure().queryTriggers(q.table);
    auto v = q.read();
    ASSERT_EQ(2u, v.tables[0].rows.size()) << "the missing trigger has no row";
    const auto& row = v.tables[0].rows[rowOf(v, 0, "t1")];
    EXPECT_EQ("watch", at(v, row[1]));
    EXPECT_EQ("GP1", at(v, row[2])) << "setup action, slot 1";
    EXPECT_EQ("GP0", at(v, row[3])) << "cleanup action, slot 0";
    const auto& row2 = v.tables[0].rows[rowOf(v, 0, "t2")];
    // t2 was created without a description, which reads as an empty text.
    EXPECT_EQ("", at(v, row2[1]));
  }
  {
    QueryTable q({0xD011, 0xD021}, {0x1011, 0xD030});
    structure().queryTriggerUsage(q.table);
    auto v = q.read();
    ASSERT_EQ(2u, v.tables[0].rows.size());
    const int i = rowOf(v, 0, "t1");
    ASSERT_EQ(2u, v.tables[0].blocks[i].size());
    // Under t1 each block is a linked resource and its number of links: 2 for r1, linked by both
    // sources, and 1 for r2.
    for (const auto& b : v.tables[0].blocks[i]) EXPECT_EQ(at(v, b[0]) == "r1" ? 2u : 1u, b[1]) << at(v, b[0]);
    const int j = rowOf(v, 0, "t2");
    ASSERT_EQ(2u, v.tables[0].blocks[j].size()) << "both linked implicitly through c";
  }
  {
    QueryTable q({0xD011, 0xD021, 0x1011}, {0x11011, 0xD030});
    structure().queryTriggerLinks(q.table);
    auto v = q.read();
    // Two triggers with two attached resources each make 2 * 2 = 4 rows. The link to "later" adds
    // none, as it has no trigger to be attached to.
    ASSERT_EQ(4u, v.tables[0].rows.size()) << "a row per attached resource of each trigger";
    int nR1T1 = -1;
    // A trigger and a resource together identify a row here, so both columns have to match.
    for (size_t k = 0; k < v.tables[0].rows.size(); ++k)
      if (at(v, v.tables[0].rows[k][0]) == "t1" && at(v, v.tables[0].rows[k][2]) == "r1") nR1T1 = static_cast<int>(k);
    ASSERT_GE(nR1T1, 0);
    EXPECT_EQ("watch", at(v, v.tables[0].rows[nR1T1][1]));
    const auto& blocks = v.tables[0].blocks[nR1T1];
    ASSERT_EQ(2u, blocks.size()) << "one block per explicit link";
    // The blocks' order is not part of what is tested, so the source names are sorted before they
    // are compared.
    std::vector<std::string> sources{at(v, blocks[0][0]), at(v, blocks[1][0])};
    std::sort(sources.begin(), sources.end());
    EXPECT_EQ((std::vector<std::string>{"other", "src"}), sources);
    for (size_t k = 0; k < v.tables[0].rows.size(); ++k) {
      if (at(v, v.tables[0].rows[k][0]) == "t2") {
        EXPECT_TRUE(v.tables[0].blocks[k].empty()) << "implicit only";
      }
    }
  }
}

TEST_F(TriggerQueryTest, AResourcesTriggersAndCorrelationStatus) {
  {
    QueryTable q({0x1011}, {0xD011, 0xD021, 0xD030, 0xD060});
    r1->queryTriggers(q.table);
    // The second query writes to the same table before it is read, so a row for the bare resource
    // would show up as a second row.
    Res* bare = make("bare");
    bare->queryTriggers(q.table);
    auto v = q.read();
    ASSERT_EQ(1u, v.tables[0].rows.size()) << "no row for a resource without links";
    EXPECT_EQ("r1", at(v, v.tables[0].rows[0][0]));
    const auto& blocks = v.tables[0].blocks[0];
    ASSERT_EQ(3u, blocks.size());
    // A block holds the trigger's identifier, description, number of links and broken flag. The
    // numbers expected are 2 and 0 for t1, 1 and 0 for t2, 1 and 1 for "later".
    for (const auto& b : blocks) {
      const std::string id = at(v, b[0]);
      if (id == "t1") {
        EXPECT_EQ("watch", at(v, b[1]));
        EXPECT_EQ(2u, b[2]);
        EXPECT_EQ(0u, b[3]);
      } else if (id == "t2") {
        EXPECT_EQ(1u, b[2]);
        EXPECT_EQ(0u, b[3]);
      } else {
        EXPECT_EQ("later", id);
        EXPECT_EQ("", at(v, b[1])) << "a broken link has no description";
        EXPECT_EQ(1u, b[2]);
        EXPECT_EQ(1u, b[3]);
      }
    }
  }
  {
    QueryTable q({0x1011, 0xE011, 0xD011, 0xE020, 0xE030, 0xE041, 0xE051, 0xE061}, {0xE071, 0xE080});
    r1->queryCorrelationStatus(q.table);
    auto v = q.read();
    ASSERT_EQ(1u, v.tables[0].rows.size()) << "t2 has no correlations, later is broken";
    const auto& row = v.tables[0].rows[0];
    EXPECT_EQ("r1", at(v, row[0]));
    EXPECT_EQ("c", at(v, row[1]));
    EXPECT_EQ("t1", at(v, row[2]));
    EXPECT_EQ(1u, row[3]) << "three-state";
    // A three-state result is 1 for false and 2 for true, so 2 means that x == 4 holds on r1.
    EXPECT_EQ(2u, row[4]) << "true on r1";
    EXPECT_EQ("( x == { 0x4 } )", at(v, row[5]));
    EXPECT_EQ("GP2", at(v, row[6]));
    // SetUp gave c an action in slot 1 only, so the other action column stays empty.
    EXPECT_EQ("", at(v, row[7]));
    const auto& blocks = v.tables[0].blocks[0];
    ASSERT_EQ(2u, blocks.size());
    EXPECT_EQ("t2", at(v, blocks[0][0]));
    // The second cell of a required trigger tells whether it is still awaited: 0 for t2, which
    // exists, and 1 for t3.
    EXPECT_EQ(0u, blocks[0][1]);
    EXPECT_EQ("t3", at(v, blocks[1][0]));
    EXPECT_EQ(1u, blocks[1][1]) << "awaited";
  }
  {
    // The triggers-and-correlations listing: no resource columns.
    QueryTable q({0xD011, 0xD021, 0xE011, 0xE020, 0xE041, 0xE051, 0xE061}, {0xE071, 0xE080});
    t1->queryCorrelations(q.table, nullptr);
    auto v = q.read();
    ASSERT_EQ(1u, v.tables[0].rows.size());
    EXPECT_EQ("watch", at(v, v.tables[0].rows[0][1]));
    EXPECT_EQ(2u, v.tables[0].blocks[0].size());
  }
}

TEST_F(TriggerQueryTest, RelationshipConditionsAndDependencies) {
  auto* deps = structure().getRelDepTrigger();
  auto* cons = structure().getRelConTrigger();
  deps->createDependency("N", QelRelationship::FORWARD, QelRelationshipDependency::relAND,
                         Correlation::threeStateCorrelation, 1);
  // The condition joins the dependency of the same name and adds a level for each part of its
  // path: "DependsOn", then "DependsOn/Hard". It is evaluated on the partner and not on the
  // dependent resource, so its own direction is the reverse of the one given here.
  QelRelationshipCondition* fwd =
      cons->createCondition("N", "DependsOn/Hard", QelRelationship::FORWARD, Correlation::twoStateCorrelation, 0);
  fwd->addOperator(attr(Op::opEquals), "ok", nullptr, 1, nullptr);
  fwd->addRequiredTrigger("t3");
  deps->createDependency("B", QelRelationship::BACKWARD, QelRelationshipDependency::relOR,
                         Correlation::twoStateCorrelation, 1);
  cons->createCondition("B", "Feeds", QelRelationship::BACKWARD, Correlation::numericCorrelation, 0);
  {
    QueryTable q({0x3011, 0x3020, 0x3041, 0xE020, 0xE041}, {0xE071, 0xE080});
    structure().queryRelationshipConditions(q.table);
    auto v = q.read();
    // The fixture's correlation c must not appear, although it is evaluated together with these
    // two conditions.
    ASSERT_EQ(2u, v.tables[0].rows.size()) << "conditions only, never resource trigger correlations";
    const int i = rowOf(v, 0, "DependsOn/Hard");
    ASSERT_GE(i, 0);
    const auto& row = v.tables[0].rows[i];
    EXPECT_EQ(1u, row[1]) << "the condition of a FORWARD dependency runs BACKWARD";
    EXPECT_EQ("N", at(v, row[2]));
    EXPECT_EQ(0u, row[3]) << "two-state: no model column";
    EXPECT_EQ("( ok == { 0x1 } )", at(v, row[4]));
    ASSERT_EQ(1u, v.tables[0].blocks[i].size());
    EXPECT_EQ("t3", at(v, v.tables[0].blocks[i][0][0]));
    EXPECT_EQ(1u, v.tables[0].blocks[i][0][1]);
    const auto& back = v.tables[0].rows[rowOf(v, 0, "Feeds")];
    EXPECT_EQ(0u, back[1]) << "FORWARD: no direction column";
    EXPECT_EQ("B", at(v, back[2]));
    EXPECT_EQ(2u, back[3]) << "numeric";
  }
  {
    Res* s = make("s");
    s->setVarInt("ok", 1);
    ASSERT_EQ(1, r1->addRelationship("DependsOn/Hard", s->getId().getHandle(), s));
    structure().evaluateCorrelations();
    // The condition holds on s, so the dependency on r1 is satisfied, which is 2 in three-state.
    // Checking it first separates a failed evaluation from a wrong answer of the query.
    ASSERT_EQ(2u, r1->getVariable("%fd:N"));
    QueryTable q({0x1011, 0x3041, 0x3011, 0x3020, 0x3050, 0x3150}, {});
    r1->queryDependencies(q.table);
    auto v = q.read();
    ASSERT_EQ(3u, v.tables[0].rows.size()) << "the top level and its two levels";
    // The third column holds the level's path below the dependency. The top level has an empty
    // path, which tells its row from those of "DependsOn" and "DependsOn/Hard".
    const int top = rowOf(v, 2, "");
    ASSERT_GE(top, 0);
    const auto& row = v.tables[0].rows[top];
    EXPECT_EQ("r1", at(v, row[0]));
    EXPECT_EQ("N", at(v, row[1]));
    EXPECT_EQ(0u, row[3]) << "FORWARD";
    EXPECT_EQ(2u, row[4]) << "satisfied";
    EXPECT_EQ(1u, row[5]) << "three-state";
    EXPECT_GE(rowOf(v, 2, "DependsOn/Hard"), 0);
    EXPECT_GE(rowOf(v, 2, "DependsOn"), 0);
  }
}

}  // namespace
