// Entry records of the codec's hash tables and the operations on one bucket.
//
// A bucket is a Dictionary whose entries refer (without a free function) to
// records allocated here: VarEntry (tables of kind 1), LookupEntry (kind 2)
// and InstEntry (kind 3). Records are released only by the delete functions.
// A bucket may also hold empty (null) references; every walker skips them.
//
// Names are kept in fixed fields: at most 39 characters (40 with the zero),
// parameter codes at most 15 (16 with the zero); longer texts are cut.
#pragma once

#include <stdint.h>

#include "util/qel_dictionary.h"
#include "util/qel_export.h"
#include "util/qel_varstring.h"

QEL_C_BEGIN

// Type bit of an entry that only a write carrying the same bit may change.
#define QEL_ENTRY_PROTECTED 0x20000000u

// Room of the fixed text fields, zero included.
#define QEL_ENTRY_NAME_LEN 40
#define QEL_ENTRY_PARM_LEN 16

typedef struct VarEntry {
  int32_t type;
  uint32_t value;
  char name[QEL_ENTRY_NAME_LEN];
  qel_varstring* qual;  // qualifier text; empty when none
} VarEntry;

typedef struct LookupEntry {
  uint32_t type;
  uint32_t value;
  char name[QEL_ENTRY_NAME_LEN];
} LookupEntry;

typedef struct InstEntry {
  int32_t value;
  char parm[QEL_ENTRY_PARM_LEN];  // zero-ended parameter codes
  char name[QEL_ENTRY_NAME_LEN];
  qel_varstring* comp;  // comparison text; empty when none
} InstEntry;

// Appends a new VarEntry (qual may be null); returns the bucket to keep.
QEL_EXPORT Dictionary* qel_addVarEntry(Dictionary* bucket, int32_t type, uint32_t value, const char* name,
                                       const char* qual);
// Appends a new LookupEntry; returns the bucket to keep.
QEL_EXPORT Dictionary* qel_addLookupEntry(Dictionary* bucket, uint32_t type, uint32_t value, const char* name);
// Appends a new InstEntry (parm and comp may be null); returns the bucket to keep.
QEL_EXPORT Dictionary* qel_addInstEntry(Dictionary* bucket, int32_t value, const char* parm, const char* name,
                                        const char* comp);

// The first VarEntry whose name equals name in its first 39 characters, with
// its position in *index; null and -1 when there is none.
QEL_EXPORT VarEntry* qel_lookupHashEntry(const Dictionary* bucket, const char* name, int32_t* index);
// The first LookupEntry with that type and value, or null.
QEL_EXPORT LookupEntry* qel_lookupHashLEntry(const Dictionary* bucket, uint32_t value, uint32_t type);
// The first InstEntry whose name is name, or null.
QEL_EXPORT InstEntry* qel_lookupHashIEntry(const Dictionary* bucket, const char* name);

// qel_addVarEntry under its other name.
QEL_EXPORT Dictionary* qel_addHashEntry(Dictionary* bucket, int32_t type, uint32_t value, const char* name,
                                        const char* qual);
// The record of kind 1 (VarEntry by name, position in *index), 2
// (LookupEntry by type and value) or 3 (InstEntry by name) in the bucket;
// null when absent or for another kind.
QEL_EXPORT void* _qel_lookupHashEntry(const Dictionary* bucket, int kind, const char* name, uint32_t value,
                                      uint32_t type, int32_t* index);

// Orders of bucket entries (pointers to DictEntry referring to records):
// instruction values; variable types then values; variable names; an
// equality test of variable type and value (0 when equal); instruction names.
QEL_EXPORT int qel_compareInstEntries(const void* a, const void* b);
QEL_EXPORT int qel_compareVarEntries(const void* a, const void* b);
QEL_EXPORT int qel_compareHashEntries(const void* a, const void* b);
QEL_EXPORT int qel_compareHashEntries2(const void* a, const void* b);
QEL_EXPORT int qel_compareHashEntries3(const void* a, const void* b);
// Sort a bucket in place by the first, second and third order above. A
// bucket of a hash table is sorted through qel_hash_sortBuckets.
QEL_EXPORT void qel_sortInstEntries(Dictionary* bucket);
QEL_EXPORT void qel_sortVarEntries(Dictionary* bucket);
QEL_EXPORT void qel_sortHashEntries(Dictionary* bucket);

// Release a record and the string it owns (null is ignored).
QEL_EXPORT void qel_deleteVarEntry(VarEntry* entry);
QEL_EXPORT void qel_deleteLookupEntry(LookupEntry* entry);
QEL_EXPORT void qel_deleteInstEntry(InstEntry* entry);

// Print the bucket's records on standard output, one line each; with
// gen_code set as rows of a C initializer, separated by ",\n" and ended by
// "\n" (texts quoted, with quotes, backslashes and control characters
// escaped so that the rows compile).
QEL_EXPORT void qel_dumpHashEntries(const Dictionary* bucket);
QEL_EXPORT void qel_dumpVarEntries(const Dictionary* bucket, int gen_code);
QEL_EXPORT void qel_dumpLookupEntries(const Dictionary* bucket, int gen_code);
QEL_EXPORT void qel_dumpInstEntries(const Dictionary* bucket, int gen_code);

QEL_C_END

#ifdef __cplusplus
namespace qel {
// Copies at most room - 1 characters of src (null: none) into dst and ends it.
void copyBounded(char* dst, size_t room, const char* src);
// A new heap string holding text (null: empty).
qel_varstring* newEntryText(const char* text);
// Replaces *s by a new string holding text (null: empty).
void replaceEntryText(qel_varstring** s, const char* text);
// The text of an entry's string ("" when it has none).
const char* entryText(const qel_varstring* s);
}  // namespace qel
#endif
