// The slots of vorla-sim's open-addressing tables: each keeps its key's
// hash and the number of its entry, so that a probe reads a key only when
// the hash matches and regrowth reads no key at all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace vorlasim {

// A key's hash for the slots: its bytes read a word at a time (the last
// word and a short key's bytes overlapping), mixed with its length, the low
// bits spread for the mask.
inline uint64_t hashText(std::string_view s) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(s.data());
  size_t n = s.size();
  uint64_t h = 0x9E3779B97F4A7C15ull ^ (n * 0xFF51AFD7ED558CCDull);
  auto word = [](const unsigned char* q) {
    uint64_t w;
    memcpy(&w, q, 8);
    return w;
  };
  auto mix = [](uint64_t h, uint64_t w) {
    h = (h ^ w) * 0xBF58476D1CE4E5B9ull;
    return h ^ (h >> 31);
  };
  if (n >= 8) {
    for (; n > 8; p += 8, n -= 8) h = mix(h, word(p));
    h = mix(h, word(p + n - 8));
  } else if (n >= 4) {
    uint32_t a, b;
    memcpy(&a, p, 4);
    memcpy(&b, p + n - 4, 4);
    h = mix(h, a | (static_cast<uint64_t>(b) << 32));
  } else if (n > 0) {
    h = mix(h, p[0] | (static_cast<uint64_t>(p[n / 2]) << 8) | (static_cast<uint64_t>(p[n - 1]) << 16));
  }
  h *= 0x94D049BB133111EBull;
  return h ^ (h >> 29) ^ (h >> 47);
}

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
