// Dictionary: the codec's growable array of entries, used as a stack, a list
// and a hash bucket.
//
// A dictionary is one block (header, then the entries). Every adding operation
// may move it and returns the pointer to keep; the old pointer is then stale.
#ifndef QEL_DICTIONARY_H
#define QEL_DICTIONARY_H

#include <stdint.h>

#include "qel_export.h"

QEL_C_BEGIN

typedef struct DictEntry {
  union {
    uint32_t offset;  // running offset of a text entry (compute_offset set)
    uint32_t type;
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
  uint32_t size_inc;        // entries added to the room when full
  uint32_t _stack_pos;
  int (*uniqueness)(const void*, const void*);
  DictEntry entries[];
} Dictionary;

// A new dictionary with room n, no entries, size_inc 1, compute_offset 0.
QEL_EXPORT Dictionary* qel_create_dicti(uint32_t n);
// Appends an entry referring to ptr without owning it; returns the dictionary to keep.
QEL_EXPORT Dictionary* qel_add_refentry(Dictionary* dict, void* ptr);
// Appends a number entry; returns the dictionary to keep.
QEL_EXPORT Dictionary* qel_add_numentry(Dictionary* dict, int64_t num);
// A copy of entry index, or an all-zero entry when index is not below used.
QEL_EXPORT DictEntry qel_get_entry(const Dictionary* dict, uint32_t index);
// used - 1 (-1 for an empty dictionary).
QEL_EXPORT int32_t qel_last_element(const Dictionary* dict);
// Calls each entry's free function on its payload when both are set, then
// releases the dictionary (null is ignored).
QEL_EXPORT void qel_free_dict(Dictionary* dict);

QEL_C_END

#ifdef __cplusplus
namespace qel {
// Appends an entry (growing by size_inc when full); returns the dictionary to keep.
Dictionary* dictAppend(Dictionary* dict, const DictEntry& entry);
}  // namespace qel
#endif

#endif
