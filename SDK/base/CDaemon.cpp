#include "CDaemon.h"

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include "CDaemonData.h"
#include "CException.h"
#include "CSavedSignals.h"
#include "CTraceManager.h"
#include "WorkspaceFiles.h"
#include "dae.h"
#include "qz_tr.h"
#include "svk.h"

namespace kelvo_base {

CDaemon* CDaemon::pCDaemon = nullptr;

namespace {

// Trace points of the daemon object (component "_SDK").
enum : unsigned {
  kTrInit = 7,
  kTrStopNormal = 9,
  kTrStopForce = 10,
  kTrTraceOn = 12,
  kTrTraceOnLong = 13,
  kTrTraceOff = 14,
  kTrRefresh = 15,
  kTrStatus = 16,
  kTrOtherRequest = 17,
  kTrTraceLevels = 18,
  kTrWaitFailed = 86,
  kTrTimedOut = 87,
  kTrExitNormal = 88,
  kTrExitCancel = 89,
  kTrExitForce = 90,
  kTrStopExecution = 91,
  kTrExiting = 92,
};

enum : unsigned { kErrors = 0, kInfo = 1, kExceptions = 2 };

constexpr size_t kPathBuffer = 512;
constexpr int kSvkStopRetry = -9056;
constexpr int kSvkReplySize = 470;

// Level setting that resets every category of every component.
const char* const kAllLevelsOff = "*:*=0";

bool traceLibOk(int rc) { return rc == 0 || rc == 35; }

// The trace path: directory, "/" unless it ends with one, "trace".
void tracePath(char (&buf)[kPathBuffer], const char* dir) {
  size_t len = strlen(dir);
  size_t nameLen = strlen(theTraceFileName);
  if (nameLen + len + 2 > kPathBuffer) throw CPathTooLong();
  memcpy(buf, dir, len);
  if (len == 0 || dir[len - 1] != '/') buf[len++] = '/';
  memcpy(buf + len, theTraceFileName, nameLen + 1);
}

char* copyString(const char* s) {
  char* c = strdup(s != nullptr ? s : "");
  if (c == nullptr) throw CNoMemory();
  return c;
}

timespec monotonicNow() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t;
}

}  // namespace

CDaemon::CDaemon() : pItsData(nullptr) { construct(0); }

CDaemon::CDaemon(int flags) : pItsData(nullptr) { construct(flags); }

void CDaemon::construct(int flags) {
  pItsData = new (std::nothrow) CDaemonData();
  if (pItsData == nullptr) throw CNoMemory();
  int rc = pthread_mutex_init(&pItsData->itsMutex, nullptr);
  if (rc != 0) {
    delete pItsData;
    throw CPthreadMutexError(rc);
  }
  pItsData->itsInited = 0;
  pItsData->itsFlags = flags & kDaemonExitOnStop;
  pItsData->itsSVK_socket = -1;
  const char* debug = getenv("DAE_DEBUG");
  if (debug != nullptr && strcmp(debug, "stop") == 0) dae_pause_for_debugger();
}

CDaemon::~CDaemon() {
  pItsData->itsInited = 0;
  free(pItsData->itsDefaultTraceString);
  free(pItsData->itsDefaultLongTraceString);
  if (pItsData->itsTraceComponent != nullptr)
    CTraceManager::deleteComponent(pItsData->itsTraceComponent);
  if (pCDaemon == this) pCDaemon = nullptr;
  pthread_mutex_destroy(&pItsData->itsMutex);
  delete pItsData;
}

