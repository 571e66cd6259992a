// Construction, naming and destruction of registry table objects.
#include "registry/RMTable.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "CException.h"
#include "errors/RMMessages.h"
#include "registry/RMRegistryTrace.h"

#include "errors/RMExceptions.h"
#include "registry/RMTree.h"

namespace kelvo_rmf {

// Builds the path and the table name in one block: pItsTableName points into pItsFullPath, so only
// the path is ever freed. The name "Foo" becomes "/Foo"; for a persistent table the mount point
// goes in front and pItsTableName starts just after it. The old block is freed first, so pName
// must not point into it.
void replaceTableName(RMBaseTableData* pData, const char* pName, RMTableType_t type) {
  free(pData->pItsFullPath);
  // Both pointers are cleared before the malloc, so a failure leaves no dangling name for the
  // destructor to free again.
  pData->pItsFullPath = nullptr;
  pData->pItsTableName = nullptr;
  const bool persistent = type == RM_TABLE_PERSISTENT;
  size_t len = pName != nullptr ? strlen(pName) : 0;
  const bool slash = len != 0 && pName[0] != '/';
  char* p = static_cast<char*>(malloc(len + 1 + (slash ? 1 : 0) + (persistent ? 8 : 0)));
  if (p == nullptr) throw RMOperError("replaceTableName", __LINE__, __FILE__, "malloc", errno);
  p[0] = '\0';
  pData->pItsFullPath = p;
  pData->pItsTableName = p;
  // An empty name gets no mount point and no slash; path and name are then the same empty string.
  if (len == 0) return;
  if (persistent) {
    memcpy(p, RMTree::pRegistryMountPoint, RMTree::lenRegistryMountPoint);
    pData->pItsTableName = p + RMTree::lenRegistryMountPoint;
  }
  char* name = pData->pItsTableName;
  if (slash) *name++ = '/';
  memcpy(name, pName, len + 1);
}

namespace {

// Holds a table lock for its scope.
class TableLock {
 public:
  // If lock() throws, the guard was never constructed and its destructor does not run, so unlock()
  // is not called for a lock that was not obtained.
  TableLock(RMBaseTable* t, RMLockMode_t mode) : t_(t) { t_->lock(mode); }
  ~TableLock() { t_->unlock(); }
  TableLock(const TableLock&) = delete;
  TableLock& operator=(const TableLock&) = delete;

