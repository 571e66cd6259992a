// The event queue and its stop handshake.
#include "PubMQ.h"

#include <cstdio>

#include "PubData.h"
#include "PubError.h"
#include "publisher_trace.h"

const int32_t PUB_MQ_QUEUE_SIZE_MAX = 1000;
PubMQ* gpPubMQ = nullptr;
bool gPubMQ_start = false, gPubMQ_stop = false, gPubMQ_error = false;

void PubPublisher::publish(void* event) { PubData::deleteDVSTableRow(static_cast<qel_evt_table_row_t*>(event)); }

namespace {

void traceCount(const char* format, int count) {
  char t[96];
  snprintf(t, sizeof t, format, count);
  publisher_trace(t);
}

void release(void* row) { PubData::deleteDVSTableRow(static_cast<qel_evt_table_row_t*>(row)); }

}  // namespace

PubMQ::PubMQ() : ivQueueSize(0) {
  gPubMQ_start = gPubMQ_stop = gPubMQ_error = false;
  gpPubMQ = this;
}

PubMQ::~PubMQ() {
  if (gpPubMQ == this) gpPubMQ = nullptr;
}

int PubMQ::size() {
  std::lock_guard<std::mutex> g(iv_PubMQLock);
  return ivQueueSize;
}

int PubMQ::enqueue(void* row) {
  std::unique_lock<std::mutex> lock(iv_PubMQLock);
  if (row == nullptr) {
    if (!gPubMQ_start || gPubMQ_stop || gPubMQ_error) {
      lock.unlock();
      publisher_trace("PubMQ::enqueue(error) nothing to queue");
      return PUB_MQ_NO_STOP;
    }
    publisher_trace("PubMQ::enqueue() stop queue processing");
    gPubMQ_stop = true;
    iv_PubMQ_CV.notify_all();
    iv_PubMQ_CV.wait(lock, [] { return !gPubMQ_start || gPubMQ_error; });
    gPubMQ_stop = false;
    lock.unlock();
    publisher_trace("PubMQ::enqueue() queue stopped");
    return PUB_MQ_STOPPED;
  }
  if (!gPubMQ_start && !gPubMQ_stop && !gPubMQ_error) {
    publisher_trace("PubMQ::enqueue() queue not ready");
    iv_PubMQ_CV.wait(lock, [] { return gPubMQ_start || gPubMQ_stop || gPubMQ_error; });
    publisher_trace("PubMQ::enqueue() queue ready");
  }
  if (!gPubMQ_start || gPubMQ_stop || gPubMQ_error) {
    lock.unlock();
    publisher_trace("PubMQ::enqueue(error) publisher disabled");
    return PUB_MQ_DISABLED;
  }
  if (ivQueueSize >= PUB_MQ_QUEUE_SIZE_MAX) {
    release(row);
    while (!iv_PubMQ.empty()) {
      release(iv_PubMQ.front());
      iv_PubMQ.pop_front();
      --ivQueueSize;
    }
    lock.unlock();
    publisher_trace("PubMQ::enqueue(error) queue was full and now all events are dropped");
    return PUB_MQ_DROPPED;
  }
  if (iv_PubMQ.empty()) iv_PubMQ_CV.notify_all();
  iv_PubMQ.push_back(row);
  int count = ++ivQueueSize;
  lock.unlock();
  traceCount("PubMQ::enqueue() queue elements: %i", count);
  return PUB_MQ_QUEUED;
}

void PubMQ::startQueue(PubPublisher* publisher) {
  if (publisher == nullptr) {
    std::lock_guard<std::mutex> g(iv_PubMQLock);
    gPubMQ_error = true;
    iv_PubMQ_CV.notify_all();
    return;
  }
  try {
    publisher->init();
    std::unique_lock<std::mutex> lock(iv_PubMQLock);
    gPubMQ_start = true;
    iv_PubMQ_CV.notify_all();
    for (;;) {
      iv_PubMQ_CV.wait(lock, [this] { return !iv_PubMQ.empty() || gPubMQ_stop; });
      if (iv_PubMQ.empty()) break;  // a stop is requested
      void* row = iv_PubMQ.front();
      iv_PubMQ.pop_front();
      int count = --ivQueueSize;
      lock.unlock();
      traceCount("PubMQ::startQueue() queue elements: %i", count);
      publisher->publish(row);
      lock.lock();
    }
    lock.unlock();
    publisher->destroy();
    lock.lock();
    gPubMQ_start = false;
    iv_PubMQ_CV.notify_all();
  } catch (const PubError& e) {
    publisher_syslog(&e);
    try {
      publisher->destroy();
    } catch (const PubError& e2) {
      publisher_syslog(&e2);
    }
    std::lock_guard<std::mutex> g(iv_PubMQLock);
    gPubMQ_error = true;
    iv_PubMQ_CV.notify_all();
  }
}

void PubMQ::initQueue(PubPublisher* publisher) {
  try {
    publisher->init();
    std::lock_guard<std::mutex> g(iv_PubMQLock);
    gPubMQ_start = true;
    iv_PubMQ_CV.notify_all();
  } catch (const PubError& e) {
    publisher_syslog(&e);
    std::lock_guard<std::mutex> g(iv_PubMQLock);
    gPubMQ_error = true;
    iv_PubMQ_CV.notify_all();
  }
}

void PubMQ::termQueue(PubPublisher* publisher) {
  try {
    publisher->destroy();
    std::lock_guard<std::mutex> g(iv_PubMQLock);
    gPubMQ_start = false;
    iv_PubMQ_CV.notify_all();
  } catch (const PubError& e) {
    publisher_syslog(&e);
    std::lock_guard<std::mutex> g(iv_PubMQLock);
    gPubMQ_error = true;
    iv_PubMQ_CV.notify_all();
  }
}

void PubMQ::waitReady() {
  std::unique_lock<std::mutex> lock(iv_PubMQLock);
  iv_PubMQ_CV.wait(lock, [] { return gPubMQ_start || gPubMQ_stop || gPubMQ_error; });
}

void* PubMQ::getEvent(PubPublisher*) {
  std::unique_lock<std::mutex> lock(iv_PubMQLock);
  iv_PubMQ_CV.wait(lock, [this] { return !iv_PubMQ.empty() || gPubMQ_stop; });
  if (iv_PubMQ.empty()) return nullptr;
  void* row = iv_PubMQ.front();
  iv_PubMQ.pop_front();
  int count = --ivQueueSize;
  lock.unlock();
  traceCount("PubMQ::getEvent() queue elements: %i", count);
  return row;
}
