// Registry table objects as the tree creates, shares and deletes them:
// RMBaseTable holds a table's naming, mode, registry handle and cache
// subset; RMTable opens a local or persistent table (or wraps a selection
// result), RMCachedTable a table seen through a cache subset.
//
// Objects are made and deleted only by RMTree (each through its own class;
// the destructor is not virtual). Names follow RMTree's naming: a local
// table's registry path is its name, a persistent one's "/Server" + name.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "registry/RMRegistry.h"
#include "qz_cu_expr.h"
#include "qz_rmf_export.h"
#include "qz_sr.h"
#include "rm_api.h"

// Options of a match-set monitor.
#ifndef RM_MATCH_SET_REMOVE
#define RM_MATCH_SET_REMOVE 1u  // rows changed (entering or leaving) and deleted
#endif
#ifndef RM_MATCH_SET_ADD
#define RM_MATCH_SET_ADD 2u  // rows added
#endif

namespace kelvo_rmf {

class RMTree;

// Called with the row's key (of the table's key type) and its match-set
// changes; both are valid only during the call.
typedef void (*RMChangeCallback)(void* token, qz_value_t* pKey, rm_match_set_change_t* pChanges, uint32_t count);

// One match-set monitor; the column bitmap and the selection follow the record.
struct RMChangeMonitor {
  RMChangeMonitor* pNext;
  uint64_t id;
  rm_match_set_monitor_opts_t options;
  char* pSelectString;
  cu_expr_t* pCompExpr;
  uint8_t* pColsRefd;
  uint32_t matchBefore;
  int32_t errorCode;
  uint32_t numColumns;
  RMColumn_t* pColumns;
};

// One queued row: its changes, then a copy of the key's indirect data.
struct ChangeListEntry {
  ChangeListEntry* pNext;
  qz_value_t key;
  uint32_t numChanges;
  rm_match_set_change_t* changes;
};

struct RMChgMonWork;

// One thread's hold on a table lock.
struct RMLockHolder {
  pthread_t thread_id;
  int32_t count;
};

// The table description handed to users (reference counted).
struct RMTableMetadata {
  char* name;
  int32_t number_of_rows;
  int32_t number_columns;
  int64_t table_change_counter;
  int32_t properties;
  RMColumn_t* column_definitions;  // null unless asked for
};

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
  qz_data_type_t itsKeyType;
  uint16_t itsKeyCol;
  uint16_t itsCMNumAdd;  // columns watched for additions (change monitors)
  uint16_t itsCMNumSet;  // columns watched for changes
  // The table lock, and the bookkeeping of who holds it (under itsMutex).
  pthread_rwlock_t itsLock;
  pthread_mutex_t itsMutex;  // recursive
  RMLockMode_t itsLockMode;
  RMLockHolder* pItsLockHolders;
  int32_t itsHoldersCount;
  int32_t itsMaxLockHolders;
  RMTableMetadata* pItsMetadata;  // the table's own reference
  char* pItsCacheSubset;          // owned, or null for the whole table
  sr_opaque_handle_t itsReadCacheHandle;
  // Change monitors (newest first) and their shared work area.
  RMChangeMonitor* pItsChangeMonitors;
  uint32_t itsCMNum;
  RMChangeCallback pItsChangeCallback;
  void* pItsChangeToken;
  RMChgMonWork* pItsChgMonData;
  rm_match_set_change_t* pItsCMChanges;
  uint32_t itsCMNumEntries;
  uint8_t itsFreeKeyData;
  ChangeListEntry* pItsFirstChange;
  ChangeListEntry* pItsLastChange;
  void* pItsChangeIndex;  // queued entries by key bytes, for keys compared bytewise
};

