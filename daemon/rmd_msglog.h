// Message logging of the recovery daemon: its catalog, the table of its
// logged error templates, the default texts of its message set 1, and the
// recording of an error template with its detail data.
//
// Every function here returns at once while doSysMsgLogging is false. An
// err_idx outside the error table records nothing. The flag and the catalog
// handle are written once at start-up, before any logging.
#pragma once

#include <nl_types.h>

#include "qz_qvdr.h"

#define RMD_EXPORT __attribute__((visibility("default")))

#define RMD_CATALOG "Vantor.ZovazodiRU.cat"
#define RMD_MSG_SET 1    // the daemon's numbered messages
#define RMD_DESC_SET 2   // descriptions and detail labels of the templates
#define RMD_ERR_TBL_SIZE 36
#define RMD_MSG_COUNT 193  // numbers 1 to 192 are valid; 0 is reserved
#define RMD_MSG_BUFFER 946
#define RMD_DETAIL_BUFFER 1012
#define RMD_DETAIL_PAIRS 15

// Type codes of log_sysmsg2's (type, value) pairs; -1 ends the list.
enum { RMD_DETAIL_INT = 0, RMD_DETAIL_LONG = 1, RMD_DETAIL_DOUBLE = 2, RMD_DETAIL_TEXT = 3 };

#ifdef __cplusplus
extern "C" {
#endif

RMD_EXPORT extern nl_catd rmd_catd;  // (nl_catd)-1 until open_catfile succeeds
RMD_EXPORT extern bool doSysMsgLogging;
RMD_EXPORT extern const fc_err_tbl_t ZovazodiRU_err_tbl[RMD_ERR_TBL_SIZE];
RMD_EXPORT extern const char* const cu_mesgtbl_ZovazodiRU_set[RMD_MSG_COUNT];
RMD_EXPORT extern const char cu_badid_ZovazodiRU_set[];

// Opens the catalog through the locale-dependent lookup into rmd_catd.
RMD_EXPORT nl_catd open_catfile(void);
// Records row err_idx with a text formatted from fmt.
RMD_EXPORT void log_message(int err_idx, const char* file, int line, const char* vers, int log_event,
                            void* detail_data, int detail_data_len, const char* detail_data_file,
                            const char* fmt, ...) __attribute__((format(printf, 9, 10)));
// Records row err_idx with its catalog-built text and the given detail data.
RMD_EXPORT void log_sysmsg(int err_idx, const char* file, int line, const char* vers, int log_event,
                           void* detail_data, int detail_data_len, const char* detail_data_file);
// As log_sysmsg, with the detail data packed from (type, value) pairs.
RMD_EXPORT void log_sysmsg2(int err_idx, const char* file, int line, const char* vers, int log_event,
                            ...);

#ifdef __cplusplus
}
#endif
