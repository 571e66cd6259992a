// RMMonitor: polls dynamic attributes of a class and its resources. One
// monitor thread keeps polling entries, one per (object, interval); when an
// entry falls due (at most 0.2 ms early) it asks the object to report the
// entry's attributes through reportDynAttributeValues, with no response.
// Reports are re-timed from their end. An entry with asynchronous execution
// reports on an update thread of its own; that thread works on a copy of
// the entry's object and ids taken when it starts, so adding or removing
// attributes never frees what it reads. A due report of an entry whose
// update thread still runs is skipped.
//
// The monitor mutex guards the entries and is held by the monitor thread
// while it scans and while it makes synchronous reports, so a synchronous
// report must not add or remove attributes of the same monitor. The thread
// ends by cancellation (syncStop) in the destructor.
#pragma once

#include <cstdint>

#include "CRunnable.h"
#include "control/RMRccp.h"
#include "control/RMRcp.h"
#include "qz_rmf_export.h"
#include "rmf_version.h"

namespace RMF_NS {

struct RMMonitorData;

class QZ_RMF_EXPORT RMMonitor : public kelvo_base::CRunnable {
 public:
  RMMonitor();
  // Stops the monitor thread and the update threads, frees the entries.
  virtual ~RMMonitor();

  virtual void addRcpAttribute(RMRcp* pRcp, int interval, int attrId, uint32_t async);
  virtual void addRccpAttribute(RMRccp* pRccp, int interval, int attrId, uint32_t async);
  virtual void removeRcpAttribute(RMRcp* pRcp, int attrId);
  virtual void removeRccpAttribute(RMRccp* pRccp, int attrId);

  // Adds the id to the object's entry of that interval (made when missing)
  // and wakes the monitor thread. Object type 0: RMRcp, 1: RMRccp.
  void addAttribute(void* pObject, uint32_t objectType, int interval, int attrId, uint32_t async);
  // Removes the id from the first entry of the object that holds it; an
  // entry left empty is freed after its update thread has been stopped.
  void removeAttribute(void* pObject, int attrId);

  void mutexLock();
  void mutexUnlock();

 protected:
  void* run(void* theRunData) override;

 private:
  RMMonitorData* pItsData;
};

// Holds a monitor's mutex for its scope.
class QZ_RMF_EXPORT lockMonitor {
 public:
  explicit lockMonitor(RMMonitor* p) : pItsMonitor(p) { pItsMonitor->mutexLock(); }
  ~lockMonitor() { pItsMonitor->mutexUnlock(); }
  lockMonitor(const lockMonitor&) = delete;
  lockMonitor& operator=(const lockMonitor&) = delete;

 private:
  RMMonitor* pItsMonitor;
};

}  // namespace RMF_NS
