// Aggregate state monitoring: the state rule over the constituents' event
// states, the monitoring queue, and the aggregate's "OpState" following its
// constituents' events from the monitoring stand-in.
#include "rmag_fixture.h"

namespace {

using namespace agtest;

constexpr uint8_t N = RMAG_NO_EVENT_STATE;

class AgState : public AgBed {
 protected:
  void SetUp() override {
    AgBed::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    makeClass();
    ag = handle(1, 0, true);
    a = add(ag, 0, nullptr, RMAG_AGGREGATE_ONE, "A");
    c1 = add(handle(11, kSelf), kSelf, &ag, RMAG_CONSTITUENT, "c1");
    c2 = add(handle(12, kNode2), kNode2, &ag, RMAG_CONSTITUENT, "c2");
    c3 = add(handle(13, kNode3), kNode3, &ag, RMAG_CONSTITUENT, "c3");
  }
  // Sets the constituents' states in the stand-in.
  void rmc(TestRcp* c, rmc_opstate_t s) { mc_test_set_op_state("Kv.Ag", c->getResourceHandle(), &ag, int32_t(s)); }
  void startOpState(Log* answers) {
    rm_monitoring_data_t m{kOpStateId, 0};
    a->startMonitoringResourceAttrs(new ValueRsp(answers), &m, 1);
  }
  void stopOpState(Log* answers) {
    int id = kOpStateId;
    a->stopMonitoringResourceAttrs(new IdRsp(answers), &id, 1);
  }
  qz_resource_handle_t ag;
  TestRcp *a, *c1, *c2, *c3;
};

TEST_F(AgState, StateRule) {
  using S = rmc_opstate_t;
  struct Case {
    uint8_t s1, s2, s3;
    S want;
  };
  const Case cases[] = {
      {N, N, N, RMC_OPSTATE_OFFLINE},
      {RMC_OPSTATE_ONLINE, RMC_OPSTATE_OFFLINE, N, RMC_OPSTATE_ONLINE},
      {RMC_OPSTATE_FAILED_OFFLINE, RMC_OPSTATE_OFFLINE, N, RMC_OPSTATE_OFFLINE},
      {RMC_OPSTATE_FAILED_OFFLINE, RMC_OPSTATE_FAILED_OFFLINE, N, RMC_OPSTATE_FAILED_OFFLINE},
      {RMC_OPSTATE_UNKNOWN, RMC_OPSTATE_ONLINE, RMC_OPSTATE_ONLINE, RMC_OPSTATE_UNKNOWN},
      {RMC_OPSTATE_MIXED, RMC_OPSTATE_OFFLINE, N, RMC_OPSTATE_UNKNOWN},
      {RMC_OPSTATE_ONLINE, RMC_OPSTATE_PENDING_OFFLINE, N, RMC_OPSTATE_ONLINE},
      {RMC_OPSTATE_PENDING_ONLINE, RMC_OPSTATE_PENDING_OFFLINE, N, RMC_OPSTATE_PENDING_ONLINE},
      {RMC_OPSTATE_PENDING_OFFLINE, RMC_OPSTATE_PENDING_OFFLINE, RMC_OPSTATE_OFFLINE, RMC_OPSTATE_PENDING_OFFLINE},
      {RMC_OPSTATE_STUCK_ONLINE, RMC_OPSTATE_ONLINE, N, RMC_OPSTATE_STUCK_ONLINE},
      {8, RMC_OPSTATE_OFFLINE, RMC_OPSTATE_FAILED_OFFLINE, S(8)},
      {8, RMC_OPSTATE_ONLINE, N, RMC_OPSTATE_ONLINE},
      {8, RMC_OPSTATE_PENDING_OFFLINE, N, RMC_OPSTATE_PENDING_OFFLINE},
      {9, RMC_OPSTATE_ONLINE, N, RMC_OPSTATE_ONLINE},  // above 8: not counted
  };
  for (const Case& c : cases) {
    c1->setEventOpState(S(c.s1));
    c2->setEventOpState(S(c.s2));
    c3->setEventOpState(S(c.s3));
    a->evalAgOpState();
    EXPECT_EQ(a->getOpState(), c.want) << int(c.s1) << " " << int(c.s2) << " " << int(c.s3);
  }
}

TEST_F(AgState, TheAggregateFollowsItsConstituentsEvents) {
  rmc(c1, RMC_OPSTATE_OFFLINE);
  rmc(c2, RMC_OPSTATE_ONLINE);
  rmc(c3, RMC_OPSTATE_OFFLINE);
  unsigned base = mc_test_rmac_registrations();  // the node table's
  Log answers;
  startOpState(&answers);
  // Answered once both members' constituents reported (node 3 is no member),
  // with the state reported by the resource manager.
  ASSERT_TRUE(eventually([&] { return answers.size() == 1; }));
  EXPECT_EQ(answers.take(), std::vector<std::string>{"complete"});
  EXPECT_EQ(a->reported, std::vector<int>{kOpStateId});
  EXPECT_TRUE(eventually([&] { return a->getOpState() == RMC_OPSTATE_ONLINE; }));
  EXPECT_EQ(mc_test_rmac_registrations(), base + 1);
  EXPECT_NE(std::string(mc_test_rmac_calls())
                .find("\"Kv.Ag\" \"AggregateResource == \"0x7 0x0 0x10000000 0x0 0xa6 0x1\"\" null/0 "
                      "\"OpState != OpState@P\""),
            std::string::npos)
      << mc_test_rmac_calls();

  rmc(c2, RMC_OPSTATE_PENDING_OFFLINE);
  EXPECT_TRUE(eventually([&] { return a->getOpState() == RMC_OPSTATE_PENDING_OFFLINE; }));
  rmc(c2, RMC_OPSTATE_OFFLINE);
  rmc(c1, RMC_OPSTATE_FAILED_OFFLINE);
  EXPECT_TRUE(eventually([&] { return a->getOpState() == RMC_OPSTATE_OFFLINE; }));
  rmc(c2, RMC_OPSTATE_FAILED_OFFLINE);
  rmc(c3, RMC_OPSTATE_FAILED_OFFLINE);
  EXPECT_TRUE(eventually([&] { return a->getOpState() == RMC_OPSTATE_FAILED_OFFLINE; }));
  // An event with an error number other than 0x40015 counts as unknown;
  // one with 0x40015 is ignored.
  mc_test_next_response_error(0x40004, "stale", 0);
  rmc(c1, RMC_OPSTATE_ONLINE);
  EXPECT_TRUE(eventually([&] { return a->getOpState() == RMC_OPSTATE_UNKNOWN; }));
  mc_test_next_response_error(0x40015, "ignored", 0);
  rmc(c1, RMC_OPSTATE_OFFLINE);
  rmc(c3, RMC_OPSTATE_STUCK_ONLINE);
  EXPECT_TRUE(eventually([&] { return c3->getEventOpState() == RMC_OPSTATE_STUCK_ONLINE; }));
  EXPECT_EQ(c1->getEventOpState(), RMC_OPSTATE_UNKNOWN);
  EXPECT_EQ(a->getOpState(), RMC_OPSTATE_UNKNOWN);
  rmc(c1, RMC_OPSTATE_ONLINE);
  EXPECT_TRUE(eventually([&] { return a->getOpState() == RMC_OPSTATE_STUCK_ONLINE; }));

  stopOpState(&answers);
  ASSERT_TRUE(eventually([&] { return answers.size() == 2; }));
  EXPECT_EQ(answers.take(), (std::vector<std::string>{"id 1", "complete"}));
  EXPECT_EQ(mc_test_rmac_registrations(), base);
  EXPECT_FALSE(a->testMonitoringFlag(kOpStateId));
}

TEST_F(AgState, TwoStartsKeepTheRegistrationUntilTheSecondStop) {
  group->members = {2};
  unsigned base = mc_test_rmac_registrations();
  Log answers;
  startOpState(&answers);  // c2 has not reported: the start waits
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(answers.size(), 0u);
  rmc(c2, RMC_OPSTATE_ONLINE);
  ASSERT_TRUE(eventually([&] { return answers.size() == 1; }));
  EXPECT_NE(a->getAgData()->itsRegistrationId, 0);
  EXPECT_TRUE(a->testMonitoringFlag(kOpStateId));
  EXPECT_EQ(a->getAgData()->itsOpStateMonCnt, 1);
  startOpState(&answers);
  ASSERT_TRUE(eventually([&] { return answers.size() == 2; }));
  EXPECT_EQ(a->getAgData()->itsOpStateMonCnt, 2);
  stopOpState(&answers);
  ASSERT_TRUE(eventually([&] { return answers.size() == 4; }));
  EXPECT_EQ(mc_test_rmac_registrations(), base + 1);
  EXPECT_TRUE(a->testMonitoringFlag(kOpStateId));
  stopOpState(&answers);
  ASSERT_TRUE(eventually([&] { return answers.size() == 6; }));
  EXPECT_EQ(mc_test_rmac_registrations(), base);
  EXPECT_EQ(a->getAgData()->itsOpStateMonCnt, 0);
}

TEST_F(AgState, ConstituentsOutsideTheGroupAreNotWaitedFor) {
  group->members = {};
  Log answers;
  startOpState(&answers);
  ASSERT_TRUE(eventually([&] { return answers.size() == 1; }));
  EXPECT_EQ(answers.take(), std::vector<std::string>{"complete"});
  EXPECT_EQ(a->getOpState(), RMC_OPSTATE_UNKNOWN);  // nothing evaluated yet
}

TEST_F(AgState, AnInvalidAttributeIsAnsweredAndTheOthersGoOn) {
  group->members = {};
  Log answers;
  rm_monitoring_data_t m[] = {{kOtherId, 0}, {7, 0}, {kOpStateId, 0}};
  a->startMonitoringResourceAttrs(new ValueRsp(&answers), m, 3);
  ASSERT_TRUE(eventually([&] { return answers.size() == 2; }));
  EXPECT_EQ(answers.take(), (std::vector<std::string>{"error 7", "complete"}));
  EXPECT_EQ(a->reported, (std::vector<int>{kOtherId, kOpStateId}));
  // Stops likewise; one not monitored is answered at once.
  int ids[] = {kOtherId, -1, kOpStateId};
  a->stopMonitoringResourceAttrs(new IdRsp(&answers), ids, 3);
  ASSERT_TRUE(eventually([&] { return answers.size() == 4; }));
  EXPECT_EQ(answers.take(), (std::vector<std::string>{"id 0", "id -1 err", "id 1", "complete"}));
}

TEST_F(AgState, WithoutASessionTheStartIsAWarning) {
  RMRmcpGblData& d = RMRmcpGblTestPeer::data(*rmcp);
  kelvo_rmf::RMSession* s = d.pItsRMSession;
  d.pItsRMSession = nullptr;
  Log answers;
  startOpState(&answers);
  d.pItsRMSession = s;
  ASSERT_TRUE(eventually([&] { return answers.size() == 2; }));
  EXPECT_EQ(answers.take(), (std::vector<std::string>{"warning 1 2645-053", "complete"}));
  EXPECT_TRUE(a->testMonitoringFlag(kOpStateId));
  // A registration refused by RMC likewise, with its code and text.
  int id = kOpStateId;
  a->stopMonitoringResourceAttrs(new IdRsp(&answers), &id, 1);
  ASSERT_TRUE(eventually([&] { return answers.size() == 2; }));
  answers.take();
  mc_test_next_response_error(0x40011, "refused", 0);
  startOpState(&answers);
  ASSERT_TRUE(eventually([&] { return answers.size() == 2; }));
  EXPECT_EQ(answers.take(), (std::vector<std::string>{"warning 1 2645-045", "complete"}));
}

}  // namespace
