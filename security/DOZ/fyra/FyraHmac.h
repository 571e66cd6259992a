// Keyed digests (RFC 2104) over MD5, SHA-1, SHA-256, SHA-384 and SHA-512.
// The HMAC object holds two digest objects that have absorbed the inner and
// outer pad blocks, so each MAC costs the message plus one short digest.
#pragma once

#include "FyraDigest.h"

extern "C" {

// Keys the HMAC object in *slot (made when the slot holds no HMAC object;
// an HMAC object already there keeps its type code) for the digest index.
// Returns the MAC length, Fyra_ERR_UNKNOWN_DIGEST or Fyra_ERR_NO_MEMORY.
int32_t Fyra_hmacInit(Fyra_obj* slot, Fyra_obj context, int32_t digest, const uint8_t* key,
                      int32_t keyLength);
// The digest update contract over the message: out null absorbs whole
// blocks (returns the block length), out given writes the MAC (returns its
// length) and leaves the object as it was.
int32_t Fyra_hmac(Fyra_obj obj, const uint8_t* data, int32_t length, uint8_t* out);

}  // extern "C"
