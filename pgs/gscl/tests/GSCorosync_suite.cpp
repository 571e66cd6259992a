// libqz_gscl over real Corosync: scripted clients (gscl_probe) in the nodes
// of one 3-node test bed shared by every test here.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Testbed.h"
#include "TestbedProbe.h"

using namespace std::chrono;
using qel::testbed::Testbed;

namespace {

// One probe process at a cluster level (the setup's argument count follows it).
class Probe : public qel::testbed::Probe {
 public:
  Probe(Testbed& bed, int node, const std::string& name, const std::string& level = "2.3.0.10")
      : qel::testbed::Probe(bed, node, name, {"/usr/bin/env", "QZ_CU_VRMF=" + level, GSCL_PROBE}) {}
};

#define AWAIT TESTBED_AWAIT

class GSCorosync : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!qel::testbed::available(&why_)) return;
    bed_ = std::make_unique<Testbed>(3);
    if (!bed_->waitRing(3, seconds(20))) why_ = "ring did not form";
  }
  static void TearDownTestSuite() { bed_.reset(); }
  // A bed that cannot run skips (fails as root); one that runs but does not
  // form its ring fails.
  void SetUp() override {
    if (!bed_ && ::geteuid() == 0) FAIL() << "the test bed cannot run as root: " << why_;
    if (!bed_) GTEST_SKIP() << why_;
    ASSERT_TRUE(why_.empty()) << why_;
  }
  static std::unique_ptr<Testbed> bed_;
  static std::string why_;
};
std::unique_ptr<Testbed> GSCorosync::bed_;
std::string GSCorosync::why_;

TEST_F(GSCorosync, ProvidersInTwoProcessesJoinVoteSendCollideAndRoutePastIdleClients) {
  // Setup takes 7 arguments up to level 2.3.0.9, 8 above it.
  Probe a(*bed_, 1, "a", "2.3.0.9"), c(*bed_, 2, "c", "2.3.0.10");
  AWAIT(a, "SETUP rc=0 count=7");
  AWAIT(c, "SETUP rc=0 count=8");
  a.cmd("node");
  AWAIT(a, "RC node 0 node=1");

  a.cmd("join 1 G n 1");
  a.cmd("wait 1");
  AWAIT(a, "WAIT 1 rc=2 type=4 proto=1 state=2 members=1");
  c.cmd("join 1 G n 1");
  AWAIT(a, "NPHASE 1 proto=1", "changing=[2.1]");
  c.cmd("wait 1");
  AWAIT(c, "WAIT 1 rc=2 type=4 proto=1 state=2 members=2");
  AWAIT(a, "APPROVED 1 proto=1", "members=[1.1,2.1]");

  // The dispatch thread may run the approval before the request is
  // recorded; the wait still ends with it.
  a.cmd("state 1 hello n");
  a.cmd("wait 1");
  AWAIT(c, "NPHASE 1 proto=5", "state=hello");
  AWAIT(a, "WAIT 1 rc=2 type=4 proto=5");
  AWAIT(c, "APPROVED 1 proto=5", "current=hello");

  c.cmd("send 1 ping 1");
  c.cmd("wait 1");
  AWAIT(c, "WAIT 1 rc=2 type=4 proto=6");
  AWAIT(a, "APPROVED 1 proto=6", "msg=ping");

  // A proposal while another runs answers HA_GS_COLLIDE.
  a.cmd("autovote 1 off");
  AWAIT(a, "RC autovote off");
  a.cmd("state 1 v2 n");
  AWAIT(c, "NPHASE 1 proto=5", "state=v2");
  c.cmd("state 1 v3 n");
  AWAIT(c, "RC state 16");
  a.cmd("vote 1 approve");
  AWAIT(a, "APPROVED 1 proto=5", "current=v2");
  AWAIT(c, "APPROVED 1 proto=5", "current=v2");
  // Commands to two probes race; the goodbye must find a voting again.
  a.cmd("autovote 1 on");
  AWAIT(a, "RC autovote on");

  // After a goodbye the old client is idle; a new one on the same group
  // and instance gets the notifications.
  c.cmd("goodbye 1");
  AWAIT(c, "RC goodbye 0 state=0");
  AWAIT(a, "APPROVED 1", "members=[1.1]");
  size_t mark = c.output().size();
  c.cmd("join 2 G n 1");
  c.cmd("wait 2");
  AWAIT(c, "WAIT 2 rc=2 type=4 proto=1 state=2 members=2");
  a.cmd("send 1 again 1");
  AWAIT(c, "APPROVED 2 proto=6", "msg=again");
  std::string after = c.output().substr(mark);
  EXPECT_EQ(std::string::npos, after.find("APPROVED 1 ")) << after;
  EXPECT_EQ(std::string::npos, after.find("NPHASE 1 ")) << after;
}

