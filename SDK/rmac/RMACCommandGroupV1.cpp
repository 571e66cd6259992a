#include <new>

#include "RMACCallbacks.h"
#include "RMACExceptions.h"
#include "RMACRequestRootV1.h"
#include "RMACResponseBaseV1.h"
#include "RMACSessionV1.h"
#include "RMACTrace.h"

namespace {
const unsigned kCat = RMACTrace::RMAC_TRACE_CATEGORY_COMMANDGROUP;
const unsigned kFyi = RMACTrace::RMAC_TRACE_LEVEL_FYI;
const unsigned kErr = RMACTrace::RMAC_TRACE_LEVEL_ERROR;
}  // namespace

std::atomic<int32_t> RMACCommandGroupV1::numberOfRMACCommandGroupsConstructed{0};
std::atomic<int32_t> RMACCommandGroupV1::numberOfRMACCommandGroupsDestructed{0};

void RMACCommandGroupV1::initializeData(RMACSessionV1* session, mc_cmd_grp_opts_t options) {
  groupHandle = 0;
  groupOptions = options;
  groupIndex = 0;
  groupOK = false;
  groupSubmitted = false;
  groupBeingWaitedOn = false;
  requestError = false;
  startReturn = 0;
  endReturn = 0;
  groupSession = nullptr;
  requestsTable = nullptr;
  requestsCount = 0;
  pointerRequestsCount = 0;
  callbackRequestsCount = 0;
  requestsCountMax = 0;
  if (session == nullptr || !session->isSessionConnected())
    throw RMACNoSessionV1("RMACCommandGroup::initializeData", __LINE__, __FILE__);
  groupSession = session;
}

RMACCommandGroupV1::RMACCommandGroupV1(RMACSessionV1* session, mc_cmd_grp_opts_t options) {
  const void* p[2] = {this, session};
  rmac_trace::data(kCat, kFyi, 0x28, p, sizeof p, &options, sizeof options);
  try {
    initializeData(session, options);
  } catch (...) {
    rmac_trace::id(kCat, kErr, 0x2a);
    throw;
  }
  RMACInitMutex(&groupLock);
  try {
    startGroup();
    groupSession->startCommandGroup(this);
  } catch (...) {
    if (groupOK) {
      try {
        endGroup();
      } catch (...) {
      }
    }
    pthread_mutex_destroy(&groupLock);
    rmac_trace::id(kCat, kErr, 0x2a);
    throw;
  }
  int32_t n = ++numberOfRMACCommandGroupsConstructed;
  const void* self = this;
  rmac_trace::data(kCat, kFyi, 0x29, &self, sizeof self, &n, sizeof n);
}

RMACCommandGroupV1::~RMACCommandGroupV1() {
  const void* self = this;
  rmac_trace::data(kCat, kFyi, 0x2b, &self, sizeof self, &groupOK, sizeof groupOK, &groupSubmitted,
                   sizeof groupSubmitted);
  pthread_mutex_lock(&groupLock);
  if (groupOK) {
    try {
      endGroup();
    } catch (...) {
    }
  }
  if (groupIndex != 0) {
    try {
      if (groupSubmitted)
        groupSession->finishedCommandGroup(groupIndex, false);
      else
        groupSession->cancelCommandGroup(this, groupIndex);
    } catch (...) {
    }
  }
  delete[] requestsTable;
  requestsTable = nullptr;
  ++numberOfRMACCommandGroupsDestructed;
  rmac_trace::data(kCat, kFyi, 0x2c, &self, sizeof self, &groupOK, sizeof groupOK, &groupSubmitted,
                   sizeof groupSubmitted);
  pthread_mutex_unlock(&groupLock);
  pthread_mutex_destroy(&groupLock);
}

bool RMACCommandGroupV1::getHandle(mc_cmdgrp_hndl_t* handle) {
  *handle = groupHandle;
  return groupOK;
}

void RMACCommandGroupV1::startGroup() {
  const void* self = this;
  rmac_trace::data(kCat, kFyi, 0x2d, &self, sizeof self);
  if (groupOK) return;
  mc_sess_hndl_t h = 0;
  groupSession->getHandle(&h);
  startReturn = mc_start_cmd_grp_1(h, groupOptions, &groupHandle);
  if (startReturn != 0) {
    rmac_trace::data(kCat, kErr, 0x2e, &self, sizeof self);
    throw RMACOperErrorV1(kCat, "RMACCommandGroup::start", __LINE__, __FILE__, "mc_start_cmd_grp", startReturn);
  }
  groupOK = true;
  rmac_trace::data(kCat, kFyi, 0x2e, &self, sizeof self);
}

void RMACCommandGroupV1::endGroup() {
  const void* self = this;
  rmac_trace::data(kCat, kFyi, 0x2f, &self, sizeof self);
  if (!groupOK) throw RMACGroupNotStartedV1("RMACCommandGroup::endGroup", __LINE__, __FILE__);
  if (groupSubmitted) return;  // a sent group is the API's to finish
  endReturn = mc_cancel_cmd_grp_1(groupHandle);
  if (endReturn != 0) {
    rmac_trace::data(kCat, kErr, 0x30, &self, sizeof self);
    throw RMACOperErrorV1(kCat, "RMACCommandGroup::endGroup", __LINE__, __FILE__, "mc_cancel_cmd_grp", endReturn);
  }
  groupHandle = 0;
  groupOK = false;
  rmac_trace::data(kCat, kFyi, 0x30, &self, sizeof self);
}

