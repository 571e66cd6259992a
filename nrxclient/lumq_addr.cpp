/*
 * Resolves names into address lists that the library owns, and converts, prints, compares and
 * checks IPv4 and IPv6 addresses. copy_list puts a resolver result into one array with a separate
 * block per address, and the system's own list is freed straight after. Comparison and text
 * conversion work on the raw address bytes found by addr_bytes, so ports play no part in them.
 * ipcheck joins these pieces: it resolves a name, compares each entry with a peer's address and
 * falls back on the loopback addresses.
 */
#include "lumq_addr.h"

#include <stdlib.h>
#include <string.h>

#include "lumq_diag.h"
#include "lumq_net.h"
#include "lumq_util.h"
#include "win32_types.h"

namespace lumq {
namespace {

constexpr const char* kComp = "ed_socket_ipcutil";
using namespace diag;

const char* family_name(int family) {
  switch (family) {
    case AF_INET: return "IPv4";
    case AF_INET6: return "IPv6";
    case AF_UNSPEC: return "Unspecify";
    default: return "Unkwon";
  }
}

// The memory comes back zeroed, so a field that copy_list leaves alone, such as ai_canonname, is
// null and can be freed. A size of 0 is raised to 1 because calloc may return null for 0 bytes,
// which would be taken for running out of memory.
void* must_alloc(size_t n) {
  void* p = calloc(1, n == 0 ? 1 : n);
  if (p == nullptr) out_of_memory();
  return p;
}

// Copies n entries of src into one array linked in order.
addrinfo* copy_list(const addrinfo* src, bool canon) {
  size_t n = 0;
  for (const addrinfo* p = src; p; p = p->ai_next) ++n;
  if (n == 0) return nullptr;
  // All entries share this block and ai_next points within it, so freeing the head entry frees
  // every entry. The addresses are blocks of their own and have to be freed one by one.
  auto* out = static_cast<addrinfo*>(must_alloc(n * sizeof(addrinfo)));
  size_t i = 0;
  for (const addrinfo* p = src; p; p = p->ai_next, ++i) {
    addrinfo& e = out[i];
    e.ai_flags = p->ai_flags;
    e.ai_family = p->ai_family;
    e.ai_socktype = p->ai_socktype;
    e.ai_protocol = p->ai_protocol;
    e.ai_addrlen = p->ai_addrlen;
    e.ai_addr = static_cast<sockaddr*>(must_alloc(p->ai_addrlen));
    memcpy(e.ai_addr, p->ai_addr, p->ai_addrlen);
    // getaddrinfo gives the canonical name in the first entry, and ipc_nrx_free_addrinfo frees it
    // only there; a name copied into a later entry would leak.
    if (i == 0 && canon && p->ai_canonname) {
      e.ai_canonname = strdup(p->ai_canonname);
      if (e.ai_canonname == nullptr) out_of_memory();
    }
    e.ai_next = i + 1 < n ? &out[i + 1] : nullptr;
  }
  return out;
}

// Any family other than AF_INET is laid out as IPv6, so the caller has to know the family first.
// The result points into sa and lives no longer than it does; n becomes 4 or 16.
const unsigned char* addr_bytes(const sockaddr* sa, size_t& n) {
  if (sa->sa_family == AF_INET) {
    n = 4;
    return reinterpret_cast<const unsigned char*>(&reinterpret_cast<const sockaddr_in*>(sa)->sin_addr);
  }
  n = 16;
  return reinterpret_cast<const unsigned char*>(&reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr);
}

std::string host_text(const sockaddr* sa) {
  char buf[INET6_ADDRSTRLEN + 8];
  // The length is derived from the family, so sa must really be as large as that family's
  // structure. A family that is neither IPv4 nor IPv6 is refused by ipc_nrx_sock_ntop_host and
  // gives "unknown".
  socklen_t len = sa->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
  if (ipc_nrx_sock_ntop_host(sa, len, buf, sizeof buf) != 0) return "unknown";
  return buf;
}

}  // namespace

int ipc_nrx_query_getaddrinfo(const char* name, int port, int family, int socktype, int flags,
                              addrinfo** list, int, int* err_kind, int* err) {
  char service[16];
  snprintf(service, sizeof service, "%d", port);
  LUMQ_LOG(kComp, kTr2, "ipc_nrx_query_getaddrinfo, getaddrinfo for %s:%d", name ? name : "NULL", port);
  LUMQ_LOG(kComp, kTr2, "ipc_nrx_query_getaddrinfo, looking for family %s", family_name(family));
  addrinfo hints{};
  hints.ai_family = family;
  hints.ai_socktype = socktype;
  hints.ai_flags = flags;
  addrinfo* res = nullptr;
  *list = nullptr;
  int rc = getaddrinfo(name, service, &hints, &res);
  if (rc != 0) {
    // errno is saved at once, before another call can change it; it carries meaning only for some
    // resolver errors, while rc is the number handed back.
    int saved = errno;
    if (err_kind) *err_kind = 14;
    if (err) *err = rc;
    LUMQ_LOG(kComp, kErr, "getaddrinfo: gai_strerror=%s, errno=%d", gai_strerror(rc), saved);
    return rc;
  }
  *list = copy_list(res, true);
  freeaddrinfo(res);
  return 0;
}

// Takes the head of a list made by copy_list, never a later entry, since only the head is the
// start of an allocated block. The addresses go first because the loop still reads the array that
// is freed last.
void ipc_nrx_free_addrinfo(addrinfo* list) {
  if (list == nullptr) return;
  for (addrinfo* p = list; p; p = p->ai_next) free(p->ai_addr);
  free(list->ai_canonname);
  free(list);
}

addrinfo* ipc_nrx_clone_addrinfo(const addrinfo* list) { return copy_list(list, true); }

int ipc_nrx_gethostname(char* buf, size_t len, char** texts, int count) {
  if (buf == nullptr || len == 0) {
    LUMQ_LOG(kComp, kErr, "ipc_nrx_gethostname, hostname is NULL");
    return -1;
  }
  if (gethostname(buf, len) != 0) {
    LUMQ_LOG(kComp, kWng, "ipc_nrx_gethostname, error in gethostname");
    return -1;
  }
  // gethostname may leave a name that was cut short without a terminating null, so the last byte
  // is set by hand.
  buf[len - 1] = '\0';
  addrinfo* list = nullptr;
  // The port has no effect on the result here, since only the canonical name and the host texts
  // are read from the list.
  if (ipc_nrx_query_getaddrinfo(buf, 31111, AF_UNSPEC, SOCK_STREAM, AI_CANONNAME, &list, 0, nullptr,
                                nullptr) != 0) {
    LUMQ_LOG(kComp, kWng, "ipc_nrx_gethostname, error in ipc_nrx_query_getaddrinfo");
    return -1;
  }
  // Without a canonical name, buf keeps the short name from gethostname and the call still
  // succeeds.
  if (list->ai_canonname != nullptr) {
    snprintf(buf, len, "%s", list->ai_canonname);
    LUMQ_LOG(kComp, kTr2, "ipc_nrx_gethostname, my canonical name is %s", buf);
  } else {
    LUMQ_LOG(kComp, kWng, "ipc_nrx_gethostname, can not get my canonical name");
  }
  if (texts != nullptr) {
    int i = 0;
    for (const addrinfo* p = list; p && i < count; p = p->ai_next) {
      texts[i] = strdup(host_text(p->ai_addr).c_str());
      if (texts[i] == nullptr) out_of_memory();
      ++i;
    }
    // The closing null comes after the last text, so texts needs count + 1 slots: with count 4 and
    // six addresses, slots 0 to 3 hold texts and slot 4 the null.
    texts[i] = nullptr;
  }
  ipc_nrx_free_addrinfo(list);
  return 0;
}

int ipc_nrx_getnameinfo(const char* label, const sockaddr* sa, socklen_t len, char* host,
                        size_t hostlen, char* serv, size_t servlen) {
  const char* lab = label && *label ? label : "ipc_nrx_getnameinfo, ";
  // The numeric flags keep this to formatting, with no reverse name lookup that could block.
  int rc = getnameinfo(sa, len, host, static_cast<socklen_t>(hostlen), serv,
                       static_cast<socklen_t>(servlen), NI_NUMERICHOST | NI_NUMERICSERV);
  if (rc != 0) {
    // Both buffers are filled on failure too, so a caller may print them without looking at the
    // result.
    snprintf(host, hostlen, "unknown");
    snprintf(serv, servlen, "unknown");
    LUMQ_LOG(kComp, kWng, "ipc_nrx_getnameinfo, %s:error in function getnameinfo:%s", lab,
             gai_strerror(rc));
    return -1;
  }
  if (sa->sa_family == AF_INET)
    LUMQ_LOG(kComp, kTr1, "%s %s port %s, family %s", lab, host, serv, "IPv4");
  else if (sa->sa_family == AF_INET6)
    LUMQ_LOG(kComp, kTr1, "%s %s port %s, family %s", lab, host, serv, "IPv6");
  else
    LUMQ_LOG(kComp, kErr, "%s %s port %s, family %s", lab, host, serv, "Unknown");
  return 0;
}

// Parses through a socket address structure and hands out only its address bytes. out is written
// on success alone and must have room for 4 bytes with AF_INET or 16 with AF_INET6.
int ipc_inet_pton(int family, const char* text, void* out) {
  sockaddr_storage ss{};
  int len = sizeof ss;
  if (family != AF_INET && family != AF_INET6) {
    LUMQ_LOG(kComp, kErr, "inet_pton, unknown family %d", family);
    return 0;
  }
  if (text == nullptr ||
      WSAStringToAddressA(const_cast<char*>(text), family, nullptr, reinterpret_cast<sockaddr*>(&ss), &len) != 0 ||
      (family == AF_INET && reinterpret_cast<sockaddr_in*>(&ss)->sin_port != 0) ||
      (family == AF_INET6 && reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port != 0)) {
    LUMQ_LOG(kComp, kTr2, family == AF_INET ? "inet_pton, %s is not a ipv4 address"
                                            : "inet_pton, %s is not a ipv6 address",
             text ? text : "NULL");
    return 0;
  }
  size_t n = 0;
  const unsigned char* bytes = addr_bytes(reinterpret_cast<sockaddr*>(&ss), n);
  memcpy(out, bytes, n);
  return 1;
}

const char* ipc_inet_ntop(int family, const void* addr, char* text, size_t len) {
  // The zeroed structure leaves the port and the IPv6 scope at 0, and WSAAddressToStringA then
  // writes the bare address with neither appended.
  sockaddr_storage ss{};
  DWORD salen = 0;
  if (family == AF_INET) {
    auto* in = reinterpret_cast<sockaddr_in*>(&ss);
    in->sin_family = AF_INET;
    memcpy(&in->sin_addr, addr, 4);
    salen = sizeof *in;
  } else if (family == AF_INET6) {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&ss);
    in6->sin6_family = AF_INET6;
    memcpy(&in6->sin6_addr, addr, 16);
    salen = sizeof *in6;
  } else {
    LUMQ_LOG(kComp, kErr, "inet_pton, unknown family %d", family);
    return nullptr;
  }
  DWORD n = static_cast<DWORD>(len);
  if (WSAAddressToStringA(reinterpret_cast<sockaddr*>(&ss), salen, nullptr, text, &n) != 0) {
    LUMQ_LOG(kComp, kErr, "inet_ntop, WSAAddressToString error: %s", strerror(sock_errno()));
    return nullptr;
  }
  return text;
}

