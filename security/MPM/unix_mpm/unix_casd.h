// The unix module's exchanges with the local authentication daemon: the
// older host-based requests (acquire, authenticate, authenticate and
// acquire) and the session key a reply hands out.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "qz_sec.h"
#include "unix_tokens.h"

namespace unixmpm {

enum : uint32_t {
  kCasdService = 0x68626173,
  kCasdAcquire = 0x61637163,
  kCasdAuthenticate = 0x61757468,
  kCasdAuthAcquire = 0x61637161,
  kDaemonRefused = 16  // the daemon refused the credentials
};

// What a request hands over; every buffer is owned (released with
// casdRelease).
struct CasdResult {
  sec_buffer_desc creds;  // credentials for the peer
  char* identity;         // the authenticated network identity
  sec_buffer_desc skey;   // raw session key bytes
  uint32_t flags;         // the reply flag 0x1 as 0x40000000
};

// One exchange: 0 and the result; the library's or daemon's code otherwise
// (with the daemon's error current).
int casdExchange(uint32_t msgtype, uint32_t flags, const char* uname, const char* tname,
                 const unsigned char* creds, size_t ncreds, CasdResult* out);
void casdRelease(CasdResult* r);

// Installs the raw key as the context's session key (type 0x10202) in the
// security library's own form and sets the protection it offers. The raw
// bytes are consumed.
int installSessionKey(CtxToken* ctx, sec_buffer_desc* raw);

}  // namespace unixmpm
