// Fixed-block pools. A pool grows a chunk at a time and keeps every chunk
// until mp_purge. Finding the chunk of a freed block looks at the chunk of
// the last lookup first, then searches the chunks by address.
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "rm_api.h"

namespace {

constexpr uint32_t kEyecatcher = 0x10101010;

bool isPool(const mp_pool_t* p) { return p != nullptr && p->eyecatcher == kEyecatcher; }

uint32_t tableStep() {
  long page = sysconf(_SC_PAGESIZE);
  if (page <= 0) page = 4096;
  uint32_t n = uint32_t(size_t(page) / 2 / sizeof(mp_chunk_entry_t));
  return n > 0 ? n : 1;
}

// n / d by one multiplication, with magic = ceil(2^40 / d). Exact while
// n * d < 2^40: offsets inside a chunk are below 256 * 65535 and d below 2^16.
constexpr int kDivShift = 40;
inline uint32_t divide(const mp_pool_t* p, uint32_t n) {
  return uint32_t((uint64_t(n) * p->divMagic) >> kDivShift);
}

// The table index of the chunk holding addr, or -1.
inline int32_t chunkOf(mp_pool_t* p, const char* addr) {
  size_t chunkBytes = p->chunkBytes;
  if (p->lastChunk < p->tableSize) {
    const char* m = p->table[p->lastChunk].mem;
    if (m != nullptr && addr >= m && addr < m + chunkBytes) return int32_t(p->lastChunk);
  }
  uint32_t lo = 0, hi = p->chunks;
  while (lo < hi) {
    uint32_t mid = (lo + hi) / 2;
    const char* m = p->table[p->byAddress[mid]].mem;
    if (addr < m) {
      hi = mid;
    } else if (addr >= m + chunkBytes) {
      lo = mid + 1;
    } else {
      p->lastChunk = p->byAddress[mid];
      return int32_t(p->lastChunk);
    }
  }
  return -1;
}

__attribute__((noinline, cold)) int grow(mp_pool_t* p) {
  if (p->chunks == p->tableSize) {
    uint32_t size = p->tableSize + tableStep();
    auto* t = static_cast<mp_chunk_entry_t*>(calloc(size, sizeof(mp_chunk_entry_t)));
    auto* order = static_cast<uint32_t*>(calloc(size, sizeof(uint32_t)));
    if (t == nullptr || order == nullptr) {
      free(t);
      free(order);
      return MP_NOMEM;
    }
    if (p->tableSize > 0) {
      memcpy(t, p->table, p->tableSize * sizeof(mp_chunk_entry_t));
      memcpy(order, p->byAddress, p->chunks * sizeof(uint32_t));
    }
    free(p->table);
    free(p->byAddress);
    p->table = t;
    p->byAddress = order;
    p->tableSize = size;
  }
  uint32_t entry = 0;
  while (entry < p->tableSize && p->table[entry].mem != nullptr) ++entry;
  if (entry == p->tableSize) return MP_NO_FREE;
  size_t bytes = p->chunkBytes;
  auto* mem = static_cast<char*>(calloc(1, bytes));
  if (mem == nullptr) return MP_NOMEM;
  // Chain the blocks in address order.
  for (uint32_t i = 0; i + 1 < p->blocksPerChunk; ++i) {
    void* next = mem + size_t(i + 1) * p->blockSize;
    memcpy(mem + size_t(i) * p->blockSize, &next, sizeof next);
  }
  p->table[entry].mem = mem;
  p->table[entry].freeHead = mem;
  // Keep byAddress sorted by chunk address.
  uint32_t at = p->chunks;
  while (at > 0 && p->table[p->byAddress[at - 1]].mem > mem) {
    p->byAddress[at] = p->byAddress[at - 1];
    --at;
  }
  p->byAddress[at] = entry;
  ++p->chunks;
  p->freeBlocks += p->blocksPerChunk;
  if (p->hint < 0 || uint32_t(p->hint) > entry) p->hint = int32_t(entry);
  return MP_OK;
}

// The first chunk in table order with a free block becomes the hint.
__attribute__((noinline)) bool findHint(mp_pool_t* p) {
  for (uint32_t i = 0; i < p->tableSize; ++i)
    if (p->table[i].mem != nullptr && p->table[i].freeHead != nullptr) {
      p->hint = int32_t(i);
      return true;
    }
  return false;
}

}  // namespace

