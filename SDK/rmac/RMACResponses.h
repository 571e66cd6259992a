// The concrete response classes, one per operation of the resource
// monitoring client. Single-response classes hold one record; array
// classes hold a contiguous array of getUint32() records. Each frees its
// response once, with mc_free_response_1, when destroyed.
//
// processResponse of an array class visits every record and returns the
// first non-zero result of processIndividualResponse (0 when all succeed),
// so a failing element is not masked by the elements after it.
#pragma once

#include "RMACResponseBaseV1.h"

namespace rmac_detail {

// Trace identifiers of one class: its block starts at base; withExtra adds
// the attribute or handle record at base+8; countInEntry records the count
// with processResponse's entry.
template <typename R>
class QZ_RMAC_EXPORT RMACArrayResponse : public RMACResponseBaseV1 {
 public:
  // The base class keeps the response as an untyped pointer and does not free it, so the release
  // happens at this level. The base destructor is virtual, so deleting through a base pointer
  // still gets here.
  ~RMACArrayResponse() override;
  int processResponse() override;
  // The point to override for handling one record. processResponse passes the address of the
  // record inside the array, its zero-based index and a null extra.
  int processIndividualResponse(void* response, unsigned int index, void* extra) override;

 protected:
  RMACArrayResponse(unsigned base, bool withExtra, bool countInEntry);
  // The response becomes the property of the object, and count must not exceed the number of
  // records it really holds, because processResponse reads that many.
  RMACArrayResponse(unsigned base, bool withExtra, bool countInEntry, R* response, uint32_t count);
  // The cast treats the start of the first record as its error block, so R has to begin with its
  // mc_error member. A null response gives a null block.
  mc_errnum_t* extractRMCError() override { return static_cast<mc_errnum_t*>(responsePointer); }
  R* typed() { return static_cast<R*>(responsePointer); }
  // The pointer must be set before setErrorInfo, which reads it through extractRMCError and
  // derives the error only once per object. The count is not touched; it has to come from the
  // constructor or through storeUint32At.
  void store(R* response) {
    responsePointer = response;
    setErrorInfo();
  }

 private:
  // Other trace identifiers of the object are offsets from this one, so the value must start a
  // free block of twelve, or thirteen with extras.
  unsigned itsBase;
  // Besides enabling the extra entries, this moves the identifiers that follow base+8 up by one.
  bool itsWithExtra;
  // Affects the trace only; the loop over the records uses the count either way.
  bool itsCountInEntry;
};

// Counterpart for operations that answer with one record. There is no count, and an error number
// in the record becomes the result of processResponse before any individual processing.
template <typename R>
class QZ_RMAC_EXPORT RMACSingleResponse : public RMACResponseBaseV1 {
 public:
  ~RMACSingleResponse() override;
  int processResponse() override;
  // Called by processResponse with index 0 and a null extra, and only for a record without an
  // error. The version here returns 0, so a class that wants to act on the record overrides it.
  int processIndividualResponse(void* response, unsigned int index, void* extra) override;

 protected:
  explicit RMACSingleResponse(unsigned base);
  RMACSingleResponse(unsigned base, R* response);
  // As in the array template, R has to begin with its error block.
  mc_errnum_t* extractRMCError() override { return static_cast<mc_errnum_t*>(responsePointer); }
  R* typed() { return static_cast<R*>(responsePointer); }
  // Hands the record to the object, which frees it on destruction. The error is derived right
  // after the pointer is set.
  void store(R* response) {
    responsePointer = response;
    setErrorInfo();
  }

 private:
  unsigned itsBase;
};

}  // namespace rmac_detail

// Set and Get only give the operation's own names to store and typed. Set passes ownership in,
// while the pointer from Get stays owned by the object and must not be freed by the caller. The
// constructors are defined by the matching macro in the source file.
#define RMAC_SINGLE_RESPONSE(Name, R, Set, Get)                          \
  class QZ_RMAC_EXPORT Name : public rmac_detail::RMACSingleResponse<R> { \
   public:                                                                \
    Name();                                                               \
    explicit Name(R* response);                                           \
    void Set(R* response) { store(response); }                            \
    R* Get() { return typed(); }                                          \
  };

// Get returns the first of getUint32() records. Set takes no count, so only the two-argument
// constructor supplies pointer and count together.
#define RMAC_ARRAY_RESPONSE(Name, R, Set, Get)                           \
  class QZ_RMAC_EXPORT Name : public rmac_detail::RMACArrayResponse<R> {  \
   public:                                                                \
    Name();                                                               \
    Name(R* response, uint32_t count);                                    \
    void Set(R* response) { store(response); }                            \
    R* Get() { return typed(); }                                          \
  };

