// Reading the managed-node and management-control-point tables through a
// caller's cursor, and dumping any table as text.
#include <inttypes.h>
#include <string.h>

#include "dil_internal.h"
#include "qz_cu_net.h"

// Gives callers the records of a loaded table, either one at a time through a cursor or all at
// once as text. A walk starts with a cache call, which binds the table and leaves the handle busy,
// goes on with get calls that advance the cursor, and ends with a call that clears the busy flag
// and frees the handle. A dump locks and unlocks within one call. Walks need read mode and dumps
// need dump mode. Names and key tokens in a cursor point into the handle's areas, while address
// texts are held by the cursor itself.
#define DIL_SOURCE "dil_read"

namespace {

uint32_t word(const char* area, uint32_t off) {
  uint32_t w;
  memcpy(&w, area + off, 4);
  return w;
}

// Takes two steps, as the list is an array of 4-byte string offsets in the vector area: with list
// 8 and i 2, the word at 16 gives the offset in d_str.
const char* nameAt(const dil_table* t, uint32_t list, uint32_t i) {
  return t->d_str + word(t->d_vec, list + 4 * i);
}

const unsigned char* ipAt(const dil_table* t, uint32_t first, uint32_t i) {
  return reinterpret_cast<const unsigned char*>(t->d_ip) + first + 16 * i;
}

// Start of a walk: the handle stays busy until the end call.
template <typename Cursor>
int start(dil_table* t, Cursor* c, uint32_t kind) {
  int rc = dil_lock_table(t);
  if (rc != 0) return rc;
  if (t->flags & DIL_F_UNUSABLE) rc = dil_set_error(DI_EUNUSABLE);
  else if (t->mode != DI_MODE_READ) rc = dil_set_error(DI_EINVALOP);
  else if (c == nullptr) rc = dil_set_error(DI_EINVALOP);
  else rc = dil_bind(t, kind, false);
  // Only a failed start unlocks; success returns with the handle still locked, as the get and end
  // calls require.
  if (rc != 0) return dil_unlock_table(t, rc);
  memset(static_cast<void*>(c), 0, sizeof *c);
  c->remaining = t->d_count;
  // next_seq is the number the next version will carry, so the version read is one lower.
  c->table_sequence = t->next_seq - 1;
  return dil_no_error();
}

// Checks of a get call; 0 when record next_index is to be returned.
template <typename Cursor>
int nextCheck(dil_table* t, Cursor* c, uint32_t kind) {
  if (dil_check_table_locked(t) != 0) return DI_EINVALOP;
  if (t->mode != DI_MODE_READ || t->kind != kind) return dil_set_error(DI_EKIND);
  // The two counters must add up to the record count: with 3 records, two gets leave remaining 1
  // and next_index 2. The sum is taken in 64 bits, since 0xFFFFFFFF plus 4 would wrap to 3 and
  // pass. With remaining above zero, next_index is then below d_count. A get after the last record
  // is also refused here.
  if (c == nullptr || uint64_t{c->remaining} + c->next_index != t->d_count || c->remaining == 0)
    return dil_set_error(DI_EINVALOP);
  return 0;
}

int end(dil_table* t, uint32_t kind) {
  if (dil_check_table_locked(t) != 0) return DI_EINVALOP;
  if (t->mode != DI_MODE_READ || t->kind != kind) return dil_set_error(DI_EKIND);
  // The library mutex guards the flag change and is released before the handle is freed.
  pthread_mutex_lock(&dil_lib_tbl_mutex);
  t->flags &= ~DIL_F_BUSY;
  pthread_mutex_unlock(&dil_lib_tbl_mutex);
  return di_free_table_1(t);
}

void dumpIdLine(FILE* f, const char* r, uint32_t seq, uint32_t type) {
  fprintf(f, "Node ID = 0x%016" PRIx64 "  Sequence Number = %d  Table Type = %d\n", dil_node_id(r),
          static_cast<int>(seq), static_cast<int>(type));
}

void dumpIPs(FILE* f, const dil_table* t, uint32_t first, uint32_t count) {
  char text[CU_IPADDR_TEXTLEN];
  for (uint32_t i = 0; i < count; ++i) {
    cu_ipaddr_ntop_1(ipAt(t, first, i), text);
    fprintf(f, "\tIP Address = %s\n", text);
  }
}

void dumpNames(FILE* f, const dil_table* t, uint32_t list, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) fprintf(f, "\tNode Name = %s\n", nameAt(t, list, i));
}

}  // namespace

