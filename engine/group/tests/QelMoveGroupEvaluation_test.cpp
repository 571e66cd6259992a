// Move-group evaluation: the group's status from its members, selection of
// the best candidates and the votes they get, recovery mode, stop votes on
// excluded systems, a server group's target filled with candidates, failed
// and excluded members giving way, and the counts the member pass works with.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "group/QelMoveGroup.h"
#include "group_fixture.h"

namespace grouptest {
namespace {

typedef QelMoveGroup::MoveGroupObserverLink MoveLink;
typedef QelAgent::Request::Vote Vote;

class EvaluationTest : public GroupTest {
 protected:
  modeltest::Res* candidate(QelMoveGroup* g, const char* name, uint32_t uStatus, const char* szPolicy) {
    modeltest::Res* m = member(g, name, uStatus);
    if (szPolicy != nullptr) {
      EXPECT_EQ(1, g->setGroupMemberPolicy(name, szPolicy));
    }
    return m;
  }
  MoveLink* link(QelMoveGroup* g, QelResource* m) {
    return static_cast<MoveLink*>(g->locateOrAddLink(observer, m, 1));
  }
  static bool selected(const QelResource* m) { return num(m, "group/selected/G") == 1; }
  // The group vote of the group request on the member among the order
  // words, or null.
  static Vote* groupVote(QelResourceGroup* g, QelResource* m, std::initializer_list<uint32_t> words = {8u, 4u, 2u}) {
    QelAgent::Request* q = g->getGroupRequest();
    if (q == nullptr) return nullptr;
    for (uint32_t uWord : words) {
      Vote* v = q->getExistingVote(uWord);
      if (v != nullptr && v->isUsedAsGroupVoteOn(m)) return v;
    }
    return nullptr;
  }
  // The members in the order the group offers them to the selection.
  std::vector<QelResource*> offered(QelMoveGroup* g) {
    std::vector<QelResource*> v;
    g->locateRoleLinks(observer)->iterateLinks(
        [](QelAgent::Link* l, QelAgent*, void* p) {
          static_cast<std::vector<QelResource*>*>(p)->push_back(l->getResource());
          return 1;
        },
        &v);
    return v;
  }
};

struct StatusCase {
  std::vector<uint32_t> members;
  const char* szStatus;
  uint32_t uOperational = 2;
  bool fPlannedDown = false;  // every member wanted down
  bool fStartable = true;
};

TEST_F(EvaluationTest, TheGroupsStatusFromItsMembers) {
  const StatusCase cases[] = {
      {{}, "Unknown"},
      {{Status::Available}, "Available"},
      {{Status::Available, Status::Available}, "Problem"},
      {{Status::WasAvailable, Status::SoftDown}, "WasAvailable"},
      {{Status::Degraded}, "Degraded"},
      {{Status::Starting, Status::SoftDown}, "Starting"},
      {{Status::Stopping}, "Stopping"},
      {{Status::Stopping, Status::Stopping}, "Stopping", 0x80000002u, true},
      {{Status::SoftDown}, "SoftDown", 0x80000002u, true},
      {{Status::Problem, Status::SoftDown}, "Problem"},
      {{Status::SoftDown, Status::HardDown}, "SoftDown"},
      {{Status::StandBy, Status::HardDown}, "StandBy"},
      {{Status::SoftDown}, "SoftDown", 2, false, false},  // not startable: Inhibited
      {{Status::HardDown, Status::SysGone}, "HardDown"},
      {{Status::SysGone}, "SysGone"},
      {{Status::Unknown}, "Unknown"},
  };
  for (const StatusCase& c : cases) {
    SCOPED_TRACE("case " + std::to_string(&c - cases));
    makeRoles();
    MoveGroup* g = move("G");
    int i = 0;
    for (uint32_t u : c.members) {
      modeltest::Res* m = member(g, ("M" + std::to_string(i++)).c_str(), u, c.fStartable);
      if (c.fPlannedDown) m->setVarInt("status/desired", 2);
    }
    evaluate();
    EXPECT_EQ(c.szStatus, status(g));
    EXPECT_EQ(c.uOperational, num(g, "status/operational"));
    EXPECT_EQ("Normal operation", txt(g, "group/mode"));
    TearDown();
    SetUp();
  }
}

TEST_F(EvaluationTest, FailedAndEmptyGroups) {
  makeRoles();
  MoveGroup* g = move("G");
  evaluate();
  EXPECT_EQ(1u, num(g, "group/flag/startable")) << "no member: inhibited";
  EXPECT_EQ(0xFFFFFFFFu, num(g, "group/priority/toStart"));
  member(g, "M", Status::HardDown);
  evaluate();
  EXPECT_EQ("HardDown", status(g));
  EXPECT_EQ(1u, num(g, "group/flag/startable"));
  EXPECT_EQ(1u, num(g, "group/flag/failed"));
  // Without members, bit 0x80 of the selection policy keeps the group's own
  // status.
  MoveGroup* e = move("E");
  e->setVarInt("policy/selection", 0x80);
  e->setVarInt("status/observed", Status::Degraded);
  evaluate();
  EXPECT_EQ("Degraded", status(e));
  // A group without its roles is broken.
  MoveGroup* b = move("B");
  observer->getConfigObjectFactory()->deleteConfigObject(observer);
  evaluate();
  EXPECT_EQ("Unknown", status(b));
  EXPECT_EQ(2u, num(b, "group/flag/startable"));
}

TEST_F(EvaluationTest, TheBestMemberIsSelectedAndTheOthersStopped) {
  makeRoles();
  MoveGroup* g = move("G");
  modeltest::Res* best = candidate(g, "Best", Status::Available, "PREF=1200");
  modeltest::Res* b = candidate(g, "B", Status::SoftDown, "PREF=900");
  modeltest::Res* c = candidate(g, "C", Status::SoftDown, "PREF=700");
  evaluate();
  ASSERT_NE(nullptr, g->getGroupRequest()) << "the default request of the first evaluation";
  EXPECT_EQ(8u, g->getRequestedOrderId());
  EXPECT_EQ("Available", status(g));
  EXPECT_EQ(0u, num(g, "group/flag/startable"));
  EXPECT_TRUE(selected(best));
  EXPECT_FALSE(selected(b));
  EXPECT_FALSE(selected(c));
  ASSERT_NE(nullptr, groupVote(g, best));
  EXPECT_EQ(8u, groupVote(g, best)->getOrderId());
  ASSERT_NE(nullptr, groupVote(g, b));
  EXPECT_EQ(4u, groupVote(g, b)->getOrderId());
  ASSERT_NE(nullptr, groupVote(g, c));
  EXPECT_EQ(4u, groupVote(g, c)->getOrderId());
  // Best fails (and tells the group): the next one takes over.
  setStatus(best, Status::HardDown);
  best->sendOrder(observer->createOrder(1, ~0u, "status", nullptr));
  evaluate();
  EXPECT_FALSE(selected(best));
  EXPECT_TRUE(selected(b));
  EXPECT_EQ(8u, groupVote(g, b)->getOrderId());
  EXPECT_EQ(4u, groupVote(g, best)->getOrderId());
  EXPECT_EQ(1u, num(g, "group/flag/failed"));
}

TEST_F(EvaluationTest, EqualPreferencesRankByCapacityThenFootprint) {
  makeRoles();
  MoveGroup* g = move("G");
  modeltest::Res* a = candidate(g, "A", Status::SoftDown, "PREF=1000");
  modeltest::Res* b = candidate(g, "B", Status::SoftDown, "PREF=1000");
  evaluate();
  std::vector<QelResource*> order = offered(g);
  ASSERT_EQ(2u, order.size());
  EXPECT_TRUE(selected(order[0])) << "the one offered first stays";
  EXPECT_FALSE(selected(order[1]));
  // (Each round starts from no previous selection, which would add 25.)
  auto unselect = [&] {
    a->setVarInt("group/selected/G", 0);
    b->setVarInt("group/selected/G", 0);
  };
  // More expected free capacity ranks higher ...
  unselect();
  order[1]->setVarInt("expected/free/msus", 5);
  g->addForEvaluation();
  evaluate();
  EXPECT_TRUE(selected(order[1]));
  EXPECT_FALSE(selected(order[0]));
  // ... and a larger footprint lower.
  unselect();
  a->setVarInt("expected/free/msus", 5);
  b->setVarInt("expected/free/msus", 5);
  order[1]->setVarInt("correlation/footprint", 9);
  order[0]->setVarInt("correlation/footprint", 3);
  g->addForEvaluation();
  evaluate();
  EXPECT_TRUE(selected(order[0]));
  EXPECT_FALSE(selected(order[1]));
}

TEST_F(EvaluationTest, LowPreferencesAreKeptOnlyInRecovery) {
  makeRoles();
  MoveGroup* g = move("G");
  modeltest::Res* m = candidate(g, "M", Status::SoftDown, "PREF=500");
  evaluate();
  EXPECT_FALSE(selected(m)) << "dropped outside recovery";
  EXPECT_EQ(1u, num(g, "group/flag/startable")) << "nothing selected: inhibited";
  EXPECT_EQ(4u, groupVote(g, m)->getOrderId());
  g->setRecoveryMode();
  g->addForEvaluation();
  evaluate();
  EXPECT_TRUE(selected(m));
  EXPECT_EQ(8u, groupVote(g, m)->getOrderId());
  EXPECT_EQ(1, g->isInRecoveryMode()) << "500 is no high preference";
  EXPECT_EQ("In recovery mode", txt(g, "group/mode"));
  EXPECT_EQ(1u, num(g, "group/mode"));
  EXPECT_EQ(0u, num(g, "group/flag/startable"));
}

TEST_F(EvaluationTest, RecoveryEndsWhenAHighPreferenceMemberIsSelected) {
  makeRoles();
  MoveGroup* g = move("G");
  modeltest::Res* m = candidate(g, "M", Status::SoftDown, "PREF=700");
  g->setRecoveryMode();
  int nSaved = g->nPersistentUpdates;
  evaluate();
  EXPECT_EQ(0, g->isInRecoveryMode());
  EXPECT_GT(g->nPersistentUpdates, nSaved) << "leaving recovery saves the group";
  EXPECT_EQ("Normal operation", txt(g, "group/mode"));
  EXPECT_TRUE(selected(m));
}

TEST_F(EvaluationTest, ASelectedHighPreferenceMemberThatFailsStartsRecovery) {
  makeRoles();
  MoveGroup* g = move("G");
  modeltest::Res* m = candidate(g, "M", Status::Available, "PREF=800");
  modeltest::Res* low = candidate(g, "L", Status::Available, "PREF=300");
  evaluate();
  ASSERT_TRUE(selected(m));
  // An unselected or low member's failure changes nothing.
  setStatus(low, Status::HardDown);
  low->sendOrder(observer->createOrder(1, ~0u, "status", nullptr));
  EXPECT_EQ(0, g->isInRecoveryMode());
  int nSaved = g->nPersistentUpdates;
  setStatus(m, Status::HardDown);
  m->sendOrder(observer->locateOrder(1));
  EXPECT_EQ(1, g->isInRecoveryMode());
  EXPECT_EQ(nSaved, g->nPersistentUpdates) << "setting the flag does not save";
  EXPECT_EQ(uint32_t(Status::HardDown), link(g, m)->getObservedStatus());
  EXPECT_TRUE(structure().isQueuedForGroupEvaluation(g));
  // A member that asks for recovery.
  MoveGroup* h2 = move("H");
  modeltest::Res* r = candidate(h2, "R", Status::SoftDown, nullptr);
  r->setVarInt("%fd:anyMemberRequiresRecovery", 2);
  h2->observedStatusChanged(link(h2, r));
  EXPECT_EQ(1, h2->isInRecoveryMode());
}

TEST_F(EvaluationTest, PassiveGroupsSendNoVotes) {
  makeRoles();
  MoveGroup* g = move("G");
  modeltest::Res* m = candidate(g, "M", Status::SoftDown, "PREF=900");
  ASSERT_EQ(1, g->setGroupPolicy("PASSIVE=YES"));
  evaluate();
  EXPECT_EQ(0u, m->getNumOfVotes());
  EXPECT_EQ(0u, num(g, "group/flag/startable")) << "propagation answers 1";
  EXPECT_EQ(1, g->propagateGroupVotes());
}

TEST_F(EvaluationTest, StopVotesOnExcludedSystemsRankHighAndKeepTheirOrderId) {
  makeRoles();
  MoveGroup* g = move("G");
  modeltest::Res* ex = candidate(g, "X", Status::Available, "PREF=900");
  ASSERT_EQ(1, g->setGroupMemberPolicy("X", "SYSTEMS=S1"));
  modeltest::Res* ok = candidate(g, "Y", Status::SoftDown, "PREF=800");
  ASSERT_EQ(1, g->setGroupPolicy("EXCLUDE=S1"));
  evaluate();
  Vote* v = groupVote(g, ex, {0x375F004u});
  ASSERT_NE(nullptr, v);
  EXPECT_EQ(4u, v->getOrderId());
  EXPECT_EQ(0x3760004u, v->getPriority()) << "request priority 0x1000";
  // A request priority whose low byte is set: the offset stays clear of
  // the order id and the vote still ranks at least as high.
  ASSERT_TRUE(g->addRequest(g->createRequest("desiredStatus", "OP", 4, 0x2010, 0)));
  structure().evaluateVotes();
  g->locateOrAddLink(automater, g, 1)->processOrder(automater->createOrder(2, ~0u, "stop", nullptr));
  evaluate();
  ASSERT_EQ(4u, g->getRequestedOrderId());
  EXPECT_EQ(0x3010u, g->getGroupRequest()->getPriority());
  v = groupVote(g, ex, {0x375D004u});
  ASSERT_NE(nullptr, v);
  EXPECT_EQ(4u, v->getOrderId());
  EXPECT_GE(v->getPriority(), 0x3760004u);
  EXPECT_LT(v->getPriority(), 0x3760104u);
  EXPECT_EQ(nullptr, groupVote(g, ex, {0x375CFF4u})) << "not the offset into the order id";
  Vote* w = groupVote(g, ok);
  ASSERT_NE(nullptr, w);
  EXPECT_EQ(4u, w->getUnmaskedOrderId()) << "the plain stop vote elsewhere";
}

// A server group fills its availability target with candidates: a member on
// an excluded system, or one that cannot be started, gives its place to the
// next one. A preference of 2000 and above is not checked for either, so
// such a member keeps its place; on an excluded system it is stopped there.
struct TargetFillCase {
  const char* szWhat;
  const char* prefs[3];
  bool fExcluded;   // M0 runs on the excluded system
  bool fStartable;  // M0's startable status
  bool selected[3];
  uint32_t uWord0, uOrder0;  // M0's group vote: its order word and order id
};

TEST_F(EvaluationTest, AServerGroupsTargetIsFilledWithCandidates) {
  const TargetFillCase cases[] = {
      {"excluded system", {"PREF=1500", "PREF=1400", "PREF=1300"}, true, true, {false, true, true}, 0x375F004u, 4},
      {"not startable", {"PREF=1500", "PREF=1400", "PREF=1300"}, false, false, {false, true, true}, 4, 4},
      {"excluded system, 2500", {"PREF=2500", "PREF=2400", "PREF=2300"}, true, true, {true, true, false}, 0x375F004u, 4},
      {"not startable, 2500", {"PREF=2500", "PREF=2400", "PREF=2300"}, false, false, {true, true, false}, 8, 8},
  };
  for (const TargetFillCase& c : cases) {
    SCOPED_TRACE(c.szWhat);
    makeRoles();
    ServerGroup* g = server("G");
    ASSERT_EQ(1, g->setGroupPolicy("AVTGT=2"));
    std::vector<modeltest::Res*> m;
    for (int i = 0; i < 3; ++i) {
      const std::string name = "M" + std::to_string(i);
      m.push_back(member(g, name.c_str(), Status::SoftDown, i != 0 || c.fStartable));
      ASSERT_EQ(1, g->setGroupMemberPolicy(name.c_str(), c.prefs[i]));
      ASSERT_EQ(1, g->setGroupMemberPolicy(name.c_str(), ("SYSTEMS=S" + std::to_string(i)).c_str()));
    }
    if (c.fExcluded) {
      ASSERT_EQ(1, g->setGroupPolicy("EXCLUDE=S0"));
    }
    // The first evaluation makes the group request; until there is one,
    // every member counts as startable.
    evaluate();
    g->addForEvaluation();
    evaluate();
    EXPECT_EQ(2u, g->getAdjAvailTarget());
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(c.selected[i], selected(m[i])) << "M" << i;
    }
    for (int i = 1; i < 3; ++i) {
      Vote* v = groupVote(g, m[i]);
      ASSERT_NE(nullptr, v) << "M" << i;
      EXPECT_EQ(c.selected[i] ? 8u : 4u, v->getOrderId()) << "M" << i;
    }
    Vote* v = groupVote(g, m[0], {c.uWord0});
    ASSERT_NE(nullptr, v);
    EXPECT_EQ(c.uOrder0, v->getOrderId());
    TearDown();
    SetUp();
  }
}

// A member that is excluded, or runs on an excluded node, cannot be started:
// whatever its preference, the next candidates fill the target, and it keeps
// a place only where no other candidate is left.
struct ExcludedMemberCase {
  const char* szWhat;
  const char* szTarget;
  bool fOnNode;  // the node is excluded, else the member itself
  const char* prefs[3];
  bool selected[3];
};

TEST_F(EvaluationTest, AMemberOnAnExcludedNodeGivesWay) {
  const ExcludedMemberCase cases[] = {
      {"node, target 1", "AVTGT=1", true, {"PREF=1600", "PREF=1500", "PREF=1400"}, {false, true, false}},
      {"node, target 2", "AVTGT=2", true, {"PREF=1600", "PREF=1500", "PREF=1400"}, {false, true, true}},
      {"member, target 1", "AVTGT=1", false, {"PREF=1600", "PREF=1500", "PREF=1400"}, {false, true, false}},
      {"node, 2900", "AVTGT=1", true, {"PREF=2900", "PREF=1500", "PREF=1400"}, {false, true, false}},
      {"no other candidate", "AVTGT=1", true, {"PREF=1600", "PREF=1", "PREF=1"}, {true, false, false}},
  };
  for (const ExcludedMemberCase& c : cases) {
    SCOPED_TRACE(c.szWhat);
    makeRoles();
    ServerGroup* g = server("G");
    ASSERT_EQ(1, g->setGroupPolicy(c.szTarget));
    std::vector<modeltest::Res*> m;
    for (int i = 0; i < 3; ++i) {
      const std::string name = "M" + std::to_string(i);
      const std::string node = "N" + std::to_string(i);
      modeltest::Res* n = make(node.c_str());
      m.push_back(candidate(g, name.c_str(), Status::SoftDown, c.prefs[i]));
      ASSERT_EQ(1, m.back()->addRelationship("RunsOn", h(node.c_str()), n));
      if (i == 0) (c.fOnNode ? n : m.back())->setVarInt("flag/excluded", 1);
    }
    evaluate();
    g->addForEvaluation();
    evaluate();
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(c.selected[i], selected(m[i])) << "M" << i;
    }
    TearDown();
    SetUp();
  }
}

