#include "util/qel_hash_index.h"

#include <string.h>

#include <bit>

#include "util/qel_memory.h"

namespace qel {
namespace {
constexpr uint64_t kMul = 0x9E3779B97F4A7C15ull;

// Final avalanche of a 64-bit hash (MurmurHash3's fmix64).
uint64_t avalanche(uint64_t x) {
  x ^= x >> 33;
  x *= 0xFF51AFD7ED558CCDull;
  x ^= x >> 33;
  x *= 0xC4CEB9FE1A85EC53ull;
  x ^= x >> 33;
  return x;
}

// The last 0 to 7 bytes of a text, read by whole words (two overlapping ones)
// rather than byte by byte.
uint64_t tailWord(const char* p, size_t n) {
  if (n >= 4) {
    uint32_t a, b;
    memcpy(&a, p, 4);
    memcpy(&b, p + n - 4, 4);
    return a | uint64_t{b} << 32;
  }
  if (n == 0) return 0;
  auto u = [p](size_t i) { return uint64_t{static_cast<unsigned char>(p[i])}; };
  return u(0) | u(n / 2) << 8 | u(n - 1) << 16;
}
}  // namespace

uint32_t hashIndexText(uint32_t bucket, const char* p, size_t n) {
  uint64_t h = (uint64_t{bucket} * kMul) ^ n;
  for (; n >= 8; p += 8, n -= 8) {
    uint64_t w;
    memcpy(&w, p, 8);
    h = (h ^ w) * kMul;
    h ^= h >> 29;
  }
  return static_cast<uint32_t>(avalanche((h ^ tailWord(p, n)) * kMul));
}

uint32_t textHash(const char* p, size_t n) { return hashIndexText(0, p, n); }

TextKey textKey(const char* p, size_t n) {
  // The byte sum and textHash in one pass over the words. The sum adds pairs
  // of bytes in four 16-bit lanes, then the lanes in the top one.
  constexpr uint64_t kLowBytes = 0x00FF00FF00FF00FFull, kLanes = 0x0001000100010001ull;
  uint32_t sum = 0;
  auto add = [&](uint64_t w) {
    const uint64_t pairs = (w & kLowBytes) + ((w >> 8) & kLowBytes);
    sum += static_cast<uint32_t>((pairs * kLanes) >> 48);
  };
  const uint32_t len = static_cast<uint32_t>(n);
  uint64_t h = n;  // hashIndexText's start for bucket 0
  for (; n >= 8; p += 8, n -= 8) {
    uint64_t w;
    memcpy(&w, p, 8);
    add(w);
    h = (h ^ w) * kMul;
    h ^= h >> 29;
  }
  // The last 0 to 7 bytes as hashIndexText reads them; the sum takes the
  // second word's bytes that the first did not cover.
  const uint64_t w = tailWord(p, n);
  if (n >= 4) {
    if constexpr (std::endian::native == std::endian::little) {
      add((w & 0xFFFFFFFFu) | ((w >> 32) >> (8 * (8 - n))) << 32);
      n = 0;
    }
  }
  for (size_t i = 0; i < n; ++i) sum += static_cast<unsigned char>(p[i]);
  return TextKey{len, sum, static_cast<uint32_t>(avalanche((h ^ w) * kMul))};
}

uint32_t hashIndexPair(uint32_t bucket, uint32_t value, uint32_t type) {
  uint64_t h = (uint64_t{bucket} * kMul) ^ (uint64_t{value} << 32 | type);
  return static_cast<uint32_t>(avalanche(h));
}

}  // namespace qel
