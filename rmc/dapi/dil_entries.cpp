// Entry calls of an update: argument checks, the record of the new version,
// the disk record with the same key, change detection and the uniqueness
// rules enforced through the handle's trees; and the null-table calls.
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "dil_entries.h"
#include "dil_internal.h"
#include "dil_trees.h"
#include "qz_cu_net.h"

// Turns entry calls into the records of a table's next version, held in memory. A call locks the
// handle, passes the common state checks, then either flags a loaded disk record as deleted or
// appends a new record whose strings, name lists and addresses lie in separate areas and are
// referred to by offset. The disk record with the same key supplies the old sequence number and is
// flagged as superseded. Copying the survivors must come after the entries, because it takes over
// the disk records without that flag.
#define DIL_SOURCE "dil_entries"

namespace {

bool empty(const char* s) { return s == nullptr || s[0] == '\0'; }

// Compares whole values and not bits, so a combination such as DI_MODE_REPLACE | DI_MODE_ADD,
// which is 3, is refused, as are the dump and read modes.
bool updateMode(uint32_t mode) {
  return mode == DI_MODE_REPLACE || mode == DI_MODE_ADD || mode == DI_MODE_DELETE ||
         mode == DI_MODE_MODIFY;
}

int duplicate(int error, const char* text) { return dil_set_error_text(error, text); }

// Checks of every entry and null-table call, binding the kind on the first.
int prologue(dil_table* t, uint32_t kind, bool null_call) {
  // An unusable handle is reported before any other state, so the caller sees DI_EUNUSABLE even
  // when the mode is wrong as well.
  if (t->flags & DIL_F_UNUSABLE) return dil_set_error(DI_EUNUSABLE);
  if (!updateMode(t->mode)) return dil_set_error(DI_EINVALOP);
  if (t->flags & DIL_F_COMPLETED) return dil_set_error(DI_ECOMPLETED);
  if (t->flags & DIL_F_APPLIED) return dil_set_error(DI_EAPPLIED);
  if (t->kind == 0) return dil_bind(t, kind, true);
  // Reached when a kind is already bound: a null-table call is then refused even for the same
  // kind, while an entry call passes if the kinds agree.
  if (null_call || t->kind != kind) return dil_set_error(DI_EKIND);
  return 0;
}

// The flags have their own offset in the record layout of a kind, so kind must be that of the
// record. A value not listed is treated as a cluster node record.
uint16_t* flagsOf(uint32_t kind, char* rec) {
  switch (kind) {
    case DIL_MN: return reinterpret_cast<uint16_t*>(rec + offsetof(dil_mn_rec, flags));
    case DIL_MCP: return reinterpret_cast<uint16_t*>(rec + offsetof(dil_mcp_rec, flags));
    case DIL_NGN: return reinterpret_cast<uint16_t*>(rec + offsetof(dil_ngn_rec, flags));
    default: return reinterpret_cast<uint16_t*>(rec + offsetof(dil_srcn_rec, flags));
  }
}

// Goes through memcpy, so the record needs no particular alignment. The other flag bits are kept.
void markSuperseded(uint32_t kind, char* rec) {
  uint16_t f;
  memcpy(&f, flagsOf(kind, rec), 2);
  f |= DIL_REC_SUPERSEDED;
  memcpy(flagsOf(kind, rec), &f, 2);
}

uint32_t word(const char* area, uint32_t off) {
  uint32_t w;
  memcpy(&w, area + off, 4);
  return w;
}

// Converted addresses of the caller, 16 bytes each.
struct Addresses {
  std::vector<unsigned char> bytes;
  uint32_t count = 0;
  const unsigned char* at(uint32_t i) const { return bytes.data() + 16 * i; }
};

int checkNames(const char** names, uint32_t count, bool allow_zero) {
  // Zero is settled before the pointer is looked at, so a group without names may come with a null
  // array.
  if (count == 0) return allow_zero ? 0 : dil_set_error(DI_ENONAME);
  if (names == nullptr) return dil_set_error(DI_ENONAME);
  for (uint32_t i = 0; i < count; ++i)
    if (empty(names[i])) return dil_set_error(DI_ENONAME);
  return 0;
}

int convertAddresses(const char** texts, uint32_t count, Addresses& out) {
  if (texts == nullptr || count == 0) return dil_set_error(DI_ENOADDR);
  // All texts are checked for being empty before the first is converted, so DI_ENOADDR wins over
  // DI_EBADADDR when both apply.
  for (uint32_t i = 0; i < count; ++i)
    if (empty(texts[i])) return dil_set_error(DI_ENOADDR);
  out.bytes.resize(16 * static_cast<size_t>(count));
  out.count = count;
  for (uint32_t i = 0; i < count; ++i)
    if (cu_ipaddr_pton_1(texts[i], out.bytes.data() + 16 * i) == 0)
      return dil_set_error_text(DI_EBADADDR, texts[i]);
  return 0;
}

// Old list (offsets in the disk areas) against the new values: equal when
// the counts match and every old element occurs in the new list.
bool sameNames(const dil_table* t, uint32_t list, uint32_t count, const char** names, uint32_t n) {
  // Order does not matter: old {a, b} and new {b, a} are equal, so reordering alone does not give
  // the record a new sequence number.
  if (count != n) return false;
  for (uint32_t i = 0; i < count; ++i) {
    const char* old = t->d_str + word(t->d_vec, list + 4 * i);
    bool found = false;
    for (uint32_t j = 0; j < n && !found; ++j) found = strcmp(old, names[j]) == 0;
    if (!found) return false;
  }
  return true;
}

bool sameAddresses(const dil_table* t, uint32_t first, uint32_t count, const Addresses& a) {
  if (count != a.count) return false;
  for (uint32_t i = 0; i < count; ++i) {
    bool found = false;
    for (uint32_t j = 0; j < a.count && !found; ++j)
      found = memcmp(t->d_ip + first + 16 * i, a.at(j), 16) == 0;
    if (!found) return false;
  }
  return true;
}

// Finds (modify) or inserts (replace, add) the new record's key. Returns 0
// with the disk record (null when none), or an error; *gone is set when the
// new record was taken back (key absent in modify mode).
int matchKey(dil_table* t, int tree, uint32_t off, char** aux, char** old, bool* gone) {
  char** oa;
  uint32_t oo;
  // The tree calls answer -1 for a duplicate; it becomes the group error for node group names and
  // the id error for the other kinds.
  int dup = t->kind == DIL_NGN ? DI_EDUPGROUP : DI_EDUPID;
  *old = nullptr;
  *gone = false;
  int rc;
  if (t->mode == DI_MODE_MODIFY) {
    // Modify needs a key that is already stored. A missing one ends in DI_ENOTFOUND with *gone
    // set, so the caller can take back the record it has just appended.
    rc = dil_rst_find(t, tree, &t->n_ent.p, off, aux, &oa, &oo, true);
    if (rc == 0 && oa == nullptr) {
      *gone = true;
      return dil_set_error(DI_ENOTFOUND);
    }
  } else {
    rc = dil_rst_insert(t, tree, &t->n_ent.p, off, aux, &oa, &oo, -1);
  }
  if (rc == -1) return dil_set_error(dup);
  if (rc != 0) return rc;
  // The tree hands back the address of a base pointer and an offset; the record lies at their sum.
  if (oa != nullptr) *old = *oa + oo;
  return 0;
}

const unsigned char* diskIPs(const dil_table* t, uint32_t first, uint32_t count) {
  return count == 0 ? nullptr : reinterpret_cast<const unsigned char*>(t->d_ip) + first;
}

// Worked out from the base pointer at every use: callers keep offsets, which stay right if the
// area moves when space is added.
char* rec(dil_table* t, uint32_t off) { return t->n_ent.p + off; }

void setSeq(dil_table* t, uint32_t off, size_t field, uint32_t seq) {
  memcpy(rec(t, off) + field, &seq, 4);
}

void setU16(dil_table* t, uint32_t off, size_t field, uint32_t v) {
  uint16_t x = static_cast<uint16_t>(v);
  memcpy(rec(t, off) + field, &x, 2);
}

void setU32(dil_table* t, uint32_t off, size_t field, uint32_t v) { memcpy(rec(t, off) + field, &v, 4); }

void storeId(dil_table* t, uint32_t off, uint64_t id, uint32_t type) {
  // Low half first: id 0x200000001 is stored as the words 1 and 2. The type follows at byte 12 in
  // the three kinds keyed by an id.
  uint32_t w[2] = {static_cast<uint32_t>(id), static_cast<uint32_t>(id >> 32)};
  memcpy(rec(t, off), w, 8);
  setU32(t, off, 12, type);
}

// Sequence and change flags once the disk record with the key is known.
void noteChange(dil_table* t, uint32_t off, size_t seq_field, const char* old, bool differs) {
  if (old == nullptr) {
    setSeq(t, off, seq_field, t->next_seq);
    t->flags |= DIL_F_ADDED;
    return;
  }
  uint32_t seq;
  memcpy(&seq, old + seq_field, 4);
  // With next_seq 7 and a stored number 3, an unchanged record keeps 3 and a changed one gets 7.
  // Repeating the stored content therefore sets no change flag.
  if (differs) {
    seq = t->next_seq;
    t->flags |= DIL_F_CHANGED;
  }
  setSeq(t, off, seq_field, seq);
  // Flagged whether or not the content differs, because the new record takes the stored one's
  // place either way; without this the survivor copy would add the key a second time.
  markSuperseded(t->kind, const_cast<char*>(old));
}

// Called once space for a record has been requested: the areas may then hold half an entry, so
// prologue refuses later entry calls. Argument errors found before that point leave the handle
// usable.
int fail(dil_table* t, int rc) {
  t->flags |= DIL_F_UNUSABLE;
  return rc;
}

// Looks up the id key of the new record at off among the stored records: 0
// with the stored one (null: none), else the error to return. A record
// taken back in modify mode is given back first; any other failure makes
// the handle unusable.
int matchIdKey(dil_table* t, uint32_t off, char** old) {
  // gone is tested first, because DI_ENOTFOUND must leave the handle usable once the appended
  // record is removed. If the removal fails, its error is returned instead and the handle is given
  // up.
  bool gone;
  int rc = matchKey(t, DIL_T_ID, off, nullptr, old, &gone);
  if (gone) {
    int r = dil_free_last_table_entry(t, off);
    return r != 0 ? fail(t, r) : rc;
  }
  return rc != 0 ? fail(t, rc) : 0;
}

// Delete mode: flags the disk record with the key.
int deleteByKey(dil_table* t, uint64_t id, const char* group) {
  char** oa;
  uint32_t oo;
  int rc;
  if (t->kind == DIL_NGN) {
    if (empty(group)) return dil_set_error(DI_ENOGROUP);
    static const uint32_t zero = 0;
    // The group tree compares records whose name is an offset into a string area. A zero offset,
    // with the caller's string as the area, stands in for such a record, so nothing has to be
    // stored for the search.
    char* zp = const_cast<char*>(reinterpret_cast<const char*>(&zero));
    char* gp = const_cast<char*>(group);
    rc = dil_rst_find(t, DIL_T_GROUP, &zp, 0, &gp, &oa, &oo, false);
  } else {
    char* ip = reinterpret_cast<char*>(&id);
    rc = dil_rst_find(t, DIL_T_ID, &ip, 0, nullptr, &oa, &oo, false);
  }
  if (rc != 0) return rc == -1 ? dil_set_error(DI_EINTERNAL) : rc;
  if (oa == nullptr) return dil_set_error(DI_ENOTFOUND);
  // No record is appended; the deletion takes effect when the survivor copy skips this one.
  markSuperseded(t->kind, *oa + oo);
  t->flags |= DIL_F_DELETED;
  return 0;
}

}  // namespace

