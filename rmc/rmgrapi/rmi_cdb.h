// The configuration database and class definitions of the RM, loaded once
// by rm_init into one read-only block: the class table by class id, each
// served class's definition section (its references turned into addresses)
// and the RM's name. Every offset and length read from the files is checked
// against the file before it is used; a damaged file is refused like one
// with a bad checksum.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "rmi_error.h"

#define RMI_CDB_KIND 0x63646220u  // "cdb "

// The class definition section as the block holds it. In the files each
// reference is 8 bytes (an offset and an unread word); in the block the
// references that are resolved hold the address, the others the offset.
typedef struct rsrc_class {
  uint32_t rc_cb_ID;
  uint32_t rc_props;
  const char* u_rc_name;
  uint64_t u_rc_alias;
  const unsigned char* u_rc_pattrsC;  // rsrc_pattr array or null
  const unsigned char* u_rc_dattrsC;  // rsrc_dattr array or null
  const unsigned char* u_rc_pattrs;
  const unsigned char* u_rc_dattrs;
  uint64_t u_rc_refs[13];  // inputs, actions, errors, dependencies, ...: offsets, not read
  const char* u_rc_strings;
  uint16_t rc_num_pattrsC, rc_num_dattrsC, rc_num_pattrs, rc_num_dattrs;
  uint16_t rc_num_actionsC, rc_num_actions, rc_num_errors, rc_num_depends;
  uint32_t rc_varlist_size, rc_sbs_size, rc_sd_size, rc_valval_size, rc_perm_temp, rc_perm_tempC;
  uint16_t rc_class_id;
  uint16_t rc_dscr_msgid, rc_disp_msgid, rc_locator;
  uint32_t rc_version, rc_spare;
} rsrc_class_t;

enum {
  RMI_CDB_HEADER_SIZE = 48,
  RMI_CDB_CLASS_SIZE = 32,
  RMI_CDEF_HEADER_SIZE = 80,
  RMI_CDEF_ANCHOR_SIZE = 16,
  RMI_CDEF_CLASS_SECTION = 5,
  RMI_CLASS_SECTION_SIZE = 224,
  RMI_PATTR_SIZE = 72,
  RMI_DATTR_SIZE = 136,
  RMI_NO_REFERENCE = -1  // 0xFFFFFFFF: no array
};

typedef struct rmi_cdb {
  uint32_t kind;                 // RMI_CDB_KIND
  const char* rm_name;           // the copy at the end of the block
  rsrc_class_t** class_table;    // by class id, null where no class
  uint32_t class_table_size;     // highest class id + 1
} rmi_cdb_t;

// Loads the database "/var/qz/cfg/mc.<name>.cdb" and every class's definition.
// Ends the process with 87 when the database stays missing and with 88 when a
// definition file does not belong to the database.
int rmi_load_cdefs(rmi_cdb_t** ppResult, const char* pRMName, uint32_t rmId, void* pUnused,
                   rmi_error_context_t* pCtx);
void rmi_free_cdb(rmi_cdb_t** ppCdb);

// Lookups in a loaded block.
const rsrc_class_t* rmi_cdb_class(const rmi_cdb_t* pCdb, uint32_t classId);
// The first class in table order with that name; -1 when none.
int rmi_cdb_class_id(const rmi_cdb_t* pCdb, const char* pName);
// Data type and variable type of an attribute in an array.
uint32_t rmi_pattr_data_type(const unsigned char* pArray, uint32_t id);
uint32_t rmi_dattr_data_type(const unsigned char* pArray, uint32_t id);
uint32_t rmi_dattr_var_type(const unsigned char* pArray, uint32_t id);

// Test hooks: the pause between attempts to open a missing database
// (one second by default), and the size of the block.
extern unsigned rmi_cdb_retry_usec;
// Called with the size of the block just before it is allocated (null: none).
extern void (*rmi_cdb_block_hook)(uint64_t bytes);

// Marks a descriptor close-on-exec; failure: 2610-917 with "fcntl".
int rmi_set_close_on_exec(int fd, rmi_error_context_t* pCtx);
