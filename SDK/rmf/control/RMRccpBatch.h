// Batch requests of a class: the RM API hands a batch as an array of
// elements, each with its own response structure. A batch data object makes
// one request object per element; a request object is, to the code that
// serves it, a response object of the single request of its kind, and every
// answer goes through its batch to its element's structure.
//
// Lifetime: the stub creates the batch data object with new; from then on it
// owns itself and its requests. A request is completed by its final answer
// (define: an accepted DefineResourceResponse; undefine and set:
// responseComplete) and is then no longer valid: its answers and accessors
// do nothing. The completion of the last open request deletes the batch and
// all its requests. A batch without elements has nothing to complete; the
// class operation that receives it deletes it. Interface version 3 only.
#pragma once

#include <cstdint>

#include "control/RMClasses.h"
#include "qz_rmf_export.h"
#include "rm_api.h"
#include "rmf_version.h"

#if RMF_VERSION >= 3

namespace RMF_NS {

class RMRcp;
class RMxBatchDefineResourcesData;
class RMxBatchUndefineResourcesData;
class RMxBatchSetAttributeValuesData;

// Number of a request that has no open element.
constexpr uint32_t RMBATCH_NO_REQUEST = 0x0FFFFFFF;

// --- Request objects ------------------------------------------------------------------

class QZ_RMF_EXPORT RMDefineResourceRequest : public RMDefineResourceResponse {
 public:
  RMDefineResourceRequest();
  ~RMDefineResourceRequest() override;
  virtual qz_structured_data_t* getOptions() = 0;
  virtual rm_attribute_value_t* getAttributeValues(unsigned int* pCount) = 0;
};

class QZ_RMF_EXPORT RMUndefineResourceRequest : public RMUndefineResourcesResponse {
 public:
  RMUndefineResourceRequest();
  ~RMUndefineResourceRequest() override;
  virtual qz_structured_data_t* getOptions() = 0;
  virtual qz_resource_handle_t* getResourceHandle() = 0;
};

class QZ_RMF_EXPORT RMSetAttributeValuesRequest : public RMAttributeIdResponse {
 public:
  RMSetAttributeValuesRequest();
  ~RMSetAttributeValuesRequest() override;
  virtual rm_attribute_value_t* getAttributeValues(unsigned int* pCount) = 0;
  virtual RMRcp* getRcp() = 0;
};

// The number and batch of a request object, common to the three families.
template <typename Batch>
class RMxRequestLink {
 public:
  void setBatchData(Batch* p) { pItsBatch = p; }
  void setRequestNumber(uint32_t n) { itsRequestNumber = n; }
  uint32_t getRequestNumber() const { return itsRequestNumber; }

