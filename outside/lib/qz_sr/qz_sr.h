// System registry stand-in: trees of typed tables kept in SQLite.
//
// A tree has a local part, a private directory that lives as long as the
// tree handle, and any number of mounted directories ("/Server" and the
// like); a table path is a mount point followed by "/" and the table's name,
// or, outside every mount, a local name. Each table is one SQLite file in
// its directory (its name percent-encoded), so tables of a mounted directory
// survive closing and reopening of tables and trees.
//
// Rows keep their insertion order; row indexes count from 0 in that order.
// A table may have one key column (qualifier SR_PRIMARY_KEY, unique, or
// SR_PRIMARY_KEY_NOCHECK). Column names and values never reach SQL as text.
//
// Transactions: a table opened or created with mode bit 4 keeps its changes
// pending from its first write until sr_commit_1 or sr_abort_1. Reads and
// selections through that handle see the pending rows, and row indexes
// shift at once after a pending delete; other handles see the table as last
// committed. sr_apply_1 stamps the pending changes with a version (read back
// with sr_get_table_version_1); they become durable at commit, and abort
// discards them, applied or not. Closing a handle with pending changes
// aborts them. Without bit 4 every write is durable when the call returns.
// A failed call in a transaction takes back only itself, unless the storage
// failed under it (a full disk, an I/O error) and SQLite discarded the whole
// transaction: then that call and every later write, sr_apply_1 and
// sr_commit_1 through the handle fail with SR_STORAGE until sr_abort_1 ends
// the transaction (reads meanwhile see the table as last committed). A
// commit that fails that way leaves the transaction lost, so a commit never
// reports rows it did not store; a failed abort is reported too.
// Access: mode bit 2 allows writes, bit 1 alone is read-only. A handle asked
// for writing that could not write (a read-only mount) fails its open with
// SR_STORAGE; a read-only handle on a read-only mount reads what the file
// holds, or its open fails with SR_STORAGE where that cannot be read safely.
//
// Table files keep SQLite's write-ahead log: readers never wait on a
// writer, however large its transaction, and the next opener of any mode
// recovers a table whose writer died (its pending changes are gone). A
// write waits for another handle's write lock up to 30 s, then fails with
// SR_STORAGE.
//
// Every call returns 0 or a code below; a failing call records the error for
// the calling thread (cu_get_error_1). Indirect values read out (strings,
// binaries, handles, structured data, arrays) are each one malloc block that
// the caller frees with free().
#pragma once

#include <stdint.h>

#include "qz_cu_types.h"

#define QZ_SR_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

typedef void* sr_opaque_handle_t;

typedef enum sr_qualifier {
  SR_UNKNOWN_QUALIFIER = 0, SR_SYSTEM = 1, SR_STANDARD = 2, SR_PRIMARY_KEY = 3,
  SR_PRIMARY_KEY_NOCHECK = 4, SR_PROTECTED = 16, SR_INVISIBLE = 32,
  SR_SET_TO_DEFAULT_WHEN_UNSPECIFIED = 64
} sr_qualifier_t;

typedef struct sr_sd_field {
  qz_data_type_t data_type;
  char* name;
} sr_sd_field_t;

typedef struct sr_sd_def_struct {
  uint32_t number_of_fields;
  sr_sd_field_t fields[1];  // number_of_fields
} sr_sd_def_t;

typedef struct sr_column_struct {
  char* name;
  qz_data_type_t type;
  sr_qualifier_t qualifier;
  int32_t properties;
  sr_sd_def_t* sd_defn;     // structured-data columns, else null
  qz_value_t default_value; // used for columns a new row does not name
} sr_column_struct_t;

typedef struct sr_table_metadata {
  char* name;  // the table's name within its part, with a leading "/"
  int32_t number_of_rows;
  int32_t number_of_columns;
  int64_t table_change_counter;  // one higher per changing call
  int32_t properties;
  sr_column_struct_t* column_definitions;  // null unless asked for
} sr_table_metadata_t;

// Results.
enum {
  SR_OK = 0,
  SR_BAD_VALUE = 11,        // an indirect value is absent, or of no column type
  SR_UNKNOWN_COLUMN = 104,  // a name is no column of the table
  SR_DUPLICATE_COLUMN = 105,
  SR_NO_TABLE = 200,
  SR_TABLE_EXISTS = 201,
  SR_BAD_ARGUMENT = 202,
  SR_NO_ROW = 203,
  SR_DUPLICATE_KEY = 204,
  SR_NO_MATCH = 205,
  SR_BAD_SELECTION = 206,  // the selection does not compile or cannot be evaluated
  SR_READ_ONLY = 207,      // a write through a read-only handle or a selection result
  SR_STORAGE = 208,        // the table's file failed or holds malformed data
  SR_NOT_MOUNTED = 209,
  SR_ALREADY_MOUNTED = 210,
  SR_NO_KEY = 211          // a key access on a table without a key column
};

#define SR_MODE_READ 1u
#define SR_MODE_WRITE 2u
#define SR_MODE_TRANSACTION 4u

