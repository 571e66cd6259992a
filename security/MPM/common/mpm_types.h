// What both mechanism modules share with the security library that loads
// them: result codes, flags, protection types and the export macro.
//
// Every entry point but mpm_init takes a 32-bit minor status first and sets
// it to 0 on entry; the unix module stores errno there when an operation on
// the peer's socket or file fails. Buffers a module returns come from the
// standard heap and are released with that module's mpm_release_buffer.
#pragma once

#include <stdint.h>

#include "qz_sec.h"

#define MPM_EXPORT extern "C" __attribute__((visibility("default")))

// Result codes.
enum {
  SEC_S_SUCCESS = 0,
  MPM_S_CONTINUE = 1,      // send the buffer produced to the peer and call again
  MPM_S_AUTH_FAILED = 2,   // authentication failed
  SEC_S_ARGS_ERR = 4,      // a missing or invalid argument
  SEC_S_TOKEN_ERR = 5,     // invalid token, wrong state, or protection not offered
  SEC_S_MEMORY_ERR = 6,    // allocation failure, or a caller's buffer too small
  SEC_S_BUFFER_ERR = 7,    // a received buffer of the wrong format
  SEC_S_SOCKET_ERR = 10,   // a socket operation failed
  SEC_S_AUTHENT_ERR = 12,  // the peer is not who it should be
  SEC_S_CREDS_ERR = 13,    // credentials missing or of the wrong kind
  SEC_S_USERDB_ERR = 15,   // user database lookup or user id change failed
  MPM_S_HOST_ERR = 16,     // host name or address cannot be obtained
  MPM_S_SVCNAME_ERR = 17,  // service name unknown to the service name map
  MPM_S_CONFIG_ERR = 21,   // configuration, node id or host name unavailable
  SEC_S_INTERNAL_ERR = 23, // internal or daemon data inconsistent
  MPM_S_EXPIRED = 24,      // security context expired
  MPM_S_SKEY_ERR = 27,     // session key missing or unexpected
  MPM_S_NO_MATCH = 31,     // no match, or an invalid network identity
  SEC_S_SIGN_ERR = 34,     // signature verification failed
  MPM_S_NOT_PERMITTED = 36,
  MPM_S_NO_MAPPING = 38,
  MPM_S_BAD_MAP_ENTRY = 39
};

// Flags of mpm_start_sec_context.
enum {
  SEC_F_MUTUAL_AUTH = 0x1,
  SEC_F_NO_RESOLVE = 0x800
};

// Protection types, also the integrity and privacy bits of the context flags.
enum : uint32_t {
  SEC_C_PROT_INTEGRITY = 0x100000,
  SEC_C_PROT_PRIVACY = 0x200000
};

// Context flags reported by mpm_get_ctx_flags.
enum : uint32_t {
  SEC_C_CTX_MUTUAL = 0x1,
  SEC_C_CTX_ESTABLISHED = 0x200
};

// Kinds of the access control identity handlers.
enum { SEC_ACL_EXPANDER = 1, SEC_ACL_MATCHER = 2 };
