// The automation host's callbacks imported by the engine, and the hooks with
// which tests observe them.
//
// The stand-in keeps the text of every trace line it receives, in order, with
// its category and level, until a test clears them.
#pragma once

#include "util/qel_export.h"

QEL_C_BEGIN

// One trace line from the engine: category, detail level and text.
QEL_EXPORT void vorla_daemon_zandu_trace(unsigned int category, unsigned int level, const char* text);

// History trace lines: a message (record number, resource text or none,
// message text). The stand-in keeps each as a line "record|text1|text2",
// with its category and level, apart from the plain trace lines.
QEL_EXPORT void vorla_daemon_zandu_trace_temps(unsigned int category, unsigned int level, unsigned int record,
                                               const char* text1, const char* text2);
// vorla_daemon_zandu_trace_temp (below) adds its "template=value" line too.
// Test hooks of the history trace: the number of lines kept, line i (null
// beyond the last) and forgetting them (qel_host_trace_clear forgets them
// too).
QEL_EXPORT unsigned int qel_host_history_trace_count(void);
QEL_EXPORT const char* qel_host_history_trace_line(unsigned int i, unsigned int* category, unsigned int* level);
QEL_EXPORT void qel_host_history_trace_clear(void);
// Whether history trace lines are kept at all (1 when the program starts);
// a host that never reads them saves their memory.
QEL_EXPORT void qel_host_history_trace_keep(int keep);

// The host learns of a request on a resource it manages: its object (as the
// engine read it from the resource's "config/pointer"), the request's
// priority, order id, source id and the kind of notice. The stand-in accepts
// only objects it registered; any other value is traced and ignored.
QEL_EXPORT int VORLA_notifyNewRequest(void* pHost, unsigned int uPriority, unsigned int uOrderId,
                                      const char* szSourceId, unsigned int uKind);

// Test hooks of the notification: registering and forgetting host objects,
// the number of notices accepted since the last clear and the last one's
// arguments (its source id text kept by the stand-in).
QEL_EXPORT void qel_host_register_object(void* pHost);
QEL_EXPORT void qel_host_unregister_object(void* pHost);
QEL_EXPORT unsigned int qel_host_notify_count(void);
QEL_EXPORT void qel_host_last_notify(void** ppHost, unsigned int* puPriority, unsigned int* puOrderId,
                                     const char** pszSourceId, unsigned int* puKind);
QEL_EXPORT void qel_host_notify_clear(void);

// The host receives one externalized events data vector (it begins with the
// data-vector prefix, whose third word is the total length). The pointer is
// valid only during the call; the engine uses no result. The stand-in keeps
// a copy of each vector (at most 16 MiB of it) and calls the test hook.
QEL_EXPORT int publish_events(const void* pData);

// Test hooks of publish_events: the number of vectors received since the
// last clear, the copy of vector i (null beyond the last) with its length in
// bytes, forgetting them, and a function called with each vector as it comes
// (none to stop).
QEL_EXPORT unsigned int qel_host_events_count(void);
QEL_EXPORT const void* qel_host_events_data(unsigned int i, unsigned int* puLength);
QEL_EXPORT void qel_host_events_clear(void);
QEL_EXPORT void qel_host_set_events_hook(void (*hook)(const void* pData, void* pHookData), void* pHookData);

// Test hooks: the number of lines kept, line i (null beyond the last) with
// its category and level, and forgetting them all. keep = 0 stops keeping
// lines (they are counted only).
QEL_EXPORT unsigned int qel_host_trace_count(void);
QEL_EXPORT const char* qel_host_trace_line(unsigned int i, unsigned int* category, unsigned int* level);
QEL_EXPORT void qel_host_trace_clear(void);
QEL_EXPORT void qel_host_trace_keep(int keep);

// One numbered trace record from the engine: category, detail level, trace
// template number and value (the host owns the templates' texts).
QEL_EXPORT void vorla_daemon_zandu_trace_temp(unsigned int category, unsigned int level, unsigned int uTemplate,
                                              unsigned int uValue);

// Test hooks of the numbered records: the number kept since the last clear,
// record i (0 beyond the last), forgetting them, and a function called with
// each record as it comes (none to stop). The stand-in keeps every record,
// from any thread, under its own mutex.
QEL_EXPORT unsigned int qel_host_temp_count(void);
QEL_EXPORT int qel_host_temp_record(unsigned int i, unsigned int* category, unsigned int* level,
                                    unsigned int* puTemplate, unsigned int* puValue);
QEL_EXPORT void qel_host_temp_clear(void);
QEL_EXPORT void qel_host_set_temp_hook(void (*hook)(unsigned int category, unsigned int level,
                                                    unsigned int uTemplate, unsigned int uValue));

QEL_C_END
