/*
 * Keeps a versioned update object registered with its RM control point for its whole life, under
 * its own copy of the cluster name; a null name becomes empty.
 */
#include "RMVerUpd.h"

#include <cstdlib>
#include <cstring>

#include "RMExceptions.h"
#include "RMRmcp.h"

namespace RMF_NS {

RMVerUpd::RMVerUpd(RMRmcp* pRmcp, const char* pClusterName)
    : pItsRmcp(pRmcp), pItsClusterName(strdup(pClusterName != nullptr ? pClusterName : "")) {
  if (pItsClusterName == nullptr)
    throw kelvo_rmf::RMOperError("RMVerUpd::RMVerUpd", __LINE__, __FILE__, "malloc", 0);
  try {
    if (pItsRmcp != nullptr) pItsRmcp->addVerObj(this);
  } catch (...) {
    // The destructor does not run when the constructor throws, so the copy is freed here.
    free(pItsClusterName);
    throw;
  }
}

RMVerUpd::~RMVerUpd() {
  if (pItsRmcp != nullptr) pItsRmcp->removeVerObj(this);
  free(pItsClusterName);
}

int RMVerUpd::isObjectPresent(uint8_t, const char*) { return 0; }

}  // namespace RMF_NS
