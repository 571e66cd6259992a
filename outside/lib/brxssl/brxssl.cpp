/*
 * Implements a handle-based C interface for TLS connections on top of OpenSSL. An environment
 * collects attributes first; its init call then turns them into one SSL_CTX holding the key store,
 * ciphers and verification mode. Connections are opened from an initialised environment, given a
 * socket descriptor, and taken through the handshake by their own init, after which reads and
 * writes are allowed. Failures come back as BRX codes, with OpenSSL's per-thread error queue
 * emptied on the paths that could mislead a later call. Handles are untyped pointers, told apart
 * by a tag at the start of each object.
 */
#include "brxssl.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/provider.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>

#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr unsigned kEnvMagic = 0x62727845;  // "brxE"
constexpr unsigned kSocMagic = 0x62727853;  // "brxS"

// State behind an environment handle. The tag must stay the first member here and in Soc, because
// as_env and as_soc read it before they know which type the handle refers to.
struct Env {
  unsigned magic = kEnvMagic;
  // Text attributes by identifier. An absent entry means the attribute was never set, which init
  // treats differently from an empty value.
  std::map<int, std::string> buffers;
  int session_type = BRX_CLIENT_SESSION;
  int fips = BRX_FIPS_MODE_OFF;
  int tls_protocol = BRX_PROTOCOL_TLSV1_ON;
  std::string password;  // from the buffer or the stash file
  SSL_CTX* ctx = nullptr;
  OSSL_LIB_CTX* libctx = nullptr;
};

// State behind a connection handle. Reads and writes need established set and broken clear; a
// failed handshake or a fatal input/output error sets broken, and nothing resets it.
struct Soc {
  unsigned magic = kSocMagic;
  // Borrowed, not owned: the connection's init still reads the context and session type through
  // it, so the environment must be open then.
  Env* env = nullptr;
  int fd = -1;
  SSL* ssl = nullptr;
  bool established = false;
  bool broken = false;
  std::string sid;
  std::vector<std::string> names;
  // These entries point into the strings of names, so names must not change once they are filled.
  std::vector<brx_cert_data_elem> elems;
};

// A partner that went away gives an error, never SIGPIPE: the signal is held
// for the calling thread during TLS input and output, and one raised meanwhile
// is taken back.
class PipeGuard {
 public:
  PipeGuard() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
  }
  ~PipeGuard() {
    sigset_t pending;
    sigpending(&pending);
    // If the caller had SIGPIPE blocked already, a pending one may be the caller's own and is left
    // alone.
    if (sigismember(&pending, SIGPIPE) && !sigismember(&old_, SIGPIPE)) {
      timespec zero{0, 0};
      // The zero timeout makes this a poll. It must come before the old mask is restored, or the
      // pending signal would be delivered at that moment.
      sigtimedwait(&pipe_, nullptr, &zero);
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  // A copy would restore the signal mask a second time, so copying is ruled out.
  PipeGuard(const PipeGuard&) = delete;
  PipeGuard& operator=(const PipeGuard&) = delete;

 private:
  sigset_t pipe_, old_;
};

Env* as_env(brx_handle h) {
  auto* e = static_cast<Env*>(h);
  return e != nullptr && e->magic == kEnvMagic ? e : nullptr;
}

Soc* as_soc(brx_handle h) {
  auto* s = static_cast<Soc*>(h);
  return s != nullptr && s->magic == kSocMagic ? s : nullptr;
}

// Called by OpenSSL for an encrypted private key. The result is the number of bytes copied,
// without a terminator; a password longer than the buffer is cut to its size.
int password_cb(char* buf, int size, int, void* user) {
  const std::string* pw = static_cast<const std::string*>(user);
  if (pw == nullptr || size <= 0) return 0;
  int n = static_cast<int>(pw->size()) < size ? static_cast<int>(pw->size()) : size;
  memcpy(buf, pw->data(), static_cast<size_t>(n));
  return n;
}

// OpenSSL names of the toolkit's two-character SSLv3/TLSv1 and FIPS codes;
// SSLv2 codes have no OpenSSL counterpart and select nothing.
const char* openssl_cipher(const std::string& code) {
  static const std::map<std::string, const char*> kCodes = {
      {"01", "NULL-MD5"},   {"02", "NULL-SHA"},     {"03", "EXP-RC4-MD5"},
      {"04", "RC4-MD5"},    {"05", "RC4-SHA"},      {"06", "EXP-RC2-CBC-MD5"},
      {"09", "DES-CBC-SHA"}, {"0A", "DES-CBC3-SHA"}, {"FF", "DES-CBC3-SHA"},
      {"2F", "AES128-SHA"}, {"35", "AES256-SHA"},   {"62", "EXP1024-DES-CBC-SHA"},
      {"64", "EXP1024-RC4-SHA"},
  };
  auto it = kCodes.find(code);
  return it == kCodes.end() ? nullptr : it->second;
}

// Appends the names for a run of two-character codes, keeping their order as the preference.
// "352F" gives "AES256-SHA:AES128-SHA". Unknown codes are skipped, an odd last character is
// ignored, and the match is case-sensitive, so "0a" selects nothing.
void add_specs(const std::string& specs, std::string& out) {
  for (size_t i = 0; i + 1 < specs.size(); i += 2) {
    const char* name = openssl_cipher(specs.substr(i, 2));
    if (name == nullptr) continue;
    if (!out.empty()) out += ":";
    out += name;
  }
}

// The label of a key store certificate: its subject common name.
std::string cert_label(X509* cert) {
  X509_NAME* subject = X509_get_subject_name(cert);
  int i = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
  // A certificate without a common name has an empty label.
  if (i < 0) return std::string();
  unsigned char* utf8 = nullptr;
  int n = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, i)));
  std::string label = n >= 0 ? std::string(reinterpret_cast<char*>(utf8), static_cast<size_t>(n)) : "";
  OPENSSL_free(utf8);
  return label;
}

