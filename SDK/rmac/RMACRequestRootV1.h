// RMACRequestRootV1: the abstract base of every request. It links the
// request to its session or command group and to its callback or response
// object (none owned), keeps the outcome of the last client API call, and
// defines the four execution forms that sessions and command groups call.
#pragma once

#include <cstdint>

#include "RMACMessages.h"
#include "qz_cu.h"
#include "qz_mc_rmac.h"

class RMACSessionV1;
class RMACCommandGroupV1;
class RMACCallbackBaseV1;
class RMACResponseBaseV1;

// The four forms, declared in a request class.
#define RMAC_DECLARE_FORMS                                                                    \
 protected:                                                                                   \
  int32_t executeRequest(RMACSessionV1* theSession, RMACCallbackBaseV1* theCallback) override; \
  int32_t executeRequest(RMACSessionV1* theSession, RMACResponseBaseV1* theResponse) override; \
  int32_t executeRequest(RMACCommandGroupV1* theGroup, RMACCallbackBaseV1* theCallback) override; \
  int32_t executeRequest(RMACCommandGroupV1* theGroup, RMACResponseBaseV1* theResponse) override;


class QZ_RMAC_EXPORT RMACRequestRootV1 {
  friend class RMACSessionV1;
  friend class RMACCommandGroupV1;

 public:
  RMACRequestRootV1();
  RMACRequestRootV1(const RMACRequestRootV1&) = delete;
  RMACRequestRootV1& operator=(const RMACRequestRootV1&) = delete;
  virtual ~RMACRequestRootV1();

  // The held response object's processResponse, when it holds a response; a
  // count the entry point did not write becomes 1.
  virtual int32_t processResponse();
  virtual bool haveSession() { return session != nullptr; }
  virtual bool haveGroup() { return group != nullptr; }
  virtual bool haveCallback() { return callback != nullptr; }
  virtual bool haveResponse() { return response != nullptr; }
  virtual bool getPersistentAttributes() { return false; }
  virtual bool getDynamicAttributes() { return false; }
  virtual void setSession(RMACSessionV1* s) { session = s; }
  virtual void setGroup(RMACCommandGroupV1* g) { group = g; }
  virtual void setCallback(RMACCallbackBaseV1* c) { callback = c; }
  virtual void setResponse(RMACResponseBaseV1* r) { response = r; }
  virtual RMACSessionV1* getSession() { return session; }
  virtual RMACCommandGroupV1* getCommandGroup() { return group; }
  virtual RMACCallbackBaseV1* getCallback() { return callback; }
  virtual RMACResponseBaseV1* getResponse() { return response; }
  // Keeps rc; a non-zero rc also takes the thread's error object (releasing
  // one kept from an earlier call) and answers true.
  virtual bool checkForError(int rc);
  virtual int32_t getErrorCode() { return errorRMC; }
  virtual cu_error_t* getErrorBlock() { return errorBlock; }
  virtual bool haveError() { return errorRMC != 0; }

 protected:
  virtual int32_t executeRequest(RMACSessionV1* theSession, RMACCallbackBaseV1* theCallback) = 0;
  virtual int32_t executeRequest(RMACSessionV1* theSession, RMACResponseBaseV1* theResponse) = 0;
  virtual int32_t executeRequest(RMACCommandGroupV1* theGroup, RMACCallbackBaseV1* theCallback) = 0;
  virtual int32_t executeRequest(RMACCommandGroupV1* theGroup, RMACResponseBaseV1* theResponse) = 0;

  // Step 1 of every form: throws RMACWrongSessionV1 / RMACWrongGroupV1 when
  // the argument is not the stored link. routine names the derived class.
  void checkBinding(RMACSessionV1* theSession, const char* routine, unsigned line, const char* file);
  void checkBinding(RMACCommandGroupV1* theGroup, const char* routine, unsigned line, const char* file);
  // Step 2: links the receiver and the request both ways.
  void link(RMACCallbackBaseV1* theCallback);
  void link(RMACResponseBaseV1* theResponse);
  // Steps 1 to 3 of a form: the binding, the links, and the API handle.
  mc_sess_hndl_t beginForm(RMACSessionV1* s, RMACCallbackBaseV1* c, const char* routine, unsigned line,
                           const char* file);
  mc_sess_hndl_t beginForm(RMACSessionV1* s, RMACResponseBaseV1* r, const char* routine, unsigned line,
                           const char* file);
  mc_cmdgrp_hndl_t beginForm(RMACCommandGroupV1* g, RMACCallbackBaseV1* c, const char* routine, unsigned line,
                             const char* file);
  mc_cmdgrp_hndl_t beginForm(RMACCommandGroupV1* g, RMACResponseBaseV1* r, const char* routine, unsigned line,
                             const char* file);
  // Steps 5 and 6: keeps the outcome and returns the code.
  int32_t endForm(int rc) {
    checkForError(rc);
    return rc;
  }

  RMACSessionV1* session;
  RMACCommandGroupV1* group;
  RMACCallbackBaseV1* callback;
  RMACResponseBaseV1* response;
  int32_t errorRMC;
  cu_error_t* errorBlock;
};
