// Multi-precision arithmetic over caller-supplied arrays of 32-bit digits,
// least significant digit first, with a separate digit count and no sign.
//
// No function allocates heap memory or keeps state between calls; working
// storage is on the stack, sized from the lengths. Arguments are not checked:
// lengths >= 1 where an operation reads digits, m >= n for the two-length
// forms, a non-zero top divisor digit, shift counts 1 to 31, even lengths for
// Karatsuba and an odd modulus for Montgomery products are the caller's to
// keep. Unless noted, a result may be the same array as the first operand.
#pragma once

#include <cstdint>

extern "C" {

typedef uint32_t bn_digit;

void bn_clear(bn_digit* r, int32_t n);
// Copies n digits, most significant first.
void bn_copy(bn_digit* r, const bn_digit* a, int32_t n);
// Copies n digits; correct for overlapping arrays in either direction.
void bn_move(bn_digit* r, const bn_digit* a, int32_t n);
// The digit count without leading zero digits (0 for zero).
int32_t bn_trimDigits(const bn_digit* a, int32_t n);
// -1, 0 or +1 as a is below, equal to or above b (both n digits).
int32_t bn_cmp(const bn_digit* a, const bn_digit* b, int32_t n);

// Sums and differences over n digits; the carry or borrow (0 or 1).
bn_digit bn_add_1(bn_digit* r, const bn_digit* a, int32_t n, bn_digit k);
bn_digit bn_sub_1(bn_digit* r, const bn_digit* a, int32_t n, bn_digit k);
bn_digit bn_add_n(bn_digit* r, const bn_digit* a, const bn_digit* b, int32_t n);
bn_digit bn_sub_n(bn_digit* r, const bn_digit* a, const bn_digit* b, int32_t n);
// r (m digits) = a (m digits) +/- b (n digits), n <= m.
bn_digit bn_add_nm(bn_digit* r, const bn_digit* a, int32_t m, const bn_digit* b, int32_t n);
bn_digit bn_sub_nm(bn_digit* r, const bn_digit* a, int32_t m, const bn_digit* b, int32_t n);
// r[0..n) +/-= a[0..n) * k; the carry (borrow) digit that belongs at r[n].
bn_digit bn_addmul_1(bn_digit* r, const bn_digit* a, int32_t n, bn_digit k);
bn_digit bn_submul_1(bn_digit* r, const bn_digit* a, int32_t n, bn_digit k);

// Products; r must not overlap the operands.
void bn_mul_nm(bn_digit* r, const bn_digit* a, int32_t m, const bn_digit* b, int32_t n);
void bn_mul_n(bn_digit* r, const bn_digit* a, const bn_digit* b, int32_t n);
void bn_sqr_n(bn_digit* r, const bn_digit* a, int32_t n);
// Karatsuba forms of the two above; n even.
void bn_karatsuba_mul_n(bn_digit* r, const bn_digit* a, const bn_digit* b, int32_t n);
void bn_karatsuba_sqr_n(bn_digit* r, const bn_digit* a, int32_t n);

// q[0..m-n] = a / d, r[0..n) = a mod d; m >= n >= 1, d[n-1] != 0. q and r
// may share storage with a or d but not with each other; either may be null
// when not wanted.
void bn_div_qr(bn_digit* q, bn_digit* r, const bn_digit* a, int32_t m, const bn_digit* d,
               int32_t n);
// a mod k, k non-zero.
bn_digit bn_mod_1(const bn_digit* a, int32_t n, bn_digit k);
// Shifts by 1 <= s <= 31 within n digits; the bits shifted out (left: at the
// bottom of the result digit; right: left-aligned).
bn_digit bn_lshift(bn_digit* r, const bn_digit* a, int32_t n, int32_t s);
bn_digit bn_rshift(bn_digit* r, const bn_digit* a, int32_t n, int32_t s);
void bn_putBit(bn_digit* a, int32_t i, int32_t v);
int32_t bn_bitLen(const bn_digit* a, int32_t n);
int32_t bn_byteLen(const bn_digit* a, int32_t n);

// Big-endian bytes to digits: the digits used, or -1 (r untouched) when the
// value needs more than rlen digits; r[used..rlen) is cleared.
int32_t bn_readData(bn_digit* r, int32_t rlen, const uint8_t* data, int32_t len);
// Digits to big-endian bytes. outlen > 0: exactly outlen bytes at out
// (null, nothing written, when too narrow). outlen 0: the minimal DER INTEGER
// content ending just before out; the address of its first byte.
uint8_t* bn_writeData(uint8_t* out, int32_t outlen, const bn_digit* a, int32_t alen);

// Montgomery product a*b/R mod N into out[n..2n); out has 2n digits with the
// low half zero on entry and again on return; out overlaps nothing.
void bn_montgomeryMult(bn_digit* out, const bn_digit* a, const bn_digit* b, const bn_digit* N,
                       int32_t n, bn_digit nprime);
void bn_montgomeryMult_C(bn_digit* out, const bn_digit* a, const bn_digit* b, const bn_digit* N,
                         int32_t n, bn_digit nprime);
// The same product whose branches and memory reads do not depend on the
// values (the final subtraction is always formed and kept or dropped by a
// mask): for the products of secret exponentiations.
void bn_montgomeryMultFixed(bn_digit* out, const bn_digit* a, const bn_digit* b,
                            const bn_digit* N, int32_t n, bn_digit nprime);
// Montgomery reduction of the 2n-digit t in place; the result in t[n..2n).
void bn_montgomeryMod(bn_digit* t, const bn_digit* N, int32_t n, bn_digit nprime);

// The processor feature word (CPUID leaf 1, EDX) that picks the Montgomery
// product's inner loop. Tests install a source; null restores CPUID.
void Fyra__setCpuFeatureSource(uint32_t (*edx)(void));

}  // extern "C"