int ipc_nrx_sock_set_addr(sockaddr* sa, socklen_t len, uint16_t port) {
  // The length is tested before the write so that a buffer shorter than its family claims is not
  // overrun. The port is stored as given, with no byte swapping.
  if (sa->sa_family == AF_INET && len >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
    reinterpret_cast<sockaddr_in*>(sa)->sin_port = port;
    return 0;
  }
  if (sa->sa_family == AF_INET6 && len >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
    reinterpret_cast<sockaddr_in6*>(sa)->sin6_port = port;
    return 0;
  }
  LUMQ_LOG(kComp, kErr, "ipc_nrx_sock_set_addr, unknown family protocol");
  return -1;
}

int ipc_nrx_sock_ntop_host(const sockaddr* sa, socklen_t len, char* text, size_t textlen) {
  // A length above the structure's size is accepted, so a caller may pass the size of a whole
  // sockaddr_storage.
  if ((sa->sa_family == AF_INET && len >= static_cast<socklen_t>(sizeof(sockaddr_in))) ||
      (sa->sa_family == AF_INET6 && len >= static_cast<socklen_t>(sizeof(sockaddr_in6)))) {
    size_t n = 0;
    const unsigned char* bytes = addr_bytes(sa, n);
    return ipc_inet_ntop(sa->sa_family, bytes, text, textlen) ? 0 : -1;
  }
  LUMQ_LOG(kComp, kErr, "ipc_nrx_sock_ntop_host, unknown family");
  return -1;
}

