// Move-group member rating: adjustPref over its cases, evaluation statuses,
// the priority to start, whether the group's request would start a member,
// and the decision trace.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "group/QelMoveGroup.h"
#include "group_fixture.h"

namespace grouptest {
namespace {

// Rates single members of a move group by calling the methods of their observer link directly,
// mostly without a full group evaluation. The fixture makes a group "G" with one avoided and one
// excluded system; a test then sets a member's policy by name, creates the member with a status,
// sets its variables and votes, and calls adjustPref(). The adjusted preference it leaves on the
// link is what getAdjPref() returns and what the priority to start is then based on. The last test
// runs whole evaluations instead and reads the trace lines they leave in the group's history.
typedef QelMoveGroup::MoveGroupObserverLink MoveLink;

// One member as adjustPref sees it.
struct PrefCase {
  const char* szName;
  const char* szPolicy;  // member policy text, null for none
  uint32_t uStatus;
  int32_t nExpected;
  // The rows are positional and stop at the last field they need, so a new field belongs at the
  // end with a default. This value is passed by reference: a failing member that gives way to an
  // alternative uses one up.
  uint32_t uViable = 0;          // viable alternatives handed in
  uint32_t uViableAfter = 0;     // and left afterwards
  bool fSelected = false;        // selected by the previous evaluation
  bool fSystemStopping = false;  // "correlation/system/stopping" 2
  bool fAutomation = false;      // "correlation/flag/automation" set
  const char* szSystems = nullptr;
};

class MemberTest : public GroupTest {
 protected:
  // The loop in PriorityToStart calls this again for each row, so g and everything made from it is
  // replaced there and older pointers must not be used afterwards.
  void SetUp() override {
    GroupTest::SetUp();
    makeRoles();
    g = move("G");
    EXPECT_EQ(1, g->setGroupPolicy("AVOID=AV"));
    EXPECT_EQ(1, g->setGroupPolicy("EXCLUDE=EX"));
  }
  MoveLink* add(const char* szName, uint32_t uStatus) {
    modeltest::Res* m = member(g, szName, uStatus);
    // The cast is unchecked and holds only because the link comes from a move group.
    return static_cast<MoveLink*>(g->locateOrAddLink(observer, m, 1));
  }
  // The decision traces of the resource.
  std::vector<std::string> history(const QelResource* r) {
    std::vector<std::string> texts;
    structure().forEachResourceHistoryMsg(
        r,
        [](uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, const char*, const char* sz, void* p) {
          // Only texts that begin with the prefix are kept: rfind() from position 0 can match
          // nowhere else. The vector travels through the void pointer because the callback
          // captures nothing.
          if (std::string(sz).rfind("QELLDIAGI ", 0) == 0) static_cast<std::vector<std::string>*>(p)->push_back(sz);
          return 1;
        },
        &texts);
    return texts;
  }
  MoveGroup* g = nullptr;
};

TEST_F(MemberTest, AdjustPrefCases) {
  // The results are sums that can be followed by hand. Available adds 225 and Starting 220; a
  // previous selection adds 175 above 1000, else 25: 1200 + 175 + 225 = 1600, 1000 + 25 + 225 =
  // 1250. A gone or stopping system costs 400: 2400 + 225 - 400 = 2225. The limit for failing
  // members is 2000: at 1999 the result is 1 and no alternative is used up, at 2000 one is used up
  // if there is one, otherwise the preference stays. The bonuses on 2147483647 overflow into a
  // negative value, which ends at 1.
  const PrefCase cases[] = {
      // passive members: no policy, or an adjusted preference of 0
      {"no policy, up", nullptr, Status::Available, 3600},
      {"no policy, was up", nullptr, Status::WasAvailable, 3600},
      {"no policy, degraded", nullptr, Status::Degraded, 3600},
      {"no policy, starting", nullptr, Status::Starting, 3600},
      {"no policy, down", nullptr, Status::SoftDown, 0},
      {"adjusted 0", "PREF=5 PREFADJ=-5", Status::Available, 3600},
      {"none-selectable", "PREF=1 PREFADJ=0", Status::Available, 1},
      {"none-selectable, adjusted", "PREF=3 PREFADJ=-2", Status::Available, 1, 0, 0, true},
      // bonuses
      {"selected 1200", "PREF=1200", Status::Available, 1600, 0, 0, true},
      {"selected 1000", "PREF=1000", Status::Available, 1250, 0, 0, true},
      {"starting", "PREF=700", Status::Starting, 920},
      {"down", "PREF=700", Status::SoftDown, 700},
      // failing systems
      {"1600 gone", "PREF=1600", Status::SysGone, 1, 3, 3},
      {"2100 hard down, no alternative", "PREF=2100", Status::HardDown, 2100},
      {"2100 hard down, an alternative", "PREF=2100", Status::HardDown, 1, 2, 1},
      {"2700 gone, an alternative", "PREF=2700", Status::SysGone, 1, 1, 0},
      {"2700 gone, no alternative", "PREF=2700", Status::SysGone, 2300},
      {"3100 gone", "PREF=3100", Status::SysGone, 2700, 1, 1},
      {"1999 hard down", "PREF=1999", Status::HardDown, 1, 1, 1},
      {"2000 hard down", "PREF=2000", Status::HardDown, 1, 1, 0},
      {"2000 hard down, no alternative", "PREF=2000", Status::HardDown, 2000},
      {"system stopping", "PREF=1600", Status::Available, 1, 0, 0, false, true},
      {"system stopping, 2400", "PREF=2400", Status::Available, 2225, 0, 0, false, true},
      // negative values end at 1
      {"negative", "PREF=5 PREFADJ=-10", Status::SoftDown, 1},
      {"wraps past the top", "PREF=2147483647", Status::Available, 1, 0, 0, true},
      // unstartable states and restarts
      {"standby 1999", "PREF=1999", Status::StandBy, 1},
      {"standby 2000", "PREF=2000", Status::StandBy, 2000},
      {"problem", "PREF=900", Status::Problem, 1},
      {"unknown", "PREF=900", Status::Unknown, 1},
      {"down under automation", "PREF=900", Status::SoftDown, 1, 0, 0, false, false, true},
      {"stopping under automation", "PREF=900", Status::Stopping, 1, 0, 0, false, false, true},
      {"stopping", "PREF=900", Status::Stopping, 900},
      {"excluded system", "PREF=900", Status::SoftDown, 1, 0, 0, false, false, false, "S EX"},
      {"excluded system, 2000", "PREF=2000", Status::SoftDown, 2000, 0, 0, false, false, false, "EX"},
      // avoided systems cap a down candidate at 100
      {"avoided 500", "PREF=500", Status::SoftDown, 100, 0, 0, false, false, false, "AV"},
      {"avoided 80", "PREF=80", Status::SoftDown, 80, 0, 0, false, false, false, "AV"},
      {"avoided, up", "PREF=500", Status::Available, 725, 0, 0, false, false, false, "AV"},
  };
  int i = 0;
  for (const PrefCase& c : cases) {
    SCOPED_TRACE(c.szName);
    // All rows share the group, so each needs a member name of its own; otherwise it would inherit
    // the policy and variables of the row before.
    std::string name = "M" + std::to_string(i++);
    if (c.szPolicy != nullptr) {
      ASSERT_EQ(1, g->setGroupMemberPolicy(name.c_str(), c.szPolicy));
    }
    if (c.szSystems != nullptr) {
      ASSERT_EQ(1, g->setGroupMemberPolicy(name.c_str(), (std::string("SYSTEMS=") + c.szSystems).c_str()));
    }
    MoveLink* l = add(name.c_str(), c.uStatus);
    QelResource* m = l->getResource();
    // The variable's last part is the name of the group, so this selection counts for "G" alone.
    if (c.fSelected) m->setVarInt("group/selected/G", 1);
    if (c.fSystemStopping) m->setVarInt("correlation/system/stopping", 2);
    if (c.fAutomation) m->setVarInt("correlation/flag/automation", 1);
    // adjustPref() changes its argument, so it gets a copy and the row stays as written.
    uint32_t uViable = c.uViable;
    l->adjustPref(uViable);
    EXPECT_EQ(c.nExpected, l->getAdjPref());
    EXPECT_EQ(c.uViableAfter, uViable);
  }
}

TEST_F(MemberTest, AMemberThatCannotBeStartedIsNotACandidate) {
  evaluate();  // the default group request, priority 0x1000
  ASSERT_NE(nullptr, g->getGroupRequest());
  EXPECT_EQ(0x1000u, g->getGroupRequest()->getPriority());
  struct Step {
    const char* szWhat;
    uint32_t uStartable;
    uint32_t uGroupPriority;
    // Order 0 means that no vote is added; 4 is a stop and 8 a start.
    uint32_t uVoteOrder, uVotePriority;  // a winning vote on the member
    int nStarted;
  };
  // Everything is measured against the request priority 0x1000. A nested group blocks the start
  // only from 0x1001 on, not at an equal value. A stop vote of 0x0FF0 loses and one of 0x1100
  // wins, while a start vote does not block, however high it is.
  const Step steps[] = {
      {"startable", 1, 0, 0, 0, 1},
      {"not startable", 2, 0, 0, 0, 0},
      {"nested group of higher priority", 1, 0x1001, 0, 0, 0},
      {"nested group of equal priority", 1, 0x1000, 0, 0, 1},
      {"a weaker stop vote", 1, 0, 4, 0x0FF0, 1},
      {"a stronger stop vote", 1, 0, 4, 0x1100, 0},
      {"a start vote", 1, 0, 8, 0x5000, 1},
  };
  int i = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.szWhat);
    std::string name = "M" + std::to_string(i++);
    g->setGroupMemberPolicy(name.c_str(), "PREF=900");
    MoveLink* l = add(name.c_str(), Status::SoftDown);
    QelResource* m = l->getResource();
    m->setVarInt("status/startable", static_cast<int32_t>(s.uStartable));
    m->setVarInt("group/priority/toStart", static_cast<int32_t>(s.uGroupPriority));
    if (s.uVoteOrder != 0) {
      ASSERT_TRUE(m->addRequest(m->createRequest("desiredStatus", "OP", s.uVoteOrder, s.uVotePriority, 0)));
      // The new request has to go through the vote evaluation first, so that its vote is the
      // winning one when the member is asked about.
      structure().evaluateVotes();
    }
    EXPECT_EQ(s.nStarted, g->wouldMemberBeStarted(m));
    uint32_t uViable = 0;
    l->adjustPref(uViable);
    // The member is SoftDown and gets no bonus, so 900 comes back unchanged if it can be started.
    // If not, it drops to 1, the value of a member that is not to be selected.
    EXPECT_EQ(s.nStarted != 0 ? 900 : 1, l->getAdjPref());
  }
  // Without a group request every member would be started.
  delete g->getGroupRequest();
  // M1 is the member with startable status 2, which gave 0 while the request existed.
  EXPECT_EQ(1, g->wouldMemberBeStarted(structure().locateResource("M1")));
}

