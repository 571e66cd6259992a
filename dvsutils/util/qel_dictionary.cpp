/*
 * Keeps a growable array of entries, each holding a pointer or a number and, optionally, the
 * function that releases its data. The adding functions end in dictAppend, which may reallocate
 * the block, so a caller must go on with the returned pointer and drop the old one. The field used
 * counts the entries in place and len the room for them. Merging and copying re-add entries one by
 * one, so the destination's uniqueness rule applies to them too.
 */
#include "util/qel_dictionary.h"

#include <stdio.h>
#include <string.h>

#include "util/qel_memory.h"

namespace {
size_t dictBytes(uint32_t room) { return sizeof(Dictionary) + static_cast<size_t>(room) * sizeof(DictEntry); }

void freeText(void* p) { qel_free(p); }

const char* textOf(const DictEntry& e) { return static_cast<const char*>(e.string); }

Dictionary* resize(Dictionary* dict, uint32_t room) {
  dict = static_cast<Dictionary*>(qel::reallocOrDie(dict, dictBytes(room)));
  // The old len still marks where the new room starts, so it is updated only after that room has
  // been zeroed. The block must not be null, and callers keep room at or above used, so no live
  // entry is cut off.
  if (room > dict->len) {
    const size_t bytes = static_cast<size_t>(room - dict->len) * sizeof(DictEntry);
    qel::prepareToWrite(&dict->entries[dict->len], bytes, false);
    memset(&dict->entries[dict->len], 0, bytes);
  }
  dict->len = room;
  return dict;
}

// Adds src's entries to dst as qel_copy_dict does.
Dictionary* addAll(Dictionary* dst, Dictionary* src, qel_dict_copy_fn copy) {
  for (uint32_t i = 0; i < src->used; ++i) {
    DictEntry& e = src->entries[i];
    if (copy != nullptr) {
      // The copied data keeps the source's release function, so copy must return something that
      // function can release.
      dst = qel_add_fullentry(dst, copy(e.string, e._free_entry), e._free_entry);
    } else {
      dst = qel_add_fullentry(dst, e.string, e._free_entry);
      // Without a copy function the data moves to dst. Clearing the release function leaves src
      // able to read the data but stops both dictionaries from releasing it.
      e._free_entry = nullptr;
    }
  }
  return dst;
}
}  // namespace

namespace qel {
Dictionary* dictAppend(Dictionary* dict, const DictEntry& entry) {
  if (dict == nullptr) memory_problem(QEL_MP_INVALID_PARAMETER);
  if (dict->used >= dict->len) {
    // The step is at least 1, so a dictionary created with no room can still grow. With len 4 and
    // size_inc 1 the room becomes 8.
    uint64_t inc = dict->size_inc != 0 ? dict->size_inc : 1;
    if (inc < dict->len) inc = dict->len;  // at least double: linear total cost
    uint64_t room = dict->len + inc;
    if (room > UINT32_MAX) room = UINT32_MAX;
    // True only when len already stood at the 32-bit limit and the clamp left nothing to add.
    if (room <= dict->len) memory_problem(QEL_MP_NO_MEMORY);
    dict = resize(dict, static_cast<uint32_t>(room));
  }
  DictEntry& slot = dict->entries[dict->used];
  slot = entry;
  // Offsets are those of the texts laid end to end with their zero bytes: "ab" is at 0, "cde" at 3
  // and the next at 7. A null string counts as empty, and other data must be zero-ended text.
  if (dict->compute_offset != 0) {
    if (dict->used == 0) {
      slot.offset = 0;
    } else {
      const DictEntry& prev = dict->entries[dict->used - 1];
      size_t n = prev.string != nullptr ? strlen(textOf(prev)) : 0;
      slot.offset = prev.offset + static_cast<uint32_t>(n) + 1;
    }
  }
  ++dict->used;
  return dict;
}
}  // namespace qel

