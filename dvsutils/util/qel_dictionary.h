// Dictionary: the codec's growable array of entries, used as a stack, a list,
// a hash bucket and the text dictionary of a data vector.
//
// A dictionary is one block (header, then the entries). Every adding operation
// may move it and returns the pointer to keep; the old pointer is then stale.
// A full dictionary grows by at least size_inc entries and at least doubles,
// so n appends cost O(n) copies whatever size_inc is. Searches scan linearly.
#pragma once

#include <stdint.h>

#include "util/qel_export.h"

QEL_C_BEGIN

typedef struct DictEntry {
  union {
    uint32_t offset;  // running offset of a text entry (compute_offset set)
    uint32_t type;    // kind of an lvalue slot; 0 marks a free slot
  };
  void (*_free_entry)(void*);  // releases the payload; null for references
  union {
    void* string;  // pointer payload
    int64_t num;
  };
} DictEntry;

typedef struct Dictionary {
  uint32_t len;             // room, in entries
  uint32_t used;            // entries in use
  int32_t compute_offset;   // when set, text entries record their running offset
  uint32_t size_inc;        // least number of entries added to the room when full
  uint32_t _stack_pos;      // kept by the command encoder's stacks
  int (*uniqueness)(const void*, const void*);  // 0 when two payloads are equal
  DictEntry entries[];
} Dictionary;

// Copies a payload for qel_copy_dict and qel_merge_dict.
typedef void* (*qel_dict_copy_fn)(void* data, void (*free_entry)(void*));
// Prints one entry for qel_dump_dict: position, payload, text.
typedef void (*qel_dict_print_fn)(uint32_t pos, void* data, const char* text);

// The all-zero entry, answered for an index past the end.
QEL_EXPORT extern const DictEntry NULL_de;

// A new dictionary with room 10 and size_inc 10.
QEL_EXPORT Dictionary* qel_create_dict(void);
// A new dictionary with room n, no entries, size_inc 1, compute_offset 0.
QEL_EXPORT Dictionary* qel_create_dicti(uint32_t n);
// Appends an entry; how 0 stores a copy of the text (of "" for null) freed by
// the library, 2 the number, 3 the pointer with free_entry, any other value
// the pointer without a free function. Returns the dictionary to keep.
QEL_EXPORT Dictionary* _qel_add_entry(Dictionary* dict, void* data, int64_t num, int how,
                                      void (*free_entry)(void*));
// _qel_add_entry with how 0 (a copy of text).
QEL_EXPORT Dictionary* qel_add_entry(Dictionary* dict, const char* text);
// Appends an entry referring to ptr without owning it; returns the dictionary to keep.
QEL_EXPORT Dictionary* qel_add_refentry(Dictionary* dict, void* ptr);
// Appends a number entry; returns the dictionary to keep.
QEL_EXPORT Dictionary* qel_add_numentry(Dictionary* dict, int64_t num);
// Replaces the payload of the first entry equal to data under the
// dictionary's comparison (freeing the old payload), else appends (how 3).
QEL_EXPORT Dictionary* qel_add_fullentry(Dictionary* dict, void* data, void (*free_entry)(void*));
// Stores (type, free_entry, data) in the first free slot (appending one when
// there is none) and points lval at it (num = slot, type = type).
QEL_EXPORT Dictionary* qel_add_lval_entry(Dictionary* dict, uint32_t type, void (*free_entry)(void*), void* data,
                                          DictEntry* lval);
// A copy of entry index, or NULL_de when index is not below used.
QEL_EXPORT DictEntry qel_get_entry(const Dictionary* dict, uint32_t index);
// Sets type, free function and payload of an entry below used; else nothing.
QEL_EXPORT void qel_set_entry(Dictionary* dict, uint32_t type, void (*free_entry)(void*), void* data,
                              uint32_t index);
// Copies entry src over entry dst (both below used).
QEL_EXPORT void qel_copy_entry(Dictionary* dict, uint32_t dst, uint32_t src);
// Stores a whole entry at index (below used).
QEL_EXPORT void qel_copy_entryI(Dictionary* dict, uint32_t index, DictEntry entry);
// Releases the slot an lvalue of type above 1 refers to, then clears the lvalue.
QEL_EXPORT void qel_invalidate_entry(Dictionary* dict, DictEntry* lval);
// The first index whose type is 0, or -1.
QEL_EXPORT int32_t qel_find_invalid_entry(const Dictionary* dict);
// The first index whose text equals text, or -1.
QEL_EXPORT int32_t qel_find_entry(const Dictionary* dict, const char* text);
// used - 1 (-1 for an empty dictionary).
QEL_EXPORT int32_t qel_last_element(const Dictionary* dict);
// dest with src's entries added (equal entries replace), or null when the
// two comparison functions differ or room cannot be made.
QEL_EXPORT Dictionary* qel_merge_dict(Dictionary* dest, Dictionary* src, qel_dict_copy_fn copy);
// A new dictionary with src's entries; without a copy function the payloads
// pass to the copy (src's entries lose their free functions).
QEL_EXPORT Dictionary* qel_copy_dict(Dictionary* src, qel_dict_copy_fn copy);
// 0 when equal; 1 or -1 otherwise (see the implementation for the order).
QEL_EXPORT int qel_compare_dict(const Dictionary* a, const Dictionary* b);
// Replaces every payload by fn(payload); returns the dictionary.
QEL_EXPORT Dictionary* qel_apply_dict(Dictionary* dict, void* (*fn)(void*));
// Sets the room to used + slack; returns the dictionary to keep.
QEL_EXPORT Dictionary* qel_shrink_dict(Dictionary* dict, uint32_t slack);
// Calls each entry's free function on its payload when both are set, then
// releases the dictionary (null is ignored).
QEL_EXPORT void qel_free_dict(Dictionary* dict);
// Calls print for every entry: (pos, data, data), or (pos, null, "--empty--").
QEL_EXPORT void qel_dump_dict(const Dictionary* dict, qel_dict_print_fn print);
// Prints "Dictionary Pos %3x: Addr %p, %s\n" on standard error.
QEL_EXPORT void qel_dict_print_string(uint32_t pos, void* data, const char* text);
// Frees text (env is ignored).
QEL_EXPORT void qel_free_string(void* env, void* text);

QEL_C_END

#ifdef __cplusplus
namespace qel {
// Appends an entry (growing when full); returns the dictionary to keep.
Dictionary* dictAppend(Dictionary* dict, const DictEntry& entry);
}  // namespace qel
#endif
