// RMRcp: the resource control point, one per resource. This part holds what
// the runtime uses: the report of dynamic attribute values, the deleted
// mark, the handle, the bound state and deletion; the control point itself
// is completed with the class and resource control points.
#ifndef QZ_RMF_RMRCP_H
#define QZ_RMF_RMRCP_H

#include <cstdint>

#include "qz_cu_ext.h"
#include "qz_rmf_export.h"
#include "rmf_version.h"

namespace RMF_NS {

class RMAttributeValueResponse;

class QZ_RMF_EXPORT RMRcp {
 public:
  RMRcp();
  virtual ~RMRcp();
  RMRcp(const RMRcp&) = delete;
  RMRcp& operator=(const RMRcp&) = delete;

  // Obtains and reports the current values of the listed dynamic attributes
  // (through the control point's notifications when pResponse is null). The
  // default does nothing.
  virtual void reportDynAttributeValues(const int32_t* pAttrIds, uint32_t count,
                                        RMAttributeValueResponse* pResponse);
  // Removes and deletes the control point.
  virtual void deleteRcp();
  const qz_resource_handle_t* getResourceHandle() const { return &itsHandle; }
  // The RM API's token of the resource; set while the resource is bound.
  void* getLibraryToken() const { return itsLibToken; }
  void setLibraryToken(void* token) { itsLibToken = token; }
  int isBoundTo() const { return itsLibToken != nullptr; }
  // True once the resource has been marked deleted.
  bool isDeleted() const { return (itsFlags & kDeletedFlag) != 0; }

 protected:
  static constexpr uint32_t kDeletedFlag = 0x80000000u;
  uint32_t itsFlags;  // the top bit marks a deleted resource
  qz_resource_handle_t itsHandle{};
  void* itsLibToken = nullptr;
};

}  // namespace RMF_NS

#endif