// Returns the certificates in file order, and an empty list when the file can't be opened. The
// caller owns them and releases them with free_certs.
std::vector<X509*> read_certs(const std::string& file) {
  std::vector<X509*> certs;
  BIO* bio = BIO_new_file(file.c_str(), "r");
  if (bio == nullptr) return certs;
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) certs.push_back(cert);
  BIO_free(bio);
  // The loop ends by failing to find another PEM block, which leaves an error in the queue that
  // must not be blamed on a later TLS call.
  ERR_clear_error();
  return certs;
}

void free_certs(std::vector<X509*>& certs) {
  for (X509* c : certs) X509_free(c);
  certs.clear();
}

// Loads the key store into the context: all certificates as trust anchors,
// and as the own identity the certificate with a key in the store, the one
// whose label is the key label when one is set (else the first), with the
// certificates after it as its chain.
int load_keystore(Env* e, const std::string& file) {
  if (SSL_CTX_load_verify_locations(e->ctx, file.c_str(), nullptr) != 1)
    return BRX_KEYSTORE_OPEN_FAILED;
  std::ifstream text(file);
  std::string all((std::istreambuf_iterator<char>(text)), std::istreambuf_iterator<char>());
  // The searched text is the common tail of the "BEGIN PRIVATE KEY", "BEGIN RSA PRIVATE KEY" and
  // "BEGIN ENCRYPTED PRIVATE KEY" lines, so plain and encrypted keys are both noticed.
  if (all.find("PRIVATE KEY-----") == std::string::npos) return BRX_OK;  // trust anchors only
  BIO* bio = BIO_new_file(file.c_str(), "r");
  if (bio == nullptr) return BRX_KEYSTORE_OPEN_FAILED;
  ERR_clear_error();
  std::vector<EVP_PKEY*> keys;
  while (EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, password_cb, &e->password)) keys.push_back(key);
  BIO_free(bio);
  ERR_clear_error();
  // A key marker was seen but no key could be decoded, which is reported as a wrong password.
  if (keys.empty()) return BRX_KEYSTORE_BAD_PASSWORD;
  auto label = e->buffers.find(BRX_KEYRING_LABEL);
  std::vector<X509*> certs = read_certs(file);
  // Stays in force when no certificate has the wanted label or none matches a key.
  int rc = BRX_KEYSTORE_NO_KEY;
  for (size_t i = 0; i < certs.size() && rc != BRX_OK; ++i) {
    if (label != e->buffers.end() && cert_label(certs[i]) != label->second) continue;
    for (EVP_PKEY* key : keys) {
      // Keys and certificates may stand in any order in the file; they are paired by comparing
      // public keys.
      if (X509_check_private_key(certs[i], key) != 1) continue;
      if (SSL_CTX_use_certificate(e->ctx, certs[i]) == 1 && SSL_CTX_use_PrivateKey(e->ctx, key) == 1) {
        rc = BRX_OK;
        // For a store holding own, intermediate and root certificates in that order, the chain
        // becomes intermediate, root. The add1 call takes its own reference, so free_certs below
        // does not pull the chain away.
        for (size_t j = i + 1; j < certs.size(); ++j) SSL_CTX_add1_chain_cert(e->ctx, certs[j]);
      }
      break;
    }
  }
  free_certs(certs);
  for (EVP_PKEY* key : keys) EVP_PKEY_free(key);
  ERR_clear_error();
  return rc;
}

