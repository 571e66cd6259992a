/*
 * Checks that the current time plus an offset comes out with nanoseconds between 0 and 999999999.
 * A replaceable clock function supplies fixed times for exact results; a second test uses the
 * system clock and compares against readings taken around the call.
 */
#include "util/qel_time.h"

#include <sys/time.h>

#include <gtest/gtest.h>

namespace {

struct timeval s_fixed;
int fixedTimeOfDay(struct timeval* tv) {
  *tv = s_fixed;
  return 0;
}

class CurrentTimeTest : public ::testing::Test {
 protected:
  void SetUp() override { qel::g_timeOfDay = fixedTimeOfDay; }
  void TearDown() override { qel::g_timeOfDay = saved_; }
  // Initialized when the fixture is constructed, before SetUp replaces the function, so it holds
  // the original.
  qel::TimeOfDayFn saved_ = qel::g_timeOfDay;
};

TEST_F(CurrentTimeTest, OffsetIsAddedAndNormalized) {
  // In the first case 500000 microseconds plus 600000000 nanoseconds give 1100000000, so one
  // second is carried: 1 + 1 = 2, with 100000000 left.
  struct Case {
    long usec;
    int32_t s, ns;
    time_t wantSec;  // relative to the fixed seconds
    long wantNsec;
  };
  const Case cases[] = {
      {500000, 1, 600000000, 2, 100000000},  // carry into the seconds
      {500000, 0, 0, 0, 500000000},
      {0, 0, -1, -1, 999999999},             // borrow from the seconds
      {999999, 0, 999999999, 1, 999998999},  // largest sum
      {0, -5, -999999999, -6, 1},
      {250000, 214, 0, 214, 250000000},
  };
  for (const Case& c : cases) {
    s_fixed.tv_sec = 1000000;
    s_fixed.tv_usec = c.usec;
    struct timespec t = {};
    qel_getCurrentTime(&t, c.s, c.ns);
    EXPECT_EQ(t.tv_sec, 1000000 + c.wantSec) << c.usec << " " << c.s << " " << c.ns;
    EXPECT_EQ(t.tv_nsec, c.wantNsec) << c.usec << " " << c.s << " " << c.ns;
  }
}

TEST(CurrentTimeSystemTest, FollowsTheSystemClock) {
  struct timespec before, got, after;
  clock_gettime(CLOCK_REALTIME, &before);
  qel_getCurrentTime(&got, 10, 0);
  clock_gettime(CLOCK_REALTIME, &after);
  // One second of slack below allows for the two clocks being read differently.
  EXPECT_GE(got.tv_sec, before.tv_sec + 9);
  EXPECT_LE(got.tv_sec, after.tv_sec + 10);
  EXPECT_GE(got.tv_nsec, 0);
  EXPECT_LT(got.tv_nsec, 1000000000);
}

}  // namespace
