/*
 * Measures attribute lists and structured data with everything they point to, then copies them
 * into a block of that size. Measuring recurses through valueSize and sdSize; copying recurses
 * through copyValue and copySd along the same paths, moving the low and high cursors towards each
 * other. Neither cursor is checked against the other, so a type must be counted for at least as
 * many bytes as its copy takes. The allocating functions join the two passes, and a change to one
 * pass needs the matching change in the other.
 */
#include "RMACUtilsV1.h"

#include <stdarg.h>
#include <string.h>

#include <limits>
#include <new>
#include <vector>

namespace {

static_assert(sizeof(qz_value_t) == 8, "a value slot is 8 bytes");
static_assert(sizeof(ct_value_t) == sizeof(qz_value_t), "an attribute's slot holds a qz_value_t");
// 24 is a multiple of 8, so the low cursor is still aligned for 8-byte parts right after an
// attribute array of any length.
static_assert(sizeof(mc_attribute_t) == 24, "an attribute is 24 bytes");
static_assert(sizeof(qz_sd_element_t) == 16, "a structured-data element is 16 bytes");

// Structured data and arrays share this header size, which lets the size and copy code use one
// constant for both.
const int64_t kHeader = offsetof(qz_structured_data_t, elements);  // count and pad
static_assert(offsetof(qz_array_t, elements) == offsetof(qz_structured_data_t, elements), "same headers");
const int64_t kBinaryHeader = offsetof(qz_binary_t, data);
const int64_t kHandle = RMACUtilsV1::alignUp(sizeof(qz_resource_handle_t));

// The 64-bit twin of alignUp, for lengths that come from the data. With an alignment of 8, 13
// becomes 16 and 16 stays 16.
int64_t align(int64_t n) { return (n + RMACUtilsV1::kAlign - 1) / RMACUtilsV1::kAlign * RMACUtilsV1::kAlign; }
int64_t binarySize(const qz_binary_t* b) { return b == nullptr ? kBinaryHeader : align(kBinaryHeader + b->length); }
// A null text counts one byte although text() writes none for it. Such bytes stay as an unused gap
// between the two cursors.
int64_t textSize(const char* s) { return s == nullptr ? 1 : static_cast<int64_t>(strlen(s)) + 1; }

// Maps an array type to the type of its elements. The bound keeps a number outside the table from
// indexing it; such a type becomes QZ_UNKNOWN, which is sized as 0 and copied as an empty slot.
uint32_t baseType(uint32_t t) { return t < QZ_DATA_TYPE_COUNT ? uint32_t(cu_dtc_base_types_1[t]) : uint32_t(QZ_UNKNOWN); }

int64_t sdSize(const qz_structured_data_t* sd);

// Sizes in 64 bits; the public forms refuse what does not fit 32.
int64_t valueSize(uint32_t type, const qz_value_t* v) {
  switch (type) {
    case QZ_CHAR_PTR: return textSize(v->ptr_char);
    case QZ_BINARY_PTR: return binarySize(v->ptr_binary);
    case QZ_RSRC_HANDLE_PTR: return kHandle;
    case QZ_SD_PTR: return sdSize(v->ptr_sd);
    case QZ_INT32_ARRAY:
    case QZ_UINT32_ARRAY:
    case QZ_INT64_ARRAY:
    case QZ_UINT64_ARRAY:
    case QZ_FLOAT32_ARRAY:
    case QZ_FLOAT64_ARRAY:
      // Narrow numbers take a full 8-byte slot in an array too, and nothing is added per element
      // because the value lies in its slot.
      return v->ptr_array == nullptr ? kHeader : kHeader + 8 * int64_t(v->ptr_array->element_count);
    case QZ_CHAR_PTR_ARRAY:
    case QZ_BINARY_PTR_ARRAY:
    case QZ_RSRC_HANDLE_PTR_ARRAY:
    case QZ_SD_PTR_ARRAY: {
      const qz_array_t* a = v->ptr_array;
      if (a == nullptr) return kHeader;
      int64_t n = kHeader + 8 * int64_t(a->element_count);
      // Each element adds what it points to. A text array holding "a" and null, with an 8-byte
      // header, gives 8 + 16 + 2 + 1 = 27 bytes, of which the copy fills 26.
      for (uint32_t i = 0; i < a->element_count; ++i) n += valueSize(baseType(type), &a->elements[i]);
      return n;
    }
    default: return 0;  // scalars, none, unknown and structured byte strings
  }
}

// With an 8-byte header, an int32 and the text "ab" give 8 + 2 * 16 + 0 + 3 = 43 bytes: the
// elements fill the first 40 and the text the last 3.
int64_t sdSize(const qz_structured_data_t* sd) {
  if (sd == nullptr) return kHeader;
  int64_t n = kHeader + 16 * int64_t(sd->element_count);
  for (uint32_t i = 0; i < sd->element_count; ++i)
    n += valueSize(sd->elements[i].data_type, &sd->elements[i].value);
  return n;
}

// Counts what the attribute points to, not its own 24 bytes; listSize adds those for the whole
// array. The value is read through memcpy because the attribute declares its slot with another
// type.
int64_t attrSize(const mc_attribute_t* a) {
  qz_value_t v;
  memcpy(&v, &a->mc_at_value, sizeof v);
  return textSize(a->mc_at_name) + valueSize(static_cast<uint32_t>(a->mc_at_dtype), &v);
}

int64_t listSize(const mc_attribute_t* attrs, uint32_t count) {
  int64_t n = int64_t(sizeof(mc_attribute_t)) * count;
  for (uint32_t i = 0; i < count; ++i) n += attrSize(&attrs[i]);
  return n;
}

// 2147483647 passes and 2147483648 becomes -1, so callers can refuse a size by testing for <= 0.
int32_t narrow(int64_t n) { return n <= std::numeric_limits<int32_t>::max() ? static_cast<int32_t>(n) : -1; }

// Moves the high cursor down by the length with its terminator and puts the text there. Texts need
// no alignment, which is why they are kept away from the low parts.
char* text(const char* s, char** high) {
  if (s == nullptr) return nullptr;
  size_t n = strlen(s) + 1;
  *high -= n;
  memcpy(*high, s, n);
  return *high;
}

}  // namespace

