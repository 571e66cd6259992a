/*
 * Owns malloc'ed blocks through a pointer array that push_back grows; resize and the destructor
 * free blocks through _erase.
 */
#include "base/IMemBlock.h"

#include <stdlib.h>

namespace {
constexpr uint32_t kGrowStep = 10;
}

IMemBlock::~IMemBlock() {
  _erase(0);
  free(memblocks);
}

void IMemBlock::push_back(char* block) {
  if (cursize == maxsize) {
    if (maxsize > UINT32_MAX - kGrowStep) abort();
    const size_t entries = size_t{maxsize} + kGrowStep;
    void* grown = realloc(memblocks, entries * sizeof(ICharPtr));
    if (grown == nullptr) abort();
    memblocks = static_cast<ICharPtrArray*>(grown);
    maxsize += kGrowStep;
  }
  (*memblocks)[cursize++] = block;
}

void IMemBlock::resize(unsigned int n) {
  if (n > maxsize) return;
  _erase(n);
  // Lowering maxsize makes push_back reallocate once n blocks are held: after resize(10) the array
  // next gets 20 entries.
  maxsize = n;
  if (cursize > n) cursize = n;
}

void IMemBlock::_erase(unsigned int i) {
  if (i >= cursize) return;
  for (uint32_t k = i; k < cursize; ++k) free((*memblocks)[k]);
  cursize = i;
}
