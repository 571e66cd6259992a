// RMRccp: the class control point, one per resource class. This part holds
// only what the runtime's monitor uses: the report of dynamic class
// attribute values; the control point itself is built with the class and
// resource control points.
#ifndef QZ_RMF_RMRCCP_H
#define QZ_RMF_RMRCCP_H

#include <cstdint>

#include "qz_rmf_export.h"
#include "rmf_version.h"

namespace RMF_NS {

class RMAttributeValueResponse;

class QZ_RMF_EXPORT RMRccp {
 public:
  RMRccp();
  virtual ~RMRccp();
  RMRccp(const RMRccp&) = delete;
  RMRccp& operator=(const RMRccp&) = delete;

  // Obtains and reports the current values of the listed dynamic class
  // attributes; the default does nothing.
  virtual void reportDynAttributeValues(const int32_t* pAttrIds, uint32_t count,
                                        RMAttributeValueResponse* pResponse);
};

}  // namespace RMF_NS

#endif
