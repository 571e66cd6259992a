// The publisher thread of a publisher program.
#include <pthread.h>

#include <cstdlib>

#include "PubMQ.h"
#include "PubModule.h"
#include "publisher_trace.h"

// The program's plug-in entries (the plug-in code linked into the program).
extern "C" int pub_plugin_init(void* module);
extern "C" void pub_plugin_destroy(void* module);

PublisherThread* gpPublisherThread = nullptr;

// The init entry runs before the thread is created, because run takes the publisher from the
// module. Both failures end the process through _Exit, which runs no destructors or atexit
// handlers.
PublisherThread::PublisherThread(PubMQ* queue, PubModule* module) : iv_pubMQ(queue), iv_pubModule(module) {
  if (pub_plugin_init(module) != 0) {
    publisher_trace("Error: pub_plugin_init() return code != 0");
    _Exit(1);
  }
  if (pthread_create(&iv_thread, nullptr, PublisherThread_start, this) != 0) {
    publisher_trace("Error: Failed to create a thread");
    _Exit(1);
  }
  iv_joinable = true;
}

PublisherThread::~PublisherThread() {
  // join clears iv_joinable, so a thread that was joined is not detached as well.
  if (iv_joinable) pthread_detach(iv_thread);
  pub_plugin_destroy(iv_pubModule);
}

void PublisherThread::join() {
  if (!iv_joinable) return;
  pthread_join(iv_thread, nullptr);
  iv_joinable = false;
}

int PublisherThread::run() {
  iv_pubMQ->startQueue(static_cast<PubPublisher*>(iv_pubModule->getPublisher()));
  return 0;
}

extern "C" void* PublisherThread_start(void* self) {
  auto* t = static_cast<PublisherThread*>(self);
  // Set by the new thread itself, so it may still be null just after the constructor returns.
  gpPublisherThread = t;
  t->run();
  return nullptr;
}
