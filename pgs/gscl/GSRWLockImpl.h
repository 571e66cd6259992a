// The state of one reader/writer lock (internal to the library and its tests).
#ifndef QEL_GSCL_GSRWLOCKIMPL_H
#define QEL_GSCL_GSRWLOCKIMPL_H

#include <atomic>

#include "GSLock.h"

namespace kelvo_gscl_V1 {

class GSRWLockImpl {
 public:
  int readLock();
  int writeLock();
  int release();

  bool noWaiters() const;

  // Waiters count themselves in and wait under the mutex.
  GSBaseMutex _mutex;
  GSBaseCondition _readcond;
  GSBaseCondition _writecond;
  // > 0: read holds; 0: free; -n: written n times by _holder.
  std::atomic<int> _refcount{0};
  std::atomic<int> _nwriters_waiting{0};
  std::atomic<int> _nreaders_waiting{0};
  std::atomic<pthread_t> _holder{};
};

class GSRWLockTestPeer {
 public:
  static GSRWLockImpl* impl(GSRWLock& l) { return l.pLockImpl; }
};

}  // namespace kelvo_gscl_V1

#endif
