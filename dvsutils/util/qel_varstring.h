// Variable strings (qel_varstring) and the variable-string pool (qel_mempool).
//
// A variable string is one block: a header, then a zero-ended text inside a
// text area of `len` bytes. It is reference-counted and copy-on-write: every
// function that may change, move or replace a string returns the pointer to
// keep, and the old pointer is stale whenever the two differ.
//
// A string lives on the heap or in a pool: one arena carved first-fit into
// entries laid end to end, chained through `next` in address order (free
// entries have usage count 0), and emptied in one call. A pool string must
// always be given its own pool. Pool chain damage ends the process through
// memory_problem.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <time.h>

#include "util/qel_export.h"

QEL_C_BEGIN

struct Dictionary;

typedef struct qel_intpair {
  uint32_t position;  // offset of the word's first character
  uint32_t length;    // number of characters
} qel_intpair;

// Cached word positions of a string; owned by it.
typedef struct qel_tokenlist {
  uint32_t len;      // words recorded
  uint32_t max_len;  // room
  qel_intpair* poslen;
} qel_tokenlist;

// Names a hash-table entry by bucket and position in the bucket.
typedef struct VarRef {
  int32_t bucket;
  int32_t index;
} VarRef;

// An expression matrix: heap elements and the texts they refer to.
typedef struct Matrix {
  struct Dictionary* heap;
  struct Dictionary* allocator;
} Matrix;

// Kinds (low 16 bits of the kind word) and the pool bit.
enum {
  QEL_VS_NUMBER = 1,
  QEL_VS_STRING = 3,
  QEL_VS_MATRIX = 29,
  QEL_VS_KIND_MASK = 0xFFFF
};
#define QEL_VS_POOLED 0x08000000u

typedef struct _qel_varstring {
  uint32_t type;  // kind word
  uint32_t ref;   // usage count; 0 marks a free pool entry
  union {
    int64_t u8val;      // value of a number; read position of a string
    int32_t lower_val;  // low half
    VarRef Ref;
    Matrix matrix;
  };
  struct _qel_varstring* next;  // pool chain; null for heap strings
  qel_tokenlist* tokenlist;     // cached word positions, or null
  uint32_t len;                 // capacity of the text area
  uint32_t pool_prev;           // pool entries: arena offset of the previous entry
                                // (a hint checked against the chain); 0 on the heap.
                                // Also keeps the text area (and pool entries) 8-aligned.
  char value[];                 // zero-ended text within len bytes
} qel_varstring;
typedef qel_varstring qel_anyvar;

// Bytes in front of the text area of every string.
#define QEL_VS_HDR (offsetof(qel_varstring, value))
// A heap string is one block of QEL_VS_HEAP_EXTRA + capacity bytes.
#define QEL_VS_HEAP_EXTRA (QEL_VS_HDR + 4)

typedef struct qel_mempool {
  uint32_t size;      // bytes in the arena
  uint32_t objs;      // strings taken and not yet returned
  uint32_t max_objs;  // highest value objs reached
  uint32_t low_free;  // arena offset of an entry below which every entry is
                      // taken (size: none free); taking walks from there
  qel_varstring* first_free;
  // the arena follows, 8-aligned
} qel_mempool;

// The arena of a pool.
#define QEL_POOL_ARENA(pool) ((char*)(pool) + sizeof(qel_mempool))

// Creation, sharing and release.
QEL_EXPORT qel_varstring* qel_createVarString(int32_t capacity);
QEL_EXPORT qel_varstring* qel_createVarStringFromString(const char* text);
QEL_EXPORT qel_varstring* qel_createVarStringFromPool(qel_mempool* pool, uint32_t capacity);
QEL_EXPORT qel_varstring* qel_cloneVarString(qel_varstring* s);
QEL_EXPORT qel_varstring* qel_breakRefVarString(qel_mempool* pool, qel_varstring* s);
QEL_EXPORT void qel_deleteVarString(qel_mempool* pool, qel_varstring* s);
QEL_EXPORT void qel_deleteVarStringS(qel_varstring* s);
QEL_EXPORT qel_varstring* qel_changeVarString(qel_mempool* pool, qel_varstring* s, uint32_t capacity);
// 0 when s is a string (not null, kind 3), else 1.
QEL_EXPORT int qel_checkVarString(const qel_varstring* s);
QEL_EXPORT qel_varstring* qel_setVarStringFromVarString(qel_mempool* pool, qel_varstring* dest,
                                                        const qel_varstring* src);
