/*
 * Runs run() on a POSIX thread that one object can start, stop, join and start again. start claims
 * the running flag, joins an earlier thread that nobody has joined, prepares the stacks and
 * creates the thread, which enters through stubCRunnable into threadMain. The flag is cleared when
 * the body ends or when stop cancels it, while itsIsJoined tells whether the thread has still to
 * be joined. Objects sit in one process-wide list guarded by itsDataLock; flag changes are guarded
 * by itsRunningLock.
 */
#include "CRunnable.h"

#include <cxxabi.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

#include "CException.h"
#include "CRunnableData.h"
#include "CTraceManager.h"

namespace kelvo_base {

namespace {

// Zeroed before any constructor runs, so sdk() gives null and itsIsInited reads 0 until
// initStaticVars sets them.
CRunnableStaticData theStaticData = {};
std::once_flag theInitOnce;

constexpr int kSignalStackPages = 8;

// Trace points of the thread objects.
enum : unsigned {
  kTrBodyThrew = 23,
  kTrBodyReturned = 25,
  kTrBodyBegins = 26,
  kTrSyncSignal = 28,
  kTrSyncSignalOther = 30,
  kTrGuardRestoreFailed = 32,
  kTrDestroy = 33,
  kTrStopping = 34,
  kTrJoining = 35,
  kTrFinished = 36,
};

struct Locked {
  explicit Locked(pthread_mutex_t& m) : m_(m), ok_(pthread_mutex_lock(&m_) == 0) {}
  ~Locked() {
    if (ok_) pthread_mutex_unlock(&m_);
  }
  pthread_mutex_t& m_;
  bool ok_;
};

CTraceComponent* sdk() { return theStaticData.itsTraceComponent; }

// Thread ids and sizes are native-width values, recorded as data blocks.
void traceThreads(unsigned id, pthread_t caller, pthread_t object) {
  if (sdk() != nullptr)
    sdk()->recordData(1, 1, id, 2u, static_cast<const void*>(&caller), unsigned(sizeof caller),
                      static_cast<const void*>(&object), unsigned(sizeof object));
}

[[noreturn]] void throwCall(const char* name, int code, unsigned line) {
  throw CException(name, code, line, __FILE__, sdk(), 0u, 2u, 1u);
}
// A macro, so that __LINE__ is that of the failing call and not of throwCall.
#define QZ_THROW_CALL(name, code) throwCall(name, code, __LINE__)

// Installs the object's alternate signal stack on the calling thread and
// puts the previous one back when the body ends, returns or unwinds, so no
// one refers to the object's block after the thread is gone.
class AltStackScope {
 public:
  AltStackScope(char* base, size_t size) {
    stack_t ss = {};
    ss.ss_sp = base;
    ss.ss_size = size;
    ss.ss_flags = 0;
    installed_ = base != nullptr && sigaltstack(&ss, &old_) == 0;
  }
  ~AltStackScope() {
    if (!installed_) return;
    if ((old_.ss_flags & SS_DISABLE) != 0) {
      // The thread had no alternate stack before, so the state to restore is disabled, not an
      // address.
      stack_t off = {};
      off.ss_flags = SS_DISABLE;
      sigaltstack(&off, nullptr);
    } else {
      sigaltstack(&old_, nullptr);
    }
  }

