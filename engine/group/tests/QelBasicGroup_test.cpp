// Basic and vorla groups: member mixes and the status, flags, priority and
// operational status they give; handing the group vote on; automater
// orders; the passive policy and its row.
#include "group/QelBasicGroup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "group/QelVorlaGroup.h"
#include "group_fixture.h"
#include "support/query_table.h"

namespace grouptest {
namespace {

typedef QelAgent::Request::Vote Vote;

// A member: its status and the variables that change how it counts.
struct M {
  uint32_t uStatus;
  bool fStartable = true;
  bool fSuspended = false;
  bool fInhibitedNonMandatory = false;
  bool fPlannedDown = false;  // desired status Unavailable
};

// Expected values precede the optional inputs. Since aggregate rows fill fields in order, a row
// that wants fDesiredOnline or fPassive has to spell out uOperational first.
struct StatusCase {
  const char* szKind;  // "basic" or "vorla"
  std::vector<M> members;
  const char* szStatus;
  uint32_t uStartableFlag;
  uint32_t uFailed;
  uint32_t uOperational = 2;
  bool fDesiredOnline = false;
  bool fPassive = false;
};

class GroupStatusTest : public GroupTest {
 protected:
  // Settings of the group come before its members, and members are named M0, M1 and so on by
  // position. Nothing is evaluated here; the caller does that after all variables are set.
  QelResourceGroup* build(const StatusCase& c) {
    QelResourceGroup* g = std::string(c.szKind) == "basic" ? static_cast<QelResourceGroup*>(basic("G"))
                                                            : static_cast<QelResourceGroup*>(vorla("G"));
    if (c.fPassive) {
      EXPECT_EQ(1, g->setGroupPolicy("PASSIVE=YES"));
    }
    if (c.fDesiredOnline) g->setVarInt("status/desired", 1);
    int i = 0;
    for (const M& m : c.members) {
      std::string name = "M" + std::to_string(i++);
      modeltest::Res* r = member(g, name.c_str(), m.uStatus, m.fStartable);
      if (m.fSuspended) r->setVarInt("flag/suspended/registration", 1);
      if (m.fInhibitedNonMandatory) r->setVarInt("correlation/detect/inhibited/nonMandatory", 1);
      if (m.fPlannedDown) r->setVarInt("status/desired", 2);
    }
    return g;
  }
};

TEST_F(GroupStatusTest, MemberMixes) {
  // Two vorla rows traced: SoftDown beside a suspended Available member leaves one counted member
  // and so SoftDown; an Available and a HardDown member that both carry the non-mandatory flag
  // count as two Inhibited, which gives SoftDown with failed 0. The startable flag is 0 for Yes
  // and 1 for Inhibited.
  const StatusCase cases[] = {
      {"basic", {}, "Unknown", 1, 0},
      {"basic", {}, "Unknown", 0, 0, 2, false, true},  // a passive group is never inhibited
      {"basic", {{Status::Available}, {Status::SoftDown}}, "Starting", 0, 0},
      {"basic", {{Status::Available}, {Status::StandBy}}, "Available", 0, 0},
      {"basic", {{Status::Available}, {Status::HardDown}}, "Problem", 0, 1},
      {"basic", {{Status::Starting}, {Status::Available}, {Status::WasAvailable}}, "Starting", 0, 0},
      {"basic", {{Status::Available}, {Status::Inhibited}}, "Available", 0, 0},
      {"basic", {{Status::HardDown}, {Status::Inhibited}}, "Problem", 0, 1},
      {"basic", {{Status::HardDown}}, "HardDown", 1, 1},
      {"basic", {{Status::Available}, {Status::Available, false}}, "Available", 1, 0},
      // suspended registration: an Unknown member is not counted ...
      {"basic", {{Status::Available}, {Status::Unknown, true, true}}, "Available", 0, 0},
      {"vorla", {{Status::Available}, {Status::Unknown, true, true}}, "Available", 0, 0},
      // ... an Available one only by the basic group
      {"basic", {{Status::SoftDown}, {Status::Available, true, true}}, "Starting", 0, 0},
      {"vorla", {{Status::SoftDown}, {Status::Available, true, true}}, "SoftDown", 0, 0},
      {"vorla", {{Status::Available, true, false, true}, {Status::HardDown, true, false, true}}, "SoftDown", 0, 0},
      {"vorla", {{Status::HardDown}}, "HardDown", 1, 1},
      {"vorla", {{Status::Available}, {Status::SoftDown}}, "Starting", 0, 0, 2, true},
      {"vorla", {{Status::Available}, {Status::SoftDown}}, "Stopping", 0, 0, 2, false},
      // planned stops make a group wanted online report a planned stop
      {"vorla", {{Status::SoftDown, true, false, false, true}}, "SoftDown", 0, 0, 0x80000002u, true},
      {"vorla", {{Status::SoftDown, true, false, false, true}}, "SoftDown", 0, 0, 2, false},
      {"vorla", {{Status::Stopping, true, false, false, true}, {Status::Available}}, "Stopping", 0, 0, 0x80000002u, true},
      {"vorla", {{Status::Stopping}, {Status::Available}}, "Stopping", 0, 0, 2, true},
  };
  for (const StatusCase& c : cases) {
    // The loop variable is a reference into the array, so the pointer difference is the row number
    // counted from 0; a copy would break it.
    SCOPED_TRACE("case " + std::to_string(&c - cases));
    makeRoles();
    QelResourceGroup* g = build(c);
    evaluate();
    EXPECT_EQ(c.szStatus, status(g));
    EXPECT_EQ(c.uStartableFlag, num(g, "group/flag/startable"));
    EXPECT_EQ(c.uFailed, num(g, "group/flag/failed"));
    EXPECT_EQ(c.uOperational, num(g, "status/operational"));
    // Each row gets a fresh structure, which is why the roles are made inside the loop. The last
    // SetUp leaves a fixture for the framework's own TearDown.
    TearDown();
    SetUp();
  }
}

// The test sets no desired status on the member, so the top bit of its operational status is the
// single sign of a planned stop.
TEST_F(GroupStatusTest, PlannedMembersAreTraced) {
  makeRoles();
  VorlaGroup* g = vorla("G");
  g->setVarInt("status/desired", 1);
  modeltest::Res* m = member(g, "M", Status::Stopping);
  m->setVarInt("status/operational", -2);  // planned in an enclosed vorla group
  evaluate();
  EXPECT_EQ(0x80000002u, num(g, "status/operational"));
  std::vector<std::string> texts;
  structure().forEachResourceHistoryMsg(
      m,
      [](uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, const char*, const char* sz, void* p) {
        static_cast<std::vector<std::string>*>(p)->push_back(sz);
        return 1;
      },
      &texts);
  // The planned line comes first because setupStatusTable writes it before it looks at the status.
  // The message of the same text from evaluate goes to the group, so it does not appear in the
  // member's list.
  EXPECT_EQ((std::vector<std::string>{" - planned = 1", " - is intentionally Stopping"}), texts);
}

// The highest priority wins. At first that is A's 0x2300 over B's 0x1200, with C's 0x5000 left out
// because of its order; raising B to 0x2400 then overtakes A.
TEST_F(GroupStatusTest, PriorityToStartComesFromMemberVotesAndEnclosedGroups) {
  makeRoles();
  BasicGroup* g = basic("G");
  g->setVarInt("trace/group/decision", 1);
  modeltest::Res* a = member(g, "A", Status::SoftDown);
  modeltest::Res* b = member(g, "B", Status::SoftDown);
  modeltest::Res* c = member(g, "C", Status::SoftDown);
  a->addRequest(a->createRequest("desiredStatus", "OP", 4, 0x2300, 0));
  c->addRequest(c->createRequest("desiredStatus", "OP", 8, 0x5000, 0));  // MakeAvailable does not count
  b->setVarInt("group/priority/toStart", 0x1200);
  structure().evaluateVotes();
  evaluate();
  EXPECT_EQ(0x2300u, num(g, "group/priority/toStart"));
  b->setVarInt("group/priority/toStart", 0x2400);
  g->addForEvaluation();
  evaluate();
  EXPECT_EQ(0x2400u, num(g, "group/priority/toStart"));
}

// Both groups form a default request with order 8, MakeAvailable, but the basic group places no
// vote for it while the vorla group does.
TEST_F(GroupStatusTest, TheDefaultVoteReachesVorlaMembersOnly) {
  makeRoles();
  BasicGroup* b = basic("B");
  VorlaGroup* v = vorla("V");
  modeltest::Res* mb = member(b, "MB", Status::SoftDown);
  modeltest::Res* mv = member(v, "MV", Status::SoftDown);
  evaluate();
  ASSERT_NE(nullptr, b->getGroupRequest());
  EXPECT_EQ(8u, b->getRequestedOrderId());
  EXPECT_EQ(0u, mb->getNumOfVotes()) << "MakeAvailable of priority 0 asks nothing";
  ASSERT_EQ(1u, mv->getNumOfVotes());
  Vote* pVote = v->getGroupRequest()->getExistingVote(8);
  ASSERT_NE(nullptr, pVote);
  EXPECT_TRUE(pVote->isUsedAsGroupVoteOn(mv));
}

TEST_F(GroupStatusTest, AutomaterOrdersRenewTheGroupRequestAtTheNextEvaluation) {
  makeRoles();
  BasicGroup* g = basic("G");
  modeltest::Res* m = member(g, "M", Status::Available);
  evaluate();
  QelAgent::Link* pLink = g->locateOrAddLink(automater, g, 1);
  ASSERT_NE(nullptr, pLink);
  // Order 4 of the automater converts to no request order, so 0 is kept, yet the group is still
  // queued. Order 2 below converts to request order 4, so the two sets of ids must not be mixed
  // up.
  pLink->processOrder(automater->createOrder(4, ~0u, "bind", nullptr));
  EXPECT_EQ(0u, g->getGroupRequestOrderId()) << "TriggerBind is no request order";
  EXPECT_TRUE(structure().isQueuedForGroupEvaluation(g));
  pLink->processOrder(automater->createOrder(2, ~0u, "stop", nullptr));
  EXPECT_EQ(4u, g->getGroupRequestOrderId());
  // This evaluation uses up the waiting id, which returns to 0, and moves the order into the group
  // request.
  evaluate();
  EXPECT_EQ(0u, g->getGroupRequestOrderId());
  EXPECT_EQ(4u, g->getRequestedOrderId());
  ASSERT_EQ(1u, m->getNumOfVotes());
  EXPECT_TRUE(g->getGroupRequest()->getExistingVote(4)->isUsedAsGroupVoteOn(m));
  EXPECT_EQ(4u, num(m, "request/desiredStatus") != 0 ? g->getGroupRequest()->getOrderId() : 0u)
      << "the group vote wins on the member";
  // A member's status change queues the group through its observer link.
  QelAgent::Link* pObserved = g->locateOrAddLink(observer, m, 1);
  ASSERT_NE(nullptr, pObserved);
  // Empties the queue, so that the last check can be met by the member's order alone.
  evaluate();
  m->sendOrder(observer->createOrder(1, ~0u, "status", nullptr));
  EXPECT_TRUE(structure().isQueuedForGroupEvaluation(g));
}

struct PolicyCase {
  const char* szText;
  int nBasic;
  int nVorla;
};

// Blanks before the key and around the equals sign are accepted; a trailing blank, lower case and
// a doubled equals sign are not. RESET is known to the basic group and refused by the vorla group.
TEST_F(GroupStatusTest, PassivePolicyTexts) {
  const PolicyCase cases[] = {
      {"PASSIVE = YES", 1, 1}, {"PASSIVE=YES", 1, 1},   {" PASSIVE\t= NO", 1, 1}, {"PASSIVE=YES ", 0, 0},
      {"passive=yes", 0, 0},   {"PASSIVE=RESET", 1, 0}, {"PASSIVE YES", 0, 0},    {"PASSIVE=", 0, 0},
      {"MODE=YES", 0, 0},      {"PASSIVE==YES", 0, 0},  {"", 0, 0},
  };
  makeRoles();
  BasicGroup* b = basic("B");
  VorlaGroup* v = vorla("V");
  for (const PolicyCase& c : cases) {
    SCOPED_TRACE(c.szText);
    int nBefore = b->nPersistentUpdates;
    EXPECT_EQ(c.nBasic, b->setGroupPolicy(c.szText));
    EXPECT_EQ(c.nVorla, v->setGroupPolicy(c.szText));
    EXPECT_EQ(c.nBasic != 0, b->nPersistentUpdates > nBefore) << "an accepted text marks the group for saving";
  }
  EXPECT_EQ(0, b->setGroupPolicy(nullptr));
}

// The votes are checked once before the evaluation and once after it: setGroupPolicy removes them
// itself, and the evaluation must not put them back.
TEST_F(GroupStatusTest, PassiveGroupsPlaceNoVotes) {
  makeRoles();
  VorlaGroup* g = vorla("G");
  modeltest::Res* m = member(g, "M", Status::SoftDown);
  evaluate();
  ASSERT_EQ(1u, m->getNumOfVotes());
  EXPECT_EQ(1, g->setGroupPolicy("PASSIVE=YES"));
  EXPECT_EQ(0u, m->getNumOfVotes()) << "the group request loses its votes";
  evaluate();
  EXPECT_EQ(0u, m->getNumOfVotes());
  EXPECT_EQ(0u, num(g, "group/flag/startable"));
  EXPECT_EQ(1, g->setGroupPolicy("PASSIVE=NO"));
  evaluate();
  EXPECT_EQ(1u, m->getNumOfVotes());
}

// With an update source set on the owner, a policy text counts as configuration; with none it is
// an operator's command. The variable holds the command's value, and its text the configured one.
TEST_F(GroupStatusTest, AnOperatorsPassiveOverridesTheConfigurationUntilReset) {
  makeRoles();
  BasicGroup* g = basic("G");
  EXPECT_EQ(1, g->setGroupPolicy("PASSIVE=YES"));
  EXPECT_EQ(1, g->isPassive());
  EXPECT_EQ(1u, num(g, "group/passive"));
  EXPECT_EQ("Config: Active", txt(g, "group/passive"));
  // Configuration NO leaves the passive command in force, configuration YES changes the text to
  // "Config: Passive", and RESET then removes the command so that the configured YES applies.
  owner->setUpdateConfigSource(source);
  EXPECT_EQ(1, g->setGroupPolicy("PASSIVE=NO"));
  EXPECT_EQ(1, g->isPassive()) << "the command still holds";
  EXPECT_EQ("Config: Active", txt(g, "group/passive"));
  EXPECT_EQ(1, g->setGroupPolicy("PASSIVE = YES"));
  EXPECT_EQ("Config: Passive", txt(g, "group/passive"));
  owner->setUpdateConfigSource(nullptr);
  EXPECT_EQ(1, g->setGroupPolicy("PASSIVE=RESET"));
  EXPECT_EQ(1, g->isPassive()) << "back to the configured value";
  EXPECT_EQ("", txt(g, "group/passive"));
  EXPECT_EQ(1, g->setGroupPolicy("PASSIVE=NO"));
  EXPECT_EQ("Config: Passive", txt(g, "group/passive"));
  EXPECT_EQ(1, g->setGroupPolicy("PASSIVE=RESET"));
  EXPECT_EQ(1, g->isPassive());
  // Configured active without a command: no variable at all.
  BasicGroup* h2 = basic("H");
  owner->setUpdateConfigSource(source);
  EXPECT_EQ(1, h2->setGroupPolicy("PASSIVE=NO"));
  owner->setUpdateConfigSource(nullptr);
  EXPECT_EQ(nullptr, h2->locateVariable(h("group/passive")));
  EXPECT_EQ(1, h2->setGroupPolicy("PASSIVE=RESET"));
  EXPECT_EQ(0, h2->isPassive());
}

TEST_F(GroupStatusTest, ThePolicyRowShowsThePassiveFlag) {
  makeRoles();
  BasicGroup* b = basic("B");
  VorlaGroup* v = vorla("V");
  v->setGroupPolicy("PASSIVE=YES");
  modeltest::QueryTable t({0xC011, 0xC021, 0xC040}, {0xC031});
  b->queryPolicy(t.table);
  v->queryPolicy(t.table);
  outmsg_test::ReadVector r = t.read();
  ASSERT_EQ(2u, r.tables[0].rows.size());
  // An index past the texts yields a question mark, so a wrong row fails the comparison instead of
  // reading out of bounds.
  auto text = [&](uint32_t u) { return u < r.texts.size() ? r.texts[u] : std::string("?"); };
  EXPECT_EQ("B", text(r.tables[0].rows[0][0]));
  EXPECT_EQ(0u, r.tables[0].rows[0][1]) << "no member name";
  EXPECT_EQ(4u, r.tables[0].rows[0][2]);
  ASSERT_EQ(1u, r.tables[0].blocks[0].size());
  EXPECT_EQ("PASSIVE = NO", text(r.tables[0].blocks[0][0][0]));
  EXPECT_EQ("PASSIVE = YES", text(r.tables[0].blocks[1][0][0]));
}

// B gets a status that differs from A's, so a group status of plain SoftDown shows that B was left
// out.
TEST_F(GroupStatusTest, VorlaGroupsObserveBindMembersWithoutCountingOrVoting) {
  makeRoles();
  VorlaGroup* g = vorla("G");
  modeltest::Res* counted = member(g, "A", Status::SoftDown);
  modeltest::Res* bound = make("B");
  setStatus(bound, Status::HardDown);
  ASSERT_EQ(1, g->addRelationship(QelLogic::Relationship::BindHasMember::cv_hId, bound->getId().getHandle(), bound));
  EXPECT_TRUE(g->hasGroupMember(bound));
  evaluate();
  EXPECT_EQ("SoftDown", status(g)) << "not counted";
  EXPECT_EQ(1u, counted->getNumOfVotes());
  EXPECT_EQ(0u, bound->getNumOfVotes()) << "no group vote";
  // Joined both ways: removing HasMember keeps it observed while bind stays.
  ASSERT_EQ(1, g->addGroupMember(bound, bound->getId().getHandle()));
  evaluate();
  EXPECT_EQ(1u, bound->getNumOfVotes());
  // Taking away HasMember withdraws the vote at once but keeps the member observed, as
  // isOldMemberStillRequireObserving answers true while the bind relationship stands. Removing
  // that as well ends the observing.
  EXPECT_EQ(1, g->removeGroupMember(bound, bound->getId().getHandle()));
  EXPECT_TRUE(g->hasGroupMember(bound));
  EXPECT_EQ(0u, bound->getNumOfVotes());
  EXPECT_EQ(1, g->removeRelationship(QelLogic::Relationship::BindHasMember::cv_hId, bound->getId().getHandle(), 0));
  EXPECT_FALSE(g->hasGroupMember(bound));
  // A bind relationship to the group itself goes at once.
  g->addRelationship(QelLogic::Relationship::BindHasMember::cv_hId, g->getId().getHandle(), g);
  // relationshipEstablished deletes the forward link when the partner is the group itself, so
  // nothing is found afterwards.
  EXPECT_FALSE(g->hasRelationshipTo(0, QelLogic::Relationship::BindHasMember::cv_hId, g->getId().getHandle()));
}

}  // namespace
}  // namespace grouptest
