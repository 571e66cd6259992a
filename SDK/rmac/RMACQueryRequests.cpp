#include "RMACQueryRequests.h"

#include <stdlib.h>
#include <string.h>

#include "RMACExceptions.h"
#include "RMACRequestForms.h"

using rmac_detail::copyNames;
using rmac_detail::copyText;
using rmac_detail::freeNames;

namespace {
const unsigned kCat = RMACTrace::RMAC_TRACE_CATEGORY_REQUEST;
const unsigned kFyi = RMACTrace::RMAC_TRACE_LEVEL_FYI;
const unsigned kDetail = RMACTrace::RMAC_TRACE_LEVEL_EXCESSIVE_DETAIL;

void traceQdef(unsigned entry, const char* className, int32_t options, uint32_t third, uint32_t count) {
  const char* t = rmac_trace::text(className);
  rmac_trace::data(kCat, kFyi, entry, t, strlen(t) + 1, &options, sizeof options, &third, sizeof third, &count,
                   sizeof count);
}
}  // namespace

namespace rmac_detail {
char* copyText(const char* s) { return s != nullptr ? strdup(s) : nullptr; }

char** copyNames(char* const* names, uint32_t count) {
  if (count == 0 || names == nullptr) return nullptr;
  auto** out = new char*[count];
  for (uint32_t i = 0; i < count; ++i) out[i] = copyText(names[i]);
  return out;
}

void freeNames(char** names, uint32_t count) {
  if (names == nullptr) return;
  for (uint32_t i = 0; i < count; ++i) free(names[i]);
  delete[] names;
}
}  // namespace rmac_detail

RMACQdefResClassRequestV1::RMACQdefResClassRequestV1(char* className, mc_qdef_opts_t theOptions)
    : options(theOptions), resourceClassName(nullptr) {
  if (unsigned level = rmac_detail::requestLevel()) {
    if (level == kFyi) {
      rmac_trace::id(kCat, kFyi, 0x81);
    } else {
      const char* t = rmac_trace::text(className);
      rmac_trace::data(kCat, kDetail, 0x82, t, strlen(t) + 1, &options, sizeof options);
    }
  }
  resourceClassName = copyText(className);
  rmac_trace::id(kCat, kFyi, 0x83);
}

RMACQdefResClassRequestV1::~RMACQdefResClassRequestV1() {
  rmac_trace::id(kCat, kFyi, 0x84);
  free(resourceClassName);
  rmac_trace::id(kCat, kFyi, 0x85);
}

char* RMACQdefResClassRequestV1::getClassName() { return copyText(resourceClassName); }

#define RMAC_QDEF_IMPL(Name, Routine, Third, third, ids0, ids1, ids2, ids3)                                 \
  Name::Name(char* className, mc_qdef_opts_t theOptions, Third theThird, char** theNames, uint32_t theCount) \
      : options(theOptions), resourceClassName(nullptr), third(theThird), names(nullptr), count(theCount) { \
    if (className == nullptr) throw RMACNoClassNameV1(Routine "::" Routine, __LINE__, __FILE__);           \
    traceQdef(ids0, className, options, static_cast<uint32_t>(third), count);                              \
    resourceClassName = copyText(className);                                                                \
    names = copyNames(theNames, count);                                                                     \
    if (names == nullptr) count = 0;                                                                        \
    rmac_trace::id(kCat, kFyi, ids1);                                                                       \
  }                                                                                                         \
  Name::~Name() {                                                                                           \
    rmac_trace::id(kCat, kFyi, ids2);                                                                       \
    free(resourceClassName);                                                                                \
    freeNames(names, count);                                                                                \
    rmac_trace::id(kCat, kFyi, ids3);                                                                       \
  }                                                                                                         \
  char* Name::getClassName() { return copyText(resourceClassName); }

