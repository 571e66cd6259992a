// What the unix module lends the identity mapping and access control
// libraries: a translator of mapping rules, and two comparisons of network
// identities for access control entries.
#pragma once

#include "qz_sec.h"
#include "unix_tokens.h"

namespace unixmpm {

// Registers the translator, its cleanup and both handlers under "unix".
void registerCallbacks();

// Maps the context's peer to a local user name (zero byte included in its
// length): 0, or 38 with "2649-049".
int mpm__get_mapid_from_idm(CtxToken* ctx, sec_buffer_desc* out);

}  // namespace unixmpm

// Kind 1: an identity against an access control entry ("*", a host, or
// user@host; host "LOCALHOST" is this node). 0 match; 31; 4; 21.
extern "C" int mpm__acl_id_expander(const char* identity, const char* entry);
// Kind 2: two identities. 0 match; 31 or another non-zero value; 4; 21.
extern "C" int mpm__acl_id_matcher(const char* first, const char* second);
