// The cluster utilities' function table cu_api_tb, which the Java bridges
// call through, the resource handle and identifier conversions it serves,
// and the option text that hands the table's address to Java.
#pragma once

#include <stdint.h>

#include "qz_cu.h"

#ifdef __cplusplus
extern "C" {
#endif

// A resource handle: a header word (resource class in its low 16 bits) and
// the four words of the resource identifier.
typedef struct ct_resource_id {
  uint32_t ct_id[4];
} ct_resource_id_t;

typedef struct ct_resource_handle {
  uint32_t ct_header;
  ct_resource_id_t ct_rsrc_id;
} ct_resource_handle_t;

// Bytes of the text form of a resource identifier, terminator included.
#define CU_RSRC_ID_STRING_SIZE 24

// Texts in and out of the utilities are taken as UTF-8 / limited to the
// basic multilingual plane from these calls on (recorded for tests).
QZ_CU_EXPORT int cu_assume_utf8_1(void);
QZ_CU_EXPORT int cu_limit_utf8_to_bmp_1(void);
// The error's message as new text, released with cu_rel_errmsg_1.
QZ_CU_EXPORT int cu_get_errmsg_1(const cu_error_t* pError, char** ppText);
QZ_CU_EXPORT void cu_rel_errmsg_1(char* pText);
// A message text with its values put in, as new text (cu_rel_errmsg_1).
QZ_CU_EXPORT int cu_fmt_msg_1(const char* pDefault, uint32_t argCount, const cu_arg_t* pArgs, char** ppText);
QZ_CU_EXPORT uint16_t cu_get_resource_class_id_1(ct_resource_handle_t handle);
// The first word of the handle's identifier.
QZ_CU_EXPORT int cu_get_resource_id_1(ct_resource_handle_t handle, uint32_t* pId);
QZ_CU_EXPORT int cu_get_resource_id_ext_1(ct_resource_handle_t handle, ct_resource_id_t* pId);
// 1 when both handles are the same resource (all five words equal), else 0.
QZ_CU_EXPORT int cu_rsrcs_are_same_1(ct_resource_handle_t a, ct_resource_handle_t b);
// The identifier as 22 characters (its 16 bytes in URL-safe base 64) into a
// buffer of CU_RSRC_ID_STRING_SIZE bytes; the reverse reads such a text
// (CU_EINVAL_ARG and a zero identifier for any other text).
QZ_CU_EXPORT int cu_rsrc_id_from_string_1(const char* pText, ct_resource_id_t* pId);
QZ_CU_EXPORT int cu_rsrc_id_to_string_1(ct_resource_id_t id, char* pBuffer);

#define CU_API_TB_SLOTS 13
typedef void (*cu_api_fn)(void);
// Slots in order: cu_assume_utf8_1, cu_limit_utf8_to_bmp_1, cu_get_error_1,
// cu_rel_error_1, cu_get_errmsg_1, cu_rel_errmsg_1, cu_fmt_msg_1,
// cu_get_resource_class_id_1, cu_get_resource_id_1, cu_get_resource_id_ext_1,
// cu_rsrcs_are_same_1, cu_rsrc_id_from_string_1, cu_rsrc_id_to_string_1.
typedef struct cu_api_tb {
  cu_api_fn slot[CU_API_TB_SLOTS];
} cu_api_tb;

// The process's table, made on the first call and never freed.
QZ_CU_EXPORT cu_api_tb* getCUFunctionTablePtr(void);
// Writes "-D<name>=<address>" (signed decimal) into the caller's buffer of
// 64 characters and returns it; null for a null name or buffer, or a text
// that would not fit.
QZ_CU_EXPORT char* getCUFunctionTablePtrOption(const char* pName, char* pBuffer);

// Hooks for tests: calls of cu_assume_utf8_1 and cu_limit_utf8_to_bmp_1.
QZ_CU_EXPORT unsigned cu_test_utf8_calls(void);
QZ_CU_EXPORT unsigned cu_test_bmp_calls(void);

#ifdef __cplusplus
}
#endif
