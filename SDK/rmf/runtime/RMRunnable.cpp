#include "runtime/RMRunnable.h"

#include "control/RMRmcp.h"
#include "trace/RMTrace.h"

namespace RMF_NS {

RMRunnable::RMRunnable(unsigned int stackSize, char privateStack, unsigned int redZone,
                       int blockAsyncSigs)
    : CRunnable(stackSize, privateStack, redZone, blockAsyncSigs) {}

RMRunnable::~RMRunnable() { syncStop(); }

void* RMRunnable::run(void* theRunData) {
  auto* rmcp = static_cast<RMRmcp*>(theRunData);
  for (;;) {
    int rc = rmcp->dispatchRequests(RM_DISPATCH_ASSIGN_THREAD);
    if (rc == RM_E_QUIESCED) return nullptr;
    pthread_testcancel();  // a failing dispatch never holds off syncStop
    cu_error_t* err = nullptr;
    cu_pkg_error_1(&err, rc, nullptr, nullptr, 1, 1, "DispatchRequests rc=%1$d", rc);
    kelvo_rmf::RMTraceRecordError(1, "DispatchRequests", __LINE__, __FILE__, err);
    if (err != nullptr) cu_rel_error_1(err);
  }
}

}  // namespace RMF_NS
