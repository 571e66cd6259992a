#include "CCommand.h"

#include <fcntl.h>
#include <grp.h>
#include <langinfo.h>
#include <poll.h>
#include <stdio_ext.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "CCommandInt.h"
#include "CSavedSignals.h"
#include "CTraceManager.h"
#include "qz_dev_msg.h"

// A child started with DEBUG_CHILD set waits until a debugger sets this.
extern "C" {
QZ_DEV_EXPORT volatile sig_atomic_t CCommandDebugChildGo = 0;
}

namespace kelvo_base {

namespace {

// Trace points of the command runner.
enum : unsigned {
  kTrThreadBegins = 37,
  kTrThreadEnds = 38,
  kTrThreadThrew = 39,
  kTrRunWaitBegins = 40,
  kTrRunWaitEnds = 41,
  kTrRunBegins = 43,
  kTrRunEnds = 44,
  kTrUserWaitBegins = 46,
  kTrUserWaitEnds = 47,
  kTrUserRunBegins = 49,
  kTrUserRunEnds = 50,
  kTrWaitBegins = 52,
  kTrWaitEnds = 53,
  kTrStopBegins = 54,
  kTrStopEnds = 55,
  kTrIntBegins = 56,
  kTrIntEnds = 57,
  kTrContBegins = 58,
  kTrContEnds = 59,
  kTrKillBegins = 62,
  kTrKillEnds = 63,
  kTrCommandReturned = 64,
  kTrCompleteReturned = 65,
  kTrErrorCaught = 66,
  kTrErrorReturned = 67,
  kTrDoBegins = 94,
  kTrDoEnds = 95,
  kTrDoFailed = 96,
  kTrForked = 97,
  kTrSignalBegins = 98,
  kTrSignalEnds = 99,
  kTrThreadStarted = 100,
};

constexpr int kErrNoUser = 0x18100;
constexpr int kDefaultUserDataLen = 16384;
constexpr int kMaxDescriptors = 2000;

// Exit codes of a child that does not get as far as its program.
constexpr int kExitNoProgram = 253;
constexpr int kExitNoHome = 254;
constexpr int kExitNotRun = 255;

const char kUserPath[] =
    ":/bin:/usr/bin:/usr/contrib/win32/bin:/dev/fs/C/WINDOWS/system32:/dev/fs/C/WINDOWS/SUA/common";
const char kUserPathWindows[] =
    "/dev/fs/C/WINDOWS/system32/.com,.exe,.ksh,.bat,.cmd"
    "                                              "
    ":/dev/fs/C/WINDOWS/SUA/.com,.exe,.ksh,.bat,.cmd";
const char* const kInheritedNames[] = {"SYSTEMROOT",    "WINDIR",       "SUA_ROOT",
                                       "INTERIX_ROOT_WIN", "INTERIX_ROOT", "OPENNT_ROOT",
                                       "SFUDIR",        "TERM"};

// Runs a clean-up handler when the scope ends, also when the thread is
// cancelled inside it (glibc unwinds a cancelled thread).
class CleanupScope {
 public:
  CleanupScope(void (*fn)(void*), void* token) : fn_(fn), token_(token) {}
  ~CleanupScope() {
    if (fn_ != nullptr) fn_(token_);
  }
  void dismiss() { fn_ = nullptr; }

