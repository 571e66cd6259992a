// Persistent attribute values read straight from the class and resource
// tables by attribute id.
#include <errno.h>
#include <stdlib.h>

#include <new>
#include <string>
#include <vector>

#include "errors/RMExceptions.h"
#include "control/RMRccp.h"
#include "registry/RMTable.h"
#include "registry/RMTree.h"
#include "errors/RMMessages.h"
#include "qz_cu_ext.h"

namespace RMF_NS {

namespace {

using kelvo_rmf::RMBaseTable;
using kelvo_rmf::RMPersAttrDefs;

const RMClassDef* requireDef(const RMRccp* rccp, const char* routine, unsigned line) {
  const RMClassDef* def = rccp->getClassDef();
  if (def == nullptr) throw kelvo_rmf::RMClassDefMissing(routine, line, __FILE__);
  return def;
}

const RMPersAttrDefs& attrDef(const RMPersAttrDefs* defs, uint32_t count, long long id, const char* routine,
                              unsigned line) {
  if (id < 0 || id >= static_cast<long long>(count))
    kelvo_rmf::RMCommonErrorException(routine, line, __FILE__, RM_E_INVALID_ATTR_ID);
  return defs[id];
}

// The column names and value slots of several entries, their types set
// from the definitions.
struct Columns {
  std::vector<const char*> names;
  std::vector<qz_value_t*> values;
  Columns(const RMPersAttrDefs* defs, uint32_t defCount, rm_attribute_value_t* pValues, unsigned int count,
          const char* routine) {
    try {
      names.reserve(count);
      values.reserve(count);
    } catch (std::bad_alloc&) {
      throw kelvo_rmf::RMOperError(routine, __LINE__, __FILE__, "alloca", ENOMEM);
    }
    for (unsigned int i = 0; i < count; ++i) {
      const RMPersAttrDefs& d = attrDef(defs, defCount, pValues[i].rm_attribute_id, routine, __LINE__);
      names.push_back(d.pName);
      values.push_back(&pValues[i].rm_value);
    }
    for (unsigned int i = 0; i < count; ++i) pValues[i].rm_data_type = defs[pValues[i].rm_attribute_id].dataType;
  }
};

// The result of a selection, released on every path.
struct Selected {
  RMBaseTable* table = nullptr;
  kelvo_rmf::RMTableMetadata* meta = nullptr;
  ~Selected() {
    if (table == nullptr) return;
    try {
      table->freeMetadata(meta);
      table->getTree()->closeTable(table);
    } catch (...) {
    }
  }
  // Requires exactly one row.
  void requireOne(const char* routine) {
    meta = table->getMetadata(0);
    const int32_t rows = meta != nullptr ? meta->number_of_rows : 0;
    table->freeMetadata(meta);
    meta = nullptr;
    if (rows == 0) kelvo_rmf::RMCommonErrorException(routine, __LINE__, __FILE__, RMF_ERR_NO_MATCH);
    if (rows > 1) kelvo_rmf::RMCommonErrorException(routine, __LINE__, __FILE__, RM_E_TOO_MANY_RESOURCES);
  }
};

RMBaseTable* resourceTable(RMRccp* rccp, const char* routine) {
  RMBaseTable* t = rccp->getResourceTable();
  if (t == nullptr) throw kelvo_rmf::RMNoTable(routine, __LINE__, __FILE__);
  return t;
}

RMBaseTable* classTable(RMRccp* rccp, const char* routine) {
  RMBaseTable* t = rccp->getClassTable();
  if (t == nullptr) throw kelvo_rmf::RMNoTable(routine, __LINE__, __FILE__);
  return t;
}

// The key attribute's column compared with the key as the selection's
// argument, so no byte of the key is read as selection syntax.
std::string keySelection(const RMClassDef* def, unsigned int keyAttrId, const char* pKey, const char* routine) {
  const RMPersAttrDefs& k = attrDef(def->pPersResAttrs, def->persResAttrCount, keyAttrId, routine, __LINE__);
  if (pKey == nullptr) kelvo_rmf::RMCommonErrorException(routine, __LINE__, __FILE__, RM_E_INVALID_ATTR_ID);
  return std::string(k.pName) + " == $S";
}

}  // namespace

qz_value_t RMRccp::getAttributeValue(int attrId) {
  static const char* const kRoutine = "RMRccp::getAttributeValue";
  const RMClassDef* def = requireDef(this, kRoutine, __LINE__);
  const RMPersAttrDefs& d = attrDef(def->pPersClassAttrs, def->persClassAttrCount, attrId, kRoutine, __LINE__);
  qz_value_t v{};
  classTable(this, kRoutine)->getFieldByIndex(0, d.pName, &v);
  return v;
}

void RMRccp::getAttributeValues(rm_attribute_value_t* pValues, unsigned int count) {
  static const char* const kRoutine = "RMRccp::getAttributeValues";
  const RMClassDef* def = requireDef(this, kRoutine, __LINE__);
  Columns c(def->pPersClassAttrs, def->persClassAttrCount, pValues, count, kRoutine);
  if (count == 0) return;
  classTable(this, kRoutine)->getFieldsByIndex(0, c.names.data(), c.values.data(), count);
}

qz_value_t RMRccp::getAttributeValue(qz_resource_handle_t* pHandle, int attrId) {
  static const char* const kRoutine = "RMRccp::getAttributeValue";
  const RMClassDef* def = requireDef(this, kRoutine, __LINE__);
  const RMPersAttrDefs& d = attrDef(def->pPersResAttrs, def->persResAttrCount, attrId, kRoutine, __LINE__);
  qz_value_t key{};
  key.ptr_rsrc_handle = pHandle;
  qz_value_t v{};
  resourceTable(this, kRoutine)->getFieldByKey(key, d.pName, &v);
  return v;
}

void RMRccp::getAttributeValues(qz_resource_handle_t* pHandle, rm_attribute_value_t* pValues, unsigned int count) {
  static const char* const kRoutine = "RMRccp::getAttributeValues";
  const RMClassDef* def = requireDef(this, kRoutine, __LINE__);
  Columns c(def->pPersResAttrs, def->persResAttrCount, pValues, count, kRoutine);
  if (count == 0) return;
  qz_value_t key{};
  key.ptr_rsrc_handle = pHandle;
  resourceTable(this, kRoutine)->getFieldsByKey(key, c.names.data(), c.values.data(), count);
}

qz_value_t RMRccp::getAttributeValues(char* pSelectString, int attrId) {
  static const char* const kRoutine = "RMRccp::getAttributeValues";
  const RMClassDef* def = requireDef(this, kRoutine, __LINE__);
  const RMPersAttrDefs& d = attrDef(def->pPersResAttrs, def->persResAttrCount, attrId, kRoutine, __LINE__);
  const char* names[] = {d.pName};
  Selected s;
  s.table = resourceTable(this, kRoutine)->selectAsGiven(names, 1, pSelectString);
  s.requireOne(kRoutine);
  qz_value_t v{};
  s.table->getFieldByIndex(0, d.pName, &v);
  return v;
}

void RMRccp::getAttributeValues(char* pSelectString, rm_attribute_value_t* pValues, unsigned int count) {
  static const char* const kRoutine = "RMRccp::getAttributeValues";
  const RMClassDef* def = requireDef(this, kRoutine, __LINE__);
  Columns c(def->pPersResAttrs, def->persResAttrCount, pValues, count, kRoutine);
  Selected s;
  s.table = resourceTable(this, kRoutine)->selectAsGiven(c.names.data(), count, pSelectString);
  s.requireOne(kRoutine);
  for (unsigned int i = 0; i < count; ++i) pValues[i].rm_value = qz_value_t{};
  if (count != 0) s.table->getFieldsByIndex(0, c.names.data(), c.values.data(), count);
}

qz_value_t RMRccp::getAttributeValues(unsigned int keyAttrId, char* pKey, int attrId) {
  static const char* const kRoutine = "RMRccp::getAttributeValues";
  const RMClassDef* def = requireDef(this, kRoutine, __LINE__);
  std::string sel = keySelection(def, keyAttrId, pKey, kRoutine);
  const RMPersAttrDefs& d = attrDef(def->pPersResAttrs, def->persResAttrCount, attrId, kRoutine, __LINE__);
  const char* names[] = {d.pName};
  Selected s;
  s.table = resourceTable(this, kRoutine)->select(names, 1, sel.c_str(), pKey);
  s.requireOne(kRoutine);
  qz_value_t v{};
  s.table->getFieldByIndex(0, d.pName, &v);
  return v;
}

void RMRccp::getAttributeValues(unsigned int keyAttrId, char* pKey, rm_attribute_value_t* pValues,
                                unsigned int count) {
  static const char* const kRoutine = "RMRccp::getAttributeValues";
  const RMClassDef* def = requireDef(this, kRoutine, __LINE__);
  std::string sel = keySelection(def, keyAttrId, pKey, kRoutine);
  Columns c(def->pPersResAttrs, def->persResAttrCount, pValues, count, kRoutine);
  Selected s;
  s.table = resourceTable(this, kRoutine)->select(c.names.data(), count, sel.c_str(), pKey);
  s.requireOne(kRoutine);
  for (unsigned int i = 0; i < count; ++i) pValues[i].rm_value = qz_value_t{};
  if (count != 0) s.table->getFieldsByIndex(0, c.names.data(), c.values.data(), count);
}

void RMRccp::freeAttributeValues(rm_attribute_value_t* pValues, unsigned int count) {
  requireDef(this, "RMRccp::freeAttributeValues", __LINE__);
  for (unsigned int i = 0; i < count; ++i) {
    const int t = pValues[i].rm_data_type;
    if (t < 0 || t > QZ_SD_PTR_ARRAY || (cu_dtc_table_1[t] & CU_DTC_INDIRECT) == 0) continue;
    free(pValues[i].rm_value.ptr_char);
    pValues[i].rm_value.ptr_char = nullptr;
  }
}

}  // namespace RMF_NS
