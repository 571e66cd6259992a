#include "unix_casd_records.h"

#include <stdlib.h>
#include <string.h>

#include <string>

#include "mpm_bytes.h"
#include "unix_module.h"
#include "unix_records.h"

namespace unixmpm {
namespace {

void putWord(std::string* b, uint32_t v) {
  unsigned char w[4];
  mpm::putBe32(w, v);
  b->append(reinterpret_cast<char*>(w), 4);
}

void putBuf(std::string* b, const sec_buffer_desc& d) {
  const uint32_t n = d.value != nullptr && d.length > 0 ? static_cast<uint32_t>(d.length) : 0;
  putWord(b, n);
  if (n > 0) b->append(reinterpret_cast<const char*>(d.value), n);
}

bool takeBuf(mpm::Reader* r, sec_buffer_desc* d) {
  uint32_t n;
  const unsigned char* p;
  if (!r->be32(&n) || n > INT32_MAX || !r->take(n, &p)) return false;
  if (n == 0) return true;
  d->value = static_cast<unsigned char*>(malloc(n));
  if (d->value == nullptr) return false;
  memcpy(d->value, p, n);
  d->length = static_cast<int32_t>(n);
  return true;
}

bool copyText(const char* s, sec_buffer_desc* d) {
  const size_t n = strlen(s) + 1;
  d->value = static_cast<unsigned char*>(malloc(n));
  if (d->value == nullptr) return false;
  memcpy(d->value, s, n);
  d->length = static_cast<int32_t>(n);
  return true;
}

}  // namespace

int hbaMarshalRequest(const hba_request_s* req, sec_buffer_desc* out) {
  *out = sec_buffer_desc{0, nullptr};
  std::string b;
  putWord(&b, req->req_magic);
  putWord(&b, req->req_version);
  putWord(&b, req->req_flags);
  putBuf(&b, req->req_uname);
  putBuf(&b, req->req_tname);
  putBuf(&b, req->req_creds);
  if (b.size() > INT32_MAX) return mpm::setError(SEC_S_MEMORY_ERR, MPM_M_039);
  out->value = static_cast<unsigned char*>(malloc(b.size()));
  if (out->value == nullptr) return mpm::setError(SEC_S_MEMORY_ERR, MPM_M_039);
  memcpy(out->value, b.data(), b.size());
  out->length = static_cast<int32_t>(b.size());
  return 0;
}

int hbaUnmarshalRequest(const sec_buffer_desc* in, hba_request_s* req) {
  *req = hba_request_s{};
  const unsigned char* p;
  size_t n;
  if (!viewOf(in, &p, &n)) return SEC_S_BUFFER_ERR;
  mpm::Reader r(p, n);
  if (!r.be32(&req->req_magic) || !r.be32(&req->req_version) || !r.be32(&req->req_flags) ||
      !takeBuf(&r, &req->req_uname) || !takeBuf(&r, &req->req_tname) || !takeBuf(&r, &req->req_creds) ||
      r.left() != 0) {
    hbaReleaseRequest(req);
    return SEC_S_BUFFER_ERR;
  }
  return 0;
}

void hbaReleaseRequest(hba_request_s* req) {
  releaseBuffer(&req->req_uname);
  releaseBuffer(&req->req_tname);
  releaseBuffer(&req->req_creds);
}

void hbaReleaseReply(hba_reply_s* rep) {
  releaseBuffer(&rep->rep_skey.key_secret);
  releaseBuffer(&rep->rep_creds);
  releaseBuffer(&rep->rep_identity);
  if (rep->rep_error != nullptr) cu_rel_error_1(rep->rep_error);
  rep->rep_error = nullptr;
}

int mpm__create_casd_request_packet(uint32_t flags, uint32_t service, uint32_t msgtype, const unsigned char* creds,
                                    size_t ncreds, const char* uname, const char* tname, cas_xdata_s* out) {
  *out = cas_xdata_s{};
  out->header.hdr_magic = CAS_HDR_MAGIC;
  out->header.hdr_version = CAS_HDR_VERSION;
  out->header.hdr_service = service;
  out->header.hdr_msgtype = msgtype;
  hba_request_s req{};
  req.req_magic = kHbaReqMagic;
  req.req_version = kHbaReqVersion;
  req.req_flags = flags;
  req.req_creds = sec_buffer_desc{static_cast<int32_t>(ncreds), const_cast<unsigned char*>(creds)};
  int rc = 0;
  if (!copyText(uname, &req.req_uname) || !copyText(tname, &req.req_tname))
    rc = mpm::setError(SEC_S_MEMORY_ERR, MPM_M_039);
  if (rc == 0) rc = hbaMarshalRequest(&req, &out->data);
  releaseBuffer(&req.req_uname);
  releaseBuffer(&req.req_tname);
  return rc;
}

void mpm__free_casd(cas_xdata_s* x) {
  releaseBuffer(&x->data);
  *x = cas_xdata_s{};
}

}  // namespace unixmpm
