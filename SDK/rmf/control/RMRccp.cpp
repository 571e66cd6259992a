// The class control point: construction with rollback, destruction,
// accessors and the attribute flag sets.
#include "control/RMRccp.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "errors/RMErrors.h"
#include "errors/RMExceptions.h"
#include "trace/RMFTrace.h"
#include "runtime/RMMonitor.h"
#include "control/RMRccpBatch.h"
#include "control/RMRcp.h"
#include "control/RMRcpFlags.h"
#include "control/RMRmcp.h"
#include "control/RMStubs.h"
#include "trace/RMTrace.h"
#include "registry/RMTree.h"
#include "registry/RMUtilsTable.h"
#include "update/RMVerUpd.h"

namespace RMF_NS {

using kelvo_rmf::RMOperError;
using kelvo_rmf::RMTraceWith;

namespace {

// Routine name carried by the exceptions that the constructors and their helpers throw, so a
// failure in a shared helper is still reported as a constructor failure.
constexpr const char* kCtor = "RMRccp::RMRccp";

// Traces entry to a routine. Detail level 1 records the id alone; a higher level records id + 1
// with the name and its NUL, so 0x248 with "A.B" becomes 0x249 with 4 bytes. A null name falls
// back to the plain id, because strlen must not see it.
void traceEnter(unsigned id, const char* pName) {
  RMTraceWith([&](kelvo_base::CTraceComponent* c) {
    unsigned level = c->getDetailLevel(kelvo_rmf::RMF_TRACE_INFO);
    if (level == 1 || (level > 1 && pName == nullptr)) c->recordId(kelvo_rmf::RMF_TRACE_INFO, 1, id);
    else if (level > 1) c->recordData(kelvo_rmf::RMF_TRACE_INFO, 2, id + 1, pName, unsigned(strlen(pName) + 1));
  });
}

void traceId(unsigned id) {
  RMTraceWith([&](kelvo_base::CTraceComponent* c) { c->recordId(kelvo_rmf::RMF_TRACE_INFO, 1, id); });
}

// Tells whether the debug category is at level 8 or higher. The answer starts as false, so it
// stays false if the lambda is not run.
bool debugAbove7() {
  bool on = false;
  RMTraceWith([&](kelvo_base::CTraceComponent* c) { on = c->getDetailArray()[kelvo_rmf::RMF_TRACE_DEBUG] > 7; });
  return on;
}

// Turns the lookup's "not found" value 0xFFFF into the -1 that the record's id fields use for an
// absent attribute.
int16_t attrId(const RMClassDef* d, const char* pName) {
  uint16_t id = kelvo_rmf::RMlookupPersAttrId(d->pPersResAttrs, d->persResAttrCount, pName);
  return id == 0xFFFF ? int16_t(-1) : int16_t(id);
}

// True as soon as one definition has variable type 0 or 1 or carries RMDATTR_POLLED. A null array
// counts as empty whatever n says.
bool needsPolling(const kelvo_rmf::RMDynAttrDefs* p, uint32_t n) {
  for (uint32_t i = 0; p != nullptr && i < n; ++i)
    if (p[i].varType == 0 || p[i].varType == 1 || (p[i].properties & RMDATTR_POLLED) != 0) return true;
  return false;
}

// What a constructor has acquired, released in reverse on failure.
struct Acquired {
  // Null until the record is allocated, and then release() does nothing. The record comes from
  // calloc, so members not reached yet are null and can be passed to delete and free.
  RMRccpData* d = nullptr;
  // A lock's bytes do not show whether it was initialised, so each flag is set only after its init
  // succeeded, and release() destroys just those locks.
  bool rwlock = false, gbl = false, intm = false;
  // Set only while the constructor holds the tree mounted.
  kelvo_rmf::RMTree* mounted = nullptr;
  // Set only for an update object this constructor created; one found through the RM control point
  // is shared and must survive a rollback.
  RMVerUpd* createdVerUpd = nullptr;