 private:
  void (*fn_)(void*);
  void* token_;
};

void closeFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

bool isUserType(cmdType_t t) { return t == CUserCmd || t == CUserRootCmd || t == CUserLoginCmd; }

bool isLocaleSetting(const char* s) {
  return strncmp(s, "LANG=", 5) == 0 || strncmp(s, "LC_", 3) == 0;
}

// The name of the account with user id 0.
std::string superUserName() {
  std::vector<char> buf(kDefaultUserDataLen);
  struct passwd pw;
  struct passwd* res = nullptr;
  if (getpwuid_r(0, &pw, buf.data(), buf.size(), &res) == 0 && res != nullptr && pw.pw_name)
    return pw.pw_name;
  return "root";
}

// Writes the language record; a failed write leaves the parent without one.
void writeLanguageRecord(int fd, pid_t pid, const char* codeSet) {
  lanPipeData_t rec = {};
  rec.pid = int32_t(pid);
  strncpy(rec.name, codeSet, kLanNameMax - 1);
  size_t len = sizeof rec.pid + strlen(rec.name) + 1;
  while (write(fd, &rec, len) < 0 && errno == EINTR) {
  }
}

// A descriptor moved onto a standard one; the move keeps it across exec.
void moveTo(int fd, int target) {
  if (fd == target)
    fcntl(fd, F_SETFD, 0);
  else
    dup2(fd, target);
}

}  // namespace

int convert_exit_status_to_code(int status) {
  int low = status & 0xFF;
  if (low != 0 && low != 0x7F) return (status & 0x7F) + 256;
  return (status >> 8) & 0xFF;
}

CCommand::CCommand(unsigned int maxBufSize) : CRunnable(0, 0, 1, 1), pItsData(nullptr) {
  auto* d = new (std::nothrow) CCommandInt();
  if (d == nullptr) throw CNoMemory();
  d->itsFlags = CCMD_CAPTURE_STDOUT | CCMD_CAPTURE_STDERR;
  d->itsMaxBufSize = maxBufSize;
  d->itsOutPipe = d->itsErrPipe = d->itsLanPipe = {-1, -1};
  d->itsCmdPid = d->itsPid = -1;
  try {
    d->pItsTrace = CTraceManager::newComponent("_SDK", nullptr, 3);
  } catch (...) {
    delete d;
    throw;
  }
  long len = sysconf(_SC_GETPW_R_SIZE_MAX);
  d->itsUserDataLen = len > 0 && len < 0x1000000 ? int(len) : kDefaultUserDataLen;
  size_t bufSize = size_t(maxBufSize) + 4;
  char* block = static_cast<char*>(calloc(1, size_t(d->itsUserDataLen) + 2 * bufSize));
  int rc = 0;
  if (block == nullptr) {
    CTraceManager::deleteComponent(d->pItsTrace);
    delete d;
    throw CNoMemory();
  }
  d->pItsStdoutBuf = block;
  d->pItsStderrBuf = block + bufSize;
  d->pItsUserData = block + 2 * bufSize;
  if ((rc = pthread_mutex_init(&d->itsMutex, nullptr)) != 0) {
    free(block);
    CTraceManager::deleteComponent(d->pItsTrace);
    delete d;
    throw CPthreadMutexError(rc);
  }
  if ((rc = pthread_cond_init(&d->itsCond, nullptr)) != 0) {
    pthread_mutex_destroy(&d->itsMutex);
    free(block);
    CTraceManager::deleteComponent(d->pItsTrace);
    delete d;
    throw CPthreadCondError(rc);
  }
  pItsData = d;
}

CCommand::~CCommand() {
  CCommandInt& d = *pItsData;
  lock();
  while (__atomic_load_n(&d.itsBusy, __ATOMIC_ACQUIRE)) {
    // A run that has not forked yet does not fork any more.
    d.itsTerminating = 1;
    unlock();
    killCommand();
    waitCompletion(nullptr);
    lock();
  }
  __atomic_store_n(&d.itsBusy, 1, __ATOMIC_RELEASE);
  d.itsTerminating = 1;
  unlock();
  // The command thread has cleared the busy flag; let it finish before the
  // record goes away.
  try {
    join(nullptr);
  } catch (...) {
  }
  free(d.pItsStdoutBuf);
  free(d.pItsParmCopy);
  freeEnvList();
  pthread_mutex_destroy(&d.itsMutex);
  pthread_cond_destroy(&d.itsCond);
  CTraceManager::deleteComponent(d.pItsTrace);
  delete pItsData;
  pItsData = nullptr;
}

int CCommand::lock() { return pthread_mutex_lock(&pItsData->itsMutex); }
int CCommand::unlock() { return pthread_mutex_unlock(&pItsData->itsMutex); }

void CCommand::setBusy() {
  CCommandInt& d = *pItsData;
  lock();
  if (d.itsBusy) {
    unlock();
    throw CCommandRunning();
  }
  __atomic_store_n(&d.itsBusy, 1, __ATOMIC_RELEASE);
  d.itsTid = pthread_t(0);
  unlock();
}

void CCommand::resetBusy(int flag) {
  CCommandInt& d = *pItsData;
  lock();
  // An asynchronous run's thread clears the flag itself.
  if (flag == 0 && d.itsTid != pthread_t(0)) {
    unlock();
    return;
  }
  pthread_cond_broadcast(&d.itsCond);
  __atomic_store_n(&d.itsBusy, 0, __ATOMIC_RELEASE);
  unlock();
}

int CCommand::waitCompletion(int* pExitStatus) {
  CCommandInt& d = *pItsData;
  d.pItsTrace->recordId(1, 1, kTrWaitBegins);
  lock();
  // Unlocks also when the waiting thread is cancelled.
  CleanupScope unlockScope([](void* p) { static_cast<CCommand*>(p)->unlock(); }, this);
  int result = -1;
  if (d.itsBusy) {
    while (d.itsBusy) pthread_cond_wait(&d.itsCond, &d.itsMutex);
    result = 0;
    if (pExitStatus != nullptr) *pExitStatus = d.itsExitCode;
  }
  d.pItsTrace->recordMultInt32(1, 1, kTrWaitEnds, 2, result, d.itsExitCode);
  return result;
}

int CCommand::isComplete() { return __atomic_load_n(&pItsData->itsBusy, __ATOMIC_ACQUIRE) ? 0 : 1; }

pid_t CCommand::getCommandPID() {
  return pItsData == nullptr ? -1 : __atomic_load_n(&pItsData->itsCmdPid, __ATOMIC_ACQUIRE);
}

int CCommand::getExitStatus() {
  return pItsData == nullptr ? -1 : __atomic_load_n(&pItsData->exitStatus, __ATOMIC_ACQUIRE);
}

int CCommand::sendSignal(int signal, bool group, unsigned traceBegin, unsigned traceEnd) {
  CCommandInt& d = *pItsData;
  if (traceBegin == kTrSignalBegins)
    d.pItsTrace->recordData(1, 1, traceBegin, &signal, unsigned(sizeof signal));
  else
    d.pItsTrace->recordId(1, 1, traceBegin);
  lock();
  int rc = 1;
  if (d.itsBusy) {
    if (traceBegin == kTrSignalBegins) __atomic_store_n(&d.signalIssued, signal, __ATOMIC_RELEASE);
    pid_t target = d.itsCmdPid != -1 ? d.itsCmdPid : d.itsPid;
    if (traceBegin == kTrSignalBegins)
      d.pItsTrace->recordFmtString(1, 1, unsigned(-1), "Pid = %d", int(target));
    // A reaped child's id may already belong to another process.
    if (target <= 0 || d.alreadyWaited) {
      rc = 0;
    } else if (group) {
      rc = kill(-target, signal);
      // A user command leads its session only once its child has set it
      // up; until then the signal goes to the process itself.
      if (rc != 0 && errno == ESRCH) rc = kill(target, signal);
    } else {
      rc = kill(target, signal);
    }
  }
  unlock();
  d.pItsTrace->recordId(1, 1, traceEnd);
  return rc;
}

int CCommand::stopCommand() { return sendSignal(SIGSTOP, false, kTrStopBegins, kTrStopEnds); }
int CCommand::interruptCommand() { return sendSignal(SIGINT, false, kTrIntBegins, kTrIntEnds); }
int CCommand::continueCommand() { return sendSignal(SIGCONT, false, kTrContBegins, kTrContEnds); }
int CCommand::killCommand() { return sendSignal(SIGKILL, true, kTrKillBegins, kTrKillEnds); }
int CCommand::signalCommand(int signal) {
  return sendSignal(signal, true, kTrSignalBegins, kTrSignalEnds);
}

void CCommand::runCommandWait(char* pCommandLine, char** pEnvStrings, int* pExitCode,
                              unsigned int flags) {
  startRun(pCommandLine, pEnvStrings, nullptr, flags, false, true, pExitCode);
}
void CCommand::runCommand(char* pCommandLine, char** pEnvStrings, unsigned int flags) {
  startRun(pCommandLine, pEnvStrings, nullptr, flags, false, false, nullptr);
}
void CCommand::runUserCommandWait(char* pCommandLine, char** pEnvStrings, char* pUserName,
                                  int* pExitCode, unsigned int flags) {
  startRun(pCommandLine, pEnvStrings, pUserName, flags, true, true, pExitCode);
}
void CCommand::runUserCommand(char* pCommandLine, char** pEnvStrings, char* pUserName,
                              unsigned int flags) {
  startRun(pCommandLine, pEnvStrings, pUserName, flags, true, false, nullptr);
}

void CCommand::startRun(char* pCommandLine, char** pEnvStrings, char* pUserName, unsigned flags,
                        bool user, bool wait, int* pExitCode) {
  CCommandInt& d = *pItsData;
  CTraceComponent* tr = d.pItsTrace;
  if (pCommandLine == nullptr || pCommandLine[0] == '\0') throw CCommandInvalid();
  if (user && (pUserName == nullptr || pUserName[0] == '\0')) throw CCommandNoUserName();
  if (wait && !user)
    tr->recordData(1, 1, kTrRunWaitBegins, pCommandLine, unsigned(strlen(pCommandLine) + 1));
  else if (wait)
    tr->recordString(1, 1, kTrUserWaitBegins, pCommandLine);
  setBusy();
  CleanupScope cancelScope(cancel_parent, this);
  if (!wait) tr->recordString(1, 1, user ? kTrUserRunBegins : kTrRunBegins, pCommandLine);

  uint32_t kept = flags & ~uint32_t(CCMD_ROOT);
  if (user) kept &= ~uint32_t(CCMD_LOGIN);
  if (flags & CCMD_DETACHED) kept &= ~uint32_t(CCMD_CAPTURE_STDOUT | CCMD_CAPTURE_STDERR);
  d.itsFlags = kept;
  if (user)
    d.itsType = (flags & CCMD_ROOT) ? CUserRootCmd : (flags & CCMD_LOGIN) ? CUserLoginCmd : CUserCmd;
  else
    d.itsType = (flags & CCMD_ROOT) ? CPrivateRootCmd : CPrivateCmd;
  d.itsMode = wait ? CSyncCmd : CAsyncCmd;
  d.itsExitCode = 0;

  cu_error_t* caught = nullptr;
  if (wait) {
    try {
      copyParms(pCommandLine, pEnvStrings, pUserName);
      doCommand();
    } catch (std::exception& e) {
      caught = CMapExceptionToError(e);
    }
    if (pExitCode != nullptr) *pExitCode = d.itsExitCode;
    int code = d.itsExitCode;
    cancelScope.dismiss();
    resetBusy(0);
    tr->recordInt32(1, 1, user ? kTrUserWaitEnds : kTrRunWaitEnds, code);
  } else {
    try {
      copyParms(pCommandLine, pEnvStrings, pUserName);
      // The earlier command thread has cleared the busy flag and is ending.
      join(nullptr);
      pthread_t self = pthread_self();
      pthread_t t = start(nullptr);
      lock();
      d.itsTid = t;
      unlock();
      tr->recordData(1, 1, kTrThreadStarted, 2u, static_cast<const void*>(&t), unsigned(sizeof t),
                     static_cast<const void*>(&self), unsigned(sizeof self));
    } catch (std::exception& e) {
      caught = CMapExceptionToError(e);
      cu_error_t* copy = nullptr;
      if (cu_dup_error_1(caught, &copy) == 0)
        tr->recordError(0, 1, unsigned(-1), "CRunnable::start", __LINE__, __FILE__, &copy);
      cu_rel_error_1(copy);
      resetBusy(0);
    }
    cancelScope.dismiss();
    tr->recordId(1, 1, user ? kTrUserRunEnds : kTrRunEnds);
  }
  if (caught != nullptr) throw CErrorException(caught);
}

void* CCommand::run(void* theRunData) {
  CCommandInt& d = *pItsData;
  CTraceComponent* tr = d.pItsTrace;
  CleanupScope cancelScope(cancel_child, this);
  tr->recordId(1, 1, kTrThreadBegins);
  try {
    doCommand();
    tr->recordId(1, 1, kTrCommandReturned);
    commandComplete(d.itsExitCode);
    tr->recordId(1, 1, kTrCompleteReturned);
    tr->recordId(1, 1, kTrThreadEnds);
  } catch (std::exception& e) {
    tr->recordId(1, 1, kTrErrorCaught);
    commandError(e);
    tr->recordId(1, 1, kTrErrorReturned);
    tr->recordString(1, 1, kTrThreadThrew, e.what());
  }
  return nullptr;
}

void CCommand::copyParms(char* pCommandLine, char** pEnvStrings, char* pUserName) {
  CCommandInt& d = *pItsData;
  if (pUserName != nullptr && pUserName[0] != '\0') {
    for (;;) {
      struct passwd* res = nullptr;
      int rc = getpwnam_r(pUserName, &d.itsUserInfo, d.pItsUserData, size_t(d.itsUserDataLen),
                          &res);
      if (rc == EINTR) continue;
      if ((rc == 0 && res == nullptr) || rc == ENOENT || rc == ESRCH)
        throw CErrorException("CCommand::copyParms", __LINE__, __FILE__, d.pItsTrace, unsigned(-1),
                              0u, 1u, kErrNoUser, nullptr, QZ_DEV_CATALOG, QZ_DEV_MSG_SET,
                              QZ_DEV_MSG_NO_USER, cu_mesgtbl_qz_dev_set[QZ_DEV_MSG_NO_USER],
                              pUserName);
      if (rc != 0) throw CGetpwnamError(rc);
      if (d.itsUserInfo.pw_uid == 0) {
        d.itsSuperUserName = superUserName();
        d.itsUserInfo.pw_name = d.itsSuperUserName.data();
        d.itsUserInfo.pw_uid = 0;
      }
      break;
    }
  }
  free(d.pItsParmCopy);
  d.pItsParmCopy = nullptr;
  d.pItsCommandIn = nullptr;
  d.pItsEnvStringsIn = nullptr;
  freeEnvList();

  size_t count = 0, text = strlen(pCommandLine) + 1;
  if (pEnvStrings != nullptr)
    for (; pEnvStrings[count] != nullptr; ++count) text += strlen(pEnvStrings[count]) + 1;
  size_t slots = pEnvStrings != nullptr ? count + 1 : 0;
  char* block = static_cast<char*>(malloc(slots * sizeof(char*) + text));
  if (block == nullptr) throw CNoMemory();
  char** env = slots > 0 ? reinterpret_cast<char**>(block) : nullptr;
  char* out = block + slots * sizeof(char*);
  size_t len = strlen(pCommandLine) + 1;
  memcpy(out, pCommandLine, len);
  d.pItsCommandIn = out;
  out += len;
  for (size_t i = 0; i < count; ++i) {
    len = strlen(pEnvStrings[i]) + 1;
    memcpy(out, pEnvStrings[i], len);
    env[i] = out;
    out += len;
  }
  if (env != nullptr) env[count] = nullptr;
  d.pItsParmCopy = block;
  d.pItsEnvStringsIn = env;
}

void CCommand::doCommand() {
  CCommandInt& d = *pItsData;
  CTraceComponent* tr = d.pItsTrace;
  tr->recordId(1, 1, kTrDoBegins);
  const bool debugChild = getenv("DEBUG_CHILD") != nullptr;
  d.itsOutPipe = d.itsErrPipe = d.itsLanPipe = {-1, -1};
  d.pItsIconv = nullptr;
  const bool captureOut = (d.itsFlags & CCMD_CAPTURE_STDOUT) != 0;
  const bool captureErr = (d.itsFlags & CCMD_CAPTURE_STDERR) != 0;
  const bool detached = (d.itsFlags & CCMD_DETACHED) != 0;
  const bool user = isUserType(d.itsType);
  cu_error_t* caught = nullptr;
  {
    CleanupScope cleanup(stub_doCommandCleanup, this);
    try {
      // Close-on-exec: a command started by another thread meanwhile does
      // not keep these pipes open.
      auto makePipe = [](pipefds_t& p) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) throw CPipeError(errno);
        p = {fds[0], fds[1]};
      };
      if (captureOut) makePipe(d.itsOutPipe);
      if (captureErr) makePipe(d.itsErrPipe);
      if (captureOut || captureErr || detached) makePipe(d.itsLanPipe);

      lock();
      d.alreadyWaited = 0;
      if (d.signalIssued != 0 || d.itsTerminating) {
        unlock();
        throw CCommandSignalled();
      }
      pid_t pid = fork();
      if (pid == 0) runChild(debugChild);
      if (pid < 0) {
        int err = errno;
        unlock();
        throw CForkError(err);
      }
      d.itsPid = pid;
      // A private command leads a process group of its own, set on both
      // sides of the fork so that a group signal reaches it at once.
      if (!user) setpgid(pid, pid);
      __atomic_store_n(&d.itsCmdPid, detached ? pid_t(-1) : pid, __ATOMIC_RELEASE);
      unlock();

      tr->recordMultInt32(1, 1, kTrForked, 2, int(pid), int(getpid()));
      closeFd(d.itsOutPipe.fdwrite);
      closeFd(d.itsErrPipe.fdwrite);
      closeFd(d.itsLanPipe.fdwrite);

      lanPipeData_t rec = {};
      if (captureOut || captureErr || detached) {
        struct pollfd pfd = {d.itsLanPipe.fdread, POLLIN, 0};
        int rc;
        while ((rc = poll(&pfd, 1, -1)) < 0 && errno == EINTR) {
        }
        if (rc < 0) throw CPipeError(errno);
        ssize_t n;
        while ((n = read(d.itsLanPipe.fdread, &rec, sizeof rec)) < 0 && errno == EINTR) {
        }
        if (n < 0) throw CPipeError(errno);
        closeFd(d.itsLanPipe.fdread);
        size_t nameBytes = size_t(n) > sizeof rec.pid ? size_t(n) - sizeof rec.pid : 0;
        rec.name[nameBytes < size_t(kLanNameMax) ? nameBytes : size_t(kLanNameMax - 1)] = '\0';
        pid_t cmdPid = size_t(n) >= sizeof rec.pid ? pid_t(rec.pid) : pid_t(-1);
        lock();
        __atomic_store_n(&d.itsCmdPid, cmdPid, __ATOMIC_RELEASE);
        unlock();
      }
      if (captureOut || captureErr) {
        d.bItsIconvError = 0;
        iconvOpen(rec.name);
        if (d.bItsIconvError) throw CPipeError(errno);
        readPipe();
      }
      for (;;) {
        int status = 0;
        pid_t r = waitpid(d.itsPid, &status, 0);
        if (r == d.itsPid) {
          __atomic_store_n(&d.exitStatus, status, __ATOMIC_RELEASE);
          d.itsExitCode = convert_exit_status_to_code(status);
          break;
        }
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 && errno == ECHILD) {
          d.itsExitCode = kExitNotRun;
          break;
        }
        throw CWaitpidError(errno);
      }
      lock();
      d.alreadyWaited = 1;
      unlock();
      cu_iconv_close_1(d.pItsIconv);
      d.pItsIconv = nullptr;
    } catch (std::exception& e) {
      caught = CMapExceptionToError(e);
    }
  }
  if (caught != nullptr) {
    tr->recordId(1, 1, kTrDoFailed);
    throw CErrorException(caught);
  }
  tr->recordId(1, 1, kTrDoEnds);
}

