/*
 * Keeps a class's identity, its token and the two method tables the RM API calls it through. The
 * registering constructor takes the library's default tables, lays the stubs over them and only
 * then adds the object to its RM control point; the destructor undoes this in reverse. The token
 * is read and written under the object's mutex.
 */
#include "RMRccp.h"

#include <cstdlib>
#include <cstring>

#include "RMExceptions.h"
#include "RMRccpBatch.h"
#include "RMRmcp.h"
#include "RMStubs.h"
#include "RMTrace.h"

namespace RMF_NS {

RMRccp::RMRccp() { RMInitMutex(&itsMutex); }

RMRccp::RMRccp(RMRmcp* pRmcp, const char* pClassName, uint16_t classId) : itsClassId(classId) {
  int rc = rm_get_default_RCCP_methods(RM_OBJECT_BASIC, &itsRccpMethods);
  if (rc == 0) rc = rm_get_default_RCP_methods(RM_OBJECT_BASIC, &itsRcpMethods);
  if (rc != 0)
    throw kelvo_rmf::RMOperError("RMRccp::RMRccp", __LINE__, __FILE__, "rm_get_default_RCCP_methods", rc);
  // Has to follow the defaults, which would otherwise overwrite the stubs.
  setRCCPStubAddresses(&itsRccpMethods);
  setRCPStubAddresses(&itsRcpMethods);
  RMInitMutex(&itsMutex);
  // The destructor does not run when a constructor throws, so from here on each failure releases
  // by hand what was already acquired.
  if (pClassName != nullptr && (pItsClassName = strdup(pClassName)) == nullptr) {
    pthread_mutex_destroy(&itsMutex);
    throw kelvo_rmf::RMOperError("RMRccp::RMRccp", __LINE__, __FILE__, "malloc", 0);
  }
  if (pRmcp != nullptr) {
    try {
      pRmcp->addRccp(this);
    } catch (...) {
      free(pItsClassName);
      pthread_mutex_destroy(&itsMutex);
      throw;
    }
    // Set only after addRccp succeeded, so the destructor deregisters only what was registered.
    pItsRmcp = pRmcp;
  }
}

RMRccp::~RMRccp() {
  if (pItsRmcp != nullptr) pItsRmcp->removeRccp(this);
  free(pItsClassName);
  pthread_mutex_destroy(&itsMutex);
}

void RMRccp::reportDynAttributeValues(const int32_t*, uint32_t, RMAttributeValueResponse*) {}

void RMRccp::enumerateRcps(int (*)(void*, RMRcp*, int), void*) {}

uint64_t RMRccp::getTargetNodeId(RMClassOps) { return 0; }

#if RMF_VERSION >= 3
namespace {

template <typename Batch, typename Entry>
void toLibraryDefault(RMRccp* pRccp, Batch* pBatch,
                      void (*rm_RCCP_methods_t::*slot)(rm_object_handle_t, Entry*, uint32_t)) {
  // A fresh table, because itsRccpMethods has had stubs laid over its defaults.
  rm_RCCP_methods_t defaults{};
  rm_get_default_RCCP_methods(RM_OBJECT_BASIC, &defaults);
  // The entries belong to the caller and outlive the batch object, which only points to them;
  // pointer and count must be read before the delete.
  Entry* entries = pBatch->getEntries();
  const uint32_t count = pBatch->getCount();
  delete pBatch;
  (defaults.*slot)(pRccp, entries, count);
}

}  // namespace

void RMRccp::batchDefineResources(RMxBatchDefineResourcesData* pBatch) {
  toLibraryDefault(this, pBatch, &rm_RCCP_methods_t::BatchDefineResources);
}

void RMRccp::batchUndefineResources(RMxBatchUndefineResourcesData* pBatch) {
  toLibraryDefault(this, pBatch, &rm_RCCP_methods_t::BatchUndefineResources);
}

void RMRccp::batchSetResourceAttributeValues(RMxBatchSetAttributeValuesData* pBatch) {
  toLibraryDefault(this, pBatch, &rm_RCCP_methods_t::BatchSetResourceAttributeValues);
}
#endif

rm_lib_token_t RMRccp::getLibraryToken() {
  lockInt g(&itsMutex);
  return itsLibToken;
}

void RMRccp::setLibraryToken(rm_lib_token_t token) {
  lockInt g(&itsMutex);
  itsLibToken = token;
}

int RMRccp::isBoundTo() { return getLibraryToken() != nullptr; }

}  // namespace RMF_NS
