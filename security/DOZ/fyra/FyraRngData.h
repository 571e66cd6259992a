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

// Software context data: the context's own generator, then the state of the
// entropy collector that seeds it.
struct SwContextData {
  uint32_t rng;  // Fyra_obj slot
  uint32_t collector[2];
};

}  // namespace fyra
