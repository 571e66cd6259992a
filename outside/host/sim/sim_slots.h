// The slots of vorla-sim's open-addressing tables: each keeps its key's
// hash and the number of its entry, so that a probe reads a key only when
// the hash matches and regrowth reads no key at all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vorlasim {

struct HashSlot {
  uint32_t hash = 0;
  uint32_t index = 0;  // in the entries, plus 1; 0 a free slot
};

// Doubles the slots (16 when there are none) and places each used one again
// by its hash, probing linearly; the size stays a power of two.
inline void growSlots(std::vector<HashSlot>& slots) {
  const size_t cap = slots.empty() ? 16 : 2 * slots.size();
  std::vector<HashSlot> old(cap);
  old.swap(slots);
  const size_t mask = cap - 1;
  for (const HashSlot& s : old)
    if (s.index != 0) {
      size_t i = s.hash & mask;
      while (slots[i].index != 0) i = (i + 1) & mask;
      slots[i] = s;
    }
}

}  // namespace vorlasim
