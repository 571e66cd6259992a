// The peer-domain control point: the ordered start with session retries on
// the test clock, its clean-up, connection changes and their listeners, and
// the lookups without a node table.
#include "RMRmcpGbl.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "GSDebug.h"
#include "RMACExceptions.h"
#include "RMController.h"
#include "errors/RMExceptions.h"
#include "ha_gs_testhooks.h"
#include "os_platform.h"
#include "qz_cu_ext.h"
#include "qz_mc_rmac.h"

using namespace kelvo_rmf3v;

namespace {

// The sleep replacement is a plain function and cannot hold state, so its totals are global;
// `SetUp` clears them for each test.
std::atomic<long long> g_slept{0};
std::atomic<int> g_sleeps{0};
// Returns at once and only adds up the time asked for, so a retry that would wait 15 seconds costs
// none.
int fakeSleep(useconds_t us) {
  g_slept += us;
  ++g_sleeps;
  return 0;
}

constexpr int kLocal = RMRMCP_NO_CLUSTER_TREE | RMRMCP_DEFER_RMAPI;

// Records the order of the start's steps; the RM API step only records.
struct TestGbl final : RMRmcpGbl {
  TestGbl() : RMRmcpGbl("RMT", 1, nullptr, 0, kLocal) {}
  RMController* makeController() override {
    order.push_back("controller");
    return RMRmcpGbl::makeController();
  }
  void startRMapi() override {
    // The suffix is added only if the controller, the session and the node table all exist, so
    // this one string shows that the step came after the rest.
    order.push_back(std::string("rmapi") + (getController() && getRMSession() && getNodeTable() ? " last" : ""));
    if (failApi) throw kelvo_rmf::RMOperError("test", __LINE__, __FILE__, "rm_init", 5);
  }
  void connectionChanged(rm_conn_changed_t s) override { hooks.push_back(s); }
  std::vector<std::string> order;
  std::vector<int> hooks;
  bool failApi = false;
};

// Listeners share one log, which makes the order between them visible: a name with + for
// connected, with - for disconnected.
struct Conn : RMConnectionNotify {
  Conn(std::vector<std::string>* log, std::string name) : log(log), name(std::move(name)) {}
  void rmcConnected() override { log->push_back(name + "+"); }
  void rmcDisconnected() override {
    log->push_back(name + "-");
    throw std::runtime_error("listener");  // the next one is still told
  }
  std::vector<std::string>* log;
  std::string name;
};

class RMRmcpGblTest : public testing::Test {
 protected:
  void SetUp() override {
    gsx_reset();
    gsx_use_inprocess(1, 2);
    const unsigned hosts[] = {1, 2, 3};
    gsx_set_hosts(hosts, 3);
    cu_test_set_version(nullptr);
    GSSetDebugLevel(0);
    mc_test_reset();
    // A writable array, because `mkstemp` replaces the X characters in place.
    char tmpl[] = "/tmp/rmfgcpXXXXXX";
    int fd = mkstemp(tmpl);
    ASSERT_GE(fd, 0);
    close(fd);
    file = tmpl;
    // The temporary stream is closed at the end of this statement, so the rows are in the file
    // before its name is handed on.
    std::ofstream(file) << "a 1 0x1111 1 alpha\nb 2 0x2222 0 beta\n";
    mc_test_set_node_file(file.c_str());
    g_slept = 0;
    g_sleeps = 0;
    os_set_usleep(&fakeSleep);
  }
  void TearDown() override {
    // The test's own control point is already destroyed here, so the real sleep comes back only
    // after its last use.
    os_set_usleep(nullptr);
    mc_test_reset();
    EXPECT_EQ(mc_test_live_responses(), 0);
    unlink(file.c_str());
  }
  std::string file;
};

TEST_F(RMRmcpGblTest, StartRetriesTheSessionOnCode2AndBuildsInOrder) {
  TestGbl cp;
  EXPECT_EQ(pRMRmcpGbl, &cp);
  mc_test_fail_starts(2, 3);
  cp.connectSubsystems(nullptr, 2);
  EXPECT_EQ(cp.order, (std::vector<std::string>{"controller", "rmapi last"}));
  EXPECT_EQ(g_sleeps.load(), 3);
  // Three failures with code 2 mean three waits of 5,000,000 microseconds each.
  EXPECT_EQ(g_slept.load(), 15000000);
  ASSERT_NE(cp.getRMSession(), nullptr);
  EXPECT_EQ(cp.getRMSession()->getNumThreads(), 2u);
  EXPECT_NE(std::string(mc_test_last_contacts()).find("options 2"), std::string::npos);
  EXPECT_EQ(cp.getNumNodes(), 2u);
  EXPECT_EQ(cp.lookupNodeId(2), 0x2222u);
  EXPECT_EQ(cp.lookupNodeNumber(uint64_t{0x1111}), 1);
  EXPECT_STREQ(cp.lookupNodeName(uint64_t{0x2222}), "beta");
  // Indexes count from 0 in row order, so index 1 is node 2.
  EXPECT_EQ(cp.lookupNodeNumberAtIndex(1), 2);
  EXPECT_EQ(cp.lookupNodeIdAtIndex(0), 0x1111u);
  EXPECT_STREQ(cp.lookupNodeNameAtIndex(0), "alpha");
}

TEST_F(RMRmcpGblTest, OtherCodesAndAnExhaustedBudgetLeaveNoSubsystems) {
  struct Case {
    const char* name;
    int rc;
    unsigned failures;
    int sleeps;
  };
  // Code 7 is not retried, so there is no sleep. Codes 2 and 4 get 20 tries with 19 waits between
  // them; the 25 failures prepared for code 2 show that the limit, not the supply of failures,
  // ends the loop.
  const Case cases[] = {{"other code", 7, 1, 0}, {"code 4 every time", 4, 20, 19}, {"code 2 every time", 2, 25, 19}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The last case leaves unused failures behind, so the test state is reset before each case and
    // the node file named again.
    mc_test_reset();
    mc_test_set_node_file(file.c_str());
    g_sleeps = 0;
    TestGbl cp;
    mc_test_fail_starts(c.rc, c.failures);
    EXPECT_THROW(cp.connectSubsystems(nullptr, 1), RMACOperErrorV1);
    EXPECT_EQ(g_sleeps.load(), c.sleeps);
    EXPECT_EQ(cp.getController(), nullptr);
    EXPECT_EQ(cp.getRMSession(), nullptr);
    EXPECT_EQ(cp.getNodeTable(), nullptr);
    EXPECT_EQ(cp.order, (std::vector<std::string>{"controller"}));
  }
  // A failed RM API start takes the built subsystems down again.
  mc_test_reset();
  mc_test_set_node_file(file.c_str());
  TestGbl cp;
  // Here the session starts normally and the very last step fails, so there are finished
  // subsystems to take down.
  cp.failApi = true;
  EXPECT_THROW(cp.connectSubsystems(nullptr, 1), kelvo_rmf::RMOperError);
  EXPECT_EQ(cp.getController(), nullptr);
  EXPECT_EQ(cp.getRMSession(), nullptr);
  EXPECT_EQ(cp.getNodeTable(), nullptr);
  EXPECT_EQ(mc_test_rmac_registrations(), 0u);
}

TEST_F(RMRmcpGblTest, ConnectionChangesDriveTheSessionAndReachTheListenersInOrder) {
  TestGbl cp;
  std::vector<std::string> log;
  Conn one(&log, "one"), two(&log, "two"), three(&log, "three");
  cp.regConnectionChanges(&one);
  cp.regConnectionChanges(&two);
  cp.regConnectionChanges(&three);
  cp.unregConnectionChanges(&one);
  cp.unregConnectionChanges(&one);  // unknown now: ignored
  cp.connectSubsystems(nullptr, 1);
  kelvo_rmf::RMSession* s = cp.getRMSession();

  stubConnectionChangedRmcpGbl(static_cast<RMRmcp*>(&cp), RM_RMC_DISCONNECTED);
  EXPECT_FALSE(s->isSessionConnected());
  EXPECT_FALSE(cp.getNodeTable()->isRegistered());
  // "three-" is present although the listener before it threw.
  EXPECT_EQ(log, (std::vector<std::string>{"two-", "three-"}));

  stubConnectionChangedRmcpGbl(static_cast<RMRmcp*>(&cp), RM_RMC_RECOVERY_COMPLETE);
  EXPECT_EQ(log.size(), 2u);  // no listener for this state

  log.clear();
  mc_test_fail_starts(2, 1);
  stubConnectionChangedRmcpGbl(static_cast<RMRmcp*>(&cp), RM_RMC_CONNECTED);
  EXPECT_TRUE(s->isSessionConnected());
  EXPECT_TRUE(cp.getNodeTable()->isRegistered());
  // The first start had no failure and added no sleep, so the total is the restart's alone; its
  // wait is 1 second, against 5 in the initial start.
  EXPECT_EQ(g_slept.load(), 1000000);  // one 1-second wait of the session's restart
  EXPECT_EQ(log, (std::vector<std::string>{"two+", "three+"}));
  // The resource manager's hook hears every state.
  EXPECT_EQ(cp.hooks, (std::vector<int>{RM_RMC_DISCONNECTED, RM_RMC_RECOVERY_COMPLETE, RM_RMC_CONNECTED}));

  // A restart that fails stays on this side of the RM API's thread.
  stubConnectionChangedRmcpGbl(static_cast<RMRmcp*>(&cp), RM_RMC_DISCONNECTED);
  log.clear();
  mc_test_fail_starts(4, 1);
  EXPECT_NO_THROW(stubConnectionChangedRmcpGbl(static_cast<RMRmcp*>(&cp), RM_RMC_CONNECTED));
  EXPECT_FALSE(s->isSessionConnected());
  EXPECT_FALSE(cp.getNodeTable()->isRegistered());
  // The listeners hear of the connected state even though the session's restart failed.
  EXPECT_EQ(log, (std::vector<std::string>{"two+", "three+"}));
  EXPECT_EQ(cp.hooks.size(), 5u);
}

TEST_F(RMRmcpGblTest, LookupsBeforeTheStartAnswerFixedValues) {
  // `connectSubsystems` is not called, so no node table exists: numbers are answered with -1, ids
  // and counts with 0, names with null.
  TestGbl cp;
  EXPECT_EQ(cp.getRMSession(), nullptr);
  EXPECT_EQ(cp.getNumNodes(), 0u);
  EXPECT_EQ(cp.lookupNodeId(1), 0u);
  EXPECT_EQ(cp.lookupNodeNumber(uint64_t{1}), -1);
  EXPECT_EQ(cp.lookupNodeName(1), nullptr);
  EXPECT_EQ(cp.lookupNodeName(uint64_t{1}), nullptr);
  EXPECT_EQ(cp.lookupNodeNumberAtIndex(0), -1);
  EXPECT_EQ(cp.lookupNodeIdAtIndex(0), 0u);
  EXPECT_EQ(cp.lookupNodeNameAtIndex(0), nullptr);
  EXPECT_EQ(pRMDefaultClassAction, &defaultRMFGClassAction);
  // The scheduler exists on demand, once.
  RMSchedule* sch = cp.getScheduler();
  EXPECT_NE(sch, nullptr);
  EXPECT_EQ(cp.getScheduler(), sch);
  // The scheduler was brought up by `getScheduler` alone, so the test stops it before the control
  // point goes away.
  cp.stopScheduler();
}

}  // namespace
