// Definition and undefinition of resources by the class control point.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "control/RMAggregate.h"
#include "control/RMClasses.h"
#include "errors/RMErrors.h"
#include "errors/RMExceptions.h"
#include "trace/RMFTrace.h"
#include "trace/RMParmTrace.h"
#include "control/RMRccp.h"
#include "control/RMRccpBatch.h"
#include "control/RMRcpTable.h"
#include "update/RMResRecord.h"
#include "control/RMRmcp.h"
#include "registry/RMTable.h"
#include "registry/RMTree.h"
#include "update/RMVerUpd.h"
#include "qz_cu_api.h"
#include "qz_cu_rsrc.h"
#include "qz_sr.h"
#include "control/RMOpHelpers.h"

namespace RMF_NS {

namespace {

using rmop::commonError;
using rmop::Selection;

// Copies the bytes rather than casting the pointer, because the two handle types are unrelated to
// the compiler and reading one through a pointer to the other would break the aliasing rules. h
// must not be null.
ct_resource_handle_t ct(const qz_resource_handle_t* h) {
  ct_resource_handle_t c;
  memcpy(&c, h, sizeof c);
  return c;
}

// Both handles are dereferenced, so neither may be null; callers with an optional handle go
// through isInvalidRH.
bool sameRH(const qz_resource_handle_t* a, const qz_resource_handle_t* b) {
  return cu_rsrcs_are_same_1(ct(a), ct(b)) != 0;
}

// Null counts as invalid too, and has to be tested first because sameRH reads the handle. A handle
// attribute given as null or as the invalid handle is thus treated as if it had not been given.
bool isInvalidRH(const qz_resource_handle_t* h) { return h == nullptr || sameRH(h, cu_ptr_invld_rsrc_hndl_1); }

// A handle made for a node: one resource id of that node in the class.
qz_resource_handle_t handleForNode(uint64_t node, uint16_t classId) {
  // Exactly one id is requested, so a single variable serves as the output array. A failure is
  // thrown and becomes the answer of the define request.
  ct_resource_id_t id;
  int rc = cu_gen_rsrc_ids_for_specified_node_1(node, &id, 1);
  if (rc != 0) throw kelvo_rmf::RMOperError("RMRccp::doDefineResource", __LINE__, __FILE__, "cu_gen_rsrc_ids", rc);
  ct_resource_handle_t c = cu_mk_resource_handle_1(id, classId, 1);
  qz_resource_handle_t h;
  memcpy(&h, &c, sizeof h);
  return h;
}

// Compares each pair once, which suits short node lists. For {1, 2, 1} the match is found at i =
// 0, k = 2. A null array or one with a single element has no duplicates.
bool hasDuplicates(const qz_array_t* a) {
  if (a == nullptr) return false;
  for (uint32_t i = 0; i < a->element_count; ++i)
    for (uint32_t k = i + 1; k < a->element_count; ++k)
      if (a->elements[i].val_uint64 == a->elements[k].val_uint64) return true;
  return false;
}

// Allocates header and elements in one zeroed block. For n = 0 it still reserves one element,
// while element_count says 0. The caller has to free the block, here by passing it to
// Blocks::keep.
qz_array_t* nodeArray(uint32_t n) {
  auto* a = static_cast<qz_array_t*>(calloc(1, offsetof(qz_array_t, elements) + sizeof(qz_value_t) * (n > 0 ? n : 1)));
  if (a == nullptr) throw kelvo_rmf::RMOperError("RMRccp::doDefineResource", __LINE__, __FILE__, "malloc", errno);
  a->element_count = n;
  return a;
}

// Blocks allocated by one request, freed when it ends.
struct Blocks {
  // Takes only memory from malloc or calloc. doDefineResource declares its Blocks outside the try,
  // so the arrays are still there when the updates are applied and the answer is sent.
  std::vector<void*> list;
  ~Blocks() {
    for (void* p : list) free(p);
  }
  // Returns its argument, so an allocation can be registered and assigned in one expression.
  template <typename T>
  T* keep(T* p) {
    list.push_back(p);
    return p;
  }
};

// The return code is ignored: without a locale the result stays at its preset null and the request
// goes on.
char* clientLocale(RMDefineResourceResponse* r) {
  char* loc = nullptr;
  r->getClientLocale(RM_LOCALE_CATEGORY, 6, &loc);
  return loc;
}

// A separate overload is needed because the response bases share no class that declares
// getClientLocale.
char* clientLocale(RMUndefineResourcesResponse* r) {
  char* loc = nullptr;
  r->getClientLocale(RM_LOCALE_CATEGORY, 6, &loc);
  return loc;
}

// Takes the address of the error pointer so that the mapping can replace the error. This file
// passes op 1 for definitions and 2 for undefinitions.
void mapError(int op, cu_error_t** ppError) {
  if (*ppError != nullptr) kelvo_rmf::RMMapError(op, ppError, kelvo_rmf::RMErrorMapTable, kelvo_rmf::RMErrorMapCount);
}

// Reads the attribute's default as a 32-bit number, by copying so that the default need not be
// aligned. An attribute without a default yields the caller's fallback.
uint32_t firstWord(const kelvo_rmf::RMPersAttrDefs& a, uint32_t otherwise) {
  if (a.pDefaultValue == nullptr) return otherwise;
  uint32_t v;
  memcpy(&v, a.pDefaultValue, sizeof v);
  return v;
}

}  // namespace

// The write lock covers recording, applying and answering. doDefineResource takes no lock itself,
// which lets batchDefineResources hold one lock over many calls of it.
void RMRccp::defineResource(RMDefineResourceResponse* pResponse, qz_structured_data_t* pOptions,
                            rm_attribute_value_t* pValues, unsigned int count) {
  RMVerUpdWrLock g(pItsData->pItsVerUpd);
  doDefineResource(pResponse, pOptions, pValues, count, 0, nullptr);
}

// This version accepts everything. doDefineResource calls it with the full attribute vector and
// with pointers to the chosen variety and type, so an implementation can reject the request
// through the error or change both numbers. The variety pointer is null for a class without that
// attribute.
void RMRccp::validateDefineParms(rm_attribute_value_t*, unsigned int, qz_structured_data_t*, cu_error_t**,
                                 unsigned int*, unsigned int*) {}

// Uses the attribute id as an index, so pValues must be ordered by id, like the vector
// doDefineResource builds, and not be a client's own list. A class without a type attribute
// (negative id), or an array too short to hold it, gives 0; only a floating resource gives 1.
int32_t RMRccp::isAggregateResource(rm_attribute_value_t* pValues, unsigned int count) {
  int16_t t = pItsData->itsResourceTypeId;
  if (t < 0 || unsigned(t) >= count) return 0;
  return pValues[t].rm_data_type != QZ_UNKNOWN && pValues[t].rm_value.val_uint32 == RMC_TYPE_FLOATING ? 1 : 0;
}

// Checks the request, completes its attributes, records the new resource and possibly its
// constituents, then applies and answers. Returns RMREQ_RECORDED without an error, RMREQ_FAILED if
// an error came before anything was recorded, and RMREQ_FAILED_RECORDED if records were already
// added. With batch set, applying the updates and answering a success are left to the caller. The
// caller must hold the write lock.
int32_t RMRccp::doDefineResource(RMDefineResourceResponse* pResponse, qz_structured_data_t* pOptions,
                                 rm_attribute_value_t* pValues, unsigned int count, unsigned int batch,
                                 qz_resource_handle_t* pOutHandle) {
  RMRccpData* d = pItsData;
  RMClassDef* def = d->pItsClassDef;
  RMVerUpd* vu = d->pItsVerUpd;
  cu_error_t* err = nullptr;
  bool recorded = false;
  // Kept outside the try, with rh, so that the answer after a failure can still name a handle that
  // was already chosen.
  bool haveRH = false;
  qz_resource_handle_t rh{};
  qz_resource_handle_t invalid = *cu_ptr_invld_rsrc_hndl_1;
  Blocks blocks;
  // The end of the record list before this request. In a batch the list may already hold earlier
  // requests' records, so only growth counts: 4 before and 6 after means that this request
  // recorded two.
  const uint32_t before = vu != nullptr ? recordedEnd(vu) : 0;
  // Any exception of the definition becomes its answer.
  try {
    if (def == nullptr || vu == nullptr) {
      err = commonError(RM_E_DEFINE_NOT_SUPPORTED);
      // An int is thrown to leave the try once err is set. The catch for int keeps that err, while
      // other exceptions replace it with an error of their own.
      throw 0;
    }
    validateDefineParmsCommon(def, pOptions, pValues, count, &err);
    if (err != nullptr) throw 0;

    const uint32_t n = def->persResAttrCount;
    // One entry per persistent attribute, so that from here on the attribute id is the index,
    // whatever order the client used.
    std::vector<rm_attribute_value_t> vec(n);
    // Remembers which attributes came from the client. vec alone cannot tell, because defaults and
    // derived values are written into it later.
    std::vector<const rm_attribute_value_t*> orig(n, nullptr);
    for (uint32_t i = 0; i < n; ++i) vec[i].rm_attribute_id = int32_t(i);
    for (uint32_t j = 0; j < count; ++j) {
      // The cast turns a negative id into a large number, -1 into 4294967295, so the one
      // comparison below skips ids that are negative or too high. If an id is repeated, the later
      // value wins.
      uint32_t id = uint32_t(pValues[j].rm_attribute_id);
      if (id >= n) continue;
      vec[id] = pValues[j];
      orig[id] = &pValues[j];
    }
    // A negative id means that the class has no such attribute, and it counts as not given.
    auto given = [&](int16_t id) { return id >= 0 && orig[size_t(id)] != nullptr; };
    const bool hasNodeIds = d->itsNodeIDsId >= 0;
    // A local class accepts only fixed resources. The cluster name decides this for all classes at
    // once, the property for a single one.
    const bool local = strcmp(getRmcp()->getClusterName(), "IW") == 0 || (def->properties & kelvo_rmf::RMCLASS_LOCAL);

    unsigned int variety = 0;
    // The client's variety comes first, then the class definition's default, then 1. Without a
    // variety attribute it stays 0 and is not stored.
    if (d->itsVarietyId >= 0)
      variety = given(d->itsVarietyId) ? vec[size_t(d->itsVarietyId)].rm_value.val_uint32
                                       : firstWord(def->pPersResAttrs[d->itsVarietyId], 1);
    unsigned int type;
    // The client's type must fit the class: fixed for a local class, nodeless for a class without
    // node ids, anything but nodeless for one with them. If none is given, a local class gets
    // fixed, then the class default applies, and otherwise floating with node ids or nodeless
    // without.
    if (given(d->itsResourceTypeId)) {
      type = vec[size_t(d->itsResourceTypeId)].rm_value.val_uint32;
      bool ok = local ? type == RMC_TYPE_FIXED : (hasNodeIds ? type != RMF_TYPE_NODELESS : type == RMF_TYPE_NODELESS);
      if (!ok) {
        err = commonError(RMF_ERR_TYPE_INCOMPATIBLE);
        throw 0;
      }
    } else if (local) {
      type = RMC_TYPE_FIXED;
    } else if (d->itsResourceTypeId >= 0 && def->pPersResAttrs[d->itsResourceTypeId].pDefaultValue != nullptr) {
      type = firstWord(def->pPersResAttrs[d->itsResourceTypeId], 0);
    } else {
      type = hasNodeIds ? RMC_TYPE_FLOATING : RMF_TYPE_NODELESS;
    }

    // Runs after the type and variety are settled and before they are stored, because it may
    // change both. That is also why the type is checked again below.
    validateDefineParms(vec.data(), n, pOptions, &err, d->itsVarietyId >= 0 ? &variety : nullptr, &type);
    if (err != nullptr) throw 0;

    const qz_resource_handle_t* pAgg = nullptr;
    if (given(d->itsAggregateId) && !isInvalidRH(vec[size_t(d->itsAggregateId)].rm_value.ptr_rsrc_handle)) {
      pAgg = vec[size_t(d->itsAggregateId)].rm_value.ptr_rsrc_handle;
      // An aggregate and its constituents belong to the same class, so a handle of another class
      // is refused.
      if (cu_get_resource_class_id_1(ct(pAgg)) != d->itsId) {
        err = commonError(RM_E_INVALID_HANDLE);
        throw 0;
      }
    }
    if (given(d->itsRHId) && !isInvalidRH(vec[size_t(d->itsRHId)].rm_value.ptr_rsrc_handle)) {
      // Copied, because the attribute entry is pointed at rh later and the client's handle should
      // not be written to.
      rh = *vec[size_t(d->itsRHId)].rm_value.ptr_rsrc_handle;
      haveRH = true;
    }
    // A resource placed in an aggregate has to be fixed. The second part compares two truths: with
    // node ids !hasNodeIds is false, so a nodeless type is refused; without them it is true, so
    // every other type is refused.
    if (((local || pAgg != nullptr) && type != RMC_TYPE_FIXED) ||
        ((def->properties & kelvo_rmf::RMCLASS_CHECK_TYPE) && (type == RMF_TYPE_NODELESS) != !hasNodeIds)) {
      err = commonError(RMF_ERR_TYPE_INCOMPATIBLE);
      throw 0;
    }

    // The node list.
    qz_array_t* nodes = nullptr;
    if (hasNodeIds && type != RMF_TYPE_NODELESS) {
      rm_attribute_value_t& e = vec[size_t(d->itsNodeIDsId)];
      if (given(d->itsNodeIDsId)) {
        nodes = e.rm_value.ptr_array;
        // A null list counts as empty, which is an error for a fixed resource but allowed for the
        // other types with node ids.
        uint32_t k = nodes != nullptr ? nodes->element_count : 0;
        // A fixed resource lives on exactly one node. A repeated node, as in {1, 2, 1}, would
        // otherwise lead to two constituents on the same node.
        if ((type == RMC_TYPE_FIXED && k != 1) || hasDuplicates(nodes)) {
          err = commonError(RMF_ERR_NODEIDS_INVALID);
          throw 0;
        }
      } else if (type == RMC_TYPE_FIXED) {
        nodes = blocks.keep(nodeArray(1));
        // If the client chose the handle, the node comes out of it, so that handle and node list
        // agree. Otherwise the resource goes to the node this code runs on.
        nodes->elements[0].val_uint64 = haveRH ? cu_get_resource_node_id_1(ct(&rh)) : getRmcp()->getNodeId();
      } else {
        nodes = blocks.keep(nodeArray(0));
      }
      e.rm_data_type = QZ_UINT64_ARRAY;
      e.rm_value.ptr_array = nodes;
    }
    const bool withNode = type == RMC_TYPE_FIXED && nodes != nullptr && nodes->element_count > 0;
    // Only a fixed resource takes its node from the list; for the others this is the local node.
    const uint64_t node = withNode ? nodes->elements[0].val_uint64 : getRmcp()->getNodeId();

    // Skipped when the name is absent or null. A node is passed only for a fixed resource, 0 for
    // the rest.
    if ((def->properties & kelvo_rmf::RMCLASS_UNIQUE_NAME) && d->itsNameId >= 0 &&
        vec[size_t(d->itsNameId)].rm_data_type == QZ_CHAR_PTR && vec[size_t(d->itsNameId)].rm_value.ptr_char != nullptr) {
      validateName(def, vec[size_t(d->itsNameId)].rm_value.ptr_char, type, withNode ? node : 0, nullptr, &err);
      if (err != nullptr) throw 0;
    }

    // The handle is made only after the checks, so a request refused by them uses up no resource
    // id and is answered without a handle, unless the client supplied one.
    if (!haveRH) {
      if (type == RMC_TYPE_FIXED) rh = handleForNode(node, d->itsId);
      else makeResourceHandles(0, CU_RSRC_KIND_AGGREGATE, 1, &rh);  // a handle of no node
      haveRH = true;
    }
    if (d->itsRHId >= 0) {
      vec[size_t(d->itsRHId)].rm_data_type = QZ_RSRC_HANDLE_PTR;
      vec[size_t(d->itsRHId)].rm_value.ptr_rsrc_handle = &rh;
    }
    if (d->itsVarietyId >= 0) {
      vec[size_t(d->itsVarietyId)].rm_data_type = QZ_UINT32;
      // Clears the whole 64-bit value first, because writing the 32-bit member alone could leave
      // bytes of an earlier value in the union.
      vec[size_t(d->itsVarietyId)].rm_value.val_uint64 = 0;
      vec[size_t(d->itsVarietyId)].rm_value.val_uint32 = variety;
    }
    if (d->itsResourceTypeId >= 0) {
      vec[size_t(d->itsResourceTypeId)].rm_data_type = QZ_UINT32;
      vec[size_t(d->itsResourceTypeId)].rm_value.val_uint64 = 0;
      vec[size_t(d->itsResourceTypeId)].rm_value.val_uint32 = type;
    }
    // Without an aggregate the attribute is stored as the invalid handle, also when the client
    // gave null. With one, the new resource's node is added to the aggregate's node list as part
    // of the same set of updates.
    if (d->itsAggregateId >= 0) {
      rm_attribute_value_t& e = vec[size_t(d->itsAggregateId)];
      e.rm_data_type = QZ_RSRC_HANDLE_PTR;
      if (pAgg == nullptr) {
        e.rm_value.ptr_rsrc_handle = &invalid;
      } else if (hasNodeIds) {
        addNodeIdToAggregate(this, pAgg, node);
      }
    }

    // The resource is recorded before its constituents, whose aggregate attribute refers to it.
    recAddResource(vu, d->itsObjectId, &rh, vec.data(), n, pOptions);

    // Only an aggregate with nodes gets constituents. A floating resource on nodes {1, 3} leads to
    // three records: the aggregate under rh, then one constituent for node 1 and one for node 3,
    // both naming rh as their aggregate. An empty list leads to the aggregate alone.
    if (d->itsAggregateId >= 0 && hasNodeIds && (type == RMC_TYPE_FLOATING || type == RMC_TYPE_CONCURRENT) &&
        nodes != nullptr && nodes->element_count > 0) {
      // One fixed constituent per node; the client's values stay untouched.
      std::vector<rm_attribute_value_t> cvec(vec);
      // cvec points at this one-element array and at crh, so the loop only rewrites those two for
      // each node and the vector is built once.
      qz_array_t* one = blocks.keep(nodeArray(1));
      qz_resource_handle_t crh{};
      cvec[size_t(d->itsAggregateId)].rm_data_type = QZ_RSRC_HANDLE_PTR;
      cvec[size_t(d->itsAggregateId)].rm_value.ptr_rsrc_handle = &rh;
      cvec[size_t(d->itsNodeIDsId)].rm_data_type = QZ_UINT64_ARRAY;
      cvec[size_t(d->itsNodeIDsId)].rm_value.ptr_array = one;
      if (d->itsResourceTypeId >= 0) {
        cvec[size_t(d->itsResourceTypeId)].rm_data_type = QZ_UINT32;
        cvec[size_t(d->itsResourceTypeId)].rm_value.val_uint64 = 0;
      }
      if (d->itsRHId >= 0) {
        cvec[size_t(d->itsRHId)].rm_data_type = QZ_RSRC_HANDLE_PTR;
        cvec[size_t(d->itsRHId)].rm_value.ptr_rsrc_handle = &crh;
      }
      for (uint32_t i = 0; i < nodes->element_count; ++i) {
        one->elements[0].val_uint64 = nodes->elements[i].val_uint64;
        crh = handleForNode(nodes->elements[i].val_uint64, d->itsId);
        recAddResource(vu, d->itsObjectId, &crh, cvec.data(), n, pOptions);
      }
    }

    // In a batch the records stay pending, so that batchDefineResources can apply those of all
    // requests together.
    if (!batch) vu->doUpdates(clientLocale(pResponse));
  } catch (int) {
  } catch (...) {
    cu_rel_error_1(err);
    err = errorOfCaught(std::current_exception());
  }
  // Determined after the catch, so that records added before an exception count as well.
  recorded = vu != nullptr && recordedEnd(vu) > before;
  mapError(1, &err);
  // Filled in even when the request failed; the caller has to look at the result before using it.
  if (pOutHandle != nullptr && haveRH) *pOutHandle = rh;
  int32_t result = err == nullptr ? RMREQ_RECORDED : (recorded ? RMREQ_FAILED_RECORDED : RMREQ_FAILED);
  // A failed request in a batch is answered at once, while a successful one waits until the
  // batch's updates are applied, since they can still fail.
  if (!batch || err != nullptr) {
    try {
      // An exception from the answer no longer changes the outcome, which is already decided; its
      // error is only released.
      pResponse->defineResourceResponse(haveRH ? &rh : nullptr, err);
    } catch (...) {
      cu_rel_error_1(errorOfCaught(std::current_exception()));
    }
  }
  cu_rel_error_1(err);
  // Done only outside a batch, where the list also holds the records of other requests.
  if (!batch && vu != nullptr) clearResUpdates(vu);
  return result;
}

// --- Undefinition ---------------------------------------------------------------------

void RMRccp::undefineResources(RMUndefineResourcesResponse* pResponse, qz_structured_data_t* pOptions,
                               qz_resource_handle_t* pHandles, unsigned int count) {
  // As for definitions, the lock is taken here because doUndefineResources relies on its caller
  // for it.
  RMVerUpdWrLock g(pItsData->pItsVerUpd);
  doUndefineResources(pResponse, pOptions, pHandles, count, 0);
}

namespace {

// A failed read of a row by key: 0x1000a for a row that is not there, the
// table's error otherwise.
cu_error_t* readError(std::exception_ptr p) {
  cu_error_t* e = errorOfCaught(p);
  // The original error is released before it is replaced. Any other table error is passed on
  // unchanged.
  if (e != nullptr && e->cu_error_id == SR_NO_ROW) {
    cu_rel_error_1(e);
    e = commonError(RM_E_NO_SUCH_RESOURCE);
  }
  return e;
}

}  // namespace

// Works in two passes, first the resources that are not fixed, with their constituents, then the
// remaining fixed ones, and finally corrects the node lists of aggregates that lost members. A
// handle that cannot be read gets its own error and does not stop the others; only an exception
// fails the whole request. With batch set, applying the updates and answering a success are left
// to the caller.
int32_t RMRccp::doUndefineResources(RMUndefineResourcesResponse* pResponse, qz_structured_data_t* pOptions,
                                    qz_resource_handle_t* pHandles, unsigned int count, unsigned int batch) {
  RMRccpData* d = pItsData;
  RMVerUpd* vu = d->pItsVerUpd;
  cu_error_t* err = nullptr;
  std::vector<cu_error_t*> own(count, nullptr);  // a handle's own error
  bool recorded = false;
  // Outside the try, so that the list can be freed if an exception interrupts the work.
  AggListEntry* aggs = nullptr;
  const uint32_t before = vu != nullptr ? recordedEnd(vu) : 0;
  try {
    if (vu == nullptr) {
      err = commonError(RM_E_UNDEFINE_NOT_SUPPORTED);
      throw 0;
    }
    kelvo_rmf::RMBaseTable* table = getResourceTable();
    const uint32_t objId = d->itsObjectId;
    // If the aggregate attribute is read-only, a constituent cannot be detached from its aggregate
    // and is deleted with it instead.
    const bool readOnlyAgg = d->itsAggregateId >= 0 && d->pItsClassDef != nullptr &&
                             (d->pItsClassDef->pPersResAttrs[d->itsAggregateId].properties & RMPATTR_READ_ONLY) != 0;
    // 0 means still to do, 1 handled, 2 a repetition of an earlier handle. Both passes skip
    // everything but 0.
    std::vector<char> marked(count, 0);
    // Confirms that the resource exists by reading its row, and on request fetches its aggregate.
    // A failure is stored as the handle's own error and gives false. On true the caller owns the
    // aggregate handle and must free it.
    auto readRow = [&](uint32_t i, qz_resource_handle_t** ppAgg) -> bool {
      qz_value_t key, vrh{}, vagg{};
      key.ptr_rsrc_handle = &pHandles[i];
      try {
        if (table == nullptr) throw kelvo_rmf::RMOperError("RMRccp::doUndefineResources", __LINE__, __FILE__,
                                                           "getResourceTable", ENOENT);
        if (ppAgg != nullptr)
          table->getFieldsByKeyV(key, 2, "ResourceHandle", &vrh, "AggregateResource", &vagg);
        else
          table->getFieldByKey(key, "ResourceHandle", &vrh);
      } catch (...) {
        // Both values start out null, so this is correct however many fields were delivered before
        // the exception.
        free(vrh.ptr_rsrc_handle);
        free(vagg.ptr_rsrc_handle);
        own[i] = readError(std::current_exception());
        return false;
      }
      free(vrh.ptr_rsrc_handle);
      if (ppAgg != nullptr) *ppAgg = vagg.ptr_rsrc_handle;
      return true;
    };

    // Aggregates and nodeless resources first, with their constituents.
    for (uint32_t i = 0; i < count; ++i) {
      if (marked[i]) continue;
      // Runs before the test for fixed resources, so repetitions are marked for both passes. For
      // {A, B, A} the third entry gets 2 while the first is handled.
      for (uint32_t k = i + 1; k < count; ++k)
        if (!marked[k] && sameRH(&pHandles[i], &pHandles[k])) marked[k] = 2;  // answered as i is
      // Fixed resources wait for the second pass, because an aggregate later in the list may still
      // claim them as constituents.
      if (cu_rsrc_is_fixed_1(ct(&pHandles[i]))) continue;
      marked[i] = 1;
      // An aggregate that cannot be read gets only its own error; its constituents are not
      // searched for.
      if (!readRow(i, nullptr)) continue;
      if (d->itsAggregateId >= 0) {
        Selection s;
        const char* cols[] = {"ResourceHandle"};
        s.table = table->select(cols, 1, "AggregateResource == $RH", &pHandles[i]);
        s.meta = s.table->getMetadata(0);
        // Without metadata the result is treated as empty, and only the aggregate itself is
        // deleted.
        int32_t rows = s.meta != nullptr ? s.meta->number_of_rows : 0;
        for (int32_t r = 0; r < rows; ++r) {
          qz_value_t v{};
          s.table->getFieldByIndex(r, "ResourceHandle", &v);
          qz_resource_handle_t c{};
          if (v.ptr_rsrc_handle == nullptr) continue;
          // The value is copied so that the allocated handle can be freed before the calls that
          // may throw.
          c = *v.ptr_rsrc_handle;
          free(v.ptr_rsrc_handle);
          bool listed = false;
          // Looks for the constituent among the request's open handles. Marking it keeps the
          // second pass from deleting it again and from rebuilding the node list of an aggregate
          // that is going away.
          for (uint32_t k = 0; k < count && !listed; ++k) {
            if (marked[k] || !cu_rsrc_is_fixed_1(ct(&pHandles[k])) || !sameRH(&pHandles[k], &c)) continue;
            marked[k] = 1;
            listed = true;
          }
          // Say aggregate A has constituents c1 and c2 and the request lists A and c1. Then c1 is
          // deleted and c2 is kept, with its aggregate attribute set to the invalid handle. If
          // that attribute is read-only, c2 is deleted too.
          if (listed || readOnlyAgg) {
            recDelResource(vu, objId, &c, pOptions);
          } else {
            rm_attribute_value_t a{};
            a.rm_attribute_id = d->itsAggregateId;
            a.rm_data_type = QZ_RSRC_HANDLE_PTR;
            a.rm_value.ptr_rsrc_handle = cu_ptr_invld_rsrc_hndl_1;
            recChgResource(vu, objId, &c, &a, 1, nullptr);
          }
        }
      }
      // The aggregate goes last, after its constituents have been deleted or detached.
      recDelResource(vu, objId, &pHandles[i], pOptions);
    }

    // Fixed resources not removed with their aggregate.
    for (uint32_t i = 0; i < count; ++i) {
      if (marked[i]) continue;
      marked[i] = 1;
      qz_resource_handle_t* agg = nullptr;
      // The aggregate is read only if the class has that attribute; otherwise agg stays null.
      if (!readRow(i, d->itsAggregateId >= 0 ? &agg : nullptr)) continue;
      try {
        recDelResource(vu, objId, &pHandles[i], pOptions);
        // Collects the removed members by aggregate, so that each node list is rebuilt once
        // however many members went. Aggregates of another class are left out.
        if (d->itsNodeIDsId >= 0 && agg != nullptr && !isInvalidRH(agg) &&
            cu_get_resource_class_id_1(ct(agg)) == d->itsId)
          addRHToAggregateList(&aggs, agg, &pHandles[i]);
      } catch (...) {
        // The handle belongs to this loop and has to be freed before the exception goes on to the
        // outer catch.
        free(agg);
        throw;
      }
      free(agg);
    }

    // Waits until the second pass is done, when the list of removed members is complete for each
    // aggregate.
    for (AggListEntry* e = aggs; e != nullptr; e = e->pNext)
      rebuildNodeIdList(this, &e->aggregateRH, e->pHandles, e->numHandles);
    freeAggregateList(&aggs);

    recorded = recordedEnd(vu) > before;
    // If no handle could be deleted, for example because none exists, there is nothing to apply
    // and the update is skipped.
    if (!batch && recorded) vu->doUpdates(clientLocale(pResponse));
  } catch (int) {
  } catch (...) {
    cu_rel_error_1(err);
    err = errorOfCaught(std::current_exception());
  }
  // Repeated here because an exception can skip the assignment inside the try.
  if (vu != nullptr && recordedEnd(vu) > before) recorded = true;
  freeAggregateList(&aggs);
  if (err != nullptr && vu != nullptr) clearResUpdates(vu);
  mapError(2, &err);
  bool ownError = false;
  for (uint32_t i = 0; i < count; ++i) {
    mapError(2, &own[i]);
    ownError = ownError || own[i] != nullptr;
  }
  // Errors of single handles do not fail a request outside a batch, since each handle gets its own
  // answer. In a batch, a request that recorded nothing and has such an error returns RMREQ_FAILED
  // and is answered right away.
  int32_t result = err != nullptr ? (recorded ? RMREQ_FAILED_RECORDED : RMREQ_FAILED)
                                  : (batch && ownError && !recorded ? RMREQ_FAILED : RMREQ_RECORDED);
  if (!batch || result != RMREQ_RECORDED) {
    try {
      // A repeated handle is answered as its first listing.
      for (uint32_t i = 0; i < count; ++i) {
        cu_error_t* e = own[i];
        for (uint32_t k = 0; k < i && e == nullptr; ++k)
          if (own[k] != nullptr && sameRH(&pHandles[k], &pHandles[i])) e = own[k];
        // A handle's own error takes precedence over the error of the whole request, because it
        // says more about that handle.
        pResponse->undefineResourcesResponse(&pHandles[i], e != nullptr ? e : err);
      }
      pResponse->responseComplete();
    } catch (...) {
      cu_rel_error_1(errorOfCaught(std::current_exception()));
    }
  }
  // The errors are released only after the answers, which were given pointers to them.
  for (cu_error_t* e : own) cu_rel_error_1(e);
  cu_rel_error_1(err);
  if (!batch && vu != nullptr) clearResUpdates(vu);
  return result;
}

// There is nothing to refresh here, so the request is answered with success. The answer also ends
// the response object.
void RMRccp::refreshConfig(RMSimpleResponse* pResponse) {
  try {
    pResponse->simpleResponse(nullptr);
  } catch (...) {
    cu_rel_error_1(errorOfCaught(std::current_exception()));
  }
}

// --- Batches ------------------------------------------------------------------------

#if RMF_VERSION >= 3
namespace {

// Answers every open request of a batch (which deletes it with the last);
// answer(request) gives the final answer of one.
template <typename Batch, typename Answer>
void answerOpen(Batch* pBatch, Answer answer) {
  // Read once, because the batch may be gone by the time the loop condition is tested again. An
  // empty batch gets no answer that would delete it, so it is deleted here.
  const uint32_t n = pBatch->getRequestCount();
  if (n == 0) {
    delete pBatch;
    return;
  }
  // Counts the open requests first so that the loop can stop without touching the deleted batch.
  // With five requests of which 1 and 3 are open, the count reaches 0 at i = 3, and request 4 is
  // not looked up.
  uint32_t open = 0;
  for (uint32_t i = 0; i < n; ++i) open += pBatch->getRequest(i) != nullptr ? 1 : 0;
  for (uint32_t i = 0; i < n && open > 0; ++i) {
    auto* r = pBatch->getRequest(i);
    if (r == nullptr) continue;
    --open;
    answer(r, i);  // the last completion deletes the batch
  }
}

}  // namespace

// Records all requests under one lock and applies them together. If the second of three returns
// RMREQ_FAILED, it has already been answered and the other two go ahead. If it returns
// RMREQ_FAILED_RECORDED, its partial records cannot be separated from the rest: the third is not
// tried, nothing is applied, and the requests still open receive an error.
void RMRccp::batchDefineResources(RMxBatchDefineResourcesData* pBatch) {
  RMVerUpd* vu = pItsData->pItsVerUpd;
  RMVerUpdWrLock g(vu);
  const uint32_t n = pBatch->getRequestCount();
  cu_error_t* err = nullptr;
  bool failed = false;
  std::vector<qz_resource_handle_t> handles;
  std::vector<char> known;
  try {
    if (pItsData->pItsClassDef == nullptr || vu == nullptr) {
      err = commonError(RM_E_DEFINE_NOT_SUPPORTED);
      failed = true;
    } else {
      // Sized once before the loop, because doDefineResource gets pointers into it.
      handles.assign(n, qz_resource_handle_t{});
      known.assign(n, 0);
    }
    uint32_t recorded = 0;
    for (uint32_t i = 0; i < n && !failed; ++i) {
      RMDefineResourceRequest* r = pBatch->getRequest(i);
      if (r == nullptr) continue;
      unsigned int count = 0;
      rm_attribute_value_t* v = r->getAttributeValues(&count);
      qz_resource_handle_t* out = &handles[i];
      // The request object also serves as the response, so doDefineResource can answer a failure
      // on it directly.
      int32_t rc = doDefineResource(r, r->getOptions(), v, count, 1, out);
      if (rc == RMREQ_RECORDED) {
        ++recorded;
        known[i] = 1;
      } else if (rc != RMREQ_FAILED) {
        failed = true;
      }
    }
    if (!failed && recorded > 0) {
      char* loc = nullptr;
      // All requests are applied by one call, so the locale comes from the batch and not from a
      // single request.
      pBatch->getClientLocale(RM_LOCALE_CATEGORY, 6, &loc);
      vu->doUpdates(loc);
    }
  } catch (...) {
    cu_rel_error_1(err);
    err = errorOfCaught(std::current_exception());
    failed = true;
  }
  // An exception brings its own error. A batch stopped by a partly recorded request has none yet
  // and gets the general one.
  if (failed && err == nullptr) err = commonError(RM_E_BATCH_FAILED);
  answerOpen(pBatch, [&](RMDefineResourceRequest* r, uint32_t i) {
    try {
      // After a failure no handle is returned, even for requests that were recorded, because their
      // resources were not created.
      if (failed) r->defineResourceResponse(nullptr, err);
      else r->defineResourceResponse(known[i] ? &handles[i] : nullptr, nullptr);
    } catch (...) {
      cu_rel_error_1(errorOfCaught(std::current_exception()));
    }
  });
  cu_rel_error_1(err);
  // pBatch may not be used any more at this point; vu and the locals do not depend on it.
  if (vu != nullptr) clearResUpdates(vu);
}

// Follows the same scheme as batchDefineResources, except that each request holds one handle and
// its answer takes two calls, the result and then the completion.
void RMRccp::batchUndefineResources(RMxBatchUndefineResourcesData* pBatch) {
  RMVerUpd* vu = pItsData->pItsVerUpd;
  RMVerUpdWrLock g(vu);
  const uint32_t n = pBatch->getRequestCount();
  cu_error_t* err = nullptr;
  bool failed = false;
  try {
    if (pItsData->pItsClassDef == nullptr || vu == nullptr) {
      err = commonError(RM_E_UNDEFINE_NOT_SUPPORTED);
      failed = true;
    }
    uint32_t recorded = 0;
    for (uint32_t i = 0; i < n && !failed; ++i) {
      RMUndefineResourceRequest* r = pBatch->getRequest(i);
      if (r == nullptr) continue;
      // The arguments 1, 1 are one handle and batch mode, so a missing resource gives RMREQ_FAILED
      // and is answered at once without stopping the others.
      int32_t rc = doUndefineResources(r, r->getOptions(), r->getResourceHandle(), 1, 1);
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
  if (failed && err == nullptr) err = commonError(RM_E_BATCH_FAILED);
  answerOpen(pBatch, [&](RMUndefineResourceRequest* r, uint32_t) {
    try {
      // The handle is fetched from the request before responseComplete, after which r may no
      // longer be used.
      r->undefineResourcesResponse(r->getResourceHandle(), failed ? err : nullptr);
      r->responseComplete();
    } catch (...) {
      cu_rel_error_1(errorOfCaught(std::current_exception()));
    }
  });
  cu_rel_error_1(err);
  if (vu != nullptr) clearResUpdates(vu);
}
#endif

// --- Notifications and hooks ------------------------------------------------------------

namespace {

// Entry (id, or id + 1 with the data at higher levels) and exit (id + 2,
// or id + 3 with the result) records of a notification.
template <typename Data>
void traceNotifyEntry(unsigned id, Data data) {
  // data runs only above level 1, so the arguments are not gathered when just the id is wanted.
  // Each notification takes four ids: 0xa7 uses 0xa7 to 0xaa, and the next one starts at 0xab.
  kelvo_rmf::RMTraceWith([&](kelvo_base::CTraceComponent* c) {
    unsigned level = c->getDetailLevel(kelvo_rmf::RMF_TRACE_INFO);
    if (level == 1) c->recordId(kelvo_rmf::RMF_TRACE_INFO, 1, id);
    else if (level > 1) data(c, id + 1);
  });
}

void traceNotifyExit(unsigned id, int32_t rc) {
  kelvo_rmf::RMTraceWith([&](kelvo_base::CTraceComponent* c) {
    unsigned level = c->getDetailLevel(kelvo_rmf::RMF_TRACE_INFO);
    if (level == 1) c->recordId(kelvo_rmf::RMF_TRACE_INFO, 1, id + 2);
    else if (level > 1) c->recordData(kelvo_rmf::RMF_TRACE_INFO, 2, id + 3, &rc, 4u);
  });
}

}  // namespace

// Returns the result of the registered method, or -1 if there is no library token or no such
// method. Entry and exit are traced in either case.
int32_t RMRccp::notifyResourcesUndefined(qz_resource_handle_t** ppHandles, unsigned int count) {
  RMRccpData* d = pItsData;
  traceNotifyEntry(0xa7, [&](kelvo_base::CTraceComponent* c, unsigned id) {
    // Records the pointers themselves and the count, each as an address with a length. The handles
    // behind ppHandles are traced separately, and only if the call is made.
    c->recordData(kelvo_rmf::RMF_TRACE_INFO, 2, id, 3u, &d, unsigned(sizeof d), &ppHandles, unsigned(sizeof ppHandles),
                  &count, 4u);
  });
  rm_lib_token_t t = getLibraryToken();
  int32_t rc = -1;
  if (t != nullptr && d->itsRccpMethods.NotifyResourcesUndefined != nullptr) {
    traceRHPtrList(ppHandles, count);
    rc = d->itsRccpMethods.NotifyResourcesUndefined(this, t, ppHandles, count);
  }
  traceNotifyExit(0xa7, rc);
  return rc;
}

// Works like notifyResourcesUndefined for a single handle and its node, with the same -1 when the
// notification cannot be sent.
int32_t RMRccp::notifyResourceMoved(qz_resource_handle_t* pHandle, uint64_t nodeId) {
  RMRccpData* d = pItsData;
  traceNotifyEntry(0xab, [&](kelvo_base::CTraceComponent* c, unsigned id) {
    c->recordData(kelvo_rmf::RMF_TRACE_INFO, 2, id, 3u, &d, unsigned(sizeof d), &pHandle, unsigned(sizeof pHandle),
                  &nodeId, 8u);
  });
  rm_lib_token_t t = getLibraryToken();
  int32_t rc = -1;
  if (t != nullptr && d->itsRccpMethods.NotifyResourceMoved != nullptr)
    rc = d->itsRccpMethods.NotifyResourceMoved(this, t, pHandle, nodeId);
  traceNotifyExit(0xab, rc);
  return rc;
}

// The six hooks do nothing in this class. Those for a new resource get its values as well as the
// handle and options; those for a deleted one get only the handle and the options.
void RMRccp::newResourceApplied(qz_resource_handle_t*, rm_attribute_value_t*, unsigned int, qz_structured_data_t*) {}
void RMRccp::newResourceCommitted(qz_resource_handle_t*, rm_attribute_value_t*, unsigned int,
                                  qz_structured_data_t*) {}
void RMRccp::newResourceAborted(qz_resource_handle_t*, rm_attribute_value_t*, unsigned int, qz_structured_data_t*) {}
void RMRccp::delResourceApplied(qz_resource_handle_t*, qz_structured_data_t*) {}
void RMRccp::delResourceCommitted(qz_resource_handle_t*, qz_structured_data_t*) {}
void RMRccp::delResourceAborted(qz_resource_handle_t*, qz_structured_data_t*) {}

}  // namespace RMF_NS