// Gathers the partner's subject common names, then its DNS and IP alternative names. ids runs
// parallel to names, so the two must grow together.
void collect_names(Soc* s) {
  s->names.clear();
  s->elems.clear();
  X509* cert = SSL_get1_peer_certificate(s->ssl);
  // No certificate is a normal case, for instance on a server that does not ask clients for one;
  // the lists stay empty.
  if (cert == nullptr) return;
  std::vector<int> ids;
  X509_NAME* subject = X509_get_subject_name(cert);
  // Each search resumes after the index passed in, so starting at -1 visits every common name.
  for (int i = -1; (i = X509_NAME_get_index_by_NID(subject, NID_commonName, i)) >= 0;) {
    unsigned char* utf8 = nullptr;
    int n = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, i)));
    if (n >= 0) {
      s->names.emplace_back(reinterpret_cast<char*>(utf8), static_cast<size_t>(n));
      ids.push_back(BRX_CERT_COMMON_NAME);
    }
    OPENSSL_free(utf8);
  }
  auto* sans = static_cast<GENERAL_NAMES*>(
      X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
  for (int i = 0; sans != nullptr && i < sk_GENERAL_NAME_num(sans); ++i) {
    const GENERAL_NAME* g = sk_GENERAL_NAME_value(sans, i);
    if (g->type == GEN_DNS) {
      // The length comes from the ASN.1 string, so a zero byte inside a name does not shorten it.
      s->names.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(g->d.dNSName)),
                            static_cast<size_t>(ASN1_STRING_length(g->d.dNSName)));
      ids.push_back(BRX_CERT_DNS_NAME);
    } else if (g->type == GEN_IPADD) {
      int len = ASN1_STRING_length(g->d.iPAddress);
      char text[INET6_ADDRSTRLEN];
      // 4 bytes are an IPv4 address and 16 an IPv6 one; entries of another length are left out.
      int family = len == 4 ? AF_INET : len == 16 ? AF_INET6 : 0;
      if (family != 0 && inet_ntop(family, ASN1_STRING_get0_data(g->d.iPAddress), text, sizeof text)) {
        s->names.emplace_back(text);
        ids.push_back(BRX_CERT_IP_ADDRESS);
      }
    }
  }
  GENERAL_NAMES_free(sans);
  X509_free(cert);
  // Done in a second pass because a growing names vector relocates its strings, which would leave
  // earlier data pointers dangling.
  for (size_t i = 0; i < s->names.size(); ++i)
    s->elems.push_back({ids[i], s->names[i].data(), static_cast<int>(s->names[i].size())});
}

}  // namespace

