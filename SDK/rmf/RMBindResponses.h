// The response objects of class binding and actions: what the control
// points answer a bind or unbind of classes, or an action, through. responseComplete completes the
// response and deletes the object.
#ifndef QZ_RMF_RMBINDRESPONSES_H
#define QZ_RMF_RMBINDRESPONSES_H

#include "qz_rmf_export.h"
#include "rm_api.h"
#include "rmf_version.h"

namespace RMF_NS {

class RMRccp;

class QZ_RMF_EXPORT RMBindRCCPResponse {
 public:
  virtual ~RMBindRCCPResponse() = default;
  virtual void bindRCCPResponse(rm_lib_token_t token, RMRccp* pRccp) = 0;
  virtual void bindRCCPErrorResponse(rm_lib_token_t token, cu_error_t* pError) = 0;
  virtual void responseComplete() = 0;
};

class QZ_RMF_EXPORT RMUnbindRCCPResponse {
 public:
  virtual ~RMUnbindRCCPResponse() = default;
  // token null: the class could not be unbound, pError says why.
  virtual void unbindRCCPResponse(rm_lib_token_t token, cu_error_t* pError) = 0;
  virtual void responseComplete() = 0;
};

// The answer to an action on a class or resource.
class QZ_RMF_EXPORT RMActionResponse {
 public:
  virtual ~RMActionResponse() = default;
  virtual void actionResponse(int32_t actionId, qz_structured_data_t* pOutput) = 0;
  virtual void actionErrorResponse(int32_t actionId, cu_error_t* pError) = 0;
  virtual void responseComplete() = 0;
};

// Over the RM API's response objects: the answers go through the object's
// functions, and responseComplete deletes the wrapper.

class QZ_RMF_EXPORT RMxBindRCCPResponse final : public RMBindRCCPResponse {
 public:
  explicit RMxBindRCCPResponse(rm_bind_RCCP_response_t* pResponse) : pItsResponse(pResponse) {}
  // Hands the RM API the class control point as the class's object, with
  // its two method tables.
  void bindRCCPResponse(rm_lib_token_t token, RMRccp* pRccp) override;
  void bindRCCPErrorResponse(rm_lib_token_t token, cu_error_t* pError) override;
  void responseComplete() override;

 private:
  rm_bind_RCCP_response_t* pItsResponse;
};

class QZ_RMF_EXPORT RMxUnbindRCCPResponse final : public RMUnbindRCCPResponse {
 public:
  explicit RMxUnbindRCCPResponse(rm_unbind_RCCP_response_t* pResponse) : pItsResponse(pResponse) {}
  void unbindRCCPResponse(rm_lib_token_t token, cu_error_t* pError) override;
  void responseComplete() override;

 private:
  rm_unbind_RCCP_response_t* pItsResponse;
};

class QZ_RMF_EXPORT RMxActionResponse final : public RMActionResponse {
 public:
  explicit RMxActionResponse(rm_action_response_t* pResponse) : pItsResponse(pResponse) {}
  void actionResponse(int32_t actionId, qz_structured_data_t* pOutput) override;
  void actionErrorResponse(int32_t actionId, cu_error_t* pError) override;
  void responseComplete() override;

 private:
  rm_action_response_t* pItsResponse;
};

}  // namespace RMF_NS

#endif
