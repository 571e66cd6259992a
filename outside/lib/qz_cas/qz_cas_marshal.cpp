// Marshalled forms of the host-based requests and replies: big-endian words
// and length-prefixed byte strings, read with every length checked.
#include <stdlib.h>
#include <string.h>

#include <string>

#include "byte_order.h"
#include "qz_cas.h"

namespace {

void put32(std::string& out, uint32_t v) {
  char b[4];
  plat::storeBe32(b, v);
  out.append(b, 4);
}

bool putBuf(std::string& out, const sec_buffer_desc& b) {
  if (b.length < 0 || (b.length > 0 && b.value == nullptr)) return false;
  put32(out, static_cast<uint32_t>(b.length));
  if (b.length > 0) out.append(reinterpret_cast<const char*>(b.value), static_cast<size_t>(b.length));
  return true;
}

void putStr(std::string& out, const char* s) {
  const size_t n = s != nullptr ? strlen(s) : 0;
  put32(out, static_cast<uint32_t>(n));
  if (n > 0) out.append(s, n);
}

int hand(const std::string& bytes, sec_buffer_t out) {
  if (out == nullptr) return CAS_E_ARGS;
  out->length = 0;
  out->value = nullptr;
  if (bytes.size() > CAS_MAX_FRAME) return CAS_E_FORMAT;
  auto* v = static_cast<unsigned char*>(malloc(bytes.size() > 0 ? bytes.size() : 1));
  if (v == nullptr) return CAS_E_NOMEM;
  memcpy(v, bytes.data(), bytes.size());
  out->value = v;
  out->length = static_cast<int32_t>(bytes.size());
  return CAS_OK;
}

struct In {
  const unsigned char* p;
  size_t n;
  size_t at = 0;
  bool u32(uint32_t* v) {
    if (n - at < 4) return false;
    *v = plat::loadBe32(p + at);
    at += 4;
    return true;
  }
  // A new buffer (value null when empty).
  bool buf(sec_buffer_desc* b) {
    uint32_t len;
    if (!u32(&len) || len > n - at || len > CAS_MAX_FRAME) return false;
    b->length = 0;
    b->value = nullptr;
    if (len > 0) {
      b->value = static_cast<unsigned char*>(malloc(len));
      if (b->value == nullptr) return false;
      memcpy(b->value, p + at, len);
      b->length = static_cast<int32_t>(len);
    }
    at += len;
    return true;
  }
  bool str(std::string* s) {
    uint32_t len;
    if (!u32(&len) || len > n - at) return false;
    s->assign(reinterpret_cast<const char*>(p + at), len);
    at += len;
    return true;
  }
};

void freeBuf(sec_buffer_desc* b) {
  if (b->value != nullptr) {
    memset(b->value, 0, static_cast<size_t>(b->length > 0 ? b->length : 0));
    free(b->value);
  }
  b->value = nullptr;
  b->length = 0;
}

}  // namespace

