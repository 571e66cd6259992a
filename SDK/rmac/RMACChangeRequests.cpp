#include "RMACChangeRequests.h"

#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

#include <new>

#include "RMACExceptions.h"
#include "RMACRequestForms.h"
#include "RMACUtilsV1.h"

using rmac_detail::copyNames;
using rmac_detail::copyText;
using rmac_detail::freeNames;

namespace {
const unsigned kCat = RMACTrace::RMAC_TRACE_CATEGORY_REQUEST;
const unsigned kFyi = RMACTrace::RMAC_TRACE_LEVEL_FYI;
const unsigned kDetail = RMACTrace::RMAC_TRACE_LEVEL_EXCESSIVE_DETAIL;

// The entry record of a constructor: the plain id at FYI, else the detailed
// one with its items; nothing at level 0.
template <typename... Items>
void traceEntry(unsigned plain, unsigned detailed, Items... items) {
  unsigned level = rmac_detail::requestLevel();
  if (level == 0) return;
  if (level == kFyi)
    rmac_trace::id(kCat, kFyi, plain);
  else
    rmac_trace::data(kCat, kDetail, detailed, items...);
}

void freeBlock(void* p) { delete[] static_cast<char*>(p); }

qz_structured_data_t* copySd(const qz_structured_data_t* sd) {
  return sd != nullptr ? RMACUtilsV1::allocAndCopySd(sd) : nullptr;
}
}  // namespace

// ---- define and undefine -----------------------------------------------------

RMACDefineResourceRequestV1::RMACDefineResourceRequestV1(char* className, mc_attribute_t* theAttrs, uint32_t count,
                                                         qz_structured_data_t* theOptions)
    : resourceClassName(nullptr), attrs(nullptr), attrCount(0), options(nullptr) {
  const char* t = rmac_trace::text(className);
  traceEntry(0xee, 0xef, t, strlen(t) + 1, &count, sizeof count);
  if (className == nullptr)
    throw RMACNoClassNameV1("RMACDefineResourceRequest::RMACDefineResourceRequest", __LINE__, __FILE__);
  resourceClassName = copyText(className);
  if (theAttrs != nullptr && count != 0) {
    attrs = RMACUtilsV1::allocAndCopyAttrList(theAttrs, count);
    attrCount = attrs != nullptr ? count : 0;
  }
  options = copySd(theOptions);
  rmac_trace::id(kCat, kFyi, 0xf0);
}

RMACDefineResourceRequestV1::~RMACDefineResourceRequestV1() {
  free(resourceClassName);
  freeBlock(attrs);
  freeBlock(options);
}

RMACUndefineResourceRequestV1::RMACUndefineResourceRequestV1(qz_resource_handle_t* handle,
                                                             qz_structured_data_t* theOptions)
    : rsrcHndl(*handle), options(nullptr) {
  traceEntry(0x104, 0x105, &handle, sizeof handle);
  options = copySd(theOptions);
  rmac_trace::id(kCat, kFyi, 0x106);
}

RMACUndefineResourceRequestV1::~RMACUndefineResourceRequestV1() { freeBlock(options); }

// ---- actions -----------------------------------------------------------------

