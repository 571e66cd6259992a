// The framework's trace component "_RMF", shared by every interface version.
//
// Each daemon and RM control point holds one reference (RMTraceAcquire when
// it is built, RMTraceRelease when it goes); the component ends with the
// last reference and the current pointer becomes null. Recording goes
// through RMTraceWith, which holds a shared lock for the record, so a
// record made while or after the component ends does nothing.
#pragma once

#include <atomic>
#include <shared_mutex>

#include "CTraceComponent.h"
#include "qz_cu.h"
#include "qz_rmf_export.h"

namespace kelvo_rmf {

// Categories of "_RMF".
enum { RMF_TRACE_ERRORS = 0, RMF_TRACE_INFO = 1, RMF_TRACE_DEBUG = 2 };

// One reference on "_RMF", registered with the first; throws RMNoTrace
// when no component results. Returns the component.
QZ_RMF_EXPORT kelvo_base::CTraceComponent* RMTraceAcquire();
// Gives one reference back; the last ends the component.
QZ_RMF_EXPORT void RMTraceRelease();
// References held now (for tests).
QZ_RMF_EXPORT unsigned RMTraceRefs();

// The lock, pointer and flag behind RMTraceWith.
QZ_RMF_EXPORT std::shared_mutex& RMTraceLock();
QZ_RMF_EXPORT kelvo_base::CTraceComponent* RMTraceCurrentLocked();
QZ_RMF_EXPORT extern std::atomic<bool> RMTraceActive;

// Calls f(component) while the component exists; nothing otherwise. Without
// a component no lock is taken.
template <typename F>
void RMTraceWith(F&& f) {
  if (!RMTraceActive.load(std::memory_order_relaxed)) return;
  std::shared_lock<std::shared_mutex> g(RMTraceLock());
  if (kelvo_base::CTraceComponent* c = RMTraceCurrentLocked()) f(c);
}

// Records an error in category Errors at level 1.
QZ_RMF_EXPORT void RMTraceRecordError(unsigned traceId, const char* routine, int line,
                                      const char* file, cu_error_t* pError);

}  // namespace kelvo_rmf
