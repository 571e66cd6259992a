// Debug state, the standard writers and GSTraceFn.
#include "GSDebug.h"

#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "GSDebugState.h"

namespace kelvo_gscl {
// Read without the mutex on every debug call: a disabled category costs
// two atomic loads.
std::atomic<int> dbg_level{0};
// Written last with release after dbg_level; a reader whose acquire load sees 1 therefore also
// sees the level that goes with it.
std::atomic<int> dbg_inited{0};
}  // namespace kelvo_gscl

namespace {

using kelvo_gscl::dbg_inited;
using kelvo_gscl::dbg_level;

void std_debugf(int level, const char* text);
void std_tracef(int level, const char* text);

std::mutex g_dbg_mutex;  // guards the file and the first reading
FILE* debugout = nullptr;
// Atomic so that a receiver can be exchanged without the mutex; a call that has already loaded the
// old one may still run it after the exchange.
std::atomic<GSDebugRtn> g_debugf{std_debugf};
std::atomic<GSDebugRtn> g_tracef{std_tracef};

// Holds the caller's pointer, not a copy of the text, so a name given to GSTraceFn must live as
// long as that object.
thread_local const char* dbg_trace_name = nullptr;
thread_local int dbg_trace_indent = 0;

// The caller holds g_dbg_mutex. Each failure leaves debugout null, which sends the output to
// standard error through out_locked.
void open_debug_file_locked(const char* path) {
  if (debugout != nullptr) {
    fclose(debugout);
    debugout = nullptr;
  }
  if (path == nullptr || *path == '\0') return;
  // A regular file or nothing: a FIFO or device named here must not hold
  // the open, and with it every thread that traces behind the mutex. The
  // file is truncated only once it is known to be one.
  int fd = open(path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0600);
  if (fd < 0) return;
  struct stat st;
  int fl = -1;
  // The order matters: the type is checked before ftruncate may touch the content, and O_NONBLOCK,
  // wanted just for the open, is taken off last.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ftruncate(fd, 0) != 0 || (fl = fcntl(fd, F_GETFL)) < 0 ||
      fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) {
    close(fd);
    return;
  }
  debugout = fdopen(fd, "w");
  // After a successful fdopen the stream owns the descriptor and fclose ends both, so it is closed
  // here on failure alone.
  if (debugout == nullptr) close(fd);
}

// Tests the flag again under the mutex, because two threads can both find it 0 in GSDebugLevel;
// the second must not reopen, and so truncate, the file.
void init_locked() {
  if (dbg_inited.load(std::memory_order_acquire)) return;
  const char* lvl = getenv("GSCL_DBGLVL");
  if (lvl != nullptr) dbg_level.store(static_cast<int>(kelvo_gscl::HexStrToLong(lvl)));
  open_debug_file_locked(getenv("GSCL_DBGFILE"));
  dbg_inited.store(1, std::memory_order_release);
}

FILE* out_locked() { return debugout != nullptr ? debugout : stderr; }

void thread_str(char* buf) {
  kelvo_gscl::LongToHexStr(static_cast<long>(pthread_self()), buf);
}

void std_debugf(int, const char* text) {
  char now[32], tid[32];
  kelvo_gscl::getNowTimeStr(now);
  thread_str(tid);
  std::lock_guard<std::mutex> g(g_dbg_mutex);
  FILE* f = out_locked();
  fprintf(f, "%s TID=%s ", now, tid);
  if (dbg_trace_name != nullptr) {
    // Depth 2 gives two spaces, the separating space and the name; a depth of 45 is drawn as 30.
    int indent = dbg_trace_indent > 30 ? 30 : dbg_trace_indent;
    fprintf(f, "%*s %s:", indent, "", dbg_trace_name);
  }
  fputs(text, f);
  fflush(f);
}

void std_tracef(int, const char* text) {
  char now[32], tid[32];
  kelvo_gscl::getNowTimeStr(now);
  thread_str(tid);
  std::lock_guard<std::mutex> g(g_dbg_mutex);
  FILE* f = out_locked();
  fprintf(f, "%s TID=%s TRC_GSCL %s", now, tid, text);
  fflush(f);
}

