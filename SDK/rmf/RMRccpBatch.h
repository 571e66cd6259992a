// Batch requests of a class: the RM API hands a batch as an array of
// entries, each with its own response object. A batch object makes one
// request object per entry; each request answers its entry through that
// entry's response. Interface version 3 only.
#ifndef QZ_RMF_RMRCCPBATCH_H
#define QZ_RMF_RMRCCPBATCH_H

#include <cstdint>
#include <vector>

#include "qz_rmf_export.h"
#include "rm_api.h"
#include "rmf_version.h"

#if RMF_VERSION >= 3

namespace RMF_NS {

// One resource to define; answered once, which completes its response.
class QZ_RMF_EXPORT RMxDefineResourceRequest {
 public:
  explicit RMxDefineResourceRequest(rm_batch_define_rsrc_data_t* pEntry) : pItsEntry(pEntry) {}
  qz_structured_data_t* getOptions() const { return pItsEntry->p_options; }
  rm_attribute_value_t* getValues() const { return pItsEntry->p_values; }
  uint32_t getNumberOfValues() const { return pItsEntry->number_of_values; }
  // The new resource's handle, or pError.
  void defineResourceResponse(const qz_resource_handle_t* pHandle, const cu_error_t* pError);

 private:
  rm_batch_define_rsrc_data_t* pItsEntry;
};

// One resource to undefine; answered, then completed.
class QZ_RMF_EXPORT RMxUndefineResourceRequest {
 public:
  explicit RMxUndefineResourceRequest(rm_batch_undefine_rsrc_data_t* pEntry) : pItsEntry(pEntry) {}
  qz_structured_data_t* getOptions() const { return pItsEntry->p_options; }
  const qz_resource_handle_t* getHandle() const { return pItsEntry->p_handle; }
  void undefineResourceResponse(const cu_error_t* pError);
  void responseComplete();

 private:
  rm_batch_undefine_rsrc_data_t* pItsEntry;
};

// The attribute values of one resource to set; one answer per attribute
// id, then completed.
class QZ_RMF_EXPORT RMxSetAttributeValuesRequest {
 public:
  explicit RMxSetAttributeValuesRequest(rm_batch_set_attr_values_data_t* pEntry) : pItsEntry(pEntry) {}
  rm_object_handle_t getRcp() const { return pItsEntry->h_RCP_object; }
  rm_attribute_value_t* getValues() const { return pItsEntry->p_values; }
  uint32_t getNumberOfValues() const { return pItsEntry->number_of_values; }
  void attributeIdResponse(int32_t attrId, const cu_error_t* pError);
  void responseComplete();

 private:
  rm_batch_set_attr_values_data_t* pItsEntry;
};

// The batch: the RM API's array with one request object per entry.
template <typename Entry, typename Request>
class RMxBatchData {
 public:
  RMxBatchData(Entry* pEntries, uint32_t count) : pItsEntries(pEntries) {
    itsRequests.reserve(count);
    for (uint32_t i = 0; i < count; ++i) itsRequests.emplace_back(&pEntries[i]);
  }
  uint32_t getCount() const { return uint32_t(itsRequests.size()); }
  Request* getRequest(uint32_t i) { return i < itsRequests.size() ? &itsRequests[i] : nullptr; }
  Entry* getEntries() const { return pItsEntries; }

 private:
  Entry* pItsEntries;
  std::vector<Request> itsRequests;
};

class QZ_RMF_EXPORT RMxBatchDefineResourcesData final
    : public RMxBatchData<rm_batch_define_rsrc_data_t, RMxDefineResourceRequest> {
 public:
  using RMxBatchData::RMxBatchData;
};

class QZ_RMF_EXPORT RMxBatchUndefineResourcesData final
    : public RMxBatchData<rm_batch_undefine_rsrc_data_t, RMxUndefineResourceRequest> {
 public:
  using RMxBatchData::RMxBatchData;
};

class QZ_RMF_EXPORT RMxBatchSetAttributeValuesData final
    : public RMxBatchData<rm_batch_set_attr_values_data_t, RMxSetAttributeValuesRequest> {
 public:
  using RMxBatchData::RMxBatchData;
};

}  // namespace RMF_NS

#endif
#endif
