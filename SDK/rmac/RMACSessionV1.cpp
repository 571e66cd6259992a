/*
 * Opens a session with the resource monitoring client on construction, closes it on destruction,
 * and carries requests, dispatching and command groups in between. Requests either run directly
 * against the session or are handed to a group that the caller names by its index in the session's
 * table. sessionIntLock guards that table and the publishing of the session handle; it is
 * recursive because the table methods call one another while holding it. Failures are traced and
 * then mostly leave as exceptions, except in destruction and clean-up, where they are recorded and
 * swallowed.
 */
#include "RMACSessionV1.h"

#include <stdlib.h>
#include <string.h>

#include <exception>
#include <new>
#include <vector>

#include "RMACCallbacks.h"
#include "RMACExceptions.h"
#include "RMACRequestRootV1.h"
#include "RMACResponseBaseV1.h"
#include "RMACTrace.h"

namespace {
const unsigned kCat = RMACTrace::RMAC_TRACE_CATEGORY_SESSION;
const unsigned kFyi = RMACTrace::RMAC_TRACE_LEVEL_FYI;
const unsigned kErr = RMACTrace::RMAC_TRACE_LEVEL_ERROR;

// Records an exception that a destructor or a clean-up swallows.
void recordSwallowed(const std::exception& e) {
  // The error object made from the exception is released here in every case, including when there
  // is no trace component to record it.
  cu_error_t* err = RMACMapExceptionToErrorV1(e);
  if (kelvo_base::CTraceComponent* c = rmac_trace::component())
    c->recordError(kCat, kErr, 0, "RMACSession::~RMACSession", __LINE__, __FILE__, &err);
  cu_rel_error_1(err);
}
}  // namespace

// Process-wide counts. A session is counted as constructed only after it has started, so a failed
// constructor changes neither number and their difference is the number of live sessions.
std::atomic<int32_t> RMACSessionV1::numberOfRMACSessionsConstructed{0};
std::atomic<int32_t> RMACSessionV1::numberOfRMACSessionsDestructed{0};

// The mutex has to be recursive: startCommandGroup holds the table lock while it calls
// storeCommandGroup, which locks it again and calls haveCommandGroupTable, which locks it a third
// time. A plain mutex would deadlock there.
void RMACInitMutex(pthread_mutex_t* pMutex) {
  pthread_mutexattr_t attr;
  if (pthread_mutexattr_init(&attr) != 0)
    throw RMACOperErrorV1(kCat, "RMACSession::RMACInitMutex", __LINE__, __FILE__, "pthread_mutexattr_init", 0);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  int rc = pthread_mutex_init(pMutex, &attr);
  // The attributes are no longer needed once the mutex exists, and destroying them before the
  // check also covers the failure path.
  pthread_mutexattr_destroy(&attr);
  if (rc != 0) throw RMACOperErrorV1(kCat, "RMACSession::RMACInitMutex", __LINE__, __FILE__, "pthread_mutex_init", rc);
}

// Without timeouts given, both are passed as 0. This form traces from identifier 0, so success is
// 1 and failure 2; the form with timeouts uses 0x252 to 0x254.
RMACSessionV1::RMACSessionV1(uint8_t, const char* host, uint32_t port, mc_session_opts_t options) {
  commonConstructor(host, port, options, 0, 0, 0);
}

RMACSessionV1::RMACSessionV1(uint8_t, const char* host, uint32_t port, mc_session_opts_t options,
                             uint32_t startTimeout, uint32_t commandTimeout) {
  commonConstructor(host, port, options, startTimeout, commandTimeout, 0x252);
}

// Has to run before anything that can throw, because the clean-up in commonConstructor decides by
// sessionOK and pAdditionalData what there is to undo.
void RMACSessionV1::initializeData() {
  sessionHandle = 0;
  sessionOpts = 0;
  startReturn = 0;
  endReturn = 0;
  sessionOK = false;
  sessionDescriptor = -1;
  haveDescriptor = false;
  longStayThreads = 0;
  shortStayThreads = 0;
  pAdditionalData = nullptr;
  reserved = 0;
  commandGroupTable = nullptr;
  commandGroupCount = 0;
  commandGroupMax = 0;
}