RMAC_QDEF_IMPL(RMACQdefPAttrRequestV1, "RMACQdefPAttrRequest", uint32_t, queryClassAttrs, 0x19e, 0x1a0, 0x1a1, 0x1a2)
RMAC_QDEF_IMPL(RMACQdefDAttrRequestV1, "RMACQdefDAttrRequest", uint32_t, queryClassAttrs, 0x1b6, 0x1b8, 0x1b9, 0x1ba)
RMAC_QDEF_IMPL(RMACQdefSDRequestV1, "RMACQdefSDRequest", mc_sd_usage_t, sdUsage, 0x1ce, 0x1d0, 0x1d1, 0x1d2)
RMAC_QDEF_IMPL(RMACQdefVVRequestV1, "RMACQdefVVRequest", mc_vv_usage_t, vvUsage, 0x1e6, 0x1e8, 0x1e9, 0x1ea)
RMAC_QDEF_IMPL(RMACQdefActionRequestV1, "RMACQdefActionRequest", uint32_t, queryClassAction, 0x1fe, 0x200, 0x201,
               0x202)
#undef RMAC_QDEF_IMPL

RMACEnumerateResourcesRequestV1::RMACEnumerateResourcesRequestV1(char* className)
    : RMACEnumerateResourcesRequestV1(className, nullptr) {}

RMACEnumerateResourcesRequestV1::RMACEnumerateResourcesRequestV1(char* className, char* select)
    : resourceClassName(nullptr), selectionString(nullptr) {
  if (className == nullptr)
    throw RMACNoClassNameV1("RMACEnumerateResourcesRequest::RMACEnumerateResourcesRequest", __LINE__, __FILE__);
  resourceClassName = copyText(className);
  selectionString = copyText(select);
}

RMACEnumerateResourcesRequestV1::~RMACEnumerateResourcesRequestV1() {
  free(resourceClassName);
  free(selectionString);
}

char* RMACEnumerateResourcesRequestV1::getClassName() { return copyText(resourceClassName); }
char* RMACEnumerateResourcesRequestV1::getSelectString() { return copyText(selectionString); }

RMACQueryAttributesRequestV1::RMACQueryAttributesRequestV1(char* className, char** names, uint32_t count)
    : RMACQueryAttributesRequestV1(className, nullptr, names, count) {}

RMACQueryAttributesRequestV1::RMACQueryAttributesRequestV1(char* className, char* select, char** names,
                                                           uint32_t count)
    : resourceClassName(nullptr),
      selectionString(nullptr),
      resourceHandle{},
      handleSpecified(false),
      returnAttributes(nullptr),
      returnAttributeCount(0) {
  if (className == nullptr)
    throw RMACNoClassNameV1("RMACQueryAttributesRequest::RMACQueryAttributesRequest", __LINE__, __FILE__);
  resourceClassName = copyText(className);
  selectionString = copyText(select);
  returnAttributes = copyNames(names, count);
  returnAttributeCount = returnAttributes != nullptr ? count : 0;
}

RMACQueryAttributesRequestV1::RMACQueryAttributesRequestV1(qz_resource_handle_t handle, char** names,
                                                           uint32_t count)
    : resourceClassName(nullptr),
      selectionString(nullptr),
      resourceHandle(handle),
      handleSpecified(true),
      returnAttributes(copyNames(names, count)),
      returnAttributeCount(returnAttributes != nullptr ? count : 0) {}

RMACQueryAttributesRequestV1::~RMACQueryAttributesRequestV1() {
  free(resourceClassName);
  free(selectionString);
  freeNames(returnAttributes, returnAttributeCount);
}

char* RMACQueryAttributesRequestV1::getClassName() { return copyText(resourceClassName); }
char* RMACQueryAttributesRequestV1::getSelectString() { return copyText(selectionString); }

bool RMACQueryAttributesRequestV1::getResourceHandle(qz_resource_handle_t* handle) {
  if (!handleSpecified) return false;
  *handle = resourceHandle;
  return true;
}

uint32_t RMACQueryAttributesRequestV1::getReturnInformation(char*** names) {
  if (returnAttributeCount != 0) *names = copyNames(returnAttributes, returnAttributeCount);
  return returnAttributeCount;
}

