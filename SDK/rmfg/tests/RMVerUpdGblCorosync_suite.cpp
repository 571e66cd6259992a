// Peer-domain replication over real Corosync: one scripted resource manager
// (rmvu_probe) with its update group over one replicated table in each node
// of a 4-node test bed, and one with aggregate resources (rmag_probe). One bed serves every test; each test first brings
// the domain to the nodes and resource managers it needs.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Testbed.h"
#include "TestbedProbe.h"

using namespace std::chrono;
using qel::testbed::Testbed;

namespace {

constexpr int kNodes = 4;

class Probe : public qel::testbed::Probe {
 public:
  Probe(Testbed& bed, int node, const std::string& name, const std::string& nodeFile,
        const char* program = RMVU_PROBE, const std::string& claimedId = "")
      : qel::testbed::Probe(bed, node, name, args(bed, node, nodeFile, program, claimedId)) {}

  static std::vector<std::string> args(Testbed& bed, int node, const std::string& nodeFile, const char* program,
                                       const std::string& claimedId) {
    std::vector<std::string> a{program, nodeFile, std::to_string(node), bed.nodeDir(node) + "/var"};
    if (!claimedId.empty()) a.push_back(claimedId);
    return a;
  }
  // Sends cmd and returns its answer (the next line starting with want).
  std::string ask(const std::string& cmd, const std::string& want, milliseconds limit = seconds(10)) {
    this->cmd(cmd);
    return await({want}, limit);
  }
  // Asks again until the answer holds every part; false after the limit.
  bool poll(const std::string& cmd, const std::string& want, const std::vector<std::string>& parts,
            milliseconds limit = seconds(20)) {
    auto end = steady_clock::now() + limit;
    while (steady_clock::now() < end) {
      std::string l = ask(cmd, want, seconds(5));
      bool all = !l.empty();
      for (const auto& p : parts) all = all && l.find(p) != std::string::npos;
      if (all) return true;
      std::this_thread::sleep_for(milliseconds(100));
    }
    return false;
  }
};

// The bed's node fixture: "Vantor.PeerNode" resources of nodes 1..n, all
// quorum nodes, named nodeN with id 0xN000.
void writeNodes(const std::string& path, int nodes) {
  std::string text;
  for (int i = 1; i <= nodes; ++i)
    text += "n" + std::to_string(i) + " " + std::to_string(i) + " 0x" + std::to_string(i) + "000 1 node" +
            std::to_string(i) + "\n";
  std::string next = path + ".next";
  std::ofstream(next) << text;
  std::rename(next.c_str(), path.c_str());
}

// The value of " name=value" in an answer line.
std::string field(const std::string& line, const std::string& name) {
  size_t at = line.find(" " + name + "=");
  if (at == std::string::npos) return "";
  at += name.size() + 2;
  return line.substr(at, line.find(' ', at) - at);
}

// True once the probe has written a line holding text (at any time).
bool said(qel::testbed::Probe& p, const std::string& text, milliseconds limit = seconds(5)) {
  auto end = steady_clock::now() + limit;
  for (;;) {
    if (p.output().find(text) != std::string::npos) return true;
    if (steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(milliseconds(20));
  }
}

class RMVerUpdGblCorosync : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string why;
    if (!qel::testbed::available(&why)) {
      skipWhy_ = new std::string(why);
      return;
    }
    bed_ = new Testbed(kNodes);
    if (!bed_->waitRing(kNodes, seconds(20))) {
      failWhy_ = new std::string("ring did not form");
      return;
    }
    nodeFile_ = new std::string(bed_->dir() + "/peer_nodes");
    writeNodes(*nodeFile_, 3);
    domainSize_ = 3;
  }
  static void TearDownTestSuite() {
    for (auto& p : rm_) p.reset();
    delete bed_;
    bed_ = nullptr;
    delete nodeFile_;
    delete skipWhy_;
    skipWhy_ = nullptr;
    delete failWhy_;
    failWhy_ = nullptr;
  }
  // A bed that cannot run skips (fails as root); one that runs but does not
  // form its ring fails.
  void SetUp() override {
    if (skipWhy_ != nullptr && ::geteuid() == 0) FAIL() << "the test bed cannot run as root: " << *skipWhy_;
    if (skipWhy_ != nullptr) GTEST_SKIP() << *skipWhy_;
    ASSERT_EQ(failWhy_, nullptr) << *failWhy_;
  }
  // A failed test shows what every resource manager said.
  void TearDown() override {
    if (!HasFailure()) return;
    for (int n = 1; n <= kNodes; ++n)
      if (running(n)) std::printf("--- node %d:\n%s", n, rm(n).output().c_str());
  }

