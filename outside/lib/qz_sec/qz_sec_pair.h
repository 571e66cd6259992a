// Key pairs for signing, one test key file per node.
//
// The stand-in has no public-key algorithm of its own: both halves of a pair
// carry the node's secret (an AES-256 key), so a signature made with the
// private half verifies with the public half and a key wrapped under the
// public half unwraps with the private half. Another node's pair never
// verifies. For tests only: whoever holds the public half can sign.
#pragma once

#include "qz_sec.h"

#ifdef __cplusplus
extern "C" {
#endif

// Loads the pair of the file at path, making the file (mode 0600, one line
// of 64 hex digits) with a fresh secret when it does not exist. Both keys
// are filled (version 1) and released by the caller with
// sec_release_typed_key. 0, SEC_E_BADARG, SEC_E_BADFORM (a damaged file, a
// link or not a regular file) or SEC_E_NOMEM.
QZ_SEC_EXPORT int sec_test_node_keypair(const char* path, sec_key_t priv, sec_key_t pub);

#ifdef __cplusplus
}
#endif
