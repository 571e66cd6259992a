#include "RMACRequestRootV1.h"

#include "RMACCallbacks.h"
#include "RMACExceptions.h"
#include "RMACResponseBaseV1.h"
#include "RMACSessionV1.h"
#include "RMACTrace.h"

namespace {
const unsigned kCat = RMACTrace::RMAC_TRACE_CATEGORY_REQUEST;
const unsigned kFyi = RMACTrace::RMAC_TRACE_LEVEL_FYI;
}  // namespace

RMACRequestRootV1::RMACRequestRootV1()
    : session(nullptr), group(nullptr), callback(nullptr), response(nullptr), errorRMC(0), errorBlock(nullptr) {
  const void* self = this;
  rmac_trace::data(kCat, kFyi, 0x78, &self, sizeof self);
  rmac_trace::id(kCat, kFyi, 0x79);
}

RMACRequestRootV1::~RMACRequestRootV1() {
  const void* self = this;
  rmac_trace::data(kCat, kFyi, 0x7a, &self, sizeof self);
  cu_rel_error_1(errorBlock);
  errorBlock = nullptr;
  rmac_trace::id(kCat, kFyi, 0x7b);
}

int32_t RMACRequestRootV1::processResponse() {
  const void* self = this;
  const void* rsp = response;
  rmac_trace::data(kCat, kFyi, 0x7c, &self, sizeof self, &rsp, sizeof rsp);
  int32_t result = 0;
  if (response != nullptr && response->haveResponse()) {
    uint32_t* count = response->storeUint32At();
    if (*count == 0) *count = 1;
    result = response->processResponse();
  }
  rmac_trace::data(kCat, kFyi, 0x7d, &result, sizeof result);
  return result;
}

bool RMACRequestRootV1::checkForError(int rc) {
  errorRMC = rc;
  if (rc == 0) return false;
  // A second failure replaces the error of the first, which is released.
  cu_rel_error_1(errorBlock);
  errorBlock = nullptr;
  cu_get_error_1(&errorBlock);
  return true;
}

void RMACRequestRootV1::checkBinding(RMACSessionV1* theSession, const char* routine, unsigned line,
                                     const char* file) {
  if (theSession != session) throw RMACWrongSessionV1(routine, line, file, theSession, session, this);
}

void RMACRequestRootV1::checkBinding(RMACCommandGroupV1* theGroup, const char* routine, unsigned line,
                                     const char* file) {
  if (theGroup != group) throw RMACWrongGroupV1(routine, line, file, theGroup, group, this);
}

void RMACRequestRootV1::link(RMACCallbackBaseV1* theCallback) {
  if (theCallback != nullptr) theCallback->setRequest(this);
  setCallback(theCallback);
}

void RMACRequestRootV1::link(RMACResponseBaseV1* theResponse) {
  if (theResponse != nullptr) theResponse->setRequest(this);
  setResponse(theResponse);
}

mc_sess_hndl_t RMACRequestRootV1::beginForm(RMACSessionV1* s, RMACCallbackBaseV1* c, const char* routine,
                                            unsigned line, const char* file) {
  checkBinding(s, routine, line, file);
  link(c);
  mc_sess_hndl_t h = 0;
  s->getHandle(&h);
  return h;
}

mc_sess_hndl_t RMACRequestRootV1::beginForm(RMACSessionV1* s, RMACResponseBaseV1* r, const char* routine,
                                            unsigned line, const char* file) {
  checkBinding(s, routine, line, file);
  link(r);
  mc_sess_hndl_t h = 0;
  s->getHandle(&h);
  return h;
}

mc_cmdgrp_hndl_t RMACRequestRootV1::beginForm(RMACCommandGroupV1* g, RMACCallbackBaseV1* c, const char* routine,
                                              unsigned line, const char* file) {
  checkBinding(g, routine, line, file);
  link(c);
  mc_cmdgrp_hndl_t h = 0;
  g->getHandle(&h);
  return h;
}

mc_cmdgrp_hndl_t RMACRequestRootV1::beginForm(RMACCommandGroupV1* g, RMACResponseBaseV1* r, const char* routine,
                                              unsigned line, const char* file) {
  checkBinding(g, routine, line, file);
  link(r);
  mc_cmdgrp_hndl_t h = 0;
  g->getHandle(&h);
  return h;
}
