// RMVerUpd: the versioned update object of a class. This part holds what
// the RM control point uses of it: registration for the object's life, the
// object lookup by type and name, and the cluster name. The update object
// itself is completed with the versioned configuration updates.
#ifndef QZ_RMF_RMVERUPD_H
#define QZ_RMF_RMVERUPD_H

#include <cstdint>

#include "qz_rmf_export.h"
#include "rmf_version.h"

namespace RMF_NS {

class RMRmcp;

class QZ_RMF_EXPORT RMVerUpd {
 public:
  // Registered with pRmcp (addVerObj) until destroyed.
  RMVerUpd(RMRmcp* pRmcp, const char* pClusterName);
  virtual ~RMVerUpd();
  RMVerUpd(const RMVerUpd&) = delete;
  RMVerUpd& operator=(const RMVerUpd&) = delete;

  // Object types 0xff and 0xfe are the class objects, named by class.
  virtual int isObjectPresent(uint8_t objectType, const char* pName);
  const char* getClusterName() const { return pItsClusterName; }

 private:
  RMRmcp* pItsRmcp;
  char* pItsClusterName;
};

}  // namespace RMF_NS

#endif
