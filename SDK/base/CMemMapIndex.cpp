/*
 * Keeps the free blocks' lengths in a max-tree over entry numbers and their numbers in a hash
 * table keyed by offset. pushHead gives out the next number and calls compact when none is left;
 * remove and setLength look the number up and change its leaf. An offset the hash does not know,
 * or a failed allocation, ends in invalidate, after which these calls do nothing until reset or
 * build.
 */
#include "CMemMapIndex.h"

#include <algorithm>
#include <new>

namespace kelvo_base {

namespace {

constexpr size_t kMinCap = 16;

size_t roundUpPow2(size_t n) {
  size_t p = kMinCap;
  while (p < n) p *= 2;
  return p;
}

}  // namespace

// Swapping with empty vectors gives the memory back, which clear() would not.
void CMemMapIndex::invalidate() noexcept {
  itsValid = false;
  std::vector<uint32_t>().swap(itsTree);
  std::vector<int32_t>().swap(itsSlotOff);
  std::vector<Entry>().swap(itsHash);
  itsCap = itsHashMask = 0;
  itsNext = itsCount = 0;
}

// With no arrays yet, itsNext equals itsCap, so the first pushHead builds them through compact.
void CMemMapIndex::reset() noexcept {
  invalidate();
  itsValid = true;
}

void CMemMapIndex::build(const std::vector<std::pair<int32_t, uint32_t>>& fromHead) noexcept {
  reset();
  // The head entered last: number the blocks from the tail.
  for (size_t i = fromHead.size(); i-- > 0 && itsValid;) pushHead(fromHead[i].first, fromHead[i].second);
}

// Climbs from the leaf and stops at the first parent whose maximum is already right, since nothing
// above it can change.
void CMemMapIndex::setLeaf(uint32_t slot, uint32_t length) noexcept {
  size_t i = itsCap + slot;
  itsTree[i] = length;
  for (i /= 2; i >= 1; i /= 2) {
    uint32_t m = std::max(itsTree[2 * i], itsTree[2 * i + 1]);
    if (itsTree[i] == m) break;
    itsTree[i] = m;
  }
}

bool CMemMapIndex::compact() noexcept {
  try {
    // Leaves at least half the numbers unused: 9 listed blocks give 20, rounded up to 32.
    size_t cap = roundUpPow2(2 * (size_t(itsCount) + 1));
    std::vector<uint32_t> tree(2 * cap, 0);
    std::vector<int32_t> slotOff(cap, 0);
    uint32_t n = 0;
    for (size_t s = 0; s < itsNext; ++s) {
      int32_t off = itsSlotOff[s];
      if (off == 0) continue;
      tree[cap + n] = itsTree[itsCap + s];
      slotOff[n] = off;
      hashFind(off)->slot = n;
      ++n;
    }
    for (size_t i = cap - 1; i >= 1; --i) tree[i] = std::max(tree[2 * i], tree[2 * i + 1]);
    itsTree.swap(tree);
    itsSlotOff.swap(slotOff);
    itsCap = cap;
    itsNext = n;
    return true;
  } catch (const std::bad_alloc&) {
    invalidate();
    return false;
  }
}

size_t CMemMapIndex::probe(int32_t off) const noexcept {
  // Offsets are multiples of 4, so the two low bits carry nothing and are dropped.
  return size_t((uint32_t(off) >> 2) * 2654435761u) & itsHashMask;
}

CMemMapIndex::Entry* CMemMapIndex::hashFind(int32_t off) noexcept {
  size_t i = probe(off);
  while (itsHash[i].off != 0 && itsHash[i].off != off) i = (i + 1) & itsHashMask;
  return &itsHash[i];
}

bool CMemMapIndex::hashResize(size_t size) noexcept {
  try {
    std::vector<Entry> old(size, Entry{0, 0});
    old.swap(itsHash);
    itsHashMask = size - 1;
    for (const Entry& e : old)
      if (e.off != 0) *hashFind(e.off) = e;
    return true;
  } catch (const std::bad_alloc&) {
    invalidate();
    return false;
  }
}

bool CMemMapIndex::hashInsert(int32_t off, uint32_t slot) noexcept {
  // At most half full.
  if (2 * (size_t(itsCount) + 1) > itsHash.size() && !hashResize(roundUpPow2(4 * (size_t(itsCount) + 1))))
    return false;
  *hashFind(off) = Entry{off, slot};
  return true;
}

// Backward-shift deletion keeps every probe sequence unbroken.
void CMemMapIndex::hashErase(Entry* e) noexcept {
  size_t i = size_t(e - itsHash.data());
  size_t j = i;
  for (;;) {
    j = (j + 1) & itsHashMask;
    if (itsHash[j].off == 0) break;
    size_t home = probe(itsHash[j].off);
    // Move j back to i unless its home lies cyclically in (i, j].
    bool stays = i <= j ? (home > i && home <= j) : (home > i || home <= j);
    if (!stays) {
      itsHash[i] = itsHash[j];
      i = j;
    }
  }
  itsHash[i] = Entry{0, 0};
}

void CMemMapIndex::pushHead(int32_t off, uint32_t length) noexcept {
  if (!itsValid) return;
  if (itsNext == itsCap && !compact()) return;
  uint32_t slot = itsNext++;
  if (!hashInsert(off, slot)) return;
  itsSlotOff[slot] = off;
  setLeaf(slot, length);
  ++itsCount;
}

void CMemMapIndex::remove(int32_t off) noexcept {
  if (!itsValid) return;
  // hashFind would read from an empty table here.
  if (itsHash.empty()) return invalidate();
  Entry* e = hashFind(off);
  // A block the index does not know means it no longer matches the list, so it is switched off
  // rather than left to give wrong fits.
  if (e->off == 0) return invalidate();
  uint32_t slot = e->slot;
  hashErase(e);
  // The number is not given out again before compact; reusing it would break the order of entry.
  itsSlotOff[slot] = 0;
  setLeaf(slot, 0);
  --itsCount;
}

void CMemMapIndex::setLength(int32_t off, uint32_t length) noexcept {
  if (!itsValid) return;
  if (itsHash.empty()) return invalidate();
  Entry* e = hashFind(off);
  if (e->off == 0) return invalidate();
  setLeaf(e->slot, length);
}

}  // namespace kelvo_base
