// qzcasd stand-in: request handling of the host-based authentication daemon.
//
//   qzcasd --genkey DIR   writes a new host key pair (host.key, host.pub)
//   qzcasd DIR            serves requests on DIR/qzcasd.sock until SIGTERM
//
// DIR/qzcasd.conf: "host NAME" (this node's host name), "lifetime SECONDS"
// (-1 unlimited; 3600 by default), "offset SECONDS" (added to the clock).
// DIR/trusted: lines "NAME PUBFILE", the hosts whose credentials are
// accepted and for which credentials are issued, with their public keys.
// DIR/refuse, read on every request: "acquire CODE" or "authenticate CODE"
// refuses those requests with CODE; "continue" marks authenticate replies
// as needing another round.
//
// A credential block is signed by the issuing host (RSA, SHA-256) and
// carries the client's identity, the target, the times, a nonce and a fresh
// session key wrapped for the target's public key. Authenticating checks
// issuer, signature, target, expiry and that the nonce was not seen before.
#include <errno.h>
#include <pwd.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "FyraDigest.h"
#include "byte_order.h"
#include "FyraKeys.h"
#include "FyraObject.h"
#include "FyraRng.h"
#include "FyraRsa.h"
#include "qz_cas.h"
#include "qz_sec.h"
#include "casd_core.h"

namespace casd {

namespace {


using Bytes = std::string;


enum : uint8_t { kBlockInitiator = 1, kBlockResponse = 2 };
constexpr int kNonce = 16;

struct Block {
  uint8_t kind = 0;
  std::string issuer, client, tname, thost;
  int64_t expiry = 0;
  int32_t lifetime = 0;
  uint32_t flags = 0;
  Bytes nonce, wrapped;
  size_t signedLength = 0;  // bytes covered by the signature
  Bytes signature;
};



std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return s;
}

bool readFile(const std::string& path, Bytes* out) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  std::ostringstream s;
  s << f.rdbuf();
  *out = s.str();
  return true;
}

bool writeFile(const std::string& path, const Bytes& b) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(b.data(), static_cast<std::streamsize>(b.size()));
  return static_cast<bool>(f);
}

bool exportKey(Fyra_obj key, int32_t fmt, Bytes* out) {
  std::vector<uint8_t> buf(8192);
  const int32_t n = Fyra_exportKey(key, fmt, buf.data(), static_cast<int32_t>(buf.size()));
  if (n <= 0) return false;
  out->assign(reinterpret_cast<char*>(buf.data()), static_cast<size_t>(n));
  return true;
}

Fyra_obj importKey(Fyra_obj ctx, int32_t fmt, Bytes der) {
  Fyra_obj k = 0;
  if (Fyra_importKey(&k, ctx, fmt, reinterpret_cast<uint8_t*>(der.data()), static_cast<int32_t>(der.size())) != 0)
    return 0;
  return k;
}

int makeKeys(const std::string& dir) {
  Fyra_obj ctx = 0, key = 0;
  if (Fyra_getDefaultContext(&ctx) != 0 || Fyra_rsaKeyGen(&key, ctx, 1024, Fyra_RSA_PUB_EXP_FERMAT4) != 0) {
    fprintf(stderr, "qzcasd: key generation failed\n");
    return 1;
  }
  Bytes priv, pub;
  const bool ok = exportKey(key, Fyra_KEYFMT_PKCS8, &priv) && exportKey(key, Fyra_KEYFMT_SPKI, &pub) &&
                  writeFile(dir + "/host.key", priv) && writeFile(dir + "/host.pub", pub);
  Fyra_dispose(&key);
  Fyra_dispose(&ctx);
  if (!ok) {
    fprintf(stderr, "qzcasd: cannot write the key pair\n");
    return 1;
  }
  chmod((dir + "/host.key").c_str(), 0600);
  return 0;
}

int64_t now(const Daemon& d) { return static_cast<int64_t>(time(nullptr)) + d.offset; }

void put32(Bytes& b, uint32_t v) {
  char w[4];
  plat::storeBe32(w, v);
  b.append(w, 4);
}
void put64(Bytes& b, uint64_t v) {
  put32(b, static_cast<uint32_t>(v >> 32));
  put32(b, static_cast<uint32_t>(v));
}
void putStr(Bytes& b, const std::string& s) {
  put32(b, static_cast<uint32_t>(s.size()));
  b += s;
}

