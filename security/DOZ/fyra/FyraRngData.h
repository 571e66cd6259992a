// Data layout of a random number generator object (private to the library).
#pragma once

#include <cstdint>

namespace fyra {

struct RngData {
  uint32_t reserved;
  uint8_t block[20];
  uint8_t xkey[20];
  uint8_t xseed[20];
  int32_t position;
  int32_t reseedBytes;
  int32_t reseedSeconds;
  uint32_t nextReseed;
  uint32_t bytesOut;
  int32_t seeded;
};

// Written over the start of a generator that cannot provide randomness.
inline constexpr char kNoRandomnessMarker[] = "(( THIS OBJECT CAN'T PROVIDE RANDOMNESS ))";
static_assert(sizeof(kNoRandomnessMarker) == 43);

// Entropy collector state: bytes still to hand out (0 to 8), the number of
// measurements the next refill starts with (0 means 64), and the pool.
struct CollectorState {
  int32_t available;
  int32_t measurements;
  uint8_t pool[20];
};

// Software context data: the context's own generator, then the collector
// that seeds it.
struct SwContextData {
  uint32_t rng;  // Fyra_obj slot
  CollectorState collector;
};

}  // namespace fyra
