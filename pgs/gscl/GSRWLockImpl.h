// The state of one reader/writer lock (internal to the library and its tests).
#pragma once

#include <atomic>
#include <cstdint>

#include "GSLock.h"

namespace kelvo_gscl_V1 {

class GSRWLockImpl {
 public:
  int readLock();
  int writeLock();
  int release();
  // The same as a write hold taken and given back: returns at once when
  // the lock is free, else takes and releases it.
  int pass();
  bool releaseOnce(int64_t& s);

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
};

class GSRWLockTestPeer {
 public:
  static GSRWLockImpl* impl(GSRWLock& l) { return l.pLockImpl; }
};

}  // namespace kelvo_gscl_V1
