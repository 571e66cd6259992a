// Setting persistent attribute values of a resource.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "control/RMAggregate.h"
#include "control/RMClasses.h"
#include "errors/RMErrors.h"
#include "errors/RMExceptions.h"
#include "control/RMRccp.h"
#include "control/RMRccpBatch.h"
#include "control/RMRcp.h"
#include "control/RMRcpTable.h"
#include "update/RMResRecord.h"
#include "control/RMRmcp.h"
#include "registry/RMTable.h"
#include "registry/RMTree.h"
#include "update/RMVerUpd.h"
#include "qz_cu_api.h"
#include "qz_cu_rsrc.h"
#include "control/RMOpHelpers.h"

namespace RMF_NS {

namespace {

using rmop::commonError;
using rmop::Selection;
using rmop::namedError;

const char* kRoutine = "RMRcp::setAttributeValues";

// Converts between the two handle types by copying bytes, which avoids aliasing trouble but needs
// both types to have the same layout.
ct_resource_handle_t ct(const qz_resource_handle_t* h) {
  ct_resource_handle_t c;
  memcpy(&c, h, sizeof c);
  return c;
}

// A null pointer counts as invalid too, so callers can test a handle read from the table without a
// check of their own.
bool isInvalidRH(const qz_resource_handle_t* h) {
  return h == nullptr || cu_rsrcs_are_same_1(ct(h), ct(cu_ptr_invld_rsrc_hndl_1)) != 0;
}

// Room for one element is allocated even when n is 0, while element_count stays 0. The memory is
// zeroed and belongs to the caller, who here hands it to Blocks.
qz_array_t* nodeArray(uint32_t n) {
  auto* a = static_cast<qz_array_t*>(calloc(1, offsetof(qz_array_t, elements) + sizeof(qz_value_t) * (n > 0 ? n : 1)));
  if (a == nullptr) throw kelvo_rmf::RMOperError(kRoutine, __LINE__, __FILE__, "malloc", errno);
  a->element_count = n;
  return a;
}

// Compares all pairs, so {1, 2, 1} is found although the equal ids are not neighbours. A null
// array holds no duplicates.
bool holdsTwice(const qz_array_t* a) {
  if (a == nullptr) return false;
  for (uint32_t i = 0; i < a->element_count; ++i)
    for (uint32_t k = i + 1; k < a->element_count; ++k)
      if (a->elements[i].val_uint64 == a->elements[k].val_uint64) return true;
  return false;
}

// The range check has to come first, as it guards the index into the type table.
bool isPointer(uint32_t t) { return t < QZ_DATA_TYPE_COUNT && (cu_dtc_table_1[t] & CU_DTC_INDIRECT) != 0; }

// Blocks allocated by one request, freed when it ends.
struct Blocks {
  std::vector<void*> list;
  ~Blocks() {
    for (void* p : list) free(p);
  }
  // Takes over a malloc'ed block and returns it, so a call can wrap an allocation. Null may be
  // kept, since free ignores it.
  template <typename T>
  T* keep(T* p) {
    list.push_back(p);
    return p;
  }
};

}  // namespace

// Errors are stored by position in pValues, not by attribute id. Checking goes on after a repeated
// attribute, and a later error replaces an earlier one: a repeated attribute with a wrong type
// ends with RM_E_DATA_TYPE.
void RMRcp::validateSetResourceParmsCommon(const kelvo_rmf::RMClassDef* def, rm_attribute_value_t* pValues,
                                           cu_error_t** ppErrors, unsigned int count) {
  for (unsigned int i = 0; i < count; ++i) {
    // The cast turns a negative id into a large number (-1 becomes 0xFFFFFFFF), so the single
    // comparison with persResAttrCount refuses both ends of the range.
    uint32_t id = uint32_t(pValues[i].rm_attribute_id);
    auto set = [&](cu_error_t* e) {
      cu_rel_error_1(ppErrors[i]);
      ppErrors[i] = e;
    };
    if (id >= def->persResAttrCount) {
      set(commonError(RM_E_INVALID_ATTR_ID));
      continue;
    }
    const kelvo_rmf::RMPersAttrDefs& a = def->pPersResAttrs[id];
    // Looks at earlier positions only, so of two equal ids the second gets the error and the first
    // stays without one.
    for (unsigned int k = 0; k < i; ++k)
      if (pValues[k].rm_attribute_id == pValues[i].rm_attribute_id) {
        set(namedError(RMF_ERR_ATTR_REPEATED, a.pName));
        break;
      }
    if (a.properties & RMPATTR_READ_ONLY) {
      set(commonError(RM_E_READ_ONLY_ATTR));
      continue;
    }
    if (pValues[i].rm_data_type != uint32_t(a.dataType)) set(commonError(RM_E_DATA_TYPE));
  }
}

// The single request: takes the write lock for the whole operation and lets doSetAttributeValues
// commit and answer by itself (batch 0).
void RMRcp::setAttributeValues(RMAttributeIdResponse* pResponse, rm_attribute_value_t* pValues,
                               unsigned int count) {
  RMRccp* rccp = pItsData->pItsRccp;
  RMVerUpdWrLock g(rccp != nullptr ? rccp->getVerUpd() : nullptr);
  doSetAttributeValues(pResponse, pValues, count, 0);
}

// The caller must hold the write lock of the class's RMVerUpd. With batch set, a success is
// neither committed nor answered here, but a failure is answered at once. RMREQ_FAILED means that
// no change was recorded; RMREQ_FAILED_RECORDED means that some were, so a batch cannot simply go
// on.
int32_t RMRcp::doSetAttributeValues(RMAttributeIdResponse* pResponse, rm_attribute_value_t* pValues,
                                    unsigned int count, unsigned int batch) {
  RMRccp* rccp = pItsData->pItsRccp;
  const kelvo_rmf::RMClassDef* def = rccp != nullptr ? rccp->getClassDef() : nullptr;
  RMVerUpd* vu = rccp != nullptr ? rccp->getVerUpd() : nullptr;
  const qz_resource_handle_t* me = &pItsData->itsResourceHandle;
  bool failed = false;
  uint32_t updates = 0;
  cu_error_t* overall = nullptr;
  // valErr runs parallel to pValues, while attrErr is indexed by attribute id. It stays empty
  // until the class definition is known, which is why the answers below check its size.
  std::vector<cu_error_t*> valErr(count, nullptr);
  std::vector<cu_error_t*> attrErr;
  std::vector<rm_attribute_value_t> vec;
  const uint32_t n = def != nullptr ? def->persResAttrCount : 0;
  auto anyError = [](const std::vector<cu_error_t*>& v) {
    for (cu_error_t* e : v)
      if (e != nullptr) return true;
    return false;
  };
  // Declared outside the try block so that the kept memory outlives the handlers and the final
  // clearResUpdates.
  Blocks blocks;
  try {
    if (def == nullptr || vu == nullptr) {
      overall = commonError(RM_E_SERVICE_NOT_AVAILABLE);
      // An int is thrown once the error is already stored in overall, valErr or attrErr; the catch
      // (int) below then only marks the failure. Other exceptions are converted to an error there.
      throw 0;
    }
    RMRccpData* d = rccp->getData();
    attrErr.assign(n, nullptr);
    // vec gets one slot per persistent attribute, with the index equal to the id. A slot whose
    // type is QZ_UNKNOWN is not being set.
    vec.assign(n, rm_attribute_value_t{});
    for (uint32_t i = 0; i < n; ++i) vec[i].rm_attribute_id = int32_t(i);
    validateSetResourceParmsCommon(def, pValues, valErr.data(), count);
    if (anyError(valErr)) throw 0;
    // Indexing by the client's id is possible only after the check above: each id is now in range
    // and occurs once.
    for (unsigned int i = 0; i < count; ++i) vec[size_t(pValues[i].rm_attribute_id)] = pValues[i];
    validateSetResourceParms(vec.data(), attrErr.data(), n);
    if (anyError(attrErr)) throw 0;

    // A negative id means that the class has no such attribute, so the test also protects the
    // index.
    auto beingSet = [&](int16_t id) { return id >= 0 && vec[size_t(id)].rm_data_type != QZ_UNKNOWN; };
    const bool fixed = cu_rsrc_is_fixed_1(ct(me)) != 0;
    const uint64_t myNode = cu_get_resource_node_id_1(ct(me));
    const bool aggregates = d->itsNodeIDsId >= 0 && d->itsAggregateId >= 0;
    // The node list can be set on an aggregate, not on a fixed resource. Duplicates must be
    // refused: with {1, 1} the constituent on node 1 would use up one entry, and the other would
    // create a second constituent on the same node.
    if (aggregates && beingSet(d->itsNodeIDsId)) {
      if (fixed) attrErr[size_t(d->itsNodeIDsId)] = commonError(RM_E_READ_ONLY_ATTR);
      else if (holdsTwice(vec[size_t(d->itsNodeIDsId)].rm_value.ptr_array))
        attrErr[size_t(d->itsNodeIDsId)] = commonError(RMF_ERR_NODEIDS_INVALID);
      if (attrErr[size_t(d->itsNodeIDsId)] != nullptr) throw 0;
    }
    if (beingSet(d->itsNameId)) {
      rccp->validateName(const_cast<kelvo_rmf::RMClassDef*>(def), vec[size_t(d->itsNameId)].rm_value.ptr_char,
                   fixed ? 0 : 1, myNode, me, &attrErr[size_t(d->itsNameId)]);
      if (attrErr[size_t(d->itsNameId)] != nullptr) throw 0;
    }
    // The reverse of the node list: a fixed resource alone may change its aggregate. The target
    // must have the same class in its low 16 bits, and a valid target must not be fixed itself.
    if (beingSet(d->itsAggregateId)) {
      const qz_resource_handle_t* a = vec[size_t(d->itsAggregateId)].rm_value.ptr_rsrc_handle;
      if (!fixed) attrErr[size_t(d->itsAggregateId)] = commonError(RM_E_READ_ONLY_ATTR);
      else if (a == nullptr || (cu_get_resource_class_id_1(ct(a)) & 0xFFFF) != (cu_get_resource_class_id_1(ct(me)) & 0xFFFF) ||
               (!isInvalidRH(a) && cu_rsrc_is_fixed_1(ct(a))))
        attrErr[size_t(d->itsAggregateId)] = commonError(RM_E_INVALID_HANDLE);
      if (attrErr[size_t(d->itsAggregateId)] != nullptr) throw 0;
    }

    try {
      // The resource's own change is recorded first, with the node list still in vec. updates
      // becomes 1 only afterwards, so a throw from this call still counts as nothing recorded.
      recChgResource(vu, rccp->getObjectId(), me, vec.data(), n, nullptr);
      updates = 1;
      kelvo_rmf::RMBaseTable* table = rccp->getResourceTable();
      if (d->itsAggregateId >= 0 && !fixed) {
        // An aggregate: the change reaches its constituents.
        const bool nodesSet = beingSet(d->itsNodeIDsId);
        qz_array_t* work = nullptr;
        if (nodesSet) {
          const qz_array_t* given = vec[size_t(d->itsNodeIDsId)].rm_value.ptr_array;
          uint32_t k = given != nullptr ? given->element_count : 0;
          // A private copy, because matched nodes are removed from it below and the client's array
          // must stay as it is.
          work = blocks.keep(nodeArray(k));
          for (uint32_t i = 0; i < k; ++i) work->elements[i] = given->elements[i];
          vec[size_t(d->itsNodeIDsId)].rm_data_type = QZ_UNKNOWN;  // not for the constituents
        }
        // Computed after the node list was taken out: if that was the only attribute set, the
        // constituents that stay need no change record.
        bool stillSet = false;
        for (uint32_t i = 0; i < n; ++i) stillSet = stillSet || vec[i].rm_data_type != QZ_UNKNOWN;
        {
          Selection s;
          const char* cols[] = {"ResourceHandle"};
          s.table = table->select(cols, 1, "AggregateResource == $RH", me);
          s.meta = s.table->getMetadata(0);
          int32_t rows = s.meta != nullptr ? s.meta->number_of_rows : 0;
          for (int32_t r = 0; r < rows; ++r) {
            qz_value_t v{};
            s.table->getFieldByIndex(r, "ResourceHandle", &v);
            if (v.ptr_rsrc_handle == nullptr) continue;
            // The handle is copied so that the block from getFieldByIndex can be freed at once,
            // before any of the paths below.
            qz_resource_handle_t c = *v.ptr_rsrc_handle;
            free(v.ptr_rsrc_handle);
            bool keep = true;
            // Matches constituents against the wanted nodes. With {1, 2, 4} given and constituents
            // on 1, 2 and 3, nodes 1 and 2 are taken out of work and kept, the one on 3 is
            // deleted, and {4} remains for the creation step.
            if (nodesSet) {
              uint64_t node = cu_get_resource_node_id_1(ct(&c));
              keep = false;
              for (uint32_t i = 0; i < work->element_count && !keep; ++i) {
                if (work->elements[i].val_uint64 != node) continue;
                memmove(&work->elements[i], &work->elements[i + 1], sizeof(qz_value_t) * (work->element_count - i - 1));
                --work->element_count;
                keep = true;
              }
              if (!keep) {
                recDelResource(vu, d->itsObjectId, &c, nullptr);
                ++updates;
              }
            }
            if (keep && stillSet) {
              recChgResource(vu, d->itsObjectId, &c, vec.data(), n, nullptr);
              ++updates;
            }
          }
        }
        if (work != nullptr && work->element_count > 0) {
          // New constituents take the aggregate's values of what is not set.
          std::vector<rm_attribute_value_t> cvec(vec);
          std::vector<const char*> names;
          // The slots point into cvec, so cvec must not change its size between here and
          // getFieldsByKey.
          std::vector<qz_value_t*> slots;
          for (uint32_t i = 0; i < n; ++i) {
            if (cvec[i].rm_data_type != QZ_UNKNOWN) continue;
            cvec[i].rm_data_type = def->pPersResAttrs[i].dataType;
            cvec[i].rm_value.val_uint64 = 0;
            // These attributes are not inherited; they keep the value 0 until they are filled in
            // below. An id of -1 matches no index, so missing attributes need no extra test.
            if (int32_t(i) == d->itsNodeIDsId || int32_t(i) == d->itsRHId || int32_t(i) == d->itsAggregateId ||
                int32_t(i) == d->itsResourceTypeId)
              continue;
            names.push_back(def->pPersResAttrs[i].pName);
            slots.push_back(&cvec[i].rm_value);
          }
          qz_value_t key;
          key.ptr_rsrc_handle = const_cast<qz_resource_handle_t*>(me);
          if (!names.empty()) {
            table->getFieldsByKey(key, names.data(), slots.data(), uint32_t(names.size()));
            // Pointer values fetched from the table are handed to blocks. The test uses vec, since
            // cvec has its types filled in by now; what the client supplied is not QZ_UNKNOWN in
            // vec and so is not freed here.
            for (uint32_t i = 0; i < n; ++i)
              if (vec[i].rm_data_type == QZ_UNKNOWN && isPointer(cvec[i].rm_data_type) &&
                  cvec[i].rm_value.ptr_char != nullptr)
                blocks.keep(cvec[i].rm_value.ptr_char);
          }
          // cvec points to one and crh for the whole loop; each round rewrites only what they hold
          // before recAddResource is called.
          qz_array_t* one = blocks.keep(nodeArray(1));
          qz_resource_handle_t crh{};
          cvec[size_t(d->itsNodeIDsId)].rm_data_type = QZ_UINT64_ARRAY;
          cvec[size_t(d->itsNodeIDsId)].rm_value.ptr_array = one;
          if (d->itsResourceTypeId >= 0) {
            cvec[size_t(d->itsResourceTypeId)].rm_data_type = QZ_UINT32;
            cvec[size_t(d->itsResourceTypeId)].rm_value.val_uint64 = 0;
          }
          cvec[size_t(d->itsAggregateId)].rm_data_type = QZ_RSRC_HANDLE_PTR;
          cvec[size_t(d->itsAggregateId)].rm_value.ptr_rsrc_handle = const_cast<qz_resource_handle_t*>(me);
          if (d->itsRHId >= 0) {
            cvec[size_t(d->itsRHId)].rm_data_type = QZ_RSRC_HANDLE_PTR;
            cvec[size_t(d->itsRHId)].rm_value.ptr_rsrc_handle = &crh;
          }
          for (uint32_t i = 0; i < work->element_count; ++i) {
            uint64_t node = work->elements[i].val_uint64;
            one->elements[0].val_uint64 = node;
            ct_resource_id_t id;
            int rc = cu_gen_rsrc_ids_for_specified_node_1(node, &id, 1);
            if (rc != 0) throw kelvo_rmf::RMOperError(kRoutine, __LINE__, __FILE__, "cu_gen_rsrc_ids", rc);
            ct_resource_handle_t c = cu_mk_resource_handle_1(id, uint16_t(d->itsId & 0xFFFF), 1);
            memcpy(&crh, &c, sizeof crh);
            recAddResource(vu, d->itsObjectId, &crh, cvec.data(), n, nullptr);
            ++updates;
          }
        }
      } else if (d->itsAggregateId >= 0 && fixed && d->itsNodeIDsId >= 0 && beingSet(d->itsAggregateId)) {
        // A constituent moving between aggregates.
        const qz_resource_handle_t* to = vec[size_t(d->itsAggregateId)].rm_value.ptr_rsrc_handle;
        // The table gives the aggregate that the resource leaves. Moving from A to B takes this
        // resource's node out of A's list and adds it to B's; if both handles are the same,
        // neither list is touched. The new handle cannot be null, as the check above refused that.
        qz_value_t key, v{};
        key.ptr_rsrc_handle = const_cast<qz_resource_handle_t*>(me);
        table->getFieldByKey(key, def->pPersResAttrs[d->itsAggregateId].pName, &v);
        blocks.keep(v.ptr_rsrc_handle);
        const qz_resource_handle_t* from = v.ptr_rsrc_handle;
        if (from == nullptr || cu_rsrcs_are_same_1(ct(from), ct(to)) == 0) {
          if (!isInvalidRH(from) && cu_get_resource_class_id_1(ct(from)) == d->itsId) {
            qz_resource_handle_t* gone[] = {const_cast<qz_resource_handle_t*>(me)};
            rebuildNodeIdList(rccp, from, gone, 1);
          }
          if (!isInvalidRH(to) && cu_get_resource_class_id_1(ct(to)) == d->itsId)
            addNodeIdToAggregate(rccp, to, myNode);
        }
      }
      // Outside a batch, all changes recorded above are committed by one doUpdates, with the
      // client's locale.
      if (!batch) {
        char* loc = nullptr;
        pResponse->getClientLocale(RM_LOCALE_CATEGORY, 6, &loc);
        vu->doUpdates(loc);
      }
    } catch (...) {
      // In a batch the records also hold the changes of earlier requests, so what becomes of them
      // is left to the caller.
      if (!batch) clearResUpdates(vu);
      throw;
    }
  } catch (int) {
    failed = true;
  } catch (...) {
    cu_rel_error_1(overall);
    overall = errorOfCaught(std::current_exception());
    failed = true;
  }
  if (overall != nullptr)
    kelvo_rmf::RMMapError(4, &overall, kelvo_rmf::RMErrorMapTable, kelvo_rmf::RMErrorMapCount);
  int32_t result = !failed ? RMREQ_RECORDED : (updates != 0 ? RMREQ_FAILED_RECORDED : RMREQ_FAILED);
  std::vector<cu_error_t*> others;
  try {
    for (unsigned int i = 0; i < count; ++i) {
      int32_t id = pValues[i].rm_attribute_id;
      if (!failed) {
        if (!batch) pResponse->attributeIdResponse(id, nullptr);
        continue;
      }
      // The most specific error wins: the value's own, then the attribute's, then the overall one.
      // If only the second of two values was bad, the first is answered with
      // RMF_ERR_OTHER_ATTR_FAILED, as nothing was set.
      cu_error_t* e = valErr[i];
      if (e == nullptr && id >= 0 && uint32_t(id) < attrErr.size()) e = attrErr[size_t(id)];
      if (e == nullptr) e = overall;
      if (e == nullptr) {
        e = namedError(RMF_ERR_OTHER_ATTR_FAILED,
                       def != nullptr && uint32_t(id) < n ? def->pPersResAttrs[id].pName : "");
        // Errors made here are kept until responseComplete has run and are released below together
        // with the others.
        others.push_back(e);
      }
      pResponse->attributeIdResponse(id, e);
    }
    if (!batch || failed) pResponse->responseComplete();
  } catch (...) {
    // A failure while answering is dropped, so that the errors are still released and the result
    // still reaches the caller.
    cu_rel_error_1(errorOfCaught(std::current_exception()));
  }
  for (cu_error_t* e : others) cu_rel_error_1(e);
  for (cu_error_t* e : valErr) cu_rel_error_1(e);
  for (cu_error_t* e : attrErr) cu_rel_error_1(e);
  cu_rel_error_1(overall);
  if (!batch && vu != nullptr) clearResUpdates(vu);
  return result;
}

#if RMF_VERSION >= 3
// Records the changes of all requests under one write lock and commits them with a single
// doUpdates, so the recorded ones take effect together or not at all.
void RMRccp::batchSetResourceAttributeValues(RMxBatchSetAttributeValuesData* pBatch) {
  RMVerUpd* vu = getVerUpd();
  RMVerUpdWrLock g(vu);
  const uint32_t n = pBatch->getRequestCount();
  if (n == 0) {
    // Without requests there is no completion that would delete the batch, so it is deleted here.
    delete pBatch;
    return;
  }
  cu_error_t* err = nullptr;
  bool failed = false;
  try {
    if (getClassDef() == nullptr || vu == nullptr) {
      err = commonError(RM_E_SERVICE_NOT_AVAILABLE);
      failed = true;
    }
    uint32_t recorded = 0;
    for (uint32_t i = 0; i < n && !failed; ++i) {
      RMSetAttributeValuesRequest* r = pBatch->getRequest(i);
      RMRcp* rcp = r != nullptr ? r->getRcp() : nullptr;
      if (rcp == nullptr) continue;
      unsigned int count = 0;
      rm_attribute_value_t* v = r->getAttributeValues(&count);
      int32_t rc = rcp->doSetAttributeValues(r, v, count, 1);
      // RMREQ_FAILED left no records behind, so the other requests can go on. Any other failure
      // left part of a request among the shared records, which cannot be separated again, so the
      // whole batch fails.
      if (rc == RMREQ_RECORDED) ++recorded;
      else if (rc != RMREQ_FAILED) failed = true;
    }
    if (!failed && recorded > 0) {
      char* loc = nullptr;
      pBatch->getClientLocale(RM_LOCALE_CATEGORY, 6, &loc);
      vu->doUpdates(loc);
    }
  } catch (...) {
    cu_rel_error_1(err);
    err = errorOfCaught(std::current_exception());
    failed = true;
  }
  // A request that failed after recording leaves no error here, so the requests still open get a
  // general one.
  if (failed && err == nullptr) err = commonError(RM_E_BATCH_FAILED);
  // The final answers; the last completion deletes the batch.
  uint32_t open = 0;
  for (uint32_t i = 0; i < n; ++i) open += pBatch->getRequest(i) != nullptr ? 1 : 0;
  for (uint32_t i = 0; i < n && open > 0; ++i) {
    RMSetAttributeValuesRequest* r = pBatch->getRequest(i);
    if (r == nullptr) continue;
    // Counted down before the answer, so that after the last completion the loop ends on open and
    // does not touch pBatch again; n is a local copy for the same reason.
    --open;
    try {
      unsigned int count = 0;
      rm_attribute_value_t* v = r->getAttributeValues(&count);
      for (unsigned int k = 0; k < count; ++k) r->attributeIdResponse(v[k].rm_attribute_id, failed ? err : nullptr);
      r->responseComplete();
    } catch (...) {
      cu_rel_error_1(errorOfCaught(std::current_exception()));
    }
  }
  // Released after the loop because all open requests are answered with this one error object.
  cu_rel_error_1(err);
  if (vu != nullptr) clearResUpdates(vu);
}
#endif

}  // namespace RMF_NS
