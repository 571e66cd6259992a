// Correlations of a resource trigger: results in the resources' variables
// by state model, queueing per resource and globally, rank changes,
// suspension while a named resource is missing, history message slots, and
// every operator's boolean result and expression text.
#include <gtest/gtest.h>

#include <string>

#include "resource/QelResourceTriggers.h"
#include "structure/QelStructure.h"
#include "structure/QelTrigger.h"
#include "support/model_env.h"

namespace {

using namespace modeltest;
typedef QelResource::Trigger Trigger;
typedef QelTrigger::Correlation Correlation;
typedef Correlation::Operator Op;

constexpr uint32_t attr(uint32_t uOperation, uint32_t uRelation = 0) { return uOperation << 8 | uRelation; }

class CorrelationTest : public ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    t = structure().createTrigger(str("t").getHandle(), nullptr);
    r = make("r");
    r->linkToTrigger(t, t->getId().getHandle(), source);
    structure().evaluateCorrelations();
  }
  // The text of the correlation's expression.
  static std::string expression(Correlation* c) {
    IString s;
    return static_cast<const char*>(c->buildExpression(s));
  }
  // The correlation's result on r after the queues are drained.
  uint32_t result(Correlation* c) {
    structure().evaluateCorrelations();
    return num(r, ("correlation/" + std::string(c->getId().getText())).c_str());
  }

  // Whether the resource holds the variable (never interned: no).
  static bool has(const QelResource* p, const char* szId) {
    QelImmStr::Handle* hId = h(szId);
    return hId != nullptr && p->locateVariable(hId) != nullptr;
  }

  Trigger* t = nullptr;
  Res* r = nullptr;
};

// Two-state: 0 (the variable removed) or 1; three-state: 1 or 2; numeric:
// the fold. An empty expression is false, or 0 in the numeric model.
TEST_F(CorrelationTest, ResultsByStateModel) {
  Correlation* two = t->createCorrelation("two", Correlation::twoStateCorrelation, 0);
  Correlation* three = t->createCorrelation("three", Correlation::threeStateCorrelation, 0);
  Correlation* numeric = t->createCorrelation("numeric", Correlation::numericCorrelation, 0);
  EXPECT_EQ(0u, result(two));
  EXPECT_FALSE(has(r, "correlation/two"));
  EXPECT_EQ(1u, result(three));
  EXPECT_EQ(0u, result(numeric));
  for (Correlation* c : {two, three}) c->addOperator(attr(Op::opEquals), "x", nullptr, 4, nullptr);
  numeric->addOperator(attr(Op::opPlus), "x", nullptr, 1, nullptr);
  r->setVarInt("x", 4);
  EXPECT_EQ(1u, result(two));
  EXPECT_EQ(2u, result(three));
  EXPECT_EQ(5u, result(numeric));
  r->setVarInt("x", 3);
  EXPECT_EQ(0u, result(two));
  EXPECT_FALSE(has(r, "correlation/two"));
  EXPECT_EQ(1u, result(three));
  EXPECT_EQ(4u, result(numeric));
}

// Queued per resource, or globally for every resource of the trigger (which
// supersedes the per-resource set); a rank change moves a queued correlation
// with its pending resources to the new rank's list.
TEST_F(CorrelationTest, QueueingPerResourceGloballyAndAcrossRanks) {
  Res* s = make("s");
  s->linkToTrigger(t, t->getId().getHandle(), source);
  Correlation* c = t->createCorrelation("c", Correlation::twoStateCorrelation, 2);
  c->addOperator(attr(Op::opEquals), "x", nullptr, 4, nullptr);
  EXPECT_TRUE(c->addedForGlobalEvaluation()) << "a new correlation is evaluated everywhere";
  c->addForEvaluation(r);
  EXPECT_EQ(0, c->addedForEvaluation(r)) << "nothing added while queued globally";
  EXPECT_EQ(1, c->removeFromEvaluation(r, 0));
  EXPECT_TRUE(structure().addedForEvaluation(c)) << "still queued globally";
  structure().evaluateCorrelations();
  EXPECT_FALSE(structure().addedForEvaluation(c));

  r->setVarInt("x", 4);
  EXPECT_EQ(1, c->addedForEvaluation(r));
  EXPECT_EQ(0, c->isEvaluationPending(s));
  c->setEvaluationRank(2);  // unchanged: nothing moves
  c->setEvaluationRank(9);
  EXPECT_EQ(9u, c->getEvaluationRank());
  EXPECT_TRUE(structure().addedForEvaluation(c));
  EXPECT_EQ(1, c->addedForEvaluation(r)) << "the pending resource stays";
  EXPECT_FALSE(c->addedForGlobalEvaluation());
  EXPECT_EQ(1u, result(c));
  EXPECT_EQ(0u, num(s, "correlation/c"));
  EXPECT_FALSE(structure().areCorrelationsPending());

  // Moving a globally queued one keeps it global.
  structure().addForGlobalEvaluation(c);
  c->setEvaluationRank(3);
  EXPECT_TRUE(c->addedForGlobalEvaluation());
  s->setVarInt("x", 4);
  EXPECT_EQ(0, c->addedForEvaluation(s));
  EXPECT_EQ(1u, result(c));
  EXPECT_EQ(1u, num(s, "correlation/c"));
}

