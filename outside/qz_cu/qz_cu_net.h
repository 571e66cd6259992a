// Time of day, address texts and interface lists of the cluster utilities
// stand-in.
//
// Addresses are 16 bytes: IPv6 as is, IPv4 as the mapped form ::ffff:a.b.c.d.
#ifndef QZ_CU_NET_H
#define QZ_CU_NET_H

#include <net/if.h>
#include <netdb.h>
#include <stdint.h>
#include <sys/time.h>

#include "qz_cu.h"

#ifdef __cplusplus
extern "C" {
#endif

// The time of day, moved by the offset a test set (0 by default).
QZ_CU_EXPORT int cu_gettimeofday_1(struct timeval* pTv);

// Non-zero with the 16-byte form written when pText is an IPv4 or IPv6
// address; 0 for any other text.
QZ_CU_EXPORT int cu_ipaddr_pton_1(const char* pText, unsigned char pAddr[16]);
enum { CU_IPADDR_TEXTLEN = 46 };
// The text of a 16-byte address (dotted quad for a mapped IPv4 address).
QZ_CU_EXPORT void cu_ipaddr_ntop_1(const unsigned char pAddr[16], char pText[CU_IPADDR_TEXTLEN]);

// Options of cu_ifs_getaddrs_2.
enum { CU_IFS_IPV4 = 1, CU_IFS_IPV6 = 2 };
enum { CU_IFS_PARTIAL = 111 };

typedef struct cu_ifs_entry {
  char name[IF_NAMESIZE];
  uint32_t index;
  uint32_t flags;     // IFF_* of the interface
  int32_t family;     // AF_INET or AF_INET6
  unsigned char addr[16];
  unsigned char netmask[16];
} cu_ifs_entry_t;

typedef struct cu_ifs_list {
  uint32_t count;
  cu_ifs_entry_t* entries;
} cu_ifs_list_t;

// The addresses of the local interfaces, from getifaddrs, in its order.
// 0, or -1 when the list cannot be read (nothing is returned then).
QZ_CU_EXPORT int cu_ifs_getaddrs_2(uint32_t options, cu_ifs_list_t** ppList);
// 0 when both lists hold the same entries in the same order, 1 when they
// differ, -1 for a null list.
QZ_CU_EXPORT int cu_ifs_compare_2(const cu_ifs_list_t* pA, const cu_ifs_list_t* pB);
QZ_CU_EXPORT void cu_ifs_free_2(cu_ifs_list_t* pList);

// getaddrinfo of the host with no service and no hints; freeaddrinfo frees.
QZ_CU_EXPORT int cu_getaddrinfo_1(const char* pHost, const char* pService,
                                  const struct addrinfo* pHints, struct addrinfo** ppList);

// Hooks for tests: an offset added to the time of day, and a list that
// cu_ifs_getaddrs_2 returns copies of in place of the machine's (null
// restores the machine's).
QZ_CU_EXPORT void cu_test_set_time_offset(int64_t usec);
QZ_CU_EXPORT void cu_test_set_ifs(const cu_ifs_list_t* pList);

#ifdef __cplusplus
}
#endif

#endif
