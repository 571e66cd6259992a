// DSA with a 160-bit q: the discrete-logarithm key record shared with
// Diffie-Hellman objects, FIPS 186-2 parameter generation (seed and counter)
// and a faster uncertified search, key pairs, signing and checking.
//
// Exponents are 5-digit values; arithmetic modulo p goes through the
// record's factor-2 Montgomery block, and every secret exponent (x, the
// nonce) through the fixed-window exponentiation over all of its digits. Signing and checking only read the
// record; random bits come from the generator of the key's context.
#pragma once

#include <cstdint>

#include "FyraBignum.h"
#include "FyraObject.h"

extern "C" {

enum {
  Fyra_DSA_SHA1 = 0x01,  // digest the data with SHA-1 first (else it is the digest)
  Fyra_DSA_DER = 0x04,   // signature as a DER SEQUENCE of two INTEGERs
};

// The data of objects of types 11 to 13 and 15 to 17; the numbers follow in
// the same object and are reached through the pointers.
typedef struct Fyra_DsaKey {
  int32_t pBytes;   // every value exchanged is this long
  int32_t pDigits;  // n
  bn_digit* p;
  bn_digit* q;      // 5 digits
  bn_digit* g;
  bn_digit* y;      // null in parameter objects
  bn_digit* x;      // 5 digits; null in parameter and public-key objects
  bn_digit* pMont;  // 2n + 1 digits, factor 2
} Fyra_DsaKey;

// Generates parameters of L = bits & 0x7FFF bits (a multiple of 64, at
// least 512; bit 0x8000 leaves room for a key) into *slot. seed (20 bytes)
// and counterPtr are both null (fast mode) or both given: *counterPtr >= 0
// regenerates that seed and counter; -2 searches from the seed; other
// negatives from a random seed, and a search reports its seed and counter.
int32_t Fyra_dsaParamGen(Fyra_obj* slot, Fyra_obj context, int32_t bits, uint8_t* seed,
                         int32_t* counterPtr);
// A private key from params, or with params 0 from new parameters of bits;
// x is uniform in [1, q - 1] (160 random bits where q points at p).
int32_t Fyra_dsaKeyGen(Fyra_obj* slot, Fyra_obj context, Fyra_obj params, int32_t bits);
// The signature length (40, or up to 48 with Fyra_DSA_DER) or an error;
// out null: 40 or 48.
int32_t Fyra_dsaSign(Fyra_obj key, int32_t flags, int32_t reserved, const uint8_t* data,
                     int32_t dataLen, uint8_t* out);
// 1 valid, 0 invalid, or an error for a key of the wrong type.
int32_t Fyra_dsaVerify(Fyra_obj key, int32_t flags, int32_t reserved, const uint8_t* data,
                       int32_t dataLen, const uint8_t* sig, int32_t sigLen);

// Big-endian components of a DSA object (data null: absent).
typedef struct Fyra_DsaParts {
  const uint8_t* data;
  int32_t len;
} Fyra_DsaParts;

enum { Fyra_DSA_P, Fyra_DSA_Q, Fyra_DSA_G, Fyra_DSA_Y, Fyra_DSA_X, Fyra_DSA_PARTS };

// Builds a DSA object of type 11, 12 or 13 from p, q, g and (12) y or (13)
// x, with its Montgomery block; a private key without y gets y = g^x mod p. Returns 0, Fyra_ERR_BAD_ARGUMENT (type),
// Fyra_ERR_BAD_DATA (a q that is not 129 to 160 bits, an even p, a value
// longer than p or missing) or Fyra_ERR_NO_MEMORY.
int32_t Fyra__dsaNewKey(Fyra_obj* slot, Fyra_obj context, int32_t type,
                        const Fyra_DsaParts parts[Fyra_DSA_PARTS]);
// The nonce draw of signing: k uniform in [1, q - 1] from rng (a software
// context or a generator). 0, Fyra_ERR_BAD_ARGUMENT for q below 2, the
// generator's error, or Fyra_ERR_NO_RANDOMNESS when no draw fell in range.
int32_t Fyra__dsaNonce(Fyra_obj rng, const bn_digit q[5], bn_digit k[5]);

}  // extern "C"