  Testbed& bed() { return *bed_; }
  Probe& rm(int node) { return *rm_[node]; }
  bool running(int node) { return rm_[node] != nullptr; }

  // Starts node's resource manager (a fresh output file each time) and
  // waits until it has joined the group.
  void start(int node, const std::string& claimedId = "") {
    ASSERT_FALSE(running(node));
    std::string name = "rm" + std::to_string(node) + "-" + std::to_string(++starts_[node]);
    rm_[node] = std::make_unique<Probe>(*bed_, node, name, *nodeFile_, RMVU_PROBE, claimedId);
    std::string l = rm(node).await({"JOINED"}, seconds(30));
    ASSERT_FALSE(l.empty()) << name << " output:\n" << rm(node).output();
  }
  // Leaves the group and ends the process.
  void quit(int node) {
    ASSERT_TRUE(running(node));
    rm(node).cmd("quit");
    std::string l = rm(node).await({"BYE"}, seconds(20));
    EXPECT_FALSE(l.empty()) << rm(node).output();
    bed_->stop(rm(node).pid(), 5000);
    rm_[node].reset();
  }
  // Ends the process at once, inside whatever it is doing.
  void kill(int node) {
    ASSERT_TRUE(running(node));
    bed_->stop(rm(node).pid(), 0);
    rm_[node].reset();
  }
  // Exactly the given resource managers run and all see each other.
  void runOnly(std::initializer_list<int> nodes) {
    for (int n = 1; n <= kNodes; ++n) {
      if (running(n) && std::find(nodes.begin(), nodes.end(), n) == nodes.end()) quit(n);
    }
    for (int n : nodes) {
      if (!running(n)) {
        ASSERT_NO_FATAL_FAILURE(start(n));
      }
    }
    waitMembers(int(nodes.size()));
  }
  void waitMembers(int members) {
    for (int n = 1; n <= kNodes; ++n) {
      if (!running(n)) continue;
      ASSERT_TRUE(rm(n).poll("quorum", "QUORUM", {"members=" + std::to_string(members) + " "}))
          << "node " << n << ":\n"
          << rm(n).output();
    }
  }
  // The node table of every running resource manager holds nodes 1..n.
  void domain(int n) {
    if (domainSize_ == n) return;
    writeNodes(*nodeFile_, n);
    domainSize_ = n;
    for (int i = 1; i <= kNodes; ++i) {
      if (!running(i)) continue;
      ASSERT_FALSE(rm(i).ask("refresh", "REFRESHED").empty());
      ASSERT_TRUE(rm(i).poll("quorum", "QUORUM", {"peers=" + std::to_string(n) + " "})) << rm(i).output();
    }
  }
  std::string rows(int node) { return rm(node).ask("rows", "ROWS"); }
  std::string local(int node) { return field(rm(node).ask("version", "VERSION"), "local"); }
  std::string update(int node, const std::string& key, int value) {
    return rm(node).ask("update " + key + " " + std::to_string(value), "UPDATE", seconds(30));
  }

  static Testbed* bed_;
  static std::string* nodeFile_;
  static std::string* skipWhy_;
  static std::string* failWhy_;
  static int domainSize_;
  static std::unique_ptr<Probe> rm_[kNodes + 1];
  static std::map<int, int> starts_;
};

Testbed* RMVerUpdGblCorosync::bed_ = nullptr;
std::string* RMVerUpdGblCorosync::nodeFile_ = nullptr;
std::string* RMVerUpdGblCorosync::skipWhy_ = nullptr;
std::string* RMVerUpdGblCorosync::failWhy_ = nullptr;
int RMVerUpdGblCorosync::domainSize_ = 0;
std::unique_ptr<Probe> RMVerUpdGblCorosync::rm_[kNodes + 1];
std::map<int, int> RMVerUpdGblCorosync::starts_;

