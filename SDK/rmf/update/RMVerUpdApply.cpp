/*
 * Carries out the records of an unpacked update list in two phases against registry tables,
 * replicated files and the class and resource control points. checkUpdates walks the whole list
 * without writing, so a record that does not fit its object is refused while the tables are still
 * untouched. applyUpdate then writes one record to its table or to a temporary file and calls the
 * "applied" hook, and commitUpdate or abortUpdate later calls the matching closing hook. The
 * record types share the object's union, so the kind of record must be matched to the type of
 * object before a table pointer is read. writeControlFile and applyNewVersions look after the
 * version state that goes with the changes.
 */
#include "update/RMVerUpdApply.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "errors/RMExceptions.h"
#include "trace/RMFTrace.h"
#include "control/RMRccp.h"
#include "control/RMRcp.h"
#include "control/RMRmcp.h"
#include "registry/RMTable.h"
#include "registry/RMUtilsTable.h"
#include "qz_cu_api.h"

namespace RMF_NS {

using kelvo_rmf::RMBaseTable;
using kelvo_rmf::RMUpdHdr;

// Called by writeControlFile with 0 before the write, 1 after it, 2 after the sync and 3 after the
// rename; null means no call. It runs inside the try block, so an exception thrown from it takes
// the same cleanup path as a failed system call.
void (*pRMCtlWriteProbe)(int) = nullptr;

namespace {

constexpr uint32_t kMsgBadUpdate = 65;  // 2645-064
// Equals the value the class part stores for an attribute the class does not have, so it has to be
// ruled out before the number is used as an attribute id.
constexpr uint32_t kNone = 0xFFFFFFFFu;

// The caller passes its own __LINE__, so the exception points at the check that failed and not at
// this helper.
[[noreturn]] void badUpdate(const char* routine, unsigned line) {
  throw kelvo_rmf::RMInternalError(routine, line, __FILE__, kMsgBadUpdate);
}
[[noreturn]] void operError(const char* routine, unsigned line, const char* call, int err) {
  throw kelvo_rmf::RMOperError(routine, line, __FILE__, call, err);
}

// The handle goes into the trace as raw bytes of its full size, so pRH must not be null.
void traceHandle(uint32_t id, const qz_resource_handle_t* pRH) {
  kelvo_rmf::RMTraceWith([&](kelvo_base::CTraceComponent* c) {
    c->recordData(kelvo_rmf::RMF_TRACE_INFO, 1, id, pRH, uint32_t(sizeof *pRH));
  });
}

bool isClass(uint32_t t) { return t == kelvo_rmf::RMVU_LOCAL_CLASS || t == kelvo_rmf::RMVU_PERSISTENT_CLASS; }
bool isTable(uint32_t t) { return t == kelvo_rmf::RMVU_PERSISTENT_TABLE || t == kelvo_rmf::RMVU_LOCAL_TABLE; }

// Runs a hook whose failure must not stop phase two.
template <typename F>
void ignoring(F f) {
  // Every exception is swallowed, whatever its type. A step put in the same lambda after one that
  // throws is skipped, while the next ignoring call still runs; the commit functions group their
  // steps with this in mind.
  try {
    f();
  } catch (...) {
  }
}

// A record is a 16-byte header, then len_sd bytes of options, then the payload. With len_sd 24 the
// payload starts 40 bytes after the header. next_o counts from the same header, so recordEnd is
// the limit for reads of this payload.
char* payload(const UnpackedUpdate* u) { return reinterpret_cast<char*>(u->pUpdHdr) + 16 + u->pUpdHdr->len_sd; }
char* recordEnd(const UnpackedUpdate* u) { return reinterpret_cast<char*>(u->pUpdHdr) + u->pUpdHdr->next_o; }

// Payload fields can lie at odd addresses, so they are copied and not read through a cast pointer.
// No byte swapping happens here: the buffer must already be in local byte order.
uint16_t get16(const char* p) {
  uint16_t v;
  memcpy(&v, p, 2);
  return v;
}
uint32_t get32(const char* p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}

// Both handles are copied first because one of them may point into the update buffer, where
// nothing guarantees its alignment.
bool sameRsrc(const qz_resource_handle_t* a, const qz_resource_handle_t* b) {
  ct_resource_handle_t x, y;
  memcpy(&x, a, sizeof x);
  memcpy(&y, b, sizeof y);
  return cu_rsrcs_are_same_1(x, y) != 0;
}

// The range test must come first, since it keeps a type above 22 from indexing past the types this
// code accepts. Bit 4 of the table entry marks types whose value is a pointer.
bool isPointerType(uint32_t t) { return t <= 22 && (cu_dtc_table_1[t] & 4) != 0; }
// Releases a value that a table read allocated. The union's pointer members share their storage,
// so ptr_char serves for every pointer type. The value is cleared afterwards, also for plain
// types, so a second call frees nothing.
void freeRead(uint32_t t, qz_value_t* v) {
  if (isPointerType(t) && v->ptr_char != nullptr) free(v->ptr_char);
  v->ptr_char = nullptr;
}

// The class control point to tell, or null.
RMRccp* toldRccp(RMVerUpd* pVu, const RMVuObjectInt* o) {
  // A control point may be bound to another update object than this one. When this object is not
  // of the current cluster, its hooks are called only if the control point names this very object;
  // for the current cluster that test is left out.
  RMRccp* rccp = pVu->getRmcp()->findRccpById(o->cls.id);
  if (rccp == nullptr) return nullptr;
  if (pVu->isCurrentCluster() == 0 && rccp->getVerUpd() != pVu) return nullptr;
  return rccp;
}

// One class object owns two tables and the header id tells which is meant: with the class table
// bit set it is the class table, otherwise the resource table. Either pointer may be null, and the
// object must be a class for the union to be read this way.
RMBaseTable* classTargetTable(const UnpackedUpdate* u) {
  const RMVuObjectInt* o = u->pObjInfo;
  return (u->pUpdHdr->id & kelvo_rmf::RMVU_CLASS_TABLE_ID) != 0 ? o->cls.pClsTable : o->cls.pResTable;
}

// "ResourceHandle == \"0x.... ...\"" of a handle, its fields in order.
std::string handleSelection(const qz_resource_handle_t* h) {
  // The header word is split into its two 16-bit halves as they lie in memory. The finished text
  // has 77 characters and a terminator, which fits the 96 bytes.
  uint16_t half[2];
  memcpy(half, &h->qz_header, sizeof half);
  char text[96];
  snprintf(text, sizeof text, "ResourceHandle == \"0x%04x 0x%04x 0x%08x 0x%08x 0x%08x 0x%08x\"", half[0], half[1],
           h->qz_id.qz_id[0], h->qz_id.qz_id[1], h->qz_id.qz_id[2], h->qz_id.qz_id[3]);
  return text;
}

// Holds a malloc block, such as the one from createRegInfo, so that it is released on a normal
// return and also when a table call or a hook throws.
struct FreeOnExit {
  void* p;
  ~FreeOnExit() { free(p); }
};

// Reads the table part of a row-kind payload: the columns' names and
// types, each name ending inside the record.
struct TableCols {
  // names and rows point into the record and own nothing, so the buffer must outlive this object.
  uint32_t numColumns = 0, numRows = 0;
  std::vector<const char*> names;
  std::vector<qz_data_type_t> types;
  char* rows = nullptr;
};
TableCols readTableCols(const char* routine, char* p, char* end) {
  // The payload has column count, row count and name length as 16-bit words, two bytes not read
  // here, then a 16-bit name offset and type for each column. Offsets count from the payload
  // start. With two columns head is 16; with 4 bytes of names, "a" and "b" sit at offsets 16 and
  // 18 and the rows start at 20.
  TableCols t;
  if (end - p < 8) badUpdate(routine, __LINE__);
  t.numColumns = get16(p);
  t.numRows = get16(p + 2);
  uint32_t lenNames = get16(p + 4);
  uint64_t head = 8 + 4 * uint64_t(t.numColumns);
  if (head + lenNames > uint64_t(end - p)) badUpdate(routine, __LINE__);
  for (uint32_t i = 0; i < t.numColumns; ++i) {
    uint32_t ofs = get16(p + 8 + 4 * i);
    uint32_t type = get16(p + 10 + 4 * i);
    // An offset below head would point into the column descriptors, and one at or past head +
    // lenNames into the rows. Types above 22 are refused here because later steps look the type up
    // in a table.
    if (ofs < head || ofs >= head + lenNames || type > 22) badUpdate(routine, __LINE__);
    // The terminator must lie inside the name area, otherwise strcmp or the registry would read on
    // into row data.
    if (memchr(p + ofs, '\0', size_t(head + lenNames - ofs)) == nullptr) badUpdate(routine, __LINE__);
    t.names.push_back(p + ofs);
    t.types.push_back(qz_data_type_t(type));
  }
  t.rows = p + head + lenNames;
  return t;
}

// One row: its length word, bounded by the record.
char* rowValues(const char* routine, char* row, char* end, char** pNext) {
  // The length word counts itself. A length of 12 means 8 bytes of values and a next row 12 bytes
  // on. A value below 4 is refused, as a zero would otherwise keep the caller on the same row. The
  // returned pointer and *pNext bound the unpacking of this one row.
  if (end - row < 4) badUpdate(routine, __LINE__);
  uint32_t len = get32(row);
  if (len < 4 || len > uint64_t(end - row)) badUpdate(routine, __LINE__);
  *pNext = row + len;
  return row + 4;
}

// The character-string array of the changed attributes' names, in the
// cluster utilities' layout (count, then 8-byte slots).
struct NameArray {
  std::vector<uint64_t> block;
  qz_array_t* get() { return reinterpret_cast<qz_array_t*>(block.data()); }
};
NameArray changedNames(const kelvo_rmf::RMPersAttrDefs* defs, uint32_t numDefs, const rm_attribute_value_t* v,
                       uint32_t count) {
  // The count occupies the first 8-byte slot and the name pointers follow. With three values of
  // which one has an unknown id, the count is 2 and the last slot stays zero. The slots hold the
  // definitions' own name pointers, so the definitions must outlive the array, and the array
  // itself must stay alive while a notification uses it.
  NameArray a;
  a.block.assign(1 + count, 0);
  uint32_t n = 0;
  for (uint32_t i = 0; i < count; ++i) {
    // The id comes from the update and is used as an index, so negative ids and ids past the
    // definitions are passed over.
    if (v[i].rm_attribute_id < 0 || uint32_t(v[i].rm_attribute_id) >= numDefs) continue;
    const char* name = defs[v[i].rm_attribute_id].pName;
    memcpy(&a.block[1 + n], &name, sizeof name);
    ++n;
  }
  uint32_t c = n;
  memcpy(a.block.data(), &c, sizeof c);
  return a;
}

// --- Row kinds ------------------------------------------------------------------------------

void applyRow(RMVerUpd* vu, UnpackedUpdate* u) {
  // The table is written before the hook is called, so a hook sees the change in place. If the
  // write throws, the hook is not called. The object must have passed neededTable first, because
  // o->table is read without a test.
  RMVuObjectInt* o = u->pObjInfo;
  RMBaseTable* t = o->table.pTable;
  const char* name = o->table.pPath;
  auto& r = u->chgRow;
  auto names = const_cast<const char**>(r.pColumnNames);
  switch (u->type) {
    case kelvo_rmf::RMUPD_ADD_ROW:
      t->addRow(names, r.ppValues, r.pTypes, r.numValues);
      vu->addRowApplied(name, r.pColumnNames, r.ppValues, r.pTypes, r.numValues, u->pOptions);
      break;
    case kelvo_rmf::RMUPD_CHG_ROW_BY_KEY:
      // The key travels in the same arrays as the column values, in the slot just past them. With
      // two changed columns they are slots 0 and 1, and the key value and its type are in slot 2.
      // numValues does not count it, so it is not written as a column.
      t->setFieldsByKey(r.pValues[r.numValues], names, r.ppValues, r.pTypes, r.numValues);
      vu->chgRowByKeyApplied(name, r.pValues[r.numValues], r.pTypes[r.numValues], r.pColumnNames, r.ppValues,
                             r.pTypes, r.numValues, u->pOptions);
      break;
    case kelvo_rmf::RMUPD_SET_ROW_BY_INDEX:
      // The row index uses the same extra slot as the key does, read as an unsigned 32-bit value.
      t->setFieldsByIndex(int32_t(r.pValues[r.numValues].val_uint32), names, r.ppValues, r.pTypes, r.numValues);
      vu->chgRowByIndexApplied(name, r.pValues[r.numValues].val_uint32, r.pColumnNames, r.ppValues, r.pTypes,
                               r.numValues, u->pOptions);
      break;
    default:  // delete rows: a peer's text goes to the registry as it is
      t->deleteRowsAsGiven(u->delRows.pSelectString);
      vu->delRowApplied(name, u->delRows.pSelectString, u->pOptions);
      break;
  }
}

void endRow(RMVerUpd* vu, UnpackedUpdate* u, bool commit) {
  // Closing counterpart of applyRow: it touches no table, it just passes the same names, values
  // and key slot to the committed or aborted hook. These hooks are not wrapped in ignoring, so an
  // exception from one reaches the caller of commitUpdate or abortUpdate.
  const char* name = u->pObjInfo->table.pPath;
  auto& r = u->chgRow;
  switch (u->type) {
    case kelvo_rmf::RMUPD_ADD_ROW:
      if (commit) vu->addRowCommitted(name, r.pColumnNames, r.ppValues, r.pTypes, r.numValues, u->pOptions);
      else vu->addRowAborted(name, r.pColumnNames, r.ppValues, r.pTypes, r.numValues, u->pOptions);
      break;
    case kelvo_rmf::RMUPD_CHG_ROW_BY_KEY:
      if (commit)
        vu->chgRowByKeyCommitted(name, r.pValues[r.numValues], r.pTypes[r.numValues], r.pColumnNames, r.ppValues,
                                 r.pTypes, r.numValues, u->pOptions);
      else
        vu->chgRowByKeyAborted(name, r.pValues[r.numValues], r.pTypes[r.numValues], r.pColumnNames, r.ppValues,
                               r.pTypes, r.numValues, u->pOptions);
      break;
    case kelvo_rmf::RMUPD_SET_ROW_BY_INDEX:
      if (commit)
        vu->chgRowByIndexCommitted(name, r.pValues[r.numValues].val_uint32, r.pColumnNames, r.ppValues, r.pTypes,
                                   r.numValues, u->pOptions);
      else
        vu->chgRowByIndexAborted(name, r.pValues[r.numValues].val_uint32, r.pColumnNames, r.ppValues, r.pTypes,
                                 r.numValues, u->pOptions);
      break;
    default:
      if (commit) vu->delRowCommitted(name, u->delRows.pSelectString, u->pOptions);
      else vu->delRowAborted(name, u->delRows.pSelectString, u->pOptions);
      break;
  }
}

// --- Resources and classes: phase two -------------------------------------------------------

void commitNewResource(RMVerUpd* vu, UnpackedUpdate* u) {
  RMVuObjectInt* o = u->pObjInfo;
  RMRccp* rccp = toldRccp(vu, o);
  if (rccp == nullptr) return;
  auto& r = u->chgResource;
  // Both calls share one ignoring block, so the committed hook runs only when the resource control
  // point could be made. makeRcp may read required attributes from the resource table, which needs
  // the row that applyNewResource added.
  ignoring([&] {
    makeRcp(r.pRH, rccp, o->cls.pDef, o, r.pAttrs, r.numAttrs);
    rccp->newResourceCommitted(r.pRH, r.pAttrs, r.numAttrs, u->pOptions);
  });
  // The count of defined resources is reported even if the block above failed, but only to a bound
  // class that has the attribute.
  if (rccp->isBoundTo() && o->cls.clsResourceDefinedId != kNone) {
    int32_t id = int32_t(o->cls.clsResourceDefinedId);
    ignoring([&] { rccp->reportDynAttributeValues(&id, 1, nullptr); });
  }
}

void abortNewResource(RMVerUpd* vu, UnpackedUpdate* u) {
  ignoring([&] {
    RMRccp* rccp = vu->getRmcp()->findRccpById(u->pObjInfo->cls.id);
    auto& r = u->chgResource;
    if (rccp != nullptr) rccp->newResourceAborted(r.pRH, r.pAttrs, r.numAttrs, u->pOptions);
  });
}

void commitDelResource(RMVerUpd* vu, UnpackedUpdate* u) {
  RMVuObjectInt* o = u->pObjInfo;
  RMRccp* rccp = toldRccp(vu, o);
  if (rccp == nullptr) return;
  qz_resource_handle_t h;
  memcpy(&h, u->delResource.pRH, sizeof h);  // may be unaligned in the buffer
  // The lookup has to come before the hook and deleteRcp. The class hook therefore still runs
  // while the resource's control point exists, and the undefined notification follows once it has
  // been deleted. The aligned copy h serves all these steps.
  RMRcp* rcp = rccp->findRcpByHandle(&h);
  ignoring([&] { rccp->delResourceCommitted(&h, u->pOptions); });
  if (rcp != nullptr) ignoring([&] { rcp->deleteRcp(); });
  if (!rccp->isBoundTo()) return;
  // The list and the handle it points to are locals, valid for the duration of this call.
  qz_resource_handle_t* list[1] = {&h};
  ignoring([&] { rccp->notifyResourcesUndefined(list, 1); });
  if (o->cls.clsResourceUndefinedId != kNone) {
    int32_t id = int32_t(o->cls.clsResourceUndefinedId);
    ignoring([&] { rccp->reportDynAttributeValues(&id, 1, nullptr); });
  }
}

void abortDelResource(RMVerUpd* vu, UnpackedUpdate* u) {
  RMRccp* rccp = toldRccp(vu, u->pObjInfo);
  if (rccp == nullptr) return;
  qz_resource_handle_t h;
  memcpy(&h, u->delResource.pRH, sizeof h);
  ignoring([&] { rccp->delResourceAborted(&h, u->pOptions); });
}

void commitChgClass(RMVerUpd* vu, UnpackedUpdate* u) {
  RMVuObjectInt* o = u->pObjInfo;
  // Without a class control point to tell there is nothing to do in phase two, as the table change
  // does not depend on it.
  RMRccp* rccp = toldRccp(vu, o);
  if (rccp == nullptr) return;
  auto& r = u->chgClass;
  ignoring([&] { rccp->chgClassCommitted(r.pAttrs, r.numAttrs, u->pOptions); });
  const RMClassDef* def = o->cls.pDef;
  ignoring([&] {
    std::vector<rm_attribute_value_t> notify;
    // Changed attributes are filtered down to those with a notification request. When none is left
    // no notification is sent, which also avoids passing the data pointer of an empty vector.
    for (uint32_t i = 0; i < r.numAttrs; ++i)
      if (rccp->testNotificationFlag(r.pAttrs[i].rm_attribute_id)) notify.push_back(r.pAttrs[i]);
    if (!notify.empty()) rccp->notifyPersistentClassAttrsModified(notify.data(), unsigned(notify.size()));
  });
  // The bound check protects the index into pDynClassAttrs a few lines down, since the id was
  // stored separately from the definition. The value sent for the class is 0; the resource form
  // below sends 1.
  if (o->cls.clsConfigChangedId != kNone && o->cls.clsConfigChangedId < def->dynClassAttrCount &&
      rccp->testMonitoringFlag(int(o->cls.clsConfigChangedId))) {
    rm_attribute_value_t v{};
    v.rm_attribute_id = int32_t(o->cls.clsConfigChangedId);
    v.rm_data_type = def->pDynClassAttrs[o->cls.clsConfigChangedId].dataType;
    v.rm_value.val_uint64 = 0;
    ignoring([&] { rccp->notifyDynamicClassAttrsModified(&v, 1); });
  }
  if (o->cls.clsChangedAttributesId != kNone && o->cls.clsChangedAttributesId < def->dynClassAttrCount &&
      rccp->testMonitoringFlag(int(o->cls.clsChangedAttributesId))) {
    ignoring([&] {
      // names must be declared in the same block as the notification: v holds a bare pointer into
      // its storage, which is gone when the block ends.
      NameArray names = changedNames(def->pPersClassAttrs, def->persClassAttrCount, r.pAttrs, r.numAttrs);
      rm_attribute_value_t v{};
      v.rm_attribute_id = int32_t(o->cls.clsChangedAttributesId);
      v.rm_data_type = def->pDynClassAttrs[o->cls.clsChangedAttributesId].dataType;
      v.rm_value.ptr_array = names.get();
      rccp->notifyDynamicClassAttrsModified(&v, 1);
    });
  }
}

void abortChgClass(RMVerUpd* vu, UnpackedUpdate* u) {
  RMRccp* rccp = toldRccp(vu, u->pObjInfo);
  if (rccp == nullptr) return;
  auto& r = u->chgClass;
  ignoring([&] { rccp->chgClassAborted(r.pAttrs, r.numAttrs, u->pOptions); });
}

void commitChgResource(RMVerUpd* vu, UnpackedUpdate* u) {
  RMVuObjectInt* o = u->pObjInfo;
  RMRccp* rccp = toldRccp(vu, o);
  if (rccp == nullptr) return;
  auto& r = u->chgResource;
  // Unlike a new resource, a change does not create a control point. If the resource has none, the
  // change stays in the table and no hook or notification follows.
  RMRcp* rcp = rccp->findRcpByHandle(r.pRH);
  if (rcp == nullptr) return;
  ignoring([&] { rcp->chgResourceCommitted(r.pAttrs, r.numAttrs, u->pOptions); });
  // The committed hook has been told by now; everything after this point is notification and
  // matters only for a bound resource.
  if (!rcp->isBoundTo()) return;
  ignoring([&] {
    std::vector<rm_attribute_value_t> notify;
    for (uint32_t i = 0; i < r.numAttrs; ++i)
      if (rcp->testNotificationFlag(r.pAttrs[i].rm_attribute_id)) notify.push_back(r.pAttrs[i]);
    if (!notify.empty()) rcp->notifyPersistentResourceAttrsModified(notify.data(), unsigned(notify.size()));
  });
  const RMClassDef* def = o->cls.pDef;
  if (o->cls.resConfigChangedId != kNone && o->cls.resConfigChangedId < def->dynResAttrCount &&
      rcp->testMonitoringFlag(int(o->cls.resConfigChangedId))) {
    rm_attribute_value_t v{};
    v.rm_attribute_id = int32_t(o->cls.resConfigChangedId);
    v.rm_data_type = def->pDynResAttrs[o->cls.resConfigChangedId].dataType;
    // The 64-bit store clears the bytes that the 32-bit store after it does not cover.
    v.rm_value.val_uint64 = 0;
    v.rm_value.val_uint32 = 1;
    ignoring([&] { rcp->notifyDynamicResourceAttrsModified(&v, 1); });
  }
  if (o->cls.resChangedAttributesId != kNone && o->cls.resChangedAttributesId < def->dynResAttrCount &&
      rcp->testMonitoringFlag(int(o->cls.resChangedAttributesId))) {
    ignoring([&] {
      NameArray names = changedNames(def->pPersResAttrs, def->persResAttrCount, r.pAttrs, r.numAttrs);
      rm_attribute_value_t v{};
      v.rm_attribute_id = int32_t(o->cls.resChangedAttributesId);
      v.rm_data_type = def->pDynResAttrs[o->cls.resChangedAttributesId].dataType;
      v.rm_value.ptr_array = names.get();
      rcp->notifyDynamicResourceAttrsModified(&v, 1);
    });
  }
}

void abortChgResource(RMVerUpd* vu, UnpackedUpdate* u) {
  RMRccp* rccp = toldRccp(vu, u->pObjInfo);
  if (rccp == nullptr) return;
  auto& r = u->chgResource;
  RMRcp* rcp = rccp->findRcpByHandle(r.pRH);
  if (rcp != nullptr) ignoring([&] { rcp->chgResourceAborted(r.pAttrs, r.numAttrs, u->pOptions); });
}

// The table a record of the kind needs on its object, or null.
RMBaseTable* neededTable(const UnpackedUpdate* u) {
  // This is the gate that makes reading the object's union valid: the object's type is tested
  // before either of its parts is touched. Null means that the record does not suit the object,
  // that the class lacks the table, or that the kind has no table at all, such as file, versions
  // and unknown kinds. checkUpdates and applyUpdate turn null into an error.
  const RMVuObjectInt* o = u->pObjInfo;
  switch (u->type) {
    case kelvo_rmf::RMUPD_REP_TABLE:
    case kelvo_rmf::RMUPD_ADD_ROW:
    case kelvo_rmf::RMUPD_CHG_ROW_BY_KEY:
    case kelvo_rmf::RMUPD_SET_ROW_BY_INDEX:
    case kelvo_rmf::RMUPD_DEL_ROWS:
      return isTable(o->type) ? o->table.pTable : nullptr;
    case kelvo_rmf::RMUPD_REP_CLASS_TABLE:
    case kelvo_rmf::RMUPD_REP_CLASS:
      return isClass(o->type) ? classTargetTable(u) : nullptr;
    case kelvo_rmf::RMUPD_NEW_RESOURCE:
    case kelvo_rmf::RMUPD_V1_NEW_RESOURCE:
    case kelvo_rmf::RMUPD_DEL_RESOURCE:
    case kelvo_rmf::RMUPD_V1_DEL_RESOURCE:
    case kelvo_rmf::RMUPD_CHG_RESOURCE:
    case kelvo_rmf::RMUPD_V1_CHG_RESOURCE:
      return isClass(o->type) ? o->cls.pResTable : nullptr;
    case kelvo_rmf::RMUPD_CHG_CLASS:
    case kelvo_rmf::RMUPD_V1_CHG_CLASS:
      return isClass(o->type) ? o->cls.pClsTable : nullptr;
    default:
      return nullptr;
  }
}

// A structured-data value of a column with a definition has no more
// elements than the definition has fields, each of its field's type; an
// array of them, each such a value.
bool followsDefinition(const kelvo_rmf::RMColumn_t& c, qz_data_type_t type, const qz_value_t& v) {
  // Fewer elements than fields are accepted, more are not. For a definition with three fields, a
  // value with two elements passes if their types match the first two fields, and one with four is
  // refused. Null values pass, as do columns without a definition.
  const sr_sd_def_t* def = c.sd_defn;
  if (def == nullptr) return true;
  auto fits = [def](const qz_structured_data_t* sd) {
    if (sd == nullptr) return true;
    if (sd->element_count > def->number_of_fields) return false;
    for (uint32_t k = 0; k < sd->element_count; ++k)
      if (sd->elements[k].data_type != uint32_t(def->fields[k].data_type)) return false;
    return true;
  };
  if (type == QZ_SD_PTR) return fits(v.ptr_sd);
  if (type == QZ_SD_PTR_ARRAY && v.ptr_array != nullptr)
    for (uint32_t k = 0; k < v.ptr_array->element_count; ++k)
      if (!fits(v.ptr_array->elements[k].ptr_sd)) return false;
  return true;
}

// The column types of the tables a buffer writes, each table's metadata
// read once.
class ColumnTypes {
 public:
  // The object owns metadata that must be given back to the table it came from, so it cannot be
  // copied; a copy would free the same metadata twice.
  ColumnTypes() = default;
  ColumnTypes(const ColumnTypes&) = delete;
  ColumnTypes& operator=(const ColumnTypes&) = delete;
  ~ColumnTypes() {
    for (auto& e : itsTables) e.first->freeMetadata(e.second);
  }

