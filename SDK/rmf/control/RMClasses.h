// The response objects through which the framework answers the requests of
// the RM API: per kind of response an abstract base (what the control
// points' operations take) and an implementation over the RM API's own
// response structure (RMx...), which forwards every answer, traces it, and
// deletes itself when the response ends.
//
// A base built without a structure allocates one whose data_p is the object
// and whose functions lead back to the object's operations, so the object
// can be handed to code that expects the RM API's structure.
//
// Ending operations delete the object: responseComplete, the one answer of
// the define, simple and ACL responses, responseCompleteError, and a
// redirect the RM API accepted (a refused one keeps the object open and
// returns the RM API's result, so the caller can still answer).
#pragma once

#include <cstdint>
#include <cstdlib>

#include "qz_rmf_export.h"
#include "rm_api.h"
#include "rmf_version.h"

namespace RMF_NS {

// Only pointers to the two control point classes appear below, so these declarations are enough
// and the control point headers need not be included here.
class RMRccp;
class RMRcp;

// What every family shares: the RM API structure it answers through, which
// it allocated itself (and frees) when it was built without one.
template <typename S, unsigned N>
class RMResponseBase {
 public:
  // Lends the structure without giving it away. If the object allocated it, the destructor frees
  // it, so the pointer must not be kept past the end of the response.
  S* getLibResp() const { return p_resp; }
  // A copy would carry the same ownership byte and the same pointer, and two destructors would
  // then free one structure.
  RMResponseBase(const RMResponseBase&) = delete;
  RMResponseBase& operator=(const RMResponseBase&) = delete;

 protected:
  // Clears all of data, so byte 0 is 0 and a structure passed in is borrowed: the destructor
  // leaves it alone. Only adopt() changes that.
  explicit RMResponseBase(S* resp) : data{}, p_resp(resp) {}
  // Protected and not virtual, so an object cannot be deleted through this base. Deletion goes
  // through the virtual destructors of the response bases derived from it.
  ~RMResponseBase() {
    // The structure is released with free, so one given to adopt() has to come from malloc or
    // calloc, not from new.
    if (data[0] == 1) free(p_resp);
  }
  // Takes over a structure allocated for the object.
  void adopt(S* s) {
    // Replaces p_resp without freeing what was there before, so it is meant for an object that
    // does not own a structure yet.
    p_resp = s;
    data[0] = 1;
  }

 private:
  // N also fixes where p_resp lies, so changing it alters the layout of the exported classes. With
  // 8-byte pointers the array is padded up to the pointer's alignment: 12 takes as much room as
  // 16, and 20 as much as 24.
  unsigned char data[N];  // byte 0: the structure is the object's own