void CDaemon::init(const char* theRuntimeDirectory, const char* theTraceDirectory,
                   unsigned int theTraceSize, long theWorkspaceAllowance,
                   const char* theDefaultTraceString, const char* theDefaultLongTraceString) {
  CDaemonData& d = *pItsData;
  if (theRuntimeDirectory == nullptr || theTraceDirectory == nullptr) throw CInvalidParameter();
  struct stat st;
  if (stat(theRuntimeDirectory, &st) != 0) throw CNoRuntimeDir();
  if (int rc = chdir(theRuntimeDirectory); rc != 0) throw CBadCd(rc);

  static const int kLimits[] = {RLIMIT_CPU,  RLIMIT_FSIZE, RLIMIT_DATA,  RLIMIT_STACK,
                                RLIMIT_CORE, RLIMIT_RSS,   RLIMIT_NOFILE};
  for (int r : kLimits) {
    struct rlimit unlimited = {RLIM_INFINITY, RLIM_INFINITY};
    (void)setrlimit(r, &unlimited);
  }

  d.itsExitFlag = 0;
  d.itsTraceComponent = nullptr;
  d.itsThreadId = pthread_t();
  d.itsDefaultTraceString = nullptr;
  d.itsDefaultLongTraceString = nullptr;
  d.itsDaemonStarted = 0;
  d.itsIgnoreStopFlag = 0;
  d.itsSVK_socket = -1;
  d.itsWorkspaceAllowance = theWorkspaceAllowance;
  d.itsTraceSize = int(theTraceSize);

  CDaemon* previous = pCDaemon;
  try {
    char path[kPathBuffer];
    tracePath(path, theTraceDirectory);
    const char* spool = tr_get_spool_dir_1(path);
    ManageWorkingSpace(theRuntimeDirectory, theTraceDirectory, theWorkspaceAllowance, theTraceSize,
                       spool);
    int rc = tr_set_size_1(theTraceSize);
    if (!traceLibOk(rc)) throw CTraceLibError(rc);
    rc = tr_set_filename_1(path);
    if (!traceLibOk(rc)) throw CException(rc);

    d.itsDefaultTraceString = copyString(theDefaultTraceString);
    d.itsDefaultLongTraceString = copyString(theDefaultLongTraceString);
    (void)tr_set_trace_levels_1(d.itsDefaultTraceString);

    d.itsTraceComponent = CTraceManager::newComponent("_SDK", nullptr, 3);
    d.itsTraceComponent->recordId(kInfo, 1, kTrInit);

    d.itsSVK_callbacks.dae_stop_normal = stubStopNormal;
    d.itsSVK_callbacks.dae_stop_forced = stubStopForce;
    d.itsSVK_callbacks.dae_stop_cancel = stubStopCancel;
    d.itsSVK_callbacks.dae_trace_begin = stubTraceOn;
    d.itsSVK_callbacks.dae_trace_end = stubTraceOff;
    d.itsSVK_callbacks.dae_refresh = stubRefresh;
    d.itsSVK_callbacks.dae_long_status = stubGetStatus;
    d.itsSVK_callbacks.dae_other_req = stubOtherRequest;
    d.itsSVK_socket = -1;

    // The dispositions the process started with, for child commands.
    _CNUMSIG = 0;
    for (int sig = 1; sig <= 32 && _CNUMSIG < kSavedSignalSlots; ++sig) {
      struct sigaction act;
      if (sigaction(sig, nullptr, &act) != 0) continue;
      _CSIGNAL[_CNUMSIG] = sig;
      _CSIGACT[_CNUMSIG] = act;
      ++_CNUMSIG;
    }

    dae_init_SVK_sock(&d.itsSVK_socket, &d.itsSVK_callbacks, 0);
    dae_init_lowps(1, 0, 1);
    dae_init_keep_files_open(1);
    dae_init_keep_files_open(4);

    d.itsDaemonStarted = 5;
    pCDaemon = this;
    dae_error_detail_t detail = {};
    rc = dae_init(&d.itsDaemonStarted, &detail);
    if (rc != 0)
      throw CException("dae_init", rc, __LINE__, __FILE__, d.itsTraceComponent, 0, kExceptions, 1);
  } catch (...) {
    // A failed init leaves the callbacks where they were.
    if (pCDaemon == this) pCDaemon = previous;
    free(d.itsDefaultTraceString);
    free(d.itsDefaultLongTraceString);
    d.itsDefaultTraceString = nullptr;
    d.itsDefaultLongTraceString = nullptr;
    if (d.itsTraceComponent != nullptr) CTraceManager::deleteComponent(d.itsTraceComponent);
    d.itsTraceComponent = nullptr;
    throw;
  }

  // dae_init moved to "/".
  (void)chdir(theRuntimeDirectory);
  umask(022);
  d.itsInited = 1;
}