// Does the whole construction for both constructors. When a constructor throws, the destructor
// does not run, so the catch block has to release whatever was acquired up to that point.
void RMACSessionV1::commonConstructor(const char* host, uint32_t port, mc_session_opts_t options,
                                      uint32_t startTimeout, uint32_t commandTimeout, unsigned entryId) {
  initializeData();
  RMACTrace::initializeRMACTrace();
  const char* h = rmac_trace::text(host);
  rmac_trace::data(kCat, kFyi, entryId, h, strlen(h) + 1, &port, sizeof port, &options, sizeof options,
                   &startTimeout, sizeof startTimeout, &commandTimeout, sizeof commandTimeout);
  // These flags tell the clean-up which mutexes were initialized; destroying one that was not is
  // undefined.
  bool lockMade = false, intLockMade = false;
  try {
    RMACInitMutex(&sessionLock);
    lockMade = true;
    sessionOpts = options;
    // The zeroed block matters: without a host, contactArray stays null and numberOfContacts 0,
    // which is what startSession then passes on, and free accepts the null pointer.
    pAdditionalData = static_cast<RMACSessionAdditionalData*>(calloc(1, sizeof(RMACSessionAdditionalData)));
    if (pAdditionalData == nullptr) throw RMACOperErrorV1(kCat, "RMACSession::RMACSession", __LINE__, __FILE__, "malloc", 0);
    pAdditionalData->startTimeout = startTimeout;
    pAdditionalData->cmdTimeout = commandTimeout;
    // A null or empty host creates no contact, and the port is then not used either.
    if (host != nullptr && host[0] != '\0') {
      // One contact record followed by the copy of the name it points to.
      size_t nameSize = strlen(host) + 1;
      // One allocation holds both parts, so freeing contactArray also frees the name. For a
      // five-letter host the block is the record size plus 6 bytes.
      auto* block = static_cast<char*>(malloc(sizeof(qz_contact_t) + nameSize));
      if (block == nullptr) throw RMACOperErrorV1(kCat, "RMACSession::RMACSession", __LINE__, __FILE__, "malloc", 0);
      auto* contact = reinterpret_cast<qz_contact_t*>(block);
      char* name = block + sizeof(qz_contact_t);
      memcpy(name, host, nameSize);
      contact->qz_contact_type = QZ_CONTACT_IP;
      contact->qz_port = static_cast<int32_t>(port);
      contact->qz_host = name;
      pAdditionalData->contactArray = contact;
      pAdditionalData->numberOfContacts = 1;
    }
    // Must exist before startSession, which takes this lock to publish the handle.
    RMACInitMutex(&pAdditionalData->sessionIntLock);
    intLockMade = true;
    startSession();
    ++numberOfRMACSessionsConstructed;
  } catch (...) {
    // True only if the failure came after the session had started. An error from ending it is
    // recorded and dropped, so that the rethrow below still delivers the original exception.
    if (sessionOK) {
      try {
        endSession();
      } catch (const std::exception& e) {
        recordSwallowed(e);
      }
    }
    if (pAdditionalData != nullptr) {
      // The contact block is reachable only through pAdditionalData, and the inner mutex lives
      // inside it, so both go before the structure itself.
      free(pAdditionalData->contactArray);
      if (intLockMade) pthread_mutex_destroy(&pAdditionalData->sessionIntLock);
      free(pAdditionalData);
      pAdditionalData = nullptr;
    }
    if (lockMade) pthread_mutex_destroy(&sessionLock);
    const void* self = this;
    rmac_trace::data(kCat, kFyi, entryId + 2, &self, sizeof self);
    throw;
  }
  const void* self = this;
  rmac_trace::data(kCat, kFyi, entryId + 1, &self, sizeof self);
}

