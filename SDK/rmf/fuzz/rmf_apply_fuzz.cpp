// Applies update buffers from any node to real registry tables: phase one
// of an update object over a replicated file and two persistent tables
// (one with a string key, a number and an array), then phase two.
//
// Input: one selector byte, then the buffer as received. Selector bit 0:
// replace-class updates merge; bit 1: commit what applied (the tables are
// emptied again afterwards), else abort. The bytes are copied into an
// allocation of exactly their size, as a reassembled buffer is.
//
// The update object's trees lie under the fixed /var/qz: the target runs in
// a private mount namespace with fresh paths (root; as another user it
// says so and does nothing).
//
// With RMF_APPLY_FUZZ_SEEDS set to a directory, the target writes buffers
// of every record kind there (one file each, selector byte first) and exits.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "errors/RMExceptions.h"
#include "control/RMRmcp.h"
#include "registry/RMTable.h"
#include "registry/RMTree.h"
#include "update/RMVerUpd.h"
#include "rm_test_support.h"

using namespace kelvo_rmf3v;
using kelvo_rmf::RMColumn_t;

namespace {

// Table 2: the columns of the reproducer buffers; table 3 a second one.
RMColumn_t gCols[3] = {{"Key", QZ_CHAR_PTR, SR_PRIMARY_KEY, nullptr, 0, nullptr},
                       {"Value", QZ_UINT32, SR_STANDARD, nullptr, 0, nullptr},
                       {"Arr", QZ_INT32_ARRAY, SR_STANDARD, nullptr, 0, nullptr}};
RMTableDef gOne = {"/Rmt/One", gCols, 3};
RMTableDef gTwo = {"/Rmt/Two", gCols, 2};
char gFileFmt[] = "/var/qz/%s/rmt.conf";

struct LocalRmcp final : RMRmcp {
  LocalRmcp() : RMRmcp("RMF", 1, nullptr, 0, RMRMCP_NO_CLUSTER_TREE | RMRMCP_DEFER_RMAPI) {}
};

// A replicated file (1) and two persistent tables (2, 3) of cluster "FZ".
struct Bed {
  LocalRmcp rmcp;
  RMVuObject list[3] = {{1, 1, gFileFmt}, {2, 2, &gOne}, {2, 3, &gTwo}};
  RMVerUpd* vu = nullptr;
  Bed() {
    vu = new RMVerUpd(list, 3, &rmcp, "FZ", nullptr);
    vu->setKELVOActiveVersion(0x02030400);
  }
  // Every table back to empty, committed (the tree mounted).
  void empty() {
    RMVerData* d = vu->getData();
    for (uint32_t i = 0; i < d->itsNumObjects; ++i) {
      RMVuObjectInt& o = d->pItsObjects[i];
      if (o.type != 2 || o.table.pTable == nullptr) continue;
      o.table.pTable->empty();
      o.table.pTable->commitChanges();
    }
  }
};

Bed* gBed = nullptr;
void closeBed() { delete gBed->vu; }  // closes the tree, which removes its private tables
Bed& bed() {
  if (gBed == nullptr) {
    gBed = new Bed();
    atexit(closeBed);
  }
  return *gBed;
}

// Records through f and writes the handed-out buffer as a seed.
template <typename F>
void seed(const std::string& dir, const char* name, uint8_t sel, F f) {
  RMVerUpd* vu = bed().vu;
  f(vu);
  void* buf = nullptr;
  unsigned int len = 0;
  vu->getUpdates(&buf, &len);
  if (FILE* out = fopen((dir + "/" + name).c_str(), "wb")) {
    fwrite(&sel, 1, 1, out);
    if (buf != nullptr) fwrite(buf, 1, len, out);
    fclose(out);
  }
  if (buf != nullptr) {
    vu->getTree()->mountTree();
    vu->applyUpdates(buf, len, sel & 1);
    vu->commitUpdates(buf);
    vu->getTree()->unmountTree();
  }
  vu->clearUpdates();
}

void writeSeeds(const std::string& dir) {
  char* names[3] = {const_cast<char*>("Key"), const_cast<char*>("Value"), const_cast<char*>("Arr")};
  uint64_t arr[3] = {2, 5, uint64_t(-6) & 0xFFFFFFFFu};
  qz_value_t key, val, a;
  key.ptr_char = const_cast<char*>("k1");
  val.val_uint64 = 7;
  a.ptr_array = reinterpret_cast<qz_array_t*>(arr);
  qz_value_t* pv[3] = {&key, &val, &a};
  qz_data_type_t types[3] = {QZ_CHAR_PTR, QZ_UINT32, QZ_INT32_ARRAY};
  seed(dir, "add_rows", 2, [&](RMVerUpd* vu) {
    vu->addRow(2, names, pv, types, 3, nullptr);
    key.ptr_char = const_cast<char*>("k2");
    vu->addRow(2, names, pv, types, 2, nullptr);
  });
  seed(dir, "change_rows", 2, [&](RMVerUpd* vu) {
    key.ptr_char = const_cast<char*>("k1");
    vu->setFieldsByKey(2, key, QZ_CHAR_PTR, names + 1, pv + 1, types + 1, 2, nullptr);
    vu->setFieldsByIndex(2, 1, names + 1, pv + 1, types + 1, 1, nullptr);
  });
  seed(dir, "replace_table", 0, [&](RMVerUpd* vu) { vu->replaceTable(2, const_cast<char*>("/Rmt/Two"), nullptr); });
  seed(dir, "delete_rows", 2, [&](RMVerUpd* vu) { vu->deleteRows(2, const_cast<char*>("Key == \"k2\""), nullptr); });
  seed(dir, "replace_file", 2, [&](RMVerUpd* vu) {
    if (FILE* f = fopen("/var/qz/FZ/source", "wb")) {
      fputs("content", f);
      fclose(f);
    }
    vu->replaceFile(1, const_cast<char*>("/var/qz/FZ/source"), nullptr);
  });
  seed(dir, "replace_table_from_two", 0, [&](RMVerUpd* vu) { vu->replaceTable(3, const_cast<char*>("/Rmt/One"), nullptr); });
  RMVerUpd* vu = bed().vu;
  void* buf = nullptr;
  unsigned int len = 0;
  vu->bldChanges(nullptr, &buf, &len);  // every object replaced
  if (FILE* out = fopen((dir + "/catch_up").c_str(), "wb")) {
    uint8_t sel = 3;
    fwrite(&sel, 1, 1, out);
    if (buf != nullptr) fwrite(buf, 1, len, out);
    fclose(out);
  }
  free(buf);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (!rmtest::kEntered) {
    if (geteuid() == 0) abort();  // root can make the namespace: a failure is a fault
    fprintf(stderr, "rmf_apply_fuzz: needs root for a private mount namespace; not run\n");
    _exit(0);
  }
  rmtest::freshTrees();
  if (const char* dir = getenv("RMF_APPLY_FUZZ_SEEDS")) {
    writeSeeds(dir);
    _exit(0);
  }
  bed();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 16)) return 0;
  Bed& b = bed();
  const uint8_t sel = data[0];
  const uint32_t len = uint32_t(size - 1);
  char* buf = static_cast<char*>(malloc(len == 0 ? 1 : len));
  if (len != 0) memcpy(buf, data + 1, len);
  bool applied = false;
  b.vu->getTree()->mountTree();
  try {
    b.vu->applyUpdates(buf, len, sel & 1);
    applied = true;
  } catch (const kelvo_base::CErrorException&) {
    // refused: phase one undid itself
  }
  if (applied) {
    try {
      if (sel & 2) {
        b.vu->commitUpdates(buf);
        b.empty();
      } else {
        b.vu->abortUpdates();
      }
    } catch (const kelvo_base::CErrorException&) {
    }
  }
  b.vu->getTree()->unmountTree();
  free(buf);
  return 0;
}