extern "C" {

void mp_init_pool(mp_pool_t* pPool, uint16_t blockSize, uint16_t blocksPerChunk, int32_t chunkLimit) {
  if (pPool == nullptr) return;
  memset(pPool, 0, sizeof *pPool);
  pPool->eyecatcher = kEyecatcher;
  // A free block holds a link; the index keeps a block's number in 8 bits.
  pPool->blockSize = blockSize < sizeof(void*) ? uint16_t(sizeof(void*)) : blockSize;
  pPool->blocksPerChunk = blocksPerChunk == 0 ? 1 : blocksPerChunk > 256 ? 256 : blocksPerChunk;
  pPool->chunkLimit = chunkLimit;
  pPool->hint = -1;
  pPool->chunkBytes = uint32_t(pPool->blockSize) * pPool->blocksPerChunk;
  pPool->divMagic = ((uint64_t(1) << kDivShift) + pPool->blockSize - 1) / pPool->blockSize;
}

void* mp_alloc_block(mp_pool_t* pPool, uint32_t* pIndex, int* pResult) {
  int dummy;
  int& result = pResult != nullptr ? *pResult : dummy;
  if (!isPool(pPool)) {
    result = MP_NOT_POOL;
    return nullptr;
  }
  if (pPool->freeBlocks == 0) {
    int rc = grow(pPool);
    if (rc != MP_OK) {
      result = rc;
      return nullptr;
    }
  }
  if (pPool->hint < 0 && !findHint(pPool)) {
    result = MP_NO_FREE;
    return nullptr;
  }
  mp_chunk_entry_t& c = pPool->table[pPool->hint];
  char* block = static_cast<char*>(c.freeHead);
  void* next;
  memcpy(&next, block, sizeof next);
  c.freeHead = next;
  if (pIndex != nullptr)
    *pIndex = uint32_t(pPool->hint) | divide(pPool, uint32_t(block - c.mem)) << 16;
  --pPool->freeBlocks;
  if (next == nullptr) pPool->hint = -1;
  result = MP_OK;
  return block;
}

int mp_free_block(mp_pool_t* pPool, void* pBlock) {
  if (!isPool(pPool)) return MP_NOT_POOL;
  auto* b = static_cast<char*>(pBlock);
  int32_t entry = chunkOf(pPool, b);
  if (entry < 0) return MP_NOT_BLOCK;
  mp_chunk_entry_t& c = pPool->table[entry];
  uint32_t off = uint32_t(b - c.mem);
  if (off - divide(pPool, off) * pPool->blockSize != 0) return MP_NOT_BLOCK;
  memcpy(b, &c.freeHead, sizeof c.freeHead);
  c.freeHead = b;
  ++pPool->freeBlocks;
  if (pPool->hint < 0 || pPool->hint > entry) pPool->hint = entry;
  return MP_OK;
}

int mp_stat(mp_pool_t* pPool, mp_stats_t* pStats) {
  if (!isPool(pPool)) return MP_NOT_POOL;
  if (pStats != nullptr) {
    pStats->totalBlocks = uint16_t(uint32_t(pPool->blocksPerChunk) * pPool->chunks);
    pStats->freeBlocks = uint16_t(pPool->freeBlocks);
  }
  return MP_OK;
}

int mp_block_index(mp_pool_t* pPool, void* pBlock, uint32_t* pIndex) {
  if (!isPool(pPool)) return MP_NOT_POOL;
  auto* b = static_cast<char*>(pBlock);
  int32_t entry = chunkOf(pPool, b);
  if (entry < 0) return MP_NOT_BLOCK;
  uint32_t off = uint32_t(b - pPool->table[entry].mem);
  uint32_t n = divide(pPool, off);
  if (off != n * pPool->blockSize) return MP_NOT_BLOCK;
  if (pIndex != nullptr) *pIndex = uint32_t(entry) | n << 16;
  return MP_OK;
}

void* mem_pool_index_to_block(mp_pool_t* pPool, uint32_t index) {
  if (!isPool(pPool)) return nullptr;
  uint32_t entry = index & 0xFFFF;
  uint32_t n = (index >> 16) & 0xFF;
  if (entry >= pPool->chunks || entry >= pPool->tableSize || n >= pPool->blocksPerChunk ||
      pPool->table[entry].mem == nullptr)
    return nullptr;
  return pPool->table[entry].mem + size_t(n) * pPool->blockSize;
}

int mp_purge(mp_pool_t* pPool) {
  if (!isPool(pPool)) return MP_NOT_POOL;
  for (uint32_t i = 0; i < pPool->tableSize; ++i) free(pPool->table[i].mem);
  free(pPool->table);
  free(pPool->byAddress);
  pPool->table = nullptr;
  pPool->byAddress = nullptr;
  pPool->freeBlocks = 0;
  pPool->hint = -1;
  pPool->chunks = 0;
  pPool->tableSize = 0;
  pPool->lastChunk = 0;
  return MP_OK;
}

}  // extern "C"
