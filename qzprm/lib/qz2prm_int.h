// State shared by the parts of the fragmenting layer.
//
// Locks, in nesting order: ioMutex (every core call; recursive, so calls
// made from inside a completion callback re-enter), mapMutex (handle map,
// message records, retired messages), queueMutex (queued completions and
// buffered packets), then the model's own lock. mapMutex is never held
// across a core call: the core may call the handler from any of them.
#pragma once

#include <atomic>
#include <deque>
#include <mutex>

#include "qz2prm.h"
#include "qz2prm_model.h"

namespace qz2prm {

extern std::recursive_mutex ioMutex;
extern std::mutex mapMutex;
extern std::mutex queueMutex;

extern qz2PrmCallback_t userCallback;
// Set by the reader thread when it starts: completions are queued.
extern std::atomic<bool> usingSeparateThread;
// Read and write ends of the notify pipe (-1 when none).
extern int notifyPipe[2];
// While set (under ioMutex), finished messages produce no callback.
extern bool inhibitCallbacks;

// A completion as the caller sees it and as the core gave it.
struct QueuedResult {
  PrmResult_t user;
  PrmResult_t core;
};
extern std::deque<QueuedResult> queuedCallbackResults;

inline QZRM_logicalAddress nodeAddress(int node) {
  return QZRM_logicalAddress(KELVO_LOGICAL_NODE_ID, static_cast<uint32_t>(node));
}

// The core's callback.
void handlerForPRMcallbacks(PrmResult_t result);
void addAppHandleMap(ApplicationHandle_t appHandle, uint32_t logicalMessageID);
// A message that stops before it finished (refused or purged): out of the
// handle map, unregistered, its frames purged from the core, finished.
// Caller holds ioMutex, not mapMutex.
void abortMessage(QZRM_Message* m, uint32_t framesHandedOver);
// Destroys the message now, or once neither a sending call nor the core
// holds it. Caller holds ioMutex and mapMutex.
void retire(QZRM_Message* m);
// Destroys retired messages the core no longer holds. Caller holds ioMutex.
void sweepRetired();
// Delivers queued completions in this thread; returns the callbacks made.
int processQueuedCallbacks();
void writeNotify(char c, const char* what);
void readNotify(const char* what);

// MTU of a destination (0 when it has no entry of its own).
uint32_t getMTUforDestination(const QZRM_logicalAddress& a);

}  // namespace qz2prm