  // Every named value has the type of its column, when the table has one,
  // and with the values given, structured data follow the column's fields.
  void values(RMBaseTable* t, const char* const* names, const qz_data_type_t* types, uint32_t n,
              const qz_value_t* vals = nullptr) {
    // A name the table has no column for is passed over here and not refused. Without vals only
    // the types are compared, which lets the column header of a payload be checked once before its
    // rows are unpacked.
    const kelvo_rmf::RMTableMetadata* m = of(t);
    for (uint32_t i = 0; i < n; ++i) {
      const kelvo_rmf::RMColumn_t* c = column(m, [&](const kelvo_rmf::RMColumn_t& k) {
        return names[i] != nullptr && strcmp(k.name, names[i]) == 0;
      });
      if (c == nullptr) continue;
      if (c->type != types[i]) badUpdate("applyUpdates", __LINE__);
      if (vals != nullptr && !followsDefinition(*c, types[i], vals[i])) badUpdate("applyUpdates", __LINE__);
    }
  }
  void attrs(RMBaseTable* t, const kelvo_rmf::RMPersAttrDefs* defs, uint32_t numDefs,
             const rm_attribute_value_t* v, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
      // Must skip the same ids as createRegInfo does, so that what is checked is what will be
      // written.
      if (v[i].rm_attribute_id < 0 || uint32_t(v[i].rm_attribute_id) >= numDefs) continue;  // not written
      const char* name = defs[v[i].rm_attribute_id].pName;
      qz_data_type_t type = qz_data_type_t(v[i].rm_data_type);
      values(t, &name, &type, 1, &v[i].rm_value);
    }
  }
  // The rows of a table-kind payload, each unpacked, checked and freed.
  template <class Check>
  static void rows(const char* routine, char* row, char* end, uint32_t numRows, const qz_data_type_t* types,
                   uint32_t n, Check check) {
    // One value array serves all rows, so every row's values are freed before the next is
    // unpacked. next limits the unpacking to the row's own length, and a row that runs past the
    // record is refused by rowValues.
    std::vector<qz_value_t> vals(n);
    for (uint32_t k = 0; k < numRows; ++k) {
      char* next;
      char* p = rowValues(routine, row, end, &next);
      unpackValues(&p, next, vals.data(), types, n);
      // The check throws on a mismatch, and the values unpacked for this row have to be released
      // before the exception goes on.
      try {
        check(vals.data());
      } catch (...) {
        freeUnpackedValues(vals.data(), types, n);
        throw;
      }
      freeUnpackedValues(vals.data(), types, n);
      row = next;
    }
  }
  // The key has the type of the key column, when the table has one.
  void key(RMBaseTable* t, qz_data_type_t type) {
    // A table without a key column, or without column definitions, gives null and the key's type
    // is not compared.
    const kelvo_rmf::RMColumn_t* c = column(of(t), [](const kelvo_rmf::RMColumn_t& k) {
      return k.qualifier == SR_PRIMARY_KEY || k.qualifier == SR_PRIMARY_KEY_NOCHECK;
    });
    if (c != nullptr && c->type != type) badUpdate("applyUpdates", __LINE__);
  }

