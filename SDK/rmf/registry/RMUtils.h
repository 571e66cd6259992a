// Typed value utilities: sizing, single-block copies (also with pointers as
// offsets from a base, so a block can be moved or sent and rebuilt),
// relocation, comparison, tracing and builders of structured data and
// arrays from arguments.
//
// Layouts are those of qz_cu_types.h: a value slot, array slot and
// structured-data value are 8 bytes and hold a pointer whole, so the sizes
// below are the same on every build. Every block handed out is one malloc
// allocation, released with one free. Only memory exhaustion is an error
// (RMOperError naming "malloc"); types a function does not handle size as 0,
// copy as nothing, compare equal and build as absent.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qz_cu_types.h"
#include "qz_rmf_export.h"

namespace kelvo_rmf {

// The lowest address and one past the highest of the blocks a sizing visited.
struct RMAddrRange {
  const char* minAddr;
  const char* maxAddr;
};

// Bytes of the value's indirect data; every block visited widens pRange.
QZ_RMF_EXPORT size_t RMSizeValue(qz_data_type_t type, const qz_value_t* pValue, RMAddrRange* pRange = nullptr);
// Copies the indirect data at *ppCursor (at least RMSizeValue bytes there)
// and advances it; pDst gets the copy, or with pRelBase its offset from the
// base (-1 for absent, at every depth).
QZ_RMF_EXPORT void RMCopyValue(qz_data_type_t type, const qz_value_t* pSrc, qz_value_t* pDst, char** ppCursor,
                               char* pRelBase);
// The copy in one fresh allocation.
QZ_RMF_EXPORT void RMCopyValue(qz_data_type_t type, const qz_value_t* pSrc, qz_value_t* pDst);
// A fresh copy of the data behind a bare pointer, or null.
QZ_RMF_EXPORT void* RMCopyIndirectData(qz_data_type_t type, const void* pData);
// Turns a relative value (and everything inside it) back into pointers.
QZ_RMF_EXPORT void RMRelocValueRelToAbs(qz_data_type_t type, qz_value_t* pValue, char* pBase);
// Only the inside: pData itself is already a pointer.
QZ_RMF_EXPORT void RMRelocDataRelToAbs(qz_data_type_t type, void* pData, char* pBase);
// 1 when equal, 0 when not.
QZ_RMF_EXPORT int RMCompareValue(qz_data_type_t type, const qz_value_t* pA, const qz_value_t* pB);
// Records the value in "_RMF" (category 1, level 0) behind the caller's
// count pairs (const void* address, uint32_t length; at most four).
QZ_RMF_EXPORT void RMTraceValue(uint32_t traceId, qz_data_type_t type, const qz_value_t* pValue, uint32_t count,
                                ...);
// Structured data from count pairs (int type, value): 32-bit types take a
// uint32_t (a float as its bit pattern), 64-bit types a uint64_t, QZ_NONE
// and the pointer types a pointer.
QZ_RMF_EXPORT qz_structured_data_t* RMMakeSdImm(uint32_t count, ...);
// n structured data of f fields: f int types, then n*f values as above.
QZ_RMF_EXPORT qz_array_t* RMMakeSdArrayImm(uint32_t n, uint32_t f, ...);
// An array of count elements of elemType (2..11), values as above except
// that a QZ_FLOAT32 element is passed as a double.
QZ_RMF_EXPORT qz_array_t* RMMakeArrayImm(qz_data_type_t elemType, uint32_t count, ...);
// An array from a plain array of 32-bit items, 64-bit items or pointers, by
// the element type of type.
QZ_RMF_EXPORT qz_array_t* RMMakeArray(qz_data_type_t type, uint32_t count, const void* pItems);

}  // namespace kelvo_rmf