TEST_F(RMVerUpdGblCorosync, AnUpdateOnNodeOneCommitsOnAllThreeWithEqualVersions) {
  ASSERT_NO_FATAL_FAILURE(domain(3));
  ASSERT_NO_FATAL_FAILURE(runOnly({1, 2, 3}));
  std::string before = local(1);
  std::string l = update(1, "alpha", 1);
  ASSERT_NE(l.find("UPDATE ok"), std::string::npos) << l << "\n" << rm(1).output();
  std::string v = field(l, "local");
  EXPECT_NE(v, before);
  std::string want = rows(1);
  EXPECT_NE(want.find("alpha=1"), std::string::npos) << want;
  for (int n : {2, 3}) {
    // The members commit on their own dispatch threads, at about the same
    // time as the sender returns.
    EXPECT_TRUE(rm(n).poll("version", "VERSION", {"local=" + v + " ", "committed=" + v})) << rm(n).output();
    EXPECT_EQ(rows(n), want) << "node " << n;
  }
  // A second one from another node moves every version again.
  l = update(3, "beta", 2);
  ASSERT_NE(l.find("UPDATE ok"), std::string::npos) << l;
  std::string v2 = field(l, "local");
  EXPECT_NE(v2, v);
  for (int n : {1, 2}) EXPECT_TRUE(rm(n).poll("version", "VERSION", {"local=" + v2 + " "})) << rm(n).output();
  EXPECT_EQ(rows(2), rows(3));
  // One update of many rows travels in several pieces.
  l = rm(2).ask("fill big 150", "FILL", seconds(30));
  ASSERT_NE(l.find("FILL ok"), std::string::npos) << l;
  std::string v3 = field(l, "local");
  std::string all = rows(2);
  EXPECT_NE(all.find("big-0149=149"), std::string::npos);
  for (int n : {1, 3}) {
    EXPECT_TRUE(rm(n).poll("version", "VERSION", {"local=" + v3 + " "})) << rm(n).output();
    EXPECT_EQ(rows(n), all) << "node " << n;
  }
}

TEST_F(RMVerUpdGblCorosync, OneMembersRejectionAbortsEverywhereWithOneErrorNamingThatNode) {
  ASSERT_NO_FATAL_FAILURE(domain(3));
  ASSERT_NO_FATAL_FAILURE(runOnly({1, 2, 3}));
  std::map<int, std::string> rowsBefore, versionBefore;
  for (int n : {1, 2, 3}) {
    rowsBefore[n] = rows(n);
    versionBefore[n] = local(n);
  }
  ASSERT_FALSE(rm(2).ask("reject-next", "ARMED").empty());
  std::string l = update(1, "gamma", 3);
  ASSERT_NE(l.find("UPDATE error"), std::string::npos) << l << "\n" << rm(1).output();
  // One composite error, naming node 2 and carrying its failure only.
  EXPECT_NE(l.find("node2"), std::string::npos) << l;
  EXPECT_NE(l.find("reject-next"), std::string::npos) << l;
  EXPECT_EQ(l.find("node1"), std::string::npos) << l;
  EXPECT_EQ(l.find("node3"), std::string::npos) << l;
  EXPECT_NE(l.find("id=0x18027"), std::string::npos) << l;
  for (int n : {1, 2, 3}) {
    EXPECT_EQ(rows(n), rowsBefore[n]) << "node " << n;
    EXPECT_EQ(rows(n).find("gamma"), std::string::npos);
    EXPECT_EQ(local(n), versionBefore[n]) << "node " << n;
  }
  // The group goes on: the next update commits everywhere.
  l = update(1, "gamma", 4);
  ASSERT_NE(l.find("UPDATE ok"), std::string::npos) << l;
  for (int n : {2, 3})
    EXPECT_TRUE(rm(n).poll("rows", "ROWS", {"gamma=4"})) << rm(n).output();
}