QZ_SR_EXPORT int sr_open_tree_1(sr_opaque_handle_t* pTree, const char* pPath, int flags, int options);
// Closes every table still open on it and removes its local part.
QZ_SR_EXPORT int sr_close_tree_1(sr_opaque_handle_t tree);
// Makes the directory's tables appear under the mount point (the directory
// is created when missing).
QZ_SR_EXPORT int sr_mount_local_tree_1(sr_opaque_handle_t tree, const char* pMountPoint,
                                       const char* pDirectory, int flags);
QZ_SR_EXPORT int sr_unmount_local_tree_1(sr_opaque_handle_t tree, const char* pMountPoint);

QZ_SR_EXPORT int sr_create_table_1(sr_opaque_handle_t tree, const char* pPath,
                                   const sr_column_struct_t* pColumns, uint32_t count, uint32_t mode,
                                   sr_opaque_handle_t* pTable);
QZ_SR_EXPORT int sr_open_table_1(sr_opaque_handle_t tree, const char* pPath, uint32_t mode,
                                 sr_opaque_handle_t* pTable);
QZ_SR_EXPORT int sr_close_table_1(sr_opaque_handle_t table);
QZ_SR_EXPORT int sr_delete_table_1(sr_opaque_handle_t tree, const char* pPath);
// Renames within one part; with replace 0 an existing target gives SR_TABLE_EXISTS.
QZ_SR_EXPORT int sr_move_table_by_name_1(sr_opaque_handle_t tree, const char* pFrom, const char* pTo,
                                         int replace);

QZ_SR_EXPORT int sr_get_table_metadata_1(sr_opaque_handle_t table, int withColumns,
                                         sr_table_metadata_t** ppMetadata);
QZ_SR_EXPORT void sr_free_table_metadata_1(sr_table_metadata_t* pMetadata);

// The matching rows with the named columns (all with null names and count 0)
// as a read-only table of their own, closed with sr_close_table_1. A null or
// empty selection matches every row.
QZ_SR_EXPORT int sr_select_1(sr_opaque_handle_t table, const char** pNames, uint32_t count,
                             sr_opaque_handle_t* pResult, const char* pSelection);
// Reads fill the values that ppValues point to; writes take the values
// that ppValues point to (the registry copies them).
QZ_SR_EXPORT int sr_get_fields_by_index_1(sr_opaque_handle_t table, uint32_t index, const char** pNames,
                                          qz_value_t* const* ppValues, uint32_t count);
QZ_SR_EXPORT int sr_get_fields_by_key_1(sr_opaque_handle_t table, qz_value_t key, const char** pNames,
                                        qz_value_t* const* ppValues, uint32_t count);
QZ_SR_EXPORT int sr_set_fields_by_key_1(sr_opaque_handle_t table, qz_value_t key, const char** pNames,
                                        const qz_value_t* const* ppValues, uint32_t count);
QZ_SR_EXPORT int sr_set_fields_by_index_1(sr_opaque_handle_t table, uint32_t index, const char** pNames,
                                          const qz_value_t* const* ppValues, uint32_t count);
// Columns not named take their default.
QZ_SR_EXPORT int sr_add_row_1(sr_opaque_handle_t table, const char** pNames, const qz_value_t* const* ppValues,
                              uint32_t count);
QZ_SR_EXPORT int sr_delete_rows_1(sr_opaque_handle_t table, const char* pSelection);

QZ_SR_EXPORT int sr_apply_1(sr_opaque_handle_t table, uint64_t version);
QZ_SR_EXPORT int sr_commit_1(sr_opaque_handle_t table);
QZ_SR_EXPORT int sr_abort_1(sr_opaque_handle_t table);
// The version of the last applied changes as this handle sees them (0: none).
QZ_SR_EXPORT int sr_get_table_version_1(sr_opaque_handle_t table, uint64_t* pVersion);

// Column changes, through a writable handle outside a transaction. Added
// columns (no key columns) take their default in every existing row; a
// deleted column's values are gone; the key column cannot be deleted, nor a
// table's last column. A default whose pointer is absent means no default.
// Other handles open on the table see the change once reopened.
QZ_SR_EXPORT int sr_add_columns_1(sr_opaque_handle_t table, const sr_column_struct_t* pColumns, uint32_t count);
QZ_SR_EXPORT int sr_delete_columns_1(sr_opaque_handle_t table, const char** pNames, uint32_t count);
QZ_SR_EXPORT int sr_change_default_value_1(sr_opaque_handle_t table, const char* pColumn, qz_value_t value);

// The full names of the tables under a mount point ("/" for the local part),
// sorted; one malloc block per name in one malloc array, released with
// sr_free_table_list_1. No tables: a null array and count 0.
QZ_SR_EXPORT int sr_list_tables_1(sr_opaque_handle_t tree, const char* pPath, char*** pNames, uint32_t* pCount);
QZ_SR_EXPORT void sr_free_table_list_1(char** pNames, uint32_t count);

// Hook for tests: the SQLite file that holds a table path (empty when it
// resolves to no directory).
QZ_SR_EXPORT int sr_test_table_file(sr_opaque_handle_t tree, const char* pPath, char* pBuffer, uint32_t size);

#ifdef __cplusplus
}
#endif