struct Rd {
  const Bytes& b;
  size_t at = 0;
  bool u8(uint8_t* v) {
    if (b.size() - at < 1) return false;
    *v = static_cast<uint8_t>(b[at++]);
    return true;
  }
  bool u32(uint32_t* v) {
    if (b.size() - at < 4) return false;
    *v = 0;
    for (int i = 0; i < 4; ++i) *v = (*v << 8) | static_cast<uint8_t>(b[at++]);
    return true;
  }
  bool u64(uint64_t* v) {
    uint32_t hi, lo;
    if (!u32(&hi) || !u32(&lo)) return false;
    *v = (uint64_t{hi} << 32) | lo;
    return true;
  }
  bool str(std::string* s) {
    uint32_t n;
    if (!u32(&n) || n > b.size() - at) return false;
    s->assign(b, at, n);
    at += n;
    return true;
  }
};

Bytes encodeUnsigned(const Block& k) {
  Bytes b;
  b.push_back(static_cast<char>(2));  // format version
  b.push_back(static_cast<char>(k.kind));
  putStr(b, k.issuer);
  putStr(b, k.client);
  putStr(b, k.tname);
  putStr(b, k.thost);
  put64(b, static_cast<uint64_t>(k.expiry));
  put32(b, static_cast<uint32_t>(k.lifetime));
  put32(b, k.flags);
  putStr(b, k.nonce);
  putStr(b, k.wrapped);
  return b;
}

bool decode(const Bytes& b, Block* k) {
  Rd r{b};
  uint8_t version = 0;
  uint64_t expiry = 0;
  uint32_t lifetime = 0;
  if (!r.u8(&version) || version != 2 || !r.u8(&k->kind) || !r.str(&k->issuer) || !r.str(&k->client) ||
      !r.str(&k->tname) || !r.str(&k->thost) || !r.u64(&expiry) || !r.u32(&lifetime) || !r.u32(&k->flags) ||
      !r.str(&k->nonce) || !r.str(&k->wrapped))
    return false;
  k->expiry = static_cast<int64_t>(expiry);
  k->lifetime = static_cast<int32_t>(lifetime);
  k->signedLength = r.at;
  if (!r.str(&k->signature) || r.at != b.size()) return false;
  return k->nonce.size() == kNonce;
}

constexpr int32_t kSignFlags = int32_t{Fyra_RSA_PKCS1} | int32_t{Fyra_RSA_HASH} | int32_t{Fyra_DIGEST_SHA256};

bool sign(Daemon& d, const Bytes& data, Bytes* sig) {
  const int32_t k = Fyra_rsaSign(d.key, kSignFlags, 0, nullptr, 0, nullptr);
  if (k <= 0) return false;
  sig->assign(static_cast<size_t>(k), '\0');
  return Fyra_rsaSign(d.key, kSignFlags, 0, reinterpret_cast<const uint8_t*>(data.data()),
                      static_cast<int32_t>(data.size()), reinterpret_cast<uint8_t*>(sig->data())) == k;
}

bool randomBytes(Daemon&, Bytes* out, size_t n) {
  out->assign(n, '\0');
  FILE* f = fopen("/dev/urandom", "rbe");
  if (f == nullptr) return false;
  const bool ok = fread(out->data(), 1, n, f) == n;
  fclose(f);
  return ok;
}

bool wrapKey(Fyra_obj pub, const Bytes& key, Bytes* out) {
  const int32_t k = Fyra_rsaEncrypt(pub, Fyra_RSA_OAEP, 0, nullptr, 0, nullptr);
  if (k <= 0) return false;
  out->assign(static_cast<size_t>(k), '\0');
  return Fyra_rsaEncrypt(pub, Fyra_RSA_OAEP, 0, reinterpret_cast<const uint8_t*>(key.data()),
                         static_cast<int32_t>(key.size()), reinterpret_cast<uint8_t*>(out->data())) == k;
}

bool unwrapKey(Daemon& d, const Bytes& wrapped, Bytes* key) {
  std::vector<uint8_t> out(wrapped.size() + 1);
  const int32_t n = Fyra_rsaDecrypt(d.key, Fyra_RSA_OAEP, 0, reinterpret_cast<const uint8_t*>(wrapped.data()),
                                    static_cast<int32_t>(wrapped.size()), out.data());
  if (n <= 0) return false;
  key->assign(reinterpret_cast<char*>(out.data()), static_cast<size_t>(n));
  return true;
}

bool issue(Daemon& d, Block& k, Fyra_obj targetPub, const Bytes& sessionKey, Bytes* out) {
  if (!randomBytes(d, &k.nonce, kNonce) || !wrapKey(targetPub, sessionKey, &k.wrapped)) return false;
  Bytes body = encodeUnsigned(k), sig;
  if (!sign(d, body, &sig)) return false;
  putStr(body, sig);
  *out = body;
  return true;
}

