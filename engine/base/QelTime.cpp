#include "base/QelTime.h"

#include <time.h>

#include "util/qel_time.h"

namespace {
constexpr int64_t kMSPerDay = 86400000;

// Quotient rounded towards minus infinity, so that moments before the day
// numbers' origin still fall on the day they belong to.
int64_t floorDiv(int64_t a, int64_t b) {
  const int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}
}  // namespace

void QelTime::Stamp::setToCurrentGMT() {
  // One reading of the clock for both words: reading the date and the time
  // separately could straddle midnight and give a stamp a day early.
  struct timespec now = {};
  qel_getCurrentTime(&now, 0, 0);
  set(IDate(static_cast<unsigned long>(now.tv_sec), true), ITime(static_cast<long>(now.tv_sec)));
}

void QelTime::Stamp::moveMS(int64_t delta) {
  // Whole milliseconds counted from the day numbers' origin. The day number
  // wraps as an unsigned value before 1970; reading it back signed undoes that.
  const int64_t day = static_cast<int64_t>(static_cast<long>(getIDate().julianDate()));
  const int64_t count = day * kMSPerDay + static_cast<int64_t>(getITime().asSeconds()) * 1000 +
                        getMilliSeconds() + delta;

  const int64_t newDay = floorDiv(count, kMSPerDay);
  const int64_t r = count - newDay * kMSPerDay;  // 0 .. 86,399,999
  setDate(IDate(static_cast<unsigned long>(newDay)));
  const uint32_t seconds = static_cast<uint32_t>(r / 1000);
  setTime(ITime(seconds / 3600, seconds / 60 % 60, seconds % 60));
  iv_uTime += static_cast<uint32_t>(r % 1000);
}
