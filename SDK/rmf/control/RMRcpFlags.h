// The two attribute flag sets of a control point, kept in one block: the
// monitoring set first, then the notification set. Both sizes are 0 until
// the first flag is set, then at least 32 bits; the set that overflows
// doubles. Callers hold the control point's internal mutex.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "errors/RMExceptions.h"

namespace kelvo_rmf {

struct RMFlagSets {
  uint8_t** ppFlags;
  int16_t* pDyn;   // bits of the monitoring set
  int16_t* pPers;  // bits of the notification set

  uint8_t* set(int which) const { return *ppFlags + (which == 0 ? 0 : *pDyn / 8); }
  int32_t size(int which) const { return which == 0 ? *pDyn : *pPers; }

  // Grows set `which` (0 monitoring, 1 notification) until it holds bit id.
  // The old block is left in place when the new one cannot be had.
  void grow(int which, int id, const char* routine) const {
    int32_t dyn = *pDyn, pers = *pPers;
    if (dyn == 0 && pers == 0) dyn = pers = 32;
    int32_t& g = which == 0 ? dyn : pers;
    while (g <= id && g <= 0x4000) g *= 2;
    // The sizes are 16-bit signed counts: a set past 16384 bits is refused.
    if (g <= id || g > 0x4000) throw RMOperError(routine, __LINE__, __FILE__, "malloc", 0);
    auto* block = static_cast<uint8_t*>(calloc(1, size_t(dyn + pers) / 8));
    if (block == nullptr) throw RMOperError(routine, __LINE__, __FILE__, "malloc", 0);
    if (*ppFlags != nullptr) {
      memcpy(block, *ppFlags, size_t(*pDyn) / 8);
      memcpy(block + dyn / 8, *ppFlags + *pDyn / 8, size_t(*pPers) / 8);
    }
    free(*ppFlags);
    *ppFlags = block;
    *pDyn = int16_t(dyn);
    *pPers = int16_t(pers);
  }

  void setBit(int which, int id, const char* routine) const {
    if (id < 0) return;
    if (id >= size(which)) grow(which, id, routine);
    set(which)[id / 8] |= uint8_t(1u << (id % 8));
  }
  int testBit(int which, int id) const {
    if (id < 0 || id >= size(which)) return 0;
    return (set(which)[id / 8] >> (id % 8)) & 1;
  }
  void clearBit(int which, int id) const {
    if (id < 0 || id >= size(which)) return;
    set(which)[id / 8] &= uint8_t(~(1u << (id % 8)));
  }
  // 1 when any 32-bit word of the set is not zero.
  int any(int which) const {
    if (*ppFlags == nullptr) return 0;
    const uint8_t* p = set(which);
    for (int32_t w = 0; w < (size(which) + 31) / 32; ++w) {
      uint32_t v;
      memcpy(&v, p + 4 * w, 4);
      if (v != 0) return 1;
    }
    return 0;
  }
};

}  // namespace kelvo_rmf