int dil_cache_string(dil_table* t, const char* s, uint32_t* off) {
  size_t n = strlen(s) + 1;
  if (n > UINT32_MAX / 2) return dil_set_error(DI_EINTERNAL);
  int rc = dil_get_string_table_space(t, static_cast<uint32_t>(n), off);
  if (rc != 0) return rc;
  // The base pointer is read after the space was obtained, so the copy lands correctly even if
  // that call moved the area.
  memcpy(t->n_str.p + *off, s, n);
  return 0;
}

int dil_cache_key_token(dil_table* t, const char* token, uint32_t* off, bool check) {
  int rc = dil_cache_string(t, token, off);
  // The token is stored before it is tested because the tree refers to it by area and offset. With
  // check false it is stored without a uniqueness test.
  if (rc != 0 || !check) return rc;
  char** oa;
  uint32_t oo;
  rc = dil_rst_insert(t, DIL_T_TOKEN, &t->n_str.p, *off, nullptr, &oa, &oo, -1);
  return rc == -1 ? duplicate(DI_EDUPTOKEN, token) : rc;
}

int dil_cache_mn_name(dil_table* t, const char* name, uint32_t* off) {
  return dil_cache_string(t, name, off);
}

int dil_cache_node_names(dil_table* t, const char* const* names, uint32_t count, uint32_t* list,
                         uint16_t* count_out, bool check, bool per_group) {
  // The record keeps the count in 16 bits, so 65536 names are refused and not cut down to 0.
  if (count > UINT16_MAX) return dil_set_error(DI_EINTERNAL);
  int rc = dil_get_vec_space(t, count, list);
  if (rc != 0) return rc;
  *count_out = static_cast<uint16_t>(count);
  // Summed in 64 bits so that the limit check sees the true total. One block takes all the
  // strings: "a" and "bc" need 2 + 3 = 5 bytes and start at block and block + 2.
  uint64_t total = 0;
  for (uint32_t i = 0; i < count; ++i) total += strlen(names[i]) + 1;
  if (total > UINT32_MAX / 2) return dil_set_error(DI_EINTERNAL);
  uint32_t block = 0;
  if (count > 0) {
    rc = dil_get_string_table_space(t, static_cast<uint32_t>(total), &block);
    if (rc != 0) return rc;
  }
  uint32_t at = block;
  for (uint32_t i = 0; i < count; ++i) {
    size_t n = strlen(names[i]) + 1;
    memcpy(t->n_str.p + at, names[i], n);
    memcpy(t->n_vec.p + *list + 4 * i, &at, 4);
    if (check) {
      char** oa;
      uint32_t oo;
      // With per_group the offset of this list is the scope, so a name must be unique within its
      // group but may recur in another; -1 makes it unique across the table.
      rc = dil_rst_insert(t, DIL_T_NAME, &t->n_str.p, at, nullptr, &oa, &oo,
                          per_group ? static_cast<int64_t>(*list) : -1);
      if (rc == -1) return duplicate(DI_EDUPNAME, names[i]);
      if (rc != 0) return rc;
    }
    at += static_cast<uint32_t>(n);
  }
  return 0;
}