Fyra_obj trustedKey(const Daemon& d, const std::string& host) {
  auto it = d.trusted.find(lower(host));
  return it == d.trusted.end() ? 0 : it->second;
}

std::string text(const sec_buffer_desc& b) {
  if (b.value == nullptr || b.length <= 0) return {};
  std::string s(reinterpret_cast<const char*>(b.value), static_cast<size_t>(b.length));
  while (!s.empty() && s.back() == '\0') s.pop_back();
  return s;
}

void setBuf(sec_buffer_desc* b, const Bytes& s) {
  b->length = static_cast<int32_t>(s.size());
  b->value = static_cast<unsigned char*>(malloc(s.size() + 1));
  if (b->value != nullptr) memcpy(b->value, s.data(), s.size());
}

// A name with its zero byte.
void setText(sec_buffer_desc* b, const std::string& s) { setBuf(b, Bytes(s.c_str(), s.size() + 1)); }

void refuse(hba2_reply_s* rep, int code, const char* why) {
  rep->rep_rcode = code;
  cu_pkg_error_1(&rep->rep_error, code, nullptr, "qzcas.cat", 1, 10, "qzcasd: %1$s\n", why);
}

// The refusal asked for by DIR/refuse for this kind of request, or 0;
// *cont is set when "continue" is asked.
int refusal(const Daemon& d, const char* kind, bool* cont) {
  *cont = false;
  std::ifstream f(d.dir + "/refuse");
  std::string word;
  int code = 0;
  while (f >> word) {
    if (word == "continue") {
      *cont = true;
    } else {
      int c = 0;
      if (!(f >> c)) break;
      if (word == kind) code = c;
    }
  }
  return code;
}


void acquire(Daemon& d, const hba2_request_s& req, const std::string& client, hba2_reply_s* rep) {
  const std::string tname = text(req.req_tname), thost = text(req.req_trgyname);
  Fyra_obj pub = trustedKey(d, thost);
  if (tname.empty() || thost.empty()) return refuse(rep, 16, "incomplete request");
  if (pub == 0) return refuse(rep, 16, "the target host is not trusted");
  sec_key_desc sk{};
  sec_buffer_desc m{};
  if (sec_generate_sym_key2(SEC_C_KEYTYPE_AES256_MD5, &sk) != 0 || sec_marshal_typed_key(&sk, &m) != 0) {
    sec_release_typed_key(&sk);
    return refuse(rep, 23, "no session key");
  }
  const Bytes sessionKey(reinterpret_cast<char*>(m.value), static_cast<size_t>(m.length));
  sec_release_buffer(&m);
  sec_release_typed_key(&sk);
  Block k;
  k.kind = kBlockInitiator;
  k.issuer = d.host;
  k.client = client;
  k.tname = tname;
  k.thost = thost;
  k.lifetime = d.lifetime;
  k.expiry = d.lifetime < 0 ? INT64_MAX : now(d) + d.lifetime;
  k.flags = req.req_flags;
  Bytes out;
  if (!issue(d, k, pub, sessionKey, &out)) return refuse(rep, 23, "cannot issue credentials");
  setBuf(&rep->rep_ccdb, out);
  rep->rep_ctxltime = d.lifetime;
}

void authenticate(Daemon& d, const hba2_request_s& req, hba2_reply_s* rep) {
  Bytes ccdb;
  if (req.req_ccdb.value != nullptr && req.req_ccdb.length > 0)
    ccdb.assign(reinterpret_cast<char*>(req.req_ccdb.value), static_cast<size_t>(req.req_ccdb.length));
  // Mechanisms send the block followed by a zero byte; the block itself
  // may end in one too.
  Block k;
  bool ok = false;
  if (!ccdb.empty() && ccdb.back() == '\0') {
    ccdb.pop_back();
    ok = decode(ccdb, &k);
    if (!ok) {
      ccdb.push_back('\0');
      k = Block{};
    }
  }
  if (!ok && !decode(ccdb, &k)) return refuse(rep, 16, "malformed credentials");
  Fyra_obj issuerPub = trustedKey(d, k.issuer);
  if (issuerPub == 0) return refuse(rep, 16, "credentials of an untrusted host");
  if (Fyra_rsaVerify(issuerPub, kSignFlags, 0, reinterpret_cast<const uint8_t*>(ccdb.data()),
                     static_cast<int32_t>(k.signedLength), reinterpret_cast<const uint8_t*>(k.signature.data()),
                     static_cast<int32_t>(k.signature.size())) != 1)
    return refuse(rep, 16, "the signature of the credentials does not verify");
  if (lower(k.thost) != lower(d.host)) return refuse(rep, 16, "credentials for another host");
  const int64_t t = now(d);
  if (k.expiry <= t) return refuse(rep, 16, "expired credentials");
  for (auto it = d.seen.begin(); it != d.seen.end();) it = it->second <= t ? d.seen.erase(it) : std::next(it);
  if (d.seen.count(k.nonce) != 0) return refuse(rep, 16, "replayed credentials");
  Bytes sessionKey;
  if (!unwrapKey(d, k.wrapped, &sessionKey)) return refuse(rep, 16, "the session key does not unwrap");
  d.seen[k.nonce] = k.expiry;
  setText(&rep->rep_name, k.client);
  setText(&rep->rep_rgyname, k.issuer);
  setBuf(&rep->rep_skey, sessionKey);
  const int64_t left = k.expiry - t;
  rep->rep_ctxltime = k.expiry == INT64_MAX ? -1 : static_cast<int32_t>(left > INT32_MAX ? INT32_MAX : left);
  if (k.kind == kBlockInitiator) {
    Block back;
    back.kind = kBlockResponse;
    back.issuer = d.host;
    back.client = k.tname;
    back.tname = k.client;
    back.thost = k.issuer;
    back.expiry = k.expiry;
    back.lifetime = k.lifetime;
    back.flags = k.flags;
    Bytes out;
    if (!issue(d, back, issuerPub, sessionKey, &out)) return refuse(rep, 23, "cannot answer the credentials");
    setBuf(&rep->rep_ccdb, out);
  }
}

}  // namespace

