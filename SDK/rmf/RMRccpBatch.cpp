/*
 * Answers single entries of a batch, each through the response object stored in that entry, so the
 * entries can be answered independently. The entry array must stay valid until the last answer.
 */
#include "RMRccpBatch.h"

#if RMF_VERSION >= 3

namespace RMF_NS {

void RMxDefineResourceRequest::defineResourceResponse(const qz_resource_handle_t* pHandle,
                                                      const cu_error_t* pError) {
  rm_define_resource_response_t* r = pItsEntry->p_response;
  r->DefineResourceResponse(r, pHandle, pError);
}

void RMxUndefineResourceRequest::undefineResourceResponse(const cu_error_t* pError) {
  rm_undefine_resources_response_t* r = pItsEntry->p_response;
  // The handle comes from the entry itself, so the caller supplies only the error.
  r->UndefineResourcesResponse(r, pItsEntry->p_handle, pError);
}

void RMxUndefineResourceRequest::responseComplete() {
  rm_undefine_resources_response_t* r = pItsEntry->p_response;
  r->ResponseComplete(r);
}

// Called per attribute id; responseComplete then ends the entry's answers.
void RMxSetAttributeValuesRequest::attributeIdResponse(int32_t attrId, const cu_error_t* pError) {
  rm_attribute_id_response_t* r = pItsEntry->p_response;
  r->AttributeIdResponse(r, attrId, pError);
}

void RMxSetAttributeValuesRequest::responseComplete() {
  rm_attribute_id_response_t* r = pItsEntry->p_response;
  r->ResponseComplete(r);
}

}  // namespace RMF_NS

#endif