int CDaemon::handleSVK(int timeout) {
  CDaemonData& d = *pItsData;
  if (!d.itsInited)
    throw CException("CDaemon::handleSVK", 1, __LINE__, __FILE__, d.itsTraceComponent, 0,
                     kExceptions, 1);
  d.itsThreadId = pthread_self();

  timespec end = {};
  if (timeout > 0) {
    end = monotonicNow();
    end.tv_sec += timeout / 1000000;
    end.tv_nsec += long(timeout % 1000000) * 1000;
    if (end.tv_nsec >= 1000000000) {
      end.tv_sec += 1;
      end.tv_nsec -= 1000000000;
    }
  }
  bool waited = false;
  while (!d.itsExitFlag) {
    timespec left = {};
    if (timeout > 0) {
      timespec now = monotonicNow();
      left.tv_sec = end.tv_sec - now.tv_sec;
      left.tv_nsec = end.tv_nsec - now.tv_nsec;
      if (left.tv_nsec < 0) {
        left.tv_sec -= 1;
        left.tv_nsec += 1000000000;
      }
      if (left.tv_sec < 0) {
        if (waited) {
          if (d.itsTraceComponent != nullptr) d.itsTraceComponent->recordId(kInfo, 3, kTrTimedOut);
          errno = ETIMEDOUT;
          return -1;
        }
        left = {};
      }
    }
    // poll takes any descriptor number, where select stops at FD_SETSIZE.
    pollfd p = {d.itsSVK_socket, POLLIN, 0};
    int rc = ppoll(&p, d.itsSVK_socket >= 0 ? 1 : 0, timeout > 0 ? &left : nullptr, nullptr);
    waited = true;
    if (rc > 0) {
      dae_SVK_req();
    } else if (rc < 0) {
      int err = errno;
      if (d.itsTraceComponent != nullptr)
        d.itsTraceComponent->recordData(kInfo, 1, kTrWaitFailed, 2u, static_cast<const void*>(&rc),
                                        4u, static_cast<const void*>(&err), 4u);
      if (err != EINTR) {
        errno = err;
        return -1;
      }
    }
  }
  return d.itsExitCode;
}

void CDaemon::doRequest() { dae_SVK_req(); }

void CDaemon::stopNormal() {
  CDaemonData& d = *pItsData;
  if (d.itsTraceComponent != nullptr) d.itsTraceComponent->recordId(kInfo, 1, kTrStopNormal);
  setExitCode(0);
  if (d.itsFlags & kDaemonExitOnStop) {
    if (d.itsTraceComponent != nullptr) d.itsTraceComponent->recordInt32(kErrors, 1, kTrExitNormal, 1);
    stopExecution(1);
  }
}

void CDaemon::stopForce() {
  CDaemonData& d = *pItsData;
  if (d.itsTraceComponent != nullptr) d.itsTraceComponent->recordId(kInfo, 1, kTrStopForce);
  setExitCode(0);
  if (d.itsFlags & kDaemonExitOnStop) {
    if (d.itsTraceComponent != nullptr) d.itsTraceComponent->recordInt32(kErrors, 1, kTrExitForce, 2);
    stopExecution(2);
  }
}

void CDaemon::stopCancel(int) {
  CDaemonData& d = *pItsData;
  setExitCode(0);
  if (d.itsFlags & kDaemonExitOnStop) {
    if (d.itsTraceComponent != nullptr) d.itsTraceComponent->recordInt32(kErrors, 1, kTrExitCancel, 3);
    stopExecution(3);
  }
  // A handleSVK on another thread ends its wait.
  if (d.itsThreadId != pthread_t() && !pthread_equal(d.itsThreadId, pthread_self()))
    pthread_kill(d.itsThreadId, SIGTERM);
}

void CDaemon::stopExecution(int rc) {
  CDaemonData& d = *pItsData;
  int due = (d.itsFlags & kDaemonExiting) == 0;
  if (d.itsTraceComponent != nullptr)
    d.itsTraceComponent->recordMultInt32(kInfo, 1, kTrStopExecution, 2, due, rc);
  if (!due) return;
  d.itsFlags |= kDaemonExiting;
  if (d.itsTraceComponent != nullptr) d.itsTraceComponent->recordInt32(kErrors, 1, kTrExiting, rc);
  _exit(rc);
}

void CDaemon::setExitCode(int code) {
  if (pItsData->itsIgnoreStopFlag) return;
  pItsData->itsExitCode = code;
  pItsData->itsExitFlag = 1;
}

void CDaemon::setIgnoreStopFlag(int flag) { pItsData->itsIgnoreStopFlag = flag; }

int CDaemon::isExiting() { return pItsData->itsExitFlag; }

void CDaemon::traceOn(int longTrace) {
  CDaemonData& d = *pItsData;
  if (d.itsTraceComponent != nullptr)
    d.itsTraceComponent->recordId(kInfo, 1, longTrace > 0 ? kTrTraceOnLong : kTrTraceOn);
  const char* setting = longTrace > 0 ? d.itsDefaultLongTraceString : d.itsDefaultTraceString;
  if (setting != nullptr) (void)tr_set_trace_levels_1(setting);
}

