// Internals of libcfgtables: the table record behind a handle, the table
// file layout, tree objects, messages and the daemon channel.
//
// Records of the new version refer to strings, name lists and addresses by
// offsets into areas that grow by reallocation; tree objects name their
// area by the address of the handle's pointer to it, so keys stay valid
// when an area moves.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <pthread.h>
#include <stdio.h>

#include "di_table.h"

// Table kinds and their files.
enum { DIL_MN = 1, DIL_NGN = 2, DIL_MCP = 3, DIL_SRCN = 4 };
#define DIL_SIG_MN 0x4D4E3032u
#define DIL_SIG_NGN 0x4E474E31u
#define DIL_SIG_MCP 0x4D435032u
#define DIL_SIG_SRCN 0x53524E31u
#define DIL_TABLE_EYE 0x44495441u
#define DIL_HDR_SIZE 80u

// Handle flags.
enum {
  DIL_F_BUSY = 1u << 0,
  DIL_F_UNUSABLE = 1u << 1,
  DIL_F_COMPLETED = 1u << 2,
  DIL_F_DELETED = 1u << 3,
  DIL_F_ADDED = 1u << 4,
  DIL_F_CHANGED = 1u << 5,
  DIL_F_APPLIED = 1u << 6
};
// Flag bit 0 of a disk record: superseded or deleted by the update.
#define DIL_REC_SUPERSEDED 1u

// The 80-byte file header, in host byte order.
struct dil_header {
  uint32_t length;
  uint32_t check;
  uint32_t sequence;
  uint32_t kind;
  uint32_t signature;
  uint32_t ent_off, ent_size, ent_count;
  uint32_t vec_off, vec_size, vec_count;
  uint32_t ip_off, ip_size, ip_count;
  uint32_t str_off, str_size;
  uint32_t reserved[4];
};
static_assert(sizeof(dil_header) == DIL_HDR_SIZE, "table header layout");

// Records as stored (byte layout fixed).
#pragma pack(push, 4)
struct dil_mn_rec {
  uint32_t node_id_lo, node_id_hi;
  uint32_t rsv1;
  uint32_t type;
  uint32_t rsv2[2];
  uint32_t key_token;
  uint32_t names;
  uint32_t ips;
  uint32_t seq;
  uint16_t name_count;
  uint16_t ip_count;
  uint16_t flags;
  uint16_t rsv3;
};
struct dil_mcp_rec {
  uint32_t node_id_lo, node_id_hi;
  uint32_t rsv1;
  uint32_t type;
  uint32_t rsv2[2];
  uint32_t key_token;
  uint32_t mn_name;
  uint32_t ips;
  uint32_t seq;
  uint16_t ip_count;
  uint16_t flags;
  uint32_t rsv3;
};
struct dil_ngn_rec {
  uint32_t group_name;
  uint32_t names;
  uint32_t seq;
  uint16_t name_count;
  uint16_t flags;
};
struct dil_srcn_rec {
  uint32_t node_id_lo, node_id_hi;
  uint32_t rsv1;
  uint32_t type;
  uint16_t node_number;
  uint16_t rsv2[3];
  uint32_t names;
  uint32_t seq;
  uint16_t name_count;
  uint16_t flags;
  uint32_t rsv3;
};
#pragma pack(pop)
static_assert(sizeof(dil_mn_rec) == 48 && sizeof(dil_mcp_rec) == 48, "record layout");
static_assert(sizeof(dil_ngn_rec) == 16 && sizeof(dil_srcn_rec) == 40, "record layout");

inline uint64_t dil_node_id(const void* rec) {
  uint32_t w[2];
  __builtin_memcpy(w, rec, 8);
  return static_cast<uint64_t>(w[1]) << 32 | w[0];
}

// One area: its memory, capacity and the amount used.
struct dil_area {
  char* p = nullptr;
  uint32_t cap = 0;
  uint32_t used = 0;
};

// Trees of a handle.
enum { DIL_T_ID, DIL_T_GROUP, DIL_T_IP, DIL_T_NAME, DIL_T_TOKEN, DIL_NTREES };

struct dil_tobject {
  char** area;      // the handle's pointer to the area holding the key
  uint32_t offset;  // of the key in that area
  char** aux;       // group names: the string area of the record's name
  int64_t tag;      // -1, or the name-list offset of the group
  char** area_at_insert;
};

