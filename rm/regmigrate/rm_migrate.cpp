// Copying one table group into a new table of the newer layout, with fresh
// resource handles and the group's value rewrites.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "qz_cu_rsrc.h"
#include "regmigrate.h"

namespace regmigrate {

// -1 means the column is absent, which makes copyDataOtoN add it and fill it with this node's id.
int NODEIDSid = -1;

namespace {

// Column positions in the table being copied, looked up again by copyDataOtoN for each group; -1
// when the column is missing.
int NODENAMESid = -1, ACTIONSid = -1, CONDHNDLid = -1, ERHNDLid = -1, NODESid = -1;
// Holds the current row's handle for specForService, which stores a pointer to it in the row. The
// next service-event row overwrites it.
qz_resource_handle_t newRH;

// Nine old fields plus the two appended ones; specForER fills indexes 9 and 10 itself.
constexpr uint32_t kActionFields = 11;
constexpr uint32_t kOldActionFields = 9;
constexpr uint32_t kNodesHandleElement = 19;

// The first nine entries must keep the order of the old layout, because specForER copies values by
// position and not by name.
sr_sd_field_t g_actionFields[kActionFields] = {
    {QZ_CHAR_PTR, const_cast<char*>("ActionName")},       {QZ_UINT32_ARRAY, const_cast<char*>("WeekDay")},
    {QZ_UINT32_ARRAY, const_cast<char*>("StartTime")},    {QZ_UINT32_ARRAY, const_cast<char*>("EndTime")},
    {QZ_CHAR_PTR, const_cast<char*>("Command")},          {QZ_UINT32, const_cast<char*>("EventType")},
    {QZ_UINT32, const_cast<char*>("CheckReturnCode")},    {QZ_INT32, const_cast<char*>("ReturnCode")},
    {QZ_UINT32, const_cast<char*>("StandardOutFlag")},    {QZ_CHAR_PTR_ARRAY, const_cast<char*>("EnvList")},
    {QZ_INT32, const_cast<char*>("UndefResFlag")}};

// The action layout as the registry takes it: a count and that many fields.
struct ActionsDef {
  uint32_t number_of_fields = kActionFields;
  sr_sd_field_t fields[kActionFields];
  ActionsDef() { std::memcpy(fields, g_actionFields, sizeof fields); }
};
// Has static storage because the column description carries only a pointer to it.
ActionsDef actionsDef;

// Starts from a zeroed struct, so the default value is zero or null unless the caller sets one
// afterwards.
sr_column_struct_t column(const char* name, qz_data_type_t type, sr_sd_def_t* sd = nullptr) {
  sr_column_struct_t c{};
  c.name = const_cast<char*>(name);
  c.type = type;
  c.qualifier = SR_STANDARD;
  c.properties = 0;
  c.sd_defn = sd;
  return c;
}

int addNodeIDsColumn(sr_opaque_handle_t table) {
  sr_column_struct_t c = column("NodeIDs", QZ_UINT64_ARRAY);
  return sr_add_columns_1(table, &c, 1);
}

// Gives the new column a default of 1. The copy names just the old table's columns and "NodeIDs",
// so it passes no value for a scope column that the old table lacks.
int addManagementScopeColumn(sr_opaque_handle_t table) {
  sr_column_struct_t c = column("ManagementScope", QZ_INT32);
  c.default_value.val_int32 = 1;
  const int rc = sr_add_columns_1(table, &c, 1);
  if (rc != 0) traceErrRC("sr_add_columns", rc);
  return rc;
}

int addActionsColumn(sr_opaque_handle_t table) {
  sr_column_struct_t c = column("Actions", QZ_SD_PTR_ARRAY, reinterpret_cast<sr_sd_def_t*>(&actionsDef));
  return sr_add_columns_1(table, &c, 1);
}

ct_resource_handle_t asCt(const qz_resource_handle_t& h) {
  ct_resource_handle_t c;
  std::memcpy(&c, &h, sizeof c);
  return c;
}

// Combines a newly generated id with the class id taken from the old handle, so the resource
// changes identity but stays in its class. On failure out is left unset.
int getNewResourceHandle(const qz_resource_handle_t& oldRH, qz_resource_handle_t& out) {
  qz_resource_id_t id;
  const int rc = cu_gen_rsrc_ids_1(&id, 1);
  if (rc != 0) {
    traceErrRC("cu_gen_rsrc_ids", rc);
    return rc;
  }
  const uint16_t cls = cu_get_resource_class_id_1(asCt(oldRH));
  ct_resource_id_t ctId;
  std::memcpy(&ctId, &id, sizeof ctId);
  const ct_resource_handle_t h = cu_mk_resource_handle_1(ctId, cls, 1);
  std::memcpy(&out, &h, sizeof out);
  return 0;
}

// Element 19 of the first structured-data value of "Nodes" names the
// service event itself; it takes the row's new handle. A value without that
// element is left as it is.
int specForService(qz_value_t& nodes, const qz_resource_handle_t& rowRH) {
  // The row will point at this copy. releaseRow frees just the column's own pointer, so this
  // static object is never handed to free.
  newRH = rowRH;
  qz_array_t* a = nodes.ptr_array;
  if (a == nullptr || a->element_count == 0) return 0;
  qz_structured_data_t* sd = a->elements[0].ptr_sd;
  // The index counts from zero, so the value needs at least 20 elements.
  if (sd == nullptr || sd->element_count <= kNodesHandleElement) return 0;
  if (sd->elements[kNodesHandleElement].data_type != QZ_RSRC_HANDLE_PTR) return 0;
  sd->elements[kNodesHandleElement].value.ptr_rsrc_handle = &newRH;
  return 0;
}

// The rewritten actions of one event response: the nine old fields of each
// action, then "EnvList" (empty) and "UndefResFlag" (0). Pointers designate
// the fetched old value, which outlives the stored row.
struct NewActions {
  qz_structured_data_t* pActions = nullptr;  // eCount actions of 11 fields, one block
  qz_array_t* array = nullptr;               // eCount pointers into pActions
  // Frees the two blocks only. The strings and arrays the actions point to belong to the fetched
  // row and are freed with it.
  ~NewActions() {
    free(array);
    free(pActions);
  }
};

// Size of a structured-data value whose element array extends past its declared end: the header
// plus the given number of elements.
size_t sdBytes(uint32_t fields) {
  return offsetof(qz_structured_data_t, elements) + size_t(fields) * sizeof(qz_sd_element_t);
}

int specForER(const qz_value_t& oldActions, NewActions& out, qz_value_t& newActions) {
  const qz_array_t* old = oldActions.ptr_array;
  const uint32_t n = old != nullptr ? old->element_count : 0;
  // Checks each action before allocating, so a short or null one rejects the whole row with 22 and
  // the copy loop can read nine fields without further tests.
  for (uint32_t i = 0; i < n; ++i) {
    const qz_structured_data_t* sd = old->elements[i].ptr_sd;
    if (sd == nullptr || sd->element_count < kOldActionFields) return kBadTable;
  }
  const size_t one = sdBytes(kActionFields);
  // With no actions, one zeroed slot is still allocated: calloc of zero items may return null,
  // which would be taken for lack of memory.
  out.pActions = static_cast<qz_structured_data_t*>(calloc(n != 0 ? n : 1, one));
  out.array = static_cast<qz_array_t*>(
      calloc(1, offsetof(qz_array_t, elements) + size_t(n != 0 ? n : 1) * sizeof(qz_value_t)));
  if (out.pActions == nullptr || out.array == nullptr) return kNoMemory;
  out.array->element_count = n;
  for (uint32_t i = 0; i < n; ++i) {
    // Actions lie one stride apart in the block, so the address is computed in bytes; the third
    // action starts at 2 * one. Indexing by the struct type would use its declared size instead.
    auto* act = reinterpret_cast<qz_structured_data_t*>(reinterpret_cast<char*>(out.pActions) + i * one);
    const qz_structured_data_t* sd = old->elements[i].ptr_sd;
    act->element_count = kActionFields;
    for (uint32_t f = 0; f < kOldActionFields; ++f) {
      act->elements[f].data_type = sd->elements[f].data_type;
      act->elements[f].value = sd->elements[f].value;  // the whole 8-byte slot
    }
    act->elements[9].data_type = QZ_CHAR_PTR_ARRAY;
    act->elements[9].value.ptr_array = cu_ptr_empty_array_1;
    act->elements[10].data_type = QZ_INT32;
    act->elements[10].value.val_int32 = 0;
    out.array->elements[i].ptr_sd = act;
  }
  newActions.ptr_array = out.array;
  return 0;
}

// Tells whether a slot of this type holds a pointer that must be freed. The range test comes first
// so that an unknown type does not index outside the table.
bool released(qz_data_type_t type) {
  return unsigned(type) < QZ_DATA_TYPE_COUNT && (cu_dtc_table_1[type] & CU_DTC_INDIRECT) != 0;
}

// Copies the rows one by one: fetch into rowBuf, make a new handle, redirect selected entries of
// newPtrs to replacement values, add the row, free what was fetched. The first error ends the copy
// and its code is returned; rows added before it stay in the new table.
int copyDataOtoN(sr_opaque_handle_t sel, sr_opaque_handle_t newTbl, const sr_column_struct_t* defs, int cols,
                 int rows) {
  // Taken from the shared state and not from tblMigrate's argument, so the caller must set
  // g.currTbl to the same group first.
  const int group = g.currTbl;
  const int rhId = findColId(defs, cols, "ResourceHandle");
  if (rhId < 0 || defs[rhId].type != QZ_RSRC_HANDLE_PTR) return kBadTable;
  const bool addNodeIDs = NODEIDSid == -1;
  int rc;
  if (addNodeIDs && (rc = addNodeIDsColumn(newTbl)) != 0) {
    traceErrRC("sr_add_columns", rc);
    return rc;
  }
  // The added "NodeIDs" takes the last position, index cols. Fetches pass cols and so never touch
  // it; the stored row passes rowCols.
  const int rowCols = cols + (addNodeIDs ? 1 : 0);
  // One slot per column of the row; the four arrays have one entry per column.
  std::vector<qz_value_t> rowBuf(static_cast<size_t>(rowCols));
  std::vector<const char*> names(static_cast<size_t>(rowCols));
  std::vector<qz_data_type_t> types(static_cast<size_t>(rowCols));
  std::vector<qz_value_t*> oldPtrs(static_cast<size_t>(rowCols));
  std::vector<const qz_value_t*> newPtrs(static_cast<size_t>(rowCols));
  for (int i = 0; i < cols; ++i) {
    names[i] = defs[i].name;
    types[i] = defs[i].type;
    oldPtrs[i] = &rowBuf[i];
  }
  // Stands in for a qz_array_t with one element, so it must match that layout: the count, four
  // bytes of padding, then the 8-byte value. One instance serves all rows.
  struct NodeIdArray {
    uint32_t element_count = 1, spare = 0;
    qz_value_t element;
  } nodeIds;
  qz_value_t nodeIdsValue{};
  if (addNodeIDs) {
    names[cols] = "NodeIDs";
    types[cols] = QZ_UINT64_ARRAY;
    uint64_t node = 0;
    if ((rc = cu_get_node_id_1(&node)) != 0) return rc;
    nodeIds.element.val_uint64 = node;
    nodeIdsValue.ptr_array = reinterpret_cast<qz_array_t*>(&nodeIds);
  }

  switch (group) {
    case kServiceEvents: NODESid = findColId(defs, cols, "Nodes"); break;
    case kEventResponses: ACTIONSid = findColId(defs, cols, "Actions"); break;
    case kAssociations:
      CONDHNDLid = findColId(defs, cols, "ConditionHandle");
      ERHNDLid = findColId(defs, cols, "EventResponseHandle");
      break;
    case kConditions: NODENAMESid = findColId(defs, cols, "NodeNames"); break;
    default: break;
  }
  // Requires both the position and the type, because the slots are unions and are read below
  // through one particular member. "NodeNames" may be missing from a conditions table, but if
  // present it must be a string array.
  auto fits = [&](int id, qz_data_type_t type) { return id >= 0 && id < cols && defs[id].type == type; };
  if ((group == kServiceEvents && !fits(NODESid, QZ_SD_PTR_ARRAY)) ||
      (group == kEventResponses && !fits(ACTIONSid, QZ_SD_PTR_ARRAY)) ||
      (group == kAssociations && (!fits(CONDHNDLid, QZ_RSRC_HANDLE_PTR) || !fits(ERHNDLid, QZ_RSRC_HANDLE_PTR))) ||
      (group == kConditions && NODENAMESid >= 0 && !fits(NODENAMESid, QZ_CHAR_PTR_ARRAY)))
    return kBadTable;

  // An association whose condition or response has no new handle keeps a
  // null (all-zero) handle.
  static const qz_resource_handle_t kNullRH{};
  for (int row = 0; row < rows; ++row) {
    // Resets both arrays for each row: the old pointers in rowBuf were freed, and redirected
    // entries of newPtrs refer to locals of the previous pass.
    for (int i = 0; i < rowCols; ++i) {
      rowBuf[i].val_uint64 = 0;
      newPtrs[i] = &rowBuf[i];
    }
    if (addNodeIDs) newPtrs[cols] = &nodeIdsValue;
    if ((rc = sr_get_fields_by_index_1(sel, uint32_t(row), names.data(), oldPtrs.data(), uint32_t(cols))) != 0)
      return rc;
    // Walks rowBuf and not newPtrs, so only fetched values are freed, never the replacements such
    // as the shared empty array or a handle inside a map.
    auto releaseRow = [&] {
      for (int i = 0; i < cols; ++i)
        if (released(types[i]) && rowBuf[i].ptr_char != nullptr) free(rowBuf[i].ptr_char);
    };
    qz_resource_handle_t* oldRH = rowBuf[rhId].ptr_rsrc_handle;
    if (oldRH == nullptr) {
      releaseRow();
      return kBadTable;
    }
    qz_resource_handle_t fresh;
    if ((rc = getNewResourceHandle(*oldRH, fresh)) != 0) {
      traceErrRC("getNewResourceHandle", rc);
      releaseRow();
      return rc;
    }
    qz_value_t condValue{}, erValue{}, namesValue{}, actionsValue{};
    // Must run while *oldRH still holds the old handle; it is overwritten further down, and the
    // map would then pair the new handle with itself.
    if (group == kConditions) rc = g.pCONDlist->addObj(*oldRH, fresh);
    else if (group == kEventResponses) rc = g.pERlist->addObj(*oldRH, fresh);
    if (rc != 0) {
      releaseRow();
      return rc;
    }
    // Translates both references through the maps filled by the two earlier tables. For example,
    // an association naming old condition A is stored with the handle that A's row received.
    if (group == kAssociations) {
      const qz_resource_handle_t* c = rowBuf[CONDHNDLid].ptr_rsrc_handle != nullptr
                                          ? g.pCONDlist->getNewRH(*rowBuf[CONDHNDLid].ptr_rsrc_handle)
                                          : nullptr;
      const qz_resource_handle_t* e = rowBuf[ERHNDLid].ptr_rsrc_handle != nullptr
                                          ? g.pERlist->getNewRH(*rowBuf[ERHNDLid].ptr_rsrc_handle)
                                          : nullptr;
      condValue.ptr_rsrc_handle = const_cast<qz_resource_handle_t*>(c != nullptr ? c : &kNullRH);
      erValue.ptr_rsrc_handle = const_cast<qz_resource_handle_t*>(e != nullptr ? e : &kNullRH);
      newPtrs[CONDHNDLid] = &condValue;
      newPtrs[ERHNDLid] = &erValue;
    }
    *oldRH = fresh;  // the row is stored with its new handle
    // Declared in the loop body so that its blocks outlive sr_add_row_1, which reads them through
    // newPtrs, and are freed at the end of each pass, early returns included.
    NewActions actions;
    if (group == kServiceEvents) {
      specForService(rowBuf[NODESid], *oldRH);
    } else if (group == kConditions && NODENAMESid >= 0) {
      // The old node names are not carried over; the stored row gets an empty array.
      namesValue.ptr_array = cu_ptr_empty_array_1;
      newPtrs[NODENAMESid] = &namesValue;
    } else if (group == kEventResponses) {
      if ((rc = specForER(rowBuf[ACTIONSid], actions, actionsValue)) != 0) {
        releaseRow();
        return rc;
      }
      newPtrs[ACTIONSid] = &actionsValue;
    }
    rc = sr_add_row_1(newTbl, names.data(), newPtrs.data(), uint32_t(rowCols));
    if (rc != 0) traceErrRC("sr_add_row", rc);
    // Comes after the add because replaced actions still point into the fetched values.
    releaseRow();
    if (rc != 0) return rc;
  }
  return 0;
}

}  // namespace

// Returns the first exact match, or -1; a null definition array counts as having no columns.
int findColId(const sr_column_struct_t* defs, int count, const char* name) {
  for (int i = 0; defs != nullptr && i < count; ++i)
    if (defs[i].name != nullptr && std::strcmp(defs[i].name, name) == 0) return i;
  return -1;
}

// Each step runs only if the one before it returned 0, and every outcome passes through the common
// closing code below. The old table is not changed here; run() replaces it after all groups have
// succeeded.
int tblMigrate(int group) {
  traceFmt(" In tblMigrate for table %s ", pOldTbl[group]);
  sr_opaque_handle_t oldTbl = nullptr, sel = nullptr, newTbl = nullptr;
  sr_table_metadata_t* md = nullptr;
  int rc = sr_open_table_1(g.treeHndl, pOldTbl[group], 1, &oldTbl);
  if (rc != 0) {
    traceErrRC("sr_open_table", rc);
  } else if ((rc = sr_select_1(oldTbl, nullptr, 0, &sel, nullptr)) != 0) {
    traceErrRC("sr_select", rc);
  } else if ((rc = sr_get_table_metadata_1(sel, 1, &md)) != 0) {
    traceErrRC("sr_get_table_metadata", rc);
  } else if ((rc = sr_create_table_1(g.treeHndl, pNewTbl[group], md->column_definitions,
                                     uint32_t(md->number_of_columns), 2, &newTbl)) != 0) {
    traceErrRC("sr_create_table", rc);
  } else {
    // Both counts come from the selection's metadata, and rows are fetched from that same
    // selection, so indexes 0 to rows - 1 belong together.
    const int cols = md->number_of_columns, rows = md->number_of_rows;
    if (group == kConditions) {
      qz_value_t none{};
      none.ptr_array = nullptr;
      if ((rc = addManagementScopeColumn(newTbl)) != 0) {
        traceErrRC("addManagementScopeColumn", rc);
      } else if ((rc = sr_change_default_value_1(newTbl, "NodeNames", none)) != 0) {
        traceErrRC("sr_change_default for NodeNames", rc);
      }
    } else if (group == kEventResponses) {
      // The new table was created with the old nine-field "Actions"; dropping and adding it again
      // installs the eleven-field definition. This has to precede the copy, which stores rows in
      // the new form.
      const char* delColumns[1] = {"Actions"};
      if ((rc = sr_delete_columns_1(newTbl, delColumns, 1)) != 0) {
        traceErrRC("sr_delete_columns", rc);
      } else if ((rc = addActionsColumn(newTbl)) != 0) {
        traceErrRC("addActionsColumn", rc);
      }
    }
    if (rc == 0) {
      // Looked up again because run() tests several groups before migrating the first, leaving the
      // position found for the last one tested.
      NODEIDSid = findColId(md->column_definitions, cols, "NodeIDs");
      if ((rc = copyDataOtoN(sel, newTbl, md->column_definitions, cols, rows)) != 0) traceErrRC("copyDataOtoN", rc);
    }
  }
  // The handles start as null, so only those that were obtained are closed.
  if (oldTbl != nullptr) sr_close_table_1(oldTbl);
  if (newTbl != nullptr) sr_close_table_1(newTbl);
  if (sel != nullptr) sr_close_table_1(sel);
  if (md != nullptr) sr_free_table_metadata_1(md);
  if (rc == 0) traceFmt("tblMigrate %s was completed successfully", pOldTbl[group]);
  else traceFmt("tblMigrate %s was failed with rc = %d", pOldTbl[group], rc);
  return rc;
}

}  // namespace regmigrate
