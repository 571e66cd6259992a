#include "base/IDate.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdlib.h>
#include <sys/time.h>
#include <time.h>

#include <chrono>
#include <string>

#include "util/qel_time.h"
#include "scoped_tz.h"

namespace {

namespace chr = std::chrono;

// Day numbers of 1 January 0001 and 31 December 9999.
constexpr long kFirstDay = -719162;
constexpr long kLastDay = 2932896;

unsigned long dayNumber(long d) { return static_cast<unsigned long>(d); }

// Runs a test in a given local time zone (POSIX TZ strings, no zone files).
struct Zone {
  const char* tz;
  long gmtoffJanuary;  // expected offset of the zone in January 2007
  long gmtoffJuly;
};

void PrintTo(const Zone& z, std::ostream* os) { *os << "TZ=" << z.tz; }

class IDateInZone : public ::testing::TestWithParam<Zone> {
 protected:
  void SetUp() override { iv_pZone = std::make_unique<qel::testsupport::ScopedTimeZone>(GetParam().tz); }
  void TearDown() override { iv_pZone.reset(); }

  static long offsetAt(time_t t) {
    struct tm local = {};
    localtime_r(&t, &local);
    return local.tm_gmtoff;
  }

  std::unique_ptr<qel::testsupport::ScopedTimeZone> iv_pZone;
};

TEST_P(IDateInZone, ZoneIsInEffect) {
  EXPECT_EQ(offsetAt(13514L * 86400), GetParam().gmtoffJanuary);  // 1 January 2007
  EXPECT_EQ(offsetAt(13695L * 86400), GetParam().gmtoffJuly);     // 1 July 2007
}

TEST_P(IDateInZone, KnownDates) {
  IDate epoch(0ul);
  EXPECT_EQ(epoch.monthOfYear(), IDate::January);
  EXPECT_EQ(epoch.dayOfMonth(), 1u);
  EXPECT_EQ(epoch.year(), 70u);

  IDate d(13868ul);
  EXPECT_EQ(d.monthOfYear(), IDate::December);
  EXPECT_EQ(d.dayOfMonth(), 21u);
  EXPECT_EQ(d.year(), 107u);
  EXPECT_EQ(IDate(IDate::December, 21, 107).julianDate(), 13868u);

  // From seconds: every moment of a day gives that day.
  IDate first(13868ul * 86400, true);
  IDate last(13868ul * 86400 + 86399, false);
  EXPECT_EQ(first.julianDate(), 13868u);
  EXPECT_EQ(last.julianDate(), 13868u);
  EXPECT_EQ(IDate(13869ul * 86400, true).dayOfMonth(), 22u);
}

// Month, year and leap-year edges, written out by hand. Years are given as
// IDate holds them, counted from 1900; those before 1900 are negative and
// stored wrapped.
TEST_P(IDateInZone, CalendarEdges) {
  struct Case {
    long day;
    IDate::Month month;
    unsigned dom;
    int32_t year;
  } cases[] = {
      {kFirstDay, IDate::January, 1, -1899},  // year 1
      {-25568, IDate::December, 31, -1},      // 1899
      {-25508, IDate::March, 1, 0},           // 1900 is no leap year
      {-1, IDate::December, 31, 69},
      {58, IDate::February, 28, 70},
      {59, IDate::March, 1, 70},
      {789, IDate::February, 29, 72},
      {10956, IDate::December, 31, 99},
      {11016, IDate::February, 29, 100},  // 2000 is one
      {11017, IDate::March, 1, 100},
      {24855, IDate::January, 19, 138},
      {47540, IDate::February, 28, 200},
      {47541, IDate::March, 1, 200},      // 2100 is not
      {kLastDay, IDate::December, 31, 8099},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.day);
    IDate d(dayNumber(c.day));
    EXPECT_EQ(d.monthOfYear(), c.month);
    EXPECT_EQ(d.dayOfMonth(), c.dom);
    EXPECT_EQ(d.year(), static_cast<uint32_t>(c.year));
    EXPECT_EQ(IDate(c.month, c.dom, static_cast<uint32_t>(c.year)).julianDate(), dayNumber(c.day));
  }
}