// Reads the disk version, so the table must be loaded first. A table without records prints just
// the sequence line, and name and address lists are printed whole, without the cursor's limit.
void dil_print_table(const dil_table* t, FILE* f) {
  fprintf(f, "Current table sequence number = %d\n", static_cast<int>(t->next_seq - 1));
  for (uint32_t i = 0; i < t->d_count; ++i) {
    const char* r = t->d_ent + i * t->rec_size;
    switch (t->kind) {
      case DIL_MN: {
        dil_mn_rec m;
        // Copied out instead of cast, so the record needs no particular alignment in the area.
        memcpy(&m, r, sizeof m);
        dumpIdLine(f, r, m.seq, m.type);
        fprintf(f, "\tKey Token = %s\n", t->d_str + m.key_token);
        dumpNames(f, t, m.names, m.name_count);
        dumpIPs(f, t, m.ips, m.ip_count);
        break;
      }
      case DIL_MCP: {
        dil_mcp_rec m;
        memcpy(&m, r, sizeof m);
        dumpIdLine(f, r, m.seq, m.type);
        fprintf(f, "\tKey Token = %s\n", t->d_str + m.key_token);
        fprintf(f, "\tManaged Node Name = %s\n", t->d_str + m.mn_name);
        dumpIPs(f, t, m.ips, m.ip_count);
        break;
      }
      case DIL_NGN: {
        dil_ngn_rec g;
        memcpy(&g, r, sizeof g);
        fprintf(f, "Node Group Name = %s  Sequence Number = %d\n", t->d_str + g.group_name,
                static_cast<int>(g.seq));
        dumpNames(f, t, g.names, g.name_count);
        break;
      }
      case DIL_SRCN: {
        dil_srcn_rec c;
        memcpy(&c, r, sizeof c);
        dumpIdLine(f, r, c.seq, c.type);
        fprintf(f, "\tNode Number = %d\n", static_cast<int>(c.node_number));
        dumpNames(f, t, c.names, c.name_count);
        break;
      }
    }
  }
  fflush(f);
}

namespace {

int dump(dil_table* t, FILE* f, uint32_t kind) {
  int rc = dil_lock_table(t);
  if (rc != 0) return rc;
  if (t->flags & DIL_F_UNUSABLE) rc = dil_set_error(DI_EUNUSABLE);
  else if (t->mode != DI_MODE_DUMP) rc = dil_set_error(DI_EINVALOP);
  else if (f == nullptr) rc = dil_set_error(DI_EINVALOP);
  else if ((rc = dil_bind(t, kind, false)) == 0) dil_print_table(t, f);
  return dil_unlock_table(t, rc);
}

// Address texts of a record into a cursor, at most DI_CURSOR_MAX.
template <typename Cursor>
void cursorIPs(const dil_table* t, Cursor* c, uint32_t first, uint32_t count) {
  // Addresses beyond the limit are left out. Slots past ip_count can keep values from an earlier
  // record, so ip_count bounds what may be read.
  c->ip_count = static_cast<uint16_t>(count < DI_CURSOR_MAX ? count : DI_CURSOR_MAX);
  for (uint32_t i = 0; i < c->ip_count; ++i) {
    cu_ipaddr_ntop_1(ipAt(t, first, i), c->ip_text[i]);
    // Points into the cursor itself, so a copy of the struct would still refer to the texts of the
    // original.
    c->ip_addresses[i] = c->ip_text[i];
  }
}

}  // namespace

extern "C" {

int di_cache_mn_table_1(di_table_handle_t t, di_mn_cursor* c) { return start(t, c, DIL_MN); }
int di_cache_mcp_table_1(di_table_handle_t t, di_mcp_cursor* c) { return start(t, c, DIL_MCP); }

int di_get_mn_table_entry_1(di_table_handle_t t, di_mn_cursor* c) {
  int rc = nextCheck(t, c, DIL_MN);
  if (rc != 0) return rc;
  const char* r = t->d_ent + c->next_index * t->rec_size;
  dil_mn_rec m;
  memcpy(&m, r, sizeof m);
  c->entry_sequence = m.seq;
  c->record = r;
  c->key_token = t->d_str + m.key_token;
  c->node_name_count = static_cast<uint16_t>(m.name_count < DI_CURSOR_MAX ? m.name_count : DI_CURSOR_MAX);
  for (uint32_t i = 0; i < c->node_name_count; ++i) c->node_names[i] = nameAt(t, m.names, i);
  cursorIPs(t, c, m.ips, m.ip_count);
  // Both counters move together, and only after the record is filled in, which keeps their sum
  // equal to d_count for nextCheck.
  --c->remaining;
  ++c->next_index;
  return dil_no_error();
}

int di_get_mcp_table_entry_1(di_table_handle_t t, di_mcp_cursor* c) {
  int rc = nextCheck(t, c, DIL_MCP);
  if (rc != 0) return rc;
  const char* r = t->d_ent + c->next_index * t->rec_size;
  dil_mcp_rec m;
  memcpy(&m, r, sizeof m);
  c->entry_sequence = m.seq;
  c->record = r;
  c->key_token = t->d_str + m.key_token;
  c->mn_name = t->d_str + m.mn_name;
  cursorIPs(t, c, m.ips, m.ip_count);
  --c->remaining;
  ++c->next_index;
  return dil_no_error();
}

int di_free_mn_table_1(di_table_handle_t t) { return end(t, DIL_MN); }
int di_free_mcp_table_1(di_table_handle_t t) { return end(t, DIL_MCP); }

int di_mn_dump_table_1(di_table_handle_t t, FILE* f) { return dump(t, f, DIL_MN); }
int di_mcp_dump_table_1(di_table_handle_t t, FILE* f) { return dump(t, f, DIL_MCP); }
int di_ngn_dump_table_1(di_table_handle_t t, FILE* f) { return dump(t, f, DIL_NGN); }
int di_srcn_dump_table_1(di_table_handle_t t, FILE* f) { return dump(t, f, DIL_SRCN); }

}  // extern "C"
