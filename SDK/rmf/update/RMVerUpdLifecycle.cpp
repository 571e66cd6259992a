// The life of an update on one node: recording, handing out, phase one
// (apply, undone on failure), phase two (commit or abort), the local
// cycle and catch-up buffers.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "errors/RMExceptions.h"
#include "trace/RMFTrace.h"
#include "control/RMRmcp.h"
#include "registry/RMTable.h"
#include "registry/RMTree.h"
#include "update/RMUpdByteOrder.h"
#include "update/RMUpdRecords.h"
#include "update/RMVerUpd.h"
#include "update/RMVerUpdApply.h"
#include "byte_order.h"

namespace RMF_NS {

using kelvo_rmf::RMBaseTable;
using kelvo_rmf::RMExtHdr;
using kelvo_rmf::RMUpdBufInfo;
using kelvo_rmf::RMUpdHdr;

namespace {

constexpr uint32_t kMsgBadUpdate = 65;   // 2645-064
constexpr uint32_t kMsgPeerAhead = 66;   // 2645-065

void traceId(uint32_t id) {
  kelvo_rmf::RMTraceWith([&](kelvo_base::CTraceComponent* c) { c->recordId(kelvo_rmf::RMF_TRACE_INFO, 1, id); });
}
void traceError(uint32_t id) {
  kelvo_rmf::RMTraceWith([&](kelvo_base::CTraceComponent* c) { c->recordId(kelvo_rmf::RMF_TRACE_ERRORS, 1, id); });
}
// A null handle is traced as the bare id, so callers can trace the entry before they test the
// handle.
void traceHandle(uint32_t id, const qz_resource_handle_t* pRH) {
  kelvo_rmf::RMTraceWith([&](kelvo_base::CTraceComponent* c) {
    if (pRH != nullptr) c->recordData(kelvo_rmf::RMF_TRACE_INFO, 1, id, pRH, uint32_t(sizeof *pRH));
    else c->recordId(kelvo_rmf::RMF_TRACE_INFO, 1, id);
  });
}
// Records the offset and the address of the buffer, not its bytes: the pointer itself is passed as
// the second data item.
void traceBadRecord(uint32_t off, const void* pBuffer) {
  kelvo_rmf::RMTraceWith([&](kelvo_base::CTraceComponent* c) {
    c->recordData(kelvo_rmf::RMF_TRACE_ERRORS, 1, 0x40e, 2u, &off, &pBuffer, uint32_t(sizeof off),
                  uint32_t(sizeof pBuffer));
  });
}
// The caller passes its own __LINE__, so the exception names the check that refused the buffer,
// not this helper.
[[noreturn]] void badBuffer(unsigned line) {
  throw kelvo_rmf::RMInternalError("applyUpdates", line, __FILE__, kMsgBadUpdate);
}

// Entry, exit and error traces of a recording or phase operation.
template <typename F>
void traced(uint32_t entry, F f) {
  // The caller traces the entry id itself, and the next two ids must belong to the same operation:
  // 0x350 on entry gives 0x351 on success and 0x352 on failure. An early return inside f leaves
  // only f, so it still traces the exit.
  try {
    f();
  } catch (...) {
    traceError(entry + 2);
    throw;
  }
  traceId(entry + 1);
}

bool isClass(uint32_t t) { return t == kelvo_rmf::RMVU_LOCAL_CLASS || t == kelvo_rmf::RMVU_PERSISTENT_CLASS; }
bool isTable(uint32_t t) { return t == kelvo_rmf::RMVU_PERSISTENT_TABLE || t == kelvo_rmf::RMVU_LOCAL_TABLE; }

// Flags a slot as changed by the updates being recorded. number counts distinct slots, so two
// records for one slot count once. getUpdates depends on this: it takes number 0 as nothing
// recorded and gives new versions to flagged slots only.
void markSlot(RMVerData* d, uint32_t slot) {
  kelvo_rmf::RMUpdObjs* f = d->pItsUpdObj;
  if (slot >= d->itsNumCtlObjects) return;
  if (f->update_flag[slot] == 0) {
    f->update_flag[slot] = 1;
    f->number++;
  }
}

// The next version of a committed one: one more update at time now.
uint64_t nextVersion(uint64_t committed, uint32_t now) {
  // The high half counts updates and the low half is the time, so versions compare by count first.
  // For example 0x0000000500001000 at time 0x2000 becomes 0x0000000600002000, which is greater
  // even if the clock was set back.
  return (uint64_t(uint32_t(committed >> 32) + 1) << 32) | now;
}

// Offset of the first record: a version 1 header takes 8 bytes, later ones 16.
uint32_t headerSize(const char* buf) { return reinterpret_cast<const RMExtHdr*>(buf)->version == 1 ? 8 : 16; }

// Later headers hold the length twice and both must agree, since a reader of the other byte order
// takes len_v2 where one of the same order takes length.
void setLength(char* buf, uint32_t len) {
  auto* h = reinterpret_cast<RMExtHdr*>(buf);
  h->length = len;
  if (h->version != 1) h->len_v2 = len;
}

// Writes a versions record at the write offset (not advancing it) and
// sets the header's length.
void writeVersions(RMUpdBufInfo* b, uint64_t gbl, const std::vector<kelvo_rmf::RMObjectVersion>& entries) {
  // 32 fixed bytes and 16 for each entry, so three entries give 80.
  uint32_t size = 32 + 16 * uint32_t(entries.size());
  getSpace(b, size);
  // Computed only after getSpace, which can set update_p: bldChanges, for one, starts with a null
  // buffer.
  char* p = b->update_p + b->update_o;
  // Each entry fills bytes 0 to 3 and 8 to 15 of its 16, so clearing first keeps stray memory out
  // of the gap that is sent to other nodes.
  memset(p, 0, size);
  RMUpdHdr h = {size, kelvo_rmf::RMUPD_VERSIONS, 0, 0};
  memcpy(p, &h, sizeof h);
  memcpy(p + kelvo_rmf::RMUPD_VERS_GBL_O, &gbl, 8);
  uint32_t n = uint32_t(entries.size());
  // The layout follows the header of this buffer, not the current protocol; only the place of the
  // count differs between the two.
  bool v1 = reinterpret_cast<RMExtHdr*>(b->update_p)->version == 1;
  memcpy(p + (v1 ? kelvo_rmf::RMUPD_VERS_NUMBER_V1_O : kelvo_rmf::RMUPD_VERS_NUMBER_O), &n, 4);
  for (uint32_t i = 0; i < n; ++i) {
    char* e = p + kelvo_rmf::RMUPD_VERS_ENTRIES_O + 16 * i;
    memcpy(e, &entries[i].id, 4);
    memcpy(e + 8, &entries[i].version, 8);
  }
  // update_o stays before the record while the length includes it. A second getUpdates on the same
  // pending buffer thus overwrites the versions record instead of adding another.
  setLength(b->update_p, b->update_o + size);
}

// The tables of an object with the control-file slot of each.
struct ObjTable {
  RMBaseTable* table;
  uint32_t slot;
};
// A class can yield two tables, each with its own slot, and an object with no open table yields
// none. Callers loop over the result and need no test for null tables.
std::vector<ObjTable> tablesOf(const RMVuObjectInt& o) {
  std::vector<ObjTable> v;
  if (isTable(o.type)) {
    if (o.table.pTable != nullptr) v.push_back({o.table.pTable, o.table.objNdx});
  } else if (isClass(o.type)) {
    if (o.cls.pClsTableName != nullptr && o.cls.pClsTable != nullptr) v.push_back({o.cls.pClsTable, o.cls.clsObjNdx});
    if (o.cls.pResTableName != nullptr && o.cls.pResTable != nullptr) v.push_back({o.cls.pResTable, o.cls.resObjNdx});
  }
  return v;
}

// The table of a slot, or null for a file slot.
RMBaseTable* slotTable(RMVerData* d, uint32_t slot) {
  // The two tables of a class have different slots in one object, so the table is found by slot
  // and not by object alone.
  RMVuObjectInt* o = d->pItsAppliedInfo[slot].pObjectInfo;
  if (o == nullptr) return nullptr;
  for (const ObjTable& t : tablesOf(*o))
    if (t.slot == slot) return t.table;
  return nullptr;
}

// path_o counts from the start of the control-file image, so the pointer is good only as long as
// that image stays in place.
const char* slotPath(RMVerData* d, uint32_t slot) {
  return reinterpret_cast<const char*>(d->pItsCtlFile) + d->pItsCtlFile->objects[slot].path_o;
}

// Zero in itsAppliedVersion is the idle state: applyUpdates then has no applied version to undo
// and commitUpdates commits nothing.
void resetApplied(RMVerData* d) {
  for (uint32_t i = 0; i < d->itsNumCtlObjects; ++i) {
    d->pItsAppliedInfo[i].version = 0;
    d->pItsAppliedInfo[i].changed = 0;
  }
  d->itsAppliedVersion = 0;
}

// Takes the unpacked updates off the list in order, running f on each
// before it is freed; every update is freed whatever f throws.
template <typename F>
void drainUpdates(RMVerData* d, F f) {
  // An exception from f ends the drain with the later updates still on the list. Both callers
  // therefore catch inside their lambda, so that each update gets its turn.
  while (d->pItsUnpkdUpdHead != nullptr) {
    UnpackedUpdate* u = d->pItsUnpkdUpdHead;
    d->pItsUnpkdUpdHead = u->pNext;
    if (d->pItsUnpkdUpdHead == nullptr) d->pItsUnpkdUpdTail = nullptr;
    // freeUnpackedUpdates frees a whole chain, as freeList uses it, so the link is cut first or
    // the updates still waiting would be freed too.
    u->pNext = nullptr;
    try {
      f(u);
    } catch (...) {
      freeUnpackedUpdates(u);
      throw;
    }
    freeUnpackedUpdates(u);
  }
}

void freeList(RMVerData* d) {
  freeUnpackedUpdates(d->pItsUnpkdUpdHead);
  d->pItsUnpkdUpdHead = d->pItsUnpkdUpdTail = nullptr;
}

// Undoes phase one: every table's pending changes, every temporary file,
// the abort handlers of the applied updates; the applied state to idle.
// Everything is undone that can be; a table whose abort failed may still
// hold the changes, so the first such failure is thrown at the end.
void rollBack(RMVerUpd* vu, RMVerData* d, bool allObjects) {
  std::exception_ptr failure;
  for (uint32_t i = 0; i < d->itsNumObjects; ++i) {
    const RMVuObjectInt& o = d->pItsObjects[i];
    if (o.type == kelvo_rmf::RMVU_REP_FILE) {
      if (allObjects || d->pItsAppliedInfo[o.file.objNdx].changed) {
        // The name is formed with the same suffix that commitUpdates renames from. The file need
        // not exist, so the result of unlink is ignored.
        std::string tmp = std::string(o.file.pPath) + ".tmp";
        (void)unlink(tmp.c_str());
      }
      continue;
    }
    for (const ObjTable& t : tablesOf(o)) {
      if (!allObjects && !d->pItsAppliedInfo[t.slot].changed) continue;
      try {
        t.table->abortChanges();
      } catch (...) {
        // Only the first failure is kept; the loop goes on so that the other tables are still
        // undone.
        if (!failure) failure = std::current_exception();
      }
    }
  }
  // Runs after the tables have dropped their pending changes, so the abort handlers don't work
  // against half-applied rows.
  drainUpdates(d, [&](UnpackedUpdate* u) {
    // Bit 0 is set by applyUpdates once a record's handler has returned. A record whose apply
    // threw or was never reached is freed without its abort handler.
    if ((u->flags & 1) == 0 || u->pObjInfo == nullptr) return;
    try {
      abortUpdate(vu, u);
    } catch (...) {
    }
  });
  // Must follow the table loop, which reads the changed flags when allObjects is false.
  resetApplied(d);
  d->pItsCurUpdBuf = nullptr;
  if (failure) std::rethrow_exception(failure);
}

}  // namespace

// --- Recording ------------------------------------------------------------------------------

void RMVerUpd::addResource(unsigned int objectId, qz_resource_handle_t* pHandle, rm_attribute_value_t* pValues,
                           unsigned int count, qz_structured_data_t* pOptions) {
  traceHandle(0x350, pHandle);
  traced(0x350, [&] {
    // A null handle records nothing and isn't an error; the exit trace still follows.
    if (pHandle == nullptr) return;
    // Protocol 2 and below get the V1 record form, later ones the V3 form. The number names the
    // request in that form, so the two branches differ in it for the same operation.
    if (pItsData->itsProtocolVersion <= 2) buildResReqV1(pItsData, 3, objectId, pHandle, pValues, count, pOptions);
    else buildResReqV3(pItsData, 8, objectId, pHandle, pValues, count, pOptions);
  });
}

void RMVerUpd::chgResource(unsigned int objectId, qz_resource_handle_t* pHandle, rm_attribute_value_t* pValues,
                           unsigned int count, qz_structured_data_t* pOptions) {
  traceHandle(0x356, pHandle);
  traced(0x356, [&] {
    if (pHandle == nullptr) return;
    if (pItsData->itsProtocolVersion <= 2) buildResReqV1(pItsData, 4, objectId, pHandle, pValues, count, pOptions);
    else buildResReqV3(pItsData, 10, objectId, pHandle, pValues, count, pOptions);
  });
}

void RMVerUpd::chgClass(unsigned int objectId, rm_attribute_value_t* pValues, unsigned int count,
                        qz_structured_data_t* pOptions) {
  traceId(0x359);
  traced(0x359, [&] {
    // The flag bit addresses the class table of the object instead of its resource table;
    // replaceTable tells the two slots apart by the same bit.
    uint32_t id = objectId | kelvo_rmf::RMVU_CLASS_TABLE_ID;
    if (pItsData->itsProtocolVersion <= 2) buildResReqV1(pItsData, 5, id, nullptr, pValues, count, pOptions);
    else buildResReqV3(pItsData, 11, id, nullptr, pValues, count, pOptions);
  });
}

void RMVerUpd::delResource(unsigned int objectId, qz_resource_handle_t* pHandle, qz_structured_data_t* pOptions) {
  traceHandle(0x353, pHandle);
  traced(0x353, [&] {
    if (pHandle == nullptr) return;
    RMVerData* d = pItsData;
    RMVuObjectInt* o = getObjectInfo(d, uint32_t(objectId));
    // Checked before any space is taken, so a wrong object id leaves the recording buffer as it
    // was.
    if (o == nullptr || !isClass(o->type) || o->cls.pResTableName == nullptr)
      throw kelvo_rmf::RMInvalidObject("RMVerUpd::delResource", __LINE__, __FILE__);
    RMUpdBufInfo* b = &d->itsUpdBuf;
    uint32_t start = 0;
    // Tells the handler below whether start holds a real offset. If getSpace throws, start is
    // still 0, and restoring it would drop the records already in the buffer.
    bool reserved = false;
    try {
      if (d->itsProtocolVersion <= 2) {
        qz_value_t marker, target;
        marker.val_uint64 = 0;
        marker.val_uint32 = kelvo_rmf::RMUPD_V1_MARKER;
        target.ptr_rsrc_handle = pHandle;
        // sizeOptions and packOptions must get the same extra fields, since lenSd decides where
        // the selection string begins.
        uint32_t lenSd = sizeOptions(pOptions, 2, int(QZ_UINT32), &marker, int(QZ_RSRC_HANDLE_PTR), &target);
        uint16_t half[2];
        memcpy(half, &pHandle->qz_header, sizeof half);
        // The old form has no delete by handle, so the record becomes a row deletion whose
        // selection matches the handle. The text is 77 characters long and fits the 96 bytes.
        char sel[96];
        int n = snprintf(sel, sizeof sel, "ResourceHandle == \"0x%04x 0x%04x 0x%08x 0x%08x 0x%08x 0x%08x\"", half[0],
                         half[1], pHandle->qz_id.qz_id[0], pHandle->qz_id.qz_id[1], pHandle->qz_id.qz_id[2],
                         pHandle->qz_id.qz_id[3]);
        // Room for the text and its terminator, rounded up to four bytes: 77 characters give (77 +
        // 4) & ~3 = 80.
        uint32_t selLen = (uint32_t(n) + 4) & ~3u;
        uint32_t size = 16 + lenSd + selLen;
        getSpace(b, size);
        start = b->update_o;
        reserved = true;
        char* p = b->update_p + start;
        memset(p, 0, size);
        RMUpdHdr h = {size, kelvo_rmf::RMUPD_DEL_ROWS, objectId, lenSd};
        memcpy(p, &h, sizeof h);
        char* q = p + 16;
        packOptions(&q, pOptions, 2, int(QZ_UINT32), &marker, int(QZ_RSRC_HANDLE_PTR), &target);
        memcpy(p + 16 + lenSd, sel, size_t(n) + 1);
        // The offset moves only once the record is complete, so a failure while packing leaves no
        // partial record to be sent.
        b->update_o = start + size;
      } else {
        uint32_t lenSd = sizeOptions(pOptions, 0);
        uint32_t size = 16 + lenSd + 20;
        getSpace(b, size);
        start = b->update_o;
        reserved = true;
        char* p = b->update_p + start;
        memset(p, 0, size);
        RMUpdHdr h = {size, kelvo_rmf::RMUPD_DEL_RESOURCE, objectId, lenSd};
        memcpy(p, &h, sizeof h);
        char* q = p + 16;
        packOptions(&q, pOptions, 0);
        // The handle follows the options as its raw 20 bytes: a 4-byte header and four 4-byte id
        // words.
        memcpy(p + 16 + lenSd, pHandle, 20);
        b->update_o = start + size;
      }
    } catch (...) {
      if (reserved) b->update_o = start;
      throw;
    }
    // Marked last, after the record is in the buffer, so that a failed call doesn't raise the
    // version of an unchanged table.
    markSlot(d, o->cls.resObjNdx);
  });
}

void RMVerUpd::addRow(unsigned int objectId, char** pColumns, qz_value_t** ppValues, qz_data_type_t* pTypes,
                      unsigned int count, qz_structured_data_t* pOptions) {
  traceId(0x35c);
  traced(0x35c, [&] { buildRowReqV1(pItsData, 3, objectId, pColumns, ppValues, pTypes, int(count), pOptions); });
}

void RMVerUpd::setFieldsByKey(unsigned int objectId, qz_value_t key, qz_data_type_t keyType, char** pColumns,
                              qz_value_t** ppValues, qz_data_type_t* pTypes, unsigned int count,
                              qz_structured_data_t* pOptions) {
  traceId(0x362);
  traced(0x362, [&] {
    buildRowReqV1(pItsData, 4, objectId, pColumns, ppValues, pTypes, int(count), pOptions, keyType, &key);
  });
}

void RMVerUpd::setFieldsByIndex(unsigned int objectId, unsigned int index, char** pColumns, qz_value_t** ppValues,
                                qz_data_type_t* pTypes, unsigned int count, qz_structured_data_t* pOptions) {
  traceId(0x365);
  traced(0x365, [&] {
    // An unknown key type and a null key leave the index as the only way the row is addressed.
    buildRowReqV1(pItsData, 5, objectId, pColumns, ppValues, pTypes, int(count), pOptions, QZ_UNKNOWN, nullptr,
                  index);
  });
}

void RMVerUpd::deleteRows(unsigned int objectId, char* pSelect, qz_structured_data_t* pOptions) {
  traceId(0x35f);
  traced(0x35f, [&] {
    RMVerData* d = pItsData;
    RMVuObjectInt* o = getObjectInfo(d, uint32_t(objectId));
    // Narrower than isTable: a local table is refused here as well.
    if (o == nullptr || o->type != kelvo_rmf::RMVU_PERSISTENT_TABLE)
      throw kelvo_rmf::RMInvalidObject("RMVerUpd::deleteRows", __LINE__, __FILE__);
    const char* sel = pSelect != nullptr ? pSelect : "";
    size_t len = strlen(sel);
    // Keeps the rounded length below within 32 bits; a length close to 4 GB would otherwise wrap
    // to a small record.
    if (len > 0xFFFF0000u) throw kelvo_rmf::RMInvalidObject("RMVerUpd::deleteRows", __LINE__, __FILE__);
    RMUpdBufInfo* b = &d->itsUpdBuf;
    uint32_t lenSd = sizeOptions(pOptions, 0);
    // Terminator included and rounded up to four: 7 characters take 8 bytes, 8 characters take 12.
    uint32_t selLen = (uint32_t(len) + 4) & ~3u;
    uint32_t size = 16 + lenSd + selLen;
    getSpace(b, size);
    uint32_t start = b->update_o;
    try {
      char* p = b->update_p + start;
      memset(p, 0, size);
      RMUpdHdr h = {size, kelvo_rmf::RMUPD_DEL_ROWS, objectId, lenSd};
      memcpy(p, &h, sizeof h);
      char* q = p + 16;
      packOptions(&q, pOptions, 0);
      memcpy(p + 16 + lenSd, sel, len + 1);
      b->update_o = start + size;
    } catch (...) {
      b->update_o = start;
      throw;
    }
    markSlot(d, o->table.objNdx);
  });
}

void RMVerUpd::replaceFile(unsigned int objectId, char* pFileName, qz_structured_data_t* pOptions) {
  traceId(0x368);
  traced(0x368, [&] {
    RMVuObjectInt* o = getObjectInfo(pItsData, uint32_t(objectId));
    if (o == nullptr || o->type != kelvo_rmf::RMVU_REP_FILE)
      throw kelvo_rmf::RMInvalidObject("RMVerUpd::replaceFile", __LINE__, __FILE__);
    buildRepFileReq(pItsData, &pItsData->itsUpdBuf, objectId, pFileName, pOptions);
    markSlot(pItsData, o->file.objNdx);
  });
}

void RMVerUpd::replaceTable(unsigned int objectId, char* pTableName, qz_structured_data_t* pOptions) {
  traceId(0x36b);
  traced(0x36b, [&] {
    RMVuObjectInt* o = getObjectInfo(pItsData, uint32_t(objectId));
    // An unknown id is ignored here, while replaceFile and deleteRows throw RMInvalidObject for
    // it.
    if (o == nullptr) return;
    uint32_t before = pItsData->itsUpdBuf.update_o;
    buildRepTableReq(pItsData, &pItsData->itsUpdBuf, objectId, pTableName, pItsData->pItsTree, pOptions);
    // An unmoved offset means the builder added no record, so the slot must not be marked as
    // changed.
    if (pItsData->itsUpdBuf.update_o == before) return;
    uint32_t slot;
    if (isTable(o->type)) slot = o->table.objNdx;
    else if (isClass(o->type))
      slot = (objectId & kelvo_rmf::RMVU_CLASS_TABLE_ID) != 0 ? o->cls.clsObjNdx : o->cls.resObjNdx;
    else return;
    markSlot(pItsData, slot);
  });
}

// --- Handing out and clearing ---------------------------------------------------------------

void RMVerUpd::getUpdates(void** ppBuffer, unsigned int* pLength) {
  traceId(0x336);
  traced(0x336, [&] {
    RMVerData* d = pItsData;
    *ppBuffer = nullptr;
    *pLength = 0;
    // Recorded updates move to the pending pair only when nothing is pending. Until clearUpdates
    // runs, further calls hand out the same pending records, and new recording goes to the other
    // buffer.
    if (d->pItsUpdObjPending->number == 0) {
      std::swap(d->itsUpdBuf, d->itsUpdBufPending);
      std::swap(d->pItsUpdObj, d->pItsUpdObjPending);
      // Recording goes on in the protocol's form.
      d->itsUpdBuf.update_v = d->itsProtocolVersion;
    }
    kelvo_rmf::RMUpdObjs* f = d->pItsUpdObjPending;
    // Nothing recorded: the caller gets a null buffer and length 0, which applyUpdates accepts.
    if (f->number == 0) return;
    const kelvo_rmf::RMCtlFile* ctl = d->pItsCtlFile;
    uint32_t now = uint32_t(time(nullptr));
    std::vector<kelvo_rmf::RMObjectVersion> entries;
    for (uint32_t i = 0; i < d->itsNumCtlObjects; ++i)
      if (f->update_flag[i] != 0) entries.push_back({ctl->objects[i].id, 0, nextVersion(ctl->objects[i].version, now)});
    RMUpdBufInfo* b = &d->itsUpdBufPending;
    // May move the buffer, so the pointer and length are handed out only afterwards. The buffer
    // still belongs to this object and is reused after clearUpdates, so the caller must not free
    // it.
    writeVersions(b, nextVersion(ctl->gbl_version, now), entries);
    *ppBuffer = b->update_p;
    *pLength = reinterpret_cast<RMExtHdr*>(b->update_p)->length;
  });
}

void RMVerUpd::clearUpdates() {
  traceId(0x33a);
  traced(0x33a, [&] {
    RMVerData* d = pItsData;
    // With nothing pending, this call swaps the recorded updates in, so they are the ones
    // discarded. If something was pending, only that goes and newer recordings stay.
    if (d->pItsUpdObjPending->number == 0) {
      void* p;
      unsigned int l;
      getUpdates(&p, &l);
    }
    RMUpdBufInfo* b = &d->itsUpdBufPending;
    if (b->update_p != nullptr) {
      // Back to just after the header, which is kept so that the buffer can be recorded into again
      // after the next swap.
      b->update_o = headerSize(b->update_p);
      setLength(b->update_p, b->update_o);
      b->update_v = d->itsProtocolVersion;
      if (b->update_l > 32768) {
        // Gives back the memory of an unusually large update. If realloc fails the old block is
        // still valid and is kept at its full size.
        auto* p = static_cast<char*>(realloc(b->update_p, 32768));
        if (p != nullptr) {
          b->update_p = p;
          b->update_l = 32768;
        }
      }
    }
    kelvo_rmf::RMUpdObjs* f = d->pItsUpdObjPending;
    f->number = 0;
    memset(f->update_flag, 0, d->itsNumCtlObjects);
  });
}

// --- Phase one ------------------------------------------------------------------------------

void RMVerUpd::applyUpdates(void* pBuffer) { applyUpdates(pBuffer, 0); }

void RMVerUpd::applyUpdates(void* pBuffer, int merge) {
  uint32_t room = 0;
  if (pBuffer != nullptr) {
    // This node's own buffer: its header tells how long it is.
    const auto* h = static_cast<const RMExtHdr*>(pBuffer);
    bool foreign = (h->content_flags & kelvo_rmf::RMUPD_LITTLE_ENDIAN) !=
                   (kelvo_rmf::RMIsLittleEndian() ? kelvo_rmf::RMUPD_LITTLE_ENDIAN : 0);
    // The header is still in the sender's byte order here, so the length is swapped by hand;
    // swapUpdByteOrder converts it later. This length becomes the bound of every later check, so
    // it must not exceed the real buffer. A caller that knows the byte count passes it to the
    // three-argument form.
    room = h->version > 1 && foreign ? plat::swap32(h->len_v2) : h->length;
  }
  applyUpdates(pBuffer, room, merge);
}

void RMVerUpd::applyUpdates(void* pBuffer, uint32_t bufLen, int merge) {
  traceId(0x32e);
  if (pBuffer == nullptr) {
    traceId(0x32f);
    return;
  }
  RMVerData* d = pItsData;
  try {
    auto* buf = static_cast<char*>(pBuffer);
    auto* h = reinterpret_cast<RMExtHdr*>(buf);
    // At most one buffer is applied at a time: what an earlier one left
    // pending is undone first, so none of it reaches this commit.
    if (d->pItsUnpkdUpdHead != nullptr || d->itsAppliedVersion != 0) rollBack(this, d, true);
    // Conversion and check stop at bufLen: a header that declares more
    // than that is refused before anything past it is read.
    int rc = swapUpdByteOrder(d, pBuffer, bufLen);
    if (rc != 0) {
      // The nonzero result of the conversion is traced as the offset of the refused record.
      traceBadRecord(uint32_t(rc), pBuffer);
      badBuffer(__LINE__);
    }
    checkUpdBuffer(pBuffer, bufLen);
    d->pItsCurUpdBuf = pBuffer;
    uint32_t length = h->length;
    uint32_t first = h->version == 1 ? 8 : 16;
    // First pass: the versions record gives the applied versions.
    const char* versions = nullptr;
    uint32_t versionsLen = 0;
    for (uint32_t off = first; off < length;) {
      RMUpdHdr rec;
      memcpy(&rec, buf + off, sizeof rec);
      // A zero step would keep the loop on this record for ever.
      if (rec.next_o == 0) {
        traceBadRecord(off, pBuffer);
        badBuffer(__LINE__);
      }
      if (rec.type == kelvo_rmf::RMUPD_VERSIONS) {
        versions = buf + off;
        versionsLen = rec.next_o;
        // Mode 1 sets the slot versions only. The global version waits until the records are
        // applied, because commitUpdates takes a nonzero one as ready to commit.
        if (!applyNewVersions(this, versions, versionsLen, 1, h->version)) {
          traceBadRecord(off, pBuffer);
          badBuffer(__LINE__);
        }
        break;
      }
      off += rec.next_o;
    }
    // Second pass: every record unpacked and checked against its object
    // and the columns of its table, then applied in buffer order.
    unpackBuffer(d, pBuffer, length);
    // Finds a record of the wrong type before the first handler has changed anything.
    checkUpdates(d->pItsUnpkdUpdHead);
    for (UnpackedUpdate* u = d->pItsUnpkdUpdHead; u != nullptr; u = u->pNext) {
      // Records without an object on this node are skipped; the versions record has been read by
      // the first pass.
      if (u->type == kelvo_rmf::RMUPD_VERSIONS || u->pObjInfo == nullptr) continue;
      applyUpdate(this, u, merge);
      // Set only after applyUpdate returns; rollBack runs the abort handler for exactly the
      // records with this bit.
      u->flags |= 1;
    }
    if (versions != nullptr) applyNewVersions(this, versions, versionsLen, 0, h->version);
    // Comes after all records, so each changed table gets its pending changes applied once, under
    // its new version, however many records touched it.
    for (uint32_t i = 0; i < d->itsNumObjects; ++i)
      for (const ObjTable& t : tablesOf(d->pItsObjects[i]))
        if (d->pItsAppliedInfo[t.slot].changed) t.table->applyChanges(d->pItsAppliedInfo[t.slot].version);
  } catch (...) {
    // Leaves the node idle, with files and tables as they were before the call as far as they can
    // be undone.
    rollBack(this, d, true);
    traceError(0x330);
    throw;
  }
  traceId(0x32f);
}

// --- Phase two ------------------------------------------------------------------------------

void RMVerUpd::commitUpdates(void*) {
  // The buffer argument isn't read: what is committed is the state that applyUpdates left in this
  // object.
  RMVerUpdWrLockForVU guard(this);
  traceId(0x332);
  RMVerData* d = pItsData;
  std::exception_ptr failure;
  auto keep = [&] {
    if (!failure) failure = std::current_exception();
  };
  try {
    if (d->itsAppliedVersion == 0) {
      // Nothing to commit; what a buffer without versions left pending is
      // undone so that no later commit takes it.
      if (d->pItsUnpkdUpdHead != nullptr) rollBack(this, d, true);
    } else {
      // Past this point every slot and handler runs; the first failure is
      // reported at the end. A slot that fails keeps its committed
      // version, and then so does the set.
      bool allSlots = true;
      for (uint32_t i = 0; i < d->itsNumCtlObjects; ++i) {
        RMAppliedInfo& a = d->pItsAppliedInfo[i];
        // Only slots named by the versions record of the applied buffer are flagged as changed.
        if (!a.changed || a.pObjectInfo == nullptr) continue;
        try {
          if (a.pObjectInfo->type == kelvo_rmf::RMVU_REP_FILE) {
            std::string path = slotPath(d, i);
            std::string tmp = path + ".tmp";
            // The new content replaces the old file in one step, so a reader sees one or the other
            // and never a part.
            if (rename(tmp.c_str(), path.c_str()) != 0)
              throw kelvo_rmf::RMOperError("RMVerUpd::commitUpdates", __LINE__, __FILE__, "rename", errno);
          } else if (RMBaseTable* t = slotTable(d, i)) {
            t->commitChanges();
          }
          // Reached only when the rename or table commit succeeded, so a failed slot still shows
          // its old version and bldChanges on a peer can find it outdated.
          d->pItsCtlFile->objects[i].version = a.version;
        } catch (...) {
          keep();
          allSlots = false;
          // What a failed commit left (pending, or lost to the storage) is
          // discarded, so that the next update starts on the committed table.
          if (a.pObjectInfo->type != kelvo_rmf::RMVU_REP_FILE) {
            if (RMBaseTable* t = slotTable(d, i)) {
              try {
                t->abortChanges();
              } catch (...) {
                keep();
              }
            }
          }
        }
      }
      // bldChanges answers an equal global version with no changes at all. Raising it after a
      // failed slot would hide that slot from catch-up.
      if (allSlots) d->pItsCtlFile->gbl_version = d->itsAppliedVersion;
      if (d->itsCtlFd != -1) {
        try {
          // Written after files and tables are committed, so the stored versions don't run ahead
          // of the data. A failure is kept for the end, as the slots can't be taken back.
          writeControlFile(d);
        } catch (...) {
          keep();
        }
      }
      // The commit handlers run once the new versions are in place; each update is freed right
      // after its handler.
      drainUpdates(d, [&](UnpackedUpdate* u) {
        if (u->type == kelvo_rmf::RMUPD_VERSIONS || u->pObjInfo == nullptr) return;
        try {
          commitUpdate(this, u);
        } catch (...) {
          keep();
        }
      });
      // The change lists go out last, after the handlers, and need the changed flags that
      // resetApplied clears below.
      for (uint32_t i = 0; i < d->itsNumCtlObjects; ++i) {
        if (!d->pItsAppliedInfo[i].changed) continue;
        if (RMBaseTable* t = slotTable(d, i)) {
          try {
            t->deliverChangeList(0);
          } catch (...) {
            keep();
          }
        }
      }
    }
  } catch (...) {
    keep();
  }
  // Runs on success and failure alike, so the object is idle before the failure is rethrown.
  freeList(d);
  resetApplied(d);
  d->pItsCurUpdBuf = nullptr;
  if (failure) {
    traceError(0x334);
    std::rethrow_exception(failure);
  }
  traceId(0x333);
}

void RMVerUpd::abortUpdates() {
  traceId(0x32a);
  RMVerData* d = pItsData;
  try {
    rollBack(this, d, true);
  } catch (...) {
    // rollBack normally resets this state before it rethrows, but an allocation failure inside it
    // can leave earlier; repeating the reset covers that case.
    freeList(d);
    resetApplied(d);
    d->pItsCurUpdBuf = nullptr;
    traceError(0x32c);
    throw;
  }
  traceId(0x32b);
}

// --- The local cycle ------------------------------------------------------------------------

void RMVerUpd::doUpdates(char*) {
  RMVerUpdLock guard(this);
  traceId(0x33e);
  kelvo_rmf::RMTree* tree = pItsData->pItsTree;
  bool mounted = false;
  try {
    void* buf = nullptr;
    unsigned int len = 0;
    // With nothing recorded buf stays null: applyUpdates returns at once and the tree is still
    // mounted and unmounted.
    getUpdates(&buf, &len);
    tree->mountTree();
    mounted = true;
    applyUpdates(buf);
    commitUpdates(buf);
    // Cleared before the call, so that an unmount that throws isn't tried a second time in the
    // handler. bldChanges does the same.
    mounted = false;
    tree->unmountTree();
    clearUpdates();
  } catch (...) {
    if (mounted) {
      try {
        tree->unmountTree();
      } catch (...) {
      }
    }
    try {
      // The recorded updates are dropped on failure too, so a bad one doesn't fail each later
      // cycle. An error from here is swallowed to keep the first exception.
      clearUpdates();
    } catch (...) {
    }
    traceError(0x340);
    throw;
  }
  traceId(0x33f);
}

// --- Catch-up -------------------------------------------------------------------------------

void RMVerUpd::bldChanges(void* pVersionMsg, void** ppBuffer, unsigned int* pLength) {
  traceId(0x34c);
  RMVerData* d = pItsData;
  *ppBuffer = nullptr;
  *pLength = 0;
  // A buffer of its own, so catch-up doesn't disturb updates being recorded or pending.
  RMUpdBufInfo nb{nullptr, 0, 0, d->itsProtocolVersion};
  bool mounted = false;
  try {
    const kelvo_rmf::RMCtlFile* ctl = d->pItsCtlFile;
    std::vector<uint32_t> outdated;  // slots, in message or slot order
    if (pVersionMsg != nullptr) {
      auto* m = static_cast<char*>(pVersionMsg);
      auto* h = reinterpret_cast<RMExtHdr*>(m);
      bool foreign = (h->content_flags & kelvo_rmf::RMUPD_LITTLE_ENDIAN) !=
                     (kelvo_rmf::RMIsLittleEndian() ? kelvo_rmf::RMUPD_LITTLE_ENDIAN : 0);
      uint32_t room = h->version > 1 && foreign ? plat::swap32(h->len_v2) : h->length;
      // Converts the message in place, so the caller's copy is changed when it came in the other
      // byte order.
      swapVerMsgByteOrder(static_cast<kelvo_rmf::RMVersionInfo*>(pVersionMsg), room);
      bool v1 = h->version == 1;
      // Where the entries begin: after the 8-byte header, global version and count in version 1,
      // or after the 16-byte header and its fields in later ones.
      uint32_t head = v1 ? 24 : 32;
      if (h->length < head) throw kelvo_rmf::RMInternalError("RMVerUpd::bldChanges", __LINE__, __FILE__, kMsgBadUpdate);
      uint64_t gbl;
      uint32_t count;
      memcpy(&gbl, m + (v1 ? 8 : 16), 8);
      memcpy(&count, m + (v1 ? 16 : 28), 4);
      // Dividing the room avoids the overflow that count * 16 could have. A later-version message
      // of 64 bytes allows (64 - 32) / 16 = 2 entries.
      if (count > (h->length - head) / 16)
        throw kelvo_rmf::RMInternalError("RMVerUpd::bldChanges", __LINE__, __FILE__, kMsgBadUpdate);
      if (gbl == ctl->gbl_version) {
        traceId(0x34d);
        return;
      }
      if (gbl > ctl->gbl_version)
        kelvo_rmf::RMExceptionMsg("RMVerUpd::bldChanges", __LINE__, __FILE__, 0x18032, kMsgPeerAhead);
      for (uint32_t i = 0; i < count; ++i) {
        uint32_t id;
        uint64_t ver;
        memcpy(&id, m + head + 16 * i, 4);
        memcpy(&ver, m + head + 16 * i + 8, 8);
        int slot = findObjectIndex(d, id);
        // An id unknown here can't be supplied, and a slot as new as ours needs nothing.
        if (slot < 0 || ver >= ctl->objects[slot].version) continue;
        bool listed = false;
        // An id repeated in the message must not put the same object into the buffer twice.
        for (uint32_t s : outdated) listed = listed || s == uint32_t(slot);
        if (!listed) outdated.push_back(uint32_t(slot));
      }
    } else {
      // Without a version message the other side is taken to have nothing, so each slot is sent.
      for (uint32_t i = 0; i < d->itsNumCtlObjects; ++i) outdated.push_back(i);
    }
    // The global versions can differ with no listed slot behind; the caller then gets a null
    // buffer, as for equal versions.
    if (outdated.empty()) {
      traceId(0x34d);
      return;
    }
    if (d->itsCtlFd != -1) {
      d->pItsTree->mountTree();
      mounted = true;
    }
    getSpace(&nb, 32);
    std::vector<kelvo_rmf::RMObjectVersion> entries;
    for (uint32_t slot : outdated) {
      const kelvo_rmf::RMCtlObject& e = ctl->objects[slot];
      RMVuObjectInt* o = d->pItsAppliedInfo[slot].pObjectInfo;
      // Skipped before its version is listed, so the versions record names only slots that the
      // buffer has content for.
      if (o == nullptr) continue;
      entries.push_back({e.id, 0, e.version});
      // For a persistent table the name loses its first 7 characters: "/Server/a/b" becomes
      // "/a/b". Files are read by the full path.
      const char* path = slotPath(d, slot);
      // Persistent tables are listed under the "/Server" prefix.
      const char* name = e.type == kelvo_rmf::RMVU_PERSISTENT_TABLE && strlen(path) > 7 ? path + 7 : path;
      if (o->type == kelvo_rmf::RMVU_REP_FILE) buildRepFileReq(d, &nb, e.id, path, nullptr);
      else if (isTable(o->type)) buildRepTableReq(d, &nb, e.id, name, d->pItsTree, nullptr);
      else if (d->itsProtocolVersion >= 3) buildRepClassReq(d, &nb, e.id, d->pItsTree, nullptr);
      else buildRepTableReq(d, &nb, e.id, name, d->pItsTree, nullptr);
    }
    // Carries the committed versions as they are, unlike getUpdates, which sends the next ones:
    // the receiver is to reach this node's state, not a new one. It comes last because its entries
    // are complete only after the loop.
    writeVersions(&nb, ctl->gbl_version, entries);
    if (mounted) {
      mounted = false;
      d->pItsTree->unmountTree();
    }
  } catch (...) {
    // Until success the buffer belongs to this method. Afterwards the caller holds the only
    // pointer to it and must release it with free.
    free(nb.update_p);
    if (mounted) {
      try {
        d->pItsTree->unmountTree();
      } catch (...) {
      }
    }
    traceError(0x34e);
    throw;
  }
  *ppBuffer = nb.update_p;
  *pLength = reinterpret_cast<RMExtHdr*>(nb.update_p)->length;
  traceId(0x34d);
}

}  // namespace RMF_NS
