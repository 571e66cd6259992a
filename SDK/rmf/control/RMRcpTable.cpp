// The class control point's table of resource control points: creation
// from the resource table, insertion and removal, finds, walks with
// deferred unreserves, destruction, and binding for the daemon.
#include "control/RMRcpTable.h"

#include <cerrno>

#include "control/RMClasses.h"
#include "errors/RMErrors.h"
#include "trace/RMFTrace.h"
#include "control/RMRcp.h"
#include "control/RMRmcp.h"
#include "registry/RMTable.h"
#include "trace/RMTrace.h"
#include "update/RMVerUpd.h"
#include "control/RMOpHelpers.h"

namespace RMF_NS {

using kelvo_rmf::RMOperError;
using kelvo_rmf::RMTraceWith;

namespace {

using rmop::traceSwallowed;

void traceId(unsigned id) {
  RMTraceWith([&](kelvo_base::CTraceComponent* c) { c->recordId(kelvo_rmf::RMF_TRACE_INFO, 1, id); });
}

// The exit of a find: the id at level 1, the data record with the result above.
void traceFound(unsigned exitId, RMRcp* p) {
  // Nothing is recorded at level 0. The find above it chooses the ids: exit 0x27e is recorded as
  // 0x27e at level 1 and as 0x27f with data above that. The data is the pointer's own value, so
  // the object is not read after the table lock has gone.
  RMTraceWith([&](kelvo_base::CTraceComponent* c) {
    unsigned level = c->getDetailLevel(kelvo_rmf::RMF_TRACE_INFO);
    if (level == 1) c->recordId(kelvo_rmf::RMF_TRACE_INFO, 1, exitId);
    else if (level > 1) c->recordData(kelvo_rmf::RMF_TRACE_INFO, 2, exitId + 1, &p, unsigned(sizeof p));
  });
}

void debugText(const char* format, const void* a, const void* b = nullptr) {
  bool on = false;
  RMTraceWith([&](kelvo_base::CTraceComponent* c) { on = c->getDetailArray()[kelvo_rmf::RMF_TRACE_DEBUG] > 7; });
  if (on) ::rmf_debugf(8, format, a, b);
}

}  // namespace

// Null with no error means "not made here". createRCPs and bindRCP then go on to the second form,
// which gets the attribute values of the resource's row. A class overrides whichever form suits
// it.
RMRcp* RMRccp::createRCP(qz_resource_handle_t*, cu_error_t**) { return nullptr; }
RMRcp* RMRccp::createRCP(qz_resource_handle_t*, rm_attribute_value_t*, unsigned int) { return nullptr; }

void RMRccp::createRCPs() {
  // Both read locks stay held over the whole scan, and bindRCP takes them in the same order.
  RMVerUpdRdLock dataLock(pItsData->pItsVerUpd);
  RMVerUpdRdLockForVU protocolLock(pItsData->pItsVerUpd);
  kelvo_rmf::RMBaseTable* table = getResourceTable();
  if (table == nullptr) return;
  kelvo_rmf::RMTableMetadata* meta = table->getMetadata(0);
  RMReqdAttrArea area;
  try {
    const int32_t rows = meta != nullptr ? meta->number_of_rows : 0;
    if (rows > 0) area.build(pItsData->pItsClassDef, pItsData->pItsClassDef != nullptr ? pItsData->itsRHId : -1);
    for (int32_t i = 0; i < rows; ++i) {
      area.clearValues();
      table->getFieldsByIndex(i, area.names.data(), area.ptrs.data(), area.count());
      // A row without a handle value is skipped, but its values are still freed below.
      qz_resource_handle_t* h = area.handle();
      if (h != nullptr) {
        cu_error_t* err = nullptr;
        RMRcp* rcp = createRCP(h, &err);
        // An error from the first form ends the scan. Objects made from earlier rows stay in the
        // table; only the row's values and the metadata are released on the way out.
        if (err != nullptr) throw kelvo_base::CErrorException(err);
        // The result can be ignored because the RMRcp constructor enters the object into the table
        // itself.
        if (rcp == nullptr && pItsData->pItsClassDef != nullptr) createRCP(h, area.values.data(), area.count());
      }
      area.freeValues();
    }
  } catch (...) {
    area.freeValues();
    table->freeMetadata(meta);
    throw;
  }
  table->freeMetadata(meta);
}

// The new node goes to the head of its bucket with no check for an equal handle, so a deleted
// object and its live successor can share a bucket. A failed allocation throws before the table is
// touched.
void RMRccp::addRcp(RMRcp* pRcp) {
  writeLockInt g(&pItsData->itsRWDataLock);
  auto* node = static_cast<RMRcpNode*>(malloc(sizeof(RMRcpNode)));
  if (node == nullptr) throw RMOperError("RMRccp::addRcp", __LINE__, __FILE__, "malloc", 0);
  RMRcpNode** head = &pItsData->itsRcpHashTbl[rcpBucket(pRcp->getResourceHandle())];
  node->pRcp = pRcp;
  node->pNext = *head;
  *head = node;
}

// Matches the object's address, not its handle, so another object with the same handle stays. An
// object that is not in the table is no error: destroyRcps unlinks each one before its destructor
// gets here.
void RMRccp::removeRcp(RMRcp* pRcp) {
  writeLockInt g(&pItsData->itsRWDataLock);
  if (pItsData->itsRcpHashTbl == nullptr) return;
  for (RMRcpNode** at = &pItsData->itsRcpHashTbl[rcpBucket(pRcp->getResourceHandle())]; *at != nullptr;
       at = &(*at)->pNext) {
    if ((*at)->pRcp == pRcp) {
      RMRcpNode* gone = *at;
      *at = gone->pNext;
      free(gone);
      return;
    }
  }
}

// The first live object of the handle; the caller holds the read lock.
RMRcp* RMRccp::walkBucket(const qz_resource_handle_t* pHandle) {
  if (pHandle == nullptr || pItsData->itsRcpHashTbl == nullptr) return nullptr;
  for (RMRcpNode* n = pItsData->itsRcpHashTbl[rcpBucket(pHandle)]; n != nullptr; n = n->pNext)
    if (!n->pRcp->isDeleted() && sameHandle(n->pRcp->getResourceHandle(), pHandle)) return n->pRcp;
  return nullptr;
}

// The result carries no reservation, so the caller must have its own reason to know that the
// object stays alive. Otherwise findAndReserveRcp is the one to use.
RMRcp* RMRccp::findRcpByHandle(qz_resource_handle_t* pHandle) {
  traceId(0x27d);
  RMRcp* found;
  {
    readLockInt g(&pItsData->itsRWDataLock);
    found = walkBucket(pHandle);
  }
  traceFound(0x27e, found);
  return found;
}

RMRcp* RMRccp::findAndReserveRcp(qz_resource_handle_t* pHandle) {
  traceId(0x280);
  RMRcp* found;
  {
    readLockInt g(&pItsData->itsRWDataLock);
    found = walkBucket(pHandle);
    // Unlinking needs the write lock, so reserving under the read lock leaves no gap between the
    // find and the count in which the object could leave the table.
    if (found != nullptr) found->reserve();
  }
  traceFound(0x281, found);
  return found;
}

// The callback returns 0 to stop the walk, and its last argument is 1 for the final object. It
// runs under the table's read lock, which is why unreserves are deferred: deleting an object calls
// removeRcp, which wants the write lock.
void RMRccp::enumerateRcps(int (*pCallback)(void*, RMRcp*, int), void* pArg) {
  RMRccpData* d = pItsData;
  const pthread_t self = pthread_self();
  bool nested;
  std::multiset<pthread_t>::iterator mine;
  {
    lockInt g(&d->itsIntMutex);
    nested = d->threadsInEnumeration->count(self) != 0;
    // A thread has one entry per walk it is in. Erasing by this iterator ends just this walk;
    // erasing by thread id would also drop the entries of the walks around it.
    mine = d->threadsInEnumeration->insert(self);
  }
  cu_error_t* err = nullptr;
  {
    readLockInt g(&d->itsRWDataLock);
    // Each live object is handed on when the next live one is found, so the
    // last one visited is the one flagged last.
    RMRcp* pending = nullptr;
    bool stopped = false;
    try {
      for (uint32_t b = 0; b < RMRCP_HASH_SIZE && !stopped && d->itsRcpHashTbl != nullptr; ++b) {
        for (RMRcpNode* n = d->itsRcpHashTbl[b]; n != nullptr;) {
          RMRcpNode* next = n->pNext;
          if (!n->pRcp->isDeleted()) {
            // With live objects A, B and C, A is passed when B is found, B when C is found, and C
            // after the loops with flag 1. A single object gets one call with 1, an empty table
            // none. After a stop, pending is null, so no last call follows.
            if (pending != nullptr && pCallback(pArg, pending, 0) == 0) {
              stopped = true;
              pending = nullptr;
              break;
            }
            pending = n->pRcp;
          }
          n = next;
        }
      }
      if (pending != nullptr) pCallback(pArg, pending, 1);
    } catch (...) {
      // Kept until the end, so that the thread's entry is erased and the deferred unreserves run
      // before the error is thrown on.
      err = errorOfCaught(std::current_exception());
    }
  }
  std::list<RMRcp*> deferred;
  {
    lockInt g(&d->itsIntMutex);
    d->threadsInEnumeration->erase(mine);
    // A nested walk leaves the list alone, because the walk around it still holds the read lock.
    if (!nested) deferred.swap(*d->delayedUnreserveRcps);
  }
  // Runs with both locks released, since an unreserve may delete its object. One failure is traced
  // and the others still run.
  for (RMRcp* p : deferred) {
    try {
      p->unreserve();
    } catch (...) {
      traceSwallowed("RMRcp::unreserve", __LINE__, errorOfCaught(std::current_exception()));
    }
  }
  if (err != nullptr) throw kelvo_base::CErrorException(err);
}

void RMRccp::destroyRcps() {
  RMRccpData* d = pItsData;
  RMTraceWith([&](kelvo_base::CTraceComponent* c) {
    unsigned level = c->getDetailLevel(kelvo_rmf::RMF_TRACE_INFO);
    const char* n = d->pItsClassName != nullptr ? d->pItsClassName : "";
    if (level == 1) c->recordId(kelvo_rmf::RMF_TRACE_INFO, 1, 0x451);
    else if (level > 1) c->recordData(kelvo_rmf::RMF_TRACE_INFO, 2, 0x452, n, unsigned(strlen(n) + 1));
  });
  // Each object is unlinked under the table lock and deleted with no lock of
  // the class held: its destructor may take its own mutex and then the
  // class's (the order of resource and aggregate operations).
  if (d->itsRcpHashTbl != nullptr) {
    for (uint32_t b = 0; b < RMRCP_HASH_SIZE; ++b) {
      // The head is read afresh under the lock each time, as a destructor may have changed the
      // bucket meanwhile. Reservation counts are not consulted.
      for (;;) {
        RMRcp* p;
        {
          writeLockInt g(&d->itsRWDataLock);
          RMRcpNode* head = d->itsRcpHashTbl[b];
          if (head == nullptr) break;
          p = head->pRcp;
          d->itsRcpHashTbl[b] = head->pNext;
          free(head);
        }
        try {
          delete p;
        } catch (...) {
        }
      }
    }
    // Finds, walks and removals test for the null pointer and then treat the table as empty.
    writeLockInt g(&d->itsRWDataLock);
    free(d->itsRcpHashTbl);
    d->itsRcpHashTbl = nullptr;
  }
  traceId(0x453);
}

// Each entry is answered on its own, so one failure does not stop the rest. An object is looked
// for in the table, then asked of the first createRCP, then built from its row.
void RMRccp::bindRCP(RMBindRCPResponse* pResponse, rm_bind_RCP_data_t* pData, unsigned int count) {
  debugText("RMRccp::bindRCP Enter (this=%p) uses VerUpd=%p", this, pItsData->pItsVerUpd);
  {
    RMVerUpdRdLock dataLock(pItsData->pItsVerUpd);
    RMVerUpdRdLockForVU protocolLock(pItsData->pItsVerUpd);
    RMReqdAttrArea area;
    // The area is built for the first entry that needs a row and reused by later ones.
    bool areaBuilt = false;
    for (unsigned int i = 0; i < count; ++i) {
      rm_bind_RCP_data_t& e = pData[i];
      cu_error_t* err = nullptr;
      RMRcp* rcp = nullptr;
      try {
        rcp = findAndReserveRcp(e.p_resource_handle);
        bool created = false;
        if (rcp == nullptr) {
          rcp = createRCP(e.p_resource_handle, &err);
          created = rcp != nullptr;
        }
        kelvo_rmf::RMBaseTable* table = getResourceTable();
        if (rcp == nullptr && err == nullptr && pItsData->pItsClassDef != nullptr && table != nullptr) {
          try {
            if (!areaBuilt) {
              area.build(pItsData->pItsClassDef, pItsData->itsRHId);
              areaBuilt = true;
            }
            area.clearValues();
            qz_value_t key;
            key.ptr_rsrc_handle = e.p_resource_handle;
            table->getFieldsByKey(key, area.names.data(), area.ptrs.data(), area.count());
            // Without its handle column the row does not exist: nothing is made.
            if (area.handle() != nullptr) {
              rcp = createRCP(e.p_resource_handle, area.values.data(), area.count());
              created = rcp != nullptr;
            }
          } catch (...) {
            err = errorOfCaught(std::current_exception());
          }
          area.freeValues();
        }
        // A found object was already reserved for the bind. A new one has only its creator's
        // reservation, so it gets a second here: the count goes from 1 to 2, and the unbind brings
        // it back to 1.
        if (rcp != nullptr && created) rcp->reserve();
        if (rcp == nullptr && err == nullptr) kelvo_rmf::RMPkgCommonError(RM_E_INVALID_HANDLE, nullptr, &err);
        if (err == nullptr) {
          // The token is set only after the response has accepted the object. The catch below
          // compares tokens to tell whether the handover was completed.
          pResponse->bindRCPResponse(e.rm_lib_token, rcp);
          rcp->setLibraryToken(e.rm_lib_token);
          continue;
        }
      } catch (...) {
        // A reserved object that could not be handed over gives its reservation back.
        if (rcp != nullptr && rcp->getLibraryToken() != e.rm_lib_token) {
          try {
            rcp->unreserve();
          } catch (...) {
          }
        }
        if (err == nullptr) err = errorOfCaught(std::current_exception());
      }
      try {
        pResponse->bindRCPErrorResponse(e.rm_lib_token, err);
      } catch (...) {
        traceSwallowed("RMRccp::bindRCP", __LINE__, errorOfCaught(std::current_exception()));
      }
      cu_rel_error_1(err);
    }
  }
  try {
    // Sent once, after the update object's read locks are released.
    pResponse->responseComplete();
  } catch (...) {
    traceSwallowed("RMRccp::bindRCP", __LINE__, errorOfCaught(std::current_exception()));
  }
  debugText("RMRccp::bindRCP Leave (this=%p)", this);
}

void RMRccp::unbindRCP(RMUnbindRCPResponse* pResponse, RMRcp** ppRcps, unsigned int count) {
  for (unsigned int i = 0; i < count; ++i) {
    try {
      RMRcp* rcp = ppRcps[i];
      rm_lib_token_t token = rcp != nullptr ? rcp->getLibraryToken() : nullptr;
      // A null entry and an object that is not bound get the same error, and no reservation is
      // dropped for them.
      if (token != nullptr) {
        pResponse->unbindRCPResponse(token, nullptr);
        rcp->setLibraryToken(nullptr);
        // Comes last because it may delete the object. If the response throws before this, token
        // and reservation both remain and the object still counts as bound.
        rcp->unreserve();
      } else {
        cu_error_t* err = nullptr;
        cu_pkg_error_1(&err, 0x10008, nullptr, nullptr, 1, 1, "Invalid handle specified.");
        try {
          pResponse->unbindRCPResponse(nullptr, err);
        } catch (...) {
          cu_rel_error_1(err);
          throw;
        }
        cu_rel_error_1(err);
      }
    } catch (...) {
      traceSwallowed("RMRccp::unbindRCP", __LINE__, errorOfCaught(std::current_exception()));
    }
  }
  try {
    pResponse->responseComplete();
  } catch (...) {
    traceSwallowed("RMRccp::unbindRCP", __LINE__, errorOfCaught(std::current_exception()));
  }
}

}  // namespace RMF_NS