TEST_F(MemberTest, EvaluationStatuses) {
  struct Case {
    uint32_t uStatus;
    bool fStartable;
    const char* szSystems;
    uint32_t uDesired;
    int32_t nOperational;
    uint32_t uExpected;
  };
  // A negative operational status has the same effect as desired status 2: a SoftDown member gives
  // 14 either way. For Stopping this comes before startability, so the row that is not startable
  // gives 13, not 12. Available and HardDown keep values of their own.
  const Case cases[] = {
      {Status::SoftDown, false, nullptr, 0, 0, 12},  {Status::SoftDown, true, "EX", 0, 0, 12},
      {Status::SoftDown, true, "AV", 0, 0, 3},       {Status::SoftDown, true, nullptr, 2, 0, 14},
      {Status::SoftDown, true, nullptr, 0, -2, 14},  {Status::Stopping, true, nullptr, 2, 0, 13},
      {Status::Stopping, false, nullptr, 0, -1, 13}, {Status::Stopping, true, nullptr, 1, 0, 9},
      {Status::Available, true, nullptr, 2, 0, 6},   {Status::HardDown, false, nullptr, 0, 0, 4},
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(i);
    std::string name = "M" + std::to_string(i++);
    if (c.szSystems != nullptr) g->setGroupMemberPolicy(name.c_str(), (std::string("SYSTEMS=") + c.szSystems).c_str());
    modeltest::Res* m = member(g, name.c_str(), c.uStatus, c.fStartable);
    m->setVarInt("status/desired", static_cast<int32_t>(c.uDesired));
    m->setVarInt("status/operational", c.nOperational);
    // add() cannot be used here because it takes no startable argument.
    auto* l = static_cast<MoveLink*>(g->locateOrAddLink(observer, m, 1));
    EXPECT_EQ(c.uExpected, l->getEvaluationStatus());
  }
}

