// The entropy collector of a software context: measures the jitter of the
// processor's time-stamp counter over a calibrated busy loop until the
// estimated entropy of the counter's low bits reaches 96 bits, condenses the
// measurements with SHA-1 into a pool and hands out eight bytes a refill.
//
// The measuring is bounded: a counter that does not move, or whose jitter
// never reaches the estimate within the bound, makes the refill take the
// kernel's random bytes (getrandom) instead; if those cannot be had either,
// the collector fails with Fyra_ERR_NO_RANDOMNESS and never hangs.
#pragma once

#include <cstdint>

#include "FyraObject.h"
#include "FyraRngData.h"

extern "C" {

// The next collected byte (0 to 255) or Fyra_ERR_NO_RANDOMNESS.
int32_t rng_entropyByte(fyra::CollectorState* c);

// Platform sources behind the collector and the generator. Tests install
// simulated ones; a null member keeps the real source.
typedef struct Fyra_platformSources {
  int (*hasCounter)(void);                         // CPUID: a time-stamp counter exists
  uint32_t (*readCounter)(void);                   // RDTSC, low 32 bits
  int (*fallbackBytes)(uint8_t* out, uint32_t n);  // getrandom: 0 on success
  uint32_t (*now)(void);                           // wall-clock seconds
} Fyra_platformSources;

// Installs sources (null restores the real ones).
void Fyra__setPlatformSources(const Fyra_platformSources* s);

}  // extern "C"

namespace fyra {

// Base-2 logarithm in thousandths, from below (lg(0) = 0).
int32_t lg1000(uint32_t x);
// Wall-clock seconds through the installed source.
uint32_t nowSeconds();
// Measurements one refill may take before it gives up on the counter.
inline constexpr uint32_t kMaxMeasurements = 4096;
// Counter readings a measurement may take; a longer calibration is cut.
inline constexpr uint32_t kMaxReadsPerMeasurement = 1u << 16;

}  // namespace fyra
