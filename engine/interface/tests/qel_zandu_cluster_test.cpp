// Small clusters driven end to end through the exported functions: the model
// built by direct instructions and by TVS work items from the encoder, the
// evaluation cycle with the binder, and the start orders the host drains.
#include <gtest/gtest.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "interface/qel_zandu.h"
#include "support/tvs_engine_fixture.h"
#include "vorla_host.h"

// What the binder wrote (binding statuses, group policies) is read from
// the model directly; the host sees the orders alone.
#include "group/QelServerGroup.h"
#include "interface/Qel_ZANDU.h"
#include "resource/QelResource.h"
#include "structure/QelStructure.h"

namespace {

typedef std::vector<std::string> Lines;

class ClusterTest : public TvsEngineTest {
 protected:
  void TearDown() override {
    drain();
    TvsEngineTest::TearDown();
  }

  // "role resource order-id" of every queued order, in queue order.
  Lines drain() {
    Lines v;
    AgentQueue* q = QELgetAgentQueue(e);
    while (AgentQueueHasMoreOrders(q)) {
      AgentOrder* o = AgentQueueDequeue(q);
      v.push_back(std::string(getOrderRole(o)) + " " + getOrderName(o) + " " + std::to_string(getOrderId(o)));
      delete_AgentOrder(o);
    }
    return v;
  }

  // The nodes by direct instructions, their nature and observed state by a
  // TVS work item: the engine's start-up model of a cluster.
  void nodes(std::initializer_list<const char*> names) {
    ASSERT_EQ(0, QELinsUpdateConfiguration(e, "cfg", 1));
    for (const char* n : names) ASSERT_EQ(0, QELinsCreateResource(e, n)) << n;
    ASSERT_EQ(0, QELinsCompleteConfiguration(e));
    ASSERT_EQ(0, QELinsEndWorkitem(e, nullptr, nullptr));
    std::string t = "AddByName " + std::to_string(names.size());
    for (const char* n : names) t += std::string(" '") + n + "'";
    ASSERT_EQ(0, tvs(t + " SetNumericVariable 2 'resource/nature' 32 "
                         "'status/observed' 512"));
    ASSERT_EQ(0, tvs("UpdateConfiguration 1 'agents' AddAgentRole 'Automation' 0 0 '' "
                     "AddAgentOrder 'Automation' 1 0 '' 'Start' 0 0 CreateAgent "
                     "'agent1' CompleteConfiguration"));
  }
  // A floating resource wanted online with one fixed constituent on each
  // node, ranked in the order given; the constituents are linked to the
  // agent in the start order's role. Direct instructions throughout, closed
  // by QELinsEndWorkitem, then the variables by TVS.
  void floating(const std::string& app, std::initializer_list<const char*> onNodes) {
    ASSERT_EQ(0, QELinsUpdateConfiguration(e, "cfg", 1));
    std::vector<std::string> parts;
    for (const char* n : onNodes) {
      parts.push_back(app + "@" + n);
      ASSERT_EQ(0, QELinsCreateResource(e, parts.back().c_str()));
      ASSERT_EQ(0, QELinsAddRelationship(e, "RunsOn", n));
    }
    ASSERT_EQ(0, QELinsCreateResource(e, app.c_str()));
    for (size_t k = 0; k < parts.size(); ++k)
      ASSERT_EQ(0, QELinsAddRelationship(e, ("Selects/" + std::to_string(k + 1)).c_str(), parts[k].c_str()));
    ASSERT_EQ(0, QELinsCompleteConfiguration(e));
    std::vector<Qel_String> v;
    for (const std::string& p : parts) v.push_back(p.c_str());
    Qel_String_Array_Structure names = {static_cast<Qel_Int>(v.size()), v.data()};
    Qel_String role = "Automation";
    Qel_String_Array_Structure roles = {1, &role};
    ASSERT_EQ(0, QELinsClearResourceSelection(e));
    ASSERT_EQ(0, QELinsAddByName(e, &names));
    ASSERT_EQ(0, QELinsSelectAgent(e, "agent1"));
    ASSERT_EQ(0, QELinsLinkToAgent(e, &roles));
    ASSERT_EQ(0, QELinsEndWorkitem(e, nullptr, nullptr));
    std::string t = "AddByName " + std::to_string(parts.size());
    for (const std::string& p : parts) t += " '" + p + "'";
    ASSERT_EQ(0, tvs(t + " SetNumericVariable 1 'resource/nature' 1"));
    ASSERT_EQ(0, tvs("AddByName 1 '" + app +
                     "' SetNumericVariable 3 'resource/nature' 2 'status/desired' 1 "
                     "'policy/selection' 1"));
  }
  void set(const std::string& res, const std::string& var, int value) {
    ASSERT_EQ(0, tvs("AddByName 1 '" + res + "' SetNumericVariable 1 '" + var + "' " + std::to_string(value)));
  }
  // The policy's start step on the selected floating resources: those wanted
  // online, then their constituents that the binder bound.
  static constexpr const char* kStartBound =
      " FilterByVariableValues 1 'status/desired' 1 AddByRelationship 1 1 1 'Selects' 0 "
      "FilterByVariableValues 1 'status/binding' 2 SendOrder 'Automation' 1";
  // Queues the resources for the binder; the cycle runs at the end of the
  // work item. Then the policy's start step on the wanted resources. Returns the orders the host drains.
  Lines bindAndStart(std::initializer_list<const char*> apps, std::initializer_list<const char*> wanted) {
    std::string t = "AddByName " + std::to_string(apps.size());
    for (const char* a : apps) t += std::string(" '") + a + "'";
    EXPECT_EQ(0, tvs(t + " Bind"));
    t = "AddByName " + std::to_string(wanted.size());
    for (const char* c : wanted) t += std::string(" '") + c + "'";
    Qel_Int rc = tvs(t + kStartBound);
    EXPECT_TRUE(rc == 0 || rc == 4) << rc;  // 4: nothing to start, no resource selected
    Lines v = drain();
    std::sort(v.begin(), v.end());
    return v;
  }