// Takes the session apart in dependency order: groups first, while session and table still exist,
// then the descriptor, then the session, and finally the memory and the locks.
RMACSessionV1::~RMACSessionV1() {
  const void* self = this;
  rmac_trace::data(kCat, kFyi, 3, &self, sizeof self);
  pthread_mutex_lock(&sessionLock);
  // Groups left in the table belong to the session: each is deleted, which
  // cancels an unsent API group and empties its slot.
  std::vector<RMACCommandGroupV1*> left;
  {
    RMACLocalIntLock guard(&pAdditionalData->sessionIntLock);
    // Slot 0 is never given to a group, so the scan starts at 1. The pointers are collected first
    // and deleted after the lock is released, so the table is not being scanned while deletions
    // empty it. Without a table commandGroupMax is 0 and the loop does not run.
    for (int32_t i = 1; i < commandGroupMax; ++i)
      if (commandGroupTable[i] != nullptr) left.push_back(commandGroupTable[i]);
  }
  for (RMACCommandGroupV1* g : left) delete g;
  if (sessionOK) {
    try {
      // Freeing the descriptor needs the live session handle, so it comes before endSession. Each
      // call has its own try block, so a failure here does not keep the session from being ended.
      freeDescriptor();
    } catch (const std::exception& e) {
      recordSwallowed(e);
    }
    try {
      endSession();
    } catch (const std::exception& e) {
      recordSwallowed(e);
    }
  }
  delete[] commandGroupTable;
  commandGroupTable = nullptr;
  free(pAdditionalData->contactArray);
  pthread_mutex_destroy(&pAdditionalData->sessionIntLock);
  free(pAdditionalData);
  pAdditionalData = nullptr;
  ++numberOfRMACSessionsDestructed;
  int32_t counts[2] = {numberOfRMACSessionsConstructed, numberOfRMACSessionsDestructed};
  rmac_trace::data(kCat, kFyi, 5, counts, sizeof counts);
  rmac_trace::id(kCat, kFyi, 4);
  // A mutex must not be destroyed while it is locked, so it is released first.
  pthread_mutex_unlock(&sessionLock);
  pthread_mutex_destroy(&sessionLock);
}

// Starts the session with the stored contacts, options and timeouts. The handle is received in a
// local variable and published only on success, so other threads never see a half-started session.
void RMACSessionV1::startSession() {
  const void* self = this;
  rmac_trace::data(kCat, kFyi, 6, &self, sizeof self);
  mc_sess_hndl_t h = 0;
  startReturn = mc_timed_start_session_2(pAdditionalData->contactArray, pAdditionalData->numberOfContacts,
                                         sessionOpts, pAdditionalData->startTimeout, pAdditionalData->cmdTimeout, &h);
  if (startReturn != 0) {
    rmac_trace::data(kCat, kFyi, 8, &startReturn, sizeof startReturn);
    // The code below does not look at startReturn again; it relies on this call leaving by an
    // exception.
    RMACMapErrorToExceptionV1(kCat, "RMACSession::startSession", __LINE__, __FILE__, "mc_start_session", startReturn);
  }
  {
    // Dispatching threads read the handle under the same lock.
    RMACLocalIntLock guard(&pAdditionalData->sessionIntLock);
    sessionHandle = h;
    sessionOK = true;
  }
  rmac_trace::data(kCat, kFyi, 7, &self, sizeof self, &sessionHandle, sizeof sessionHandle);
}

// Without an active session this does nothing, so a second call is harmless.
void RMACSessionV1::endSession() {
  const void* self = this;
  rmac_trace::data(kCat, kFyi, 9, &self, sizeof self, &sessionHandle, sizeof sessionHandle);
  if (!sessionOK) return;
  endReturn = mc_end_session_1(sessionHandle);
  {
    // The state is cleared before the return code is examined. Even when ending fails and an
    // exception follows, the session counts as closed and is not ended twice.
    RMACLocalIntLock guard(&pAdditionalData->sessionIntLock);
    sessionHandle = 0;
    sessionOK = false;
  }
  // The descriptor went with the session.
  haveDescriptor = false;
  sessionDescriptor = -1;
  if (endReturn != 0) {
    rmac_trace::data(kCat, kErr, 0xa, &endReturn, sizeof endReturn);
    RMACMapErrorToExceptionV1(kCat, "RMACSession::endSession", __LINE__, __FILE__, "mc_end_session", endReturn);
  }
  rmac_trace::id(kCat, kFyi, 0xb);
}

