// Time of day, address texts and interface lists of the cluster utilities
// stand-in.
//
// Addresses are 16 bytes: IPv6 as is, IPv4 as the mapped form ::ffff:a.b.c.d.
#pragma once

#include <net/if.h>
#include <netdb.h>
#include <stdint.h>
#include <netinet/in.h>
#include <sys/socket.h>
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

// getaddrinfo of the host with no service and no hints; freeaddrinfo frees.
QZ_CU_EXPORT int cu_getaddrinfo_1(const char* pHost, const char* pService,
                                  const struct addrinfo* pHints, struct addrinfo** ppList);

// Hook for tests: an offset added to the time of day.
QZ_CU_EXPORT void cu_test_set_time_offset(int64_t usec);


// Interface lists (qz_cu_ifs.cpp), from getifaddrs: one entry per address of
// an interface, in the order getifaddrs gives them.
enum { CU_IFS_IPV4 = 1, CU_IFS_IPV6 = 2 };  // selection options
enum { CU_IFS_PARTIAL = 111 };              // "bad ifname": a partial list
enum { CU_IFS_CMP_ADDRS = 1 };              // compare names and addresses only
enum { CU_IFS_NAMELEN = 65 };

typedef union cu_ifs_addr {
  struct sockaddr_in sin;
  struct sockaddr_in6 sin6;
  struct sockaddr sa;
} cu_ifs_addr_t;

typedef struct ifs_info {
  char ifs_name[CU_IFS_NAMELEN];
  cu_ifs_addr_t ifs_addr;
  cu_ifs_addr_t ifs_base_addr;  // first address of the family on the interface
  cu_ifs_addr_t ifs_dest_addr;  // point-to-point peer, else zero
  cu_ifs_addr_t ifs_broadaddr;  // IPv4 broadcast, else zero
  cu_ifs_addr_t ifs_netmask;
  int32_t ifs_mtu_size;
  uint32_t ifs_flags;  // IFF_* of the interface
  char* ifs_groupname;
  char* ifs_label;
  unsigned ifs_is_bcast_capable : 1;
  unsigned ifs_is_alias : 1;
  unsigned ifs_is_fake_IPMP : 1;
  unsigned ifs_is_real_IPMP : 1;
} ifs_info_t;

typedef struct ifs_info_array {
  int32_t ifs_i_nelems;
  ifs_info_t* ifs_i_entries[];
} ifs_info_array_t;

// A new list of the local addresses of the families selected (*iap null
// when none is made): 0; CU_IFS_PARTIAL with the entries that fit; -1 with
// errno set on failure. A list delivered with any result is freed with
// cu_ifs_free_2.
QZ_CU_EXPORT int cu_ifs_getaddrs_2(ifs_info_array_t** iap, int selopts);
QZ_CU_EXPORT void cu_ifs_free_2(ifs_info_array_t* iap);
// 0 when both lists hold the same entries in the same order, 1 when they
// differ, -1 for a missing or malformed list. CU_IFS_CMP_ADDRS leaves the
// flags and MTU out.
QZ_CU_EXPORT int cu_ifs_compare_2(const ifs_info_array_t* iap1, const ifs_info_array_t* iap2, int cmp_options);
// The index of the first entry with that name (null: any) and address
// (null: any), or -1.
QZ_CU_EXPORT int cu_ifs_search_by_name_addr_2(const ifs_info_array_t* iap, const char* ifname,
                                              const cu_ifs_addr_t* addr);
// The current name of the interface holding the address, into curifname
// (CU_IFS_NAMELEN bytes): 0 when it is still ifname, 1 when it is now
// another name, -1 when no interface holds the address.
QZ_CU_EXPORT int cu_ifs_get_actual_ifname_2(const char* ifname, const cu_ifs_addr_t* addr, char* curifname);

// Hooks for tests: a list cu_ifs_getaddrs_2 returns copies of in place of the
// machine's (null restores the machine's), and a result it returns (0: none;
// CU_IFS_PARTIAL delivers the list, any other nothing).
QZ_CU_EXPORT void cu_test_set_ifs(const ifs_info_array_t* iap);
QZ_CU_EXPORT void cu_test_fail_ifs(int result);

#ifdef __cplusplus
}
#endif
