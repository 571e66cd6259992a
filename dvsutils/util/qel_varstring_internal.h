// Helpers shared by the variable-string sources; not part of the interface.
#pragma once

#include <stdint.h>
#include <string.h>

#include "util/qel_memory.h"
#include "util/qel_varstring.h"

// Pool entries are laid end to end from an 8-aligned arena, each a header and
// a text area whose capacity is a multiple of 8, so every header stays aligned.
static_assert(QEL_VS_HDR % 8 == 0, "pool entry headers must stay 8-aligned");
static_assert(alignof(qel_varstring) <= 8, "headers need at most 8-byte alignment");
static_assert(sizeof(qel_mempool) % alignof(qel_varstring) == 0, "the arena must be aligned");

namespace qel::vs {

// Kind word of a string taken from a pool, and of every pool entry.
inline constexpr uint32_t kPooledString = QEL_VS_POOLED | QEL_VS_STRING;
// Room a pool entry spans beyond its capacity when it absorbs a neighbour or is
// made fresh: the header and four spare bytes, as behind a heap string.
inline constexpr size_t kEntryExtra = QEL_VS_HDR + 4;
// Smallest pool accepted.
inline constexpr size_t kMinPoolSize = QEL_VS_HDR + 20;

inline bool isString(const qel_varstring* s) {
  return s != nullptr && (s->type & QEL_VS_KIND_MASK) == QEL_VS_STRING;
}
inline bool isPooled(const qel_varstring* s) { return (s->type & QEL_VS_POOLED) != 0; }

// Length of the text; never reads beyond the capacity.
inline uint32_t textLen(const qel_varstring* s) {
  return static_cast<uint32_t>(strnlen(s->value, s->len));
}

// A capacity computed in 64 bits; one that no header can record ends the
// process as an allocation failure.
uint32_t capacityOrDie(uint64_t capacity);

// A new heap string of exactly `capacity` bytes of text area (kind 3, usage 1,
// empty text).
qel_varstring* heapCreate(uint32_t capacity);

// Takes a string of at least `capacity` bytes from the pool (falls back to the
// heap when no entry fits).
qel_varstring* poolTake(qel_mempool* pool, uint32_t capacity);
// Returns a pool string whose usage count has reached 0 to its pool.
void poolRelease(qel_mempool* pool, qel_varstring* s);

// A private copy of s with the given capacity (usage 1, no word list), from
// the pool for a pool string given its pool; s's usage count drops by one.
qel_varstring* copyShared(qel_mempool* pool, qel_varstring* s, uint32_t capacity);

// The string made private: a shared one is replaced by a copy of the same
// capacity; one used once is kept.
inline qel_varstring* unshare(qel_mempool* pool, qel_varstring* s) {
  return s->ref > 1 ? copyShared(pool, s, s->len) : s;
}

}  // namespace qel::vs