 private:
  stack_t old_ = {};
  bool installed_ = false;
};

// Cancellation unwinds frames without running their epilogues, so under
// AddressSanitizer their stack poison stays behind; the runtime's own
// bookkeeping on the rethrow would then trip over it. Clear the dead part of
// the stack below the caller first.
__attribute__((noinline)) void clearUnwoundFrames() {
#if defined(__SANITIZE_ADDRESS__)
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return;
  void* low = nullptr;
  size_t size = 0;
  pthread_attr_getstack(&attr, &low, &size);
  pthread_attr_destroy(&attr);
  char* here = static_cast<char*>(__builtin_frame_address(0));
  char* bottom = static_cast<char*>(low);
  if (here > bottom + 256) __asan_unpoison_memory_region(bottom, size_t(here - 256 - bottom));
#endif
}

}  // namespace

CRunnableStaticData* CRunnable::pItsStaticData = &theStaticData;

// Runs under call_once; if it throws, the next constructor tries again. itsIsInited is set last,
// because enumerateThreads and reportAllThreads take it as the sign that itsDataLock exists.
void CRunnable::initStaticVars() {
  CRunnableStaticData& s = *pItsStaticData;
  s.itsTraceComponent = CTraceManager::newComponent("_SDK", nullptr, 3);
  s.itsPageSize = int(sysconf(_SC_PAGESIZE));
  s.itsList = nullptr;
  int rc = pthread_mutex_init(&s.itsDataLock, nullptr);
  if (rc != 0) QZ_THROW_CALL("pthread_mutex_init", rc);
  rc = pthread_mutex_init(&s.itsRunningLock, nullptr);
  if (rc != 0) QZ_THROW_CALL("pthread_mutex_init", rc);
  // This acts on the whole process: handlers set for these signals before the first CRunnable was
  // made are replaced by the default action.
  for (int sig : {SIGSEGV, SIGILL, SIGBUS}) {
    struct sigaction sa = {};
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    rc = sigaction(sig, &sa, nullptr);
    if (rc != 0) QZ_THROW_CALL("sigaction", rc);
  }
  s.itsIsInited = 1;
}

CRunnable::CRunnable(unsigned int stackSize, char privateStack, unsigned int theRedZoneSize,
                     int blockAsyncSigs)
    : pItsData(new (std::nothrow) CRunnableData()) {
  if (pItsData == nullptr) throw CNoMemory();
  try {
    std::call_once(theInitOnce, &CRunnable::initStaticVars);
  } catch (...) {
    delete pItsData;
    throw;
  }
  CRunnableStaticData& s = *pItsStaticData;
  CRunnableData& d = *pItsData;
  size_t page = size_t(s.itsPageSize);
  d.itsSignalHandlerStackBase = d.itsSignalHandlerStackAddress = nullptr;
  d.itsRedZonePtr = d.itsWorkSpace = nullptr;
  d.itsStackBase = d.itsStackTop = nullptr;
  // Without a given size, 98304 bytes rounded up to whole pages are asked for: 98304 with
  // 4096-byte pages, 131072 with 65536-byte ones.
  size_t wanted = stackSize != 0 ? stackSize : (page + 0x17FFF) / page * page;
  d.itsStackSize = cu_pick_thread_stacksize_1(wanted);
  // Values up to 1024 count pages, larger ones bytes: with 4096-byte pages 2 and 8192 both give
  // 8192.
  d.itsRedZoneSize = theRedZoneSize > 1024 ? theRedZoneSize : size_t(theRedZoneSize) * page;
  d.itsHasCustomStack = privateStack != 0 ? 1 : 0;
  d.itsBlockAsyncSigs = blockAsyncSigs != 0 ? 1 : 0;
  d.itsIsRunning = 0;
  d.itsIsJoined = 0;
  d.itsThreadId = kNoThread;
  d.itsRunData = nullptr;
  // Joining the list comes last, with the fields set, since other threads can reach the object as
  // soon as the lock is released.
  Locked lock(s.itsDataLock);
  d.itsNext = s.itsList;
  d.itsPrev = nullptr;
  if (s.itsList != nullptr) s.itsList->pItsData->itsPrev = this;
  s.itsList = this;
}

// Errors are swallowed because the destructor calls this, and join is tried even when stop fails.
// A thread that ended by itself makes stop return at once, but still has to be joined.
void CRunnable::stopAndJoin() {
  pthread_t self = pthread_self();
  traceThreads(kTrStopping, self, pItsData->itsThreadId);
  try {
    stop();
  } catch (...) {
  }
  traceThreads(kTrJoining, self, pItsData->itsThreadId);
  try {
    void* status = nullptr;
    join(&status);
  } catch (...) {
  }
}

CRunnable::~CRunnable() {
  CRunnableData& d = *pItsData;
  pthread_t self = pthread_self();
  traceThreads(kTrDestroy, self, d.itsThreadId);
  bool started = d.itsThreadId != kNoThread;
  // The join has to come before the stacks are freed below.
  if (started && !pthread_equal(self, d.itsThreadId)) stopAndJoin();
  traceThreads(kTrFinished, self, d.itsThreadId);
  {
    Locked lock(pItsStaticData->itsDataLock);
    if (d.itsNext != nullptr) d.itsNext->pItsData->itsPrev = d.itsPrev;
    if (d.itsPrev != nullptr)
      d.itsPrev->pItsData->itsNext = d.itsNext;
    else
      pItsStaticData->itsList = d.itsNext;
    d.itsNext = d.itsPrev = nullptr;
  }
  // The guard pages must be writable again before free, as the allocator may write into the
  // returned block.
  if (d.itsRedZonePtr != nullptr &&
      mprotect(d.itsRedZonePtr, d.itsRedZoneSize, PROT_READ | PROT_WRITE) != 0 && sdk() != nullptr)
    sdk()->recordInt32(1, 1, kTrGuardRestoreFailed, errno);
  free(d.itsWorkSpace);
  free(d.itsSignalHandlerStackBase);
  delete pItsData;
}

// Clearing the pointers makes the next start allocate afresh and keeps the destructor from freeing
// twice. No thread may be using the stacks.
void CRunnable::releaseStacks() {
  CRunnableData& d = *pItsData;
  if (d.itsRedZonePtr != nullptr) mprotect(d.itsRedZonePtr, d.itsRedZoneSize, PROT_READ | PROT_WRITE);
  d.itsRedZonePtr = nullptr;
  free(d.itsWorkSpace);
  d.itsWorkSpace = d.itsStackBase = d.itsStackTop = nullptr;
  free(d.itsSignalHandlerStackBase);
  d.itsSignalHandlerStackBase = d.itsSignalHandlerStackAddress = nullptr;
}

// setRunning tests and sets the flag under a lock, so of two simultaneous calls one is refused.
// Failures after that clear the flag before the exception leaves.
pthread_t CRunnable::start(void* theRunData) {
  CRunnableData& d = *pItsData;
  // A running thread may not have read its argument yet: a refused start
  // leaves it alone.
  if (setRunning()) QZ_THROW_CALL("CRunnable::start: thread already started", 1);
  d.itsRunData = theRunData;
  // The earlier thread is over or cancelled (its running flag is clear):
  // join it before its stacks are handed to a new one.
  if (d.itsThreadId != kNoThread && !d.itsIsJoined) {
    int rc = pthread_join(d.itsThreadId, nullptr);
    if (rc != 0) {
      resetRunning();
      QZ_THROW_CALL("pthread_join", rc);
    }
    d.itsIsJoined = 1;
  }
  pthread_attr_t attr;
  bool attrInited = false;
  pthread_t previous = d.itsThreadId;
  try {
    size_t page = size_t(pItsStaticData->itsPageSize);
    if (d.itsSignalHandlerStackBase == nullptr) {
      d.itsSignalHandlerStackBase = static_cast<char*>(malloc(kSignalStackPages * page));
      if (d.itsSignalHandlerStackBase == nullptr) QZ_THROW_CALL("malloc", 0);
      d.itsSignalHandlerStackAddress = d.itsSignalHandlerStackBase + kSignalStackPages * page;
    }
    int rc = pthread_attr_init(&attr);
    if (rc != 0) QZ_THROW_CALL("pthread_attr_init", rc);
    attrInited = true;
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_JOINABLE);
    rc = pthread_attr_setstacksize(&attr, d.itsStackSize);
    if (rc != 0) QZ_THROW_CALL("pthread_attr_setstacksize", rc);
    if (d.itsHasCustomStack) {
      if (d.itsWorkSpace == nullptr) {
        // The extra page pays for the alignment. With 4096-byte pages and a block at 0x10010, the
        // zone starts at 0x11000, and red zone plus stack still end inside the block.
        d.itsWorkSpace = static_cast<char*>(malloc(page + d.itsStackSize + d.itsRedZoneSize));
        if (d.itsWorkSpace == nullptr) QZ_THROW_CALL("malloc", 0);
        auto at = reinterpret_cast<uintptr_t>(d.itsWorkSpace + page);
        char* zone = reinterpret_cast<char*>(at - at % page);
        // The zone lies below the stack, which grows down, so an overflow faults instead of
        // overwriting the heap. itsRedZonePtr is set once the pages are really closed, so cleanup
        // reopens only those.
        if (d.itsRedZoneSize > 0) {
          if (mprotect(zone, d.itsRedZoneSize, PROT_NONE) != 0) QZ_THROW_CALL("mprotect", errno);
          d.itsRedZonePtr = zone;
        }
        // itsStackTop is the lowest address and itsStackBase the end above the highest: the stack
        // runs down from base to top.
        d.itsStackTop = zone + d.itsRedZoneSize;
        d.itsStackBase = d.itsStackTop + d.itsStackSize;
      }
      rc = pthread_attr_setstack(&attr, d.itsStackBase - d.itsStackSize, d.itsStackSize);
      if (rc != 0) QZ_THROW_CALL("pthread_attr_setstack", rc);
    }
    d.itsIsJoined = 0;
    // The id is stored before the thread runs, so lookups by id on the new
    // thread find this object.
    rc = pthread_create(&d.itsThreadId, &attr, stubCRunnable, this);
    if (rc != 0) {
      d.itsThreadId = previous;
      QZ_THROW_CALL("pthread_create", rc);
    }
    pthread_attr_destroy(&attr);
    return d.itsThreadId;
  } catch (...) {
    releaseStacks();
    if (attrInited) pthread_attr_destroy(&attr);
    resetRunning();
    throw;
  }
}

