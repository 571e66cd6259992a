// The optional packet-reading thread: it takes packets off the UDP socket,
// reassembles them and queues whole messages; the application waits on a
// pipe that holds one byte per waiting message ('.') or completion ('+').
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <list>

#include "qz2prm_int.h"
#include "qzrm_debug.h"

namespace {

struct receiveThreadData {
  int receivePipe[2] = {-1, -1};
  int udpSocket = -1;
} threadData;

struct packetFromNode {
  int node = 0;
  struct iovec data{};
  int length = 0;
  unsigned long flags = 0;
};

std::list<packetFromNode> bufferedPackets;  // under queueMutex
std::atomic<bool> is_read_packet_stopped{false};

// Debug lines share the core's output state, which the core lock guards.
void traceStopped(const char* text) {
  std::lock_guard<std::recursive_mutex> io(qz2prm::ioMutex);
  prm_dbgf(0, "%s\n", text);
}

void* readPackets(void* arg) {
  auto* data = static_cast<receiveThreadData*>(arg);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, SIGTERM);
  pthread_sigmask(SIG_SETMASK, &only, nullptr);
  qz2prm::usingSeparateThread.store(true);
  for (;;) {
    struct pollfd p{data->udpSocket, POLLIN, 0};
    int ready = poll(&p, 1, -1);
    if (is_read_packet_stopped.load()) {
      traceStopped("readPackets()- poll() returns but packet read is stopped.");
      return nullptr;
    }
    if (ready != 1) continue;
    packetFromNode pkt;
    int rc = qz2PrmRecvMsg(&pkt.node, &pkt.data, 1, &pkt.length, &pkt.flags);
    if (is_read_packet_stopped.load()) {
      if (rc == 0) free(pkt.data.iov_base);
      traceStopped("readPackets()- poll() returns but packet read is stopped.");
      return nullptr;
    }
    if (rc != 0) continue;
    {
      std::lock_guard<std::mutex> q(qz2prm::queueMutex);
      bufferedPackets.push_back(pkt);
    }
    qz2prm::writeNotify('.', "write on notify pipe for packet");
  }
}

}  // namespace

using namespace qz2prm;

extern "C" {

int qz2PrmInitRT(const char* serviceName, qz2PrmCallback_t callback, int* readFD, int* icmpFD,
                 PrmInitFlags_t initFlags) {
  int rc = qz2PrmInit(serviceName, callback, readFD, icmpFD, initFlags);
  const char* v = getenv("PRM_DISABLE_MULTITHREAD");
  const int disabled = v != nullptr ? atoi(v) : 0;
  fprintf(stderr, "PRM_DISABLE_MULTITHREAD=%d\n", disabled);
  if (disabled != 0 || rc != 0 || readFD == nullptr) return rc;
  threadData.udpSocket = *readFD;
  // Without a pipe or a thread the application keeps waiting on the socket
  // and the RT calls act as the plain ones.
  if (pipe(threadData.receivePipe) != 0) return rc;
  notifyPipe[0] = threadData.receivePipe[0];
  notifyPipe[1] = threadData.receivePipe[1];
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t t;
  // Completions are queued from here on, also those of calls made before
  // the thread gets to run.
  usingSeparateThread.store(true);
  if (pthread_create(&t, &attr, readPackets, &threadData) != 0) {
    usingSeparateThread.store(false);
    notifyPipe[0] = notifyPipe[1] = -1;
    close(threadData.receivePipe[0]);
    close(threadData.receivePipe[1]);
    threadData.receivePipe[0] = threadData.receivePipe[1] = -1;
  } else {
    *readFD = threadData.receivePipe[0];
  }
  pthread_attr_destroy(&attr);
  return rc;
}

int qz2PrmRecvMsgRT(int* node, struct iovec* dataVec, int dataCount, int* length, unsigned long* flags) {
  if (!usingSeparateThread.load()) return qz2PrmRecvMsg(node, dataVec, dataCount, length, flags);
  processQueuedCallbacks();
  packetFromNode pkt;
  {
    std::lock_guard<std::mutex> q(queueMutex);
    if (bufferedPackets.empty()) return -2;
    pkt = bufferedPackets.front();
    bufferedPackets.pop_front();
  }
  readNotify("read for packet notify");
  if (node != nullptr) *node = pkt.node;
  if (flags != nullptr) *flags = pkt.flags;
  if (length != nullptr) *length = pkt.length;
  if (dataVec != nullptr && dataCount > 0) {
    dataVec[0] = pkt.data;
  } else {
    free(pkt.data.iov_base);
  }
  return 0;
}

int qz2PrmRecvFromRT(int* node, void** message, int* length, unsigned long* flags) {
  if (message == nullptr) return -1;
  struct iovec v{*message, static_cast<size_t>(length != nullptr && *length > 0 ? *length : 0)};
  int rc = qz2PrmRecvMsgRT(node, &v, 1, length, flags);
  *message = v.iov_base;
  return rc;
}

void qz2PrmStopPacketReading(void) {
  bool expected = false;
  if (is_read_packet_stopped.compare_exchange_strong(expected, true))
    traceStopped("qz2PrmStopPacketReading() - packet reading will be stopped");
}

}  // extern "C"