 private:
  const kelvo_rmf::RMTableMetadata* of(RMBaseTable* t) {
    // A linear search is enough to reuse metadata for a table that several records write; the
    // cached column definitions stay valid until the destructor runs.
    for (auto& e : itsTables)
      if (e.first == t) return e.second;
    kelvo_rmf::RMTableMetadata* m = t->getMetadata(1);
    try {
      // Until the pair is in the list the destructor does not know the metadata, so a failed
      // insertion has to free it here.
      itsTables.emplace_back(t, m);
    } catch (...) {
      t->freeMetadata(m);
      throw;
    }
    return m;
  }
  template <class Pred>
  static const kelvo_rmf::RMColumn_t* column(const kelvo_rmf::RMTableMetadata* m, Pred pred) {
    if (m == nullptr || m->column_definitions == nullptr) return nullptr;
    for (int32_t k = 0; k < m->number_columns; ++k)
      if (m->column_definitions[k].name != nullptr && pred(m->column_definitions[k])) return &m->column_definitions[k];
    return nullptr;
  }

  std::vector<std::pair<RMBaseTable*, kelvo_rmf::RMTableMetadata*>> itsTables;
};

}  // namespace

// --- Checks before apply --------------------------------------------------------------------

void checkUpdates(const UnpackedUpdate* pHead) {
  // Lives for the whole walk, so records for the same table share its metadata, and it is released
  // also when a check throws.
  ColumnTypes cols;
  for (const UnpackedUpdate* u = pHead; u != nullptr; u = u->pNext) {
    const RMVuObjectInt* o = u->pObjInfo;
    // Versions records have no table and are handled by applyNewVersions. A record without an
    // object is skipped as well.
    if (u->type == kelvo_rmf::RMUPD_VERSIONS || o == nullptr) continue;
    if (u->type == kelvo_rmf::RMUPD_REP_FILE) {
      if (o->type != kelvo_rmf::RMVU_REP_FILE) badUpdate("applyUpdates", __LINE__);
      continue;
    }
    // From here on the table exists and the object has the right type, so def is non-null for the
    // class kinds and chgRow, chgResource or chgClass can be read according to the record's kind.
    RMBaseTable* t = neededTable(u);
    if (t == nullptr) badUpdate("applyUpdates", __LINE__);
    const RMClassDef* def = isClass(o->type) ? o->cls.pDef : nullptr;
    switch (u->type) {
      case kelvo_rmf::RMUPD_ADD_ROW:
      case kelvo_rmf::RMUPD_CHG_ROW_BY_KEY:
      case kelvo_rmf::RMUPD_SET_ROW_BY_INDEX: {
        const auto& r = u->chgRow;
        // Covers the named columns only; the key in the slot after them is compared with the
        // table's key column on the next line.
        cols.values(t, r.pColumnNames, r.pTypes, r.numValues, r.pValues);
        if (u->type == kelvo_rmf::RMUPD_CHG_ROW_BY_KEY) cols.key(t, r.pTypes[r.numValues]);
        break;
      }
      case kelvo_rmf::RMUPD_REP_TABLE:
      case kelvo_rmf::RMUPD_REP_CLASS_TABLE: {
        // Uses the same readers and limits as applyRepTable, which matters because that function
        // empties the table before it reaches the rows. A damaged row is better found here.
        TableCols c = readTableCols("applyRepTable", payload(u), recordEnd(u));
        cols.values(t, c.names.data(), c.types.data(), c.numColumns);
        if (c.numColumns != 0) {  // else no row is read
          ColumnTypes::rows(
              "applyRepTable", c.rows, recordEnd(u), c.numRows, c.types.data(), c.numColumns,
              [&](const qz_value_t* v) { cols.values(t, c.names.data(), c.types.data(), c.numColumns, v); });
        }
        break;
      }
      case kelvo_rmf::RMUPD_REP_CLASS: {
        bool cls = (u->pUpdHdr->id & kelvo_rmf::RMVU_CLASS_TABLE_ID) != 0;
        const kelvo_rmf::RMPersAttrDefs* defs = cls ? def->pPersClassAttrs : def->pPersResAttrs;
        uint32_t numDefs = cls ? def->persClassAttrCount : def->persResAttrCount;
        const char* p = payload(u);
        if (recordEnd(u) - p < 4) badUpdate("applyRepClass", __LINE__);
        // Row count and attribute count come first, then a 16-bit id and type for each attribute,
        // then the rows. With three attributes the rows start at offset 4 + 4 * 3 = 16.
        uint32_t numRows = get16(p), numAttrs = get16(p + 2);
        if (4 + 4 * uint64_t(numAttrs) > uint64_t(recordEnd(u) - p)) badUpdate("applyRepClass", __LINE__);
        std::vector<qz_data_type_t> types(numAttrs);
        bool written = false;  // else no row is read
        for (uint32_t i = 0; i < numAttrs; ++i) {
          uint32_t id = get16(p + 4 + 4 * i);
          types[i] = qz_data_type_t(get16(p + 6 + 4 * i));
          if (types[i] > 22) badUpdate("applyRepClass", __LINE__);
          // Attributes unknown to this node's class definition are tolerated: their type must
          // still be valid, because the value has to be unpacked to get past it, but no column is
          // compared.
          if (id < numDefs) cols.values(t, &defs[id].pName, &types[i], 1);
          written = written || id < numDefs;
        }
        // Matches applyRepClass, which returns before its rows when no attribute is known here.
        if (written) {
          ColumnTypes::rows("applyRepClass", const_cast<char*>(p) + 4 + 4 * numAttrs, recordEnd(u), numRows,
                            types.data(), numAttrs, [&](const qz_value_t* v) {
                              for (uint32_t i = 0; i < numAttrs; ++i) {
                                uint32_t id = get16(p + 4 + 4 * i);
                                if (id < numDefs) cols.values(t, &defs[id].pName, &types[i], 1, &v[i]);
                              }
                            });
        }
        break;
      }
      case kelvo_rmf::RMUPD_NEW_RESOURCE:
      case kelvo_rmf::RMUPD_V1_NEW_RESOURCE:
      case kelvo_rmf::RMUPD_CHG_RESOURCE:
      case kelvo_rmf::RMUPD_V1_CHG_RESOURCE:
        cols.attrs(t, def->pPersResAttrs, def->persResAttrCount, u->chgResource.pAttrs, u->chgResource.numAttrs);
        break;
      case kelvo_rmf::RMUPD_CHG_CLASS:
      case kelvo_rmf::RMUPD_V1_CHG_CLASS:
        cols.attrs(t, def->pPersClassAttrs, def->persClassAttrCount, u->chgClass.pAttrs, u->chgClass.numAttrs);
        break;
      default:  // deletions carry no values
        break;
    }
  }
}

