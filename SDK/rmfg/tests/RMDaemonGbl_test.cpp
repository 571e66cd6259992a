// The peer-domain lines of the long status report and the default class
// action, over update objects in a private /var/qz (needs root).
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "control/RMRccp.h"
#include "RMRmcpGbl.h"
#include "update/RMVerUpd.h"
#include "qz_mc_rmac.h"
#include "rm_test_support.h"

namespace kelvo_rmf3v {
struct RMRmcpGblTestPeer {
  static RMRmcpGblData& data(RMRmcpGbl& r) { return *r.pItsData; }
};
}  // namespace kelvo_rmf3v

namespace {

using namespace kelvo_rmf3v;
namespace fs = std::filesystem;

constexpr int kLocal = RMRMCP_NO_CLUSTER_TREE | RMRMCP_DEFER_RMAPI;
char gFile[] = "/var/qz/%s/status.conf";

struct Cp final : RMRmcpGbl {
  Cp() : RMRmcpGbl("RMT", 1, nullptr, 0, kLocal) {}
};

struct Rccp : RMRccp {
  Rccp(RMRmcp* r, const char* name, uint16_t id) : RMRccp(r, name, id) {}
};

// An update group as the status report and the class action see it.
struct Group final : RMVerUpd, RMUpdateGroupFace {
  Group(RMVuObject* list, RMRmcp* r, int proposedNodes)
      : RMVerUpd(list, 1, r, "IW", "grp"), proposedNodes(proposedNodes) {}
  const char* getGroupName() override { return "RMT.grp"; }
  int getMemberCount() override { return 3; }
  int getQuorumMemberCount() override { return 2; }
  int getProposedNodeCount() override { return proposedNodes; }
  int getProposedMemberCount() override { return 3; }
  uint64_t getGroupLeaderNodeId() override { return 0x2222; }
  int getGroupLeaderNodeNum() override { return 2; }
  void quorumSetCoordination(RMActionResponse*, int actionId, qz_structured_data_t*) override {
    lastAction = actionId;
  }
  int proposedNodes;
  int lastAction = 0;
};

class StatusRoot : public testing::Test {
 protected:
  void SetUp() override {
    if (!rmtest::kEntered) GTEST_SKIP() << "needs root for a private mount namespace";
    rmtest::freshTrees();
    fs::create_directories("/var/qz/IW/registry/local_tree");
    mc_test_reset();
    std::ofstream("/var/qz/nodes") << "a 1 0x1111 1 alpha\nb 2 0x2222 0 beta\n";
    mc_test_set_node_file("/var/qz/nodes");
  }
  void TearDown() override { mc_test_reset(); }
  std::string status() {
    std::string out;
    RMOutputGroupStatus([&](const char* line) { out += line; });
    return out;
  }
  RMVuObject list[1] = {{1, 1, gFile}};
};

TEST_F(StatusRoot, GroupAndClassLinesWithSharedObjectsReportedOnce) {
  Cp cp;
  RMRmcpGblData& d = RMRmcpGblTestPeer::data(cp);
  EXPECT_EQ(status(), "");  // no node table, no class with an update object
  d.pItsRMSession = new kelvo_rmf::RMSession(nullptr, MC_SESSION_OPTS_SR_SCOPE, 0, 657);
  d.pItsNodeTable = new RMNodeTable(&cp);

  // Listed newest first: Kv.G, Kv.P, Kv.Q (Kv.P's object), Kv.N (none).
  new Rccp(&cp, "Kv.N", 1);
  auto* q = new Rccp(&cp, "Kv.Q", 2);
  auto* p = new Rccp(&cp, "Kv.P", 3);
  auto* g = new Rccp(&cp, "Kv.G", 4);
  auto* plain = new RMVerUpd(list, 1, &cp, "IW", "plain");
  auto* group = new Group(list, &cp, 2);
  p->setVerUpd(plain);
  q->setVerUpd(plain);
  g->setVerUpd(group);
  const std::string want =
      "PeerNodes: 2\n"
      "QuorumNodes: 1\n\n"
      "Group RMT.grp:\n"
      "   ConfigVersion: 0x0\n"
      "   Providers: 3\n"
      "   QuorumMembers: 2\n"
      "   ProposedQuorumNodeCount: 2\n"
      "   ProposedMembers: 3\n"
      "   Group Leader: beta, 0x2222, 2\n"
      "\n"
      "Class Kv.P:\n"
      "   ConfigVersion: 0x0\n"
      "\n";
  EXPECT_EQ(status(), want);
  // Without a proposal the two proposal lines go.
  group->proposedNodes = 0;
  std::string s = status();
  EXPECT_EQ(s.find("Proposed"), std::string::npos) << s;

  // The quorum coordination actions go to the class's update group.
  defaultRMFGClassAction(g, nullptr, 0x7FFFFFFD, nullptr);
  EXPECT_EQ(group->lastAction, 0x7FFFFFFD);
  defaultRMFGClassAction(g, nullptr, 0x7FFFFFFE, nullptr);
  EXPECT_EQ(group->lastAction, 0x7FFFFFFE);
}

TEST_F(StatusRoot, AtMost64ClassesAreListed) {
  Cp cp;
  RMVerUpd* objects[65];
  for (int i = 0; i < 65; ++i) {
    std::string name = "Kv.C" + std::to_string(i);
    auto* r = new Rccp(&cp, name.c_str(), uint16_t(10 + i));
    std::string sub = "s" + std::to_string(i);
    objects[i] = new RMVerUpd(list, 1, &cp, "IW", sub.c_str());
    r->setVerUpd(objects[i]);
  }
  std::string s = status();
  size_t n = 0;
  for (size_t at = s.find("Class "); at != std::string::npos; at = s.find("Class ", at + 1)) ++n;
  EXPECT_EQ(n, 64u);
  EXPECT_EQ(s.find("Class Kv.C0:\n"), std::string::npos);  // the oldest is listed last, so left out
  EXPECT_NE(s.find("Class Kv.C1:\n   ConfigVersion: 0x0\n\n"), std::string::npos);
  EXPECT_EQ(s.find("PeerNodes"), std::string::npos);
}

}  // namespace