extern "C" {

const DictEntry NULL_de = {};

Dictionary* qel_create_dict(void) {
  Dictionary* d = qel_create_dicti(10);
  // The larger step matters after shrinking: from len 4 the room grows to 14, where a step of 1
  // would give 8.
  d->size_inc = 10;
  return d;
}

Dictionary* qel_create_dicti(uint32_t n) {
  // The fields not set below, such as used and uniqueness, must come zeroed from the allocator.
  auto* d = static_cast<Dictionary*>(qel::mallocOrDie(dictBytes(n)));
  d->len = n;
  d->size_inc = 1;
  return d;
}

Dictionary* _qel_add_entry(Dictionary* dict, void* data, int64_t num, int how, void (*free_entry)(void*)) {
  DictEntry e{};
  // The value of how decides ownership: 0 stores a private copy of the text, 3 takes data with the
  // caller's release function, and the default keeps a bare pointer that is never released. The
  // entry's type stays 0 in all cases.
  switch (how) {
    case 0:
      e.string = qel::strdupOrDie(data != nullptr ? static_cast<const char*>(data) : "");
      e._free_entry = freeText;
      break;
    case 2:
      e.num = num;
      break;
    case 3:
      e.string = data;
      e._free_entry = free_entry;
      break;
    default:
      e.string = data;
      break;
  }
  return qel::dictAppend(dict, e);
}

Dictionary* qel_add_entry(Dictionary* dict, const char* text) {
  return _qel_add_entry(dict, const_cast<char*>(text), 0, 0, nullptr);
}

Dictionary* qel_add_refentry(Dictionary* dict, void* ptr) { return _qel_add_entry(dict, ptr, 0, 1, nullptr); }

Dictionary* qel_add_numentry(Dictionary* dict, int64_t num) { return _qel_add_entry(dict, nullptr, num, 2, nullptr); }

Dictionary* qel_add_fullentry(Dictionary* dict, void* data, void (*free_entry)(void*)) {
  // When the uniqueness function returns 0 for an existing entry, the new data replaces the old at
  // the same index and used does not change. The old data is released first, unless it is the very
  // same pointer. The search is linear, so adding many entries costs quadratic time.
  if (dict != nullptr && dict->uniqueness != nullptr) {
    for (uint32_t i = 0; i < dict->used; ++i) {
      DictEntry& e = dict->entries[i];
      if (dict->uniqueness(e.string, data) != 0) continue;
      if (e._free_entry != nullptr && e.string != nullptr && e.string != data) e._free_entry(e.string);
      e.string = data;
      e._free_entry = free_entry;
      return dict;
    }
  }
  return _qel_add_entry(dict, data, 0, 3, free_entry);
}

Dictionary* qel_add_lval_entry(Dictionary* dict, uint32_t type, void (*free_entry)(void*), void* data,
                               DictEntry* lval) {
  // Reuses the first entry of type 0 before appending. Entries from the other add functions also
  // have type 0, so they count as free here.
  int32_t slot = qel_find_invalid_entry(dict);
  if (slot < 0) {
    dict = qel_add_refentry(dict, nullptr);
    slot = static_cast<int32_t>(dict->used) - 1;
  }
  DictEntry& e = dict->entries[slot];
  e.type = type;
  e._free_entry = free_entry;
  e.string = data;
  if (lval != nullptr) {
    lval->type = type;
    // The handle stores an index, which stays valid when the block moves; qel_invalidate_entry
    // later finds the entry by it.
    lval->num = slot;
  }
  return dict;
}

DictEntry qel_get_entry(const Dictionary* dict, uint32_t index) {
  if (dict == nullptr || index >= dict->used) return NULL_de;
  return dict->entries[index];
}

void qel_set_entry(Dictionary* dict, uint32_t type, void (*free_entry)(void*), void* data, uint32_t index) {
  if (dict == nullptr || index >= dict->used) return;
  DictEntry& e = dict->entries[index];
  // The data held before is not released, so a caller that owns it must do so first. The fields
  // num and offset keep their values.
  e.type = type;
  e._free_entry = free_entry;
  e.string = data;
}

void qel_copy_entry(Dictionary* dict, uint32_t dst, uint32_t src) {
  if (dict == nullptr || dst >= dict->used || src >= dict->used) return;
  // Both entries now name the same data and the same release function; the data that dst held is
  // not released.
  dict->entries[dst] = dict->entries[src];
}

void qel_copy_entryI(Dictionary* dict, uint32_t index, DictEntry entry) {
  if (dict == nullptr || index >= dict->used) return;
  dict->entries[index] = entry;
}

void qel_invalidate_entry(Dictionary* dict, DictEntry* lval) {
  if (lval == nullptr) return;
  // Handles of type 0 or 1 own no entry and are merely reset. The sign test must precede the cast,
  // which would turn a negative num into a huge index.
  if (dict != nullptr && lval->type > 1 && lval->num >= 0 && static_cast<uint64_t>(lval->num) < dict->used) {
    DictEntry& e = dict->entries[lval->num];
    if (e._free_entry != nullptr && e.string != nullptr) e._free_entry(e.string);
    e.type = 0;
    e._free_entry = nullptr;
    e.string = nullptr;
  }
  // Resetting the handle makes a second call with it leave the dictionary alone.
  lval->type = 0;
  lval->num = 0;
}

int32_t qel_find_invalid_entry(const Dictionary* dict) {
  if (dict == nullptr) return -1;
  for (uint32_t i = 0; i < dict->used; ++i) {
    if (dict->entries[i].type == 0) return static_cast<int32_t>(i);
  }
  return -1;
}

int32_t qel_find_entry(const Dictionary* dict, const char* text) {
  if (dict == nullptr || text == nullptr) return -1;
  for (uint32_t i = 0; i < dict->used; ++i) {
    const char* t = textOf(dict->entries[i]);
    // Entries without a string, such as numbers, are skipped; the others must hold zero-ended
    // text.
    if (t != nullptr && strcmp(t, text) == 0) return static_cast<int32_t>(i);
  }
  return -1;
}

int32_t qel_last_element(const Dictionary* dict) {
  if (dict == nullptr) return -1;
  // An empty dictionary gives -1, the same as a null one.
  return static_cast<int32_t>(dict->used) - 1;
}

Dictionary* qel_merge_dict(Dictionary* dest, Dictionary* src, qel_dict_copy_fn copy) {
  // On this null result dest is untouched and still belongs to the caller.
  if (dest == nullptr || src == nullptr || dest->uniqueness != src->uniqueness) return nullptr;
  uint64_t need = uint64_t{dest->used} + src->used;
  if (dest->len < need) {
    // With 3 entries in dest and 4 in src, need is 7 and room is 12. The slack passed on is 9,
    // which qel_shrink_dict adds back to the 3 used.
    uint64_t room = need + dest->used + 2;
    if (room > UINT32_MAX) return nullptr;
    dest = qel_shrink_dict(dest, static_cast<uint32_t>(room - dest->used));
  }
  return addAll(dest, src, copy);
}

Dictionary* qel_copy_dict(Dictionary* src, qel_dict_copy_fn copy) {
  if (src == nullptr) return nullptr;
  // The new dictionary has no uniqueness function, so all entries are appended, and the room
  // suffices without growing. A null copy function moves ownership out of src.
  Dictionary* d = qel_create_dicti(src->used + 2);
  return addAll(d, src, copy);
}

int qel_compare_dict(const Dictionary* a, const Dictionary* b) {
  if (a->uniqueness != b->uniqueness) return 1;
  if (a->used != b->used) return a->used > b->used ? 1 : -1;
  for (uint32_t i = 0; i < a->used; ++i) {
    // Entries are compared position by position, so order matters. A uniqueness function must be
    // set unless both dictionaries are empty.
    int r = a->uniqueness(a->entries[i].string, b->entries[i].string);
    if (r != 0) return r;
  }
  return 0;
}

Dictionary* qel_apply_dict(Dictionary* dict, void* (*fn)(void*)) {
  if (dict == nullptr || fn == nullptr) return dict;
  // The old pointer is not released and the release function stays, so fn must return data that
  // function can take.
  for (uint32_t i = 0; i < dict->used; ++i) dict->entries[i].string = fn(dict->entries[i].string);
  return dict;
}

Dictionary* qel_shrink_dict(Dictionary* dict, uint32_t slack) {
  if (dict == nullptr) return nullptr;
  // Despite the name this can also enlarge the block; used entries are kept, and slack 0 trims the
  // room to exactly those.
  uint64_t room = uint64_t{dict->used} + slack;
  if (room > UINT32_MAX) memory_problem(QEL_MP_NO_MEMORY);
  return resize(dict, static_cast<uint32_t>(room));
}

void qel_free_dict(Dictionary* dict) {
  if (dict == nullptr) return;
  for (uint32_t i = 0; i < dict->used; ++i) {
    DictEntry& e = dict->entries[i];
    // Data without a release function is left to its owner.
    if (e._free_entry != nullptr && e.string != nullptr) e._free_entry(e.string);
  }
  qel_free(dict);
}

void qel_dump_dict(const Dictionary* dict, qel_dict_print_fn print) {
  if (dict == nullptr || print == nullptr) return;
  for (uint32_t i = 0; i < dict->used; ++i) {
    void* data = dict->entries[i].string;
    if (data != nullptr) print(i, data, static_cast<const char*>(data));
    else print(i, nullptr, "--empty--");
  }
}

void qel_dict_print_string(uint32_t pos, void* data, const char* text) {
  fprintf(stderr, "Dictionary Pos %3x: Addr %p, %s\n", pos, data, text != nullptr ? text : "");
}

void qel_free_string(void*, void* text) { qel_free(text); }

}  // extern "C"