// A resource named by a global operator goes: the results on every resource
// of the trigger are reset, the correlation is suspended (changes of what it
// reads queue nothing, an explicit evaluation stores nothing) and its text
// shows the broken side; the resource coming back resumes it globally. Both
// sides naming the resource count twice.
TEST_F(CorrelationTest, AMissingNamedResourceSuspendsTheCorrelation) {
  Res* other = make("other");
  other->setVarInt("x", 4);
  Correlation* c = t->createCorrelation("c", Correlation::twoStateCorrelation, 0);
  c->addOperator(attr(Op::opEquals), "x@other", nullptr, 4, nullptr);
  Correlation* both = t->createCorrelation("both", Correlation::twoStateCorrelation, 0);
  both->addOperator(attr(Op::opEquals), "x@other", "y@other", 0, nullptr);
  other->setVarInt("y", 4);
  EXPECT_EQ("( x@other == { 0x4 } )", expression(c));
  EXPECT_EQ(1u, result(c));
  EXPECT_EQ(1u, result(both));

  delete other;
  EXPECT_EQ(1u, c->getNumOfBrokenVarDependencies());
  EXPECT_EQ(2u, both->getNumOfBrokenVarDependencies());
  EXPECT_FALSE(has(r, "correlation/c")) << "results reset on suspension";
  EXPECT_FALSE(has(r, "correlation/both"));
  EXPECT_EQ("( x@BROKEN< other > == { 0x4 } )", expression(c));
  EXPECT_EQ("( x@BROKEN< other > == { y@BROKEN< other > } )", expression(both));
  r->setVarInt("x", 4);
  EXPECT_FALSE(structure().addedForEvaluation(c));
  c->addForEvaluation(r);
  c->evaluate(r);
  EXPECT_FALSE(has(r, "correlation/c")) << "suspended: nothing stored";
  EXPECT_EQ(0, c->addedForEvaluation(r)) << "but the resource is withdrawn";

  other = make("other");
  EXPECT_EQ(0u, c->getNumOfBrokenVarDependencies());
  EXPECT_EQ(0u, both->getNumOfBrokenVarDependencies());
  EXPECT_TRUE(c->addedForGlobalEvaluation());
  EXPECT_EQ("( x@other == { 0x4 } )", expression(c));
  EXPECT_EQ(0u, result(c)) << "x is not set on the new one";
  other->setVarInt("x", 4);
  EXPECT_EQ(1u, result(c)) << "the restored side follows its resource";
}

// History message slots: by nType for two-state, nType + 1 otherwise; the
// resource records the message of the new value.
TEST_F(CorrelationTest, HistoryMessageSlots) {
  Correlation* two = t->createCorrelation("two", Correlation::twoStateCorrelation, 0);
  Correlation* three = t->createCorrelation("three", Correlation::threeStateCorrelation, 0);
  Correlation* numeric = t->createCorrelation("numeric", Correlation::numericCorrelation, 0);
  two->setHistoryMsg(1, "up");
  two->setHistoryMsg(0, "down");
  three->setHistoryMsg(-1, "unevaluated");
  three->setHistoryMsg(1, "satisfied");
  numeric->setHistoryMsg(0, "numeric");
  EXPECT_EQ("down", text(two->getHistoryMsg(0)));
  EXPECT_EQ("up", text(two->getHistoryMsg(1)));
  EXPECT_EQ("unevaluated", text(three->getHistoryMsg(0)));
  EXPECT_EQ(nullptr, three->getHistoryMsg(1));
  EXPECT_EQ("satisfied", text(three->getHistoryMsg(2)));
  EXPECT_EQ("numeric", text(numeric->getHistoryMsg(1)));
  EXPECT_EQ(nullptr, two->getHistoryMsg(3));
  two->resetHistoryMsg(1);
  EXPECT_EQ(nullptr, two->getHistoryMsg(1));
}