// --- Shared operations ----------------------------------------------------------------------

RegInfo* createRegInfo(const RMClassDef* pDef, rm_attribute_value_t* pValues, uint32_t count, int classFlag) {
  // The structure and its three arrays are one malloc block, so a single free releases everything.
  // With count 3 each array has four slots; with 8-byte pointers the types start 64 bytes after
  // the structure. The extra slot is spare room and is not counted in numValues. Pointers come
  // before types to keep the arrays aligned.
  size_t n = size_t(count) + 1;
  auto* ri = static_cast<RegInfo*>(
      malloc(sizeof(RegInfo) + n * (sizeof(char*) + sizeof(qz_value_t*) + sizeof(qz_data_type_t))));
  if (ri == nullptr) operError("createRegInfo", __LINE__, "malloc", ENOMEM);
  char* p = reinterpret_cast<char*>(ri + 1);
  ri->pColumnNames = reinterpret_cast<const char**>(p);
  ri->ppValues = reinterpret_cast<qz_value_t**>(p + n * sizeof(char*));
  ri->pTypes = reinterpret_cast<qz_data_type_t*>(p + n * (sizeof(char*) + sizeof(qz_value_t*)));
  ri->numValues = 0;
  const kelvo_rmf::RMPersAttrDefs* defs = classFlag ? pDef->pPersClassAttrs : pDef->pPersResAttrs;
  uint32_t numDefs = classFlag ? pDef->persClassAttrCount : pDef->persResAttrCount;
  for (uint32_t i = 0; i < count; ++i) {
    // Unknown ids are dropped, so numValues can be smaller than count and even zero. Callers that
    // change fields test for zero before they write.
    if (pValues[i].rm_attribute_id < 0 || uint32_t(pValues[i].rm_attribute_id) >= numDefs) continue;
    ri->pColumnNames[ri->numValues] = defs[pValues[i].rm_attribute_id].pName;
    ri->pTypes[ri->numValues] = qz_data_type_t(pValues[i].rm_data_type);
    // Points at the caller's value and copies nothing, so pValues must stay in place as long as
    // the returned block is used.
    ri->ppValues[ri->numValues] = &pValues[i].rm_value;
    ++ri->numValues;
  }
  return ri;
}

