// RMACSessionV1: one session to the resource monitoring daemon through the
// client API, and RMACCommandGroupV1: a batch of requests started, filled and
// sent as a unit. The session keeps a table of its command groups and names
// them by small indices (slot 0 is never used); it owns a group while the
// group is in its table. A group never owns its requests: callers keep
// requests, callbacks and response objects alive until their results came.
//
// Every failure is an exception of RMACExceptions.h. Handles of the client
// API are identifiers the API issues (32-bit), not addresses.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "RMACMessages.h"
#include "qz_mc_rmac.h"

typedef uint32_t SessionCommandGroup_t;
typedef int32_t mc_session_opts_t;
typedef int32_t mc_cmd_grp_opts_t;

enum {
  MC_SESSION_OPTS_NONE = 0,
  MC_SESSION_OPTS_LOCAL_SCOPE = 1,
  MC_SESSION_OPTS_SR_SCOPE = 2,
  MC_SESSION_OPTS_DM_SCOPE = 4,
  MC_SESSION_OPTS_PRIVATE = 8,
  MC_SESSION_OPTS_SR_LOCAL_SCOPE = 16,
  MC_SESSION_OPTS_DM_LOCAL_SCOPE = 32,
  MC_SESSION_OPTS_SR_DM_SCOPE = 64,
  MC_SESSION_OPTS_DM_SR_SCOPE = 128,
  MC_SESSION_OPTS_SR_DM_LOCAL_SCOPE = 256,
  MC_SESSION_OPTS_DM_SR_LOCAL_SCOPE = 512,
  MC_SESSION_OPTS_IP_AUTHENTICATION = 1024
};

class RMACCommandGroupV1;
class RMACRequestRootV1;
class RMACCallbackBaseV1;
class RMACCompletionCallbackV1;
class RMACResponseBaseV1;

// Initialises a recursive mutex; RMACOperErrorV1 on failure.
QZ_RMAC_EXPORT void RMACInitMutex(pthread_mutex_t* pMutex);

// Locks a mutex for the scope.
class RMACLocalIntLock {
 public:
  explicit RMACLocalIntLock(pthread_mutex_t* m) : pItsMutex(m) { pthread_mutex_lock(pItsMutex); }
  ~RMACLocalIntLock() { pthread_mutex_unlock(pItsMutex); }
  RMACLocalIntLock(const RMACLocalIntLock&) = delete;
  RMACLocalIntLock& operator=(const RMACLocalIntLock&) = delete;

 private:
  pthread_mutex_t* pItsMutex;
};

// What the session owns besides its table: the contact block (one
// qz_contact_t followed by the host name it points to) and the time-outs.
struct RMACSessionAdditionalData {
  qz_contact_t* contactArray;
  uint32_t numberOfContacts;
  pthread_mutex_t sessionIntLock;  // the command-group table's lock
  uint32_t startTimeout;
  uint32_t cmdTimeout;
};

class QZ_RMAC_EXPORT RMACSessionV1 {
  friend class RMACCommandGroupV1;

 public:
  // Connects the session; a failure throws and leaves nothing behind. An
  // empty or null host means no contact point.
  RMACSessionV1(uint8_t traceFlag, const char* host, uint32_t port, mc_session_opts_t options);
  RMACSessionV1(uint8_t traceFlag, const char* host, uint32_t port, mc_session_opts_t options,
                uint32_t startTimeout, uint32_t commandTimeout);
  // Ends a connected session. Groups still in the table are deleted (an
  // unsent one cancels its API group) and the table is freed.
  ~RMACSessionV1();
  RMACSessionV1(const RMACSessionV1&) = delete;
  RMACSessionV1& operator=(const RMACSessionV1&) = delete;

  void startSession();
  // Disconnects whatever the API answers; a failed end throws afterwards.
  void endSession();
  bool isSessionConnected() { return sessionOK; }
  // Writes the API handle; returns whether the session is connected.
  bool getHandle(mc_sess_hndl_t* handle);
  int lock() { return pthread_mutex_lock(&sessionLock); }
  int unlock() { return pthread_mutex_unlock(&sessionLock); }

  // The descriptor that is readable while the session has work; obtained once.
  int getDescriptor(int* descriptor);
  void freeDescriptor();

  // Runs the session's callbacks on this thread until the session ends.
  void dispatchAndStay();
  // Runs what is pending and returns.
  void dispatchAndReturn();

  SessionCommandGroup_t startCommandGroup(mc_cmd_grp_opts_t options);
  SessionCommandGroup_t startCommandGroup(RMACCommandGroupV1* group);
  // Removes and deletes the group; true also when the index held none.
  bool cancelCommandGroup(SessionCommandGroup_t index);
  // Removes the slot when it holds exactly group; the group is not deleted.
  bool cancelCommandGroup(RMACCommandGroupV1* group, SessionCommandGroup_t index);
  void finishedCommandGroup(SessionCommandGroup_t index, bool deleteGroup);
  void sendCommandGroup(SessionCommandGroup_t index, RMACCompletionCallbackV1* completion);
  void sendAndWaitOnCommandGroup(SessionCommandGroup_t index);

  void submitRequest(RMACRequestRootV1* request, RMACCallbackBaseV1* callback);
  void submitRequest(RMACRequestRootV1* request, RMACResponseBaseV1* response);
  void submitRequest(SessionCommandGroup_t index, RMACRequestRootV1* request, RMACCallbackBaseV1* callback);
  void submitRequest(SessionCommandGroup_t index, RMACRequestRootV1* request, RMACResponseBaseV1* response);

