// Interface version 1: the same scheduler in namespace kelvo_rmf, with a
// scheduler list of its own.
#define RMF_VERSION 1
#include <gtest/gtest.h>

#include <atomic>

#include "runtime/RMSchedule.h"
#include "trace/RMTrace.h"
#include "fake_clock.h"

namespace {
void bump(void* p) { ++*static_cast<std::atomic<int>*>(p); }
}  // namespace

TEST(RMScheduleV1, RunsInItsOwnNamespace) {
  static_assert(std::is_same_v<kelvo_rmf::RMSchedule, RMF_NS::RMSchedule>);
  FakeClock clock;
  std::atomic<int> n{0};
  int target = 0;
  kelvo_rmf::RMSchedule s;
  timespec now = clock.get();
  s.addOperation("v1", bump, &n, &now);
  ASSERT_TRUE(eventually([&] { return n == 1; }));
  s.addOperation("v1p", bump, &n, 10u, 1u, &target);
  kelvo_rmf::RMSchedule::removeOpsFromAllSchedulers(&target, 1);
  clock.advanceMs(30);
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(n, 1);
}
