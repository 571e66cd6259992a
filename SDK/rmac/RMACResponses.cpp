/*
 * Turns the records returned by the resource monitoring client into trace entries and one result
 * code, and frees them at the end. Two class templates do the work, one for arrays and one for
 * single records; the overloads of fields and extras supply what differs by record type, and the
 * macros at the end give the named classes their constructors and first trace identifier. A
 * response arrives through a value constructor, a Set method or the base class's output slots, and
 * processResponse then passes records to the virtual processIndividualResponse. The held pointer
 * belongs to the object until its destructor frees it.
 */
#include "RMACResponses.h"

#include <cstring>

#include "RMACRequestRootV1.h"
#include "RMACTrace.h"

namespace {

const unsigned kCat = RMACTrace::RMAC_TRACE_CATEGORY_RESPONSE;
const unsigned kFyi = RMACTrace::RMAC_TRACE_LEVEL_FYI;

using rmac_trace::text;

// A text field with its terminating zero byte.
struct Text {
  // p is declared before n and so is initialized first, which the length calculation needs. The
  // length counts the terminator, so a three-letter name gives 4. Only the pointer is kept, so the
  // string has to stay alive until the trace call is done.
  explicit Text(const char* s) : p(text(s)), n(strlen(p) + 1) {}
  const char* p;
  size_t n;
};

// The identifying fields of a good record, after its index.
void fields(unsigned id, const uint32_t& i, const mc_event_2_t& r) {
  // The index comes by reference because the trace call takes an address and a size for each item.
  // The record type selects the overload, so a new record type needs its own one here before the
  // templates below can be instantiated for it.
  rmac_trace::data(kCat, kFyi, id, &i, sizeof i, &r.mc_event_flags, sizeof r.mc_event_flags, &r.mc_timestamp,
                   sizeof r.mc_timestamp, &r.mc_rsrc_hndl, sizeof r.mc_rsrc_hndl, &r.mc_attr_count,
                   sizeof r.mc_attr_count);
}
void fields(unsigned id, const uint32_t& i, const mc_class_event_1_t& r) {
  Text n(r.mc_class_name);
  rmac_trace::data(kCat, kFyi, id, &i, sizeof i, &r.mc_event_flags, sizeof r.mc_event_flags, &r.mc_timestamp,
                   sizeof r.mc_timestamp, n.p, n.n, &r.mc_attr_count, sizeof r.mc_attr_count);
}
void fields(unsigned id, const uint32_t& i, const mc_reg_rsp_t& r) {
  rmac_trace::data(kCat, kFyi, id, &i, sizeof i, &r.mc_reg_id, sizeof r.mc_reg_id);
}
void fields(unsigned id, const uint32_t& i, const mc_unreg_rsp_t& r) {
  rmac_trace::data(kCat, kFyi, id, &i, sizeof i, &r.mc_reg_id, sizeof r.mc_reg_id);
}
void fields(unsigned id, const uint32_t& i, const mc_qdef_rsrc_class_rsp_t& r) {
  Text n(r.mc_class_name);
  rmac_trace::data(kCat, kFyi, id, &i, sizeof i, n.p, n.n, &r.mc_class_id, sizeof r.mc_class_id);
}
void fields(unsigned id, const uint32_t& i, const mc_enumerate_rsp_t& r) {
  Text n(r.mc_class_name);
  rmac_trace::data(kCat, kFyi, id, &i, sizeof i, n.p, n.n, &r.mc_count, sizeof r.mc_count);
}
void fields(unsigned id, const uint32_t& i, const mc_query_rsp_t& r) {
  rmac_trace::data(kCat, kFyi, id, &i, sizeof i, &r.mc_rsrc_hndl, sizeof r.mc_rsrc_hndl, &r.mc_attr_count,
                   sizeof r.mc_attr_count);
}
void fields(unsigned id, const uint32_t& i, const mc_class_query_rsp_1_t& r) {
  Text n(r.mc_class_name);
  rmac_trace::data(kCat, kFyi, id, &i, sizeof i, n.p, n.n, &r.mc_attr_count, sizeof r.mc_attr_count);
}
void fields(unsigned id, const uint32_t& i, const mc_define_rsrc_rsp_t& r) {
  Text n(r.mc_class_name);
  rmac_trace::data(kCat, kFyi, id, &i, sizeof i, n.p, n.n, &r.mc_rsrc_hndl, sizeof r.mc_rsrc_hndl);
}
void fields(unsigned id, const uint32_t& i, const mc_class_action_rsp_2_t& r) {
  Text n(r.mc_class_name);
  rmac_trace::data(kCat, kFyi, id, &i, sizeof i, n.p, n.n, &r.mc_data_count, sizeof r.mc_data_count);
}
void fields(unsigned id, const uint32_t& i, const mc_action_rsp_t& r) {
  rmac_trace::data(kCat, kFyi, id, &i, sizeof i, &r.mc_rsrc_hndl, sizeof r.mc_rsrc_hndl, &r.mc_data_count,
                   sizeof r.mc_data_count);
}
void fields(unsigned id, const uint32_t& i, const mc_rsrc_hndl_rsp_t& r) {
  rmac_trace::data(kCat, kFyi, id, &i, sizeof i, &r.mc_rsrc_hndl, sizeof r.mc_rsrc_hndl);
}
void fields(unsigned id, const uint32_t& i, const mc_qdef_pattr_rsp_t& r) {
  rmac_trace::data(kCat, kFyi, id, &i, sizeof i, &r.mc_properties, sizeof r.mc_properties, &r.mc_at_id,
                   sizeof r.mc_at_id, &r.mc_at_dtype, sizeof r.mc_at_dtype);
}
void fields(unsigned id, const uint32_t& i, const mc_qdef_dattr_rsp_t& r) {
  rmac_trace::data(kCat, kFyi, id, &i, sizeof i, &r.mc_properties, sizeof r.mc_properties, &r.mc_at_id,
                   sizeof r.mc_at_id, &r.mc_at_dtype, sizeof r.mc_at_dtype);
}
void fields(unsigned id, const uint32_t& i, const mc_qdef_sd_rsp_t& r) {
  rmac_trace::data(kCat, kFyi, id, &i, sizeof i, &r.mc_element_count, sizeof r.mc_element_count);
}
void fields(unsigned id, const uint32_t& i, const mc_qdef_valid_vals_rsp_t& r) {
  rmac_trace::data(kCat, kFyi, id, &i, sizeof i, &r.mc_value_count, sizeof r.mc_value_count, &r.mc_at_dtype,
                   sizeof r.mc_at_dtype);
}
void fields(unsigned id, const uint32_t& i, const mc_qdef_actions_rsp_t& r) {
  // The count goes through a local variable, which gives the trace call an addressable item of
  // uint32_t size whatever the type of the field is.
  uint32_t count = r.mc_action_count;
  rmac_trace::data(kCat, kFyi, id, &i, sizeof i, &count, sizeof count);
}
void fields(unsigned id, const uint32_t& i, const mc_class_name_rsp_t& r) {
  Text n(r.mc_class_name);
  rmac_trace::data(kCat, kFyi, id, &i, sizeof i, n.p, n.n);
}
void fields(unsigned id, const uint32_t& i, const mc_set_rsp_t& r) {
  rmac_trace::data(kCat, kFyi, id, &i, sizeof i, &r.mc_rsrc_hndl, sizeof r.mc_rsrc_hndl, &r.mc_err_attr_count,
                   sizeof r.mc_err_attr_count);
}
void fields(unsigned id, const uint32_t& i, const mc_class_set_rsp_1_t& r) {
  Text n(r.mc_class_name);
  rmac_trace::data(kCat, kFyi, id, &i, sizeof i, n.p, n.n, &r.mc_err_attr_count, sizeof r.mc_err_attr_count);
}

// One record per attribute or resource handle, for the classes that have them.
void attributes(unsigned id, const mc_attribute_t* attrs, uint32_t count) {
  // A null array is skipped even when its count is not zero, so a record without attributes leaves
  // no entry here.
  if (attrs == nullptr) return;
  for (uint32_t k = 0; k < count; ++k) {
    Text n(attrs[k].mc_at_name);
    rmac_trace::data(kCat, kFyi, id, &k, sizeof k, n.p, n.n, &attrs[k].mc_at_dtype, sizeof attrs[k].mc_at_dtype);
  }
}
// Fallback for record types without nested data. Overload resolution prefers the exact
// non-template versions below, so the array template can call extras for any record type.
template <typename R>
void extras(unsigned, const R&) {}
void extras(unsigned id, const mc_query_rsp_t& r) { attributes(id, r.mc_attrs, r.mc_attr_count); }
void extras(unsigned id, const mc_class_query_rsp_1_t& r) { attributes(id, r.mc_attrs, r.mc_attr_count); }
// Traces one entry per resource handle, each with its position in the handle array; a null handle
// array yields none.
void extras(unsigned id, const mc_enumerate_rsp_t& r) {
  if (r.mc_rsrc_hndls == nullptr) return;
  for (uint32_t k = 0; k < r.mc_count; ++k)
    rmac_trace::data(kCat, kFyi, id, &k, sizeof k, &r.mc_rsrc_hndls[k], sizeof r.mc_rsrc_hndls[k]);
}

// Stands in for fields when a record carries a non-zero error number: only the index and that
// number are traced, not the other fields of the record.
template <typename R>
void errorRecord(unsigned id, const uint32_t& i, const R& r) {
  rmac_trace::data(kCat, kFyi, id, &i, sizeof i, &r.mc_error.mc_errnum, sizeof r.mc_error.mc_errnum);
}

}  // namespace