#define RMAC_CNAMES const_cast<const char**>(names)
RMAC_FORMS(RMACQdefResClassRequestV1, "RMACQdefResClassRequest", qdef_resource_class, 1, mc_qdef_rsrc_class_rsp_t,
           RMACStubQdefClassCallback, yes, (options, resourceClassName))
RMAC_FORMS(RMACQdefPAttrRequestV1, "RMACQdefPAttrRequest", qdef_p_attribute, 1, mc_qdef_pattr_rsp_t,
           RMACStubQdefPAttrCallback, yes,
           (options, resourceClassName, static_cast<int32_t>(queryClassAttrs), RMAC_CNAMES, count))
RMAC_FORMS(RMACQdefDAttrRequestV1, "RMACQdefDAttrRequest", qdef_d_attribute, 1, mc_qdef_dattr_rsp_t,
           RMACStubQdefDAttrCallback, yes,
           (options, resourceClassName, static_cast<int32_t>(queryClassAttrs), RMAC_CNAMES, count))
RMAC_FORMS(RMACQdefSDRequestV1, "RMACQdefSDRequest", qdef_sd, 1, mc_qdef_sd_rsp_t, RMACStubQdefSDCallback, yes,
           (options, resourceClassName, sdUsage, RMAC_CNAMES, count))
RMAC_FORMS(RMACQdefVVRequestV1, "RMACQdefVVRequest", qdef_valid_values, 1, mc_qdef_valid_vals_rsp_t,
           RMACStubQdefVVCallback, yes, (options, resourceClassName, vvUsage, RMAC_CNAMES, count))
RMAC_FORMS(RMACQdefActionRequestV1, "RMACQdefActionRequest", qdef_actions, 1, mc_qdef_actions_rsp_t,
           RMACStubQdefActionCallback, yes,
           (options, resourceClassName, static_cast<int32_t>(queryClassAction), RMAC_CNAMES, count))
#undef RMAC_CNAMES
RMAC_FORMS(RMACEnumerateResourcesRequestV1, "RMACEnumerateResourcesRequest", enumerate_resources, 1,
           mc_enumerate_rsp_t, RMACStubEnumerateResourcesCallback, yes, (resourceClassName, selectionString))

#define RMAC_SELECT_ARGS \
  (resourceClassName, selectionString, const_cast<const char**>(returnAttributes), returnAttributeCount)
#define RMAC_HANDLE_ARGS (resourceHandle, returnAttributes, returnAttributeCount)
RMAC_FORMS2(RMACQueryPersistentResAttrsRequestV1, "RMACQueryPersistentResAttrsRequest", mc_query_rsp_t,
            RMACStubQueryResourcesCallback, handleSpecified, query_p_handle, 1, no, RMAC_HANDLE_ARGS,
            query_p_select, 1, yes, RMAC_SELECT_ARGS)
RMAC_FORMS2(RMACQueryDynamicResAttrsRequestV1, "RMACQueryDynamicResAttrsRequest", mc_query_rsp_t,
            RMACStubQueryResourcesCallback, handleSpecified, query_d_handle, 1, no, RMAC_HANDLE_ARGS,
            query_d_select, 1, yes, RMAC_SELECT_ARGS)
#undef RMAC_SELECT_ARGS
#undef RMAC_HANDLE_ARGS
RMAC_FORMS(RMACQueryPersistentClassAttrsRequestV1, "RMACQueryPersistentClassAttrsRequest", class_query_p, 1,
           mc_class_query_rsp_1_t, RMACStubQueryResourceClassCallback, no,
           (resourceClassName, returnAttributes, returnAttributeCount))
RMAC_FORMS(RMACQueryDynamicClassAttrsRequestV1, "RMACQueryDynamicClassAttrsRequest", class_query_d, 1,
           mc_class_query_rsp_1_t, RMACStubQueryResourceClassCallback, no,
           (resourceClassName, returnAttributes, returnAttributeCount))
