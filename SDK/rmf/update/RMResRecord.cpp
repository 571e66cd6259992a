/*
 * Forwards resource adds, changes and deletes to a versioned update object, and reads the same
 * buffer back to find the node list still pending for a resource. Records are chained by their
 * lengths and walked from the oldest to the newest, so a later one overrides what an earlier one
 * said. pendingNodeIds does the walk and decodes the newer record form itself, while version-1
 * records go through pendingV1. Lists are returned as malloc copies, independent of the buffer and
 * of the unpacked values.
 */
#include "update/RMResRecord.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "errors/RMExceptions.h"
#include "update/RMUpdFormat.h"
#include "update/RMUpdRecords.h"
#include "update/RMVerUpd.h"

namespace RMF_NS {

namespace {

// Offset of the first record of a buffer that has its header.
uint32_t firstRecord(const kelvo_rmf::RMUpdBufInfo& b) {
  // Reads the header, so update_p must not be null; both callers check that first.
  const auto* h = reinterpret_cast<const kelvo_rmf::RMExtHdr*>(b.update_p);
  return h->version == 1 ? 8 : 16;
}

// Compares raw bytes, so the handle inside a record needs no particular alignment.
bool sameHandle(const void* a, const qz_resource_handle_t* b) { return memcmp(a, b, sizeof *b) == 0; }

// A version-1 record of the resource: 1 with its "NodeIDs" copied into
// *ppBest (replacing what was there), 2 when it deletes the resource, 0
// when it is of another resource or holds no "NodeIDs".
int pendingV1(RMVerData* d, kelvo_rmf::RMUpdHdr* rec, const qz_resource_handle_t* pRH, int32_t nodeIdsId,
              qz_array_t** ppBest) {
  UnpackedUpdate* u = nullptr;
  unpackCommon(nullptr, rec, &u);
  if (u == nullptr) return 0;
  int result = 0;
  try {
    // The object info is needed only to unpack values: without it a new or change record is passed
    // over, but a delete still counts.
    u->pObjInfo = getObjectInfo(d, rec->id);
    const bool del = u->type == kelvo_rmf::RMUPD_V1_DEL_RESOURCE;
    const bool chg = u->type == kelvo_rmf::RMUPD_V1_NEW_RESOURCE || u->type == kelvo_rmf::RMUPD_V1_CHG_RESOURCE;
    if ((del || chg) && u->chgResource.pRH != nullptr && sameHandle(u->chgResource.pRH, pRH)) {
      if (del) {
        free(*ppBest);
        *ppBest = nullptr;
        result = 2;
      } else if (u->pObjInfo != nullptr) {
        // The handle is already known from the common part, so the values are unpacked only for a
        // record of the right resource.
        unpackAttrValuesV1(u, rec, 0);
        for (uint32_t i = 0; i < u->chgResource.numAttrs; ++i) {
          const rm_attribute_value_t& a = u->chgResource.pAttrs[i];
          if (a.rm_attribute_id != nodeIdsId || a.rm_data_type != QZ_UINT64_ARRAY) continue;
          qz_array_t* copy = nullptr;
          // A null array leaves copy null but still counts as a recorded value, with result 1.
          if (a.rm_value.ptr_array != nullptr) {
            uint32_t k = a.rm_value.ptr_array->element_count;
            // Room for at least one element even when the list is empty. With k = 3 three elements
            // are allocated and copied; with k = 0 one is allocated and only the part before the
            // elements is copied.
            size_t sz = offsetof(qz_array_t, elements) + sizeof(qz_value_t) * (k > 0 ? k : 1);
            copy = static_cast<qz_array_t*>(malloc(sz));
            if (copy == nullptr) throw kelvo_rmf::RMOperError("pendingNodeIds", __LINE__, __FILE__, "malloc", errno);
            memcpy(copy, a.rm_value.ptr_array, offsetof(qz_array_t, elements) + sizeof(qz_value_t) * k);
          }
          // The older list is dropped only once the new copy exists, so a failed malloc leaves
          // *ppBest as it was.
          free(*ppBest);
          *ppBest = copy;
          result = 1;
        }
      }
    }
  } catch (...) {
    u->pNext = nullptr;
    freeUnpackedUpdates(u);
    throw;
  }
  // Unlinked first, so that only this update is freed.
  u->pNext = nullptr;
  freeUnpackedUpdates(u);
  return result;
}

}  // namespace

void recAddResource(RMVerUpd* v, uint32_t objectId, const qz_resource_handle_t* pRH,
                    const rm_attribute_value_t* pAttrs, uint32_t count, const qz_structured_data_t* pOptions) {
  // The update object's methods take non-const pointers; the casts here and in the two functions
  // below keep the callers' side const.
  v->addResource(objectId, const_cast<qz_resource_handle_t*>(pRH), const_cast<rm_attribute_value_t*>(pAttrs), count,
                 const_cast<qz_structured_data_t*>(pOptions));
}

void recChgResource(RMVerUpd* v, uint32_t objectId, const qz_resource_handle_t* pRH,
                    const rm_attribute_value_t* pAttrs, uint32_t count, const qz_structured_data_t* pOptions) {
  v->chgResource(objectId, const_cast<qz_resource_handle_t*>(pRH), const_cast<rm_attribute_value_t*>(pAttrs), count,
                 const_cast<qz_structured_data_t*>(pOptions));
}

void recDelResource(RMVerUpd* v, uint32_t objectId, const qz_resource_handle_t* pRH,
                    const qz_structured_data_t* pOptions) {
  v->delResource(objectId, const_cast<qz_resource_handle_t*>(pRH), const_cast<qz_structured_data_t*>(pOptions));
}

uint32_t recordedEnd(RMVerUpd* v) {
  const kelvo_rmf::RMUpdBufInfo& b = v->getData()->itsUpdBuf;
  // A buffer with only its header counts as empty. In the 16-byte form, update_o = 16 gives 0, and
  // after one 40-byte record the result is 56.
  if (b.update_p == nullptr || b.update_o <= firstRecord(b)) return 0;
  return b.update_o;
}

void clearResUpdates(RMVerUpd* v) { v->clearUpdates(); }

int pendingNodeIds(RMVerUpd* v, uint32_t objectId, const qz_resource_handle_t* pRH, int32_t nodeIdsId,
                   qz_array_t** ppArray, int* pDeleted) {
  *ppArray = nullptr;
  *pDeleted = 0;
  RMVerData* d = v->getData();
  const kelvo_rmf::RMUpdBufInfo& b = d->itsUpdBuf;
  // A negative nodeIdsId matches no attribute, so the answer is "none" with both outputs already
  // cleared.
  if (b.update_p == nullptr || nodeIdsId < 0) return 0;
  const bool v1 = firstRecord(b) == 8;
  // The newest matching record wins: walk them all and keep the last.
  int found = 0;
  qz_array_t* best = nullptr;
  // Takes ownership of a, which may be null. It also clears *pDeleted, since a value recorded
  // after a delete means that the resource exists again.
  auto take = [&](qz_array_t* a) {
    free(best);
    best = a;
    found = 1;
    *pDeleted = 0;
  };
  try {
    for (uint32_t off = firstRecord(b); off + 16 <= b.update_o;) {
      kelvo_rmf::RMUpdHdr h;
      memcpy(&h, b.update_p + off, sizeof h);
      // A length below 16 could not cover its own header, and 0 would keep the loop on the spot; a
      // length beyond the recorded end would read past it. The walk stops there and keeps what it
      // has found.
      if (h.next_o < 16 || h.next_o > b.update_o - off) break;
      char* rec = b.update_p + off;
      char* end = rec + h.next_o;
      char* p = rec + 16 + h.len_sd;
      // Advanced before the checks below, so that each continue moves on to the next record.
      off += h.next_o;
      if (h.id != objectId || p > end) continue;
      if (v1) {
        // Row records naming their resource through the options.
        int r = pendingV1(d, reinterpret_cast<kelvo_rmf::RMUpdHdr*>(rec), pRH, nodeIdsId, &best);
        // pendingV1 has already updated best, so only the flags are set here; a result of 0 leaves
        // everything as it was.
        if (r == 1) {
          found = 1;
          *pDeleted = 0;
        } else if (r == 2) {
          found = 0;
          *pDeleted = 1;
        }
        continue;
      }
      if (h.type == kelvo_rmf::RMUPD_DEL_RESOURCE) {
        if (end - p >= 20 && sameHandle(p, pRH)) {
          free(best);
          best = nullptr;
          found = 0;
          *pDeleted = 1;
        }
        continue;
      }
      if (h.type != kelvo_rmf::RMUPD_NEW_RESOURCE && h.type != kelvo_rmf::RMUPD_CHG_RESOURCE) continue;
      if (end - p < 4) continue;
      uint16_t ah[2];
      memcpy(ah, p, 4);
      p += 4;
      uint32_t n = ah[1];
      // After the count come n id and type pairs of 4 bytes, a 4-byte word and the 20-byte handle.
      // For n = 3 that makes 12 + 24 = 36 bytes.
      if (uint64_t(end - p) < 4ull * n + 24) continue;
      std::vector<qz_data_type_t> types(n);
      int32_t at = -1;
      for (uint32_t i = 0; i < n; ++i) {
        uint16_t a[2];
        memcpy(a, p + 4 * i, 4);
        // The types of all attributes are kept, because the values are packed one after another
        // and can only be stepped through by type.
        types[i] = qz_data_type_t(a[1]);
        if (a[0] == uint32_t(nodeIdsId)) at = int32_t(i);
      }
      p += 4 * n;
      // A change that does not mention the attribute leaves the list found earlier in force.
      if (!sameHandle(p + 4, pRH) || at < 0) continue;
      p += 24;
      std::vector<qz_value_t> vals(n);
      unpackValues(&p, end, vals.data(), types.data(), n);
      qz_array_t* copy = nullptr;
      const qz_array_t* a = vals[size_t(at)].ptr_array;
      if (a != nullptr && (types[size_t(at)] == QZ_UINT64_ARRAY)) {
        size_t sz = offsetof(qz_array_t, elements) + sizeof(qz_value_t) * (a->element_count > 0 ? a->element_count : 1);
        copy = static_cast<qz_array_t*>(malloc(sz));
        if (copy == nullptr) {
          freeUnpackedValues(vals.data(), types.data(), n);
          free(best);
          throw kelvo_rmf::RMOperError("pendingNodeIds", __LINE__, __FILE__, "malloc", errno);
        }
        memcpy(copy, a, offsetof(qz_array_t, elements) + sizeof(qz_value_t) * a->element_count);
      }
      // The copy had to be made first, because this releases the array that a points to.
      freeUnpackedValues(vals.data(), types.data(), n);
      take(copy);
    }
  } catch (...) {
    free(best);
    throw;
  }
  *ppArray = best;
  return found;
}

}  // namespace RMF_NS
