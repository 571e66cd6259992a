// Private to the request sources: the four execution forms of a request
// class over one operation of the client API, and the constructor trace.
#pragma once

#include "RMACCallbacks.h"
#include "RMACResponseBaseV1.h"
#include "RMACSessionV1.h"
#include "RMACTrace.h"

namespace rmac_detail {
inline void* cookieOf(RMACCallbackBaseV1* c) { return c; }
template <typename R>
R** slotOf(RMACResponseBaseV1* r) {
  return reinterpret_cast<R**>(r->storeResponsePointerAt());
}

// The detail level of the request category; 0 before the trace exists.
inline unsigned requestLevel() {
  return RMACTrace::getRMACTraceCategoryDetailLevels(RMACTrace::RMAC_TRACE_CATEGORY_REQUEST);
}
// Own copies of texts and name lists (free() for texts, delete[] for the
// array); a null text or a count of 0 gives null.
char* copyText(const char* s);
char** copyNames(char* const* names, uint32_t count);
void freeNames(char** names, uint32_t count);
}  // namespace rmac_detail

#define RMAC_ARGS(...) __VA_ARGS__
#define RMAC_CNT_yes(r) (r)->storeUint32At(),
#define RMAC_CNT_no(r)

// One operation: CALL(stem, n, form) builds each form's call.
#define RMAC_CALL_BC(stem, n, Stub, args) mc_##stem##_bc_##n(h, Stub, rmac_detail::cookieOf(c), RMAC_ARGS args)
#define RMAC_CALL_AC(stem, n, Stub, args) mc_##stem##_ac_##n(h, Stub, rmac_detail::cookieOf(c), RMAC_ARGS args)
#define RMAC_CALL_BP(stem, n, R, cnt, args) \
  mc_##stem##_bp_##n(h, rmac_detail::slotOf<R>(r), RMAC_CNT_##cnt(r) RMAC_ARGS args)
#define RMAC_CALL_AP(stem, n, R, cnt, args) \
  mc_##stem##_ap_##n(h, rmac_detail::slotOf<R>(r), RMAC_CNT_##cnt(r) RMAC_ARGS args)

#define RMAC_FORMS(Class, Routine, stem, n, R, Stub, cnt, args)                                        \
  int32_t Class::executeRequest(RMACSessionV1* s, RMACCallbackBaseV1* c) {                             \
    mc_sess_hndl_t h = beginForm(s, c, Routine "::executeRequest", __LINE__, __FILE__);                \
    return endForm(RMAC_CALL_BC(stem, n, Stub, args));                                                 \
  }                                                                                                    \
  int32_t Class::executeRequest(RMACSessionV1* s, RMACResponseBaseV1* r) {                             \
    mc_sess_hndl_t h = beginForm(s, r, Routine "::executeRequest", __LINE__, __FILE__);                \
    return endForm(RMAC_CALL_BP(stem, n, R, cnt, args));                                               \
  }                                                                                                    \
  int32_t Class::executeRequest(RMACCommandGroupV1* g, RMACCallbackBaseV1* c) {                        \
    mc_cmdgrp_hndl_t h = beginForm(g, c, Routine "::executeRequest", __LINE__, __FILE__);              \
    return endForm(RMAC_CALL_AC(stem, n, Stub, args));                                                 \
  }                                                                                                    \
  int32_t Class::executeRequest(RMACCommandGroupV1* g, RMACResponseBaseV1* r) {                        \
    mc_cmdgrp_hndl_t h = beginForm(g, r, Routine "::executeRequest", __LINE__, __FILE__);              \
    return endForm(RMAC_CALL_AP(stem, n, R, cnt, args));                                               \
  }

// Two operations chosen by cond in every form (by handle or by selection).
#define RMAC_FORMS2(Class, Routine, R, Stub, cond, stem1, n1, cnt1, args1, stem2, n2, cnt2, args2)    \
  int32_t Class::executeRequest(RMACSessionV1* s, RMACCallbackBaseV1* c) {                             \
    mc_sess_hndl_t h = beginForm(s, c, Routine "::executeRequest", __LINE__, __FILE__);                \
    return endForm((cond) ? RMAC_CALL_BC(stem1, n1, Stub, args1) : RMAC_CALL_BC(stem2, n2, Stub, args2)); \
  }                                                                                                    \
  int32_t Class::executeRequest(RMACSessionV1* s, RMACResponseBaseV1* r) {                             \
    mc_sess_hndl_t h = beginForm(s, r, Routine "::executeRequest", __LINE__, __FILE__);                \
    return endForm((cond) ? RMAC_CALL_BP(stem1, n1, R, cnt1, args1) : RMAC_CALL_BP(stem2, n2, R, cnt2, args2)); \
  }                                                                                                    \
  int32_t Class::executeRequest(RMACCommandGroupV1* g, RMACCallbackBaseV1* c) {                        \
    mc_cmdgrp_hndl_t h = beginForm(g, c, Routine "::executeRequest", __LINE__, __FILE__);              \
    return endForm((cond) ? RMAC_CALL_AC(stem1, n1, Stub, args1) : RMAC_CALL_AC(stem2, n2, Stub, args2)); \
  }                                                                                                    \
  int32_t Class::executeRequest(RMACCommandGroupV1* g, RMACResponseBaseV1* r) {                        \
    mc_cmdgrp_hndl_t h = beginForm(g, r, Routine "::executeRequest", __LINE__, __FILE__);              \
    return endForm((cond) ? RMAC_CALL_AP(stem1, n1, R, cnt1, args1) : RMAC_CALL_AP(stem2, n2, R, cnt2, args2)); \
  }
