// libha_gs_r.so over real Corosync: scripted clients (ha_gs_probe) in the
// nodes of a test bed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "Testbed.h"
#include "TestbedProbe.h"

using namespace std::chrono;
using qel::testbed::Testbed;

namespace {

// Runs ha_gs_probe clients on the nodes of a test bed, sends them commands and waits for the lines
// they print. Each test first waits for the Corosync ring and for the probes' SETUP lines, then
// alternates cmd and AWAIT, so that one step is known to be finished before the next depends on
// it. Providers appear as node.instance, so [1.1,2.1] is instance 1 on nodes 1 and 2.
class Probe : public qel::testbed::Probe {
 public:
  Probe(Testbed& bed, int node, const std::string& name) : qel::testbed::Probe(bed, node, name, {HA_GS_PROBE}) {}
};

#define AWAIT TESTBED_AWAIT

std::unique_ptr<Testbed> bed(int nodes) {
  auto b = std::make_unique<Testbed>(nodes);
  // A ring that has not formed within 20 seconds yields null, which the tests turn into a failure
  // with a message.
  if (!b->waitRing(nodes, seconds(20))) return nullptr;
  return b;
}

TEST(HaGsCorosync, ProvidersInTwoProcessesJoinVoteSendAndCollide) {
  TESTBED_SKIP_UNLESS_AVAILABLE();
  auto b = bed(2);
  ASSERT_TRUE(b) << "ring did not form";
  Probe a(*b, 1, "a"), c(*b, 2, "c");
  AWAIT(a, "SETUP rc=0");
  AWAIT(c, "SETUP rc=0");
  a.cmd("node");
  AWAIT(a, "node=1");
  // The automatic vote is set before the join, so it is in place when the first n-phase
  // notification for token 1 arrives.
  a.cmd("autovote 1 approve");
  a.cmd("join G n");
  AWAIT(a, "RC join 0 tok=1");
  AWAIT(a, "APPROVED tok=1 proto=1", "members=[1.1]");
  c.cmd("autovote 1 approve");
  c.cmd("join G n");
  AWAIT(c, "NPHASE tok=1 proto=1");
  AWAIT(a, "NPHASE tok=1 proto=1", "changing=[2.1]");
  AWAIT(a, "APPROVED tok=1 proto=1", "members=[1.1,2.1]");
  AWAIT(c, "APPROVED tok=1 proto=1", "members=[1.1,2.1]");

  a.cmd("state 1 hello n");
  AWAIT(a, "RC state 0");
  AWAIT(c, "NPHASE tok=1 proto=5", "state=hello");
  AWAIT(c, "APPROVED tok=1 proto=5", "current=hello");
  AWAIT(a, "APPROVED tok=1 proto=5", "current=hello");

  // A one-phase message needs no vote, so the approval is the first thing to wait for.
  c.cmd("send 1 ping 1");
  AWAIT(a, "APPROVED tok=1 proto=6", "msg=ping");
  AWAIT(c, "APPROVED tok=1 proto=6", "msg=ping");

  // A proposal while another runs answers HA_GS_COLLIDE.
  a.cmd("autovote 1 off");
  a.cmd("state 1 v2 n");
  AWAIT(c, "NPHASE tok=1 proto=5", "state=v2");
  c.cmd("state 1 v3 n");
  AWAIT(c, "RC state 16");
  a.cmd("vote 1 approve");
  AWAIT(a, "APPROVED tok=1 proto=5", "current=v2");
  AWAIT(c, "APPROVED tok=1 proto=5", "current=v2");
  a.cmd("quit");
  AWAIT(a, "BYE");
  // The process that quit leaves the group as a failure.
  AWAIT(c, "APPROVED tok=1 proto=2", "members=[2.1]");
}

TEST(HaGsCorosync, HostMembershipDeltasAndFailureLeaveWhenANodeDies) {
  TESTBED_SKIP_UNLESS_AVAILABLE();
  auto b = bed(3);
  ASSERT_TRUE(b) << "ring did not form";
  Probe s(*b, 1, "s"), a(*b, 2, "a"), c(*b, 3, "c");
  AWAIT(s, "SETUP rc=0");
  s.cmd("subscribe HostMembership");
  // Hosts are listed with instance 0, unlike the providers of a group.
  AWAIT(s, "SUB tok=1 type=8", "full=[1.0,2.0,3.0]");
  AWAIT(a, "SETUP rc=0");
  AWAIT(c, "SETUP rc=0");
  a.cmd("join F 1");
  AWAIT(a, "APPROVED tok=1 proto=1", "members=[2.1]");
  c.cmd("join F 1");
  AWAIT(c, "APPROVED tok=1 proto=1", "members=[2.1,3.1]");
  AWAIT(a, "APPROVED tok=1 proto=1", "members=[2.1,3.1]");

  auto t0 = steady_clock::now();
  b->killCorosync(3);
  AWAIT(a, "APPROVED tok=1 proto=2", "members=[2.1]", "changing=[3.1]");
  auto failed = duration_cast<milliseconds>(steady_clock::now() - t0).count();
  AWAIT(s, "SUB tok=1 type=4", "full=[1.0,2.0]", "changing=[3.0]");
  // c runs on the node whose Corosync was killed: its process lives on and hears of the loss
  // through an announcement.
  AWAIT(c, "ANNOUNCE tok=1 summary=512");
  b->startCorosync(3);
  AWAIT(s, "SUB tok=1 type=2", "full=[1.0,2.0,3.0]", "changing=[3.0]");
  std::printf("failure leave seen %lld ms after the kill\n", static_cast<long long>(failed));
}

}  // namespace
