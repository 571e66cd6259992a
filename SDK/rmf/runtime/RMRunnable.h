// RMRunnable: a callback thread of the RM control point. Its body has the
// RM API dispatch requests on it until the RM API is quiesced.
#pragma once

#include "CRunnable.h"
#include "qz_rmf_export.h"
#include "rmf_version.h"

namespace RMF_NS {

class QZ_RMF_EXPORT RMRunnable : public kelvo_base::CRunnable {
 public:
  // The RM control point uses 0, 0, 1, 1: default stack, no private stack,
  // a red zone of one page, asynchronous signals blocked.
  RMRunnable(unsigned int stackSize, char privateStack, unsigned int redZone, int blockAsyncSigs);
  // Virtual: the RM control point deletes the objects in its slots, which
  // may be of a derived class.
  virtual ~RMRunnable();

 protected:
  // theRunData: the RMRmcp. A dispatch result other than "quiesced" is
  // traced and the loop goes on.
  void* run(void* theRunData) override;
};

}  // namespace RMF_NS
