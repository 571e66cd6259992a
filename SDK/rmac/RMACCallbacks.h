// Callback objects, which receive the results the client API delivers
// asynchronously, and the C stubs handed to the API for each operation. A
// stub checks that its cookie is a callback of its operation bound to the
// session the result came on, wraps the result in the operation's
// response object for one handleCallback call and deletes it afterwards.
// A result the stub drops is freed; no exception leaves a stub. The cookie
// handed to the API is the callback as an RMACCallbackBaseV1*.
#pragma once

#include "RMACResponses.h"
#include "RMACSessionV1.h"
#include "qz_cu.h"

class QZ_RMAC_EXPORT RMACCallbackBaseV1 {
 public:
  RMACCallbackBaseV1();
  explicit RMACCallbackBaseV1(RMACSessionV1* theSession);
  RMACCallbackBaseV1(const RMACCallbackBaseV1&) = delete;
  RMACCallbackBaseV1& operator=(const RMACCallbackBaseV1&) = delete;
  virtual ~RMACCallbackBaseV1() = default;

  virtual int handleCallback(RMACResponseBaseV1* theResponse) = 0;
  virtual void setRequest(RMACRequestRootV1* theRequest) { request = theRequest; }
  virtual RMACRequestRootV1* getRequest() { return request; }
  virtual bool getPersistentAttributes() { return false; }
  virtual bool getDynamicAttributes() { return false; }

  void setSession(RMACSessionV1* theSession);
  RMACSessionV1* getSession() { return session; }
  mc_sess_hndl_t getSessionHandle() { return sessionHandle; }
  bool haveSession() { return session != nullptr; }
  bool areWeSessionOwner(RMACSessionV1* theSession) { return theSession == session; }
  SessionCommandGroup_t getGroupIndex() { return groupIndex; }
  void setGroupIndex(SessionCommandGroup_t index) { groupIndex = index; }
  RMACCommandGroupV1* getGroup() { return group; }
  void setGroup(RMACCommandGroupV1* theGroup) { group = theGroup; }
  bool haveRequest() { return request != nullptr; }

 protected:
  RMACSessionV1* session;
  mc_sess_hndl_t sessionHandle;
  SessionCommandGroup_t groupIndex;
  RMACCommandGroupV1* group;
  RMACRequestRootV1* request;
};

class QZ_RMAC_EXPORT RMACCompletionCallbackV1 : public RMACCallbackBaseV1 {
 public:
  RMACCompletionCallbackV1();
  explicit RMACCompletionCallbackV1(RMACSessionV1* theSession);
  RMACCompletionCallbackV1(RMACSessionV1* theSession, SessionCommandGroup_t index);
  ~RMACCompletionCallbackV1() override;

  // Runs processResponse of the stored group; the response is null.
  int handleCallback(RMACResponseBaseV1* theResponse) override;
  // A non-zero code also takes the thread's error object, releasing one
  // kept from an earlier completion.
  virtual void setErrorCode(int code);
  virtual int getErrorCode() { return errorCode; }
  virtual cu_error_t* getErrorBlock() { return errorBlock; }
  virtual bool haveErrorCode() { return errorCode != 0; }

 protected:
  int32_t errorCode;
  cu_error_t* errorBlock;
};

#define RMAC_CALLBACK_CLASS(Name)                                     \
  class QZ_RMAC_EXPORT Name : public RMACCallbackBaseV1 {            \
   public:                                                           \
    Name() = default;                                                \
    explicit Name(RMACSessionV1* theSession) : RMACCallbackBaseV1(theSession) {} \
    ~Name() override = default;                                      \
    int handleCallback(RMACResponseBaseV1* theResponse) override;    \
  };

#define RMAC_QUERY_CALLBACK_CLASS(Name)                                          \
  class QZ_RMAC_EXPORT Name : public RMACCallbackBaseV1 {                       \
   public:                                                                      \
    Name() = default;                                                           \
    explicit Name(RMACSessionV1* theSession) : RMACCallbackBaseV1(theSession) {} \
    ~Name() override = default;                                                 \
    int handleCallback(RMACResponseBaseV1* theResponse) override;               \
    void setRequest(RMACRequestRootV1* theRequest) override;                    \
    bool getPersistentAttributes() override { return gettingPersistentAttributes; } \
    bool getDynamicAttributes() override { return gettingDynamicAttributes; }   \
                                                                                \
   protected:                                                                   \
    bool gettingPersistentAttributes = false;                                   \
    bool gettingDynamicAttributes = false;                                      \
  };

