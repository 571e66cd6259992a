// Removed-node clean-up of the update group: the fixed resources of nodes
// that left the domain are deleted and their ids dropped from "NodeIDs"
// lists, in every resource class of the update object, and the changes are
// distributed as one update.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "RMNodeCleanup.h"
#include "control/RMRccp.h"
#include "control/RMRcpTable.h"
#include "registry/RMTable.h"
#include "registry/RMTree.h"
#include "RMVuInternal.h"
#include "qz_cu_api.h"
#include "qz_cu_rsrc.h"

namespace RMF_NS {

namespace {

// The rows of one class's resource table, with their handles and lists.
struct ClassRows {
  // Entry i of both vectors describes table row i, so the row number in a clean-up action also
  // finds the handle to delete or change.
  std::vector<RMCleanupRow> rows;
  std::vector<qz_resource_handle_t> handles;
};

// Copies the table's rows so that the decision can be made after the table is closed. The row
// count is read once, before the loop, and a missing metadata block counts as an empty table.
void readRows(kelvo_rmf::RMBaseTable* table, bool withNodeIds, ClassRows* out) {
  RMTableMetadata* md = table->getMetadata(0);
  const int32_t numRows = md != nullptr ? md->number_of_rows : 0;
  table->freeMetadata(md);
  const char* names[2] = {"ResourceHandle", "NodeIDs"};
  for (int32_t i = 0; i < numRows; ++i) {
    qz_value_t values[2] = {};
    qz_value_t* ptrs[2] = {&values[0], &values[1]};
    // A class without the list asks for the handle alone. values[1] then stays zeroed and is
    // neither read nor freed.
    table->getFieldsByIndex(i, names, ptrs, withNodeIds ? 2 : 1);
    RMCleanupRow row;
    qz_resource_handle_t handle{};
    // A row without a handle is still appended below, with a zero handle, because skipping it
    // would shift the index of every later row.
    if (values[0].ptr_rsrc_handle != nullptr) {
      handle = *values[0].ptr_rsrc_handle;
      ct_resource_handle_t ct;
      static_assert(sizeof ct == sizeof handle);
      memcpy(&ct, &handle, sizeof ct);
      row.fixed = cu_rsrc_is_fixed_1(ct) != 0;
      row.nodeId = row.fixed ? cu_get_resource_node_id_1(ct) : 0;
    }
    if (withNodeIds && values[1].ptr_array != nullptr) {
      row.hasNodeIds = true;
      for (uint32_t k = 0; k < values[1].ptr_array->element_count; ++k)
        row.nodeIds.push_back(values[1].ptr_array->elements[k].val_uint64);
    }
    // Handle and ids have been copied by now, so the values that were read can be released in each
    // turn.
    freeReadValue(QZ_RSRC_HANDLE_PTR, &values[0]);
    if (withNodeIds) freeReadValue(QZ_UINT64_ARRAY, &values[1]);
    out->rows.push_back(std::move(row));
    out->handles.push_back(handle);
  }
}

}  // namespace

// Walks the class descriptions, lets decideNodeCleanup choose the actions for each class, and
// records them as deletes and changes. Nothing is sent until all classes are done, so a failure in
// a late class also discards what earlier classes recorded.
void RMVerUpdGbl::cleanupRemovedNodes(const uint64_t* pNodeIds, uint32_t count) {
  RMVerGblData& d = *pItsData;
  RMVerUpdLock lock(this);
  bool recorded = false;
  // Without ids the node table decides, and only one that knows it is current.
  if (count == 0 && d.pItsCleanupNodes == nullptr)
    throw RMInternalError("RMVerUpdGbl::cleanupRemovedNodes", __LINE__, __FILE__, rmvu::kMsgInternal);
  try {
    uint32_t type = 0, id = 0;
    void* data = nullptr;
    for (uint32_t index = 0; getObjectDesc(index, &type, &id, &data) == 0; ++index) {
      if (type != RMVU_PERSISTENT_CLASS && type != RMVU_LOCAL_CLASS) continue;
      auto* def = static_cast<RMClassDef*>(data);
      if (def == nullptr || def->pClassName == nullptr || !(def->properties & 4)) continue;
      // -1 means that the class has no such list. Otherwise the attribute's index serves twice: it
      // makes readRows fetch the lists, and it becomes the attribute id of a change. The type must
      // match too, since the values are read as 64-bit integers.
      int32_t nodeIdsAttr = -1;
      for (uint32_t a = 0; a < def->persResAttrCount && def->pPersResAttrs != nullptr; ++a)
        if (def->pPersResAttrs[a].pName != nullptr && strcmp(def->pPersResAttrs[a].pName, "NodeIDs") == 0 &&
            def->pPersResAttrs[a].dataType == QZ_UINT64_ARRAY)
          nodeIdsAttr = int32_t(a);

      kelvo_rmf::RMBaseTable* table = nullptr;
      kelvo_rmf::RMBaseTable* opened = nullptr;
      // A table that the class's control point already holds is preferred. One opened by path is
      // remembered in "opened", because only that one may be closed here.
      if (RMRccp* rccp = getRmcp() != nullptr ? getRmcp()->findRccpByName(def->pClassName) : nullptr)
        table = rccp->getResourceTable();
      if (table == nullptr) {
        // The path uses the class name after its first dot: "X.Host" gives the directory "Host". A
        // name without a dot is used whole.
        const char* dot = strchr(def->pClassName, '.');
        std::string path = std::string("/Vantor/") + (dot != nullptr ? dot + 1 : def->pClassName) + "/Resources";
        opened = type == RMVU_PERSISTENT_CLASS ? getTree()->openPersistentTable(path.c_str())
                                               : getTree()->openLocalTable(path.c_str());
        table = opened;
      }
      ClassRows rows;
      try {
        readRows(table, nodeIdsAttr >= 0, &rows);
      } catch (...) {
        // The outer handler knows nothing of this table, so it has to be closed before the
        // exception travels on.
        if (opened != nullptr) getTree()->closeTable(opened);
        throw;
      }
      if (opened != nullptr) getTree()->closeTable(opened);

      std::vector<RMCleanupAction> actions;
      // A deferred decision is treated as a failure. The throw reaches the outer handler, so no
      // partial clean-up is distributed.
      if (decideNodeCleanup(pNodeIds, count, rows.rows, d.pItsCleanupNodes, &actions) ==
          RMCleanupResult::deferred)
        throw RMInternalError("RMVerUpdGbl::cleanupRemovedNodes", __LINE__, __FILE__, rmvu::kMsgInternal);
      for (RMCleanupAction& act : actions) {
        qz_resource_handle_t* h = &rows.handles[act.row];
        if (act.kind == RMCleanupAction::deleteResource) {
          delResource(id, h, nullptr);
        } else {
          // Room for the array header plus one value per remaining id. An empty list becomes a
          // header with a count of 0, which still replaces the old list.
          std::vector<unsigned char> block(sizeof(qz_array_t) + act.nodeIds.size() * sizeof(qz_value_t));
          auto* arr = reinterpret_cast<qz_array_t*>(block.data());
          arr->element_count = uint32_t(act.nodeIds.size());
          for (size_t k = 0; k < act.nodeIds.size(); ++k) arr->elements[k].val_uint64 = act.nodeIds[k];
          rm_attribute_value_t v{};
          v.rm_attribute_id = nodeIdsAttr;
          v.rm_data_type = QZ_UINT64_ARRAY;
          v.rm_value.ptr_array = arr;
          chgResource(id, h, &v, 1, nullptr);
        }
        recorded = true;
      }
    }
    // When no row needed a change, no protocol is run at all.
    if (recorded) {
      doUpdates(nullptr);
      clearUpdates();
    }
  } catch (...) {
    // Without this, the recorded deletes and changes would still be pending and could go out with
    // a later update.
    if (recorded) clearUpdates();
    throw;
  }
}

}  // namespace RMF_NS