int ipc_nrx_sock_cmp_ip_addr(const sockaddr* a, const sockaddr* b) {
  bool known_a = a->sa_family == AF_INET || a->sa_family == AF_INET6;
  bool known_b = b->sa_family == AF_INET || b->sa_family == AF_INET6;
  if (!known_a || !known_b) {
    LUMQ_LOG(kComp, kErr, "ipc_nrx_sock_cmp_ip_addr, unknown family, not ipv6 or ipv4");
    return -1;
  }
  size_t na = 0, nb = 0;
  const unsigned char* pa = addr_bytes(a, na);
  const unsigned char* pb = addr_bytes(b, nb);
  if (na == nb) {
    int c = memcmp(pa, pb, na);
    return c == 0 ? 0 : c < 0 ? -1 : 1;
  }
  // One IPv4 and one IPv6: equal when the IPv6 one is the IPv4-mapped form.
  const unsigned char* v4 = na == 4 ? pa : pb;
  const unsigned char* v6 = na == 4 ? pb : pa;
  static const unsigned char kPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  if (memcmp(v6, kPrefix, sizeof kPrefix) == 0) {
    LUMQ_LOG(kComp, kTr2, "ipc_nrx_sock_cmp_ip_addr, compare IPv4 mapped vs IPv6");
    char text[INET_ADDRSTRLEN], mapped[INET6_ADDRSTRLEN + 8];
    unsigned char conv[16];
    if (inet_ntop(AF_INET, v4, text, sizeof text) == nullptr) return -1;
    snprintf(mapped, sizeof mapped, "::FFFF:%s", text);
    if (ipc_inet_pton(AF_INET6, mapped, conv) == 1 && memcmp(conv, v6, 16) == 0) return 0;
  }
  LUMQ_LOG(kComp, kTr2, "ipc_nrx_sock_cmp_ip_addr, family mismatch");
  return -1;
}

