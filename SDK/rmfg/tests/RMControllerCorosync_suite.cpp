// The peer-domain controller over real Corosync: one scripted controller
// (rmfg_probe) in each node of a 3-node test bed.
#include <gtest/gtest.h>

#include <chrono>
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
  Probe(Testbed& bed, int node, const std::string& name)
      : qel::testbed::Probe(bed, node, name, {RMFG_PROBE}) {}
  // Asks again until the answer holds want; false after about 20 s.
  bool poll(const std::string& cmd, const std::string& want) {
    for (int i = 0; i < 100; ++i) {
      this->cmd(cmd);
      std::string l = await({cmd == "hosts 1 2 3" ? "HOSTS" : cmd}, seconds(5));
      if (l.find(want) != std::string::npos) return true;
      std::this_thread::sleep_for(milliseconds(200));
    }
    return false;
  }
};

TEST(RMControllerCorosync, EachNodeSeesTheOthersAndANodeWhoseCorosyncDiesLeaves) {
  std::string why;
  if (!qel::testbed::available(&why)) GTEST_SKIP() << why;
  Testbed bed(3);
  ASSERT_TRUE(bed.waitRing(3, seconds(20))) << "ring did not form";
  Probe p1(bed, 1, "rm1"), p2(bed, 2, "rm2"), p3(bed, 3, "rm3");
  Probe* all[] = {&p1, &p2, &p3};
  for (Probe* p : all) {
    TESTBED_AWAIT(*p, "CTL rc=0");
    p->cmd("sub");
  }
  for (Probe* p : all) {
    TESTBED_AWAIT(*p, "SUB rc=0");
    EXPECT_TRUE(p->poll("hosts 1 2 3", "HOSTS 1=1 2=1 3=1")) << p->output();
  }
  bed.killCorosync(3);
  for (Probe* p : {&p1, &p2}) EXPECT_TRUE(p->poll("hosts 1 2 3", "HOSTS 1=1 2=1 3=0")) << p->output();
  for (Probe* p : {&p1, &p2}) {
    p->cmd("quit");
    TESTBED_AWAIT(*p, "BYE");
  }
}

}  // namespace
