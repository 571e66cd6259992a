#include "unix_casd.h"

#include <stdlib.h>
#include <string.h>

#include "mpm_bytes.h"
#include "qz_cu_ext.h"
#include "unix_casd_records.h"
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

int casdExchange(uint32_t msgtype, uint32_t flags, const char* uname, const char* tname, const unsigned char* creds,
                 size_t ncreds, CasdResult* out) {
  *out = CasdResult{};
  cas_xdata_s req{};
  int rc = mpm__create_casd_request_packet(flags, kCasdService, msgtype, creds, ncreds, uname, tname, &req);
  if (rc != 0) {
    mpm__free_casd(&req);
    return rc;
  }
  hba_reply_s rep{};
  uint32_t hdrRcode = 0;
  rc = casdSendOlder(&req, &rep, &hdrRcode);
  mpm__free_casd(&req);
  if (rc != 0) return rc;
  if (hdrRcode != 0) {
    hbaReleaseReply(&rep);
    return mpm::setError(SEC_S_INTERNAL_ERR, MPM_M_038);
  }
  if (rep.rep_rcode != 0) {
    if (rep.rep_error != nullptr) (void)cu_pset_error_1(rep.rep_error);
    rc = rep.rep_rcode;
    hbaReleaseReply(&rep);
    return rc;
  }
  // The identity must be a zero-terminated string inside its buffer.
  const sec_buffer_desc& id = rep.rep_identity;
  if (id.value != nullptr && id.length > 0) {
    if (memchr(id.value, '\0', static_cast<size_t>(id.length)) == nullptr) {
      hbaReleaseReply(&rep);
      return mpm::setError(SEC_S_INTERNAL_ERR, MPM_M_057);
    }
    out->identity = strdup(reinterpret_cast<const char*>(id.value));
    if (out->identity == nullptr) {
      hbaReleaseReply(&rep);
      return mpm::setError(SEC_S_MEMORY_ERR, MPM_M_039);
    }
  }
  out->creds = rep.rep_creds;
  rep.rep_creds = sec_buffer_desc{0, nullptr};
  out->skey = rep.rep_skey.key_secret;
  rep.rep_skey.key_secret = sec_buffer_desc{0, nullptr};
  out->flags = (rep.rep_flags & 0x1) != 0 ? 0x40000000 : 0;
  hbaReleaseReply(&rep);
  return 0;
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
