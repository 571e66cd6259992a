// Mutexes, read/write locks, conditions and the guarded control-point list.
#include "Qel_Mutex.h"

#include <errno.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "errors/RMExceptions.h"
#include "util/qel_time.h"

using kelvo_rmf::RMOperError;

// Leaves the mutex fast, so lock() skips the owner check and a second lock by the holder goes
// straight to the POSIX mutex.
Qel_Mutex::Qel_Mutex() : _mtype(fast) {
  pthread_mutexattr_init(&_mutex_attr);
  pthread_mutex_init(&_mutex, &_mutex_attr);
}

Qel_Mutex::Qel_Mutex(Type type) : _mtype(type) {
  pthread_mutexattr_init(&_mutex_attr);
  const int rc = pthread_mutex_init(&_mutex, &_mutex_attr);
  if (rc != 0) {
    // The destructor does not run for an object whose constructor throws, so the attribute has to
    // be destroyed here.
    pthread_mutexattr_destroy(&_mutex_attr);
    throw RMOperError("Qel_Mutex::Qel_Mutex", __LINE__, __FILE__, "pthread_mutex_init", rc);
  }
}

Qel_Mutex::~Qel_Mutex() {
  if (getThreadId() != 0) pthread_mutex_unlock(&_mutex);
  pthread_mutex_destroy(&_mutex);
  pthread_mutexattr_destroy(&_mutex_attr);
}

// The owner check comes before the POSIX call because a default mutex would block its own holder.
// Nested locks only count: three locks of a recursive mutex leave _mcount at 2 and the POSIX mutex
// locked once.
int Qel_Mutex::lock() {
  const pthread_t self = pthread_self();
  if (_mtype != fast && pthread_equal(getThreadId(), self)) {
    if (_mtype == errorcheck) return 1;
    ++_mcount;
    return 0;
  }
  const int rc = pthread_mutex_lock(&_mutex);
  if (rc == 0) {
    _thread_id.store(self, std::memory_order_relaxed);
    _mcount = 0;
  }
  return rc;
}

// Has no owner check, so even the holder of a recursive mutex gets EBUSY, and owner and count stay
// as they were.
int Qel_Mutex::trylock() {
  const int rc = pthread_mutex_trylock(&_mutex);
  if (rc == 0) {
    _thread_id.store(pthread_self(), std::memory_order_relaxed);
    _mcount = 0;
  }
  return rc;
}

// The caller must be the owner, because the nested branch changes _mcount without asking who
// calls. After three locks, two unlocks take the count from 2 to 0 and the third releases the
// POSIX mutex.
int Qel_Mutex::unlock() {
  if (_mtype == recursive && _mcount > 0) {
    --_mcount;
    return 0;
  }
  // Cleared before the release, so the next owner's record is not overwritten.
  const pthread_t previous = _thread_id.exchange(0, std::memory_order_relaxed);
  const unsigned count = _mcount;
  _mcount = 0;
  const int rc = pthread_mutex_unlock(&_mutex);
  // A failed release leaves the mutex as it was, so the record taken out above is put back.
  if (rc != 0) {
    _thread_id.store(previous, std::memory_order_relaxed);
    _mcount = count;
  }
  return rc;
}

// Changes only the record; the condition wait itself unlocks the POSIX mutex. The count is handed
// to the caller because the next owner's lock() resets _mcount to 0.
unsigned Qel_Mutex::releaseForWait() {
  const unsigned count = _mcount;
  _thread_id.store(0, std::memory_order_relaxed);
  return count;
}

// Must run once the wait has returned and the mutex is held again, and before a result is thrown,
// so that the record is right on that path too.
void Qel_Mutex::resumeAfterWait(unsigned count) {
  _thread_id.store(pthread_self(), std::memory_order_relaxed);
  _mcount = count;
}

Qel_RWLock::Qel_RWLock() {
  pthread_rwlockattr_init(&_rwlock_attr);
  pthread_rwlock_init(&_rwlock, &_rwlock_attr);
}

Qel_RWLock::~Qel_RWLock() {
  if (getThreadId() != 0) pthread_rwlock_unlock(&_rwlock);
  pthread_rwlock_destroy(&_rwlock);
  pthread_rwlockattr_destroy(&_rwlock_attr);
}

// Only a successful call writes the record; a failed one leaves the last taker's id in place.
int Qel_RWLock::lock(Type type) {
  const int rc = type == _SHARED ? pthread_rwlock_rdlock(&_rwlock) : pthread_rwlock_wrlock(&_rwlock);
  if (rc == 0) _thread_id.store(pthread_self(), std::memory_order_relaxed);
  return rc;
}

int Qel_RWLock::trylock(Type type) {
  const int rc = type == _SHARED ? pthread_rwlock_tryrdlock(&_rwlock) : pthread_rwlock_trywrlock(&_rwlock);
  if (rc == 0) _thread_id.store(pthread_self(), std::memory_order_relaxed);
  return rc;
}

int Qel_RWLock::unlock() {
  _thread_id.store(0, std::memory_order_relaxed);
  return pthread_rwlock_unlock(&_rwlock);
}

