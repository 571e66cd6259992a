// Secure sockets through the event console's security toolkit "brx%dssl",
// loaded by name from absolute directories only (the program's directory,
// then the absolute entries of PATH) with its 20 entry points. An outgoing
// connection owns its environment; a server handle owns one that its
// accepted connections borrow. After the handshake of an outgoing connection
// the server's certificate must name the handle's peer name (the toolkit
// checks the chain, this layer the name).
#pragma once

#include <string>
#include <vector>

namespace lumq {

struct IpcHandle;
struct Target;

constexpr int kBrxWouldBlock = 502;
constexpr int kBrxFipsInitFailed = 207;

// Loads the toolkit once: 0, or the error number of the failed load or
// lookup (the toolkit is then not kept).
int brx_load();
bool brx_loaded();
// "brx%dssl" from NRX_BRX_VERSION (below 7 or unset: 7).
std::string brx_library_name();
// The directories searched, in order.
std::vector<std::string> brx_search_dirs();

// The toolkit codes of a cipher list (at most 8 names).
struct CipherSpecs {
  std::string v2, v3, fips;
};
CipherSpecs brx_cipher_specs(const std::string& list, bool fips);

int ed_brx_environment_open(IpcHandle* h, const Target& t, bool server);
int ed_brx_secure_soc_open(IpcHandle* h);
// 0 when the handle has a valid session.
int ed_brx_session_check(IpcHandle* h);
int ed_brx_secure_soc_write(IpcHandle* h, const char* data, int len, int* written);
int ed_brx_secure_soc_read(IpcHandle* h, char* buf, int len, int* read);
// Closes the secure socket and, when owner, the environment.
void ed_brx_close(IpcHandle* h);
// True when one of the certificate's names (DNS names, IP addresses, or the
// common name when there are no DNS names) names the location.
bool brx_name_matches(const std::vector<std::pair<int, std::string>>& names, const std::string& location);
// A "*." pattern against a host name: one leftmost label, names of three
// labels or more only.
bool wildcard_matches(const std::string& pattern, const std::string& location);

// Test support: forgets the loaded toolkit.
void brx_reset();

}  // namespace lumq
