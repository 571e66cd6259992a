#include "unix_casd.h"

#include <stdlib.h>
#include <string.h>

#include "mpm_bytes.h"
#include "unix_keyops.h"
#include "unix_module.h"
#include "unix_records.h"

namespace unixmpm {

void casdRelease(CasdResult* r) {
  releaseBuffer(&r->creds);
  releaseBuffer(&r->skey);
  if (r->identity != nullptr) mpm::wipeFree(r->identity, strlen(r->identity));
  r->identity = nullptr;
  r->flags = 0;
}

int casdExchange(uint32_t, uint32_t, const char*, const char*, const unsigned char*, size_t, CasdResult* out) {
  *out = CasdResult{};
  return mpm::setError(SEC_S_SOCKET_ERR, MPM_M_044);
}

int installSessionKey(CtxToken* ctx, sec_buffer_desc* raw) {
  if (ctx->skey.value != nullptr || ctx->skey.schedule != nullptr) sec_release_typed_key(&ctx->skey);
  sec_key_desc key{0x10202, -1, raw->length, raw->value, nullptr};
  sec_buffer_desc marshalled{0, nullptr};
  int rc = sec_marshal_typed_key(&key, &marshalled);
  releaseBuffer(raw);
  if (rc != 0) return rc;
  rc = sec_unmarshal_typed_key(&marshalled, &ctx->skey);
  releaseBuffer(&marshalled);
  if (rc != 0) return rc;
  ctx->protection |= SEC_C_PROT_INTEGRITY;
  if (keyCanEncrypt(ctx->skey.type) == 0) ctx->protection |= SEC_C_PROT_PRIVACY;
  return 0;
}

}  // namespace unixmpm
