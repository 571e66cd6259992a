// The byte layout of a CMemMap file (host byte order). Offsets are from
// the start of the file and fit in 31 bits; bit 31 of a block's prev marks
// it free.
#pragma once

#include <cstdint>

namespace kelvo_base {
namespace memmap {

constexpr uint32_t kMagic = 0x0AB00FE0;
constexpr uint32_t kFreeBit = 0x80000000u;
constexpr int32_t kMinBlock = 20;
constexpr int32_t kGrowMin = 16384;

struct MoveInfo {
  int32_t fromOffset, toOffset, curWord, numWords;
};
struct SplitInfo {
  int32_t blkOffset, nextOffset, size;
};
struct ExendInfo {
  int32_t totalSize;
};
struct FreeInfo {
  int32_t blkOffset;
};

struct MapHdr {
  uint32_t magic;
  int32_t oFree;
  int32_t oFirstBlk;
  int32_t oLastBlk;
  uint32_t freeSize;
  MoveInfo moveState;
  SplitInfo splitState;
  ExendInfo extendState;
  FreeInfo freeState;
};

struct BlkHdr {
  uint32_t prev;  // bit 31: free; bits 0-30: previous block, 0 for the first
  int32_t next;   // next block; the total size for the last
};

struct FreeHdr {
  BlkHdr hdr;
  int32_t prevFree;
  int32_t nextFree;
  uint32_t length;
};

static_assert(sizeof(MapHdr) == 56);
static_assert(sizeof(BlkHdr) == 8);
static_assert(sizeof(FreeHdr) == 20);

// The first block's offset for a caller's header of headerSize bytes.
constexpr int64_t firstBlock(int64_t headerSize) { return 56 + (headerSize + 3) / 4 * 4; }

}  // namespace memmap
}  // namespace kelvo_base