// Every day from year 1 to year 9999: the fields agree with the standard
// library's civil calendar (whose full years are brought to IDate's count
// from 1900) and julianDate gives the day number back.
TEST_P(IDateInZone, EveryDayRoundTrips) {
  for (long day = kFirstDay; day <= kLastDay; ++day) {
    const IDate d(dayNumber(day));
    const chr::year_month_day ref{chr::sys_days{chr::days{day}}};
    const uint32_t refYear = static_cast<uint32_t>(static_cast<int>(ref.year()) - 1900);
    const bool fields = d.year() == refYear &&
                        static_cast<unsigned>(d.monthOfYear()) == static_cast<unsigned>(ref.month()) &&
                        d.dayOfMonth() == static_cast<unsigned>(ref.day());
    if (!fields || d.julianDate() != dayNumber(day)) {
      ADD_FAILURE() << "day " << day << ": " << d.monthOfYear() << "/" << d.dayOfMonth() << "/"
                    << d.year() << " gives back " << static_cast<long>(d.julianDate());
      return;
    }
  }
}

const Zone kZones[] = {
    {"UTC0", 0, 0},
    {"<-03>3", -3 * 3600, -3 * 3600},                  // west of UTC
    {"<+0530>-5:30", 19800, 19800},                    // east of UTC
    {"EST5EDT,M3.2.0,M11.1.0", -5 * 3600, -4 * 3600},  // with summer time
    {"<+14>-14", 14 * 3600, 14 * 3600},
};

std::string zoneName(const ::testing::TestParamInfo<Zone>& info) {
  static const char* const names[] = {"Utc", "West3", "East0530", "NewYorkDst", "East14"};
  return names[info.index];
}

INSTANTIATE_TEST_SUITE_P(Zones, IDateInZone, ::testing::ValuesIn(kZones), zoneName);

int fixedClock(struct timeval* tv) {
  tv->tv_sec = 13868L * 86400 + 86399;  // last second of 21 December 2007 UTC
  tv->tv_usec = 999999;
  return 0;
}

TEST(IDate, TodayIsTheClockInUtc) {
  const char* old = getenv("TZ");
  std::string saved = old ? old : "";
  setenv("TZ", "<+0530>-5:30", 1);  // locally already 22 December
  tzset();
  qel::TimeOfDayFn before = qel::g_timeOfDay;
  qel::g_timeOfDay = fixedClock;
  IDate d = IDate::today();
  qel::g_timeOfDay = before;
  if (old) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
  tzset();
  EXPECT_EQ(d.monthOfYear(), IDate::December);
  EXPECT_EQ(d.dayOfMonth(), 21u);
  EXPECT_EQ(d.year(), 107u);
}

// Years as IDate holds them, counted from 1900: 100 is 2000, 200 is 2100,
// 2000 is 3900 and 2100 is 4000.
TEST(IDate, IsValidChecksTheCalendar) {
  struct Case {
    unsigned month, day, year;
    bool valid;
  } cases[] = {
      {2, 30, 107, false}, {2, 29, 107, false}, {2, 28, 107, true},
      {2, 29, 108, true},  {2, 29, 100, true},  {2, 29, 0, false},
      {2, 29, 200, false}, {2, 29, 500, true},  {2, 29, 2000, false},
      {2, 29, 2100, true}, {4, 31, 124, false}, {4, 30, 124, true},
      {12, 31, 124, true}, {1, 32, 124, false}, {1, 0, 124, false},
      {0, 1, 124, false},  {13, 1, 124, false}, {0xFFFFFFFFu, 1, 124, false},
      {2, 29, 0xFFFFFFFCu, true},   // 1896, held wrapped
      {2, 29, 0xFFFFFFFFu, false},  // 1899
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.month) + "/" + std::to_string(c.day) + "/" +
                 std::to_string(c.year));
    EXPECT_EQ(IDate::isValid(static_cast<IDate::Month>(c.month), c.day, c.year), c.valid);
  }
}

// Every year from 1 to 9999, given as IDate holds it; the civil calendar's
// full year is derived from it for the reference only.
TEST(IDate, IsValidAgreesWithTheCivilCalendar) {
  for (int32_t year = -1899; year <= 8099; ++year) {
    const chr::year full{year + 1900};
    for (unsigned m = 0; m <= 13; ++m) {
      for (unsigned day = 0; day <= 32; ++day) {
        const bool ref = chr::year_month_day{full, chr::month{m}, chr::day{day}}.ok();
        if (IDate::isValid(static_cast<IDate::Month>(m), day, static_cast<uint32_t>(year)) != ref) {
          ADD_FAILURE() << m << "/" << day << "/" << year;
          return;
        }
      }
    }
  }
}

}  // namespace
