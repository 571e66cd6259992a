/*
 * Implements the growable entry array: the add functions build one DictEntry and hand it to
 * dictAppend, which enlarges the block when it is full.
 */
#include "qel_dictionary.h"

#include <string.h>

#include "qel_memory.h"

namespace {
size_t dictBytes(uint32_t room) { return sizeof(Dictionary) + static_cast<size_t>(room) * sizeof(DictEntry); }
}  // namespace

namespace qel {
Dictionary* dictAppend(Dictionary* dict, const DictEntry& entry) {
  if (dict == nullptr) memory_problem(QEL_MP_INVALID_PARAMETER);
  if (dict->used >= dict->len) {
    uint32_t inc = dict->size_inc != 0 ? dict->size_inc : 1;
    uint32_t room = dict->len + inc;
    // An unsigned sum that wraps comes out smaller than len: 0xFFFFFFFF + 1 gives 0.
    if (room < dict->len) memory_problem(QEL_MP_NO_MEMORY);
    dict = static_cast<Dictionary*>(reallocOrDie(dict, dictBytes(room)));
    // Reallocation leaves the added room undefined, so it is cleared here.
    memset(&dict->entries[dict->len], 0, static_cast<size_t>(room - dict->len) * sizeof(DictEntry));
    dict->len = room;
  }
  dict->entries[dict->used++] = entry;
  return dict;
}
}  // namespace qel

extern "C" {

Dictionary* qel_create_dicti(uint32_t n) {
  // The members not set below, used among them, rely on mallocOrDie handing out zeroed memory.
  auto* d = static_cast<Dictionary*>(qel::mallocOrDie(dictBytes(n)));
  d->len = n;
  d->size_inc = 1;
  return d;
}

Dictionary* qel_add_refentry(Dictionary* dict, void* ptr) {
  DictEntry e{};
  e.string = ptr;
  return qel::dictAppend(dict, e);
}

Dictionary* qel_add_numentry(Dictionary* dict, int64_t num) {
  DictEntry e{};
  e.num = num;
  return qel::dictAppend(dict, e);
}

DictEntry qel_get_entry(const Dictionary* dict, uint32_t index) {
  if (dict == nullptr || index >= dict->used) return DictEntry{};
  return dict->entries[index];
}

int32_t qel_last_element(const Dictionary* dict) {
  if (dict == nullptr) return -1;
  return static_cast<int32_t>(dict->used) - 1;
}

void qel_free_dict(Dictionary* dict) {
  if (dict == nullptr) return;
  for (uint32_t i = 0; i < dict->used; ++i) {
    DictEntry& e = dict->entries[i];
    // Numbers share storage with the pointer, so a nonzero number looks like a payload; its null
    // _free_entry keeps it from being freed.
    if (e._free_entry != nullptr && e.string != nullptr) e._free_entry(e.string);
  }
  qel_free(dict);
}

}  // extern "C"
