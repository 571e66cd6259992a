// Debug and trace output of the group services client.
//
// The level (a bit mask of categories) comes from GSCL_DBGLVL ("0x..." hex,
// else decimal) on first use; GSCL_DBGFILE names a file that then receives
// the output instead of standard error. Lines are formatted into 2048 bytes
// and handed to an exchangeable receiver.
#pragma once

#include "GSLock.h"

// Categories.
#define GSCL_DBG_TRACEFN 0x80000000
#define GSCL_DBG_GENERAL 0x20000000
#define GSCL_DBG_DETAIL 0x10000000
#define GSCL_DBG_ERROR 0x08000000

typedef void (*GSDebugRtn)(int level, const char* text);

GSCL_EXPORT int GSDebugLevel();
// 1 when mask is 0 or shares a bit with the level.
GSCL_EXPORT int GSDebugging(int mask);
GSCL_EXPORT void GSSetDebugLevel(int level);
GSCL_EXPORT void GSdebugf(int level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
GSCL_EXPORT void GStracef(int level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// Each returns the receiver it replaces; null silences that output.
GSCL_EXPORT GSDebugRtn GSSetDebugRtn(GSDebugRtn rtn);
GSCL_EXPORT GSDebugRtn GSSetTraceRtn(GSDebugRtn rtn);
// The calling thread's current traced function, or null.
GSCL_EXPORT const char* GSTraceDebugName();

namespace kelvo_gscl {
// Closes the current debug file; opens path (truncated, 0600, no symlink
// followed) when given. A file that cannot be opened leaves standard error.
GSCL_EXPORT void gscl_set_debug_file(const char* path);
GSCL_EXPORT long HexStrToLong(const char* s);
GSCL_EXPORT char* LongToHexStr(long v, char* buf);
// 15 characters "Mon dd hh:mm:ss" of local time; buf holds at least 16.
GSCL_EXPORT char* getNowTimeStr(char* buf);
// Back to the state before first use (tests).
GSCL_EXPORT void gscl_debug_reset();
}  // namespace kelvo_gscl

namespace kelvo_gscl_V1 {
// Marks one traced function call: "Entering....\n" and "Leaving...\n".
class GSCL_EXPORT GSTraceFn {
 public:
  explicit GSTraceFn(const char* name);
  ~GSTraceFn();
  GSTraceFn(const GSTraceFn&) = delete;
  GSTraceFn& operator=(const GSTraceFn&) = delete;

 private:
  const char* last_trace_name;
};
}  // namespace kelvo_gscl_V1
