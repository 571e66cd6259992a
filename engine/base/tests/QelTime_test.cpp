/*
 * Checks QelTime's packed date and time words, their calendar arithmetic, GMT offsets, ordering
 * and intervals. Expected stamps are built by a packing helper or by converting through
 * std::chrono's calendar, which serves as an independent reference. The parameterised tests repeat
 * under several local time zones, because results have to be the same in each. Tests of the
 * current time replace qel::g_timeOfDay for one call and restore it before checking anything.
 */
#include "base/QelTime.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdlib.h>
#include <sys/time.h>
#include <time.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "util/qel_time.h"
#include "scoped_tz.h"

namespace {

namespace chr = std::chrono;
using Stamp = QelTime::Stamp;

// In milliseconds, the unit of the moves and offsets.
constexpr uint32_t kHour = 3600000;

// A stamp of a full calendar date (year as years since 1900) and time of day.
Stamp at(int year, unsigned month, unsigned day, unsigned h = 0, unsigned m = 0, unsigned s = 0,
         unsigned ms = 0) {
  // The date word holds the year since 1900 above 16 bits of month and day: 5 March 2024 is
  // 0x007C0305. The time word holds hour, minute, and the milliseconds of the minute in its low 16
  // bits, where the largest, 59999, still fits. Nothing is checked, so callers can also build
  // impossible times such as hour 25.
  return Stamp((static_cast<uint32_t>(year - 1900) << 16) | (month << 8) | day,
               (h << 24) | (m << 16) | (s * 1000 + ms));
}

std::string show(const Stamp& t) {
  char buf[64];
  snprintf(buf, sizeof buf, "%u-%02u-%02u %02u:%02u:%02u.%03u", t.getYear() + 1900, t.getMonth(),
           t.getDay(), t.getHours(), t.getMinutes(), t.getSeconds(), t.getMilliSeconds());
  return buf;
}

// Compares the readable forms, so a failure prints two dates instead of packed words.
#define EXPECT_STAMP(expected, actual) EXPECT_EQ(show(expected), show(actual))

// The reference calendar: milliseconds since 1970 of a stamp, and back.
int64_t refCount(const Stamp& t) {
  const chr::year_month_day ymd{chr::year(static_cast<int>(t.getYear()) + 1900),
                                chr::month(t.getMonth()), chr::day(t.getDay())};
  const int64_t days = chr::sys_days(ymd).time_since_epoch().count();
  // The low 16 bits already hold seconds and milliseconds together, so they are added as one
  // amount.
  return days * 86400000 + static_cast<int64_t>(t.getHours()) * kHour +
         static_cast<int64_t>(t.getMinutes()) * 60000 + (t.getTime() & 0xFFFF);
}

Stamp refStamp(int64_t count) {
  const chr::sys_time<chr::milliseconds> tp{chr::milliseconds(count)};
  // floor is needed for counts below zero: -1 belongs to 31 December 1969 with 86399999 ms of the
  // day gone, whereas truncation would give 1 January 1970 and a negative time.
  const chr::sys_days day = chr::floor<chr::days>(tp);
  const chr::year_month_day ymd{day};
  const chr::hh_mm_ss<chr::milliseconds> hms{tp - day};
  return at(static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
            static_cast<unsigned>(ymd.day()), static_cast<unsigned>(hms.hours().count()),
            static_cast<unsigned>(hms.minutes().count()),
            static_cast<unsigned>(hms.seconds().count()),
            static_cast<unsigned>(hms.subseconds().count()));
}

// Runs a test under a given local time zone (POSIX TZ strings, no zone
// files); the engine works in GMT, so no result may depend on it.
struct Zone {
  // POSIX strings count hours west of Greenwich as positive, so "XST5" is five hours behind and
  // its offset is -18000 seconds.
  const char* tz;
  long gmtoffJuly;  // the zone's offset in July 2024
};

// GoogleTest finds this by its name and prints the zone in failure messages instead of raw bytes.
void PrintTo(const Zone& z, std::ostream* os) { *os << "TZ=" << z.tz; }

class StampInZone : public ::testing::TestWithParam<Zone> {
 protected:
  // Built here rather than as a plain member because the zone comes from the test parameter;
  // resetting the pointer in TearDown ends the zone's scope.
  void SetUp() override { iv_pZone = std::make_unique<qel::testsupport::ScopedTimeZone>(GetParam().tz); }
  void TearDown() override { iv_pZone.reset(); }