TEST_F(MemberTest, PriorityToStart) {
  struct Case {
    const char* szWhat;
    const char* szPref;
    bool fViable;
    bool fRecovery;
    uint32_t uVoteOrder, uVotePriority;
    uint32_t uGroupPriority;
    uint32_t uExpected;
  };
  // One nesting step of 0x1000 is taken off the priority that has to be beaten: 0x2500 becomes
  // 0x1500. 0x10000 has no bits in 0xF000 and stays as it is, and so does 0xFFFFFFFF. A start vote
  // needs nothing beaten and gives 0. A member that is not viable, or is below 600 outside
  // recovery, leaves the caller's value alone.
  const Case cases[] = {
      {"stop vote", "PREF=600", true, false, 4, 0x2500, 0, 0x1500},
      {"stop vote at the top step", "PREF=600", true, false, 4, 0xF000, 0, 0xE000},
      {"stop vote without nesting bits", "PREF=600", true, false, 4, 0x10000, 0, 0x10000},
      {"start vote", "PREF=600", true, false, 8, 0x2500, 0, 0},
      {"nested group", "PREF=600", true, false, 0, 0, 0x3000, 0x2000},
      {"no nesting step at 0xFFFFFFFF", "PREF=600", true, false, 0, 0, 0xFFFFFFFF, 0xFFFFFFFF},
      {"599", "PREF=599", true, false, 4, 0x2500, 0, 0xFFFFFFFF},
      {"599 in recovery", "PREF=599", true, true, 4, 0x2500, 0, 0x1500},
      {"not viable", "PREF=600", false, false, 4, 0x2500, 0, 0xFFFFFFFF},
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.szWhat);
    std::string name = "M" + std::to_string(i++);
    MoveGroup* p = move("H");  // not in recovery (G excludes a system)
    p->setGroupMemberPolicy(name.c_str(), c.szPref);
    modeltest::Res* m = member(p, name.c_str(), Status::SoftDown);
    auto* l = static_cast<MoveLink*>(p->locateOrAddLink(observer, m, 1));
    if (c.fViable) m->setVarInt("correlation/isViable", 1);
    if (c.fRecovery) p->setRecoveryMode();
    m->setVarInt("group/priority/toStart", static_cast<int32_t>(c.uGroupPriority));
    if (c.uVoteOrder != 0) {
      ASSERT_TRUE(m->addRequest(m->createRequest("desiredStatus", "OP", c.uVoteOrder, c.uVotePriority, 0)));
      structure().evaluateVotes();
    }
    uint32_t uViable = 0;
    // The rating has to come first, because the update works with the adjusted preference. The
    // member is SoftDown, so that equals its PREF and the rows can sit exactly on the limit of
    // 600.
    l->adjustPref(uViable);
    // Any text other than "PREF=600" is expected to give 599, so a row with a third preference
    // needs this line changed too.
    ASSERT_EQ(std::string(c.szPref) == "PREF=600" ? 600 : 599, l->getAdjPref());
    // This start value is also the expected result of the rows whose member does not count.
    uint32_t uPriority = 0xFFFFFFFFu;
    l->updateGroupPriorityToStart(uPriority);
    EXPECT_EQ(c.uExpected, uPriority);
    // A fresh fixture lets the next row create "H" again without recovery mode or votes from this
    // one. Ending on SetUp() leaves a complete fixture for the TearDown() that the framework runs
    // after the test.
    TearDown();
    SetUp();
  }
}