RMRcp* makeRcp(qz_resource_handle_t* pHandle, RMRccp* pRccp, const RMClassDef* pDef, RMVuObjectInt* pObj,
               rm_attribute_value_t* pValues, uint32_t count) {
  // One bit for each persistent resource attribute, rounded up to whole bytes: 10 attributes need
  // 2 bytes. Id 10 would be byte 1, bit 2. The bitmap replaces a search through the values for
  // every required attribute when counting.
  uint32_t numDefs = pDef->persResAttrCount;
  std::vector<uint8_t> given((numDefs + 7) / 8, 0);
  for (uint32_t i = 0; i < count; ++i) {
    int32_t id = pValues[i].rm_attribute_id;
    if (id >= 0 && uint32_t(id) < numDefs) given[size_t(id) / 8] |= uint8_t(1u << (id % 8));
  }
  // The handle attribute is left out because the handle is passed to createRCP separately.
  auto required = [&](uint32_t id) {
    return pDef->pReqdRcpAttrs != nullptr && (pDef->pReqdRcpAttrs[id / 8] & (1u << (id % 8))) != 0 &&
           id != pObj->cls.resHandleId;
  };
  uint32_t numReq = 0, numMissing = 0;
  for (uint32_t id = 0; id < numDefs; ++id) {
    if (!required(id)) continue;
    ++numReq;
    if ((given[id / 8] & (1u << (id % 8))) == 0) ++numMissing;
  }
  // Usual short way: with every required attribute supplied, the caller's values go to the control
  // point unchanged and the table is not read.
  if (numMissing == 0) return pRccp->createRCP(pHandle, pValues, count);

  std::vector<rm_attribute_value_t> list;
  std::vector<const char*> names;
  std::vector<qz_value_t*> ptrs;
  std::vector<size_t> readAt;
  // From here the list is rebuilt in id order and holds required attributes only: those given are
  // copied from the caller, the others are filled from the resource's table row. If ids 1, 4 and 6
  // are required and 4 was given, names holds the columns of 1 and 6 and readAt holds positions 0
  // and 2.
  list.reserve(numReq);
  for (uint32_t id = 0; id < numDefs; ++id) {
    if (!required(id)) continue;
    const rm_attribute_value_t* found = nullptr;
    for (uint32_t i = 0; i < count && found == nullptr; ++i)
      if (pValues[i].rm_attribute_id == int32_t(id)) found = &pValues[i];
    if (found != nullptr) {
      list.push_back(*found);
    } else {
      rm_attribute_value_t v{};
      v.rm_attribute_id = int32_t(id);
      v.rm_data_type = pDef->pPersResAttrs[id].dataType;
      list.push_back(v);
      readAt.push_back(list.size() - 1);
      names.push_back(pDef->pPersResAttrs[id].pName);
    }
  }
  // The addresses are taken once the list has its final size, since a growing vector may move its
  // elements. names and ptrs were filled in the same order and must stay parallel.
  for (size_t k : readAt) ptrs.push_back(&list[k].rm_value);
  auto freeReads = [&] {
    // Frees just the values read from the table. The given ones were copied as pointers and still
    // belong to the caller.
    for (size_t k : readAt) freeRead(list[k].rm_data_type, &list[k].rm_value);
  };
  RMRcp* rcp = nullptr;
  try {
    qz_value_t key;
    key.ptr_rsrc_handle = pHandle;
    // Depends on the resource's row being in the table under this handle, since the missing values
    // are looked up by key.
    pObj->cls.pResTable->getFieldsByKey(key, names.data(), ptrs.data(), uint32_t(names.size()));
    rcp = pRccp->createRCP(pHandle, list.data(), uint32_t(list.size()));
  } catch (...) {
    delete rcp;
    freeReads();
    throw;
  }
  freeReads();
  return rcp;
}

