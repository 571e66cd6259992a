#include "util/qel_hash_index.h"

#include <string.h>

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
}  // namespace

uint32_t hashIndexText(uint32_t bucket, const char* p, size_t n) {
  uint64_t h = (uint64_t{bucket} * kMul) ^ n;
  for (; n >= 8; p += 8, n -= 8) {
    uint64_t w;
    memcpy(&w, p, 8);
    h = (h ^ w) * kMul;
    h ^= h >> 29;
  }
  // The last 0 to 7 bytes, read by whole words (two overlapping ones) rather
  // than byte by byte.
  uint64_t w = 0;
  if (n >= 4) {
    uint32_t a, b;
    memcpy(&a, p, 4);
    memcpy(&b, p + n - 4, 4);
    w = a | uint64_t{b} << 32;
  } else if (n > 0) {
    auto u = [p](size_t i) { return uint64_t{static_cast<unsigned char>(p[i])}; };
    w = u(0) | u(n / 2) << 8 | u(n - 1) << 16;
  }
  return static_cast<uint32_t>(avalanche((h ^ w) * kMul));
}

uint32_t textHash(const char* p, size_t n) { return hashIndexText(0, p, n); }

uint32_t hashIndexPair(uint32_t bucket, uint32_t value, uint32_t type) {
  uint64_t h = (uint64_t{bucket} * kMul) ^ (uint64_t{value} << 32 | type);
  return static_cast<uint32_t>(avalanche(h));
}

}  // namespace qel