void CDaemon::traceOff() {
  CDaemonData& d = *pItsData;
  if (d.itsTraceComponent != nullptr) d.itsTraceComponent->recordId(kInfo, 1, kTrTraceOff);
  (void)tr_set_trace_levels_1(kAllLevelsOff);
  if (d.itsDefaultTraceString != nullptr) (void)tr_set_trace_levels_1(d.itsDefaultTraceString);
}

void CDaemon::refresh() {
  if (pItsData->itsTraceComponent != nullptr)
    pItsData->itsTraceComponent->recordId(kInfo, 1, kTrRefresh);
}

void CDaemon::getStatus() {
  if (pItsData->itsTraceComponent != nullptr)
    pItsData->itsTraceComponent->recordId(kInfo, 1, kTrStatus);
}

int CDaemon::otherRequest(short dae_request, short, short, const void* dae_parm3, int) {
  CTraceComponent* tc = pItsData->itsTraceComponent;
  if (tc != nullptr) tc->recordInt32(kInfo, 1, kTrOtherRequest, dae_request);
  // The library ends the request's data with a NUL; no data is empty text.
  char empty[1] = {'\0'};
  char* text = dae_parm3 != nullptr ? static_cast<char*>(const_cast<void*>(dae_parm3)) : empty;
  switch (dae_request) {
    case 1001:
      if (tc != nullptr) tc->recordString(kInfo, 1, kTrTraceLevels, text);
      return traceDetail(text);
    case 1002:
      return debugControl(text);
    default:
      return 0;
  }
}

int CDaemon::traceDetail(char* trace_levels) {
  if (trace_levels != nullptr) (void)tr_set_trace_levels_1(trace_levels);
  return 0;
}

int CDaemon::debugControl(char*) { return 0; }

int CDaemon::stopSvk(char* pSSName) {
  char host[1] = {'\0'};
  int rc;
  do {
    char reply[kSvkReplySize] = {};
    short len = kSvkReplySize;
    rc = svkstop(host, pSSName, 0, 0, &len, reply, nullptr);
  } while (rc == kSvkStopRetry);
  if (rc == -9044 || rc == -9004 || rc == -9006) return 0;
  return rc;
}

int CDaemon::printString(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int rc = dae_inform_vprintf(fmt, ap);
  va_end(ap);
  return rc;
}

int CDaemon::printShortStatus() { return dae_status_short(); }

void CDaemon::switchDirectories(char* theRuntimeDirectory, char* theTraceDirectory) {
  struct stat st;
  if (theRuntimeDirectory == nullptr || theTraceDirectory == nullptr ||
      stat(theRuntimeDirectory, &st) != 0 || stat(theTraceDirectory, &st) != 0)
    throw CInvalidParameter();
  char path[kPathBuffer];
  tracePath(path, theTraceDirectory);
  const char* spool = tr_get_spool_dir_1(path);
  ManageWorkingSpace(theRuntimeDirectory, theTraceDirectory, pItsData->itsWorkspaceAllowance,
                     unsigned(pItsData->itsTraceSize), spool);
  char previous[kPathBuffer] = {};
  (void)tr_get_filename_1(previous);
  int rc = tr_set_filename_1(path);
  if (!traceLibOk(rc)) throw CException(rc);
  if (int result = chdir(theRuntimeDirectory); result != 0) {
    if (previous[0] != '\0') (void)tr_set_filename_1(previous);
    throw CBadCd(result);
  }
}

void CDaemon::stubStopNormal() {
  if (pCDaemon != nullptr) pCDaemon->stopNormal();
}

void CDaemon::stubStopForce() {
  if (pCDaemon != nullptr) pCDaemon->stopForce();
}

void CDaemon::stubStopCancel(int dae_sig) {
  if (pCDaemon == nullptr) return;
  pCDaemon->stopCancel(dae_sig);
  pCDaemon = nullptr;
}

void CDaemon::stubTraceOn(int longTrace) {
  if (pCDaemon != nullptr) pCDaemon->traceOn(longTrace);
}

void CDaemon::stubTraceOff() {
  if (pCDaemon != nullptr) pCDaemon->traceOff();
}

void CDaemon::stubRefresh() {
  if (pCDaemon != nullptr) pCDaemon->refresh();
}

void CDaemon::stubGetStatus() {
  if (pCDaemon != nullptr) pCDaemon->getStatus();
}

int CDaemon::stubOtherRequest(short dae_request, short dae_parm1, short dae_parm2,
                              const void* dae_parm3, int dae_parm3_size) {
  if (pCDaemon == nullptr) return 0;
  return pCDaemon->otherRequest(dae_request, dae_parm1, dae_parm2, dae_parm3, dae_parm3_size);
}

}  // namespace kelvo_base
