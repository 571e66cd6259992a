// Carries the older host-based requests to a daemon that serves the version
// 2 service: acquire names the target service and host; authenticate, and
// authenticate and acquire, hand over the credentials. The version 2 reply
// gives the peer's user and host separately and the session key in the
// security library's form; they are turned into the older reply's identity
// string and raw key.
#include <stdlib.h>
#include <string.h>

#include <string>

#include "unix_casd.h"
#include "unix_casd_records.h"
#include "unix_module.h"
#include "unix_records.h"

namespace unixmpm {
namespace {

bool setText(sec_buffer_desc* d, const std::string& s) {
  d->value = static_cast<unsigned char*>(malloc(s.size() + 1));
  if (d->value == nullptr) return false;
  memcpy(d->value, s.c_str(), s.size() + 1);
  d->length = static_cast<int32_t>(s.size() + 1);
  return true;
}

std::string textOf(const sec_buffer_desc& b) {
  if (b.value == nullptr || b.length <= 0) return {};
  const char* p = reinterpret_cast<const char*>(b.value);
  return std::string(p, strnlen(p, static_cast<size_t>(b.length)));
}

}  // namespace

int casdSendOlder(const cas_xdata_s* req, hba_reply_s* rep, uint32_t* hdrRcode) {
  *rep = hba_reply_s{};
  *hdrRcode = 0;
  hba_request_s old{};
  if (req->header.hdr_service != kCasdService || hbaUnmarshalRequest(&req->data, &old) != 0)
    return mpm::setError(SEC_S_INTERNAL_ERR, MPM_M_038);
  hba2_request_s v2{};
  v2.req_magic = HBA2_REQ_MAGIC;
  v2.req_version = HBA2_REQ_VERSION;
  cas_xdata_s x{};
  x.header = req->header;
  x.header.hdr_service = CAS_SVC_HBA2;
  if (req->header.hdr_msgtype == kCasdAcquire) {
    x.header.hdr_msgtype = CAS_MSG_ACQUIRE;
    v2.req_flags = old.req_flags & HBA2_REQ_MUTUAL;
    v2.req_tname = old.req_uname;
    v2.req_trgyname = old.req_tname;
  } else {
    x.header.hdr_msgtype = CAS_MSG_AUTHENTICATE;
    v2.req_ccdb = old.req_creds;
  }
  int rc = hba2_marshal_request(&v2, &x.data);
  hbaReleaseRequest(&old);
  if (rc != 0) return rc;
  cas_xdata_s back{};
  rc = cas_send_request_uds_bind(&x, &back);
  sec_release_buffer(&x.data);
  if (rc != 0 && rc != CAS_CONTINUE) return rc;
  *hdrRcode = back.header.hdr_rcode;
  hba2_reply_s r{};
  rc = hba2_unmarshal_reply(&back.data, &r);
  releaseBuffer(&back.data);
  if (rc != 0) return rc;
  rep->rep_magic = r.rep_magic;
  rep->rep_version = r.rep_version;
  rep->rep_flags = r.rep_flags;
  rep->rep_rcode = r.rep_rcode;
  rep->rep_error = r.rep_error;
  r.rep_error = nullptr;
  rep->rep_creds = r.rep_ccdb;
  r.rep_ccdb = sec_buffer_desc{0, nullptr};
  bool ok = true;
  const std::string user = textOf(r.rep_name), host = textOf(r.rep_rgyname);
  if (!user.empty()) ok = setText(&rep->rep_identity, host.empty() ? user : user + "@" + host);
  if (ok && r.rep_skey.value != nullptr && r.rep_skey.length > 0) {
    sec_key_desc k{};
    if (sec_unmarshal_typed_key(&r.rep_skey, &k) == 0 && k.value != nullptr && k.length > 0) {
      rep->rep_skey.key_type = k.type;
      rep->rep_skey.key_secret.value = static_cast<unsigned char*>(malloc(static_cast<size_t>(k.length)));
      ok = rep->rep_skey.key_secret.value != nullptr;
      if (ok) {
        memcpy(rep->rep_skey.key_secret.value, k.value, static_cast<size_t>(k.length));
        rep->rep_skey.key_secret.length = k.length;
      }
    }
    sec_release_typed_key(&k);
  }
  hba2_release_reply(&r);
  if (!ok) {
    hbaReleaseReply(rep);
    return mpm::setError(SEC_S_MEMORY_ERR, MPM_M_039);
  }
  return 0;
}

}  // namespace unixmpm