namespace rmac_detail {

// Leaves the response pointer null and the count 0. The client can fill both later through
// storeResponsePointerAt and storeUint32At.
template <typename R>
RMACArrayResponse<R>::RMACArrayResponse(unsigned base, bool withExtra, bool countInEntry)
    : itsBase(base), itsWithExtra(withExtra), itsCountInEntry(countInEntry) {}

// Takes over a response that already exists. The object frees it in its destructor, so the caller
// must not free it as well.
template <typename R>
RMACArrayResponse<R>::RMACArrayResponse(unsigned base, bool withExtra, bool countInEntry, R* response,
                                        uint32_t count)
    : itsBase(base), itsWithExtra(withExtra), itsCountInEntry(countInEntry) {
  const void* self = this;
  rmac_trace::data(kCat, kFyi, itsBase, &self, sizeof self, &count, sizeof count);
  // store derives the error from the first record, for which it needs the pointer but not the
  // count. The count is what processResponse later uses as its loop limit.
  store(response);
  responseUint32 = count;
  rmac_trace::id(kCat, kFyi, itsBase + 1);
}

template <typename R>
RMACArrayResponse<R>::~RMACArrayResponse() {
  const void* self = this;
  rmac_trace::data(kCat, kFyi, itsBase + 2, &self, sizeof self);
  if (responsePointer != nullptr) {
    // One call with the address of the first record releases the response; the records are not
    // freed one by one. Pointers obtained from the typed getter or from getRMCError are invalid
    // from here on.
    mc_free_response_1(responsePointer);
    responsePointer = nullptr;
  }
  rmac_trace::id(kCat, kFyi, itsBase + 3);
}

// Traces each record, in error or not, and passes it to processIndividualResponse. A null response
// gives 0 whatever the count says. A record's own error number does not enter the result by
// itself; only the return values of processIndividualResponse do.
template <typename R>
int RMACArrayResponse<R>::processResponse() {
  R* first = typed();
  uint32_t count = responseUint32;
  const void* self = this;
  if (itsCountInEntry)
    rmac_trace::data(kCat, kFyi, itsBase + 4, &self, sizeof self, &count, sizeof count);
  else
    rmac_trace::data(kCat, kFyi, itsBase + 4, &self, sizeof self);
  int result = 0;
  // The extra entries occupy base+8, which moves the result entry up by one. With base 0xA5 and no
  // extras the result is traced as 0xAD; with base 0xB1 and extras it is 0xBA, after 0xB9 for the
  // extras.
  const unsigned resultId = itsBase + (itsWithExtra ? 9 : 8);
  if (first != nullptr) {
    for (uint32_t i = 0; i < count; ++i) {
      R& e = first[i];
      if (e.mc_error.mc_errnum != 0) {
        errorRecord(itsBase + 6, i, e);
      } else {
        fields(itsBase + 7, i, e);
        if (itsWithExtra) extras(itsBase + 8, e);
      }
      // Records in error are passed on too, so an override has to test mc_errnum before it relies
      // on the other fields.
      int rc = processIndividualResponse(&e, i, nullptr);
      rmac_trace::data(kCat, kFyi, resultId, &i, sizeof i, &rc, sizeof rc);
      // Keeps the first non-zero value without ending the loop: return values 0, 5, 7 give 5, and
      // the third record is still processed.
      if (result == 0) result = rc;
    }
  }
  rmac_trace::data(kCat, kFyi, itsBase + 5, &result, sizeof result);
  return result;
}

// Default handling for classes that do not override it: it traces the record again under its own
// identifiers and reports success, even for a record in error. The pointer must refer to an R,
// since it is cast without a check.
template <typename R>
int RMACArrayResponse<R>::processIndividualResponse(void* response, unsigned int index, void*) {
  // Three identifiers follow the result entry: error, good record and exit. Base 0xA5 without
  // extras uses 0xAE to 0xB0, and base 0xB1 with extras uses 0xBB to 0xBD, so the next class can
  // start right after.
  const unsigned first = itsBase + (itsWithExtra ? 10 : 9);
  const R& e = *static_cast<const R*>(response);
  const uint32_t i = index;
  if (e.mc_error.mc_errnum != 0) {
    errorRecord(first, i, e);
  } else {
    fields(first + 1, i, e);
    if (itsWithExtra) extras(itsBase + 8, e);
  }
  rmac_trace::id(kCat, kFyi, first + 2);
  return 0;
}

template <typename R>
RMACSingleResponse<R>::RMACSingleResponse(unsigned base) : itsBase(base) {}

// Takes ownership of the record, which may be null. A record in error is traced at base+1 with its
// whole error block, a good one at base with its fields, and a null one with neither.
template <typename R>
RMACSingleResponse<R>::RMACSingleResponse(unsigned base, R* response) : itsBase(base) {
  const void* self = this;
  if (response != nullptr && response->mc_error.mc_errnum != 0) {
    rmac_trace::data(kCat, kFyi, itsBase + 1, &self, sizeof self, &response->mc_error, sizeof response->mc_error);
  } else if (response != nullptr) {
    // The literal 0 binds to a temporary that lives until the call returns, long enough for fields
    // to take its address.
    fields(itsBase, 0, *response);
  }
  store(response);
  rmac_trace::id(kCat, kFyi, itsBase + 2);
}

template <typename R>
RMACSingleResponse<R>::~RMACSingleResponse() {
  const void* self = this;
  rmac_trace::data(kCat, kFyi, itsBase + 3, &self, sizeof self);
  if (responsePointer != nullptr) {
    mc_free_response_1(responsePointer);
    responsePointer = nullptr;
  }
  rmac_trace::id(kCat, kFyi, itsBase + 4);
}

// Unlike the array version, a record in error ends the processing here: its error number becomes
// the result and processIndividualResponse is not called. With no record held the result is 0.
template <typename R>
int RMACSingleResponse<R>::processResponse() {
  const void* self = this;
  rmac_trace::data(kCat, kFyi, itsBase + 5, &self, sizeof self);
  int result = 0;
  if (responsePointer != nullptr) {
    // For a record written through the output slot, this is where the error can be derived for the
    // first time. After store, the call just returns the number already latched.
    result = static_cast<int>(setErrorInfo());
    if (result == 0) result = processIndividualResponse(responsePointer, 0, nullptr);
  }
  rmac_trace::data(kCat, kFyi, itsBase + 6, &result, sizeof result);
  return result;
}

// Default handling that traces its arguments and reports success. An override is reached only with
// a record whose error number is 0 when the call comes from processResponse.
template <typename R>
int RMACSingleResponse<R>::processIndividualResponse(void* response, unsigned int index, void* extra) {
  const void* self = this;
  rmac_trace::data(kCat, kFyi, itsBase + 7, &self, sizeof self, &response, sizeof response, &index, sizeof index,
                   &extra, sizeof extra);
  int result = 0;
  rmac_trace::data(kCat, kFyi, itsBase + 8, &result, sizeof result);
  return result;
}

// The member functions of both templates are defined in this source file, so code elsewhere can
// link only to what is instantiated here. A new record type needs a line in this list.
template class RMACSingleResponse<mc_event_2_t>;
template class RMACSingleResponse<mc_class_event_1_t>;
template class RMACSingleResponse<mc_reg_rsp_t>;
template class RMACArrayResponse<mc_unreg_rsp_t>;
template class RMACArrayResponse<mc_qdef_rsrc_class_rsp_t>;
template class RMACArrayResponse<mc_qdef_pattr_rsp_t>;
template class RMACArrayResponse<mc_qdef_dattr_rsp_t>;
template class RMACArrayResponse<mc_qdef_sd_rsp_t>;
template class RMACArrayResponse<mc_qdef_valid_vals_rsp_t>;
template class RMACArrayResponse<mc_qdef_actions_rsp_t>;
template class RMACArrayResponse<mc_enumerate_rsp_t>;
template class RMACArrayResponse<mc_query_rsp_t>;
template class RMACArrayResponse<mc_class_query_rsp_1_t>;
template class RMACArrayResponse<mc_define_rsrc_rsp_t>;
template class RMACArrayResponse<mc_class_action_rsp_2_t>;
template class RMACArrayResponse<mc_action_rsp_t>;
// Several response classes share this record type and therefore this one instantiation. They
// differ in the trace base that their constructors pass in.
template class RMACArrayResponse<mc_rsrc_hndl_rsp_t>;
template class RMACArrayResponse<mc_class_name_rsp_t>;
template class RMACArrayResponse<mc_set_rsp_t>;
template class RMACArrayResponse<mc_class_set_rsp_1_t>;

}  // namespace rmac_detail

