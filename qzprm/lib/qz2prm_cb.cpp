// Completions of the fragmenting layer: frame results counted per message,
// one callback per application handle with the worst result of its
// messages, purging and querying by handle, and the give-up and try-again
// calls of a callback.
#include <errno.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>
#include <vector>

#include "qz2prm_int.h"
#include "qzrm_debug.h"
#include "qzrm_errno.h"

namespace qz2prm {

// A completion passes through these locks in steps. handlerForPRMcallbacks runs inside a core
// call, so under ioMutex; it updates the maps and message records under mapMutex, then either
// calls the user with mapMutex released or queues the result under queueMutex. New code must take
// them in the same order, or two threads can deadlock.
std::recursive_mutex ioMutex;
std::mutex mapMutex;
std::mutex queueMutex;
qz2PrmCallback_t userCallback = nullptr;
std::atomic<bool> usingSeparateThread{false};
int notifyPipe[2] = {-1, -1};
bool inhibitCallbacks = false;
std::deque<QueuedResult> queuedCallbackResults;

namespace {

// The messages outstanding under one handle and the result it will report.
struct IDmap {
  // Ids of whole messages, not of their frames; the handle may report once this set is empty.
  std::set<uint32_t> logicalIDlist;
  ApplicationHandle_t applicationID = 0;
  // Stays false until a finished message leaves a result. abortMessage takes messages out without
  // one, so an entry can run empty with nothing to report.
  bool haveResult = false;
  PrmResult_t user{};
  PrmResult_t core{};
};

std::map<ApplicationHandle_t, IDmap> applicationToLogicalID;
// The pointers lead into the nodes of applicationToLogicalID. std::map does not move its nodes on
// insertion, so they hold until that entry is erased; the ids must leave this map first.
std::map<uint32_t, IDmap*> logicalToApplicationID;
// Messages that are over while the core still lists one of their frames; sweepRetired deletes them
// later.
std::vector<QZRM_Message*> retired;

// The result being delivered in this thread, as the caller sees it and as
// the core gave it.
thread_local const QueuedResult* activePRMresult = nullptr;

int rank(const PrmResult_t& r) { return r.RC != 0 ? 2 : (r.Errno != 0 ? 1 : 0); }

// Merges a finished message's result into its handle's; true when the
// handle has nothing outstanding any more (the entry is removed, *out holds
// what it reports). Caller holds mapMutex.
bool finishInMap(uint32_t messageID, const QueuedResult* finished, QueuedResult* out, ApplicationHandle_t* handle) {
  auto it = logicalToApplicationID.find(messageID);
  if (it == logicalToApplicationID.end()) {
    *handle = 0;
    return false;
  }
  IDmap* map = it->second;
  logicalToApplicationID.erase(it);
  map->logicalIDlist.erase(messageID);
  *handle = map->applicationID;
  // At equal rank the later result replaces the earlier one. If results of rank 1, 2 and 0 arrive
  // in turn, the second replaces the first and the third is ignored.
  if (finished != nullptr && (!map->haveResult || rank(finished->user) >= rank(map->user))) {
    map->haveResult = true;
    map->user = finished->user;
    map->core = finished->core;
  }
  if (!map->logicalIDlist.empty()) return false;
  // Everything needed is copied out before the erase below destroys the entry. Only user gets the
  // application's handle; core keeps the frame's id, which qz2PrmGiveUp and qz2PrmTryAgain pass
  // back to the core.
  bool report = map->haveResult;
  out->user = map->user;
  out->core = map->core;
  out->user.ApplHandle = static_cast<int32_t>(map->applicationID);
  applicationToLogicalID.erase(map->applicationID);
  return report;
}

// Tests whether a listed handle falls in the message's run of frame ids by one unsigned
// subtraction. With first 100 and count 3, handle 102 gives 2 and matches, while 99 wraps to
// 4294967295 and does not. The count is at least 1, so a message without frames is still matched
// by its own id. Walking the core's list needs ioMutex.
bool coreHolds(const QZRM_Message* m) {
  const uint32_t first = m->getMessageID();
  const uint32_t count = std::max<uint32_t>(m->lastFrameID(), 1);
  for (const PrmMsg_t* p = PrmMsgList.head; p != nullptr; p = p->next)
    if (static_cast<uint32_t>(p->ApplHandle) - first < count) return true;
  return false;
}

void callUser(const QueuedResult& r) {
  // The previous result is put back afterwards because a callback can re-enter the layer and have
  // another completion delivered inside it.
  const QueuedResult* saved = activePRMresult;
  activePRMresult = &r;
  if (userCallback != nullptr) userCallback(r.user);
  activePRMresult = saved;
}

// Hands a handle's completion on: queued for the application's thread, or
// called now. Caller holds mapMutex (released around the call).
void deliver(const QueuedResult& r, std::unique_lock<std::mutex>& lk) {
  if (r.user.ApplHandle == 0 || inhibitCallbacks) return;
  if (usingSeparateThread.load()) {
    {
      // The entry is queued before its byte is written, so whoever the pipe wakes finds it there.
      // One byte goes with each entry, and processQueuedCallbacks reads one back for each entry it
      // takes.
      std::lock_guard<std::mutex> q(queueMutex);
      queuedCallbackResults.push_back(r);
    }
    writeNotify('+', "write on notify pipe for callback");
    return;
  }
  // The callback may send or purge, which takes mapMutex again; that mutex is not recursive, so
  // holding it here would deadlock.
  lk.unlock();
  callUser(r);
  lk.lock();
}

}  // namespace

void writeNotify(char c, const char* what) {
  if (notifyPipe[1] < 0) return;
  if (write(notifyPipe[1], &c, 1) != 1) perror(what);
}

void readNotify(const char* what) {
  if (notifyPipe[0] < 0) return;
  char c;
  if (read(notifyPipe[0], &c, 1) != 1) perror(what);
}

void addAppHandleMap(ApplicationHandle_t appHandle, uint32_t logicalMessageID) {
  std::lock_guard<std::mutex> g(mapMutex);
  IDmap& map = applicationToLogicalID[appHandle];
  map.logicalIDlist.insert(logicalMessageID);
  map.applicationID = appHandle;
  logicalToApplicationID[logicalMessageID] = &map;
}

void retire(QZRM_Message* m) {
  if (m->sending) return;  // the sending call retires it when it ends
  if (coreHolds(m)) {
    // Listed once only, since a second entry would make sweepRetired delete the message twice.
    if (std::find(retired.begin(), retired.end(), m) == retired.end()) retired.push_back(m);
    return;
  }
  retired.erase(std::remove(retired.begin(), retired.end(), m), retired.end());
  delete m;
}

void sweepRetired() {
  std::lock_guard<std::mutex> g(mapMutex);
  for (size_t i = 0; i < retired.size();) {
    if (coreHolds(retired[i])) {
      // The index moves on only past a message that is kept; erasing one shifts the next into slot
      // i.
      ++i;
      continue;
    }
    delete retired[i];
    retired.erase(retired.begin() + static_cast<long>(i));
  }
}

void abortMessage(QZRM_Message* m, uint32_t framesHandedOver) {
  std::unique_lock<std::mutex> lk(mapMutex);
  const uint32_t id = m->getMessageID();
  if (!m->finished) {
    m->finished = true;
    // Unregistering comes before the purge below, so a completion the core raises for one of these
    // frames finds no record and cannot finish the message again.
    m->unregisterAll();
    QueuedResult out{};
    ApplicationHandle_t handle = 0;
    // An earlier message of the handle may have finished already: its
    // result is still owed once nothing else is outstanding.
    if (finishInMap(id, nullptr, &out, &handle)) deliver(out, lk);
  }
  // PrmPurge can call the handler in this same thread, and the handler takes mapMutex.
  lk.unlock();
  for (uint32_t k = 0; k < framesHandedOver; ++k) PrmPurge(static_cast<int32_t>(id + k));
  lk.lock();
  retire(m);
}

void handlerForPRMcallbacks(PrmResult_t r) {
  std::unique_lock<std::mutex> lk(mapMutex);
  const uint32_t frameID = static_cast<uint32_t>(r.ApplHandle);
  QZRM_Message* m = QZRM_Message::findMessageRecord(frameID);
  if (m == nullptr) {
    printf("*** NO record for logical ID=%u\n", frameID);
    return;
  }
  // A failed frame finishes its message at once.
  int32_t answer = r.RC == 0 ? m->acknowledgeLogicalFrameID(frameID, nodeAddress(r.Node)) : 0;
  // Nonzero means acknowledgements are still owed, or -1 for a frame the message does not have;
  // either way the message is not finished by this result.
  if (answer != 0) return;
  m->finished = true;
  m->unregisterAll();
  QueuedResult finished{r, r};
  QueuedResult out{};
  ApplicationHandle_t handle = 0;
  bool report = finishInMap(m->getMessageID(), &finished, &out, &handle);
  // The message is let go before delivery, since deliver drops mapMutex and the callback may
  // re-enter; m must not be used after this.
  retire(m);
  if (report) deliver(out, lk);
}

int processQueuedCallbacks() {
  int calls = 0;
  for (;;) {
    QueuedResult r;
    {
      std::lock_guard<std::mutex> q(queueMutex);
      if (queuedCallbackResults.empty()) break;
      r = queuedCallbackResults.front();
      queuedCallbackResults.pop_front();
    }
    // The byte is consumed for purged entries too, which keeps the pipe in step with the queue.
    readNotify("read for callback notify");
    // Handle 0 marks an entry purged while it waited; it is neither delivered nor counted.
    if (r.user.ApplHandle != 0) {
      callUser(r);
      ++calls;
    }
  }
  return calls;
}

}  // namespace qz2prm