// Runs the receiver without g_dbg_mutex, which the standard writers lock themselves; a trace call
// made while holding it would deadlock. Text beyond 2047 characters is cut.
void emit(GSDebugRtn rtn, int level, const char* fmt, va_list ap) {
  if (rtn == nullptr || !GSDebugging(level)) return;
  char buf[2048];
  vsnprintf(buf, sizeof buf, fmt, ap);
  rtn(level, buf);
}

}  // namespace

int GSDebugLevel() {
  if (!dbg_inited.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> g(g_dbg_mutex);
    init_locked();
  }
  return dbg_level.load(std::memory_order_relaxed);
}

int GSDebugging(int mask) {
  int level = GSDebugLevel();
  return (mask == 0 || (mask & level) != 0) ? 1 : 0;
}

// Setting the flag as well keeps a later first use from replacing this level with the one from the
// environment.
void GSSetDebugLevel(int level) {
  std::lock_guard<std::mutex> g(g_dbg_mutex);
  dbg_level.store(level);
  dbg_inited.store(1, std::memory_order_release);
}

void GSdebugf(int level, const char* fmt, ...) {
  GSDebugRtn rtn = g_debugf.load(std::memory_order_acquire);
  va_list ap;
  va_start(ap, fmt);
  emit(rtn, level, fmt, ap);
  va_end(ap);
}

void GStracef(int level, const char* fmt, ...) {
  GSDebugRtn rtn = g_tracef.load(std::memory_order_acquire);
  va_list ap;
  va_start(ap, fmt);
  emit(rtn, level, fmt, ap);
  va_end(ap);
}

GSDebugRtn GSSetDebugRtn(GSDebugRtn rtn) { return g_debugf.exchange(rtn); }

GSDebugRtn GSSetTraceRtn(GSDebugRtn rtn) { return g_tracef.exchange(rtn); }

const char* GSTraceDebugName() { return dbg_trace_name; }

namespace kelvo_gscl {

void gscl_set_debug_file(const char* path) {
  std::lock_guard<std::mutex> g(g_dbg_mutex);
  open_debug_file_locked(path);
}

long HexStrToLong(const char* s) {
  if (s == nullptr) return 0;
  // Unsigned conversion keeps the top bit of a mask such as 0x80000000 even where long has 32
  // bits. Without the prefix the text is decimal: "010" gives 10, and text with no leading number
  // gives 0.
  if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) return static_cast<long>(strtoul(s + 2, nullptr, 16));
  return strtol(s, nullptr, 10);
}

char* LongToHexStr(long v, char* buf) {
  // Needs up to 19 bytes with a 64-bit long: the prefix, 16 digits and the terminator. Negative
  // values appear as their unsigned bit pattern.
  sprintf(buf, "0x%lx", static_cast<unsigned long>(v));
  return buf;
}

char* getNowTimeStr(char* buf) {
  time_t now = time(nullptr);
  struct tm tmv;
  char full[32];
  localtime_r(&now, &tmv);
  asctime_r(&tmv, full);
  // From "Wed Jun 30 21:49:08 1993" this skips the weekday and its space and keeps "Jun 30
  // 21:49:08".
  memcpy(buf, full + 4, 15);
  buf[15] = '\0';
  return buf;
}

void gscl_debug_reset() {
  std::lock_guard<std::mutex> g(g_dbg_mutex);
  if (debugout != nullptr) fclose(debugout);
  debugout = nullptr;
  dbg_level.store(0);
  dbg_inited.store(0);
  g_debugf.store(std_debugf);
  g_tracef.store(std_tracef);
}

}  // namespace kelvo_gscl

namespace kelvo_gscl_V1 {

// The outer name is saved before it is replaced, so nested objects form a stack per thread and
// must end in reverse order on the thread that made them.
GSTraceFn::GSTraceFn(const char* name) : last_trace_name(dbg_trace_name) {
  ++dbg_trace_indent;
  dbg_trace_name = name;
  GSdebugf(static_cast<int>(GSCL_DBG_TRACEFN), "Entering....\n");
}

GSTraceFn::~GSTraceFn() {
  // Written before the name and depth are restored, so that the line carries the same name and
  // indent as its "Entering" line.
  GSdebugf(static_cast<int>(GSCL_DBG_TRACEFN), "Leaving...\n");
  --dbg_trace_indent;
  dbg_trace_name = last_trace_name;
}

}  // namespace kelvo_gscl_V1
