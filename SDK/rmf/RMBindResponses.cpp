/*
 * Passes each answer to the matching function pointer of the wrapped RM API response, handing that
 * response over as the first argument. Any number of answers may go through a wrapper, but
 * responseComplete has to be the last call, since it ends the wrapper's life.
 */
#include "RMBindResponses.h"

#include "RMRccp.h"

namespace RMF_NS {

void RMxBindRCCPResponse::bindRCCPResponse(rm_lib_token_t token, RMRccp* pRccp) {
  pItsResponse->BindRCCPResponse(pItsResponse, token, pRccp, pRccp->getRccpMethods(),
                                 pRccp->getRcpMethods());
}

void RMxBindRCCPResponse::bindRCCPErrorResponse(rm_lib_token_t token, cu_error_t* pError) {
  pItsResponse->BindRCCPErrorResponse(pItsResponse, token, pError);
}

void RMxBindRCCPResponse::responseComplete() {
  pItsResponse->ResponseComplete(pItsResponse);
  // Requires a wrapper made with new. The response is completed first, because pItsResponse is
  // gone after this.
  delete this;
}

void RMxUnbindRCCPResponse::unbindRCCPResponse(rm_lib_token_t token, cu_error_t* pError) {
  pItsResponse->UnbindRCCPResponse(pItsResponse, token, pError);
}

void RMxUnbindRCCPResponse::responseComplete() {
  pItsResponse->ResponseComplete(pItsResponse);
  delete this;
}

void RMxActionResponse::actionResponse(int32_t actionId, qz_structured_data_t* pOutput) {
  pItsResponse->ActionResponse(pItsResponse, actionId, pOutput);
}

void RMxActionResponse::actionErrorResponse(int32_t actionId, cu_error_t* pError) {
  pItsResponse->ActionErrorResponse(pItsResponse, actionId, pError);
}

void RMxActionResponse::responseComplete() {
  pItsResponse->ResponseComplete(pItsResponse);
  delete this;
}

}  // namespace RMF_NS

