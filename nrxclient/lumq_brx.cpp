/*
 * Binds an SSL toolkit at run time and runs secure sessions over the descriptors of IpcHandle
 * objects. brx_load finds the library and fills one process-wide table of function pointers,
 * g_api, and the session functions go through that table, so the load must come first. A handle
 * then gets an environment from ed_brx_environment_open, a handshake and peer name check from
 * ed_brx_secure_soc_open, its traffic through the read and write calls, and its release in
 * ed_brx_close. The toolkit's return codes are passed up to the caller, and its own error text
 * goes to the log.
 */
#include "lumq_brx.h"

#include <errno.h>
#include <stdlib.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <string_view>

#include "brxssl.h"
#include "lumq_addr.h"
#include "lumq_config.h"
#include "lumq_diag.h"
#include "lumq_ipc.h"
#include "lumq_net.h"
#include "lumq_target.h"
#include "lumq_util.h"
#include "win32.h"

namespace lumq {
namespace {

constexpr const char* kComp = "ed_brx";
using namespace diag;

// The member types are taken from the toolkit header with decltype, which evaluates nothing: a
// changed signature shows up at compile time, yet the program needs no link-time reference to the
// library.
struct BrxApi {
  decltype(&::brx_environment_open) environment_open;
  decltype(&::brx_get_cert_by_label) get_cert_by_label;
  decltype(&::brx_attribute_set_buffer) attribute_set_buffer;
  decltype(&::brx_attribute_get_data) attribute_get_data;
  decltype(&::brx_attribute_get_numeric_value) attribute_get_numeric_value;
  decltype(&::brx_attribute_get_cert_info) attribute_get_cert_info;
  decltype(&::brx_attribute_get_enum) attribute_get_enum;
  decltype(&::brx_attribute_get_buffer) attribute_get_buffer;
  decltype(&::brx_attribute_set_numeric_value) attribute_set_numeric_value;
  decltype(&::brx_secure_soc_init) secure_soc_init;
  decltype(&::brx_secure_soc_open) secure_soc_open;
  decltype(&::brx_secure_soc_close) secure_soc_close;
  decltype(&::brx_secure_soc_read) secure_soc_read;
  decltype(&::brx_secure_soc_write) secure_soc_write;
  decltype(&::brx_secure_soc_misc) secure_soc_misc;
  decltype(&::brx_attribute_set_callback) attribute_set_callback;
  decltype(&::brx_attribute_set_enum) attribute_set_enum;
  decltype(&::brx_environment_close) environment_close;
  decltype(&::brx_environment_init) environment_init;
  decltype(&::brx_strerror) strerror_fn;
};

// Non-null after brx_load means that the whole table is filled, since a load with a missing entry
// point is undone. The session functions therefore test this pointer and not the single slots.
HMODULE g_module = nullptr;
BrxApi g_api{};
int g_load_error = 0;

struct Entry {
  const char* name;
  void** slot;
};

// Views a typed function pointer member as a plain void* slot, so that one loop can fill members
// of different types. This relies on function and data pointers having the same size.
template <typename F>
void** slot(F& f) {
  return reinterpret_cast<void**>(&f);
}

// The table is empty before a load and after brx_reset, hence the fallback text.
const char* brx_text(int rc) { return g_api.strerror_fn ? g_api.strerror_fn(rc) : "unknown"; }

// A null column means that the cipher has no code of that kind. Codes within one column must keep
// one length (one character in v2, two in v3 and fips), because add_code walks the joined text in
// steps of that length.
struct Cipher {
  const char* name;
  const char* v2;
  const char* v3;
  const char* fips;
};
constexpr Cipher kCiphers[] = {
    {"SSL_RC4_128_WITH_MD5", "1", nullptr, nullptr},
    {"SSL_RC4_128_EXPORT40_WITH_MD5", "2", nullptr, nullptr},
    {"SSL_RC2_CBC_128_CBC_WITH_MD5", "3", nullptr, nullptr},
    {"SSL_RC2_CBC_128_CBC_EXPORT40_WITH_MD5", "4", nullptr, nullptr},
    {"SSL_DES_64_CBC_WITH_MD5", "6", nullptr, nullptr},
    {"SSL_DES_192_EDE3_CBC_WITH_MD5", "7", nullptr, nullptr},
    {"SSL_NULL_WITH_NULL_NULL", nullptr, "00", nullptr},
    {"SSL_RSA_WITH_NULL_MD5", nullptr, "01", nullptr},
    {"SSL_RSA_WITH_NULL_SHA", nullptr, "02", nullptr},
    {"SSL_RSA_EXPORT_WITH_RC4_40_MD5", nullptr, "03", nullptr},
    {"SSL_RSA_WITH_RC4_128_MD5", nullptr, "04", nullptr},
    {"SSL_RSA_WITH_RC4_128_SHA", nullptr, "05", nullptr},
    {"SSL_RSA_EXPORT_WITH_RC2_CBC_40_MD5", nullptr, "06", nullptr},
    {"SSL_RSA_WITH_DES_CBC_SHA", nullptr, "09", nullptr},
    {"SSL_RSA_WITH_3DES_EDE_CBC_SHA", nullptr, "0A", "0A"},
    {"SSL_RSA_FIPS_WITH_3DES_EDE_CBC_SHA", nullptr, nullptr, "FF"},
    {"TLS_RSA_EXPORT1024_WITH_DES_CBC_SHA", nullptr, "62", nullptr},
    {"TLS_RSA_EXPORT1024_WITH_RC4_56_SHA", nullptr, "64", nullptr},
    {"TLS_RSA_WITH_AES_128_CBC_SHA", nullptr, "2F", "2F"},
    {"TLS_RSA_WITH_AES_256_CBC_SHA", nullptr, "35", "35"},
};

// The comparison is exact and case-sensitive; an unknown name gives null, which callers must test.
const Cipher* find_cipher(const std::string& name) {
  for (const Cipher& c : kCiphers)
    if (name == c.name) return &c;
  return nullptr;
}

// Appends code unless the text holds it already (codes of one kind have one length).
void add_code(std::string& text, const char* code) {
  // Stepping by the code length compares on code boundaries only. With "0062" in the text, "06"
  // also appears at offset 1, but the loop looks at "00" and "62", so "06" is rightly added and
  // gives "006206".
  size_t w = strlen(code);
  for (size_t i = 0; i + w <= text.size(); i += w)
    if (text.compare(i, w, code) == 0) return;
  text += code;
}

int set_buffer(void* h, int id, const std::string& value) {
  return g_api.attribute_set_buffer(h, id, value.c_str(), static_cast<int>(value.size()));
}

}  // namespace

// Only the leading number of the variable counts: "8x" gives brx8ssl, while "6", "abc" or a number
// too large for an int leave version 7.
std::string brx_library_name() {
  int version = 7;
  if (const char* v = getenv("NRX_BRX_VERSION")) {
    char* end = nullptr;
    errno = 0;
    long n = strtol(v, &end, 10);
    if (end != v && errno == 0 && n >= 7 && n <= INT_MAX) version = static_cast<int>(n);
  }
  // The longest result is "brx", ten digits and "ssl", 17 bytes with the terminator.
  char name[20];
  snprintf(name, sizeof name, "brx%dssl", version);
  return name;
}

std::vector<std::string> brx_search_dirs() {
  std::vector<std::string> dirs;
  std::string exe_dir = program_dir();
  if (!exe_dir.empty()) dirs.push_back(exe_dir);
  if (const char* path = getenv("PATH")) {
    std::string all(path);
    size_t start = 0;
    // The test is <= so that the text after a trailing separator is still seen as an (empty)
    // entry; substr at exactly size() is legal and yields an empty string.
    while (start <= all.size()) {
      size_t colon = all.find(kPathListSeparator, start);
      std::string d = all.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
      // Relative entries (and the empty one, the current directory) are never searched.
      if (is_absolute_dir(d)) dirs.push_back(d);
      if (colon == std::string::npos) break;
      start = colon + 1;
    }
  }
  return dirs;
}

bool brx_loaded() { return g_module != nullptr; }

// Tries the directories in order and keeps the first library that loads. A file that exists but
// cannot be loaded does not end the search; its message is kept for the log in case no later
// directory works. Further calls after a success return 0 at once.
int brx_load() {
  if (g_module != nullptr) return 0;
  std::string name = brx_library_name();
  LUMQ_LOG(kComp, kTr2, "brxkit library name = %s", name.c_str());
  std::string last_error = "not found in any absolute directory";
  for (const std::string& dir : brx_search_dirs()) {
    std::string file = dir + kDirSeparator + name + kLibrarySuffix;
    // Directories without the file are passed over, so that they do not replace the error text of
    // a file that was found and failed to load.
    if (access(file.c_str(), F_OK) != 0) continue;
    g_module = LoadLibraryA(file.c_str());
    if (g_module != nullptr) break;
    last_error = library_error();
  }
  if (g_module == nullptr) {
    LUMQ_LOG(kComp, kErr, "failed to load brxkit library, rc=%d, error message = %s", ENOENT,
             last_error.c_str());
    return ENOENT;
  }
  const Entry entries[] = {
      {"brx_environment_open", slot(g_api.environment_open)},
      {"brx_get_cert_by_label", slot(g_api.get_cert_by_label)},
      {"brx_attribute_set_buffer", slot(g_api.attribute_set_buffer)},
      {"brx_attribute_get_data", slot(g_api.attribute_get_data)},
      {"brx_attribute_get_numeric_value", slot(g_api.attribute_get_numeric_value)},
      {"brx_attribute_get_cert_info", slot(g_api.attribute_get_cert_info)},
      {"brx_attribute_get_enum", slot(g_api.attribute_get_enum)},
      {"brx_attribute_get_buffer", slot(g_api.attribute_get_buffer)},
      {"brx_attribute_set_numeric_value", slot(g_api.attribute_set_numeric_value)},
      {"brx_secure_soc_init", slot(g_api.secure_soc_init)},
      {"brx_secure_soc_open", slot(g_api.secure_soc_open)},
      {"brx_secure_soc_close", slot(g_api.secure_soc_close)},
      {"brx_secure_soc_read", slot(g_api.secure_soc_read)},
      {"brx_secure_soc_write", slot(g_api.secure_soc_write)},
      {"brx_secure_soc_misc", slot(g_api.secure_soc_misc)},
      {"brx_attribute_set_callback", slot(g_api.attribute_set_callback)},
      {"brx_attribute_set_enum", slot(g_api.attribute_set_enum)},
      {"brx_environment_close", slot(g_api.environment_close)},
      {"brx_environment_init", slot(g_api.environment_init)},
      {"brx_strerror", slot(g_api.strerror_fn)},
  };
  g_load_error = 0;
  // The loop goes on after a missing entry point, so one run logs every name that the library
  // lacks.
  for (const Entry& e : entries) {
    FARPROC f = GetProcAddress(g_module, e.name);
    if (f == nullptr) {
      g_load_error = ENOENT;
      LUMQ_LOG(kComp, kErr, "failed to load BRX function %s, rc=%d, error message = %s", e.name,
               g_load_error, "the entry point is missing");
    }
    *e.slot = reinterpret_cast<void*>(f);
  }
  if (g_load_error != 0) {
    // Copied before the reset, which sets g_load_error back to 0; returning the global afterwards
    // would report success.
    int rc = g_load_error;
    brx_reset();
    return rc;
  }
  return 0;
}

// Handles must be closed before this runs: ed_brx_close does nothing once g_module is null, so
// their sockets and environments would stay behind.
void brx_reset() {
  if (g_module != nullptr) FreeLibrary(g_module);
  g_module = nullptr;
  g_api = BrxApi{};
  g_load_error = 0;
}

// Codes are joined in the order of the list, without duplicates. TLS_RSA_WITH_AES_128_CBC_SHA
// followed by SSL_RSA_WITH_RC4_128_SHA gives v3 "2F05"; with fips set it gives fips "2F" and a
// warning for the second name, which has a v3 code but no fips code.
CipherSpecs brx_cipher_specs(const std::string& list, bool fips) {
  CipherSpecs out;
  std::vector<std::string> names = split_trimmed(list.c_str(), 8);
  for (const std::string& n : names) {
    const Cipher* c = find_cipher(n);
    if (fips) {
      if (c && c->fips) {
        add_code(out.fips, c->fips);
      } else if (c && c->v3) {
        LUMQ_LOG(kComp, kWng, "%s is not an approved cipher in FIPS mode", n.c_str());
      } else {
        LUMQ_LOG(kComp, kWng, "%s is not a valid SSLv3/TLSv1 cipher", n.c_str());
      }
      continue;
    }
    if (c && c->v2) add_code(out.v2, c->v2);
    if (c && c->v3) add_code(out.v3, c->v3);
  }
  return out;
}

// If the environment opens but its initialisation fails, h->env stays set and owned, so the caller
// must still call ed_brx_close to release it.
int ed_brx_environment_open(IpcHandle* h, const Target& t, bool server) {
  if (g_module == nullptr) return BRX_INVALID_STATE;
  const SecureSettings& s = t.secure;
  h->secure = 1;
  h->env_owner = 1;
  int rc = g_api.environment_open(&h->env);
  if (rc != 0) {
    LUMQ_LOG(kComp, kErr, "ed_brx_environment_open failed, rc=%d, error message = %s", rc, brx_text(rc));
    return rc;
  }
  if (!s.key_store.empty()) set_buffer(h->env, BRX_KEYRING_FILE, s.key_store);
  // A stash file takes precedence: the password is handed over only when no stash file is
  // configured.
  if (!s.stash_file.empty()) set_buffer(h->env, BRX_KEYRING_STASH_FILE, s.stash_file);
  else if (!s.key_store_pw.empty()) set_buffer(h->env, BRX_KEYRING_PW, s.key_store_pw);
  if (!s.key_label.empty()) set_buffer(h->env, BRX_KEYRING_LABEL, s.key_label);
  // Only the server side chooses a session type here, and with it whether clients must present a
  // certificate.
  if (server)
    g_api.attribute_set_enum(h->env, BRX_SESSION_TYPE,
                             s.req_client_auth ? BRX_SERVER_SESSION_WITH_CL_AUTH : BRX_SERVER_SESSION);
  if (s.fips) g_api.attribute_set_enum(h->env, BRX_FIPS_MODE, BRX_FIPS_MODE_ON);
  if (!s.cipher_list.empty()) {
    CipherSpecs specs = brx_cipher_specs(s.cipher_list, s.fips != 0);
    if (s.fips) {
      LUMQ_LOG(kComp, kTr2, "Selected FIPS-approved Cipher Specs: %s", specs.fips.c_str());
      set_buffer(h->env, BRX_FIPS_CIPHER_SPECS, specs.fips);
    } else {
      LUMQ_LOG(kComp, kTr2, "Selected SSLv2 Cipher Specs: %s", specs.v2.c_str());
      set_buffer(h->env, BRX_V2_CIPHER_SPECS, specs.v2);
      LUMQ_LOG(kComp, kTr2, "Selected SSLv3 and TLSv1 Cipher Specs: %s", specs.v3.c_str());
      set_buffer(h->env, BRX_V3_CIPHER_SPECS, specs.v3);
    }
  }
  rc = g_api.environment_init(h->env);
  if (rc == kBrxFipsInitFailed) {
    LUMQ_LOG(kComp, kWng, "Failed to initialize Qcx module in FIPS mode");
    g_api.attribute_set_enum(h->env, BRX_FIPS_MODE, BRX_FIPS_MODE_OFF);
    g_api.attribute_set_enum(h->env, BRX_PROTOCOL_TLSV1, BRX_PROTOCOL_TLSV1_ON);
    if (!s.key_store_pw.empty() && s.stash_file.empty())
      set_buffer(h->env, BRX_KEYRING_PW, s.key_store_pw);
    rc = g_api.environment_init(h->env);
  }
  if (rc != 0)
    LUMQ_LOG(kComp, kErr, "ed_brx_environment_init failed, rc=%d, error message = %s", rc, brx_text(rc));
  return rc;
}

namespace {

// Labels of a host name, or 0 when one of them is empty.
size_t label_count(std::string_view name) {
  size_t labels = 1, len = 0;
  for (char c : name) {
    if (c != '.') {
      ++len;
      continue;
    }
    if (len == 0) return 0;
    ++labels;
    len = 0;
  }
  // The last label has no dot after it, so its length is tested here and not in the loop.
  return len == 0 ? 0 : labels;
}

// ASCII case-insensitive equality over the whole of both names.
bool same_name(std::string_view a, std::string_view b) {
  // Folds A to Z by hand because the library's tolower depends on the current locale.
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

// A name with a NUL inside stands for no host: a C string of it would end
// early and name another.
bool holds_nul(std::string_view name) { return name.find('\0') != std::string_view::npos; }

}  // namespace

// "*.example.org" stands for exactly one leftmost label of a name of at least
// three labels: never for a name in a top-level or second-level domain alone.
bool wildcard_matches(const std::string& pattern, const std::string& location) {
  if (pattern.size() < 3 || pattern[0] != '*' || pattern[1] != '.') return false;
  if (holds_nul(pattern) || holds_nul(location)) return false;
  size_t dot = location.find('.');
  if (dot == std::string::npos || dot == 0) return false;
  const std::string_view p(pattern), l(location);
  // The pattern needs two labels after "*.", so "*.org" is refused, and the host needs three, so
  // "example.org" is not covered by "*.example.org".
  if (label_count(l) < 3 || label_count(p.substr(2)) < 2) return false;
  return same_name(l.substr(dot), p.substr(1));
}

bool brx_name_matches(const std::vector<std::pair<int, std::string>>& names, const std::string& location) {
  if (location.empty() || holds_nul(location)) return false;
  unsigned char want[16];
  // These two calls only find out whether the location is an address literal; the bytes in want
  // are not used again, and 16 of them hold either family.
  bool want6 = inet_pton(AF_INET6, location.c_str(), want) == 1;
  bool want4 = !want6 && inet_pton(AF_INET, location.c_str(), want) == 1;
  bool has_dns = false;
  // Settled over the whole list first, because the common name may come before the DNS names.
  for (const auto& n : names) has_dns |= n.first == BRX_CERT_DNS_NAME;
  for (const auto& [id, name] : names) {
    if (holds_nul(name)) continue;
    if (want4 || want6) {
      // Addresses match by value, an IPv4 address also its mapped form.
      if (id != BRX_CERT_IP_ADDRESS && id != BRX_CERT_COMMON_NAME) continue;
      sockaddr_storage a{}, b{};
      // Sets the family only when the text parses, so a name that is no address drops out before
      // the comparison.
      auto fill = [](sockaddr_storage& ss, const std::string& text) {
        if (inet_pton(AF_INET, text.c_str(), &reinterpret_cast<sockaddr_in*>(&ss)->sin_addr) == 1) {
          ss.ss_family = AF_INET;
          return true;
        }
        if (inet_pton(AF_INET6, text.c_str(), &reinterpret_cast<sockaddr_in6*>(&ss)->sin6_addr) == 1) {
          ss.ss_family = AF_INET6;
          return true;
        }
        return false;
      };
      if (fill(a, location) && fill(b, name) &&
          ipc_nrx_sock_cmp_ip_addr(reinterpret_cast<sockaddr*>(&a), reinterpret_cast<sockaddr*>(&b)) == 0)
        return true;
      continue;
    }
    // Once a DNS name is present, the common name is ignored even if no DNS name matches.
    if (id == BRX_CERT_IP_ADDRESS || (id == BRX_CERT_COMMON_NAME && has_dns)) continue;
    if (same_name(name, location)) return true;
    if (wildcard_matches(name, location)) return true;
  }
  return false;
}

// Needs an open environment and a connected h->fd. On every failure h->soc ends up null, so the
// session functions then see a handle without a session.
int ed_brx_secure_soc_open(IpcHandle* h) {
  if (g_module == nullptr || h->env == nullptr) return BRX_INVALID_STATE;
  // A handle used for a new connection drops its former session first; otherwise the open below
  // would overwrite the only pointer to it.
  if (h->soc != nullptr) g_api.secure_soc_close(&h->soc);
  int rc = g_api.secure_soc_open(h->env, &h->soc);
  if (rc != 0) {
    LUMQ_LOG(kComp, kErr, "ed_brx_secure_soc_open failed, rc=%d, error message = %s", rc, brx_text(rc));
    h->soc = nullptr;
    return rc;
  }
  // The descriptor must be attached before secure_soc_init, which performs the handshake over it.
  g_api.attribute_set_numeric_value(h->soc, BRX_FD, h->fd);
  rc = g_api.secure_soc_init(h->soc);
  if (rc != 0) {
    LUMQ_LOG(kComp, kErr, "ed_brx_secure_soc_init failed, rc=%d, error message = %s", rc, brx_text(rc));
    g_api.secure_soc_close(&h->soc);
    h->soc = nullptr;
    return rc;
  }
  int proto = 0;
  if (g_api.attribute_get_enum(h->soc, BRX_CONNECT_SEC_TYPE, &proto) == 0) {
    if (proto == BRX_CONNECT_SSLV2) LUMQ_LOG(kComp, kTr2, "Connected using SSLv2 Protocol");
    else if (proto == BRX_CONNECT_SSLV3) LUMQ_LOG(kComp, kTr2, "Connected using SSLv3 Protocol");
    else if (proto == BRX_CONNECT_TLSV1) LUMQ_LOG(kComp, kTr2, "Connected using TLSv1 Protocol");
  }
  if (h->kind == 0) {
    // An outgoing connection talks only to a server whose certificate names
    // the configured location (or its canonical name).
    const brx_cert_data_elem* elems = nullptr;
    int count = 0;
    // The names are built with their explicit length, so a NUL inside one survives and
    // brx_name_matches can reject it. If the certificate data cannot be read the list stays empty,
    // nothing matches and the connection is refused.
    std::vector<std::pair<int, std::string>> names;
    if (g_api.attribute_get_cert_info(h->soc, BRX_PARTNER_CERT_INFO, &elems, &count) == 0)
      for (int i = 0; i < count; ++i)
        names.emplace_back(elems[i].cert_data_id,
                           std::string(elems[i].cert_data_p, static_cast<size_t>(elems[i].cert_data_l)));
    // An unset alternative name does no harm here: brx_name_matches returns false for an empty
    // location.
    if (!brx_name_matches(names, h->peer_name) && !brx_name_matches(names, h->peer_alt_name)) {
      LUMQ_LOG(kComp, kErr, "ed_brx_secure_soc_open: the server certificate does not name %s",
               h->peer_name.empty() ? "NULL" : h->peer_name.c_str());
      g_api.secure_soc_close(&h->soc);
      h->soc = nullptr;
      return -1;
    }
  }
  return 0;
}

// Takes the session as valid while the toolkit still hands out its session ID; a failure code is
// returned unchanged.
int ed_brx_session_check(IpcHandle* h) {
  if (h->soc == nullptr || g_module == nullptr) {
    LUMQ_LOG(kComp, kTr2, "An SSL session has not yet been initialized for the current handle");
    return -1;
  }
  const char* sid = nullptr;
  int len = 0;
  int rc = g_api.attribute_get_buffer(h->soc, BRX_CONNECT_SEC_TYPE_SID, &sid, &len);
  if (rc != 0) {
    LUMQ_LOG(kComp, kTr2, "SSL session is no longer valid, rc=%d, message = %s", rc, brx_text(rc));
    return rc;
  }
  // The ID comes with a length, so the precision limits what is printed.
  LUMQ_LOG(kComp, kTr2, "There is a current SSL session, SID=%.*s", len, sid);
  return 0;
}

int ed_brx_secure_soc_write(IpcHandle* h, const char* data, int len, int* written) {
  *written = 0;
  if (h->soc == nullptr || g_module == nullptr) return BRX_INVALID_STATE;
  int rc = g_api.secure_soc_write(h->soc, data, len, written);
  // Would-block is an ordinary outcome on a non-blocking descriptor: it is returned for the caller
  // to handle and is not logged as an error.
  if (rc != 0 && rc != kBrxWouldBlock)
    LUMQ_LOG(kComp, kErr, "ed_brx_secure_soc_write failed, rc=%d, error message = %s", rc, brx_text(rc));
  return rc;
}

// Works like the write call: the count is zeroed first, so it is defined even when there is no
// session.
int ed_brx_secure_soc_read(IpcHandle* h, char* buf, int len, int* read) {
  *read = 0;
  if (h->soc == nullptr || g_module == nullptr) return BRX_INVALID_STATE;
  int rc = g_api.secure_soc_read(h->soc, buf, len, read);
  if (rc != 0 && rc != kBrxWouldBlock)
    LUMQ_LOG(kComp, kErr, "ed_brx_secure_soc_read failed, rc=%d, error message = %s", rc, brx_text(rc));
  return rc;
}

void ed_brx_close(IpcHandle* h) {
  if (g_module == nullptr) return;
  // The socket goes before the environment it was opened from.
  if (h->soc != nullptr) g_api.secure_soc_close(&h->soc);
  h->soc = nullptr;
  // A borrowed environment is only forgotten, since the server handle that owns it still uses it.
  // Both pointers end up null, which makes a second call harmless.
  if (h->env_owner && h->env != nullptr) g_api.environment_close(&h->env);
  h->env = nullptr;
}

}  // namespace lumq