 protected:
  ~RMxRequestLink() {
    itsRequestNumber = RMBATCH_NO_REQUEST;
    pItsBatch = nullptr;
  }
  uint32_t itsRequestNumber = RMBATCH_NO_REQUEST;
  Batch* pItsBatch = nullptr;
};

class QZ_RMF_EXPORT RMxDefineResourceRequest final : public RMDefineResourceRequest,
                                                     public RMxRequestLink<RMxBatchDefineResourcesData> {
 public:
  qz_structured_data_t* getOptions() override;
  rm_attribute_value_t* getAttributeValues(unsigned int* pCount) override;
  int defineResourceResponse(qz_resource_handle_t* pHandle, cu_error_t* pError) override;
  int redirectResponse(unsigned long long nodeId) override;
  int getClientLocale(rm_get_locale_type_t type, int n, char** ppOut) override;
  int getClientSecurityInfo(rm_sec_buffer_t** ppOut) override;
};

class QZ_RMF_EXPORT RMxUndefineResourceRequest final : public RMUndefineResourceRequest,
                                                       public RMxRequestLink<RMxBatchUndefineResourcesData> {
 public:
  qz_structured_data_t* getOptions() override;
  qz_resource_handle_t* getResourceHandle() override;
  int undefineResourcesResponse(qz_resource_handle_t* pHandle, cu_error_t* pError) override;
  int responseComplete() override;
  int redirectResponse(unsigned long long nodeId) override;
  int getClientLocale(rm_get_locale_type_t type, int n, char** ppOut) override;
  int getClientSecurityInfo(rm_sec_buffer_t** ppOut) override;
};

class QZ_RMF_EXPORT RMxSetAttributeValuesRequest final : public RMSetAttributeValuesRequest,
                                                         public RMxRequestLink<RMxBatchSetAttributeValuesData> {
 public:
  rm_attribute_value_t* getAttributeValues(unsigned int* pCount) override;
  RMRcp* getRcp() override;
  int attributeIdResponse(int attrId, cu_error_t* pError) override;
  int responseComplete() override;
  int redirectResponse(unsigned long long nodeId) override;
  int getClientLocale(rm_get_locale_type_t type, int n, char** ppOut) override;
};

// --- Batch data objects ---------------------------------------------------------------

class QZ_RMF_EXPORT RMBatchDefineResourcesData {
 public:
  virtual ~RMBatchDefineResourcesData();
  virtual uint32_t getRequestCount() = 0;
  virtual RMDefineResourceRequest* getRequest(uint32_t index) = 0;
  virtual uint32_t redirectBatch(uint64_t nodeId) = 0;
  virtual uint32_t getClientLocale(rm_get_locale_type_t type, int n, char** ppOut) = 0;
  virtual uint32_t getClientSecurityInfo(rm_sec_buffer_t** ppOut) = 0;
};

class QZ_RMF_EXPORT RMBatchUndefineResourcesData {
 public:
  virtual ~RMBatchUndefineResourcesData();
  virtual uint32_t getRequestCount() = 0;
  virtual RMUndefineResourceRequest* getRequest(uint32_t index) = 0;
  virtual uint32_t redirectBatch(uint64_t nodeId) = 0;
  virtual uint32_t getClientLocale(rm_get_locale_type_t type, int n, char** ppOut) = 0;
  virtual uint32_t getClientSecurityInfo(rm_sec_buffer_t** ppOut) = 0;
};

class QZ_RMF_EXPORT RMBatchSetAttributeValuesData {
 public:
  virtual ~RMBatchSetAttributeValuesData();
  virtual uint32_t getRequestCount() = 0;
  virtual RMSetAttributeValuesRequest* getRequest(uint32_t index) = 0;
  virtual uint32_t redirectBatch(uint64_t nodeId) = 0;
  virtual uint32_t getClientLocale(rm_get_locale_type_t type, int n, char** ppOut) = 0;
};

// What the three implementations share: the RM API's element array (not
// owned), the request objects (owned) and the count of completed ones.
template <typename Entry, typename Request>
class RMxBatchCore {
 public:
  RMxBatchCore(const RMxBatchCore&) = delete;
  RMxBatchCore& operator=(const RMxBatchCore&) = delete;
  // 1 when the index is below the count and its request is still open.
  uint32_t validRequest(uint32_t i) const {
    return i < itsNumRequests && pItsRequests[i].getRequestNumber() != RMBATCH_NO_REQUEST ? 1 : 0;
  }
  uint32_t getNumComplete() const { return itsNumComplete; }
  Entry* getEntries() const { return pItsBatchData; }

