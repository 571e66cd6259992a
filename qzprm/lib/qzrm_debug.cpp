// Debug lines, trace records of "_PRM" and the state dumps.
#include "qzrm_debug.h"

#include <arpa/inet.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>
#include <time.h>

#include "qz_cu_net.h"
#include "qz_tr.h"
#include "qzrm_cb.h"

extern "C" {

// Routes debug text to standard error, a debug file, a caller's routine or trace records, and
// prints state dumps through the same path. Callers enter through the printf-like functions; the
// level and the print switches below decide whether a line is dropped and where it goes. The level
// is taken from the environment on first use unless PrmTraceOn or PrmTraceOff has set it before.
// The dumps read the node tables, the work queue and the statistics without changing them, and
// print at level 0.
int prm_trace_level = -1;
PrmDebugFn_t PRM_debugFunction = PrmDefaultDebugFunction;
int use_trace_lib = 0;
FILE* PrmPrtFile = nullptr;
int PrmPrtDbg = 0;
int PrmPrtTime = 0;
int PrmPrtIcmp = 0;
int PrmPrtXmit = 0;
PrmDepths_t PrmDepth;

}  // extern "C"

namespace {

const char kComponent[] = "_PRM";
unsigned char g_detail[1];
// Filled by PrmUseTrace once registration yields a handle array. While it is null, traceRecord
// passes a null handle, and each PrmUseTrace call with a nonzero flag tries to register again.
void* g_handles = nullptr;
char g_category[] = "Info";

// Resolves -1 to a real level by reading PRM_DBGLVL once. "5x" gives 5, because strtol stops at
// the x; "abc", "-3", "1001" and an unset variable all give 0.
int level() {
  if (prm_trace_level == -1) {
    const char* v = getenv("PRM_DBGLVL");
    long n = 0;
    if (v != nullptr) {
      char* end = nullptr;
      n = strtol(v, &end, 10);
      if (end == v || n < 0 || n > 1000) n = 0;
    }
    // Storing even a 0 replaces the -1, so the environment is not read again until PrmTraceOn(-1).
    prm_trace_level = static_cast<int>(n);
    if (prm_trace_level > 0) fprintf(stderr, "PRM enables debugging with level=%d.\n", prm_trace_level);
  }
  return prm_trace_level;
}

// The time stamp, in one static buffer (the library has one thread).
const char* stamp() {
  // Each call overwrites this buffer, so the result must be printed before the next call.
  static char buf[64];
  struct timeval tv;
  cu_gettimeofday_1(&tv);
  time_t t = tv.tv_sec;
  struct tm tmv;
  localtime_r(&t, &tmv);
  // tm_mon counts from 0, hence the + 1: January is stored as 0 and printed as 01.
  snprintf(buf, sizeof buf, "%2.2u/%2.2u %2.2u:%2.2u:%2.2u, %u us", unsigned(tmv.tm_mon + 1),
           unsigned(tmv.tm_mday), unsigned(tmv.tm_hour), unsigned(tmv.tm_min), unsigned(tmv.tm_sec),
           unsigned(tv.tv_usec));
  return buf;
}

void traceRecord(const char* format, va_list ap) {
  // Only one category is registered, so its handle is element 0 of the array.
  void* h = g_handles != nullptr ? static_cast<void**>(g_handles)[0] : nullptr;
  tr_ms_record_vfmt_string_1(kComponent, 0, h, format, ap);
}

// Uses up ap, as plain does. A caller that prints the same arguments twice needs a va_copy made
// before the first print.
void stamped(FILE* f, const char* format, va_list ap) {
  fprintf(f, "%s PRM: ", stamp());
  vfprintf(f, format, ap);
  fflush(f);
}

void plain(FILE* f, const char* format, va_list ap) {
  vfprintf(f, format, ap);
  fflush(f);
}

void leveled(int lvl, const char* format, va_list ap) {
  // A level 0 line passes even when the level is 0, which is how the state dumps appear with
  // debugging off.
  if (lvl > level()) return;
  if (use_trace_lib)
    traceRecord(format, ap);
  else
    PRM_debugFunction(format, ap);
}

// A print switch on: the line without a time stamp to the debug file or
// standard error; off: as a debug line above the given level.
void switched(int on, int above, const char* format, va_list ap) {
  if (on) {
    plain(PrmPrtFile != nullptr ? PrmPrtFile : stderr, format, ap);
    return;
  }
  // With above = 2, as pr_time passes it, level 3 or higher lets the line through as a level 3
  // line, and level 2 drops it.
  if (level() > above) leveled(above + 1, format, ap);
}

// Splits the time left until a deadline into seconds and microseconds, measured from the cached
// PrmNowTime. With now at 10 s 900000 us and a deadline of 12 s 100000 us, d is 1200000, giving 1
// s and 200000 us. A deadline already past gives 0 and 0.
long remaining(long sec, long usec, long* pUsec) {
  long d = (sec - PrmNowTime.tv_sec) * 1000000L + (usec - PrmNowTime.tv_usec);
  if (d < 0) d = 0;
  *pUsec = d % 1000000L;
  return d / 1000000L;
}

}  // namespace

