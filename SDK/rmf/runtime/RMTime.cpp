/*
 * Reads the time and waits on conditions through a replaceable clock object, or on CLOCK_REALTIME
 * while none is set, so that deadlines and waits share one time base. The object is not deleted
 * here.
 */
#include "runtime/RMTime.h"

#include <atomic>

namespace kelvo_rmf {

RMClock::~RMClock() = default;

namespace {
std::atomic<RMClock*> gClock{nullptr};
}

void RMGetCurrentTime(timespec* pNow) {
  if (RMClock* c = gClock.load(std::memory_order_acquire)) return c->now(pNow);
  clock_gettime(CLOCK_REALTIME, pNow);
}

void RMGetFutureTime(timespec* pResult, int deltaSeconds, int deltaUSeconds) {
  RMGetCurrentTime(pResult);
  constexpr long long kNs = 1000000000LL;
  long long ns = static_cast<long long>(pResult->tv_nsec) + static_cast<long long>(deltaUSeconds) * 1000LL;
  long long carry = ns / kNs;
  ns %= kNs;
  // Division truncates toward zero: 0 ns plus -1 us gives carry 0 and ns -1000, corrected to
  // 999,999,000 and carry -1.
  if (ns < 0) {
    ns += kNs;
    --carry;
  }
  pResult->tv_sec += static_cast<time_t>(carry + deltaSeconds);
  pResult->tv_nsec = static_cast<long>(ns);
}

int RMTimedWait(pthread_cond_t* pCond, pthread_mutex_t* pMutex, const timespec* pDeadline) {
  if (RMClock* c = gClock.load(std::memory_order_acquire))
    return c->timedWait(pCond, pMutex, pDeadline);
  return pthread_cond_timedwait(pCond, pMutex, pDeadline);
}

void RMSetClock(RMClock* pClock) { gClock.store(pClock, std::memory_order_release); }

}  // namespace kelvo_rmf