void CRunnable::stop() {
  CRunnableData& d = *pItsData;
  if (d.itsThreadId != kNoThread && pthread_equal(pthread_self(), d.itsThreadId))
    QZ_THROW_CALL("CRunnable::stop()", 1);
  // The body clears the flag as it ends: read it as it is written.
  if (d.itsIsJoined || !getRunning()) return;
  // Cancellation is a request: under the default deferred type the thread runs on to its next
  // cancellation point. The flag is cleared at once all the same, so a clear flag does not prove
  // the thread is gone, and join or start must wait for it.
  int rc = pthread_cancel(d.itsThreadId);
  if (rc != 0) QZ_THROW_CALL("pthread_cancel", rc);
  resetRunning();
}

void CRunnable::join(void** theStatus) {
  CRunnableData& d = *pItsData;
  if (d.itsThreadId == kNoThread) {
    if (theStatus != nullptr) *theStatus = nullptr;
    return;
  }
  // POSIX allows one join per thread; a later call returns at once and leaves *theStatus as it
  // was.
  if (d.itsIsJoined) return;
  int rc = pthread_join(d.itsThreadId, theStatus);
  if (rc != 0) QZ_THROW_CALL("pthread_join", rc);
  d.itsIsJoined = 1;
}

// A derived destructor can call this to end the thread while the derived members still exist;
// ~CRunnable runs after they are gone.
void CRunnable::syncStop() {
  CRunnableData& d = *pItsData;
  if (d.itsThreadId != kNoThread && !pthread_equal(pthread_self(), d.itsThreadId)) stopAndJoin();
  traceThreads(kTrFinished, pthread_self(), d.itsThreadId);
}

