// Diffie-Hellman over the discrete-logarithm record of FyraDsa.h: generated
// parameters (the fast DSA search) or three fixed safe-prime groups with
// g = 7, key pairs, and the agreement.
#pragma once

#include "FyraDsa.h"

extern "C" {

// Fixed groups: p = 2^512 - 38117, 2^1024 - 1093337, 2^2048 - 1942289.
enum { Fyra_DH_GROUP_512 = -1, Fyra_DH_GROUP_1024 = -2, Fyra_DH_GROUP_2048 = -3 };

// Writes exactly pBytes bytes to out: the shared value peer^x mod p (key of
// type 17), or with peer null the key's own public value (types 16 and 17).
// Returns pBytes, Fyra_ERR_WRONG_TYPE, Fyra_ERR_BAD_ARGUMENT (peer longer
// than p) or Fyra_ERR_BAD_DATA (a peer value of 0, 1, or p - 1 and above).
int32_t Fyra_dh(Fyra_obj key, const uint8_t* peer, int32_t peerLen, uint8_t* out);
// Parameters (type 15) of bits bits, or a fixed group for bits -1, -2, -3.
int32_t Fyra_dhParamGen(Fyra_obj* slot, Fyra_obj context, int32_t bits);
// A key pair (type 17) from params, or with params 0 from new parameters of
// bits bits or from a fixed group (bits -1, -2, -3).
int32_t Fyra_dhKeyGen(Fyra_obj* slot, Fyra_obj context, Fyra_obj params, int32_t bits);

}  // extern "C"

// A fixed-group object of type 15 (parameters) or 17 (key pair).
int32_t dhFixedGroup(Fyra_obj* slot, Fyra_obj context, int32_t type, int32_t selector);
// The width of a DH private key's x in digits: the room the record gives it
// up to the next field (5 in generated keys, pDigits in imported ones); 0
// without x.
int32_t dhPrivateDigits(Fyra_obj key);
