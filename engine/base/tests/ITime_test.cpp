/*
 * Checks that ITime splits a second count into a UTC time of day, and that now() reads the
 * replaceable clock qel::g_timeOfDay without regard to the local zone. One test swaps in a fixed
 * clock and puts the old one back; another brackets now() between two readings of the system
 * clock.
 */
#include "base/ITime.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/time.h>
#include <time.h>

#include "util/qel_time.h"
#include "scoped_tz.h"

namespace {

TEST(ITime, FromFieldsAndSeconds) {
  EXPECT_EQ(ITime().asSeconds(), 0u);
  ITime t(3725);
  EXPECT_EQ(t.hours(), 1u);
  EXPECT_EQ(t.minutes(), 2u);
  EXPECT_EQ(t.seconds(), 5u);
  EXPECT_EQ(t.asSeconds(), 3725u);

  // No field is carried or refused: (25 * 60 + 61) * 60 + 70 = 93730 seconds.
  ITime unchecked(25, 61, 70);  // stored as given
  EXPECT_EQ(unchecked.hours(), 25u);
  EXPECT_EQ(unchecked.asSeconds(), (25u * 60 + 61) * 60 + 70);
}

TEST(ITime, TimeOfDayOfAnyMoment) {
  // Only the place within the day counts, and days before 1970 still run forward: -1 is the last
  // second of 31 December 1969.
  struct Case {
    long t;
    unsigned h, m, s;
  } cases[] = {
      {0, 0, 0, 0},
      {86399, 23, 59, 59},
      {86400, 0, 0, 0},
      {13868L * 86400 + 45296, 12, 34, 56},
      {-1, 23, 59, 59},             // before 1970
      {2932896L * 86400 + 3661, 1, 1, 1},  // 31 December 9999
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.t);
    ITime t(c.t);
    EXPECT_EQ(t.hours(), c.h);
    EXPECT_EQ(t.minutes(), c.m);
    EXPECT_EQ(t.seconds(), c.s);
  }
  // A moment beyond the platform's calendar gives 0:00:00.
  EXPECT_EQ(ITime(0x7fffffffffffffffL).asSeconds(), 0u);
}

int fixedClock(struct timeval* tv) {
  tv->tv_sec = 13868L * 86400 + 3725;  // 21 December 2007, 1:02:05 UTC
  // The fraction must be dropped; rounding it would give 1:02:06.
  tv->tv_usec = 999999;
  return 0;
}

TEST(ITime, NowIsTheClockInUtc) {
  ITime t;
  {
    qel::testsupport::ScopedTimeZone zone("<+0530>-5:30");  // the local time would read 6:32:05
    qel::TimeOfDayFn before = qel::g_timeOfDay;
    qel::g_timeOfDay = fixedClock;
    t = ITime::now();
    qel::g_timeOfDay = before;
  }
  EXPECT_EQ(t.hours(), 1u);
  EXPECT_EQ(t.minutes(), 2u);
  EXPECT_EQ(t.seconds(), 5u);
}

TEST(ITime, NowFollowsTheSystemClock) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    const long a = static_cast<long>(time(nullptr));
    const unsigned long got = ITime::now().asSeconds();
    const long b = static_cast<long>(time(nullptr));
    // The bounds hold only when both readings fall on the same day, as the time of day restarts at
    // 0.
    if (a / 86400 != b / 86400) continue;  // midnight passed meanwhile
    EXPECT_GE(got, static_cast<unsigned long>(a % 86400));
    EXPECT_LE(got, static_cast<unsigned long>(b % 86400));
    return;
  }
}

}  // namespace
