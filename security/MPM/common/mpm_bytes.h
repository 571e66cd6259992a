// Helpers for the modules' byte formats and records: big-endian words, a
// reader that never reads past its buffer, and release of secret storage.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

namespace mpm {

inline void putBe32(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v >> 24);
  p[1] = static_cast<unsigned char>(v >> 16);
  p[2] = static_cast<unsigned char>(v >> 8);
  p[3] = static_cast<unsigned char>(v);
}

inline uint32_t getBe32(const unsigned char* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

// Reads forward through [p, p + n); every call fails once the bytes run out.
class Reader {
 public:
  Reader(const unsigned char* p, size_t n) : p_(p), n_(p != nullptr ? n : 0) {}
  size_t left() const { return n_ - at_; }
  size_t offset() const { return at_; }
  bool u8(uint8_t* v) {
    if (left() < 1) return false;
    *v = p_[at_++];
    return true;
  }
  bool be32(uint32_t* v) {
    if (left() < 4) return false;
    *v = getBe32(p_ + at_);
    at_ += 4;
    return true;
  }
  // A view of the next n bytes.
  bool take(size_t n, const unsigned char** out) {
    if (left() < n) return false;
    *out = p_ + at_;
    at_ += n;
    return true;
  }

 private:
  const unsigned char* p_;
  size_t n_;
  size_t at_ = 0;
};

// Zeroes storage the compiler may not elide.
inline void wipe(void* p, size_t n) {
  if (p == nullptr || n == 0) return;
  volatile unsigned char* v = static_cast<volatile unsigned char*>(p);
  while (n-- > 0) *v++ = 0;
}

inline void wipeFree(void* p, size_t n) {
  wipe(p, n);
  free(p);
}

// The first word of a handle, the magic that tells its kind; 0 for null.
inline uint32_t magicOf(const void* handle) {
  if (handle == nullptr) return 0;
  uint32_t m;
  memcpy(&m, handle, sizeof m);
  return m;
}

// A network identity: an at sign that is neither the first nor the last
// character (searching for the last one when last is true).
inline const char* netidAt(const char* id, bool last) {
  if (id == nullptr) return nullptr;
  const char* at = last ? strrchr(id, '@') : strchr(id, '@');
  if (at == nullptr || at == id || at[1] == '\0') return nullptr;
  return at;
}

}  // namespace mpm