int32_t RMACUtilsV1::sizeQzValue(qz_data_type_t type, const qz_value_t* value) {
  return narrow(valueSize(static_cast<uint32_t>(type), value));
}
int32_t RMACUtilsV1::sizeAttr(const mc_attribute_t* attr) { return narrow(attrSize(attr)); }
int32_t RMACUtilsV1::sizeAttrList(const mc_attribute_t* attrs, uint32_t count) {
  return narrow(listSize(attrs, count));
}
int32_t RMACUtilsV1::sizeSd(const qz_structured_data_t* sd) { return narrow(sdSize(sd)); }

void RMACUtilsV1::copyQzValue(qz_data_type_t type, const qz_value_t* src, qz_value_t* dst, char** low,
                              char** high) {
  copyValue(static_cast<uint32_t>(type), src, dst, low, high);
}

// Fills one slot and places whatever it points to at the cursors. The block must have been sized
// by valueSize for the same, unchanged source. Recursion ends at scalars, texts, binary values,
// handles and null pointers.
void RMACUtilsV1::copyValue(uint32_t type, const qz_value_t* src, qz_value_t* dst, char** low, char** high) {
  switch (type) {
    case QZ_INT32:
    case QZ_UINT32:
    case QZ_FLOAT32:
      // Clears the half of the slot that a 32-bit value leaves unused, since the block comes
      // uninitialised from new. Floats travel as their bit pattern.
      dst->val_uint64 = 0;
      dst->val_uint32 = src->val_uint32;
      return;
    case QZ_INT64:
    case QZ_UINT64:
    case QZ_FLOAT64: dst->val_uint64 = src->val_uint64; return;
    case QZ_CHAR_PTR: dst->ptr_char = text(src->ptr_char, high); return;
    case QZ_BINARY_PTR: {
      const qz_binary_t* b = src->ptr_binary;
      if (b == nullptr) {
        dst->ptr_binary = nullptr;
        return;
      }
      // The part starts at the cursor's old place, and the cursor then moves by the padded size,
      // so the next low part is aligned whatever the length is.
      auto* out = reinterpret_cast<qz_binary_t*>(*low);
      *low += binarySize(b);
      out->length = b->length;
      memcpy(out->data, b->data, b->length);
      dst->ptr_binary = out;
      return;
    }
    case QZ_RSRC_HANDLE_PTR: {
      if (src->ptr_rsrc_handle == nullptr) {
        dst->ptr_rsrc_handle = nullptr;
        return;
      }
      auto* out = reinterpret_cast<qz_resource_handle_t*>(*low);
      *low += kHandle;
      memcpy(out, src->ptr_rsrc_handle, sizeof *out);
      dst->ptr_rsrc_handle = out;
      return;
    }
    case QZ_SD_PTR:
      dst->ptr_sd = src->ptr_sd != nullptr ? copySd(src->ptr_sd, low, high) : nullptr;
      return;
    default:
      break;
  }
  // Depends on the array types forming one unbroken run of numbers from QZ_INT32_ARRAY to
  // QZ_SD_PTR_ARRAY.
  if (type >= QZ_INT32_ARRAY && type <= QZ_SD_PTR_ARRAY) {
    const qz_array_t* a = src->ptr_array;
    if (a == nullptr) {
      dst->ptr_array = nullptr;
      return;
    }
    auto* out = reinterpret_cast<qz_array_t*>(*low);
    *low += kHeader + 8 * int64_t(a->element_count);
    out->element_count = a->element_count;
    out->spare = 0;
    uint32_t base = baseType(type);
    // The low cursor is already past this array's slots, so nested parts land behind them and
    // cannot overwrite slots still to be filled.
    for (uint32_t i = 0; i < a->element_count; ++i) copyValue(base, &a->elements[i], &out->elements[i], low, high);
    dst->ptr_array = out;
    return;
  }
  // None, unknown and structured byte strings are not copied: an empty slot.
  *dst = qz_value_t{};
}