extern "C" {

int hba2_marshal_request(const hba2_request_s* r, sec_buffer_t out) {
  if (r == nullptr || out == nullptr) return CAS_E_ARGS;
  std::string b;
  put32(b, r->req_magic);
  put32(b, r->req_version);
  put32(b, r->req_flags);
  if (!putBuf(b, r->req_tname) || !putBuf(b, r->req_trgyname) || !putBuf(b, r->req_ccdb)) return CAS_E_ARGS;
  return hand(b, out);
}

int hba2_unmarshal_request(const sec_buffer_desc* in, hba2_request_s* r) {
  if (in == nullptr || r == nullptr || in->length < 0 || (in->length > 0 && in->value == nullptr))
    return CAS_E_ARGS;
  memset(r, 0, sizeof *r);
  In rd{in->value, static_cast<size_t>(in->length)};
  if (!rd.u32(&r->req_magic) || !rd.u32(&r->req_version) || !rd.u32(&r->req_flags) || !rd.buf(&r->req_tname) ||
      !rd.buf(&r->req_trgyname) || !rd.buf(&r->req_ccdb) || rd.at != rd.n || r->req_magic != HBA2_REQ_MAGIC) {
    hba2_release_request(r);
    return CAS_E_FORMAT;
  }
  return CAS_OK;
}

void hba2_release_request(hba2_request_s* r) {
  if (r == nullptr) return;
  freeBuf(&r->req_tname);
  freeBuf(&r->req_trgyname);
  freeBuf(&r->req_ccdb);
}

int hba2_marshal_reply(const hba2_reply_s* r, sec_buffer_t out) {
  if (r == nullptr || out == nullptr) return CAS_E_ARGS;
  std::string b;
  put32(b, r->rep_magic);
  put32(b, r->rep_version);
  put32(b, r->rep_flags);
  put32(b, static_cast<uint32_t>(r->rep_rcode));
  put32(b, static_cast<uint32_t>(r->rep_ctxltime));
  if (!putBuf(b, r->rep_name) || !putBuf(b, r->rep_rgyname) || !putBuf(b, r->rep_skey) || !putBuf(b, r->rep_ccdb))
    return CAS_E_ARGS;
  // The error travels as its id, catalogue, set, number and rendered text.
  if (r->rep_error != nullptr) {
    put32(b, 1);
    put32(b, static_cast<uint32_t>(r->rep_error->cu_error_id));
    putStr(b, r->rep_error->cu_msg_cat);
    put32(b, static_cast<uint32_t>(r->rep_error->cu_msg_set));
    put32(b, static_cast<uint32_t>(r->rep_error->cu_msg_num));
    char* text = nullptr;
    (void)cu_get_error_message_1(r->rep_error, &text);
    putStr(b, text);
    free(text);
  } else {
    put32(b, 0);
  }
  return hand(b, out);
}

int hba2_unmarshal_reply(const sec_buffer_desc* in, hba2_reply_s* r) {
  if (in == nullptr || r == nullptr || in->length < 0 || (in->length > 0 && in->value == nullptr))
    return CAS_E_ARGS;
  memset(r, 0, sizeof *r);
  In rd{in->value, static_cast<size_t>(in->length)};
  uint32_t rcode = 0, ltime = 0, hasError = 0;
  bool ok = rd.u32(&r->rep_magic) && rd.u32(&r->rep_version) && rd.u32(&r->rep_flags) && rd.u32(&rcode) &&
            rd.u32(&ltime) && rd.buf(&r->rep_name) && rd.buf(&r->rep_rgyname) && rd.buf(&r->rep_skey) &&
            rd.buf(&r->rep_ccdb) && rd.u32(&hasError) && r->rep_magic == HBA2_REP_MAGIC;
  r->rep_rcode = static_cast<int32_t>(rcode);
  r->rep_ctxltime = static_cast<int32_t>(ltime);
  if (ok && hasError == 1) {
    uint32_t id = 0, set = 0, num = 0;
    std::string cat, text;
    ok = rd.u32(&id) && rd.str(&cat) && rd.u32(&set) && rd.u32(&num) && rd.str(&text);
    if (ok && cu_pkg_error_1(&r->rep_error, static_cast<int32_t>(id), nullptr, cat.c_str(),
                             static_cast<int32_t>(set), static_cast<int32_t>(num), "%1$s", text.c_str()) != 0)
      ok = false;
  } else if (ok && hasError != 0) {
    ok = false;
  }
  if (!ok || rd.at != rd.n) {
    hba2_release_reply(r);
    return CAS_E_FORMAT;
  }
  return CAS_OK;
}

void hba2_release_reply(hba2_reply_s* r) {
  if (r == nullptr) return;
  freeBuf(&r->rep_name);
  freeBuf(&r->rep_rgyname);
  freeBuf(&r->rep_skey);
  freeBuf(&r->rep_ccdb);
  cu_rel_error_1(r->rep_error);
  r->rep_error = nullptr;
}

}  // extern "C"