char CRunnable::getRunning() {
  return __atomic_load_n(&pItsData->itsIsRunning, __ATOMIC_ACQUIRE);
}

char CRunnable::setRunning() {
  Locked lock(pItsStaticData->itsRunningLock);
  if (pItsData->itsIsRunning) return 1;
  __atomic_store_n(&pItsData->itsIsRunning, 1, __ATOMIC_RELEASE);
  return 0;
}

// Both stop and the ending body may call this; the second finds the flag clear and gets 1.
char CRunnable::resetRunning() {
  Locked lock(pItsStaticData->itsRunningLock);
  if (!pItsData->itsIsRunning) return 1;
  __atomic_store_n(&pItsData->itsIsRunning, 0, __ATOMIC_RELEASE);
  return 0;
}

// Gives 0 after stop as well, even while the cancelled thread is still unwinding.
pthread_t CRunnable::getThreadId() { return getRunning() ? pItsData->itsThreadId : pthread_t(0); }

CRunnable* CRunnable::getNext() { return pItsData->itsNext; }
void CRunnable::setNext(CRunnable* pNext) { pItsData->itsNext = pNext; }
CRunnable* CRunnable::getPrev() { return pItsData->itsPrev; }
void CRunnable::setPrev(CRunnable* pPrev) { pItsData->itsPrev = pPrev; }

void* CRunnable::handleException() { return nullptr; }
void CRunnable::handleSyncSignals(int theSignal) {}
void CRunnable::reportStackUsage() {}