// Defines the two constructors that the class macro in the header only declares. X is the first of
// nine consecutive trace identifiers, base to base+8.
#define RMAC_SINGLE(Name, R, X) \
  Name::Name() : RMACSingleResponse<R>(X) {} \
  Name::Name(R* response) : RMACSingleResponse<R>(X, response) {}
// An array class uses twelve consecutive trace identifiers from X, or thirteen when extra is true.
#define RMAC_ARRAY(Name, R, X, extra, countInEntry)                    \
  Name::Name() : RMACArrayResponse<R>(X, extra, countInEntry) {}        \
  Name::Name(R* response, uint32_t count) : RMACArrayResponse<R>(X, extra, countInEntry, response, count) {}
// Query classes trace their attributes, so extra is fixed to true. The attribute-kind flags come
// from the constructor arguments, but a later setRequest replaces them with what the request
// reports, and a null request clears both.
#define RMAC_QUERY(Name, R, X)                                                                           \
  Name::Name() : RMACArrayResponse<R>(X, true, false), gettingPersistentAttributes(false),                \
                 gettingDynamicAttributes(false) {}                                                       \
  Name::Name(R* response, uint32_t count, bool persistent, bool dynamic)                                   \
      : RMACArrayResponse<R>(X, true, false, response, count), gettingPersistentAttributes(persistent),    \
        gettingDynamicAttributes(dynamic) {}                                                              \
  void Name::setRequest(RMACRequestRootV1* theRequest) {                                                  \
    RMACResponseBaseV1::setRequest(theRequest);                                                           \
    gettingPersistentAttributes = theRequest != nullptr && theRequest->getPersistentAttributes();          \
    gettingDynamicAttributes = theRequest != nullptr && theRequest->getDynamicAttributes();                \
  }

