// RMACResponseBaseV1: a response of the resource monitoring client held by
// one owner. It keeps the response record (or the first of an array of
// them) that the client allocated, the number of records, and the error of
// the first record once derived. The concrete classes of RMACResponses.h
// free the response in their destructors.
#pragma once

#include <cstdint>

#include "RMACMessages.h"
#include "qz_mc_rmac.h"

class RMACSessionV1;
class RMACCommandGroupV1;
class RMACCallbackBaseV1;
class RMACRequestRootV1;

class QZ_RMAC_EXPORT RMACResponseBaseV1 {
 public:
  RMACResponseBaseV1(const RMACResponseBaseV1&) = delete;
  RMACResponseBaseV1& operator=(const RMACResponseBaseV1&) = delete;
  virtual ~RMACResponseBaseV1();

  virtual int processResponse() = 0;
  virtual int processIndividualResponse(void* response, unsigned int index, void* extra) = 0;
  // Output slots that the client API writes on the request road.
  virtual void** storeResponsePointerAt() { return &responsePointer; }
  virtual uint32_t* storeUint32At() { return &responseUint32; }
  virtual int32_t* storeInt32At() { return &responseInt32; }
  virtual void* getResponse() { return responsePointer; }
  virtual bool haveResponse() { return responsePointer != nullptr; }
  virtual uint32_t getUint32() { return responseUint32; }
  virtual int32_t getInt32() { return responseInt32; }

 protected:
  // The error block of the held response's first record.
  virtual mc_errnum_t* extractRMCError() = 0;

 public:
  virtual void setRequest(RMACRequestRootV1* theRequest) { request = theRequest; }

  // Derives the error of the first record once and returns its number; a
  // response that holds nothing reports 0.
  uint32_t setErrorInfo();
  mc_errnum_t* getRMCError() { return errorRMC; }

  bool haveSession() { return session != nullptr; }
  bool haveGroup() { return group != nullptr; }
  bool haveCallback() { return callback != nullptr; }
  bool haveRequest() { return request != nullptr; }
  void setSession(RMACSessionV1* s) { session = s; }
  void setGroup(RMACCommandGroupV1* g) { group = g; }
  void setCallback(RMACCallbackBaseV1* c) { callback = c; }
  RMACSessionV1* getSession() { return session; }
  RMACCommandGroupV1* getCommandGroup() { return group; }
  RMACCallbackBaseV1* getCallback() { return callback; }
  RMACRequestRootV1* getRequest() { return request; }

 protected:
  RMACResponseBaseV1();

  void* responsePointer;
  uint32_t responseUint32;
  int32_t responseInt32;
  RMACSessionV1* session;
  RMACCommandGroupV1* group;
  RMACCallbackBaseV1* callback;
  RMACRequestRootV1* request;
  bool checkedForError;
  uint32_t errorCode;
  mc_errnum_t* errorRMC;
};