int ipc_nrx_number_of_protocol(const addrinfo* list, int what) {
  int entries = 0, v4 = 0, v6 = 0;
  for (const addrinfo* p = list; p; p = p->ai_next) {
    ++entries;
    if (p->ai_family == AF_INET) ++v4;
    if (p->ai_family == AF_INET6) ++v6;
    if (what & 0x20)
      LUMQ_LOG(kComp, kTr2, "ipc_nrx_number_of_protocol, ip addres = %s", host_text(p->ai_addr).c_str());
  }
  // The trace bit is masked off so that 0x21 counts like 1. For two IPv4 entries and one IPv6
  // entry, 1 gives 3, 2 gives 2, 4 gives 3, 8 gives 2 and 16 gives 1; sums such as 3 are not
  // combined and give 0.
  switch (what & ~0x20) {
    case 1: return entries;
    case 2: return (v4 > 0) + (v6 > 0);
    case 4: return v4 + v6;
    case 8: return v4;
    case 16: return v6;
    default: return 0;
  }
}

bool ipc_nrx_addr_lists_unchanged(const addrinfo* a, const addrinfo* b, sockaddr_storage* out) {
  // Entries are compared position by position, not searched for: {A, B} and {C, B} match on the
  // second pair, while {A, B} and {B, A} do not match. The walk stops at the end of the shorter
  // list, so an empty list gives false.
  for (; a && b; a = a->ai_next, b = b->ai_next) {
    if (ipc_nrx_sock_cmp_ip_addr(a->ai_addr, b->ai_addr) == 0) {
      if (out) {
        // Clearing first leaves zeros behind an address shorter than the storage, and the copy is
        // capped at the storage size.
        memset(out, 0, sizeof *out);
        memcpy(out, a->ai_addr, a->ai_addrlen <= sizeof *out ? a->ai_addrlen : sizeof *out);
      }
      return true;
    }
  }
  return false;
}

