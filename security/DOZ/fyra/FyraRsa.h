// RSA keys and block operations: the key record that forms the data of RSA
// key objects, the raw operation (public; private with or without the
// Chinese-remainder components), MGF1-SHA-1, and encryption and decryption
// of one modulus-sized block without padding, with PKCS#1 v1.5 block type 2
// or with OAEP (SHA-1, MGF1-SHA-1, empty label).
//
// Invariants of a private record: p > q, and pMont/qMont are the factor-3
// Montgomery blocks of p and q. Records are only read by the operations, so
// one key may serve several threads; padding randomness comes from the
// generator of the key's software context.
#pragma once

#include <cstdint>

#include "FyraBignum.h"
#include "FyraObject.h"

extern "C" {

enum {
  Fyra_RSA_RAW = 0x00,
  Fyra_RSA_PKCS1 = 0x20,
  Fyra_RSA_ISO9796 = 0x40,
  Fyra_RSA_OAEP = 0x60,
};

// The data of objects of types 8 (fields up to pubExp) and 9. The numbers
// follow in the same object and are reached through the pointers.
typedef struct Fyra_RsaKey {
  int32_t modBytes;     // k: every block is exactly k bytes
  int32_t modDigits;    // n
  int32_t eDigits;
  bn_digit* modulus;
  bn_digit* pubExp;
  bn_digit* privExp;    // n digits
  int32_t primeDigits;  // h; 0: no Chinese-remainder components
  bn_digit* p;          // the larger prime
  bn_digit* q;
  bn_digit* dp;
  bn_digit* dq;
  bn_digit* qinv;       // q^-1 mod p
  bn_digit* pMont;      // 2h + 1 digits, factor 3
  bn_digit* qMont;
} Fyra_RsaKey;

// Encrypts one block (the public operation after the padding of flags);
// returns k or an error. out null: k. in and out may overlap.
int32_t Fyra_rsaEncrypt(Fyra_obj key, int32_t flags, int32_t reserved, const uint8_t* in,
                        int32_t inLen, uint8_t* out);
// Decrypts one k-byte block with a private key; returns the message length
// (at out[0]) or an error. A malformed PKCS#1 v1.5 block gives 0, whatever
// its fault, after the same examination of every byte. out null: k.
int32_t Fyra_rsaDecrypt(Fyra_obj key, int32_t flags, int32_t reserved, const uint8_t* in,
                        int32_t inLen, uint8_t* out);
// The raw operation on k-byte big-endian blocks (in may be out): flags 0x01
// private, 0x02 public, 0x40 the ISO/IEC 9796-1 rule. The value must be
// below N.
void _Fyra_rsa(Fyra_obj key, int32_t flags, uint8_t* out, const uint8_t* in);
// The same, with a result: 0, Fyra_ERR_WRONG_TYPE, or Fyra_ERR_NO_RANDOMNESS
// when the system gives no bytes for blinding. Every private operation is
// blinded (the block times r^e, the result times r^-1, r random below N) and
// raises to the secret exponents with bn_montgomeryExpFixed; _Fyra_rsa
// leaves k zero bytes when it fails.
int32_t Fyra__rsa(Fyra_obj key, int32_t flags, uint8_t* out, const uint8_t* in);
// buf[0..len) ^= MGF1-SHA-1(seed, len); len at most 5120.
void _Fyra_MGF1(uint8_t* buf, int32_t len, const uint8_t* seed, int32_t seedLen);

// Components of a key as big-endian byte strings (data null: absent).
typedef struct Fyra_RsaParts {
  const uint8_t* data;
  int32_t len;
} Fyra_RsaParts;

enum { Fyra_RSA_N, Fyra_RSA_E, Fyra_RSA_D, Fyra_RSA_P, Fyra_RSA_Q, Fyra_RSA_DP, Fyra_RSA_DQ,
       Fyra_RSA_QINV, Fyra_RSA_PARTS };

// Builds an RSA key object in *slot from components: N and e give a public
// key; with d a private key, and with p, q, dp, dq and qinv as well its
// Chinese-remainder form. A key whose p is below q is stored with the primes
// (and dp, dq) swapped and qinv recomputed. Returns 0, Fyra_ERR_BAD_DATA
// (inconsistent or malformed components) or Fyra_ERR_NO_MEMORY.
int32_t Fyra__rsaNewKey(Fyra_obj* slot, Fyra_obj context, const Fyra_RsaParts parts[Fyra_RSA_PARTS]);

// Signatures. flags: the mode (Fyra_RSA_RAW, Fyra_RSA_PKCS1 with the
// DigestInfo of the digest index, Fyra_RSA_ISO9796), Fyra_RSA_HASH to digest
// the data first, and the digest index (Fyra_DIGEST_*) in the low three
// bits. Sign writes exactly k bytes with a private key and returns k (out
// null: k) or an error; verify returns 1 (valid), 0 (invalid) or an error.
enum { Fyra_RSA_HASH = 0x1000 };
int32_t Fyra_rsaSign(Fyra_obj key, int32_t flags, int32_t reserved, const uint8_t* data,
                     int32_t dataLen, uint8_t* out);
int32_t Fyra_rsaVerify(Fyra_obj key, int32_t flags, int32_t reserved, const uint8_t* data,
                       int32_t dataLen, const uint8_t* sig, int32_t sigLen);

// Key generation: a new private key of `bits` bits (even, 34 to 16384) in
// *slot, with the public exponent given as a DER INTEGER (odd, at least 3,
// at most as wide as a prime); every random bit comes from the software
// context's generator. 0, Fyra_ERR_BAD_ARGUMENT, the generator's error or
// Fyra_ERR_NO_MEMORY.
extern const uint8_t Fyra_RSA_PUB_EXP_3[3];
extern const uint8_t Fyra_RSA_PUB_EXP_FERMAT4[5];
int32_t Fyra_rsaKeyGen(Fyra_obj* slot, Fyra_obj context, int32_t bits, const uint8_t* exponentDer);

}  // extern "C"
