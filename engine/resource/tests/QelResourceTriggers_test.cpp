/*
 * Exercises triggers, their correlations and the relationship dependencies built on the same
 * evaluation. A test defines triggers or conditions, links or relates resources, changes variables
 * and then calls evaluateCorrelations, because a change only marks work as pending. Results are
 * read back as variables of the resource: "correlation/" plus the name for a trigger's
 * correlation, "%fd:" for a dependency level and "%fc:" for a condition on a partner. Operators
 * added after a correlation was evaluated need addForGlobalEvaluation before the next evaluation.
 * Detaching a resource or deleting a trigger resets results at once.
 */
#include "resource/QelResourceTriggers.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "relationship/QelRelationshipTrigger.h"
#include "support/model_env.h"

namespace {

using namespace modeltest;
typedef QelResource::Trigger Trigger;
typedef QelTrigger::Correlation Correlation;
typedef Correlation::Operator Op;

// Operation from bit 8 up, relation in the low byte. Leaving the relation out gives 0 there, the
// plain form used for a first operator and for the numeric folds.
constexpr uint32_t attr(uint32_t uOperation, uint32_t uRelation = 0) { return uOperation << 8 | uRelation; }

class TriggerTest : public ModelTest {
 protected:
  Trigger* trigger(const char* id) {
    QelImmStr strId = str(id);
    return structure().createTrigger(strId.getHandle(), nullptr);
  }
  // A two-state correlation "c" of the trigger: x == 4.
  Correlation* equalsFour(Trigger* t) {
    Correlation* c = t->createCorrelation("c", Correlation::twoStateCorrelation, 0);
    c->addOperator(attr(Op::opEquals), "x", nullptr, 4, nullptr);
    return c;
  }
  // Looks the text up instead of interning it, so it suits identifiers that are already in use,
  // such as a level created by its condition.
  static QelImmStr::Handle* id(const char* text) { return QelStructure::current->locateHandle(text); }
};

TEST_F(TriggerTest, LinksCountPerSourceAndImplicitlyAndAttachWhileUsed) {
  Trigger* t = trigger("t1");
  Res* r = make("r1");
  QelConfig::Source* other = owner->locateOrAddConfigSource("other");
  r->linkToTrigger(t, t->getId().getHandle(), source);
  // The same source linking again finds its link and adds nothing, so the usage stays at 1.
  r->linkToTrigger(t, t->getId().getHandle(), source);
  QelResource::TriggerLinks* links = r->locateTriggerLinks(t->getId().getHandle());
  ASSERT_NE(nullptr, links);
  EXPECT_EQ(1u, links->getUsage()) << "one explicit link per source";
  IString strId;
  links->locateExplicitLink(source)->getConfigObjectId(strId);
  EXPECT_STREQ("r1::t1", static_cast<const char*>(strId));
  r->linkToTrigger(t, t->getId().getHandle(), other);
  // A null source makes the link implicit. The usage is now 3: one explicit link for each of the
  // two sources and the implicit one.
  t->linkToResource(r, nullptr);
  EXPECT_EQ(3u, links->getUsage());
  EXPECT_TRUE(t->hasResource(r));
  EXPECT_EQ(1, r->unlinkFromTrigger("t1", source));
  EXPECT_EQ(0, r->unlinkFromTrigger("t1", source)) << "none left for that source";
  // An identifier that was never interned cannot have links, so the answer is 0 and not an error.
  EXPECT_EQ(0, r->unlinkFromTrigger("never interned", nullptr));
  // The framework deletes the other source's link: the implicit one stays.
  QelConfig::Object* pLink = links->locateExplicitLink(other);
  // Deleting the link object through its factory has to update the usage just as unlinkFromTrigger
  // does, or the trigger would keep counting a link that is gone.
  pLink->getConfigObjectFactory()->deleteConfigObject(pLink);
  EXPECT_TRUE(t->hasResource(r));
  // A null source takes the implicit link away, the last one left. That detaches the trigger and
  // removes the links entry from the resource, so the pointer in links must not be used after
  // this.
  EXPECT_EQ(1, r->unlinkFromTrigger(t->getId().getHandle(), nullptr));
  EXPECT_FALSE(t->hasResource(r));
  EXPECT_EQ(nullptr, r->locateTriggerLinks(t->getId().getHandle()));
  EXPECT_EQ(0u, r->getNumOfTriggerLinks());
}

TEST_F(TriggerTest, CorrelationsFollowVariableChangesOfLinkedResources) {
  Trigger* t = trigger("t1");
  Correlation* c = equalsFour(t);
  Res* r = make("r1");
  Res* unlinked = make("r2");
  r->linkToTrigger(t, t->getId().getHandle(), source);
  structure().evaluateCorrelations();
  EXPECT_FALSE(structure().areCorrelationsPending());
  // An unset variable reads as 0, and 0 == 4 is false. In the two-state model false is 0, the same
  // number an absent result reads as.
  EXPECT_EQ(0u, num(r, "correlation/c")) << "false: no variable";
  r->setVarInt("x", 4);
  // The assignment does not evaluate anything; it marks c as pending on this resource, and the
  // result changes with the next evaluateCorrelations.
  EXPECT_TRUE(c->isEvaluationPending(r));
  unlinked->setVarInt("x", 4);
  // r2 has the same value but no link to the trigger, so its change queues nothing and its result
  // stays 0.
  EXPECT_FALSE(c->isEvaluationPending(unlinked));
  structure().evaluateCorrelations();
  EXPECT_EQ(1u, num(r, "correlation/c"));
  EXPECT_EQ(0u, num(unlinked, "correlation/c"));
  // The resource's correlation status.
  IString strExpression;
  EXPECT_STREQ("( x == { 0x4 } )", static_cast<const char*>(c->buildExpression(strExpression)));
  r->unlinkFromTrigger(t->getId().getHandle(), source);
  // No evaluation runs between the unlinking and this check: the result is reset by the detaching
  // itself.
  EXPECT_EQ(0u, num(r, "correlation/c")) << "detaching resets the result";
  IString strCfgId;
  // createCorrelation returns the general type, while the configuration identifier belongs to the
  // derived one that a resource trigger creates, hence the cast. The identifier joins the
  // trigger's and the correlation's names.
  static_cast<Trigger::Correlation*>(c)->getConfigObjectId(strCfgId);
  EXPECT_STREQ("t1::c", static_cast<const char*>(strCfgId));
}

TEST_F(TriggerTest, ExpressionsEvaluateAndPrintByTheOperatorTable) {
  Trigger* t = trigger("t1");
  Res* r = make("r1");
  Correlation* c = t->createCorrelation("e", Correlation::threeStateCorrelation, 2);
  c->addOperator(attr(Op::opEquals), "OpState", nullptr, 4, nullptr);
  // The right side of a comparison is a variable plus a constant, here y + 0. A zero constant next
  // to a variable is left out of the printed form.
  c->addOperator(attr(Op::opGreater, Op::relAND), "x", "y", 0, nullptr);
  // An operator without operand names opens a nested compound and returns it. Passing that
  // compound as the last argument of addOperator puts the next operator inside its parentheses.
  Correlation::CompoundOperator* nested = c->addOperator(attr(Op::opEquals, Op::relNOT), nullptr, nullptr, 0, nullptr);
  c->addOperator(attr(Op::opElement), "flags", nullptr, 16, nested);
  IString s;
  EXPECT_STREQ("( OpState == { 0x4 } AND x > { y } OR NOT ( flags E { 0x10 } ) )",
               static_cast<const char*>(c->buildExpression(s)));
  r->linkToTrigger(t, t->getId().getHandle(), source);
  structure().evaluateCorrelations();
  // OpState is 0, so the first comparison fails and the AND operand is skipped. The nested test on
  // flags is false, NOT makes it true, and the OR gives true, which is 2 in the three-state model.
  EXPECT_EQ(2u, num(r, "correlation/e")) << "false, AND skipped, OR NOT (flags has no bit 16)";
  r->setVarInt("flags", 16);
  r->setVarInt("OpState", 4);
  // With flags at 16 the nested part no longer helps, so the result rests on OpState == 4 AND x >
  // y. Read unsigned, -1 would be 0xFFFFFFFF and above 0, and the result would be 2 instead of 1.
  r->setVarInt("x", -1);  // signed: below y (0)
  structure().evaluateCorrelations();
  EXPECT_EQ(1u, num(r, "correlation/e")) << "comparisons are signed";
  r->setVarInt("x", 1);
  structure().evaluateCorrelations();
  EXPECT_EQ(2u, num(r, "correlation/e"));

  // Numeric: 0 + x + 10, times x * 3, an empty INTERSECT folds all ones in
  // (no change), then minus (x + 0); a zero divisor gives the largest value.
  Correlation* n = t->createCorrelation("n", Correlation::numericCorrelation, 0);
  n->addOperator(attr(Op::opPlus), "x", nullptr, 10, nullptr);
  n->addOperator(attr(Op::opTimes), "x", nullptr, 3, nullptr);
  structure().evaluateCorrelations();
  // x is 1 here, so the fold runs 0 + (1 + 10) = 11 and then 11 * (1 * 3) = 33. A new correlation
  // is evaluated without being queued by hand.
  EXPECT_EQ(33u, num(r, "correlation/n"));
  n->addCompoundOperator(attr(Op::opIntersect), nullptr);
  n->addOperator(attr(Op::opMinus), "x", nullptr, 0, nullptr);
  // n was already evaluated and x has not changed, so nothing else would queue it. With the added
  // operators it becomes 33 - (1 + 0) = 32.
  structure().addForGlobalEvaluation(n);
  structure().evaluateCorrelations();
  EXPECT_EQ(32u, num(r, "correlation/n"));
  Correlation* q = t->createCorrelation("q", Correlation::numericCorrelation, 0);
  q->addOperator(attr(Op::opPlus), "x", nullptr, 7, nullptr);
  q->addOperator(attr(Op::opDivide), "zero", nullptr, 0, nullptr);
  structure().evaluateCorrelations();
  // The fold reaches 1 + 7 = 8 and then divides by zero + 0, which is 0, so the largest signed
  // value stands in for the quotient.
  EXPECT_EQ(0x7FFFFFFFu, num(r, "correlation/q"));
  // An operator without a relation prints as OR even in a numeric correlation, and a right side
  // with neither variable nor constant prints as NULL.
  EXPECT_STREQ("( x + { 0x7 } OR zero / { NULL } )", static_cast<const char*>(q->buildExpression(s)));
}

// Numeric folds in 32 bits: sums, differences and products wrap, the one
// quotient that does not fit wraps, a zero divisor gives the largest value.
// A division first in its compound takes its dividend from its operand (a
// local x / { y } yields x / y, a nested DIVIDE its own result) instead of
// dividing the initial value; a nested INTERSECT starts from all ones.
TEST_F(TriggerTest, NumericFoldsWrapAndDivisionsTakeTheirDividendFirst) {
  Trigger* t = trigger("t1");
  Res* r = make("r1");
  r->linkToTrigger(t, t->getId().getHandle(), source);
  typedef Correlation::CompoundOperator Compound;
  // One step in building an expression. The operation is stored bare and packed by attr in the
  // loop; in a closing step only nNested counts.
  struct Operand {
    uint32_t uOperation;
    const char* szLs;
    const char* szRs;
    uint32_t uConst;
    int nNested;  // 1 opens a nested compound of the operation, -1 closes it
  };
  // The variables to set, the steps that build the expression and the expected bits. For "times
  // wraps", 0x10001 * 0x10001 is 0x100020001, of which the low 32 bits 0x00020001 remain. For
  // "later local divide by lhs + rhs" the divisor is 2 + 3, so 100 becomes 20. In the nested
  // division 100 / 5 = 20 and 20 / 4 = 5. The nested INTERSECT yields 0xF0F & 0xFF & 0x3F = 0x0F,
  // which is then folded into 0xFF.
  struct Case {
    const char* szName;
    std::vector<std::pair<const char*, int32_t>> vars;
    std::vector<Operand> operands;
    uint32_t uExpected;
  } cases[] = {
      {"plus wraps", {{"x", INT32_MAX}, {"y", 1}}, {{Op::opPlus, "x", "y", 0, 0}}, 0x80000000u},
      {"minus wraps",
       {{"x", INT32_MIN}, {"y", 1}},
       {{Op::opSet, "x", nullptr, 0, 0}, {Op::opMinus, "y", nullptr, 0, 0}},
       0x7FFFFFFFu},
      {"times wraps",
       {{"x", 0x10001}, {"y", 0x10001}, {"z", 1}},
       {{Op::opPlus, "x", nullptr, 0, 0}, {Op::opTimes, "y", "z", 0, 0}},
       0x00020001u},
      {"INT_MIN / -1 wraps",
       {{"x", INT32_MIN}, {"y", -1}},
       {{Op::opPlus, "x", nullptr, 0, 0}, {Op::opDivide, "y", nullptr, 0, 0}},
       0x80000000u},
      {"zero divisor", {{"x", 9}}, {{Op::opPlus, "x", nullptr, 0, 0}, {Op::opDivide, "zero", nullptr, 0, 0}}, 0x7FFFFFFFu},
      {"local divide divides", {{"x", 17}, {"y", 5}}, {{Op::opDivide, "x", "y", 0, 0}}, 3u},
      {"local divide by a constant", {{"x", -17}}, {{Op::opDivide, "x", nullptr, 5, 0}}, static_cast<uint32_t>(-3)},
      {"local divide without divisor", {{"x", 17}}, {{Op::opDivide, "x", nullptr, 0, 0}}, 17u},
      {"first INT_MIN / -1", {{"x", INT32_MIN}}, {{Op::opDivide, "x", nullptr, 0xFFFFFFFFu, 0}}, 0x80000000u},
      {"later local divide by lhs + rhs",
       {{"x", 100}, {"y", 2}, {"z", 3}},
       {{Op::opPlus, "x", nullptr, 0, 0}, {Op::opDivide, "y", "z", 0, 0}},
       20u},
      {"nested divide folds from its first operand",
       {{"x", 100}, {"y", 5}, {"z", 4}},
       {{Op::opDivide, nullptr, nullptr, 0, 1},
        {Op::opDivide, "x", "y", 0, 0},
        {Op::opDivide, "z", nullptr, 0, 0},
        {0, nullptr, nullptr, 0, -1}},
       5u},
      {"nested divide divides what comes before",
       {{"x", 100}, {"y", 4}},
       {{Op::opPlus, "x", nullptr, 0, 0},
        {Op::opDivide, nullptr, nullptr, 0, 1},
        {Op::opPlus, "y", nullptr, 0, 0},
        {0, nullptr, nullptr, 0, -1}},
       25u},
      {"nested intersect starts from all ones",
       {{"w", 0xFF}, {"x", 0xF0F}, {"y", 0xFF}, {"z", 0x3F}},
       {{Op::opPlus, "w", nullptr, 0, 0},
        {Op::opIntersect, nullptr, nullptr, 0, 1},
        {Op::opIntersect, "x", "y", 0, 0},
        {Op::opIntersect, "z", nullptr, 0, 0},
        {0, nullptr, nullptr, 0, -1}},
       0x0Fu},
      {"empty nested intersect changes nothing",
       {{"w", 0x5A}},
       {{Op::opPlus, "w", nullptr, 0, 0}, {Op::opIntersect, nullptr, nullptr, 0, 1}, {0, nullptr, nullptr, 0, -1}},
       0x5Au},
  };
  int n = 0;
  for (const Case& k : cases) {
    for (const auto& [szVar, nValue] : k.vars) r->setVarInt(szVar, nValue);
    // The correlations of earlier cases stay on the trigger, so each case takes a fresh name and
    // reads only its own result.
    const std::string id = "n" + std::to_string(n++);
    Correlation* c = t->createCorrelation(id.c_str(), Correlation::numericCorrelation, 0);
    // A null compound stands for the outermost level. Opening a nested compound moves pCurrent
    // into it, and closing returns to the one around it, so every opening step needs its closing
    // step.
    Compound* pCurrent = nullptr;
    for (const Operand& o : k.operands) {
      if (o.nNested == 1)
        pCurrent = c->addCompoundOperator(attr(o.uOperation), pCurrent);
      else if (o.nNested == -1)
        pCurrent = pCurrent->getOuterCompoundOperator();
      else
        c->addOperator(attr(o.uOperation), o.szLs, o.szRs, o.uConst, pCurrent);
    }
    // The operators were added after the creation, so the finished correlation is queued
    // explicitly.
    structure().addForGlobalEvaluation(c);
    structure().evaluateCorrelations();
    EXPECT_EQ(k.uExpected, num(r, ("correlation/" + id).c_str())) << k.szName;
    // All cases share one resource. Setting the variables back to 0 keeps a value such as y = 5
    // out of a later case, and the evaluation after it leaves nothing pending for the next one.
    for (const auto& [szVar, nValue] : k.vars) r->setVarInt(szVar, 0);
    structure().evaluateCorrelations();
  }
}

TEST_F(TriggerTest, LinksWaitForTheirTriggerAndBreakWhenItGoes) {
  Res* r = make("r1");
  QelImmStr strId = str("later");
  // Linking before the trigger exists is allowed: the link waits under the identifier and is
  // reported as broken.
  r->linkToTrigger(nullptr, strId.getHandle(), source);
  QelResource::TriggerLinks* links = r->locateTriggerLinks(strId.getHandle());
  ASSERT_TRUE(links->isBroken());
  // Creating a trigger under the awaited identifier repairs the waiting links and attaches their
  // resources, with no second call to linkToTrigger.
  Trigger* t = trigger("later");
  EXPECT_FALSE(links->isBroken());
  EXPECT_TRUE(t->hasResource(r));
  equalsFour(t);
  r->setVarInt("x", 4);
  structure().evaluateCorrelations();
  EXPECT_EQ(1u, num(r, "correlation/c"));
  // Deleting the trigger takes its correlation and the result with it, but the resource keeps its
  // explicit link. The usage stays 1, and the link is broken again. t points to a deleted object
  // until it is assigned below.
  t->getConfigObjectFactory()->deleteConfigObject(t);
  EXPECT_TRUE(links->isBroken());
  EXPECT_EQ(1u, links->getUsage());
  EXPECT_EQ(0u, num(r, "correlation/c"));
  t = trigger("later");
  EXPECT_TRUE(t->hasResource(r));
}

TEST_F(TriggerTest, RequiredTriggersFollowTheRequiringTriggersResources) {
  Trigger* t = trigger("t1");
  Correlation* c = equalsFour(t);
  c->addRequiredTrigger("t2");
  // A required trigger is named before it exists, and each one not found counts as a broken
  // dependency until it is created.
  EXPECT_EQ(1u, c->getNumOfBrokenTriDependencies());
  Res* r = make("r1");
  r->linkToTrigger(t, t->getId().getHandle(), source);
  Trigger* t2 = trigger("t2");
  EXPECT_EQ(0u, c->getNumOfBrokenTriDependencies());
  // r was linked to t1 while t2 did not exist. Creating t2 has to catch up for every resource
  // already attached to the requiring trigger.
  EXPECT_TRUE(t2->hasResource(r)) << "linked implicitly when created";
  EXPECT_EQ(1u, r->locateTriggerLinks(t2->getId().getHandle())->getImplicitUsage());
  r->unlinkFromTrigger(t->getId().getHandle(), source);
  // The implicit link exists only because r uses t1, so removing the explicit link takes it away
  // too.
  EXPECT_FALSE(t2->hasResource(r));
}

class RelationshipTriggerTest : public TriggerTest {
 protected:
  QelRelationshipDependencyTrigger* deps() { return structure().getRelDepTrigger(); }
  QelRelationshipConditionTrigger* cons() { return structure().getRelConTrigger(); }
  // A failed ASSERT in a helper returns from the helper only. The test itself runs on, with the
  // failure recorded.
  void relate(Res* from, const char* rel, Res* to) {
    ASSERT_EQ(1, from->addRelationship(rel, to->getId().getHandle(), to));
  }
};

TEST_F(RelationshipTriggerTest, ConditionsOverTwoLevelPathsAggregateIntoLevelVariables) {
  deps()->createDependency("N", QelRelationship::FORWARD, QelRelationshipDependency::relAND,
                           Correlation::threeStateCorrelation, 1);
  // The path has two parts, so the dependency gets the levels "DependsOn" and "DependsOn/Hard"
  // below its top, each with a variable of its own on the dependent resource. The condition's
  // variable is set on the partner.
  QelRelationshipCondition* cond =
      cons()->createCondition("N", "DependsOn/Hard", QelRelationship::FORWARD, Correlation::twoStateCorrelation, 0);
  ASSERT_NE(nullptr, cond);
  EXPECT_STREQ("%fc:N/DependsOn/Hard", static_cast<const char*>(cond->getId().getText()));
  EXPECT_EQ(QelRelationship::BACKWARD, cond->getDirection());
  cond->addOperator(attr(Op::opEquals), "ok", nullptr, 1, nullptr);
  // A path with an empty part is refused with a null pointer, whether the part is at the start or
  // between two slashes.
  EXPECT_EQ(nullptr, cons()->createCondition("N", "/bad", QelRelationship::FORWARD, Correlation::twoStateCorrelation, 0));
  EXPECT_EQ(nullptr, cons()->createCondition("N", "a//b", QelRelationship::FORWARD, Correlation::twoStateCorrelation, 0));
  Res* r = make("r1");
  Res* s1 = make("s1");
  Res* s2 = make("s2");
  Res* bystander = make("b");
  relate(r, "DependsOn/Hard", s1);
  relate(r, "DependsOn/Hard", s2);
  structure().evaluateCorrelations();
  // Three-state levels read 0 where the dependency does not apply, 1 where it fails and 2 where it
  // is satisfied. r fails on every level, while s1 has no such relationship of its own and reads
  // 0.
  EXPECT_EQ(1u, num(r, "%fd:N")) << "partners fail";
  EXPECT_EQ(1u, num(r, "%fd:N/DependsOn"));
  EXPECT_EQ(1u, num(r, "%fd:N/DependsOn/Hard"));
  EXPECT_EQ(0u, num(s1, "%fd:N"));
  s1->setVarInt("ok", 1);
  // The same value on a resource without the relationship shows that a condition is evaluated on
  // partners only.
  bystander->setVarInt("ok", 1);
  structure().evaluateCorrelations();
  EXPECT_EQ(1u, num(s1, "%fc:N/DependsOn/Hard"));
  EXPECT_EQ(0u, num(bystander, "%fc:N/DependsOn/Hard")) << "no relationship, no condition";
  EXPECT_EQ(1u, num(r, "%fd:N")) << "AND: one partner still fails";
  s2->setVarInt("ok", 1);
  structure().evaluateCorrelations();
  EXPECT_EQ(2u, num(r, "%fd:N"));
  EXPECT_EQ(2u, num(r, "%fd:N/DependsOn/Hard"));
  // Removing the links takes the levels' variables away, bottom up.
  r->removeRelationship("DependsOn/Hard", s1->getId().getHandle(), 0);
  structure().evaluateCorrelations();
  // s2 is now the only partner and still meets the condition, so AND over the remaining link stays
  // satisfied.
  EXPECT_EQ(2u, num(r, "%fd:N"));
  r->removeRelationship("DependsOn/Hard", s2->getId().getHandle(), 0);
  structure().evaluateCorrelations();
  EXPECT_EQ(0u, num(r, "%fd:N/DependsOn/Hard"));
  EXPECT_EQ(0u, num(r, "%fd:N"));
  // The condition's variable on the former partner goes too, although s2 still has ok set to 1.
  EXPECT_EQ(0u, num(s2, "%fc:N/DependsOn/Hard"));
}

TEST_F(RelationshipTriggerTest, AndOrOverNoneAndBrokenPartners) {
  for (uint32_t rel : {QelRelationshipDependency::relAND, QelRelationshipDependency::relOR}) {
    const char* name = rel == QelRelationshipDependency::relAND ? "A" : "O";
    deps()->createDependency(name, QelRelationship::FORWARD, rel, Correlation::twoStateCorrelation, 1);
    // An unset ok reads as 0 and the condition asks for 0, so it holds on any partner that exists.
    // A failing result can then come only from the link.
    cons()->createCondition(name, "On", QelRelationship::FORWARD, Correlation::twoStateCorrelation, 0)
        ->addOperator(attr(Op::opEquals), "ok", nullptr, 0, nullptr);  // always true
  }
  Res* r = make("r");
  Res* gone = make("gone");
  relate(r, "On", gone);
  structure().evaluateCorrelations();
  EXPECT_EQ(1u, num(r, "%fd:A"));
  EXPECT_EQ(1u, num(r, "%fd:O"));
  // The relationship of r stays behind without a partner. AND fails because of the broken link,
  // and OR has no other partner that could satisfy it, so both drop from 1 to 0.
  factory->deleteConfigObject(gone);  // the link breaks
  structure().evaluateCorrelations();
  EXPECT_EQ(0u, num(r, "%fd:A")) << "a broken link fails AND";
  EXPECT_EQ(0u, num(r, "%fd:O"));
}

TEST_F(RelationshipTriggerTest, NumericDependenciesFoldPartnersAndTakeARedefinedRelation) {
  // A numeric dependency takes a packed operation in place of AND or OR; it is the operation used
  // to fold the partners' values.
  auto* d = deps()->createDependency("S", QelRelationship::FORWARD, Op::opPlus << 8, Correlation::numericCorrelation, 1);
  cons()->createCondition("S", "Uses", QelRelationship::FORWARD, Correlation::numericCorrelation, 0)
      ->addOperator(attr(Op::opPlus), "load", nullptr, 0, nullptr);
  Res* r = make("r");
  Res* a = make("a");
  Res* b = make("b");
  a->setVarInt("load", 3);
  b->setVarInt("load", 0x7FFFFFFF);
  relate(r, "Uses", a);
  relate(r, "Uses", b);
  structure().evaluateCorrelations();
  // 3 + 0x7FFFFFFF is 0x80000002, one of the sums that no longer fit a signed 32-bit number.
  EXPECT_EQ(0x80000002u, num(r, "%fd:S/Uses")) << "wraps";
  d = deps()->createDependency("S", QelRelationship::FORWARD, Op::opMin << 8, Correlation::numericCorrelation, 1);
  // Creating the dependency again under the same name replaces its operation, but no partner value
  // has changed. The level is therefore queued by hand, and the minimum of 3 and 0x7FFFFFFF is 3.
  structure().addForGlobalEvaluation(d->locateSubDependency(id("%fd:S/Uses")));
  structure().evaluateCorrelations();
  EXPECT_EQ(3u, num(r, "%fd:S/Uses")) << "the new relation's operation";
}

TEST_F(RelationshipTriggerTest, DeletingTheDependencyDeletesItsLevelsAndConditions) {
  QelRelationshipDependency* d = deps()->createDependency("N", QelRelationship::FORWARD,
                                                          QelRelationshipDependency::relAND,
                                                          Correlation::twoStateCorrelation, 1);
  cons()->createCondition("N", "A/B", QelRelationship::FORWARD, Correlation::twoStateCorrelation, 0);
  cons()->createCondition("N", "A", QelRelationship::FORWARD, Correlation::twoStateCorrelation, 0);
  // The top level N has one direct level below it, A, which in turn holds A/B. Together with N
  // itself that makes the three correlations counted next.
  EXPECT_EQ(1u, d->getNumberOfSubDependencies()) << "A/B and A share the level of A";
  EXPECT_EQ(3u, deps()->getNumberOfCorrelations());
  QelRelationshipCondition* ab = cons()->locateCondition("N", "A/B", QelRelationship::FORWARD);
  ab->getConfigObjectFactory()->deleteConfigObject(ab);
  // Only the level of A/B is dropped. The level of A stays because it has a condition of its own,
  // which leaves N and A.
  EXPECT_EQ(2u, deps()->getNumberOfCorrelations()) << "the level of A/B goes";
  // Deleting the dependency also deletes the condition left on A, so neither trigger holds a
  // correlation afterwards.
  d->getConfigObjectFactory()->deleteConfigObject(d);
  EXPECT_EQ(0u, deps()->getNumberOfCorrelations());
  EXPECT_EQ(0u, cons()->getNumberOfCorrelations());
}

}  // namespace