// A selected member that fails (HardDown, or its system gone) with a value
// kept by the rating (2600 and above) gives its place to the next candidate,
// and the members that run keep theirs. Offline again, it does not take its
// place back from a member that runs in it by less than the bonus of a
// selected, available member. With no candidate left it stays.
struct FailedMemberCase {
  const char* szWhat;
  unsigned uMembers;
  const char* prefs[5];
  uint32_t uFailure;
  bool selected[5];  // after the failure
  bool fBackOffline;  // then M3 comes up and M0 is offline again
};

TEST_F(EvaluationTest, AFailedMemberGivesItsPlaceToTheNextCandidate) {
  const FailedMemberCase cases[] = {
      {"HardDown", 5, {"PREF=2500", "PREF=2400", "PREF=2300", "PREF=2200", "PREF=2100"}, Status::HardDown,
       {false, true, true, true, false}, true},
      {"SysGone", 5, {"PREF=2900", "PREF=2400", "PREF=2300", "PREF=2200", "PREF=2100"}, Status::SysGone,
       {false, true, true, true, false}, false},
      {"3700", 5, {"PREF=3700", "PREF=3700", "PREF=3700", "PREF=2200", "PREF=1"}, Status::HardDown,
       {false, true, true, true, false}, false},
      {"no candidate left", 3, {"PREF=2500", "PREF=2400", "PREF=2300"}, Status::HardDown, {true, true, true}, false},
      {"only none-selectable left", 4, {"PREF=2500", "PREF=2400", "PREF=2300", "PREF=1"}, Status::HardDown,
       {true, true, true, false}, false},
  };
  for (const FailedMemberCase& c : cases) {
    SCOPED_TRACE(c.szWhat);
    makeRoles();
    ServerGroup* g = server("G");
    ASSERT_EQ(1, g->setGroupPolicy("AVTGT=3"));
    std::vector<modeltest::Res*> m;
    for (unsigned i = 0; i < c.uMembers; ++i) {
      const std::string name = "M" + std::to_string(i);
      m.push_back(candidate(g, name.c_str(), i < 3 ? Status::Available : Status::SoftDown, c.prefs[i]));
      m.back()->setVarInt("correlation/isViable", 1);
    }
    evaluate();
    for (unsigned i = 0; i < c.uMembers; ++i) {
      ASSERT_EQ(i < 3, selected(m[i])) << "M" << i << " before the failure";
    }
    setStatus(m[0], c.uFailure);
    m[0]->sendOrder(observer->createOrder(1, ~0u, "status", nullptr));
    evaluate();
    for (unsigned i = 0; i < c.uMembers; ++i) {
      EXPECT_EQ(c.selected[i], selected(m[i])) << "M" << i;
      Vote* v = groupVote(g, m[i]);
      ASSERT_NE(nullptr, v) << "M" << i;
      EXPECT_EQ(c.selected[i] ? 8u : 4u, v->getOrderId()) << "M" << i;
    }
    if (c.fBackOffline) {
      setStatus(m[3], Status::Available);
      m[3]->sendOrder(observer->locateOrder(1));
      evaluate();
      setStatus(m[0], Status::SoftDown);
      m[0]->sendOrder(observer->locateOrder(1));
      evaluate();
      for (unsigned i = 0; i < c.uMembers; ++i) {
        EXPECT_EQ(c.selected[i], selected(m[i])) << "M" << i << " once M0 is offline";
      }
    }
    TearDown();
    SetUp();
  }
}