using namespace qz2prm;

extern "C" {

int qz2PrmGiveUp(PrmResult_t, int clearAllPending) {
  // The argument is ignored, because the caller's copy carries the application's handle and not
  // the frame's id. The result in delivery is taken from this thread's activePRMresult, so the
  // call works only inside a callback.
  if (activePRMresult == nullptr) {
    PrmErrno = PRM_ENOHANDLE;
    return -1;
  }
  std::lock_guard<std::recursive_mutex> io(ioMutex);
  int rc = PrmGiveUp(activePRMresult->core, clearAllPending);
  sweepRetired();
  return rc;
}

int qz2PrmTryAgain(PrmResult_t) {
  if (activePRMresult == nullptr) {
    PrmErrno = PRM_ENOHANDLE;
    return -1;
  }
  std::lock_guard<std::recursive_mutex> io(ioMutex);
  return PrmTryAgain(activePRMresult->core);
}

int qz2PrmPurge(ApplicationHandle_t applicationHandle) {
  int result = 0;
  {
    std::lock_guard<std::recursive_mutex> io(ioMutex);
    std::unique_lock<std::mutex> lk(mapMutex);
    auto it = applicationToLogicalID.find(applicationHandle);
    if (it != applicationToLogicalID.end()) {
      // A copy, because mapMutex is released around PrmPurge and the entry could change during the
      // loop.
      const std::set<uint32_t> ids = it->second.logicalIDlist;
      for (uint32_t id : ids) {
        // With the id out of the map and the records unregistered, no result can reach this handle
        // while its frames are purged; results merged earlier go with the entry.
        logicalToApplicationID.erase(id);
        QZRM_Message* m = QZRM_Message::findMessageRecord(id);
        if (m == nullptr) continue;
        const uint32_t frames = m->lastFrameID();
        m->finished = true;
        m->unregisterAll();
        lk.unlock();
        for (uint32_t k = 0; k < frames; ++k)
          if (PrmPurge(static_cast<int32_t>(id + k)) != 0) result = -1;
        lk.lock();
        retire(m);
      }
      applicationToLogicalID.erase(applicationHandle);
    } else {
      PrmErrno = PRM_ENOMSG;
      result = -1;
      pr_xmit("qz2PrmPurge(): result=%d\n", result);
    }
  }
  {
    std::lock_guard<std::mutex> q(queueMutex);
    for (QueuedResult& r : queuedCallbackResults)
      if (static_cast<ApplicationHandle_t>(r.user.ApplHandle) == applicationHandle && r.user.ApplHandle != 0) {
        // The entry is blanked, not removed, because its byte is still in the pipe. Finding it
        // counts as success even when the handle had already left the map.
        r.user.ApplHandle = 0;
        result = 0;
        break;
      }
  }
  pr_xmit("Leaving qz2PrmPurge(): result=%d\n", result);
  return result;
}

int qz2PrmPurgeDestinations(int count, const int* destList, int doCallbacks) {
  int rc;
  {
    std::lock_guard<std::recursive_mutex> io(ioMutex);
    if (doCallbacks == 0) inhibitCallbacks = true;
    // The core is told to make callbacks whatever doCallbacks says: the handler must run to close
    // the maps and retire messages. inhibitCallbacks then keeps the results from the user.
    rc = PrmPurgeDestinations(count, destList, 1);
    sweepRetired();
  }
  if (doCallbacks == 0) {
    std::lock_guard<std::mutex> q(queueMutex);
    for (QueuedResult& r : queuedCallbackResults)
      for (int k = 0; k < count && destList != nullptr; ++k)
        if (r.user.Node == destList[k]) r.user.ApplHandle = 0;
  } else {
    processQueuedCallbacks();
  }
  std::lock_guard<std::recursive_mutex> io(ioMutex);
  inhibitCallbacks = false;
  return rc;
}

int qz2PrmQueryActiveDestinations(int applicationHandle, int* listSize, int* nodeList) {
  const int room = listSize != nullptr ? *listSize : 0;
  int written = 0;
  int total = 0;
  {
    std::lock_guard<std::recursive_mutex> io(ioMutex);
    std::lock_guard<std::mutex> g(mapMutex);
    auto it = applicationToLogicalID.find(static_cast<ApplicationHandle_t>(applicationHandle));
    if (it != applicationToLogicalID.end()) {
      for (uint32_t id : it->second.logicalIDlist) {
        QZRM_Message* m = QZRM_Message::findMessageRecord(id);
        if (m == nullptr) continue;
        for (uint32_t k = 0; k < m->lastFrameID(); ++k) {
          // Once the list is full or absent, the core is asked with no room, so its count still
          // enters the total.
          int left = room - written;
          int* at = nodeList != nullptr && left > 0 ? nodeList + written : nullptr;
          int size = at != nullptr ? left : 0;
          total += PrmQueryActiveDestinations(static_cast<int32_t>(id + k), &size, at);
          if (at == nullptr) continue;
          int got = std::min(size, left);
          int kept = 0;
          // Drops nodes already listed, compacting in place; kept never passes j, so no unread
          // node is overwritten. If the list holds 3 and 5 and this frame answers 5 and 7, only 7
          // is added and written becomes 3.
          for (int j = 0; j < got; ++j) {
            int node = at[j];
            if (std::find(nodeList, nodeList + written + kept, node) == nodeList + written + kept)
              nodeList[written + kept++] = node;
          }
          written += kept;
        }
      }
    }
  }
  if (listSize != nullptr) *listSize = written;
  return total;
}

}  // extern "C"