int dil_cache_IP_addresses(dil_table* t, const unsigned char* addrs, uint32_t count, uint32_t* first,
                           uint16_t* count_out, bool check) {
  if (count > UINT16_MAX) return dil_set_error(DI_EINTERNAL);
  int rc = dil_get_ip_space(t, count, first);
  if (rc != 0) return rc;
  *count_out = static_cast<uint16_t>(count);
  for (uint32_t i = 0; i < count; ++i) {
    memcpy(t->n_ip.p + *first + 16 * i, addrs + 16 * i, 16);
    if (check) {
      char** oa;
      uint32_t oo;
      rc = dil_rst_insert(t, DIL_T_IP, &t->n_ip.p, *first + 16 * i, nullptr, &oa, &oo, -1);
      if (rc == -1) {
        // The caller's text is not at hand here, so it is rebuilt from the binary form and may be
        // spelled differently from what was passed in.
        char text[CU_IPADDR_TEXTLEN];
        cu_ipaddr_ntop_1(addrs + 16 * i, text);
        return duplicate(DI_EDUPADDR, text);
      }
      if (rc != 0) return rc;
    }
  }
  return 0;
}

namespace {

// Stores names into the record's name-list and count fields.
int storeNames(dil_table* t, uint32_t off, size_t list_field, size_t count_field,
               const char* const* names, uint32_t count, bool check, bool per_group) {
  uint32_t list;
  uint16_t n;
  int rc = dil_cache_node_names(t, names, count, &list, &n, check, per_group);
  if (rc != 0) return rc;
  setU32(t, off, list_field, list);
  setU16(t, off, count_field, n);
  return 0;
}

int storeIPs(dil_table* t, uint32_t off, size_t first_field, size_t count_field,
             const unsigned char* addrs, uint32_t count, bool check) {
  uint32_t first;
  uint16_t n;
  int rc = dil_cache_IP_addresses(t, addrs, count, &first, &n, check);
  if (rc != 0) return rc;
  setU32(t, off, first_field, first);
  setU16(t, off, count_field, n);
  return 0;
}

int storeToken(dil_table* t, uint32_t off, size_t field, const char* token, bool check) {
  uint32_t s;
  int rc = dil_cache_key_token(t, token, &s, check);
  if (rc == 0) setU32(t, off, field, s);
  return rc;
}

int mnEntry(dil_table* t, uint64_t id, const char* token, const char** names, uint32_t name_count,
            const char** ips, uint32_t ip_count) {
  // Delete uses the id alone, so the other arguments are not checked and may be null.
  if (t->mode == DI_MODE_DELETE) return deleteByKey(t, id, nullptr);
  if (empty(token)) return dil_set_error(DI_ENOTOKEN);
  int rc = checkNames(names, name_count, false);
  if (rc != 0) return rc;
  Addresses a;
  if ((rc = convertAddresses(ips, ip_count, a)) != 0) return rc;
  uint32_t off;
  if ((rc = dil_get_next_table_entry(t, &off)) != 0) return fail(t, rc);
  storeId(t, off, id, DIL_MN);
  char* old;
  // The key is matched before token, names and addresses are stored: when modify finds no such id,
  // the bare record is all there is to take back.
  if ((rc = matchIdKey(t, off, &old)) != 0) return rc;
  bool differs = false;
  if (old != nullptr) {
    dil_mn_rec m;
    memcpy(&m, old, sizeof m);
    differs = strcmp(t->d_str + m.key_token, token) != 0 ||
              !sameNames(t, m.names, m.name_count, names, name_count) ||
              !sameAddresses(t, m.ips, m.ip_count, a);
  }
  noteChange(t, off, offsetof(dil_mn_rec, seq), old, differs);
  // Each value enters its uniqueness tree as it is stored. A duplicate leaves the earlier parts of
  // the record in place, which is why the handle becomes unusable.
  if ((rc = storeToken(t, off, offsetof(dil_mn_rec, key_token), token, true)) != 0 ||
      (rc = storeNames(t, off, offsetof(dil_mn_rec, names), offsetof(dil_mn_rec, name_count), names,
                       name_count, true, false)) != 0 ||
      (rc = storeIPs(t, off, offsetof(dil_mn_rec, ips), offsetof(dil_mn_rec, ip_count), a.at(0),
                     a.count, true)) != 0)
    return fail(t, rc);
  return 0;
}

int mcpEntry(dil_table* t, uint64_t id, const char* token, const char* mn_name, const char** ips,
             uint32_t ip_count) {
  if (t->mode == DI_MODE_DELETE) return deleteByKey(t, id, nullptr);
  if (empty(token)) return dil_set_error(DI_ENOTOKEN);
  if (empty(mn_name)) return dil_set_error(DI_ENONAME);
  Addresses a;
  int rc = convertAddresses(ips, ip_count, a);
  if (rc != 0) return rc;
  uint32_t off;
  if ((rc = dil_get_next_table_entry(t, &off)) != 0) return fail(t, rc);
  storeId(t, off, id, DIL_MCP);
  char* old;
  if ((rc = matchIdKey(t, off, &old)) != 0) return rc;
  bool differs = false;
  if (old != nullptr) {
    dil_mcp_rec m;
    memcpy(&m, old, sizeof m);
    // The managed node's name counts as content, so changing it alone gives a new sequence number.
    differs = strcmp(t->d_str + m.key_token, token) != 0 || strcmp(t->d_str + m.mn_name, mn_name) != 0 ||
              !sameAddresses(t, m.ips, m.ip_count, a);
  }
  noteChange(t, off, offsetof(dil_mcp_rec, seq), old, differs);
  uint32_t s;
  if ((rc = storeToken(t, off, offsetof(dil_mcp_rec, key_token), token, true)) != 0) return fail(t, rc);
  if ((rc = dil_cache_mn_name(t, mn_name, &s)) != 0) return fail(t, rc);
  setU32(t, off, offsetof(dil_mcp_rec, mn_name), s);
  if ((rc = storeIPs(t, off, offsetof(dil_mcp_rec, ips), offsetof(dil_mcp_rec, ip_count), a.at(0),
                     a.count, true)) != 0)
    return fail(t, rc);
  return 0;
}

int ngnEntry(dil_table* t, const char* group, const char** names, uint32_t name_count) {
  if (t->mode == DI_MODE_DELETE) return deleteByKey(t, 0, group);
  if (empty(group)) return dil_set_error(DI_ENOGROUP);
  int rc = checkNames(names, name_count, true);
  if (rc != 0) return rc;
  uint32_t off, g;
  if ((rc = dil_get_next_table_entry(t, &off)) != 0) return fail(t, rc);
  // The name must be stored before the key is matched, as the group tree reaches it through the
  // offset in the record.
  if ((rc = dil_cache_string(t, group, &g)) != 0) return fail(t, rc);
  setU32(t, off, offsetof(dil_ngn_rec, group_name), g);
  char* old;
  bool gone;
  rc = matchKey(t, DIL_T_GROUP, off, &t->n_str.p, &old, &gone);
  if (gone) {
    // Undone in reverse order, string first and record second. The name is still the latest string
    // in its area, because nothing else has been stored since.
    int r = dil_free_last_string_table_space(t, g);
    if (r == 0) r = dil_free_last_table_entry(t, off);
    return r != 0 ? fail(t, r) : rc;
  }
  if (rc != 0) return fail(t, rc);
  bool differs = false;
  if (old != nullptr) {
    dil_ngn_rec r;
    memcpy(&r, old, sizeof r);
    differs = !sameNames(t, r.names, r.name_count, names, name_count);
  }
  noteChange(t, off, offsetof(dil_ngn_rec, seq), old, differs);
  if ((rc = storeNames(t, off, offsetof(dil_ngn_rec, names), offsetof(dil_ngn_rec, name_count), names,
                       name_count, true, true)) != 0)
    return fail(t, rc);
  return 0;
}

int srcnEntry(dil_table* t, uint64_t id, uint16_t number, const char** names, uint32_t name_count) {
  if (t->mode == DI_MODE_DELETE) return deleteByKey(t, id, nullptr);
  int rc = checkNames(names, name_count, false);
  if (rc != 0) return rc;
  uint32_t off;
  if ((rc = dil_get_next_table_entry(t, &off)) != 0) return fail(t, rc);
  storeId(t, off, id, DIL_SRCN);
  setU16(t, off, offsetof(dil_srcn_rec, node_number), number);
  char* old;
  if ((rc = matchIdKey(t, off, &old)) != 0) return rc;
  bool differs = false;
  if (old != nullptr) {
    dil_srcn_rec c;
    memcpy(&c, old, sizeof c);
    // A new node number counts as a change even when the names are the same.
    differs = c.node_number != number || !sameNames(t, c.names, c.name_count, names, name_count);
  }
  noteChange(t, off, offsetof(dil_srcn_rec, seq), old, differs);
  if ((rc = storeNames(t, off, offsetof(dil_srcn_rec, names), offsetof(dil_srcn_rec, name_count), names,
                       name_count, true, false)) != 0)
    return fail(t, rc);
  return 0;
}

int nullTable(dil_table* t, uint32_t kind) {
  // Binding is the whole effect: no record is appended. The outcome of prologue passes through
  // dil_unlock_table, so the lock is given back on errors too.
  int rc = dil_lock_table(t);
  if (rc != 0) return rc;
  return dil_unlock_table(t, prologue(t, kind, true));
}

}  // namespace

