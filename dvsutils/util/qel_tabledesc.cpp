#include "util/qel_tabledesc.h"

#include "util/qel_memory.h"

namespace {
// A zero-filled array of n items of size each; never null, also for n = 0.
void* zeroArray(uint32_t n, size_t size) { return qel::mallocOrDie(n != 0 ? n * size : 1); }
}  // namespace

extern "C" {

qel_table_desc* qel_createQelTableDesc(void) {
  return static_cast<qel_table_desc*>(qel::mallocOrDie(sizeof(qel_table_desc)));
}

void qel_addFixColEntryMap(qel_table_desc* desc, uint32_t n) {
  if (desc == nullptr) return;
  ColEntryMap& m = desc->fixcolentrymap;
  m.len = n;
  m.column_id = static_cast<int32_t*>(zeroArray(n, sizeof(int32_t)));
  m.qualifier = static_cast<char**>(zeroArray(n, sizeof(char*)));
}

void qel_addVarColEntryMap(qel_table_desc* desc, uint32_t n) {
  if (desc == nullptr) return;
  ColEntryMap& m = desc->varcolentrymap;
  m.len = n;
  m.column_id = static_cast<int32_t*>(zeroArray(n, sizeof(int32_t)));
}

void qel_deleteFixColEntryMap(qel_table_desc* desc) {
  if (desc == nullptr) return;
  ColEntryMap& m = desc->fixcolentrymap;
  qel_free(m.column_id);
  qel_free(m.qualifier);
  m = ColEntryMap{};
}

void qel_deleteVarColEntryMap(qel_table_desc* desc) {
  if (desc == nullptr) return;
  ColEntryMap& m = desc->varcolentrymap;
  qel_free(m.column_id);
  m.column_id = nullptr;
  m.len = 0;
}

void qel_deleteQelTableDesc(qel_table_desc* desc) {
  if (desc == nullptr) return;
  qel_deleteFixColEntryMap(desc);
  qel_deleteVarColEntryMap(desc);
  qel_free(desc);
}

}  // extern "C"
