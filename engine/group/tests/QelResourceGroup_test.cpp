// What every kind of group shares: roles created before or after the group,
// deleted and created again; membership; the status, nature and tie-breaker
// variables; word lists.
#include "group/QelResourceGroup.h"

#include <gtest/gtest.h>

#include "group_fixture.h"

namespace grouptest {
namespace {

typedef QelLogic::Relationship::HasMember HasMember;

class ResourceGroupTest : public GroupTest {
 protected:
  // This asks for the observer's link to the member, not for the membership, which the tests check
  // with hasMember(). Once the observer role is deleted it is false, although nobody removed the
  // member.
  static bool observed(QelResourceGroup* g, QelResource* r) { return g->hasGroupMember(r); }
  // The automater is linked to the group itself, not to its members. The role is tested first, so
  // a missing one gives false and no null is passed on.
  bool automaterLinked(QelResourceGroup* g) {
    return g->getGroupAutomaterRole() != nullptr &&
           g->locateOrAddLink(g->getGroupAutomaterRole(), g, 1) != nullptr;
  }
  // Deleting through the role's own factory lets the groups drop their pointers to it. The
  // fixture's pointer is stale afterwards, so the tests assign a new role before using it again.
  void deleteRole(QelAgent::Role* pRole) { pRole->getConfigObjectFactory()->deleteConfigObject(pRole); }
};

TEST_F(ResourceGroupTest, AGroupSetUpBeforeItsRolesIsBrokenUntilBothExist) {
  BasicGroup* g = basic("G");
  modeltest::Res* m = member(g, "M", Status::Available);
  EXPECT_TRUE(g->isBroken());
  EXPECT_TRUE(structure().isQueuedForGroupEvaluation(g));
  // A broken group is still evaluated, but its member's Available does not count: the status
  // becomes Unknown and the variables tell why.
  evaluate();
  EXPECT_EQ("Unknown", status(g));
  EXPECT_EQ(2u, num(g, "group/flag/startable"));
  EXPECT_EQ("Group is broken. Automation role(s) not found.", txt(g, "group/flag/startable"));
  EXPECT_EQ(0xFFFFFFFFu, num(g, "group/priority/toStart"));
  EXPECT_EQ(2u, num(g, "status/operational"));
  EXPECT_EQ(0u, m->getNumOfVotes()) << "a broken group hands no vote on";

  // The group picks up a role created later by itself, without a second set-up. One role is not
  // enough, so it stays broken until the automater exists too.
  observer = role("GroupObserver", 1);
  EXPECT_EQ(observer, g->getGroupObserverRole());
  EXPECT_TRUE(observed(g, m)) << "the new observer role links every member";
  EXPECT_TRUE(g->isBroken());
  automater = role("GroupAutomater", 1);
  EXPECT_FALSE(g->isBroken());
  EXPECT_TRUE(automaterLinked(g)) << "automater orders must reach the group";
  EXPECT_TRUE(structure().isQueuedForGroupEvaluation(g));
  evaluate();
  EXPECT_EQ("Available", status(g));
  EXPECT_EQ(0u, num(g, "group/flag/startable"));
  EXPECT_EQ("Group is startable", txt(g, "group/flag/startable"));
}

TEST_F(ResourceGroupTest, RolesDeletedAndCreatedAgainRelinkTheGroup) {
  makeRoles();
  VorlaGroup* g = vorla("G");
  modeltest::Res* m = member(g, "M", Status::Available);
  EXPECT_TRUE(automaterLinked(g));
  EXPECT_TRUE(observed(g, m));
  evaluate();

  deleteRole(automater);
  EXPECT_EQ(nullptr, g->getGroupAutomaterRole());
  EXPECT_TRUE(g->isBroken());
  EXPECT_TRUE(structure().isQueuedForGroupEvaluation(g));
  automater = role("GroupAutomater", 1);
  EXPECT_TRUE(automaterLinked(g));
  // The order comes from the newly created role, so its arrival shows that the link was rebuilt
  // and not just the role pointer.
  QelAgent::Order* pOrder = automater->createOrder(2, ~0u, "stop", nullptr);
  EXPECT_EQ(1, g->isOrderSupported(pOrder));
  g->sendOrder(pOrder);
  EXPECT_EQ(4u, g->getGroupRequestOrderId()) << "MakeUnavailable reaches the group again";

  deleteRole(observer);
  EXPECT_FALSE(observed(g, m));
  EXPECT_TRUE(g->isBroken());
  observer = role("GroupObserver", 1);
  EXPECT_TRUE(observed(g, m));
  evaluate();
  EXPECT_FALSE(structure().isQueuedForGroupEvaluation(g));
  EXPECT_EQ("Available", status(g));
}

TEST_F(ResourceGroupTest, AGroupIsNeverItsOwnMember) {
  makeRoles();
  BasicGroup* g = basic("G");
  EXPECT_EQ(0, g->addGroupMember(g, g->getId().getHandle()));
  modeltest::Res* r = make("R");
  // Both arguments are checked: R is a different resource, but the id passed with it is the
  // group's own.
  EXPECT_EQ(0, g->addGroupMember(r, g->getId().getHandle())) << "the member id names the group";
  EXPECT_FALSE(g->hasMember(g->getId().getHandle()));
  // Made some other way, the relationship goes as soon as it is there.
  g->addRelationship(HasMember::cv_hId, g->getId().getHandle(), g);
  // addRelationship() goes round the checks of addGroupMember(), so the group must undo the
  // relationship itself, and at once, since no evaluation runs in between.
  EXPECT_FALSE(g->hasMember(g->getId().getHandle()));
  EXPECT_FALSE(observed(g, g));
}

TEST_F(ResourceGroupTest, RemovingAMemberWithdrawsWhatTheGroupGaveIt) {
  makeRoles();
  VorlaGroup* g = vorla("G");
  modeltest::Res* m = member(g, "M", Status::SoftDown);
  evaluate();
  ASSERT_NE(nullptr, g->getGroupRequest());
  ASSERT_EQ(1u, m->getNumOfVotes()) << "the vorla group's default vote";
  // The selection is set by hand so that the removal has something to clear besides the vote.
  m->setVariable(g->getSelectionVariable(), 1, static_cast<QelImmStr::Handle*>(nullptr), 0, nullptr);
  EXPECT_EQ(1, g->removeGroupMember(m, m->getId().getHandle()));
  EXPECT_FALSE(g->hasMember(m->getId().getHandle()));
  EXPECT_EQ(0u, m->getNumOfVotes());
  EXPECT_EQ(0u, m->getVariable(g->getSelectionVariable()));
  EXPECT_FALSE(observed(g, m));
  EXPECT_TRUE(structure().isQueuedForGroupEvaluation(g));
  EXPECT_EQ(0, g->removeGroupMember(m, m->getId().getHandle()));
}

TEST_F(ResourceGroupTest, AMemberThatGoesLeavesTheGroup) {
  makeRoles();
  BasicGroup* g = basic("G");
  modeltest::Res* m = member(g, "M", Status::Available);
  evaluate();
  // Deleting the resource does not end the membership. From here m is stale, so the next check
  // finds the member by the handle of its name.
  factory->deleteResource(m);
  EXPECT_TRUE(g->hasMember(str("M").getHandle())) << "the link waits, broken";
  evaluate();
  // M was the only member, so with its link broken nothing is left to derive a status from.
  EXPECT_EQ("Unknown", status(g)) << "a broken link is not counted";
  // A new resource of the same name mends the waiting link, and addGroupMember() is not called
  // again.
  m = make("M");
  setStatus(m, Status::SoftDown);
  EXPECT_TRUE(observed(g, m)) << "the member back under its name is observed again";
  evaluate();
  EXPECT_EQ("SoftDown", status(g));
}

TEST_F(ResourceGroupTest, StatusVariables) {
  makeRoles();
  BasicGroup* g = basic("G");
  // After the status come the startable value, the start priority, the failed flag and the
  // operational status, as the checks below show.
  g->setGroupStatusVariables(Status::Starting, 0, 0, 1, 2);
  EXPECT_EQ("Starting", txt(g, "status/observed"));
  EXPECT_EQ("Group is startable", txt(g, "group/flag/startable")) << "Yes keeps its text and stays";
  EXPECT_EQ(nullptr, g->locateVariable(h("group/priority/toStart"))) << "0 without text is no variable";
  EXPECT_EQ(1u, num(g, "group/flag/failed"));
  g->setGroupStatusVariables(Status::Available, 1, 17, 0, 0x80000002u);
  // The second call passes 0 for the failed flag, yet the 1 from the first call stays.
  EXPECT_EQ(1u, num(g, "group/flag/failed")) << "never cleared here";
  EXPECT_EQ(17u, num(g, "group/priority/toStart"));
  EXPECT_EQ(0x80000002u, num(g, "status/operational"));
  EXPECT_EQ("Group start is inhibited", txt(g, "group/flag/startable"));
  EXPECT_EQ(1u, num(g, "group/nature"));
  EXPECT_EQ("Basic", txt(g, "group/nature"));
  EXPECT_EQ(g->getTypeId(), h("Basic"));
}

// Each set-up takes the next number from a shared counter, so B gets A's number plus one, and the
// counter then stands at B's.
TEST_F(ResourceGroupTest, TieBreakersFollowTheOrderOfSetUp) {
  BasicGroup* a = basic("A");
  VorlaGroup* b = vorla("B");
  EXPECT_NE(0u, num(a, "group/tiebreaker"));
  EXPECT_EQ(num(a, "group/tiebreaker") + 1, num(b, "group/tiebreaker"));
  EXPECT_EQ(num(b, "group/tiebreaker"), QelResourceGroup::getLastTieBreaker());
}

TEST_F(ResourceGroupTest, WordLists) {
  QelImmStr list("A B", QelStructure::current);
  // The result counts the words really added: B is already in the list, so only C counts. Tabs and
  // line ends separate words just as blanks do.
  EXPECT_EQ(1u, QelResourceGroup::addWords(list, "B\tC"));
  EXPECT_STREQ("A B C", list.getText());
  EXPECT_EQ(1u, QelResourceGroup::removeWords(list, "B X"));
  EXPECT_STREQ("A C", list.getText());
  EXPECT_TRUE(QelResourceGroup::hasWords(list.getText(), "x\nC"));
  // Words are compared with regard to case, so "a" does not match "A".
  EXPECT_FALSE(QelResourceGroup::hasWords(list.getText(), "a c"));
  EXPECT_FALSE(QelResourceGroup::hasWords("", "A"));
  // The second A finds nothing left to remove, so the count is 2 and not 3. The emptied list
  // becomes null.
  EXPECT_EQ(2u, QelResourceGroup::removeWords(list, "C A A"));
  EXPECT_TRUE(list.isNull());
  EXPECT_EQ(0u, QelResourceGroup::removeWords(list, "A"));
  // Adding works on a null list too. The repeated D is added once, and the words are joined by
  // single blanks whatever separated them before.
  EXPECT_EQ(2u, QelResourceGroup::addWords(list, " D  D\r E "));
  EXPECT_STREQ("D E", list.getText());
}

TEST_F(ResourceGroupTest, FactoriesAreKnownByNatureName) {
  EXPECT_EQ(basicFactory.get(), structure().locateResourceGroupFactory(h("Basic")));
  EXPECT_EQ(vorlaFactory.get(), structure().locateResourceGroupFactory(h("Vorla")));
  EXPECT_EQ(8u, vorlaFactory->getNatureId());
  EXPECT_EQ(nullptr, structure().locateResourceGroupFactory(h("Resource")));
}

TEST_F(ResourceGroupTest, ARenamedGroupStaysFiledWithItsRoles) {
  makeRoles();
  BasicGroup* g = basic("G");
  ASSERT_EQ(1, g->rename("H"));
  deleteRole(observer);  // tells the group under its new name only
  EXPECT_EQ(nullptr, g->getGroupObserverRole());
  // The group goes while the automater still exists, so it must take itself off that role's list
  // under its new name. Otherwise deleting the role next would reach a deleted group.
  basicFactory->deleteResource(g);
  deleteRole(automater);  // no stale entry names the deleted group
}

}  // namespace
}  // namespace grouptest