bool applyNewVersions(RMVerUpd* pVu, const char* pRecord, uint32_t recLen, int mode, uint8_t formatByte) {
  RMVerData* d = pVu->getData();
  // The fixed part of the record takes 32 bytes and each entry 16, so a 64-byte record can hold at
  // most two entries. The division form of the test cannot overflow, unlike number * 16. False
  // means that the record does not hold together and nothing was changed.
  if (recLen < 32) return false;
  uint64_t gbl;
  memcpy(&gbl, pRecord + kelvo_rmf::RMUPD_VERS_GBL_O, 8);
  uint32_t number =
      get32(pRecord + (formatByte == 1 ? kelvo_rmf::RMUPD_VERS_NUMBER_V1_O : kelvo_rmf::RMUPD_VERS_NUMBER_O));
  if (number > (recLen - 32) / 16) return false;
  // The two modes are separate steps: mode 0 takes over the global version alone, any other mode
  // the versions of the single slots alone. The entry count is checked in both.
  if (mode == 0) {
    d->itsAppliedVersion = gbl;
    return true;
  }
  for (uint32_t i = 0; i < number; ++i) {
    const char* e = pRecord + kelvo_rmf::RMUPD_VERS_ENTRIES_O + 16 * size_t(i);
    uint32_t id = get32(e);
    // The lookup wants the exact slot id, so the class table and the resource table of one class
    // have versions of their own. Ids this node has no slot for are passed over.
    int slot = findObjectIndex(d, id);
    if (slot < 0) continue;
    memcpy(&d->pItsAppliedInfo[slot].version, e + 8, 8);
    // Marks the slot as touched by this update; the slot's entry in the control file is not
    // changed here.
    d->pItsAppliedInfo[slot].changed = 1;
  }
  return true;
}

void writeControlFile(RMVerData* d) {
  const char* routine = "RMVerUpd::commitUpdates";
  if (d->pItsCtlPath == nullptr) return;
  // The new content goes to a second file next to the control file, and the rename then swaps it
  // in as a whole. A reader finds either the old or the new versions, and a failure before the
  // rename leaves the old file as it was.
  std::string tmp = std::string(d->pItsCtlPath) + ".tmp";
  int fd;
  do fd = open(tmp.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) operError(routine, __LINE__, "open", errno);
  try {
    if (pRMCtlWriteProbe != nullptr) pRMCtlWriteProbe(0);
    writeFile(fd, reinterpret_cast<const char*>(d->pItsCtlFile), int(d->itsCtlFileLen));
    if (pRMCtlWriteProbe != nullptr) pRMCtlWriteProbe(1);
    // The sync has to come before the rename. Otherwise a crash could leave the control file's
    // name on a file whose data never reached the disk.
    if (fdatasync(fd) != 0) operError(routine, __LINE__, "fdatasync", errno);
    if (pRMCtlWriteProbe != nullptr) pRMCtlWriteProbe(2);
    if (rename(tmp.c_str(), d->pItsCtlPath) != 0) operError(routine, __LINE__, "rename", errno);
    if (pRMCtlWriteProbe != nullptr) pRMCtlWriteProbe(3);
  } catch (...) {
    close(fd);
    unlink(tmp.c_str());
    throw;
  }
  // The old descriptor still refers to the replaced file, so later use must go through the new
  // one. It is given up only after everything above has succeeded.
  if (d->itsCtlFd >= 0) close(d->itsCtlFd);
  d->itsCtlFd = fd;
}

// --- Apply handlers -------------------------------------------------------------------------

void applyRepFile(RMVerUpd* pVu, UnpackedUpdate* u) {
  const char* routine = "applyRepFile";
  const char* path = u->pObjInfo->file.pPath;
  // 507 characters plus ".tmp" and the terminator are exactly the 512 bytes of tmp. A longer path
  // would be cut off by snprintf and name a different file, so it is refused.
  if (strlen(path) > 507) operError(routine, __LINE__, "open", ENAMETOOLONG);
  char tmp[512];
  snprintf(tmp, sizeof tmp, "%s.tmp", path);
  // The replacement takes the file's own mode; a new file is private.
  struct stat st;
  mode_t mode = stat(path, &st) == 0 ? (st.st_mode & 07777) : 0600;
  int fd;
  do fd = open(tmp, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) operError(routine, __LINE__, "open", errno);
  try {
    // The mode given to open is narrowed by the process umask and has no effect on a leftover
    // temporary file, so the mode is set once more on the open file.
    if (fchmod(fd, mode) != 0) operError(routine, __LINE__, "fchmod", errno);
    writeFile(fd, static_cast<const char*>(u->repFile.pData), int(u->repFile.length));
    // The hook receives the final path, but at this point that file still has its old content: the
    // new data is in the temporary file, which stays there on success for phase two. If the hook
    // throws, the temporary file is removed.
    pVu->repFileApplied(path, u->repFile.pData, u->repFile.length, u->pOptions);
    if (fdatasync(fd) != 0) operError(routine, __LINE__, "fdatasync", errno);
  } catch (...) {
    close(fd);
    unlink(tmp);
    throw;
  }
  close(fd);
}

