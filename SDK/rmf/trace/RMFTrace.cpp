/*
 * Keeps one trace component behind a reference count and a shared mutex. Acquire and release lock
 * exclusively, so creating or deleting the component cannot overlap a record, which runs under the
 * shared lock. The atomic flag is just a quick way out for recorders; the pointer read under the
 * lock decides.
 */
#include "trace/RMFTrace.h"

#include <mutex>

#include "CTraceManager.h"
#include "errors/RMExceptions.h"

namespace kelvo_rmf {

namespace {

tr_category_description rmfCategories[] = {
    {0, const_cast<char*>("Errors"), 1, 0},
    {1, const_cast<char*>("Info"), 1, 0},
    {2, const_cast<char*>("Debug"), 0, 0},
};

struct TraceState {
  std::shared_mutex lock;
  kelvo_base::CTraceComponent* component = nullptr;
  unsigned refs = 0;
};

TraceState& state() {
  static TraceState* s = new TraceState;  // outlives every static user
  return *s;
}

}  // namespace

std::atomic<bool> RMTraceActive{false};

kelvo_base::CTraceComponent* RMTraceAcquire() {
  TraceState& s = state();
  std::unique_lock<std::shared_mutex> g(s.lock);
  if (s.refs == 0) {
    kelvo_base::CTraceComponent* c = nullptr;
    try {
      c = kelvo_base::CTraceManager::newComponent("_RMF", rmfCategories, 3);
    } catch (std::exception&) {
      c = nullptr;
    }
    // Thrown before the count is raised, so a failed first acquire leaves 0 references and the
    // next call tries again.
    if (c == nullptr) throw RMNoTrace();
    s.component = c;
    RMTraceActive.store(true, std::memory_order_relaxed);
  }
  ++s.refs;
  return s.component;
}

void RMTraceRelease() {
  TraceState& s = state();
  std::unique_lock<std::shared_mutex> g(s.lock);
  if (s.refs == 0) return;
  if (--s.refs == 0) {
    // A recorder that read true just before this waits for the lock, then finds the null pointer
    // and records nothing.
    RMTraceActive.store(false, std::memory_order_relaxed);
    kelvo_base::CTraceManager::deleteComponent(s.component);
    s.component = nullptr;
  }
}

unsigned RMTraceRefs() {
  TraceState& s = state();
  std::shared_lock<std::shared_mutex> g(s.lock);
  return s.refs;
}

std::shared_mutex& RMTraceLock() { return state().lock; }
// The caller must hold RMTraceLock for as long as it uses the pointer.
kelvo_base::CTraceComponent* RMTraceCurrentLocked() { return state().component; }

void RMTraceRecordError(unsigned traceId, const char* routine, int line, const char* file,
                        cu_error_t* pError) {
  if (pError == nullptr) return;
  RMTraceWith([&](kelvo_base::CTraceComponent* c) {
    c->recordError(RMF_TRACE_ERRORS, 1, traceId, routine, unsigned(line), file, &pError);
  });
}

}  // namespace kelvo_rmf