// The forked child. It never returns into the daemon's code and ends with
// _exit, so no exit handler or inherited output buffer of the daemon runs.
void CCommand::runChild(bool debugChild) {
  CCommandInt& d = *pItsData;
  const bool capturing = (d.itsFlags & (CCMD_CAPTURE_STDOUT | CCMD_CAPTURE_STDERR)) != 0;
  const bool user = isUserType(d.itsType);
  // Output the daemon had buffered is the daemon's, never the command's.
  __fpurge(stdout);
  __fpurge(stderr);
  try {
    if (d.itsFlags & CCMD_DETACHED) {
      pid_t grandchild = fork();
      if (grandchild != 0) {
        if (grandchild > 0 && d.itsLanPipe.fdwrite >= 0 && !capturing)
          writeLanguageRecord(d.itsLanPipe.fdwrite, grandchild, "");
        _exit(0);
      }
      // The intermediate child reports; one record only.
      closeFd(d.itsLanPipe.fdwrite);
    }
    if (!user) setpgid(0, 0);
    if (debugChild)
      while (!CCommandDebugChildGo) sleep(1);
    cu_force_iconv_single_threaded_1();

    int out = d.itsOutPipe.fdwrite >= 0 ? d.itsOutPipe.fdwrite : open("/dev/null", O_WRONLY);
    if (out >= 0) moveTo(out, STDOUT_FILENO);
    int err = d.itsErrPipe.fdwrite >= 0 ? d.itsErrPipe.fdwrite : open("/dev/null", O_WRONLY);
    if (err >= 0) moveTo(err, STDERR_FILENO);
    int in = open("/dev/null", O_RDONLY);
    if (in >= 0) moveTo(in, STDIN_FILENO);

    long limit = sysconf(_SC_OPEN_MAX);
    if (limit == -1 || limit > kMaxDescriptors) limit = kMaxDescriptors;

    alarm(0);
    sigset_t none;
    sigemptyset(&none);
    pthread_sigmask(SIG_SETMASK, &none, nullptr);
    for (int i = 0; i < _CNUMSIG && i < kSavedSignalSlots; ++i)
      if ((d.itsFlags & CCMD_RESTORE_SIGNALS) || _CSIGNAL[i] == SIGHUP)
        sigaction(_CSIGNAL[i], &_CSIGACT[i], nullptr);

    if (user) {
      struct passwd& pw = d.itsUserInfo;
      setsid();
      if (setgid(pw.pw_gid) != 0 || initgroups(pw.pw_name, pw.pw_gid) != 0 ||
          setuid(pw.pw_uid) != 0)
        _exit(kExitNotRun);
      loadEnvFromFile(nullptr);
      addToEnvList(const_cast<char*>("PATH"), const_cast<char*>(kUserPath), 0, 1);
      addToEnvList(const_cast<char*>("PATH_WINDOWS"), const_cast<char*>(kUserPathWindows), 0, 1);
      if (pw.pw_dir != nullptr && pw.pw_dir[0] != '\0')
        addToEnvList(const_cast<char*>("HOME"), pw.pw_dir, 1, 1);
      if (pw.pw_shell != nullptr && pw.pw_shell[0] != '\0')
        addToEnvList(const_cast<char*>("SHELL"), pw.pw_shell, 1, 1);
      if (pw.pw_name != nullptr && pw.pw_name[0] != '\0')
        for (const char* n : {"LOGNAME", "USER", "LOGIN"})
          addToEnvList(const_cast<char*>(n), pw.pw_name, 1, 1);
      for (const char* n : kInheritedNames) {
        char* v = getenv(n);
        if (v != nullptr) addToEnvList(const_cast<char*>(n), v, 0, 1);
      }
      if (pw.pw_dir == nullptr || chdir(pw.pw_dir) != 0) _exit(kExitNoHome);

      char* program = nullptr;
      char** args = nullptr;
      char* shellArgs[2] = {nullptr, nullptr};
      if (d.itsType == CUserRootCmd) {
        parseCmdLine(d.pItsCommandIn, &program, &args);
        if (program == nullptr) _exit(kExitNoProgram);
      } else {
        program = pw.pw_shell != nullptr && pw.pw_shell[0] != '\0' ? pw.pw_shell
                                                                    : const_cast<char*>("/bin/sh");
        const char* slash = strrchr(program, '/');
        std::string arg0 = std::string(d.itsType == CUserLoginCmd ? "-" : "") +
                           (slash != nullptr ? slash + 1 : program);
        shellArgs[0] = strdup(arg0.c_str());
        if (shellArgs[0] == nullptr) throw CNoMemory();
      }
      for (int i = 0; d.pItsEnvList[i] != nullptr; ++i)
        if (isLocaleSetting(d.pItsEnvList[i])) putenv(d.pItsEnvList[i]);
      for (char** e = d.pItsEnvStringsIn; e != nullptr && *e != nullptr; ++e)
        if (isLocaleSetting(*e)) putenv(*e);
      setlocale(LC_ALL, "");
      char* codeSet = nl_langinfo(CODESET);
      if (d.itsLanPipe.fdwrite >= 0) {
        writeLanguageRecord(d.itsLanPipe.fdwrite, getpid(), codeSet);
        closeFd(d.itsLanPipe.fdwrite);
      }
      if (d.pItsEnvStringsIn != nullptr) {
        iconvOpenU2S(codeSet);
        for (char** e = d.pItsEnvStringsIn; *e != nullptr; ++e) {
          char* s = *e;
          char* converted = nullptr;
          if (d.pItsIconvU2S != nullptr && iconvStr(s, &converted) == 0) s = converted;
          addToEnvList(s, nullptr, 1, 0);
        }
        cu_iconv_close_1(d.pItsIconvU2S);
        d.pItsIconvU2S = nullptr;
      }
      for (int fd = 3; fd < limit; ++fd) close(fd);
      if (d.itsType == CUserRootCmd)
        execve(program, args, d.pItsEnvList);
      else
        execle(program, shellArgs[0], "-c", d.pItsCommandIn, static_cast<char*>(nullptr),
               d.pItsEnvList);
    } else {
      for (char** e = d.pItsEnvStringsIn; e != nullptr && *e != nullptr; ++e) putenv(*e);
      if (d.itsLanPipe.fdwrite >= 0) {
        setlocale(LC_ALL, "");
        writeLanguageRecord(d.itsLanPipe.fdwrite, getpid(), nl_langinfo(CODESET));
        closeFd(d.itsLanPipe.fdwrite);
      }
      char* program = nullptr;
      char** args = nullptr;
      parseCmdLine(d.pItsCommandIn, &program, &args);
      if (program == nullptr) _exit(kExitNoProgram);
      for (int fd = 3; fd < limit; ++fd) close(fd);
      if (d.itsType == CPrivateCmd)
        execvp(program, args);
      else
        execv(program, args);
    }
  } catch (...) {
  }
  _exit(kExitNotRun);
}

