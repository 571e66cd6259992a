#include "RMACEventRequests.h"

#include <string.h>

#include "RMACRequestForms.h"

namespace {
const unsigned kCat = RMACTrace::RMAC_TRACE_CATEGORY_REQUEST;
const unsigned kFyi = RMACTrace::RMAC_TRACE_LEVEL_FYI;
const unsigned kDetail = RMACTrace::RMAC_TRACE_LEVEL_EXCESSIVE_DETAIL;
}  // namespace

RMACEventRegBaseRequestV1::RMACEventRegBaseRequestV1(mc_reg_opts_t theOptions, char* className, char* select,
                                                     const qz_resource_handle_t* h, char** attrs, uint32_t count,
                                                     char* expr, char* rearm, RMACCallbackBaseV1* eventCb)
    : selectAttrs(select),
      resourceHandle(h != nullptr ? *h : qz_resource_handle_t{}),
      usingResHandle(h != nullptr),
      options(theOptions),
      resourceClassName(className),
      returnAttrs(attrs),
      attrCount(count),
      expression(expr),
      reArmExpression(rearm),
      eventCallback(eventCb),
      eventResponse(nullptr) {
  if (unsigned level = rmac_detail::requestLevel()) {
    if (level == kFyi) {
      rmac_trace::id(kCat, kFyi, 0x7e);
    } else if (kelvo_base::CTraceComponent* c = rmac_trace::component()) {
      const void* self = this;
      const char* e = rmac_trace::text(expr);
      const char* r = rmac_trace::text(rearm);
      const void* cb = eventCb;
      c->recordData(kCat, kDetail, 0x7f, 7, &self, sizeof self, &options, sizeof options, &returnAttrs,
                    sizeof returnAttrs, &attrCount, sizeof attrCount, e, strlen(e) + 1, r, strlen(r) + 1, &cb,
                    sizeof cb);
    }
  }
  rmac_trace::id(kCat, kFyi, 0x80);
}

void RMACEventRegBaseRequestV1::setSession(RMACSessionV1* theSession) {
  RMACRequestRootV1::setSession(theSession);
  if (eventCallback != nullptr) eventCallback->setSession(theSession);
}

RMACEventRegSelectRequestV1::RMACEventRegSelectRequestV1(mc_reg_opts_t options, char* className, char* select,
                                                         char** attrs, uint32_t count, char* expr, char* rearm,
                                                         RMACEventCallbackV1* eventCb)
    : RMACEventRegBaseRequestV1(options, className, select, nullptr, attrs, count, expr, rearm, eventCb) {}

RMACEventRegHandleRequestV1::RMACEventRegHandleRequestV1(mc_reg_opts_t options, qz_resource_handle_t handle,
                                                         char** attrs, uint32_t count, char* expr, char* rearm,
                                                         RMACEventCallbackV1* eventCb)
    : RMACEventRegBaseRequestV1(options, nullptr, nullptr, &handle, attrs, count, expr, rearm, eventCb) {}

RMACEventRegClassRequestV1::RMACEventRegClassRequestV1(mc_reg_opts_t options, char* className, char** attrs,
                                                       uint32_t count, char* expr, char* rearm,
                                                       RMACClassEventCallbackV1* eventCb)
    : RMACEventRegBaseRequestV1(options, className, nullptr, nullptr, attrs, count, expr, rearm, eventCb) {}

RMACUnregEventRequestV1::RMACUnregEventRequestV1(mc_registration_id_t id) : unregID(id) {
  if (unsigned level = rmac_detail::requestLevel()) {
    if (level == kFyi)
      rmac_trace::id(kCat, kFyi, 0xd8);
    else
      rmac_trace::data(kCat, kDetail, 0xd9, &unregID, sizeof unregID);
  }
  rmac_trace::id(kCat, kFyi, 0xda);
}

RMAC_FORMS(RMACEventRegSelectRequestV1, "RMACEventRegSelectRequest", reg_event_select, 2, mc_reg_rsp_t,
           RMACStubEventRegCallback, no,
           (options, resourceClassName, selectAttrs, returnAttrs, attrCount, expression, reArmExpression,
            RMACStubEventCallback, rmac_detail::cookieOf(eventCallback)))
RMAC_FORMS(RMACEventRegHandleRequestV1, "RMACEventRegHandleRequest", reg_event_handle, 2, mc_reg_rsp_t,
           RMACStubEventRegCallback, no,
           (options, resourceHandle, returnAttrs, attrCount, expression, reArmExpression, RMACStubEventCallback,
            rmac_detail::cookieOf(eventCallback)))
RMAC_FORMS(RMACEventRegClassRequestV1, "RMACEventRegClassRequest", reg_class_event, 1, mc_reg_rsp_t,
           RMACStubEventRegCallback, no,
           (options, resourceClassName, returnAttrs, attrCount, expression, reArmExpression,
            RMACStubClassEventCallback, rmac_detail::cookieOf(eventCallback)))
RMAC_FORMS(RMACUnregEventRequestV1, "RMACUnregEventRequest", unreg_event, 1, mc_unreg_rsp_t,
           RMACStubUnregEventCallback, no, (unregID))
