// The cipher object: a caller-owned record that streams data of any length
// through a block function (Fyra_aes, Fyra_des) in CBC mode, holding the
// partial block between calls, with PKCS#7 padding when asked.
#pragma once

#include "FyraObject.h"

extern "C" {

enum { Fyra_CIPHER_DECRYPT = 0x01, Fyra_CIPHER_PADDED = 0x10 };

typedef int32_t (*Fyra_blockFn)(Fyra_obj key, int32_t decrypt, uint8_t* iv, const uint8_t* in,
                                uint8_t* out, int32_t length);

typedef struct Fyra_Cipher_t {
  uint8_t buf[32];    // an incomplete block (padded decryption: possibly a whole one)
  uint8_t icv[32];    // the chaining value; blockSize bytes used
  int32_t mode;       // bit 0 decrypt; bits 4-7 equal to 0x10: padded
  int32_t blockSize;
  int32_t bufFilled;
  Fyra_obj key;       // the record holds the caller's reference
  Fyra_blockFn cipher;
} Fyra_Cipher_t;

// Takes over the caller's reference to key; encrypt, padded, zero IV. 0, or
// the block function's error for a key it does not take (the record then
// refuses updates until disposed).
int32_t Fyra_cipherInit(Fyra_Cipher_t* c, Fyra_obj key, Fyra_blockFn cipher);
// A new message: the mode and blockSize bytes of IV.
void Fyra_cipherReset(Fyra_Cipher_t* c, int32_t mode, const uint8_t* iv);
// Bytes written (whole blocks) or an error; out needs room for bufFilled
// plus length, cut down to whole blocks.
int32_t Fyra_cipherUpdate(Fyra_Cipher_t* c, const uint8_t* in, int32_t length, uint8_t* out);
// Bytes written (0 to blockSize; out needs blockSize), Fyra_ERR_RANGE for
// input that did not end on a block boundary, Fyra_ERR_BAD_DATA for bad
// padding (nothing written).
int32_t Fyra_cipherFinish(Fyra_Cipher_t* c, uint8_t* out);
void Fyra_cipherDispose(Fyra_Cipher_t* c);

}  // extern "C"
