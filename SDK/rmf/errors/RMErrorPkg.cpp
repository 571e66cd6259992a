// Packaging of framework and common errors, return codes, debug records.
#include <cstring>

#include "errors/RMErrors.h"
#include "trace/RMFTrace.h"
#include "qz_tr_ext.h"
#include "rm_api.h"

namespace kelvo_rmf {

namespace {

// The catalog record of an accepted id; false when the id is refused.
// `anyFramework` accepts every id of the framework's range.
bool commonRecord(int errorId, bool anyFramework, const char*& cat, int& set, int& num,
                  const char*& text) {
  // Ids in this range take catalog, set, number and text from the RM API's record; an id without a
  // record is refused whatever `anyFramework` says.
  if (errorId >= RMF_ERR_COMMON_FIRST && errorId <= RMF_ERR_COMMON_LAST) {
    const rm_common_error_t* r = rm_get_common_error(errorId);
    if (r == nullptr) return false;
    cat = r->rm_msg_cat;
    set = r->rm_msg_set;
    num = r->rm_msg_num;
    text = r->rm_msg_default;
    return true;
  }
  if (errorId >= RMF_ERR_FIRST && errorId <= RMF_ERR_LAST) {
    // Here 0 means that the id has no fixed message. It is refused, or with `anyFramework` packed
    // under message number 0. The outputs are set only when true is returned, so callers must not
    // read them otherwise.
    int n = find_msgnum(errorId);
    if (n == 0 && !anyFramework) return false;
    cat = RMF_CATALOG;
    set = RMF_MSG_SET;
    num = n;
    text = RMMsgDefault(uint32_t(n));
    return true;
  }
  return false;
}

}  // namespace

int RMPkgCommonErrorV(int errorId, const char* qvdrId, va_list pArg, cu_error_t** ppError) {
  const char* cat;
  const char* text;
  int set, num;
  if (!commonRecord(errorId, false, cat, set, num, text)) return -1;
  cu_error_t* e = nullptr;
  va_list ap;
  // Works on a copy, so the caller's pArg is not consumed and remains the caller's to end.
  va_copy(ap, pArg);
  cu_vpkg_error_1(&e, errorId, qvdrId, cat, set, num, text, ap);
  va_end(ap);
  *ppError = e;
  return 0;
}

int RMPkgCommonError(int errorId, const char* qvdrId, cu_error_t** ppError, ...) {
  va_list ap;
  va_start(ap, ppError);
  int rc = RMPkgCommonErrorV(errorId, qvdrId, ap, ppError);
  va_end(ap);
  return rc;
}

// Looks the record up itself instead of calling RMPkgCommonErrorV, which would refuse framework
// ids without a fixed message.
int RMPkgCommonError(int errorId, const char* qvdrId, const char* routine, int line,
                     const char* file, cu_error_t** ppError, ...) {
  const char* cat;
  const char* text;
  int set, num;
  if (!commonRecord(errorId, true, cat, set, num, text)) return -1;
  cu_error_t* e = nullptr;
  va_list ap;
  va_start(ap, ppError);
  cu_vpkg_error_1(&e, errorId, qvdrId, cat, set, num, text, ap);
  va_end(ap);
  // The trace gets the finished error, so it has to be recorded after packaging and before the
  // caller, its new owner, can release it.
  RMTraceRecordError(uint32_t(-1), routine, line, file, e);
  *ppError = e;
  return 0;
}

int RMPkgError(int errorId, uint32_t msgNum, const char* qvdrId, const char* routine, int line,
               const char* file, cu_error_t** ppError, ...) {
  cu_error_t* e = nullptr;
  va_list ap;
  va_start(ap, ppError);
  // Catalog number and default text come from the same msgNum, so the text shown without a catalog
  // belongs to the same message.
  cu_vpkg_error_1(&e, errorId, qvdrId, RMF_CATALOG, RMF_MSG_SET, int32_t(msgNum),
                  RMMsgDefault(msgNum), ap);
  va_end(ap);
  RMTraceRecordError(uint32_t(-1), routine, line, file, e);
  *ppError = e;
  return 0;
}

// Looks at the first two arguments only and accepts name and code in either order: for function
// "open", both (5, "open") and ("open", 5) give 5. The code must be a signed 32-bit argument. A
// result of -1 can also be a code of -1 that the error really carries.
int RMGetReturnCode(const cu_error_t* pError, const char* function) {
  if (pError == nullptr || function == nullptr || pError->cu_arg_cnt < 2 ||
      pError->cu_args == nullptr)
    return -1;
  const cu_arg_t& a = pError->cu_args[0];
  const cu_arg_t& b = pError->cu_args[1];
  auto isName = [&](const cu_arg_t& x) {
    return x.cu_arg_type == CU_ARG_CHAR_STR && x.cu_arg_value.cu_str != nullptr &&
           strcmp(x.cu_arg_value.cu_str, function) == 0;
  };
  if (isName(b) && a.cu_arg_type == CU_ARG_INT32) return a.cu_arg_value.cu_int32;
  if (isName(a) && b.cu_arg_type == CU_ARG_INT32) return b.cu_arg_value.cu_int32;
  return -1;
}

}  // namespace kelvo_rmf

extern "C" int rmf_debugf(int level, const char* format, ...) {
  // Stays -1 unless the callback runs, which is how a missing trace component shows. A message
  // dropped for its level still returns 0.
  int rc = -1;
  va_list ap;
  va_start(ap, format);
  kelvo_rmf::RMTraceWith([&](kelvo_base::CTraceComponent* c) {
    rc = 0;
    // Level 0 is recorded at any detail level; with detail level 2, levels 1 and 2 pass and 3 is
    // dropped.
    if (level == 0 || level <= c->getDetailLevel(kelvo_rmf::RMF_TRACE_DEBUG)) {
      va_list cp;
      // The callback consumes its own copy, leaving ap for the va_end of the function that started
      // it.
      va_copy(cp, ap);
      tr_record_vfmt_string_1(c->getName(), 0x3FD, format, cp);
      va_end(cp);
    }
  });
  va_end(ap);
  return rc;
}
