// CRunnable: a thread object. A subclass supplies the body by overriding
// run(); the object creates, cancels and joins one POSIX thread with a chosen
// stack size, an optional private stack above an inaccessible guard zone, an
// 8-page alternate signal stack and a per-thread signal mask.
//
// Every object is linked into one process-wide list, newest first, from
// construction to destruction. One owner thread drives an object's life
// cycle (start, stop, join, destruction). A body that ends with an exception
// ends the process after handleException() and a trace record; cancellation
// is deferred and unwinds through the body. The destructor is not virtual:
// delete through the most derived type; a subclass whose body uses its own
// members stops the thread in its own destructor (syncStop).
#pragma once

#include <pthread.h>
#include <signal.h>

#include "qz_dev_export.h"

namespace kelvo_base {

struct CRunnableData;
struct CRunnableStaticData;

class QZ_DEV_EXPORT CRunnable {
 public:
  // stackSize 0: the default (96 KiB in whole pages). theRedZoneSize up to
  // 1024 counts pages, above counts bytes; it guards a private stack only.
  CRunnable(unsigned int stackSize, char privateStack, unsigned int theRedZoneSize,
            int blockAsyncSigs);
  CRunnable(const CRunnable&) = delete;
  CRunnable& operator=(const CRunnable&) = delete;
  // Stops and joins the thread unless called on it; unlinks; frees.
  ~CRunnable();

  // Starts a thread that calls run(theRunData); returns its id. A thread
  // started earlier is joined first. Throws CException when already running
  // or when creating the thread fails (the object can then be started again).
  pthread_t start(void* theRunData);
  // Cancels the thread; throws when called on the thread itself.
  void stop();
  // Waits for the thread and stores its exit value (null if never started).
  void join(void** theStatus);
  // stop() and join() from another thread, exceptions swallowed.
  void syncStop();

  char getRunning();
  // Set or clear the running flag; true when it already had that value.
  char setRunning();
  char resetRunning();
  // The thread's id while running, else 0.
  pthread_t getThreadId();

  // List links; callers hold the list lock.
  CRunnable* getNext();
  void setNext(CRunnable* pNext);
  CRunnable* getPrev();
  void setPrev(CRunnable* pPrev);

  // The code that runs first on the new thread.
  void* threadMain();
  void reportStackUsage();

  // Calls funct with each object's getThreadId() (0 when not running),
  // newest first, under the list lock; funct must not create or destroy
  // thread objects. Thread ids are pthread_t (native width).
  static void enumerateThreads(void* paramToPass, void (*funct)(pthread_t, void*));

 protected:
  virtual void* run(void* theRunData) = 0;
  virtual void* handleException();
  virtual void handleSyncSignals(int theSignal);

 private:
  friend struct CRunnableAccess;  // tests look at the private record

  static void reportAllThreads();
  static void initStaticVars();
  static void stubSignalHandler(int theSignal, siginfo_t* pSigInfo, void* pCtx);
  void releaseStacks();
  void stopAndJoin();

  CRunnableData* pItsData;
  static CRunnableStaticData* pItsStaticData;
};

}  // namespace kelvo_base

// The thread entry: pToken is the CRunnable.
extern "C" QZ_DEV_EXPORT void* stubCRunnable(void* pToken);
