// Event registrations (by class and selection, by resource handle, on the
// class itself) and their end. The requests keep the caller's pointers
// (names, expressions, the event callback), which must stay valid while
// the request is in use. Events always go to the event callback given to
// the constructor, whichever form the registration's own answer takes.
#pragma once

#include "RMACRequestRootV1.h"

class RMACEventCallbackV1;
class RMACClassEventCallbackV1;
class RMACEventResponseV1;

typedef int32_t mc_reg_opts_t;

class QZ_RMAC_EXPORT RMACEventRegBaseRequestV1 : public RMACRequestRootV1 {
 public:
  ~RMACEventRegBaseRequestV1() override = default;
  // Stores the session and hands it to the event callback.
  void setSession(RMACSessionV1* theSession) override;
  virtual bool haveRegCallback() { return callback != nullptr; }
  virtual bool usingSelect() { return false; }
  virtual bool usingResourceHandle() { return false; }
  virtual bool isClassRegistration() { return false; }
  virtual RMACCallbackBaseV1* getEventCallback() { return eventCallback; }
  virtual RMACEventResponseV1* getEventResponse() { return eventResponse; }

 protected:
  RMACEventRegBaseRequestV1(mc_reg_opts_t theOptions, char* className, char* select, const qz_resource_handle_t* h,
                            char** attrs, uint32_t count, char* expr, char* rearm, RMACCallbackBaseV1* eventCb);

  char* selectAttrs;
  qz_resource_handle_t resourceHandle;
  bool usingResHandle;
  mc_reg_opts_t options;
  char* resourceClassName;
  char** returnAttrs;
  uint32_t attrCount;
  char* expression;
  char* reArmExpression;
  RMACCallbackBaseV1* eventCallback;
  RMACEventResponseV1* eventResponse;
};

class QZ_RMAC_EXPORT RMACEventRegSelectRequestV1 : public RMACEventRegBaseRequestV1 {
 public:
  RMACEventRegSelectRequestV1(mc_reg_opts_t options, char* className, char* select, char** attrs, uint32_t count,
                              char* expr, char* rearm, RMACEventCallbackV1* eventCb);
  bool usingSelect() override { return true; }
  RMAC_DECLARE_FORMS
};

class QZ_RMAC_EXPORT RMACEventRegHandleRequestV1 : public RMACEventRegBaseRequestV1 {
 public:
  RMACEventRegHandleRequestV1(mc_reg_opts_t options, qz_resource_handle_t handle, char** attrs, uint32_t count,
                              char* expr, char* rearm, RMACEventCallbackV1* eventCb);
  bool usingResourceHandle() override { return true; }
  RMAC_DECLARE_FORMS
};

class QZ_RMAC_EXPORT RMACEventRegClassRequestV1 : public RMACEventRegBaseRequestV1 {
 public:
  RMACEventRegClassRequestV1(mc_reg_opts_t options, char* className, char** attrs, uint32_t count, char* expr,
                             char* rearm, RMACClassEventCallbackV1* eventCb);
  bool isClassRegistration() override { return true; }
  RMAC_DECLARE_FORMS
};

class QZ_RMAC_EXPORT RMACUnregEventRequestV1 : public RMACRequestRootV1 {
 public:
  explicit RMACUnregEventRequestV1(mc_registration_id_t id);
  mc_registration_id_t getRegistrationId() { return unregID; }
  RMAC_DECLARE_FORMS

 protected:
  mc_registration_id_t unregID;
};