 private:
  RMBaseTable* t_;
};

// The metadata block: the record, two hidden words, then the columns.
struct MetadataBlock {
  // Must stay the first member: callers are handed the address of md, and blockOf casts it back to
  // the block.
  RMTableMetadata md;
  // Owns the strings and default values that md and the columns point to, so it lives exactly as
  // long as the block.
  sr_table_metadata_t* srMetadata;
  // Counts one reference for the table object and one for each getMetadata() result not yet given
  // to freeMetadata().
  int32_t refs;
  // Grows past its declared size: loadMetadata allocates the room for the further columns behind
  // the block.
  RMColumn_t columns[1];
};

// Valid only for a pointer that loadMetadata made; any other RMTableMetadata has no hidden words
// behind it.
MetadataBlock* blockOf(RMTableMetadata* p) { return reinterpret_cast<MetadataBlock*>(p); }

// The expanded selection, freed unless it is the caller's.
struct Expanded {
  // expandSelectParms may return the caller's own string, so the destructor compares pointers
  // before it frees. If the expansion threw, text is still null and the free does nothing.
  const char* original;
  char* text = nullptr;
  ~Expanded() {
    if (text != original) free(text);
  }
};

bool isIndirect(qz_data_type_t t) {
  // The type is checked against the table's range before it is used as an index, so an unknown
  // type counts as direct.
  return int(t) >= 0 && int(t) < QZ_DATA_TYPE_COUNT && (cu_dtc_table_1[t] & CU_DTC_INDIRECT) != 0;
}

// The shared empty value of a type, for a value left absent.
void* emptyValueOf(qz_data_type_t t) {
  switch (t) {
    case QZ_CHAR_PTR: return cu_ptr_empty_char_1;
    case QZ_BINARY_PTR: return cu_ptr_empty_binary_1;
    case QZ_RSRC_HANDLE_PTR: return cu_ptr_invld_rsrc_hndl_1;
    case QZ_SD_PTR: return cu_ptr_empty_sd_1;
    // All array types share one empty array; a type with no pointer value gets null.
    default: return t >= QZ_INT32_ARRAY && t <= QZ_SD_PTR_ARRAY ? cu_ptr_empty_array_1 : nullptr;
  }
}

}  // namespace

// Sets up the data block, mutex and read-write lock. The destructor does not run when this
// constructor throws, so each failure path undoes what was built before it. A handle passed in is
// not closed on failure; it stays the caller's until construction succeeds. A null pName leaves
// the table unnamed, for a derived constructor to name later.
RMBaseTable::RMBaseTable(RMTree* pTree, const char* pName, uint32_t mode, RMTableType_t type,
                         sr_opaque_handle_t handle) {
  pItsData = static_cast<RMBaseTableData*>(calloc(1, sizeof(RMBaseTableData)));
  if (pItsData == nullptr) throw RMOperError("RMBaseTable::RMBaseTable", __LINE__, __FILE__, "malloc", 0);
  pItsData->itsType = type;
  pItsData->itsBaseType = type;
  pItsData->pItsTree = pTree;
  pItsData->itsHandle = handle;
  // Bit 2 overrides bit 1, so mode 3 is stored as 2.
  pItsData->itsMode = (mode & 2u) ? mode & ~1u : mode;
  pItsData->itsDeliveryMode = (mode & SR_MODE_TRANSACTION) ? 0 : 1;
  pItsData->itsLockMode = RM_LOCK_NONE;
  pthread_mutexattr_t attr;
  int rc = pthread_mutexattr_init(&attr);
  if (rc != 0) {
    free(pItsData);
    throw RMOperError("RMBaseTable::RMBaseTable", __LINE__, __FILE__, "pthread_mutexattr_init", rc);
  }
  // Recursive, so a thread that already holds the mutex can call another method that takes it.
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  rc = pthread_mutex_init(&pItsData->itsMutex, &attr);
  pthread_mutexattr_destroy(&attr);
  if (rc != 0) {
    free(pItsData);
    throw RMOperError("RMBaseTable::RMBaseTable", __LINE__, __FILE__, "pthread_mutex_init", rc);
  }
  rc = pthread_rwlock_init(&pItsData->itsLock, nullptr);
  if (rc != 0) {
    pthread_mutex_destroy(&pItsData->itsMutex);
    free(pItsData);
    throw RMOperError("RMBaseTable::RMBaseTable", __LINE__, __FILE__, "pthread_rwlock_init", rc);
  }
  if (pName != nullptr) {
    try {
      replaceTableName(pItsData, pName, type);
    } catch (...) {
      pthread_rwlock_destroy(&pItsData->itsLock);
      pthread_mutex_destroy(&pItsData->itsMutex);
      free(pItsData);
      throw;
    }
  }
}

// Monitors go first, while the handle, lock and mutex still exist; their exceptions are swallowed
// because a destructor must not throw. The read cache is closed next and needs the mutex, so the
// mutex and lock are destroyed only at the end.
RMBaseTable::~RMBaseTable() {
  try {
    removeAllMonitors();
  } catch (...) {
  }
  invalidateReadCache();
  if (pItsData->itsHandle != nullptr) sr_close_table_1(pItsData->itsHandle);
  free(pItsData->pItsLockHolders);
  free(pItsData->pItsFullPath);
  free(pItsData->pItsCacheSubset);
  // Drops the table's own reference only. Metadata that a caller still holds from getMetadata()
  // outlives the table.
  RMBaseTable::freeMetadata(pItsData->pItsMetadata);
  pthread_rwlock_destroy(&pItsData->itsLock);
  pthread_mutex_destroy(&pItsData->itsMutex);
  free(pItsData);
}

void RMBaseTable::mutexLock() {
  int rc = pthread_mutex_lock(&pItsData->itsMutex);
  if (rc != 0) throw RMOperError("RMBaseTable::mutexLock", __LINE__, __FILE__, "pthread_mutex_lock", rc);
}

// Traces a failure instead of throwing, since it is often called just before another exception is
// thrown, which would otherwise be lost.
void RMBaseTable::mutexUnlock() {
  int rc = pthread_mutex_unlock(&pItsData->itsMutex);
  if (rc != 0)
    RMTraceError("RMBaseTable::mutexUnlock", __LINE__, __FILE__, uint32_t(-1), RMF_ERR_OPER_FAILED, nullptr,
                 RMF_CATALOG, RMF_MSG_SET, 9, RMMsgDefault(9), "pthread_mutex_unlock", rc);
}

// Adds per-thread nesting to the read-write lock. Each holding thread has one record with a count
// and holds the lock itself just once: if A locks shared twice and B once, the records are A with
// 2 and B with 1. The mutex guards the records, not the table's data.
void RMBaseTable::lock(RMLockMode_t mode) {
  if (mode != RM_LOCK_SHARED && mode != RM_LOCK_EXCLUSIVE)
    throw RMInternalError("RMBaseTable::lock", __LINE__, __FILE__, 29);
  RMBaseTable* self_ = this;
  rmRegTraceData(3, 0x205, 2u, &self_, uint32_t(sizeof self_), &mode, 4u);
  RMRegOpTrace op(0x207, 3);
  const pthread_t self = pthread_self();
  RMBaseTableData* d = pItsData;
  mutexLock();
  // An exclusive lock has a single holder, so looking at record 0 is enough.
  if (d->itsLockMode == RM_LOCK_EXCLUSIVE && d->itsHoldersCount > 0 &&
      pthread_equal(d->pItsLockHolders[0].thread_id, self)) {
    ++d->pItsLockHolders[0].count;  // whatever mode is asked
    mutexUnlock();
    op.done();
    rmRegTraceId(0x206, 3);
    return;
  }
  if (d->itsLockMode == RM_LOCK_SHARED) {
    for (int32_t k = 0; k < d->itsHoldersCount; ++k) {
      if (!pthread_equal(d->pItsLockHolders[k].thread_id, self)) continue;
      // Waiting for the exclusive lock here would mean waiting for this thread's own shared lock
      // to go away, so the upgrade is refused.
      if (mode == RM_LOCK_EXCLUSIVE) {
        mutexUnlock();
        throw RMTablesLockedShared("RMBaseTable::lock", __LINE__, __FILE__);
      }
      // Counting instead of locking again keeps a nested reader from blocking behind a writer that
      // waits for the outer lock to be released.
      ++d->pItsLockHolders[k].count;
      mutexUnlock();
      op.done();
      rmRegTraceId(0x206, 3);
      return;
    }
  }
  mutexUnlock();
  // Never wait for the lock while holding the mutex.
  int rc = mode == RM_LOCK_SHARED ? pthread_rwlock_rdlock(&d->itsLock) : pthread_rwlock_wrlock(&d->itsLock);
  if (rc != 0)
    throw RMOperError("RMBaseTable::lock", __LINE__, __FILE__,
                      mode == RM_LOCK_SHARED ? "pthread_rwlock_rdlock" : "pthread_rwlock_wrlock", rc);
  // unlock() releases the read-write lock while it holds the mutex. A thread woken by that waits
  // here until the old record is gone, so the count and mode it reads are current.
  mutexLock();
  if (d->itsHoldersCount == d->itsMaxLockHolders) {
    // Room for 10 holders at first, then doubled: 10, 20, 40.
    int32_t cap = d->itsMaxLockHolders == 0 ? 10 : 2 * d->itsMaxLockHolders;
    auto* grown = static_cast<RMLockHolder*>(malloc(sizeof(RMLockHolder) * size_t(cap)));
    if (grown == nullptr) {
      // This thread has no record yet, so unlock() could not release the lock; it is given back
      // directly.
      pthread_rwlock_unlock(&d->itsLock);
      mutexUnlock();
      throw RMOperError("RMBaseTable::lock", __LINE__, __FILE__, "malloc", 0);
    }
    if (d->itsHoldersCount != 0) memcpy(grown, d->pItsLockHolders, sizeof(RMLockHolder) * size_t(d->itsHoldersCount));
    free(d->pItsLockHolders);
    d->pItsLockHolders = grown;
    d->itsMaxLockHolders = cap;
  }
  d->pItsLockHolders[d->itsHoldersCount++] = {self, 1};
  d->itsLockMode = mode;
  mutexUnlock();
  op.done();
  rmRegTraceId(0x206, 3);
}

// Undoes one lock() call of the calling thread. The read-write lock is released only when the
// thread's count reaches 0. A thread with no record gets an RMInternalError.
void RMBaseTable::unlock() {
  RMBaseTable* self_ = this;
  rmRegTraceData(3, 0x209, 1u, &self_, uint32_t(sizeof self_));
  RMRegOpTrace op(0x20b, 3);
  const pthread_t self = pthread_self();
  RMBaseTableData* d = pItsData;
  mutexLock();
  for (int32_t k = 0; k < d->itsHoldersCount; ++k) {
    if (!pthread_equal(d->pItsLockHolders[k].thread_id, self)) continue;
    if (--d->pItsLockHolders[k].count == 0) {
      pthread_rwlock_unlock(&d->itsLock);
      // The last record fills the gap, so the array stays dense but not in order: A, B, C without
      // A becomes C, B.
      d->pItsLockHolders[k] = d->pItsLockHolders[--d->itsHoldersCount];
      // Other readers may remain, so the mode is reset only when the last record goes.
      if (d->itsHoldersCount == 0) d->itsLockMode = RM_LOCK_NONE;
    }
    mutexUnlock();
    op.done();
    rmRegTraceId(0x20a, 3);
    return;
  }
  mutexUnlock();
  throw RMInternalError("RMBaseTable::unlock", __LINE__, __FILE__, 31);
}

// Copies the new subset before freeing the old one, so a failed strdup changes nothing and the
// current subset may be passed in again. An empty subset is stored as null, which lets other
// methods test the pointer alone.
void RMBaseTable::setCacheSubset(const char* pSubset) {
  char* copy = nullptr;
  if (pSubset != nullptr && pSubset[0] != '\0') {
    copy = strdup(pSubset);
    if (copy == nullptr) throw RMOperError("RMBaseTable::setCacheSubset", __LINE__, __FILE__, "strdup", errno);
  }
  free(pItsData->pItsCacheSubset);
  pItsData->pItsCacheSubset = copy;
  // An open cache still holds the rows picked by the old subset.
  invalidateReadCache();
}

// Closes the cached selection; the next reloadCache() makes a new one. The mutex guards only the
// handle's change, so a reader that already fetched the handle relies on its table lock to keep it
// open.
void RMBaseTable::invalidateReadCache() {
  mutexLock();
  if (pItsData->itsReadCacheHandle != nullptr) sr_close_table_1(pItsData->itsReadCacheHandle);
  pItsData->itsReadCacheHandle = nullptr;
  mutexUnlock();
}

void RMBaseTable::reloadCache() {
  // Readers share the lock, so the cache is opened under the mutex.
  mutexLock();
  // An open cache is reused as it is; only invalidateReadCache() makes this select again. With no
  // names given, the selection is limited by the subset alone.
  if (pItsData->itsReadCacheHandle == nullptr) {
    int rc = sr_select_1(pItsData->itsHandle, nullptr, 0, &pItsData->itsReadCacheHandle, pItsData->pItsCacheSubset);
    if (rc != 0) {
      // Left null on failure, so the next call tries again.
      pItsData->itsReadCacheHandle = nullptr;
      mutexUnlock();
      throw RMOperError("RMBaseTable::reloadCache", __LINE__, __FILE__, "sr_select", rc);
    }
  }
  mutexUnlock();
}

// Called after each write. In transaction mode it also notes that changes are pending, until
// commitChanges() or abortChanges() clears the flag.
void RMBaseTable::tableChanged() {
  if (pItsData->itsMode & SR_MODE_TRANSACTION) pItsData->itsTableChanged = 1;
  invalidateReadCache();
}

// Opens the table under pItsFullPath with the current itsMode, so both must be set before the
// call. The top mode bit is removed before the mode goes to sr_open_table_1. A missing table has
// its own exception type, so callers can tell it from other failures.
void RMBaseTable::openHandle(const char* routine) {
  int rc = sr_open_table_1(pItsData->pItsTree->getRegistryTree(), pItsData->pItsFullPath,
                           pItsData->itsMode & ~0x80000000u, &pItsData->itsHandle);
  if (rc == SR_NO_TABLE) throw RMNoTable(routine, __LINE__, __FILE__);
  if (rc != 0) regException(routine, __LINE__, __FILE__, "sr_open_table_1", rc);
}

// Builds a new metadata block and swaps it in for the old one. It replaces pItsMetadata, the key
// column fields and perhaps the table name, which is why getMetadata() takes the exclusive lock
// around it.
void RMBaseTable::loadMetadata(int withColumns) {
  if (pItsData->itsHandle == nullptr) throw RMInternalError("RMBaseTable::loadMetadata", __LINE__, __FILE__, 26);
  sr_opaque_handle_t h = pItsData->itsHandle;
  // With a subset set, the metadata comes from the cached selection, so the row count is that of
  // the subset and not of the whole table.
  if (pItsData->pItsCacheSubset != nullptr) {
    reloadCache();
    h = pItsData->itsReadCacheHandle;
  }
  sr_table_metadata_t* sr = nullptr;
  int rc = sr_get_table_metadata_1(h, withColumns, &sr);
  if (rc != 0) throw RMOperError("RMBaseTable::loadMetadata", __LINE__, __FILE__, "sr_get_metadata", rc);
  // Takes over the name the registry reports if it differs. This is skipped for cached tables and
  // with a subset, where the metadata may describe a selection instead of the named table.
  if (pItsData->itsType != RM_TABLE_CACHED && pItsData->pItsCacheSubset == nullptr && sr->name != nullptr &&
      strcmp(sr->name, pItsData->pItsTableName) != 0) {
    try {
      replaceTableName(pItsData, sr->name, pItsData->itsType);
    } catch (...) {
      sr_free_table_metadata_1(sr);
      throw;
    }
  }
  // Without columns n is 0 and column_definitions stays null, although number_columns is still
  // filled in. Readers must test the pointer before looping over the count.
  const uint32_t n = withColumns && sr->column_definitions != nullptr ? uint32_t(sr->number_of_columns) : 0;
  auto* b = static_cast<MetadataBlock*>(calloc(1, sizeof(MetadataBlock) + sizeof(RMColumn_t) * n));
  if (b == nullptr) {
    sr_free_table_metadata_1(sr);
    throw RMOperError("RMBaseTable::loadMetadata", __LINE__, __FILE__, "malloc", 0);
  }
  b->srMetadata = sr;
  b->refs = 1;
  b->md.name = sr->name;
  b->md.number_of_rows = sr->number_of_rows;
  b->md.number_columns = sr->number_of_columns;
  b->md.table_change_counter = sr->table_change_counter;
  b->md.properties = sr->properties;
  b->md.column_definitions = n != 0 ? b->columns : nullptr;
  for (uint32_t k = 0; k < n; ++k) {
    sr_column_struct_t& c = sr->column_definitions[k];
    RMColumn_t& o = b->columns[k];
    o.name = c.name;
    o.type = c.type;
    o.qualifier = c.qualifier;
    o.properties = c.properties;
    o.sd_defn = c.sd_defn;
    // An indirect value is already a pointer and is used as such; a direct one is given by its
    // address inside sr. Either way the default is valid only as long as the block.
    o.default_value_p = isIndirect(c.type) ? static_cast<const void*>(c.default_value.ptr_char)
                                           : static_cast<const void*>(&c.default_value);
    // Remembers the position and type of the primary key column; with no columns loaded, the
    // earlier values stay.
    if (c.qualifier == SR_PRIMARY_KEY) {
      pItsData->itsKeyCol = uint16_t(k);
      pItsData->itsKeyType = c.type;
    }
  }
  RMTableMetadata* old = pItsData->pItsMetadata;
  // The new block is in place before the old reference is dropped, so pItsMetadata never points to
  // freed memory.
  pItsData->pItsMetadata = &b->md;
  freeMetadata(old);
}

// Loads fresh metadata on each call and returns it with a reference for the caller, who must pass
// it to freeMetadata().
RMTableMetadata* RMBaseTable::getMetadata(int withColumns) {
  RMBaseTable* self = this;
  rmRegTrace(0x20c, 0x20d, 2u, &self, uint32_t(sizeof self), &withColumns, 4u);
  RMRegOpTrace op(0x210);
  TableLock g(this, RM_LOCK_EXCLUSIVE);
  loadMetadata(withColumns);
  RMTableMetadata* md = pItsData->pItsMetadata;
  if (md != nullptr) {
    // The new block goes from 1 reference to 2. A later load drops the table's own, and the
    // caller's copy stays valid with 1.
    __atomic_add_fetch(&blockOf(md)->refs, 1, __ATOMIC_ACQ_REL);
    rmRegTrace(0x20e, 0x20f, 5u, md->name, rmRegLen0(md->name), &md->number_of_rows, 4u, &md->number_columns, 4u,
               &md->table_change_counter, 8u, &md->properties, 4u);
  }
  op.done();
  return md;
}

// Drops one reference; the last one frees the registry's metadata and the block together. Null is
// accepted. The count is atomic because callers may release their references without the table
// lock.
void RMBaseTable::freeMetadata(RMTableMetadata* pMetadata) {
  rmRegTraceId(0x211, 3);
  if (pMetadata != nullptr) {
    MetadataBlock* b = blockOf(pMetadata);
    if (__atomic_sub_fetch(&b->refs, 1, __ATOMIC_ACQ_REL) == 0) {
      sr_free_table_metadata_1(b->srMetadata);
      free(b);
    }
  }
  rmRegTraceId(0x212, 3);
}

qz_data_type_t RMBaseTable::getDataType(const char* pColumn) {
  // Loads on first use, and again if the last load left out the columns.
  if (pItsData->pItsMetadata == nullptr || pItsData->pItsMetadata->column_definitions == nullptr) loadMetadata(1);
  const RMTableMetadata* md = pItsData->pItsMetadata;
  if (pColumn == nullptr || md->column_definitions == nullptr) return QZ_UNKNOWN;
  for (int32_t k = 0; k < md->number_columns; ++k)
    if (strcmp(md->column_definitions[k].name, pColumn) == 0) return md->column_definitions[k].type;
  return QZ_UNKNOWN;
}

// Expands the "$" parameters, joins the cache subset and returns the selected rows as a new local
// table. The arguments after pSelection must match its markers in order and type.
RMBaseTable* RMBaseTable::select(const char** pNames, uint32_t count, const char* pSelection, ...) {
  RMBaseTable* self = this;
  rmRegTrace(0x213, 0x214, 2u, &self, uint32_t(sizeof self), pSelection, rmRegLen0(pSelection));
  RMRegOpTrace op(0x217);
  Expanded e{pSelection};
  va_list ap;
  va_start(ap, pSelection);
  try {
    // The catch is there for va_end, which must run in this function on the error path too.
    expandSelectParms(pSelection, ap, pItsData->pItsCacheSubset, &e.text);
  } catch (...) {
    va_end(ap);
    throw;
  }
  va_end(ap);
  RMBaseTable* t = selectText(pNames, count, e.text);
  op.done();
  rmRegTrace(0x215, 0x216, 1u, &t, uint32_t(sizeof t));
  return t;
}

// Like select(), but the text is not scanned for parameters, so a "$" in it reaches the registry
// unchanged. A cache subset is still joined: "A==1" with "B==2" gives "(A==1)&&(B==2)".
RMBaseTable* RMBaseTable::selectAsGiven(const char** pNames, uint32_t count, const char* pSelection) {
  RMBaseTable* self = this;
  rmRegTrace(0x213, 0x214, 2u, &self, uint32_t(sizeof self), pSelection, rmRegLen0(pSelection));
  RMRegOpTrace op(0x217);
  const char* text = pSelection != nullptr ? pSelection : "";
  // Declared outside the block below because text points into it until selectText() returns.
  std::string joined;
  const char* subset = pItsData->pItsCacheSubset;
  if (subset != nullptr && subset[0] != '\0') {
    joined = std::string("(") + text + ")&&(" + subset + ")";
    text = joined.c_str();
  }
  RMBaseTable* t = selectText(pNames, count, text);
  op.done();
  rmRegTrace(0x215, 0x216, 1u, &t, uint32_t(sizeof t));
  return t;
}

// Runs the selection under the shared lock and wraps the result in an RMTable that the tree's list
// then knows. Expects text that is already expanded and joined.
RMBaseTable* RMBaseTable::selectText(const char** pNames, uint32_t count, const char* pText) {
  TableLock g(this, RM_LOCK_SHARED);
  sr_opaque_handle_t result = nullptr;
  int rc = sr_select_1(pItsData->itsHandle, pNames, count, &result, pText);
  if (rc != 0) throw RMOperError("RMBaseTable::select", __LINE__, __FILE__, "sr_select", rc);
  RMTable* t = nullptr;
  try {
    t = new RMTable(pItsData->pItsTree, "", 3, RM_TABLE_LOCAL, result);
  } catch (const std::bad_alloc&) {
    // No table owns the result handle yet, so it is closed here.
    sr_close_table_1(result);
    throw RMOperError("RMBaseTable::select", __LINE__, __FILE__, "new RMTable", 0);
  } catch (...) {
    sr_close_table_1(result);
    throw;
  }
  try {
    pItsData->pItsTree->addTableToList(t);
  } catch (...) {
    // The new table owns the handle by now, so deleting it closes the handle too; a separate close
    // would be a second one.
    delete t;
    throw;
  }
  return t;
}

void RMBaseTable::getFieldsByKey(qz_value_t key, const char** pNames, qz_value_t** ppValues, uint32_t count) {
  RMBaseTable* self = this;
  rmRegTrace(0x218, 0x219, 1u, &self, uint32_t(sizeof self));
  RMRegOpTrace op(0x21b);
  TableLock g(this, RM_LOCK_SHARED);
  int rc = sr_get_fields_by_key_1(pItsData->itsHandle, key, pNames, ppValues, count);
  if (rc != 0) regException("RMBaseTable::getFieldsByKey", __LINE__, __FILE__, "sr_get_fields_by_key_1", rc);
  op.done();
  rmRegTraceId(0x21a);
}

void RMBaseTable::getFieldsByIndex(int32_t index, const char** pNames, qz_value_t** ppValues, uint32_t count) {
  RMBaseTable* self = this;
  rmRegTrace(0x21c, 0x21d, 1u, &self, uint32_t(sizeof self));
  RMRegOpTrace op(0x21f);
  TableLock g(this, RM_LOCK_SHARED);
  sr_opaque_handle_t h = pItsData->itsHandle;
  // With a subset, index counts rows of the cached selection and not of the whole table. The
  // shared lock keeps the cache open until the read is done.
  if (pItsData->pItsCacheSubset != nullptr) {
    reloadCache();
    h = pItsData->itsReadCacheHandle;
  }
  // A negative index is turned away before the cast, which would make 4294967295 of -1.
  int rc = index < 0 ? SR_NO_ROW : sr_get_fields_by_index_1(h, uint32_t(index), pNames, ppValues, count);
  if (rc != 0)
    throw RMOperError("RMBaseTable::getFieldsByIndex", __LINE__, __FILE__, "sr_get_fields_by_index", rc);
  op.done();
  rmRegTraceId(0x21e);
}

namespace {

// Collects count pairs of name and value pointer into two parallel arrays for f. The arrays die on
// return, so f must not keep them.
template <typename F>
void readPairs(uint32_t count, va_list ap, F&& f) {
  std::vector<const char*> names(count);
  std::vector<qz_value_t*> values(count);
  for (uint32_t k = 0; k < count; ++k) {
    names[k] = va_arg(ap, const char*);
    values[k] = va_arg(ap, qz_value_t*);
  }
  f(names.data(), values.data());
}

// As readPairs, with a type third. An enum may arrive as int through "...", so it is read as int,
// and the single-field setters cast to int to match.
template <typename F>
void readTriples(uint32_t count, va_list ap, F&& f) {
  std::vector<const char*> names(count);
  std::vector<qz_value_t*> values(count);
  std::vector<qz_data_type_t> types(count);
  for (uint32_t k = 0; k < count; ++k) {
    names[k] = va_arg(ap, const char*);
    values[k] = va_arg(ap, qz_value_t*);
    types[k] = qz_data_type_t(va_arg(ap, int));
  }
  f(names.data(), values.data(), types.data());
}

}  // namespace

void RMBaseTable::getFieldsByKeyV(qz_value_t key, uint32_t count, ...) {
  va_list ap;
  va_start(ap, count);
  readPairs(count, ap, [&](const char** n, qz_value_t** v) { getFieldsByKey(key, n, v, count); });
  va_end(ap);
}

void RMBaseTable::getFieldByKey(qz_value_t key, const char* pName, qz_value_t* pValue) {
  getFieldsByKeyV(key, 1, pName, pValue);
}

void RMBaseTable::getFieldsByIndexV(int32_t index, uint32_t count, ...) {
  va_list ap;
  va_start(ap, count);
  readPairs(count, ap, [&](const char** n, qz_value_t** v) { getFieldsByIndex(index, n, v, count); });
  va_end(ap);
}

void RMBaseTable::getFieldByIndex(int32_t index, const char* pName, qz_value_t* pValue) {
  getFieldsByIndexV(index, 1, pName, pValue);
}

// Tries the write as given and repeats it with cleaned-up arguments only if the registry rejects a
// column or a value. Names X and A, where X is no column, end up as a write of A alone. A second
// failure is reported, not filtered again.
template <typename Call>
void RMBaseTable::writeFiltered(const char* routine, bool isSet, const char** pNames, qz_value_t** ppValues,
                                uint32_t count, Call&& call) {
  int rc = call(pNames, ppValues, count);
  if (rc == 0) return;
  if (rc != SR_UNKNOWN_COLUMN && rc != SR_DUPLICATE_COLUMN && rc != SR_BAD_VALUE)
    regException(routine, __LINE__, __FILE__, "sr_write", rc);
  // For a set, a name that really occurs twice is an error and not something to filter away.
  if (isSet && rc == SR_DUPLICATE_COLUMN) {
    for (uint32_t a = 0; a < count; ++a)
      for (uint32_t b = a + 1; b < count; ++b)
        if (pNames[a] != nullptr && pNames[b] != nullptr && strcmp(pNames[a], pNames[b]) == 0)
          regException(routine, __LINE__, __FILE__, "sr_write", rc);
  }
  // Drop the names that are no columns; absent indirect values become the empty value.
  std::vector<const char*> names;
  std::vector<qz_value_t*> values;
  // Sized once up front, because values keeps pointers into it and a growing vector would move its
  // elements.
  std::vector<qz_value_t> substitutes(count);
  for (uint32_t k = 0; k < count; ++k) {
    qz_data_type_t t = getDataType(pNames[k]);
    // A null name also counts as unknown and is dropped.
    if (t == QZ_UNKNOWN) continue;
    qz_value_t* v = ppValues[k];
    if (isIndirect(t) && (v == nullptr || v->ptr_char == nullptr)) {
      substitutes[k].ptr_char = static_cast<char*>(emptyValueOf(t));
      v = &substitutes[k];
    }
    names.push_back(pNames[k]);
    values.push_back(v);
  }
  // If no name is a column, there is nothing to write and the call counts as a success.
  if (names.empty()) return;
  rc = call(names.data(), values.data(), uint32_t(names.size()));
  if (rc != 0) regException(routine, __LINE__, __FILE__, "sr_write", rc);
}

void RMBaseTable::doSetFieldsByKey(qz_value_t key, const char** pNames, qz_value_t** ppValues, uint32_t count) {
  writeFiltered("RMBaseTable::setFieldsByKey", true, pNames, ppValues, count,
                [&](const char** n, qz_value_t** v, uint32_t c) {
                  return sr_set_fields_by_key_1(pItsData->itsHandle, key, n, v, c);
                });
}

void RMBaseTable::doSetFieldsByIndex(int32_t index, const char** pNames, qz_value_t** ppValues, uint32_t count) {
  writeFiltered("RMBaseTable::setFieldsByIndex", true, pNames, ppValues, count,
                [&](const char** n, qz_value_t** v, uint32_t c) {
                  // SR_NO_ROW is not one of the codes that lead to a retry, so a negative index is
                  // reported at once.
                  return index < 0 ? int(SR_NO_ROW) : sr_set_fields_by_index_1(pItsData->itsHandle, uint32_t(index), n, v, c);
                });
}

void RMBaseTable::doAddRow(const char** pNames, qz_value_t** ppValues, uint32_t count) {
  writeFiltered("RMBaseTable::addRow", false, pNames, ppValues, count,
                [&](const char** n, qz_value_t** v, uint32_t c) { return sr_add_row_1(pItsData->itsHandle, n, v, c); });
}

// A field write under the exclusive lock: the change monitors watching the
// row (watched) are told the outcome, a failed write as no change.
template <class Write>
void RMBaseTable::watchedWrite(int watched, qz_value_t** ppValues, uint32_t count, Write write) {
  try {
    write();
  } catch (...) {
    if (watched) evaluateChange(nullptr, 0);
    throw;
  }
  // The read cache is dropped before the monitors are evaluated, so a cached read made from there
  // selects the new data.
  tableChanged();
  if (watched) evaluateChange(ppValues, count);
}

void RMBaseTable::setFieldsByKey(qz_value_t key, const char** pNames, qz_value_t** ppValues, qz_data_type_t*,
                                 uint32_t count) {
  RMBaseTable* self = this;
  rmRegTrace(0x220, 0x221, 1u, &self, uint32_t(sizeof self));
  RMRegOpTrace op(0x223);
  TableLock g(this, RM_LOCK_EXCLUSIVE);
  // Asked before the write, while the row still has its old values, and skipped if the monitor
  // count is 0.
  const int watched = pItsData->itsCMNumSet != 0 && checkChangeByKey(key, pNames, count);
  watchedWrite(watched, ppValues, count, [&] { doSetFieldsByKey(key, pNames, ppValues, count); });
  op.done();
  rmRegTraceId(0x222);
}

void RMBaseTable::setFieldsByIndex(int32_t index, const char** pNames, qz_value_t** ppValues, qz_data_type_t*,
                                   uint32_t count) {
  RMBaseTable* self = this;
  rmRegTrace(0x224, 0x225, 1u, &self, uint32_t(sizeof self));
  RMRegOpTrace op(0x227);
  TableLock g(this, RM_LOCK_EXCLUSIVE);
  const int watched = pItsData->itsCMNumSet != 0 && checkChangeByIndex(index, pNames, count);
  watchedWrite(watched, ppValues, count, [&] { doSetFieldsByIndex(index, pNames, ppValues, count); });
  op.done();
  rmRegTraceId(0x226);
}

// Adds the row under the exclusive lock and then tells the add monitors, if there are some.
// Resource handles are traced only above detail level 1, so the name search costs nothing
// otherwise.
void RMBaseTable::addRow(const char** pNames, qz_value_t** ppValues, qz_data_type_t*, uint32_t count) {
  RMBaseTable* self = this;
  rmRegTrace(0x228, 0x229, 1u, &self, uint32_t(sizeof self));
  RMTraceWith([&](kelvo_base::CTraceComponent* c) {
    if (c->getDetailLevel(RMF_TRACE_INFO) <= 1) return;
    for (uint32_t k = 0; k < count; ++k)
      if (pNames[k] != nullptr && strcmp(pNames[k], "ResourceHandle") == 0 && ppValues[k] != nullptr &&
          ppValues[k]->ptr_rsrc_handle != nullptr)
        c->recordData(RMF_TRACE_INFO, 2, 0x421, ppValues[k]->ptr_rsrc_handle, 20u);
  });
  RMRegOpTrace op(0x22b);
  TableLock g(this, RM_LOCK_EXCLUSIVE);
  doAddRow(pNames, ppValues, count);
  tableChanged();
  if (pItsData->itsCMNumAdd != 0) evaluateAdd(pNames, ppValues, count);
  op.done();
  rmRegTraceId(0x22a);
}

void RMBaseTable::setFieldsByKeyV(qz_value_t key, uint32_t count, ...) {
  va_list ap;
  va_start(ap, count);
  readTriples(count, ap, [&](const char** n, qz_value_t** v, qz_data_type_t* t) { setFieldsByKey(key, n, v, t, count); });
  va_end(ap);
}

void RMBaseTable::setFieldByKey(qz_value_t key, const char* pName, qz_value_t* pValue, qz_data_type_t type) {
  setFieldsByKeyV(key, 1, pName, pValue, int(type));
}

void RMBaseTable::setFieldsByIndexV(int32_t index, uint32_t count, ...) {
  va_list ap;
  va_start(ap, count);
  readTriples(count, ap,
              [&](const char** n, qz_value_t** v, qz_data_type_t* t) { setFieldsByIndex(index, n, v, t, count); });
  va_end(ap);
}

void RMBaseTable::setFieldByIndex(uint32_t index, const char* pName, qz_value_t* pValue, qz_data_type_t type) {
  setFieldsByIndexV(int32_t(index), 1, pName, pValue, int(type));
}

void RMBaseTable::addRowV(uint32_t count, ...) {
  va_list ap;
  va_start(ap, count);
  readTriples(count, ap, [&](const char** n, qz_value_t** v, qz_data_type_t* t) { addRow(n, v, t, count); });
  va_end(ap);
}

void RMBaseTable::deleteRows(const char* pSelection, ...) {
  RMBaseTable* self = this;
  rmRegTrace(0x22c, 0x22d, 2u, &self, uint32_t(sizeof self), pSelection, rmRegLen0(pSelection));
  RMRegOpTrace op(0x22f);
  Expanded e{pSelection};
  va_list ap;
  va_start(ap, pSelection);
  try {
    expandSelectParms(pSelection, ap, pItsData->pItsCacheSubset, &e.text);
  } catch (...) {
    va_end(ap);
    throw;
  }
  va_end(ap);
  deleteExpanded(e.text);
  op.done();
  rmRegTraceId(0x22e);
}

// Deletes the rows that match text already expanded and joined. Both forms of deleteRows() and
// deleteRowsAsGiven() end here.
void RMBaseTable::deleteExpanded(const char* pText) {
  TableLock g(this, RM_LOCK_EXCLUSIVE);
  // Must come before the delete, while the matching rows can still be found.
  if (pItsData->itsCMNumSet != 0) evaluateDel(pText);
  int rc = sr_delete_rows_1(pItsData->itsHandle, pText);
  // Having no row to delete is not an error.
  if (rc != 0 && rc != SR_NO_MATCH) throw RMOperError("RMBaseTable::deleteRows", __LINE__, __FILE__, "sr_delete_rows", rc);
  tableChanged();
  deliverChangeList(1);
}

void RMBaseTable::deleteRowsAsGiven(const char* pSelection) {
  const char* sel = pSelection != nullptr ? pSelection : "";
  const char* subset = pItsData->pItsCacheSubset;
  if (subset == nullptr || subset[0] == '\0') {
    deleteExpanded(sel);
    return;
  }
  std::string joined = std::string("(") + sel + ")&&(" + subset + ")";
  deleteExpanded(joined.c_str());
}

void RMBaseTable::empty() {
  rmRegTraceData(1, 0x420, 1u, pItsData->pItsTableName, rmRegLen0(pItsData->pItsTableName));
  // The condition is true for each row. With a cache subset it is joined to that subset, so only
  // the subset's rows are deleted.
  deleteRows("'*'=='*'");
}

// Does nothing outside transaction mode, like commitChanges() and abortChanges(), so callers such
// as sync() need not check the mode.
void RMBaseTable::applyChanges(uint64_t version) {
  if ((pItsData->itsMode & SR_MODE_TRANSACTION) == 0) return;
  if (sr_apply_1(pItsData->itsHandle, version) != 0) {
    cu_error_t* err = nullptr;
    cu_get_error_1(&err);
    throw kelvo_base::CErrorException(err);
  }
}

void RMBaseTable::commitChanges() {
  if ((pItsData->itsMode & SR_MODE_TRANSACTION) == 0) return;
  if (sr_commit_1(pItsData->itsHandle) != 0) throw kelvo_base::CErrorException();
  // Reached only after a successful commit, so a failed one still counts as pending changes.
  pItsData->itsTableChanged = 0;
}

void RMBaseTable::abortChanges() {
  if ((pItsData->itsMode & SR_MODE_TRANSACTION) == 0) return;
  if (sr_abort_1(pItsData->itsHandle) != 0) throw kelvo_base::CErrorException();
  pItsData->itsTableChanged = 0;
  freeChangeList(0);
  // The cache may hold rows from the changes just undone.
  invalidateReadCache();
}

RMTable::RMTable(RMTree* pTree, const char* pName, uint32_t mode, RMTableType_t type, sr_opaque_handle_t handle)
    : RMBaseTable(pTree, pName, mode, type, handle) {
  // A failure here runs the base destructor, which undoes the base.
  if (handle == nullptr) openHandle("RMTable::RMTable");
}

RMTable::~RMTable() = default;

// The base gets no name, because its type is RM_TABLE_CACHED while the path depends on the type
// underneath: local if the top mode bit is set, else persistent. The name must be set before
// openHandle(), which opens by path.
RMCachedTable::RMCachedTable(RMTree* pTree, const char* pName, uint32_t mode, const char* pSubset)
    : RMBaseTable(pTree, nullptr, mode & ~0x80000000u, RM_TABLE_CACHED, nullptr), pItsCachedData(nullptr) {
  try {
    pItsCachedData = static_cast<RMCachedTableData*>(calloc(1, sizeof(RMCachedTableData)));
    if (pItsCachedData == nullptr)
      throw RMOperError("RMCachedTable::RMCachedTable", __LINE__, __FILE__, "malloc", 0);
    setCacheSubset(pSubset);
    RMTableType_t base = (mode & 0x80000000u) ? RM_TABLE_LOCAL : RM_TABLE_PERSISTENT;
    replaceTableName(pItsData, pName, base);
    pItsData->itsBaseType = base;
    openHandle("RMCachedTable::RMCachedTable");
  } catch (...) {
    free(pItsCachedData);  // the base destructor undoes the rest
    throw;
  }
}

RMCachedTable::~RMCachedTable() { free(pItsCachedData); }

// Exclusive, so that no read by index runs on the cache being closed.
void RMCachedTable::invalidateCache(unsigned flag) {
  RMBaseTable* self = this;
  rmRegTrace(0x230, 0x231, 2u, &self, uint32_t(sizeof self), &flag, 4u);
  TableLock g(this, RM_LOCK_EXCLUSIVE);
  invalidateReadCache();
  rmRegTraceId(0x232);
}

// Adds trace records around the base version, which does the work.
void RMCachedTable::reloadCache() {
  RMBaseTable* self = this;
  rmRegTrace(0x233, 0x234, 1u, &self, uint32_t(sizeof self));
  RMBaseTable::reloadCache();
  rmRegTraceId(0x235);
}

// Expands pSelection without a subset and joins the table's own afterwards: "A==$I" with 3 and the
// subset "B==1" gives "(A==3)&&(B==1)".
void RMCachedTable::deleteRows(const char* pSelection, ...) {
  RMBaseTable* self = this;
  rmRegTrace(0x22c, 0x22d, 2u, &self, uint32_t(sizeof self), pSelection, rmRegLen0(pSelection));
  RMRegOpTrace op(0x22f);
  Expanded e{pSelection};
  va_list ap;
  va_start(ap, pSelection);
  try {
    expandSelectParms(pSelection, ap, nullptr, &e.text);
  } catch (...) {
    va_end(ap);
    throw;
  }
  va_end(ap);
  const char* subset = getCacheSubset();
  if (subset == nullptr) {
    deleteExpanded(e.text);
  } else {
    // The expansion returns a null pSelection as null, which std::string must not be given.
    std::string joined = std::string("(") + (e.text != nullptr ? e.text : "") + ")&&(" + subset + ")";
    deleteExpanded(joined.c_str());
  }
  op.done();
  rmRegTraceId(0x22e);
}

// Switches transaction mode on (1) or off (0) by opening the table again, since the mode belongs
// to the handle. Other values and the current mode are ignored.
void RMCachedTable::setSyncMode(unsigned mode) {
  if (mode > 1 || mode == pItsCachedData->itsSyncMode) return;
  // Must run before the transaction bit is cleared, or applyChanges() and commitChanges() would
  // return at once and pending changes would be lost with the old handle.
  if (pItsCachedData->itsSyncMode == 1) sync();
  const uint32_t oldMode = pItsData->itsMode;
  if (mode == 1) pItsData->itsMode |= SR_MODE_TRANSACTION;
  else pItsData->itsMode &= ~uint32_t(SR_MODE_TRANSACTION);
  pItsData->itsDeliveryMode = 1;
  invalidateReadCache();
  sr_opaque_handle_t old = pItsData->itsHandle;
  pItsData->itsHandle = nullptr;
  try {
    // The old handle is closed only after this succeeds, so the table keeps one that works if the
    // open fails.
    openHandle("RMCachedTable::setSyncMode");
  } catch (...) {
    pItsData->itsHandle = old;  // still usable in the old mode
    pItsData->itsMode = oldMode;
    throw;
  }
  sr_close_table_1(old);
  pItsCachedData->itsSyncMode = uint8_t(mode);
}

// Applies and commits the pending changes under one exclusive lock, so no other thread's write can
// come between the steps. If applying fails, the changes are aborted and the error goes on to the
// caller.
void RMCachedTable::sync() {
  TableLock g(this, RM_LOCK_EXCLUSIVE);
  try {
    applyChanges(0);
  } catch (...) {
    abortChanges();
    throw;
  }
  commitChanges();
}

}  // namespace kelvo_rmf
