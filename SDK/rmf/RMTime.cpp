/*
 * Sends time reads and timed waits through one replaceable process-wide clock, or to the system's
 * real-time clock and pthread wait while none is set.
 */
#include "RMTime.h"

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

int RMTimedWait(pthread_cond_t* pCond, pthread_mutex_t* pMutex, const timespec* pDeadline) {
  if (RMClock* c = gClock.load(std::memory_order_acquire))
    return c->timedWait(pCond, pMutex, pDeadline);
  return pthread_cond_timedwait(pCond, pMutex, pDeadline);
}

// Only the pointer is stored, so the clock must outlive its use; null restores the system
// functions.
void RMSetClock(RMClock* pClock) { gClock.store(pClock, std::memory_order_release); }

}  // namespace kelvo_rmf
