// AES (Rijndael with 16-, 24- and 32-byte blocks and keys): the key object
// and the block function over whole blocks in ECB or CBC mode.
//
// Block function contract (shared with Fyra_des): decrypt flag 0 encrypts,
// any other value decrypts; the length is a multiple of the block length (0
// allowed); a null IV selects ECB, otherwise CBC with the chaining value at
// the IV, which ends holding the last ciphertext block; a null output writes
// nothing but still carries the chain; output may equal input.
#pragma once

#include "FyraObject.h"

extern "C" {

// Creates an AES key object in *slot: 0, Fyra_ERR_BAD_ARGUMENT (key or block
// length not 16, 24 or 32, reserved not 0) or Fyra_ERR_NO_MEMORY.
int32_t Fyra_aesKey(Fyra_obj* slot, Fyra_obj context, int32_t reserved, const uint8_t* key,
                    int32_t keyLen, int32_t blockLen);
// Runs the key over length bytes: the block length, or Fyra_ERR_BAD_ARGUMENT
// for another object type or a length that is not whole blocks.
int32_t Fyra_aes(Fyra_obj key, int32_t decrypt, uint8_t* iv, const uint8_t* in, uint8_t* out,
                 int32_t length);

}  // extern "C"
