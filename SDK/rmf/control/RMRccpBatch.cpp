#include "control/RMRccpBatch.h"

#include <new>

#include "errors/RMExceptions.h"

#if RMF_VERSION >= 3

namespace RMF_NS {

namespace {

// The structure a request's base is built around: the base allocates none
// and frees none, and the request then drops it.
rm_define_resource_response_t gNoDefine;
rm_undefine_resources_response_t gNoUndefine;
rm_attribute_id_response_t gNoSet;

// Splits the batch: count open requests linked to it, or nothing at all.
template <typename Batch, typename Request>
void split(Batch* b, Request*& pRequests, uint32_t& numRequests, uint32_t count, const char* routine) {
  if (count == 0) return;
  try {
    pRequests = new Request[count];
  } catch (std::bad_alloc&) {
    throw kelvo_rmf::RMOperError(routine, __LINE__, __FILE__, "malloc", 0);
  }
  numRequests = count;
  for (uint32_t i = 0; i < count; ++i) {
    pRequests[i].setBatchData(b);
    pRequests[i].setRequestNumber(i);
  }
}

// Redirects the open elements in order until one refuses; the completion
// of the last open one deletes the batch, which ends the walk.
template <typename Batch, typename Complete>
uint32_t redirectOpen(Batch* b, uint64_t nodeId, Complete complete) {
  const uint32_t n = b->getRequestCount();
  if (b->getNumComplete() == n) return 0;
  uint32_t rc = 0;
  for (uint32_t i = 0; i < n; ++i) {
    if (!b->validRequest(i)) continue;
    auto* r = b->getEntries()[i].p_response;
    rc = uint32_t(r->RedirectResponse(r, nodeId));
    if (rc != 0) return rc;
    bool last = b->getNumComplete() + 1 == n;
    complete(i);
    if (last) return 0;
  }
  return rc;
}

template <typename Entry>
uint32_t localeOf(Entry* e, rm_get_locale_type_t type, int n, char** ppOut) {
  if (e == nullptr) {
    *ppOut = nullptr;
    return 0;
  }
  return uint32_t(e->p_response->GetClientLocale(e->p_response, type, n, ppOut));
}

template <typename Entry>
uint32_t securityOf(Entry* e, rm_sec_buffer_t** ppOut) {
  if (e == nullptr) {
    *ppOut = nullptr;
    return 0;
  }
  return uint32_t(e->p_response->GetClientSecurityInfo(e->p_response, ppOut));
}

}  // namespace

// Completes an open request; the last one deletes the batch.
#define RMF_BATCH_COMPLETE(Batch)                  \
  void Batch::requestCompleted(uint32_t i) {       \
    if (!validRequest(i)) return;                  \
    pItsRequests[i].setRequestNumber(RMBATCH_NO_REQUEST); \
    if (++itsNumComplete == itsNumRequests) delete this; \
  }

// --- Request objects ------------------------------------------------------------------

RMDefineResourceRequest::RMDefineResourceRequest() : RMDefineResourceResponse(&gNoDefine) { p_resp = nullptr; }
RMDefineResourceRequest::~RMDefineResourceRequest() = default;
RMUndefineResourceRequest::RMUndefineResourceRequest() : RMUndefineResourcesResponse(&gNoUndefine) {
  p_resp = nullptr;
}
RMUndefineResourceRequest::~RMUndefineResourceRequest() = default;
RMSetAttributeValuesRequest::RMSetAttributeValuesRequest() : RMAttributeIdResponse(&gNoSet) { p_resp = nullptr; }
RMSetAttributeValuesRequest::~RMSetAttributeValuesRequest() = default;

qz_structured_data_t* RMxDefineResourceRequest::getOptions() { return pItsBatch->getOptions(itsRequestNumber); }
rm_attribute_value_t* RMxDefineResourceRequest::getAttributeValues(unsigned int* pCount) {
  return pItsBatch->getAttributeValues(itsRequestNumber, pCount);
}
int RMxDefineResourceRequest::defineResourceResponse(qz_resource_handle_t* pHandle, cu_error_t* pError) {
  return int(pItsBatch->defineResourceResponse(itsRequestNumber, pHandle, pError));
}
int RMxDefineResourceRequest::redirectResponse(unsigned long long nodeId) {
  return int(pItsBatch->redirectBatch(nodeId));
}
int RMxDefineResourceRequest::getClientLocale(rm_get_locale_type_t type, int n, char** ppOut) {
  return int(pItsBatch->getClientLocale(type, n, ppOut));
}
int RMxDefineResourceRequest::getClientSecurityInfo(rm_sec_buffer_t** ppOut) {
  return int(pItsBatch->getClientSecurityInfo(ppOut));
}

qz_structured_data_t* RMxUndefineResourceRequest::getOptions() { return pItsBatch->getOptions(itsRequestNumber); }
qz_resource_handle_t* RMxUndefineResourceRequest::getResourceHandle() {
  return pItsBatch->getResourceHandle(itsRequestNumber);
}
int RMxUndefineResourceRequest::undefineResourcesResponse(qz_resource_handle_t* pHandle, cu_error_t* pError) {
  return int(pItsBatch->undefineResourcesResponse(itsRequestNumber, pHandle, pError));
}
int RMxUndefineResourceRequest::responseComplete() { return int(pItsBatch->responseComplete(itsRequestNumber)); }
int RMxUndefineResourceRequest::redirectResponse(unsigned long long nodeId) {
  return int(pItsBatch->redirectBatch(nodeId));
}
int RMxUndefineResourceRequest::getClientLocale(rm_get_locale_type_t type, int n, char** ppOut) {
  return int(pItsBatch->getClientLocale(type, n, ppOut));
}
int RMxUndefineResourceRequest::getClientSecurityInfo(rm_sec_buffer_t** ppOut) {
  return int(pItsBatch->getClientSecurityInfo(ppOut));
}

rm_attribute_value_t* RMxSetAttributeValuesRequest::getAttributeValues(unsigned int* pCount) {
  return pItsBatch->getAttributeValues(itsRequestNumber, pCount);
}
RMRcp* RMxSetAttributeValuesRequest::getRcp() { return pItsBatch->getRcp(itsRequestNumber); }
int RMxSetAttributeValuesRequest::attributeIdResponse(int attrId, cu_error_t* pError) {
  return int(pItsBatch->attributeIdResponse(itsRequestNumber, attrId, pError));
}
int RMxSetAttributeValuesRequest::responseComplete() { return int(pItsBatch->responseComplete(itsRequestNumber)); }
int RMxSetAttributeValuesRequest::redirectResponse(unsigned long long nodeId) {
  return int(pItsBatch->redirectBatch(nodeId));
}
int RMxSetAttributeValuesRequest::getClientLocale(rm_get_locale_type_t type, int n, char** ppOut) {
  return int(pItsBatch->getClientLocale(type, n, ppOut));
}

// --- Batch data objects ---------------------------------------------------------------

RMBatchDefineResourcesData::~RMBatchDefineResourcesData() = default;
RMBatchUndefineResourcesData::~RMBatchUndefineResourcesData() = default;
RMBatchSetAttributeValuesData::~RMBatchSetAttributeValuesData() = default;

RMxBatchDefineResourcesData::RMxBatchDefineResourcesData(rm_batch_define_rsrc_data_t* pEntries, uint32_t count)
    : RMxBatchCore(pEntries) {
  split(this, pItsRequests, itsNumRequests, count, "RMxBatchDefineResourcesData::RMxBatchDefineResourcesData");
}
RMxBatchDefineResourcesData::~RMxBatchDefineResourcesData() = default;
RMF_BATCH_COMPLETE(RMxBatchDefineResourcesData)

uint32_t RMxBatchDefineResourcesData::redirectBatch(uint64_t nodeId) { return redirectOpen(this, nodeId, [this](uint32_t i) { requestCompleted(i); }); }
uint32_t RMxBatchDefineResourcesData::getClientLocale(rm_get_locale_type_t type, int n, char** ppOut) {
  return localeOf(firstOpen(), type, n, ppOut);
}
uint32_t RMxBatchDefineResourcesData::getClientSecurityInfo(rm_sec_buffer_t** ppOut) {
  return securityOf(firstOpen(), ppOut);
}
qz_structured_data_t* RMxBatchDefineResourcesData::getOptions(uint32_t i) {
  return validRequest(i) ? pItsBatchData[i].p_options : nullptr;
}
rm_attribute_value_t* RMxBatchDefineResourcesData::getAttributeValues(uint32_t i, unsigned int* pCount) {
  if (!validRequest(i)) {
    *pCount = 0;
    return nullptr;
  }
  *pCount = pItsBatchData[i].number_of_values;
  return pItsBatchData[i].p_values;
}
uint32_t RMxBatchDefineResourcesData::defineResourceResponse(uint32_t i, qz_resource_handle_t* pHandle,
                                                             cu_error_t* pError) {
  if (!validRequest(i)) return 0;
  rm_define_resource_response_t* r = pItsBatchData[i].p_response;
  uint32_t rc = uint32_t(r->DefineResourceResponse(r, pHandle, pError));
  if (rc == 0) requestCompleted(i);
  return rc;
}

RMxBatchUndefineResourcesData::RMxBatchUndefineResourcesData(rm_batch_undefine_rsrc_data_t* pEntries,
                                                             uint32_t count)
    : RMxBatchCore(pEntries) {
  split(this, pItsRequests, itsNumRequests, count, "RMxBatchUndefineResourcesData::RMxBatchUndefineResourcesData");
}
RMxBatchUndefineResourcesData::~RMxBatchUndefineResourcesData() = default;
RMF_BATCH_COMPLETE(RMxBatchUndefineResourcesData)

uint32_t RMxBatchUndefineResourcesData::redirectBatch(uint64_t nodeId) { return redirectOpen(this, nodeId, [this](uint32_t i) { requestCompleted(i); }); }
uint32_t RMxBatchUndefineResourcesData::getClientLocale(rm_get_locale_type_t type, int n, char** ppOut) {
  return localeOf(firstOpen(), type, n, ppOut);
}
uint32_t RMxBatchUndefineResourcesData::getClientSecurityInfo(rm_sec_buffer_t** ppOut) {
  return securityOf(firstOpen(), ppOut);
}
qz_structured_data_t* RMxBatchUndefineResourcesData::getOptions(uint32_t i) {
  return validRequest(i) ? pItsBatchData[i].p_options : nullptr;
}
qz_resource_handle_t* RMxBatchUndefineResourcesData::getResourceHandle(uint32_t i) {
  return validRequest(i) ? pItsBatchData[i].p_handle : nullptr;
}
uint32_t RMxBatchUndefineResourcesData::undefineResourcesResponse(uint32_t i, qz_resource_handle_t* pHandle,
                                                                  cu_error_t* pError) {
  if (!validRequest(i)) return 0;
  rm_undefine_resources_response_t* r = pItsBatchData[i].p_response;
  return uint32_t(r->UndefineResourcesResponse(r, pHandle, pError));
}
uint32_t RMxBatchUndefineResourcesData::responseComplete(uint32_t i) {
  if (!validRequest(i)) return 0;
  rm_undefine_resources_response_t* r = pItsBatchData[i].p_response;
  uint32_t rc = uint32_t(r->ResponseComplete(r));
  requestCompleted(i);
  return rc;
}

RMxBatchSetAttributeValuesData::RMxBatchSetAttributeValuesData(rm_batch_set_attr_values_data_t* pEntries,
                                                               uint32_t count)
    : RMxBatchCore(pEntries) {
  split(this, pItsRequests, itsNumRequests, count,
        "RMxBatchSetAttributeValuesData::RMxBatchSetAttributeValuesData");
}
RMxBatchSetAttributeValuesData::~RMxBatchSetAttributeValuesData() = default;
RMF_BATCH_COMPLETE(RMxBatchSetAttributeValuesData)

uint32_t RMxBatchSetAttributeValuesData::redirectBatch(uint64_t nodeId) { return redirectOpen(this, nodeId, [this](uint32_t i) { requestCompleted(i); }); }
uint32_t RMxBatchSetAttributeValuesData::getClientLocale(rm_get_locale_type_t type, int n, char** ppOut) {
  return localeOf(firstOpen(), type, n, ppOut);
}
rm_attribute_value_t* RMxBatchSetAttributeValuesData::getAttributeValues(uint32_t i, unsigned int* pCount) {
  if (!validRequest(i)) {
    *pCount = 0;
    return nullptr;
  }
  *pCount = pItsBatchData[i].number_of_values;
  return pItsBatchData[i].p_values;
}
RMRcp* RMxBatchSetAttributeValuesData::getRcp(uint32_t i) {
  return validRequest(i) ? static_cast<RMRcp*>(pItsBatchData[i].h_RCP_object) : nullptr;
}
uint32_t RMxBatchSetAttributeValuesData::attributeIdResponse(uint32_t i, int attrId, cu_error_t* pError) {
  if (!validRequest(i)) return 0;
  rm_attribute_id_response_t* r = pItsBatchData[i].p_response;
  return uint32_t(r->AttributeIdResponse(r, attrId, pError));
}
uint32_t RMxBatchSetAttributeValuesData::responseComplete(uint32_t i) {
  if (!validRequest(i)) return 0;
  rm_attribute_id_response_t* r = pItsBatchData[i].p_response;
  uint32_t rc = uint32_t(r->ResponseComplete(r));
  requestCompleted(i);
  return rc;
}

}  // namespace RMF_NS

#endif