void RMACInvokeClassActionRequestV1::construct(char* className, char* action, char** nodes, uint32_t nodeCount) {
  const char* c = rmac_trace::text(className);
  const char* a = rmac_trace::text(action);
  traceEntry(0x11a, 0x11b, c, strlen(c) + 1, a, strlen(a) + 1, &nodeCount, sizeof nodeCount);
  if (className == nullptr)
    throw RMACNoClassNameV1("RMACInvokeClassActionRequest::RMACInvokeClassActionRequest", __LINE__, __FILE__);
  if (action == nullptr)
    throw RMACNoActionNameV1("RMACInvokeClassActionRequest::RMACInvokeClassActionRequest", __LINE__, __FILE__);
  resourceClassName = copyText(className);
  actionName = copyText(action);
  if (nodes == nullptr || nodeCount == 0) return;
  // One block: the pointer slots, then the non-null names one after another.
  size_t bytes = sizeof(char*) * size_t(nodeCount);
  for (uint32_t i = 0; i < nodeCount; ++i)
    if (nodes[i] != nullptr) bytes += strlen(nodes[i]) + 1;
  auto** block = static_cast<char**>(malloc(bytes));
  if (block == nullptr) {
    free(resourceClassName);
    free(actionName);
    resourceClassName = actionName = nullptr;
    rmac_trace::id(kCat, kFyi, 0x11c);
    throw RMACOperErrorV1(RMACTrace::RMAC_TRACE_CATEGORY_SESSION, "RMACInvokeClassActionRequest", __LINE__,
                          __FILE__, "malloc", 0);
  }
  char* text = reinterpret_cast<char*>(block + nodeCount);
  for (uint32_t i = 0; i < nodeCount; ++i) {
    if (nodes[i] == nullptr) {
      block[i] = nullptr;
      continue;
    }
    size_t n = strlen(nodes[i]) + 1;
    memcpy(text, nodes[i], n);
    block[i] = text;
    text += n;
  }
  nodeNames = block;
  nodeNameCount = nodeCount;
}

RMACInvokeClassActionRequestV1::RMACInvokeClassActionRequestV1(char* className, char* action, char** nodes,
                                                               uint32_t nodeCount, qz_structured_data_t* theInput)
    : resourceClassName(nullptr), actionName(nullptr), nodeNames(nullptr), nodeNameCount(0), input(nullptr) {
  construct(className, action, nodes, nodeCount);
  input = copySd(theInput);
  rmac_trace::id(kCat, kFyi, 0x11c);
}

RMACInvokeClassActionRequestV1::RMACInvokeClassActionRequestV1(char* className, char* action, char** nodes,
                                                               uint32_t nodeCount, uint32_t inputCount, ...)
    : resourceClassName(nullptr), actionName(nullptr), nodeNames(nullptr), nodeNameCount(0), input(nullptr) {
  construct(className, action, nodes, nodeCount);
  va_list ap;
  va_start(ap, inputCount);
  input = RMACUtilsV1::allocAndCopySdV(inputCount, ap);
  va_end(ap);
  rmac_trace::id(kCat, kFyi, 0x11c);
}

RMACInvokeClassActionRequestV1::~RMACInvokeClassActionRequestV1() {
  free(resourceClassName);
  free(actionName);
  free(nodeNames);
  freeBlock(input);
}

void RMACInvokeActionRequestV1::construct(char* action) {
  const char* a = rmac_trace::text(action);
  traceEntry(0x130, 0x131, &resourceHandle, sizeof resourceHandle, a, strlen(a) + 1);
  if (action == nullptr)
    throw RMACNoActionNameV1("RMACInvokeActionRequest::RMACInvokeActionRequest", __LINE__, __FILE__);
  actionName = copyText(action);
}

RMACInvokeActionRequestV1::RMACInvokeActionRequestV1(qz_resource_handle_t handle, char* action,
                                                     qz_structured_data_t* theInput)
    : resourceHandle(handle), actionName(nullptr), input(nullptr) {
  construct(action);
  input = copySd(theInput);
  rmac_trace::id(kCat, kFyi, 0x132);
}

RMACInvokeActionRequestV1::RMACInvokeActionRequestV1(qz_resource_handle_t handle, char* action, uint32_t inputCount,
                                                     ...)
    : resourceHandle(handle), actionName(nullptr), input(nullptr) {
  construct(action);
  va_list ap;
  va_start(ap, inputCount);
  input = RMACUtilsV1::allocAndCopySdV(inputCount, ap);
  va_end(ap);
  rmac_trace::id(kCat, kFyi, 0x132);
}

RMACInvokeActionRequestV1::~RMACInvokeActionRequestV1() {
  free(actionName);
  freeBlock(input);
}

