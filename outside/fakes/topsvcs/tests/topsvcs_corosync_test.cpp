// The Corosync-fed topology daemon on a three-node bed: routes follow the
// membership, so a node whose Corosync is killed loses its route.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "files.h"
#include "Testbed.h"
#include "TestbedProbe.h"
#include "hb_client.h"
#include "hb_route.h"

using namespace std::chrono;
using qel::testbed::Testbed;

namespace {

bool waitFor(const std::function<bool()>& cond, milliseconds limit) {
  auto end = steady_clock::now() + limit;
  while (!cond()) {
    if (steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(milliseconds(50));
  }
  return true;
}

using qel::testsupport::readFile;

TEST(TopsvcsCorosync, RoutesFollowTheMembership) {
  TESTBED_SKIP_UNLESS_AVAILABLE();
  Testbed bed(3);
  ASSERT_TRUE(bed.waitRing(3, seconds(20)));
  std::vector<std::string> outs;
  for (int n = 1; n <= 3; ++n) {
    outs.push_back(bed.nodeDir(n) + "/topsvcs.out");
    bed.run(n, {TOPSVCS_PROGRAM, "--corosync", "--socket", bed.nodeDir(n) + "/server_socket"},
            outs.back());
  }
  for (auto& o : outs)
    ASSERT_TRUE(waitFor([&] { return readFile(o).find("ready") != std::string::npos; }, seconds(10)))
        << readFile(o);

  // Node 1's view, read from outside its network namespace (the socket and
  // the System V objects are not bound to it).
  setenv("HB_SERVER_SOCKET", (bed.nodeDir(1) + "/server_socket").c_str(), 1);
  ASSERT_EQ(hb_init(), Hb_Success) << hb_get_errno();
  Hb_Node_Number me = -1;
  hb_get_my_node_number(&me);
  EXPECT_EQ(me, 1);
  int nodes = 0;
  hb_get_number_of_configured_nodes(&nodes);
  EXPECT_EQ(nodes, 3);
  Hb_Source_Route r{};
  uint16_t len = 0;
  auto routed = [&](int node) { return hb_read_ip_route(node, &r, &len) == Hb_Success; };
  ASSERT_TRUE(waitFor([&] { return routed(2) && routed(3); }, seconds(10)));
  EXPECT_EQ(len, 1);
  in_addr a{};
  ASSERT_EQ(inet_pton(AF_INET, bed.address(3).c_str(), &a), 1);
  EXPECT_EQ(r.hops[0].u.v4.v4_in_v6_ipv4, a.s_addr);

  bed.killCorosync(3);
  ASSERT_TRUE(waitFor([&] { return !routed(3); }, seconds(15)));
  EXPECT_EQ(hb_get_errno(), 6);
  EXPECT_TRUE(routed(2));
  hb_terminate();
}

}  // namespace
