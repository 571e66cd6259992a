#include "runtime/RMIdentity.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "errors/RMExceptions.h"

namespace kelvo_rmf {

namespace {

constexpr uint32_t kStartFlags = 0x60;
constexpr uint32_t kIdFlags = 0x42;
constexpr uint32_t kIdWithMapped = 0x10;
constexpr uint32_t kIdWithoutMapped = 0x20;
constexpr size_t kMechNameSize = 17;

// Everything one call holds; the destructor releases what is still held, in
// reverse order of acquisition, whichever way the call leaves.
struct IdentityCall {
  sec_status_desc status{};
  sec_token_t svc = nullptr;
  sec_token_t ctx = nullptr;
  char* libNet = nullptr;
  char* libMapped = nullptr;
  char* mech = nullptr;
  char* net = nullptr;
  char* mapped = nullptr;

  ~IdentityCall() {
    free(mapped);
    free(net);
    free(mech);
    if (libMapped != nullptr) sec_release_name(libMapped);
    if (libNet != nullptr) sec_release_name(libNet);
    if (ctx != nullptr) sec_end_context(&status, ctx, 0);
    if (svc != nullptr) sec_end(&status, 0, svc);
  }
};

char* copyOf(const char* s) {
  char* p = strdup(s != nullptr ? s : "");
  if (p == nullptr) throw RMOperError("RMGetClientIdentity", __LINE__, __FILE__, "strdup", errno);
  return p;
}

}  // namespace

void RMGetClientIdentity(const sec_buffer_desc* pCIDB, char** ppMechName, char** ppNetId, char** ppMappedId) {
  if (ppMechName == nullptr && ppNetId == nullptr && ppMappedId == nullptr) return;
  IdentityCall c;
  int rc = sec_start(&c.status, kStartFlags, &c.svc);
  if (rc != 0) {
    c.svc = nullptr;
    throw RMOperError("RMGetClientIdentity", __LINE__, __FILE__, "sec_start", rc);
  }
  uint32_t flags = kIdFlags | (ppMappedId != nullptr ? kIdWithMapped : kIdWithoutMapped);
  rc = sec_create_id_context(&c.status, c.svc, flags, pCIDB, &c.ctx);
  if (rc != 0) {
    c.ctx = nullptr;
    throw RMOperError("RMGetClientIdentity", __LINE__, __FILE__, "sec_create_id_context", rc);
  }
  if (ppMechName != nullptr) {
    c.mech = static_cast<char*>(calloc(1, kMechNameSize));
    if (c.mech == nullptr) throw RMOperError("RMGetClientIdentity", __LINE__, __FILE__, "malloc", errno);
    rc = sec_get_ctx_attribute(&c.status, c.ctx, SEC_C_ATTR_MECH_NAME, c.mech);
    if (rc != 0) throw RMOperError("RMGetClientIdentity", __LINE__, __FILE__, "sec_get_ctx_attribute", rc);
    c.mech[kMechNameSize - 1] = '\0';
  }
  if (ppNetId != nullptr || ppMappedId != nullptr) {
    rc = sec_get_client_identity(&c.status, c.ctx, ppNetId != nullptr ? &c.libNet : nullptr,
                                 ppMappedId != nullptr ? &c.libMapped : nullptr, 0);
    if (rc == 0) {
      if (ppNetId != nullptr) c.net = copyOf(c.libNet);
      if (ppMappedId != nullptr) c.mapped = copyOf(c.libMapped);
    } else if (rc == SEC_E_NOTAUTH) {
      if (ppNetId != nullptr) c.net = copyOf("UNAUTHENT");
      if (ppMappedId != nullptr) c.mapped = copyOf("");
    } else {
      throw RMOperError("RMGetClientIdentity", __LINE__, __FILE__, "sec_get_client_identity", rc);
    }
  }
  // Past here nothing fails: hand the strings over.
  if (ppMechName != nullptr) *ppMechName = c.mech, c.mech = nullptr;
  if (ppNetId != nullptr) *ppNetId = c.net, c.net = nullptr;
  if (ppMappedId != nullptr) *ppMappedId = c.mapped, c.mapped = nullptr;
}

}  // namespace kelvo_rmf
