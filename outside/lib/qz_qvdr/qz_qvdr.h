// First-failure data capture stand-in: error templates with typed details,
// the system-log text of a template and the recording of one error.
//
// A recorded error is one text line: appended to the log file a test names
// (fc_test_set_log_file), else written with syslog(3). Detail data is read
// only within the length given.
#pragma once

#include <nl_types.h>
#include <stddef.h>
#include <stdint.h>

#define QZ_QVDR_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

enum {
  FC_ERROR_DETAIL_HEX = 0,
  FC_ERROR_DETAIL_DEC = 1,
  FC_ERROR_DETAIL_ALPHA = 2
};

// One detail of a template: its bytes in the detail data, its label and how
// its value prints.
typedef struct fc_err_detail {
  uint32_t fc_detail_len;
  int32_t fc_detail_set;
  int32_t fc_detail_msg;
  const char* fc_detail_label;
  int32_t fc_detail_type;
} fc_err_detail_t;

// One error template: identifier, label, description (catalog set and
// number, default text) and its details in the order of the detail data.
typedef struct fc_err_tbl {
  uint32_t fc_err_id;
  const char* fc_err_label;
  int32_t fc_desc_set;
  int32_t fc_desc_msg;
  const char* fc_desc_default;
  int32_t fc_detail_count;
  const fc_err_detail_t* fc_details;
} fc_err_tbl_t;

// Receives the identifier of a recorded error.
typedef char fc_eid_t[43];

// Writes the system-log text of the template into pBuffer (bufferSize bytes,
// always terminated): its description, then each detail's label and value.
// Catalog texts replace the defaults where catd holds them. Returns 0, or -1
// without a template or buffer.
QZ_QVDR_EXPORT int fc_mk_syslog_msg_1(const fc_err_tbl_t* pTemplate, const void* pDetail,
                                      int detailLength, char* pBuffer, int bufferSize,
                                      nl_catd catd);

// Records one error; fills pEid with its identifier. Returns 0, or -1 when
// the record could not be written.
QZ_QVDR_EXPORT int fc_log_error_1(char* pEid, int reserved1, const char* pComponent,
                                  const char* pProduct, const char* pFile, const char* pVersion,
                                  int line, int reserved2, int logEvent, uint32_t errorId,
                                  const void* pDetail, int detailLength,
                                  const char* pDetailFile, const char* pMessage);

// Hooks for tests: records go to this file from now on (null: syslog); the
// number of fc_log_error_1 calls so far.
QZ_QVDR_EXPORT void fc_test_set_log_file(const char* pPath);
QZ_QVDR_EXPORT unsigned fc_test_log_calls(void);

#ifdef __cplusplus
}
#endif