extern "C" {

void PrmDefaultDebugFunction(const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  stamped(stderr, format, args);
  if (PrmPrtFile != nullptr) stamped(PrmPrtFile, format, copy);
  va_end(copy);
}

void prm_dbgf(int lvl, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  leveled(lvl, format, ap);
  va_end(ap);
}

// Writes directly, so neither PRM_debugFunction nor the trace component sees these lines. The file
// copy also needs PrmPrtDbg to be on.
void prm_dbgf_notime(int lvl, const char* format, ...) {
  if (lvl > level()) return;
  va_list ap;
  va_start(ap, format);
  va_list copy;
  va_copy(copy, ap);
  plain(stderr, format, ap);
  if (PrmPrtDbg && PrmPrtFile != nullptr) plain(PrmPrtFile, format, copy);
  va_end(copy);
  va_end(ap);
}

void pr_dbg(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  // With the switch on, the level is not consulted and the line goes to one place: the file if
  // set, otherwise standard error.
  if (PrmPrtDbg) {
    stamped(PrmPrtFile != nullptr ? PrmPrtFile : stderr, format, ap);
  } else if (!use_trace_lib || level() > 3) {
    // Without the trace library level 1 is enough to get here; with it, the level must be above 3
    // before a record is written.
    leveled(1, format, ap);
  }
  va_end(ap);
}

void pr_icmp(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  switched(PrmPrtIcmp, 1, format, ap);
  va_end(ap);
}

void pr_time(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  switched(PrmPrtTime, 2, format, ap);
  va_end(ap);
}

void pr_xmit(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  switched(PrmPrtXmit, 3, format, ap);
  va_end(ap);
}

// A null stream turns the three switches off. PrmPrtXmit is cleared either way, so transmit lines
// must be enabled by setting it after this call. The stream is never closed here, so closing it
// stays with the caller.
void PrmStartDebug(FILE* stream) {
  PrmPrtFile = stream;
  int on = stream != nullptr;
  PrmPrtDbg = PrmPrtTime = PrmPrtIcmp = on;
  PrmPrtXmit = 0;
}

void PrmStopDebug(void) { PrmStartDebug(nullptr); }

void PrmSetDebugRoutine(PrmDebugFn_t fn) {
  // Null restores the default, so leveled can call the pointer without a test.
  PRM_debugFunction = fn != nullptr ? fn : PrmDefaultDebugFunction;
}

void PrmTraceOn(int lvl) {
  if (lvl >= 1) {
    prm_trace_level = lvl;
    prm_dbgf(0, "PrmMessages count=%d\n", PrmMessages());
    if (lvl > 4) PrmDumpAllState(1);
  } else if (lvl == -1) {
    prm_trace_level = -1;
  } else {
    prm_trace_level = 0;
  }
}

void PrmTraceOff(void) { prm_trace_level = 0; }

void PrmUseTrace(int flag) {
  use_trace_lib = flag;
  if (flag && g_handles == nullptr) {
    static const tr_category_description_t cats[1] = {{0, g_category, 1, 0}};
    void* handles = nullptr;
    int rc = tr_ms_register_component_1(kComponent, g_detail, cats, 1, &handles);
    // TR_ALREADY counts as success, so a component registered earlier can still supply its
    // handles.
    if (rc == TR_OK || rc == TR_ALREADY) g_handles = handles;
  }
}

void PrmDumpMsgPacket(const char*, const void*, int) {}

int PrmDumpState(int node) {
  PrmNodeCB_t* cb = PrmGetNodeCB(node);
  if (cb == nullptr) {
    PrmErrno = EINVAL;
    return -1;
  }
  char addr[INET6_ADDRSTRLEN] = "";
  if (cb->Sinaddr.type == PRM_IPV6)
    inet_ntop(AF_INET6, &cb->Sinaddr.u.sin6.sin6_addr, addr, sizeof addr);
  else
    inet_ntop(AF_INET, &cb->Sinaddr.u.sin.sin_addr, addr, sizeof addr);
  prm_dbgf(0, "State variables for Node %d:\n", node);
  prm_dbgf(0, "... State       = %d\t... Messages sent = %u\n", cb->State, cb->Count[PRM_COUNT_SENT]);
  prm_dbgf(0, "... ConnNbr     = %d\t... Timeout 1     = %u\n", cb->ConnNbr, cb->Count[PRM_COUNT_TIMEOUT_1]);
  prm_dbgf(0, "... SndNxt      = %u\t... Timeout 2     = %u\n", cb->SndNxt, cb->Count[PRM_COUNT_TIMEOUT_2]);
  prm_dbgf(0, "... RcvNxt      = %u\t... Timeout 3     = %u\n", cb->RcvNxt, cb->Count[PRM_COUNT_TIMEOUT_3]);
  prm_dbgf(0, "... SndUna      = %u\t... Timeout 4     = %u\n", cb->SndUna, cb->Count[PRM_COUNT_TIMEOUT_4]);
  prm_dbgf(0, "... PresumedNxt = %u\t... Retry Limit   = %u\n", cb->PresumedNxt, cb->Count[PRM_COUNT_RETRY_LIMIT]);
  prm_dbgf(0, "... Unreachable = %d\t... Unreachable   = %u\n", cb->Unreachable, cb->Count[PRM_COUNT_UNREACHABLE]);
  prm_dbgf(0, "... Destination = %s\t... Refused       = %u\n", addr, cb->Count[PRM_COUNT_REFUSED]);
  prm_dbgf(0, "... IPSrcRtLen  = %d\n", cb->IPSrcRtLen);
  if (cb->IPSrcRtLen > 4) {
    // Limits the dump to the array size; the loop then prints whole 4-byte words only. A length of
    // 10 prints offsets 0 and 4 and leaves out the last two bytes.
    int len = cb->IPSrcRtLen < PRM_SRCRT_SIZE ? cb->IPSrcRtLen : PRM_SRCRT_SIZE;
    for (int off = 0; off + 4 <= len; off += 4) {
      uint32_t w;
      memcpy(&w, cb->IPSrcRt + off, 4);
      prm_dbgf(0, "...   0x%08x\n", w);
    }
  }
  prm_dbgf(0, "+++ Error counts = state %d seq %d conn %d data %d dataack %d sync %d synack %d\n",
           cb->BadStateCnt, cb->BadSeqCnt, cb->BadConnCnt, cb->BadDATACnt, cb->BadDATAACKCnt,
           cb->BadSYNCnt, cb->BadSYNACKCnt);
  prm_dbgf(0, "+++ Depth counts = kick %d send %d mcast %d again %d giveup %d xmit %d\n", PrmDepth.kick,
           PrmDepth.send, PrmDepth.mcast, PrmDepth.again, PrmDepth.giveup, PrmDepth.xmit);
  prm_dbgf(0, "... Sec/Xmitted = %d\t... Sec/RecvGood     = %d\n", cb->N_SecXmitted, cb->N_SecRecvGood);
  prm_dbgf(0, "+++ SecRecvFailed = %d\n", PrmCb.N_SecRecvFailed);
  return 0;
}

// A zero flag only counts the active nodes; a nonzero one also dumps each of them. The work queue
// and the statistics are printed in both cases.
int PrmDumpAllState(int flag) {
  int active = 0;
  if (PrmClusterMode & PRM_CLUSTER_MODE) {
    for (int i = 0; i < PRM_NUM_NODES; ++i) {
      if (PrmNodeData[i].NodeCB.State != NotInSync) {
        ++active;
        if (flag) PrmDumpState(i);
      }
    }
  }
  int queued = 0;
  // Management-domain peers are linked here through their Base block too, so this count can exceed
  // the active count, which covers only PrmNodeData.
  for (const PrmNodeCB_t* n = PrmWorkQ.head; n != nullptr; n = n->next) {
    ++queued;
    const PrmSendWindow_t& w = n->PrmSendWindow;
    long usec = 0;
    long sec = remaining(w.NextTime.tv_sec, w.NextTime.tv_usec, &usec);
    prm_dbgf(0, "Destination node %d, %d queued, retried %d, timedout %d, next retry in %d sec, %d usecs\n",
             n->Node, w.Count, w.Retries, w.Timeouts, static_cast<int>(sec), static_cast<int>(usec));
    // PrmMsg points to a slot, not to a message, so both the pointer and the slot's content can be
    // null.
    const PrmMsg_t* m = (w.Count > 0 && w.PrmMsg != nullptr) ? *w.PrmMsg : nullptr;
    if (m != nullptr)
      prm_dbgf(0, "  AppHandle=0x%x ApiUsed=%d UseCnt=%d HostDown=%d Purged=%d MsgTypeMask=0x%x\n",
               static_cast<unsigned>(m->ApplHandle), m->ApiUsed, m->UseCnt, m->HostDown, m->Purged,
               m->MsgTypeMask);
  }
  prm_dbgf(0, "Total number of active nodes=%d, number of nodes on work queue=%d\n", active, queued);
  const PRM_statistics_t& s = PRM_statistics;
  prm_dbgf(0, "\tsendmsg() calls=%u\terrors=%u\tbytes=%u\n", s.PRMsendmsgCalls, s.PRMsendmsgErrors,
           s.PRMsendmsgBytes);
  prm_dbgf(0, "\trecvmsg() calls=%u\terrors=%u\tbytes=%u\n", s.PRMrecvmsgCalls, s.PRMrecvmsgErrors,
           s.PRMrecvmsgBytes);
  prm_dbgf(0, "\tretried SYN=%d\tretried DATA=%u\n", s.PRMretriedSyn, s.PRMretriedData);
  return 0;
}

}  // extern "C"
