// The state of one reader/writer lock (internal to the library and its tests).
#pragma once

#include <atomic>
#include <cstdint>

#include "GSLock.h"

namespace kelvo_gscl_V1 {

class GSRWLockImpl {
 public:
  // tracked: the read hold is entered in this thread's read-hold table.
  int readLock(bool tracked = true);
  int writeLock();
  int release(bool tracked = true);
  // The same as a write hold taken and given back: returns at once when
  // the lock is free, else takes and releases it. A lock seen free (the
  // acquire load pairs with the last release's swap) is the same as one
  // taken and given back at that moment.
  int pass() { return isFree() ? 0 : passHeld(); }
  bool isFree() const { return _state.load(std::memory_order_acquire) == 0; }
  bool releaseOnce(int64_t& s, bool tracked = true);

  // A short read hold that the thread's read-hold table does not record,
  // for a holder that takes no other hold of this lock before it gives
  // this one back. Uncontended, each is one compare-and-swap.
  int readLockBrief() {
    int64_t s = _state.load();
    if (countOf(s) >= 0 && waitersOf(s) == 0 && _state.compare_exchange_strong(s, s + 1)) return 0;
    return readLock(false);
  }
  int releaseBrief() {
    int64_t s = _state.load();
    if (countOf(s) > 0 && waitersOf(s) == 0 && _state.compare_exchange_strong(s, s - 1)) return 0;
    return release(false);
  }

  // One word for the hold count and the number of waiters, so that a
  // release sees at once whether anybody waits: waiters * 2^32 + count,
  // the count signed (> 0: read holds; 0: free; -n: written n times by
  // _holder).
  static constexpr int64_t kWaiter = int64_t{1} << 32;
  static int32_t countOf(int64_t s) { return static_cast<int32_t>(static_cast<uint32_t>(s)); }
  static int64_t waitersOf(int64_t s) { return (s - countOf(s)) / kWaiter; }

  // Waiters count themselves in and wait under the mutex.
  GSBaseMutex _mutex;
  GSBaseCondition _readcond;
  GSBaseCondition _writecond;
  std::atomic<int64_t> _state{0};
  // Which kind waits (read and written under the mutex, counted in _state too).
  std::atomic<int> _nwriters_waiting{0};
  std::atomic<int> _nreaders_waiting{0};
  std::atomic<pthread_t> _holder{};

 private:
  int passHeld();
};

// The implementation behind a lock or a lockable object, for the library's
// own fast paths.
struct GSLockAccess {
  static GSRWLockImpl* impl(GSRWLock& l) { return l.pLockImpl; }
  static GSRWLockImpl* impl(GSLockableObject& o) { return o._locker.pLockImpl; }
};

class GSRWLockTestPeer {
 public:
  static GSRWLockImpl* impl(GSRWLock& l) { return l.pLockImpl; }
};

}  // namespace kelvo_gscl_V1
