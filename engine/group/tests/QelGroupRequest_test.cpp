// Group requests: the default request, one made from the group's winning
// vote (priority, source, modifiers, variables, entry point), the nesting
// adjustment and the count of live requests.
#include <gtest/gtest.h>

#include <string>

#include "group/QelResourceGroup.h"
#include "group_fixture.h"

namespace grouptest {
namespace {

typedef QelResourceGroup::GroupRequest GroupRequest;
typedef QelAgent::Request::Vote Vote;

class GroupRequestTest : public GroupTest {
 protected:
  static std::string sourceOf(const QelAgent::Request* r) { return static_cast<const char*>(r->getSource()->getId().getText()); }
  // A request of the source placed on the resource and evaluated into its
  // winner.
  QelAgent::Request* place(QelResource* r, const char* szSource, uint32_t uOrderId, uint32_t uPriority,
                           uint32_t uModifiers = 0) {
    QelResource::Request* q = r->createRequest("desiredStatus", szSource, uOrderId, uPriority, uModifiers);
    // Added before the request is placed, so the winning vote already carries it; a later test
    // reads the 3 and "why" back from the group's request.
    q->addVariable("request/desiredStatus/override", 3, "why");
    EXPECT_TRUE(r->addRequest(q));
    // Votes are settled here, so a later group evaluation finds the winner already chosen.
    structure().evaluateVotes();
    return q;
  }
};

TEST_F(GroupRequestTest, WithoutAWinningVoteTheRequestIsTheDefault) {
  makeRoles();
  BasicGroup* g = basic("G1");
  // The counter is static and shared by all groups, so tests compare against a starting value and
  // not against zero.
  uint32_t n = GroupRequest::getNumOfRequests();
  evaluate();
  GroupRequest* q = g->getGroupRequest();
  ASSERT_NE(nullptr, q);
  EXPECT_EQ(n + 1, GroupRequest::getNumOfRequests());
  EXPECT_EQ(0u, q->getPriority());
  EXPECT_EQ(8u, q->getOrderId());
  EXPECT_EQ("GROUP G1", sourceOf(q));
  EXPECT_EQ(g, q->getOwnerResource());
  EXPECT_EQ(nullptr, q->getResource());
  EXPECT_TRUE(q->getGroupRequestEntryPointFlag());
  EXPECT_FALSE(q->hasTimeout());
  EXPECT_FALSE(q->hasExpiration());
  for (const auto& v : QelLogic::Group::DefaultRequest::cv_vars) {
    // Starts as a non-null dummy that is never dereferenced, so a null afterwards proves that
    // getVariable wrote it.
    QelImmStr::Handle* hText = reinterpret_cast<QelImmStr::Handle*>(1);
    EXPECT_EQ(0u, q->getVariable(v.hId, &hText)) << v.szId;
    EXPECT_EQ(nullptr, hText) << v.szId;
  }
  // M joins after the request was made, yet the request recognises it, so entry points follow the
  // group's present membership.
  modeltest::Res* m = member(g, "M", Status::SoftDown);
  EXPECT_TRUE(q->isGroupRequestEntryPoint(m)) << "an observed member";
  EXPECT_FALSE(q->isGroupRequestEntryPoint(make("other")));
}

TEST_F(GroupRequestTest, FromTheGroupsWinningVote) {
  makeRoles();
  BasicGroup* g = basic("G1");
  modeltest::Res* m = member(g, "M", Status::SoftDown);
  evaluate();
  place(g, "OP", 4, 0x2010, QelAgent::Request::modShadow);
  // The automater's order has id 2, but the resulting request carries id 4 from the winning vote:
  // the order sets off the work and the vote supplies the content.
  automater->createOrder(2, ~0u, "stop", nullptr);
  g->sendOrder(automater->locateOrder(2));
  evaluate();
  GroupRequest* q = g->getGroupRequest();
  ASSERT_NE(nullptr, q);
  EXPECT_EQ(4u, q->getOrderId());
  EXPECT_EQ(0x2010u, q->getPriority()) << "no adjustment for a basic group";
  // The source name joins the group's own name with that of the vote's source; the default request
  // has the first part alone.
  EXPECT_EQ("GROUP G1: OP", sourceOf(q));
  EXPECT_EQ(uint32_t(QelAgent::Request::modShadow), q->getModifiers());
  EXPECT_TRUE(q->getGroupRequestEntryPointFlag()) << "the vote's request is placed on the group itself";
  QelImmStr::Handle* hText = nullptr;
  EXPECT_EQ(3u, q->getVariable(h("request/desiredStatus/override"), &hText));
  EXPECT_STREQ("why", QelImmStr::getText(hText));
  Vote* pVote = q->getExistingVote(4);
  ASSERT_NE(nullptr, pVote);
  EXPECT_TRUE(pVote->isUsedAsGroupVoteOn(m));
  EXPECT_EQ(nullptr, g->findWinningVote(m)) << "the member's own winner, apart from the group's vote";
}

// The nesting adjustment of a group that passes a vote on (0x1000 for move
// groups) stops at the top step.
TEST_F(GroupRequestTest, TheAdjustmentStopsAtTheTopStep) {
  makeRoles();
  struct Case {
    uint32_t uVotePriority;
    uint32_t uRequestPriority;
  };
  // With an adjustment of 0x1000, 0x2010 becomes 0x3010 and a group without a vote gets 0x1000.
  // Adding it to 0xF3A0 would give 0x103A0, beyond the top step, so that priority is passed on
  // unchanged.
  for (const Case& c : {Case{0xF3A0, 0xF3A0}, Case{0x2010, 0x3010}, Case{0, 0x1000}}) {
    // The priority goes into the name in decimal, giving G62368, G8208 and G0, so each case has a
    // fresh group.
    BasicGroup* g = basic(("G" + std::to_string(c.uVotePriority)).c_str());
    g->uPrtyAdj = 0x1000;
    if (c.uVotePriority != 0) place(g, "OP", 4, c.uVotePriority);
    g->processAutomationOrder(automater->createOrder(2, ~0u, "stop", nullptr));
    evaluate();
    ASSERT_NE(nullptr, g->getGroupRequest());
    EXPECT_EQ(c.uRequestPriority, g->getGroupRequest()->getPriority()) << std::hex << c.uVotePriority;
  }
}

TEST_F(GroupRequestTest, AnEnclosingGroupsRequestIsAnEntryPointForTheEnclosedGroup) {
  makeRoles();
  VorlaGroup* outer = vorla("OUTER");
  VorlaGroup* inner = vorla("INNER");
  modeltest::Res* m = member(inner, "M", Status::SoftDown);
  ASSERT_EQ(1, outer->addGroupMember(inner, inner->getId().getHandle()));
  // This first evaluation gives the outer group its request, and with it the vote from which the
  // inner group's next request is made.
  evaluate();
  ASSERT_NE(nullptr, outer->getGroupRequest());
  ASSERT_NE(nullptr, inner->getGroupRequest());
  EXPECT_TRUE(outer->getGroupRequest()->isGroupRequestEntryPoint(inner));
  // The inner group's request made from the outer group's vote.
  inner->processAutomationOrder(automater->createOrder(1, ~0u, "start", nullptr));
  evaluate();
  // Fetched again because an evaluation may replace the request, which would leave an earlier
  // pointer dangling.
  GroupRequest* q = inner->getGroupRequest();
  ASSERT_NE(nullptr, q);
  EXPECT_EQ("GROUP INNER: GROUP OUTER", sourceOf(q));
  EXPECT_TRUE(q->getGroupRequestEntryPointFlag());
  EXPECT_TRUE(q->getExistingVote(8)->isUsedAsGroupVoteOn(m));
}

TEST_F(GroupRequestTest, TheCountFollowsCreationsAndReplacements) {
  makeRoles();
  uint32_t n = GroupRequest::getNumOfRequests();
  BasicGroup* g = basic("G");
  evaluate();
  EXPECT_EQ(n + 1, GroupRequest::getNumOfRequests());
  // Going back to id 1 at the end checks that a repeated order also replaces the request, without
  // adding a second one or leaving none.
  for (uint32_t id : {1u, 2u, 1u}) {
    g->processAutomationOrder(automater->createOrder(id, ~0u, "o", nullptr));
    evaluate();
    EXPECT_EQ(n + 1, GroupRequest::getNumOfRequests());
  }
  // The group takes over the new request and the old one is destroyed, so the count does not move;
  // the group is also queued for another evaluation.
  g->addOrReplaceGroupRequest(new GroupRequest(16, nullptr, g));
  EXPECT_EQ(n + 1, GroupRequest::getNumOfRequests());
  EXPECT_EQ(16u, g->getRequestedOrderId());
  EXPECT_TRUE(structure().isQueuedForGroupEvaluation(g));
  // Deleted with its source, the request leaves the group that held it.
  QelAgent::Request::Source* pSource = g->getGroupRequest()->getSource();
  pSource->cleanupRequests();
  EXPECT_EQ(nullptr, g->getGroupRequest());
  EXPECT_EQ(n, GroupRequest::getNumOfRequests());
  // The evaluation makes a new request for the group, so losing one is not permanent.
  evaluate();
  EXPECT_EQ(n + 1, GroupRequest::getNumOfRequests());
  // Deleting the group also destroys the request it holds, which brings the count back to n.
  basicFactory->deleteResource(g);
  EXPECT_EQ(n, GroupRequest::getNumOfRequests());
}

}  // namespace
}  // namespace grouptest