int genkey(const std::string& dir) { return makeKeys(dir); }

void handle(Daemon& d, const cas_xdata_s& in, const std::string& peer, cas_xdata_s* outFrame) {
  hba2_request_s req{};
  hba2_reply_s rep{};
  rep.rep_magic = HBA2_REP_MAGIC;
  rep.rep_version = HBA2_REP_VERSION;
  bool cont = false;
  const bool isAcquire = in.header.hdr_msgtype == CAS_MSG_ACQUIRE;
  const int refused = refusal(d, isAcquire ? "acquire" : "authenticate", &cont);
  if (in.header.hdr_service != CAS_SVC_HBA2 ||
      (in.header.hdr_msgtype != CAS_MSG_ACQUIRE && in.header.hdr_msgtype != CAS_MSG_AUTHENTICATE))
    refuse(&rep, 23, "unknown service or request");
  else if (hba2_unmarshal_request(&in.data, &req) != CAS_OK)
    refuse(&rep, 23, "malformed request");
  else if (refused != 0)
    refuse(&rep, refused, "credentials refused");
  else if (isAcquire)
    acquire(d, req, peer, &rep);
  else
    authenticate(d, req, &rep);
  memset(outFrame, 0, sizeof *outFrame);
  outFrame->header = in.header;
  outFrame->header.hdr_rcode = !isAcquire && cont && rep.rep_rcode == 0 ? CAS_CONTINUE : 0;
  if (hba2_marshal_reply(&rep, &outFrame->data) != CAS_OK) outFrame->data = sec_buffer_desc{};
  hba2_release_reply(&rep);
  hba2_release_request(&req);
}

bool configure(Daemon& d) {
  std::ifstream conf(d.dir + "/qzcasd.conf");
  std::string word;
  while (conf >> word) {
    if (word == "host") conf >> d.host;
    else if (word == "lifetime") conf >> d.lifetime;
    else if (word == "offset") conf >> d.offset;
  }
  if (d.host.empty()) {
    fprintf(stderr, "qzcasd: no host name in %s/qzcasd.conf\n", d.dir.c_str());
    return false;
  }
  Bytes der;
  if (Fyra_getDefaultContext(&d.ctx) != 0 || !readFile(d.dir + "/host.key", &der) ||
      (d.key = importKey(d.ctx, Fyra_KEYFMT_PKCS8, der)) == 0) {
    fprintf(stderr, "qzcasd: no host key in %s\n", d.dir.c_str());
    return false;
  }
  std::ifstream trusted(d.dir + "/trusted");
  std::string name, file;
  while (trusted >> name >> file) {
    Bytes spki;
    Fyra_obj k = 0;
    if (!readFile(file, &spki) || (k = importKey(d.ctx, Fyra_KEYFMT_SPKI, spki)) == 0) {
      fprintf(stderr, "qzcasd: bad public key %s for %s\n", file.c_str(), name.c_str());
      return false;
    }
    d.trusted[lower(name)] = k;
  }
  return true;
}

void release(Daemon& d) {
  for (auto& [name, k] : d.trusted) Fyra_dispose(&k);
  d.trusted.clear();
  Fyra_dispose(&d.key);
  Fyra_dispose(&d.ctx);
}

}  // namespace casd