void applyRepTable(RMVerUpd*, UnpackedUpdate* u) {
  const char* routine = "applyRepTable";
  RMBaseTable* t = neededTable(u);
  char* end = recordEnd(u);
  // The column header is read before the table is emptied, so a damaged header throws with the
  // table still intact. After empty a failure leaves the table incomplete, and undoing that is up
  // to the caller.
  TableCols c = readTableCols(routine, payload(u), end);
  t->empty();
  // A table without columns in the record is simply left empty; its row count is ignored.
  if (c.numColumns == 0) return;
  std::vector<qz_value_t> values(c.numColumns);
  std::vector<qz_value_t*> ptrs(c.numColumns);
  // addRow wants an array of pointers. They stay valid for all rows because the value array never
  // changes its size.
  for (uint32_t i = 0; i < c.numColumns; ++i) ptrs[i] = &values[i];
  char* row = c.rows;
  for (uint32_t k = 0; k < c.numRows; ++k) {
    char* next;
    char* p = rowValues(routine, row, end, &next);
    unpackValues(&p, next, values.data(), c.types.data(), c.numColumns);
    try {
      t->addRow(c.names.data(), ptrs.data(), c.types.data(), c.numColumns);
    } catch (...) {
      freeUnpackedValues(values.data(), c.types.data(), c.numColumns);
      throw;
    }
    freeUnpackedValues(values.data(), c.types.data(), c.numColumns);
    row = next;
  }
}

void applyRepClass(RMVerUpd*, UnpackedUpdate* u, int merge) {
  const char* routine = "applyRepClass";
  RMVuObjectInt* o = u->pObjInfo;
  const RMClassDef* def = o->cls.pDef;
  // Tells which of the class's two tables, and with it which set of attribute definitions, the ids
  // in the record refer to.
  bool cls = (u->pUpdHdr->id & kelvo_rmf::RMVU_CLASS_TABLE_ID) != 0;
  RMBaseTable* t = cls ? o->cls.pClsTable : o->cls.pResTable;
  const kelvo_rmf::RMPersAttrDefs* defs = cls ? def->pPersClassAttrs : def->pPersResAttrs;
  uint32_t numDefs = cls ? def->persClassAttrCount : def->persResAttrCount;
  char* p = payload(u);
  char* end = recordEnd(u);
  if (end - p < 4) badUpdate(routine, __LINE__);
  uint32_t numRows = get16(p), numAttrs = get16(p + 2);
  if (4 + 4 * uint64_t(numAttrs) > uint64_t(end - p)) badUpdate(routine, __LINE__);
  std::vector<qz_data_type_t> recTypes(numAttrs);
  std::vector<const char*> names;
  std::vector<qz_data_type_t> colTypes;
  std::vector<uint32_t> colAttr;  // the attribute index of each column
  int keyCol = -1;
  // Separates the record's attributes from the columns written here. With ids 0, 900 and 2 and ten
  // definitions, recTypes has three entries, names two, and colAttr is {0, 2}, so the second
  // column takes its value from values[2]. All three must still be unpacked, as the row's values
  // follow one another.
  for (uint32_t i = 0; i < numAttrs; ++i) {
    uint32_t id = get16(p + 4 + 4 * i), type = get16(p + 6 + 4 * i);
    if (type > 22) badUpdate(routine, __LINE__);
    recTypes[i] = qz_data_type_t(type);
    if (id >= numDefs) continue;  // unpacked with the row, not written
    // keyCol counts written columns, not attributes of the record, so it must be taken before the
    // name is appended.
    if (strcmp(defs[id].pName, "ResourceHandle") == 0 && type == QZ_RSRC_HANDLE_PTR) keyCol = int(names.size());
    names.push_back(defs[id].pName);
    colTypes.push_back(qz_data_type_t(type));
    colAttr.push_back(i);
  }
  // Merging needs a handle column to match rows by and at least one row. A class table, an empty
  // snapshot or a record without handles falls back to full replacement, so an empty snapshot
  // clears the table even when a merge was asked for.
  bool merging = (merge & 1) != 0 && !cls && numRows != 0 && !names.empty() && keyCol >= 0;
  if (!merging) t->empty();
  if (names.empty()) return;
  std::vector<qz_value_t> values(numAttrs);
  std::vector<qz_value_t*> ptrs(names.size());
  for (size_t c = 0; c < names.size(); ++c) ptrs[c] = &values[colAttr[c]];
  std::vector<const qz_resource_handle_t*> kept;
  char* row = p + 4 + 4 * numAttrs;
  for (uint32_t k = 0; k < numRows; ++k) {
    char* next;
    char* v = rowValues(routine, row, end, &next);
    unpackValues(&v, next, values.data(), recTypes.data(), numAttrs);
    try {
      if (!merging) {
        t->addRow(names.data(), ptrs.data(), colTypes.data(), uint32_t(names.size()));
      } else {
        qz_value_t key = *ptrs[size_t(keyCol)];
        qz_value_t fetched{};
        qz_value_t* fp = &fetched;
        const char* keyName = "ResourceHandle";
        bool exists = true;
        // The read serves to find out whether the row exists. An error exception from it is taken
        // as "no such row" and leads to an add; other exceptions go on to the caller.
        try {
          t->getFieldsByKey(key, &keyName, &fp, 1);
        } catch (const kelvo_base::CErrorException&) {
          exists = false;
        }
        if (exists) {
          // The fetched handle is not needed beyond the test, but the read allocated it.
          freeRead(QZ_RSRC_HANDLE_PTR, &fetched);
          t->setFieldsByKey(key, names.data(), ptrs.data(), colTypes.data(), uint32_t(names.size()));
        } else {
          t->addRow(names.data(), ptrs.data(), colTypes.data(), uint32_t(names.size()));
        }
        kept.push_back(key.ptr_rsrc_handle);  // points into the buffer
      }
    } catch (...) {
      freeUnpackedValues(values.data(), recTypes.data(), numAttrs);
      throw;
    }
    freeUnpackedValues(values.data(), recTypes.data(), numAttrs);
    row = next;
  }
  if (!merging) return;
  // Rows of resources the snapshot lacks: every stale handle is collected
  // first and deleted afterwards, so no row index moves during the visit.
  kelvo_rmf::RMTableMetadata* meta = t->getMetadata(0);
  std::vector<qz_resource_handle_t> stale;
  try {
    int32_t rows = meta != nullptr ? meta->number_of_rows : 0;
    // Visiting the rows is worthwhile only if the table has more of them than the snapshot
    // delivered. With 3 kept handles and 5 rows, two rows are left over and have to be found.
    if (rows > 0 && size_t(rows) > kept.size()) {
      for (int32_t i = 0; i < rows; ++i) {
        qz_value_t h{};
        qz_value_t* hp = &h;
        const char* keyName = "ResourceHandle";
        t->getFieldsByIndex(i, &keyName, &hp, 1);
        bool found = false;
        for (size_t j = 0; j < kept.size() && !found; ++j) {
          if (h.ptr_rsrc_handle != nullptr && sameRsrc(h.ptr_rsrc_handle, kept[j])) {
            // A matched handle is replaced by the last one and dropped, so the list shrinks as
            // rows are matched. Its order does not matter.
            kept[j] = kept.back();
            kept.pop_back();
            found = true;
          }
        }
        // The handle is copied by value because the fetched one is freed on the next line, while
        // the deletion happens after the loop.
        if (!found && h.ptr_rsrc_handle != nullptr) stale.push_back(*h.ptr_rsrc_handle);
        freeRead(QZ_RSRC_HANDLE_PTR, &h);
      }
    }
  } catch (...) {
    t->freeMetadata(meta);
    throw;
  }
  t->freeMetadata(meta);
  for (const qz_resource_handle_t& h : stale) t->deleteRows("ResourceHandle == $RH", &h);
}

void applyNewResource(RMVerUpd* pVu, UnpackedUpdate* u) {
  RMVuObjectInt* o = u->pObjInfo;
  auto& r = u->chgResource;
  if (r.pRH == nullptr) badUpdate("applyNewResource", __LINE__);
  // Flag 0 selects the resource attributes. The block must live until addRow returns, and the
  // guard then frees it even if the hook below throws.
  RegInfo* ri = createRegInfo(o->cls.pDef, r.pAttrs, r.numAttrs, 0);
  FreeOnExit g{ri};
  o->cls.pResTable->addRow(ri->pColumnNames, ri->ppValues, ri->pTypes, ri->numValues);
  // The hook gets the full attribute list of the update, including ids that were not written for
  // lack of a definition.
  if (RMRccp* rccp = toldRccp(pVu, o)) rccp->newResourceApplied(r.pRH, r.pAttrs, r.numAttrs, u->pOptions);
}

