// Sizing, copying, relocating and comparing typed values.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "errors/RMExceptions.h"
#include "registry/RMUtils.h"
#include "qz_cu_api.h"

namespace kelvo_rmf {

namespace {

// Sizes, copies, relocates and compares typed values whose data may nest through structured data
// and arrays. Sizing and copying are two walks over the same tree: the first gives the bytes for
// one contiguous block, the second fills that block through a moving cursor, so padding and
// element order have to agree between them. A copy holds either real pointers or offsets from a
// base, and offsets must be relocated once before the value is used. Scalars live in the value
// itself and need no block.
size_t align8(size_t n) { return (n + 7) & ~size_t(7); }
size_t align4(size_t n) { return (n + 3) & ~size_t(3); }

bool validType(qz_data_type_t t) { return int(t) >= 0 && int(t) < QZ_DATA_TYPE_COUNT; }
bool isScalar(qz_data_type_t t) { return t >= QZ_INT32 && t <= QZ_FLOAT64; }
bool isScalarArray(qz_data_type_t t) { return t >= QZ_INT32_ARRAY && t <= QZ_FLOAT64_ARRAY; }
// The pointer types these functions handle (structured byte strings are not).
bool handled(qz_data_type_t t) { return (t >= QZ_CHAR_PTR && t <= QZ_SD_PTR) || (t >= QZ_INT32_ARRAY && t <= QZ_SD_PTR_ARRAY); }

// Grows the range to cover [p, p + len) and never shrinks it, so the caller must set starting
// bounds. The range may span gaps between separately allocated pieces.
void widen(RMAddrRange* r, const void* p, size_t len) {
  if (r == nullptr) return;
  const char* a = static_cast<const char*>(p);
  if (a < r->minAddr) r->minAddr = a;
  if (a + len > r->maxAddr) r->maxAddr = a + len;
}

size_t sizeData(qz_data_type_t t, const void* p, RMAddrRange* r);

// The header takes 8 bytes and each element 16, then each pointer element's data is rounded up to
// 8. An int32 and the string "ab" need 8 + 32 + 8 = 48 bytes.
size_t sizeSd(const qz_structured_data_t* sd, RMAddrRange* r) {
  size_t n = sd->element_count;
  widen(r, sd, 8 + 16 * n);
  size_t s = align8(8 + 16 * n);
  for (size_t k = 0; k < n; ++k) {
    qz_data_type_t et = qz_data_type_t(sd->elements[k].data_type);
    if (validType(et) && handled(et)) s += align8(sizeData(et, sd->elements[k].value.ptr_char, r));
  }
  return s;
}

// Returns the bytes copyData may use for the same data, so a padding change here needs its twin
// there. The result for a top-level string or binary is unrounded; containers add the padding.
// Null data counts as 0.
size_t sizeData(qz_data_type_t t, const void* p, RMAddrRange* r) {
  if (p == nullptr || !handled(t)) return 0;
  switch (t) {
    case QZ_CHAR_PTR: {
      size_t n = strlen(static_cast<const char*>(p)) + 1;
      widen(r, p, n);
      return n;
    }
    case QZ_BINARY_PTR: {
      // The 4 is the length field in front of the data: 5 data bytes give 9, which an array of
      // binaries rounds up to 12.
      size_t n = size_t(static_cast<const qz_binary_t*>(p)->length) + 4;
      widen(r, p, n);
      return n;
    }
    case QZ_RSRC_HANDLE_PTR: widen(r, p, 20); return 20;
    case QZ_SD_PTR: return sizeSd(static_cast<const qz_structured_data_t*>(p), r);
    default: break;
  }
  const auto* a = static_cast<const qz_array_t*>(p);
  size_t n = a->element_count;
  widen(r, a, 8 + 8 * n);
  if (isScalarArray(t)) return 8 + 8 * n;
  // Strings in an array are packed without padding: "ab", null and "cde" take 8 + 24 for the
  // slots, then 3 + 0 + 4, in total 39.
  size_t s = t == QZ_SD_PTR_ARRAY ? align8(8 + 8 * n) : align4(8 + 8 * n);
  for (size_t k = 0; k < n; ++k) {
    const void* e = a->elements[k].ptr_char;
    if (e == nullptr) continue;
    switch (t) {
      case QZ_CHAR_PTR_ARRAY: s += sizeData(QZ_CHAR_PTR, e, r); break;
      case QZ_BINARY_PTR_ARRAY: s += align4(sizeData(QZ_BINARY_PTR, e, r)); break;
      case QZ_RSRC_HANDLE_PTR_ARRAY: s += sizeData(QZ_RSRC_HANDLE_PTR, e, r); break;
      default: s += align8(sizeData(QZ_SD_PTR, e, r)); break;
    }
  }
  return s;
}

// Stores a pointer the copy made: as is, or as its offset from the base.
void setSlot(qz_value_t* slot, void* abs, const char* base) {
  // With a base, null becomes -1, because offset 0 is a real position: that of the first piece in
  // the block.
  if (base == nullptr) slot->ptr_char = static_cast<char*>(abs);
  else slot->val_int64 = abs != nullptr ? int64_t(static_cast<char*>(abs) - base) : -1;
}

void* copyData(qz_data_type_t t, const void* p, char** cur, const char* base);

// Reserves the header and the whole element table before copying any element's data, so nested
// data lands behind the table and the cursor ends past the last piece. The caller must have sized
// the block with sizeSd, as nothing here checks the remaining room.
void* copySd(const qz_structured_data_t* sd, char** cur, const char* base) {
  uint32_t n = sd->element_count;
  auto* out = reinterpret_cast<qz_structured_data_t*>(*cur);
  out->element_count = n;
  out->spare = 0;
  *cur += align8(8 + 16 * size_t(n));
  for (uint32_t k = 0; k < n; ++k) {
    qz_data_type_t et = qz_data_type_t(sd->elements[k].data_type);
    out->elements[k].data_type = uint32_t(et);
    out->elements[k].spare = 0;
    qz_value_t& dst = out->elements[k].value;
    // Clears all eight bytes first, so an element whose type is invalid or not handled ends up as
    // zero instead of leftover memory.
    dst.val_uint64 = 0;
    if (!validType(et)) continue;
    if (isScalar(et)) {
      dst = sd->elements[k].value;
    } else if (handled(et)) {
      // Padding is measured from the element's own start, not from the absolute address. A null
      // element moves the cursor by nothing.
      char* start = *cur;
      setSlot(&dst, copyData(et, sd->elements[k].value.ptr_char, cur, base), base);
      *cur = start + align8(size_t(*cur - start));
    }
  }
  return out;
}

// Writes at the cursor, advances it past what was written and returns the real address of the copy
// even when a base is given; turning it into an offset is left to setSlot. A null result means
// nothing was written.
void* copyData(qz_data_type_t t, const void* p, char** cur, const char* base) {
  if (p == nullptr || !handled(t)) return nullptr;
  char* at = *cur;
  switch (t) {
    case QZ_CHAR_PTR: {
      size_t n = strlen(static_cast<const char*>(p)) + 1;
      memcpy(at, p, n);
      *cur += n;
      return at;
    }
    case QZ_BINARY_PTR: {
      size_t n = size_t(static_cast<const qz_binary_t*>(p)->length) + 4;
      memcpy(at, p, n);
      *cur += n;
      return at;
    }
    case QZ_RSRC_HANDLE_PTR:
      memcpy(at, p, 20);
      *cur += 20;
      return at;
    case QZ_SD_PTR: return copySd(static_cast<const qz_structured_data_t*>(p), cur, base);
    default: break;
  }
  const auto* a = static_cast<const qz_array_t*>(p);
  uint32_t n = a->element_count;
  if (n == 0) return nullptr;  // an empty array is copied as absent
  if (isScalarArray(t)) {
    memcpy(at, a, 8 + 8 * size_t(n));
    *cur += 8 + 8 * size_t(n);
    return at;
  }
  auto* out = reinterpret_cast<qz_array_t*>(at);
  out->element_count = n;
  out->spare = 0;
  *cur += t == QZ_SD_PTR_ARRAY ? align8(8 + 8 * size_t(n)) : align4(8 + 8 * size_t(n));
  // The table yields the element type for an array type, so one recursive call serves strings,
  // binaries, handles and structured data.
  qz_data_type_t et = cu_dtc_base_types_1[t];
  for (uint32_t k = 0; k < n; ++k) {
    const void* e = a->elements[k].ptr_char;
    char* start = *cur;
    void* copy = copyData(et, e, cur, base);
    if (t == QZ_BINARY_PTR_ARRAY) *cur = start + align4(size_t(*cur - start));
    else if (t == QZ_SD_PTR_ARRAY) *cur = start + align8(size_t(*cur - start));
    // The slot is set after the element is copied, since only then is its address known; null
    // elements get null or -1.
    setSlot(&out->elements[k], copy, base);
  }
  return out;
}

// Inverse of setSlot with a base. It must run once per slot: a second pass would take the finished
// pointer for an offset and add the base again.
void* relToAbs(qz_value_t* v, char* base) {
  if (v->val_int64 == -1) v->ptr_char = nullptr;
  else v->ptr_char = base + v->val_int64;
  return v->ptr_char;
}

// The bytes are copied into ct_resource_handle_t locals because the comparison takes that type by
// value.
bool sameHandle(const qz_resource_handle_t* a, const qz_resource_handle_t* b) {
  ct_resource_handle_t x, y;
  memcpy(&x, a, sizeof x);
  memcpy(&y, b, sizeof y);
  return cu_rsrcs_are_same_1(x, y) != 0;
}

}  // namespace

// Gives 0 for scalars, null pointers and types not handled, so 0 means that no block is needed.
// pRange, when given, is widened over each piece visited.
size_t RMSizeValue(qz_data_type_t type, const qz_value_t* pValue, RMAddrRange* pRange) {
  if (pValue == nullptr || !validType(type) || !handled(type)) return 0;
  return sizeData(type, pValue->ptr_char, pRange);
}

// Copies into memory the caller supplies and sized with RMSizeValue. A null pRelBase stores real
// pointers, otherwise offsets from it. Scalars ignore the cursor, and for a type that is not
// handled pDst is left untouched.
void RMCopyValue(qz_data_type_t type, const qz_value_t* pSrc, qz_value_t* pDst, char** ppCursor, char* pRelBase) {
  if (pSrc == nullptr || pDst == nullptr || !validType(type)) return;
  if (isScalar(type)) {
    pDst->val_uint64 = pSrc->val_uint64;
    return;
  }
  if (!handled(type)) return;
  // Without a cursor, a pointer value is stored as absent instead of being copied.
  void* copy = pSrc->ptr_char != nullptr && ppCursor != nullptr && *ppCursor != nullptr
                   ? copyData(type, pSrc->ptr_char, ppCursor, pRelBase)
                   : nullptr;
  setSlot(pDst, copy, pRelBase);
}

void RMCopyValue(qz_data_type_t type, const qz_value_t* pSrc, qz_value_t* pDst) {
  if (pSrc == nullptr || pDst == nullptr) return;
  size_t size = RMSizeValue(type, pSrc);
  if (size == 0) {
    // The null cursor still lets a scalar through, while a null pointer value is stored as null.
    char* none = nullptr;
    RMCopyValue(type, pSrc, pDst, &none, nullptr);
    return;
  }
  // All nested pieces share this one block, whose start is the top-level pointer, so one free() of
  // that pointer releases the whole copy.
  char* block = static_cast<char*>(malloc(size));
  if (block == nullptr) throw RMOperError("RMCopyValue", __LINE__, __FILE__, "malloc", errno);
  char* cur = block;
  RMCopyValue(type, pSrc, pDst, &cur, nullptr);
  if (pDst->ptr_char != block) free(block);  // an empty array copies as absent
}

// Same single-block copy for callers that hold the data pointer and not a qz_value_t. The caller
// owns the result and releases it with free(); null comes back for scalar types, null data and
// empty arrays.
void* RMCopyIndirectData(qz_data_type_t type, const void* pData) {
  if (pData == nullptr || !validType(type) || !handled(type)) return nullptr;
  qz_value_t src, dst;
  src.ptr_char = static_cast<char*>(const_cast<void*>(pData));
  dst.ptr_char = nullptr;
  size_t size = RMSizeValue(type, &src);
  char* block = static_cast<char*>(malloc(size));
  if (block == nullptr) throw RMOperError("RMCopyIndirectData", __LINE__, __FILE__, "malloc", errno);
  char* cur = block;
  RMCopyValue(type, &src, &dst, &cur, nullptr);
  if (dst.ptr_char != block) free(block);
  return dst.ptr_char;
}

// Fixes the slots inside data whose own address is already real. Strings, binaries, handles and
// scalar arrays contain no slots, so they fall through unchanged.
void RMRelocDataRelToAbs(qz_data_type_t type, void* pData, char* pBase) {
  if (pData == nullptr || !validType(type)) return;
  if (type == QZ_SD_PTR) {
    auto* sd = static_cast<qz_structured_data_t*>(pData);
    for (uint32_t k = 0; k < sd->element_count; ++k)
      RMRelocValueRelToAbs(qz_data_type_t(sd->elements[k].data_type), &sd->elements[k].value, pBase);
  } else if (type >= QZ_CHAR_PTR_ARRAY && type <= QZ_SD_PTR_ARRAY) {
    auto* a = static_cast<qz_array_t*>(pData);
    for (uint32_t k = 0; k < a->element_count; ++k) {
      // The slot must become a real pointer before the descent, which reads the structured data
      // through it.
      void* e = relToAbs(&a->elements[k], pBase);
      if (type == QZ_SD_PTR_ARRAY) RMRelocDataRelToAbs(QZ_SD_PTR, e, pBase);
    }
  }
}

// Turns the value's own offset into a pointer, then the ones below it. pBase is where offset 0 now
// lies, so a relative block may be moved before this call.
void RMRelocValueRelToAbs(qz_data_type_t type, qz_value_t* pValue, char* pBase) {
  if (pValue == nullptr || !validType(type) || !handled(type)) return;
  RMRelocDataRelToAbs(type, relToAbs(pValue, pBase), pBase);
}

int RMCompareValue(qz_data_type_t type, const qz_value_t* pA, const qz_value_t* pB) {
  if (pA == nullptr || pB == nullptr) return pA == pB ? 1 : 0;
  // Types this function cannot compare count as equal, here and after the scalar cases.
  if (!validType(type)) return 1;
  switch (type) {
    case QZ_INT32: return pA->val_int32 == pB->val_int32;
    case QZ_UINT32: return pA->val_uint32 == pB->val_uint32;
    case QZ_INT64: return pA->val_int64 == pB->val_int64;
    case QZ_UINT64: return pA->val_uint64 == pB->val_uint64;
    // Plain floating-point equality: NaN differs even from itself, and 0.0 equals -0.0.
    case QZ_FLOAT32: return pA->val_float32 == pB->val_float32;
    case QZ_FLOAT64: return pA->val_float64 == pB->val_float64;
    default: break;
  }
  if (!handled(type)) return 1;
  const void* a = pA->ptr_char;
  const void* b = pB->ptr_char;
  // Two nulls are equal and one null is not. An empty array therefore differs from null, although
  // copying it yields null.
  if (a == nullptr || b == nullptr) return a == b ? 1 : 0;
  switch (type) {
    case QZ_CHAR_PTR: return strcmp(pA->ptr_char, pB->ptr_char) == 0;
    case QZ_BINARY_PTR:
      // Lengths are compared first, so memcmp runs only over a size both sides have.
      return pA->ptr_binary->length == pB->ptr_binary->length &&
             memcmp(pA->ptr_binary->data, pB->ptr_binary->data, pA->ptr_binary->length) == 0;
    case QZ_RSRC_HANDLE_PTR: return sameHandle(pA->ptr_rsrc_handle, pB->ptr_rsrc_handle);
    case QZ_SD_PTR: {
      const qz_structured_data_t *x = pA->ptr_sd, *y = pB->ptr_sd;
      if (x->element_count != y->element_count) return 0;
      for (uint32_t k = 0; k < x->element_count; ++k)
        if (!RMCompareValue(qz_data_type_t(x->elements[k].data_type), &x->elements[k].value, &y->elements[k].value))
          return 0;
      return 1;
    }
    default: {
      const qz_array_t *x = pA->ptr_array, *y = pB->ptr_array;
      // Equal counts come first, so the loop stays within both arrays; two empty arrays are equal.
      if (x->element_count != y->element_count) return 0;
      qz_data_type_t et = cu_dtc_base_types_1[type];
      for (uint32_t k = 0; k < x->element_count; ++k)
        if (!RMCompareValue(et, &x->elements[k], &y->elements[k])) return 0;
      return 1;
    }
  }
}

}  // namespace kelvo_rmf
