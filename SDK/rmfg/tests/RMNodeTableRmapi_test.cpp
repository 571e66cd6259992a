// The peer-domain resource manager started as its daemon starts it: the
// group services controller, the session and the node table, then the RM
// API through its own start (no override) against the fake RMC daemon in a
// private /var/qz. Needs root.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "GSDebug.h"
#include "RMNodeTable.h"
#include "RMRmcpGbl.h"
#include "ha_gs_testhooks.h"
#include "qz_cu_ext.h"
#include "qz_mc_rmac.h"
#include "rm_test_support.h"
#include "rmcd_support.h"

using namespace kelvo_rmf3v;
namespace fs = std::filesystem;

namespace {

// The daemon's own start of the RM API: only the cluster tree is left out.
struct LiveGbl final : RMRmcpGbl {
  LiveGbl() : RMRmcpGbl("RMT", 0x50021, nullptr, 0, RMRMCP_NO_CLUSTER_TREE | RMRMCP_DEFER_RMAPI) {}
};

struct Listener : RMNodeTableNotify {
  std::vector<uint64_t> added;
  void nodesAdded(uint64_t* ids, uint32_t n) override { added.insert(added.end(), ids, ids + n); }
  void nodesRemoved(uint64_t*, uint32_t) override {}
};

TEST(RMNodeTableRmapi, ThePeerDomainRMStartsThroughTheRealRMApiStart) {
  if (!rmtest::kEntered) {
    ASSERT_NE(geteuid(), 0u) << "the private mount namespace was refused to root";
    GTEST_SKIP() << "needs root for a private mount namespace";
  }
  rmtest::freshTrees();
  cu_assume_utf8_1();
  rmtest::ClassSpec c;
  c.id = 7;
  c.name = "Kv.Pd";
  rmtest::installRM("RMT", 0x21, {c});
  gsx_reset();
  gsx_use_inprocess(1, 1);
  const unsigned hosts[] = {1, 2};
  gsx_set_hosts(hosts, 2);
  GSSetDebugLevel(0);
  mc_test_reset();
  std::ofstream("/var/qz/nodes") << "a 1 0x1111 1 alpha\nb 2 0x2222 0 beta\n";
  mc_test_set_node_file("/var/qz/nodes");

  rmtest::Daemon daemon;
  ASSERT_TRUE(daemon.start("hello 1 0\nclosed\nend\n"));
  {
    LiveGbl cp;
    ASSERT_EQ(cp.getLibToken(), nullptr);
    cp.connectSubsystems(nullptr, 1);
    EXPECT_NE(cp.getLibToken(), nullptr);  // the RM API instance is up
    cp.start(nullptr);
    ASSERT_TRUE(rmtest::eventually([] { return qel::testsupport::readFile(rmtest::kLog).find("connected") != std::string::npos; }));
    EXPECT_NE(qel::testsupport::readFile(rmtest::kLog).find("name=RMT"), std::string::npos) << qel::testsupport::readFile(rmtest::kLog);

    // The table the start built answers the control point's lookups and
    // follows the monitoring daemon's events.
    RMNodeTable* t = cp.getNodeTable();
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(t->isRegistered());
    EXPECT_EQ(cp.getNumNodes(), 2u);
    EXPECT_EQ(cp.lookupNodeNumber(uint64_t{0x2222}), 2);
    EXPECT_STREQ(cp.lookupNodeName(1), "alpha");
    Listener l;
    t->regNodeTableChanges(&l);
    std::ofstream("/var/qz/nodes.next") << "a 1 0x1111 1 alpha\nb 2 0x2222 0 beta\nc 3 0x3333 1 gamma\n";
    fs::rename("/var/qz/nodes.next", "/var/qz/nodes");
    mc_test_nodes_changed();
    EXPECT_TRUE(rmtest::eventually([&] { return cp.lookupNodeNumber(uint64_t{0x3333}) == 3; }));
    t->unregNodeTableChanges(&l);
    EXPECT_EQ(l.added, (std::vector<uint64_t>{0x3333}));
  }  // the RM API instance ends with the control point
  std::string log = daemon.finish();
  EXPECT_NE(log.find("closed by the RM"), std::string::npos) << log;
  mc_test_reset();
  EXPECT_EQ(mc_test_live_responses(), 0);
  gsx_reset();
}

}  // namespace
