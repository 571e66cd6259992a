/*
 * Reduces a moment to its UTC time of day through gmtime_r, dropping the date; a clock reading
 * takes the same path.
 */
#include "base/ITime.h"

#include <time.h>

#include "util/qel_time.h"

ITime::ITime(long t) : _hours(0), _minutes(0), _seconds(0) {
  const time_t moment = static_cast<time_t>(t);
  struct tm fields = {};
  // A moment outside the platform's calendar leaves 0:00:00.
  if (gmtime_r(&moment, &fields) == nullptr) return;
  // A t of 3661 gives 1:01:01, and -1 gives 23:59:59.
  _hours = static_cast<uint32_t>(fields.tm_hour);
  _minutes = static_cast<uint32_t>(fields.tm_min);
  _seconds = static_cast<uint32_t>(fields.tm_sec);
}

ITime ITime::now() {
  struct timespec current = {};
  qel_getCurrentTime(&current, 0, 0);
  return ITime(static_cast<long>(current.tv_sec));
}
