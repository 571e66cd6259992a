// Peer-domain resource managers over real Corosync: one scripted resource
// manager (rmfg_probe with the bed's node fixture) in each node of a 3-node
// test bed, every one with its controller, session and node table.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "Testbed.h"
#include "TestbedProbe.h"

using namespace std::chrono;
using qel::testbed::Testbed;

namespace {

class Probe : public qel::testbed::Probe {
 public:
  Probe(Testbed& bed, int node, const std::string& name, const std::string& nodeFile)
      : qel::testbed::Probe(bed, node, name, {RMFG_PROBE, nodeFile}) {}
  // Asks again until the answer holds want; false after about 20 s.
  bool poll(const std::string& cmd, const std::string& want) {
    for (int i = 0; i < 100; ++i) {
      this->cmd(cmd);
      std::string l = await({cmd == "hosts 1 2 3" ? "HOSTS" : cmd == "nodes" ? "NODES" : cmd}, seconds(5));
      if (l.find(want) != std::string::npos) return true;
      std::this_thread::sleep_for(milliseconds(200));
    }
    return false;
  }
};

// The bed's node fixture, one "Vantor.PeerNode" resource per node.
void writeNodes(const std::string& path, int nodes) {
  std::string text;
  for (int i = 1; i <= nodes; ++i)
    text += "n" + std::to_string(i) + " " + std::to_string(i) + " 0x" + std::to_string(i) + "000 1 node" +
            std::to_string(i) + "\n";
  std::string next = path + ".next";
  std::ofstream(next) << text;
  std::rename(next.c_str(), path.c_str());
}

TEST(RMControllerCorosync, EachResourceManagerSeesTheOthersAndANodeWhoseCorosyncDiesLeaves) {
  TESTBED_SKIP_UNLESS_AVAILABLE();
  Testbed bed(3);
  ASSERT_TRUE(bed.waitRing(3, seconds(20))) << "ring did not form";
  std::string nodeFile = bed.dir() + "/peer_nodes";
  writeNodes(nodeFile, 3);
  Probe p1(bed, 1, "rm1", nodeFile), p2(bed, 2, "rm2", nodeFile), p3(bed, 3, "rm3", nodeFile);
  Probe* all[] = {&p1, &p2, &p3};
  for (Probe* p : all) {
    TESTBED_AWAIT(*p, "CTL rc=0");
    p->cmd("sub");
  }
  for (Probe* p : all) {
    TESTBED_AWAIT(*p, "SUB rc=0");
    EXPECT_TRUE(p->poll("hosts 1 2 3", "HOSTS 1=1 2=1 3=1")) << p->output();
    EXPECT_TRUE(p->poll("nodes", "NODES count=3 1:node1 2:node2 3:node3")) << p->output();
  }
  bed.killCorosync(3);
  for (Probe* p : {&p1, &p2}) EXPECT_TRUE(p->poll("hosts 1 2 3", "HOSTS 1=1 2=1 3=0")) << p->output();
  // The node leaves the domain: the node tables follow the fixture's events.
  writeNodes(nodeFile, 2);
  for (Probe* p : {&p1, &p2}) {
    p->cmd("refresh");
    TESTBED_AWAIT(*p, "REFRESHED");
    EXPECT_TRUE(p->poll("nodes", "NODES count=2 1:node1 2:node2")) << p->output();
  }
  for (Probe* p : {&p1, &p2}) {
    p->cmd("quit");
    TESTBED_AWAIT(*p, "BYE");
  }
}

}  // namespace
