// The framework's clock: the current time and timed condition waits, both on
// CLOCK_REALTIME. Tests may put a clock of their own in place.
#pragma once

#include <pthread.h>
#include <time.h>

#include "qz_rmf_export.h"

namespace kelvo_rmf {

class QZ_RMF_EXPORT RMClock {
 public:
  virtual ~RMClock();
  virtual void now(timespec* pNow) = 0;
  // Waits on pCond (pMutex held) until signalled or the absolute deadline of
  // this clock; returns 0, ETIMEDOUT, EINTR or another error. Must be a
  // cancellation point.
  virtual int timedWait(pthread_cond_t* pCond, pthread_mutex_t* pMutex,
                        const timespec* pDeadline) = 0;
};

QZ_RMF_EXPORT void RMGetCurrentTime(timespec* pNow);
// The current time plus the interval; microseconds of any sign or size are
// carried into the seconds, so the nanoseconds stay in 0 to 999,999,999.
QZ_RMF_EXPORT void RMGetFutureTime(timespec* pResult, int deltaSeconds, int deltaUSeconds);
QZ_RMF_EXPORT int RMTimedWait(pthread_cond_t* pCond, pthread_mutex_t* pMutex,
                              const timespec* pDeadline);
// For tests: the clock to use from now on; null restores the real clock.
QZ_RMF_EXPORT void RMSetClock(RMClock* pClock);

// a + ms milliseconds, nanoseconds carried into the seconds.
inline timespec RMAddMillis(timespec a, unsigned long ms) {
  a.tv_sec += time_t(ms / 1000);
  a.tv_nsec += long(ms % 1000) * 1000000L;
  if (a.tv_nsec >= 1000000000L) {
    a.tv_sec += 1;
    a.tv_nsec -= 1000000000L;
  }
  return a;
}
inline bool RMTimeBefore(const timespec& a, const timespec& b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec < b.tv_sec : a.tv_nsec < b.tv_nsec;
}

}  // namespace kelvo_rmf
