// The exchange with the local authentication daemon: building a request,
// sending it and handing over what the reply carries.
#include <stdlib.h>
#include <string.h>

#include <string>

#include "hba2_int.h"
#include "mpm_bytes.h"
#include "qz_cas.h"
#include "qz_cu_ext.h"

namespace hba2 {

namespace {

// Turns one establishment step into a daemon round trip. A request record is filled with borrowed
// pointers, marshalled and sent, and the reply is unmarshalled into a record whose buffers are
// moved to the caller's result. Request and reply bytes are wiped as soon as they have served,
// because they can carry credentials or a session key. The caller owns the result and must release
// it.
sec_buffer_desc textBuffer(const char* s) {
  return sec_buffer_desc{static_cast<int32_t>(strlen(s) + 1), reinterpret_cast<unsigned char*>(const_cast<char*>(s))};
}

void wipeBuffer(sec_buffer_desc* b) {
  // A negative length is taken as zero, since the cast would otherwise turn it into a huge size.
  if (b->value != nullptr) mpm::wipeFree(b->value, static_cast<size_t>(b->length > 0 ? b->length : 0));
  b->value = nullptr;
  b->length = 0;
}

// hba2_mpm__get_qzcasd_req: the header and the marshalled request record.
int buildRequest(uint32_t flags, uint32_t service, uint32_t msgtype, const sec_buffer_desc* ccdb, const char* tname,
                 const char* trgyname, cas_xdata_s* req) {
  static const char* const routine = "hba2_mpm__get_qzcasd_req";
  // The number after the routine name is the position of the refused parameter: service is 2, req
  // is 7.
  if (service != CAS_SVC_HBA2) return err(SEC_S_INTERNAL_ERR, MPM_M_027, kName, routine, 2, service);
  if (msgtype != CAS_MSG_ACQUIRE && msgtype != CAS_MSG_AUTHENTICATE)
    return err(SEC_S_INTERNAL_ERR, MPM_M_027, kName, routine, 3, msgtype);
  // Acquiring starts from nothing, so only authentication must bring a block.
  if (msgtype == CAS_MSG_AUTHENTICATE && ccdb == nullptr)
    return err(SEC_S_INTERNAL_ERR, MPM_M_027, kName, routine, 4, 0u);
  if (tname == nullptr || tname[0] == '\0') return err(SEC_S_INTERNAL_ERR, MPM_M_027, kName, routine, 5, 0u);
  if (trgyname == nullptr || trgyname[0] == '\0') return err(SEC_S_INTERNAL_ERR, MPM_M_027, kName, routine, 6, 0u);
  if (req == nullptr) return err(SEC_S_INTERNAL_ERR, MPM_M_027, kName, routine, 7, 0u);
  memset(req, 0, sizeof *req);
  req->header = cas_header_s{CAS_HDR_MAGIC, CAS_HDR_VERSION, service, msgtype, 0, 0, 0, 0};
  hba2_request_s r{};
  r.req_magic = HBA2_REQ_MAGIC;
  r.req_version = HBA2_REQ_VERSION;
  if (flags & SEC_F_MUTUAL_AUTH) r.req_flags |= HBA2_REQ_MUTUAL;
  if (flags & 0x400) r.req_flags |= HBA2_REQ_F400;
  if (flags & SEC_F_NO_RESOLVE) r.req_flags |= HBA2_REQ_NO_RESOLVE;
  // These buffers point at the caller's strings and the block is borrowed too, so the record is
  // never released here.
  r.req_tname = textBuffer(tname);
  r.req_trgyname = textBuffer(trgyname);
  if (ccdb != nullptr) r.req_ccdb = *ccdb;
  const int rc = hba2_marshal_request(&r, &req->data);
  if (rc != 0) mpm::traceCurrentError(&trace, "hba2_marshal_request");
  return rc;
}

}  // namespace

void DaemonResult::release() {
  // The identity is a C string without a stored length, so it is measured before it is wiped.
  // Clearing every pointer makes a second release harmless.
  if (identity != nullptr) mpm::wipeFree(identity, strlen(identity));
  identity = nullptr;
  wipeBuffer(&skey);
  wipeBuffer(&ccdb);
  lifetime = 0;
}

// hba2_mpm_req_qzcasd_svc.
int requestDaemon(uint32_t flags, uint32_t msgtype, const sec_buffer_desc* ccdb, const char* tname,
                  const char* trgyname, DaemonResult* out) {
  cas_xdata_s req{};
  int rc = buildRequest(flags, CAS_SVC_HBA2, msgtype, ccdb, tname, trgyname, &req);
  if (rc != 0) return rc;
  cas_xdata_s rep{};
  const int sent = cas_send_request_uds_bind(&req, &rep);
  wipeBuffer(&req.data);
  // Both 0 and 1 come with a reply to read; 1 tells the callers that a further exchange is needed.
  if (sent != 0 && sent != 1) {
    mpm::traceCurrentError(&trace, "cas_send_request_uds_bind");
    wipeBuffer(&rep.data);
    return sent;
  }
  hba2_reply_s r{};
  rc = hba2_unmarshal_reply(&rep.data, &r);
  wipeBuffer(&rep.data);
  if (rc != 0 && rc != 1) {
    mpm::traceCurrentError(&trace, "hba2_unmarshal_reply");
    return err(SEC_S_INTERNAL_ERR, MPM_M_086, kName);
  }
  if (r.rep_rcode != 0) {
    // The daemon's own error becomes the current one, so the caller sees the cause from the other
    // side.
    if (r.rep_error != nullptr) (void)cu_pset_error_1(r.rep_error);
    mpm::traceCurrentError(&trace, "qzcasd");
    // The code is copied out first because the reply is released before returning.
    const int code = r.rep_rcode;
    hba2_release_reply(&r);
    return code;
  }
  auto text = [](const sec_buffer_desc& b) {
    // A name ends at its zero byte or at the end of its buffer.
    if (b.value == nullptr || b.length <= 0) return std::string();
    const size_t n = strnlen(reinterpret_cast<const char*>(b.value), static_cast<size_t>(b.length));
    return std::string(reinterpret_cast<const char*>(b.value), n);
  };
  if (out != nullptr) {
    const std::string name = text(r.rep_name), rgy = text(r.rep_rgyname);
    // An identity needs both parts. With either one empty it stays null, and the caller decides
    // whether that matters.
    if (!name.empty() && !rgy.empty()) {
      out->identity = strdup((name + "@" + rgy).c_str());
      if (out->identity == nullptr) {
        hba2_release_reply(&r);
        // Two extra bytes stand for the at sign and the zero byte: ab and h need 5.
        return memError("hba2_mpm_req_qzcasd_svc", name.size() + rgy.size() + 2);
      }
    }
    if (r.rep_ccdb.length > 0 && r.rep_ccdb.value != nullptr) {
      out->ccdb = r.rep_ccdb;
      // Emptying the field hands the buffer over; releasing the reply would otherwise free what
      // the result now holds.
      r.rep_ccdb = sec_buffer_desc{};
    }
    if (r.rep_skey.length > 0 && r.rep_skey.value != nullptr) {
      out->skey = r.rep_skey;
      r.rep_skey = sec_buffer_desc{};
    }
    out->lifetime = r.rep_ctxltime;
  }
  hba2_release_reply(&r);
  return sent;
}

}  // namespace hba2