// ---- control operations ------------------------------------------------------

RMACOnlineRequestV1::RMACOnlineRequestV1(qz_resource_handle_t* handle, char** nodes, uint32_t count,
                                         qz_structured_data_t* theOptions)
    : rsrcHndl(*handle), nodeNames(nullptr), nodeCount(0), options(nullptr) {
  traceEntry(0x146, 0x147, &handle, sizeof handle, &count, sizeof count);
  nodeNames = copyNames(nodes, count);
  nodeCount = nodeNames != nullptr ? count : 0;
  options = copySd(theOptions);
  rmac_trace::id(kCat, kFyi, 0x148);
}

RMACOnlineRequestV1::~RMACOnlineRequestV1() {
  freeNames(nodeNames, nodeCount);
  freeBlock(options);
}

RMACOfflineRequestV1::RMACOfflineRequestV1(qz_resource_handle_t* handle, mc_offline_opts_t theOfflineOptions,
                                           qz_structured_data_t* theOptions)
    : rsrcHndl(*handle), offlineOptions(theOfflineOptions), options(nullptr) {
  traceEntry(0x15c, 0x15d, &handle, sizeof handle);
  options = copySd(theOptions);
  rmac_trace::id(kCat, kFyi, 0x15e);
}

RMACOfflineRequestV1::~RMACOfflineRequestV1() { freeBlock(options); }

RMACResetRequestV1::RMACResetRequestV1(qz_resource_handle_t* handle, qz_structured_data_t* theOptions)
    : rsrcHndl(*handle), options(nullptr) {
  traceEntry(0x172, 0x173, &handle, sizeof handle);
  options = copySd(theOptions);
  rmac_trace::id(kCat, kFyi, 0x174);
}

RMACResetRequestV1::~RMACResetRequestV1() { freeBlock(options); }

RMACValidateRHRequestV1::RMACValidateRHRequestV1(qz_resource_handle_t* handles, uint32_t count)
    : rsrcHndl(nullptr), rsrcHndlCnt(0) {
  traceEntry(0x188, 0x189, &count, sizeof count);
  if (handles != nullptr && count != 0) {
    rsrcHndl = new qz_resource_handle_t[count];
    memcpy(rsrcHndl, handles, sizeof(qz_resource_handle_t) * size_t(count));
    rsrcHndlCnt = count;
  }
  rmac_trace::id(kCat, kFyi, 0x18a);
}

RMACValidateRHRequestV1::~RMACValidateRHRequestV1() { delete[] rsrcHndl; }

RMACRefreshRequestV1::RMACRefreshRequestV1(char* className) : resourceClassName(nullptr) {
  traceEntry(0x216, 0x217, &className, sizeof className);
  if (className == nullptr) throw RMACNoClassNameV1("RMACRefreshRequest::RMACRefreshRequest", __LINE__, __FILE__);
  resourceClassName = copyText(className);
  rmac_trace::id(kCat, kFyi, 0x218);
}

RMACRefreshRequestV1::~RMACRefreshRequestV1() { free(resourceClassName); }

// ---- attributes ----------------------------------------------------------------

RMACSetResAttrRequestV1::RMACSetResAttrRequestV1(char* className, mc_attribute_t* attrs, uint32_t count)
    : RMACSetResAttrRequestV1(className, nullptr, attrs, count) {}

RMACSetResAttrRequestV1::RMACSetResAttrRequestV1(char* className, char* select, mc_attribute_t* attrs,
                                                 uint32_t count)
    : resourceClassName(nullptr),
      selectionString(nullptr),
      resourceHandle{},
      handleSpecified(false),
      attributes(count != 0 ? attrs : nullptr),
      attributeCount(count) {
  if (className == nullptr)
    throw RMACNoClassNameV1("RMACSetResAttrRequest::RMACSetResAttrRequest", __LINE__, __FILE__);
  resourceClassName = copyText(className);
  selectionString = copyText(select);
}