TEST_F(RMVerUpdGblCorosync, PiecesOfASenderClaimingAnotherNodesIdAreRefusedByEveryMember) {
  ASSERT_NO_FATAL_FAILURE(domain(3));
  ASSERT_NO_FATAL_FAILURE(runOnly({1, 2}));
  // Node 3's resource manager names an id the domain does not know.
  ASSERT_NO_FATAL_FAILURE(start(3, "9999"));
  ASSERT_NO_FATAL_FAILURE(waitMembers(3));
  std::map<int, std::string> before;
  for (int n : {1, 2, 3}) before[n] = rows(n);
  std::string l = update(3, "forged", 11);
  EXPECT_NE(l.find("UPDATE error"), std::string::npos) << l;
  // Both members refused its piece, each with its own error.
  EXPECT_NE(l.find("node1"), std::string::npos) << l;
  EXPECT_NE(l.find("node2"), std::string::npos) << l;
  for (int n : {1, 2, 3}) EXPECT_EQ(rows(n), before[n]) << "node " << n;
  quit(3);
  // The honest members go on.
  l = update(1, "kappa", 12);
  ASSERT_NE(l.find("UPDATE ok"), std::string::npos) << l;
}

TEST_F(RMVerUpdGblCorosync, ANodeKilledMidProtocolLeavesByFailureAndTheRestConclude) {
  ASSERT_NO_FATAL_FAILURE(domain(3));
  ASSERT_NO_FATAL_FAILURE(runOnly({1, 2, 3}));
  ASSERT_FALSE(rm(3).ask("hold-next", "ARMED").empty());
  rm(1).cmd("update delta 5");
  // Node 3 has the data and sits in its apply: the protocol waits for its vote.
  ASSERT_FALSE(rm(3).await({"HOLDING"}, seconds(20)).empty()) << rm(3).output();
  EXPECT_TRUE(rm(1).await({"UPDATE"}, milliseconds(500)).empty());
  kill(3);
  // Its vote is missing: the failure leave ends the round and node 1's
  // update is committed by the two that are left.
  std::string l = rm(1).await({"UPDATE"}, seconds(30));
  ASSERT_NE(l.find("UPDATE ok"), std::string::npos) << l << "\n" << rm(1).output();
  std::string v = field(l, "local");
  for (int n : {1, 2})
    EXPECT_TRUE(rm(n).poll("quorum", "QUORUM", {"members=2 ", "q=1 "})) << rm(n).output();
  EXPECT_TRUE(rm(2).poll("version", "VERSION", {"local=" + v + " "})) << rm(2).output();
  EXPECT_EQ(rows(2), rows(1));
  EXPECT_NE(rows(2).find("delta=5"), std::string::npos);
  // Back again, node 3 catches up with what it missed.
  ASSERT_NO_FATAL_FAILURE(start(3));
  EXPECT_EQ(local(3), v);
  EXPECT_EQ(rows(3), rows(1));
  ASSERT_NO_FATAL_FAILURE(waitMembers(3));
}

TEST_F(RMVerUpdGblCorosync, AFourthNodeJoinsNegotiatesAndCatchesUp) {
  ASSERT_NO_FATAL_FAILURE(domain(3));
  ASSERT_NO_FATAL_FAILURE(runOnly({1, 2, 3}));
  std::string l = update(2, "epsilon", 6);
  ASSERT_NE(l.find("UPDATE ok"), std::string::npos) << l;
  std::string v = field(l, "local");
  // Node 4 enters the domain with nothing committed.
  ASSERT_NO_FATAL_FAILURE(domain(4));
  ASSERT_NO_FATAL_FAILURE(start(4));
  EXPECT_EQ(local(4), v);
  EXPECT_EQ(rows(4), rows(1));
  EXPECT_NE(rows(4).find("epsilon=6"), std::string::npos);
  ASSERT_NO_FATAL_FAILURE(waitMembers(4));
  // A full member: its own update reaches the three others.
  l = update(4, "zeta", 7);
  ASSERT_NE(l.find("UPDATE ok"), std::string::npos) << l << "\n" << rm(4).output();
  v = field(l, "local");
  for (int n : {1, 2, 3})
    EXPECT_TRUE(rm(n).poll("version", "VERSION", {"local=" + v + " "})) << rm(n).output();
  EXPECT_EQ(rows(1), rows(4));
}