namespace {

// The result of a condition wait: 0, ETIMEDOUT and EINTR go back to the
// caller; an invalid deadline and any other failure are thrown.
int checkWait(int rc, const char* routine, unsigned line, const struct timespec* deadline) {
  if (rc == 0 || rc == ETIMEDOUT || rc == EINTR) return rc;
  // Untimed waits pass a null deadline, so their EINVAL skips this branch, which reads the
  // deadline for the message.
  if (rc == EINVAL && deadline != nullptr) {
    char call[96];
    std::snprintf(call, sizeof call, "thread_cond_timedwait time %d, %ld", static_cast<int>(deadline->tv_sec),
                  static_cast<long>(deadline->tv_nsec));
    throw RMOperError(routine, line, __FILE__, call, rc);
  }
  throw RMOperError(routine, line, __FILE__, "pthread_cond_timedwait", rc);
}

}  // namespace

// The base constructor has already made a fast mutex. If the condition fails, the language
// destroys that base, but the condition attribute must be released by hand.
Qel_Synchronize::Qel_Synchronize() : Qel_Mutex() {
  pthread_condattr_init(&_condattr);
  const int rc = pthread_cond_init(&_cond, &_condattr);
  if (rc != 0) {
    pthread_condattr_destroy(&_condattr);
    throw RMOperError("Qel_Synchronize::Qel_Synchronize", __LINE__, __FILE__, "pthread_cond_init", rc);
  }
}

Qel_Synchronize::~Qel_Synchronize() {
  pthread_cond_broadcast(&_cond);
  pthread_cond_destroy(&_cond);
  pthread_condattr_destroy(&_condattr);
}

int Qel_Synchronize::signal() { return pthread_cond_signal(&_cond); }
int Qel_Synchronize::broadcast() { return pthread_cond_broadcast(&_cond); }
// The caller holds the mutex through lock(). A POSIX wait may wake without a signal, so the
// awaited state has to be tested again after a return of 0.
int Qel_Synchronize::wait() {
  const unsigned count = releaseForWait();
  const int rc = pthread_cond_wait(&_cond, getMutex());
  resumeAfterWait(count);
  return rc;
}

// With default attributes the deadline is read against the realtime clock; one already past gives
// ETIMEDOUT.
int Qel_Synchronize::timedwait(const struct timespec* time) {
  const unsigned count = releaseForWait();
  const int rc = pthread_cond_timedwait(&_cond, getMutex(), time);
  resumeAfterWait(count);
  return checkWait(rc, "Qel_Synchronize::timedwait", __LINE__, time);
}

Qel_SharedSynchronize::Qel_SharedSynchronize() {
  pthread_condattr_init(&_condattr);
  pthread_cond_init(&_cond, &_condattr);
}

Qel_SharedSynchronize::~Qel_SharedSynchronize() {
  pthread_cond_broadcast(&_cond);
  pthread_cond_destroy(&_cond);
  pthread_condattr_destroy(&_condattr);
}

int Qel_SharedSynchronize::signal() { return pthread_cond_signal(&_cond); }
int Qel_SharedSynchronize::broadcast() { return pthread_cond_broadcast(&_cond); }
// A recursive mutex may be held nested: its POSIX mutex is locked only once, so the wait frees it
// fully, and the saved count restores the depth.
int Qel_SharedSynchronize::wait(Qel_Mutex& mutex) {
  const unsigned count = mutex.releaseForWait();
  const int rc = pthread_cond_wait(&_cond, mutex.getMutex());
  mutex.resumeAfterWait(count);
  return rc;
}

int Qel_SharedSynchronize::timedwait(Qel_Mutex& mutex, unsigned millisec) {
  // Unlike wait(), this path without a deadline throws on unexpected results.
  if (millisec == 0) {
    const unsigned count = mutex.releaseForWait();
    const int rc = pthread_cond_wait(&_cond, mutex.getMutex());
    mutex.resumeAfterWait(count);
    return checkWait(rc, "Qel_SharedSynchronize::timedwait", __LINE__, nullptr);
  }
  // Hundredths of a second, split so that each offset fits its 32-bit argument.
  const uint64_t nanos = static_cast<uint64_t>(millisec) * 10000000u;
  // For example, 150 gives 1500000000 ns, split into 1 s and 500000000 ns. The largest unsigned
  // argument gives about 42.9 million seconds, which still fits.
  struct timespec deadline;
  qel_getCurrentTime(&deadline, static_cast<int32_t>(nanos / 1000000000u),
                     static_cast<int32_t>(nanos % 1000000000u));
  const unsigned count = mutex.releaseForWait();
  const int rc = pthread_cond_timedwait(&_cond, mutex.getMutex(), &deadline);
  mutex.resumeAfterWait(count);
  return checkWait(rc, "Qel_SharedSynchronize::timedwait", __LINE__, &deadline);
}

void RMRcpList_MT::push_back(kelvo_rmf2v::RMRcp* rcp) {
  _mut.lock();
  RMRcpVect::push_back(rcp);
  _mut.unlock();
}

// With _erase false this is a pure lookup. Search and removal share one lock, since a push_back
// between them could invalidate the iterator. Erasing A from A, B, A leaves B, A.
bool RMRcpList_MT::erase(kelvo_rmf2v::RMRcp* rcp, bool _erase) {
  _mut.lock();
  auto it = std::find(begin(), end(), rcp);
  const bool found = it != end();
  if (found && _erase) RMRcpVect::erase(it);
  _mut.unlock();
  return found;
}

// The bounds test and the read share one lock, so the list cannot shrink between them. The lock
// covers the slot only, not the control point it points to.
kelvo_rmf2v::RMRcp* RMRcpList_MT::operator[](size_type i) {
  _mut.lock();
  kelvo_rmf2v::RMRcp* rcp = i < size() ? RMRcpVect::operator[](i) : nullptr;
  _mut.unlock();
  return rcp;
}