int ipcheck(const char* name, const sockaddr* addr, std::string* text) {
  unsigned char buf[16];
  // Whether the name is numeric does not change how it is resolved or compared; it only decides
  // between results 1 and 3 when nothing matches.
  bool numeric = ipc_inet_pton(AF_INET, name, buf) == 1 || ipc_inet_pton(AF_INET6, name, buf) == 1;
  LUMQ_LOG(kComp, kTr2, numeric ? "ipcheck, the node name about the cpu definition is an IP address"
                                : "ipcheck, the node name about the cpu definition is an host name address");
  addrinfo* list = nullptr;
  if (ipc_nrx_query_getaddrinfo(name, 31111, AF_UNSPEC, SOCK_STREAM, 0, &list, 0, nullptr, nullptr) != 0) {
    LUMQ_LOG(kComp, kErr, "ipcheck, can not resolve the address %s", name);
    return 2;
  }
  LUMQ_LOG(kComp, kTr2, "ipcheck, node name %s has %d ip adresses", name,
           ipc_nrx_number_of_protocol(list, 1));
  // -1 means undecided and never leaves the function: each branch below replaces it.
  int result = -1;
  std::string peer = host_text(addr);
  for (const addrinfo* p = list; p; p = p->ai_next) {
    if (ipc_nrx_sock_cmp_ip_addr(p->ai_addr, addr) == 0) {
      LUMQ_LOG(kComp, kTr2, "ipcheck, node name %s, address connection match with = %s", name,
               host_text(p->ai_addr).c_str());
      LUMQ_LOG(kComp, kTr2, "ipcheck, Valid address:%s", peer.c_str());
      result = 0;
      break;
    }
  }
  if (result < 0) {
    static const unsigned char kLoop6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    static const unsigned char kMapped[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 127, 0, 0, 1};
    size_t n = 0;
    const unsigned char* bytes = addr_bytes(addr, n);
    // The bytes are in network order, so ntohl is needed before comparing with 0x7F000001, which
    // is 127.0.0.1.
    if (addr->sa_family == AF_INET && ntohl(*reinterpret_cast<const uint32_t*>(bytes)) == 0x7F000001) {
      LUMQ_LOG(kComp, kTr2, "ipcheck, connection from 127.0.0.1 ok");
      result = 0;
    } else if (addr->sa_family == AF_INET6 &&
               (memcmp(bytes, kLoop6, 16) == 0 || memcmp(bytes, kMapped, 16) == 0)) {
      LUMQ_LOG(kComp, kTr2, "ipcheck, connection from ::1 ok");
      result = 0;
    } else if (numeric) {
      LUMQ_LOG(kComp, kWng, "ipcheck,node name %s not match, invalid address cpu definition", name);
      result = 1;
    } else {
      std::string all;
      int i = 0;
      for (const addrinfo* p = list; p; p = p->ai_next, ++i) {
        // With twelve addresses the text holds the first ten, directly followed by "...".
        if (i == 10) {
          all += "...";
          break;
        }
        if (i) all += ",";
        all += host_text(p->ai_addr);
      }
      if (text) *text = all;
      LUMQ_LOG(kComp, kWng, "ipcheck, node name %s address not match, all ip adresses are: %s", name,
               all.c_str());
      result = 3;
    }
  }
  // Every outcome after a successful lookup comes through here, so the branches above set result
  // instead of returning, which would leak the list.
  ipc_nrx_free_addrinfo(list);
  return result;
}

addrinfo* ipc_nrx_passive_addresses(int port, int family, int* err) {
  addrinfo hints{};
  hints.ai_family = family;
  hints.ai_socktype = SOCK_STREAM;
  // AI_PASSIVE together with a null host name yields the wildcard addresses, which a listening
  // socket binds to. No canonical name is asked for, so none is copied.
  hints.ai_flags = AI_PASSIVE;
  char service[16];
  snprintf(service, sizeof service, "%d", port);
  addrinfo* res = nullptr;
  int rc = getaddrinfo(nullptr, service, &hints, &res);
  if (rc != 0) {
    if (err) *err = rc;
    LUMQ_LOG(kComp, kErr, "getaddrinfo failed with error %d: %s", rc, gai_strerror(rc));
    return nullptr;
  }
  addrinfo* out = copy_list(res, false);
  freeaddrinfo(res);
  return out;
}

// The port is passed separately, and the one stored in sa is ignored.
std::string ipc_nrx_addr_port_text(const sockaddr* sa, socklen_t len, int port) {
  char host[INET6_ADDRSTRLEN + 8];
  if (ipc_nrx_sock_ntop_host(sa, len, host, sizeof host) != 0) snprintf(host, sizeof host, "unknown");
  return std::string(host) + ":" + std::to_string(port);
}

std::string ipc_nrx_host_addresses_text(const char* name, const addrinfo* list) {
  std::string out = std::string(name ? name : "NULL") + "@";
  for (const addrinfo* p = list; p; p = p->ai_next) {
    if (p != list) out += ",";
    out += host_text(p->ai_addr);
  }
  return out;
}

}  // namespace lumq
