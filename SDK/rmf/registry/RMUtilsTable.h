// Class and resource tables built from attribute definitions, and the
// migration of an existing table to new definitions through a temporary
// table "<name>_tmp": every row is copied and converted (numeric widths and
// kinds, scalar to one-element array and back, structured-data fields by
// name), then the temporary table replaces the old one. A migration in
// which any row fails changes nothing.
#pragma once

#include <cstdint>

#include "registry/RMTree.h"
#include "qz_cu_types.h"
#include "qz_rmf_export.h"
#include "qz_sr.h"

namespace kelvo_rmf {

struct RMPersAttrDefn {
  const char* pName;
  qz_data_type_t dataType;
  // Scalars: a pointer to the value; pointer types: the value pointer;
  // arrays: a pointer to numDefaults element values.
  const void* pDefaultValue;
  uint32_t numDefaults;
  uint32_t properties;
};

struct RMPersAttrDef {
  const char* pName;
  qz_data_type_t dataType;
  sr_sd_def_t* pSdDef;
  const void* pDefaultValue;
  uint32_t numDefaults;
  uint32_t properties;
};

struct RMPersAttrDefs {
  const char* pName;
  qz_data_type_t dataType;
  sr_sd_def_t* pSdDef;
  const void* pDefaultValue;
  uint32_t numDefaults;
  uint32_t properties;
  uint8_t varieties[8];  // bit map of the varieties that have the attribute
};

struct RMDynAttrDefn {
  const char* pName;
  qz_data_type_t dataType;
  int32_t varType;  // RMC_COUNTER .. RMC_QUANTUM
  uint32_t properties;
};

struct RMDynAttrDef {
  const char* pName;
  qz_data_type_t dataType;
  sr_sd_def_t* pSdDef;
  int32_t varType;
  uint32_t properties;
};

struct RMDynAttrDefs {
  const char* pName;
  qz_data_type_t dataType;
  sr_sd_def_t* pSdDef;
  int32_t varType;
  uint32_t properties;
  uint8_t varieties[8];
};

// Bits of the table functions' flags.
constexpr uint32_t RM_TABLE_FLAG_LOCAL = 2;     // the backing table is local
constexpr uint32_t RM_TABLE_FLAG_EXPLICIT = 4;  // changes applied and committed explicitly

// Field map of a structured-data column: per new field the position of the
// same-named old field (0xFFFF: none) and both types.
struct sdMapEntry {
  uint16_t oldIndex;
  qz_data_type_t oldType;
  qz_data_type_t newType;
};
struct sdMap {
  int32_t number_of_fields;
  sdMapEntry fields[1];  // number_of_fields
};
typedef sdMap sdMap_t;

// Pointers released together; starts at 64 and doubles.
struct RMFreeList {
  uint32_t capacity;
  int32_t count;
  void* items[1];
};

QZ_RMF_EXPORT void addToFreeList(RMFreeList** ppList, void* p);
QZ_RMF_EXPORT void freeItemsInList(RMFreeList** ppList);

// 0 same, 1 convertible, -1 incompatible.
QZ_RMF_EXPORT int check_compat_types(qz_data_type_t oldType, const sr_sd_def_t* pOldSd, qz_data_type_t newType,
                                     const sr_sd_def_t* pNewSd);
// Null when no field moves or changes type; free() the map.
QZ_RMF_EXPORT sdMap_t* createSdMap(const sr_sd_def_t* pOld, const sr_sd_def_t* pNew);
// Converts in place; what it allocates, and at level 0 the old indirect
// value, goes on the free list. -1 when memory is exhausted.
QZ_RMF_EXPORT int convertValue(qz_value_t* pValue, qz_data_type_t oldType, qz_data_type_t newType,
                               const sdMap_t* pMap, RMFreeList** ppFree, int level);
QZ_RMF_EXPORT void initValue(qz_value_t* pValue, qz_data_type_t type);
// 1 equal, 0 different; absent defaults are the type's empty value.
QZ_RMF_EXPORT int compareDefaultValues(qz_data_type_t type, const void* pExisting, const void* pDefault,
                                       uint32_t numDefaults);

QZ_RMF_EXPORT RMBaseTable* createTable(RMTree* pTree, const char* pName, RMTableType_t type,
                                       const RMPersAttrDefs* pDefs, uint32_t count, const char* pKeyName,
                                       const char* pSelection, uint32_t flags);
// Opens the table as a cached table, creating it (*pCreated 1) or
// migrating it to the definitions first.
QZ_RMF_EXPORT RMCachedTable* morphTable(RMTree* pTree, const char* pName, const RMPersAttrDefs* pDefs,
                                        uint32_t count, const char* pKeyName, const char* pSelection,
                                        uint32_t flags, uint32_t* pCreated);

// A new class table gets one row with the key definition's default.
QZ_RMF_EXPORT RMCachedTable* RMCreateClassTable(RMTree* pTree, const char* pName, const RMPersAttrDefs* pDefs,
                                                uint32_t count, const char* pKeyName, uint32_t flags);
QZ_RMF_EXPORT RMCachedTable* RMCreateClassTable(RMTree* pTree, const char* pName, const RMPersAttrDefs* pDefs,
                                                uint32_t count, const char* pKeyName);
QZ_RMF_EXPORT RMCachedTable* RMCreateClassTable(RMTree* pTree, const char* pName, const RMPersAttrDef* pDefs,
                                                uint32_t count, const char* pKeyName);
QZ_RMF_EXPORT RMCachedTable* RMCreateClassTable(RMTree* pTree, const char* pName, const RMPersAttrDefn* pDefs,
                                                uint32_t count, const char* pKeyName);
QZ_RMF_EXPORT RMCachedTable* RMCreateResourceTable(RMTree* pTree, const char* pName, const RMPersAttrDefs* pDefs,
                                                   uint32_t count, const char* pKeyName, const char* pSelection,
                                                   uint32_t flags);
QZ_RMF_EXPORT RMCachedTable* RMCreateResourceTable(RMTree* pTree, const char* pName, const RMPersAttrDef* pDefs,
                                                   uint32_t count, const char* pKeyName, const char* pSelection);
QZ_RMF_EXPORT RMCachedTable* RMCreateResourceTable(RMTree* pTree, const char* pName, const RMPersAttrDefn* pDefs,
                                                   uint32_t count, const char* pKeyName, const char* pSelection);

// The first definition of the name (exact), 0xFFFF / null when none.
QZ_RMF_EXPORT uint16_t RMlookupPersAttrId(const RMPersAttrDefs* pDefs, uint32_t count, const char* pName);
QZ_RMF_EXPORT const RMPersAttrDefs* RMlookupPersAttrDef(const RMPersAttrDefs* pDefs, uint32_t count,
                                                        const char* pName);
QZ_RMF_EXPORT uint16_t RMlookupDynAttrId(const RMDynAttrDefs* pDefs, uint32_t count, const char* pName);
QZ_RMF_EXPORT const RMDynAttrDefs* RMlookupDynAttrDef(const RMDynAttrDefs* pDefs, uint32_t count,
                                                      const char* pName);

}  // namespace kelvo_rmf
