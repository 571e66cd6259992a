// Reliable messaging on the three-node bed with Corosync-fed topology
// daemons: once a node's Corosync is killed its route goes, and a send to
// it with PRM_NODEDOWN gives up with EHOSTUNREACH.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <vector>

#include "files.h"
#include "Testbed.h"
#include "TestbedProbe.h"
#include "qzrm_prm.h"

using namespace std::chrono;
using qel::testbed::Testbed;

namespace {

std::vector<PrmResult_t> results;
void onResult(PrmResult_t r) { results.push_back(r); }

bool waitFor(const std::function<bool()>& cond, milliseconds limit) {
  auto end = steady_clock::now() + limit;
  while (!cond()) {
    if (steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(milliseconds(50));
  }
  return true;
}

using qel::testsupport::readFile;

// A UDP socket made inside the network namespace of the process pid,
// bound to addr:port there; the calling thread returns to its own.
int socketIn(pid_t pid, const std::string& addr, uint16_t port) {
  int self = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
  int ns = open(("/proc/" + std::to_string(pid) + "/ns/net").c_str(), O_RDONLY | O_CLOEXEC);
  int s = -1;
  if (self >= 0 && ns >= 0 && setns(ns, CLONE_NEWNET) == 0) {
    s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, addr.c_str(), &a.sin_addr);
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      close(s);
      s = -1;
    }
    if (setns(self, CLONE_NEWNET) != 0) abort();
  }
  if (self >= 0) close(self);
  if (ns >= 0) close(ns);
  return s;
}

TEST(PrmBed, KilledNodeLosesItsRouteAndSendsGiveUp) {
  TESTBED_SKIP_UNLESS_AVAILABLE();
  Testbed bed(3);
  ASSERT_TRUE(bed.waitRing(3, seconds(20)));
  std::vector<std::string> outs;
  for (int n = 1; n <= 3; ++n) {
    outs.push_back(bed.nodeDir(n) + "/topsvcs.out");
    bed.run(n, {TOPSVCS_PROGRAM, "--corosync", "--socket", bed.nodeDir(n) + "/server_socket"}, outs.back());
  }
  for (auto& o : outs)
    ASSERT_TRUE(waitFor([&] { return readFile(o).find("ready") != std::string::npos; }, seconds(10))) << readFile(o);

  setenv("HB_SERVER_SOCKET", (bed.nodeDir(1) + "/server_socket").c_str(), 1);
  int rs = socketIn(bed.corosyncPid(1), bed.address(1), 7000);
  ASSERT_GE(rs, 0);
  ASSERT_EQ(PrmInit("bed=7000", onResult, &rs, nullptr), 0) << PrmErrno;
  EXPECT_EQ(PrmCb.ThisNode, 1);
  ASSERT_EQ(PrmSet(-200000, 1000, 0, 1), 0);

  // While node 3 is up its route is read and a SYN goes to its address.
  in_addr a3{};
  ASSERT_EQ(inet_pton(AF_INET, bed.address(3).c_str(), &a3), 1);
  ASSERT_TRUE(waitFor([&] {
    static char m[] = "up";
    PrmPurge(1);
    PrmSendTo(3, m, 2, 1, PRM_NODEDOWN);
    return PrmNodeData[3].NodeCB.Sinaddr.u.sin.sin_addr.s_addr == a3.s_addr &&
           PrmNodeData[3].NodeCB.Unreachable == 0;
  }, seconds(10)));
  ASSERT_EQ(PrmPurge(1), 0);
  EXPECT_TRUE(results.empty());

  bed.killCorosync(3);
  static char m[] = "down";
  ASSERT_TRUE(waitFor([&] {
    PrmPurge(2);
    PrmSendTo(3, m, 4, 2, PRM_NODEDOWN);
    return PrmNodeData[3].NodeCB.Unreachable == 1;
  }, seconds(20)));
  EXPECT_EQ(PrmErrno, EHOSTUNREACH);
  ASSERT_TRUE(waitFor([&] {
    timeval t = PrmNextTime();
    if (t.tv_sec == 0 && t.tv_usec == 0) PrmRetry();
    return !results.empty();
  }, seconds(5)));
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].Node, 3);
  EXPECT_EQ(results[0].ApplHandle, 2);
  EXPECT_EQ(results[0].RC, -1);
  EXPECT_EQ(results[0].Errno, EHOSTUNREACH);
  EXPECT_EQ(PrmGiveUp(results[0], 1), 0);
  EXPECT_EQ(PrmMessages(), 0);
}

}  // namespace
