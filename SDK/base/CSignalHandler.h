// CSignalHandler: a thread that waits for the process's asynchronous
// signals (sigwait) and hands each one to handleSignal on its own thread.
// A signal reaches it only while every other thread blocks it; SIGTERM is
// not waited for. The loop ends only by cancellation (stop, syncStop, the
// destructor).
#pragma once

#include "CRunnable.h"
#include "qz_dev_export.h"

namespace kelvo_base {

class QZ_DEV_EXPORT CSignalHandler : public CRunnable {
 public:
  CSignalHandler(unsigned int stackSize, char privateStack, unsigned int theRedZoneSize,
                 int blockAsyncSigs);
  // Stops and joins the thread before the handler's parts are gone.
  ~CSignalHandler();

 protected:
  void* run(void* theParameter) override;
  // Default: trace id 31 with the signal in "_SDK".
  virtual void handleSignal(int theSignal);

 private:
  void* pItsData;  // unused
};

}  // namespace kelvo_base
