// The identity of the client that sent a request, worked out by the security
// library from the client identity data the request brought.
#pragma once

#include "qz_rmf_export.h"
#include "qz_sec.h"

namespace kelvo_rmf {

// Fills in each requested string (a null address asks for nothing): the
// mechanism that authenticated the client, its network identity and the
// local identity it maps to ("" when none). A client that is not
// authenticated has the network identity "UNAUTHENT" and mapped identity "".
// The caller frees each string with free. Failure raises RMOperError naming
// the failed call; then nothing is left allocated and the outputs are
// untouched. Every service and context started is ended on every path.
QZ_RMF_EXPORT void RMGetClientIdentity(const sec_buffer_desc* pCIDB, char** ppMechName, char** ppNetId,
                                       char** ppMappedId);

}  // namespace kelvo_rmf
