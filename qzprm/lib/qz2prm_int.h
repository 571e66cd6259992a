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

// Default bounds of what assemblies hold: incomplete ones, and delivered
// ones until the sweep. Bytes count the data and the memory around them
// (about 220 bytes a frame of the default MTU on LP64). A sender's bytes
// hold a message of 8 MiB at the default MTU, the largest a sender then
// takes being a little more. The core delivers a sender's frames in order,
// so its messages interleave only as far as its sending threads do: 64
// assemblies of a sender hold 64 messages of 64 KB side by side even at the
// default MTU (68 frames, about 81 KB with their bookkeeping each). In all,
// eight such messages for each of the 128 other nodes.
constexpr size_t kDefaultAssembliesPerSender = 64;
constexpr size_t kDefaultAssemblyBytesPerSender = size_t(10) << 20;
constexpr size_t kDefaultAssembliesInAll = 1024;
constexpr size_t kDefaultAssemblyBytesInAll = size_t(96) << 20;
// Delivered assemblies count in the bounds in all, not in a sender's: a
// sender keeps this many (the oldest going first), empty, to refuse their
// duplicates until the sweep.
constexpr size_t kDeliveredPerSender = 256;
// Sets the bound of that parameter name (0: its default) and stores the
// old value; false when the name is not one of the bounds.
bool setAssemblyBound(const char* name, unsigned value, unsigned* old);
// The bytes a receiver charges a sender while it puts together a message of
// that many bytes in frames of that MTU (0: the default).
uint64_t assemblyCharge(uint64_t bytes, uint32_t mtu);
// The most one sender's message may be charged under this node's bounds:
// the per-sender bytes or the bytes in all, the lower. Senders refuse a
// message of more (a peer with the same bounds could never hold it).
uint64_t assemblyBytesLimit();

// What the assemblies hold now (receiving thread only).
struct AssemblyHold {
  size_t bytes = 0;
  size_t assemblies = 0;  // delivered ones included
  size_t delivered = 0;
  size_t senders = 0;
  // Of one sender, what its own bounds count: delivered ones not included.
  size_t largestSenderBytes = 0;
  size_t largestSenderAssemblies = 0;
  uint32_t evicted = 0;           // incomplete ones, since the process started
  uint32_t deliveredDropped = 0;  // delivered ones evicted before the sweep
};
AssemblyHold assemblyHold();

}  // namespace qz2prm
