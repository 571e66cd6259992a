// Rule-based replacement of errors, and the framework's own rules.
#include <cstring>

#include "errors/RMErrors.h"

namespace kelvo_rmf {

namespace {

intptr_t str(const char* s) { return reinterpret_cast<intptr_t>(s); }

RMErrorMap quorumRule(int32_t context, int32_t msg) {
  return {context, 0x18001, -1, RM_ARG_NO_TEST, 0, 0, CU_ARG_CHAR_STR, 0,
          str("RMVerUpdGbl::evalQuorum"), 0x1802c, msg, RMF_CATALOG, RMF_MSG_SET,
          RMMsgDefault(uint32_t(msg))};
}

RMErrorMap codeRule(int32_t inId, int32_t code, const char* prefix, int32_t msg) {
  return {-1, inId, -1, CU_ARG_INT32, 0, code, CU_ARG_CHAR_STR, RM_ARG_OPT_PREFIX, str(prefix),
          0x10001, msg, RMF_CATALOG, RMF_MSG_SET, RMMsgDefault(uint32_t(msg))};
}

}  // namespace

const RMErrorMap RMErrorMapTable[] = {
    quorumRule(RM_CTX_DEFINE, 50),
    quorumRule(RM_CTX_UNDEFINE, 51),
    quorumRule(RM_CTX_SET_CLASS_ATTRS, 52),
    quorumRule(RM_CTX_SET_RSRC_ATTRS, 53),
    codeRule(0x18001, 12, "vu_", 61),
    codeRule(0x18001, 666, "sr_", 61),
    codeRule(0x18001, 28, "mkdir", 61),
    codeRule(0x19001, 39, "mc_", 62),
    codeRule(0x18001, 28, "write", 61),
};
const uint32_t RMErrorMapCount = sizeof RMErrorMapTable / sizeof RMErrorMapTable[0];

int RMCmpErrorArg(const cu_arg_t* pArg, uint32_t type, uint32_t options, intptr_t value) {
  if (pArg == nullptr || uint32_t(pArg->cu_arg_type) != type) return 0;
  const auto& v = pArg->cu_arg_value;
  switch (pArg->cu_arg_type) {
    case CU_ARG_INT32:
      return v.cu_int32 == int32_t(value);
    case CU_ARG_UINT32:
      return v.cu_uint32 == uint32_t(value);
    case CU_ARG_INT64:
      return value != 0 && v.cu_int64 == *reinterpret_cast<const int64_t*>(value);
    case CU_ARG_UINT64:
      return value != 0 && v.cu_uint64 == *reinterpret_cast<const uint64_t*>(value);
    case CU_ARG_DOUBLE:
      return value != 0 && v.cu_double == *reinterpret_cast<const double*>(value);
    case CU_ARG_CHAR_STR: {
      const char* want = reinterpret_cast<const char*>(value);
      if (v.cu_str == nullptr || want == nullptr) return 0;
      if (options & RM_ARG_OPT_PREFIX) return strncmp(v.cu_str, want, strlen(want)) == 0;
      return strcmp(v.cu_str, want) == 0;
    }
    default:
      return 0;
  }
}

namespace {

bool argMatches(const cu_error_t* e, uint32_t position, uint32_t type, uint32_t opts,
                intptr_t value) {
  if (type == RM_ARG_NO_TEST) return true;
  // A test of an argument the error does not have fails.
  if (e->cu_args == nullptr || e->cu_arg_cnt <= position) return false;
  return RMCmpErrorArg(&e->cu_args[position], type, opts, value) != 0;
}

}  // namespace

int RMMapError(int context, cu_error_t** ppError, const RMErrorMap* pRules, uint32_t count) {
  if (ppError == nullptr || *ppError == nullptr || pRules == nullptr) return 0;
  cu_error_t* e = *ppError;
  for (uint32_t i = 0; i < count; ++i) {
    const RMErrorMap& r = pRules[i];
    if (context != -1 && r.context != -1 && (context & r.context) == 0) continue;
    if (r.inErrorCode != -1 && r.inErrorCode != e->cu_error_id) continue;
    if (r.inMsgId != -1 && r.inMsgId != e->cu_msg_num) continue;
    if (!argMatches(e, 0, r.argType1, r.argOpts1, r.argVal1)) continue;
    if (!argMatches(e, 1, r.argType2, r.argOpts2, r.argVal2)) continue;
    bool newCat = r.pOutMsgCat != nullptr;
    cu_error_t* out = nullptr;
    // No values are carried over, whatever the text's conversions.
    cu_apkg_error_1(&out, r.outErrorCode != -1 ? r.outErrorCode : e->cu_error_id, e->cu_qvdr_id,
                    newCat ? r.pOutMsgCat : e->cu_msg_cat, newCat ? r.outMsgSet : e->cu_msg_set,
                    r.outMsgId != -1 ? r.outMsgId : e->cu_msg_num,
                    newCat ? r.pOutDefMsg : e->cu_msg_default, 0, nullptr);
    if (out == nullptr) return 0;
    cu_rel_error_1(e);
    *ppError = out;
    return 0;
  }
  return 0;
}

}  // namespace kelvo_rmf
