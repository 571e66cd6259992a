// Debug lines of reliable messaging: to standard error with a time stamp,
// to a debug file, through a routine of the caller, or as records of the
// trace component "_PRM"; and the state dumps.
#pragma once

#include <stdarg.h>
#include <stdio.h>

#include "qzrm_defs.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*PrmDebugFn_t)(const char* format, va_list args);

// -1 until PRM_DBGLVL is read by the first debug call.
QZ_PRM_EXPORT extern int prm_trace_level;
QZ_PRM_EXPORT extern PrmDebugFn_t PRM_debugFunction;
QZ_PRM_EXPORT extern int use_trace_lib;
QZ_PRM_EXPORT extern FILE* PrmPrtFile;
QZ_PRM_EXPORT extern int PrmPrtDbg;
QZ_PRM_EXPORT extern int PrmPrtTime;
QZ_PRM_EXPORT extern int PrmPrtIcmp;
QZ_PRM_EXPORT extern int PrmPrtXmit;

QZ_PRM_EXPORT void prm_dbgf(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
QZ_PRM_EXPORT void prm_dbgf_notime(int level, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
QZ_PRM_EXPORT void pr_dbg(const char* format, ...) __attribute__((format(printf, 1, 2)));
QZ_PRM_EXPORT void pr_icmp(const char* format, ...) __attribute__((format(printf, 1, 2)));
QZ_PRM_EXPORT void pr_time(const char* format, ...) __attribute__((format(printf, 1, 2)));
QZ_PRM_EXPORT void pr_xmit(const char* format, ...) __attribute__((format(printf, 1, 2)));

QZ_PRM_EXPORT void PrmStartDebug(FILE* stream);
QZ_PRM_EXPORT void PrmStopDebug(void);
QZ_PRM_EXPORT void PrmSetDebugRoutine(PrmDebugFn_t fn);
QZ_PRM_EXPORT void PrmTraceOn(int level);
QZ_PRM_EXPORT void PrmTraceOff(void);
QZ_PRM_EXPORT void PrmUseTrace(int flag);
QZ_PRM_EXPORT void PrmDumpMsgPacket(const char* label, const void* pMsg, int flag);
QZ_PRM_EXPORT int PrmDumpState(int node);
QZ_PRM_EXPORT int PrmDumpAllState(int flag);

// The default output routine: time-stamped to standard error, and to the
// debug file when one is set.
QZ_PRM_EXPORT void PrmDefaultDebugFunction(const char* format, va_list args);

// Nesting depths of the protocol functions, shown by PrmDumpState.
typedef struct PrmDepths {
  int kick, send, mcast, again, giveup, xmit;
} PrmDepths_t;
QZ_PRM_EXPORT extern PrmDepths_t PrmDepth;

#ifdef __cplusplus
}
#endif
