// A settable clock for tests: while an object lives, the engine's time of day
// (qel::g_timeOfDay) reads the seconds it was set to, and the previous source
// comes back when it goes. Set it, advance it; nothing sleeps. One clock at a
// time: the seconds are the program's. Needs the engine's "util/qel_time.h".
#pragma once

#include <sys/time.h>
#include <time.h>

#include <cstdint>

#include "util/qel_time.h"

namespace qel::testsupport {

class SettableClock {
 public:
  // Seconds since 1970-01-01 GMT.
  explicit SettableClock(int64_t nSeconds) : iv_pSaved(qel::g_timeOfDay) {
    cv_nSeconds = nSeconds;
    qel::g_timeOfDay = &read;
  }
  ~SettableClock() { qel::g_timeOfDay = iv_pSaved; }
  SettableClock(const SettableClock&) = delete;
  SettableClock& operator=(const SettableClock&) = delete;

  void set(int64_t nSeconds) { cv_nSeconds = nSeconds; }
  void advance(int64_t nSeconds) { cv_nSeconds += nSeconds; }
  int64_t now() const { return cv_nSeconds; }

  // The seconds of a GMT date and time of day.
  static int64_t at(int nYear, int nMonth, int nDay, int nHour = 0, int nMinute = 0, int nSecond = 0) {
    struct tm t = {};
    t.tm_year = nYear - 1900;
    t.tm_mon = nMonth - 1;
    t.tm_mday = nDay;
    t.tm_hour = nHour;
    t.tm_min = nMinute;
    t.tm_sec = nSecond;
    return static_cast<int64_t>(timegm(&t));
  }

 private:
  static int read(struct timeval* tv) {
    tv->tv_sec = static_cast<time_t>(cv_nSeconds);
    tv->tv_usec = 0;
    return 0;
  }

  static inline int64_t cv_nSeconds = 0;
  qel::TimeOfDayFn iv_pSaved;
};

}  // namespace qel::testsupport
