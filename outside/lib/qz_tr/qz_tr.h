// Trace library stand-in: registered components with per-category detail
// levels, level settings "comp:cat=level,..." ("*" matches any), text records
// in the trace file (each line carries the writer's pid), spooling and
// trace-file queries. Results 0 and 35 are success.
#pragma once

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#include "qz_cu.h"

#define QZ_TR_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

typedef struct tr_category_description {
  uint32_t category_id;
  char* category_name;
  uint32_t default_level_of_detail;
  uint32_t minimum_level_of_detail;
} tr_category_description_t;

enum {
  TR_OK = 0,
  TR_EINVAL = 22,
  TR_ENOMEM = 12,
  TR_EIO = 5,
  TR_ALREADY = 35  // success: the name was registered already and now has these tables
};

typedef struct tr_query* tr_query_t;

// Registers a component: writes each category's default level into the
// detail array and stores through pHandles an array of `void*`, one record
// handle per category, valid until the name is unregistered.
QZ_TR_EXPORT int tr_ms_register_component_1(const char* pName, unsigned char* pDetail,
                                            const tr_category_description_t* pCategories,
                                            uint32_t count, void** pHandles);
QZ_TR_EXPORT int tr_unregister_component_1(const char* pName);

// Record calls: pHandle is one entry of the handle array of the component.
// A record is one text line; data prints as hex, 32-bit values as signed
// decimals, an error as its function, place, id and message.
QZ_TR_EXPORT void tr_ms_record_id_1(const char* pName, uint32_t traceId, void* pHandle);
QZ_TR_EXPORT void tr_ms_record_data_1(const char* pName, uint32_t traceId, void* pHandle,
                                     uint32_t count, const void* pData, uint32_t length);
QZ_TR_EXPORT void tr_ms_record_data_v_1(const char* pName, uint32_t traceId, void* pHandle,
                                       uint32_t count, ...);
QZ_TR_EXPORT void tr_ms_record_strings_1(const char* pName, uint32_t traceId, void* pHandle,
                                        uint32_t count, const char* pString);
QZ_TR_EXPORT void tr_ms_record_strings_v_1(const char* pName, uint32_t traceId, void* pHandle,
                                          uint32_t count, ...);
QZ_TR_EXPORT void tr_ms_record_vfmt_string_1(const char* pName, uint32_t traceId, void* pHandle,
                                            const char* pFormat, va_list pArg);
QZ_TR_EXPORT void tr_ms_record_values_32_1(const char* pName, uint32_t traceId, void* pHandle,
                                          uint32_t count, uint32_t value);
QZ_TR_EXPORT void tr_ms_record_values_32_v_1(const char* pName, uint32_t traceId, void* pHandle,
                                            uint32_t count, ...);
QZ_TR_EXPORT void tr_ms_record_error_1(const char* pName, uint32_t traceId, void* pHandle,
                                      const char* pFuncName, uint32_t lineNumber,
                                      const char* pFileName, cu_error_t** ppError);

// Level settings; 0 when every item was understood (the others still apply).
QZ_TR_EXPORT int tr_set_trace_levels_1(const char* pSetting);

// The trace file: a new file starts with a line naming the writer's pid.
QZ_TR_EXPORT int tr_set_filename_1(const char* pPath);
QZ_TR_EXPORT int tr_get_filename_1(char* pBuffer512);
QZ_TR_EXPORT int tr_set_size_1(uint32_t size);
QZ_TR_EXPORT int tr_set_file_map_1(const char* pFileName, const char* pSelect);
QZ_TR_EXPORT int tr_set_file_size_1(const char* pFileName, uint32_t size);

// Records are buffered per process; this writes them to the file now. The
// buffer also goes out when full, with any record of category 0, at file,
// spool and registration changes, at exit and on a fatal signal that the
// program leaves at its default action.
QZ_TR_EXPORT void tr_flush_1(void);

// Spooling: the spool directory comes from the environment variable
// QZ_TR_SPOOL_DIR (or tr_test_set_spool_dir); tr_copy_file_1 copies the
// file into it as "<name>.<n>.sp" and with flag 1 removes the original.
QZ_TR_EXPORT const char* tr_get_spool_dir_1(const char* pTracePath);
QZ_TR_EXPORT int tr_copy_file_1(const char* pSpoolDir, const char* pPath, int flag);

// Queries of a trace file.
QZ_TR_EXPORT int tr_open_query_1(const char* pPath, tr_query_t* pQuery);
QZ_TR_EXPORT int tr_query_pid_1(tr_query_t query, int* pPid);
QZ_TR_EXPORT int tr_close_query_1(tr_query_t query);

// Hooks for tests. The record hook sees every record written, with its text;
// it runs under the library's lock and must not trace.
typedef struct tr_test_record {
  const char* component;
  uint32_t trace_id;
  uint32_t category;
  const char* text;
} tr_test_record_t;
typedef void (*tr_test_record_hook_t)(const tr_test_record_t* pRecord, void* pUser);
QZ_TR_EXPORT void tr_test_set_record_hook(tr_test_record_hook_t hook, void* pUser);
QZ_TR_EXPORT void tr_test_set_spool_dir(const char* pDir);
// Result the next registration returns (0 by default; 35 accepted by callers).
QZ_TR_EXPORT void tr_test_set_register_result(int result);
// The registration hook runs at the start of every registration, on the
// registering thread and outside the library's lock (it may use the thread's
// error object, as a trace library that reports through it would).
typedef void (*tr_test_register_hook_t)(const char* pName, void* pUser);
QZ_TR_EXPORT void tr_test_set_register_hook(tr_test_register_hook_t hook, void* pUser);
// A level setting ("comp:cat=level,...") applied to each component as it
// registers, after its defaults, as a configured trace library would; null
// or "" stops it.
QZ_TR_EXPORT void tr_test_set_register_levels(const char* pSetting);
// 1 when the name is registered.
QZ_TR_EXPORT int tr_test_is_registered(const char* pName);

#ifdef __cplusplus
}
#endif
