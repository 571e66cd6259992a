// RMSchedule: named operations of an RM run at given times on a thread of
// the scheduler's own. One-shot operations run once at an absolute time
// (RMGetCurrentTime's clock); periodic ones every so many milliseconds,
// counted from the end of their previous run. Operations found due in one
// scan (due: at most about 20 microseconds ahead) run one at a time, newest
// first; an operation added meanwhile waits for the next scan.
//
// The scheduler's mutex guards its operations and is released while an
// operation runs, so an operation may add or remove operations of its own
// scheduler (itself too); the wait calls never wait on the scheduler thread.
// Every scheduler of the process (per interface version) is in one list,
// whose lock is taken before any scheduler's mutex. The thread ends by
// cancellation (syncStop) in the destructor; every wait is a cancellation
// point whose clean-up releases the mutex.
#pragma once

#include <pthread.h>
#include <time.h>

#include <cstdarg>
#include <cstdint>

#include "CRunnable.h"
#include "qz_rmf_export.h"
#include "rmf_version.h"

namespace RMF_NS {

// A callback object used in place of a function.
class QZ_RMF_EXPORT RMCallback {
 public:
  virtual ~RMCallback();
  virtual void callback(void* pToken) = 0;
};

enum RMRemoveOpResult { RM_OP_REMOVED = 0, RM_OP_REMPEND = 1, RM_OP_UNKNOWN = 2 };

typedef void (*RMScheduleFunc)(void* pToken);

struct RMScheduleData;
struct RMScheduleEntry;

class QZ_RMF_EXPORT RMSchedule : public kelvo_base::CRunnable {
 public:
  // Starts the scheduler thread and links the scheduler into the list.
  RMSchedule();
  // Unlinks, stops the thread, frees all operations.
  ~RMSchedule();

  // One-shot at *pWhen; optional numTargets target pointers follow.
  // Returns the operation id. Throws RMNoFunction or RMNoOperationName.
  uint32_t addOperation(const char* pName, RMScheduleFunc pFunc, void* pToken,
                        const timespec* pWhen, uint32_t numTargets = 0, ...);
  // Periodic, first due one period from now. Throws RMInvalidPeriod for 0.
  uint32_t addOperation(const char* pName, RMScheduleFunc pFunc, void* pToken,
                        uint32_t periodMs, uint32_t numTargets = 0, ...);
  uint32_t addOperation(const char* pName, RMCallback* pCallback, void* pToken,
                        const timespec* pWhen, uint32_t numTargets = 0, ...);
  uint32_t addOperation(const char* pName, RMCallback* pCallback, void* pToken,
                        uint32_t periodMs, uint32_t numTargets = 0, ...);

  // Removes the operation, or marks it when it is running (RM_OP_REMPEND).
  void removeOperation(uint32_t id, RMRemoveOpResult* pResult = nullptr);
  // As removeOperation, waiting (in slices of seconds, 0 = 30) until a
  // running operation has returned; on the scheduler thread it does not
  // wait and the result stays RM_OP_UNKNOWN.
  void removeOperationWait(uint32_t id, uint32_t seconds, RMRemoveOpResult* pResult);
  // Removes every operation that has the target, waiting for a running one.
  void removeOperationsWait(void* pTarget, uint32_t seconds);
  static void removeOpsFromAllSchedulers(void* pTarget, uint32_t seconds);

  // Wait while the running operation has one of these names, ids, targets.
  void waitOperation(int count, ...);
  void waitOperationIds(int count, ...);
  void waitOperationTargets(int count, ...);
  void waitOp(int kind, int count, va_list items);

  RMSchedule* getNext();
  void setNext(RMSchedule* p);
  RMSchedule* getPrev();
  void setPrev(RMSchedule* p);

  // Throws RMOperError when locking fails; an unlock failure is traced.
  void mutexLock();
  void mutexUnlock();

 protected:
  void* run(void* theRunData) override;

 private:
  uint32_t add(const char* pName, RMScheduleFunc pFunc, RMCallback* pCallback, void* pToken,
               const timespec* pWhen, uint32_t periodMs, uint32_t numTargets, va_list targets);
  static void initStaticVars();
  RMScheduleData* pItsData;
};

// Holds a scheduler's mutex for its scope.
class QZ_RMF_EXPORT lockSchedule {
 public:
  explicit lockSchedule(RMSchedule* p) : pItsSchedule(p) { pItsSchedule->mutexLock(); }
  ~lockSchedule() { pItsSchedule->mutexUnlock(); }
  lockSchedule(const lockSchedule&) = delete;
  lockSchedule& operator=(const lockSchedule&) = delete;

 private:
  RMSchedule* pItsSchedule;
};

}  // namespace RMF_NS
