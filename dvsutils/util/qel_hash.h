// Hash tables of the codec: its instruction, variable and lookup tables and
// its string index.
//
// A table has a prime number of buckets (see isprime), each a Dictionary of
// room 1 and growth step 1, and one kind that fixes its entries:
//   1 VarEntry (key: name)        2 LookupEntry (key: value, type)
//   3 InstEntry (key: name)       4 numbers indexing a dictionary of texts
//   5 GenericEntry (key: name)
// Names hash to the sum of their bytes, (value, type) to a base-5 sum of
// their bytes, both modulo the bucket count. Entries are never taken out of
// a bucket: _DELETE only clears the type of variable and generic entries.
// _ENTERBYREF of an absent key appends an empty (null) reference, which every
// walker of a bucket skips. No function takes a lock.
//
// The searches do not scan buckets: each table keeps beside them an index
// from key to place (qel_hash_index.h), in the table's block behind the
// buckets, so tables are made by qel_hash_create only. The index follows
// every change made through these functions, qel_hash_sortBuckets included;
// the buckets' layout and order stay as described. Entries put into a bucket
// directly (appended, filled into an empty reference, moved, or brought in
// by swapping the bucket) are not seen by the searches, and keys of entries
// are never changed in place.
#pragma once

#include <stdint.h>

#include "util/qel_dictionary.h"
#include "util/qel_export.h"
#include "util/qel_hashentry.h"
#include "util/qel_varstring.h"

QEL_C_BEGIN

typedef struct qel_hash_data {
  uint32_t size;  // number of buckets
  int32_t type;   // table kind
  Dictionary* buckets[];
} qel_hash_data;

typedef struct GenericEntry {
  qel_varstring* name;  // owned copy of the name
  uint32_t type;        // QEL_ENTRY_PROTECTED marks a protected entry
  uint32_t payLoadSize;
  void* payLoad;  // owned copy of the payload; null when payLoadSize is 0
} GenericEntry;

typedef struct qel_int {
  int64_t value;
  int32_t valid;  // 1 when value holds a result
} qel_int;

#ifdef __cplusplus
enum _ACTION : int32_t {
#else
typedef enum _ACTION {
#endif
  _FIND = 0,
  _ENTER = 1,
  _ENTERBYREF = 2,
  _DELETE = 3
#ifdef __cplusplus
};
#else
} _ACTION;
#endif

// A table of the given kind with a prime bucket count derived from tab_size;
// null when memory runs out.
QEL_EXPORT qel_hash_data* qel_hash_create(uint32_t tab_size, int32_t type);

// Search by action in a table of kind 1, 2, 3 or 5; null for a table of
// another kind. _FIND gives the entry or null; _ENTER overwrites and returns a
// present entry, or appends a new one and returns null; _ENTERBYREF appends an
// empty reference instead; _DELETE clears the type of a present variable or
// generic entry (unless protected) and returns it. ref (may be null) receives
// the place of a present variable or generic entry.
QEL_EXPORT VarEntry* qel_hash_searchv(qel_hash_data* table, const char* name, const char* qual, int32_t value,
                                      int32_t type, _ACTION action, VarRef* ref);
QEL_EXPORT LookupEntry* qel_hash_searchl(qel_hash_data* table, const char* name, uint32_t value, uint32_t type,
                                         _ACTION action);
QEL_EXPORT InstEntry* qel_hash_searchi(qel_hash_data* table, const char* name, const char* parm, const char* comp,
                                       int32_t value, _ACTION action);
QEL_EXPORT GenericEntry* qel_hash_searchg(qel_hash_data* table, const char* name, uint32_t type,
                                          uint32_t payLoadSize, const void* payLoad, _ACTION action, VarRef* ref);
// Kind 4: the index of name in texts, or texts' entry count when absent. With
// _ENTER an absent name records that count in its bucket: the caller appends
// the text to texts next. 0 for a table of another kind.
QEL_EXPORT uint32_t qel_hash_searchd(qel_hash_data* table, const Dictionary* texts, const char* name,
                                     _ACTION action);

// The entry at ref of a kind-1 (qel_hash_get) or kind-5 (qel_hash_getg)
// table; null for another kind, a place outside the table or an empty place.
QEL_EXPORT VarEntry* qel_hash_get(const qel_hash_data* table, VarRef ref);
QEL_EXPORT GenericEntry* qel_hash_getg(const qel_hash_data* table, VarRef ref);

// The value of the variable name of a kind-1 table, valid 1; valid 0 when the
// name is null, empty or absent.
QEL_EXPORT qel_int qel_getnumvar(qel_hash_data* table, const char* name);
// The name of the lookup entry (key, column x 65536); null, with a message on
// standard error, when there is none.
QEL_EXPORT const char* qel_getTableVar(qel_hash_data* table, uint32_t key, int32_t column);

// Prints every bucket that has entries, with its entries, on standard output.
QEL_EXPORT void qel_hash_print(const qel_hash_data* table);
// Moves every entry of src (kind 0, 1 or 2, the kind of dest) into dest and
// destroys src; otherwise reports the kind on standard error and does nothing.
QEL_EXPORT void qel_hash_rehash(qel_hash_data* dest, qel_hash_data* src);
// Releases the buckets and the table, and the entries when delete_refs is
// non-zero. Result 0.
QEL_EXPORT int qel_hash_destroy(qel_hash_data* table, int delete_refs);
// Calls sort once for each bucket.
QEL_EXPORT void qel_hash_sortBuckets(qel_hash_data* table, void (*sort)(Dictionary* bucket));

// The bucket of a name, and of a (value, type) key, among tab_size buckets.
QEL_EXPORT uint32_t qel_hash_func(const char* text, uint32_t tab_size);
QEL_EXPORT uint32_t qel_hash_func2(uint32_t value, uint32_t type, uint32_t tab_size);

// Appends a new GenericEntry with copies of name and payload; returns the
// bucket to keep.
QEL_EXPORT Dictionary* qel_addGenericEntry(Dictionary* bucket, const char* name, uint32_t type,
                                           uint32_t payLoadSize, const void* payLoad);
// The first generic entry named name with its position in *index; null and
// -1 when there is none.
QEL_EXPORT GenericEntry* qel_lookupGenericEntry(const Dictionary* bucket, const char* name, int32_t* index);
// Prints each generic entry of the bucket on standard output.
QEL_EXPORT void qel_dumpGenericEntries(const Dictionary* bucket);

// The primality test of bucket counts: for n up to 9, n is not a multiple of
// 3; above, no odd d from 3 with d * d < n divides n.
QEL_EXPORT int isprime(uint32_t n);

QEL_C_END