  uint32_t num(const char* res, const char* var) {
    QelResource* r = e->findResource(res);
    if (r == nullptr) return ~0u;
    return r->getVariable(QelImmStr(var, QelStructure::current).getHandle());
  }
};

TEST_F(ClusterTest, TheFirstRankedNodeGetsTheStartOrder) {
  nodes({"n1", "n2", "n3"});
  floating("a", {"n2", "n3", "n1"});
  floating("b", {"n1", "n2"});
  EXPECT_EQ(Lines({"Automation a@n2 1", "Automation b@n1 1"}), bindAndStart({"a", "b"}, {"a", "b"}));
  EXPECT_EQ(2u, num("a@n2", "status/binding"));
  EXPECT_EQ(4u, num("a@n3", "status/binding"));
  EXPECT_EQ(4u, num("a@n1", "status/binding"));
}

// The binder sees a lost node through what the host reports for the
// resources on it (their observed state), or through the node's exclusion;
// the node's own observed state is no input of a fixed resource's option.
TEST_F(ClusterTest, AFailedNodeOrConstituentIsPassedOver) {
  struct Case {
    const char* res;
    const char* var;
    int value;
    Lines orders;
  } cases[] = {
      {"a@n1", "status/observed", 2, {"Automation a@n2 1"}},       // its node gone
      {"a@n1", "status/observed", 8, {"Automation a@n2 1"}},       // failed offline
      {"a@n1", "status/observed", 0x4000, {"Automation a@n2 1"}},  // unusable
      {"a@n1", "status/observed", 1, {"Automation a@n1 1"}},       // unknown blocks nothing
      {"n1", "flag/excluded", 1, {"Automation a@n2 1"}},           // node excluded
      {"n1", "status/observed", 2, {"Automation a@n1 1"}},         // the node's own state alone
      {"a@n1", "status/observed", 4, {"Automation a@n1 1"}},       // merely offline
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.res) + " " + c.var + " " + std::to_string(c.value));
    TearDown();
    SetUp();
    nodes({"n1", "n2"});
    floating("a", {"n1", "n2"});
    set(c.res, c.var, c.value);
    EXPECT_EQ(c.orders, bindAndStart({"a"}, {"a"}));
  }
}

TEST_F(ClusterTest, WithEveryNodeLostNothingIsStartedAndTheNextBindRecovers) {
  nodes({"n1", "n2"});
  floating("a", {"n1", "n2"});
  set("a@n1", "status/observed", 2);
  set("a@n2", "status/observed", 2);
  EXPECT_EQ(Lines(), bindAndStart({"a"}, {"a"}));
  EXPECT_EQ(8u, num("a@n1", "status/binding"));
  EXPECT_EQ(8u, num("a@n2", "status/binding"));
  // n2 comes back: its resource is offline, not gone.
  set("a@n2", "status/observed", 4);
  EXPECT_EQ(Lines({"Automation a@n2 1"}), bindAndStart({"a"}, {"a"}));
}

