#include "base/IDate.h"

#include <time.h>

#include "util/qel_time.h"

namespace {
constexpr unsigned long kSecondsPerDay = 86400;
}  // namespace

IDate::IDate(unsigned long days) : _month(January), _day(1), _year(70) {
  // Unsigned arithmetic wraps, so a day number taken from a negative count
  // still names the day before 1970 that julianDate gives for it.
  setFromMoment(static_cast<long>(days * kSecondsPerDay));
}

IDate::IDate(unsigned long t, bool) : _month(January), _day(1), _year(70) {
  setFromMoment(static_cast<long>(t));
}

void IDate::setFromMoment(long t) {
  const time_t moment = static_cast<time_t>(t);
  struct tm fields = {};
  // A moment outside the platform's calendar leaves 1 January 1970.
  if (gmtime_r(&moment, &fields) == nullptr) return;
  _day = static_cast<uint32_t>(fields.tm_mday);
  _month = static_cast<Month>(fields.tm_mon + 1);
  _year = static_cast<uint32_t>(fields.tm_year);
}

unsigned long IDate::julianDate() const {
  struct tm fields = {};
  fields.tm_mday = static_cast<int>(_day);
  fields.tm_mon = static_cast<int>(_month) - 1;
  fields.tm_year = static_cast<int>(_year);
  // timegm works in UTC, so the host's time zone plays no part.
  const long seconds = static_cast<long>(timegm(&fields));
  return static_cast<unsigned long>(seconds / static_cast<long>(kSecondsPerDay));
}

IDate IDate::today() {
  struct timespec current = {};
  qel_getCurrentTime(&current, 0, 0);
  return IDate(static_cast<unsigned long>(current.tv_sec), true);
}

bool IDate::isValid(Month month, unsigned int day, unsigned int year) {
  static constexpr unsigned int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const unsigned int m = static_cast<unsigned int>(month);
  if (m < 1 || m > 12 || day < 1) return false;
  if (m == 2) {
    // The year is read as julianDate reads it, so wrapped years before 1900
    // keep their place in the calendar.
    const int64_t full = static_cast<int64_t>(static_cast<int32_t>(year)) + 1900;
    const bool leap = full % 4 == 0 && (full % 100 != 0 || full % 400 == 0);
    return day <= (leap ? 29u : 28u);
  }
  return day <= kDays[m - 1];
}
