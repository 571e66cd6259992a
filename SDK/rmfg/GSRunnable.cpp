#include "GSRunnable.h"

#include "GSController.h"

namespace RMF_NS {

GSRunnable::GSRunnable(unsigned int stackSize, char privateStack, unsigned int redZone,
                       int blockAsyncSigs)
    : CRunnable(stackSize, privateStack, redZone, blockAsyncSigs) {}

GSRunnable::~GSRunnable() { syncStop(); }

void* GSRunnable::run(void* theRunData) {
  // Runs on return and on the unwinding of a cancellation.
  struct Finish {
    GSRunnable* r;
    ~Finish() { r->markFinished(); }
  } finish{this};
  auto* ctrl = static_cast<kelvo_gscl_V3::GSController*>(theRunData);
  // A virtual call, so a controller class can take over dispatching. The
  // controller starts its first thread in its own constructor and joins every
  // thread in its destructor; a class derived from it that overrides
  // dispatch would be switched in while the thread already runs.
  while (ctrl->dispatch(HA_GS_BLOCKING) == HA_GS_OK) {
  }
  return nullptr;
}

}  // namespace RMF_NS
