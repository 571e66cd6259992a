// Random number generator: a 160-bit key and an accumulated 160-bit seed
// turned into 20-byte output blocks with SHA-1 (the FIPS 186-2 Appendix 3.1
// construction), reseeded from its context's entropy collector at points
// fixed by output volume and rationed by time.
//
// The generator functions take a software context (its own generator) or a
// generator object made in a software context.
#pragma once

#include "FyraObject.h"

extern "C" {

// Creates a generator object in a software context: 0,
// Fyra_ERR_BAD_ARGUMENT (not a software context) or Fyra_ERR_NO_MEMORY.
int32_t Fyra_rngNew(Fyra_obj* slot, Fyra_obj context, int32_t reseedBytes, int32_t reseedSeconds);
// Mixes a caller's seed into the generator, or seedLength collected bytes
// when seed is null: 0, Fyra_ERR_RANGE, Fyra_ERR_WRONG_TYPE or the
// collector's error.
int32_t Fyra_rngSeed(Fyra_obj rng, const uint8_t* seed, int32_t seedLength);
// Writes length random bytes: length, Fyra_ERR_NO_RANDOMNESS (a generator of
// an unseeded context, or no entropy to be had), Fyra_ERR_WRONG_TYPE.
int32_t Fyra_rng(Fyra_obj rng, uint8_t* out, int32_t length);
// Sets the reseed volume and interval; a negative value keeps that one.
int32_t Fyra_rngPolicy(Fyra_obj rng, int32_t reseedBytes, int32_t reseedSeconds);
// One random byte (0 to 255) or the negative result of Fyra_rng.
int32_t Fyra_rngByte(Fyra_obj rng);

}  // extern "C"