void CCommand::doCommandCleanup() {
  CCommandInt& d = *pItsData;
  for (int* fd : {&d.itsOutPipe.fdread, &d.itsOutPipe.fdwrite, &d.itsErrPipe.fdread,
                  &d.itsErrPipe.fdwrite, &d.itsLanPipe.fdread, &d.itsLanPipe.fdwrite})
    closeFd(*fd);
  cu_iconv_close_1(d.pItsIconv);
  d.pItsIconv = nullptr;
  readPipeCleanup();
  if (d.itsPid == 0 || d.itsPid == -1 || d.alreadyWaited) return;
  d.pItsTrace->recordFmtString(0, 1, unsigned(-1), " doCommandCleanup: calling waitpid(%d)",
                               int(d.itsPid));
  int status = 0;
  pid_t r = 0;
  bool reaped = false;
  if (d.itsFlags & CCMD_KILL_AT_CLEANUP) {
    r = waitpid(d.itsPid, &status, WNOHANG);
    if (r == d.itsPid) {
      __atomic_store_n(&d.exitStatus, status, __ATOMIC_RELEASE);
      d.itsExitCode = convert_exit_status_to_code(status);
      reaped = true;
    } else if (r == 0) {
      kill(d.itsPid, SIGKILL);
    } else if (errno != EINTR) {
      d.itsExitCode = kExitNotRun;
      reaped = true;
    }
  }
  while (!reaped) {
    r = waitpid(d.itsPid, &status, 0);
    if (r == d.itsPid) {
      __atomic_store_n(&d.exitStatus, status, __ATOMIC_RELEASE);
      d.itsExitCode = convert_exit_status_to_code(status);
    } else if (r < 0 && errno == EINTR) {
      continue;
    } else {
      d.itsExitCode = kExitNotRun;
    }
    reaped = true;
  }
  lock();
  d.alreadyWaited = 1;
  unlock();
  d.pItsTrace->recordFmtString(0, 1, unsigned(-1),
                               " doCommandCleanup: return waitpid(%d)=%d (status=0x%x)",
                               int(d.itsPid), int(r), unsigned(status));
}

void CCommand::outputCapture(char* pStdoutData, int stdoutLength, char* pStderrData,
                             int stderrLength) {}
void CCommand::commandComplete(int exitStatus) {}
void CCommand::commandError(const std::exception& e) {}

}  // namespace kelvo_base

extern "C" {
void cancel_parent(void* token) { static_cast<kelvo_base::CCommand*>(token)->resetBusy(0); }
void cancel_child(void* token) { static_cast<kelvo_base::CCommand*>(token)->resetBusy(1); }
void stub_doCommandCleanup(void* token) {
  static_cast<kelvo_base::CCommand*>(token)->doCommandCleanup();
}
void stub_readPipeCleanup(void* token) {
  static_cast<kelvo_base::CCommand*>(token)->readPipeCleanup();
}
}
