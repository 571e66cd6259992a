// RMTree: the framework's handle on one registry tree, with the cluster's
// registry directory mounted at "/Server".
//
// The tree owns every table object opened or created through it and shares
// each among its users by reference count: opening a name again gives the
// same object (identity is the name and the table kind), and every open or
// create is given back with one closeTable; the last deletes the object.
// Local tables live at the root of the tree ("/" + name), persistent ones
// under "/Server" ("/Server" + "/" + name); a cached table sits over either.
// One recursive mutex guards the list; table objects are built and deleted
// under it.
//
// Failures of the registry raise CErrorException with the registry's error;
// the framework's own raise its named exceptions (RMTableExists,
// RMInvalidTablePointer, RMNoTable) and RMOperError for failed calls.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "registry/RMRegistry.h"
#include "registry/RMTable.h"
#include "qz_rmf_export.h"
#include "qz_sr.h"

namespace kelvo_rmf {

struct RMTableElm {
  RMTableElm* pNext;
  RMBaseTable* pTable;
  int32_t refCount;
};
typedef RMTableElm RMTableElm_t;

// A lock set: the record, then the shared and the exclusive table pointers,
// then room for one registry handle per table (kept for a global scope,
// which is refused).
struct RMLockSetInt {
  RMLockSetInt* pNext;
  unsigned char srLockSet[16];
  uint32_t flags;
  RMScope_t scope;
  pthread_t threadId;
  uint32_t numberShared;
  RMBaseTable** pSharedTables;
  uint32_t numberSharedHandles;
  sr_opaque_handle_t* pSharedHandles;
  uint32_t numberExclusive;
  RMBaseTable** pExclusiveTables;
  uint32_t numberExclusiveHandles;
  sr_opaque_handle_t* pExclusiveHandles;
};
typedef RMLockSetInt RMLockSetInt_t;

struct RMTreeData {
  RMTableElm* pItsTables;  // newest first
  RMLockSetInt* pItsLockSets;
  uint32_t itsMountCount;
  sr_opaque_handle_t itsTree;
  pthread_mutex_t itsMutex;  // recursive
  char* pItsDirPath;         // owned
};

class QZ_RMF_EXPORT RMTree {
 public:
  static constexpr const char* pRegistryMountPoint = "/Server";
  static constexpr uint32_t lenRegistryMountPoint = 7;

  // Opens a registry tree and mounts pDirPath at "/Server" (mount count 1).
  explicit RMTree(const char* pDirPath);
  // Closes every open table (each as often as it is open), unmounts, closes the tree.
  ~RMTree();
  RMTree(const RMTree&) = delete;
  RMTree& operator=(const RMTree&) = delete;

  // Counted mount and unmount of the server part; every mountTree is paired
  // with one unmountTree.
  void mountTree();
  void unmountTree();
  const char* getMountPoint() const { return pRegistryMountPoint; }
  const char* getPath() const { return pItsData->pItsDirPath; }
  sr_opaque_handle_t getRegistryTree() const { return pItsData->itsTree; }
  // 1 when an object of that name and kind is open.
  int isTableOpen(const char* pName, RMTableType_t type);

  RMTable* openLocalTable(const char* pName, uint32_t mode = 3);
  RMTable* openPersistentTable(const char* pName, uint32_t mode = 3);
  RMTable* openServerTable(const char* pName, uint32_t mode = 3) { return openPersistentTable(pName, mode); }
  // An open cached table of the name is shared whatever its subset.
  RMCachedTable* openCachedTable(const char* pName, uint32_t mode, const char* pSelection);

  // Creates the table (RMTableExists when it exists) and opens it.
  RMTable* createLocalTable(const char* pName, RMColumn_t* pColumns, uint32_t count, uint32_t mode);
  RMTable* createLocalTable(const char* pName, RMColumn_t* pColumns, uint32_t count) {
    return createLocalTable(pName, pColumns, count, 3);
  }
  RMTable* createPersistentTable(const char* pName, RMColumn_t* pColumns, uint32_t count, uint32_t mode);
  RMTable* createServerTable(const char* pName, RMColumn_t* pColumns, uint32_t count) {
    return createPersistentTable(pName, pColumns, count, 3);
  }
  // Creates the backing table (local with bit 31 of the mode, else
  // persistent) and opens a cached table over it.
  RMCachedTable* createCachedTable(const char* pName, RMColumn_t* pColumns, uint32_t count, uint32_t mode,
                                   const char* pSelection);
  RMCachedTable* createCachedTable(const char* pName, RMColumn_t* pColumns, uint32_t count,
                                   const char* pSelection) {
    return createCachedTable(pName, pColumns, count, 3, pSelection);
  }

