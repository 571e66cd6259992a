/*
 * Cuts string blocks from a chain of large chunks and recycles released ones through a free list
 * per block size. make() and release() each derive that size from the text length, so both need
 * the same length. Size 0 sends both to the heap string functions.
 */
#include "containers/QelImmStrTexts.h"

#include "memory/QelMemAlloc.h"

#include <stdlib.h>
#include <string.h>

#include <new>

QelImmStrTexts::~QelImmStrTexts() {
  while (Chunk* pChunk = iv_pChunks) {
    iv_pChunks = pChunk->pNext;
    free(pChunk);
  }
}

void* QelImmStrTexts::take(size_t uBytes) {
  FreeBlock*& rpFree = iv_free[uBytes / 8];
  if (FreeBlock* pBlock = rpFree) {
    rpFree = pBlock->pNext;
    return pBlock;
  }
  // Before the first chunk both pointers are null, so the difference is 0 and a chunk is
  // allocated.
  if (static_cast<size_t>(iv_pEnd - iv_pNext) < uBytes) {
    // The rest of the chunk, too short for this block, is left unused.
    auto* pChunk = static_cast<Chunk*>(malloc(kChunkBytes));
    if (pChunk == nullptr) throw std::bad_alloc();
    // The chunk is filled front to back soon after.
    QelMemAlloc::populate(pChunk, kChunkBytes);
    pChunk->pNext = iv_pChunks;
    iv_pChunks = pChunk;
    // Rounding the header up to 8 keeps each block 8-byte aligned, as block sizes are multiples of
    // 8.
    iv_pNext = reinterpret_cast<char*>(pChunk) + ((sizeof(Chunk) + 7) & ~size_t{7});
    iv_pEnd = reinterpret_cast<char*>(pChunk) + kChunkBytes;
  }
  void* pBlock = iv_pNext;
  iv_pNext += uBytes;
  return pBlock;
}

qel_varstring* QelImmStrTexts::fill(void* block, const char* text, size_t n) {
  auto* s = static_cast<qel_varstring*>(block);
  memset(s, 0, QEL_VS_HDR);
  s->type = QEL_VS_STRING;
  s->ref = 1;
  s->len = static_cast<uint32_t>(capacityOf(n));
  if (n != 0) memcpy(s->value, text, n);
  // At least one zero follows the text: n = 5 gives len 8 and three zeros, n = 3 gives len 4 and
  // one.
  memset(s->value + n, 0, s->len - n);
  return s;
}

qel_varstring* QelImmStrTexts::make(const char* text, uint32_t n) {
  const size_t uBytes = blockSize(n);
  if (uBytes == 0) return qel_createVarStringFromStringN(text, n);
  return fill(take(uBytes), text, n);
}

void QelImmStrTexts::release(qel_varstring* s, uint32_t n) {
  if (s == nullptr) return;
  const size_t uBytes = blockSize(n);
  if (uBytes == 0) {
    qel_deleteVarStringS(s);
    return;
  }
  // A word list is the string's own.
  if (s->tokenlist != nullptr) {
    free(s->tokenlist->poslen);
    free(s->tokenlist);
  }
  FreeBlock*& rpFree = iv_free[uBytes / 8];
  auto* pBlock = reinterpret_cast<FreeBlock*>(s);
  // The link overwrites the string's first bytes, so its fields must not be read after this.
  pBlock->pNext = rpFree;
  rpFree = pBlock;
}