// Copies the surviving disk records after the records of the update.
int dil_copy_survivors(dil_table* t) {
  // In modify mode the copied values go through the uniqueness trees too, which finds clashes
  // between updated and untouched records: if node 9 is given the token that untouched node 5
  // holds, copying node 5 returns DI_EDUPTOKEN.
  const bool check = t->mode == DI_MODE_MODIFY;
  std::vector<const char*> names;
  for (uint32_t i = 0; i < t->d_count; ++i) {
    char* r = t->d_ent + i * t->rec_size;
    uint16_t f;
    memcpy(&f, flagsOf(t->kind, r), 2);
    if (f & DIL_REC_SUPERSEDED) continue;
    uint32_t off;
    int rc = dil_get_next_table_entry(t, &off);
    if (rc != 0) return rc;
    auto nameList = [&](uint32_t list, uint32_t count) {
      names.clear();
      // These point into the disk string area, which is not changed here, so they stay valid while
      // the new areas grow. The vector is reused from record to record.
      for (uint32_t k = 0; k < count; ++k) names.push_back(t->d_str + word(t->d_vec, list + 4 * k));
    };
    switch (t->kind) {
      case DIL_MN: {
        dil_mn_rec m;
        memcpy(&m, r, sizeof m);
        // Stored without a search in the id tree: a disk record whose key was matched by an update
        // has been flagged and skipped above.
        storeId(t, off, dil_node_id(r), m.type);
        setSeq(t, off, offsetof(dil_mn_rec, seq), m.seq);
        nameList(m.names, m.name_count);
        if ((rc = storeToken(t, off, offsetof(dil_mn_rec, key_token), t->d_str + m.key_token, check)) != 0 ||
            (rc = storeNames(t, off, offsetof(dil_mn_rec, names), offsetof(dil_mn_rec, name_count),
                             names.data(), m.name_count, check, false)) != 0 ||
            (rc = storeIPs(t, off, offsetof(dil_mn_rec, ips), offsetof(dil_mn_rec, ip_count),
                           diskIPs(t, m.ips, m.ip_count), m.ip_count, check)) != 0)
          return rc;
        break;
      }
      case DIL_MCP: {
        dil_mcp_rec m;
        memcpy(&m, r, sizeof m);
        storeId(t, off, dil_node_id(r), m.type);
        setSeq(t, off, offsetof(dil_mcp_rec, seq), m.seq);
        uint32_t s;
        if ((rc = storeToken(t, off, offsetof(dil_mcp_rec, key_token), t->d_str + m.key_token, check)) != 0 ||
            (rc = dil_cache_mn_name(t, t->d_str + m.mn_name, &s)) != 0)
          return rc;
        setU32(t, off, offsetof(dil_mcp_rec, mn_name), s);
        if ((rc = storeIPs(t, off, offsetof(dil_mcp_rec, ips), offsetof(dil_mcp_rec, ip_count),
                           diskIPs(t, m.ips, m.ip_count), m.ip_count, check)) != 0)
          return rc;
        break;
      }
      case DIL_NGN: {
        dil_ngn_rec g;
        memcpy(&g, r, sizeof g);
        uint32_t s;
        if ((rc = dil_cache_string(t, t->d_str + g.group_name, &s)) != 0) return rc;
        setU32(t, off, offsetof(dil_ngn_rec, group_name), s);
        setSeq(t, off, offsetof(dil_ngn_rec, seq), g.seq);
        nameList(g.names, g.name_count);
        // Not checked in any mode, unlike the names of the other kinds, since one node name may
        // occur in several groups.
        if ((rc = storeNames(t, off, offsetof(dil_ngn_rec, names), offsetof(dil_ngn_rec, name_count),
                             names.data(), g.name_count, false, false)) != 0)
          return rc;
        break;
      }
      case DIL_SRCN: {
        dil_srcn_rec c;
        memcpy(&c, r, sizeof c);
        storeId(t, off, dil_node_id(r), c.type);
        setU16(t, off, offsetof(dil_srcn_rec, node_number), c.node_number);
        setSeq(t, off, offsetof(dil_srcn_rec, seq), c.seq);
        nameList(c.names, c.name_count);
        if ((rc = storeNames(t, off, offsetof(dil_srcn_rec, names), offsetof(dil_srcn_rec, name_count),
                             names.data(), c.name_count, check, false)) != 0)
          return rc;
        break;
      }
    }
  }
  return 0;
}