  // Slots of the table (0 before first use) and groups stored.
  int32_t getCommandGroupMax() { return commandGroupMax; }
  int32_t getCommandGroupCount() { return commandGroupCount; }
  // The contact block and its count (null and 0 without a host).
  const qz_contact_t* getContacts(uint32_t* count) {
    *count = pAdditionalData->numberOfContacts;
    return pAdditionalData->contactArray;
  }

  static std::atomic<int32_t> numberOfRMACSessionsConstructed;
  static std::atomic<int32_t> numberOfRMACSessionsDestructed;

 protected:
  void initializeData();
  void commonConstructor(const char* host, uint32_t port, mc_session_opts_t options, uint32_t startTimeout,
                         uint32_t commandTimeout, unsigned entryId);
  RMACCommandGroupV1* findCommandGroup(SessionCommandGroup_t index, bool remove);
  RMACCommandGroupV1* removeCommandGroup(SessionCommandGroup_t index) { return findCommandGroup(index, true); }
  SessionCommandGroup_t storeCommandGroup(RMACCommandGroupV1* group);
  uint32_t haveCommandGroupTable(bool create);
  // The handle of a connected session, read under the internal lock (other
  // threads start and end the session); RMACNoSessionV1 otherwise.
  mc_sess_hndl_t currentHandle(const char* routine, unsigned line);

  // The API session.
  mc_sess_hndl_t sessionHandle;
  mc_session_opts_t sessionOpts;
  int32_t startReturn;
  int32_t endReturn;
  // Read by dispatching threads while another thread ends the session.
  std::atomic<bool> sessionOK;
  int sessionDescriptor;
  bool haveDescriptor;
  // The caller's lock, and the threads lent to dispatch.
  pthread_mutex_t sessionLock;
  std::atomic<uint32_t> longStayThreads;
  std::atomic<uint32_t> shortStayThreads;
  RMACSessionAdditionalData* pAdditionalData;
  uint32_t reserved;
  // The command-group table, under pAdditionalData->sessionIntLock.
  RMACCommandGroupV1** commandGroupTable;
  int32_t commandGroupCount;
  int32_t commandGroupMax;
};

class QZ_RMAC_EXPORT RMACCommandGroupV1 {
  friend class RMACSessionV1;

 public:
  // Starts the API group and stores the group in the session's table.
  RMACCommandGroupV1(RMACSessionV1* session, mc_cmd_grp_opts_t options);
  // Cancels an unsent API group and leaves the session's table.
  ~RMACCommandGroupV1();
  RMACCommandGroupV1(const RMACCommandGroupV1&) = delete;
  RMACCommandGroupV1& operator=(const RMACCommandGroupV1&) = delete;

  int lock() { return pthread_mutex_lock(&groupLock); }
  int unlock() { return pthread_mutex_unlock(&groupLock); }
  // The number of recorded requests whose processResponse answered non-zero;
  // 0 without looking when no request carries a response object.
  int processResponse();
  bool getHandle(mc_cmdgrp_hndl_t* handle);
  void setIndex(SessionCommandGroup_t index) { groupIndex = index; }
  SessionCommandGroup_t getIndex() { return groupIndex; }
  bool isGroupOK() { return groupOK; }
  bool isGroupEmpty() { return requestsCount == 0; }
  void submittingGroup(bool waited) {
    groupSubmitted = true;
    groupBeingWaitedOn = waited;
  }
  bool isGroupSubmitted() { return groupSubmitted; }
  bool isGroupBeingWaitedOn() { return groupBeingWaitedOn; }
  bool hadRequestError() { return requestError; }
  uint32_t numberOfCommands() { return requestsCount; }
  uint32_t numberOfPointerRequests() { return pointerRequestsCount; }
  uint32_t numberOfCallbackRequests() { return callbackRequestsCount; }
  uint32_t requestTableCapacity() { return requestsCountMax; }
  RMACSessionV1* getSession() { return groupSession; }

  static std::atomic<int32_t> numberOfRMACCommandGroupsConstructed;
  static std::atomic<int32_t> numberOfRMACCommandGroupsDestructed;

 protected:
  void send(RMACCompletionCallbackV1* completion);
  void sendAndWait();
  void submitRequest(RMACRequestRootV1* request, RMACCallbackBaseV1* callback);
  void submitRequest(RMACRequestRootV1* request, RMACResponseBaseV1* response);
  void startGroup();
  void endGroup();
  void initializeData(RMACSessionV1* session, mc_cmd_grp_opts_t options);
  uint32_t addToRequestTable(RMACRequestRootV1* request);

  mc_cmdgrp_hndl_t groupHandle;
  mc_cmd_grp_opts_t groupOptions;
  SessionCommandGroup_t groupIndex;
  bool groupOK;
  bool groupSubmitted;
  bool groupBeingWaitedOn;
  bool requestError;
  int32_t startReturn;
  int32_t endReturn;
  RMACSessionV1* groupSession;
  // Requests added so far (the table is owned, the requests are not).
  RMACRequestRootV1** requestsTable;
  uint32_t requestsCount;
  uint32_t pointerRequestsCount;
  uint32_t callbackRequestsCount;
  uint32_t requestsCountMax;
  pthread_mutex_t groupLock;
};
