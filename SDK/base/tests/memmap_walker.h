// An independent reader of heap files: walks the bytes of the file as
// written on disk and checks every invariant of a sound map.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

// What a walk found. After an error the other fields hold only what was gathered before the failed
// check, so look at error first.
struct WalkResult {
  std::string error;  // empty when sound
  int allocated = 0;
  int freeBlocks = 0;
  uint32_t freeBytes = 0;
  std::vector<int32_t> freeOrder;      // the free list from its head
  std::map<int32_t, int32_t> blocks;   // offset -> size
  std::set<int32_t> freeSet;
};

// Reads four bytes in host order at any alignment. A read past the end gives 0, so an empty file
// fails the magic check.
inline uint32_t rd32(const std::vector<unsigned char>& b, size_t at) {
  uint32_t v = 0;
  if (at + 4 <= b.size()) std::memcpy(&v, b.data() + at, 4);
  return v;
}

inline WalkResult walkMap(const std::vector<unsigned char>& b, uint32_t headerSize) {
  WalkResult r;
  const int64_t total = int64_t(b.size());
  if (rd32(b, 0) != 0x0AB00FE0) return r.error = "magic", r;
  // The first block follows 56 fixed bytes and the header rounded up to a multiple of 4: a
  // headerSize of 5 gives 56 + 8 = 64.
  const int64_t first = 56 + (headerSize + 3) / 4 * 4;
  if (int64_t(int32_t(rd32(b, 8))) != first) return r.error = "first", r;
  int64_t off = first, before = 0, last = 0;
  while (off != total) {
    if (off < first || off + 20 > total || off % 4) return r.error = "offset", r;
    uint32_t prev = rd32(b, size_t(off));
    int64_t next = int32_t(rd32(b, size_t(off) + 4));
    // The top bit marks a free block; the other 31 bits hold the offset of the block before, 0 for
    // the first.
    if (int64_t(prev & 0x7fffffffu) != before) return r.error = "prev", r;
    // Each block is at least 20 bytes long, so the walk always moves forward and must end.
    if (next <= off || next - off < 20 || next % 4 || next > total) return r.error = "next", r;
    r.blocks[int32_t(off)] = int32_t(next - off);
    if (prev & 0x80000000u) {
      r.freeSet.insert(int32_t(off));
      if (int64_t(rd32(b, size_t(off) + 16)) != next - off) return r.error = "length", r;
      r.freeBytes += uint32_t(next - off);
    } else {
      ++r.allocated;
    }
    before = last = off;
    off = next;
  }
  if (int64_t(int32_t(rd32(b, 12))) != last) return r.error = "last", r;
  int32_t pf = 0;
  for (int32_t f = int32_t(rd32(b, 4)); f != 0; f = int32_t(rd32(b, size_t(f) + 12))) {
    // Each link must lead to a free block found by the walk, and the size test stops a list that
    // runs in a circle.
    if (!r.freeSet.count(f) || r.freeOrder.size() > r.freeSet.size()) return r.error = "freelist", r;
    if (int32_t(rd32(b, size_t(f) + 8)) != pf) return r.error = "prevFree", r;
    r.freeOrder.push_back(f);
    pf = f;
  }
  // Catches a free block that is missing from the list.
  if (r.freeOrder.size() != r.freeSet.size()) return r.error = "freecount", r;
  r.freeBlocks = int(r.freeSet.size());
  if (rd32(b, 16) != r.freeBytes) return r.error = "freeSize", r;
  // Two free blocks never touch: freeing merges them.
  for (int32_t f : r.freeSet)
    if (r.freeSet.count(f + r.blocks[f])) return r.error = "unmerged", r;
  return r;
}
