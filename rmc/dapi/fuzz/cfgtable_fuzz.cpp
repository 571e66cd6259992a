// Feeds table file images to the loader: the first byte picks the kind, the
// rest is the file. A loaded table is dumped, walked through a cursor and
// updated in memory as a modify of every record would. Run it from a
// scratch directory: a directory "di_log" made there keeps the library's
// log lines (one per damaged input) from filling the disk.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include "di_table.h"
#include "dil_internal.h"

namespace {

FILE* sink() {
  static FILE* f = fopen("/dev/null", "w");
  return f;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  mkdir("di_log", 0700);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint32_t kind = 1 + data[0] % 4;
  const bool walk = kind == DIL_MN || kind == DIL_MCP;
  di_table_handle_t t = nullptr;
  if (di_init_table_1(walk ? DI_MODE_READ : DI_MODE_ADD, &t) != 0) return 0;
  t->kind = kind;
  t->signature = dil_signature(kind);
  t->rec_size = dil_record_size(kind);
  if (dil_load_image(t, data + 1, size - 1) == 0) {
    dil_print_table(t, sink());
    t->flags |= DIL_F_BUSY;
    if (kind == DIL_MN) {
      di_mn_cursor c{};
      c.remaining = t->d_count;
      while (c.remaining > 0 && di_get_mn_table_entry_1(t, &c) == 0) {
      }
    } else if (kind == DIL_MCP) {
      di_mcp_cursor c{};
      c.remaining = t->d_count;
      while (c.remaining > 0 && di_get_mcp_table_entry_1(t, &c) == 0) {
      }
    } else {
      // Every surviving record copied into a new version with its checks.
      t->mode = DI_MODE_MODIFY;
      dil_copy_survivors(t);
    }
    t->flags &= ~DIL_F_BUSY;
  }
  di_free_table_1(t);
  return 0;
}
