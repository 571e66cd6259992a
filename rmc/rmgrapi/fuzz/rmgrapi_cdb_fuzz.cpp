// Feeds the class-definition loader a configuration database and one
// definition file, and what it loads to the objects built from it: the RM
// control point, a class control point per class and a resource of each
// class (their attribute states come from the definitions), and the
// lookups by class name and attribute.
//
// Input: a 4-byte little-endian length n, n bytes of the database
// "/var/qz/cfg/mc.RMT.cdb", and the rest, the definition file of "Kv.A" in
// both definition directories. So that the fuzzer gets past the checksums,
// the database's length word and checksum are set for the bytes given, the
// definition file's checksum for its own length word, and every class
// record names that checksum (a record naming another file's checksum ends
// the process by design).
//
// Runs as root in a private mount namespace with its own /var/qz and
// /usr/sbin/kelvo, as the component's tests do; without root every input is
// skipped.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "../tests/rm_test_support.h"
#include "rmi_api.h"
#include "rmi_cdb.h"
#include "rmi_objects.h"

namespace {

using Bytes = std::vector<unsigned char>;

uint32_t rd32(const Bytes& b, size_t at) {
  uint32_t v;
  memcpy(&v, &b[at], 4);
  return v;
}
void wr32(Bytes& b, size_t at, uint32_t v) { memcpy(&b[at], &v, 4); }

// The loaders' checksum: the length word XOR every whole word from 8 to end.
uint32_t checksum(const Bytes& b, size_t end) {
  uint32_t x = rd32(b, 0);
  for (size_t at = 8; at + 4 <= end; at += 4) x ^= rd32(b, at);
  return x;
}

bool g_ready = false;
uint64_t g_sink = 0;

void use(const rmi_cdb_t* cdb) {
  rmi_error_context_t quiet = {RMI_MODE_NONE, 0, 0, nullptr};
  int handle = 0;
  rmi_rmcp_t* rm = nullptr;
  if (rmi_create_rmcp(&rm, &handle, &rmi_default_RMCP_methods, cdb, 0x21, &quiet) != 0) return;
  for (uint32_t id = 0; id < cdb->class_table_size; ++id) {
    const rsrc_class_t* c = rmi_cdb_class(cdb, id);
    if (c == nullptr) continue;
    g_sink += uint32_t(rmi_cdb_class_id(cdb, c->u_rc_name));
    for (uint32_t a = 0; a < c->rc_num_pattrs; ++a) g_sink += rmi_pattr_data_type(c->u_rc_pattrs, a);
    for (uint32_t a = 0; a < c->rc_num_pattrsC; ++a) g_sink += rmi_pattr_data_type(c->u_rc_pattrsC, a);
    for (uint32_t a = 0; a < c->rc_num_dattrs; ++a)
      g_sink += rmi_dattr_data_type(c->u_rc_dattrs, a) + rmi_dattr_var_type(c->u_rc_dattrs, a);
    for (uint32_t a = 0; a < c->rc_num_dattrsC; ++a)
      g_sink += rmi_dattr_data_type(c->u_rc_dattrsC, a) + rmi_dattr_var_type(c->u_rc_dattrsC, a);
    rmi_rccp_t* rccp = nullptr;
    if (rmi_create_rccp(&rccp, rm, cdb, id, &quiet) != 0) continue;
    rmi_rcp_t* rcp = nullptr;
    if (rmi_create_rcp(&rcp, 0, rccp, &quiet) == 0) g_sink += uintptr_t(rcp) & 1;
  }
  rmi_destroy_rmcp(rm);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (!rmtest::kEntered) {
    fprintf(stderr, "rmgrapi_cdb_fuzz: skipped, needs root for a private mount namespace\n");
    return 0;
  }
  rmi_api_once();
  rmi_cdb_retry_usec = 0;
  g_ready = true;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!g_ready || size < 4) return 0;
  uint32_t n;
  memcpy(&n, data, 4);
  if (n > size - 4) n = uint32_t(size - 4);
  Bytes db(data + 4, data + 4 + n), def(data + 4 + n, data + size);
  if (def.size() >= 8) {
    uint32_t length = rd32(def, 0);
    size_t covered = uint64_t(length) + 4 > def.size() ? def.size() : size_t(length) + 4;
    wr32(def, 4, checksum(def, covered));
  }
  uint32_t defSum = def.size() >= 8 ? rd32(def, 4) : 0;
  if (db.size() >= 48) {
    while (db.size() % 4 != 0) db.push_back(0);
    uint32_t count = rd32(db, 24);
    for (uint64_t i = 0; i < count && 48 + 32 * (i + 1) <= db.size(); ++i) wr32(db, size_t(48 + 32 * i + 8), defSum);
    wr32(db, 0, uint32_t(db.size() - 4));
    wr32(db, 4, checksum(db, db.size()));
  }
  rmtest::freshTrees();
  rmtest::writeFile("/var/qz/cfg/mc.RMT.cdb", db);
  rmtest::writeFile("/var/qz/IW/cfg/rmdefs/Kv.A.cdef", def);
  rmtest::writeFile("/usr/sbin/kelvo/cfg/rmdefs/Kv.A.cdef", def);
  rmi_error_context_t quiet = {RMI_MODE_NONE, 0, 0, nullptr};
  rmi_cdb_t* cdb = nullptr;
  if (rmi_load_cdefs(&cdb, "RMT", 0x21, nullptr, &quiet) == 0) use(cdb);
  rmi_free_cdb(&cdb);
  return 0;
}