TEST_F(ClusterTest, CollocationFollowsThePartnersOnlyNode) {
  nodes({"n1", "n2"});
  floating("a", {"n2"});
  floating("b", {"n1", "n2"});
  ASSERT_EQ(0, tvs("UpdateConfiguration 1 'cfg' AddByName 1 'b' "
                   "AddRelationship 'Collocated' 'a' CompleteConfiguration"));
  EXPECT_EQ(Lines({"Automation a@n2 1", "Automation b@n2 1"}), bindAndStart({"b"}, {"a", "b"}));
}

TEST_F(ClusterTest, AntiCollocationAvoidsThePartnersNode) {
  nodes({"n1", "n2"});
  floating("a", {"n1"});
  floating("b", {"n1", "n2"});
  ASSERT_EQ(0, tvs("UpdateConfiguration 1 'cfg' AddByName 1 'b' AddRelationship "
                   "'AntiCollocated' 'a' CompleteConfiguration"));
  EXPECT_EQ(Lines({"Automation a@n1 1", "Automation b@n2 1"}), bindAndStart({"b"}, {"a", "b"}));
}

// Both free to run on either node, with opposite or equal preferences: the
// binder honours the tie whichever resource it decides first.
TEST_F(ClusterTest, TiesHoldBetweenResourcesWithAChoice) {
  struct Case {
    const char* rel;
    std::initializer_list<const char*> bNodes;
    bool together;
  } cases[] = {
      {"Collocated", {"n1", "n2"}, true},
      {"AntiCollocated", {"n2", "n1"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rel);
    TearDown();
    SetUp();
    nodes({"n1", "n2"});
    floating("a", {"n2", "n1"});
    floating("b", c.bNodes);
    ASSERT_EQ(0, tvs(std::string("UpdateConfiguration 1 'cfg' AddByName 1 'b' AddRelationship '") + c.rel +
                     "' 'a' CompleteConfiguration"));
    Lines v = bindAndStart({"a", "b"}, {"a", "b"});
    ASSERT_EQ(2u, v.size()) << ::testing::PrintToString(v);
    const std::string nodeA = v[0].substr(v[0].find('@')), nodeB = v[1].substr(v[1].find('@'));
    EXPECT_EQ(c.together, nodeA == nodeB) << ::testing::PrintToString(v);
  }
}

// A group G (nature 8, wanted online) holding a move or server group S
// that selects one member on each node, in rank order.
class GroupClusterTest : public ClusterTest {
 protected:
  void group(const char* type, int nature, std::initializer_list<const char*> onNodes) {
    std::string members, t = "UpdateConfiguration 1 'cfg' ";
    int k = 0;
    for (const char* n : onNodes) {
      std::string m = std::string("app/") + n;
      t += "CreateResource '" + m + "' AddRelationship 'RunsOn' '" + n + "' SetNumericVariable 1 'resource/nature' 1 ";
      members += " '" + m + "'";
      ++k;
    }
    t += std::string("CreateGroup '") + type + "' 'S' SetNumericVariable 3 'resource/nature' " +
         std::to_string(nature) + " 'status/desired' 1 'policy/selection' 1 ";
    k = 0;
    for (const char* n : onNodes) {
      std::string m = std::string("'app/") + n + "'";
      t += "AddRelationship 'Selects/" + std::to_string(++k) + "' " + m + " AddRelationship 'HasMember' " + m + " ";
    }
    t += "ClearAgentSelection SelectAsAgent AddGroupMember " + std::to_string(k) + members + " ";
    t += "CreateGroup 'Vorla' 'G' SetNumericVariable 2 'resource/nature' 8 "
         "'status/desired' 1 "
         "AddRelationship 'HasMember' 'S' ";
    t += "ClearResourceSelection AddByName " + std::to_string(k) + members +
         " ClearAgentSelection SelectAgent 'agent1' LinkToAgent 1 'Automation' ";
    ASSERT_EQ(0, tvs(t + "CompleteConfiguration")) << ::testing::PrintToString(problems);
    this->members = members;
    this->count = k;
  }
  Lines bindGroupAndStart() {
    EXPECT_EQ(0, tvs("AddByName 1 'G' Bind"));
    Qel_Int rc = tvs(std::string("AddByName 1 'S'") + kStartBound);
    EXPECT_TRUE(rc == 0 || rc == 4) << rc;
    Lines v = drain();
    std::sort(v.begin(), v.end());
    return v;
  }
  // "PREF+PREFADJ" the binder left in S's member policy.
  std::string policy(const char* member) {
    QelMoveGroup* g = dynamic_cast<QelMoveGroup*>(e->findResource("S"));
    if (g == nullptr) return "no group";
    QelMoveGroup::GroupMemberPolicy* p = g->locateGroupMemberPolicy(QelStructure::current->locateHandle(member));
    return p == nullptr ? "none" : std::to_string(p->getPref()) + "+" + std::to_string(p->getPrefAdj());
  }
  std::string members;
  int count = 0;
};

TEST_F(GroupClusterTest, AMoveGroupRunsItsFirstRankedMemberAndMovesItWhenItFails) {
  nodes({"n1", "n2", "n3"});
  group("Move", 2, {"n1", "n2", "n3"});
  EXPECT_EQ(Lines({"Automation app/n1 1"}), bindGroupAndStart());
  EXPECT_EQ("3200+500", policy("app/n1"));
  EXPECT_EQ("1+0", policy("app/n2"));
  EXPECT_STREQ("n1$$", e->findResource("S")->getVarStr("flag/chosen"));

  // The member fails on n1: the next bind moves the group to n2.
  set("app/n1", "status/observed", 8);
  EXPECT_EQ(Lines({"Automation app/n2 1"}), bindGroupAndStart());
  EXPECT_EQ("1+0", policy("app/n1"));
  EXPECT_EQ("3200+500", policy("app/n2"));
  EXPECT_EQ("1+0", policy("app/n3"));
  EXPECT_STREQ("n2$$", e->findResource("S")->getVarStr("flag/chosen"));
}

TEST_F(GroupClusterTest, AServerGroupRunsEveryUsableMemberAndKeepsItsTarget) {
  nodes({"n1", "n2", "n3"});
  group("Server", 4, {"n1", "n2", "n3"});
  EXPECT_EQ(Lines({"Automation app/n1 1", "Automation app/n2 1", "Automation app/n3 1"}), bindGroupAndStart());
  QelServerGroup* g = dynamic_cast<QelServerGroup*>(e->findResource("S"));
  ASSERT_NE(nullptr, g);
  EXPECT_EQ(3, g->getAvailTarget());
  EXPECT_EQ(3, g->getSatisTarget());

  set("app/n2", "status/observed", 2);
  EXPECT_EQ(Lines({"Automation app/n1 1", "Automation app/n3 1"}), bindGroupAndStart());
  EXPECT_EQ(2, g->getAvailTarget());
  EXPECT_EQ(2, g->getSatisTarget());
}

// A host request wins "request/desiredStatus" (bit 31: in force, with the
// order MakeAvailable 8); the binder reads "status/desired", which the
// policy sets from the winning request before it binds.
TEST_F(ClusterTest, AHostRequestMakesTheResourceWantedOnline) {
  nodes({"n1", "n2"});
  floating("a", {"n2", "n1"});
  set("a", "status/desired", 0);
  EXPECT_EQ(Lines(), bindAndStart({"a"}, {"a"})) << "not wanted online";

  Qel_String name = "a";
  Qel_String_Array_Structure names = {1, &name};
  ASSERT_EQ(0, QELinsAddByName(e, &names));
  ASSERT_EQ(0, QELinsAddRequest(e, "desiredStatus", "host", "start", 8, 5, 0, 0, 0, nullptr));
  ASSERT_EQ(0, QELinsEndWorkitem(e, nullptr, nullptr));
  ASSERT_EQ(0, tvs("AddByName 1 'a' FilterByVariableValues 1 'request/desiredStatus' " +
                   std::to_string(static_cast<int32_t>(0x80000008u)) + " SetNumericVariable 1 'status/desired' 1"))
      << ::testing::PrintToString(problems);
  EXPECT_EQ(Lines({"Automation a@n2 1"}), bindAndStart({"a"}, {"a"}));
}

// The binder takes no target from the group: relationship records carry no
// instance count, so every usable member is bound and the target the host
// set gives way to their number.
TEST_F(GroupClusterTest, AServerGroupsTargetFromTheHostGivesWayToTheBindersCount) {
  nodes({"n1", "n2", "n3"});
  group("Server", 4, {"n1", "n2", "n3"});
  QelServerGroup* g = dynamic_cast<QelServerGroup*>(e->findResource("S"));
  ASSERT_NE(nullptr, g);
  QELsetGroupPolicy(g, 2, 2);
  EXPECT_EQ(2, g->getAvailTarget());
  EXPECT_EQ(3u, bindGroupAndStart().size());
  EXPECT_EQ(3, g->getAvailTarget());
  EXPECT_EQ(3, g->getSatisTarget());
}

}  // namespace
