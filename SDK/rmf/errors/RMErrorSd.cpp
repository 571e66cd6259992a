/*
 * Converts an error to a flat array of typed elements and back. Both directions share one layout:
 * seven fixed elements, then one for each argument. RMErrorToSd measures everything first and then
 * fills a single block, with the strings behind the elements. RMSdToError checks the element count
 * and types before it reads any value, then packs a new error from them.
 */
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "errors/RMErrors.h"
#include "errors/RMExceptions.h"

namespace kelvo_rmf {

namespace {

// Elements the error itself takes in front of its arguments.
constexpr int64_t kFixedElements = 7;
// Arguments an error rebuilt from structured data may carry.
constexpr uint32_t kMaxSdArgs = 10;

const char* orEmpty(const char* s) { return s != nullptr ? s : ""; }

// Where the strings of a value start, after its element_count elements.
size_t elementsEnd(uint64_t count) {
  // offsetof leaves out whatever the struct itself declares for its elements and any tail padding,
  // so exactly count elements are counted.
  return offsetof(qz_structured_data_t, elements) + count * sizeof(qz_sd_element_t);
}

}  // namespace

qz_structured_data_t* RMErrorToSd(const cu_error_t* pError, int insertIndex, int extraCount) {
  if (pError == nullptr || insertIndex < 0 || extraCount < 0) return nullptr;
  const uint32_t n = pError->cu_args != nullptr ? pError->cu_arg_cnt : 0;
  // Summed in 64 bits so that it cannot wrap: 2 arguments, index 1 and 3 extra elements give 13.
  // The result must still fit the 32-bit element_count.
  const uint64_t count = uint64_t(n) + uint64_t(insertIndex) + uint64_t(extraCount) + kFixedElements;
  if (count > UINT32_MAX) return nullptr;

  const char* fixedStrings[3] = {orEmpty(pError->cu_qvdr_id), orEmpty(pError->cu_msg_cat),
                                 orEmpty(pError->cu_msg_default)};
  // This pass must count exactly the strings written below, null ones as empty with their
  // terminator; a string added to only one of the passes would break the block's size.
  size_t stringBytes = 0;
  for (const char* s : fixedStrings) stringBytes += strlen(s) + 1;
  for (uint32_t j = 0; j < n; ++j)
    if (pError->cu_args[j].cu_arg_type == CU_ARG_CHAR_STR)
      stringBytes += strlen(orEmpty(pError->cu_args[j].cu_arg_value.cu_str)) + 1;

  const size_t total = elementsEnd(count) + stringBytes;
  // Zeroed memory is what makes the elements before insertIndex and the extra ones at the end read
  // as zero.
  void* block = calloc(1, total);
  if (block == nullptr) throw RMOperError("RMErrorToSd", __LINE__, __FILE__, "malloc", errno);
  auto* sd = static_cast<qz_structured_data_t*>(block);
  sd->element_count = uint32_t(count);
  char* strings = static_cast<char*>(block) + elementsEnd(count);
  // Appends the string at the shared cursor and points the element at it. The pointers lead into
  // this same block, so a bytewise copy of the block would still refer to the original.
  auto putString = [&strings](qz_sd_element_t& e, const char* s) {
    const size_t len = strlen(s) + 1;
    memcpy(strings, s, len);
    e.data_type = QZ_CHAR_PTR;
    e.value.ptr_char = strings;
    strings += len;
  };
  auto putInt = [](qz_sd_element_t& e, int32_t v) {
    e.data_type = QZ_INT32;
    e.value.val_int32 = v;
  };

  qz_sd_element_t* e = sd->elements + insertIndex;
  putInt(e[0], pError->cu_error_id);
  putString(e[1], fixedStrings[0]);
  putString(e[2], fixedStrings[1]);
  putInt(e[3], pError->cu_msg_set);
  putInt(e[4], pError->cu_msg_num);
  putString(e[5], fixedStrings[2]);
  e[6].data_type = QZ_UINT32;
  // Stores the number of arguments really written, which is 0 when the error has a count but no
  // array.
  e[6].value.val_uint32 = n;
  for (uint32_t j = 0; j < n; ++j) {
    const cu_arg_t& a = pError->cu_args[j];
    qz_sd_element_t& out = e[kFixedElements + j];
    switch (a.cu_arg_type) {
      case CU_ARG_INT32:
        putInt(out, a.cu_arg_value.cu_int32);
        break;
      case CU_ARG_UINT32:  // the other 32-bit kind travels as an int
        // The bits are kept but not the kind: 4294967295 travels as -1, and RMSdToError gives it
        // back as a signed argument.
        putInt(out, int32_t(a.cu_arg_value.cu_uint32));
        break;
      case CU_ARG_INT64:
      // Both 64-bit kinds are read through the signed member, which keeps the bits; an unsigned
      // one also comes back as signed.
      case CU_ARG_UINT64:
        out.data_type = QZ_INT64;
        out.value.val_int64 = a.cu_arg_value.cu_int64;
        break;
      case CU_ARG_DOUBLE:
        out.data_type = QZ_FLOAT64;
        out.value.val_float64 = a.cu_arg_value.cu_double;
        break;
      case CU_ARG_CHAR_STR:
        putString(out, orEmpty(a.cu_arg_value.cu_str));
        break;
      default:
        // An unsupported argument still takes its element, so the later ones keep the positions
        // that numbered placeholders refer to.
        putInt(out, 0);
        break;
    }
  }
  return sd;
}

cu_error_t* RMSdToError(const qz_structured_data_t* pSd, int index) {
  if (pSd == nullptr || index < 0) return nullptr;
  const uint64_t count = pSd->element_count;
  // Ensures that the seven fixed elements exist before any is read. With index 2, a count of 9
  // passes here but leaves room for no arguments.
  if (count < uint64_t(index) + kFixedElements) return nullptr;
  const qz_sd_element_t* e = pSd->elements + index;
  static const uint32_t kTypes[kFixedElements] = {QZ_INT32, QZ_CHAR_PTR, QZ_CHAR_PTR, QZ_INT32,
                                                  QZ_INT32, QZ_CHAR_PTR, QZ_UINT32};
  // The value is a union, so each type has to be confirmed before its member is read below.
  for (int k = 0; k < kFixedElements; ++k)
    if (e[k].data_type != kTypes[k]) return nullptr;
  const uint32_t n = e[6].value.val_uint32;
  // The declared count is checked against both the local array and the elements present: index 2
  // with one argument needs a count of at least 10.
  if (n > kMaxSdArgs || count < uint64_t(index) + kFixedElements + n) return nullptr;

  cu_arg_t args[kMaxSdArgs] = {};
  for (uint32_t j = 0; j < n; ++j) {
    const qz_sd_element_t& in = e[kFixedElements + j];
    switch (in.data_type) {
      case QZ_INT32:
        args[j].cu_arg_type = CU_ARG_INT32;
        args[j].cu_arg_value.cu_int32 = in.value.val_int32;
        break;
      case QZ_INT64:
        args[j].cu_arg_type = CU_ARG_INT64;
        args[j].cu_arg_value.cu_int64 = in.value.val_int64;
        break;
      case QZ_FLOAT64:
        args[j].cu_arg_type = CU_ARG_DOUBLE;
        args[j].cu_arg_value.cu_double = in.value.val_float64;
        break;
      case QZ_CHAR_PTR:
        args[j].cu_arg_type = CU_ARG_CHAR_STR;
        // The argument borrows the string from pSd, with null read as empty; the cast only
        // satisfies the non-const member.
        args[j].cu_arg_value.cu_str = const_cast<char*>(orEmpty(in.value.ptr_char));
        break;
      default:
        // One unknown argument type rejects the whole value; nothing has been allocated yet, so
        // there is nothing to free.
        return nullptr;
    }
  }
  // The packaging answers the error's own id on success, so -1 is no sign
  // of failure: the out error tells (null when nothing was made).
  cu_error_t* pError = nullptr;
  cu_apkg_error_1(&pError, e[0].value.val_int32, orEmpty(e[1].value.ptr_char),
                  orEmpty(e[2].value.ptr_char), e[3].value.val_int32, e[4].value.val_int32,
                  orEmpty(e[5].value.ptr_char), n, args);
  return pError;
}

}  // namespace kelvo_rmf
