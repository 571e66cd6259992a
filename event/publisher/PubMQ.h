// PubMQ: the event queue of a publisher program, between the reading thread
// (processStream, the producer) and the publisher thread or a pulling
// consumer. One mutex guards the list, the count and the three process-wide
// flags; the condition variable is the only wait. The queue holds at most
// PUB_MQ_QUEUE_SIZE_MAX rows: one more drops them all rather than block the
// reader. A stop (a null row) returns once everything queued before it has
// been published and the publisher closed. A program has one queue.
#pragma once

#include <pthread.h>

#include <condition_variable>
#include <cstdint>
#include <list>
#include <mutex>

#include "PubPublisher.h"

class PubModule;
class PublisherThread;

extern const int32_t PUB_MQ_QUEUE_SIZE_MAX;  // 1000

// Results of enqueue.
enum {
  PUB_MQ_QUEUED = 0,    // the queue owns the row
  PUB_MQ_STOPPED = 1,   // stop requested and completed
  PUB_MQ_NO_STOP = 2,   // nothing to stop
  PUB_MQ_DROPPED = 3,   // the queue was full: the row and every queued row were released
  PUB_MQ_DISABLED = 4   // the publisher takes no events; the row stays with the caller
};

class PubMQ {
 public:
  PubMQ();
  // Releases the list; rows still queued are not released.
  ~PubMQ();
  PubMQ(const PubMQ&) = delete;
  PubMQ& operator=(const PubMQ&) = delete;

  void initQueue(PubPublisher* publisher);
  void termQueue(PubPublisher* publisher);
  // The oldest row (the caller owns it), waiting for one; null after a stop.
  void* getEvent(PubPublisher* publisher);
  // The publisher thread's loop; returns after a stop or a publisher failure.
  void startQueue(PubPublisher* publisher);
  int enqueue(void* row);
  int size();
  // Waits until a publisher has been initialised, has failed or is being
  // stopped: the wait a row meets in enqueue before any publisher.
  void waitReady();

 private:
  std::list<void*> iv_PubMQ;
  int32_t ivQueueSize;
  std::mutex iv_PubMQLock;
  std::condition_variable iv_PubMQ_CV;
};

extern PubMQ* gpPubMQ;
extern bool gPubMQ_start, gPubMQ_stop, gPubMQ_error;
extern PublisherThread* gpPublisherThread;

// The publisher thread: initialises the program's plug-in code in its
// constructor and runs startQueue with the module's publisher.
class PublisherThread {
 public:
  // Calls the program's pub_plugin_init and starts the thread; ends the
  // process with status 1 when either fails.
  PublisherThread(PubMQ* queue, PubModule* module);
  // Calls the program's pub_plugin_destroy with the module.
  ~PublisherThread();
  PublisherThread(const PublisherThread&) = delete;
  PublisherThread& operator=(const PublisherThread&) = delete;
  int run();
  // Waits for the thread to end, which it does once the queue has stopped
  // or its publisher has failed. A thread never joined is detached by the
  // destructor.
  void join();

 private:
  PubMQ* iv_pubMQ;
  PubModule* iv_pubModule;
  pthread_t iv_thread;
  bool iv_joinable = false;
};

extern "C" void* PublisherThread_start(void* self);
