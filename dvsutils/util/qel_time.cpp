#include "util/qel_time.h"

#include <sys/time.h>

namespace {
int systemTimeOfDay(struct timeval* tv) { return gettimeofday(tv, nullptr); }
constexpr int64_t kNanosPerSecond = 1000000000;
}  // namespace

namespace qel {
TimeOfDayFn g_timeOfDay = systemTimeOfDay;
}  // namespace qel

void qel_getCurrentTime(struct timespec* out, int32_t seconds, int32_t nanoseconds) {
  struct timeval now = {};
  qel::g_timeOfDay(&now);
  // 64-bit sums: microseconds * 1000 plus a near-limit offset exceeds 32 bits.
  int64_t sec = static_cast<int64_t>(now.tv_sec) + seconds;
  int64_t nsec = static_cast<int64_t>(now.tv_usec) * 1000 + nanoseconds;
  while (nsec < 0) {
    nsec += kNanosPerSecond;
    --sec;
  }
  while (nsec >= kNanosPerSecond) {
    nsec -= kNanosPerSecond;
    ++sec;
  }
  out->tv_sec = static_cast<time_t>(sec);
  out->tv_nsec = static_cast<long>(nsec);
}
