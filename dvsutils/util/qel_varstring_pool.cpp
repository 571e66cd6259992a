// The variable-string pool: one arena carved first-fit into strings.
//
// Every entry, taken or free, is chained through `next` in rising address
// order starting at the arena; free entries have usage count 0 and a text
// area that is all zero. Releasing merges an entry with its free neighbours;
// each entry's `pool_prev` names its predecessor so that releasing needs no
// walk (a stale one falls back to walking the chain), and taking starts at
// `low_free`, skipping the run of taken entries below it: the entry chosen is
// the same first fit as a walk from the start. Each entry is
// bounds-checked before it is read, so a damaged chain ends the process
// instead of straying outside the arena.
#include <stdlib.h>
#include <string.h>

#include "util/qel_memory.h"
#include "util/qel_varstring.h"
#include "util/qel_varstring_internal.h"

namespace qel::vs {
namespace {

char* arenaOf(qel_mempool* pool) { return QEL_POOL_ARENA(pool); }
char* arenaEnd(qel_mempool* pool) { return QEL_POOL_ARENA(pool) + pool->size; }

// The single free entry of a fresh or cleared pool.
void resetArena(qel_mempool* pool) {
  memset(arenaOf(pool), 0, pool->size);
  auto* e = reinterpret_cast<qel_varstring*>(arenaOf(pool));
  e->type = kPooledString;
  e->ref = 0;
  e->next = nullptr;
  e->len = static_cast<uint32_t>(pool->size - kEntryExtra);
  pool->first_free = e;
  pool->low_free = 0;
}

// An entry must lie wholly inside the arena, aligned, and link to a higher
// address. `selfReason` is the reason for an entry linked to itself.
void checkEntry(qel_mempool* pool, const qel_varstring* e, int32_t selfReason) {
  const char* p = reinterpret_cast<const char*>(e);
  if (p < arenaOf(pool)) memory_problem(QEL_MP_NO_MEMORY);
  if ((p - arenaOf(pool)) % alignof(qel_varstring) != 0) memory_problem(QEL_MP_POOL_BROKEN);
  if (p + QEL_VS_HDR > arenaEnd(pool) || p + QEL_VS_HDR + e->len > arenaEnd(pool)) {
    memory_problem(QEL_MP_POOL_OUT_OF_BOUND);
  }
  if (e->next == e) memory_problem(selfReason);
  if (e->next != nullptr && e->next < e) memory_problem(QEL_MP_POOL_BROKEN);
}

uint32_t offsetOf(qel_mempool* pool, const qel_varstring* e) {
  return static_cast<uint32_t>(reinterpret_cast<const char*>(e) - arenaOf(pool));
}

// The predecessor of s in the chain: its own hint when that holds, else found
// by walking from the first entry.
qel_varstring* predecessorOf(qel_mempool* pool, qel_varstring* s) {
  uint32_t off = s->pool_prev;
  auto at = reinterpret_cast<uintptr_t>(s);
  if (off % 8 == 0 && uint64_t{off} + QEL_VS_HDR <= pool->size &&
      reinterpret_cast<uintptr_t>(arenaOf(pool)) + off < at) {
    auto* p = reinterpret_cast<qel_varstring*>(arenaOf(pool) + off);
    if (p->next == s) return p;
  }
  for (qel_varstring* e = pool->first_free;; e = e->next) {
    if (e == nullptr || reinterpret_cast<uintptr_t>(e) > at) memory_problem(QEL_MP_POOL_NOT_FOUND);
    checkEntry(pool, e, QEL_MP_POOL_DISRUPTED);
    if (e->next == s) return e;
  }
}

// Where taking starts: the entry at low_free, null when no entry is free.
qel_varstring* walkStart(qel_mempool* pool) {
  uint32_t low = pool->low_free;
  if (low >= pool->size) return nullptr;
  if (low % 8 != 0 || uint64_t{low} + QEL_VS_HDR > pool->size) return pool->first_free;
  return reinterpret_cast<qel_varstring*>(arenaOf(pool) + low);
}

// Capacity of an entry that spans up to its successor (or the arena's end).
uint32_t spanCapacity(qel_mempool* pool, const qel_varstring* e) {
  const char* end = e->next != nullptr ? reinterpret_cast<const char*>(e->next) : arenaEnd(pool);
  return static_cast<uint32_t>(end - reinterpret_cast<const char*>(e) - kEntryExtra);
}

}  // namespace

qel_varstring* poolTake(qel_mempool* pool, uint32_t capacity) {
  uint64_t req = capacity == 0 ? 8 : (uint64_t{capacity} + 7) & ~uint64_t{7};
  uint32_t want = capacityOrDie(req);

  qel_varstring* lowest = nullptr;  // the first free entry met
  qel_varstring* e = walkStart(pool);
  for (; e != nullptr; e = e->next) {
    checkEntry(pool, e, QEL_MP_POOL_BROKEN);
    if (e->ref != 0) continue;
    if (lowest == nullptr) lowest = e;
    if (e->len >= want) break;
  }
  if (e == nullptr) {
    pool->low_free = lowest != nullptr ? offsetOf(pool, lowest) : pool->size;
    return heapCreate(want);
  }

  if (uint64_t{e->len} >= uint64_t{want} + QEL_VS_HDR + 8) {
    if (e->next != nullptr) checkEntry(pool, e->next, QEL_MP_POOL_BROKEN);
    auto* r = reinterpret_cast<qel_varstring*>(reinterpret_cast<char*>(e) + QEL_VS_HDR + want);
    r->type = kPooledString;
    r->ref = 0;
    r->u8val = 0;
    r->next = e->next;
    r->tokenlist = nullptr;
    r->len = static_cast<uint32_t>(e->len - QEL_VS_HDR - want);
    r->pool_prev = offsetOf(pool, e);
    r->value[0] = '\0';
    if (r->next != nullptr) r->next->pool_prev = offsetOf(pool, r);
    e->next = r;
    e->len = want;
  }
  e->type = kPooledString;
  e->ref = 1;
  e->u8val = 0;
  e->tokenlist = nullptr;
  e->value[0] = '\0';
  if (e != lowest) {
    pool->low_free = offsetOf(pool, lowest);
  } else {
    pool->low_free = e->next != nullptr ? offsetOf(pool, e->next) : pool->size;
  }
  if (pool->objs++ >= pool->max_objs) ++pool->max_objs;
  return e;
}

void poolRelease(qel_mempool* pool, qel_varstring* s) {
  if (pool->objs > 0) --pool->objs;

  // The predecessor: the entry whose link is s (the first entry has none).
  qel_varstring* pred = s != pool->first_free ? predecessorOf(pool, s) : nullptr;
  checkEntry(pool, s, QEL_MP_POOL_DISRUPTED);

  // The released entry's whole text area ends up zero. Free entries' areas
  // are kept zero, so only the bytes outside the absorbed free areas are
  // cleared: merging into a large free tail costs no more than a small string.
  qel_varstring* cur = s;
  char* dirtyFrom = s->value;
  if (pred != nullptr && pred->ref == 0) {
    dirtyFrom = pred->value + pred->len;
    pred->next = s->next;
    pred->len = spanCapacity(pool, pred);
    cur = pred;
  }
  char* cleanFrom = nullptr;  // an absorbed successor's zero area
  char* cleanTo = nullptr;
  qel_varstring* succ = cur->next;
  if (succ != nullptr) {
    checkEntry(pool, succ, QEL_MP_POOL_DISRUPTED);
    if (succ->ref == 0) {
      cleanFrom = succ->value;
      cleanTo = succ->value + succ->len;
      cur->next = succ->next;
      cur->len = spanCapacity(pool, cur);
    }
  }
  if (offsetOf(pool, cur) < pool->low_free) pool->low_free = offsetOf(pool, cur);
  char* areaEnd = cur->value + cur->len;
  if (cleanFrom == nullptr) {
    memset(dirtyFrom, 0, static_cast<size_t>(areaEnd - dirtyFrom));
  } else {
    memset(dirtyFrom, 0, static_cast<size_t>(cleanFrom - dirtyFrom));
    if (cleanTo < areaEnd) memset(cleanTo, 0, static_cast<size_t>(areaEnd - cleanTo));
  }

  succ = cur->next;
  if (succ != nullptr) {
    if (succ == cur) memory_problem(QEL_MP_POOL_DISRUPTED);
    checkEntry(pool, succ, QEL_MP_POOL_DISRUPTED);
    if (succ->type == 0) abort();
    succ->pool_prev = offsetOf(pool, cur);
  }
}

}  // namespace qel::vs

using namespace qel::vs;

extern "C" {

qel_varstring* qel_createVarStringFromPool(qel_mempool* pool, uint32_t capacity) {
  if (pool == nullptr) {
    uint64_t n = capacity == 0 ? 4 : (uint64_t{capacity} + 3) & ~uint64_t{3};
    return heapCreate(capacityOrDie(n));
  }
  return poolTake(pool, capacity);
}

qel_mempool* qel_init_mempool(uint32_t size) {
  if (size < kMinPoolSize) memory_problem(QEL_MP_NO_MEMORY);
  uint32_t rounded = capacityOrDie((uint64_t{size} + 7) & ~uint64_t{7});
  auto* pool = static_cast<qel_mempool*>(qel::mallocOrDie(sizeof(qel_mempool) + size_t{rounded}));
  pool->size = rounded;
  pool->objs = 0;
  pool->max_objs = 0;
  resetArena(pool);
  return pool;
}

qel_mempool* qel_clear_mempool(qel_mempool* pool) {
  if (pool != nullptr) resetArena(pool);
  return pool;
}

}  // extern "C"
