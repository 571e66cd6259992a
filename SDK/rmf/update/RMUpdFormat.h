// The bytes that versioned updates put on the wire and on disk: the update
// buffer header and records, the versions message, and the control file of
// an object set. Every multi-byte field is in the writer's byte order; the
// layouts are the same on 32- and 64-bit hosts (64-bit fields inside
// records are 4-byte aligned only, so they are read and written with
// memcpy, never through these structs).
#pragma once

#include <cstddef>
#include <cstdint>

#include "qz_cu_types.h"

namespace kelvo_rmf {

// Object types of an object set.
enum : uint32_t {
  RMVU_REP_FILE = 1,
  RMVU_PERSISTENT_TABLE = 2,
  RMVU_LOCAL_TABLE = 0xfd,
  RMVU_LOCAL_CLASS = 0xfe,
  RMVU_PERSISTENT_CLASS = 0xff,
};
// In a slot or record id: the class table of a resource class.
constexpr uint32_t RMVU_CLASS_TABLE_ID = 0x10000;

// Record kinds; 0x80 to 0x84 are given by the reader only.
enum : uint32_t {
  RMUPD_REP_FILE = 1,
  RMUPD_REP_TABLE = 2,
  RMUPD_ADD_ROW = 3,
  RMUPD_CHG_ROW_BY_KEY = 4,
  RMUPD_SET_ROW_BY_INDEX = 5,
  RMUPD_DEL_ROWS = 6,
  RMUPD_VERSIONS = 7,
  RMUPD_NEW_RESOURCE = 8,
  RMUPD_DEL_RESOURCE = 9,
  RMUPD_CHG_RESOURCE = 10,
  RMUPD_CHG_CLASS = 11,
  RMUPD_REP_CLASS = 13,
  RMUPD_V1_NEW_RESOURCE = 0x80,
  RMUPD_V1_DEL_RESOURCE = 0x81,
  RMUPD_V1_CHG_RESOURCE = 0x82,
  RMUPD_V1_CHG_CLASS = 0x83,
  RMUPD_REP_CLASS_TABLE = 0x84,
};

// First option element of a version-1 resource record.
constexpr uint32_t RMUPD_V1_MARKER = 0x80808080u;
// Bit of content_flags: the writer was little-endian.
constexpr uint8_t RMUPD_LITTLE_ENDIAN = 0x80;

// Buffer and versions-message headers: 8 bytes (version 1) or 16.
struct RMExtHdrV1 {
  uint32_t length;
  uint8_t content_flags;
  uint8_t version;
  uint16_t pad;
};
struct RMExtHdr {
  uint32_t length;
  uint8_t content_flags;
  uint8_t version;
  uint16_t pad;
  uint32_t len_v2;
  uint32_t pad2;
};

struct RMUpdHdr {
  uint32_t next_o;  // record length, header included
  uint32_t type;
  uint32_t id;
  uint32_t len_sd;  // options area that follows
};

struct RMUpdCols {
  uint16_t nam_ofs;  // from the start of the table part
  uint16_t type;
};
struct RMUpdTable {
  uint16_t num_columns;
  uint16_t num_rows;
  uint16_t len_names;
  uint16_t pad;
  RMUpdCols cols[1];  // num_columns, then the names area
};
struct RMUpdRow {
  uint32_t length;  // 4 + the estimates of the values
};
struct RMUpdFile {
  uint32_t length;  // content bytes that follow
};
struct RMUpdAttr {
  uint16_t id;
  uint16_t type;
};
struct RMUpdAttrHdr {
  uint16_t numResources;
  uint16_t numAttrs;
  RMUpdAttr attrs[1];  // numAttrs
};
struct RMUpdRes {
  uint32_t length;  // 24 + the estimates of the values
  qz_resource_handle_t rh;
};
struct RMUpdDelRes {
  qz_resource_handle_t rh;
};

// Versions: one entry per control-file slot.
struct RMObjectVersion {
  uint32_t id;
  uint32_t pad;
  uint64_t version;
};
typedef RMObjectVersion RMObjectVersionV1;  // the second word is unused

// Offsets inside a versions record (kind 7).
enum : uint32_t {
  RMUPD_VERS_GBL_O = 16,
  RMUPD_VERS_NUMBER_O = 28,     // 16-byte header form
  RMUPD_VERS_NUMBER_V1_O = 24,  // 8-byte header form
  RMUPD_VERS_ENTRIES_O = 32,
};

// The versions message of a node, 16-byte header form.
struct RMVersionInfo {
  uint32_t length;
  uint8_t content_flags;
  uint8_t version;
  uint16_t pad;
  uint32_t len_v2;
  uint32_t pad2;
  uint64_t gbl_version;  // offset 16
  uint32_t pad3;
  uint32_t num_objects;       // offset 28
  RMObjectVersion objects[1];  // from 32
};
// The 8-byte header form (protocol 1).
struct RMVersionInfoV1 {
  uint32_t length;
  uint8_t content_flags;
  uint8_t version;
  uint16_t pad;
  uint64_t gbl_version;  // offset 8
  uint32_t num_objects;  // offset 16
  uint32_t pad2;
  RMObjectVersionV1 objects[1];  // from 24
};

// The control file: head, entries, then the paths.
struct RMCtlObject {
  uint32_t id;
  uint16_t type;
  uint16_t path_o;  // from the start of the file
  uint64_t version;
};
struct RMCtlFile {
  uint64_t gbl_version;
  uint32_t num_objects;
  uint32_t pad;
  RMCtlObject objects[1];  // num_objects
};

static_assert(sizeof(RMExtHdr) == 16 && sizeof(RMExtHdrV1) == 8, "header sizes");
static_assert(sizeof(RMUpdHdr) == 16 && sizeof(RMUpdRes) == 24, "record sizes");
static_assert(sizeof(RMCtlObject) == 16 && offsetof(RMCtlFile, objects) == 16, "control file");
static_assert(offsetof(RMVersionInfo, objects) == 32 && offsetof(RMVersionInfoV1, objects) == 24,
              "versions message");

// A buffer being written.
struct RMUpdBufInfo {
  char* update_p;
  uint32_t update_l;  // allocated, a multiple of 4096
  uint32_t update_o;  // write offset
  uint32_t update_v;  // header format version
};

// Slots with a record in a buffer.
struct RMUpdObjs {
  uint32_t number;
  uint8_t update_flag[4];  // one byte per slot
};

// 1 on a little-endian host.
inline bool RMIsLittleEndian() {
  const uint16_t t = 1;
  return *reinterpret_cast<const uint8_t*>(&t) == 1;
}

}  // namespace kelvo_rmf