TEST_F(GSCorosync, UnknownTokensAreTracedAndDropped) {
  Probe a(*bed_, 1, "u1"), c(*bed_, 2, "u2");
  AWAIT(a, "SETUP rc=0");
  AWAIT(c, "SETUP rc=0");
  a.cmd("rawjoin U");
  std::string rc = a.await({"RC rawjoin 0 tok="});
  ASSERT_FALSE(rc.empty()) << a.output();
  std::string tok = rc.substr(rc.find("tok=") + 4);
  AWAIT(a, "TRACE stub_approvedCb provider_token=" + tok + " not found");
  c.cmd("join 1 U 1 1");
  c.cmd("wait 1");
  AWAIT(c, "WAIT 1 rc=2 type=4 proto=1 state=2 members=2");
  AWAIT(a, "TRACE stub_approvedCb provider_token=" + tok + " not found");
  a.cmd("node");
  AWAIT(a, "RC node 0 node=1");
}

// Last: takes node 3's Corosync down and back.
TEST_F(GSCorosync, HostMembershipDeltasAndFailureLeaveWhenANodeDies) {
  Probe s(*bed_, 1, "s"), a(*bed_, 2, "f2"), c(*bed_, 3, "f3");
  AWAIT(s, "SETUP rc=0");
  s.cmd("subscribe 1 HostMembership");
  AWAIT(s, "SUB 1 type=8", "full=[1.0,2.0,3.0]");
  // Node addresses come from Corosync's node list.
  s.cmd("addr 1 2");
  AWAIT(s, "RC addr 0 ip=10.239.0.2 byaddr=0 node=2");
  s.cmd("addr 1 7");
  AWAIT(s, "RC addr 28 ip=-");
  AWAIT(a, "SETUP rc=0");
  AWAIT(c, "SETUP rc=0");
  a.cmd("join 1 F 1 1");
  AWAIT(a, "APPROVED 1 proto=1", "members=[2.1]");
  c.cmd("join 1 F 1 1");
  AWAIT(c, "APPROVED 1 proto=1", "members=[2.1,3.1]");
  AWAIT(a, "APPROVED 1 proto=1", "members=[2.1,3.1]");

  bed_->killCorosync(3);
  AWAIT(a, "APPROVED 1 proto=2", "members=[2.1]", "changing=[3.1]");
  AWAIT(s, "SUB 1 type=4", "full=[1.0,2.0]", "changing=[3.0]");
  AWAIT(c, "ANNOUNCE 1 summary=512");
  bed_->startCorosync(3);
  AWAIT(s, "SUB 1 type=2", "full=[1.0,2.0,3.0]", "changing=[3.0]");
  // The 8-argument setup's domain callback heard the first list, the loss and the return.
  std::string out = s.output();
  size_t events = 0;
  for (size_t at = 0; (at = out.find("stub_domain_control_cb() domain_event=4 LEAVE", at)) != std::string::npos; ++at)
    ++events;
  EXPECT_GE(events, 3u) << out;
}

}  // namespace