extern "C" {

int di_mn_table_entry_1(di_table_handle_t t, uint64_t node_id, const char* key_token,
                        const char** node_names, uint32_t node_name_count, const char** ip_addresses,
                        uint32_t ip_count) {
  // The lock covers the state checks and the entry together, so the handle's state cannot change
  // in between. If locking fails, the call returns without unlocking.
  int rc = dil_lock_table(t);
  if (rc != 0) return rc;
  rc = prologue(t, DIL_MN, false);
  if (rc == 0) rc = mnEntry(t, node_id, key_token, node_names, node_name_count, ip_addresses, ip_count);
  return dil_unlock_table(t, rc);
}

int di_mcp_table_entry_1(di_table_handle_t t, uint64_t node_id, const char* key_token,
                         const char* mn_name, const char** ip_addresses, uint32_t ip_count) {
  int rc = dil_lock_table(t);
  if (rc != 0) return rc;
  rc = prologue(t, DIL_MCP, false);
  if (rc == 0) rc = mcpEntry(t, node_id, key_token, mn_name, ip_addresses, ip_count);
  return dil_unlock_table(t, rc);
}

int di_ngn_table_entry_1(di_table_handle_t t, const char* group_name, const char** node_names,
                         uint32_t node_name_count) {
  int rc = dil_lock_table(t);
  if (rc != 0) return rc;
  rc = prologue(t, DIL_NGN, false);
  if (rc == 0) rc = ngnEntry(t, group_name, node_names, node_name_count);
  return dil_unlock_table(t, rc);
}

int di_srcn_table_entry_1(di_table_handle_t t, uint64_t node_id, uint16_t node_number,
                          const char** node_names, uint32_t node_name_count) {
  int rc = dil_lock_table(t);
  if (rc != 0) return rc;
  rc = prologue(t, DIL_SRCN, false);
  if (rc == 0) rc = srcnEntry(t, node_id, node_number, node_names, node_name_count);
  return dil_unlock_table(t, rc);
}

// These need a handle that is not bound yet. Entry calls of the same kind may follow, but a second
// null-table call is refused.
int di_mn_null_table_1(di_table_handle_t t) { return nullTable(t, DIL_MN); }
int di_ngn_null_table_1(di_table_handle_t t) { return nullTable(t, DIL_NGN); }
int di_mcp_null_table_1(di_table_handle_t t) { return nullTable(t, DIL_MCP); }
int di_srcn_null_table_1(di_table_handle_t t) { return nullTable(t, DIL_SRCN); }

}  // extern "C"
