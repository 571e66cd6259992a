// Selections by role: the resources an agent serves in one role or in all,
// removal, roles the agent does not hold, and links left disconnected.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/agent_env.h"

namespace {

using namespace modeltest;
typedef QelAgent::ResourceSet Set;
typedef std::vector<std::string> Names;

class AgentSelectTest : public AgentTest {
 protected:
  // Sorts the names so that the comparisons do not depend on the order in which the set's cursor
  // walks.
  static Names names(const Set& set) {
    Names v;
    Set::Cursor c(set);
    for (bool f = c.setToFirst(); f; f = c.setToNext()) v.push_back(text(c.element()->getId().getHandle()));
    std::sort(v.begin(), v.end());
    return v;
  }
  QelPart::Request request;
};

TEST_F(AgentSelectTest, TheResourcesOfOneRoleOrOfEveryRoleJoinOrLeaveTheSelection) {
  QelAgent::Role* pStart = role("Start", 1);
  QelAgent::Role* pStop = role("Stop", 1);
  QelAgent::Role* pOther = role("Other", 1);
  Agent* a = makeAgent("agt");
  Res* r1 = make("r1");
  Res* r2 = make("r2");
  Res* r3 = make("r3");
  r1->linkToAgent(pStart, a);
  r2->linkToAgent(pStart, a);
  r2->linkToAgent(pStop, a);
  r3->linkToAgent(pStop, a);

  Set sel;
  // The last argument 1 adds to the selection and 0 removes from it. The result counts the
  // resources met through the role's links, not the change in the set.
  EXPECT_EQ(2u, a->selectResourcesByRole(sel, pStart, 1));
  EXPECT_EQ((Names{"r1", "r2"}), names(sel));
  EXPECT_EQ(0u, a->selectResourcesByRole(sel, pOther, 1)) << "a role the agent does not hold";
  // Every role: r2 is met in both and counted twice.
  EXPECT_EQ(4u, a->selectResourcesByRole(sel, nullptr, 1));
  // Start gives r1 and r2, Stop gives r2 and r3: a count of 4 for a set of 3.
  EXPECT_EQ((Names{"r1", "r2", "r3"}), names(sel));
  EXPECT_EQ(2u, a->selectResourcesByRole(sel, pStop, 0));
  EXPECT_EQ((Names{"r1"}), names(sel));
  EXPECT_EQ(2u, a->selectResourcesByRole(sel, pStop, 0)) << "removing what is not selected still counts";
  EXPECT_EQ((Names{"r1"}), names(sel));
  QelAgent::RoleLinks* pRl = a->locateRoleLinks(pStart);
  ASSERT_NE(nullptr, pRl);
  // A fresh set shows that the role links alone select the same resources as the agent does for
  // that role.
  Set only;
  EXPECT_EQ(2u, pRl->selectResources(only, 1));
  EXPECT_EQ((Names{"r1", "r2"}), names(only));
}

TEST_F(AgentSelectTest, ALinkLeftDisconnectedByItsResourceSelectsNothing) {
  QelAgent::Role* pRole = role("Start", 1, 0x1000);
  Agent* a = makeAgent("agt", true);
  Res* r1 = make("r1");
  Res* r2 = make("r2");
  r1->linkToAgent(pRole, a);
  r2->linkToAgent(pRole, a);
  // The link to r1 stays among the role links after its resource is gone and counts as
  // disconnected.
  factory->deleteResource(r1);
  ASSERT_EQ(1u, a->locateRoleLinks(pRole)->getNumberOfDisconnectedLinks());
  Set sel;
  // Both links are still walked, but the one to r1 has no resource to add, so it is not counted
  // either.
  EXPECT_EQ(1u, a->selectResourcesByRole(sel, nullptr, 1));
  EXPECT_EQ((Names{"r2"}), names(sel));
}

}  // namespace