bool RMACSessionV1::getHandle(mc_sess_hndl_t* handle) {
  *handle = sessionHandle;
  // The handle has been written in either case; false tells the caller that it does not belong to
  // an active session.
  return sessionOK;
}

// Asks the client only once and serves later calls from the stored value. The value is stored
// after the return code check, so a failed request leaves nothing cached. The output pointer may
// be null, since the descriptor is also returned.
int RMACSessionV1::getDescriptor(int* descriptor) {
  if (!haveDescriptor) {
    int32_t fd = -1;
    int rc = mc_get_descriptor_1(sessionHandle, &fd);
    if (rc != 0) RMACMapErrorToExceptionV1(kCat, "RMACSession::getDescriptor", __LINE__, __FILE__, "mc_get_descriptor", rc);
    sessionDescriptor = fd;
    haveDescriptor = true;
    rmac_trace::data(kCat, kFyi, 0x22, &sessionDescriptor, sizeof sessionDescriptor);
  }
  if (descriptor != nullptr) *descriptor = sessionDescriptor;
  return sessionDescriptor;
}

// Does nothing when no descriptor was obtained. The flag is cleared only after success; from then
// on getDescriptor requests a new one.
void RMACSessionV1::freeDescriptor() {
  if (!haveDescriptor) return;
  int rc = mc_free_descriptor_1(sessionHandle, sessionDescriptor);
  if (rc != 0) RMACMapErrorToExceptionV1(kCat, "RMACSession::freeDescriptor", __LINE__, __FILE__, "mc_free_descriptor", rc);
  rmac_trace::data(kCat, kFyi, 0x23, &sessionDescriptor, sizeof sessionDescriptor);
  haveDescriptor = false;
}

// Returns a copy taken under the lock, so the dispatch that follows does not hold the lock while
// it runs. The caller passes its own name and line for the exception thrown when there is no
// session.
mc_sess_hndl_t RMACSessionV1::currentHandle(const char* routine, unsigned line) {
  RMACLocalIntLock guard(&pAdditionalData->sessionIntLock);
  if (!sessionOK) throw RMACNoSessionV1(routine, line, __FILE__);
  return sessionHandle;
}

void RMACSessionV1::dispatchAndStay() {
  mc_sess_hndl_t h = currentHandle("RMACSession::dispatchAndStay", __LINE__);
  // The local n keeps the count that belongs to this thread's own step, so the trace does not read
  // the shared counter again.
  uint32_t n = ++longStayThreads;
  rmac_trace::data(kCat, kFyi, 0x24, &n, sizeof n);
  int rc = mc_dispatch_1(h, MC_DISPATCH_OPTS_ASSIGN);
  // Counted down before the return code is checked, so a dispatch that ends in an exception does
  // not leave the thread counted.
  n = --longStayThreads;
  rmac_trace::data(kCat, kFyi, 0x25, &n, sizeof n);
  // Here 4 is the one return code taken as the normal end. Any other code, 0 included, goes to the
  // error mapping, unlike in dispatchAndReturn.
  if (rc != 4) RMACMapErrorToExceptionV1(kCat, "RMACSession::dispatchAndStay", __LINE__, __FILE__, "mc_dispatch", rc);
}

// Same pattern with the waiting option and a counter of its own; 0 is the normal result here.
void RMACSessionV1::dispatchAndReturn() {
  mc_sess_hndl_t h = currentHandle("RMACSession::dispatchAndReturn", __LINE__);
  uint32_t n = ++shortStayThreads;
  rmac_trace::data(kCat, kFyi, 0x26, &n, sizeof n);
  int rc = mc_dispatch_1(h, MC_DISPATCH_OPTS_WAIT);
  n = --shortStayThreads;
  rmac_trace::data(kCat, kFyi, 0x27, &n, sizeof n);
  if (rc != 0) RMACMapErrorToExceptionV1(kCat, "RMACSession::dispatchAndReturn", __LINE__, __FILE__, "mc_dispatch", rc);
}

// ---- the command-group table -----------------------------------------------

