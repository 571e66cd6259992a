// Byte order for every component that converts between its host's order
// and a peer's: value swaps, the host's order, and loads and stores of 16-,
// 32- and 64-bit values at any alignment (host order, or big- or
// little-endian bytes whatever the host). Header only; nothing here reads
// past the bytes its width names.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace plat {

// Whether this host stores the least significant byte first.
constexpr bool kHostLittleEndian = std::endian::native == std::endian::little;

// The value with its bytes in the opposite order.
constexpr uint16_t swap16(uint16_t v) { return __builtin_bswap16(v); }
constexpr uint32_t swap32(uint32_t v) { return __builtin_bswap32(v); }
constexpr uint64_t swap64(uint64_t v) { return __builtin_bswap64(v); }

// A value in the host's order at p, which may be unaligned.
inline uint16_t load16(const void* p) {
  uint16_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline uint32_t load32(const void* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline uint64_t load64(const void* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void store16(void* p, uint16_t v) { std::memcpy(p, &v, sizeof v); }
inline void store32(void* p, uint32_t v) { std::memcpy(p, &v, sizeof v); }
inline void store64(void* p, uint64_t v) { std::memcpy(p, &v, sizeof v); }

// The same, swapped when swap is true (the bytes are in the other order).
inline uint16_t load16(const void* p, bool swap) { return swap ? swap16(load16(p)) : load16(p); }
inline uint32_t load32(const void* p, bool swap) { return swap ? swap32(load32(p)) : load32(p); }
inline void store16(void* p, uint16_t v, bool swap) { store16(p, swap ? swap16(v) : v); }

// Reverses the bytes of the value at p in place; p may be unaligned.
inline void swapAt16(void* p) { store16(p, swap16(load16(p))); }
inline void swapAt32(void* p) { store32(p, swap32(load32(p))); }
inline void swapAt64(void* p) { store64(p, swap64(load64(p))); }

// Little-endian bytes at p, whatever the host's order.
inline uint32_t loadLe32(const void* p) { return kHostLittleEndian ? load32(p) : swap32(load32(p)); }
inline void storeLe32(void* p, uint32_t v) { store32(p, kHostLittleEndian ? v : swap32(v)); }

// Big-endian (network order) bytes at p, whatever the host's order.
inline uint16_t loadBe16(const void* p) { return kHostLittleEndian ? swap16(load16(p)) : load16(p); }
inline uint32_t loadBe32(const void* p) { return kHostLittleEndian ? swap32(load32(p)) : load32(p); }
inline uint64_t loadBe64(const void* p) { return kHostLittleEndian ? swap64(load64(p)) : load64(p); }
inline void storeBe16(void* p, uint16_t v) { store16(p, kHostLittleEndian ? swap16(v) : v); }
inline void storeBe32(void* p, uint32_t v) { store32(p, kHostLittleEndian ? swap32(v) : v); }

}  // namespace plat
