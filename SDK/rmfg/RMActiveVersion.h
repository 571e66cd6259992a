// The side of an update group that hears of changes of the peer domain's
// active cluster software version. The update groups implement it; the
// group services controller keeps a registry of them and tells each one.
#pragma once

#include <cstdint>

#include "qz_rmfg_export.h"
#include "rmf_version.h"

namespace RMF_NS {

class QZ_RMFG_EXPORT RMActiveVersionTarget {
 public:
  virtual ~RMActiveVersionTarget() = default;
  // The new active version (version, release, modification and fix level
  // one byte each from the top). Called with the controller's version
  // mutex held.
  virtual void setKELVOActiveVersion(uint32_t version) = 0;
};

}  // namespace RMF_NS