TEST_F(RMVerUpdGblCorosync, AfterADomainRestartTheNewerConfigurationWinsTheNegotiation) {
  ASSERT_NO_FATAL_FAILURE(domain(3));
  ASSERT_NO_FATAL_FAILURE(runOnly({1, 2, 3}));
  quit(3);
  ASSERT_NO_FATAL_FAILURE(waitMembers(2));
  std::string l = update(1, "iota", 10);
  ASSERT_NE(l.find("UPDATE ok"), std::string::npos) << l;
  std::string v = field(l, "local");
  ASSERT_TRUE(rm(2).poll("version", "VERSION", {"local=" + v + " "})) << rm(2).output();
  std::string newer = rows(1);
  quit(1);
  quit(2);
  // Node 3 comes back first, alone and behind; node 1 then brings the newer
  // configuration, which wins over a group without quorum.
  ASSERT_NO_FATAL_FAILURE(start(3));
  EXPECT_NE(local(3), v);
  ASSERT_NO_FATAL_FAILURE(start(1));
  EXPECT_EQ(local(1), v);
  EXPECT_TRUE(rm(3).poll("version", "VERSION", {"local=" + v + " "})) << rm(3).output();
  EXPECT_EQ(rows(3), newer);
  ASSERT_NO_FATAL_FAILURE(start(2));
  ASSERT_NO_FATAL_FAILURE(waitMembers(3));
  for (int n : {1, 2, 3}) EXPECT_EQ(local(n), v) << "node " << n;
}

TEST_F(RMVerUpdGblCorosync, QuorumIsLostAndRegainedAsNodesDieAndReturn) {
  ASSERT_NO_FATAL_FAILURE(domain(4));
  ASSERT_NO_FATAL_FAILURE(runOnly({1, 2, 3, 4}));
  EXPECT_TRUE(rm(1).poll("quorum", "QUORUM", {"q=1 ", "members=4 "}));
  // 3 of 4: still quorum.
  kill(4);
  for (int n : {1, 2, 3}) EXPECT_TRUE(rm(n).poll("quorum", "QUORUM", {"q=1 ", "members=3 "})) << rm(n).output();
  std::string l = update(1, "eta", 8);
  ASSERT_NE(l.find("UPDATE ok"), std::string::npos) << l;
  // A whole node dies (its Corosync with it): 2 of 4 is exactly half, no
  // updates.
  bed().killCorosync(3);
  for (int n : {1, 2}) EXPECT_TRUE(rm(n).poll("quorum", "QUORUM", {"q=0 ", "members=2 "})) << rm(n).output();
  kill(3);
  std::string rowsBefore = rows(1);
  l = update(1, "theta", 9);
  EXPECT_NE(l.find("UPDATE error"), std::string::npos) << l;
  EXPECT_NE(l.find("2645-069"), std::string::npos) << l;
  EXPECT_EQ(rows(1), rowsBefore);
  kill(2);
  EXPECT_TRUE(rm(1).poll("quorum", "QUORUM", {"q=-1 ", "members=1 "})) << rm(1).output();
  l = update(1, "theta", 9);
  EXPECT_NE(l.find("2645-069"), std::string::npos) << l;
  // They return: node 2 first (2 of 4), then node 3 with its Corosync.
  ASSERT_NO_FATAL_FAILURE(start(2));
  EXPECT_TRUE(rm(1).poll("quorum", "QUORUM", {"q=0 ", "members=2 "})) << rm(1).output();
  bed().startCorosync(3);
  ASSERT_TRUE(bed().waitRing(kNodes, seconds(20)));
  ASSERT_NO_FATAL_FAILURE(start(3));
  for (int n : {1, 2, 3}) EXPECT_TRUE(rm(n).poll("quorum", "QUORUM", {"q=1 ", "members=3 "})) << rm(n).output();
  l = update(1, "theta", 9);
  ASSERT_NE(l.find("UPDATE ok"), std::string::npos) << l;
  std::string v = field(l, "local");
  for (int n : {2, 3}) {
    EXPECT_TRUE(rm(n).poll("version", "VERSION", {"local=" + v + " "})) << rm(n).output();
    EXPECT_EQ(rows(n), rows(1));
  }
  // Node 4 comes back last and catches up with all it missed.
  ASSERT_NO_FATAL_FAILURE(start(4));
  EXPECT_EQ(local(4), v);
  EXPECT_EQ(rows(4), rows(1));
}

