// Modular exponentiation, inverses and prime searches over the digit arrays
// of FyraBignum.h (32-bit digits, least significant first, stack storage
// only, arguments unchecked).
//
// A Montgomery parameter block of an odd n-digit modulus N holds 2n + 1
// digits: nprime = -N^-1 mod 2^32, then R mod N, then B^(k n) mod N for the
// factor k it was made with (R = B^n; k = 2 gives R^2 mod N).
#pragma once

#include <cstdint>

#include "FyraBignum.h"

extern "C" {

// A source of random bytes: the low 8 bits of each result are used. The
// argument is an object handle (inside the library a generator or a
// software context, read with Fyra_rngByte).
typedef int32_t (*bn_byteSource)(uint32_t arg);

// Trailing zero bits of i (8 for 0).
extern const uint8_t byte_lszb[256];

void bn_montgomeryParams(bn_digit* block, const bn_digit* N, int32_t n, int32_t k);
// r = g^e mod N with a factor-2 block, (g R)^e mod N with a factor-3 block;
// sliding window over odd powers; r may be g.
void bn_montgomeryExp(bn_digit* r, const bn_digit* g, const bn_digit* e, int32_t elen,
                      const bn_digit* N, int32_t n, const bn_digit* block);
// The same result over all 32 elen bits of e with a fixed window: the
// sequence of products, the branches and the memory reads do not depend on
// the values of e or g (every table entry is read for every window, and the
// products are bn_montgomeryMultFixed). For secret exponents; r may be g.
void bn_montgomeryExpFixed(bn_digit* r, const bn_digit* g, const bn_digit* e, int32_t elen,
                           const bn_digit* N, int32_t n, const bn_digit* block);
// r = g^e mod N by square-and-multiply for any N with N[n-1] != 0; g < N;
// r is not g.
void bn_sqrmulExp(bn_digit* r, const bn_digit* g, const bn_digit* e, int32_t elen,
                  const bn_digit* N, int32_t n);
// r[0..n) = a b mod N; r overlaps neither operand.
void bn_mulmod(bn_digit* r, const bn_digit* a, int32_t alen, const bn_digit* b, int32_t blen,
               const bn_digit* N, int32_t n);
// r[0..mlen) = a^-1 mod m; the inverse's trimmed length, or 0 with r cleared
// when gcd(a, m) != 1. alen <= mlen; r may be a.
int32_t bn_modinv(bn_digit* r, const bn_digit* a, int32_t alen, const bn_digit* m, int32_t mlen);
// 1 when gcd(a, b) = 1, else 0; alen <= n.
int32_t bn_gcdEq1(const bn_digit* a, int32_t alen, const bn_digit* b, int32_t n);
// r[0..n) = a random value below 2^bits (bits 0: all n digits).
void bn_random(bn_digit* r, int32_t n, int32_t bits, bn_byteSource src, uint32_t arg);
// Fermat test to a one-digit base: 1 when base^(p-1) mod p = 1.
int32_t bn_isPseudoPrime(bn_digit base, const bn_digit* p, int32_t n);
// Miller-Rabin with ceil(t/2) random bases (at least one); p odd, p >= 5.
int32_t bn_isProbablePrime(int32_t t, const bn_digit* p, int32_t n, bn_byteSource src,
                           uint32_t arg);
// Searches upward from p for a prime (safe: p and (p-1)/2 prime) of at most
// maxBits bits. t > 0: Fermat to base t; t <= 0: Miller-Rabin of certainty
// -t. 1 found (p updated), 0 when the search ran out of digits or bits.
int32_t bn_findPrime(bn_digit* p, int32_t n, int32_t maxBits, int32_t t, int32_t safe,
                     bn_byteSource src, uint32_t arg);
// Searches upward from q for a prime q with out = f q + 1 (flen + n digits)
// prime; Miller-Rabin of certainty t1 on q and t2 on out. 1 found, 0 failed.
int32_t bn_findPrime2(bn_digit* q, int32_t n, int32_t maxBits, const bn_digit* f, int32_t flen,
                      bn_digit* out, int32_t t1, int32_t t2, bn_byteSource src, uint32_t arg);

}  // extern "C"
