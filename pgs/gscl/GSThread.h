// Thread wrapper with a private queue of integer sync events, and the
// market: a stoppable producer/consumer queue of GSObject pointers.
#pragma once

#include <pthread.h>
#include <time.h>

#include "GSLock.h"
#include "GSQueue.h"
#include "GSString.h"

namespace kelvo_gscl_V1 {

enum GSThreadState { GS_THREAD_IDLE = 0, GS_THREAD_RUNNING = 1 };

// All bits set: no thread.
constexpr pthread_t GS_NO_THREAD = static_cast<pthread_t>(-1);

struct GSxThreadData {
  pthread_t tid = GS_NO_THREAD;
  unsigned stacksize = 0;
  void* start_args = nullptr;
  GSThreadState state = GS_THREAD_IDLE;
  int detachstate = PTHREAD_CREATE_JOINABLE;
  // The detach state the running thread was created with.
  bool started_detached = false;
  GSIntegerEventQueue sync_events;
};

class GSCL_EXPORT GSThread : public GSObject {
 public:
  // stacksize in bytes; 0 = system default.
  explicit GSThread(unsigned stacksize = 0);
  GSThread(const GSThread&) = delete;
  GSThread& operator=(const GSThread&) = delete;
  // Cancels and joins a running thread unless called on that thread. This
  // runs after a derived class's members are destroyed: a derived class
  // whose run() still uses them stops the thread in its own destructor.
  ~GSThread() override;

  // The thread body; its result is the thread's exit value.
  virtual void* run(void* args) = 0;
  virtual int postSyncEvent(int event);
  // Up to sec whole seconds (-1: no limit); 0 or the wait's error.
  virtual int waitSyncEvent(int* event, int sec);

  // Creates a new thread on every call; its identifier, or GS_NO_THREAD.
  pthread_t start(void* args);
  // Cancels the thread and, unless it was started detached, waits for its
  // end; -1 when not running or called on it.
  int stop();
  // Waits for the thread's end; the POSIX result (ESRCH: no thread).
  int join(void** result);

  GSThreadState getThreadState();
  void setThreadState(GSThreadState s);
  pthread_t getThreadId();
  int getDetachState();
  // Takes effect at the next start.
  void setDetachState(int state);
  int SyncEventCount();
  GSxThreadData* getInnerData() { return innerData; }

 private:
  void setThreadId(pthread_t t);
  static void* stub_create_run_me(void* self);

  GSxThreadData* innerData;
};

// "Thread[T=%lu]" with the thread identifier.
GSCL_EXPORT GSString getTraceIdStr(const GSThread* t);

class GSCL_EXPORT GSMarket {
 public:
  explicit GSMarket(int n = 0);
  GSMarket(const GSMarket&) = delete;
  GSMarket& operator=(const GSMarket&) = delete;
  // Objects still queued are not deleted.
  virtual ~GSMarket();

  // Stopping releases every waiting consumer with null.
  virtual void stopMarket();
  virtual void resumeMarket();
  // Queues o and wakes all consumers; the number queued.
  virtual int produce(GSObject* o);
  // The oldest object, waiting while running and empty until the absolute
  // time-out (null: no limit); null on time-out, when released by a stop
  // or when stopped and empty.
  virtual GSObject* consume(const timespec* abstime);

  int IsRunning();
  int QueueCount();

 protected:
  GSQueue<GSObject*> _queue;
  GSCondition* _cond;
  int _running = 1;

 private:
  struct Probe;
};

}  // namespace kelvo_gscl_V1

namespace kelvo_gscl_V2 {

class GSCL_EXPORT GSThread : public kelvo_gscl_V1::GSThread {
 public:
  explicit GSThread(unsigned stacksize = 0) : kelvo_gscl_V1::GSThread(stacksize) {}
  using kelvo_gscl_V1::GSThread::waitSyncEvent;
  // Up to sec seconds and usec microseconds (sec -1: no limit).
  virtual int waitSyncEvent(int* event, int sec, int usec);
  // 1 when an event was taken without waiting, else 0.
  virtual int popSyncEvent(int* event);
  // Queues without waking waiters; the number queued.
  virtual int pushSyncEvent(int event);
};

}  // namespace kelvo_gscl_V2
