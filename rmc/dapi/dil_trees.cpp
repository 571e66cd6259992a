// The five search trees of a handle: tree objects that name their key by
// area and offset, the comparison of each key kind, the insertion and lookup
// rules of an update, and the filling of the trees from the disk version.
#include <stdlib.h>
#include <string.h>

#include "dil_internal.h"
#include "dil_trees.h"

// Keeps the keys of a table in search trees so that duplicates and superseded keys can be found by
// value. dil_init_rsts fills the trees from the disk version; dil_rst_insert and dil_rst_find work
// on the same trees for an update. A key's area tells which version it belongs to, so a repeat
// within one version can be told from a key that replaces an older one. Both functions build their
// probe in the handle's spare object, so calls on one handle must not overlap.
#define DIL_SOURCE "dil_trees"

namespace {

const char* keyAt(const dil_tobject* o) { return *o->area + o->offset; }

template <typename T>
int threeWay(T a, T b) {
  // Compared, not subtracted, because a 64-bit difference may not fit in an int.
  return a < b ? -1 : a > b ? 1 : 0;
}

int cmpIds(const void* k, const void* s) {
  return threeWay(dil_node_id(keyAt(static_cast<const dil_tobject*>(k))),
                  dil_node_id(keyAt(static_cast<const dil_tobject*>(s))));
}

// The key is a whole record whose first word is the name's offset in the string area, hence the
// second area pointer.
const char* groupName(const dil_tobject* o) {
  uint32_t off;
  memcpy(&off, keyAt(o), 4);
  return *o->aux + off;
}

int cmpNgns(const void* k, const void* s) {
  return strcmp(groupName(static_cast<const dil_tobject*>(k)),
                groupName(static_cast<const dil_tobject*>(s)));
}

int cmpIPs(const void* k, const void* s) {
  uint64_t a[2], b[2];
  memcpy(a, keyAt(static_cast<const dil_tobject*>(k)), 16);
  memcpy(b, keyAt(static_cast<const dil_tobject*>(s)), 16);
  // The words are in host byte order, so the result need not be numeric address order; the tree
  // needs only a consistent one.
  int c = threeWay(a[0], b[0]);
  return c != 0 ? c : threeWay(a[1], b[1]);
}

int cmpStrings(const void* k, const void* s) {
  return strcmp(keyAt(static_cast<const dil_tobject*>(k)), keyAt(static_cast<const dil_tobject*>(s)));
}

int treeFailure(int rc) {
  DIL_LOG(DIL_M_INTERNAL, static_cast<uint32_t>(rc), 0u, "rst", "");
  return dil_set_error(DI_EINTERNAL);
}

// The spare object, allocated when the last one was kept by a tree.
dil_tobject* spare(dil_table* t) {
  if (t->spare == nullptr) t->spare = static_cast<dil_tobject*>(dil_malloc(sizeof(dil_tobject)));
  return t->spare;
}

}  // namespace

void dil_tobject_clean(void* obj) { free(obj); }

void dil_init_trees(dil_table* t) {
  rst_init(&t->trees[DIL_T_ID], cmpIds, dil_tobject_clean);
  rst_init(&t->trees[DIL_T_GROUP], cmpNgns, dil_tobject_clean);
  rst_init(&t->trees[DIL_T_IP], cmpIPs, dil_tobject_clean);
  rst_init(&t->trees[DIL_T_NAME], cmpStrings, dil_tobject_clean);
  rst_init(&t->trees[DIL_T_TOKEN], cmpStrings, dil_tobject_clean);
}

int dil_rst_insert(dil_table* t, int tree, char** area, uint32_t offset, char** aux, char*** old_area,
                   uint32_t* old_offset, int64_t tag) {
  *old_area = nullptr;
  *old_offset = 0;
  dil_tobject* o = spare(t);
  if (o == nullptr) return DI_EINTERNAL;
  *o = dil_tobject{area, offset, aux, tag, area};
  void* obj = o;
  int rc = rst_insert(&t->trees[tree], &obj);
  if (rc < 0) return treeFailure(rc);
  if (rc == 1) {
    // The tree now owns the object, so the next call allocates another; on a match the spare stays
    // here for reuse.
    t->spare = nullptr;
    return 0;
  }
  dil_tobject* p = static_cast<dil_tobject*>(obj);
  if (p->tag == -1) {
    // In an add, an existing key is a duplicate. In other modes a key from another area is taken
    // over below; its area then matches, so a second use in the same update gives -1.
    if (t->mode == DI_MODE_ADD || p->area == area) return -1;
    *old_area = p->area;
    *old_offset = p->offset;
    p->area = area;
    p->offset = offset;
    p->aux = aux;
    return 0;
  }
  // A tagged name may occur in several groups but once in each. Only the latest group is
  // remembered, so the names of one group must be inserted together: list 0 and then 12 is
  // accepted, 12 again gives -1. The area is compared too, because old and new lists can share an
  // offset.
  if (p->area_at_insert == area && p->tag == tag) return -1;
  p->area_at_insert = area;
  p->tag = tag;
  return 0;
}