// A registry table. Every operation holds the table's reader/writer lock,
// which a thread may take again by count (shared inside exclusive too, but
// a shared holder cannot take it exclusive). Reads fill the caller's values
// (indirect ones are fresh allocations the caller frees); writes that name
// columns the table lacks drop those names and retry once.
class QZ_RMF_EXPORT RMBaseTable {
 public:
  // Reloads the metadata and returns it with one more reference.
  virtual RMTableMetadata* getMetadata(int withColumns);
  // Drops one reference; null: nothing.
  virtual void freeMetadata(RMTableMetadata* pMetadata);
  // The matching rows (parameters as expandSelectParms; null names and
  // count 0: all columns) as a table of their own, closed with
  // RMTree::closeTable.
  virtual RMBaseTable* select(const char** pNames, uint32_t count, const char* pSelection, ...);
  // The same for a selection taken as it is, without parameters (a
  // client's text: a "$" in it reads no argument).
  RMBaseTable* selectAsGiven(const char** pNames, uint32_t count, const char* pSelection);
  virtual void getFieldsByKey(qz_value_t key, const char** pNames, qz_value_t** ppValues, uint32_t count);
  // count pairs (const char* name, qz_value_t* value).
  virtual void getFieldsByKeyV(qz_value_t key, uint32_t count, ...);
  virtual void getFieldByKey(qz_value_t key, const char* pName, qz_value_t* pValue);
  virtual void getFieldsByIndex(int32_t index, const char** pNames, qz_value_t** ppValues, uint32_t count);
  virtual void getFieldsByIndexV(int32_t index, uint32_t count, ...);
  virtual void getFieldByIndex(int32_t index, const char* pName, qz_value_t* pValue);
  virtual void setFieldsByKey(qz_value_t key, const char** pNames, qz_value_t** ppValues, qz_data_type_t* pTypes,
                              uint32_t count);
  // count triples (const char* name, qz_value_t* value, int type).
  virtual void setFieldsByKeyV(qz_value_t key, uint32_t count, ...);
  virtual void setFieldByKey(qz_value_t key, const char* pName, qz_value_t* pValue, qz_data_type_t type);
  virtual void setFieldsByIndex(int32_t index, const char** pNames, qz_value_t** ppValues, qz_data_type_t* pTypes,
                                uint32_t count);
  virtual void setFieldsByIndexV(int32_t index, uint32_t count, ...);
  virtual void setFieldByIndex(uint32_t index, const char* pName, qz_value_t* pValue, qz_data_type_t type);
  virtual void addRow(const char** pNames, qz_value_t** ppValues, qz_data_type_t* pTypes, uint32_t count);
  virtual void addRowV(uint32_t count, ...);
  // Deletes the matching rows; no match is no error.
  virtual void deleteRows(const char* pSelection, ...);
  // The same for a selection taken as it is, without parameters (a
  // peer's or client's text: a "$" in it reads no argument).
  void deleteRowsAsGiven(const char* pSelection);
  // Deletes every row (of the cache subset, when there is one).
  void empty();
  // Transactional tables (mode bit value 4): apply the pending changes under
  // a version, commit or abort them. Other tables: nothing.
  void applyChanges(uint64_t version);
  void commitChanges();
  void abortChanges();

  const char* getTableName() const { return pItsData->pItsTableName; }
  RMTree* getTree() const { return pItsData->pItsTree; }
  RMTableType_t getType() const { return pItsData->itsType; }
  uint32_t getMode() const { return pItsData->itsMode; }
  sr_opaque_handle_t getHandle() const { return pItsData->itsHandle; }
  const char* getFullPath() const { return pItsData->pItsFullPath; }

  // Match-set change monitors. The callback is set before the first monitor.
  // Transactional tables queue the changes per row key until
  // deliverChangeList; others report each at once, under the table lock.
  void setChangeCallback(RMChangeCallback callback, void* token);
  // A selection of blanks or null: every row is in the set. One that does
  // not compile raises the cluster utilities' error.
  void addChangeMonitor(const char* pSelection, uint64_t id, rm_match_set_monitor_opts_t options);
  // Also drops the monitor's queued changes; an unknown id does nothing.
  void removeChangeMonitor(uint64_t id);
  // The columns watched for changes, in column order; the caller frees both
  // arrays (null and 0 when none).
  void getCMAttrNames(char*** pppNames, qz_data_type_t** ppTypes, uint32_t* pCount);
  // For changes made to the registry outside this object: pValues are the
  // row's values before the change of every watched column.
  void procCMChangeByKey(qz_value_t key, qz_data_type_t keyType, const char** pNames, qz_value_t* pValues,
                         uint32_t count);
  void procCMAddRow(const char** pNames, qz_value_t** ppValues, uint32_t count);
  // Non-zero flag on a transactional table: nothing (its owner delivers
  // after commit). Otherwise every queued row goes to the callback.
  void deliverChangeList(int flag);
  void freeChangeList(int flag);

  // The table lock, also taken by lock sets.
  void lock(RMLockMode_t mode);
  void unlock();

  RMBaseTable(const RMBaseTable&) = delete;
  RMBaseTable& operator=(const RMBaseTable&) = delete;

