// GSRunnable: a thread that dispatches group services notifications for the
// resource manager's controller until dispatching fails (the client quit).
//
// The thread marks its runnable finished as its body ends (also when it is
// cancelled), so that the controller can reap the slot with a join.
#pragma once

#include "CRunnable.h"
#include "qz_rmfg_export.h"
#include "rmf_version.h"

namespace RMF_NS {

class QZ_RMFG_EXPORT GSRunnable : public kelvo_base::CRunnable {
 public:
  // The controller uses 0, 0, 1, 1: default stack, the thread library's own
  // stack (no red zone), asynchronous signals blocked.
  GSRunnable(unsigned int stackSize, char privateStack, unsigned int redZone, int blockAsyncSigs);
  // Stops and joins the thread.
  virtual ~GSRunnable();

  // True once a started body has ended.
  bool isFinished() const { return __atomic_load_n(&itsFinished, __ATOMIC_ACQUIRE); }

 protected:
  // theRunData: the controller (a kelvo_gscl_V3::GSController).
  void* run(void* theRunData) override;
  // For bodies of derived classes: mark the end (a scope guard does it).
  void markFinished() { __atomic_store_n(&itsFinished, true, __ATOMIC_RELEASE); }

 private:
  bool itsFinished = false;
};

}  // namespace RMF_NS