extern "C" {

int brx_environment_open(brx_handle* env) {
  if (env == nullptr) return BRX_INVALID_HANDLE;
  *env = new Env;
  return BRX_OK;
}

// Builds the context from the attributes set so far. Attributes set afterwards do not reach it,
// and a second call is refused once a context exists.
int brx_environment_init(brx_handle h) {
  Env* e = as_env(h);
  if (e == nullptr) return BRX_INVALID_HANDLE;
  if (e->ctx != nullptr) return BRX_INVALID_STATE;
  if (e->fips == BRX_FIPS_MODE_ON) {
    // A library context of its own keeps the FIPS provider apart from the process-wide default,
    // which is used when libctx is null.
    e->libctx = OSSL_LIB_CTX_new();
    if (e->libctx == nullptr || OSSL_PROVIDER_load(e->libctx, "fips") == nullptr) {
      OSSL_LIB_CTX_free(e->libctx);
      e->libctx = nullptr;
      ERR_clear_error();
      return BRX_FIPS_INIT_FAILED;
    }
  }
  bool server = e->session_type != BRX_CLIENT_SESSION;
  e->ctx = SSL_CTX_new_ex(e->libctx, nullptr, server ? TLS_server_method() : TLS_client_method());
  if (e->ctx == nullptr) return BRX_INVALID_STATE;
  // A read that meets only handshake records (session tickets) reports
  // would-block instead of waiting for application data.
  SSL_CTX_clear_mode(e->ctx, SSL_MODE_AUTO_RETRY);
  e->password.clear();
  // A stash file takes precedence over a password attribute, and its first line alone is the
  // password. This must be settled before the key store is loaded, since decrypting the key uses
  // it.
  auto stash = e->buffers.find(BRX_KEYRING_STASH_FILE);
  if (stash != e->buffers.end()) {
    std::ifstream in(stash->second);
    if (!in || !std::getline(in, e->password)) return BRX_KEYSTORE_OPEN_FAILED;
  } else if (e->buffers.count(BRX_KEYRING_PW)) {
    e->password = e->buffers[BRX_KEYRING_PW];
  }
  auto ks = e->buffers.find(BRX_KEYRING_FILE);
  if (ks != e->buffers.end()) {
    int rc = load_keystore(e, ks->second);
    if (rc != BRX_OK) return rc;
  }
  // A server can't run without its own certificate and key, whereas a client may have trust
  // anchors only.
  if (server && SSL_CTX_check_private_key(e->ctx) != 1) {
    ERR_clear_error();
    return BRX_KEYSTORE_NO_KEY;
  }
  std::string list;
  // Separates "no specifications set", which keeps OpenSSL's default ciphers, from "set but none
  // usable", which is an error. With SSLv2 codes alone the list stays empty and the result is
  // BRX_NO_CIPHERS.
  bool have_specs = false;
  for (int id : {BRX_V3_CIPHER_SPECS, BRX_FIPS_CIPHER_SPECS, BRX_V2_CIPHER_SPECS}) {
    auto it = e->buffers.find(id);
    if (it == e->buffers.end()) continue;
    have_specs = true;
    if (id != BRX_V2_CIPHER_SPECS) add_specs(it->second, list);
  }
  if (have_specs) {
    // Cipher specifications name TLS 1.2 and older suites.
    SSL_CTX_set_max_proto_version(e->ctx, TLS1_2_VERSION);
    if (list.empty() || SSL_CTX_set_cipher_list(e->ctx, list.c_str()) != 1) {
      ERR_clear_error();
      return BRX_NO_CIPHERS;
    }
  }
  if (server) {
    // With client authentication a client that sends no certificate fails the handshake; otherwise
    // none is requested.
    SSL_CTX_set_verify(e->ctx,
                       e->session_type == BRX_SERVER_SESSION_WITH_CL_AUTH
                           ? SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT
                           : SSL_VERIFY_NONE,
                       nullptr);
  } else {
    SSL_CTX_set_verify(e->ctx, SSL_VERIFY_PEER, nullptr);
  }
  return BRX_OK;
}

int brx_environment_close(brx_handle* env) {
  if (env == nullptr) return BRX_INVALID_HANDLE;
  Env* e = as_env(*env);
  if (e == nullptr) return BRX_INVALID_HANDLE;
  // The context goes before the library context it was created in. Both calls accept null, so an
  // environment that was never initialised closes the same way.
  SSL_CTX_free(e->ctx);
  OSSL_LIB_CTX_free(e->libctx);
  e->magic = 0;
  delete e;
  *env = nullptr;
  return BRX_OK;
}

// Finds the first key store certificate with this common name and returns its subject as one line.
// The file is read again on each call. The text comes from strdup, so the caller releases it with
// free.
int brx_get_cert_by_label(brx_handle h, const char* label, char** subject) {
  Env* e = as_env(h);
  if (e == nullptr) return BRX_INVALID_HANDLE;
  if (label == nullptr || subject == nullptr) return BRX_ATTRIBUTE_INVALID_VALUE;
  if (e->ctx == nullptr) return BRX_NOT_SUPPORTED;
  *subject = nullptr;
  auto ks = e->buffers.find(BRX_KEYRING_FILE);
  if (ks == e->buffers.end()) return BRX_ATTRIBUTE_INVALID_VALUE;
  std::vector<X509*> certs = read_certs(ks->second);
  int rc = BRX_ATTRIBUTE_INVALID_VALUE;
  for (X509* cert : certs) {
    if (cert_label(cert) != label) continue;
    char* line = X509_NAME_oneline(X509_get_subject_name(cert), nullptr, 0);
    if (line != nullptr) {
      *subject = strdup(line);
      OPENSSL_free(line);
    }
    rc = *subject != nullptr ? BRX_OK : BRX_INVALID_STATE;
    break;
  }
  free_certs(certs);
  return rc;
}

int brx_attribute_set_buffer(brx_handle h, int id, const char* buf, int len) {
  Env* e = as_env(h);
  if (e == nullptr) return BRX_INVALID_HANDLE;
  if (buf == nullptr) return BRX_ATTRIBUTE_INVALID_VALUE;
  switch (id) {
    case BRX_KEYRING_FILE: case BRX_KEYRING_PW: case BRX_KEYRING_LABEL:
    case BRX_KEYRING_STASH_FILE: case BRX_V2_CIPHER_SPECS: case BRX_V3_CIPHER_SPECS:
    case BRX_FIPS_CIPHER_SPECS:
      break;
    default:
      return BRX_ATTRIBUTE_INVALID_ID;
  }
  // A positive length takes exactly that many bytes; zero or less means buf is zero-terminated.
  // "abcdef" with length 3 stores "abc", with 0 the whole text. An earlier value is replaced.
  e->buffers[id] = len > 0 ? std::string(buf, static_cast<size_t>(len)) : std::string(buf);
  return BRX_OK;
}

// Serves both handle types, trying the connection first. The returned pointer refers to stored
// text: it ends with the handle, and for an environment also when the attribute is set again.
int brx_attribute_get_buffer(brx_handle h, int id, const char** buf, int* len) {
  if (buf == nullptr || len == nullptr) return BRX_ATTRIBUTE_INVALID_VALUE;
  if (Soc* s = as_soc(h)) {
    if (id != BRX_CONNECT_SEC_TYPE_SID) return BRX_ATTRIBUTE_INVALID_ID;
    if (!s->established || s->broken) return BRX_INVALID_STATE;
    *buf = s->sid.c_str();
    *len = static_cast<int>(s->sid.size());
    return BRX_OK;
  }
  Env* e = as_env(h);
  if (e == nullptr) return BRX_INVALID_HANDLE;
  if (id == BRX_KEYRING_PW) return BRX_ATTRIBUTE_INVALID_ID;  // never handed out
  auto it = e->buffers.find(id);
  if (it == e->buffers.end()) return BRX_ATTRIBUTE_INVALID_ID;
  *buf = it->second.c_str();
  *len = static_cast<int>(it->second.size());
  return BRX_OK;
}

int brx_attribute_get_data(brx_handle, int, void**) { return BRX_NOT_SUPPORTED; }

int brx_attribute_set_numeric_value(brx_handle h, int id, int value) {
  Soc* s = as_soc(h);
  if (s == nullptr) return BRX_INVALID_HANDLE;
  if (id != BRX_FD) return BRX_ATTRIBUTE_INVALID_ID;
  if (value < 0) return BRX_ATTRIBUTE_INVALID_VALUE;
  // Must be set before the connection's init, which is where the descriptor is handed to OpenSSL.
  s->fd = value;
  return BRX_OK;
}

int brx_attribute_get_numeric_value(brx_handle h, int id, int* value) {
  Soc* s = as_soc(h);
  if (s == nullptr) return BRX_INVALID_HANDLE;
  if (id != BRX_FD || value == nullptr) return BRX_ATTRIBUTE_INVALID_ID;
  *value = s->fd;
  return BRX_OK;
}

int brx_attribute_set_enum(brx_handle h, int id, int value) {
  Env* e = as_env(h);
  if (e == nullptr) return BRX_INVALID_HANDLE;
  switch (id) {
    case BRX_SESSION_TYPE:
      // Accepts the whole range between the two constants, so the session type values must stay
      // contiguous.
      if (value < BRX_CLIENT_SESSION || value > BRX_SERVER_SESSION_WITH_CL_AUTH)
        return BRX_ATTRIBUTE_INVALID_VALUE;
      e->session_type = value;
      return BRX_OK;
    case BRX_FIPS_MODE:
      if (value != BRX_FIPS_MODE_ON && value != BRX_FIPS_MODE_OFF) return BRX_ATTRIBUTE_INVALID_VALUE;
      e->fips = value;
      return BRX_OK;
    case BRX_PROTOCOL_TLSV1:
      if (value != BRX_PROTOCOL_TLSV1_ON) return BRX_ATTRIBUTE_INVALID_VALUE;
      e->tls_protocol = value;
      return BRX_OK;
    default:
      return BRX_ATTRIBUTE_INVALID_ID;
  }
}

int brx_attribute_get_enum(brx_handle h, int id, int* value) {
  if (value == nullptr) return BRX_ATTRIBUTE_INVALID_VALUE;
  if (Soc* s = as_soc(h)) {
    if (id != BRX_CONNECT_SEC_TYPE) return BRX_ATTRIBUTE_INVALID_ID;
    if (!s->established) return BRX_INVALID_STATE;
    *value = SSL_version(s->ssl) == SSL3_VERSION ? BRX_CONNECT_SSLV3 : BRX_CONNECT_TLSV1;
    return BRX_OK;
  }
  Env* e = as_env(h);
  if (e == nullptr) return BRX_INVALID_HANDLE;
  switch (id) {
    case BRX_SESSION_TYPE: *value = e->session_type; return BRX_OK;
    case BRX_FIPS_MODE: *value = e->fips; return BRX_OK;
    case BRX_PROTOCOL_TLSV1: *value = e->tls_protocol; return BRX_OK;
    default: return BRX_ATTRIBUTE_INVALID_ID;
  }
}

// The array belongs to the connection and lasts until it is closed. A partner without a
// certificate gives a count of 0.
int brx_attribute_get_cert_info(brx_handle h, int id, const brx_cert_data_elem** elems, int* count) {
  Soc* s = as_soc(h);
  if (s == nullptr) return BRX_INVALID_HANDLE;
  if (id != BRX_PARTNER_CERT_INFO || elems == nullptr || count == nullptr)
    return BRX_ATTRIBUTE_INVALID_ID;
  if (!s->established) return BRX_INVALID_STATE;
  *elems = s->elems.data();
  *count = static_cast<int>(s->elems.size());
  return BRX_OK;
}

int brx_attribute_set_callback(brx_handle, int, void*) { return BRX_NOT_SUPPORTED; }

// Only creates the object; the descriptor and the handshake follow in separate calls.
int brx_secure_soc_open(brx_handle env, brx_handle* soc) {
  Env* e = as_env(env);
  if (e == nullptr || soc == nullptr) return BRX_INVALID_HANDLE;
  if (e->ctx == nullptr) return BRX_INVALID_STATE;
  auto* s = new Soc;
  s->env = e;
  *soc = s;
  return BRX_OK;
}

int brx_secure_soc_init(brx_handle h) {
  Soc* s = as_soc(h);
  if (s == nullptr) return BRX_INVALID_HANDLE;
  // Refuses a second init, and one without a descriptor, as fd starts at -1.
  if (s->ssl != nullptr || s->fd < 0) return BRX_INVALID_STATE;
  s->ssl = SSL_new(s->env->ctx);
  if (s->ssl == nullptr || SSL_set_fd(s->ssl, s->fd) != 1) return BRX_INVALID_STATE;
  bool server = s->env->session_type != BRX_CLIENT_SESSION;
  PipeGuard guard;
  int rc = server ? SSL_accept(s->ssl) : SSL_connect(s->ssl);
  // A handshake that would block counts as failed too, so the descriptor has to be in blocking
  // mode here.
  if (rc != 1) {
    long verify = SSL_get_verify_result(s->ssl);
    ERR_clear_error();
    s->broken = true;
    // The verification result tells a rejected certificate from other handshake failures.
    return verify != X509_V_OK ? BRX_CERT_VALIDATION_FAILED : BRX_HANDSHAKE_FAILED;
  }
  s->established = true;
  unsigned len = 0;
  const unsigned char* id = SSL_SESSION_get_id(SSL_get_session(s->ssl), &len);
  static const char kHex[] = "0123456789ABCDEF";
  // Two hex digits per byte, high half first: bytes 0x0F 0xA0 become "0FA0".
  for (unsigned i = 0; i < len; ++i) {
    s->sid += kHex[id[i] >> 4];
    s->sid += kHex[id[i] & 15];
  }
  // Keeps the session id text from ever being empty on an established connection.
  if (s->sid.empty()) s->sid = "00";
  collect_names(s);
  return BRX_OK;
}

int brx_secure_soc_close(brx_handle* soc) {
  if (soc == nullptr) return BRX_INVALID_HANDLE;
  Soc* s = as_soc(*soc);
  if (s == nullptr) return BRX_INVALID_HANDLE;
  if (s->ssl != nullptr) {
    // The closing alert is sent only on a healthy connection, as OpenSSL forbids SSL_shutdown
    // after a fatal error. The partner's answer is not awaited.
    if (s->established && !s->broken) {
      PipeGuard guard;
      SSL_shutdown(s->ssl);
    }
    // The socket stays open: SSL_set_fd does not hand over ownership, so closing the descriptor is
    // up to the caller.
    SSL_free(s->ssl);
  }
  ERR_clear_error();
  s->magic = 0;
  delete s;
  *soc = nullptr;
  return BRX_OK;
}

static int io_result(Soc* s, int rc) {
  // Must run before the queue is cleared, because SSL_get_error looks at the queue to classify the
  // failure.
  int err = SSL_get_error(s->ssl, rc);
  ERR_clear_error();
  // The connection stays usable and the caller may repeat the call; the other outcomes mark it
  // broken for good.
  if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) return BRX_WOULD_BLOCK;
  s->broken = true;
  // Only a proper TLS closing alert counts as closed by the partner; a connection that just drops
  // is an input/output error.
  return err == SSL_ERROR_ZERO_RETURN ? BRX_SOCKET_CLOSED : BRX_IO_ERROR;
}

