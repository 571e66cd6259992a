// Typed values of the cluster utilities: the data types, the 8-byte value
// slot, the shapes of indirect data, the data-type characteristics table and
// the shared empty values.
//
// A value slot is 8 bytes on every build: it holds a scalar or one pointer
// whole. Indirect data keep their designed layouts (a count word, a pad word,
// then 8-byte slots), so sizes computed from them hold unchanged on LP64.
#pragma once

#include <stdint.h>

#include "qz_cu.h"
#include "qz_cu_ext.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum qz_data_type {
  QZ_UNKNOWN = 0, QZ_NONE = 1, QZ_INT32 = 2, QZ_UINT32 = 3, QZ_INT64 = 4, QZ_UINT64 = 5,
  QZ_FLOAT32 = 6, QZ_FLOAT64 = 7, QZ_CHAR_PTR = 8, QZ_BINARY_PTR = 9, QZ_RSRC_HANDLE_PTR = 10,
  QZ_SD_PTR = 11, QZ_SBS_PTR = 12, QZ_INT32_ARRAY = 13, QZ_UINT32_ARRAY = 14, QZ_INT64_ARRAY = 15,
  QZ_UINT64_ARRAY = 16, QZ_FLOAT32_ARRAY = 17, QZ_FLOAT64_ARRAY = 18, QZ_CHAR_PTR_ARRAY = 19,
  QZ_BINARY_PTR_ARRAY = 20, QZ_RSRC_HANDLE_PTR_ARRAY = 21, QZ_SD_PTR_ARRAY = 22
} qz_data_type_t;

#define QZ_DATA_TYPE_COUNT 23

typedef struct qz_binary qz_binary_t;
typedef struct qz_structured_data qz_structured_data_t;
typedef struct qz_array qz_array_t;

// A value: scalars in place, everything else by address.
typedef union qz_value {
  int32_t val_int32;
  uint32_t val_uint32;
  int64_t val_int64;
  uint64_t val_uint64;
  float val_float32;
  double val_float64;
  char* ptr_char;
  qz_binary_t* ptr_binary;   // also the form of QZ_SBS_PTR
  qz_resource_handle_t* ptr_rsrc_handle;
  qz_structured_data_t* ptr_sd;
  qz_array_t* ptr_array;
} qz_value_t;

struct qz_binary {
  uint32_t length;
  unsigned char data[4];  // length bytes
};
typedef struct qz_sd_element {
  uint32_t data_type;
  uint32_t spare;
  qz_value_t value;
} qz_sd_element_t;
struct qz_structured_data {
  uint32_t element_count;
  uint32_t spare;
  qz_sd_element_t elements[1];  // element_count
};
struct qz_array {
  uint32_t element_count;
  uint32_t spare;
  qz_value_t elements[1];  // element_count
};

// Characteristics of each type 0..22.
enum {
  CU_DTC_INDIRECT = 0x04,  // the value points to indirect data
  CU_DTC_ARRAY = 0x10,     // an array type
  CU_DTC_NUMERIC = 0x20    // 32- and 64-bit integers and the floating types
};
QZ_CU_EXPORT extern const uint16_t cu_dtc_table_1[QZ_DATA_TYPE_COUNT];
// The element type of each array type; other types map to themselves.
QZ_CU_EXPORT extern const qz_data_type_t cu_dtc_base_types_1[QZ_DATA_TYPE_COUNT];

// Shared empty values, used where a value must not be absent. Never written.
QZ_CU_EXPORT extern char* cu_ptr_empty_char_1;
QZ_CU_EXPORT extern qz_binary_t* cu_ptr_empty_binary_1;
QZ_CU_EXPORT extern qz_structured_data_t* cu_ptr_empty_sd_1;
QZ_CU_EXPORT extern qz_array_t* cu_ptr_empty_array_1;
QZ_CU_EXPORT extern qz_resource_handle_t* cu_ptr_invld_rsrc_hndl_1;

#ifdef __cplusplus
}
#endif