void applyDelResource(RMVerUpd* pVu, UnpackedUpdate* u) {
  const qz_resource_handle_t* h = u->delResource.pRH;
  if (h == nullptr) badUpdate("applyDelResource", __LINE__);
  qz_resource_handle_t copy;
  memcpy(&copy, h, sizeof copy);  // may be unaligned in the buffer
  // The row is selected by the handle written out as text, built from the aligned copy. The
  // control point is told afterwards, so it sees the table without the row.
  u->pObjInfo->cls.pResTable->deleteRowsAsGiven(handleSelection(&copy).c_str());
  if (RMRccp* rccp = toldRccp(pVu, u->pObjInfo)) rccp->delResourceApplied(&copy, u->pOptions);
}

void applyChgResource(RMVerUpd* pVu, UnpackedUpdate* u) {
  RMVuObjectInt* o = u->pObjInfo;
  auto& r = u->chgResource;
  if (r.pRH == nullptr) badUpdate("applyChgResource", __LINE__);
  RegInfo* ri = createRegInfo(o->cls.pDef, r.pAttrs, r.numAttrs, 0);
  FreeOnExit g{ri};
  // If no attribute is known to this class definition, the table is left alone, but the control
  // point is still told of the change.
  if (ri->numValues > 0) {
    traceHandle(0x3fe, r.pRH);
    qz_value_t key;
    key.ptr_rsrc_handle = r.pRH;
    o->cls.pResTable->setFieldsByKey(key, ri->pColumnNames, ri->ppValues, ri->pTypes, ri->numValues);
  }
  RMRccp* rccp = toldRccp(pVu, o);
  if (rccp == nullptr) return;
  RMRcp* rcp = rccp->findRcpByHandle(r.pRH);
  // Resources without a control point are legitimate here; the table change is then all there is.
  if (rcp != nullptr) rcp->chgResourceApplied(r.pAttrs, r.numAttrs, u->pOptions);
}

void applyChgClass(RMVerUpd* pVu, UnpackedUpdate* u) {
  RMVuObjectInt* o = u->pObjInfo;
  auto& r = u->chgClass;
  RegInfo* ri = createRegInfo(o->cls.pDef, r.pAttrs, r.numAttrs, 1);
  FreeOnExit g{ri};
  // A class table keeps the class's attributes in its first row, so the change goes to index 0 and
  // needs no key.
  if (ri->numValues > 0)
    o->cls.pClsTable->setFieldsByIndex(0, ri->pColumnNames, ri->ppValues, ri->pTypes, ri->numValues);
  if (RMRccp* rccp = toldRccp(pVu, o)) rccp->chgClassApplied(r.pAttrs, r.numAttrs, u->pOptions);
}

// --- Dispatch -------------------------------------------------------------------------------

void applyUpdate(RMVerUpd* pVu, UnpackedUpdate* u, int merge) {
  // Versions records must not be passed in: neededTable has no table for them and they would be
  // refused as a bad update. The object must not be null, since its type is read at once.
  const RMVuObjectInt* o = u->pObjInfo;
  if (u->type == kelvo_rmf::RMUPD_REP_FILE) {
    if (o->type != kelvo_rmf::RMVU_REP_FILE) badUpdate("applyUpdates", __LINE__);
    applyRepFile(pVu, u);
    return;
  }
  // Repeats the test of checkUpdates for this record, because the handlers below use the table
  // pointer and the union without a test of their own.
  if (neededTable(u) == nullptr) badUpdate("applyUpdates", __LINE__);
  switch (u->type) {
    case kelvo_rmf::RMUPD_REP_TABLE:
    case kelvo_rmf::RMUPD_REP_CLASS_TABLE:
      applyRepTable(pVu, u);
      break;
    case kelvo_rmf::RMUPD_ADD_ROW:
    case kelvo_rmf::RMUPD_CHG_ROW_BY_KEY:
    case kelvo_rmf::RMUPD_SET_ROW_BY_INDEX:
    case kelvo_rmf::RMUPD_DEL_ROWS:
      applyRow(pVu, u);
      break;
    case kelvo_rmf::RMUPD_REP_CLASS:
      // The merge flag matters to this kind alone; the other kinds ignore it.
      applyRepClass(pVu, u, merge);
      break;
    case kelvo_rmf::RMUPD_NEW_RESOURCE:
    case kelvo_rmf::RMUPD_V1_NEW_RESOURCE:
      applyNewResource(pVu, u);
      break;
    case kelvo_rmf::RMUPD_DEL_RESOURCE:
    case kelvo_rmf::RMUPD_V1_DEL_RESOURCE:
      applyDelResource(pVu, u);
      break;
    case kelvo_rmf::RMUPD_CHG_RESOURCE:
    case kelvo_rmf::RMUPD_V1_CHG_RESOURCE:
      applyChgResource(pVu, u);
      break;
    case kelvo_rmf::RMUPD_CHG_CLASS:
    case kelvo_rmf::RMUPD_V1_CHG_CLASS:
      applyChgClass(pVu, u);
      break;
    default:
      break;
  }
}

void commitUpdate(RMVerUpd* pVu, UnpackedUpdate* u) {
  // Relies on the record having gone through applyUpdate, which matched it to its object; the
  // union is read here without another test. Nothing in these branches writes to a table or moves
  // a file, they tell hooks and control points.
  switch (u->type) {
    case kelvo_rmf::RMUPD_REP_FILE:
      ignoring([&] {
        pVu->repFileCommitted(u->pObjInfo->file.pPath, u->repFile.pData, u->repFile.length, u->pOptions);
      });
      break;
    case kelvo_rmf::RMUPD_ADD_ROW:
    case kelvo_rmf::RMUPD_CHG_ROW_BY_KEY:
    case kelvo_rmf::RMUPD_SET_ROW_BY_INDEX:
    case kelvo_rmf::RMUPD_DEL_ROWS:
      endRow(pVu, u, true);
      break;
    case kelvo_rmf::RMUPD_NEW_RESOURCE:
    case kelvo_rmf::RMUPD_V1_NEW_RESOURCE:
      commitNewResource(pVu, u);
      break;
    case kelvo_rmf::RMUPD_DEL_RESOURCE:
    case kelvo_rmf::RMUPD_V1_DEL_RESOURCE:
      commitDelResource(pVu, u);
      break;
    case kelvo_rmf::RMUPD_CHG_RESOURCE:
    case kelvo_rmf::RMUPD_V1_CHG_RESOURCE:
      commitChgResource(pVu, u);
      break;
    case kelvo_rmf::RMUPD_CHG_CLASS:
    case kelvo_rmf::RMUPD_V1_CHG_CLASS:
      commitChgClass(pVu, u);
      break;
    default:  // whole tables: phase two committed them
      break;
  }
}

void abortUpdate(RMVerUpd* pVu, UnpackedUpdate* u) {
  // Mirrors commitUpdate kind by kind, so a new kind with an aborted hook has to be added in both.
  // Tables and temporary files are not restored here. Whole-table kinds have no hook to call and
  // fall through to the default.
  switch (u->type) {
    case kelvo_rmf::RMUPD_REP_FILE:
      ignoring([&] {
        pVu->repFileAborted(u->pObjInfo->file.pPath, u->repFile.pData, u->repFile.length, u->pOptions);
      });
      break;
    case kelvo_rmf::RMUPD_ADD_ROW:
    case kelvo_rmf::RMUPD_CHG_ROW_BY_KEY:
    case kelvo_rmf::RMUPD_SET_ROW_BY_INDEX:
    case kelvo_rmf::RMUPD_DEL_ROWS:
      endRow(pVu, u, false);
      break;
    case kelvo_rmf::RMUPD_NEW_RESOURCE:
    case kelvo_rmf::RMUPD_V1_NEW_RESOURCE:
      abortNewResource(pVu, u);
      break;
    case kelvo_rmf::RMUPD_DEL_RESOURCE:
    case kelvo_rmf::RMUPD_V1_DEL_RESOURCE:
      abortDelResource(pVu, u);
      break;
    case kelvo_rmf::RMUPD_CHG_RESOURCE:
    case kelvo_rmf::RMUPD_V1_CHG_RESOURCE:
      abortChgResource(pVu, u);
      break;
    case kelvo_rmf::RMUPD_CHG_CLASS:
    case kelvo_rmf::RMUPD_V1_CHG_CLASS:
      abortChgClass(pVu, u);
      break;
    default:
      break;
  }
}

}  // namespace RMF_NS
