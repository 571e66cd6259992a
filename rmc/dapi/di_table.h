// libcfgtables: the configuration tables of the RMC daemon (managed nodes,
// node group names, management control points, cluster nodes), the
// distinguished-daemon marker and the heartbeat tuning file.
//
// A process works on one table at a time through a handle: di_init_table_1
// for one mode, a first kind-specific call binds the handle to its table
// (opening and locking the table file), entry calls describe an update,
// refresh (or apply and commit) installs it, and di_free_table_1 releases
// everything. Every call returns 0 or the library's error number (DI_E*),
// also recorded for the calling thread through the cluster utilities.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include "rst.h"

#ifdef __cplusplus
extern "C" {
#endif

// Operation modes.
enum {
  DI_MODE_REPLACE = 1,
  DI_MODE_ADD = 2,
  DI_MODE_DELETE = 4,
  DI_MODE_MODIFY = 8,
  DI_MODE_DUMP = 0x10,
  DI_MODE_READ = 0x20
};

// Error numbers.
enum {
  DI_EINTERNAL = 1,
  DI_EINVALOP = 2,
  DI_EBUSY = 3,
  DI_EHANDLE = 4,
  DI_ENOTDD = 5,
  DI_EKIND = 6,
  DI_EUNUSABLE = 7,
  DI_ENOENTRIES = 8,
  DI_ENOTOKEN = 9,
  DI_ENONAME = 10,
  DI_ENOADDR = 11,
  DI_EBADADDR = 12,
  DI_EDUPID = 13,
  DI_EDUPTOKEN = 14,
  DI_EDUPNAME = 15,
  DI_EDUPADDR = 16,
  DI_EDUPGROUP = 17,
  DI_ENOGROUP = 18,
  DI_ECOMPLETED = 19,
  DI_ENOTFOUND = 20,
  DI_EDAEMONBUSY = 21,
  DI_ENORESPONSE = 22,
  DI_EAPPLIED = 25,
  DI_ENOTAPPLIED = 26
};

typedef struct dil_table* di_table_handle_t;

DI_EXPORT int di_init_table_1(int mode, di_table_handle_t* handle);
DI_EXPORT int di_free_table_1(di_table_handle_t handle);

// Entries of an update (replace, add, delete and modify modes).
DI_EXPORT int di_mn_table_entry_1(di_table_handle_t handle, uint64_t node_id, const char* key_token,
                                  const char** node_names, uint32_t node_name_count,
                                  const char** ip_addresses, uint32_t ip_count);
DI_EXPORT int di_mcp_table_entry_1(di_table_handle_t handle, uint64_t node_id, const char* key_token,
                                   const char* mn_name, const char** ip_addresses, uint32_t ip_count);
DI_EXPORT int di_ngn_table_entry_1(di_table_handle_t handle, const char* group_name,
                                   const char** node_names, uint32_t node_name_count);
DI_EXPORT int di_srcn_table_entry_1(di_table_handle_t handle, uint64_t node_id, uint16_t node_number,
                                    const char** node_names, uint32_t node_name_count);
// Bind the handle to a kind without an entry.
DI_EXPORT int di_mn_null_table_1(di_table_handle_t handle);
DI_EXPORT int di_ngn_null_table_1(di_table_handle_t handle);
DI_EXPORT int di_mcp_null_table_1(di_table_handle_t handle);
DI_EXPORT int di_srcn_null_table_1(di_table_handle_t handle);

// Installing: in one step, or apply (write beside the table) then commit.
DI_EXPORT int di_refresh_table_1(di_table_handle_t handle);
DI_EXPORT int di_apply_table_1(di_table_handle_t handle);
DI_EXPORT int di_commit_table_1(di_table_handle_t handle);

#define DI_CURSOR_MAX 16
#define DI_ADDR_TEXTLEN 46

typedef struct di_mn_cursor {
  uint32_t remaining;
  uint32_t next_index;
  uint32_t table_sequence;
  uint32_t entry_sequence;
  const void* record;
  const char* key_token;
  uint16_t node_name_count;
  uint16_t ip_count;
  const char* node_names[DI_CURSOR_MAX];
  const char* ip_addresses[DI_CURSOR_MAX];
  char ip_text[DI_CURSOR_MAX][DI_ADDR_TEXTLEN];
} di_mn_cursor;

typedef struct di_mcp_cursor {
  uint32_t remaining;
  uint32_t next_index;
  uint32_t table_sequence;
  uint32_t entry_sequence;
  const void* record;
  const char* key_token;
  uint16_t reserved;
  uint16_t ip_count;
  const char* mn_name;
  const char* ip_addresses[DI_CURSOR_MAX];
  char ip_text[DI_CURSOR_MAX][DI_ADDR_TEXTLEN];
} di_mcp_cursor;

// Reading (read mode): start, next record while remaining > 0, end (which
// also frees the handle).
DI_EXPORT int di_cache_mn_table_1(di_table_handle_t handle, di_mn_cursor* cursor);
DI_EXPORT int di_get_mn_table_entry_1(di_table_handle_t handle, di_mn_cursor* cursor);
DI_EXPORT int di_free_mn_table_1(di_table_handle_t handle);
DI_EXPORT int di_cache_mcp_table_1(di_table_handle_t handle, di_mcp_cursor* cursor);
DI_EXPORT int di_get_mcp_table_entry_1(di_table_handle_t handle, di_mcp_cursor* cursor);
DI_EXPORT int di_free_mcp_table_1(di_table_handle_t handle);

// Dumping (dump mode) as text to a stream.
DI_EXPORT int di_mn_dump_table_1(di_table_handle_t handle, FILE* stream);
DI_EXPORT int di_mcp_dump_table_1(di_table_handle_t handle, FILE* stream);
DI_EXPORT int di_ngn_dump_table_1(di_table_handle_t handle, FILE* stream);
DI_EXPORT int di_srcn_dump_table_1(di_table_handle_t handle, FILE* stream);

// The distinguished-daemon marker "/var/qz/cfg/qzrmc.isdd".
DI_EXPORT int di_set_dd_1(void);
DI_EXPORT int di_unset_dd_1(void);

// The heartbeat tuning file "/var/qz/cfg/mc.tunehb": sets frequency and
// sensitivity, keeps the other settings, tells the daemon.
DI_EXPORT int di_tune_heartbeat_1(int32_t frequency, int32_t sensitivity);

typedef struct hb_parm {
  const char* keyword;
  int length;
  int32_t value;  // -1: absent
} hb_parm;
DI_EXPORT extern hb_parm hb_parms[];
DI_EXPORT extern int num_hb_parms;

// Default texts of message set 5 of "qz_rmc.cat", by message number.
DI_EXPORT extern const char* cu_mesgtbl_di_set[37];
DI_EXPORT extern const char cu_badid_di_set[];

#ifdef __cplusplus
}
#endif
