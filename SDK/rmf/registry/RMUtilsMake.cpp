// Structured data and arrays built from arguments.
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "errors/RMExceptions.h"
#include "registry/RMUtils.h"

namespace kelvo_rmf {

namespace {

// Rounds up to a multiple of 8: 13 gives 16, 16 stays 16. The sizing and the placing pass both use
// it and must agree, or values would run past the block.
size_t align8(size_t n) { return (n + 7) & ~size_t(7); }

// QZ_NONE is included because its argument is still passed as a pointer and has to be taken off
// the argument list, though placeValue then stores 0 for it.
bool isPointerType(int t) { return t == QZ_NONE || (t >= QZ_CHAR_PTR && t < QZ_DATA_TYPE_COUNT); }
bool is32(int t) { return t == QZ_INT32 || t == QZ_UINT32 || t == QZ_FLOAT32; }

// One argument of the given type into a value slot; doubleFloat: a float
// element arrives as a double.
qz_value_t readArg(int t, va_list& ap, bool doubleFloat) {
  qz_value_t v;
  // Clears the whole slot first, so a 32-bit value leaves no stray bytes in the other half.
  v.val_uint64 = 0;
  // A float passed through an ellipsis is promoted to double. Without doubleFloat the caller
  // passes its bits as a uint32_t instead, 1.0f as 0x3F800000.
  if (t == QZ_FLOAT32 && doubleFloat) v.val_float32 = float(va_arg(ap, double));
  else if (is32(t)) v.val_uint32 = va_arg(ap, uint32_t);
  else if (isPointerType(t)) v.ptr_char = static_cast<char*>(va_arg(ap, void*));
  else v.val_uint64 = va_arg(ap, uint64_t);
  return v;
}

// Copies pointer values behind the elements, each advancing by align8.
void placeValue(qz_data_type_t t, const qz_value_t& src, qz_value_t& dst, char** cur) {
  if (t >= QZ_CHAR_PTR) {
    // The rounding covers only the bytes this value used, so the cursor stays 8-aligned for the
    // next value if it was aligned before.
    char* start = *cur;
    RMCopyValue(t, &src, &dst, cur, nullptr);
    *cur = start + align8(size_t(*cur - start));
  } else if (t == QZ_NONE) {
    dst.val_uint64 = 0;
  } else {
    dst = src;
  }
}

char* allocate(const char* fn, size_t size) {
  char* p = static_cast<char*>(calloc(1, size));
  if (p == nullptr) throw RMOperError(fn, __LINE__, __FILE__, "malloc", 0);
  return p;
}

}  // namespace

// The first pass reads the arguments and adds up the size, the second fills one block. An invalid
// type gives null, because the width of its value, and so the place of the arguments after it, is
// unknown.
qz_structured_data_t* RMMakeSdImm(uint32_t count, ...) {
  std::vector<std::pair<int, qz_value_t>> items;
  items.reserve(count);
  va_list ap;
  va_start(ap, count);
  // Header and elements come first: 3 elements take 8 + 48 = 56 bytes, and the indirect data
  // starts at offset 56.
  size_t size = align8(8 + 16 * size_t(count));
  for (uint32_t k = 0; k < count; ++k) {
    int t = va_arg(ap, int);
    if (t <= 0 || t >= QZ_DATA_TYPE_COUNT) {
      va_end(ap);
      return nullptr;
    }
    qz_value_t v = readArg(t, ap, false);
    if (t >= QZ_CHAR_PTR) size += align8(RMSizeValue(qz_data_type_t(t), &v));
    items.emplace_back(t, v);
  }
  va_end(ap);
  char* block = allocate("RMMakeSdImm", size);
  auto* sd = reinterpret_cast<qz_structured_data_t*>(block);
  sd->element_count = count;
  char* cur = block + align8(8 + 16 * size_t(count));
  for (uint32_t k = 0; k < count; ++k) {
    sd->elements[k].data_type = uint32_t(items[k].first);
    placeValue(qz_data_type_t(items[k].first), items[k].second, sd->elements[k].value, &cur);
  }
  return sd;
}

qz_array_t* RMMakeSdArrayImm(uint32_t n, uint32_t f, ...) {
  va_list ap;
  va_start(ap, f);
  std::vector<int> types(f);
  for (uint32_t k = 0; k < f; ++k) {
    types[k] = va_arg(ap, int);
    if (types[k] <= 0 || types[k] >= QZ_DATA_TYPE_COUNT) {
      va_end(ap);
      return nullptr;
    }
  }
  std::vector<qz_value_t> vals;
  vals.reserve(size_t(n) * f);
  // With n = 2 and f = 3 the pointer array takes 24 bytes and the two structures 2 * 56 = 112, so
  // 136 bytes before indirect data.
  size_t size = align8(8 + 8 * size_t(n)) + size_t(n) * (8 + 16 * size_t(f));
  for (size_t k = 0; k < size_t(n) * f; ++k) {
    int t = types[k % f];
    vals.push_back(readArg(t, ap, false));
    if (t >= QZ_CHAR_PTR) size += align8(RMSizeValue(qz_data_type_t(t), &vals.back()));
  }
  va_end(ap);
  char* block = allocate("RMMakeSdArrayImm", size);
  auto* a = reinterpret_cast<qz_array_t*>(block);
  a->element_count = n;
  char* cur = block + align8(8 + 8 * size_t(n));
  for (uint32_t i = 0; i < n; ++i) {
    auto* sd = reinterpret_cast<qz_structured_data_t*>(cur);
    a->elements[i].ptr_sd = sd;
    sd->element_count = f;
    // Steps over the whole structure before its values are placed, so a structure is followed by
    // its own data and then by the next structure.
    cur += 8 + 16 * size_t(f);
    for (uint32_t k = 0; k < f; ++k) {
      sd->elements[k].data_type = uint32_t(types[k]);
      placeValue(qz_data_type_t(types[k]), vals[size_t(i) * f + k], sd->elements[k].value, &cur);
    }
  }
  return a;
}

namespace {

// Builds an array of elemType from values already in slots.
qz_array_t* buildArray(const char* fn, qz_data_type_t et, const std::vector<qz_value_t>& vals) {
  size_t n = vals.size();
  size_t size = align8(8 + 8 * n);
  for (const qz_value_t& v : vals) {
    // Strings and handles are packed without padding, binaries and structured data are rounded to
    // 8. The filling loop below repeats the same split.
    if (et == QZ_CHAR_PTR || et == QZ_RSRC_HANDLE_PTR) size += RMSizeValue(et, &v);
    else if (et == QZ_BINARY_PTR || et == QZ_SD_PTR) size += align8(RMSizeValue(et, &v));
  }
  char* block = allocate(fn, size);
  auto* a = reinterpret_cast<qz_array_t*>(block);
  a->element_count = uint32_t(n);
  char* cur = block + align8(8 + 8 * n);
  for (size_t k = 0; k < n; ++k) {
    if (et < QZ_CHAR_PTR) {
      a->elements[k] = vals[k];
      continue;
    }
    char* start = cur;
    RMCopyValue(et, &vals[k], &a->elements[k], &cur, nullptr);
    if (et == QZ_BINARY_PTR || et == QZ_SD_PTR) cur = start + align8(size_t(cur - start));
  }
  return a;
}

bool arrayElementType(int t) { return t >= QZ_INT32 && t <= QZ_SD_PTR; }

}  // namespace

qz_array_t* RMMakeArrayImm(qz_data_type_t elemType, uint32_t count, ...) {
  if (!arrayElementType(elemType)) return nullptr;
  std::vector<qz_value_t> vals;
  vals.reserve(count);
  va_list ap;
  va_start(ap, count);
  for (uint32_t k = 0; k < count; ++k) vals.push_back(readArg(elemType, ap, true));
  va_end(ap);
  return buildArray("RMMakeArrayImm", elemType, vals);
}

qz_array_t* RMMakeArray(qz_data_type_t type, uint32_t count, const void* pItems) {
  if (int(type) < 0 || int(type) >= QZ_DATA_TYPE_COUNT) return nullptr;
  // Accepts a base type or its array type, since both lead to the element type; the range check
  // has to come before this lookup.
  qz_data_type_t et = cu_dtc_base_types_1[type];
  if (!arrayElementType(et) || (count != 0 && pItems == nullptr)) return nullptr;
  std::vector<qz_value_t> vals(count);
  for (uint32_t k = 0; k < count; ++k) {
    vals[k].val_uint64 = 0;
    // The source is a packed array, so the step is 4 bytes for 32-bit items and 8 for 64-bit ones,
    // while the destination slot is 8 in both cases.
    if (is32(et)) memcpy(&vals[k].val_uint32, static_cast<const char*>(pItems) + 4 * size_t(k), 4);
    else if (et <= QZ_FLOAT64) memcpy(&vals[k].val_uint64, static_cast<const char*>(pItems) + 8 * size_t(k), 8);
    else vals[k].ptr_char = static_cast<char* const*>(pItems)[k];
  }
  return buildArray("RMMakeArray", et, vals);
}

}  // namespace kelvo_rmf