RMAC_QUERY_CALLBACK_CLASS(RMACQueryResourcesCallbackV1)
RMAC_QUERY_CALLBACK_CLASS(RMACQueryResourceClassCallbackV1)
RMAC_CALLBACK_CLASS(RMACEventCallbackV1)
RMAC_CALLBACK_CLASS(RMACClassEventCallbackV1)
RMAC_CALLBACK_CLASS(RMACEventRegCallbackV1)
RMAC_CALLBACK_CLASS(RMACUnregEventCallbackV1)
RMAC_CALLBACK_CLASS(RMACQdefResClassCallbackV1)
RMAC_CALLBACK_CLASS(RMACQdefPAttrCallbackV1)
RMAC_CALLBACK_CLASS(RMACQdefDAttrCallbackV1)
RMAC_CALLBACK_CLASS(RMACQdefSDCallbackV1)
RMAC_CALLBACK_CLASS(RMACQdefVVCallbackV1)
RMAC_CALLBACK_CLASS(RMACQdefActionCallbackV1)
RMAC_CALLBACK_CLASS(RMACEnumerateResourcesCallbackV1)
RMAC_CALLBACK_CLASS(RMACDefineResourceCallbackV1)
RMAC_CALLBACK_CLASS(RMACUndefineResourceCallbackV1)
RMAC_CALLBACK_CLASS(RMACClassActionCallbackV1)
RMAC_CALLBACK_CLASS(RMACActionCallbackV1)
RMAC_CALLBACK_CLASS(RMACOnlineCallbackV1)
RMAC_CALLBACK_CLASS(RMACOfflineCallbackV1)
RMAC_CALLBACK_CLASS(RMACResetCallbackV1)
RMAC_CALLBACK_CLASS(RMACValidateRHCallbackV1)
RMAC_CALLBACK_CLASS(RMACRefreshCallbackV1)
RMAC_CALLBACK_CLASS(RMACSetResAttrCallbackV1)
RMAC_CALLBACK_CLASS(RMACSetClassAttrCallbackV1)

#undef RMAC_CALLBACK_CLASS
#undef RMAC_QUERY_CALLBACK_CLASS

extern "C" {
QZ_RMAC_EXPORT void RMACStubCompletionCallback(mc_sess_hndl_t session, int errorCode, void* cookie);
QZ_RMAC_EXPORT void RMACStubEventCallback(mc_sess_hndl_t session, mc_event_2_t* response, void* cookie);
QZ_RMAC_EXPORT void RMACStubClassEventCallback(mc_sess_hndl_t session, mc_class_event_1_t* response, void* cookie);
QZ_RMAC_EXPORT void RMACStubEventRegCallback(mc_sess_hndl_t session, mc_reg_rsp_t* response, void* cookie);
QZ_RMAC_EXPORT void RMACStubUnregEventCallback(mc_sess_hndl_t session, mc_unreg_rsp_t* response, void* cookie);
QZ_RMAC_EXPORT void RMACStubQdefClassCallback(mc_sess_hndl_t session, mc_qdef_rsrc_class_rsp_t* response,
                                              void* cookie);
QZ_RMAC_EXPORT void RMACStubQdefPAttrCallback(mc_sess_hndl_t session, mc_qdef_pattr_rsp_t* response, void* cookie);
QZ_RMAC_EXPORT void RMACStubQdefDAttrCallback(mc_sess_hndl_t session, mc_qdef_dattr_rsp_t* response, void* cookie);
QZ_RMAC_EXPORT void RMACStubQdefSDCallback(mc_sess_hndl_t session, mc_qdef_sd_rsp_t* response, void* cookie);
QZ_RMAC_EXPORT void RMACStubQdefVVCallback(mc_sess_hndl_t session, mc_qdef_valid_vals_rsp_t* response,
                                           void* cookie);
QZ_RMAC_EXPORT void RMACStubQdefActionCallback(mc_sess_hndl_t session, mc_qdef_actions_rsp_t* response,
                                               void* cookie);
QZ_RMAC_EXPORT void RMACStubEnumerateResourcesCallback(mc_sess_hndl_t session, mc_enumerate_rsp_t* response,
                                                       void* cookie);
QZ_RMAC_EXPORT void RMACStubQueryResourcesCallback(mc_sess_hndl_t session, mc_query_rsp_t* response, void* cookie);
QZ_RMAC_EXPORT void RMACStubQueryResourceClassCallback(mc_sess_hndl_t session, mc_class_query_rsp_1_t* response,
                                                       void* cookie);
QZ_RMAC_EXPORT void RMACStubDefineResourceCallback(mc_sess_hndl_t session, mc_define_rsrc_rsp_t* response,
                                                   void* cookie);
QZ_RMAC_EXPORT void RMACStubUndefineResourceCallback(mc_sess_hndl_t session, mc_undefine_rsrc_rsp_t* response,
                                                     void* cookie);
QZ_RMAC_EXPORT void RMACStubClassActionCallback(mc_sess_hndl_t session, mc_class_action_rsp_2_t* response,
                                                void* cookie);
QZ_RMAC_EXPORT void RMACStubActionCallback(mc_sess_hndl_t session, mc_action_rsp_t* response, void* cookie);
QZ_RMAC_EXPORT void RMACStubOnlineCallback(mc_sess_hndl_t session, mc_rsrc_hndl_rsp_t* response, void* cookie);
QZ_RMAC_EXPORT void RMACStubOfflineCallback(mc_sess_hndl_t session, mc_rsrc_hndl_rsp_t* response, void* cookie);
QZ_RMAC_EXPORT void RMACStubResetCallback(mc_sess_hndl_t session, mc_rsrc_hndl_rsp_t* response, void* cookie);
QZ_RMAC_EXPORT void RMACStubValidateRHCallback(mc_sess_hndl_t session, mc_rsrc_hndl_rsp_t* response, void* cookie);
QZ_RMAC_EXPORT void RMACStubRefreshCallback(mc_sess_hndl_t session, mc_class_name_rsp_t* response, void* cookie);
QZ_RMAC_EXPORT void RMACStubSetResAttrCallback(mc_sess_hndl_t session, mc_set_rsp_t* response, void* cookie);
QZ_RMAC_EXPORT void RMACStubSetClassAttrCallback(mc_sess_hndl_t session, mc_class_set_rsp_1_t* response,
                                                 void* cookie);
}
