// The status rules of basic and vorla groups: each member mix gives its
// observed status (and, for vorla groups, the planned-stop and startability
// outcomes).
#include "group/QelGroupStatusTable.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>

namespace {

// Fills a QelGroupStatusTable by hand and compares the status it decides with rows of expected
// results. table() turns a list of member statuses into counters, decideBasicStatus() or
// decideVorlaStatus() reads them, and name() turns the resulting bit into text so that a failed
// comparison is readable. Statuses go in as Num values, which select a counter, and are expected
// back as Bit values, so the two must not be mixed up. Each row builds its own table, so no counts
// carry over to the next one.
typedef QelLogic::ObservedStatus::Num Num;
typedef QelLogic::ObservedStatus::Bit Bit;

// A table of counted members: their statuses, and optionally the planned
// stops among them (IntStopping, IntSoftDown counted besides their status).
QelGroupStatusTable table(std::initializer_list<Num::Value> statuses, std::initializer_list<Num::Value> extra = {}) {
  QelGroupStatusTable t;
  for (Num::Value n : statuses) {
    ++t.count(n);
    ++t.members();
  }
  // An extra raises only its own counter: {Stopping, Available} with {IntStopping} gives two
  // members, one Stopping and one IntStopping. Raising members() as well would report three
  // members for two resources.
  for (Num::Value n : extra) ++t.count(n);
  return t;
}

// Statuses without a text all become "?" and would compare as equal, so a status used as an
// expected value needs its own text.
std::string name(uint32_t uBit) {
  const char* sz = QelLogic::ObservedStatus::cv_szText[QelLogic::ObservedStatus::bit2num(uBit)];
  return sz != nullptr ? sz : "?";
}

TEST(GroupStatusTableTest, InitialValues) {
  QelGroupStatusTable t;
  EXPECT_EQ(t.element(0), 1u);
  for (unsigned i = 1; i < QelGroupStatusTable::kSize; ++i) EXPECT_EQ(t.element(i), 0u) << i;
  // startable() gives access to the stored value itself, so the 0 lands in the table and reset()
  // has to bring the 1 back.
  t.startable() = 0;
  t.reset();
  EXPECT_EQ(t.startable(), 1u);
}

TEST(GroupStatusTableTest, ActiveAndInactiveLeaveOutInhibitedAndPlanned) {
  // Null and Unknown count as inactive, Problem and Stopping as active. Inhibited is in neither
  // sum but is a member, hence 13 = 6 + 6 + 1, and the two extras change none of the three.
  QelGroupStatusTable t = table({Num::Starting, Num::Available, Num::Degraded, Num::Problem, Num::Stopping,
                                 Num::WasAvailable, Num::Null, Num::Unknown, Num::SysGone, Num::SoftDown,
                                 Num::HardDown, Num::StandBy, Num::Inhibited},
                                {Num::IntStopping, Num::IntSoftDown});
  EXPECT_EQ(t.active(), 6u);
  EXPECT_EQ(t.inactive(), 6u);
  EXPECT_EQ(t.members(), 13u);
}

// The lists only refer to their elements. Those live as long as the local array of cases that is
// brace-initialized with them, so a row must not be built from a list that ends earlier.
struct BasicCase {
  std::initializer_list<Num::Value> members;
  uint32_t uStatus;
};

TEST(GroupStatusTableTest, BasicStatusRules) {
  // Starting wins over Stopping when both are present. In a mix, the kind of inactive member
  // matters: Available with StandBy stays Available, with SoftDown it is Starting, with HardDown
  // it is Problem. HardDown with Inhibited is Problem because only one of the two members is
  // inactive, so the rule for all members inactive does not apply.
  const BasicCase cases[] = {
      {{}, Bit::Unknown},
      // every member active
      {{Num::Available, Num::Problem}, Bit::Problem},
      {{Num::WasAvailable, Num::WasAvailable}, Bit::WasAvailable},
      {{Num::Available, Num::WasAvailable}, Bit::Available},
      {{Num::Available, Num::Degraded}, Bit::Degraded},
      {{Num::Starting, Num::Available, Num::WasAvailable}, Bit::Starting},
      {{Num::Stopping, Num::Available}, Bit::Stopping},
      {{Num::Starting, Num::Stopping}, Bit::Starting},
      // every member inactive
      {{Num::HardDown, Num::SysGone}, Bit::HardDown},
      {{Num::SysGone, Num::Unknown}, Bit::SysGone},
      {{Num::Unknown, Num::StandBy}, Bit::Unknown},
      {{Num::StandBy, Num::SoftDown}, Bit::StandBy},
      {{Num::SoftDown}, Bit::SoftDown},
      {{Num::Null}, Bit::HardDown},
      // a mix
      {{Num::Problem, Num::SoftDown}, Bit::Problem},
      {{Num::WasAvailable, Num::StandBy}, Bit::WasAvailable},
      {{Num::Available, Num::StandBy}, Bit::Available},
      {{Num::Degraded, Num::StandBy}, Bit::Degraded},
      {{Num::Starting, Num::HardDown}, Bit::Starting},
      {{Num::Stopping, Num::SoftDown}, Bit::Stopping},
      {{Num::Available, Num::SoftDown}, Bit::Starting},
      {{Num::Available, Num::HardDown}, Bit::Problem},
      // Inhibited is counted but neither active nor inactive
      {{Num::Available, Num::Inhibited}, Bit::Available},
      {{Num::HardDown, Num::Inhibited}, Bit::Problem},
  };
  // The loop variable has to be a reference, since the case number is its distance from the start
  // of the array.
  for (const BasicCase& c : cases) {
    QelGroupStatusTable t = table(c.members);
    EXPECT_EQ(name(t.decideBasicStatus()), name(c.uStatus)) << "case " << (&c - cases);
  }
}

struct VorlaCase {
  std::initializer_list<Num::Value> members;
  // Each entry here marks one of the members above as planned and needs a member of the matching
  // status; table() does not check this.
  std::initializer_list<Num::Value> planned;
  bool fDesiredOnline;
  uint32_t uStatus;
  bool fNotStartable;
  bool fPlannedStop;
  bool fIntentionallyStopping;
};

TEST(GroupStatusTableTest, VorlaStatusRules) {
  // A planned stop needs the group desired online and a planned mark for each stopping member: two
  // Stopping members with one IntStopping give false. fIntentionallyStopping is set only while
  // another member is still active, so Stopping with SoftDown is a planned stop without it. In a
  // mix such as Available and SoftDown, the desired state decides between Starting and Stopping.
  const VorlaCase cases[] = {
      {{}, {}, true, Bit::Unknown, false, false, false},
      // active, or active and inhibited
      {{Num::Available, Num::Inhibited}, {}, true, Bit::Available, false, false, false},
      {{Num::Available, Num::Degraded}, {}, true, Bit::Degraded, false, false, false},
      {{Num::Stopping, Num::Available}, {Num::IntStopping}, true, Bit::Stopping, false, true, true},
      {{Num::Stopping, Num::Available}, {Num::IntStopping}, false, Bit::Stopping, false, false, false},
      {{Num::Stopping, Num::Stopping}, {Num::IntStopping}, true, Bit::Stopping, false, false, false},
      // inactive, or inactive and inhibited
      {{Num::HardDown, Num::Inhibited}, {}, true, Bit::HardDown, true, false, false},
      {{Num::SysGone}, {}, true, Bit::SysGone, false, false, false},
      {{Num::StandBy, Num::SoftDown}, {}, true, Bit::StandBy, false, false, false},
      {{Num::SoftDown}, {Num::IntSoftDown}, true, Bit::SoftDown, false, true, false},
      {{Num::SoftDown}, {Num::IntSoftDown}, false, Bit::SoftDown, false, false, false},
      {{Num::SoftDown, Num::SoftDown}, {Num::IntSoftDown}, true, Bit::SoftDown, false, false, false},
      {{Num::Inhibited, Num::Inhibited}, {}, true, Bit::SoftDown, false, false, false},
      {{Num::Null}, {}, true, Bit::HardDown, true, false, false},
      // a mix
      {{Num::Problem, Num::SoftDown}, {}, true, Bit::Problem, false, false, false},
      {{Num::Available, Num::StandBy}, {}, true, Bit::Available, false, false, false},
      {{Num::Stopping, Num::SoftDown}, {Num::IntStopping}, true, Bit::Stopping, false, true, false},
      {{Num::Available, Num::SoftDown}, {}, true, Bit::Starting, false, false, false},
      {{Num::Available, Num::SoftDown}, {}, false, Bit::Stopping, false, false, false},
      {{Num::Degraded, Num::Unknown}, {}, true, Bit::Starting, false, false, false},
      {{Num::Degraded, Num::Unknown}, {}, false, Bit::Stopping, false, false, false},
      {{Num::Available, Num::HardDown}, {}, true, Bit::Problem, false, false, false},
  };
  for (const VorlaCase& c : cases) {
    SCOPED_TRACE("case " + std::to_string(&c - cases));
    QelGroupStatusTable t = table(c.members, c.planned);
    QelGroupStatusTable::VorlaOutcome o = t.decideVorlaStatus(c.fDesiredOnline);
    EXPECT_EQ(name(o.uStatus), name(c.uStatus));
    EXPECT_EQ(o.fNotStartable, c.fNotStartable);
    EXPECT_EQ(o.fPlannedStop, c.fPlannedStop);
    EXPECT_EQ(o.fIntentionallyStopping, c.fIntentionallyStopping);
  }
}

TEST(GroupStatusTableTest, UnstartableStatuses) {
  // This is a wider set than the one behind fNotStartable: a lone SysGone member leaves that flag
  // false above, yet SysGone is unstartable here.
  for (uint32_t u : {Bit::Unknown, Bit::SysGone, Bit::HardDown, Bit::StandBy})
    EXPECT_TRUE(QelGroupStatusTable::isUnstartableStatus(u)) << name(u);
  for (uint32_t u : {Bit::Null, Bit::SoftDown, Bit::Starting, Bit::Available, Bit::Problem, Bit::Stopping})
    EXPECT_FALSE(QelGroupStatusTable::isUnstartableStatus(u)) << name(u);
}

// Counters that wrapped around still give a status, never undefined
// arithmetic.
TEST(GroupStatusTableTest, WrappedCountersStayDefined) {
  QelGroupStatusTable t;
  t.count(Num::Available) = 0xFFFFFFFFu;
  t.count(Num::Degraded) = 1;
  t.members() = 0;  // as many as the two, modulo 2^32
  // 0xFFFFFFFF + 1 wraps to 0, which equals members(), so the table looks like an empty one and
  // gives the same Unknown.
  EXPECT_EQ(t.active(), 0u);
  EXPECT_EQ(t.decideBasicStatus(), static_cast<uint32_t>(Bit::Unknown));
}

}  // namespace