// The handler of the forced unwind binds a reference to an object that is
// not there (glibc's cancellation is a foreign exception): the null check of
// the sanitizer would refuse it.
__attribute__((no_sanitize("null"))) void* CRunnable::threadMain() {
  CRunnableData& d = *pItsData;
  sigset_t set;
  sigemptyset(&set);
  if (d.itsBlockAsyncSigs) {
    for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGTERM, SIGCHLD, SIGCONT,
                    SIGTSTP, SIGTTIN, SIGTTOU, SIGURG, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF,
                    SIGWINCH, SIGIO})
      sigaddset(&set, sig);
  }
  // Replaces the mask inherited from the creating thread; without itsBlockAsyncSigs the set is
  // empty and nothing stays blocked.
  pthread_sigmask(SIG_SETMASK, &set, nullptr);
  size_t page = size_t(pItsStaticData->itsPageSize);
  // An alternate stack belongs to one thread, so it has to be installed here and not in start.
  AltStackScope altStack(d.itsSignalHandlerStackBase, kSignalStackPages * page);
  pthread_t self = pthread_self();
  if (sdk() != nullptr)
    sdk()->recordData(1, 1, kTrBodyBegins, 2u, static_cast<const void*>(&self), unsigned(sizeof self),
                      static_cast<const void*>(&d.itsStackSize), unsigned(sizeof d.itsStackSize));
  try {
    void* result = run(d.itsRunData);
    resetRunning();
    if (sdk() != nullptr) sdk()->recordData(1, 1, kTrBodyReturned, &self, unsigned(sizeof self));
    return result;
  } catch (abi::__forced_unwind&) {
    // Cancellation unwinds the thread; it must go on.
    clearUnwoundFrames();
    throw;
  } catch (std::exception& e) {
    handleException();
    if (sdk() != nullptr) {
      sdk()->recordData(0, 1, kTrBodyThrew, &self, unsigned(sizeof self));
      cu_error_t* err = CMapExceptionToError(e);
      sdk()->recordError(0, 1, unsigned(-1), "CRunnable::threadMain", __LINE__, __FILE__, &err);
      cu_rel_error_1(err);
    }
    resetRunning();
    abort();
  } catch (...) {
    handleException();
    if (sdk() != nullptr) sdk()->recordData(0, 1, kTrBodyThrew, &self, unsigned(sizeof self));
    resetRunning();
    abort();
  }
}

// funct runs with itsDataLock held, so it must not create or destroy a CRunnable, which would wait
// for the same lock. Objects that are not running are passed as thread 0.
void CRunnable::enumerateThreads(void* paramToPass, void (*funct)(pthread_t, void*)) {
  if (!pItsStaticData->itsIsInited || funct == nullptr) return;
  Locked lock(pItsStaticData->itsDataLock);
  for (CRunnable* r = pItsStaticData->itsList; r != nullptr; r = r->getNext())
    funct(r->getThreadId(), paramToPass);
}

void CRunnable::reportAllThreads() {
  if (!pItsStaticData->itsIsInited) return;
  Locked lock(pItsStaticData->itsDataLock);
  for (CRunnable* r = pItsStaticData->itsList; r != nullptr; r = r->getNext()) r->reportStackUsage();
}

// Finds the object by the calling thread's id. Objects not running report 0, and a thread without
// a CRunnable goes through the list with no call made.
void CRunnable::stubSignalHandler(int theSignal, siginfo_t* pSigInfo, void* pCtx) {
  pthread_t self = pthread_self();
  if (sdk() != nullptr) {
    sdk()->recordData(1, 1, kTrSyncSignal, 2u, static_cast<const void*>(&theSignal),
                      unsigned(sizeof theSignal), static_cast<const void*>(&self), unsigned(sizeof self));
    if (theSignal != SIGSEGV && theSignal != SIGBUS) sdk()->recordId(0, 1, kTrSyncSignalOther);
  }
  Locked lock(pItsStaticData->itsDataLock);
  for (CRunnable* r = pItsStaticData->itsList; r != nullptr; r = r->getNext()) {
    if (pthread_equal(r->getThreadId(), self)) {
      r->handleSyncSignals(theSignal);
      break;
    }
  }
}

}  // namespace kelvo_base

// start passes its this pointer as the token. What threadMain returns becomes the status that join
// hands out.
extern "C" void* stubCRunnable(void* pToken) {
  return static_cast<kelvo_base::CRunnable*>(pToken)->threadMain();
}