uint32_t RMACSessionV1::haveCommandGroupTable(bool create) {
  // Returns the slot where a search for a free one can begin, or 0 when there is no table and none
  // was to be made. A fresh table or one with room gives 1.
  RMACLocalIntLock guard(&pAdditionalData->sessionIntLock);
  if (commandGroupTable == nullptr) {
    if (!create) return 0;
    commandGroupTable = new (std::nothrow) RMACCommandGroupV1*[16]();
    if (commandGroupTable == nullptr)
      throw RMACOperErrorV1(kCat, "RMACSession::haveCommandGroupTable", __LINE__, __FILE__, "new", 0);
    commandGroupMax = 16;
    commandGroupCount = 0;
    return 1;
  }
  // Slot 0 stays unused, so 16 slots hold at most 15 groups and the table is full at that count.
  bool full = commandGroupCount == commandGroupMax - 1;
  if (!full || !create) return 1;
  int32_t oldSize = commandGroupMax;
  // The parentheses set the new slots to null, which marks them free. The old table is deleted
  // only after this succeeded, so a failed allocation leaves it intact.
  auto* grown = new (std::nothrow) RMACCommandGroupV1*[oldSize + 16]();
  if (grown == nullptr) throw RMACOperErrorV1(kCat, "RMACSession::haveCommandGroupTable", __LINE__, __FILE__, "new", 0);
  for (int32_t i = 0; i < oldSize; ++i) grown[i] = commandGroupTable[i];
  delete[] commandGroupTable;
  commandGroupTable = grown;
  commandGroupMax = oldSize + 16;
  // The first added slot is the first free one: growing from 16 to 32 returns 16.
  return static_cast<uint32_t>(oldSize);
}

// Puts the group into the lowest free slot and tells it its index. With 15 groups in 16 slots the
// table grows and the new group gets index 16; if slot 3 was emptied earlier, the next group gets
// 3, so indexes are reused.
SessionCommandGroup_t RMACSessionV1::storeCommandGroup(RMACCommandGroupV1* group) {
  RMACLocalIntLock guard(&pAdditionalData->sessionIntLock);
  for (uint32_t slot = haveCommandGroupTable(true); slot < static_cast<uint32_t>(commandGroupMax); ++slot) {
    if (commandGroupTable[slot] != nullptr) continue;
    commandGroupTable[slot] = group;
    group->setIndex(slot);
    ++commandGroupCount;
    return slot;
  }
  // Not reached: a table that is not full has an empty slot at or above the start.
  throw RMACInternalErrorV1(kCat, "RMACSession::storeCommandGroup", __LINE__, __FILE__, 8);
}

// Looks up a group and can take it out of the table. Index 0, an index past the end and an empty
// slot all give null, while a group that disagrees about its own index is an internal error.
RMACCommandGroupV1* RMACSessionV1::findCommandGroup(SessionCommandGroup_t index, bool remove) {
  RMACLocalIntLock guard(&pAdditionalData->sessionIntLock);
  if (commandGroupTable == nullptr || index == 0 || index >= static_cast<uint32_t>(commandGroupMax)) return nullptr;
  RMACCommandGroupV1* g = commandGroupTable[index];
  if (g == nullptr) return nullptr;
  if (g->getIndex() != index) throw RMACInternalErrorV1(kCat, "RMACSession::findCommandGroup", __LINE__, __FILE__, 7);
  if (remove) {
    // Taking a group out does not delete it. Its index goes back to 0, the value by which
    // startCommandGroup recognizes a group that is not in a table.
    commandGroupTable[index] = nullptr;
    if (--commandGroupCount < 0)
      throw RMACInternalErrorV1(kCat, "RMACSession::findCommandGroup", __LINE__, __FILE__, 8);
    g->setIndex(0);
  }
  return g;
}

// The caller receives only the index; the group itself is reached through the table. It is deleted
// by cancelCommandGroup with that index, by finishedCommandGroup on request, or with the session.
SessionCommandGroup_t RMACSessionV1::startCommandGroup(mc_cmd_grp_opts_t options) {
  rmac_trace::data(kCat, kFyi, 0xc, &options, sizeof options);
  try {
    auto* g = new RMACCommandGroupV1(this, options);
    SessionCommandGroup_t index = g->getIndex();
    rmac_trace::data(kCat, kFyi, 0xf, &index, sizeof index);
    return index;
  } catch (...) {
    rmac_trace::id(kCat, kErr, 0xe);
    throw;
  }
}