int brx_secure_soc_read(brx_handle h, char* buf, int len, int* read) {
  Soc* s = as_soc(h);
  if (s == nullptr || buf == nullptr || read == nullptr) return BRX_INVALID_HANDLE;
  *read = 0;
  if (!s->established || s->broken) return BRX_INVALID_STATE;
  if (len <= 0) return BRX_OK;
  // Reading needs the guard too, since TLS may have to send records while it reads.
  PipeGuard guard;
  int rc = SSL_read(s->ssl, buf, len);
  if (rc <= 0) return io_result(s, rc);
  *read = rc;
  return BRX_OK;
}

int brx_secure_soc_write(brx_handle h, const char* buf, int len, int* written) {
  Soc* s = as_soc(h);
  if (s == nullptr || buf == nullptr || written == nullptr) return BRX_INVALID_HANDLE;
  *written = 0;
  if (!s->established || s->broken) return BRX_INVALID_STATE;
  if (len <= 0) return BRX_OK;
  PipeGuard guard;
  // Partial writes are not enabled, so success means the whole buffer went out. After
  // BRX_WOULD_BLOCK OpenSSL expects the retry to pass the same buffer and length.
  int rc = SSL_write(s->ssl, buf, len);
  if (rc <= 0) return io_result(s, rc);
  *written = rc;
  return BRX_OK;
}

