// Server groups: availability and satisfactory targets, absolute and
// relative, with their adjustments and the histories of cut adjustments;
// policy texts with several settings; the policy row; saving.
#include "group/QelServerGroup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "group_fixture.h"
#include "support/query_table.h"

namespace grouptest {
namespace {

// One row of the Targets table: the policy texts a new server group gets, the members added to it,
// and what a single evaluation must leave behind.
struct TargetCase {
  const char* szWhat;
  // Each entry is one setGroupPolicy call, made in this order before any member exists; a text
  // with two settings is still one call.
  std::vector<const char*> policies;
  uint32_t uMembers;
  uint32_t uActive;  // of the members, this many Available
  // The targets with their adjustments included, not the numbers of the texts: AVTGT=2 with an
  // accepted AVTGTADJ=1 stands here as 3.
  uint32_t uAvail, uSatis;
  int32_t nAvailAdj, nSatisAdj;  // after the evaluation
  // Compared as a whole list, so an empty one demands that no adjustment message was written.
  std::vector<std::string> history;
};

class ServerGroupTest : public GroupTest {
 protected:
  // The history messages of the group's work item.
  std::vector<std::string> history(const QelResource* r) {
    std::vector<std::string> texts;
    structure().forEachResourceHistoryMsg(
        r,
        [](uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, const char*, const char* sz, void* p) {
          // Keeps only messages that begin with this prefix, since other messages about the group
          // would break the exact comparison; the vector arrives through the void pointer because
          // the lambda captures nothing.
          if (std::string(sz).rfind("QELL64", 0) == 0) static_cast<std::vector<std::string>*>(p)->push_back(sz);
          return 1;
        },
        &texts);
    return texts;
  }
};

TEST_F(ServerGroupTest, Targets) {
  const std::string reduced = "QELL6449I Available target adjustment reduced";
  const std::string zeroed = "QELL6450I Available target adjustment zeroed";
  const std::string satisReduced = "QELL6451I Satisfactory target adjustment reduced";
  const std::string satisZeroed = "QELL6452I Satisfactory target adjustment zeroed";
  // The expected numbers follow from the member count and the active members. With four members,
  // AVTGT=2 and AVTGTADJ=5 ask for 7, which is too many: with three active the adjustment drops to
  // 1 and the target is 3, with none active it drops to 0 and the target is 2. An adjustment that
  // fits, 2 + 1 = 3 of four, stays and writes no message. A negative target counts back from all,
  // so -1 of five is 4, yet -1 of one member still gives 1.
  const TargetCase cases[] = {
      {"all of five", {}, 5, 0, 5, 5, 0, 0, {}},
      {"none", {}, 0, 0, 0, 0, 0, 0, {}},
      {"all but one of five", {"AVTGT=-1"}, 5, 0, 4, 4, 0, 0, {}},
      {"all but one of one", {"AVTGT=-1"}, 1, 0, 1, 1, 0, 0, {}},
      {"no member", {"AVTGT=-2147483647"}, 3, 0, 0, 0, 0, 0, {}},
      {"more than there are", {"AVTGT=9"}, 3, 0, 3, 3, 0, 0, {}},
      {"adjustment cut to 0", {"AVTGT=2", "AVTGTADJ=5"}, 4, 0, 2, 2, 0, 0, {reduced}},
      {"adjustment cut to the active", {"AVTGT=2", "AVTGTADJ=5"}, 4, 3, 3, 3, 1, 0, {reduced}},
      {"adjustment within", {"AVTGT=2", "AVTGTADJ=1"}, 4, 0, 3, 3, 1, 0, {}},
      {"negative adjustment zeroed", {"AVTGT=3", "AVTGTADJ=-5"}, 5, 0, 3, 3, 0, 0, {zeroed}},
      {"negative adjustment", {"AVTGT=3", "AVTGTADJ=-1"}, 5, 0, 2, 2, -1, 0, {}},
      {"target changed under an adjustment", {"AVTGT=3", "AVTGTADJ=1", "AVTGT=2"}, 5, 0, 4, 4, 2, 0, {}},
      {"satisfactory one less", {"AVTGT=3", "SATTGT=-1"}, 5, 0, 3, 2, 0, 0, {}},
      {"satisfactory all", {"AVTGT=3", "SATTGT=0"}, 5, 0, 3, 3, 0, 0, {}},
      {"satisfactory above", {"AVTGT=3", "SATTGT=5"}, 5, 0, 3, 3, 0, 0, {}},
      {"satisfactory none", {"SATTGT=-2147483647"}, 2, 0, 2, 0, 0, 0, {}},
      {"satisfactory at least one", {"AVTGT=2", "SATTGT=-5"}, 5, 0, 2, 1, 0, 0, {}},
      {"satisfactory adjustment cut", {"AVTGT=2", "SATTGT=1", "SATTGTADJ=4"}, 5, 0, 2, 1, 0, 0, {satisReduced}},
      {"satisfactory adjustment cut to the active", {"AVTGT=3", "SATTGT=1", "SATTGTADJ=4"}, 5, 2, 3, 2, 0, 1, {satisReduced}},
      {"satisfactory adjustment zeroed", {"AVTGT=2", "SATTGT=1", "SATTGTADJ=-3"}, 5, 0, 2, 1, 0, 0, {satisZeroed}},
      {"two settings in one text", {"AVTGT=3 SATTGT=1"}, 5, 0, 3, 1, 0, 0, {}},
      {"the entry point's two settings", {"AVTGT=4 SATTGT=-1"}, 5, 0, 4, 3, 0, 0, {}},
  };
  for (const TargetCase& c : cases) {
    SCOPED_TRACE(c.szWhat);
    makeRoles();
    ServerGroup* g = server("G");
    for (const char* sz : c.policies) {
      ASSERT_EQ(1, g->setGroupPolicy(sz)) << sz;
    }
    for (uint32_t i = 0; i < c.uMembers; ++i)
      member(g, ("M" + std::to_string(i)).c_str(), i < c.uActive ? Status::Available : Status::SoftDown);
    // Drops what the set-up wrote, so that the history read below comes from this evaluation
    // alone.
    structure().cleanupHistories();
    evaluate();
    EXPECT_EQ(c.uAvail, g->getAdjAvailTarget());
    EXPECT_EQ(c.uSatis, g->getAdjSatisTarget());
    EXPECT_EQ(c.nAvailAdj, g->getAvailTargetAdj());
    EXPECT_EQ(c.nSatisAdj, g->getSatisTargetAdj());
    EXPECT_EQ(c.history, history(g));
    if (c.uSatis == 0) {
      EXPECT_EQ("SoftDown", status(g));
    }
    // Gives the next case an empty structure, so the names G and M0 can be used again. The
    // framework's own SetUp and TearDown enclose the whole body, so this order keeps the calls
    // paired, and g must not be used after it.
    TearDown();
    SetUp();
  }
}

TEST_F(ServerGroupTest, SeveralMembersAreSelected) {
  makeRoles();
  ServerGroup* g = server("G");
  ASSERT_EQ(1, g->setGroupPolicy("AVTGT=2"));
  // Distinct preferences make the choice predictable: with a target of 2 and all three members
  // available, M0 and M1 win and M2, the lowest, is left out.
  const char* prefs[] = {"PREF=900", "PREF=800", "PREF=700"};
  std::vector<modeltest::Res*> m;
  for (int i = 0; i < 3; ++i) {
    std::string name = "M" + std::to_string(i);
    m.push_back(member(g, name.c_str(), Status::Available));
    ASSERT_EQ(1, g->setGroupMemberPolicy(name.c_str(), prefs[i]));
  }
  evaluate();
  EXPECT_EQ(1u, num(m[0], "group/selected/G"));
  EXPECT_EQ(1u, num(m[1], "group/selected/G"));
  EXPECT_EQ(0u, num(m[2], "group/selected/G"));
  EXPECT_EQ("Problem", status(g)) << "three available, two satisfy";
}

TEST_F(ServerGroupTest, PolicyTexts) {
  makeRoles();
  ServerGroup* g = server("G");
  // Read after the group is made, as only the increase caused by the next text matters.
  int nSaved = g->nPersistentUpdates;
  EXPECT_EQ(1, g->setGroupPolicy(" SATTGTADJ = -3"));
  EXPECT_EQ(-3, g->getSatisTargetAdj());
  EXPECT_EQ(nSaved + 1, g->nPersistentUpdates);
  EXPECT_EQ(1, g->setGroupPolicy("EXCLUDE=S1"));
  EXPECT_EQ(1, g->isInRecoveryMode()) << "the move group's keys first";
  EXPECT_EQ(1, g->setGroupPolicy("PASSIVE=YES"));
  EXPECT_EQ(0, g->setGroupPolicy("PREF=3"));
  EXPECT_EQ(0, g->setGroupPolicy("AVTGT 3"));
  // The first setting is good and the second is not; the target still being 0 afterwards shows
  // that the text is refused as a whole, not applied up to the error.
  EXPECT_EQ(0, g->setGroupPolicy("AVTGT=3 MODE=1"));
  EXPECT_EQ(0, g->getAvailTarget()) << "a refused text changes nothing";
  // The number ends at the first character that is no digit, so this is accepted as 7.
  EXPECT_EQ(1, g->setGroupPolicy("AVTGT=7x"));
  EXPECT_EQ(7, g->getAvailTarget());
  // Settings apply from left to right: the adjustment becomes 2 on the target 7, a sum of 9, and
  // the new target 5 then raises it to 4. In the opposite order the result would be 2.
  EXPECT_EQ(1, g->setGroupPolicy("AVTGTADJ=2 AVTGT=5"));
  EXPECT_EQ(5, g->getAvailTarget());
  EXPECT_EQ(4, g->getAvailTargetAdj()) << "target plus adjustment stays 9";
}

TEST_F(ServerGroupTest, ThePolicyRow) {
  makeRoles();
  ServerGroup* g = server("G");
  g->setGroupPolicy("AVTGT=-1");
  g->setGroupPolicy("AVTGTADJ=2");
  g->setGroupPolicy("SATTGT=-2147483647");
  modeltest::QueryTable t({0xC011, 0xC021, 0xC040}, {0xC031});
  g->queryPolicy(t.table);
  outmsg_test::ReadVector r = t.read();
  // A cell holds an index into the message's texts; one out of range yields a question mark, so
  // the comparison fails instead of reading past the end.
  auto text = [&](uint32_t u) { return u < r.texts.size() ? r.texts[u] : std::string("?"); };
  ASSERT_EQ(1u, r.tables[0].rows.size());
  const auto& blocks = r.tables[0].blocks[0];
  std::vector<std::string> texts;
  for (const auto& b : blocks) texts.push_back(text(b[0]));
  // The row shows targets as unsigned 32-bit numbers: -1 becomes 4294967295 and -2147483647
  // becomes 2147483649. No evaluation has run, so the adjustment 2 appears as it was set.
  EXPECT_EQ((std::vector<std::string>{"PASSIVE = NO", "AVOID = ", "EXCLUDE = ", "AVTGT = 4294967295",
                                      "AVTGTADJ = 2", "SATTGT = 2147483649", "SATTGTADJ = 0"}),
            texts);
}

TEST_F(ServerGroupTest, SavedSettings) {
  makeRoles();
  ServerGroup* g = server("G");
  g->setGroupPolicy("AVTGT=3 SATTGT=2");
  g->setGroupPolicy("AVTGTADJ=-1");
  // Together with the target 2 this asks for 3, above the adjusted available target of 3 - 1 = 2;
  // without an evaluation nothing cuts it, and target and adjustment are saved separately as
  // given.
  g->setGroupPolicy("SATTGTADJ=1");
  g->setGroupPolicy("EXCLUDE=S");
  QelPersistentRecord::ServerGroup d{};
  g->setupPersistentDescriptor(&d);
  EXPECT_EQ(3, d.nAvailTarget);
  EXPECT_EQ(-1, d.nAvailTargetAdj);
  EXPECT_EQ(2, d.nSatisTarget);
  EXPECT_EQ(1, d.nSatisTargetAdj);
  EXPECT_EQ(1u, d.fRecoveryMode);
}

}  // namespace
}  // namespace grouptest
