// The trace calls without category handles: a component registers once by
// name and records under its name alone. Records made this way carry
// category 0 in the trace file; the caller tests its own level bytes first.
#pragma once

#include "qz_tr.h"

#ifdef __cplusplus
extern "C" {
#endif

QZ_TR_EXPORT int tr_register_component_1(const char* pName, unsigned char* pDetail,
                                         const tr_category_description_t* pCategories,
                                         uint32_t count);
QZ_TR_EXPORT void tr_record_id_1(const char* pName, uint32_t traceId);
// count items, each a pointer and a length in bytes (uint32_t).
QZ_TR_EXPORT void tr_record_data_1(const char* pName, uint32_t traceId, uint32_t count, ...);
QZ_TR_EXPORT void tr_record_strings_1(const char* pName, uint32_t traceId, uint32_t count, ...);
// With packaged 0 the calling thread's current error is recorded.
QZ_TR_EXPORT void tr_record_error_1(const char* pName, int packaged, const char* pVersion,
                                    uint32_t line, const char* pFile, cu_error_t** ppError);
QZ_TR_EXPORT void tr_record_vfmt_string_1(const char* pName, uint32_t traceId, const char* pFormat,
                                          va_list pArg);

// The current levels of every registered component, and the trace files
// that are spooled. The records are released with the matching call.
typedef struct tr_category_level {
  char* name;
  uint32_t level;
} tr_category_level_t;
typedef struct tr_comp_info {
  char* name;
  uint32_t category_count;
  tr_category_level_t* categories;
} tr_comp_info_t;
typedef struct tr_spool_info {
  char file[512];
  char destination[512];
} tr_spool_info_t;
QZ_TR_EXPORT int tr_get_current_trace_levels_1(uint32_t* pCount, tr_comp_info_t** ppInfo);
QZ_TR_EXPORT void tr_release_comp_info_1(uint32_t count, tr_comp_info_t* pInfo);
// One record, the trace file and the spool directory, while one is set.
QZ_TR_EXPORT int tr_get_current_spooling_status_1(uint32_t* pCount, tr_spool_info_t** ppInfo);
QZ_TR_EXPORT void tr_release_spool_info_1(uint32_t count, tr_spool_info_t* pInfo);

#ifdef __cplusplus
}
#endif