  std::unique_ptr<qel::testsupport::ScopedTimeZone> iv_pZone;
};

// UTC, five hours behind, nine and a half ahead, and a zone with summer time.
const Zone kZones[] = {{"UTC0", 0},
                       {"XST5", -5 * 3600},
                       {"YST-9:30", 9 * 3600 + 1800},
                       {"EST5EDT,M3.2.0,M11.1.0", -4 * 3600},
                       {"CET-1CEST,M3.5.0,M10.5.0/3", 2 * 3600}};

// Test names may hold only letters, digits and underscores, which rules out the TZ strings
// themselves, so the index is used.
std::string zoneName(const ::testing::TestParamInfo<Zone>& info) {
  return "Zone" + std::to_string(info.index);
}

// Guards the other tests of this suite: if a zone string did not take effect, they would all run
// in the same zone and still pass.
TEST_P(StampInZone, ZoneIsInEffect) {
  const time_t july = 1720000000;  // July 2024
  struct tm local = {};
  localtime_r(&july, &local);
  EXPECT_EQ(GetParam().gmtoffJuly, local.tm_gmtoff);
}

struct MoveCase {
  Stamp from;
  // 64 bits wide, because a move of up to 0xFFFFFFFF in either direction does not fit a signed
  // 32-bit value.
  int64_t delta;  // added when positive, taken away when negative
  Stamp to;
};

TEST_P(StampInZone, MovesThroughTheCalendar) {
  // Each row crosses a particular boundary. The row of minus seven hours widens kHour first, since
  // -7 times an unsigned 32-bit value would wrap to a large positive amount. 1900 and 2100 are
  // common years and 2000 is a leap year, so a rule of every fourth year alone would fail.
  const MoveCase cases[] = {
      {at(2024, 3, 5, 10, 0, 0), 1500, at(2024, 3, 5, 10, 0, 1, 500)},
      {at(2024, 3, 5, 0, 0, 0), -1, at(2024, 3, 4, 23, 59, 59, 999)},
      {at(2024, 3, 5, 10, 59, 59, 999), 1, at(2024, 3, 5, 11, 0, 0, 0)},
      {at(2024, 3, 5, 10, 0, 0, 400), -500, at(2024, 3, 5, 9, 59, 59, 900)},
      // Ends of months.
      {at(2024, 1, 31, 23, 59, 59, 999), 1, at(2024, 2, 1)},
      {at(2024, 4, 30, 23, 0, 0), kHour, at(2024, 5, 1)},
      {at(2024, 5, 1), -1, at(2024, 4, 30, 23, 59, 59, 999)},
      // Ends of years.
      {at(2023, 12, 31, 23, 59, 59, 500), 500, at(2024, 1, 1)},
      {at(2024, 1, 1), -1, at(2023, 12, 31, 23, 59, 59, 999)},
      // February in leap and common years, centuries included.
      {at(2024, 3, 1), -1, at(2024, 2, 29, 23, 59, 59, 999)},
      {at(2023, 3, 1), -1, at(2023, 2, 28, 23, 59, 59, 999)},
      {at(2000, 2, 28, 12), 24 * kHour, at(2000, 2, 29, 12)},
      {at(2100, 2, 28, 12), 24 * kHour, at(2100, 3, 1, 12)},
      {at(1900, 3, 1), -1, at(1900, 2, 28, 23, 59, 59, 999)},
      // Around the day numbers' origin.
      {at(1970, 1, 1), -1, at(1969, 12, 31, 23, 59, 59, 999)},
      {at(1969, 12, 31, 23, 59, 59, 999), 1, at(1970, 1, 1)},
      {at(1960, 1, 1, 6), -7 * int64_t{kHour}, at(1959, 12, 31, 23)},
      // The largest amounts: 49 days, 17:02:47.295.
      {at(2024, 1, 1), 0xFFFFFFFFLL, at(2024, 2, 19, 17, 2, 47, 295)},
      {at(2024, 2, 19, 17, 2, 47, 295), -0xFFFFFFFFLL, at(2024, 1, 1)},
      {at(2024, 3, 5, 10), 0, at(2024, 3, 5, 10)},
  };
  for (const MoveCase& c : cases) {
    Stamp t = c.from;
    if (c.delta >= 0) t.addMS(static_cast<uint32_t>(c.delta));
    else t.subMS(static_cast<uint32_t>(-c.delta));
    EXPECT_STAMP(c.to, t) << "from " << show(c.from) << " by " << c.delta;
  }
}

// Random stamps between 1901 and 2099, moved by random amounts, against the
// standard library's calendar; moving back restores every word.
TEST_P(StampInZone, AgreesWithTheStandardCalendar) {
  // The fixed seed gives the same stamps in each run, so a failure can be repeated.
  std::mt19937_64 rng(20240305);
  const int64_t lo = refCount(at(1901, 1, 1));
  const int64_t hi = refCount(at(2099, 12, 31));
  std::uniform_int_distribution<int64_t> when(lo, hi);
  std::uniform_int_distribution<uint32_t> amount;
  for (int i = 0; i < 2000; ++i) {
    const Stamp start = refStamp(when(rng));
    // Amounts over the full 32-bit range are mostly many days long; every fourth is cut below one
    // day so that short moves are covered too.
    const uint32_t ms = i % 4 == 0 ? amount(rng) % 86400000 : amount(rng);
    Stamp t = start;
    t.addMS(ms);
    ASSERT_EQ(show(refStamp(refCount(start) + ms)), show(t)) << show(start) << " + " << ms;
    t.subMS(ms);
    // Compares the raw words, so the way back must restore the exact packing and not merely an
    // equal moment.
    ASSERT_EQ(start.getDate(), t.getDate()) << show(start) << " +- " << ms;
    ASSERT_EQ(start.getTime(), t.getTime()) << show(start) << " +- " << ms;
    // t is back at start here, so the same amount now tests the move to earlier times.
    t.subMS(ms);
    ASSERT_EQ(show(refStamp(refCount(start) - ms)), show(t)) << show(start) << " - " << ms;
  }
}

TEST_P(StampInZone, OffsetsMoveByTheirSignAndMagnitude) {
  // In spite of its name the stamp is 23:30 on 31 December, so a move of one hour forward also
  // crosses the year.
  const Stamp noon = at(2024, 12, 31, 23, 30);
  Stamp t = noon;
  // kBehindGMT marks the direction and the rest is the amount in milliseconds. Adding an offset
  // behind GMT moves the stamp earlier, and subtracting it moves the stamp later.
  t.addOffsetFromGMT(QelTime::kBehindGMT | kHour);  // one hour behind GMT
  EXPECT_STAMP(at(2024, 12, 31, 22, 30), t);
  t = noon;
  t.subOffsetFromGMT(QelTime::kBehindGMT | kHour);
  EXPECT_STAMP(at(2025, 1, 1, 0, 30), t);
  t = noon;
  t.addOffsetFromGMT(5 * kHour + 1800000);  // five and a half hours ahead
  EXPECT_STAMP(at(2025, 1, 1, 5), t);
  t.subOffsetFromGMT(5 * kHour + 1800000);
  EXPECT_STAMP(noon, t);
  // The mark with no amount must move nothing, rather than have its own bit taken as milliseconds.
  t.addOffsetFromGMT(QelTime::kBehindGMT);  // zero behind
  EXPECT_STAMP(noon, t);
}

int fixedClock(struct timeval* tv) {
  tv->tv_sec = 1709632800 + 59;  // 2024-03-05 10:00:59 UTC
  // The fraction has to be dropped: the stamp keeps second 59 and zero milliseconds.
  tv->tv_usec = 987654;
  return 0;
}

TEST_P(StampInZone, CurrentGMTIsTheClockToTheSecond) {
  qel::TimeOfDayFn before = qel::g_timeOfDay;
  qel::g_timeOfDay = fixedClock;
  // Starts with both words nonzero, so a word that was not overwritten would show.
  Stamp t(1, 1);
  t.setToCurrentGMT();
  qel::g_timeOfDay = before;
  EXPECT_STAMP(at(2024, 3, 5, 10, 0, 59), t);
  EXPECT_EQ(0u, t.getMilliSeconds());
}

// Each reading of this clock is one millisecond later, starting at the last
// millisecond of 2024-03-05 UTC.
int s_readings = 0;
int midnightClock(struct timeval* tv) {
  // The first reading is 23:59:59.999 and the second already 00:00:00.000 on 6 March.
  const long ms = (1709683199L * 1000 + 999) + s_readings++;
  tv->tv_sec = ms / 1000;
  tv->tv_usec = (ms % 1000) * 1000;
  return 0;
}

TEST_P(StampInZone, CurrentGMTReadsTheClockOnceAtMidnight) {
  qel::TimeOfDayFn before = qel::g_timeOfDay;
  qel::g_timeOfDay = midnightClock;
  // The test runs once for each zone in the same process, so the counter has to start again.
  s_readings = 0;
  Stamp t;
  t.setToCurrentGMT();
  qel::g_timeOfDay = before;
  // The date and the time of one moment, not the date before midnight with
  // the time after it.
  EXPECT_STAMP(at(2024, 3, 5, 23, 59, 59), t);
  // Reading the clock separately for date and time would pair 5 March with 00:00:00, almost a
  // whole day too early.
  EXPECT_EQ(1, s_readings);
}

TEST_P(StampInZone, CurrentGMTFromTheSystemClockHasNoMilliseconds) {
  Stamp t;
  t.setToCurrentGMT();
  EXPECT_EQ(0u, t.getMilliSeconds());
  // Years count from 1900, so 124 is 2024.
  EXPECT_GE(t.getYear(), 124u);
}

INSTANTIATE_TEST_SUITE_P(Zones, StampInZone, ::testing::ValuesIn(kZones), zoneName);

TEST(Stamp, WordsAndFields) {
  // 0x7C is 124, 0x0A is 10 and 0x1B is 27; 0xEA5F is 59999, which splits into 59 seconds and 999
  // milliseconds.
  const Stamp t(0x007C0305u, 0x0A1BEA5Fu);  // 2024-03-05 10:27:59.999
  EXPECT_EQ(0x007C0305u, t.getDate());
  EXPECT_EQ(0x0A1BEA5Fu, t.getTime());
  EXPECT_EQ(124u, t.getYear());
  EXPECT_EQ(3u, t.getMonth());
  EXPECT_EQ(5u, t.getDay());
  EXPECT_EQ(10u, t.getHours());
  EXPECT_EQ(27u, t.getMinutes());
  EXPECT_EQ(59u, t.getSeconds());
  EXPECT_EQ(999u, t.getMilliSeconds());

  const IDate d = t.getIDate();
  EXPECT_EQ(IDate::March, d.monthOfYear());
  EXPECT_EQ(5u, d.dayOfMonth());
  EXPECT_EQ(124u, d.year());
  const ITime tm = t.getITime();
  EXPECT_EQ(10u, tm.hours());
  EXPECT_EQ(27u, tm.minutes());
  EXPECT_EQ(59u, tm.seconds());

  const Stamp null;
  EXPECT_EQ(0u, null.getDate());
  EXPECT_EQ(0u, null.getTime());
  Stamp u = t;
  u.setToNull();
  // The OR is zero only when both words are zero.
  EXPECT_EQ(0u, u.getDate() | u.getTime());
}

TEST(Stamp, DateAndTimeRoundTripWithoutMilliseconds) {
  const Stamp t(IDate(IDate::February, 29, 124), ITime(23, 59, 58));
  EXPECT_STAMP(at(2024, 2, 29, 23, 59, 58), t);

  // Starts with 750 ms, because an ITime carries no milliseconds and setting one has to clear
  // them.
  Stamp u = at(2024, 3, 5, 10, 0, 0, 750);
  u.set(t.getIDate(), t.getITime());
  EXPECT_EQ(t.getDate(), u.getDate());
  EXPECT_EQ(t.getTime(), u.getTime());

  u = at(2024, 3, 5, 10, 0, 0, 750);
  u.setTime(ITime(10, 0, 0));
  EXPECT_EQ(0u, u.getMilliSeconds());
  // Setting the date must leave the time word alone, so 10:00 remains.
  u.setDate(IDate(IDate::December, 31, 99));
  EXPECT_STAMP(at(1999, 12, 31, 10), u);

  // A date from a day number, through the stamp and back to the same day.
  for (unsigned long day : {0ul, 19787ul, 11016ul, 47541ul}) {
    const Stamp s{IDate(day), ITime()};
    EXPECT_EQ(day, s.getIDate().julianDate());
  }

  Stamp v;
  // These words are no real date or time: set() stores them unchecked, and copying a stamp keeps
  // them bit for bit.
  v.set(0x1234, 0x5678);
  Stamp w;
  w.set(v);
  EXPECT_EQ(0x1234u, w.getDate());
  EXPECT_EQ(0x5678u, w.getTime());
}

// The date word decides first and the time word only between equal dates. The comparison is
// unsigned; a signed one would put 0x80000000 below 0x7FFFFFFF.
TEST(Stamp, OrdersAsUnsignedWordsDateFirst) {
  const Stamp day1Late = at(2024, 3, 5, 23, 59, 59, 999);
  const Stamp day2Early = at(2024, 3, 6);
  EXPECT_TRUE(day1Late < day2Early);
  EXPECT_TRUE(day2Early > day1Late);
  EXPECT_FALSE(day2Early < day1Late);
  EXPECT_TRUE(at(2024, 3, 5, 9) < at(2024, 3, 5, 10));
  EXPECT_TRUE(at(2024, 3, 5, 10, 0, 0, 1) > at(2024, 3, 5, 10));
  // Words with the top bit set still order after smaller ones.
  EXPECT_TRUE(Stamp(0x80000000u, 0) > Stamp(0x7FFFFFFFu, 0xFFFFFFFFu));
  EXPECT_TRUE(Stamp(5, 0x80000000u) > Stamp(5, 0x7FFFFFFFu));

  const Stamp a = at(2024, 3, 5, 10);
  const Stamp b = a;
  EXPECT_FALSE(a < b);
  EXPECT_FALSE(a > b);
  EXPECT_TRUE(a <= b);
  EXPECT_TRUE(a >= b);
  EXPECT_TRUE(day1Late <= day2Early);
  EXPECT_FALSE(day1Late >= day2Early);
}

TEST(Stamp, UncheckedWordsAreKeptAndReadByTheCalendarOnlyWhenMoved) {
  Stamp odd = at(2024, 3, 5, 25);  // hour 25
  EXPECT_EQ(25u, odd.getHours());
  EXPECT_TRUE(odd > at(2024, 3, 5, 23));
  // Even a move by zero passes through the calendar and brings the fields into range: 25:00 on the
  // 5th becomes 01:00 on the 6th.
  odd.addMS(0);
  EXPECT_STAMP(at(2024, 3, 6, 1), odd);

  Stamp noMonth(0x007C0005u, 0);  // month 0 of 2024: December 2023
  EXPECT_EQ(0u, noMonth.getMonth());
  // Comparison looks at the raw words, so it works before the stamp has been brought into range.
  EXPECT_TRUE(noMonth < at(2024, 1, 1));
  noMonth.addMS(0);
  EXPECT_STAMP(at(2023, 12, 5), noMonth);
}

TEST(Interval, HoldsTwoStampsAndShiftsBoth) {
  // The four words are date and time of the beginning, then date and time of the end.
  QelTime::Interval i(at(2024, 3, 5).getDate(), at(2024, 3, 5, 8).getTime(),
                      at(2024, 3, 6).getDate(), at(2024, 3, 6, 0, 30).getTime());
  EXPECT_STAMP(at(2024, 3, 5, 8), i.getBeg());
  EXPECT_STAMP(at(2024, 3, 6, 0, 30), i.getEnd());
  i.subOffsetFromGMT(kHour);  // local time one hour ahead, to GMT
  EXPECT_STAMP(at(2024, 3, 5, 7), i.getBeg());
  // Each end carries on its own: 00:30 less one hour falls back to the day before, while the
  // beginning stays on its date.
  EXPECT_STAMP(at(2024, 3, 5, 23, 30), i.getEnd());
  i.addOffsetFromGMT(kHour);
  EXPECT_STAMP(at(2024, 3, 6, 0, 30), i.getEnd());

  // getEnd() gives access to the stored stamp, so the change is made in the interval itself and
  // shows up in the copy taken next.
  i.getEnd().addMS(1);
  const QelTime::Interval copy(i);
  EXPECT_STAMP(at(2024, 3, 6, 0, 30, 0, 1), copy.getEnd());
  const QelTime::Interval pair(at(2024, 1, 1), at(2024, 1, 2));
  EXPECT_TRUE(pair.getBeg() < pair.getEnd());
  i.setToNull();
  EXPECT_EQ(0u, i.getBeg().getDate() | i.getBeg().getTime() | i.getEnd().getDate() |
                    i.getEnd().getTime());
  const QelTime::Interval empty;
  EXPECT_EQ(0u, empty.getEnd().getDate());
}

TEST(QelTimeOffset, LocalOffsetIsZero) { EXPECT_EQ(0u, QelTime::getLocalOffsetFromGMT()); }

}  // namespace