using rmac_detail::RMACArrayResponse;
using rmac_detail::RMACSingleResponse;

// The identifier blocks must not overlap, or trace entries of two classes could not be told apart.
// The single classes step by nine (0x8A, 0x93, 0x9C, then 0xA5). The extra argument must stay in
// step with the block size: 0xB1 plus thirteen gives 0xBE, the start of the next class.
RMAC_SINGLE(RMACEventResponseV1, mc_event_2_t, 0x8A)
RMAC_SINGLE(RMACClassEventResponseV1, mc_class_event_1_t, 0x93)
RMAC_SINGLE(RMACRegistrationResponseV1, mc_reg_rsp_t, 0x9C)
RMAC_ARRAY(RMACQdefResClassResponseV1, mc_qdef_rsrc_class_rsp_t, 0xA5, false, false)
RMAC_ARRAY(RMACEnumerateResourcesResponseV1, mc_enumerate_rsp_t, 0xB1, true, false)
RMAC_QUERY(RMACQueryResourcesResponseV1, mc_query_rsp_t, 0xBE)
RMAC_QUERY(RMACQueryResourceClassResponseV1, mc_class_query_rsp_1_t, 0xCB)
RMAC_ARRAY(RMACUnregEventResponseV1, mc_unreg_rsp_t, 0xE2, false, true)
RMAC_ARRAY(RMACDefineResourceResponseV1, mc_define_rsrc_rsp_t, 0xF8, false, true)
RMAC_ARRAY(RMACUndefineResourceResponseV1, mc_undefine_rsrc_rsp_t, 0x10E, false, true)
RMAC_ARRAY(RMACClassActionResponseV1, mc_class_action_rsp_2_t, 0x124, false, true)
RMAC_ARRAY(RMACActionResponseV1, mc_action_rsp_t, 0x13A, false, true)
RMAC_ARRAY(RMACOnlineResponseV1, mc_rsrc_hndl_rsp_t, 0x150, false, true)
RMAC_ARRAY(RMACOfflineResponseV1, mc_rsrc_hndl_rsp_t, 0x166, false, true)
RMAC_ARRAY(RMACResetResponseV1, mc_rsrc_hndl_rsp_t, 0x17C, false, true)
RMAC_ARRAY(RMACValidateRHResponseV1, mc_rsrc_hndl_rsp_t, 0x192, false, true)
RMAC_ARRAY(RMACQdefPAttrResponseV1, mc_qdef_pattr_rsp_t, 0x1A3, false, false)
RMAC_ARRAY(RMACQdefDAttrResponseV1, mc_qdef_dattr_rsp_t, 0x1BB, false, false)
RMAC_ARRAY(RMACQdefSDResponseV1, mc_qdef_sd_rsp_t, 0x1D3, false, false)
RMAC_ARRAY(RMACQdefVVResponseV1, mc_qdef_valid_vals_rsp_t, 0x1EB, false, false)
RMAC_ARRAY(RMACQdefActionResponseV1, mc_qdef_actions_rsp_t, 0x203, false, false)
RMAC_ARRAY(RMACRefreshResponseV1, mc_class_name_rsp_t, 0x219, false, true)
RMAC_ARRAY(RMACSetResAttrResponseV1, mc_set_rsp_t, 0x22C, false, false)
RMAC_ARRAY(RMACSetClassAttrResponseV1, mc_class_set_rsp_1_t, 0x23F, false, false)
