// The updater's agent and group operations through preprocessed work items:
// agent proxies and groups created and selected, proxies disconnected,
// resources linked to and unlinked from agents in roles, group membership
// and policies, and roles with their orders.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "agent/QelAgentProxy.h"
#include "agent/QelAgentRole.h"
#include "group/QelBasicGroup.h"
#include "group/QelMoveGroup.h"
#include "pcode/qelpcode_instructions.h"
#include "support/updater_fixture.h"

namespace {

using namespace modeltest;
using namespace QelPCode;
typedef std::vector<std::string> Lines;
// The operand words of one instruction, in the order in which they follow its code.
typedef std::vector<uint32_t> W;

// A traced problem without a text reads "return code:reason:description". The missing agent
// selection has two forms with the same reason 4112: a warning (4) from the agent operations and
// an error (8) from the group operations.
const char* const kNoConfig = "8:4204:Configuration update mode is not set";
const char* const kNoResources4 = "4:4100:No resources selected";
const char* const kNoAgents4 = "4:4112:No agents selected";
const char* const kNoAgents8 = "8:4112:No agents selected";

// The form with a text: problem(8, 4148, "Internal agent selected", "internal") gives
// "8:4148:Internal agent selected (internal)".
std::string problem(int rc, int reason, const char* description, const std::string& text) {
  return std::to_string(rc) + ":" + std::to_string(reason) + ":" + description + " (" + text + ")";
}

// For operations that report once per selected resource, where the order of the resources is not
// part of what the test claims.
Lines sorted(Lines v) {
  std::sort(v.begin(), v.end());
  return v;
}

class AgentOpsTest : public UpdaterFixture {
 protected:
  // Runs a work item of a single instruction and returns the problems it reported; an empty result
  // means silent success. The operands come from a callback because their texts have to be placed
  // in the same builder that takes the instruction.
  Lines go(uint32_t code, const std::function<W(WorkItemBuilder&)>& operands) {
    WorkItemBuilder b(false, false);
    b.instr(code, operands(b));
    return run(b);
  }
  void select(std::initializer_list<QelResource*> rs) {
    // Clearing first makes the list the exact selection, whatever an earlier instruction left
    // selected. An empty list therefore just clears it.
    context->clearResourceSelection();
    for (QelResource* r : rs) context->addToResourceSelection(r);
  }
  void selectAgents(std::initializer_list<QelAgent*> as) {
    context->clearAgentSelection();
    for (QelAgent* a : as) context->addToAgentSelection(a);
  }
  Lines agentsSelected() const {
    Lines v;
    UpdaterContext::CollOfAgents::Cursor c(context->getAgentSelection());
    for (bool f = c.setToFirst(); f; f = c.setToNext())
      v.push_back(text(c.element()->castToResource()->getId().getHandle()));
    return v;
  }
  // The selected resources in the selection's own order.
  std::vector<QelResource*> inOrder() const {
    std::vector<QelResource*> v;
    UpdaterContext::CollOfResources::Cursor c(context->getResourceSelection());
    for (bool f = c.setToFirst(); f; f = c.setToNext()) v.push_back(c.element());
    return v;
  }
  // An array of strings: count, then the texts.
  static std::function<W(WorkItemBuilder&)> strings(std::vector<const char*> v, W head = {}) {
    // The lists are captured by value, as the returned callback runs after the parameters are
    // gone. strings({"R1", "nope"}) gives the words 2, R1, nope; words in head come before the
    // count.
    return [v, head](WorkItemBuilder& b) -> W {
      W w = head;
      w.push_back(static_cast<uint32_t>(v.size()));
      for (const char* s : v) w.push_back(b.text(s));
      return w;
    };
  }
  // A group made by the instruction (and left selected).
  QelResourceGroup* group(const char* type, const char* id) {
    // An EXPECT, since an assertion that returns cannot stand in a function with a result. Callers
    // need an open configuration update, or the instruction is refused and the result is null.
    EXPECT_EQ(Lines{}, go(instCreateGroup, [=](WorkItemBuilder& b) -> W { return {b.text(type), b.text(id)}; }));
    QelResource* r = structure().locateResource(id);
    return r != nullptr ? static_cast<QelResourceGroup*>(r->castToResourceGroup()) : nullptr;
  }
};

TEST_F(AgentOpsTest, CreateAgentSelectsTheProxyAloneInBothSelections) {
  Res* r1 = make("r1");
  Res* plain = make("plain");
  // Two resources are selected beforehand to show that the new agent replaces the selection
  // instead of joining it.
  select({r1, plain});
  auto create = [](const char* id) { return [id](WorkItemBuilder& b) -> W { return {b.text(id)}; }; };
  // No configuration gate.
  EXPECT_EQ(Lines{}, go(instCreateAgent, create("px")));
  QelResource* px = structure().locateResource("px");
  ASSERT_NE(nullptr, px);
  ASSERT_NE(nullptr, px->castToAgent());
  EXPECT_NE(nullptr, px->castToAgent()->castToProxy());
  EXPECT_EQ(owner->locateConfigSource("ExternalAgents"), px->getConfigSource());
  EXPECT_EQ(Lines{"px"}, selected());
  EXPECT_EQ(Lines{"px"}, agentsSelected());
  // A second create with the same name reports nothing and leaves the same object in place, so
  // earlier links to the proxy stay valid.
  EXPECT_EQ(Lines{}, go(instCreateAgent, create("px")));
  EXPECT_EQ(px, structure().locateResource("px")) << "the proxy of the name is given back";

  // A plain resource of the name is replaced; the selections never hold the
  // one that went.
  select({plain, r1});
  EXPECT_EQ(Lines{}, go(instCreateAgent, create("plain")));
  EXPECT_EQ(Lines{"plain"}, selected());
  EXPECT_EQ(Lines{"plain"}, agentsSelected());
  EXPECT_NE(nullptr, structure().locateResource("plain")->castToAgent());

  // The reserved proxy name is not for work items.
  EXPECT_EQ(Lines{problem(8, 4232, "Agent could not be created", QelAgentProxy::kVorlaAgentName)},
            go(instCreateAgent, create(QelAgentProxy::kVorlaAgentName)));
  // A failed create leaves the selection of the step before as it was.
  EXPECT_EQ(Lines{"plain"}, selected());

  // The resources before it are selected again before they are linked.
  QelAgent::Role* role1 = role("R1", 1);
  // CreateAgent drops r1 from the selection, so the second AddByName is what makes the link
  // possible. The agent needs no such step: px2 is already the selected agent when LinkToAgent
  // runs.
  WorkItemBuilder b(false, false);
  b.instr(instAddByName, {1, b.text("r1")});
  b.instr(instCreateAgent, {b.text("px2")});
  b.instr(instAddByName, {1, b.text("r1")});
  b.instr(instLinkToAgent, {1, b.text("R1")});
  EXPECT_EQ(Lines{}, run(b));
  QelAgent* px2 = structure().locateResource("px2")->castToAgent();
  EXPECT_TRUE(r1->isLinkedWithAgent(role1, px2));
}

TEST_F(AgentOpsTest, DisconnectAgentActsOnTheAgentsAmongTheSelectedResources) {
  QelAgent::Role* r = role("R", 0);
  QelAgentProxy* px = QelAgentProxy::create("px");
  ASSERT_NE(nullptr, px);
  Agent* internal = makeAgent("internal");
  Res* plain = make("plain");
  Res* served = make("served");
  // The served resource is never selected. The operation reaches it through its link to the proxy
  // and writes the role's disconnect variable there.
  served->linkToAgent(r, px);
  auto disconnect = [](WorkItemBuilder& b) -> W { return {3, b.text("gone")}; };

  // With the proxy only in the agent selection and a plain resource in the other, the operation
  // finds no agent to act on.
  select({plain});
  selectAgents({px});
  EXPECT_EQ(Lines{kNoAgents4}, go(instDisconnectAgent, disconnect)) << "the agent selection does not count";
  select({plain, internal, px});
  // One pass treats the three differently: the plain resource is passed over silently, the
  // internal agent is reported as an error, and the proxy is still disconnected. The operands 3
  // and "gone" come back below as the variable's value and text.
  EXPECT_EQ(Lines{problem(8, 4148, "Internal agent selected", "internal")}, go(instDisconnectAgent, disconnect));
  QelImmStr::Handle* hText = nullptr;
  EXPECT_EQ(3u, served->getVariable(r->getDisconnectVariable(), hText));
  EXPECT_EQ("gone", text(hText));
}

TEST_F(AgentOpsTest, LinkToAgentEndsAtAnInternalAgentOrAnUnknownRole) {
  QelAgent::Role* r1 = role("R1", 1);
  QelAgentProxy* px = QelAgentProxy::create("px");
  Agent* internal = makeAgent("internal");
  Res* a = make("a");
  Res* b = make("b");
  // The gates come one after the other: first the resources, then the agents, then the kind of the
  // agent. Each step here satisfies one gate more and meets the next.
  EXPECT_EQ(Lines{kNoResources4}, go(instLinkToAgent, strings({"R1"})));
  select({a, b});
  EXPECT_EQ(Lines{kNoAgents4}, go(instLinkToAgent, strings({"R1"})));
  selectAgents({internal});
  EXPECT_EQ(Lines{problem(8, 4148, "Internal agent selected", "internal")}, go(instLinkToAgent, strings({"R1"})));
  EXPECT_FALSE(a->isLinkedWithAgent(r1, internal));

  // The second role is unknown: the first resource has the first role, and
  // nothing else is linked.
  selectAgents({px});
  // The order is read before the call because the test does not assume whether a or b comes first.
  // The operation takes one resource with all its roles before the next, so the failure at the
  // second role leaves exactly one link behind.
  const std::vector<QelResource*> order = inOrder();
  EXPECT_EQ(Lines{problem(8, 4116, "Role not found", "nope")}, go(instLinkToAgent, strings({"R1", "nope"})));
  EXPECT_TRUE(order[0]->isLinkedWithAgent(r1, px));
  EXPECT_FALSE(order[1]->isLinkedWithAgent(r1, px));

  // The first resource already has this link from the call that failed; making it again is no
  // problem, so the whole operation can simply be repeated.
  EXPECT_EQ(Lines{}, go(instLinkToAgent, strings({"R1"})));
  EXPECT_TRUE(a->isLinkedWithAgent(r1, px));
  EXPECT_TRUE(b->isLinkedWithAgent(r1, px));
}

TEST_F(AgentOpsTest, UnlinkFromAgentReportsMissingRolesAndLinksAndGoesOn) {
  QelAgent::Role* r1 = role("R1", 1);
  // R2 exists but links nothing, which separates a missing link from a missing role.
  role("R2", 1);
  QelAgentProxy* px = QelAgentProxy::create("px");
  Res* a = make("a");
  Res* b = make("b");
  a->linkToAgent(r1, px);
  select({a, b});
  selectAgents({px});
  // Three roles on two resources are six attempts, and only a with R1 succeeds in silence. The
  // unknown role is reported once for each resource, and all five reports are warnings, so the
  // pass goes through to its end.
  EXPECT_EQ(sorted({problem(4, 4116, "Role not found", "nope"), problem(4, 4116, "Role not found", "nope"),
                    problem(4, 4180, "Agent link not found", "a -> R2(px)"),
                    problem(4, 4180, "Agent link not found", "b -> R1(px)"),
                    problem(4, 4180, "Agent link not found", "b -> R2(px)")}),
            sorted(go(instUnlinkFromAgent, strings({"R1", "nope", "R2"}))));
  EXPECT_FALSE(a->isLinkedWithAgent(r1, px));
  Agent* internal = makeAgent("internal");
  selectAgents({internal});
  // An internal agent is an error here too, not one of the warnings above.
  EXPECT_EQ(Lines{problem(8, 4148, "Internal agent selected", "internal")}, go(instUnlinkFromAgent, strings({"R1"})));
}

TEST_F(AgentOpsTest, CreateGroupNeedsAKnownTypeAndSelectsTheGroup) {
  Res* r = make("r");
  select({r});
  auto create = [](const char* type, const char* id) {
    return [=](WorkItemBuilder& b) -> W { return {b.text(type), b.text(id)}; };
  };
  // The configuration gate comes before the look at the type. The next two calls pass it and fail
  // first at the type and then at the group's name.
  EXPECT_EQ(Lines{kNoConfig}, go(instCreateGroup, create("Basic", "grp")));
  openUpdate();
  EXPECT_EQ(Lines{problem(8, 4240, "Unknown group type", "Nope")}, go(instCreateGroup, create("Nope", "grp")));
  EXPECT_EQ(Lines{problem(8, 4228, "Group could not be created", "/abs")},
            go(instCreateGroup, create("Basic", "/abs")));
  // None of the three failures has touched the selection; only a group that was really made
  // replaces it.
  EXPECT_EQ(Lines{"r"}, selected());
  // The group belongs to the source whose update is open, here "cfg", and its factory is the one
  // registered for its type.
  QelResourceGroup* g = group("Move", "grp");
  ASSERT_NE(nullptr, g);
  EXPECT_EQ(structure().locateResourceGroupFactory(h("Move")), g->getResourceGroupFactory());
  EXPECT_EQ(owner->locateConfigSource("cfg"), g->getConfigSource());
  EXPECT_EQ(Lines{"grp"}, selected());
  EXPECT_EQ(Lines{"grp"}, agentsSelected());
}

TEST_F(AgentOpsTest, GroupMembersAreAddedByNameAndRemoved) {
  make("m1");
  make("m2");
  openUpdate();
  QelResourceGroup* g = group("Basic", "grp");
  ASSERT_NE(nullptr, g);
  // The name without a resource gives a warning but is a member all the same, and m1 before it is
  // added without a report.
  EXPECT_EQ(Lines{problem(4, 4188, "Group member not found", "later")},
            go(instAddGroupMember, strings({"m1", "later"})));
  EXPECT_TRUE(g->hasMember(h("m1")));
  EXPECT_TRUE(g->hasMember(h("later"))) << "by name";
  // The group itself is refused, and the rest is not looked at.
  EXPECT_EQ(Lines{problem(8, 4296, "Group member could not be added", "grp")},
            go(instAddGroupMember, strings({"grp", "m2"})));
  EXPECT_FALSE(g->hasMember(h("m2")));

  // Each name may give two reports, one for the missing resource and one for the missing
  // membership. "never" gets both, m2 exists and gets only the second, "later" is a member by name
  // and gets only the first, and m1 is removed in silence.
  EXPECT_EQ((Lines{problem(4, 4188, "Group member not found", "never"), problem(4, 4192, "Not a group member", "never"),
                   problem(4, 4192, "Not a group member", "m2"), problem(4, 4188, "Group member not found", "later")}),
            go(instRemoveGroupMember, strings({"m1", "never", "m2", "later"})));
  EXPECT_FALSE(g->hasMember(h("m1")));
  EXPECT_FALSE(g->hasMember(h("later"))) << "a membership by name goes by name";

  // Gates, and an agent that is not a group.
  owner->completeConfigUpdate();
  EXPECT_EQ(Lines{kNoConfig}, go(instAddGroupMember, strings({"m1"})));
  context->clearAgentSelection();
  EXPECT_EQ(Lines{kNoAgents8}, go(instRemoveGroupMember, strings({"m1"})));
  // A proxy is an agent but not a group, which is an error and not a silent skip.
  selectAgents({QelAgentProxy::create("px")});
  EXPECT_EQ(Lines{problem(8, 4184, "Non-group agent selected", "px")}, go(instRemoveGroupMember, strings({"m1"})));
}

TEST_F(AgentOpsTest, GroupPoliciesAreSetByGroupKind) {
  make("m1");
  make("m2");
  openUpdate();
  QelResourceGroup* basic = group("Basic", "basic");
  auto memberPolicy = [](const char* member, std::vector<const char*> v) {
    // The member's name goes in front of the counted list: member, number of policies, policies.
    // Both parts use the same builder.
    return [=](WorkItemBuilder& b) -> W { return strings(v, {b.text(member)})(b); };
  };
  ASSERT_EQ(Lines{}, go(instAddGroupMember, strings({"m1"})));
  // The first policy is accepted without a report. A value that is not understood and a policy
  // without a value are errors, yet neither ends the list.
  EXPECT_EQ((Lines{problem(8, 4196, "Group policy could not be set", "PASSIVE=MAYBE for basic"),
                   problem(8, 4196, "Group policy could not be set", "PASSIVE for basic")}),
            go(instSetGroupPolicy, strings({"PASSIVE=YES", "PASSIVE=MAYBE", "PASSIVE"})));
  EXPECT_EQ(1, static_cast<QelBasicGroup*>(basic)->isPassive());
  // A basic group takes no member policy.
  EXPECT_EQ(Lines{problem(8, 4200, "Group member policy could not be set", "PREF=5 for m1 in basic")},
            go(instSetGroupMemberPolicy, memberPolicy("m1", {"PREF=5"})));

  // Making the second group selects it alone, so what follows acts on "move" and no longer on
  // "basic". Membership is per group, which is why m1 is added once more.
  QelMoveGroup* move = static_cast<QelMoveGroup*>(group("Move", "move"));
  ASSERT_EQ(Lines{}, go(instAddGroupMember, strings({"m1"})));
  EXPECT_EQ(Lines{}, go(instSetGroupMemberPolicy, memberPolicy("m1", {"PREF=5"})));
  ASSERT_NE(nullptr, move->locateGroupMemberPolicy(h("m1")));
  EXPECT_EQ(5, move->locateGroupMemberPolicy(h("m1"))->getPref());
  // A resource that is missing or not a member is reported; the policy is
  // still offered to the group, which takes it.
  EXPECT_EQ(Lines{problem(4, 4192, "Not a group member", "m2")},
            go(instSetGroupMemberPolicy, memberPolicy("m2", {"PREF=7"})));
  // Setting a policy gives one report for the missing resource. Removing a member gives two in the
  // same case, as the test before shows.
  EXPECT_EQ(Lines{problem(4, 4188, "Group member not found", "ghost")},
            go(instSetGroupMemberPolicy, memberPolicy("ghost", {"PREF=7"})));
  EXPECT_EQ(Lines{problem(8, 4200, "Group member policy could not be set", "BOGUS=1 for m1 in move")},
            go(instSetGroupMemberPolicy, memberPolicy("m1", {"BOGUS=1"})));
  context->clearAgentSelection();
  EXPECT_EQ(Lines{kNoAgents8}, go(instSetGroupPolicy, strings({"PASSIVE=YES"})));
}

TEST_F(AgentOpsTest, RolesAndOrdersAreDefinedAndRemoved) {
  // The words are the role's name, the shared flag, the id of the disconnect order and a trigger
  // id. The checks after the call read them back as shared, 5 and one required trigger.
  auto addRole = [](WorkItemBuilder& b) -> W { return {b.text("R"), 1, 5, b.text("trg")}; };
  EXPECT_EQ(Lines{kNoConfig}, go(instAddAgentRole, addRole));
  openUpdate();
  EXPECT_EQ(Lines{}, go(instAddAgentRole, addRole));
  QelAgent::Role* r = structure().locateRole(h("R"));
  ASSERT_NE(nullptr, r);
  EXPECT_TRUE(r->isShared());
  EXPECT_EQ(5u, r->getDisconnectOrderId());
  EXPECT_EQ(1u, r->getNumOfRequiredTriggerIds());
  EXPECT_EQ(owner->locateConfigSource("cfg"), r->getConfigSource());

  auto addOrder = [](const char* role) {
    return [role](WorkItemBuilder& b) -> W {
      return {b.text(role), 2, 0xFF, b.text("lockreq"), b.text("start it"),  // role, order, mask, lock, text
              2, b.text("v/1"), b.text("v/2"),                                // order variables
              1, b.text("v/3")};                                              // reset variables
    };
  };
  // An unknown role is an error when an order is to be added, but only a warning when one is to be
  // removed, as there is then nothing left to do.
  EXPECT_EQ(Lines{problem(8, 4116, "Role not found", "nope")}, go(instAddAgentOrder, addOrder("nope")));
  EXPECT_EQ(Lines{}, go(instAddAgentOrder, addOrder("R")));
  QelAgent::Order* o = r->locateOrder(2);
  ASSERT_NE(nullptr, o);
  EXPECT_EQ(0xFFu, o->getCounterMask());
  EXPECT_EQ("start it", text(o->getDescription().getHandle()));
  EXPECT_EQ("lockreq", text(o->getLockRequestId().getHandle()));
  EXPECT_EQ(2u, o->getNumOfOrderVariables());
  EXPECT_EQ(1u, o->getNumOfResetVariables());

  // The rest of the test runs without an open update: orders and roles can be removed outside one,
  // though a role cannot be added there.
  owner->completeConfigUpdate();
  auto rmOrder = [](const char* role, uint32_t id) {
    return [=](WorkItemBuilder& b) -> W { return {b.text(role), id}; };
  };
  // An unknown role is a warning, an unknown order of a known role an error.
  EXPECT_EQ(Lines{problem(4, 4116, "Role not found", "nope")}, go(instRemoveAgentOrder, rmOrder("nope", 2)));
  EXPECT_EQ(Lines{problem(8, 4212, "Order not found", "R(3)")}, go(instRemoveAgentOrder, rmOrder("R", 3)));
  EXPECT_EQ(Lines{}, go(instRemoveAgentOrder, rmOrder("R", 2)));
  // The pointer o is not used after this removal, and r is last used here, before its role is
  // removed.
  EXPECT_EQ(nullptr, r->locateOrder(2));
  auto rmRole = [](const char* role) { return [=](WorkItemBuilder& b) -> W { return {b.text(role)}; }; };
  EXPECT_EQ(Lines{problem(4, 4116, "Role not found", "nope")}, go(instRemoveAgentRole, rmRole("nope")));
  EXPECT_EQ(Lines{}, go(instRemoveAgentRole, rmRole("R")));
  EXPECT_EQ(nullptr, structure().locateRole(h("R")));
}

}  // namespace