int brx_secure_soc_misc(brx_handle h, int) { return as_soc(h) ? BRX_NOT_SUPPORTED : BRX_INVALID_HANDLE; }

// Returns constant text that the caller must not free; an unlisted code still gets a usable
// string, never null.
const char* brx_strerror(int code) {
  switch (code) {
    case BRX_OK: return "No error";
    case BRX_INVALID_HANDLE: return "Invalid handle";
    case BRX_INVALID_STATE: return "Invalid state for the operation";
    case BRX_ATTRIBUTE_INVALID_ID: return "Invalid attribute identifier";
    case BRX_ATTRIBUTE_INVALID_VALUE: return "Invalid attribute value";
    case BRX_NOT_SUPPORTED: return "Operation not supported";
    case BRX_KEYSTORE_OPEN_FAILED: return "Key store could not be opened";
    case BRX_KEYSTORE_BAD_PASSWORD: return "Key store password is not correct";
    case BRX_KEYSTORE_NO_KEY: return "Key store holds no usable certificate and key";
    case BRX_FIPS_INIT_FAILED: return "FIPS mode could not be initialised";
    case BRX_NO_CIPHERS: return "No usable cipher suite";
    case BRX_HANDSHAKE_FAILED: return "Secure handshake failed";
    case BRX_CERT_VALIDATION_FAILED: return "Partner certificate could not be validated";
    case BRX_SOCKET_CLOSED: return "Secure connection closed by the partner";
    case BRX_IO_ERROR: return "Input/output error on the secure connection";
    case BRX_WOULD_BLOCK: return "Operation would block";
    default: return "Unknown error";
  }
}

}  // extern "C"
