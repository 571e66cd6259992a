// The state of one reader/writer lock (internal to the library and its tests).
#ifndef QEL_GSCL_GSRWLOCKIMPL_H
#define QEL_GSCL_GSRWLOCKIMPL_H

#include "GSLock.h"

namespace kelvo_gscl_V1 {

class GSRWLockImpl {
 public:
  int readLock();
  int writeLock();
  int release();

  // Guards the fields below.
  GSBaseMutex _mutex;
  GSBaseCondition _readcond;
  GSBaseCondition _writecond;
  // > 0: read holds; 0: free; -n: written n times by _holder.
  int _refcount = 0;
  int _nwriters_waiting = 0;
  int _nreaders_waiting = 0;
  pthread_t _holder{};
};

class GSRWLockTestPeer {
 public:
  static GSRWLockImpl* impl(GSRWLock& l) { return l.pLockImpl; }
};

}  // namespace kelvo_gscl_V1

#endif
