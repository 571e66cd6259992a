// Tables from attribute definitions, and their migration.
#include "registry/RMUtilsTable.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "errors/RMExceptions.h"
#include "registry/RMRegistryTrace.h"
#include "registry/RMUtils.h"

namespace kelvo_rmf {

namespace {

// Guards the lookups in the cu_dtc tables below, which are indexed by the type and would be read
// out of bounds otherwise.
bool validType(qz_data_type_t t) { return int(t) >= 0 && int(t) < QZ_DATA_TYPE_COUNT; }
bool isPointer(qz_data_type_t t) { return validType(t) && (cu_dtc_table_1[t] & CU_DTC_INDIRECT) != 0; }
bool isArray(qz_data_type_t t) { return validType(t) && (cu_dtc_table_1[t] & CU_DTC_ARRAY) != 0; }
bool isNumeric(qz_data_type_t t) { return validType(t) && (cu_dtc_table_1[t] & CU_DTC_NUMERIC) != 0; }
// A type out of range comes back unchanged, so callers can still compare it but find no flags set
// for it.
qz_data_type_t baseOf(qz_data_type_t t) { return validType(t) ? cu_dtc_base_types_1[t] : t; }
// The array type of a base type (QZ_INT32 .. QZ_SD_PTR).
qz_data_type_t arrayOf(qz_data_type_t t) {
  // Shifts by a fixed distance, which relies on the array types being numbered in the same order
  // as their base types.
  return t >= QZ_INT32 && t <= QZ_SD_PTR ? qz_data_type_t(int(t) + (QZ_INT32_ARRAY - QZ_INT32)) : QZ_UNKNOWN;
}

// A null name matches nothing, not even another null. A table created with a null key name
// therefore gets no primary key column.
bool sameName(const char* a, const char* b) { return a != nullptr && b != nullptr && strcmp(a, b) == 0; }

// Gives the index of the first field of that name, or -1. The definition itself must not be null.
int findField(const sr_sd_def_t* d, const char* name) {
  for (uint32_t k = 0; k < d->number_of_fields; ++k)
    if (sameName(d->fields[k].name, name)) return int(k);
  return -1;
}

// Converts the slot in place. A target type not handled for the source returns early and leaves
// the value as it was.
void convertScalar(qz_value_t* v, qz_data_type_t from, qz_data_type_t to) {
  qz_value_t o = *v;
  qz_value_t r;
  r.val_uint64 = 0;
  switch (from) {
    case QZ_INT32:
      // Same width, so the bits are kept: -1 becomes 4294967295. Widening below reads val_int32
      // and so extends the sign, also for an unsigned 64-bit target.
      if (to == QZ_UINT32) r.val_uint32 = o.val_uint32;
      else if (to == QZ_INT64 || to == QZ_UINT64) r.val_int64 = o.val_int32;
      else if (to == QZ_FLOAT32) r.val_float32 = float(o.val_int32);
      else if (to == QZ_FLOAT64) r.val_float64 = double(o.val_int32);
      else return;
      break;
    case QZ_UINT32:
      if (to == QZ_INT32) r.val_uint32 = o.val_uint32;
      else if (to == QZ_INT64 || to == QZ_UINT64) r.val_uint64 = o.val_uint32;
      else if (to == QZ_FLOAT32) r.val_float32 = float(o.val_uint32);
      else if (to == QZ_FLOAT64) r.val_float64 = double(o.val_uint32);
      else return;
      break;
    case QZ_INT64:
    case QZ_UINT64: {
      const bool sig = from == QZ_INT64;
      // Narrowing keeps the low 32 bits: 4294967297 becomes 1.
      if (to == QZ_INT32 || to == QZ_UINT32) r.val_uint32 = uint32_t(o.val_uint64);
      else if (to == QZ_INT64 || to == QZ_UINT64) r.val_uint64 = o.val_uint64;
      else if (to == QZ_FLOAT32) r.val_float32 = sig ? float(o.val_int64) : float(o.val_uint64);
      else if (to == QZ_FLOAT64) r.val_float64 = sig ? double(o.val_int64) : double(o.val_uint64);
      else return;
      break;
    }
    case QZ_FLOAT32:
    case QZ_FLOAT64: {
      const double d = from == QZ_FLOAT32 ? double(o.val_float32) : o.val_float64;
      // Out of range values saturate rather than overflow.
      auto toI64 = [](double x) -> int64_t {
        // Only NaN differs from itself; it becomes 0, because casting it to an integer is
        // undefined.
        if (!(x == x)) return 0;
        // This constant has no exact double and rounds to 2^63, so a value that passes the test is
        // below 2^63 and fits the cast.
        if (x >= 9223372036854775807.0) return INT64_MAX;
        if (x <= -9223372036854775808.0) return INT64_MIN;
        return int64_t(x);
      };
      auto toU64 = [](double x) -> uint64_t {
        // Written as a negation so that NaN is caught together with zero and negative values.
        if (!(x > 0)) return 0;
        if (x >= 18446744073709551615.0) return UINT64_MAX;
        return uint64_t(x);
      };
      if (to == QZ_INT32) {
        r.val_int32 = d >= 2147483647.0 ? INT32_MAX : d <= -2147483648.0 ? INT32_MIN : !(d == d) ? 0 : int32_t(d);
      } else if (to == QZ_UINT32) {
        // Goes through the signed 64-bit conversion and keeps the low half: -1.0 becomes -1 and
        // then 4294967295.
        r.val_uint32 = uint32_t(uint64_t(toI64(d)));
      } else if (to == QZ_INT64) {
        r.val_int64 = toI64(d);
      } else if (to == QZ_UINT64) {
        r.val_uint64 = toU64(d);
      } else if (to == QZ_FLOAT32) {
        r.val_float32 = float(d);
      } else if (to == QZ_FLOAT64) {
        r.val_float64 = d;
      } else {
        return;
      }
      break;
    }
    default: return;
  }
  *v = r;
}

}  // namespace

// Appends p, which the list then owns. When growing fails it throws before *ppList is changed, so
// the old list stays usable and p still belongs to the caller.
void addToFreeList(RMFreeList** ppList, void* p) {
  RMFreeList* l = *ppList;
  if (l == nullptr || uint32_t(l->count) == l->capacity) {
    // The capacity runs 64, 128, 256 and so on. RMFreeList already contains one item, hence cap -
    // 1 in the allocation.
    const uint32_t cap = l == nullptr ? 64 : 2 * l->capacity;
    auto* grown = static_cast<RMFreeList*>(malloc(sizeof(RMFreeList) + sizeof(void*) * (cap - 1)));
    if (grown == nullptr) throw RMOperError("addToFreeList", __LINE__, __FILE__, "malloc", errno);
    grown->capacity = cap;
    grown->count = 0;
    if (l != nullptr) {
      memcpy(grown->items, l->items, sizeof(void*) * size_t(l->count));
      grown->count = l->count;
      free(l);
    }
    *ppList = l = grown;
  }
  l->items[l->count++] = p;
}

// Frees the items and the list and resets the pointer, so a second call does nothing and the next
// addToFreeList starts a new list.
void freeItemsInList(RMFreeList** ppList) {
  RMFreeList* l = *ppList;
  if (l == nullptr) return;
  for (int32_t k = 0; k < l->count; ++k) free(l->items[k]);
  free(l);
  *ppList = nullptr;
}

// Returns 0 when nothing has to change, 1 when values can be converted, -1 when they cannot.
// QZ_INT32 to QZ_INT64 gives 1, since both are numeric; a string to QZ_INT32 gives -1.
int check_compat_types(qz_data_type_t oldType, const sr_sd_def_t* pOldSd, qz_data_type_t newType,
                       const sr_sd_def_t* pNewSd) {
  int result = oldType != newType ? 1 : 0;
  const qz_data_type_t ob = baseOf(oldType), nb = baseOf(newType);
  if (ob == QZ_SD_PTR || nb == QZ_SD_PTR) {
    // Structured data converts only to structured data, alone or in an array.
    if (ob != nb) return -1;
    // Without both definitions the fields cannot be compared: two missing ones count as alike, a
    // single missing one as a change.
    if (pOldSd == nullptr || pNewSd == nullptr) return pOldSd == pNewSd ? result : 1;
    if (pOldSd->number_of_fields != pNewSd->number_of_fields) result = 1;
    // Every namesake must convert; a field that moved or lost its name needs the field map.
    for (uint32_t k = 0; k < pOldSd->number_of_fields; ++k) {
      const int j = findField(pNewSd, pOldSd->fields[k].name);
      // A field that is gone from the new definition is a change but no obstacle; its value is
      // dropped in the conversion.
      if (j < 0 || uint32_t(j) != k) {
        result = 1;
        if (j < 0) continue;
      }
      // Fields are compared without nested definitions, so for structured data inside structured
      // data only the type counts.
      const int c = check_compat_types(qz_data_type_t(pOldSd->fields[k].data_type), nullptr,
                                       qz_data_type_t(pNewSd->fields[j].data_type), nullptr);
      if (c < 0) return -1;
      if (c > 0) result = 1;
    }
    return result;
  }
  // Covers a base type against its own array: the types differ, so the result is 1, and
  // convertValue wraps or unwraps the value.
  if (ob == nb) return result;
  if (isNumeric(ob) && isNumeric(nb)) return result;
  return -1;
}

// Says for each new field where its value comes from in the old layout. Old fields {A, B} and new
// {B, A} give the old indexes 1 and 0. Null means that no map is needed or a definition is
// missing; otherwise the caller frees the map.
sdMap_t* createSdMap(const sr_sd_def_t* pOld, const sr_sd_def_t* pNew) {
  if (pOld == nullptr || pNew == nullptr || pNew->number_of_fields == 0) return nullptr;
  const uint32_t n = pNew->number_of_fields;
  auto* m = static_cast<sdMap_t*>(malloc(sizeof(sdMap_t) + sizeof(sdMapEntry) * (n - 1)));
  if (m == nullptr) throw RMOperError("createSdMap", __LINE__, __FILE__, "malloc", errno);
  m->number_of_fields = int32_t(n);
  // The count is checked on its own because dropping the last field leaves the remaining positions
  // and types equal.
  bool needed = pOld->number_of_fields != n;
  for (uint32_t k = 0; k < n; ++k) {
    sdMapEntry& e = m->fields[k];
    // 0xFFFF marks a field with no old value; convertValue gives it the initial value of its type.
    e.oldIndex = 0xFFFF;
    e.newType = qz_data_type_t(pNew->fields[k].data_type);
    e.oldType = QZ_UNKNOWN;
    const int j = findField(pOld, pNew->fields[k].name);
    if (j >= 0) {
      e.oldIndex = uint16_t(j);
      e.oldType = qz_data_type_t(pOld->fields[j].data_type);
      if (e.oldType != e.newType) needed = true;
    }
    if (e.oldIndex != k) needed = true;  // positions count too
  }
  if (!needed) {
    free(m);
    return nullptr;
  }
  return m;
}

// Pointer types are pointed at shared global objects and nothing is allocated, so the result must
// not be put on a free list. Types not listed, arrays among them, leave the slot untouched.
void initValue(qz_value_t* pValue, qz_data_type_t type) {
  switch (type) {
    case QZ_INT32:
    case QZ_UINT32:
    case QZ_INT64:
    case QZ_UINT64:
    case QZ_FLOAT32:
    case QZ_FLOAT64: pValue->val_uint64 = 0; break;
    case QZ_CHAR_PTR: pValue->ptr_char = cu_ptr_empty_char_1; break;
    case QZ_BINARY_PTR: pValue->ptr_binary = cu_ptr_empty_binary_1; break;
    case QZ_SD_PTR: pValue->ptr_sd = cu_ptr_empty_sd_1; break;
    case QZ_RSRC_HANDLE_PTR: pValue->ptr_rsrc_handle = cu_ptr_invld_rsrc_hndl_1; break;
    default: break;
  }
}

// Converts in place and returns 0, or -1 on failure, when the value may be half converted. New
// blocks go on *ppFree. The result may still point into the old storage, so the caller frees the
// list only after the value has been used.
int convertValue(qz_value_t* pValue, qz_data_type_t oldType, qz_data_type_t newType, const sdMap_t* pMap,
                 RMFreeList** ppFree, int level) {
  try {
    // At level 0 the value's own block is handed to the free list too. Nested calls skip this
    // because their pointers lie inside a block; morphTable starts at level 1 because it has
    // already listed the row's blocks.
    if (level == 0 && isPointer(oldType) && pValue->ptr_char != nullptr) addToFreeList(ppFree, pValue->ptr_char);
    const bool sd = oldType == QZ_SD_PTR || oldType == QZ_SD_PTR_ARRAY;
    // Equal types need no work, except structured data with a map, whose fields may have moved or
    // changed type.
    if (oldType == newType && !(pMap != nullptr && sd)) return 0;
    // An array becomes a single value by keeping its first element. From {7, 8} as QZ_INT32_ARRAY
    // to QZ_INT64, 7 is taken here and widened further down; an empty or null array gives the
    // initial value.
    if (isArray(oldType) && !isArray(newType)) {
      qz_array_t* a = pValue->ptr_array;
      if (a == nullptr || a->element_count == 0) {
        initValue(pValue, newType);
        return 0;
      }
      *pValue = a->elements[0];
      oldType = baseOf(oldType);
    } else if (!isArray(oldType) && isArray(newType)) {
      // A single value becomes an array of one. It is stored unconverted and oldType is set to the
      // matching array type, so the array loop below converts the element.
      auto* a = static_cast<qz_array_t*>(malloc(sizeof(qz_array_t)));
      if (a == nullptr) return -1;
      a->element_count = 1;
      a->spare = 0;
      a->elements[0] = *pValue;
      addToFreeList(ppFree, a);
      pValue->ptr_array = a;
      oldType = arrayOf(baseOf(oldType));
    }
    if (isArray(oldType)) {
      qz_array_t* a = pValue->ptr_array;
      // Elements are converted inside the existing array, so it keeps its block and its length. A
      // null array stays null.
      for (uint32_t k = 0; a != nullptr && k < a->element_count; ++k)
        if (convertValue(&a->elements[k], baseOf(oldType), baseOf(newType), pMap, ppFree, level + 1) != 0) return -1;
      return 0;
    }
    if (oldType == QZ_SD_PTR && newType == QZ_SD_PTR && pMap != nullptr) {
      const qz_structured_data_t* o = pValue->ptr_sd;
      const uint32_t n = uint32_t(pMap->number_of_fields);
      auto* s = static_cast<qz_structured_data_t*>(
          calloc(1, sizeof(qz_structured_data_t) + sizeof(qz_sd_element_t) * (n != 0 ? n - 1 : 0)));
      if (s == nullptr) return -1;
      addToFreeList(ppFree, s);
      s->element_count = n;
      for (uint32_t k = 0; k < n; ++k) {
        const sdMapEntry& e = pMap->fields[k];
        qz_value_t v;
        v.val_uint64 = 0;
        // The stored value can have fewer elements than its definition, so the index is checked
        // against the value itself.
        if (o != nullptr && e.oldIndex != 0xFFFF && e.oldIndex < o->element_count) {
          // An element converts by its own type, which a stored value need
          // not share with the old definition; one that cannot convert
          // refuses the value.
          const uint32_t own = o->elements[e.oldIndex].data_type;
          if (own >= QZ_DATA_TYPE_COUNT ||
              check_compat_types(qz_data_type_t(own), nullptr, e.newType, nullptr) < 0)
            return -1;
          v = o->elements[e.oldIndex].value;
          // No map is passed on, so a nested structured data value keeps its pointer and layout,
          // and still depends on the old storage.
          if (convertValue(&v, qz_data_type_t(own), e.newType, nullptr, ppFree, level + 1) != 0) return -1;
        } else {
          initValue(&v, e.newType);
        }
        s->elements[k].data_type = uint32_t(e.newType);
        s->elements[k].value = v;
      }
      pValue->ptr_sd = s;
      return 0;
    }
    if (isNumeric(oldType) && isNumeric(newType)) convertScalar(pValue, oldType, newType);
    return 0;
  } catch (const RMOperError&) {
    // A failed addToFreeList arrives here as an exception and is reported like the other failures.
    return -1;
  }
}

// Returns 1 when the defaults agree. A missing default counts as zero or as the empty value of its
// type, so null and a pointer to 0 are equal.
int compareDefaultValues(qz_data_type_t type, const void* pExisting, const void* pDefault, uint32_t numDefaults) {
  switch (type) {
    case QZ_INT32:
    case QZ_UINT32: {
      uint32_t a = 0, b = 0;
      if (pExisting != nullptr) memcpy(&a, pExisting, 4);
      if (pDefault != nullptr) memcpy(&b, pDefault, 4);
      return a == b;
    }
    case QZ_INT64:
    case QZ_UINT64: {
      uint64_t a = 0, b = 0;
      if (pExisting != nullptr) memcpy(&a, pExisting, 8);
      if (pDefault != nullptr) memcpy(&b, pDefault, 8);
      return a == b;
    }
    case QZ_FLOAT32: {
      float a = 0, b = 0;
      if (pExisting != nullptr) memcpy(&a, pExisting, 4);
      if (pDefault != nullptr) memcpy(&b, pDefault, 4);
      return a == b;
    }
    case QZ_FLOAT64: {
      double a = 0, b = 0;
      if (pExisting != nullptr) memcpy(&a, pExisting, 8);
      if (pDefault != nullptr) memcpy(&b, pDefault, 8);
      return a == b;
    }
    case QZ_CHAR_PTR:
    case QZ_BINARY_PTR:
    case QZ_RSRC_HANDLE_PTR:
    case QZ_SD_PTR: {
      static const qz_resource_handle_t zeroHandle{};
      qz_value_t a, b, empty;
      empty.val_uint64 = 0;
      // Handles use a zero handle as their empty value here, not the one initValue assigns.
      if (type == QZ_RSRC_HANDLE_PTR) empty.ptr_rsrc_handle = const_cast<qz_resource_handle_t*>(&zeroHandle);
      else initValue(&empty, type);
      a.ptr_char = pExisting != nullptr ? static_cast<char*>(const_cast<void*>(pExisting)) : empty.ptr_char;
      b.ptr_char = pDefault != nullptr ? static_cast<char*>(const_cast<void*>(pDefault)) : empty.ptr_char;
      return RMCompareValue(type, &a, &b);
    }
    default:
      break;
  }
  if (!isArray(type)) return 1;
  const auto* a = static_cast<const qz_array_t*>(pExisting);
  // The two sides differ in form: the existing default is a qz_array_t, the new one a plain array
  // of numDefaults items. Lengths are compared first, and only then is the plain array built into
  // the same form.
  const uint32_t have = a != nullptr ? a->element_count : 0;
  const uint32_t want = pDefault != nullptr ? numDefaults : 0;
  if (have != want) return 0;
  if (have == 0) return 1;
  qz_array_t* made = RMMakeArray(type, want, pDefault);
  qz_value_t x, y;
  x.ptr_array = const_cast<qz_array_t*>(a);
  y.ptr_array = made;
  const int eq = made != nullptr && RMCompareValue(type, &x, &y);
  free(made);
  return eq;
}

// Creates the table, or opens it when it already exists; in that case the definitions are not
// applied to it.
RMBaseTable* createTable(RMTree* pTree, const char* pName, RMTableType_t type, const RMPersAttrDefs* pDefs,
                         uint32_t count, const char* pKeyName, const char* pSelection, uint32_t flags) {
  std::vector<RMColumn_t> cols(count);
  std::vector<void*> made;
  // Frees the array defaults built below on return and on an exception alike. They have to outlive
  // the create call, because the columns point at them.
  struct Release {
    std::vector<void*>& v;
    ~Release() {
      for (void* p : v) free(p);
    }
  } release{made};
  for (uint32_t k = 0; k < count; ++k) {
    const RMPersAttrDefs& d = pDefs[k];
    RMColumn_t& c = cols[k];
    c.name = d.pName;
    c.type = d.dataType;
    c.qualifier = sameName(d.pName, pKeyName) ? SR_PRIMARY_KEY : SR_STANDARD;
    c.properties = 0;
    c.sd_defn = d.pSdDef;
    c.default_value_p = d.pDefaultValue;
    // The definition holds a plain array, while the column needs a qz_array_t. An array column
    // without items gets no default.
    if (isArray(d.dataType)) {
      c.default_value_p = nullptr;
      if (d.numDefaults > 0 && d.pDefaultValue != nullptr) {
        qz_array_t* a = RMMakeArray(d.dataType, d.numDefaults, d.pDefaultValue);
        if (a == nullptr) throw RMOperError("createTable", __LINE__, __FILE__, "RMMakeArray", 0);
        made.push_back(a);
        c.default_value_p = a;
      }
    }
  }
  const uint32_t mode = 3 | (flags & RM_TABLE_FLAG_EXPLICIT);
  // Bit 31 makes createCachedTable use a local backing table; without it the backing table is
  // persistent.
  const uint32_t cachedMode = mode | ((flags & RM_TABLE_FLAG_LOCAL) ? 0x80000000u : 0);
  try {
    switch (type) {
      case RM_TABLE_LOCAL: return pTree->createLocalTable(pName, cols.data(), count, mode);
      case RM_TABLE_PERSISTENT: return pTree->createPersistentTable(pName, cols.data(), count, mode);
      default: return pTree->createCachedTable(pName, cols.data(), count, cachedMode, pSelection);
    }
  } catch (const RMTableExists&) {
    switch (type) {
      case RM_TABLE_LOCAL: return pTree->openLocalTable(pName, mode);
      case RM_TABLE_PERSISTENT: return pTree->openPersistentTable(pName, mode);
      default: return pTree->openCachedTable(pName, cachedMode, pSelection);
    }
  }
}

// Opens a cached table whose columns match pDefs. A missing table is created; one that differs is
// copied row by row into a temporary table, which then replaces it. *pCreated becomes 1 only on
// the path for a missing table.
RMCachedTable* morphTable(RMTree* pTree, const char* pName, const RMPersAttrDefs* pDefs, uint32_t count,
                          const char* pKeyName, const char* pSelection, uint32_t flags, uint32_t* pCreated) {
  if (pCreated != nullptr) *pCreated = 0;
  const bool local = (flags & RM_TABLE_FLAG_LOCAL) != 0;
  const uint32_t cachedMode = 3 | (flags & RM_TABLE_FLAG_EXPLICIT) | (local ? 0x80000000u : 0);
  RMTable* old = nullptr;
  try {
    old = local ? pTree->openLocalTable(pName, 7) : pTree->openPersistentTable(pName, 7);
  } catch (const RMNoTable&) {
    rmRegTraceData(1, 0x41f, 1u, pName, rmRegLen0(pName));
    RMBaseTable* t = createTable(pTree, pName, RM_TABLE_CACHED, pDefs, count, pKeyName, pSelection, flags);
    if (pCreated != nullptr) *pCreated = 1;
    return static_cast<RMCachedTable*>(t);
  }
  RMTableMetadata* md = nullptr;
  struct Pair {
    uint32_t col;
    uint32_t def;
  };
  std::vector<Pair> pairs;
  bool changed = false;
  try {
    md = old->getMetadata(1);
    changed = uint32_t(md->number_columns) != count;
    for (int32_t c = 0; c < md->number_columns; ++c) {
      const RMColumn_t& col = md->column_definitions[c];
      // This column is left out of the pairs, so its old values are not copied.
      if (sameName(col.name, "RowChangeCounter")) continue;
      uint32_t d = 0;
      while (d < count && !sameName(pDefs[d].pName, col.name)) ++d;
      if (d == count) {
        // An old column without a definition is dropped together with its data.
        changed = true;
        continue;
      }
      // Only columns found on both sides are paired. A new column is not named when rows are
      // added, so no value is passed for it.
      pairs.push_back({uint32_t(c), d});
      const int compat = check_compat_types(col.type, col.sd_defn, pDefs[d].dataType, pDefs[d].pSdDef);
      // Raised before anything has been written, so an incompatible definition leaves the existing
      // table as it is.
      if (compat < 0) throw RMOperError("morphTable", __LINE__, __FILE__, "check_compat_types", 0);
      if (compat > 0) changed = true;
      // Reached with changed still false only when the types are equal, which compareDefaultValues
      // needs since it takes a single type.
      if (!changed &&
          !compareDefaultValues(col.type, col.default_value_p, pDefs[d].pDefaultValue, pDefs[d].numDefaults))
        changed = true;
    }
  } catch (...) {
    old->freeMetadata(md);
    pTree->closeTable(old);
    throw;
  }
  if (!changed) {
    // The metadata goes back before the close, because closing the last reference deletes the
    // table object.
    old->freeMetadata(md);
    pTree->closeTable(old);
    return pTree->openCachedTable(pName, cachedMode, pSelection);
  }

  const std::string tmp = std::string(pName) + "_tmp";
  auto dropTmp = [&] {
    if (local) pTree->deleteLocalTable(tmp.c_str());
    else pTree->deletePersistentTable(tmp.c_str());
  };
  RMBaseTable* t = nullptr;
  // One entry per pair; null stands for a column that converts without a field map.
  std::vector<sdMap_t*> maps(pairs.size(), nullptr);
  auto freeMaps = [&] {
    for (sdMap_t*& m : maps) {
      free(m);
      m = nullptr;
    }
  };
  try {
    // Removes a table left under the temporary name. Otherwise createTable would open it, and its
    // old rows would end up in the result.
    dropTmp();
    // The explicit flag is set whatever the caller asked for; the copied rows are applied and
    // committed together after the loop.
    t = createTable(pTree, tmp.c_str(), local ? RM_TABLE_LOCAL : RM_TABLE_PERSISTENT, pDefs, count, pKeyName,
                    nullptr, flags | RM_TABLE_FLAG_EXPLICIT);
    const size_t n = pairs.size();
    std::vector<const char*> names(n);
    std::vector<qz_data_type_t> oldTypes(n), newTypes(n);
    std::vector<qz_value_t> values(n);
    std::vector<qz_value_t*> ptrs(n);
    for (size_t k = 0; k < n; ++k) {
      const RMColumn_t& col = md->column_definitions[pairs[k].col];
      const RMPersAttrDefs& d = pDefs[pairs[k].def];
      names[k] = col.name;
      oldTypes[k] = col.type;
      newTypes[k] = d.dataType;
      ptrs[k] = &values[k];
      // The map is built once per column and reused for the rows, and is freed after the copy or
      // on failure.
      if (d.dataType == QZ_SD_PTR || d.dataType == QZ_SD_PTR_ARRAY) maps[k] = createSdMap(col.sd_defn, d.pSdDef);
    }
    for (int32_t row = 0; row < md->number_of_rows; ++row) {
      // Clears the pointers of the previous row, which are freed by now, so that a slot left unset
      // is not freed again.
      for (qz_value_t& v : values) v.val_uint64 = 0;
      old->getFieldsByIndex(row, names.data(), ptrs.data(), uint32_t(n));
      // The row's storage goes on the free list first, so it is released once whatever fails.
      RMFreeList* fl = nullptr;
      size_t listed = 0;
      try {
        for (; listed < n; ++listed)
          if (isPointer(oldTypes[listed]) && values[listed].ptr_char != nullptr)
            addToFreeList(&fl, values[listed].ptr_char);
      } catch (...) {
        // Only the blocks from the failed one onwards are freed here; the earlier ones are on the
        // list and go with it.
        for (size_t k = listed; k < n; ++k)
          if (isPointer(oldTypes[k])) free(values[k].ptr_char);
        freeItemsInList(&fl);
        throw;
      }
      try {
        // Level 1, since the row's blocks are already listed and listing them again would free
        // them twice.
        for (size_t k = 0; k < n; ++k)
          if (convertValue(&values[k], oldTypes[k], newTypes[k], maps[k], &fl, 1) != 0)
            throw RMOperError("morphTable", __LINE__, __FILE__, "convertValue", -1);
        t->addRow(names.data(), ptrs.data(), newTypes.data(), uint32_t(n));
      } catch (...) {
        freeItemsInList(&fl);
        throw;
      }
      // Comes after addRow because the converted values point into both the old blocks and the new
      // ones on this list.
      freeItemsInList(&fl);
    }
    t->applyChanges(0);
    t->commitChanges();
    t->deliverChangeList(0);
    old->freeMetadata(md);
    // Each handle is cleared once released, so the catch block below gives back only what is still
    // held.
    md = nullptr;
    pTree->closeTable(old);
    old = nullptr;
    pTree->closeTable(t);
    t = nullptr;
    // Overwrite 1 replaces the old table in this one step. Up to here it has only been read, so an
    // earlier failure leaves it with its rows.
    if (local) pTree->moveLocalTable(tmp.c_str(), pName, 1);
    else pTree->moveServerTable(tmp.c_str(), pName, 1);
  } catch (...) {
    freeMaps();
    if (md != nullptr) old->freeMetadata(md);
    // Both tables are closed before the temporary one is deleted. An error in this cleanup is
    // swallowed by the inner catch.
    try {
      if (old != nullptr) pTree->closeTable(old);
      if (t != nullptr) pTree->closeTable(t);
      dropTmp();
    } catch (...) {
      // the first failure is the one passed on
    }
    // The inner handler has ended by now, so this passes on the exception that stopped the copy.
    throw;
  }
  freeMaps();
  return pTree->openCachedTable(pName, cachedMode, pSelection);
}

// Opens or migrates the table and, when it was newly created, adds one row with the key's default
// value. An existing table keeps its rows and gets none.
RMCachedTable* RMCreateClassTable(RMTree* pTree, const char* pName, const RMPersAttrDefs* pDefs, uint32_t count,
                                  const char* pKeyName, uint32_t flags) {
  // A table already open here is shared as it is, without comparing its definitions or migrating
  // it.
  if (pTree->isTableOpen(pName, RM_TABLE_CACHED))
    return pTree->openCachedTable(
        pName, 3 | (flags & RM_TABLE_FLAG_EXPLICIT) | ((flags & RM_TABLE_FLAG_LOCAL) ? 0x80000000u : 0), nullptr);
  uint32_t created = 0;
  RMCachedTable* t = morphTable(pTree, pName, pDefs, count, pKeyName, nullptr, flags, &created);
  const RMPersAttrDefs* key = RMlookupPersAttrDef(pDefs, count, pKeyName);
  if (created != 1 || key == nullptr) return t;
  qz_value_t v;
  v.val_uint64 = 0;
  if (isPointer(key->dataType)) {
    // The slot borrows the default's pointer and makes no copy, so this value must not be freed.
    v.ptr_char = static_cast<char*>(const_cast<void*>(key->pDefaultValue));
  } else if (key->pDefaultValue != nullptr) {
    // Reads only as many bytes as the default has; a QZ_UINT32 default of 5 fills 4 bytes and the
    // rest of the slot stays 0.
    const bool wide = key->dataType == QZ_INT64 || key->dataType == QZ_UINT64 || key->dataType == QZ_FLOAT64;
    memcpy(&v, key->pDefaultValue, wide ? 8 : 4);
  }
  try {
    t->addRowV(1, key->pName, &v, int(key->dataType));
    // An explicit table needs its changes applied and committed by hand before the new row counts.
    if (flags & RM_TABLE_FLAG_EXPLICIT) {
      t->applyChanges(0);
      t->commitChanges();
    }
  } catch (...) {
    try {
      t->abortChanges();
    } catch (...) {
    }
    // The caller gets no table when this throws, so the reference taken above is given back here.
    pTree->closeTable(t);
    throw;
  }
  return t;
}

// Like the class form but without a first row. If the cached table is already open, it is shared
// with the subset it has, whatever pSelection says.
RMCachedTable* RMCreateResourceTable(RMTree* pTree, const char* pName, const RMPersAttrDefs* pDefs, uint32_t count,
                                     const char* pKeyName, const char* pSelection, uint32_t flags) {
  if (pTree->isTableOpen(pName, RM_TABLE_CACHED))
    return pTree->openCachedTable(
        pName, 3 | (flags & RM_TABLE_FLAG_EXPLICIT) | ((flags & RM_TABLE_FLAG_LOCAL) ? 0x80000000u : 0),
        pSelection);
  return morphTable(pTree, pName, pDefs, count, pKeyName, pSelection, flags, nullptr);
}

namespace {

// Widens a shorter definition to the full form. Names and defaults are still the caller's
// pointers, so pDefs must stay valid while the result is in use.
template <typename D>
std::vector<RMPersAttrDefs> fullForm(const D* pDefs, uint32_t count) {
  std::vector<RMPersAttrDefs> out(count);
  for (uint32_t k = 0; k < count; ++k) {
    RMPersAttrDefs& o = out[k];
    o = RMPersAttrDefs{};
    o.pName = pDefs[k].pName;
    o.dataType = pDefs[k].dataType;
    // Compiled only for RMPersAttrDef; for the other source type the branch is discarded and
    // pSdDef stays null.
    if constexpr (std::is_same_v<D, RMPersAttrDef>) o.pSdDef = pDefs[k].pSdDef;
    o.pDefaultValue = pDefs[k].pDefaultValue;
    o.numDefaults = pDefs[k].numDefaults;
    o.properties = pDefs[k].properties;
    o.varieties[0] = 2;
  }
  return out;
}

}  // namespace

RMCachedTable* RMCreateClassTable(RMTree* pTree, const char* pName, const RMPersAttrDefs* pDefs, uint32_t count,
                                  const char* pKeyName) {
  return RMCreateClassTable(pTree, pName, pDefs, count, pKeyName, 0u);
}
RMCachedTable* RMCreateClassTable(RMTree* pTree, const char* pName, const RMPersAttrDef* pDefs, uint32_t count,
                                  const char* pKeyName) {
  // The temporary vector lives until the end of the full expression, so its data stays valid
  // throughout the call.
  return RMCreateClassTable(pTree, pName, fullForm(pDefs, count).data(), count, pKeyName, 0u);
}
RMCachedTable* RMCreateClassTable(RMTree* pTree, const char* pName, const RMPersAttrDefn* pDefs, uint32_t count,
                                  const char* pKeyName) {
  return RMCreateClassTable(pTree, pName, fullForm(pDefs, count).data(), count, pKeyName, 0u);
}
RMCachedTable* RMCreateResourceTable(RMTree* pTree, const char* pName, const RMPersAttrDef* pDefs, uint32_t count,
                                     const char* pKeyName, const char* pSelection) {
  return RMCreateResourceTable(pTree, pName, fullForm(pDefs, count).data(), count, pKeyName, pSelection, 1u);
}
RMCachedTable* RMCreateResourceTable(RMTree* pTree, const char* pName, const RMPersAttrDefn* pDefs, uint32_t count,
                                     const char* pKeyName, const char* pSelection) {
  return RMCreateResourceTable(pTree, pName, fullForm(pDefs, count).data(), count, pKeyName, pSelection, 1u);
}

// Returns the index of the first match, or 0xFFFF for no match or a null pDefs. The search stops
// before index 0xFFFF, so a real index cannot be mistaken for that result.
uint16_t RMlookupPersAttrId(const RMPersAttrDefs* pDefs, uint32_t count, const char* pName) {
  for (uint32_t k = 0; pDefs != nullptr && k < count && k < 0xFFFF; ++k)
    if (sameName(pDefs[k].pName, pName)) return uint16_t(k);
  return 0xFFFF;
}
// The result points into the caller's array, so it is valid only as long as pDefs is.
const RMPersAttrDefs* RMlookupPersAttrDef(const RMPersAttrDefs* pDefs, uint32_t count, const char* pName) {
  const uint16_t k = RMlookupPersAttrId(pDefs, count, pName);
  return k == 0xFFFF ? nullptr : &pDefs[k];
}
// Follows the same rules as the lookup for persistent attributes, including 0xFFFF for not found.
uint16_t RMlookupDynAttrId(const RMDynAttrDefs* pDefs, uint32_t count, const char* pName) {
  for (uint32_t k = 0; pDefs != nullptr && k < count && k < 0xFFFF; ++k)
    if (sameName(pDefs[k].pName, pName)) return uint16_t(k);
  return 0xFFFF;
}
const RMDynAttrDefs* RMlookupDynAttrDef(const RMDynAttrDefs* pDefs, uint32_t count, const char* pName) {
  const uint16_t k = RMlookupDynAttrId(pDefs, count, pName);
  return k == 0xFFFF ? nullptr : &pDefs[k];
}

}  // namespace kelvo_rmf
