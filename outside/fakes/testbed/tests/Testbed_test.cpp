#include "Testbed.h"
#include "TestbedProbe.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <unistd.h>

using namespace std::chrono;
using qel::testbed::Testbed;

TEST(Testbed, ThreeNodeRingFormsAndDropsAKilledNode) {
  TESTBED_SKIP_UNLESS_AVAILABLE();
  auto t0 = steady_clock::now();
  std::string dir;
  {
    Testbed bed(3);
    dir = bed.dir();
    EXPECT_NE(dir.find(std::to_string(::getpid())), std::string::npos);
    ASSERT_TRUE(bed.waitRing(3, seconds(20))) << "ring did not form";
    auto formed = duration_cast<milliseconds>(steady_clock::now() - t0).count();
    RecordProperty("ring_ms", static_cast<int>(formed));

    // Only the bed's own addresses and no default route inside a node.
    std::string routes;
    ASSERT_EQ(bed.exec(1, {"ip", "route", "show"}, &routes), 0);
    EXPECT_EQ(routes.find("default"), std::string::npos) << routes;
    EXPECT_NE(routes.find("10.239.0.0/24"), std::string::npos) << routes;

    auto t1 = steady_clock::now();
    bed.killCorosync(3);
    ASSERT_TRUE(bed.waitMembers(1, 2, seconds(15)));
    ASSERT_TRUE(bed.waitMembers(2, 2, seconds(5)));
    auto dropped = duration_cast<milliseconds>(steady_clock::now() - t1).count();
    RecordProperty("drop_ms", static_cast<int>(dropped));
    EXPECT_EQ(bed.members(3), -1);
    std::printf("ring formed in %lld ms, killed node dropped in %lld ms\n",
                static_cast<long long>(formed), static_cast<long long>(dropped));
  }
  EXPECT_FALSE(std::filesystem::exists(dir));
}