QEL_EXPORT qel_mempool* qel_init_mempool(uint32_t size);
QEL_EXPORT qel_mempool* qel_clear_mempool(qel_mempool* pool);

// Appending and inserting.
QEL_EXPORT qel_varstring* qel_addString2VarString(qel_mempool* pool, qel_varstring* s, const char* text);
QEL_EXPORT qel_varstring* qel_addStringN2VarString(qel_mempool* pool, qel_varstring* s, const char* text,
                                                   uint32_t n);
QEL_EXPORT qel_varstring* qel_addChar2VarString(qel_mempool* pool, qel_varstring* s, char c);
QEL_EXPORT qel_varstring* qel_addInt2VarString(qel_mempool* pool, qel_varstring* s, int32_t value, int base);
QEL_EXPORT qel_varstring* qel_addLong2VarString(qel_mempool* pool, qel_varstring* s, int64_t value, int base);
QEL_EXPORT qel_varstring* qel_addDate2VarString(qel_mempool* pool, qel_varstring* s, time_t t);
QEL_EXPORT qel_varstring* qel_addTime2VarString(qel_mempool* pool, qel_varstring* s, time_t t);
QEL_EXPORT qel_varstring* qel_addDateNum2VarString(qel_mempool* pool, qel_varstring* s, time_t t);
QEL_EXPORT qel_varstring* qel_insertInVarString(qel_mempool* pool, qel_varstring* s, const char* text,
                                                uint32_t position);

// Text operations.
QEL_EXPORT qel_varstring* qel_VarStringJustify(qel_mempool* pool, qel_varstring* s, uint32_t width, char pad);
QEL_EXPORT qel_varstring* qel_VarStringStripLeading(qel_mempool* pool, qel_varstring* s);
QEL_EXPORT qel_varstring* qel_VarStringStripTrailing(qel_mempool* pool, qel_varstring* s);
QEL_EXPORT qel_varstring* qel_VarStringStrip(qel_mempool* pool, qel_varstring* s, char c);
QEL_EXPORT qel_varstring* qel_VarStringToUpper(qel_mempool* pool, qel_varstring* s);
QEL_EXPORT qel_varstring* qel_VarStringToLower(qel_mempool* pool, qel_varstring* s);
QEL_EXPORT qel_varstring* qel_VarStringSubstitute(qel_mempool* pool, qel_varstring* s, const char* from,
                                                  const char* to, uint32_t start);
QEL_EXPORT qel_varstring* qel_VarStringRemove(qel_mempool* pool, qel_varstring* s, uint32_t position,
                                              uint32_t count);
QEL_EXPORT qel_varstring* qel_makeIntVarString(qel_mempool* pool, qel_varstring* s);

// Queries.
QEL_EXPORT int32_t qel_VarStringIndexOf(const qel_varstring* s, const char* text, uint32_t start);
QEL_EXPORT int32_t qel_VarStringLastIndexOf(const qel_varstring* s, const char* text, uint32_t start);
QEL_EXPORT int qel_cmpVarString(const qel_varstring* s, const char* text);
QEL_EXPORT int qel_cmpVarVarString(const qel_varstring* s, const qel_varstring* s2);
QEL_EXPORT int qel_cmpnVarString(const qel_varstring* s, const char* text, uint32_t count);
QEL_EXPORT int qel_cmpnVarVarString(const qel_varstring* s, const qel_varstring* s2, uint32_t count);
QEL_EXPORT int qel_cmpVarStringContains(qel_varstring* s, const char* text);
QEL_EXPORT int32_t qel_numWordsVarString(qel_varstring* s, const char* delimiters);
QEL_EXPORT void qel_tokenizeVarString(qel_varstring* s, const char* delimiters);
QEL_EXPORT void qel_untokenizeVarString(qel_varstring* s);
QEL_EXPORT int32_t qel_currentPosVarString(const qel_varstring* s);
QEL_EXPORT int32_t qel_incPosVarString(qel_varstring* s);
QEL_EXPORT void qel_decPosVarString(qel_varstring* s);

QEL_C_END

QEL_C_BEGIN

// A heap string holding the n bytes at text, which hold no NUL (a null text
// only with n 0): the string qel_createVarStringFromString makes of them,
// byte for byte, without measuring the text again.
QEL_EXPORT qel_varstring* qel_createVarStringFromStringN(const char* text, uint32_t n);

QEL_C_END