// The source must not be null; callers test that first. The structure is placed at the low
// cursor's value on entry, which is the address returned.
qz_structured_data_t* RMACUtilsV1::copySd(const qz_structured_data_t* src, char** low, char** high) {
  auto* out = reinterpret_cast<qz_structured_data_t*>(*low);
  *low += kHeader + 16 * int64_t(src->element_count);
  out->element_count = src->element_count;
  out->spare = 0;
  for (uint32_t i = 0; i < src->element_count; ++i) {
    out->elements[i].data_type = src->elements[i].data_type;
    out->elements[i].spare = 0;
  }
  for (uint32_t i = 0; i < src->element_count; ++i)
    copyValue(src->elements[i].data_type, &src->elements[i].value, &out->elements[i].value, low, high);
  return out;
}

// The name goes to the high end before the value's text, the same order allocAndCopyAttrList uses
// in its own loop.
void RMACUtilsV1::copyAttr(const mc_attribute_t* src, mc_attribute_t* dst, char** low, char** high) {
  dst->mc_at_name = text(src->mc_at_name, high);
  dst->mc_at_id = src->mc_at_id;
  dst->mc_at_dtype = src->mc_at_dtype;
  qz_value_t in, out;
  memcpy(&in, &src->mc_at_value, sizeof in);
  copyValue(static_cast<uint32_t>(src->mc_at_dtype), &in, &out, low, high);
  memcpy(&dst->mc_at_value, &out, sizeof out);
}

// Reserves the whole array before copying the first attribute, so that the array stays contiguous
// and nested parts follow it. The result is the low cursor's value on entry.
mc_attribute_t* RMACUtilsV1::copyAttrList(const mc_attribute_t* src, uint32_t count, char** low, char** high) {
  auto* out = reinterpret_cast<mc_attribute_t*>(*low);
  *low += sizeof(mc_attribute_t) * size_t(count);
  for (uint32_t i = 0; i < count; ++i) copyAttr(&src[i], &out[i], low, high);
  return out;
}

qz_structured_data_t* RMACUtilsV1::allocAndCopySd(const qz_structured_data_t* sd) {
  if (sd == nullptr) return nullptr;
  int32_t size = sizeSd(sd);
  // Covers the -1 of a size beyond 32 bits. An existing structure with no elements still has its
  // header's size and gets a block.
  if (size <= 0) return nullptr;
  char* block = new (std::nothrow) char[size];
  if (block == nullptr) return nullptr;
  char* low = block;
  char* high = block + size;
  // copySd places the top structure at the start of the block, so the returned pointer is also the
  // one to pass to delete[].
  return copySd(sd, &low, &high);
}

qz_structured_data_t* RMACUtilsV1::allocAndCopySd(uint32_t count, ...) {
  va_list ap;
  va_start(ap, count);
  qz_structured_data_t* out = allocAndCopySdV(count, ap);
  va_end(ap);
  return out;
}