// Every operation's boolean result and mnemonic: comparisons are signed, E
// tests bits (or that the value is 0 for a zero constant), numeric and
// unknown operations are false; constants print in lower-case hexadecimal,
// 0 as NULL.
TEST_F(CorrelationTest, EveryOperationsBooleanResultAndText) {
  struct Case {
    uint32_t uOperation;
    int32_t nLhs;  // x
    uint32_t uConst;
    uint32_t uExpected;  // two-state result
    const char* szText;
  } cases[] = {
      {Op::opElement, 0, 0, 1, "( x E { NULL } )"},
      {Op::opElement, 5, 0, 0, "( x E { NULL } )"},
      {Op::opElement, 0x12, 0x10, 1, "( x E { 0x10 } )"},
      {Op::opElement, 0x12, 0x0C, 0, "( x E { 0xc } )"},
      {Op::opLesser, -1, 0, 1, "( x < { NULL } )"},
      {Op::opLesser, 0, 0, 0, "( x < { NULL } )"},
      {Op::opLesserEquals, 7, 7, 1, "( x <= { 0x7 } )"},
      {Op::opLesserEquals, 8, 7, 0, "( x <= { 0x7 } )"},
      {Op::opEquals, 255, 255, 1, "( x == { 0xff } )"},
      {Op::opEquals, 254, 255, 0, "( x == { 0xff } )"},
      {Op::opGreaterEquals, 0, 0xFFFFFFFFu, 1, "( x => { 0xffffffff } )"},
      {Op::opGreaterEquals, -2, 0xFFFFFFFFu, 0, "( x => { 0xffffffff } )"},
      {Op::opGreater, 1, 0, 1, "( x > { NULL } )"},
      {Op::opGreater, -1, 0, 0, "( x > { NULL } )"},
      {Op::opInvalidBoolean, 1, 1, 0, "( x ? { 0x1 } )"},
      {Op::opPlus, 1, 1, 0, "( x + { 0x1 } )"},
      {Op::opMinus, 1, 1, 0, "( x - { 0x1 } )"},
      {Op::opTimes, 1, 1, 0, "( x * { 0x1 } )"},
      {Op::opDivide, 1, 1, 0, "( x / { 0x1 } )"},
      {Op::opMax, 1, 1, 0, "( x MAX { 0x1 } )"},
      {Op::opMin, 1, 1, 0, "( x MIN { 0x1 } )"},
      {Op::opUnion, 1, 1, 0, "( x UNION { 0x1 } )"},
      {Op::opIntersect, 1, 1, 0, "( x INTERSECT { 0x1 } )"},
      {Op::opSet, 1, 1, 0, "( x SET { 0x1 } )"},
      {Op::opInvalidNumeric, 1, 1, 0, "( x ? { 0x1 } )"},
      {300, 1, 1, 0, "( x ? { 0x1 } )"},
  };
  int n = 0;
  for (const Case& k : cases) {
    const std::string id = "c" + std::to_string(n++);
    Correlation* c = t->createCorrelation(id.c_str(), Correlation::twoStateCorrelation, 0);
    c->addOperator(attr(k.uOperation), "x", nullptr, k.uConst, nullptr);
    r->setVarInt("x", k.nLhs);
    EXPECT_EQ(k.uExpected, result(c)) << k.szText << " x=" << k.nLhs;
    EXPECT_EQ(k.szText, expression(c));
  }
}

// Short-circuit, left to right without precedence: an operand after a result
// it cannot change is skipped, so a nested compound that would be true is
// never reached; NOT applies to the first operand as well.
TEST_F(CorrelationTest, BooleanCompoundsJoinLeftToRight) {
  Correlation* c = t->createCorrelation("c", Correlation::twoStateCorrelation, 0);
  c->addOperator(attr(Op::opEquals, Op::relNOT), "a", nullptr, 1, nullptr);  // NOT a == 1
  c->addOperator(attr(Op::opEquals, Op::relAND), "b", nullptr, 1, nullptr);  // AND b == 1
  c->addOperator(attr(Op::opEquals, Op::relOR), "d", nullptr, 1, nullptr);   // OR d == 1
  EXPECT_EQ("( NOT a == { 0x1 } AND b == { 0x1 } OR d == { 0x1 } )", expression(c));
  struct {
    int a, b, d;
    uint32_t uExpected;
  } cases[] = {{0, 1, 0, 1}, {1, 1, 0, 0}, {1, 1, 1, 1}, {0, 0, 0, 0}, {0, 0, 1, 1}};
  for (const auto& k : cases) {
    r->setVarInt("a", k.a);
    r->setVarInt("b", k.b);
    r->setVarInt("d", k.d);
    EXPECT_EQ(k.uExpected, result(c)) << k.a << k.b << k.d;
  }
}

}  // namespace
