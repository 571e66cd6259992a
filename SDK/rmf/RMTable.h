// Registry table objects as the tree creates, shares and deletes them:
// RMBaseTable holds a table's naming, mode, registry handle and cache
// subset; RMTable opens a local or persistent table (or wraps a selection
// result), RMCachedTable a table seen through a cache subset.
//
// Objects are made and deleted only by RMTree (each through its own class;
// the destructor is not virtual). Names follow RMTree's naming: a local
// table's registry path is its name, a persistent one's "/Server" + name.
#ifndef QZ_RMF_RMTABLE_H
#define QZ_RMF_RMTABLE_H

#include <pthread.h>

#include <cstdint>

#include "RMRegistry.h"
#include "qz_rmf_export.h"
#include "qz_sr.h"

namespace kelvo_rmf {

class RMTree;

struct RMBaseTableData {
  RMTableType_t itsType;
  RMTableType_t itsBaseType;  // a cached table's backing kind, else itsType
  RMTree* pItsTree;
  char* pItsTableName;  // inside the pItsFullPath allocation
  char* pItsFullPath;   // owned
  uint32_t itsMode;
  sr_opaque_handle_t itsHandle;
  uint8_t itsTableChanged;
  uint8_t itsDeliveryMode;  // 1: match-set changes at once; 0: queued (transactional)
  char* pItsCacheSubset;    // owned, or null for the whole table
  sr_opaque_handle_t itsReadCacheHandle;
};

class QZ_RMF_EXPORT RMBaseTable {
 public:
  const char* getTableName() const { return pItsData->pItsTableName; }
  RMTree* getTree() const { return pItsData->pItsTree; }
  RMTableType_t getType() const { return pItsData->itsType; }
  uint32_t getMode() const { return pItsData->itsMode; }
  sr_opaque_handle_t getHandle() const { return pItsData->itsHandle; }
  const char* getFullPath() const { return pItsData->pItsFullPath; }

  RMBaseTable(const RMBaseTable&) = delete;
  RMBaseTable& operator=(const RMBaseTable&) = delete;

 protected:
  // The mode keeps bit value 2 without 1; a name is set with replaceTableName.
  RMBaseTable(RMTree* pTree, const char* pName, uint32_t mode, RMTableType_t type, sr_opaque_handle_t handle);
  // Closes the read cache and the handle.
  ~RMBaseTable();
  RMBaseTableData* getDataPtr() { return pItsData; }
  // Keeps a copy (empty or null: no subset) and drops the read cache.
  void setCacheSubset(const char* pSubset);
  const char* getCacheSubset() const { return pItsData->pItsCacheSubset; }
  void invalidateReadCache();
  // Opens the registry table at pItsFullPath into itsHandle: RMNoTable when
  // it does not exist, the registry's error otherwise.
  void openHandle(const char* routine);

  RMBaseTableData* pItsData;

  friend class RMTree;
};

class QZ_RMF_EXPORT RMTable : public RMBaseTable {
 protected:
  // Opens the registry table unless a handle is given (which it takes over).
  RMTable(RMTree* pTree, const char* pName, uint32_t mode, RMTableType_t type, sr_opaque_handle_t handle);
  ~RMTable();

  friend class RMTree;
};

struct RMCachedTableData {
  uint8_t itsSyncMode;  // 0 immediate, 1 explicit
};

class QZ_RMF_EXPORT RMCachedTable : public RMBaseTable {
 public:
  // Closes the read cache; the flag is only traced.
  void invalidateCache(unsigned flag);
  unsigned getSyncMode() const { return pItsCachedData->itsSyncMode; }

 protected:
  // Bit 31 of the mode: the backing table is local, else persistent.
  RMCachedTable(RMTree* pTree, const char* pName, uint32_t mode, const char* pSubset);
  ~RMCachedTable();

  RMCachedTableData* pItsCachedData;

  friend class RMTree;
};

// Builds a table's full path and name for its kind (see RMTree.h); frees the previous ones.
QZ_RMF_EXPORT void replaceTableName(RMBaseTableData* pData, const char* pName, RMTableType_t type);

}  // namespace kelvo_rmf

#endif