// Gathers the pairs in a temporary structure that borrows the caller's pointers, then deep-copies
// it. The va_list is consumed here, and va_end stays with the caller.
qz_structured_data_t* RMACUtilsV1::allocAndCopySdV(uint32_t count, va_list ap) {
  if (count == 0) return nullptr;
  // The temporary structure, in 8-byte units for its alignment.
  std::vector<uint64_t> buf((kHeader + 16 * size_t(count)) / 8);
  auto* sd = reinterpret_cast<qz_structured_data_t*>(buf.data());
  sd->element_count = count;
  for (uint32_t i = 0; i < count; ++i) {
    qz_sd_element_t& e = sd->elements[i];
    // The type decides how the next argument is read, so a type that does not match its value also
    // shifts the reading of the pairs after it.
    e.data_type = static_cast<uint32_t>(va_arg(ap, int));
    switch (e.data_type) {
      case QZ_INT32:
      case QZ_UINT32: e.value.val_int32 = va_arg(ap, int); break;
      case QZ_INT64:
      case QZ_UINT64: e.value.val_int64 = va_arg(ap, int64_t); break;
      // A float passed through an ellipsis arrives as a double and has to be read as one.
      case QZ_FLOAT32: e.value.val_float32 = static_cast<float>(va_arg(ap, double)); break;
      case QZ_FLOAT64: e.value.val_float64 = va_arg(ap, double); break;
      default: e.value.ptr_char = static_cast<char*>(va_arg(ap, void*)); break;
    }
  }
  return allocAndCopySd(sd);
}

mc_attribute_t* RMACUtilsV1::allocAndCopyAttrList(const mc_attribute_t* attrs, uint32_t count) {
  if (count == 0 || attrs == nullptr) return nullptr;
  // Lists of texts are the common case: their lengths are measured once and
  // reused by the copy (0 stands for a null text).
  constexpr uint32_t kMeasured = 128;
  // Longer lists take the general two-pass route, which keeps the two length arrays below at a
  // fixed size on the stack.
  if (count > kMeasured) {
    int32_t size = sizeAttrList(attrs, count);
    if (size <= 0) return nullptr;
    char* block = new (std::nothrow) char[size];
    if (block == nullptr) return nullptr;
    char* low = block;
    char* high = block + size;
    return copyAttrList(attrs, count, &low, &high);
  }
  size_t nameLen[kMeasured], textLen[kMeasured];
  int64_t size = int64_t(sizeof(mc_attribute_t)) * count;
  for (uint32_t i = 0; i < count; ++i) {
    const mc_attribute_t& a = attrs[i];
    nameLen[i] = a.mc_at_name != nullptr ? strlen(a.mc_at_name) + 1 : 0;
    // Counts a null as one byte, like textSize, so the total equals that of listSize and both
    // routes refuse the same sizes.
    size += nameLen[i] != 0 ? int64_t(nameLen[i]) : 1;
    // textLen is set for texts alone; the copy loop repeats this test before reading it.
    if (a.mc_at_dtype == QZ_CHAR_PTR) {
      textLen[i] = a.mc_at_value.ptr_char != nullptr ? strlen(a.mc_at_value.ptr_char) + 1 : 0;
      size += textLen[i] != 0 ? int64_t(textLen[i]) : 1;
    } else {
      qz_value_t v;
      memcpy(&v, &a.mc_at_value, sizeof v);
      size += valueSize(static_cast<uint32_t>(a.mc_at_dtype), &v);
    }
  }
  if (narrow(size) <= 0) return nullptr;
  char* block = new (std::nothrow) char[size];
  if (block == nullptr) return nullptr;
  auto* out = reinterpret_cast<mc_attribute_t*>(block);
  char* low = block + sizeof(mc_attribute_t) * size_t(count);
  char* high = block + size;
  // One attribute named "Name" with text "d1" needs 24 + 5 + 3 = 32 bytes: the name goes to offset
  // 27, the text to 24, where the low cursor also stands.
  for (uint32_t i = 0; i < count; ++i) {
    const mc_attribute_t& a = attrs[i];
    mc_attribute_t& d = out[i];
    d.mc_at_name = nullptr;
    if (nameLen[i] != 0) {
      high -= nameLen[i];
      memcpy(high, a.mc_at_name, nameLen[i]);
      d.mc_at_name = high;
    }
    d.mc_at_id = a.mc_at_id;
    d.mc_at_dtype = a.mc_at_dtype;
    if (a.mc_at_dtype == QZ_CHAR_PTR) {
      d.mc_at_value.ptr_char = nullptr;
      if (textLen[i] != 0) {
        high -= textLen[i];
        memcpy(high, a.mc_at_value.ptr_char, textLen[i]);
        d.mc_at_value.ptr_char = high;
      }
    } else {
      qz_value_t in, v;
      memcpy(&in, &a.mc_at_value, sizeof in);
      copyValue(static_cast<uint32_t>(a.mc_at_dtype), &in, &v, &low, &high);
      memcpy(&d.mc_at_value, &v, sizeof v);
    }
  }
  return out;
}
