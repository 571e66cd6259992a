// Match-set change monitors of registry tables: registration, evaluation
// inside the writes, and the per-key queue of transactional tables.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "CException.h"
#include "errors/RMExceptions.h"
#include "registry/RMRegistryTrace.h"
#include "registry/RMTable.h"
#include "registry/RMUtils.h"
#include "qz_cu_api.h"

namespace kelvo_rmf {

namespace {

// Zero is a valid position in a caller's name list, so "this write gives no value for the column"
// needs a mark of its own; newWork and releaseRead put it back.
constexpr uint32_t kNoInput = UINT32_MAX;

// The range check comes first because the type indexes a table. A type outside it counts as
// direct, so its slot is not passed to free.
bool indirect(qz_data_type_t t) {
  return int(t) >= 0 && int(t) < QZ_DATA_TYPE_COUNT && (cu_dtc_table_1[t] & CU_DTC_INDIRECT) != 0;
}

void* emptyOf(qz_data_type_t t) {
  switch (t) {
    case QZ_CHAR_PTR: return cu_ptr_empty_char_1;
    case QZ_BINARY_PTR: return cu_ptr_empty_binary_1;
    case QZ_RSRC_HANDLE_PTR: return cu_ptr_invld_rsrc_hndl_1;
    case QZ_SD_PTR: return cu_ptr_empty_sd_1;
    default: return t >= QZ_INT32_ARRAY && t <= QZ_SD_PTR_ARRAY ? cu_ptr_empty_array_1 : nullptr;
  }
}

// Releases the table lock on every return and throw. The lock counts per thread, so code under
// this guard may call table methods that take it again.
class ExclusiveLock {
 public:
  explicit ExclusiveLock(RMBaseTable* t) : t_(t) { t_->lock(RM_LOCK_EXCLUSIVE); }
  ~ExclusiveLock() { t_->unlock(); }
  ExclusiveLock(const ExclusiveLock&) = delete;
  ExclusiveLock& operator=(const ExclusiveLock&) = delete;