RMACSetResAttrRequestV1::RMACSetResAttrRequestV1(qz_resource_handle_t handle, mc_attribute_t* attrs, uint32_t count)
    : resourceClassName(nullptr),
      selectionString(nullptr),
      resourceHandle(handle),
      handleSpecified(true),
      attributes(count != 0 ? attrs : nullptr),
      attributeCount(count) {}

RMACSetResAttrRequestV1::~RMACSetResAttrRequestV1() {
  free(resourceClassName);
  free(selectionString);
}

RMACSetClassAttrRequestV1::RMACSetClassAttrRequestV1(char* className, mc_attribute_t* attrs, uint32_t count)
    : resourceClassName(nullptr), attributes(attrs), attributeCount(count) {
  if (className == nullptr)
    throw RMACNoClassNameV1("RMACSetClassAttrRequest::RMACSetClassAttrRequest", __LINE__, __FILE__);
  resourceClassName = copyText(className);
}

RMACSetClassAttrRequestV1::~RMACSetClassAttrRequestV1() { free(resourceClassName); }

// ---- execution -----------------------------------------------------------------

RMAC_FORMS(RMACDefineResourceRequestV1, "RMACDefineResourceRequest", define_resource, 1, mc_define_rsrc_rsp_t,
           RMACStubDefineResourceCallback, no, (resourceClassName, attrs, attrCount, options))
RMAC_FORMS(RMACUndefineResourceRequestV1, "RMACUndefineResourceRequest", undefine_resource, 1,
           mc_undefine_rsrc_rsp_t, RMACStubUndefineResourceCallback, no, (rsrcHndl, options))
RMAC_FORMS(RMACInvokeClassActionRequestV1, "RMACInvokeClassActionRequest", invoke_class_action, 2,
           mc_class_action_rsp_2_t, RMACStubClassActionCallback, yes,
           (resourceClassName, actionName, nodeNames, nodeNameCount, input))
RMAC_FORMS(RMACInvokeActionRequestV1, "RMACInvokeActionRequest", invoke_action, 1, mc_action_rsp_t,
           RMACStubActionCallback, yes, (resourceHandle, actionName, input))
RMAC_FORMS(RMACOnlineRequestV1, "RMACOnlineRequest", online, 2, mc_rsrc_hndl_rsp_t, RMACStubOnlineCallback, no,
           (rsrcHndl, nodeNames, nodeCount, options))
RMAC_FORMS(RMACOfflineRequestV1, "RMACOfflineRequest", offline, 2, mc_rsrc_hndl_rsp_t, RMACStubOfflineCallback, no,
           (offlineOptions, rsrcHndl, options))
RMAC_FORMS(RMACResetRequestV1, "RMACResetRequest", reset, 2, mc_rsrc_hndl_rsp_t, RMACStubResetCallback, no,
           (rsrcHndl, options))
RMAC_FORMS(RMACValidateRHRequestV1, "RMACValidateRHRequest", validate_rsrc_hndl, 1, mc_rsrc_hndl_rsp_t,
           RMACStubValidateRHCallback, yes, (rsrcHndl, rsrcHndlCnt))
RMAC_FORMS(RMACRefreshRequestV1, "RMACRefreshRequest", refresh_config, 1, mc_class_name_rsp_t,
           RMACStubRefreshCallback, yes, (resourceClassName))
RMAC_FORMS2(RMACSetResAttrRequestV1, "RMACSetResAttrRequest", mc_set_rsp_t, RMACStubSetResAttrCallback,
            handleSpecified, set_handle, 1, no, (resourceHandle, attributes, attributeCount), set_select, 1, yes,
            (resourceClassName, selectionString, attributes, attributeCount))
RMAC_FORMS(RMACSetClassAttrRequestV1, "RMACSetClassAttrRequest", class_set, 1, mc_class_set_rsp_1_t,
           RMACStubSetClassAttrCallback, no, (resourceClassName, attributes, attributeCount))
