// QelTextPiece: a piece of a text being built (its bytes and their count),
// and the copy of a short piece without a call.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

// A piece of a line and its length.
struct QelTextPiece {
  const char* text;
  size_t length;
};

// Copies n bytes, n small, without a call: two overlapping loads and stores
// of the widest size that fits, all within both ranges.
inline void copySmall(char* to, const char* from, size_t n) {
  if (n >= 8) {
    uint64_t a, b;
    memcpy(&a, from, 8);
    memcpy(&b, from + n - 8, 8);
    memcpy(to, &a, 8);
    memcpy(to + n - 8, &b, 8);
  } else if (n >= 4) {
    uint32_t a, b;
    memcpy(&a, from, 4);
    memcpy(&b, from + n - 4, 4);
    memcpy(to, &a, 4);
    memcpy(to + n - 4, &b, 4);
  } else if (n > 0) {
    to[0] = from[0];
    to[n / 2] = from[n / 2];
    to[n - 1] = from[n - 1];
  }
}