// A move group keeps the member that runs rather than one that has failed.
TEST_F(EvaluationTest, ARunningMemberIsNotStoppedForAFailedOne) {
  makeRoles();
  MoveGroup* g = move("G");
  modeltest::Res* a = candidate(g, "A", Status::HardDown, "PREF=2100");
  modeltest::Res* b = candidate(g, "B", Status::Available, "PREF=700");
  evaluate();
  EXPECT_EQ(2100, link(g, a)->getAdjPref()) << "no viable alternative: the rating keeps it";
  EXPECT_FALSE(selected(a));
  EXPECT_TRUE(selected(b));
  ASSERT_NE(nullptr, groupVote(g, b));
  EXPECT_EQ(8u, groupVote(g, b)->getOrderId());
  EXPECT_EQ(4u, groupVote(g, a)->getOrderId());
}

TEST_F(EvaluationTest, ViableMembersAreCountedOnce) {
  makeRoles();
  MoveGroup* g = move("G");
  modeltest::Res* a1 = candidate(g, "A1", Status::HardDown, "PREF=2100");
  modeltest::Res* a2 = candidate(g, "A2", Status::HardDown, "PREF=2100");
  modeltest::Res* b = candidate(g, "B", Status::Available, "PREF=700");
  b->setVarInt("correlation/isViable", 1);
  evaluate();
  // One viable alternative: one failing member gives way, the other keeps
  // its preference.
  int32_t n1 = link(g, a1)->getAdjPref(), n2 = link(g, a2)->getAdjPref();
  EXPECT_EQ(2101, n1 + n2);
  EXPECT_TRUE(n1 == 1 || n2 == 1);
  EXPECT_EQ(925, link(g, b)->getAdjPref());
}

}  // namespace
}  // namespace grouptest
