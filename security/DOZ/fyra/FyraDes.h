// DES and triple DES (two or three keys, encrypt-decrypt-encrypt with outer
// CBC): the key object and the block function over whole 8-byte blocks, under
// the block function contract of Fyra_aes.
#pragma once

#include "FyraObject.h"

extern "C" {

// Creates a DES key object of length/8 keys in *slot: 0,
// Fyra_ERR_BAD_ARGUMENT (length not 8, 16 or 24) or Fyra_ERR_NO_MEMORY.
// Parity bits are not read.
int32_t Fyra_desKey(Fyra_obj* slot, Fyra_obj context, int32_t reserved, const uint8_t* key,
                    int32_t keyLen);
// Runs the key over length bytes: 8, or Fyra_ERR_BAD_ARGUMENT for another
// object type or a length that is not whole blocks.
int32_t Fyra_des(Fyra_obj key, int32_t decrypt, uint8_t* iv, const uint8_t* in, uint8_t* out,
                 int32_t length);

}  // extern "C"
