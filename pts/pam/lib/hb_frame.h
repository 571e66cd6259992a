// Bounds of a frame from the topology daemon. Every count and length a frame
// carries is checked here against the bytes received before it sizes an
// allocation or a copy. The check divides instead of multiplying, so no
// count, however large, can wrap past it.
#pragma once

#include <stdint.h>
#include <string.h>

// True when count items of size bytes from offset lie inside a frame of
// length bytes; a negative length or count holds nothing.
inline bool hb_frame_holds(int64_t length, int64_t offset, int64_t count, uint64_t size) {
  if (length < 0 || offset < 0 || count < 0 || offset > length) return false;
  if (size == 0) return true;
  return static_cast<uint64_t>(count) <= static_cast<uint64_t>(length - offset) / size;
}

// The 32-bit word at p; the caller has checked that it is inside the frame.
inline int32_t hb_frame_i32(const char* p) {
  int32_t v;
  memcpy(&v, p, sizeof v);
  return v;
}
