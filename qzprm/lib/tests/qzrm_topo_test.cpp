/*
 * Drives the client routine table against a scripted topology daemon running in this process. The
 * socket path goes into HB_SERVER_SOCKET before any request is made through the table, and the
 * daemon is given its routes before they are read. The client is terminated before the daemon
 * stops.
 */
#include "qzrm_topo.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "TopoDaemon.h"

namespace {

// The table reaches the client: a route and the node number through its
// slots, the client's error number through slot 3.
TEST(PrmTopo, TableSlotsReachTheClient) {
  EXPECT_EQ(pPrmHb, &PrmHb);
  _PrmHbClientRoutines t{};
  ASSERT_EQ(PrmLoadHbClient(&t), 0);
  EXPECT_EQ(reinterpret_cast<void*>(t.ReadIpRoute), reinterpret_cast<void*>(hb_read_ip_route));
  EXPECT_EQ(reinterpret_cast<void*>(t.FreeSecurityInfoKeys),
            reinterpret_cast<void*>(hb_free_security_info_keys));

  char tmpl[] = "/tmp/prmtopoXXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string dir = tmpl, sock = dir + "/server_socket";
  setenv("HB_SERVER_SOCKET", sock.c_str(), 1);
  topsvcs::Script s;
  s.localNode = 1;
  s.maxNodes = 4;
  s.adaptersPerNode = 1;
  for (uint32_t n = 0; n < 4; ++n) s.adapters.push_back(topsvcs::makeAdapter(n, 0x0A000000 + n, 0, "e"));
  topsvcs::TopoDaemon d;
  ASSERT_TRUE(d.start(sock, s));
  d.setRoute(2, {topsvcs::v4Mapped(0x0A000002)});
  // Node 3 gets an empty route with the third argument set: ReadIpRoute then fails and GetErrno
  // gives 49, while ReadRoute for the same node still succeeds.
  d.setRoute(3, {}, true);
  ASSERT_EQ(PrmLoadHbClient(pPrmHb), 0);
  Hb_Node_Number me = -1;
  ASSERT_EQ(pPrmHb->GetMyNodeNumber(&me), Hb_Success);
  EXPECT_EQ(me, 1);
  Hb_Source_Route r{};
  uint16_t len = 0;
  ASSERT_EQ(pPrmHb->ReadIpRoute(2, &r, &len), Hb_Success);
  EXPECT_EQ(len, 1);
  EXPECT_EQ(pPrmHb->ReadIpRoute(3, &r, &len), Hb_Failure);
  EXPECT_EQ(pPrmHb->GetErrno(), 49);
  EXPECT_EQ(pPrmHb->ReadRoute(3, &r, &len), Hb_Success);
  hb_terminate();
  d.stop();
  ASSERT_EQ(system(("rm -rf " + dir).c_str()), 0);
}

}  // namespace
