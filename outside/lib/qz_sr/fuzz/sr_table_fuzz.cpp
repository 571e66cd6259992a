// Opens table files of any content through the registry stand-in and goes on
// through what they hold: the metadata with its column definitions, every
// field of every row by index and by key, a selection over a column, and
// writing a row's fields back as they were read.
//
// Input: the bytes of one table file.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <string>
#include <vector>

#include "qz_sr.h"

namespace {

constexpr uint32_t kMaxRows = 32;

struct Place {
  std::string dir;
  sr_opaque_handle_t tree = nullptr;
  std::string file;
  Place() {
    char t[] = "/tmp/sr_table_fuzz.XXXXXX";
    if (mkdtemp(t) == nullptr) abort();
    dir = t;
    if (sr_open_tree_1(&tree, nullptr, 0, 0) != 0 || sr_mount_local_tree_1(tree, "/Server", t, 1) != 0) abort();
    char f[512];
    if (sr_test_table_file(tree, "/Server/T", f, sizeof f) != 0) abort();
    file = f;
  }
  ~Place() {
    sr_close_tree_1(tree);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

bool isIndirect(qz_data_type_t t) { return (cu_dtc_table_1[t] & CU_DTC_INDIRECT) != 0; }

// Reads every row's fields through t; writes row 0's back through a
// writable handle.
void readRows(sr_opaque_handle_t t, const sr_table_metadata_t* md, bool writable) {
  const uint32_t n = uint32_t(md->number_of_columns);
  std::vector<const char*> names(n);
  std::vector<qz_value_t> values(n);
  std::vector<qz_value_t*> places(n);
  int key = -1;
  for (uint32_t k = 0; k < n; ++k) {
    names[k] = md->column_definitions[k].name;
    places[k] = &values[k];
    sr_qualifier_t q = md->column_definitions[k].qualifier;
    if (key < 0 && (q == SR_PRIMARY_KEY || q == SR_PRIMARY_KEY_NOCHECK)) key = int(k);
  }
  for (uint32_t row = 0; row < kMaxRows; ++row) {
    if (sr_get_fields_by_index_1(t, row, names.data(), places.data(), n) != 0) break;
    if (key >= 0) {
      qz_value_t again{};
      qz_value_t* p = &again;
      if (sr_get_fields_by_key_1(t, values[size_t(key)], &names[size_t(key)], &p, 1) == 0 &&
          isIndirect(md->column_definitions[key].type))
        free(again.ptr_char);
    }
    if (writable && row == 0) {
      std::vector<const qz_value_t*> in(places.begin(), places.end());
      sr_set_fields_by_index_1(t, 0, names.data(), in.data(), n);
    }
    for (uint32_t k = 0; k < n; ++k)
      if (isIndirect(md->column_definitions[k].type)) free(values[k].ptr_char);
  }
}

void readTable(sr_opaque_handle_t tree, uint32_t mode) {
  sr_opaque_handle_t t = nullptr;
  if (sr_open_table_1(tree, "/Server/T", mode, &t) != 0) return;
  sr_table_metadata_t* md = nullptr;
  if (sr_get_table_metadata_1(t, 1, &md) == 0) {
    readRows(t, md, (mode & SR_MODE_WRITE) != 0);
    // A selection over the first column, read back from its result.
    std::string sel = std::string(md->column_definitions[0].name) +
                      (md->column_definitions[0].type == QZ_CHAR_PTR ? " != \"\"" : " != 0");
    sr_opaque_handle_t result = nullptr;
    if (sr_select_1(t, nullptr, 0, &result, sel.c_str()) == 0) {
      sr_table_metadata_t* rmd = nullptr;
      if (sr_get_table_metadata_1(result, 1, &rmd) == 0) {
        readRows(result, rmd, false);
        sr_free_table_metadata_1(rmd);
      }
      sr_close_table_1(result);
    }
    sr_free_table_metadata_1(md);
  }
  uint64_t version = 0;
  sr_get_table_version_1(t, &version);
  sr_close_table_1(t);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Place place;
  FILE* f = fopen(place.file.c_str(), "wb");
  if (f == nullptr) abort();
  if (size != 0 && fwrite(data, 1, size, f) != size) abort();
  fclose(f);
  readTable(place.tree, SR_MODE_READ);
  readTable(place.tree, SR_MODE_WRITE);
  sr_delete_table_1(place.tree, "/Server/T");
  return 0;
}