struct dil_table {
  uint32_t eyecatcher;
  uint32_t mode;
  uint32_t flags;
  uint32_t kind;
  uint32_t signature;
  uint16_t request_code;
  uint32_t next_seq;
  char* path;
  size_t path_size;
  int fd;
  uint64_t size, dev, ino;
  // The version read from disk (each area's size kept for bounds).
  char* d_ent;
  char* d_vec;
  char* d_ip;
  char* d_str;
  uint32_t d_ent_size, d_vec_size, d_ip_size, d_str_size;
  uint32_t d_count;
  char* tmp_path;
  // The new version being built.
  dil_area n_ent, n_vec, n_ip, n_str;
  uint32_t last_str_off, last_str_len;
  uint32_t rec_size;
  int64_t last_rec;  // index of the record handed out last, -1 none
  uint32_t n_count;
  rst_tree trees[DIL_NTREES];
  dil_tobject* spare;
  char pid_text[32];
  char cluster[64];
};

extern dil_table* dil_lib_tbl_anchor;
extern pthread_mutex_t dil_lib_tbl_mutex;

// Messages and errors. DIL_LOG logs one line of "di_log" naming this source.
int dil_set_error(int error);  // records error with its message, returns it
int dil_set_error_text(int error, const char* text);  // message with one %1$s
int dil_no_error();
void dil_log_error(const char* source, int line, const char* version, int msg, ...);
#define DIL_LOG(msg, ...) dil_log_error(DIL_SOURCE, __LINE__, "1.0", (msg), ##__VA_ARGS__)
// Message numbers used in the log.
enum { DIL_M_SYSCALL = 6, DIL_M_NOMEM = 7, DIL_M_INTERNAL = 8, DIL_M_DAMAGED = 21 };
// "2610-005" for a failed call with the current errno; returns DI_EINTERNAL.
int dil_log_syscall(const char* source, int line, const char* call, int err);
#define DIL_SYSCALL(call, err) dil_log_syscall(DIL_SOURCE, __LINE__, (call), (err))

// File format.
const char* dil_table_path_fmt(uint32_t kind);
uint32_t dil_record_size(uint32_t kind);
uint32_t dil_signature(uint32_t kind);
// XOR of word 0 and words 2.. of a file of n bytes (n a multiple of 4).
uint32_t dil_xor_words(const unsigned char* data, size_t n);
uint32_t dil_check_word(uint32_t signature, uint32_t xored);
// 0 when a file image of n bytes is a valid table of kind: lengths, check
// word, kind, signature (reasons 1-4), then every area and record offset and
// count within the file (reason 5).
int dil_validate(const unsigned char* data, size_t n, uint32_t kind);

// Handle internals.
int dil_lock_table(dil_table* t);
int dil_unlock_table(dil_table* t, int rc);
int dil_check_table_locked(dil_table* t);
int dil_cache_current_table(dil_table* t);
// Validates a file image of the handle's kind and loads it as the disk
// version (the image is copied).
int dil_load_image(dil_table* t, const unsigned char* data, size_t n);
// Prints the disk version as the dump calls do.
void dil_print_table(const dil_table* t, FILE* f);
void* dil_malloc(size_t n);
void* dil_realloc(void* p, size_t n);
// Binds a kind-0 handle and loads; another bound kind gives DI_EKIND.
int dil_bind(dil_table* t, uint32_t kind, bool with_request_code);
int dil_get_next_table_entry(dil_table* t, uint32_t* offset);
int dil_free_last_table_entry(dil_table* t, uint32_t offset);
int dil_get_string_table_space(dil_table* t, uint32_t n, uint32_t* offset);
int dil_free_last_string_table_space(dil_table* t, uint32_t offset);
int dil_get_vec_space(dil_table* t, uint32_t slots, uint32_t* offset);
int dil_get_ip_space(dil_table* t, uint32_t slots, uint32_t* offset);
int dil_init_rsts(dil_table* t);
void dil_tobject_clean(void* obj);
void dil_init_trees(dil_table* t);

// Entries and copying of the surviving records at install.
int dil_copy_survivors(dil_table* t);
int dil_flush_current_table(dil_table* t);

// Daemon channel: 0, -1 (daemon not running) or an error number.
int dil_send_request_to_daemon(uint16_t request_code, uint16_t parm, const char* data);

// Paths under the cluster tree: "/var/qz/cfg" unless a test moved it.
#define DIL_CFG_DIR "/var/qz/cfg"

// Tests: called at each step of writing and installing a table file
// (1 temporary file opened, 2-6 after each write, 7 after fdatasync, 8
// closed, 9 before the rename, 10 after it). Null by default.
extern void (*dil_test_step_hook)(int step);