  // Drops one reference; the last deletes the object. RMInvalidTablePointer
  // for an object the tree does not hold.
  void closeTable(RMBaseTable* pTable);

  // A table that does not exist is no error. Persistent names are joined to
  // "/Server" as given (they begin with "/").
  void deleteLocalTable(const char* pName);
  void deletePersistentTable(const char* pName);
  void deleteServerTable(const char* pName) { deletePersistentTable(pName); }
  // With overwrite 0 an existing target is the registry's "exists" error;
  // with any other value it is replaced.
  void moveLocalTable(const char* pFrom, const char* pTo, int overwrite);
  void movePersistentTable(const char* pFrom, const char* pTo, int overwrite);
  void moveServerTable(const char* pFrom, const char* pTo, int overwrite) {
    movePersistentTable(pFrom, pTo, overwrite);
  }

  // Drops the read cache of the open cached table of that name, if any.
  void invalidateCache(const char* pName);

  void mutexLock();
  void mutexUnlock();

  // Locks the exclusive tables, then the shared ones, each in the caller's
  // order, as one set of the calling thread (one per thread and tree; local
  // scope only). Either array may be null when its count is 0. Nothing stays
  // locked when it fails.
  RMLockSet_t lockTables(RMBaseTable** pShared, uint32_t numShared, RMBaseTable** pExclusive, uint32_t numExclusive,
                         RMScope_t scope);
  // Only the owning thread releases its set.
  void unlockTables(RMLockSet_t lockSet);

 protected:
  // The mode in which the calling thread's set holds the table: RM_LOCK_NONE
  // without a set, RMLockSetActive when the set does not cover the table.
  RMLockMode_t queryLockMode(RMBaseTable* pTable);

  void addTableToList(RMBaseTable* pTable);
  void removeTableFromList(RMBaseTable* pTable);
  // The open object of that name and kind with one more reference, or null.
  RMBaseTable* incTableRefCnt(const char* pName, RMTableType_t type);
  // The count left; RMInvalidTablePointer for an object not in the list.
  int decTableRefCnt(RMBaseTable* pTable);

 private:
  RMTable* createTable(const char* routine, const char* pName, RMColumn_t* pColumns, uint32_t count,
                       uint32_t mode, RMTableType_t type);
  static void deleteObject(RMBaseTable* pTable);

  RMTreeData* pItsData;

  friend class RMBaseTable;
};

// Holds the tree mutex for its scope.
class QZ_RMF_EXPORT RMlockTree {
 public:
  explicit RMlockTree(RMTree* pTree) : pItsTree(pTree) { pItsTree->mutexLock(); }
  ~RMlockTree() { pItsTree->mutexUnlock(); }
  RMlockTree(const RMlockTree&) = delete;
  RMlockTree& operator=(const RMlockTree&) = delete;

 private:
  RMTree* pItsTree;
};

// A resource handle whose bytes are all zero (the default of handle columns).
QZ_RMF_EXPORT extern const qz_resource_handle_t NullRH;

// Raises the registry's error recorded for the calling thread.
[[noreturn]] QZ_RMF_EXPORT void regException(const char* routine, unsigned line, const char* file,
                                             const char* call, int rc);
// Records each column (name, qualifier, properties, and its default).
QZ_RMF_EXPORT void traceColumnDefs(const RMColumn_t* pColumns, uint32_t count);
// The registry's column array for pColumns, built in pBuffer (count entries).
QZ_RMF_EXPORT void convertColDefns(const RMColumn_t* pColumns, sr_column_struct_t** ppOut, uint32_t count,
                                   sr_column_struct_t* pBuffer);

}  // namespace kelvo_rmf
