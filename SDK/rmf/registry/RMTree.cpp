// The registry tree: mounts, the shared list of open tables, creation,
// deletion and moves.
#include "registry/RMTree.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "CException.h"
#include "errors/RMExceptions.h"
#include "trace/RMFTrace.h"
#include "errors/RMMessages.h"
#include "registry/RMRegistryTrace.h"
#include "registry/RMUtils.h"

namespace kelvo_rmf {

// Shared zero handle that convertColDefns points at when a resource handle column has no default,
// so the store gets a valid pointer instead of null. It is const and the cast there removes that,
// so nothing may write through the pointer.
const qz_resource_handle_t NullRH = {0, {{0, 0, 0, 0}}};

namespace {

unsigned infoLevel(kelvo_base::CTraceComponent* c) { return c->getDetailLevel(RMF_TRACE_INFO); }

// For failures that must not stop the caller: the destructor and mutexUnlock trace the return code
// and carry on instead of throwing.
void traceWarning(const char* routine, const char* call, int rc) {
  RMTraceError(routine, __LINE__, __FILE__, uint32_t(-1), RMF_ERR_OPER_FAILED, nullptr, RMF_CATALOG, RMF_MSG_SET, 9,
               RMMsgDefault(9), call, rc);
}

// Registry path of a table of the kind: "/" + name, or "/Server" + "/" + name.
std::string registryPath(const char* pName, RMTableType_t type) {
  const char* n = pName != nullptr ? pName : "";
  // A leading slash is added only where it is missing, so "cfg" and "/cfg" both become "/cfg" and
  // find the same open table. A null or empty name becomes "/".
  std::string name = n[0] == '/' ? std::string(n) : "/" + std::string(n);
  return type == RM_TABLE_PERSISTENT ? RMTree::pRegistryMountPoint + name : name;
}

}  // namespace

// Does not return, so callers need no return or else after it. They must undo their own state
// first, as mountTree does with its count.
[[noreturn]] void regException(const char*, unsigned, const char*, const char*, int) {
  throw kelvo_base::CErrorException();
}

void traceColumnDefs(const RMColumn_t* pColumns, uint32_t count) {
  for (uint32_t k = 0; k < count; ++k) {
    const RMColumn_t& c = pColumns[k];
    // The type must be below QZ_DATA_TYPE_COUNT before it is used further down as an index into
    // cu_dtc_table_1. Columns that fail any of these tests are traced with name, qualifier and
    // properties but no value.
    bool withDefault = c.default_value_p != nullptr && c.type != QZ_UNKNOWN && c.type != QZ_NONE &&
                       c.type != QZ_SBS_PTR && int(c.type) < QZ_DATA_TYPE_COUNT;
    if (!withDefault) {
      RMTraceWith([&](kelvo_base::CTraceComponent* t) {
        // The record id is 478 plus the type number, so a column whose type is 3 is recorded under
        // 481.
        t->recordData(RMF_TRACE_INFO, 2, 478u + uint32_t(c.type), 3u, c.name, rmRegLen0(c.name), &c.qualifier, 4u,
                      &c.properties, 4u);
      });
      continue;
    }
    qz_value_t v;
    v.val_uint64 = 0;
    // For indirect types default_value_p is itself the value and is stored as a pointer; ptr_char
    // merely serves as the pointer member. For the other types it points at the value, which is
    // copied out: 4 bytes for the three 32-bit types, 8 for the rest.
    if (cu_dtc_table_1[c.type] & CU_DTC_INDIRECT) v.ptr_char = static_cast<char*>(const_cast<void*>(c.default_value_p));
    else if (c.type == QZ_INT32 || c.type == QZ_UINT32 || c.type == QZ_FLOAT32) memcpy(&v, c.default_value_p, 4);
    else memcpy(&v, c.default_value_p, 8);
    RMTraceValue(478, c.type, &v, 3, c.name, rmRegLen0(c.name), &c.qualifier, 4u, &c.properties, 4u);
  }
}

// Fills pBuffer, which must have room for count entries, and hands the same buffer back through
// ppOut. Names, structured data definitions and pointer defaults are not copied, so the caller's
// column array and all it points to must outlive the use of the result.
void convertColDefns(const RMColumn_t* pColumns, sr_column_struct_t** ppOut, uint32_t count,
                     sr_column_struct_t* pBuffer) {
  for (uint32_t k = 0; k < count; ++k) {
    const RMColumn_t& c = pColumns[k];
    sr_column_struct_t& o = pBuffer[k];
    o.name = const_cast<char*>(c.name);
    o.type = c.type;
    o.qualifier = c.qualifier;
    o.properties = c.properties;
    o.sd_defn = nullptr;
    // Clearing all 8 bytes first means a missing numeric default reads as 0, and a 4-byte default
    // leaves no stray bytes in the rest of the union.
    o.default_value.val_uint64 = 0;
    const void* d = c.default_value_p;
    switch (c.type) {
      case QZ_INT32: case QZ_UINT32: case QZ_FLOAT32:
        if (d != nullptr) memcpy(&o.default_value, d, 4);
        break;
      case QZ_INT64: case QZ_UINT64: case QZ_FLOAT64:
        if (d != nullptr) memcpy(&o.default_value, d, 8);
        break;
      // From here on a missing default becomes a pointer to a shared empty value of the right
      // type, never null.
      case QZ_CHAR_PTR: o.default_value.ptr_char = d ? static_cast<char*>(const_cast<void*>(d)) : cu_ptr_empty_char_1; break;
      case QZ_BINARY_PTR:
        o.default_value.ptr_binary = d ? static_cast<qz_binary_t*>(const_cast<void*>(d)) : cu_ptr_empty_binary_1;
        break;
      case QZ_RSRC_HANDLE_PTR:
        o.default_value.ptr_rsrc_handle =
            d ? static_cast<qz_resource_handle_t*>(const_cast<void*>(d)) : const_cast<qz_resource_handle_t*>(&NullRH);
        break;
      case QZ_SD_PTR:
        o.default_value.ptr_sd = d ? static_cast<qz_structured_data_t*>(const_cast<void*>(d)) : cu_ptr_empty_sd_1;
        o.sd_defn = c.sd_defn;
        break;
      default:
        // The array types are tested as one range, so this relies on the enum keeping them
        // together from QZ_INT32_ARRAY to QZ_SD_PTR_ARRAY.
        if (c.type >= QZ_INT32_ARRAY && c.type <= QZ_SD_PTR_ARRAY) {
          o.default_value.ptr_array = d ? static_cast<qz_array_t*>(const_cast<void*>(d)) : cu_ptr_empty_array_1;
          if (c.type == QZ_SD_PTR_ARRAY) o.sd_defn = c.sd_defn;
        }
        break;  // unknown, none and structured byte strings get no default
    }
  }
  *ppOut = pBuffer;
}

// Builds the data block, the mutex, the directory path and the tree handle in that order, then
// mounts. The destructor does not run when a constructor throws, so the catch block has to release
// whatever was reached, including the trace reference.
RMTree::RMTree(const char* pDirPath) : pItsData(nullptr) {
  RMTraceAcquire();
  rmRegTrace(0x1a7, 0x1a8, 1u, pDirPath, rmRegLen0(pDirPath));
  // A mutex may be destroyed only if it was initialised, and its bytes cannot tell, so this flag
  // records it for the catch block.
  bool mutexReady = false;
  try {
    // The zero fill matters for cleanup: itsTree and pItsDirPath stay null until they are set, so
    // the catch block can test the one and free the other at any stage. It also starts the mount
    // count at 0 and both lists empty.
    pItsData = static_cast<RMTreeData*>(calloc(1, sizeof(RMTreeData)));
    if (pItsData == nullptr) throw RMOperError("RMTree::RMTree", __LINE__, __FILE__, "malloc", 0);
    pthread_mutexattr_t attr;
    int rc = pthread_mutexattr_init(&attr);
    if (rc != 0) throw RMOperError("RMTree::RMTree", __LINE__, __FILE__, "pthread_mutexattr_init", rc);
    // Methods that hold the mutex call others that lock it again, for example openLocalTable
    // calling incTableRefCnt and addTableToList. With a plain mutex the thread would block on
    // itself.
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    rc = pthread_mutex_init(&pItsData->itsMutex, &attr);
    pthread_mutexattr_destroy(&attr);
    if (rc != 0) throw RMOperError("RMTree::RMTree", __LINE__, __FILE__, "pthread_mutex_init", rc);
    mutexReady = true;
    pItsData->pItsDirPath = strdup(pDirPath != nullptr ? pDirPath : "");
    if (pItsData->pItsDirPath == nullptr) throw RMOperError("RMTree::RMTree", __LINE__, __FILE__, "strdup", errno);
    rc = sr_open_tree_1(&pItsData->itsTree, nullptr, 0, 0);
    if (rc != 0) regException("RMTree::RMTree", __LINE__, __FILE__, "sr_open_tree_1", rc);
    mountTree();
  } catch (...) {
    if (pItsData != nullptr) {
      if (pItsData->itsTree != nullptr) sr_close_tree_1(pItsData->itsTree);
      free(pItsData->pItsDirPath);
      if (mutexReady) pthread_mutex_destroy(&pItsData->itsMutex);
      free(pItsData);
    }
    rmRegTraceId(0x1aa);
    RMTraceRelease();
    throw;
  }
  rmRegTraceId(0x1a9);
}

RMTree::~RMTree() {
  // The trace call wants the address of a variable, and the address of this cannot be taken.
  RMTree* self = this;
  rmRegTrace(0x1ab, 0x1ac, 1u, &self, uint32_t(sizeof self));
  int rc = pthread_mutex_lock(&pItsData->itsMutex);
  if (rc != 0) {
    traceWarning("RMTree::~RMTree", "pthread_mutex_lock", rc);
    RMTraceRelease();
    return;
  }
  // Sets left behind: their tables go with the tree.
  while (pItsData->pItsLockSets != nullptr) {
    RMLockSetInt* next = pItsData->pItsLockSets->pNext;
    free(pItsData->pItsLockSets);
    pItsData->pItsLockSets = next;
  }
  while (pItsData->pItsTables != nullptr) {
    try {
      // Each pass drops one reference from the table at the head, so a table opened three times
      // takes three passes. The head is read afresh each time because the last close unlinks the
      // element.
      closeTable(pItsData->pItsTables->pTable);
    } catch (...) {
      // A close that fails still leaves the list shorter or the element gone below.
      RMTableElm* e = pItsData->pItsTables;
      if (e != nullptr && e->refCount <= 0) {
        pItsData->pItsTables = e->pNext;
        free(e);
      }
    }
  }
  // However high the count is, one unmount is enough, because mountTree mounts only on the step
  // from 0 to 1.
  if (pItsData->itsMountCount != 0) {
    if (sr_unmount_local_tree_1(pItsData->itsTree, pRegistryMountPoint) != 0)
      traceWarning("RMTree::~RMTree", "sr_unmount_directory", -1);
    pItsData->itsMountCount = 0;
  }
  free(pItsData->pItsDirPath);
  sr_close_tree_1(pItsData->itsTree);
  // Destroying a locked mutex is undefined, so it is released first. It lives inside pItsData,
  // which therefore goes last.
  pthread_mutex_unlock(&pItsData->itsMutex);
  pthread_mutex_destroy(&pItsData->itsMutex);
  free(pItsData);
  rmRegTraceId(0x1ad);
  RMTraceRelease();
}

void RMTree::mutexLock() {
  int rc = pthread_mutex_lock(&pItsData->itsMutex);
  if (rc != 0) throw RMOperError("RMTree::mutexLock", __LINE__, __FILE__, "pthread_mutex_lock", rc);
}

void RMTree::mutexUnlock() {
  int rc = pthread_mutex_unlock(&pItsData->itsMutex);
  if (rc != 0) traceWarning("RMTree::mutexUnlock", "pthread_mutex_unlock", rc);
}

// Counts nested mounts: only the first call mounts the directory and later ones just raise the
// count, each to be matched by an unmountTree.
void RMTree::mountTree() {
  RMlockTree g(this);
  rmRegTraceId(0x1ae, 3);
  if (++pItsData->itsMountCount == 1) {
    RMTree* self = this;
    RMTraceWith([&](kelvo_base::CTraceComponent* c) {
      c->recordData(RMF_TRACE_INFO, 2, 0x1b4, &self, uint32_t(sizeof self));
    });
    int rc = sr_mount_local_tree_1(pItsData->itsTree, pRegistryMountPoint, pItsData->pItsDirPath, 1);
    if (rc != 0) {
      // Takes the count back to 0 so that the next call tries the mount again instead of assuming
      // it is there.
      --pItsData->itsMountCount;
      rmRegTraceId(0x1b0);
      regException("RMTree::mountTree", __LINE__, __FILE__, "sr_mount_local_tree_1", rc);
    }
  }
  rmRegTraceId(0x1af, 3);
}

void RMTree::unmountTree() {
  RMlockTree g(this);
  rmRegTraceId(0x1b1, 3);
  // Testing for 0 first makes a surplus call do nothing, where the decrement would otherwise leave
  // the range. With a count of 2, the first call leaves 1 and the second reaches 0 and unmounts.
  if (pItsData->itsMountCount != 0 && --pItsData->itsMountCount == 0) {
    RMTree* self = this;
    RMTraceWith([&](kelvo_base::CTraceComponent* c) {
      c->recordData(RMF_TRACE_INFO, 2, 0x1b5, &self, uint32_t(sizeof self));
    });
    int rc = sr_unmount_local_tree_1(pItsData->itsTree, pRegistryMountPoint);
    if (rc != 0) {
      rmRegTraceId(0x1b3);
      regException("RMTree::unmountTree", __LINE__, __FILE__, "sr_unmount_local_tree_1", rc);
    }
  }
  rmRegTraceId(0x1b2, 3);
}

// Compares pName as given, without the slash registryPath would add, and takes no reference. The
// answer holds only while the caller keeps the tree mutex. A null name gives 0.
int RMTree::isTableOpen(const char* pName, RMTableType_t type) {
  RMlockTree g(this);
  for (RMTableElm* e = pItsData->pItsTables; e != nullptr; e = e->pNext)
    if (e->pTable->getType() == type && pName != nullptr && strcmp(e->pTable->getTableName(), pName) == 0)
      return 1;
  return 0;
}

// The new element starts with one reference, which belongs to the opener. If this throws, the
// table is not in the list and the caller still owns it; the open and create methods then delete
// it.
void RMTree::addTableToList(RMBaseTable* pTable) {
  RMlockTree g(this);
  auto* e = static_cast<RMTableElm*>(malloc(sizeof(RMTableElm)));
  if (e == nullptr) throw RMOperError("RMTree::addTableToList", __LINE__, __FILE__, "malloc", 0);
  e->pTable = pTable;
  e->refCount = 1;
  e->pNext = pItsData->pItsTables;
  pItsData->pItsTables = e;
}

// Unlinks the element whatever its reference count and leaves the table object alone. A table that
// is not listed is ignored, unlike in decTableRefCnt, which throws.
void RMTree::removeTableFromList(RMBaseTable* pTable) {
  RMlockTree g(this);
  for (RMTableElm** pp = &pItsData->pItsTables; *pp != nullptr; pp = &(*pp)->pNext) {
    if ((*pp)->pTable == pTable) {
      RMTableElm* e = *pp;
      *pp = e->pNext;
      free(e);
      return;
    }
  }
}

// Finds an open table by name and type together, so a cached and a persistent table of the same
// name are separate entries. A hit adds a reference that must be given back through decTableRefCnt
// or closeTable; null means not open, with no count changed.
RMBaseTable* RMTree::incTableRefCnt(const char* pName, RMTableType_t type) {
  RMlockTree g(this);
  if (pName == nullptr) return nullptr;
  for (RMTableElm* e = pItsData->pItsTables; e != nullptr; e = e->pNext) {
    if (e->pTable->getType() == type && strcmp(e->pTable->getTableName(), pName) == 0) {
      ++e->refCount;
      return e->pTable;
    }
  }
  return nullptr;
}

int RMTree::decTableRefCnt(RMBaseTable* pTable) {
  RMlockTree g(this);
  for (RMTableElm** pp = &pItsData->pItsTables; *pp != nullptr; pp = &(*pp)->pNext) {
    RMTableElm* e = *pp;
    if (e->pTable != pTable) continue;
    // With two openers the count goes from 2 to 1 and the element stays; the next call reaches 0
    // and frees it. The element is gone by the return, so the result is the caller's only sign
    // that the table is now its to delete.
    int left = --e->refCount;
    if (left <= 0) {
      *pp = e->pNext;
      free(e);
    }
    return left;
  }
  throw RMInvalidTablePointer("RMTree::decTableRefCnt", __LINE__, __FILE__);
}

// Deletes through the concrete type chosen by getType, so only RMCachedTable objects may report
// RM_TABLE_CACHED. Local and persistent tables are both RMTable.
void RMTree::deleteObject(RMBaseTable* pTable) {
  if (pTable->getType() == RM_TABLE_CACHED) delete static_cast<RMCachedTable*>(pTable);
  else delete static_cast<RMTable*>(pTable);
}

RMTable* RMTree::openLocalTable(const char* pName, uint32_t mode) {
  // Held from the lookup to the insertion, so two threads opening the same name cannot both miss
  // it and create two objects.
  RMlockTree g(this);
  rmRegTrace(0x1d6, 0x1d7, 2u, pName, rmRegLen0(pName), &mode, 4u);
  std::string name = registryPath(pName, RM_TABLE_LOCAL);
  // An already open table is shared as it is: its count rises and the mode of this call goes
  // unused. The cast is sound because the lookup also matched the type.
  RMTable* t = static_cast<RMTable*>(incTableRefCnt(name.c_str(), RM_TABLE_LOCAL));
  if (t == nullptr) {
    try {
      t = new RMTable(this, name.c_str(), mode, RM_TABLE_LOCAL, nullptr);
    } catch (...) {
      rmRegTraceId(0x1da);
      throw;
    }
    try {
      addTableToList(t);
    } catch (...) {
      delete t;
      rmRegTraceId(0x1da);
      throw;
    }
  }
  rmRegTrace(0x1d8, 0x1d9, 1u, &t, uint32_t(sizeof t));
  return t;
}

RMTable* RMTree::openPersistentTable(const char* pName, uint32_t mode) {
  RMlockTree g(this);
  rmRegTrace(0x1d1, 0x1d2, 2u, pName, rmRegLen0(pName), &mode, 4u);
  std::string name = registryPath(pName, RM_TABLE_LOCAL);  // the name within the server part
  // The key has no mount point; the type is what tells this entry from a local table of the same
  // name.
  RMTable* t = static_cast<RMTable*>(incTableRefCnt(name.c_str(), RM_TABLE_PERSISTENT));
  if (t == nullptr) {
    try {
      t = new RMTable(this, name.c_str(), mode, RM_TABLE_PERSISTENT, nullptr);
    } catch (...) {
      rmRegTraceId(0x1d5);
      throw;
    }
    try {
      addTableToList(t);
    } catch (...) {
      delete t;
      rmRegTraceId(0x1d5);
      throw;
    }
  }
  rmRegTrace(0x1d3, 0x1d4, 1u, &t, uint32_t(sizeof t));
  return t;
}

RMCachedTable* RMTree::openCachedTable(const char* pName, uint32_t mode, const char* pSelection) {
  RMlockTree g(this);
  rmRegTrace(0x1cc, 0x1cd, 3u, pName, rmRegLen0(pName), &mode, 4u, pSelection, rmRegLen0(pSelection));
  std::string name = registryPath(pName, RM_TABLE_LOCAL);
  // On a hit both mode and pSelection are ignored, and the caller gets the table with the
  // selection of whoever opened it first.
  RMCachedTable* t = static_cast<RMCachedTable*>(incTableRefCnt(name.c_str(), RM_TABLE_CACHED));
  if (t == nullptr) {
    try {
      t = new RMCachedTable(this, name.c_str(), mode, pSelection);
    } catch (...) {
      rmRegTraceId(0x1d0);
      throw;
    }
    try {
      addTableToList(t);
    } catch (...) {
      delete t;
      rmRegTraceId(0x1d0);
      throw;
    }
  }
  rmRegTrace(0x1ce, 0x1cf, 1u, &t, uint32_t(sizeof t));
  return t;
}

// Common path of local and persistent creation. It creates the table in the tree, wraps the handle
// in an RMTable and lists that with one reference; routine is only the name reported in errors.
RMTable* RMTree::createTable(const char* routine, const char* pName, RMColumn_t* pColumns, uint32_t count,
                             uint32_t mode, RMTableType_t type) {
  const bool local = type == RM_TABLE_LOCAL;
  // Trace ids by position: 0 and 1 for entry, 2 and 3 for a successful return, 4 for every
  // failure.
  const unsigned ids[5] = {local ? 0x1ffu : 0x1fau, local ? 0x200u : 0x1fbu, local ? 0x201u : 0x1fcu,
                           local ? 0x202u : 0x1fdu, local ? 0x203u : 0x1feu};
  rmRegTrace(ids[0], ids[1], 1u, pName, rmRegLen0(pName));
  RMTraceWith([&](kelvo_base::CTraceComponent* c) {
    if (infoLevel(c) > 1) traceColumnDefs(pColumns, count);
  });
  std::string path = registryPath(pName, type);
  // Two names are needed: path includes the mount point and goes to the tree, while name leaves it
  // out, in the form the open methods use for lookup. For a persistent "cfg" they are
  // "/Server/cfg" and "/cfg".
  std::string name = registryPath(pName, RM_TABLE_LOCAL);
  // Holds as many entries as fit in 4095 bytes, which spares the heap for ordinary tables; if an
  // entry took 40 bytes that would be 102. Larger counts use the vector, which must stay in scope
  // until the create call is done.
  sr_column_struct_t stackCols[4095 / sizeof(sr_column_struct_t)];
  std::vector<sr_column_struct_t> heapCols;
  sr_column_struct_t* buffer = stackCols;
  if (count > sizeof stackCols / sizeof stackCols[0]) {
    heapCols.resize(count);
    buffer = heapCols.data();
  }
  sr_column_struct_t* cols = nullptr;
  convertColDefns(pColumns, &cols, count, buffer);
  // When bit 2 is set, bit 1 is dropped, so 3 becomes 2 while 1 stays 1.
  if (mode & 2u) mode &= ~1u;

  // Covers both the creation and the listing, so no open through this tree can find the new table
  // in the store before it is in the list.
  RMlockTree g(this);
  sr_opaque_handle_t handle = nullptr;
  // The top mode bit is masked off for the store, but the RMTable below receives mode with it.
  int rc = sr_create_table_1(pItsData->itsTree, path.c_str(), cols, count, mode & ~0x80000000u, &handle);
  if (rc == SR_TABLE_EXISTS) {
    rmRegTraceId(ids[4]);
    throw RMTableExists(routine, __LINE__, __FILE__);
  }
  if (rc != 0) {
    rmRegTraceId(ids[4]);
    regException(routine, __LINE__, __FILE__, "sr_create_table_1", rc);
  }
  RMTable* t = nullptr;
  try {
    t = new RMTable(this, name.c_str(), mode, type, handle);
  } catch (...) {
    // The constructor threw, so no object has taken over the handle and it must be closed here.
    sr_close_table_1(handle);
    rmRegTraceId(ids[4]);
    throw;
  }
  try {
    addTableToList(t);
  } catch (...) {
    delete t;  // closes the handle it took over
    rmRegTraceId(ids[4]);
    throw;
  }
  rmRegTrace(ids[2], ids[3], 1u, &t, uint32_t(sizeof t));
  return t;
}

RMTable* RMTree::createLocalTable(const char* pName, RMColumn_t* pColumns, uint32_t count, uint32_t mode) {
  return createTable("RMTree::createLocalTable", pName, pColumns, count, mode, RM_TABLE_LOCAL);
}

RMTable* RMTree::createPersistentTable(const char* pName, RMColumn_t* pColumns, uint32_t count, uint32_t mode) {
  return createTable("RMTree::createPersistentTable", pName, pColumns, count, mode, RM_TABLE_PERSISTENT);
}

// A cached table needs a stored table beneath it. That one is created first, local if the top mode
// bit is set and persistent otherwise, then closed and opened again by name as cached.
RMCachedTable* RMTree::createCachedTable(const char* pName, RMColumn_t* pColumns, uint32_t count, uint32_t mode,
                                         const char* pSelection) {
  rmRegTrace(0x1f5, 0x1f6, 3u, pName, rmRegLen0(pName), &mode, 4u, pSelection, rmRegLen0(pSelection));
  try {
    uint32_t plain = mode & ~0x80000000u;
    RMTable* backing = (mode & 0x80000000u) ? createLocalTable(pName, pColumns, count, plain)
                                            : createPersistentTable(pName, pColumns, count, plain);
    closeTable(backing);
    // Gets mode with the top bit still in it, unlike the creation above, since that bit records
    // which kind of backing table was chosen.
    RMCachedTable* t = openCachedTable(pName, mode, pSelection);
    rmRegTrace(0x1f7, 0x1f8, 1u, &t, uint32_t(sizeof t));
    return t;
  } catch (...) {
    rmRegTraceId(0x1f9);
    throw;
  }
}

// Lock order: a table's lock, then the tree mutex (lock sets take them so).
// The last close deletes the table, which takes its own lock, once the
// tree mutex is released; the table has left the tree's list by then.
void RMTree::closeTable(RMBaseTable* pTable) {
  int left;
  {
    RMlockTree g(this);
    rmRegTrace(0x1db, 0x1dc, 1u, &pTable, uint32_t(sizeof pTable));
    // Throws RMInvalidTablePointer for a table that is not listed, so an unknown pointer never
    // reaches deleteObject.
    left = decTableRefCnt(pTable);
  }
  if (left == 0) deleteObject(pTable);
  rmRegTraceId(0x1dd);
}

void RMTree::deleteLocalTable(const char* pName) {
  int rc = sr_delete_table_1(pItsData->itsTree, pName);
  // A table that does not exist counts as deleted, so repeating the call does no harm.
  if (rc != 0 && rc != SR_NO_TABLE) regException("RMTree::deleteLocalTable", __LINE__, __FILE__, "sr_delete_table_1", rc);
}

void RMTree::deletePersistentTable(const char* pName) {
  // The name is appended as it stands, so it must bring its own leading slash: "/cfg" gives
  // "/Server/cfg".
  std::string path = std::string(pRegistryMountPoint) + (pName != nullptr ? pName : "");
  int rc = sr_delete_table_1(pItsData->itsTree, path.c_str());
  if (rc != 0 && rc != SR_NO_TABLE)
    regException("RMTree::deletePersistentTable", __LINE__, __FILE__, "sr_delete_table_1", rc);
}

void RMTree::moveLocalTable(const char* pFrom, const char* pTo, int overwrite) {
  // Any non-zero overwrite is passed on as exactly 1.
  int rc = sr_move_table_by_name_1(pItsData->itsTree, pFrom, pTo, overwrite != 0 ? 1 : 0);
  if (rc != 0) regException("RMTree::moveLocalTable", __LINE__, __FILE__, "sr_move_table_by_name_1", rc);
}

void RMTree::movePersistentTable(const char* pFrom, const char* pTo, int overwrite) {
  // Both names are placed under the mount point, so a move stays within the persistent part. As in
  // deletePersistentTable, each needs its leading slash.
  std::string from = std::string(pRegistryMountPoint) + (pFrom != nullptr ? pFrom : "");
  std::string to = std::string(pRegistryMountPoint) + (pTo != nullptr ? pTo : "");
  int rc = sr_move_table_by_name_1(pItsData->itsTree, from.c_str(), to.c_str(), overwrite != 0 ? 1 : 0);
  if (rc != 0) regException("RMTree::movePersistentTable", __LINE__, __FILE__, "sr_move_table_by_name_1", rc);
}

void RMTree::invalidateCache(const char* pName) {
  std::string name = registryPath(pName, RM_TABLE_LOCAL);
  // The borrowed reference keeps the table listed while it is invalidated, since the tree mutex is
  // not held during that call. If the table is not open as cached there is nothing to do.
  RMBaseTable* t = incTableRefCnt(name.c_str(), RM_TABLE_CACHED);
  if (t == nullptr) return;
  static_cast<RMCachedTable*>(t)->invalidateCache(1);
  decTableRefCnt(t);
}

namespace {

// The calling thread's set of the list, or null (list under the tree mutex).
RMLockSetInt* setOfThread(RMLockSetInt* p) {
  const pthread_t self = pthread_self();
  while (p != nullptr && !pthread_equal(p->threadId, self)) p = p->pNext;
  return p;
}

}  // namespace

// Locks a group of tables for the calling thread as one set: either all locks are taken and the
// set is listed, or none remain. The table locks are taken without the tree mutex, in keeping with
// the lock order given at closeTable.
RMLockSet_t RMTree::lockTables(RMBaseTable** pShared, uint32_t numShared, RMBaseTable** pExclusive,
                               uint32_t numExclusive, RMScope_t scope) {
  RMTraceWith([&](kelvo_base::CTraceComponent* c) {
    unsigned lvl = c->getDetailLevel(RMF_TRACE_INFO);
    if (lvl == 1 || lvl == 2) c->recordId(RMF_TRACE_INFO, 1, 0x1b6);
    else if (lvl > 2) c->recordData(RMF_TRACE_INFO, 3, 0x1b7, 3u, &numShared, 4u, &numExclusive, 4u, &scope, 4u);
  });
  if (numShared == 0 && numExclusive == 0) throw RMNoTables("RMTree::lockTables", __LINE__, __FILE__);
  if (scope != RM_SCOPE_LOCAL) throw RMNoGlobalScope("RMTree::lockTables", __LINE__, __FILE__);
  // No table may appear twice, whether across the two lists or within one; both cases throw the
  // same exception. This runs before any lock is taken, so there is nothing to undo.
  for (uint32_t a = 0; a < numShared; ++a) {
    for (uint32_t b = a + 1; b < numShared; ++b)
      if (pShared[a] == pShared[b]) throw RMTableInBothLists("RMTree::lockTables", __LINE__, __FILE__);
    for (uint32_t b = 0; b < numExclusive; ++b)
      if (pShared[a] == pExclusive[b]) throw RMTableInBothLists("RMTree::lockTables", __LINE__, __FILE__);
  }
  for (uint32_t a = 0; a < numExclusive; ++a)
    for (uint32_t b = a + 1; b < numExclusive; ++b)
      if (pExclusive[a] == pExclusive[b]) throw RMTableInBothLists("RMTree::lockTables", __LINE__, __FILE__);
  {
    RMlockTree g(this);
    // One set per thread. The answer stays true after the mutex is released, because a set is
    // listed only under the id of the thread that calls.
    if (setOfThread(pItsData->pItsLockSets) != nullptr)
      throw RMLockSetActive("RMTree::lockTables", __LINE__, __FILE__);
  }
  const size_t tables = size_t(numShared) + numExclusive;
  // One block holds the header and its four arrays, so a single free releases everything.
  auto* set = static_cast<RMLockSetInt*>(
      calloc(1, sizeof(RMLockSetInt) + tables * (sizeof(RMBaseTable*) + sizeof(sr_opaque_handle_t))));
  if (set == nullptr) throw RMOperError("RMTree::lockTables", __LINE__, __FILE__, "malloc", errno);
  // The arrays follow the header back to back: shared tables, exclusive tables, then the handles
  // in the same order. With 2 shared and 1 exclusive table, the table slots are 0 and 1 for shared
  // and 2 for exclusive.
  set->pSharedTables = reinterpret_cast<RMBaseTable**>(set + 1);
  set->pExclusiveTables = set->pSharedTables + numShared;
  set->pSharedHandles = reinterpret_cast<sr_opaque_handle_t*>(set->pExclusiveTables + numExclusive);
  set->pExclusiveHandles = set->pSharedHandles + numShared;
  set->numberShared = numShared;
  set->numberExclusive = numExclusive;
  // Each counter moves on only after its lock was obtained. If the third shared lock throws,
  // sharedDone is 2, and the rollback unlocks shared 1 and 0 and then the exclusive tables, last
  // one first.
  uint32_t exclusiveDone = 0, sharedDone = 0;
  try {
    for (; exclusiveDone < numExclusive; ++exclusiveDone) {
      pExclusive[exclusiveDone]->lock(RM_LOCK_EXCLUSIVE);
      set->pExclusiveTables[exclusiveDone] = pExclusive[exclusiveDone];
    }
    for (; sharedDone < numShared; ++sharedDone) {
      pShared[sharedDone]->lock(RM_LOCK_SHARED);
      set->pSharedTables[sharedDone] = pShared[sharedDone];
    }
  } catch (...) {
    while (sharedDone != 0) pShared[--sharedDone]->unlock();
    while (exclusiveDone != 0) pExclusive[--exclusiveDone]->unlock();
    free(set);
    throw;
  }
  // The owner must be filled in before the set is linked, since setOfThread and unlockTables go by
  // it.
  set->threadId = pthread_self();
  set->scope = scope;
  {
    RMlockTree g(this);
    set->pNext = pItsData->pItsLockSets;
    pItsData->pItsLockSets = set;
  }
  RMLockSet_t result = set;
  rmRegTrace(0x1b8, 0x1b9, 1u, &result, uint32_t(sizeof result));
  return result;
}

void RMTree::unlockTables(RMLockSet_t lockSet) {
  rmRegTrace(0x1ba, 0x1bb, 1u, &lockSet, uint32_t(sizeof lockSet));
  RMLockSetInt* set = nullptr;
  {
    // The handle is only compared with listed addresses and not followed until it is found, so an
    // unknown or null one ends in RMInvalidLockSet. Only the thread that took the set may release
    // it.
    RMlockTree g(this);
    RMLockSetInt** pp = &pItsData->pItsLockSets;
    while (*pp != nullptr && *pp != lockSet) pp = &(*pp)->pNext;
    if (*pp == nullptr) throw RMInvalidLockSet("RMTree::unlockTables", __LINE__, __FILE__);
    if (!pthread_equal((*pp)->threadId, pthread_self()))
      throw RMLockSetWrongThread("RMTree::unlockTables", __LINE__, __FILE__);
    set = *pp;
    *pp = set->pNext;
  }
  // Releases in the reverse of the order in which lockTables took the locks. The set is already
  // unlinked, so the tree mutex is not needed here.
  for (uint32_t k = set->numberShared; k != 0; --k) set->pSharedTables[k - 1]->unlock();
  for (uint32_t k = set->numberExclusive; k != 0; --k) set->pExclusiveTables[k - 1]->unlock();
  free(set);
  rmRegTraceId(0x1bc);
}

// Tells how the calling thread's set holds pTable, or RM_LOCK_NONE if the thread has no set. With
// a set active, a table outside it is an error and throws, so a thread must name every table it
// will ask about when it calls lockTables.
RMLockMode_t RMTree::queryLockMode(RMBaseTable* pTable) {
  RMLockSetInt* set = nullptr;
  {
    RMlockTree g(this);
    // The set can be read after the mutex is released, because unlockTables lets no other thread
    // unlink and free it.
    set = setOfThread(pItsData->pItsLockSets);
  }
  if (set == nullptr) return RM_LOCK_NONE;
  for (uint32_t k = 0; k < set->numberExclusive; ++k)
    if (set->pExclusiveTables[k] == pTable) return RM_LOCK_EXCLUSIVE;
  for (uint32_t k = 0; k < set->numberShared; ++k)
    if (set->pSharedTables[k] == pTable) return RM_LOCK_SHARED;
  throw RMLockSetActive("RMTree::queryLockMode", __LINE__, __FILE__);
}

}  // namespace kelvo_rmf