TEST_F(RMVerUpdGblCorosync, AnAggregatesOnlineAndOfflineReachEveryPeerAndItsStateFollowsConstituentEvents) {
  ASSERT_NO_FATAL_FAILURE(domain(3));
  std::unique_ptr<Probe> ag[4];
  for (int n = 1; n <= 3; ++n) {
    ag[n] = std::make_unique<Probe>(bed(), n, "ag" + std::to_string(n) + "-" + std::to_string(++starts_[10 + n]),
                                    *nodeFile_, RMAG_PROBE);
    ASSERT_FALSE(ag[n]->await({"JOINED"}, seconds(30)).empty()) << ag[n]->output();
  }
  for (int n = 1; n <= 3; ++n) ASSERT_TRUE(ag[n]->poll("quorum", "QUORUM", {"members=3"})) << ag[n]->output();

  // The aggregate's offline, asked on node 1, reaches every member, and
  // each takes its own constituent offline.
  ag[1]->cmd("agoffline");
  std::string l = ag[1]->await({"AGOFFLINE"}, seconds(20));
  EXPECT_EQ(l, "AGOFFLINE ok") << ag[1]->output();
  for (int n = 1; n <= 3; ++n) {
    EXPECT_TRUE(said(*ag[n], "CMD op=2 ")) << ag[n]->output();
    EXPECT_TRUE(said(*ag[n], "DO offline c" + std::to_string(n))) << ag[n]->output();
  }
  // Its online reaches every member too; a constituent comes online only
  // on its own node.
  ag[1]->cmd("agonline");
  l = ag[1]->await({"AGONLINE"}, seconds(20));
  EXPECT_EQ(l, "AGONLINE ok") << ag[1]->output();
  int onlines = 0;
  for (int n = 1; n <= 3; ++n) {
    EXPECT_TRUE(said(*ag[n], "CMD op=1 ")) << ag[n]->output();
    std::string out = ag[n]->output();
    for (int c = 1; c <= 3; ++c) {
      bool did = out.find("DO online c" + std::to_string(c)) != std::string::npos;
      if (c != n) {
        EXPECT_FALSE(did) << "node " << n << " ran c" << c;
      }
      onlines += did;
    }
  }
  EXPECT_GE(onlines, 1);

  // The aggregate's state follows its constituents' events.
  for (auto [c, s] : {std::pair{1, 2}, {2, 1}, {3, 2}}) {
    ag[1]->cmd("cstate " + std::to_string(c) + " " + std::to_string(s));
    EXPECT_FALSE(ag[1]->await({"CSTATE told="}).empty());
  }
  ag[1]->cmd("monitor");
  EXPECT_FALSE(ag[1]->await({"MONITOR complete"}, seconds(10)).empty()) << ag[1]->output();
  EXPECT_TRUE(ag[1]->poll("agstate", "AGSTATE", {"s=1"}, seconds(10))) << ag[1]->output();  // online
  ag[1]->cmd("cstate 2 6");
  EXPECT_TRUE(ag[1]->poll("agstate", "AGSTATE", {"s=6"}, seconds(10))) << ag[1]->output();  // pending offline
  ag[1]->cmd("cstate 2 2");
  ag[1]->cmd("cstate 1 3");
  EXPECT_TRUE(ag[1]->poll("agstate", "AGSTATE", {"s=2"}, seconds(10))) << ag[1]->output();  // offline

  for (int n = 1; n <= 3; ++n) {
    ag[n]->cmd("quit");
    EXPECT_FALSE(ag[n]->await({"BYE"}, seconds(20)).empty()) << ag[n]->output();
  }
}

}  // namespace
