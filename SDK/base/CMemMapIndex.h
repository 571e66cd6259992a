// CMemMapIndex: an in-memory index of a heap file's free list that finds the
// list's first fit without walking it.
//
// Blocks enter the free list only at its head, and a listed block keeps its
// place until it leaves, so the list from its head is the listed blocks in
// reverse order of entry. Each entry takes the next rising number; the first
// block from the head whose length is large enough is the one with the
// highest number among those large enough. A max-tree over entry numbers
// answers that in O(log n); a hash table finds a block's number by offset.
//
// Any allocation failure inside the index turns it off (valid() false) and
// frees its memory; the caller then walks the list itself. Offsets are never
// 0 (the map header lies there), so 0 marks an empty slot.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace kelvo_base {

class CMemMapIndex {
 public:
  // Empties the index and turns it on.
  void reset() noexcept;
  // Rebuilds from the list as it stands, given from its head.
  void build(const std::vector<std::pair<int32_t, uint32_t>>& fromHead) noexcept;
  bool valid() const { return itsValid; }
  // Turns the index off and frees its memory.
  void disable() noexcept { invalidate(); }

  // A block enters the list at its head.
  void pushHead(int32_t off, uint32_t length) noexcept;
  // A listed block leaves the list.
  void remove(int32_t off) noexcept;
  // A listed block's length changed in place.
  void setLength(int32_t off, uint32_t length) noexcept;
  // The first block from the head with a length of at least `need`; 0 when none.
  int32_t firstFit(uint32_t need) const noexcept {
    if (itsCap == 0 || itsTree[1] < need) return 0;
    std::size_t i = 1;
    while (i < itsCap) i = itsTree[2 * i + 1] >= need ? 2 * i + 1 : 2 * i;
    return itsSlotOff[i - itsCap];
  }

 private:
  struct Entry {
    int32_t off;  // 0: empty
    uint32_t slot;
  };

  void invalidate() noexcept;
  // Renumbers the listed blocks 0..n-1 in the same order, with room to grow.
  bool compact() noexcept;
  void setLeaf(uint32_t slot, uint32_t length) noexcept;
  std::size_t probe(int32_t off) const noexcept;
  bool hashInsert(int32_t off, uint32_t slot) noexcept;
  bool hashResize(std::size_t size) noexcept;
  // The slot of a listed block, or the hash's empty position when unknown.
  Entry* hashFind(int32_t off) noexcept;
  void hashErase(Entry* e) noexcept;

  bool itsValid = true;
  // Max-tree: leaves at [itsCap, 2 * itsCap), a listed block's length or 0.
  std::vector<uint32_t> itsTree;
  std::vector<int32_t> itsSlotOff;  // offset per slot, 0 when free
  std::size_t itsCap = 0;                // leaves, a power of two
  uint32_t itsNext = 0;             // next slot number to hand out
  uint32_t itsCount = 0;            // listed blocks
  std::vector<Entry> itsHash;       // open addressing, linear probing
  std::size_t itsHashMask = 0;
};

}  // namespace kelvo_base
