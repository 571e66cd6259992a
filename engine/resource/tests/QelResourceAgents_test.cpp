/*
 * Tests the links between resources and agents, which are made under a role and carry orders from
 * the resource to the agent. Each test creates roles, agents and resources, links them, and then
 * looks at the result from both ends: the resource's queries and the agent's role links and
 * harvested orders. Deleting either end, or the role, must remove the link from the other side
 * too. A deleted resource may leave a disconnected link behind, which lasts until the agent is
 * harvested.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "support/agent_env.h"
#include "support/query_table.h"

namespace {

using namespace modeltest;
typedef QelAgent::Role Role;
typedef QelAgent::Order Order;

class ResourceAgentsTest : public AgentTest {
 protected:
  // Table cells hold indexes into the texts of the vector; an index out of range gives "?", so the
  // comparison fails instead of reading past the end.
  static std::string at(const outmsg_test::ReadVector& v, uint32_t u) { return u < v.texts.size() ? v.texts[u] : "?"; }
  // locateOrAddLink creates a link where none exists, so use this just for pairs that are already
  // linked; otherwise the call itself changes what is being tested.
  static TestLink* linkOf(TestAgent* a, Role* pRole, QelResource* r) {
    return static_cast<TestLink*>(a->locateOrAddLink(pRole, r, 1));
  }
};

TEST_F(ResourceAgentsTest, ANonSharedRoleKeepsOneAgentASharedRoleAllInTheirOrder) {
  // The second argument makes the role shared: with 0 a newly linked agent replaces the earlier
  // one, with 1 the agents add up.
  Role* unique = role("Unique", 0);
  Role* shared = role("Shared", 1);
  Order* start = shared->createOrder(0x1, ~0u, "start", nullptr);
  Agent* a = makeAgent("a");
  Agent* b = makeAgent("b");
  Res* r = make("r");

  r->linkToAgent(unique, a);
  r->linkToAgent(unique, a);  // the same agent twice: one link
  EXPECT_EQ(1u, a->locateRoleLinks(unique)->getNumberOfLinks());
  r->linkToAgent(unique, b);
  EXPECT_EQ(0, r->isLinkedWithAgent(unique, a));
  EXPECT_EQ(1, r->isLinkedWithAgent(unique, b));
  EXPECT_EQ(nullptr, a->locateRoleLinks(unique)) << "the replaced agent's link is deleted";

  // Linked b before a, against the order of creation and of names, so that the query below can
  // prove that the order of linking is kept.
  r->linkToAgent(shared, b);
  r->linkToAgent(shared, a);
  EXPECT_EQ(1, r->isLinkedWithAgent(shared, a));
  EXPECT_EQ(1, r->isLinkedWithAgent(shared, b));
  EXPECT_EQ(1, r->isOrderSupported(start));
  r->sendOrder(start);
  EXPECT_EQ(std::vector<uint32_t>{0x1}, linkOf(b, shared, r)->received);
  EXPECT_EQ(std::vector<uint32_t>{0x1}, linkOf(a, shared, r)->received);

  // The rows hold resource name, role name and a flag, and the blocks of a row hold the agent
  // names.
  QueryTable t({0x1011, 0x6011, 0x6030}, {0x6021});
  r->queryAgents(t.table);
  auto v = t.read();
  ASSERT_EQ(2u, v.tables[0].rows.size());
  for (size_t i = 0; i < 2; ++i) {
    const auto& row = v.tables[0].rows[i];
    EXPECT_EQ("r", at(v, row[0]));
    // The order of the two role rows is left open, so each row is recognised by its role name.
    const bool fUnique = at(v, row[1]) == "Unique";
    EXPECT_EQ(fUnique ? 1u : 0u, row[2]) << "0x6030 only for a role that is not shared";
    const auto& blocks = v.tables[0].blocks[i];
    if (fUnique) {
      ASSERT_EQ(1u, blocks.size());
      EXPECT_EQ("b", at(v, blocks[0][0]));
    } else {
      ASSERT_EQ(2u, blocks.size());
      EXPECT_EQ("b", at(v, blocks[0][0])) << "in the order they were linked";
      EXPECT_EQ("a", at(v, blocks[1][0]));
    }
  }
}

TEST_F(ResourceAgentsTest, UnlinkingTheLastAgentLeavesNoEntriesAndSendingThenDoesNothing) {
  Role* pRole = role("Automation", 1);
  Order* o = pRole->createOrder(0x1, ~0u, "start", nullptr);
  Agent* a = makeAgent("a");
  Res* r = make("r");
  r->linkToAgent(pRole, a);
  r->unlinkFromAgent(pRole, make("other")->castToAgent());  // no agent: nothing
  // The counter is static and runs on across tests, so just its change is compared.
  const int nDeleted = TestLink::nDeleted;
  r->unlinkFromAgent(pRole, a);
  EXPECT_EQ(nDeleted + 1, TestLink::nDeleted);
  EXPECT_EQ(0, r->isLinkedWithAgent(pRole, a));
  EXPECT_EQ(0, r->isOrderSupported(o));
  // Sending with no link left must be harmless; the empty query below confirms that it added no
  // entry.
  r->sendOrder(o);
  QueryTable t({0x1011, 0x6011, 0x6030}, {0x6021});
  r->queryAgents(t.table);
  EXPECT_TRUE(t.read().tables[0].rows.empty());
  EXPECT_EQ(0u, a->getNumOfRoleLinks());
  // A link deleted from the agent's side leaves the resource as well.
  r->linkToAgent(pRole, a);
  // Unlinking from the agent must also clear the resource's entry, or the resource would still
  // claim to support the order.
  a->unlink(pRole);
  EXPECT_EQ(0, r->isOrderSupported(o));
}

TEST_F(ResourceAgentsTest, OrdersSentOverLinksAreHarvestedByTheirRole) {
  Role* pRole = role("Automation", 0);
  Order* start = pRole->createOrder(0x4, ~0u, "start", nullptr);
  // The second argument is a mask of the orders to keep. Resource s has 0x4 pending, and ~0x4
  // removes it before 0x2 is added, so s ends with 2 alone while r keeps 4.
  Order* stop = pRole->createOrder(0x2, ~0x4u, "stop", nullptr);  // cancels start
  // The order carries the resource's own value of "x", so the order harvested for r must show the
  // 9 set below.
  start->addOrderVariable("x");
  Agent* a = makeAgent("agt");
  Res* r = make("r");
  Res* s = make("s");
  r->setVarInt("x", 9);
  r->linkToAgent(pRole, a);
  s->linkToAgent(pRole, a);
  r->sendOrder(start);
  s->sendOrder(start);
  s->sendOrder(stop);
  QueryTable t({0x6021, 0x1011, 0x6011, 0x7010}, {0x2011, 0x2020, 0x2031});
  a->harvest(t.table);
  auto orders = takeOrders();
  ASSERT_EQ(2u, orders.size());
  std::vector<std::string> got;
  for (const auto& p : orders) got.push_back(p->resourceName + ":" + std::to_string(p->orderId));
  // Sorted because the order in which links are harvested is not part of this check.
  std::sort(got.begin(), got.end());
  EXPECT_EQ((std::vector<std::string>{"r:4", "s:2"}), got);
  for (const auto& p : orders)
    if (p->orderId == 0x4) {
      EXPECT_EQ("x", p->strParmIds[0]);
      EXPECT_EQ(9u, p->intParms[0]);
    }
  // The harvest also writes one row for each order into the table.
  EXPECT_EQ(2u, t.read().tables[0].rows.size());
}

TEST_F(ResourceAgentsTest, ADeletedResourceLeavesADisconnectOrderOnlyWhereOneIsDueAndKept) {
  // A disconnect order needs three things together: a nonzero order id in the role, an agent that
  // keeps such orders, and no suppression. Each of the last three cases takes away one of them.
  struct Case {
    const char* szName;
    uint32_t uDisconnectOrderId;
    bool fKeep;
    bool fSuppressed;
    bool fOrder;
  } cases[] = {
      {"kept", 0x1000, true, false, true},
      {"no order id", 0, true, false, false},
      {"suppressed", 0x1000, true, true, false},
      {"agent keeps none", 0x1000, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.szName);
    Role* pRole = role(c.szName, 0, c.uDisconnectOrderId);
    Agent* a = makeAgent((std::string("agt-") + c.szName).c_str(), c.fKeep);
    Res* r = make((std::string("res-") + c.szName).c_str());
    // Set before the deletion, because the disconnect order has to carry this variable after the
    // resource itself is gone.
    r->setVariable(Role::getDisconnectOrderVarId(), 42, "host", 1, nullptr);
    r->linkToAgent(pRole, a);
    structure().setAgentDisconnectOrdersSuppressed(c.fSuppressed);
    const int nDeleted = TestLink::nDeleted;
    Res::Factory* f = factory.get();
    f->deleteResource(r);
    // Reset at once so that the suppression covers this one deletion and does not leak into the
    // next case.
    structure().setAgentDisconnectOrdersSuppressed(0);
    QelAgent::RoleLinks* pRl = a->locateRoleLinks(pRole);
    if (c.fOrder) {
      ASSERT_NE(nullptr, pRl);
      // The link moves from the linked to the disconnected count without being deleted, which is
      // why nDeleted is unchanged and the role links remain.
      EXPECT_EQ(0u, pRl->getNumberOfLinks());
      EXPECT_EQ(1u, pRl->getNumberOfDisconnectedLinks());
      EXPECT_EQ(nDeleted, TestLink::nDeleted);
    } else {
      EXPECT_EQ(nullptr, pRl);
      EXPECT_EQ(nDeleted + 1, TestLink::nDeleted);
    }
    QueryTable t({0x6021, 0x1011, 0x6011, 0x7010}, {0x2011, 0x2020, 0x2031});
    a->harvest(t.table);
    auto orders = takeOrders();
    ASSERT_EQ(c.fOrder ? 1u : 0u, orders.size());
    if (c.fOrder) {
      EXPECT_EQ(std::string("res-") + c.szName, orders[0]->resourceName);
      EXPECT_EQ(0x1000u, orders[0]->orderId);
      EXPECT_EQ("config/pointer", orders[0]->strParmIds[0]);
      EXPECT_EQ(42u, orders[0]->intParms[0]);
      EXPECT_EQ("host", orders[0]->strParms[0].value_or("?"));
      EXPECT_EQ(nullptr, a->locateRoleLinks(pRole)) << "the harvested link is gone with its role links";
    }
  }
}

TEST_F(ResourceAgentsTest, LinksGoWithTheirAgentAndWithTheirRole) {
  Role* pRole = role("Automation", 1, 0x1000);
  Order* o = pRole->createOrder(0x1, ~0u, "start", nullptr);
  // Role and agents are set up for disconnect orders, yet deleting the agent or the role must
  // still take the links away completely.
  Agent* a = makeAgent("a", true);
  Agent* b = makeAgent("b", true);
  Res* r = make("r");
  r->linkToAgent(pRole, a);
  r->linkToAgent(pRole, b);
  AgentFactory::cv_pFactory->deleteConfigObject(a);
  EXPECT_EQ(1, r->isLinkedWithAgent(pRole, b));
  EXPECT_EQ(1, r->isOrderSupported(o));
  EXPECT_EQ(1u, pRole->getNumOfAgents());
  // Deleting the role has to clean up both ends: b loses its role links, and r no longer reports a
  // row.
  Role::cv_pFactory->deleteConfigObject(pRole);
  EXPECT_EQ(0u, b->getNumOfRoleLinks());
  QueryTable t({0x1011, 0x6011, 0x6030}, {0x6021});
  r->queryAgents(t.table);
  EXPECT_TRUE(t.read().tables[0].rows.empty());
}

}  // namespace
