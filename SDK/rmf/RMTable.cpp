// Construction, naming and destruction of registry table objects.
#include "RMTable.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "RMExceptions.h"
#include "RMTree.h"

namespace kelvo_rmf {

// Rebuilds both name pointers in one allocation. A persistent "Kv/T" becomes the path
// "/Server/Kv/T", with the table name pointing at "/Kv/T" inside it; a local one has path and name
// both "/Kv/T". pName must not point into the old path, which is freed before pName is read.
void replaceTableName(RMBaseTableData* pData, const char* pName, RMTableType_t type) {
  free(pData->pItsFullPath);
  // Cleared before the allocation, so that if it throws, the table's destructor does not free the
  // old path again.
  pData->pItsFullPath = nullptr;
  pData->pItsTableName = nullptr;
  const bool persistent = type == RM_TABLE_PERSISTENT;
  size_t len = pName != nullptr ? strlen(pName) : 0;
  const bool slash = len != 0 && pName[0] != '/';
  // Room for the name, its terminator, a missing leading slash and 8 bytes for the mount point,
  // whose length must not exceed that.
  char* p = static_cast<char*>(malloc(len + 1 + (slash ? 1 : 0) + (persistent ? 8 : 0)));
  if (p == nullptr) throw RMOperError("replaceTableName", __LINE__, __FILE__, "malloc", errno);
  p[0] = '\0';
  pData->pItsFullPath = p;
  pData->pItsTableName = p;
  // A null or empty name leaves path and name as the empty string, without the mount point even
  // for a persistent table.
  if (len == 0) return;
  if (persistent) {
    memcpy(p, RMTree::pRegistryMountPoint, RMTree::lenRegistryMountPoint);
    pData->pItsTableName = p + RMTree::lenRegistryMountPoint;
  }
  char* name = pData->pItsTableName;
  if (slash) *name++ = '/';
  memcpy(name, pName, len + 1);
}

RMBaseTable::RMBaseTable(RMTree* pTree, const char* pName, uint32_t mode, RMTableType_t type,
                         sr_opaque_handle_t handle) {
  // Zeroed memory matters: the name, subset and read cache pointers are freed or tested before
  // anything has set them.
  pItsData = static_cast<RMBaseTableData*>(calloc(1, sizeof(RMBaseTableData)));
  if (pItsData == nullptr) throw RMOperError("RMBaseTable::RMBaseTable", __LINE__, __FILE__, "malloc", 0);
  pItsData->itsType = type;
  pItsData->itsBaseType = type;
  pItsData->pItsTree = pTree;
  pItsData->itsHandle = handle;
  // Bit value 2 overrides 1, so mode 3 is stored as 2.
  pItsData->itsMode = (mode & 2u) ? mode & ~1u : mode;
  pItsData->itsDeliveryMode = (mode & SR_MODE_TRANSACTION) ? 0 : 1;
  if (pName != nullptr) {
    try {
      replaceTableName(pItsData, pName, type);
    } catch (...) {
      // A throwing constructor does not run its own destructor, so the data block is freed here.
      // The failed naming has left no path behind.
      free(pItsData);
      throw;
    }
  }
}

RMBaseTable::~RMBaseTable() {
  invalidateReadCache();
  if (pItsData->itsHandle != nullptr) sr_close_table_1(pItsData->itsHandle);
  free(pItsData->pItsFullPath);
  free(pItsData->pItsCacheSubset);
  free(pItsData);
}

void RMBaseTable::setCacheSubset(const char* pSubset) {
  char* copy = nullptr;
  if (pSubset != nullptr && pSubset[0] != '\0') {
    // Copied before the old subset is freed: a failed strdup leaves the old one in force, and
    // pSubset may even point to it.
    copy = strdup(pSubset);
    if (copy == nullptr) throw RMOperError("RMBaseTable::setCacheSubset", __LINE__, __FILE__, "strdup", errno);
  }
  free(pItsData->pItsCacheSubset);
  pItsData->pItsCacheSubset = copy;
  invalidateReadCache();
}

void RMBaseTable::invalidateReadCache() {
  if (pItsData->itsReadCacheHandle != nullptr) sr_close_table_1(pItsData->itsReadCacheHandle);
  pItsData->itsReadCacheHandle = nullptr;
}

void RMBaseTable::openHandle(const char* routine) {
  // Bit 31 is masked off and does not reach the registry: 0x80000002 opens with mode 2.
  int rc = sr_open_table_1(pItsData->pItsTree->getRegistryTree(), pItsData->pItsFullPath,
                           pItsData->itsMode & ~0x80000000u, &pItsData->itsHandle);
  if (rc == SR_NO_TABLE) throw RMNoTable(routine, __LINE__, __FILE__);
  if (rc != 0) regException(routine, __LINE__, __FILE__, "sr_open_table_1", rc);
}

RMTable::RMTable(RMTree* pTree, const char* pName, uint32_t mode, RMTableType_t type, sr_opaque_handle_t handle)
    : RMBaseTable(pTree, pName, mode, type, handle) {
  // A failure here runs the base destructor, which undoes the base.
  if (handle == nullptr) openHandle("RMTable::RMTable");
}

RMTable::~RMTable() = default;

// The base gets neither name nor handle, because the path depends on the backing kind worked out
// in the body.
RMCachedTable::RMCachedTable(RMTree* pTree, const char* pName, uint32_t mode, const char* pSubset)
    : RMBaseTable(pTree, nullptr, mode & ~0x80000000u, RM_TABLE_CACHED, nullptr), pItsCachedData(nullptr) {
  try {
    pItsCachedData = static_cast<RMCachedTableData*>(calloc(1, sizeof(RMCachedTableData)));
    if (pItsCachedData == nullptr)
      throw RMOperError("RMCachedTable::RMCachedTable", __LINE__, __FILE__, "malloc", 0);
    setCacheSubset(pSubset);
    RMTableType_t base = (mode & 0x80000000u) ? RM_TABLE_LOCAL : RM_TABLE_PERSISTENT;
    // Named by the backing kind, not RM_TABLE_CACHED, since only RM_TABLE_PERSISTENT adds the
    // mount point.
    replaceTableName(pItsData, pName, base);
    pItsData->itsBaseType = base;
    openHandle("RMCachedTable::RMCachedTable");
  } catch (...) {
    free(pItsCachedData);  // the base destructor undoes the rest
    throw;
  }
}

RMCachedTable::~RMCachedTable() { free(pItsCachedData); }

void RMCachedTable::invalidateCache(unsigned) { invalidateReadCache(); }

}  // namespace kelvo_rmf