 protected:
  // The mode keeps bit value 2 without 1; a name is set with replaceTableName.
  RMBaseTable(RMTree* pTree, const char* pName, uint32_t mode, RMTableType_t type, sr_opaque_handle_t handle);
  // Closes the read cache and the handle. Objects are deleted through their own class.
  ~RMBaseTable();
  RMBaseTableData* getDataPtr() { return pItsData; }
  void mutexLock();
  void mutexUnlock();
  // The column's type, QZ_UNKNOWN when the table has no such column.
  qz_data_type_t getDataType(const char* pColumn);
  void tableChanged();
  // Keeps a copy (empty or null: no subset) and drops the read cache.
  void setCacheSubset(const char* pSubset);
  const char* getCacheSubset() const { return pItsData->pItsCacheSubset; }
  void invalidateReadCache();
  void loadMetadata(int withColumns);
  // Opens the read cache when absent.
  virtual void reloadCache();
  // Opens the registry table at pItsFullPath into itsHandle: RMNoTable when
  // it does not exist, the registry's error otherwise.
  void openHandle(const char* routine);
  void doSetFieldsByKey(qz_value_t key, const char** pNames, qz_value_t** ppValues, uint32_t count);
  void doSetFieldsByIndex(int32_t index, const char** pNames, qz_value_t** ppValues, uint32_t count);
  void doAddRow(const char** pNames, qz_value_t** ppValues, uint32_t count);
  // A selection of a text already expanded and joined to the subset.
  RMBaseTable* selectText(const char** pNames, uint32_t count, const char* pText);
  // deleteRows after expansion: the text is not scanned again.
  void deleteExpanded(const char* pText);

  // Monitor evaluation inside the writes (table locked exclusive).
  int checkChangeByKey(qz_value_t key, const char** pNames, uint32_t count);
  int checkChangeByIndex(int32_t index, const char** pNames, uint32_t count);
  void evaluateChange(qz_value_t** ppValues, uint32_t count);
  void reportRowAfterChange(RMChgMonWork* w);
  template <class Write>
  void watchedWrite(int watched, qz_value_t** ppValues, uint32_t count, Write write);
  void evaluateAdd(const char** pNames, qz_value_t** ppValues, uint32_t count);
  void evaluateDel(const char* pSelection);
  void addChangeToList(qz_value_t* pKey, rm_match_set_change_t* pChanges, uint32_t count);
  void remChangesById(uint64_t id);
  void removeAllMonitors();

  RMBaseTableData* pItsData;

  friend class RMTree;

 private:
  // One registry write with the filtered retry; call(names, values, n).
  template <typename Call>
  void writeFiltered(const char* routine, bool isSet, const char** pNames, qz_value_t** ppValues, uint32_t count,
                     Call&& call);
};

class QZ_RMF_EXPORT RMTable final : public RMBaseTable {
 protected:
  // Opens the registry table unless a handle is given (which it takes over).
  RMTable(RMTree* pTree, const char* pName, uint32_t mode, RMTableType_t type, sr_opaque_handle_t handle);
  ~RMTable();

  friend class RMTree;
  friend class RMBaseTable;
};

struct RMCachedTableData {
  uint8_t itsSyncMode;  // 0 immediate, 1 explicit
};

class QZ_RMF_EXPORT RMCachedTable final : public RMBaseTable {
 public:
  // Closes the read cache; the flag is only traced.
  void invalidateCache(unsigned flag);
  unsigned getSyncMode() const { return pItsCachedData->itsSyncMode; }
  // 0 immediate (the open mode's transactions), 1 explicit: the registry
  // holds the writes until sync. A switch reopens the handle, leaving
  // explicit mode syncs first; other values and the current mode: nothing.
  // Call it while no other thread uses the table.
  void setSyncMode(unsigned mode);
  // Applies (version 0) and commits the pending changes; a failed apply
  // aborts them. Without transactions it only takes the lock.
  void sync();
  // The parameters are expanded once, then the subset joined.
  void deleteRows(const char* pSelection, ...) override;

 protected:
  // Bit 31 of the mode: the backing table is local, else persistent.
  RMCachedTable(RMTree* pTree, const char* pName, uint32_t mode, const char* pSubset);
  ~RMCachedTable();
  void reloadCache() override;

  RMCachedTableData* pItsCachedData;

  friend class RMTree;
};

// Builds a table's full path and name for its kind (see RMTree.h); frees the previous ones.
QZ_RMF_EXPORT void replaceTableName(RMBaseTableData* pData, const char* pName, RMTableType_t type);

}  // namespace kelvo_rmf
