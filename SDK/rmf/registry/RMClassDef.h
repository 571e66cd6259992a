// RMClassDef: the definition of a resource class as a resource manager
// gives it to its class control point and to the versioned update object,
// and RMTableDef, a registry table of an object set. Attribute ids index the
// definition arrays.
#pragma once

#include <cstdint>

#include "registry/RMRegistry.h"
#include "registry/RMUtilsTable.h"

namespace kelvo_rmf {

// Bits of RMClassDef::properties.
enum : uint32_t {
  RMCLASS_UNIQUE_NAME = 1,  // resource names are unique
  RMCLASS_LOCAL = 2,        // the class lives in the node's own tree ("IW")
  RMCLASS_CHECK_TYPE = 4,   // "ResourceType" must agree with the presence of "NodeIDs"
  RMCLASS_PLAIN_NAME = 0x20,
};

struct RMClassDef {
  const char* pClassName;  // "A.B"
  uint32_t properties;
  const RMPersAttrDefs* pPersClassAttrs;  // null: no class table
  uint32_t persClassAttrCount;
  const RMDynAttrDefs* pDynClassAttrs;
  uint32_t dynClassAttrCount;
  const RMPersAttrDefs* pPersResAttrs;  // null: no resource table
  uint32_t persResAttrCount;
  const RMDynAttrDefs* pDynResAttrs;
  uint32_t dynResAttrCount;
  // Bit lists over the persistent resource attribute ids (bit i is bit
  // i % 8 of byte i / 8; null: no bit set): not allowed at definition,
  // required at definition, read for every resource control point.
  const uint8_t* pInvAttrList;
  const uint8_t* pReqdAttrList;
  const uint8_t* pReqdRcpAttrs;
};

struct RMTableDef {
  const char* pTablePath;  // the table's name
  RMColumn_t* pColumns;
  uint32_t numColumns;
};

}  // namespace kelvo_rmf
