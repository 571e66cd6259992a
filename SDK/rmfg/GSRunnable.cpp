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
  // The thread runs from inside the controller's construction to inside its
  // destruction, while the object's dynamic type changes: the controller's
  // dispatch is called without a virtual look-up (no controller class
  // overrides it).
  while (ctrl->kelvo_gscl_V3::GSController::dispatch(HA_GS_BLOCKING) == HA_GS_OK) {
  }
  return nullptr;
}

}  // namespace RMF_NS
