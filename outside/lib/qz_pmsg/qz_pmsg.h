// Client value conversion: typed values in their client form (pointers) and
// their protocol form (8 bytes, variable data anchored into a value area).
// In the value area every variable datum starts at an 8-byte boundary and
// has the client layout with anchors in place of pointers, so converting to
// the client form rewrites anchors into addresses in place.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "qz_cu_ext.h"
#include "qz_cu_types.h"

#if defined(__GNUC__)
#define QZ_PMSG_EXPORT extern "C" __attribute__((visibility("default")))
#else
#define QZ_PMSG_EXPORT extern "C"
#endif

// The client forms of typed values are the cluster utilities'.

// Protocol forms.
typedef struct qz_pmsg_value_anchor {
  uint32_t offset;  // in the value area
  uint32_t length;
} qz_pmsg_value_anchor_t;
typedef union qz_pmsg_value {
  int32_t val_int32;
  uint32_t val_uint32;
  float val_float32;
  int64_t val_int64;
  uint64_t val_uint64;
  double val_float64;
  qz_pmsg_value_anchor_t val_anchor;
} qz_pmsg_value_t;
typedef struct qz_pmsg_binary {
  uint32_t length;
  unsigned char data;
  unsigned char tilepad[3];
} qz_pmsg_binary_t;
typedef struct qz_pmsg_array {
  uint32_t element_count;
  uint32_t spare;
  qz_pmsg_value_t elements[1];
} qz_pmsg_array_t;
typedef struct qz_pmsg_sd_elem {
  uint32_t data_type;
  uint32_t spare;
  qz_pmsg_value_t value;
} qz_pmsg_sd_elem_t;
typedef struct qz_pmsg_sd {
  uint32_t element_count;
  uint32_t spare;
  qz_pmsg_sd_elem_t elements[1];
} qz_pmsg_sd_t;
typedef struct qz_pmsg_sbs_field {
  uint16_t field_length;
  unsigned char field_dtype;
  unsigned char field_sn;
  unsigned char field_data;
  unsigned char field_tilepad[3];
} qz_pmsg_sbs_field_t;
typedef struct qz_pmsg_sbs {
  int32_t length;
  qz_pmsg_sbs_field_t fields[1];
} qz_pmsg_sbs_t;
typedef struct qz_pmsg_locale_info {
  uint32_t locale_info_length;
  unsigned char locale_info_version;
  unsigned char spare[3];
  uint32_t lc_collate, lc_ctype, lc_messages, lc_monetary, lc_numeric, lc_time, nl_radixchar;
} qz_pmsg_locale_info_t;
typedef struct qz_pmsg_header {
  uint32_t qz_pmsg_length;
  unsigned char qz_pmsg_version;
  unsigned char qz_pmsg_arch_props;
  unsigned char qz_pmsg_proto_type;
  unsigned char qz_pmsg_spare;
} qz_pmsg_header_t;

// Error codes.
enum {
  QZ_PMSG_EINVAL = 1,   // a bad argument or data type
  QZ_PMSG_EBOUNDS = 2,  // an anchor or datum outside the value area
  QZ_PMSG_ENOSPACE = 3, // the value area is too small
  QZ_PMSG_EDEPTH = 4    // values nested too deeply
};

// Bytes the protocol form of value needs in a value area (a multiple of 8).
QZ_PMSG_EXPORT int qz_pmsg_size_conv_protocol_value_1(int mode, int flags, uint32_t data_type,
                                                      const qz_value_t* value, uint32_t* size);
// Writes the protocol form to *out, appending variable data at *used.
QZ_PMSG_EXPORT int qz_pmsg_build_conv_protocol_value_1(int mode, int flags, uint32_t data_type,
                                                       const qz_value_t* value, qz_pmsg_value_t* out,
                                                       unsigned char* area, uint32_t area_size,
                                                       uint32_t* used);
// Converts in place count values: the value at value_at and the data type at
// type_at of each element of in (stride in_stride). The output strides must
// match the input's (in place only). The anchors are checked against the
// area of area_length bytes; result counts the values converted.
QZ_PMSG_EXPORT int qz_pmsg_build_conv_client_values_1(int mode, int flags, int spare, uint32_t count,
                                                      void* in, uint32_t in_stride, uint32_t value_at,
                                                      void* out, uint32_t out_stride, uint32_t out_value_at,
                                                      uint32_t type_at, unsigned char* area,
                                                      uint32_t area_length, uint32_t* result);
// One 8-byte value of data type QZ_SD_PTR (and the other anchored types
// through qz_pmsg_build_conv_client_value_1).
QZ_PMSG_EXPORT int qz_pmsg_build_conv_client_sd_1(int mode, void* in, void* out, unsigned char* area,
                                                  uint32_t area_length);
QZ_PMSG_EXPORT int qz_pmsg_build_conv_client_value_1(uint32_t data_type, void* in, void* out,
                                                     unsigned char* area, uint32_t area_length);

// The client's locale from a locale block of length bytes (null: the
// process's); the strings point into the block.
typedef struct qz_pmsg_locale {
  const char* lc_collate;
  const char* lc_ctype;
  const char* lc_messages;
  const char* lc_monetary;
  const char* lc_numeric;
  const char* lc_time;
  const char* nl_radixchar;
} qz_pmsg_locale_t;
QZ_PMSG_EXPORT int qz_pmsg_get_locale_1(const qz_pmsg_locale_info_t* info, uint32_t length,
                                        qz_pmsg_locale_t* out);
// The radix character of the locale (".", when none is named).
QZ_PMSG_EXPORT const char* qz_pmsg_get_langinfo_1(const qz_pmsg_locale_t* locale);
