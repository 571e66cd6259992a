// RMACUtilsV1: deep copies of attribute lists and structured data into one
// self-contained block, so that a request keeps its arguments with a single
// allocation and frees them with one delete[].
//
// Two cursors walk the block: the low one moves up and receives every
// fixed-layout part in the order met (the top-level array or header, then
// depth first each nested array, structured data, binary value and resource
// handle); the high one moves down from the end and receives every string.
// All pointers of a copy point into its block. Every low part starts at a
// multiple of the value slot's alignment, so parts holding 8-byte values
// and pointers stay aligned; a binary value or a handle is padded to it.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "RMACMessages.h"
#include "qz_mc_rmac.h"

class QZ_RMAC_EXPORT RMACUtilsV1 {
 private:
  // Types travel as 32-bit words; numbers above 22 are unknown types.
  static void copyValue(uint32_t type, const qz_value_t* src, qz_value_t* dst, char** low, char** high);

 public:
  // Alignment of every part of the low area.
  static constexpr int32_t kAlign = alignof(qz_value_t);
  static constexpr int32_t alignUp(int32_t n) { return (n + kAlign - 1) / kAlign * kAlign; }

  // Bytes a value adds beyond its own slot; sizes of an attribute, a list
  // and a structured data with everything they point to. -1 when a size
  // does not fit 32 bits.
  static int32_t sizeQzValue(qz_data_type_t type, const qz_value_t* value);
  static int32_t sizeAttr(const mc_attribute_t* attr);
  static int32_t sizeAttrList(const mc_attribute_t* attrs, uint32_t count);
  static int32_t sizeSd(const qz_structured_data_t* sd);

  // Copies with cursors passed by address and advanced.
  static void copyQzValue(qz_data_type_t type, const qz_value_t* src, qz_value_t* dst, char** low, char** high);
  static void copyAttr(const mc_attribute_t* src, mc_attribute_t* dst, char** low, char** high);
  static mc_attribute_t* copyAttrList(const mc_attribute_t* src, uint32_t count, char** low, char** high);
  static qz_structured_data_t* copySd(const qz_structured_data_t* src, char** low, char** high);

  // One block (delete[] as char) holding the copy; null for a null
  // structure, a count of 0, or a size that does not fit.
  static qz_structured_data_t* allocAndCopySd(const qz_structured_data_t* sd);
  // A structure of count elements built from (int data type, value) pairs:
  // int for QZ_INT32/QZ_UINT32, a 64-bit integer for QZ_INT64/QZ_UINT64, a
  // double for QZ_FLOAT32 (narrowed) and QZ_FLOAT64, a pointer otherwise.
  static qz_structured_data_t* allocAndCopySd(uint32_t count, ...);
  static qz_structured_data_t* allocAndCopySdV(uint32_t count, va_list pairs);
  static mc_attribute_t* allocAndCopyAttrList(const mc_attribute_t* attrs, uint32_t count);
};