// Registers an existing group, which must not be null. A group already in this table just gets its
// current index back. The lock covers both the test and the storing, so two threads cannot
// register the same group twice.
SessionCommandGroup_t RMACSessionV1::startCommandGroup(RMACCommandGroupV1* group) {
  const void* g = group;
  rmac_trace::data(kCat, kFyi, 0xd, &g, sizeof g);
  RMACLocalIntLock guard(&pAdditionalData->sessionIntLock);
  SessionCommandGroup_t index = group->getIndex();
  if (index == 0) {
    index = storeCommandGroup(group);
  } else if (findCommandGroup(index, false) != group) {
    // A non-zero index must name this group's own slot of this table.
    rmac_trace::id(kCat, kErr, 0xe);
    throw RMACInternalErrorV1(kCat, "RMACSession::startCommandGroup", __LINE__, __FILE__, 7);
  }
  rmac_trace::data(kCat, kFyi, 0xf, &index, sizeof index);
  return index;
}

// Reports failure by its result instead of an exception: whatever is thrown while the group is
// removed or deleted becomes false.
bool RMACSessionV1::cancelCommandGroup(SessionCommandGroup_t index) {
  rmac_trace::data(kCat, kFyi, 0x10, &index, sizeof index);
  bool result = true;
  try {
    // The group is deleted after the table lock was released.
    RMACCommandGroupV1* g = removeCommandGroup(index);
    delete g;
  } catch (...) {
    result = false;
  }
  rmac_trace::data(kCat, kFyi, 0x10, &result, sizeof result);
  return result;
}

// Only takes the group out of the table; the object stays with the caller. The result is false
// when the index does not belong to this group.
bool RMACSessionV1::cancelCommandGroup(RMACCommandGroupV1* group, SessionCommandGroup_t index) {
  const void* g = group;
  rmac_trace::data(kCat, kFyi, 0x11, &g, sizeof g, &index, sizeof index);
  RMACLocalIntLock guard(&pAdditionalData->sessionIntLock);
  // The null test is needed because an unknown index also yields null and would otherwise match a
  // null group.
  if (findCommandGroup(index, false) != group || group == nullptr) return false;
  removeCommandGroup(index);
  return true;
}

// The group leaves the table before it is deleted, so its index no longer leads to it. With
// deleteGroup false the object lives on outside the table.
void RMACSessionV1::finishedCommandGroup(SessionCommandGroup_t index, bool deleteGroup) {
  rmac_trace::data(kCat, kFyi, 0x13, &index, sizeof index, &deleteGroup, sizeof deleteGroup);
  RMACCommandGroupV1* g;
  try {
    g = removeCommandGroup(index);
  } catch (...) {
    rmac_trace::id(kCat, kErr, 0x14);
    throw;
  }
  if (deleteGroup) delete g;
  rmac_trace::id(kCat, kFyi, 0x15);
}

void RMACSessionV1::sendCommandGroup(SessionCommandGroup_t index, RMACCompletionCallbackV1* completion) {
  const void* c = completion;
  rmac_trace::data(kCat, kFyi, 0x16, &index, sizeof index, &c, sizeof c);
  try {
    RMACCommandGroupV1* g = findCommandGroup(index, false);
    if (g == nullptr) throw RMACNoGroupV1("RMACSession::sendCommandGroup", __LINE__, __FILE__);
    // Done before sending, so the completion already belongs to this session when the group
    // receives it. A null completion is allowed and passed on as it is.
    if (completion != nullptr && !completion->areWeSessionOwner(this)) completion->setSession(this);
    g->send(completion);
  } catch (...) {
    rmac_trace::id(kCat, kErr, 0x17);
    throw;
  }
  rmac_trace::id(kCat, kFyi, 0x18);
}