  void release() {
    if (d == nullptr) return;
    delete d->pItsMonitor;
    // Close errors are dropped: release() runs inside a catch block, and an exception leaving it
    // would replace the one about to be rethrown.
    auto close = [](kelvo_rmf::RMBaseTable* t) {
      try {
        t->getTree()->closeTable(t);
      } catch (...) {
      }
    };
    // The flag is tested as well as the pointer, because only tables the constructor opened may be
    // closed here.
    if ((d->itsTableFlags & RMRCCP_CLASS_TABLE_OPENED) != 0 && d->pItsClassTable != nullptr) close(d->pItsClassTable);
    if ((d->itsTableFlags & RMRCCP_RESOURCE_TABLE_OPENED) != 0 && d->pItsResourceTable != nullptr)
      close(d->pItsResourceTable);
    if (mounted != nullptr) {
      try {
        mounted->unmountTree();
      } catch (...) {
      }
    }
    if (intm) pthread_mutex_destroy(&d->itsIntMutex);
    if (gbl) pthread_mutex_destroy(&d->itsGblMutex);
    if (rwlock) pthread_rwlock_destroy(&d->itsRWDataLock);
    // Deleted after the tables are closed and the tree is unmounted, since that tree may be the
    // one obtained from this update object.
    delete createdVerUpd;
    delete d->threadsInEnumeration;
    delete d->delayedUnreserveRcps;
    free(d->itsRcpHashTbl);
    free(d);
    // Makes a second call harmless.
    d = nullptr;
  }
};

// The parts both constructors share after the record exists.
void allocTableAndLists(Acquired& a) {
  // Needs a.d to be set. Whatever is acquired before a throw is already reachable from the record
  // or flagged in a, so the caller's release() finds it.
  RMRccpData* d = a.d;
  int rc = pthread_rwlock_init(&d->itsRWDataLock, nullptr);
  if (rc != 0) throw RMOperError(kCtor, __LINE__, __FILE__, "pthread_rwlock_init", rc);
  a.rwlock = true;
  // Zeroed memory makes each of the 16384 chains empty; with 8-byte pointers the array takes
  // 131072 bytes.
  d->itsRcpHashTbl = static_cast<RMRcpNode**>(calloc(RMRCP_HASH_SIZE, sizeof(RMRcpNode*)));
  if (d->itsRcpHashTbl == nullptr) throw RMOperError(kCtor, __LINE__, __FILE__, "malloc", 0);
  // The nothrow form yields null on failure, so running out of memory here surfaces as the same
  // RMOperError as a failed calloc.
  d->threadsInEnumeration = new (std::nothrow) std::multiset<pthread_t>;
  d->delayedUnreserveRcps = new (std::nothrow) std::list<RMRcp*>;
  if (d->threadsInEnumeration == nullptr || d->delayedUnreserveRcps == nullptr)
    throw RMOperError(kCtor, __LINE__, __FILE__, "malloc", 0);
}

// Fills both pairs of method tables for the given object type. Any nonzero result from the RM API
// is turned into an exception.
void fetchMethods(Acquired& a, rm_object_type_t type) {
  RMRccpData* d = a.d;
  int rc = rm_get_default_RCCP_methods(type, &d->itsRccpMethods);
  if (rc != 0) kelvo_rmf::RMMapErrorToException(kCtor, __LINE__, __FILE__, "rm_get_default_RCCP_methods", rc);
  // The defaults are copied before the stubs are written in. In the other order the copy would
  // overwrite the stubs, and the RM API would be handed plain defaults.
  d->itsOwnRccpMethods = d->itsRccpMethods;
  setRCCPStubAddresses(&d->itsOwnRccpMethods);
  rc = rm_get_default_RCP_methods(type, &d->itsRcpMethods);
  if (rc != 0) kelvo_rmf::RMMapErrorToException(kCtor, __LINE__, __FILE__, "rm_get_default_RCP_methods", rc);
  d->itsOwnRcpMethods = d->itsRcpMethods;
  setRCPStubAddresses(&d->itsOwnRcpMethods);
}

// Each flag follows its own init, so if the second one throws, only the first mutex is destroyed.
void initMutexes(Acquired& a) {
  RMInitMutex(&a.d->itsGblMutex);
  a.gbl = true;
  RMInitMutex(&a.d->itsIntMutex);
  a.intm = true;
}

// Requires pItsRmcp and pItsClassName to be set already; the id found is stored in itsId.
void lookupClassId(RMRccpData* d) {
  int rc = d->pItsRmcp->getResourceClassId(d->pItsClassName, &d->itsId);
  if (rc != 0) kelvo_rmf::RMMapErrorToException(kCtor, __LINE__, __FILE__, "getResourceClassId", rc);
}

}  // namespace

int RMClassTablePaths(const char* pClassName, char* pClassPath, char* pResourcePath) {
  // A null name takes the same path as a name without a dot and gives -1. Only the first dot
  // splits, so "A.B.C" becomes "/A/B.C/Class".
  const char* dot = pClassName != nullptr ? strchr(pClassName, '.') : nullptr;
  // Refuses an empty part on either side, such as ".B" or "A.".
  if (dot == nullptr || dot == pClassName || dot[1] == '\0') return -1;
  const size_t prefix = size_t(dot - pClassName);
  const size_t suffix = strlen(dot + 1);
  // "/" prefix "/" suffix "/Resources" and its NUL; the class path is shorter.
  if (prefix + suffix + 2 + strlen("/Resources") + 1 > RMRCCP_PATH_SIZE) return -2;
  // The precision limits the output to the prefix, which has no NUL of its own inside the name.
  // For "A.B" the longer path, "/A/B/Resources", needs 1 + 1 + 2 + 10 + 1 = 15 bytes; prefix and
  // suffix together may have at most 115 characters.
  snprintf(pClassPath, RMRCCP_PATH_SIZE, "/%.*s/%s/Class", int(prefix), pClassName, dot + 1);
  snprintf(pResourcePath, RMRCCP_PATH_SIZE, "/%.*s/%s/Resources", int(prefix), pClassName, dot + 1);
  return 0;
}

// --- Construction ------------------------------------------------------------------------

RMRccp::RMRccp(const char* pClassName, rm_object_type_t objectType, RMRmcp* pRmcp) : pItsData(nullptr) {
  if (pClassName == nullptr || pClassName[0] == '\0') {
    traceId(0x248);
    throw kelvo_rmf::RMClassNameMissing(kCtor, __LINE__, __FILE__);
  }
  traceEnter(0x248, pClassName);
  if (pRmcp == nullptr) throw kelvo_rmf::RMRmcpMissing(kCtor, __LINE__, __FILE__);
  const size_t n = strlen(pClassName) + 1;
  Acquired a;
  // The name's copy sits directly behind the record in one block, so a single free releases both
  // and the caller's string need not outlive the call.
  a.d = static_cast<RMRccpData*>(calloc(1, sizeof(RMRccpData) + n));
  if (a.d == nullptr) throw RMOperError(kCtor, __LINE__, __FILE__, "malloc", 0);
  try {
    RMRccpData* d = a.d;
    d->pItsClassName = reinterpret_cast<char*>(d + 1);
    memcpy(d->pItsClassName, pClassName, n);
    d->pItsRmcp = pRmcp;
    fetchMethods(a, objectType);
    initMutexes(a);
    allocTableAndLists(a);
    lookupClassId(d);
    // Registration is the last step that can fail, so the rollback never has to take back a
    // completed one.
    pRmcp->addRccp(this);
  } catch (...) {
    a.release();
    throw;
  }
  // Set only on success; from here on the destructor owns what was acquired.
  pItsData = a.d;
  traceId(0x24a);
}

// Takes the class id as given instead of looking it up, so it also works without an RM control
// point. A null name adds no bytes to the block and leaves pItsClassName null.
RMRccp::RMRccp(RMRmcp* pRmcp, const char* pClassName, uint16_t classId) : pItsData(nullptr) {
  const size_t n = pClassName != nullptr ? strlen(pClassName) + 1 : 0;
  Acquired a;
  a.d = static_cast<RMRccpData*>(calloc(1, sizeof(RMRccpData) + n));
  if (a.d == nullptr) throw RMOperError(kCtor, __LINE__, __FILE__, "malloc", 0);
  try {
    RMRccpData* d = a.d;
    if (pClassName != nullptr) {
      d->pItsClassName = reinterpret_cast<char*>(d + 1);
      memcpy(d->pItsClassName, pClassName, n);
    }
    d->itsId = classId;
    d->pItsRmcp = pRmcp;
    fetchMethods(a, RM_OBJECT_BASIC);
    initMutexes(a);
    allocTableAndLists(a);
    if (pRmcp != nullptr) pRmcp->addRccp(this);
  } catch (...) {
    a.release();
    throw;
  }
  pItsData = a.d;
}

// Still gets method tables, locks and an empty resource control point table through the
// constructor it delegates to; its class id is 0.
RMRccp::RMRccp() : RMRccp(static_cast<RMRmcp*>(nullptr), static_cast<const char*>(nullptr), uint16_t(0)) {}

RMRccp::RMRccp(RMClassDef* pClassDef, RMRmcp* pRmcp, unsigned int options) : pItsData(nullptr) {
  if (pClassDef == nullptr) {
    traceId(0x248);
    throw kelvo_rmf::RMClassDefMissing(kCtor, __LINE__, __FILE__);
  }
  traceEnter(0x248, pClassDef->pClassName);
  Acquired a;
  try {
    if (pRmcp == nullptr) throw kelvo_rmf::RMRmcpMissing(kCtor, __LINE__, __FILE__);
    if (pClassDef->pClassName == nullptr || pClassDef->pClassName[0] == '\0')
      throw kelvo_rmf::RMClassNameMissing(kCtor, __LINE__, __FILE__);
    // No room for a name is added, because pItsClassName points into the class definition, which
    // must therefore outlive this object.
    a.d = static_cast<RMRccpData*>(calloc(1, sizeof(RMRccpData)));
    if (a.d == nullptr) throw RMOperError(kCtor, __LINE__, __FILE__, "malloc", 0);
    RMRccpData* d = a.d;
    allocTableAndLists(a);
    d->pItsClassDef = pClassDef;
    d->pItsClassName = const_cast<char*>(pClassDef->pClassName);
    d->pItsRmcp = pRmcp;
    // The other constructors leave this threshold at the 0 that calloc gives.
    d->itsEnumThreshold = 0xFFFFFFFFu;

    // The ids are looked up once here and kept; a class without one of these attributes gets -1
    // for it.
    d->itsVarietyId = attrId(pClassDef, "Variety");
    d->itsRHId = attrId(pClassDef, "ResourceHandle");
    d->itsAggregateId = attrId(pClassDef, "AggregateResource");
    d->itsNodeIDsId = attrId(pClassDef, "NodeIDs");
    d->itsNameId = attrId(pClassDef, "Name");
    d->itsOpStateId = attrId(pClassDef, "OpState");
    d->itsResourceTypeId = attrId(pClassDef, "ResourceType");
    d->itsConfigChangedId = attrId(pClassDef, "ConfigChanged");
    d->itsChangedAttributesId = attrId(pClassDef, "ChangedAttributes");
    d->itsManualModeId = attrId(pClassDef, "ManualMode");

    bool localClass = false;
    if ((options & RMRCCP_NO_VERUPD) == 0) {
      // A class marked RMCLASS_LOCAL is looked up under "IW" instead of the cluster's name.
      const char* cluster = (pClassDef->properties & kelvo_rmf::RMCLASS_LOCAL) != 0 ? "IW" : pRmcp->getClusterName();
      d->pItsVerUpd = pRmcp->findVerObjByClass(pClassDef->pClassName, cluster);
      if (d->pItsVerUpd == nullptr) {
        if (debugAbove7()) ::rmf_debugf(8, "RMRccp::RMRccp creates RMVerUpd object");
        RMVuObject obj{0xFF, 1, pClassDef};
        // Recorded in a first, so that any later failure deletes it.
        a.createdVerUpd = new RMVerUpd(&obj, 1, pRmcp, cluster, nullptr);
        d->pItsVerUpd = a.createdVerUpd;
      }
      // An id of 0 means the object does not know the class under 0xFF, so 0xFE is tried next.
      // Only a hit there marks the class as local, which later adds RM_TABLE_FLAG_LOCAL to its
      // tables.
      d->itsObjectId = d->pItsVerUpd->getObjectId(0xFF, pClassDef->pClassName);
      if (d->itsObjectId == 0) {
        d->itsObjectId = d->pItsVerUpd->getObjectId(0xFE, pClassDef->pClassName);
        localClass = d->itsObjectId != 0;
      }
    }

    if ((options & RMRCCP_NO_TABLES) == 0) {
      // The update object's tree takes precedence; the RM control point's own tree serves when
      // RMRCCP_NO_VERUPD left no update object.
      kelvo_rmf::RMTree* tree = d->pItsVerUpd != nullptr ? d->pItsVerUpd->getTree() : pRmcp->getTree();
      if (tree == nullptr) throw kelvo_rmf::RMTreeMissing(kCtor, __LINE__, __FILE__);
      char classPath[RMRCCP_PATH_SIZE];
      char resourcePath[RMRCCP_PATH_SIZE];
      // A name that gives no paths, or paths too long, is refused, never cut.
      if (RMClassTablePaths(pClassDef->pClassName, classPath, resourcePath) != 0)
        throw kelvo_rmf::RMClassDefMissing(kCtor, __LINE__, __FILE__);
      tree->mountTree();
      a.mounted = tree;
      uint32_t flags = 0;
      if (d->pItsVerUpd != nullptr) flags |= kelvo_rmf::RM_TABLE_FLAG_EXPLICIT;
      if (localClass) flags |= kelvo_rmf::RM_TABLE_FLAG_LOCAL;
      d->pItsClassTable = kelvo_rmf::RMCreateClassTable(tree, classPath, pClassDef->pPersClassAttrs,
                                                        pClassDef->persClassAttrCount, "Variety", flags);
      // Set as soon as the table exists, so a failure while creating the resource table still
      // closes this one.
      d->itsTableFlags |= RMRCCP_CLASS_TABLE_OPENED;
      if (pClassDef->pPersResAttrs != nullptr) {
        d->pItsResourceTable =
            kelvo_rmf::RMCreateResourceTable(tree, resourcePath, pClassDef->pPersResAttrs,
                                             pClassDef->persResAttrCount, "ResourceHandle", nullptr, flags);
        d->itsTableFlags |= RMRCCP_RESOURCE_TABLE_OPENED;
      }
      // Cleared before the unmount: if unmountTree throws, the rollback must not unmount the tree
      // a second time.
      a.mounted = nullptr;
      tree->unmountTree();
    }

    fetchMethods(a, RM_OBJECT_BASIC);
    initMutexes(a);
    lookupClassId(d);

    // Either attribute list can require the monitor on its own; without the option and without a
    // polled attribute, getMonitor() returns null.
    if ((options & RMRCCP_WITH_MONITOR) != 0 || needsPolling(pClassDef->pDynResAttrs, pClassDef->dynResAttrCount) ||
        needsPolling(pClassDef->pDynClassAttrs, pClassDef->dynClassAttrCount))
      d->pItsMonitor = new RMMonitor();
    pRmcp->addRccp(this);
  } catch (...) {
    a.release();
    traceId(0x24a);
    throw;
  }
  pItsData = a.d;
  traceId(0x24a);
}

RMRccp::~RMRccp() {
  RMRccpData* d = pItsData;
  if (d == nullptr) return;
  traceEnter(0x24b, d->pItsClassName);
  pthread_mutex_lock(&d->itsIntMutex);
  // The monitor goes first: its thread must not report on a resource
  // control point being deleted.
  delete d->pItsMonitor;
  d->pItsMonitor = nullptr;
  // The resources go with the class mutex released: their destructors take
  // the table lock, which comes before it.
  pthread_mutex_unlock(&d->itsIntMutex);
  // pItsData must stay valid here, because each resource control point's destructor calls back
  // into removeRcp.
  destroyRcps();
  pthread_mutex_lock(&d->itsIntMutex);
  auto close = [](kelvo_rmf::RMBaseTable* t) {
    // An exception leaving a destructor would end the process, so close errors are dropped.
    try {
      t->getTree()->closeTable(t);
    } catch (...) {
    }
  };
  if ((d->itsTableFlags & RMRCCP_CLASS_TABLE_OPENED) != 0 && d->pItsClassTable != nullptr) close(d->pItsClassTable);
  if ((d->itsTableFlags & RMRCCP_RESOURCE_TABLE_OPENED) != 0 && d->pItsResourceTable != nullptr)
    close(d->pItsResourceTable);
  // Unregisters while the record still exists. The update object is not deleted, as the RM control
  // point keeps it.
  if (d->pItsRmcp != nullptr) d->pItsRmcp->removeRccp(this);
  delete d->threadsInEnumeration;
  delete d->delayedUnreserveRcps;
  free(d->pItsFlags);
  // The mutex must be released before it is destroyed, since destroying a locked mutex is
  // undefined.
  pthread_mutex_unlock(&d->itsIntMutex);
  pthread_mutex_destroy(&d->itsIntMutex);
  pthread_mutex_destroy(&d->itsGblMutex);
  pthread_rwlock_destroy(&d->itsRWDataLock);
  // Also frees the name when it was copied behind the record; a name taken from a class definition
  // is left alone.
  free(d);
  pItsData = nullptr;
  traceId(0x24d);
}

// --- Accessors ---------------------------------------------------------------------------

kelvo_rmf::RMBaseTable* RMRccp::getClassTable() { return pItsData->pItsClassTable; }
kelvo_rmf::RMBaseTable* RMRccp::getResourceTable() { return pItsData->pItsResourceTable; }
RMMonitor* RMRccp::getMonitor() { return pItsData->pItsMonitor; }

// Replaces the pointer only: the previous object is not deleted, and itsObjectId and the tables
// keep their values.
void RMRccp::setVerUpd(RMVerUpd* pVerUpd) {
  if (debugAbove7())
    ::rmf_debugf(8, "RMRccp::setVerUpd PrevObj=%p newObj=%p", static_cast<void*>(pItsData->pItsVerUpd),
                          static_cast<void*>(pVerUpd));
  pItsData->pItsVerUpd = pVerUpd;
}

// Bind and unbind run on callback threads while status output reads the token.
rm_lib_token_t RMRccp::getLibraryToken() const { return __atomic_load_n(&pItsData->itsLibToken, __ATOMIC_ACQUIRE); }
// The release store pairs with the acquire load in getLibraryToken, so a thread that sees the
// token also sees what was written before it was set.
void RMRccp::setLibraryToken(rm_lib_token_t token) { __atomic_store_n(&pItsData->itsLibToken, token, __ATOMIC_RELEASE); }

#if RMF_VERSION >= 2
void RMRccp::setSendEnumThreshold(unsigned int n) {
  if (n != 0) pItsData->itsEnumThreshold = n;
}
#endif

// Supplies the class id; a is cut to its low 16 bits, so 0x10002 is passed on as 2.
void RMRccp::makeResourceHandles(unsigned int a, unsigned int b, unsigned int count, qz_resource_handle_t* pHandles) {
  RMRmcp::makeResourceHandles(pItsData->itsId, uint16_t(a), b, count, pHandles);
}

void RMRccp::reportDynAttributeValues(const int32_t*, uint32_t, RMAttributeValueResponse*) {}

uint64_t RMRccp::getTargetNodeId(RMClassOps) { return 0; }

// --- Flag sets ---------------------------------------------------------------------------

namespace {
// Hands over the addresses of the buffer pointer and both sizes, so that growth can update the
// record itself. Both sets share one buffer: at 32 bits each, the notification set starts at byte
// 4, and once the monitoring set doubles to 64 bits it starts at byte 8. That is why one mutex
// covers both. Set 0 is monitoring, set 1 notification.
kelvo_rmf::RMFlagSets flagsOf(RMRccpData* d) { return {&d->pItsFlags, &d->itsDynFlagsNum, &d->itsPersFlagsNum}; }
}  // namespace

// May grow the set and so throw RMOperError. The mutex is recursive, so a thread already holding
// it through getIntMutex() can call this.
void RMRccp::setMonitoringFlag(int id) {
  lockInt g(&pItsData->itsIntMutex);
  flagsOf(pItsData).setBit(0, id, "RMRccp::setMonitoringFlag");
}
// Reading needs the lock too, because a concurrent set call may be replacing the buffer.
int RMRccp::testMonitoringFlag(int id) {
  lockInt g(&pItsData->itsIntMutex);
  return flagsOf(pItsData).testBit(0, id);
}
void RMRccp::clearMonitoringFlag(int id) {
  lockInt g(&pItsData->itsIntMutex);
  flagsOf(pItsData).clearBit(0, id);
}
// Nonzero while at least one attribute's monitoring flag is set.
int RMRccp::isMonitored() {
  lockInt g(&pItsData->itsIntMutex);
  return flagsOf(pItsData).any(0);
}
// Growing this set can touch the buffer the monitoring flags live in, so it takes the same lock as
// they do.
void RMRccp::setNotificationFlag(int id) {
  lockInt g(&pItsData->itsIntMutex);
  flagsOf(pItsData).setBit(1, id, "RMRccp::setNotificationFlag");
}
int RMRccp::testNotificationFlag(int id) {
  lockInt g(&pItsData->itsIntMutex);
  return flagsOf(pItsData).testBit(1, id);
}
void RMRccp::clearNotificationFlag(int id) {
  lockInt g(&pItsData->itsIntMutex);
  flagsOf(pItsData).clearBit(1, id);
}
int RMRccp::isNotificationEnabled() {
  lockInt g(&pItsData->itsIntMutex);
  return flagsOf(pItsData).any(1);
}

}  // namespace RMF_NS