 protected:
  explicit RMxBatchCore(Entry* pEntries) : pItsBatchData(pEntries) {}
  ~RMxBatchCore() {
    itsNumRequests = 0;
    delete[] pItsRequests;
  }
  // The element of the first open request, or null.
  Entry* firstOpen() const {
    for (uint32_t i = 0; i < itsNumRequests; ++i)
      if (validRequest(i)) return &pItsBatchData[i];
    return nullptr;
  }
  Entry* pItsBatchData;
  Request* pItsRequests = nullptr;
  uint32_t itsNumRequests = 0;
  uint32_t itsNumComplete = 0;
};

class QZ_RMF_EXPORT RMxBatchDefineResourcesData final
    : public RMBatchDefineResourcesData,
      public RMxBatchCore<rm_batch_define_rsrc_data_t, RMxDefineResourceRequest> {
 public:
  // One open request per element; RMOperError when they cannot be had.
  RMxBatchDefineResourcesData(rm_batch_define_rsrc_data_t* pEntries, uint32_t count);
  ~RMxBatchDefineResourcesData() override;
  uint32_t getRequestCount() override { return itsNumRequests; }
  RMDefineResourceRequest* getRequest(uint32_t i) override { return validRequest(i) ? &pItsRequests[i] : nullptr; }
  uint32_t redirectBatch(uint64_t nodeId) override;
  uint32_t getClientLocale(rm_get_locale_type_t type, int n, char** ppOut) override;
  uint32_t getClientSecurityInfo(rm_sec_buffer_t** ppOut) override;
  qz_structured_data_t* getOptions(uint32_t i);
  rm_attribute_value_t* getAttributeValues(uint32_t i, unsigned int* pCount);
  // The element's answer; a result of 0 completes the request (and may
  // delete the batch).
  uint32_t defineResourceResponse(uint32_t i, qz_resource_handle_t* pHandle, cu_error_t* pError);

 private:
  void requestCompleted(uint32_t i);
};

class QZ_RMF_EXPORT RMxBatchUndefineResourcesData final
    : public RMBatchUndefineResourcesData,
      public RMxBatchCore<rm_batch_undefine_rsrc_data_t, RMxUndefineResourceRequest> {
 public:
  RMxBatchUndefineResourcesData(rm_batch_undefine_rsrc_data_t* pEntries, uint32_t count);
  ~RMxBatchUndefineResourcesData() override;
  uint32_t getRequestCount() override { return itsNumRequests; }
  RMUndefineResourceRequest* getRequest(uint32_t i) override { return validRequest(i) ? &pItsRequests[i] : nullptr; }
  uint32_t redirectBatch(uint64_t nodeId) override;
  uint32_t getClientLocale(rm_get_locale_type_t type, int n, char** ppOut) override;
  uint32_t getClientSecurityInfo(rm_sec_buffer_t** ppOut) override;
  qz_structured_data_t* getOptions(uint32_t i);
  qz_resource_handle_t* getResourceHandle(uint32_t i);
  uint32_t undefineResourcesResponse(uint32_t i, qz_resource_handle_t* pHandle, cu_error_t* pError);
  // Completes the request whatever the RM API answers.
  uint32_t responseComplete(uint32_t i);

 private:
  void requestCompleted(uint32_t i);
};

class QZ_RMF_EXPORT RMxBatchSetAttributeValuesData final
    : public RMBatchSetAttributeValuesData,
      public RMxBatchCore<rm_batch_set_attr_values_data_t, RMxSetAttributeValuesRequest> {
 public:
  RMxBatchSetAttributeValuesData(rm_batch_set_attr_values_data_t* pEntries, uint32_t count);
  ~RMxBatchSetAttributeValuesData() override;
  uint32_t getRequestCount() override { return itsNumRequests; }
  RMSetAttributeValuesRequest* getRequest(uint32_t i) override {
    return validRequest(i) ? &pItsRequests[i] : nullptr;
  }
  uint32_t redirectBatch(uint64_t nodeId) override;
  uint32_t getClientLocale(rm_get_locale_type_t type, int n, char** ppOut) override;
  rm_attribute_value_t* getAttributeValues(uint32_t i, unsigned int* pCount);
  RMRcp* getRcp(uint32_t i);
  uint32_t attributeIdResponse(uint32_t i, int attrId, cu_error_t* pError);
  uint32_t responseComplete(uint32_t i);

 private:
  void requestCompleted(uint32_t i);
};

}  // namespace RMF_NS

#endif
