/*
 * Adds tracing, cluster identity, background initialization and status output to the CDaemon base.
 * Construction brings up tracing, reads the cluster information, derives the run and trace
 * directories and passes them to the base, and only then publishes the object in a global pointer.
 * A derived set-up step can run on its own thread: startInitThread launches it, and handleSVK
 * watches for its end and rethrows its failure in the calling thread. State sits in one heap
 * record, and the status string in it is guarded by the lock of the global RMRmcp object once that
 * object exists.
 */
#include "runtime/RMDaemon.h"

#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "errors/RMExceptions.h"
#include "control/RMRccp.h"
#include "control/RMRcp.h"
#include "control/RMRmcp.h"
#include "trace/RMTrace.h"
#include "qz_tr_ext.h"

namespace RMF_NS {

// Set as the last step of construction, so it never points to an object whose constructor failed.
RMDaemon* pRMDaemon = nullptr;

// Allocated zeroed, so a null thread or status string means there is none, and the debug flags
// start cleared.
struct RMDaemonData {
  void* pItsTrace;
  cu_cluster_info_t itsClusterInfo;
  RMInitThread* pItsInitThread;
  char* pItsStatusString;
  uint32_t itsUseClusterPath;
  char* pItsResourceManagerName;  // stored after the record
  timeval itsStartTime;
  // Bit 2 is switched by ALLOCS and NOALLOCS, bit 1 by MEMMAP and NOMEMMAP.
  uint32_t itsDebugInfo;
  uint32_t itsDebugListSize;
};

namespace {

// Every buffer passed to makeDirectories must have this size, since the function gets no length.
constexpr size_t kPathMax = 512;

struct DebugOption {
  const char* name;
  int operation;
};
// Names are compared exactly, so all-upper and all-lower spellings match but a mixed one such as
// "Allocs" does not. Operations 1 and 3 set a flag, 2 and 4 clear it.
const DebugOption debugOptionsList[] = {
    {"ALLOCS", 1},   {"MEMMAP", 3},   {"NOALLOCS", 2}, {"NOMEMMAP", 4},
    {"allocs", 1},   {"memmap", 3},   {"noallocs", 2}, {"nomemmap", 4},
};

void traceId(unsigned id) {
  kelvo_rmf::RMTraceWith([&](kelvo_base::CTraceComponent* c) {
    c->recordId(kelvo_rmf::RMF_TRACE_INFO, 1, id);
  });
}

// Turns a return code into an exception: RMProcessError supplies the text that RMOperError then
// carries together with the place and the call that failed.
[[noreturn]] void fail(const char* routine, int line, const char* call, int rc) {
  const char* qvdr = nullptr;
  kelvo_rmf::RMProcessError(rc, &qvdr, 1, routine, line, __FILE__);
  throw kelvo_rmf::RMOperError(routine, unsigned(line), __FILE__, qvdr, call, rc);
}

}  // namespace

// --- RMInitThread -----------------------------------------------------------------

RMInitThread::RMInitThread(unsigned int stackSize, char privateStack, unsigned int redZone,
                           int blockAsyncSigs)
    : CRunnable(stackSize, privateStack, redZone, blockAsyncSigs) {}

RMInitThread::~RMInitThread() {
  // The thread must have stopped before its error is released, because run() writes pItsError from
  // that thread.
  syncStop();
  if (pItsError != nullptr) cu_rel_error_1(pItsError);
}

// Gives the caller its own copy to release, or null if no error was kept. The copy stays valid
// after the thread object is deleted, which handleSVK depends on.
cu_error_t* RMInitThread::getError() {
  cu_error_t* dup = nullptr;
  if (pItsError != nullptr) cu_dup_error_1(pItsError, &dup);
  return dup;
}

void* RMInitThread::run(void* theRunData) {
  try {
    static_cast<RMDaemon*>(theRunData)->mainInitThread(itsUserParm);
  } catch (std::exception& e) {
    pItsError = kelvo_rmf::RMMapExceptionToError(e);
  }
  return nullptr;
}

// --- RMDaemon ------------------------------------------------------------------------

void RMDaemon::makeDirectories(const char* pClusterPart, const char* pRMName, char* pRunDir,
                               char* pTraceDir) {
  int t = snprintf(pTraceDir, kPathMax, "/var/qz/%s/log/mc/%s", pClusterPart, pRMName);
  int r = snprintf(pRunDir, kPathMax, "/var/qz/%s/run/mc/%s", pClusterPart, pRMName);
  // snprintf returns the length the full path needs, so 512 or more means that it was cut. The
  // longest path accepted has 511 characters.
  if (t < 0 || r < 0 || size_t(t) >= kPathMax || size_t(r) >= kPathMax) throw kelvo_rmf::RMPathTooLong();
}

// The destructor does not run when a constructor throws, so the two try blocks undo what was done
// so far: a failure in RMTraceInit frees the record only, and a later one also ends tracing. A
// null pRMName is treated as an empty name.
RMDaemon::RMDaemon(const char* pRMName, unsigned int traceSize, long workspaceAllowance,
                   const char* pDefaultTrace, const char* pDefaultLongTrace,
                   uint32_t useClusterPath)
    : CDaemon(1), pItsData(nullptr) {
  const char* name = pRMName != nullptr ? pRMName : "";
  size_t n = strlen(name);
  // One block holds the record and, right behind it, the name with its terminator, so a single
  // free releases both.
  auto* d = static_cast<RMDaemonData*>(calloc(1, sizeof(RMDaemonData) + n + 1));
  if (d == nullptr)
    throw kelvo_rmf::RMOperError("RMDaemon::RMDaemon", __LINE__, __FILE__, "malloc", ENOMEM);
  d->pItsResourceManagerName = reinterpret_cast<char*>(d + 1);
  memcpy(d->pItsResourceManagerName, name, n + 1);
  pItsData = d;
  try {
    RMTraceInit();
  } catch (...) {
    free(d);
    pItsData = nullptr;
    throw;
  }
  try {
    gettimeofday(&d->itsStartTime, nullptr);
    d->itsUseClusterPath = useClusterPath;
    cu_prepare_locale_1();
    setlocale(LC_ALL, "");
    cu_assume_utf8_1();
    cu_do_not_modify_utf8_1();
    int rc = cu_get_cluster_info_1(&d->itsClusterInfo);
    if (rc != 0) fail("RMDaemon::RMDaemon", __LINE__, "cu_get_cluster_info", rc);
    char run[kPathMax], trace[kPathMax];
    // Without the cluster path the fixed part "IW" replaces the cluster ID, so a manager called
    // "X" would trace to /var/qz/IW/log/mc/X.
    makeDirectories(useClusterPath != 0 ? d->itsClusterInfo.cu_cluster_ID : "IW", name, run, trace);
    init(run, trace, traceSize, workspaceAllowance, pDefaultTrace, pDefaultLongTrace);
  } catch (...) {
    free(d);
    pItsData = nullptr;
    RMTraceTerm();
    throw;
  }
  kelvo_rmf::RMTraceWith([&](kelvo_base::CTraceComponent* c) {
    if (c->getDetailLevel(kelvo_rmf::RMF_TRACE_INFO) >= 2) {
      // The lengths come from strlen, so null strings are replaced by empty ones first. At a lower
      // detail level only an id is recorded.
      const char* a = pDefaultTrace != nullptr ? pDefaultTrace : "";
      const char* b = pDefaultLongTrace != nullptr ? pDefaultLongTrace : "";
      c->recordData(kelvo_rmf::RMF_TRACE_INFO, 2, 0x254, 5u, name, unsigned(n + 1), &traceSize,
                    unsigned(sizeof traceSize), &workspaceAllowance,
                    unsigned(sizeof workspaceAllowance), a, unsigned(strlen(a) + 1), b,
                    unsigned(strlen(b) + 1));
    } else {
      c->recordId(kelvo_rmf::RMF_TRACE_INFO, 1, 0x253);
    }
  });
  pRMDaemon = this;
  traceId(0x255);
}

RMDaemon::~RMDaemon() {
  traceId(0x256);
  // Another daemon object may have been published since, and its pointer must be left alone.
  if (pRMDaemon == this) pRMDaemon = nullptr;
  if (pItsData != nullptr) {
    free(pItsData->pItsStatusString);
    // The thread's destructor stops it first, so this has to come before the record is freed. With
    // no thread it does nothing.
    delete pItsData->pItsInitThread;
    free(pItsData);
    pItsData = nullptr;
  }
  traceId(0x257);
  // Has to come last, as the trace calls above still need tracing.
  RMTraceTerm();
}

// Called on the init thread with the parameter given to startInitThread. This body has nothing to
// do.
void RMDaemon::mainInitThread(void*) {}

void RMDaemon::startInitThread(void* pParm) {
  // One init thread at a time: a finished one also blocks a new start until handleSVK has
  // collected it.
  if (pItsData->pItsInitThread != nullptr) return;
  auto* t = new RMInitThread(0, 0, 1, 0);
  // Set before start(), because run() reads it as soon as the thread is going.
  t->setUserParm(pParm);
  pItsData->pItsInitThread = t;
  try {
    t->start(this);
  } catch (...) {
    // Cleared as well as deleted, so that handleSVK and the destructor do not use a thread that
    // never started.
    pItsData->pItsInitThread = nullptr;
    delete t;
    throw;
  }
}

// Without an init thread this is the base call. With one, a timeout of 0 is served in slices of
// 10000, so that the end of the thread is noticed between them, while another timeout makes a
// single wait. A negative result therefore leads to another round for 0 and to -1 otherwise.
int RMDaemon::handleSVK(int timeout) {
  if (pItsData->pItsInitThread == nullptr) return CDaemon::handleSVK(timeout);
  int wait = timeout == 0 ? 10000 : timeout;
  int rc;
  for (;;) {
    RMInitThread* t = pItsData->pItsInitThread;
    if (t != nullptr && !t->getRunning()) {
      // Copied before the delete, since the thread's destructor releases the original. The
      // exception takes over the copy.
      cu_error_t* err = t->getError();
      delete t;
      pItsData->pItsInitThread = nullptr;
      // With the thread gone there is nothing left to watch, so the caller's own timeout applies
      // again.
      wait = timeout;
      if (err != nullptr) throw kelvo_base::CErrorException(err);
    }
    rc = CDaemon::handleSVK(wait);
    if (rc >= 0) break;
    if (timeout != 0) {
      rc = -1;
      break;
    }
  }
  // A request came in while initialization was still running, so the caller gets it only after
  // that has ended. The thread object stays, and a later call collects it and reports its error.
  if (pItsData->pItsInitThread != nullptr) {
    void* status = nullptr;
    pItsData->pItsInitThread->join(&status);
  }
  return rc;
}

void RMDaemon::refreshClusterInfo(const char* pRMName) {
  int rc = cu_get_cluster_info_1(&pItsData->itsClusterInfo);
  if (rc != 0) fail("RMDaemon::refreshClusterInfo", __LINE__, "cu_get_cluster_info", rc);
  // The directories depend on the cluster ID only when the cluster path is in use.
  if (pItsData->itsUseClusterPath == 0) return;
  char run[kPathMax], trace[kPathMax];
  // A path that is too long throws here, before any directory is switched.
  makeDirectories(pItsData->itsClusterInfo.cu_cluster_ID, pRMName != nullptr ? pRMName : "", run,
                  trace);
  switchDirectories(run, trace);
}

// Points into the stored cluster information, which refreshClusterInfo overwrites, so callers
// should not hold on to it.
const char* RMDaemon::getClusterId() { return pItsData->itsClusterInfo.cu_cluster_ID; }
const char* RMDaemon::getClusterName() { return pItsData->itsClusterInfo.cu_cluster_name; }
int RMDaemon::getNodeNumber() { return int(pItsData->itsClusterInfo.cu_node_number); }
uint32_t RMDaemon::getDebugInfo() { return pItsData->itsDebugInfo; }
uint32_t RMDaemon::getDebugListSize() { return pItsData->itsDebugListSize; }

void RMDaemon::getStatus() {
  RMRmcp* rmcp = __atomic_load_n(&pRMRmcp, __ATOMIC_ACQUIRE);
  if (rmcp == nullptr) {
    printShortStatus();
    printString("\n");
    return;
  }
  // Held over the whole output, so that setStatusString, which takes the same lock, cannot free
  // the string while it is printed.
  rmcp->lock();
  outputBasicStatus();
  outputStatusString();
  outputMemoryStatus();
  outputTraceLevel();
  rmcp->unlock();
}

void RMDaemon::outputBasicStatus() {
  RMRmcp* rmcp = __atomic_load_n(&pRMRmcp, __ATOMIC_ACQUIRE);
  if (rmcp == nullptr) return;
  const char* name = rmcp->getResourceManagerName();
  printString("Subsystem         : %s\n", name != nullptr ? name : "");
  printString("PID               : %d\n", int(getpid()));
  printString("Cluster Name      : %s\n", rmcp->getClusterName());
  printString("Node Number       : %d\n", rmcp->getNodeNumber());
  char buf[80];
  time_t t = pItsData->itsStartTime.tv_sec;
  tm local;
  // strftime returns 0 if the text does not fit, and then the line is left out.
  if (localtime_r(&t, &local) != nullptr && strftime(buf, sizeof buf, "%D %T", &local) > 0)
    printString("Daemon start time : %s\n\n", buf);
}

void RMDaemon::outputStatusString() {
  if (pItsData->pItsStatusString != nullptr)
    printString("Daemon State: %s\n\n", pItsData->pItsStatusString);
}

void RMDaemon::outputMemoryStatus() {}

void RMDaemon::outputTraceLevel() {
  uint32_t count = 0;
  tr_comp_info_t* comps = nullptr;
  // A failure here also skips the spooling part below.
  if (tr_get_current_trace_levels_1(&count, &comps) != 0) return;
  printString("Information about trace levels:\n");
  for (uint32_t i = 0; i < count; ++i) {
    const tr_comp_info_t& c = comps[i];
    printString("   %s ", c.name != nullptr ? c.name : "");
    for (uint32_t k = 0; k < c.category_count; ++k) {
      // Starts a new line after every six categories, before the 7th, the 13th and so on. The last
      // category ends the line itself.
      if (k > 0 && k % 6 == 0) printString("\n        ");
      printString("%s=%d%s", c.categories[k].name != nullptr ? c.categories[k].name : "",
                  int(c.categories[k].level), k + 1 < c.category_count ? " " : "\n");
    }
    if (c.category_count == 0) printString("\n");
  }
  // Must be released before the next query, which reuses count for the spooling entries.
  tr_release_comp_info_1(count, comps);
  tr_spool_info_t* spools = nullptr;
  if (tr_get_current_spooling_status_1(&count, &spools) != 0) return;
  if (count == 0) {
    printString("\nTrace file spooling: OFF\n\n");
  } else {
    printString("\nTrace file spooling: ON\n\n");
    // The precision limits each path to 512 characters, so a terminator within that length is not
    // required.
    for (uint32_t i = 0; i < count; ++i)
      printString("%.512s -> %.512s\n", spools[i].file, spools[i].destination);
    printString("\n");
  }
  tr_release_spool_info_1(count, spools);
}

void RMDaemon::outputResourceInfo() {
  RMRmcp* rmcp = __atomic_load_n(&pRMRmcp, __ATOMIC_ACQUIRE);
  if (rmcp == nullptr) return;
  // The callbacks capture nothing, so the daemon travels through the void pointer argument of both
  // enumerations.
  rmcp->enumerateRccps(
      [](void* pSelf, RMRccp* pRccp, int) {
        auto* self = static_cast<RMDaemon*>(pSelf);
        self->printString("Class Name(Id)    : %s(0x%02x) %s\n",
                          pRccp->getResourceClassName() != nullptr ? pRccp->getResourceClassName() : "",
                          unsigned(pRccp->getResourceClassId()),
                          pRccp->isBoundTo() ? "Bound" : "Not Bound");
        // Held while the resources of this class are listed and released before the callback
        // returns.
        pRccp->lock();
        pRccp->enumerateRcps(
            [](void* pArg, RMRcp* pRcp, int last) {
              auto* daemon = static_cast<RMDaemon*>(pArg);
              const qz_resource_handle_t* h = pRcp->getResourceHandle();
              daemon->printString(
                  "  Resource Handle : 0x%08x 0x%08x 0x%08x 0x%08x 0x%08x %s\n", h->qz_header,
                  h->qz_id.qz_id[0], h->qz_id.qz_id[1], h->qz_id.qz_id[2], h->qz_id.qz_id[3],
                  pRcp->isBoundTo() ? "Bound" : "NotBound");
              if (last) daemon->printString("\n");
              return 1;
            },
            self);
        pRccp->unlock();
        return 1;
      },
      this);
}

// Takes the RMRmcp lock if that object exists, as before then there is none to take. The old
// string is freed before the new one is formatted, so no argument may point into it. A null format
// just clears the status, and text beyond 4095 characters is cut.
void RMDaemon::setStatusString(const char* pFormat, ...) {
  RMRmcp* rmcp = __atomic_load_n(&pRMRmcp, __ATOMIC_ACQUIRE);
  if (rmcp != nullptr) rmcp->lock();
  free(pItsData->pItsStatusString);
  pItsData->pItsStatusString = nullptr;
  if (pFormat != nullptr) {
    char buf[4096];
    va_list ap;
    va_start(ap, pFormat);
    vsnprintf(buf, sizeof buf, pFormat, ap);
    va_end(ap);
    pItsData->pItsStatusString = strdup(buf);
  }
  if (rmcp != nullptr) rmcp->unlock();
}

// Reads a comma-separated list and always returns 0. "ALLOCS=0x10,NOMEMMAP" sets bit 2 with a list
// size of 16 and clears bit 1. Unknown names and pieces that are empty or longer than 79
// characters are skipped.
int RMDaemon::debugControl(char* pOptions) {
  if (pOptions == nullptr) return 0;
  const char* p = pOptions;
  while (*p != '\0') {
    const char* end = strchr(p, ',');
    size_t len = end != nullptr ? size_t(end - p) : strlen(p);
    if (len >= 1 && len <= 79) {
      char piece[80];
      // Works on a copy, so that cutting the piece at '=' leaves the caller's string unchanged.
      memcpy(piece, p, len);
      piece[len] = '\0';
      char* value = strchr(piece, '=');
      if (value != nullptr) *value++ = '\0';
      const DebugOption* o = nullptr;
      for (const DebugOption& d : debugOptionsList)
        if (strcmp(d.name, piece) == 0) o = &d;
      if (o != nullptr) {
        switch (o->operation) {
          case 1:
            pItsData->itsDebugInfo |= 2;
            // Base 0 accepts decimal, 0x and octal forms. Without a value the size goes back to 0,
            // whereas NOALLOCS leaves it as it is.
            pItsData->itsDebugListSize = value != nullptr ? uint32_t(strtoul(value, nullptr, 0)) : 0;
            break;
          case 2:
            pItsData->itsDebugInfo &= ~2u;
            break;
          case 3:
            pItsData->itsDebugInfo |= 1;
            break;
          case 4:
            pItsData->itsDebugInfo &= ~1u;
            break;
        }
      }
    }
    if (end == nullptr) break;
    p = end + 1;
  }
  return 0;
}

void RMDaemon::exitNoRestart(int code) {
  kelvo_rmf::RMTraceWith([&](kelvo_base::CTraceComponent* c) {
    c->recordInt32(kelvo_rmf::RMF_TRACE_INFO, 1, 0x3a6, code);
  });
  // Set before stopSvk, so that the flag is already in place when a stop request results from it.
  // The sleep then gives the stop 30 seconds before the process ends with the code.
  setIgnoreStopFlag(1);
  stopSvk(pItsData->pItsResourceManagerName);
  sleep(30);
  stopExecution(code);
  _exit(code);  // stopExecution ends the process on its first call
}

// Only asks for the stop and returns its result. Unlike exitNoRestart it neither waits nor ends
// the process.
int RMDaemon::stopNoRestart() {
  traceId(0x3a8);
  int rc = stopSvk(pItsData->pItsResourceManagerName);
  traceId(0x3a9);
  return rc;
}

}  // namespace RMF_NS