// An index without a group throws RMACNoGroupV1, as in sendCommandGroup; no completion object is
// involved here.
void RMACSessionV1::sendAndWaitOnCommandGroup(SessionCommandGroup_t index) {
  rmac_trace::data(kCat, kFyi, 0x19, &index, sizeof index);
  try {
    RMACCommandGroupV1* g = findCommandGroup(index, false);
    if (g == nullptr) throw RMACNoGroupV1("RMACSession::sendAndWaitOnCommandGroup", __LINE__, __FILE__);
    g->sendAndWait();
  } catch (...) {
    rmac_trace::id(kCat, kErr, 0x1a);
    throw;
  }
  rmac_trace::id(kCat, kFyi, 0x1b);
}

// ---- submitting requests -----------------------------------------------------

void RMACSessionV1::submitRequest(RMACRequestRootV1* request, RMACCallbackBaseV1* callback) {
  // Neither pointer may be null. Both objects are tied to this session before execution begins,
  // and the results go to the callback, so nothing is processed here afterwards.
  const void* p[2] = {request, callback};
  rmac_trace::data(kCat, kFyi, 0x1c, p, sizeof p);
  if (!sessionOK) {
    rmac_trace::id(kCat, kErr, 0x20);
    throw RMACNoSessionV1("RMACSession::submitRequest", __LINE__, __FILE__);
  }
  request->setSession(this);
  callback->setSession(this);
  request->executeRequest(this, callback);
  rmac_trace::id(kCat, kFyi, 0x21);
}

// The response form differs from the callback form in its last step: the request's processResponse
// runs in this call, before control returns to the caller.
void RMACSessionV1::submitRequest(RMACRequestRootV1* request, RMACResponseBaseV1* response) {
  const void* p[2] = {request, response};
  rmac_trace::data(kCat, kFyi, 0x1d, p, sizeof p);
  if (!sessionOK) {
    rmac_trace::id(kCat, kErr, 0x20);
    throw RMACNoSessionV1("RMACSession::submitRequest", __LINE__, __FILE__);
  }
  request->setSession(this);
  response->setSession(this);
  request->executeRequest(this, response);
  request->processResponse();
  rmac_trace::id(kCat, kFyi, 0x21);
}

// Hands the request to the group named by index instead of executing it. Without a session the
// table is not searched, and RMACNoSessionV1 takes precedence over RMACNoGroupV1.
void RMACSessionV1::submitRequest(SessionCommandGroup_t index, RMACRequestRootV1* request,
                                  RMACCallbackBaseV1* callback) {
  const void* p[2] = {request, callback};
  rmac_trace::data(kCat, kFyi, 0x1e, p, sizeof p, &index, sizeof index);
  RMACCommandGroupV1* g = nullptr;
  if (sessionOK) g = findCommandGroup(index, false);
  if (g == nullptr) {
    rmac_trace::id(kCat, kErr, 0x20);
    if (!sessionOK) throw RMACNoSessionV1("RMACSession::submitRequest", __LINE__, __FILE__);
    throw RMACNoGroupV1("RMACSession::submitRequest", __LINE__, __FILE__);
  }
  request->setSession(this);
  callback->setSession(this);
  g->submitRequest(request, callback);
  rmac_trace::id(kCat, kFyi, 0x21);
}

// Unlike the overload without an index, this one does not call processResponse, because the
// request is only handed to the group here.
void RMACSessionV1::submitRequest(SessionCommandGroup_t index, RMACRequestRootV1* request,
                                  RMACResponseBaseV1* response) {
  const void* p[2] = {request, response};
  rmac_trace::data(kCat, kFyi, 0x1f, p, sizeof p, &index, sizeof index);
  RMACCommandGroupV1* g = nullptr;
  if (sessionOK) g = findCommandGroup(index, false);
  if (g == nullptr) {
    rmac_trace::id(kCat, kErr, 0x20);
    if (!sessionOK) throw RMACNoSessionV1("RMACSession::submitRequest", __LINE__, __FILE__);
    throw RMACNoGroupV1("RMACSession::submitRequest", __LINE__, __FILE__);
  }
  request->setSession(this);
  response->setSession(this);
  g->submitRequest(request, response);
  rmac_trace::id(kCat, kFyi, 0x21);
}
