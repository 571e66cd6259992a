// qel_trace_handler: the codec's levelled trace object.
//
// A handler carries a level word that switches nine levels (fine, finer,
// finest, config, severe, warning, info, method entry, method exit) and three
// ways out, tried in order: its buffer of TraceEntry records (unless the
// write-at-once bit is set), the callbacks of an outside logger, or standard
// error. Severe is always on. A null handler makes every trace call a no-op.
// A creator that passes a logger sets all nine callbacks before the first
// trace call. A handler holds no lock: calls on one handler must not overlap.
#pragma once

#include <stdint.h>

#include "util/qel_dictionary.h"
#include "util/qel_export.h"

QEL_C_BEGIN

// Level word bits.
enum {
  QEL_TRACE_FINE = 0x1000,
  QEL_TRACE_FINER = 0x2000,
  QEL_TRACE_FINEST = 0x4000,
  QEL_TRACE_CONFIG = 0x8000,
  QEL_TRACE_SEVERE = 0x10000,
  QEL_TRACE_WARNING = 0x20000,
  QEL_TRACE_INFO = 0x40000,
  QEL_TRACE_ENTERING = 0x80000,
  QEL_TRACE_EXITING = 0x100000,
  QEL_TRACE_WRITE_AT_ONCE = 0x1000000  // bypass the buffer
};

// Room of a handler's message formatting buffer.
#define QEL_TRACE_MESSAGE_SIZE 2000
// Room of a record's method name, terminator included.
#define QEL_TRACE_METHOD_SIZE 40

// One buffered trace.
typedef struct TraceEntry {
  uint32_t type;                            // the level's bit
  char methodName[QEL_TRACE_METHOD_SIZE];   // zero-ended, at most 39 kept
  char* msg;                                // owned copy of the message, or null
} TraceEntry;

// Callbacks into the outside logger.
typedef void (*qel_trace_method_fn)(void* env, void* logger, const char* className,
                                    const char* methodName);
typedef void (*qel_trace_msg_fn)(void* env, void* logger, const char* className,
                                 const char* methodName, const char* msg);

typedef struct qel_trace_handler {
  void* iv_logger;     // the outside logger, or null
  void* env;           // handed to the callbacks
  Dictionary* log;     // buffered TraceEntry records
  int32_t debug;       // the level word
  int32_t terse;       // kept for the callers
  int32_t sigact_set;  // 0
  qel_trace_method_fn WyxLog_entering;
  qel_trace_method_fn WyxLog_exiting;
  qel_trace_msg_fn WyxLog_fine;
  qel_trace_msg_fn WyxLog_finer;
  qel_trace_msg_fn WyxLog_finest;
  qel_trace_msg_fn WyxLog_config;
  qel_trace_msg_fn WyxLog_severe;
  qel_trace_msg_fn WyxLog_warning;
  qel_trace_msg_fn WyxLog_info;
  char message[QEL_TRACE_MESSAGE_SIZE];  // filled by callers before a message call
} qel_trace_handler;

// The class name passed to every callback and printed on standard error.
QEL_EXPORT extern const char* qel_dvsClassName;

// A new handler with an empty buffer; callbacks and message are left zero.
QEL_EXPORT qel_trace_handler* qel_createTraceHandler(void* logger, void* env, int32_t debug, int32_t terse);
// Releases the buffer, each record with it, and the handler (null is ignored).
QEL_EXPORT void qel_deleteTraceHandler(qel_trace_handler* handler);

// Method entry and exit (both on with QEL_TRACE_EXITING).
QEL_EXPORT void qel_trace_entering(qel_trace_handler* handler, const char* methodName);
QEL_EXPORT void qel_trace_exiting(qel_trace_handler* handler, const char* methodName);

// A message at one level.
QEL_EXPORT void qel_trace_fine(qel_trace_handler* handler, const char* methodName, const char* msg);
QEL_EXPORT void qel_trace_finer(qel_trace_handler* handler, const char* methodName, const char* msg);
QEL_EXPORT void qel_trace_finest(qel_trace_handler* handler, const char* methodName, const char* msg);
QEL_EXPORT void qel_trace_config(qel_trace_handler* handler, const char* methodName, const char* msg);
QEL_EXPORT void qel_trace_severe(qel_trace_handler* handler, const char* methodName, const char* msg);
QEL_EXPORT void qel_trace_warning(qel_trace_handler* handler, const char* methodName, const char* msg);
QEL_EXPORT void qel_trace_info(qel_trace_handler* handler, const char* methodName, const char* msg);

// Prints every buffered record to standard output.
QEL_EXPORT void qel_TraceHandlerShow(const qel_trace_handler* handler);

// A new record of the given level bit; the method name is cut to 39
// characters and the message (or null) copied.
QEL_EXPORT TraceEntry* qel_trace_create_entry(uint32_t type, const char* methodName, const char* msg);
// Releases a record and its message (null is ignored).
QEL_EXPORT void qel_trace_delete_entry(TraceEntry* entry);

// Hooks called at creation and deletion; they do nothing.
QEL_EXPORT void qel_setupCrashHandler(qel_trace_handler* handler);
QEL_EXPORT void qel_restoreCrashHandler(qel_trace_handler* handler);

QEL_C_END