int dil_rst_find(dil_table* t, int tree, char** area, uint32_t offset, char** aux, char*** old_area,
                 uint32_t* old_offset, bool repoint) {
  *old_area = nullptr;
  *old_offset = 0;
  dil_tobject* o = spare(t);
  if (o == nullptr) return DI_EINTERNAL;
  *o = dil_tobject{area, offset, aux, -1, area};
  void* obj = o;
  int rc = rst_find(&t->trees[tree], &obj);
  if (rc < 0) return treeFailure(rc);
  // Not found also returns 0; the caller tells it from a match by the null old_area.
  if (rc == 0) return 0;
  dil_tobject* p = static_cast<dil_tobject*>(obj);
  if (p->area == area) return -1;
  *old_area = p->area;
  *old_offset = p->offset;
  // After repointing, a second find of the key from the same area returns -1.
  if (repoint) {
    p->area = area;
    p->offset = offset;
    p->aux = aux;
  }
  return 0;
}

namespace {

// Inserts one key of the disk version; a key met twice means a damaged file.
int diskKey(dil_table* t, int tree, char** area, uint32_t offset, char** aux, int64_t tag) {
  char** oa;
  uint32_t oo;
  int rc = dil_rst_insert(t, tree, area, offset, aux, &oa, &oo, tag);
  if (rc == -1 || (rc == 0 && oa != nullptr)) {
    DIL_LOG(DIL_M_DAMAGED, t->path, 0);
    return dil_set_error(DI_EINTERNAL);
  }
  return rc;
}

uint32_t vecAt(const dil_table* t, uint32_t off) {
  uint32_t w;
  memcpy(&w, t->d_vec + off, 4);
  return w;
}

int diskNames(dil_table* t, uint32_t list, uint32_t count, int64_t tag) {
  for (uint32_t i = 0; i < count; ++i) {
    int rc = diskKey(t, DIL_T_NAME, &t->d_str, vecAt(t, list + 4 * i), nullptr, tag);
    if (rc != 0) return rc;
  }
  return 0;
}

int diskIPs(dil_table* t, uint32_t first, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    int rc = diskKey(t, DIL_T_IP, &t->d_ip, first + 16 * i, nullptr, -1);
    if (rc != 0) return rc;
  }
  return 0;
}

}  // namespace

// The disk version was validated at loading: every offset and count lies
// within its area.
int dil_init_rsts(dil_table* t) {
  // The mode does not matter here: every key met twice is refused.
  uint32_t mode = t->mode;
  t->mode = DI_MODE_ADD;
  int rc = 0;
  // An error ends the loop through its condition, not by a return, so the mode is restored below.
  for (uint32_t i = 0; rc == 0 && i < t->d_count; ++i) {
    uint32_t off = i * t->rec_size;
    const char* r = t->d_ent + off;
    switch (t->kind) {
      case DIL_MN: {
        dil_mn_rec m;
        memcpy(&m, r, sizeof m);
        rc = diskKey(t, DIL_T_ID, &t->d_ent, off, nullptr, -1);
        if (rc == 0) rc = diskKey(t, DIL_T_TOKEN, &t->d_str, m.key_token, nullptr, -1);
        if (rc == 0) rc = diskNames(t, m.names, m.name_count, -1);
        if (rc == 0) rc = diskIPs(t, m.ips, m.ip_count);
        break;
      }
      case DIL_MCP: {
        dil_mcp_rec m;
        memcpy(&m, r, sizeof m);
        rc = diskKey(t, DIL_T_ID, &t->d_ent, off, nullptr, -1);
        if (rc == 0) rc = diskKey(t, DIL_T_TOKEN, &t->d_str, m.key_token, nullptr, -1);
        if (rc == 0) rc = diskIPs(t, m.ips, m.ip_count);
        break;
      }
      case DIL_NGN: {
        dil_ngn_rec g;
        memcpy(&g, r, sizeof g);
        rc = diskKey(t, DIL_T_GROUP, &t->d_ent, off, &t->d_str, -1);
        // The list offset serves as the group's tag; widened from 32 to 64 bits, it cannot equal
        // -1.
        if (rc == 0) rc = diskNames(t, g.names, g.name_count, g.names);
        break;
      }
      case DIL_SRCN: {
        dil_srcn_rec c;
        memcpy(&c, r, sizeof c);
        rc = diskKey(t, DIL_T_ID, &t->d_ent, off, nullptr, -1);
        if (rc == 0) rc = diskNames(t, c.names, c.name_count, -1);
        break;
      }
    }
  }
  t->mode = mode;
  return rc;
}
