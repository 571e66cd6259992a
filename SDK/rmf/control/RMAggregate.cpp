/*
 * Works out new node lists for aggregate resources and records them as pending changes in the
 * versioned update object. Adding a node and rebuilding a list both look first for a list already
 * pending in the buffer, and turn to the resource table only when there is none and the aggregate
 * is not being deleted. A separate linked list groups removed constituents by aggregate, in the
 * form that the rebuild takes as its removed handles. Temporary arrays belong to the functions
 * here and are freed after the change is recorded or when an exception passes.
 */
#include "control/RMAggregate.h"

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "errors/RMExceptions.h"
#include "control/RMRccp.h"
#include "update/RMResRecord.h"
#include "registry/RMTable.h"
#include "registry/RMTree.h"
#include "update/RMVerUpd.h"
#include "qz_cu_api.h"
#include "qz_cu_rsrc.h"

namespace RMF_NS {

namespace {

// Copies the bytes into the handle type that the cu_ functions take, so the two types must share
// one layout.
ct_resource_handle_t ct(const qz_resource_handle_t* h) {
  ct_resource_handle_t c;
  memcpy(&c, h, sizeof c);
  return c;
}

// Room is never below one element: n = 0 and n = 1 give the same size.
size_t arraySize(uint32_t n) { return offsetof(qz_array_t, elements) + sizeof(qz_value_t) * (n > 0 ? n : 1); }

// The block comes back zeroed, so element_count starts at 0 and must be raised as elements are
// filled in.
qz_array_t* newArray(uint32_t room, const char* routine) {
  auto* a = static_cast<qz_array_t*>(calloc(1, arraySize(room)));
  if (a == nullptr) throw kelvo_rmf::RMOperError(routine, __LINE__, __FILE__, "malloc", errno);
  return a;
}

// A null list counts as empty. The search is linear and looks only at the elements counted so far,
// so it also works on an array still being filled.
bool holds(const qz_array_t* a, uint64_t node) {
  if (a == nullptr) return false;
  for (uint32_t i = 0; i < a->element_count; ++i)
    if (a->elements[i].val_uint64 == node) return true;
  return false;
}

// Frees a block when it goes out of scope.
struct FreeGuard {
  void* p;
  ~FreeGuard() { free(p); }
};

// The array stays the caller's, and the callers free it once this returns.
void recordList(RMRccp* r, const qz_resource_handle_t* pAggregate, qz_data_type_t type, qz_array_t* a) {
  rm_attribute_value_t v{};
  v.rm_attribute_id = r->getData()->itsNodeIDsId;
  v.rm_data_type = type;
  v.rm_value.ptr_array = a;
  recChgResource(r->getVerUpd(), r->getObjectId(), pAggregate, &v, 1, nullptr);
}

}  // namespace

void addNodeIdToAggregate(RMRccp* r, const qz_resource_handle_t* pAggregate, uint64_t nodeId) {
  const char* routine = "addNodeIdToAggregate";
  RMRccpData* d = r->getData();
  qz_array_t* old = nullptr;
  int deleted = 0;
  // A result of 0 means that no list is pending; only then does the deleted flag decide whether to
  // read the table.
  if (pendingNodeIds(r->getVerUpd(), r->getObjectId(), pAggregate, d->itsNodeIDsId, &old, &deleted) == 0) {
    if (deleted) return;  // the aggregate goes with this buffer
    qz_value_t key, v{};
    key.ptr_rsrc_handle = const_cast<qz_resource_handle_t*>(pAggregate);
    // The array read from the table is released here through gOld. If no value is set, v stays
    // zeroed and the old list counts as empty.
    r->getResourceTable()->getFieldByKey(key, d->pItsClassDef->pPersResAttrs[d->itsNodeIDsId].pName, &v);
    old = v.ptr_array;
  }
  FreeGuard gOld{old};
  // Nothing is recorded for a node already listed, which keeps duplicates out of the list.
  if (holds(old, nodeId)) return;
  uint32_t n = old != nullptr ? old->element_count : 0;
  // With nodes 1 and 4 listed and node 7 added, n is 2, the new array has room for 3 and ends as
  // 1, 4, 7.
  qz_array_t* a = newArray(n + 1, routine);
  FreeGuard gNew{a};
  for (uint32_t i = 0; i < n; ++i) a->elements[i] = old->elements[i];
  a->elements[n].val_uint64 = nodeId;
  a->element_count = n + 1;
  recordList(r, pAggregate, QZ_UINT64_ARRAY, a);
}

void rebuildNodeIdList(RMRccp* r, const qz_resource_handle_t* pAggregate, qz_resource_handle_t** ppRemoved,
                       uint32_t numRemoved) {
  const char* routine = "rebuildNodeIdList";
  RMRccpData* d = r->getData();
  qz_data_type_t type = d->pItsClassDef->pPersResAttrs[d->itsNodeIDsId].dataType;
  // Compares whole handles, so in the table path another constituent on the same node still keeps
  // that node listed.
  auto removed = [&](const qz_resource_handle_t* h) {
    for (uint32_t i = 0; i < numRemoved; ++i)
      if (cu_rsrcs_are_same_1(ct(h), ct(ppRemoved[i]))) return true;
    return false;
  };

  qz_array_t* pending = nullptr;
  int deleted = 0;
  if (pendingNodeIds(r->getVerUpd(), r->getObjectId(), pAggregate, d->itsNodeIDsId, &pending, &deleted) != 0) {
    // Start from what this buffer already holds for the aggregate.
    FreeGuard gPending{pending};
    uint32_t n = pending != nullptr ? pending->element_count : 0;
    // The result is a subset of the pending list, so n elements are enough.
    qz_array_t* a = newArray(n, routine);
    FreeGuard gNew{a};
    for (uint32_t i = 0; i < n; ++i) {
      uint64_t node = pending->elements[i].val_uint64;
      bool gone = false;
      // The pending list holds node numbers, not handles, so a removed constituent is matched by
      // its node. Pending 1, 2, 3 with a removed handle on node 2 gives 1, 3.
      for (uint32_t k = 0; k < numRemoved && !gone; ++k) gone = cu_get_resource_node_id_1(ct(ppRemoved[k])) == node;
      if (!gone && !holds(a, node)) a->elements[a->element_count++].val_uint64 = node;
    }
    recordList(r, pAggregate, type, a);
    return;
  }
  if (deleted) return;

  kelvo_rmf::RMBaseTable* table = r->getResourceTable();
  const char* cols[] = {"ResourceHandle"};
  kelvo_rmf::RMBaseTable* sel = table->select(cols, 1, "AggregateResource == $RH", pAggregate);
  kelvo_rmf::RMTableMetadata* meta = nullptr;
  qz_array_t* a = nullptr;
  try {
    meta = sel->getMetadata(0);
    // No metadata is treated as no rows, and an empty list is then recorded.
    int32_t rows = meta != nullptr ? meta->number_of_rows : 0;
    a = newArray(uint32_t(rows > 0 ? rows : 1), routine);
    for (int32_t i = 0; i < rows; ++i) {
      qz_value_t v{};
      sel->getFieldByIndex(i, "ResourceHandle", &v);
      // Frees the handle at the end of each pass, including the passes that skip the row.
      FreeGuard gRH{v.ptr_rsrc_handle};
      if (v.ptr_rsrc_handle == nullptr || removed(v.ptr_rsrc_handle)) continue;
      uint64_t node = cu_get_resource_node_id_1(ct(v.ptr_rsrc_handle));
      if (!holds(a, node)) a->elements[a->element_count++].val_uint64 = node;
    }
    recordList(r, pAggregate, type, a);
  } catch (...) {
    // The selection is an open table and must be closed on this path as well; a is still null if
    // the failure came before its allocation.
    free(a);
    sel->freeMetadata(meta);
    sel->getTree()->closeTable(sel);
    throw;
  }
  free(a);
  sel->freeMetadata(meta);
  sel->getTree()->closeTable(sel);
}

void addRHToAggregateList(AggListEntry** ppList, const qz_resource_handle_t* pAggregate,
                          qz_resource_handle_t* pRemoved) {
  const char* routine = "addRHToAggregateList";
  // Counts from the start of the handle array, so the one element declared in the type is not
  // added twice.
  auto entrySize = [](uint32_t room) { return offsetof(AggListEntry, pHandles) + sizeof(void*) * room; };
  // Walks the links rather than the entries, so that when realloc moves a block, the link that led
  // to it, be it the list head or a pNext, can be updated.
  for (AggListEntry** pp = ppList; *pp != nullptr; pp = &(*pp)->pNext) {
    AggListEntry* e = *pp;
    if (memcmp(&e->aggregateRH, pAggregate, sizeof *pAggregate) != 0) continue;
    if (e->numHandles == e->maxHandles) {
      // The capacity is 16 bits wide: 0x8000 is the largest doubling from 8 that fits, and the
      // next would be 0x10000.
      if (e->maxHandles >= 0x8000) throw kelvo_rmf::RMOperError(routine, __LINE__, __FILE__, "realloc", ENOMEM);
      uint32_t room = 2u * e->maxHandles;
      auto* g = static_cast<AggListEntry*>(realloc(e, entrySize(room)));
      // A failed realloc leaves the old block in place and still linked, so the list remains
      // usable.
      if (g == nullptr) throw kelvo_rmf::RMOperError(routine, __LINE__, __FILE__, "realloc", errno);
      g->maxHandles = uint16_t(room);
      *pp = e = g;
    }
    // Only the pointer is kept, so the handle must outlive the list.
    e->pHandles[e->numHandles++] = pRemoved;
    return;
  }
  auto* e = static_cast<AggListEntry*>(malloc(entrySize(RMAGG_FIRST_ROOM)));
  if (e == nullptr) throw kelvo_rmf::RMOperError(routine, __LINE__, __FILE__, "malloc", errno);
  memcpy(&e->aggregateRH, pAggregate, sizeof *pAggregate);
  e->numHandles = 1;
  e->maxHandles = RMAGG_FIRST_ROOM;
  e->pHandles[0] = pRemoved;
  e->pNext = *ppList;
  *ppList = e;
}

// Frees the entries but not the handles they point to. The head ends as null, so a second call
// does nothing.
void freeAggregateList(AggListEntry** ppList) {
  while (*ppList != nullptr) {
    AggListEntry* e = *ppList;
    *ppList = e->pNext;
    free(e);
  }
}

}  // namespace RMF_NS
