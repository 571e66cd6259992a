// Roles' required triggers over the resources linked in the role, and the
// walks over a trigger's dependents.
#include <gtest/gtest.h>

#include "resource/QelResourceTriggers.h"
#include "support/agent_env.h"

namespace {

using namespace modeltest;
typedef QelAgent::Role Role;
typedef QelResource::Trigger Trigger;

class RoleTriggerTest : public AgentTest {
 protected:
  Trigger* trigger(const char* id) { return structure().createTrigger(str(id).getHandle(), nullptr); }
  // Gives 0 both when r holds no links record for t and when it holds one without implicit use.
  // Tests that need to tell the two apart also check hasResource() or locateTriggerLinks().
  static unsigned implicitUsage(QelResource* r, Trigger* t) {
    QelResource::TriggerLinks* p = r->locateTriggerLinks(t->getId().getHandle());
    return p != nullptr ? p->getImplicitUsage() : 0;
  }
};

TEST_F(RoleTriggerTest, RequiredTriggersFollowTheResourcesLinkedInTheRole) {
  Role* pRole = role("Automation", 0);
  Trigger* present = trigger("present");
  pRole->addRequiredTrigger("present");
  // No trigger has this id yet, so of the two required ids only this one counts as broken.
  pRole->addRequiredTrigger("missing");
  EXPECT_EQ(1u, pRole->getNumOfBrokenTriDependencies());
  Agent* a = makeAgent("agt");
  Res* r1 = make("r1");
  Res* r2 = make("r2");
  Res* outside = make("outside");
  TestLink* l1 = link(a, pRole, r1);
  TestLink* l2 = link(a, pRole, r2);
  ASSERT_NE(nullptr, l1);
  ASSERT_NE(nullptr, l2);
  EXPECT_TRUE(present->hasResource(r1));
  EXPECT_TRUE(present->hasResource(r2));
  EXPECT_FALSE(present->hasResource(outside));
  EXPECT_EQ(1u, implicitUsage(r1, present));
  EXPECT_FALSE(present->hasResource(a)) << "the agent itself is not linked in the role";

  // The missing trigger is linked to the role's resources when it is made.
  Trigger* missing = trigger("missing");
  EXPECT_EQ(0u, pRole->getNumOfBrokenTriDependencies());
  EXPECT_TRUE(missing->hasResource(r1));
  EXPECT_TRUE(missing->hasResource(r2));
  EXPECT_FALSE(missing->hasResource(outside));

  // An explicit link of its own keeps r1 attached when the role's goes.
  r1->linkToTrigger(present, present->getId().getHandle(), source);
  // Ends the role's implicit use on both triggers for r1. For present the explicit link remains,
  // with implicit usage 0; for missing nothing else holds r1, so the whole links record goes.
  l1->getFactory()->deleteLink(l1);
  EXPECT_TRUE(present->hasResource(r1));
  EXPECT_EQ(0u, implicitUsage(r1, present));
  EXPECT_FALSE(missing->hasResource(r1));
  EXPECT_EQ(nullptr, r1->locateTriggerLinks(missing->getId().getHandle()));
  EXPECT_TRUE(missing->hasResource(r2));

  // The trigger goes and comes back: the role waits, then links again.
  missing->getConfigObjectFactory()->deleteConfigObject(missing);
  EXPECT_EQ(1u, pRole->getNumOfBrokenTriDependencies());
  EXPECT_EQ(nullptr, r2->locateTriggerLinks(str("missing").getHandle())) << "the role unlinks it";
  missing = trigger("missing");
  EXPECT_TRUE(missing->hasResource(r2));
  EXPECT_EQ(1u, implicitUsage(r2, missing));

  // The role's last link goes: nothing is left linked for it.
  l2->getFactory()->deleteLink(l2);
  EXPECT_FALSE(present->hasResource(r2));
  EXPECT_FALSE(missing->hasResource(r2));
  EXPECT_EQ(0u, r2->getNumOfTriggerLinks());
}

TEST_F(RoleTriggerTest, DroppingTheRequiredTriggersUnlinksThem) {
  Role* pRole = role("Automation", 0);
  Trigger* t = trigger("t");
  pRole->addRequiredTrigger("t");
  Agent* a = makeAgent("agt");
  Res* r = make("r");
  ASSERT_NE(nullptr, link(a, pRole, r));
  EXPECT_TRUE(t->hasResource(r));
  pRole->cleanupRequiredTriggers();
  EXPECT_FALSE(t->hasResource(r));
  EXPECT_EQ(0u, r->getNumOfTriggerLinks());
  trigger("t");  // nothing waits for it any more
  EXPECT_FALSE(structure().locateTrigger("t")->hasResource(r));
}

TEST_F(RoleTriggerTest, DeletingAResourceLinkedToSeveralTriggersLeavesThemAll) {
  Trigger* t1 = trigger("t1");
  Trigger* t2 = trigger("t2");
  // The correlation makes t1 depend on t2, so linking r to t1 links it to t2 as well, without a
  // call for t2.
  t1->createCorrelation("c", QelTrigger::Correlation::twoStateCorrelation, 0)->addRequiredTrigger("t2");
  Res* r = make("r");
  r->linkToTrigger(t1, t1->getId().getHandle(), source);
  // A null trigger with a handle makes a link that waits for the id. It counts like the others:
  // t1, t2 and later make the 3 trigger links asserted below.
  r->linkToTrigger(nullptr, str("later").getHandle(), source);
  ASSERT_EQ(3u, r->getNumOfTriggerLinks());
  ASSERT_EQ(1u, t2->getNumberOfResources());
  factory->deleteConfigObject(r);
  EXPECT_EQ(0u, t1->getNumberOfResources());
  EXPECT_EQ(0u, t2->getNumberOfResources());
  // Creating the trigger now would attach any resource still waiting for its id, so a count of 0
  // shows that no record of the deleted r was left behind.
  EXPECT_EQ(0u, trigger("later")->getNumberOfResources()) << "the broken link went with its resource";
}

// A dependent of a trigger that never deregisters when told.
class Stayer : public QelDependentOn<QelTrigger> {
 public:
  // Only counts and leaves its registration in place, so the trigger's walk over its dependents
  // must move on past an entry that did not remove itself.
  void breakDependency(QelTrigger*) override { ++nBroken; }
  void restoreDependency(QelTrigger*) override { ++nRestored; }
  int nBroken = 0;
  int nRestored = 0;
};

TEST_F(RoleTriggerTest, ADependentThatStaysIsToldOnceWhenTheTriggerComesAndGoes) {
  Stayer stayer;
  QelImmStr id = str("t");
  // The stayer and r both wait for the same id, so one creation has to reach both.
  structure().addBrokenDependency(id.getHandle(), static_cast<QelDependentOn<QelTrigger>*>(&stayer));
  Res* r = make("r");
  r->linkToTrigger(nullptr, id.getHandle(), source);
  Trigger* t = trigger("t");
  EXPECT_EQ(1, stayer.nRestored);
  EXPECT_TRUE(t->hasResource(r)) << "the others waiting are restored too";
  // restoreDependency() does not register with the new trigger, so the test does it by hand;
  // otherwise the deletion below would have no stayer to tell.
  t->addTriggerDependent(str("stayer").getHandle(), &stayer);
  t->getConfigObjectFactory()->deleteConfigObject(t);
  EXPECT_EQ(1, stayer.nBroken);
  // An explicit link outlives its trigger as a broken record, which is why r is attached again
  // when t comes back. A role's implicit link is removed instead.
  EXPECT_TRUE(r->locateTriggerLinks(id.getHandle())->isBroken());
  t = trigger("t");
  EXPECT_EQ(1, stayer.nRestored) << "it never registered again";
  EXPECT_TRUE(t->hasResource(r));
}

}  // namespace