 private:
  RMBaseTable* t_;
};

// addChangeToList comes here only when keyBytes gives no bytes. Types in the default case compare
// unequal even to themselves, so changes under such keys stay in separate entries.
bool keysEqual(qz_data_type_t t, const qz_value_t& a, const qz_value_t& b) {
  switch (t) {
    case QZ_INT32:
    case QZ_UINT32: return a.val_uint32 == b.val_uint32;
    case QZ_INT64:
    case QZ_UINT64:
    case QZ_FLOAT64: return a.val_uint64 == b.val_uint64;
    case QZ_FLOAT32: return a.val_float32 == b.val_float32;
    case QZ_CHAR_PTR:
      return a.ptr_char != nullptr && b.ptr_char != nullptr && strcmp(a.ptr_char, b.ptr_char) == 0;
    case QZ_RSRC_HANDLE_PTR:
      if (a.ptr_rsrc_handle == nullptr || b.ptr_rsrc_handle == nullptr) return false;
      {
        // The handles are passed by value; memcpy asks no particular alignment of either pointer.
        ct_resource_handle_t x, y;
        memcpy(&x, a.ptr_rsrc_handle, sizeof x);
        memcpy(&y, b.ptr_rsrc_handle, sizeof y);
        return cu_rsrcs_are_same_1(x, y) != 0;
      }
    default: return false;
  }
}

// Queued entries by the bytes of their key, oldest first per key.
using ChangeIndex = std::unordered_map<std::string, std::vector<ChangeListEntry*>>;

// The bytes that decide equality of keys of that type; false for the types
// compared otherwise (by value or by handle), which are searched in order.
bool keyBytes(qz_data_type_t t, const qz_value_t& v, std::string* pOut) {
  // Bytes and values can differ for floats: 0.0 and -0.0 are two keys as QZ_FLOAT64, which goes by
  // its bits, but one key as QZ_FLOAT32, which is left to keysEqual.
  switch (t) {
    case QZ_INT32:
    // The length is given explicitly because a number's bytes may contain zeros that would end a C
    // string.
    case QZ_UINT32: pOut->assign(reinterpret_cast<const char*>(&v.val_uint32), 4); return true;
    case QZ_INT64:
    case QZ_UINT64:
    case QZ_FLOAT64: pOut->assign(reinterpret_cast<const char*>(&v.val_uint64), 8); return true;
    case QZ_CHAR_PTR:
      // A null string falls back to the search in order, where keysEqual rejects it too, so null
      // keys are not matched with each other.
      if (v.ptr_char == nullptr) return false;
      pOut->assign(v.ptr_char);
      return true;
    default: return false;
  }
}

// Call this before freeing the entry, since the lookup rebuilds the bytes from the entry's own
// key. Entries that were not indexed are ignored.
void unindex(RMBaseTableData* d, ChangeListEntry* e) {
  auto* index = static_cast<ChangeIndex*>(d->pItsChangeIndex);
  std::string k;
  if (index == nullptr || !keyBytes(d->itsKeyType, e->key, &k)) return;
  auto it = index->find(k);
  if (it == index->end()) return;
  std::vector<ChangeListEntry*>& v = it->second;
  // Several entries can share a key, so the one meant is found by address and the order of the
  // rest is kept.
  for (size_t i = 0; i < v.size(); ++i)
    if (v[i] == e) {
      v.erase(v.begin() + long(i));
      break;
    }
  if (v.empty()) index->erase(it);
}

// Deletes only the map; the entries belong to the linked list. The next indexed change creates a
// new map.
void dropIndex(RMBaseTableData* d) {
  delete static_cast<ChangeIndex*>(d->pItsChangeIndex);
  d->pItsChangeIndex = nullptr;
}

}  // namespace

// The work area: per column a value slot, the read lists, the use counts
// and the caller's input index; `owned` marks slots read from the registry.
struct RMChgMonWork {
  uint32_t numColumns;
  RMTableMetadata* pMetadata;  // one reference, for the column definitions
  // Indexed by column number, the same number resolveName hands out as a column's id, so the array
  // can go straight to the expression evaluator.
  qz_value_t* values;
  // valuePtrs and colPtrs are packed lists with numToGet entries in use, unlike the arrays indexed
  // by column.
  qz_value_t** valuePtrs;
  const char** colPtrs;
  uint32_t numToGet;
  // Number of monitors that refer to the column, apart for additions and for changes; zero means
  // writes need not look at it.
  uint16_t* useAdd;
  uint16_t* useSet;
  uint32_t* inputNdx;
  uint8_t* owned;
};

namespace {

// On success the work area takes over the caller's metadata reference; on null the caller still
// holds it.
RMChgMonWork* newWork(RMTableMetadata* md) {
  const size_t n = size_t(md->number_columns);
  // One block holds the record and its arrays, so a single free releases them. The arrays run from
  // the widest element to the narrowest, which keeps them aligned without padding: with 3 columns,
  // inputNdx takes 12 bytes, useAdd and useSet 6 each, and owned 3.
  const size_t bytes = sizeof(RMChgMonWork) + n * (sizeof(qz_value_t) + sizeof(qz_value_t*) + sizeof(char*) +
                                                   2 * sizeof(uint16_t) + sizeof(uint32_t) + 1);
  auto* w = static_cast<RMChgMonWork*>(calloc(1, bytes));
  if (w == nullptr) return nullptr;
  char* p = reinterpret_cast<char*>(w + 1);
  w->numColumns = uint32_t(n);
  w->pMetadata = md;
  w->values = reinterpret_cast<qz_value_t*>(p);
  p += n * sizeof(qz_value_t);
  w->valuePtrs = reinterpret_cast<qz_value_t**>(p);
  p += n * sizeof(qz_value_t*);
  w->colPtrs = reinterpret_cast<const char**>(p);
  p += n * sizeof(char*);
  w->inputNdx = reinterpret_cast<uint32_t*>(p);
  p += n * sizeof(uint32_t);
  w->useAdd = reinterpret_cast<uint16_t*>(p);
  p += n * sizeof(uint16_t);
  w->useSet = reinterpret_cast<uint16_t*>(p);
  p += n * sizeof(uint16_t);
  w->owned = reinterpret_cast<uint8_t*>(p);
  for (size_t k = 0; k < n; ++k) w->inputNdx[k] = kNoInput;
  return w;
}

// With columns 1 and 4 listed, entry 0 pairs the name of column 1 with &values[1], and entry 1 the
// name of column 4 with &values[4]. The registry thus fills the column slots directly.
void listForReading(RMChgMonWork* w, uint32_t col) {
  w->colPtrs[w->numToGet] = w->pMetadata->column_definitions[col].name;
  w->valuePtrs[w->numToGet] = &w->values[col];
  ++w->numToGet;
  w->owned[col] = 1;  // released by releaseRead whether or not the read filled it
  // If the read fails before filling the slot, releaseRead then frees a null pointer, which does
  // nothing.
  w->values[col].val_uint64 = 0;
}

// Frees what the registry read into the slots and resets the input indexes.
void releaseRead(RMChgMonWork* w) {
  const RMColumn_t* c = w->pMetadata->column_definitions;
  for (uint32_t k = 0; k < w->numColumns; ++k) {
    // Only slots marked owned are freed; values borrowed from a caller and the shared empty values
    // are just forgotten.
    if (w->owned[k] && indirect(c[k].type)) free(w->values[k].ptr_char);
    // Clearing the mark and the slot makes a second call harmless, so error paths may release
    // without knowing what was read.
    w->owned[k] = 0;
    w->values[k].val_uint64 = 0;
    w->inputNdx[k] = kNoInput;
  }
  w->numToGet = 0;
}

int findName(const char** pNames, uint32_t count, const char* name) {
  for (uint32_t k = 0; k < count; ++k)
    if (pNames[k] != nullptr && strcmp(pNames[k], name) == 0) return int(k);
  return -1;
}

void traceFailedEval(int rc, uint64_t id) { rmRegTraceData(1, 0x27c, 2u, &rc, 4u, &id, 8u); }

// Call it only inside a catch handler: the bare throw rethrows the current exception to find its
// type, and without one the program terminates.
void traceCaught() {
  try {
    throw;
  } catch (kelvo_base::CErrorException& e) {
    rmRegTraceData(1, 0x27d, 1u, e.what(), rmRegLen0(e.what()));
  } catch (...) {
    rmRegTraceId(0x27d);
  }
}

// Name resolution for a monitor's selection: columns, and fields of its
// structured-data columns.
int resolveName(void* token, const char* pName, size_t len, int32_t parent, cu_expr_name_t* pOut) {
  auto* m = static_cast<RMChangeMonitor*>(token);
  // pName is compared by length, and the check of n[len] demands a full match: "Name" with length
  // 4 does not match a column "NameList", whose fifth character is not the terminator.
  auto same = [&](const char* n) { return n != nullptr && strncmp(n, pName, len) == 0 && n[len] == '\0'; };
  if (parent == -1) {
    for (uint32_t k = 0; k < m->numColumns; ++k) {
      if (!same(m->pColumns[k].name)) continue;
      pOut->type = m->pColumns[k].type;
      pOut->id = int32_t(k);
      // Compiling the selection is what fills the bitmap, so the use counts can be taken only
      // afterwards. Column 10 sets bit 2 of byte 1.
      m->pColsRefd[k / 8] |= uint8_t(1u << (k % 8));
      return 0;
    }
    return -1;
  }
  // The parent is a column index as returned by the branch above; the id given back below is then
  // a field index within that column's definition.
  if (parent < 0 || uint32_t(parent) >= m->numColumns) return -1;
  const RMColumn_t& c = m->pColumns[parent];
  if ((c.type != QZ_SD_PTR && c.type != QZ_SD_PTR_ARRAY) || c.sd_defn == nullptr) return -1;
  for (uint32_t f = 0; f < c.sd_defn->number_of_fields; ++f) {
    if (!same(c.sd_defn->fields[f].name)) continue;
    pOut->type = c.sd_defn->fields[f].data_type;
    pOut->id = int32_t(f);
    return 0;
  }
  return -1;
}

bool refd(const RMChangeMonitor* m, uint32_t k) { return (m->pColsRefd[k / 8] >> (k % 8)) & 1u; }

}  // namespace

// The pair is stored without taking the table lock, which is why it has to be in place before a
// monitor can cause a call.
void RMBaseTable::setChangeCallback(RMChangeCallback callback, void* token) {
  pItsData->pItsChangeCallback = callback;
  pItsData->pItsChangeToken = token;
}

void RMBaseTable::addChangeMonitor(const char* pSelection, uint64_t id, rm_match_set_monitor_opts_t options) {
  RMBaseTable* self = this;
  rmRegTrace(0x270, 0x271, 3u, &self, uint32_t(sizeof self), pSelection, rmRegLen0(pSelection), &id, 8u);
  RMRegOpTrace op(0x273);
  RMBaseTableData* d = pItsData;
  ExclusiveLock g(this);
  if (d->itsReadCacheHandle == nullptr && d->pItsCacheSubset != nullptr) reloadCache();
  // The first monitor loads the column definitions; later ones share the work area's reference, so
  // column numbers mean the same to all of them. ownMd records whether a failure here must give
  // the reference back.
  RMTableMetadata* md = d->pItsChgMonData != nullptr ? d->pItsChgMonData->pMetadata : getMetadata(1);
  const bool ownMd = d->pItsChgMonData == nullptr;
  // A blank selection becomes null and pCompExpr stays null. Such a set contains every row, so a
  // change of values cannot move a row in or out, and the change evaluation skips it.
  if (pSelection != nullptr && pSelection[strspn(pSelection, " \t")] == '\0') pSelection = nullptr;
  const uint32_t n = uint32_t(md->number_columns);
  // Rounded up to whole bytes: 10 columns need (10 + 7) / 8 = 2.
  const size_t bitmap = (n + 7) / 8;
  const size_t sel = pSelection != nullptr ? strlen(pSelection) + 1 : 0;
  auto* m = static_cast<RMChangeMonitor*>(calloc(1, sizeof(RMChangeMonitor) + bitmap + sel));
  if (m == nullptr || md->column_definitions == nullptr) {
    free(m);
    if (ownMd) freeMetadata(md);
    throw RMOperError("RMBaseTable::addChangeMonitor", __LINE__, __FILE__, "malloc", 0);
  }
  m->id = id;
  m->options = options;
  m->numColumns = n;
  // Borrowed from the metadata, which the work area keeps until the last monitor is removed.
  m->pColumns = md->column_definitions;
  m->pColsRefd = reinterpret_cast<uint8_t*>(m + 1);
  // The key column counts as referenced even when the selection does not name it. This makes the
  // column counters non-zero for a monitor without a selection, and makes evaluateAdd fill the key
  // slot it reads and reports by.
  if (d->itsKeyCol < n) m->pColsRefd[d->itsKeyCol / 8] |= uint8_t(1u << (d->itsKeyCol % 8));
  if (pSelection != nullptr) {
    m->pSelectString = reinterpret_cast<char*>(m->pColsRefd + bitmap);
    memcpy(m->pSelectString, pSelection, sel);
  }
  RMChgMonWork* created = nullptr;
  // Everything that can fail is done before the monitor is linked or counted, so the handler only
  // has to free what this call made.
  try {
    // Ids must be unique: removal stops at the first match, and queued changes are matched by id
    // alone.
    for (RMChangeMonitor* p = d->pItsChangeMonitors; p != nullptr; p = p->pNext)
      if (p->id == id) throw RMOperError("RMBaseTable::addChangeMonitor", __LINE__, __FILE__, "addChangeMonitor", EEXIST);
    if (m->pSelectString != nullptr && cu_comp_expr_1(m->pSelectString, 8, resolveName, m, &m->pCompExpr) != 0) {
      cu_error_t* err = nullptr;
      cu_get_error_1(&err);
      throw kelvo_base::CErrorException(err);
    }
    if (d->pItsChgMonData == nullptr) {
      created = newWork(md);
      if (created == nullptr) throw RMOperError("RMBaseTable::addChangeMonitor", __LINE__, __FILE__, "malloc", 0);
    }
    // An evaluation writes at most one change per monitor, so the array needs a slot for each. It
    // starts at 16, and adding the 17th monitor makes it 32.
    if (d->itsCMNum + 1 > d->itsCMNumEntries) {
      const uint32_t cap = d->itsCMNum == 0 ? 16 : 2 * d->itsCMNum;
      auto* grown = static_cast<rm_match_set_change_t*>(malloc(sizeof(rm_match_set_change_t) * cap));
      if (grown == nullptr) throw RMOperError("RMBaseTable::addChangeMonitor", __LINE__, __FILE__, "malloc", 0);
      // The old contents are not copied, because the array is scratch space refilled by each
      // evaluation.
      free(d->pItsCMChanges);
      d->pItsCMChanges = grown;
      d->itsCMNumEntries = cap;
    }
  } catch (...) {
    cu_free_expr_1(m->pCompExpr, 0);
    free(m);
    free(created);
    if (ownMd) freeMetadata(md);
    throw;
  }
  if (created != nullptr) d->pItsChgMonData = created;
  RMChgMonWork* w = d->pItsChgMonData;
  for (uint32_t k = 0; k < n; ++k) {
    if (!refd(m, k)) continue;
    // The table counters count columns, not monitors, so only the first user of a column raises
    // them. Two monitors on columns {0, 2} and {0, 3} give useSet[0] = 2 and itsCMNumSet = 3;
    // removing the first leaves useSet[0] = 1 and itsCMNumSet = 2.
    if ((options & RM_MATCH_SET_REMOVE) && w->useSet[k]++ == 0) ++d->itsCMNumSet;
    if ((options & RM_MATCH_SET_ADD) && w->useAdd[k]++ == 0) ++d->itsCMNumAdd;
  }
  m->pNext = d->pItsChangeMonitors;
  d->pItsChangeMonitors = m;
  ++d->itsCMNum;
  op.done();
  rmRegTraceId(0x272);
}

void RMBaseTable::removeChangeMonitor(uint64_t id) {
  RMBaseTable* self = this;
  rmRegTrace(0x274, 0x275, 2u, &self, uint32_t(sizeof self), &id, 8u);
  RMBaseTableData* d = pItsData;
  ExclusiveLock g(this);
  // Walking the address of the link lets the head be unlinked like any other element.
  RMChangeMonitor** pp = &d->pItsChangeMonitors;
  while (*pp != nullptr && (*pp)->id != id) pp = &(*pp)->pNext;
  RMChangeMonitor* m = *pp;
  if (m == nullptr) return;
  *pp = m->pNext;
  --d->itsCMNum;
  RMChgMonWork* w = d->pItsChgMonData;
  // Takes back exactly what addChangeMonitor counted, using the bitmap and options stored in the
  // monitor, so neither may change while it is registered.
  for (uint32_t k = 0; k < m->numColumns && k < w->numColumns; ++k) {
    if (!refd(m, k)) continue;
    if ((m->options & RM_MATCH_SET_REMOVE) && --w->useSet[k] == 0) --d->itsCMNumSet;
    if ((m->options & RM_MATCH_SET_ADD) && --w->useAdd[k] == 0) --d->itsCMNumAdd;
  }
  cu_free_expr_1(m->pCompExpr, 0);
  free(m);
  // The id was passed by value, so it is still valid here even when the caller read it from the
  // monitor just freed.
  remChangesById(id);
  // With the last monitor gone the work area and the metadata reference are given up, and the next
  // addChangeMonitor loads the column definitions afresh.
  if (d->itsCMNum == 0) {
    freeMetadata(w->pMetadata);
    free(w);
    d->pItsChgMonData = nullptr;
    free(d->pItsCMChanges);
    d->pItsCMChanges = nullptr;
    d->itsCMNumEntries = 0;
    d->itsCMNumSet = 0;
    d->itsCMNumAdd = 0;
  }
  rmRegTraceId(0x276);
}

void RMBaseTable::removeAllMonitors() {
  while (pItsData->pItsChangeMonitors != nullptr) removeChangeMonitor(pItsData->pItsChangeMonitors->id);
  // Entries still queued are freed without being delivered.
  for (ChangeListEntry* e = pItsData->pItsFirstChange; e != nullptr;) {
    ChangeListEntry* next = e->pNext;
    free(e);
    e = next;
  }
  pItsData->pItsFirstChange = pItsData->pItsLastChange = nullptr;
  dropIndex(pItsData);
}

void RMBaseTable::getCMAttrNames(char*** pppNames, qz_data_type_t** ppTypes, uint32_t* pCount) {
  *pppNames = nullptr;
  *ppTypes = nullptr;
  *pCount = 0;
  ExclusiveLock g(this);
  RMChgMonWork* w = pItsData->pItsChgMonData;
  // The work area exists only while a monitor does, so it is tested before anything is read
  // through it.
  if (w == nullptr || pItsData->itsCMNumSet == 0) return;
  const RMColumn_t* c = w->pMetadata->column_definitions;
  uint32_t n = 0;
  size_t bytes = 0;
  for (uint32_t k = 0; k < w->numColumns; ++k)
    if (w->useSet[k] != 0) {
      ++n;
      bytes += strlen(c[k].name) + 1;
    }
  // The pointer array and the texts share one block, so freeing the array frees the names as well.
  // For "Name" and "State" that is two pointers plus 5 + 6 = 11 bytes.
  auto** names = static_cast<char**>(malloc(n * sizeof(char*) + bytes));
  auto* types = static_cast<qz_data_type_t*>(malloc(n * sizeof(qz_data_type_t)));
  if (names == nullptr || types == nullptr) {
    free(names);
    free(types);
    throw RMOperError("RMBaseTable::getCMAttrNames", __LINE__, __FILE__, "malloc", 0);
  }
  char* p = reinterpret_cast<char*>(names + n);
  uint32_t j = 0;
  for (uint32_t k = 0; k < w->numColumns; ++k) {
    if (w->useSet[k] == 0) continue;
    const size_t len = strlen(c[k].name) + 1;
    memcpy(p, c[k].name, len);
    names[j] = p;
    types[j++] = c[k].type;
    p += len;
  }
  *pppNames = names;
  *ppTypes = types;
  *pCount = n;
}

// Returns 1 when the work area holds the row's values before the write, for evaluateChange to use
// and release. It returns 0, with the area released, when no watched column is written or the row
// can't be read.
int RMBaseTable::checkChangeByKey(qz_value_t key, const char** pNames, uint32_t count) {
  RMBaseTableData* d = pItsData;
  RMChgMonWork* w = d->pItsChgMonData;
  bool any = false;
  for (uint32_t k = 0; k < w->numColumns; ++k) {
    if (w->useSet[k] == 0 || k == d->itsKeyCol) continue;
    int at = findName(pNames, count, w->pMetadata->column_definitions[k].name);
    if (at < 0) continue;
    w->inputNdx[k] = uint32_t(at);
    any = true;
  }
  if (!any) {
    releaseRead(w);
    return 0;
  }
  // All watched columns are read, not just the written ones, since a selection may combine them: a
  // write of State alone still needs Size to evaluate a condition on both.
  for (uint32_t k = 0; k < w->numColumns; ++k)
    if (w->useSet[k] != 0 && k != d->itsKeyCol) listForReading(w, k);
  // The key is borrowed from the caller and its slot is not marked owned, so releaseRead leaves
  // its data alone.
  w->values[d->itsKeyCol] = key;
  d->itsFreeKeyData = 0;
  try {
    getFieldsByKey(key, w->colPtrs, w->valuePtrs, w->numToGet);
  } catch (...) {
    // A failed read is traced and ends in 0 instead of an exception; monitoring then reports
    // nothing for this row.
    traceCaught();
    releaseRead(w);
    return 0;
  }
  return 1;
}

int RMBaseTable::checkChangeByIndex(int32_t index, const char** pNames, uint32_t count) {
  RMBaseTableData* d = pItsData;
  RMChgMonWork* w = d->pItsChgMonData;
  bool any = false;
  for (uint32_t k = 0; k < w->numColumns; ++k) {
    if (w->useSet[k] == 0 || k == d->itsKeyCol) continue;
    int at = findName(pNames, count, w->pMetadata->column_definitions[k].name);
    if (at < 0) continue;
    w->inputNdx[k] = uint32_t(at);
    any = true;
  }
  if (!any) {
    releaseRead(w);
    return 0;
  }
  // Unlike the variant by key, the caller gives no key here, so the key column is read with the
  // row and its slot is owned and freed by releaseRead.
  for (uint32_t k = 0; k < w->numColumns; ++k)
    if (w->useSet[k] != 0 || k == d->itsKeyCol) listForReading(w, k);
  d->itsFreeKeyData = 1;
  try {
    getFieldsByIndex(index, w->colPtrs, w->valuePtrs, w->numToGet);
  } catch (...) {
    traceCaught();
    releaseRead(w);
    return 0;
  }
  return 1;
}

// The row's values after a change (in w) against every monitor that watches
// leaving: the sets it entered or left are queued under the row's key. The
// work area's read is released on every path.
void RMBaseTable::reportRowAfterChange(RMChgMonWork* w) {
  RMBaseTableData* d = pItsData;
  uint32_t n = 0;
  for (RMChangeMonitor* m = d->pItsChangeMonitors; m != nullptr; m = m->pNext) {
    // Without a valid result from before the change, matchBefore can't be compared, so such a
    // monitor is passed over.
    if (!(m->options & RM_MATCH_SET_REMOVE) || m->pCompExpr == nullptr || m->errorCode != 0) continue;
    int r = 0;
    int rc = cu_exec_expr_1(m->pCompExpr, 8, w->values, w->numColumns, &r);
    if (rc != 0) traceFailedEval(rc, m->id);
    // A failed evaluation counts as not matching, so a row that matched before is reported as
    // having left.
    const bool after = rc == 0 && r != 0;
    // Only a transition is reported. For a selection "Size > 5", a change from 3 to 8 enters the
    // set, 8 to 3 leaves it, and 8 to 9 gives nothing.
    if (after && !m->matchBefore) d->pItsCMChanges[n++] = {m->id, RM_MATCH_SET_CHANGE_ADD_ATTR_CHG};
    else if (!after && m->matchBefore) d->pItsCMChanges[n++] = {m->id, RM_MATCH_SET_CHANGE_REMOVE};
  }
  try {
    // The key slot is used here, so the work area can be released only after this call.
    if (n != 0) addChangeToList(&w->values[d->itsKeyCol], d->pItsCMChanges, n);
  } catch (...) {
    releaseRead(w);
    throw;
  }
  releaseRead(w);
}

void RMBaseTable::evaluateChange(qz_value_t** ppValues, uint32_t count) {
  RMBaseTableData* d = pItsData;
  RMChgMonWork* w = d->pItsChgMonData;
  // Null values end the check without a report and only free what was read before the write.
  if (ppValues == nullptr) {
    releaseRead(w);
    return;
  }
  // The state before the change must be evaluated first, because the next loop overwrites the same
  // slots with the new values.
  for (RMChangeMonitor* m = d->pItsChangeMonitors; m != nullptr; m = m->pNext) {
    if (!(m->options & RM_MATCH_SET_REMOVE) || m->pCompExpr == nullptr) continue;
    int r = 0;
    m->errorCode = cu_exec_expr_1(m->pCompExpr, 8, w->values, w->numColumns, &r);
    if (m->errorCode != 0) traceFailedEval(m->errorCode, m->id);
    m->matchBefore = m->errorCode == 0 && r != 0;
  }
  const RMColumn_t* c = w->pMetadata->column_definitions;
  for (uint32_t k = 0; k < w->numColumns; ++k) {
    const uint32_t at = w->inputNdx[k];
    if (at == kNoInput || at >= count) continue;
    // The old value came from the registry and is freed; the new one belongs to the caller, so the
    // mark is cleared to keep releaseRead from freeing it.
    if (w->owned[k] && indirect(c[k].type)) free(w->values[k].ptr_char);
    w->owned[k] = 0;
    const qz_value_t* v = ppValues[at];
    if (v != nullptr && !(indirect(c[k].type) && v->ptr_char == nullptr)) {
      w->values[k] = *v;
    } else {
      // The whole slot is cleared before the pointer is stored; for a direct type emptyOf gives
      // nullptr, so a missing value evaluates as zero.
      w->values[k].val_uint64 = 0;
      w->values[k].ptr_char = static_cast<char*>(emptyOf(c[k].type));
    }
  }
  reportRowAfterChange(w);
}

void RMBaseTable::evaluateAdd(const char** pNames, qz_value_t** ppValues, uint32_t count) {
  RMBaseTableData* d = pItsData;
  RMChgMonWork* w = d->pItsChgMonData;
  const RMColumn_t* c = w->pMetadata->column_definitions;
  const int keyAt = findName(pNames, count, c[d->itsKeyCol].name);
  if (keyAt < 0 || ppValues[keyAt] == nullptr) return;  // no key to read the row by
  for (uint32_t k = 0; k < w->numColumns; ++k) {
    if (w->useAdd[k] == 0) continue;
    const int at = findName(pNames, count, c[k].name);
    if (at < 0) {
      // Columns the caller left out are read back by key, so the row must already be in the
      // registry when this runs.
      listForReading(w, k);
      continue;
    }
    const qz_value_t* v = ppValues[at];
    if (v != nullptr && !(indirect(c[k].type) && v->ptr_char == nullptr)) {
      w->values[k] = *v;
    } else {
      w->values[k].val_uint64 = 0;
      w->values[k].ptr_char = static_cast<char*>(emptyOf(c[k].type));
    }
  }
  if (w->numToGet != 0) {
    try {
      getFieldsByKey(w->values[d->itsKeyCol], w->colPtrs, w->valuePtrs, w->numToGet);
    } catch (...) {
      traceCaught();
      releaseRead(w);
      return;
    }
  }
  uint32_t n = 0;
  for (RMChangeMonitor* m = d->pItsChangeMonitors; m != nullptr; m = m->pNext) {
    if (!(m->options & RM_MATCH_SET_ADD)) continue;
    // Stays 1 for a monitor without a selection, whose set every new row joins.
    int r = 1;
    if (m->pCompExpr != nullptr) {
      int rc = cu_exec_expr_1(m->pCompExpr, 8, w->values, w->numColumns, &r);
      if (rc != 0) {
        traceFailedEval(rc, m->id);
        // A selection that can't be evaluated is traced and reports nothing for this monitor,
        // while the others go on.
        continue;
      }
    }
    if (r != 0) d->pItsCMChanges[n++] = {m->id, RM_MATCH_SET_CHANGE_ADD_NEW_RSRC};
  }
  try {
    if (n != 0) addChangeToList(&w->values[d->itsKeyCol], d->pItsCMChanges, n);
  } catch (...) {
    releaseRead(w);
    throw;
  }
  releaseRead(w);
}

void RMBaseTable::evaluateDel(const char* pSelection) {
  RMBaseTableData* d = pItsData;
  RMChgMonWork* w = d->pItsChgMonData;
  // Run this before the rows are deleted, since their values are selected and read here. The key
  // is listed once, whether or not a bitmap names it.
  for (uint32_t k = 0; k < w->numColumns; ++k) {
    bool used = k == d->itsKeyCol;
    for (RMChangeMonitor* m = d->pItsChangeMonitors; m != nullptr && !used; m = m->pNext) used = refd(m, k);
    if (used) listForReading(w, k);
  }
  sr_opaque_handle_t sel = nullptr;
  int rc = sr_select_1(d->itsHandle, w->colPtrs, w->numToGet, &sel, pSelection);
  if (rc != 0) {
    releaseRead(w);
    throw RMOperError("RMBaseTable::evaluateDel", __LINE__, __FILE__, "sr_select", rc);
  }
  const RMColumn_t* c = w->pMetadata->column_definitions;
  // Frees one row's data but keeps the read lists and the owned marks, which serve the next row
  // too. Zeroing the slots keeps the later releaseRead from freeing them again.
  auto releaseRow = [&] {
    for (uint32_t k = 0; k < w->numColumns; ++k) {
      if (w->owned[k] && indirect(c[k].type)) free(w->values[k].ptr_char);
      w->values[k].val_uint64 = 0;
    }
  };
  try {
    for (uint32_t row = 0;; ++row) {
      rc = sr_get_fields_by_index_1(sel, row, w->colPtrs, w->valuePtrs, w->numToGet);
      // Running past the last row is the normal end of the loop; a selection without matches stops
      // at row 0.
      if (rc == SR_NO_ROW) break;
      if (rc != 0) throw RMOperError("RMBaseTable::evaluateDel", __LINE__, __FILE__, "sr_get_fields_by_index", rc);
      uint32_t n = 0;
      for (RMChangeMonitor* m = d->pItsChangeMonitors; m != nullptr; m = m->pNext) {
        int r = 1;
        if (m->pCompExpr != nullptr) {
          int erc = cu_exec_expr_1(m->pCompExpr, 8, w->values, w->numColumns, &r);
          // These three results concern only this monitor's selection on this row, so it is
          // skipped; another error ends the whole evaluation with an exception.
          if (erc == CU_EXPR_NO_VALUE || erc == CU_EXPR_BAD_VALUE || erc == CU_EXPR_BAD_EXPR) continue;
          if (erc != 0) throw RMOperError("RMBaseTable::evaluateDel", __LINE__, __FILE__, "cu_exec_expr", erc);
        }
        if (r != 0) d->pItsCMChanges[n++] = {m->id, RM_MATCH_SET_CHANGE_REMOVE_UNDEF};
      }
      if (n != 0) addChangeToList(&w->values[d->itsKeyCol], d->pItsCMChanges, n);
      // Comes after addChangeToList, which reads the key from the slot and copies it if the change
      // is queued.
      releaseRow();
    }
  } catch (...) {
    sr_close_table_1(sel);
    releaseRead(w);
    throw;
  }
  sr_close_table_1(sel);
  releaseRead(w);
}

void RMBaseTable::procCMChangeByKey(qz_value_t key, qz_data_type_t, const char** pNames, qz_value_t* pValues,
                                    uint32_t count) {
  RMBaseTableData* d = pItsData;
  ExclusiveLock g(this);
  // Tested before the work area is touched, which is null when there are no monitors.
  if (d->itsCMNumSet == 0) return;
  RMChgMonWork* w = d->pItsChgMonData;
  const RMColumn_t* c = w->pMetadata->column_definitions;
  // Every watched column needs its value before the change; without one nothing is reported.
  for (uint32_t k = 0; k < w->numColumns; ++k) {
    if (w->useSet[k] == 0 || k == d->itsKeyCol) continue;
    const int at = findName(pNames, count, c[k].name);
    if (at < 0 || pValues == nullptr) {
      releaseRead(w);
      return;
    }
    // Borrowed from the caller for the evaluation before the change; the slot is not marked owned
    // yet.
    w->values[k] = pValues[at];
    w->colPtrs[w->numToGet] = c[k].name;
    w->valuePtrs[w->numToGet++] = &w->values[k];
  }
  w->values[d->itsKeyCol] = key;
  for (RMChangeMonitor* m = d->pItsChangeMonitors; m != nullptr; m = m->pNext) {
    if (!(m->options & RM_MATCH_SET_REMOVE) || m->pCompExpr == nullptr) continue;
    int r = 0;
    m->errorCode = cu_exec_expr_1(m->pCompExpr, 8, w->values, w->numColumns, &r);
    if (m->errorCode != 0) traceFailedEval(m->errorCode, m->id);
    m->matchBefore = m->errorCode == 0 && r != 0;
  }
  // The same slots now receive the current row. Clearing them first drops the caller's pointers,
  // so that marking them owned can't lead to freeing the caller's data. The offset from `values`
  // is the column number: &values[3] marks owned[3].
  for (uint32_t k = 0; k < w->numToGet; ++k) {
    qz_value_t* slot = w->valuePtrs[k];
    slot->val_uint64 = 0;
    w->owned[slot - w->values] = 1;
  }
  try {
    getFieldsByKey(key, w->colPtrs, w->valuePtrs, w->numToGet);
  } catch (...) {
    traceCaught();
    releaseRead(w);
    return;
  }
  reportRowAfterChange(w);
}

void RMBaseTable::procCMAddRow(const char** pNames, qz_value_t** ppValues, uint32_t count) {
  // The row was added outside this object, so errors are traced and not passed on to the caller.
  try {
    ExclusiveLock g(this);
    if (pItsData->itsCMNumAdd != 0) evaluateAdd(pNames, ppValues, count);
  } catch (...) {
    traceCaught();
  }
}

void RMBaseTable::addChangeToList(qz_value_t* pKey, rm_match_set_change_t* pChanges, uint32_t count) {
  RMBaseTableData* d = pItsData;
  // In immediate delivery nothing is copied: the callback gets the work area's own key and
  // changes, which are released or reused after it returns.
  if (d->itsDeliveryMode == 1) {
    if (d->pItsChangeCallback != nullptr) d->pItsChangeCallback(d->pItsChangeToken, pKey, pChanges, count);
    return;
  }
  const qz_data_type_t kt = d->itsKeyType;
  const size_t keySize = RMSizeValue(kt, pKey);
  // Entry, changes and the key's indirect data share one block, so a single free releases them.
  auto* e = static_cast<ChangeListEntry*>(
      malloc(sizeof(ChangeListEntry) + sizeof(rm_match_set_change_t) * count + keySize));
  if (e == nullptr) throw RMOperError("RMBaseTable::addChangeToList", __LINE__, __FILE__, "malloc", 0);
  e->pNext = nullptr;
  e->changes = reinterpret_cast<rm_match_set_change_t*>(e + 1);
  memcpy(e->changes, pChanges, sizeof(rm_match_set_change_t) * count);
  e->numChanges = count;
  char* cursor = reinterpret_cast<char*>(e->changes + count);
  // The key has to be copied with its data, because callers release the work area as soon as this
  // returns.
  RMCopyValue(kt, pKey, &e->key, &cursor, nullptr);
  std::string kb;
  const bool indexed = keyBytes(kt, e->key, &kb);
  ChangeListEntry* prev = nullptr;
  ChangeListEntry* f = nullptr;
  if (indexed) {
    if (d->pItsChangeIndex != nullptr) {
      auto* index = static_cast<ChangeIndex*>(d->pItsChangeIndex);
      auto it = index->find(kb);
      // front() is the oldest entry for the key, the same one a search from the head would meet
      // first. The vector can be empty if an earlier push_back ran out of memory.
      if (it != index->end() && !it->second.empty()) f = it->second.front();
    }
  } else {
    for (f = d->pItsFirstChange; f != nullptr && !keysEqual(kt, f->key, e->key); f = f->pNext) prev = f;
  }
  if (f != nullptr) {
    // An entry and an exit of the same set within the transaction cancel.
    uint32_t kept = 0;
    for (uint32_t i = 0; i < e->numChanges; ++i) {
      bool cancelled = false;
      for (uint32_t j = 0; j < f->numChanges; ++j) {
        if (f->changes[j].rm_match_set_id != e->changes[i].rm_match_set_id) continue;
        // If the queue holds an entry into set 7 for this row and the new change is the exit from
        // set 7, both vanish and the callback hears of neither. Two changes of the same type are
        // both kept.
        if (f->changes[j].rm_change_type != e->changes[i].rm_change_type) {
          f->changes[j] = f->changes[--f->numChanges];
          cancelled = true;
        }
        // One change per set is enough to look for: ids are unique, and an evaluation adds at most
        // one change per monitor.
        break;
      }
      if (!cancelled) e->changes[kept++] = e->changes[i];
    }
    e->numChanges = kept;
    if (f->numChanges == 0) {
      // This walk has no end test of its own; it relies on the index holding only entries that are
      // still in the list.
      if (indexed)  // the list is singly linked: find the predecessor
        for (ChangeListEntry* p = d->pItsFirstChange; p != f; p = p->pNext) prev = p;
      (prev != nullptr ? prev->pNext : d->pItsFirstChange) = f->pNext;
      if (d->pItsLastChange == f) d->pItsLastChange = prev;
      // Must precede the free, as it reads the key from the entry.
      unindex(d, f);
      free(f);
    }
  }
  if (e->numChanges == 0) {
    free(e);
    return;
  }
  if (indexed) {
    // Indexed before it is linked, so when memory runs out the new entry is in neither structure
    // and can simply be freed.
    try {
      if (d->pItsChangeIndex == nullptr) d->pItsChangeIndex = new ChangeIndex();
      (*static_cast<ChangeIndex*>(d->pItsChangeIndex))[kb].push_back(e);
    } catch (const std::bad_alloc&) {
      free(e);
      throw RMOperError("RMBaseTable::addChangeToList", __LINE__, __FILE__, "malloc", 0);
    }
  }
  // Changes left over are appended as an entry of their own, not merged into an older one, so
  // delivery keeps the order in which they were made.
  if (d->pItsLastChange != nullptr) d->pItsLastChange->pNext = e;
  else d->pItsFirstChange = e;
  d->pItsLastChange = e;
}

void RMBaseTable::remChangesById(uint64_t id) {
  RMBaseTableData* d = pItsData;
  ChangeListEntry* prev = nullptr;
  for (ChangeListEntry* e = d->pItsFirstChange; e != nullptr;) {
    for (uint32_t j = 0; j < e->numChanges;) {
      // The last change fills the gap and j stays where it is, so the moved change is tested as
      // well.
      if (e->changes[j].rm_match_set_id == id) e->changes[j] = e->changes[--e->numChanges];
      else ++j;
    }
    ChangeListEntry* next = e->pNext;
    if (e->numChanges == 0) {
      (prev != nullptr ? prev->pNext : d->pItsFirstChange) = next;
      if (d->pItsLastChange == e) d->pItsLastChange = prev;
      // An entry left without changes must leave the index too, or a later change for that key
      // would find a freed entry.
      unindex(d, e);
      free(e);
    } else {
      prev = e;
    }
    e = next;
  }
}

void RMBaseTable::deliverChangeList(int flag) {
  RMBaseTableData* d = pItsData;
  if (flag != 0 && (d->itsMode & SR_MODE_TRANSACTION)) return;
  // The queue is taken whole, so the callback starts a new one.
  ChangeListEntry* e = d->pItsFirstChange;
  d->pItsFirstChange = d->pItsLastChange = nullptr;
  // The index points at entries that are about to be freed, so it goes before the first callback;
  // changes queued meanwhile build a new one.
  dropIndex(d);
  while (e != nullptr) {
    ChangeListEntry* next = e->pNext;
    if (d->pItsChangeCallback != nullptr) d->pItsChangeCallback(d->pItsChangeToken, &e->key, e->changes, e->numChanges);
    // The key's data lies in the entry's own block, so it ends with this free and the callback
    // must copy what it wants to keep.
    free(e);
    e = next;
  }
}

void RMBaseTable::freeChangeList(int flag) {
  RMBaseTableData* d = pItsData;
  if (flag != 0 && (d->itsMode & SR_MODE_TRANSACTION)) return;
  while (d->pItsFirstChange != nullptr) {
    ChangeListEntry* e = d->pItsFirstChange;
    d->pItsFirstChange = e->pNext;
    free(e);
  }
  // addChangeToList decides by the last pointer whether the queue is empty, so it has to be reset
  // together with the first.
  d->pItsLastChange = nullptr;
  dropIndex(d);
}

}  // namespace kelvo_rmf
