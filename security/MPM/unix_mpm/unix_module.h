// Shared internals of the unix module: its trace component, token release
// and the peer and host lookups the contexts and identities use.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "mpm_entry.h"
#include "mpm_error.h"
#include "mpm_messages.h"
#include "mpm_trace.h"
#include "mpm_types.h"
#include "unix_tokens.h"

namespace unixmpm {

// The "_SEU" component: Errors, Info, API, Buffer, SvcTkn, CtxTkn.
enum { kTrErrors = 0, kTrInfo = 1, kTrApi = 2, kTrBuffer = 3, kTrSvcTkn = 4, kTrCtxTkn = 5 };
mpm::TraceComponent& trace();

// Runs an entry point's body between entry and exit records of the API
// category.
template <class Body>
int traced(const char* routine, Body&& body) {
  trace().entry(kTrApi, routine);
  const int rc = body();
  trace().exit(kTrApi, routine, rc);
  return rc;
}

// Code 4 with "2649-036" naming the entry point ("mpm_x()").
int argsError(const char* entry);
// Code 4 with "2649-048" naming the routine, the position and the value.
int paramError(const char* routine, int position, const void* value);

// Allocates a zero-filled token; null on failure.
CtxToken* newCtx(uint32_t magic);
// Releases the PAC, the session key, the mapped and target names, zeroes and
// frees the token. Returns the key release's failure, the rest then kept.
int freeCtx(CtxToken* ctx);

// The node id as "0x%016llx": 0, or 21 with "2649-064".
int nodeIdText(char out[19]);
// The user name of uid (a new string): 0; 15 with "2649-073"; 6.
int qz__get_username(int32_t uid, char** name);
// Authenticates the peer of a UNIX-domain context by its socket: the peer's
// credentials from the kernel, agreeing with the owner of its bound path.
// Provider mode: the peer must be bound to expected. Fills the PAC user.
enum AuthMode { kProviderInitiated, kRequestorInitiated };
int mpm__auth_on_uds(uint32_t* min, CtxToken* ctx, const char* expected, AuthMode mode);
// This host's first active interface address text: 0, or non-zero when none.
int mpm__get_first_active_if(char* buf, size_t size);

}  // namespace unixmpm