// The two query classes also keep which attribute kind was asked for.
#define RMAC_QUERY_RESPONSE(Name, R, Set, Get)                                         \
  class QZ_RMAC_EXPORT Name : public rmac_detail::RMACArrayResponse<R> {                \
   public:                                                                              \
    Name();                                                                             \
    Name(R* response, uint32_t count, bool persistent, bool dynamic);                   \
    void Set(R* response) { store(response); }                                          \
    R* Get() { return typed(); }                                                        \
    void setRequest(RMACRequestRootV1* theRequest) override;                            \
                                                                                        \
   protected:                                                                           \
    bool gettingPersistentAttributes;                                                   \
    bool gettingDynamicAttributes;                                                      \
  };

// Each class listed here needs a matching line in the source file, where its constructors and
// trace base are given. Classes with the same record type, such as those for online, offline and
// reset, remain separate types with their own names and trace blocks.
RMAC_SINGLE_RESPONSE(RMACEventResponseV1, mc_event_2_t, setEvent, getEvent)
RMAC_SINGLE_RESPONSE(RMACClassEventResponseV1, mc_class_event_1_t, setClassEvent, getClassEvent)
RMAC_SINGLE_RESPONSE(RMACRegistrationResponseV1, mc_reg_rsp_t, setRegistration, getRegistration)
RMAC_ARRAY_RESPONSE(RMACUnregEventResponseV1, mc_unreg_rsp_t, setUnregEventResp, getUnregEventResp)
RMAC_ARRAY_RESPONSE(RMACQdefResClassResponseV1, mc_qdef_rsrc_class_rsp_t, setClassQdef, getClassQdef)
RMAC_ARRAY_RESPONSE(RMACQdefPAttrResponseV1, mc_qdef_pattr_rsp_t, setResp, getResp)
RMAC_ARRAY_RESPONSE(RMACQdefDAttrResponseV1, mc_qdef_dattr_rsp_t, setResp, getResp)
RMAC_ARRAY_RESPONSE(RMACQdefSDResponseV1, mc_qdef_sd_rsp_t, setResp, getResp)
RMAC_ARRAY_RESPONSE(RMACQdefVVResponseV1, mc_qdef_valid_vals_rsp_t, setResp, getResp)
RMAC_ARRAY_RESPONSE(RMACQdefActionResponseV1, mc_qdef_actions_rsp_t, setResp, getResp)
RMAC_ARRAY_RESPONSE(RMACEnumerateResourcesResponseV1, mc_enumerate_rsp_t, setResourceEnumeration,
                    getResourceEnumeration)
RMAC_QUERY_RESPONSE(RMACQueryResourcesResponseV1, mc_query_rsp_t, setResourceQuery, getResourceQuery)
RMAC_QUERY_RESPONSE(RMACQueryResourceClassResponseV1, mc_class_query_rsp_1_t, setClassQuery, getClassQuery)
RMAC_ARRAY_RESPONSE(RMACDefineResourceResponseV1, mc_define_rsrc_rsp_t, setDefineResource, getDefineResource)
RMAC_ARRAY_RESPONSE(RMACUndefineResourceResponseV1, mc_undefine_rsrc_rsp_t, setUndefineResource,
                    getUndefineResource)
RMAC_ARRAY_RESPONSE(RMACClassActionResponseV1, mc_class_action_rsp_2_t, setClassAction, getClassAction)
RMAC_ARRAY_RESPONSE(RMACActionResponseV1, mc_action_rsp_t, setAction, getAction)
RMAC_ARRAY_RESPONSE(RMACOnlineResponseV1, mc_rsrc_hndl_rsp_t, setOnlineResp, getOnlineResp)
RMAC_ARRAY_RESPONSE(RMACOfflineResponseV1, mc_rsrc_hndl_rsp_t, setOfflineResp, getOfflineResp)
RMAC_ARRAY_RESPONSE(RMACResetResponseV1, mc_rsrc_hndl_rsp_t, setResetResp, getResetResp)
RMAC_ARRAY_RESPONSE(RMACValidateRHResponseV1, mc_rsrc_hndl_rsp_t, setValidateRHResp, getValidateRHResp)
RMAC_ARRAY_RESPONSE(RMACRefreshResponseV1, mc_class_name_rsp_t, setResp, getResp)
RMAC_ARRAY_RESPONSE(RMACSetResAttrResponseV1, mc_set_rsp_t, setResp, getResp)
RMAC_ARRAY_RESPONSE(RMACSetClassAttrResponseV1, mc_class_set_rsp_1_t, setResp, getResp)

#undef RMAC_SINGLE_RESPONSE
#undef RMAC_ARRAY_RESPONSE
#undef RMAC_QUERY_RESPONSE