TEST_F(MemberTest, TheDecisionTraceFollowsTheGroupsFlag) {
  g->setGroupMemberPolicy("M", "PREF=1200");
  modeltest::Res* m = member(g, "M", Status::Available);
  m->setVarInt("group/selected/G", 1);
  evaluate();
  EXPECT_TRUE(history(g).empty()) << "the flag is off";
  g->setVarInt("trace/group/decision", 1);
  // The evaluation above may have changed the selection, and the +175 line expected below appears
  // only for a previously selected member.
  m->setVarInt("group/selected/G", 1);
  g->addForEvaluation();
  structure().cleanupHistories();
  evaluate();
  std::vector<std::string> lines = history(g);
  const std::vector<std::string> adjust = {
      "QELLDIAGI ADJUST PREF, MEMBER: M BASE: 1200",
      "QELLDIAGI ADJUST PREF, MEMBER: M CASE: iv_nAdjPref > 1000: +175",
      "QELLDIAGI ADJUST PREF, MEMBER: M CASE: +225 if available: +225",
      "QELLDIAGI ADJUST PREF, MEMBER: M RESULT: 1600",
  };
  // The checks below read up to index 5, so a shorter history must end the test here.
  ASSERT_GE(lines.size(), 6u);
  EXPECT_EQ("QELLDIAGI START MOVE-G EVAL... true,0xFFFFFFFF", lines[0]);
  EXPECT_EQ(adjust, std::vector<std::string>(lines.begin() + 1, lines.begin() + 5));
  // The member name M is followed directly by "ADJ.PREF", with no space between them. Viability is
  // NOT OK because the test does not set "correlation/isViable", so even a preference of 1600
  // leaves the start priority alone.
  EXPECT_EQ("QELLDIAGI !NO! UPDATE START-PRTY, MEMBER: MADJ.PREF: 1600 VIABILITY: NOT OK , GROUP IS *NOT* IN RECOVERY",
            lines[5]);
  EXPECT_EQ("QELLDIAGI MOVE-G EVAL DONE", lines.back());
}

}  // namespace
}  // namespace grouptest