 protected:
  S* p_resp;
};

// Each answer names a class by its token and carries either a control point or an error. Since
// completion is a separate call, several classes can be answered through one object before
// responseComplete ends it.
class QZ_RMF_EXPORT RMBindRCCPResponse : public RMResponseBase<rm_bind_RCCP_response_t, 16> {
 public:
  explicit RMBindRCCPResponse(rm_bind_RCCP_response_t* resp);
  virtual int bindRCCPResponse(rm_lib_token_t token, RMRccp* pRccp) = 0;
  virtual int bindRCCPErrorResponse(rm_lib_token_t token, cu_error_t* pError) = 0;
  virtual int responseComplete() = 0;
  virtual ~RMBindRCCPResponse();
};

// Has no separate error operation as the bind response does: success and failure go through the
// same call and differ in its arguments.
class QZ_RMF_EXPORT RMUnbindRCCPResponse : public RMResponseBase<rm_unbind_RCCP_response_t, 12> {
 public:
  explicit RMUnbindRCCPResponse(rm_unbind_RCCP_response_t* resp);
  // One entry per class: its token, or null with the error that says why.
  virtual int unbindRCCPResponse(rm_lib_token_t token, cu_error_t* pError) = 0;
  virtual int responseComplete() = 0;
  virtual ~RMUnbindRCCPResponse();
};

// The counterpart of RMBindRCCPResponse for single resources: the same three operations, with a
// resource control point in place of the class's.
class QZ_RMF_EXPORT RMBindRCPResponse : public RMResponseBase<rm_bind_RCP_response_t, 16> {
 public:
  explicit RMBindRCPResponse(rm_bind_RCP_response_t* resp);
  virtual int bindRCPResponse(rm_lib_token_t token, RMRcp* pRcp) = 0;
  virtual int bindRCPErrorResponse(rm_lib_token_t token, cu_error_t* pError) = 0;
  virtual int responseComplete() = 0;
  virtual ~RMBindRCPResponse();
};

// Built like the class unbind response, with one operation taking token and error together, and a
// separate completion.
class QZ_RMF_EXPORT RMUnbindRCPResponse : public RMResponseBase<rm_unbind_RCP_response_t, 12> {
 public:
  explicit RMUnbindRCPResponse(rm_unbind_RCP_response_t* resp);
  virtual int unbindRCPResponse(rm_lib_token_t token, cu_error_t* pError) = 0;
  virtual int responseComplete() = 0;
  virtual ~RMUnbindRCPResponse();
};

// A handle is reported without an error beside it, so a failure can only be reported for the
// enumeration as a whole, through responseCompleteError.
class QZ_RMF_EXPORT RMEnumResourcesResponse : public RMResponseBase<rm_enum_resources_response_t, 24> {
 public:
  explicit RMEnumResourcesResponse(rm_enum_resources_response_t* resp);
  virtual int enumResourcesResponse(qz_resource_handle_t* pHandle) = 0;
  // Takes the place of responseComplete and must not be followed by it, because the object no
  // longer exists afterwards.
  virtual int responseCompleteError(cu_error_t* pError) = 0;
  virtual int responseComplete() = 0;
  // The return value decides whether the object may be used again, so it has to be checked before
  // any further call on the object.
  virtual int redirectResponse(unsigned long long nodeId) = 0;
  // The callers in RMDefine.cpp preset *ppOut to null and ignore the return value, so what they go
  // on with is whatever stands in *ppOut after the call.
  virtual int getClientLocale(rm_get_locale_type_t type, int n, char** ppOut) = 0;
  virtual ~RMEnumResourcesResponse();
#if RMF_VERSION >= 2
  // Declared last, so the virtual functions before it keep their places in the virtual table
  // whether or not this one is compiled in.
  virtual int sendResponse() = 0;
#endif
};

// Each handle is answered by a call of its own that can carry an error, so one bad handle need not
// fail the others. The response stays open until responseComplete or an accepted redirect.
class QZ_RMF_EXPORT RMValidateResourceHandlesResponse : public RMResponseBase<rm_validate_handles_response_t, 20> {
 public:
  explicit RMValidateResourceHandlesResponse(rm_validate_handles_response_t* resp);
  virtual int validateResourceHandlesResponse(qz_resource_handle_t* pHandle, cu_error_t* pError) = 0;
  virtual int responseComplete() = 0;
  virtual int redirectResponse(unsigned long long nodeId) = 0;
  virtual int getClientLocale(rm_get_locale_type_t type, int n, char** ppOut) = 0;
  virtual ~RMValidateResourceHandlesResponse();
};

// There is no responseComplete here because a define request creates one resource and gets one
// answer. RMRccp::batchDefineResources passes its single requests where this type is expected, so
// a batched define answers through the same interface.
class QZ_RMF_EXPORT RMDefineResourceResponse : public RMResponseBase<rm_define_resource_response_t, 20> {
 public:
  explicit RMDefineResourceResponse(rm_define_resource_response_t* resp);
  // Handle and error do not exclude each other. RMRccp::doDefineResource passes the handle as soon
  // as one was chosen, even if a later step failed, and null if it failed before that.
  virtual int defineResourceResponse(qz_resource_handle_t* pHandle, cu_error_t* pError) = 0;
  virtual int redirectResponse(unsigned long long nodeId) = 0;
  virtual int getClientLocale(rm_get_locale_type_t type, int n, char** ppOut) = 0;
#if RMF_VERSION >= 3
  // Stands before the destructor, so the destructor's place in the virtual table depends on
  // RMF_VERSION. Code that exchanges these objects has to be built with the same value.
  virtual int getClientSecurityInfo(rm_sec_buffer_t** ppOut) = 0;
#endif
  virtual ~RMDefineResourceResponse();
};

// RMRccp::doUndefineResources calls undefineResourcesResponse once for each handle of the request,
// in the order listed and with repeated handles included, and then responseComplete.
class QZ_RMF_EXPORT RMUndefineResourcesResponse : public RMResponseBase<rm_undefine_resources_response_t, 24> {
 public:
  explicit RMUndefineResourcesResponse(rm_undefine_resources_response_t* resp);
  virtual int undefineResourcesResponse(qz_resource_handle_t* pHandle, cu_error_t* pError) = 0;
  virtual int responseComplete() = 0;
  virtual int redirectResponse(unsigned long long nodeId) = 0;
  virtual int getClientLocale(rm_get_locale_type_t type, int n, char** ppOut) = 0;
#if RMF_VERSION >= 3
  virtual int getClientSecurityInfo(rm_sec_buffer_t** ppOut) = 0;
#endif
  virtual ~RMUndefineResourcesResponse();
};

// For requests whose only result is success or failure. RMRccp::refreshConfig passes a null error
// to report success.
class QZ_RMF_EXPORT RMSimpleResponse : public RMResponseBase<rm_simple_response_t, 16> {
 public:
  explicit RMSimpleResponse(rm_simple_response_t* resp);
  virtual int simpleResponse(cu_error_t* pError) = 0;
  virtual int redirectResponse(unsigned long long nodeId) = 0;
  virtual int getClientLocale(rm_get_locale_type_t type, int n, char** ppOut) = 0;
  virtual ~RMSimpleResponse();
};

// The ACL and the error share the one answering call, so there is no completion to call after it.
class QZ_RMF_EXPORT RMGetAclResponse : public RMResponseBase<rm_get_acl_response_t, 16> {
 public:
  explicit RMGetAclResponse(rm_get_acl_response_t* resp);
  virtual int getAclResponse(qz_binary_t* pAcl, cu_error_t* pError) = 0;
  virtual int redirectResponse(unsigned long long nodeId) = 0;
  virtual int getClientLocale(rm_get_locale_type_t type, int n, char** ppOut) = 0;
  virtual ~RMGetAclResponse();
};

// Values, errors and warnings can be mixed in one response. An error names its attribute by id,
// since there is no value to send, while a warning is passed together with a value.
class QZ_RMF_EXPORT RMAttributeValueResponse : public RMResponseBase<rm_attribute_value_response_t, 24> {
 public:
  explicit RMAttributeValueResponse(rm_attribute_value_response_t* resp);
  // Takes an array and its length, so a caller can send its values in one call or spread them over
  // several before completing.
  virtual int attributeValueResponse(rm_attribute_value_t* pValues, unsigned int count) = 0;
  virtual int attributeValueErrorResponse(int attrId, cu_error_t* pError) = 0;
  virtual int responseComplete() = 0;
  virtual int redirectResponse(unsigned long long nodeId) = 0;
  virtual int getClientLocale(rm_get_locale_type_t type, int n, char** ppOut) = 0;
  virtual int attributeValueWarningResponse(cu_error_t* pWarning, rm_attribute_value_t* pValue) = 0;
  virtual ~RMAttributeValueResponse();
};

// Reports one attribute id per call, each with room for its own error, until responseComplete ends
// the list.
class QZ_RMF_EXPORT RMAttributeIdResponse : public RMResponseBase<rm_attribute_id_response_t, 20> {
 public:
  explicit RMAttributeIdResponse(rm_attribute_id_response_t* resp);
  virtual int attributeIdResponse(int attrId, cu_error_t* pError) = 0;
  virtual int responseComplete() = 0;
  virtual int redirectResponse(unsigned long long nodeId) = 0;
  virtual int getClientLocale(rm_get_locale_type_t type, int n, char** ppOut) = 0;
  virtual ~RMAttributeIdResponse();
};

// The id passed with each output or error tells the receiver which action it belongs to, so the
// answers of several actions can share this object.
class QZ_RMF_EXPORT RMActionResponse : public RMResponseBase<rm_action_response_t, 32> {
 public:
  explicit RMActionResponse(rm_action_response_t* resp);
  virtual int actionResponse(int id, qz_structured_data_t* pOut) = 0;
  virtual int actionErrorResponse(int id, cu_error_t* pError) = 0;
  // Not one of the ending operations: the object stays usable, and responseComplete is still due.
  virtual int sendResponse() = 0;
  virtual int responseComplete() = 0;
  virtual int redirectResponse(unsigned long long nodeId) = 0;
  virtual int getClientLocale(rm_get_locale_type_t type, int n, char** ppOut) = 0;
#if RMF_VERSION >= 3
  virtual int getClientSecurityInfo(rm_sec_buffer_t** ppOut) = 0;
#endif
  virtual ~RMActionResponse();
};

// The implementations over the RM API's structures (never null).

// Stores the token in the class control point, then hands the RM API the
// control point as the class's handle with its two method tables.
class QZ_RMF_EXPORT RMxBindRCCPResponse : public RMBindRCCPResponse {
 public:
  // The structure is borrowed here, so deleting the object leaves it to its owner. The object
  // itself has to be created with new, because its ending operations delete it; one on the stack
  // or inside another object would break.
  explicit RMxBindRCCPResponse(rm_bind_RCCP_response_t* resp) : RMBindRCCPResponse(resp) {}
  int bindRCCPResponse(rm_lib_token_t token, RMRccp* pRccp) override;
  int bindRCCPErrorResponse(rm_lib_token_t token, cu_error_t* pError) override;
  int responseComplete() override;
};

// The only ending operation is responseComplete, so reporting the last token does not release the
// object.
class QZ_RMF_EXPORT RMxUnbindRCCPResponse : public RMUnbindRCCPResponse {
 public:
  explicit RMxUnbindRCCPResponse(rm_unbind_RCCP_response_t* resp) : RMUnbindRCCPResponse(resp) {}
  int unbindRCCPResponse(rm_lib_token_t token, cu_error_t* pError) override;
  int responseComplete() override;
};

// Stores the token in the resource control point, then hands the RM API
// the control point as the resource's handle.
class QZ_RMF_EXPORT RMxBindRCPResponse : public RMBindRCPResponse {
 public:
  explicit RMxBindRCPResponse(rm_bind_RCP_response_t* resp) : RMBindRCPResponse(resp) {}
  int bindRCPResponse(rm_lib_token_t token, RMRcp* pRcp) override;
  int bindRCPErrorResponse(rm_lib_token_t token, cu_error_t* pError) override;
  int responseComplete() override;
};

class QZ_RMF_EXPORT RMxUnbindRCPResponse : public RMUnbindRCPResponse {
 public:
  explicit RMxUnbindRCPResponse(rm_unbind_RCP_response_t* resp) : RMUnbindRCPResponse(resp) {}
  int unbindRCPResponse(rm_lib_token_t token, cu_error_t* pError) override;
  int responseComplete() override;
};

// Three operations can delete the object: both completions and an accepted redirect. A caller's
// error path therefore has to know which of them has already run.
class QZ_RMF_EXPORT RMxEnumResourcesResponse : public RMEnumResourcesResponse {
 public:
  explicit RMxEnumResourcesResponse(rm_enum_resources_response_t* resp) : RMEnumResourcesResponse(resp) {}
  int enumResourcesResponse(qz_resource_handle_t* pHandle) override;
  int responseCompleteError(cu_error_t* pError) override;
  int responseComplete() override;
  int redirectResponse(unsigned long long nodeId) override;
  int getClientLocale(rm_get_locale_type_t type, int n, char** ppOut) override;
#if RMF_VERSION >= 2
  int sendResponse() override;
#endif
};

class QZ_RMF_EXPORT RMxValidateResourceHandlesResponse : public RMValidateResourceHandlesResponse {
 public:
  explicit RMxValidateResourceHandlesResponse(rm_validate_handles_response_t* resp)
      : RMValidateResourceHandlesResponse(resp) {}
  int validateResourceHandlesResponse(qz_resource_handle_t* pHandle, cu_error_t* pError) override;
  int responseComplete() override;
  int redirectResponse(unsigned long long nodeId) override;
  int getClientLocale(rm_get_locale_type_t type, int n, char** ppOut) override;
};

// The object is gone after defineResourceResponse, whether the answer was a handle or an error, so
// the caller must have read everything it needs, such as the client's locale, before that.
class QZ_RMF_EXPORT RMxDefineResourceResponse : public RMDefineResourceResponse {
 public:
  explicit RMxDefineResourceResponse(rm_define_resource_response_t* resp) : RMDefineResourceResponse(resp) {}
  int defineResourceResponse(qz_resource_handle_t* pHandle, cu_error_t* pError) override;
  int redirectResponse(unsigned long long nodeId) override;
  int getClientLocale(rm_get_locale_type_t type, int n, char** ppOut) override;
#if RMF_VERSION >= 3
  int getClientSecurityInfo(rm_sec_buffer_t** ppOut) override;
#endif
};

// The client's locale has to be fetched before responseComplete. RMRccp::doUndefineResources does
// so when it applies the updates, ahead of the first answer.
class QZ_RMF_EXPORT RMxUndefineResourcesResponse : public RMUndefineResourcesResponse {
 public:
  explicit RMxUndefineResourcesResponse(rm_undefine_resources_response_t* resp) : RMUndefineResourcesResponse(resp) {}
  int undefineResourcesResponse(qz_resource_handle_t* pHandle, cu_error_t* pError) override;
  int responseComplete() override;
  int redirectResponse(unsigned long long nodeId) override;
  int getClientLocale(rm_get_locale_type_t type, int n, char** ppOut) override;
#if RMF_VERSION >= 3
  int getClientSecurityInfo(rm_sec_buffer_t** ppOut) override;
#endif
};

class QZ_RMF_EXPORT RMxSimpleResponse : public RMSimpleResponse {
 public:
  explicit RMxSimpleResponse(rm_simple_response_t* resp) : RMSimpleResponse(resp) {}
  int simpleResponse(cu_error_t* pError) override;
  int redirectResponse(unsigned long long nodeId) override;
  int getClientLocale(rm_get_locale_type_t type, int n, char** ppOut) override;
};

class QZ_RMF_EXPORT RMxGetAclResponse : public RMGetAclResponse {
 public:
  explicit RMxGetAclResponse(rm_get_acl_response_t* resp) : RMGetAclResponse(resp) {}
  int getAclResponse(qz_binary_t* pAcl, cu_error_t* pError) override;
  int redirectResponse(unsigned long long nodeId) override;
  int getClientLocale(rm_get_locale_type_t type, int n, char** ppOut) override;
};

// With three values and a refusal of the second, the first has already gone to the RM API and the
// third is not sent. An error result therefore does not mean that nothing was delivered.
class QZ_RMF_EXPORT RMxAttributeValueResponse : public RMAttributeValueResponse {
 public:
  explicit RMxAttributeValueResponse(rm_attribute_value_response_t* resp) : RMAttributeValueResponse(resp) {}
  // One RM API call per value; stops at the first refusal and returns it.
  int attributeValueResponse(rm_attribute_value_t* pValues, unsigned int count) override;
  int attributeValueErrorResponse(int attrId, cu_error_t* pError) override;
  int responseComplete() override;
  int redirectResponse(unsigned long long nodeId) override;
  int getClientLocale(rm_get_locale_type_t type, int n, char** ppOut) override;
  int attributeValueWarningResponse(cu_error_t* pWarning, rm_attribute_value_t* pValue) override;
};

class QZ_RMF_EXPORT RMxAttributeIdResponse : public RMAttributeIdResponse {
 public:
  explicit RMxAttributeIdResponse(rm_attribute_id_response_t* resp) : RMAttributeIdResponse(resp) {}
  int attributeIdResponse(int attrId, cu_error_t* pError) override;
  int responseComplete() override;
  int redirectResponse(unsigned long long nodeId) override;
  int getClientLocale(rm_get_locale_type_t type, int n, char** ppOut) override;
};

// Outputs and errors leave the object open, so an action can report any number of them before
// responseComplete.
class QZ_RMF_EXPORT RMxActionResponse : public RMActionResponse {
 public:
  explicit RMxActionResponse(rm_action_response_t* resp) : RMActionResponse(resp) {}
  int actionResponse(int id, qz_structured_data_t* pOut) override;
  int actionErrorResponse(int id, cu_error_t* pError) override;
  int sendResponse() override;
  int responseComplete() override;
  int redirectResponse(unsigned long long nodeId) override;
  int getClientLocale(rm_get_locale_type_t type, int n, char** ppOut) override;
#if RMF_VERSION >= 3
  int getClientSecurityInfo(rm_sec_buffer_t** ppOut) override;
#endif
};

}  // namespace RMF_NS
