// Private records of CRunnable (library and tests only).
#pragma once

#include <pthread.h>

#include <cstddef>

#include "CRunnable.h"

namespace kelvo_base {

class CTraceComponent;

// One per process.
struct CRunnableStaticData {
  char itsIsInited;
  pthread_mutex_t itsDataLock;     // the list and every object's links
  pthread_mutex_t itsRunningLock;  // every object's running flag
  CTraceComponent* itsTraceComponent;
  int itsPageSize;
  CRunnable* itsList;  // newest object
};

// One per object.
struct CRunnableData {
  CRunnable* itsNext;  // older
  CRunnable* itsPrev;  // newer; null at the head
  pthread_t itsThreadId;  // all bits set until the first thread exists
  char itsIsRunning;
  char itsIsJoined;  // of the thread last created
  size_t itsStackSize;
  size_t itsRedZoneSize;
  char itsHasCustomStack;
  int itsBlockAsyncSigs;
  // Private stack: guard zone from itsRedZonePtr, stack from itsStackTop up
  // to itsStackBase, all inside itsWorkSpace.
  char* itsStackBase;
  char* itsStackTop;
  char* itsRedZonePtr;
  char* itsWorkSpace;
  // Alternate signal stack: 8 pages from itsSignalHandlerStackBase.
  char* itsSignalHandlerStackAddress;
  char* itsSignalHandlerStackBase;
  void* itsRunData;
};

constexpr pthread_t kNoThread = static_cast<pthread_t>(-1);

}  // namespace kelvo_base
