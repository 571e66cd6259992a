#include "lumq_target.h"

#ifndef _WIN32
#include <rpc/rpc.h>
#include <rpc/pmap_prot.h>
#endif
#include <string.h>

#include "lumq_addr.h"
#include "lumq_diag.h"
#include "lumq_net.h"

namespace lumq {
namespace {

constexpr const char* kComp = "hn_target";
using namespace diag;

constexpr size_t kMaxDescription = 6144;
constexpr uint16_t kPortMapperPort = 111;

#ifdef _WIN32
// Windows has no ONC RPC client library: the query is not made.
unsigned short pmap_getport(const sockaddr_in&, unsigned long program, unsigned long version) {
  LUMQ_LOG(kComp, kErr, "pmap_getport [%ld]v%ld: no port mapper client on this platform",
           static_cast<long>(program), static_cast<long>(version));
  return 0;
}
#else
// The port of the TCP service from the port mapper at the address (host
// order), 0 when it has none or does not answer.
unsigned short pmap_getport(const sockaddr_in& at, unsigned long program, unsigned long version) {
  sockaddr_in sin = at;
  unsigned short port = 0;
  for (;;) {
    LUMQ_LOG(kComp, kTr2, "calling pmap_getport");
    timeval wait{60, 50000};
    int sock = RPC_ANYSOCK;
    CLIENT* client = clntudp_bufcreate(&sin, PMAPPROG, PMAPVERS, wait, &sock, 400, 400);
    int saved = errno;
    if (client != nullptr) {
      pmap parms{};
      parms.pm_prog = program;
      parms.pm_vers = version;
      parms.pm_prot = IPPROTO_TCP;
      parms.pm_port = 0;
      port = 0;
      enum clnt_stat st = clnt_call(client, PMAPPROC_GETPORT, reinterpret_cast<xdrproc_t>(xdr_pmap),
                                    reinterpret_cast<char*>(&parms),
                                    reinterpret_cast<xdrproc_t>(xdr_u_short),
                                    reinterpret_cast<char*>(&port), wait);
      saved = errno;
      if (st != RPC_SUCCESS) port = 0;
      clnt_destroy(client);
    }
    if (port != 0 || saved != EINTR) break;
  }
  return port;
}
#endif

}  // namespace

Target::~Target() {
  ipc_nrx_free_addrinfo(addrs);
  delete cts_target;
}

Target* copy_target(const Target& t) {
  auto* c = new Target;
  c->channel = t.channel;
  c->location = t.location;
  c->canonical = t.canonical;
  c->addrs = ipc_nrx_clone_addrinfo(t.addrs);
  c->port = t.port;
  c->port_given = t.port_given;
  c->location_kind = t.location_kind;
  c->use_port_mapper = t.use_port_mapper;
  c->pm_name = t.pm_name;
  c->pm_number = t.pm_number;
  c->pm_version = t.pm_version;
  c->cts = t.cts;
  c->secure = t.secure;
  return c;
}

int name_resolute(const char* location, std::string& canonical, addrinfo** addrs) {
  *addrs = nullptr;
  unsigned char buf[16];
  int kind = ipc_inet_pton(AF_INET, location, buf) == 1 || ipc_inet_pton(AF_INET6, location, buf) == 1
                 ? kNumeric
                 : kHostName;
  int rc = ipc_nrx_query_getaddrinfo(location, 31111, AF_UNSPEC, SOCK_STREAM, AI_CANONNAME, addrs, 0,
                                     nullptr, nullptr);
  if (rc != 0) {
    LUMQ_LOG(kComp, kErr, "name_resolute, ipc_nrx_query_getaddrinfo fails:%s", gai_strerror(rc));
    *addrs = nullptr;
    return kind;
  }
  if ((*addrs)->ai_canonname != nullptr) {
    canonical = (*addrs)->ai_canonname;
    LUMQ_LOG(kComp, kTr0, "name_resolute, canonical name for %s is:%s", location, canonical.c_str());
  }
  return kind;
}

int resolve_target(Target& t) {
  ipc_nrx_free_addrinfo(t.addrs);
  t.addrs = nullptr;
  t.location_kind = name_resolute(t.location.c_str(), t.canonical, &t.addrs);
  return t.location_kind;
}

int location_resolvable(const char* location) {
  addrinfo* list = nullptr;
  if (ipc_nrx_query_getaddrinfo(location, 31111, AF_UNSPEC, SOCK_STREAM, 0, &list, 0, nullptr,
                                nullptr) != 0)
    return 0;
  ipc_nrx_free_addrinfo(list);
  return 1;
}

int target_local_check(const char* host, const Target& t) {
  for (const addrinfo* p = t.addrs; p; p = p->ai_next)
    if (ipcheck(host, p->ai_addr, nullptr) != 0) return 1;
  return 0;
}

std::string target_description(const Target* t) {
  if (t == nullptr) return "null target";
  char buf[kMaxDescription];
  std::string hosts = ipc_nrx_host_addresses_text(t->canonical.empty() ? nullptr : t->canonical.c_str(),
                                                  t->addrs);
  std::string out;
  snprintf(buf, sizeof buf, "[%s] %s <%s>:%d %d", t->channel.empty() ? "NULL" : t->channel.c_str(),
           t->location.empty() ? "NULL" : t->location.c_str(), hosts.c_str(), ntohs(t->port),
           t->port_given);
  out = buf;
  if (!t->pm_name.empty() || t->pm_number != 0) {
    snprintf(buf, sizeof buf, " --> pm %s %ld:%ld", t->pm_name.empty() ? "NULL" : t->pm_name.c_str(),
             static_cast<long>(t->pm_number), static_cast<long>(t->pm_version));
    out += buf;
  }
  const SecureSettings& s = t->secure;
  if (s.any()) {
    out += " --> ssl : ";
    if (s.req_client_auth) out += "req_client_aut [" + std::to_string(s.req_client_auth) + "] ";
    if (s.fips) out += "FIPS mode [" + std::to_string(s.fips) + "] ";
    if (!s.key_store.empty()) out += "key_store [" + s.key_store + "] ";
    if (!s.key_store_pw.empty()) out += "key_store_pw [*******] ";
    if (!s.stash_file.empty()) out += "key_store_stash_file [" + s.stash_file + "] ";
    if (!s.key_label.empty()) out += "key_label [" + s.key_label + "] ";
    if (!s.cipher_list.empty()) out += "SSL cipher list [" + s.cipher_list + "]";
  }
  out += "\n";
  if (out.size() > kMaxDescription - 1) out.resize(kMaxDescription - 1);
  return out;
}

uint16_t lumq_get_port_for_target(const Target& t, int) {
  LUMQ_LOG(kComp, kTr2, "lumq_get_port_for_target");
  unsigned long program = t.pm_number;
  unsigned long version = t.pm_version;
  if (program == 0) {
    program = t.cts ? kDefaultCtsProgram : kDefaultProgram;
    if (version == 0) version = program;
  } else if (version == 0) {
    version = 1;
  }
  if (t.addrs == nullptr) return 0;
  // The port mapper protocol (version 2) is spoken over IPv4; an IPv4-mapped
  // address is asked at its IPv4 form.
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  const sockaddr* sa = t.addrs->ai_addr;
  if (sa->sa_family == AF_INET) {
    sin.sin_addr = reinterpret_cast<const sockaddr_in*>(sa)->sin_addr;
  } else {
    const in6_addr& a6 = reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr;
    if (!IN6_IS_ADDR_V4MAPPED(&a6)) {
      LUMQ_LOG(kComp, kErr, "pmap_getport: no port mapper query for an IPv6 address");
      return 0;
    }
    memcpy(&sin.sin_addr, &a6.s6_addr[12], 4);
  }
  sin.sin_port = htons(kPortMapperPort);
  LUMQ_LOG(kComp, kTr2, "pmap_getport [%ld]v%ld", static_cast<long>(program), static_cast<long>(version));
  unsigned short port = pmap_getport(sin, program, version);
  LUMQ_LOG(kComp, kTr2, "PortMapper [%d]", port);
  return port == 0 ? 0 : htons(port);
}

}  // namespace lumq