int RMACCommandGroupV1::processResponse() {
  const void* self = this;
  rmac_trace::data(kCat, kFyi, 0x31, &self, sizeof self, &pointerRequestsCount, sizeof pointerRequestsCount,
                   &callbackRequestsCount, sizeof callbackRequestsCount);
  int result = 0;
  if (pointerRequestsCount != 0)
    for (uint32_t i = 0; i < requestsCount; ++i)
      if (requestsTable[i]->processResponse() != 0) ++result;
  rmac_trace::data(kCat, kFyi, 0x32, &result, sizeof result);
  return result;
}

void RMACCommandGroupV1::submitRequest(RMACRequestRootV1* request, RMACCallbackBaseV1* callback) {
  const void* p[3] = {this, request, callback};
  rmac_trace::data(kCat, kFyi, 0x33, p, sizeof p);
  if (!groupOK) {
    rmac_trace::id(kCat, kErr, 0x34);
    throw RMACGroupNotStartedV1("RMACCommandGroup::submitRequest", __LINE__, __FILE__);
  }
  request->setGroup(this);
  callback->setGroup(this);
  if (request->executeRequest(this, callback) == 0)
    addToRequestTable(request);
  else
    requestError = true;
  rmac_trace::id(kCat, kFyi, 0x34);
}

void RMACCommandGroupV1::submitRequest(RMACRequestRootV1* request, RMACResponseBaseV1* response) {
  const void* p[3] = {this, request, response};
  rmac_trace::data(kCat, kFyi, 0x35, p, sizeof p);
  if (!groupOK) {
    rmac_trace::id(kCat, kErr, 0x36);
    throw RMACGroupNotStartedV1("RMACCommandGroup::submitRequest", __LINE__, __FILE__);
  }
  request->setGroup(this);
  response->setGroup(this);
  if (request->executeRequest(this, response) == 0)
    addToRequestTable(request);
  else
    requestError = true;
  rmac_trace::id(kCat, kFyi, 0x36);
}

uint32_t RMACCommandGroupV1::addToRequestTable(RMACRequestRootV1* request) {
  // A recorded request carries exactly one receiver; processResponse relies on it.
  if (!request->haveCallback() && !request->haveResponse())
    throw RMACInternalErrorV1(kCat, "RMACCommandGroup::addToRequestTable", __LINE__, __FILE__, 1);
  if (requestsCount == requestsCountMax) {
    uint32_t capacity = requestsCountMax + 8;
    auto* grown = new (std::nothrow) RMACRequestRootV1*[capacity];
    if (grown == nullptr)
      throw RMACOperErrorV1(kCat, "RMACCommandGroup::addToRequestTable", __LINE__, __FILE__, "new", 0);
    for (uint32_t i = 0; i < requestsCount; ++i) grown[i] = requestsTable[i];
    delete[] requestsTable;
    requestsTable = grown;
    requestsCountMax = capacity;
  }
  requestsTable[requestsCount++] = request;
  if (request->haveCallback())
    ++callbackRequestsCount;
  else
    ++pointerRequestsCount;
  return requestsCount;
}

void RMACCommandGroupV1::send(RMACCompletionCallbackV1* completion) {
  const void* p[2] = {this, completion};
  rmac_trace::data(kCat, kFyi, 0x37, p, sizeof p);
  if (completion != nullptr) {
    completion->setGroupIndex(groupIndex);
    completion->setGroup(this);
  }
  submittingGroup(false);
  int rc = mc_send_cmd_grp_1(groupHandle, RMACStubCompletionCallback, static_cast<RMACCallbackBaseV1*>(completion));
  if (rc != 0) {
    groupSubmitted = false;  // still ours to cancel
    rmac_trace::id(kCat, kErr, 0x38);
    throw RMACOperErrorV1(kCat, "RMACCommandGroup::send", __LINE__, __FILE__, "mc_send_cmd_grp", rc);
  }
  rmac_trace::id(kCat, kFyi, 0x38);
}

void RMACCommandGroupV1::sendAndWait() {
  const void* self = this;
  rmac_trace::data(kCat, kFyi, 0x39, &self, sizeof self);
  submittingGroup(true);
  int rc = mc_send_cmd_grp_wait_1(groupHandle);
  if (rc != 0) {
    groupSubmitted = groupBeingWaitedOn = false;
    rmac_trace::id(kCat, kErr, 0x3a);
    throw RMACOperErrorV1(kCat, "RMACCommandGroup::sendAndWait", __LINE__, __FILE__, "mc_send_cmd_grp_wait", rc);
  }
  processResponse();
  rmac_trace::id(kCat, kFyi, 0x3a);
}
