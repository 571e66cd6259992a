// Key format library stand-in (libqzmss_pkcs.so): the security family's
// legacy RSA key forms turned into standard encodings.
//
// Legacy public key: 0x12, the modulus bit count (16 bits, big-endian), the
// modulus (k bytes), the public exponent (16 bits, big-endian; 0 stands for
// 65537). Legacy private key: 0x11, the bit count, p and q (k/2 bytes each,
// p the larger), the private exponent d (k bytes); its public exponent is
// 65537. k is (bit count + 7) / 8, so the forms are 5 + k and 3 + 2k bytes.
#pragma once

#include <stdint.h>

#include "qz_sec.h"

#define QZMSS_PKCS_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

// Fill out with a newly allocated SubjectPublicKeyInfo or PKCS#8 encoding
// (released with free): 0, 4 (null argument), 6 (memory) or 27 (not a
// well-formed legacy key of that kind).
QZMSS_PKCS_EXPORT int sec__generate_pub_spki(const unsigned char* legacy, int32_t length,
                                             sec_buffer_t out);
QZMSS_PKCS_EXPORT int sec__generate_prv_crpld(const unsigned char* legacy, int32_t length,
                                              sec_buffer_t out);

#ifdef __cplusplus
}
#endif
