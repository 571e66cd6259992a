// Creation, sharing, release and resizing of variable strings.
#include <stdlib.h>
#include <string.h>

#include "util/qel_memory.h"
#include "util/qel_varstring.h"
#include "util/qel_varstring_internal.h"

namespace qel::vs {

uint32_t capacityOrDie(uint64_t capacity) {
  if (capacity > UINT32_MAX - 8) memory_problem(QEL_MP_NO_MEMORY);
  return static_cast<uint32_t>(capacity);
}

qel_varstring* heapCreate(uint32_t capacity) {
  // mallocOrDie zero-fills: empty text, no chain link, no word list.
  auto* s = static_cast<qel_varstring*>(qel::mallocOrDie(QEL_VS_HEAP_EXTRA + size_t{capacity}));
  s->type = QEL_VS_STRING;
  s->ref = 1;
  s->len = capacity;
  return s;
}

qel_varstring* copyShared(qel_mempool* pool, qel_varstring* s, uint32_t capacity) {
  qel_varstring* c = (pool != nullptr && isPooled(s)) ? poolTake(pool, capacity) : heapCreate(capacity);
  // The copy keeps the kind and value; only the pool bit follows where it lives.
  c->type = (s->type & ~QEL_VS_POOLED) | (c->type & QEL_VS_POOLED);
  c->u8val = s->u8val;
  uint32_t n = s->len < c->len ? s->len : c->len;
  memcpy(c->value, s->value, n);
  c->value[c->len - 1] = '\0';
  --s->ref;
  return c;
}

}  // namespace qel::vs

using namespace qel::vs;

extern "C" {

qel_varstring* qel_createVarString(int32_t capacity) {
  uint64_t n = capacity <= 0 ? 4 : (static_cast<uint64_t>(capacity) + 3) & ~uint64_t{3};
  return heapCreate(capacityOrDie(n));
}

qel_varstring* qel_createVarStringFromString(const char* text) {
  if (text == nullptr) return heapCreate(4);
  size_t k = strlen(text);
  qel_varstring* s = heapCreate(capacityOrDie((uint64_t{k} + 1 + 3) & ~uint64_t{3}));
  memcpy(s->value, text, k + 1);
  return s;
}

qel_varstring* qel_cloneVarString(qel_varstring* s) {
  if (s != nullptr) ++s->ref;
  return s;
}

qel_varstring* qel_breakRefVarString(qel_mempool* pool, qel_varstring* s) {
  if (s == nullptr) return nullptr;
  return unshare(pool, s);
}

void qel_deleteVarString(qel_mempool* pool, qel_varstring* s) {
  // A count already at 0 is a free pool entry or a released string: never wrap it.
  if (s == nullptr || s->ref == 0) return;
  if (--s->ref > 0) return;
  if (s->tokenlist != nullptr) {
    free(s->tokenlist->poslen);
    free(s->tokenlist);
    s->tokenlist = nullptr;
  }
  if (!isPooled(s)) {
    free(s);
    return;
  }
  if (pool == nullptr) abort();  // a pool string must be given its own pool
  poolRelease(pool, s);
}

void qel_deleteVarStringS(qel_varstring* s) { qel_deleteVarString(nullptr, s); }

qel_varstring* qel_changeVarString(qel_mempool* pool, qel_varstring* s, uint32_t capacity) {
  if (s == nullptr) memory_problem(QEL_MP_INVALID_PARAMETER);
  if (capacity == 0) return s;
  uint64_t n = capacity;
  if (n < s->len) {
    uint32_t l = textLen(s);
    if (l >= n) n = uint64_t{l} + 1;
  }
  n = (n + 3) & ~uint64_t{3};
  uint32_t cap = capacityOrDie(n);

  if (cap == s->len) return unshare(pool, s);
  if (s->ref == 0) return s;
  if (s->ref > 1) return copyShared(pool, s, cap);

  if (isPooled(s)) {
    if (cap <= s->len) return s;  // pool strings never shrink in place
    // Growing moves the string and so releases the old entry, which needs its pool.
    if (pool == nullptr) abort();
    qel_varstring* g = poolTake(pool, cap);
    memcpy(g->value, s->value, s->len);
    g->value[cap - 1] = '\0';
    g->len = cap;
    g->u8val = s->u8val;
    g->type = (s->type & ~QEL_VS_POOLED) | (g->type & QEL_VS_POOLED);
    qel_deleteVarString(pool, s);
    return g;
  }
  s = static_cast<qel_varstring*>(qel::reallocOrDie(s, QEL_VS_HEAP_EXTRA + size_t{cap}));
  s->len = cap;
  return s;
}

int qel_checkVarString(const qel_varstring* s) { return isString(s) ? 0 : 1; }

qel_varstring* qel_setVarStringFromVarString(qel_mempool* pool, qel_varstring* dest,
                                             const qel_varstring* src) {
  if (dest == src) return dest;
  const char* text = src != nullptr ? src->value : "";
  if (dest != nullptr) {
    dest = unshare(pool, dest);
    dest->value[0] = '\0';
  }
  return qel_addString2VarString(pool, dest, text);
}

}  // extern "C"

extern "C" qel_varstring* qel_createVarStringFromStringN(const char* text, uint32_t n) {
  const uint32_t capacity = capacityOrDie((uint64_t{n} + 1 + 3) & ~uint64_t{3});
  const size_t size = QEL_VS_HEAP_EXTRA + size_t{capacity};
  // Only the header and the bytes after the text are cleared: the rest is
  // the text itself.
  auto* s = static_cast<qel_varstring*>(malloc(size));
  if (s == nullptr) memory_problem(QEL_MP_NO_MEMORY);
  memset(s, 0, QEL_VS_HDR);
  s->type = QEL_VS_STRING;
  s->ref = 1;
  s->len = capacity;
  if (n != 0) memcpy(s->value, text, n);
  memset(s->value + n, 0, size - QEL_VS_HDR - n);
  return s;
}
