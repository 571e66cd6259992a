// Address helpers of the socket transport: resolver lists copied into one
// block, address texts, comparison (an IPv4 address equals its IPv4-mapped
// IPv6 form), list comparison for re-resolution, and the host checks.
// Lists made here are freed with ipc_nrx_free_addrinfo, never freeaddrinfo.
#pragma once

#include <string>

#include "lumq_net.h"

namespace lumq {

// Resolves name:port with the hints into a list copied in order into one
// array (the canonical name only in the first entry). 0, or the resolver's
// error number (error kind 14 and the number also stored when given).
int ipc_nrx_query_getaddrinfo(const char* name, int port, int family, int socktype, int flags,
                              addrinfo** list, int sort, int* err_kind, int* err);
void ipc_nrx_free_addrinfo(addrinfo* list);
addrinfo* ipc_nrx_clone_addrinfo(const addrinfo* list);

// The local host's canonical name (else its short name) into buf; with texts,
// up to count address texts (malloc'd) followed by a null. 0 or -1.
int ipc_nrx_gethostname(char* buf, size_t len, char** texts, int count);
// Numeric host and service texts of an address ("unknown" on failure). 0 or -1.
int ipc_nrx_getnameinfo(const char* label, const sockaddr* sa, socklen_t len, char* host,
                        size_t hostlen, char* serv, size_t servlen);

// Text to the 4 or 16 address bytes: 1, or 0 when not an address of the family.
int ipc_inet_pton(int family, const char* text, void* out);
// Address bytes of the family to text; null on failure.
const char* ipc_inet_ntop(int family, const void* addr, char* text, size_t len);

// Writes the port (network order) into an IPv4 or IPv6 address. 0 or -1.
int ipc_nrx_sock_set_addr(sockaddr* sa, socklen_t len, uint16_t port);
// The host part of an IPv4 or IPv6 address as text. 0 or -1.
int ipc_nrx_sock_ntop_host(const sockaddr* sa, socklen_t len, char* text, size_t textlen);
// 0 when the addresses are equal, else 1 or -1.
int ipc_nrx_sock_cmp_ip_addr(const sockaddr* a, const sockaddr* b);
// what: 1 entries, 2 families present, 4 IPv4+IPv6 entries, 8 IPv4, 16 IPv6;
// bit 0x20 also traces each entry.
int ipc_nrx_number_of_protocol(const addrinfo* list, int what);
// True when some position holds equal addresses in both lists (the first
// such address copied to out when given).
bool ipc_nrx_addr_lists_unchanged(const addrinfo* a, const addrinfo* b, sockaddr_storage* out);
// 0 the address is one of the host's (or loopback), 1 a numeric name does not
// match, 2 the name does not resolve, 3 a host name does not match (its first
// ten addresses in text).
int ipcheck(const char* name, const sockaddr* addr, std::string* text);
// Listening addresses of a port for the family; null on failure (err set).
addrinfo* ipc_nrx_passive_addresses(int port, int family, int* err);

// "%s:%d" of an address's host and a port in host order.
std::string ipc_nrx_addr_port_text(const sockaddr* sa, socklen_t len, int port);
// "%s@" with the name ("NULL" when none) and the list's address texts, comma-separated.
std::string ipc_nrx_host_addresses_text(const char* name, const addrinfo* list);

}  // namespace lumq
