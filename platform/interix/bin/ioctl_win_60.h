// winnetconf's interface requests over the IP Helper and the interface list.
#pragma once

#include <stdint.h>

#define GETIFADDRS_CODE ((int32_t)0xC01C69C7u)
#define SIOCGIFCONF_CODE ((int32_t)0xC0086902u)
#define SIOCGIFFLAGS_CODE ((int32_t)0xC0506903u)
#define SIOCGIFNETMASK_CODE ((int32_t)0xC0506908u)
#define SIOCGIFADDR_CODE ((int32_t)0xC0506914u)
#define SIOCGIFBRDADDR_CODE ((int32_t)0xC0506915u)
#define SIOCGIFDSTADDR_CODE ((int32_t)0xC0506916u)
#define SIOCGIFMTU_CODE ((int32_t)0xC0506917u)
#define SIOCGIFHWADDR_CODE ((int32_t)0xC0506918u)
#define SIOCGIFLABEL_CODE ((int32_t)0xC1406919u)

#define SIOCAIFADDR_CODE ((int32_t)0x80706923u)
#define SIOCDIFADDR_CODE ((int32_t)0x80506922u)
#define IN_ALIASREQ_SIZE 112
#define SIOCAIFADDR6_CODE ((int32_t)0x80946929u)
#define SIOCDIFADDR6_CODE ((int32_t)0x805C6928u)

#define IFREQ_SIZE 80
#define IN6_ALIASREQ_SIZE 148
#define IN6_IFREQ_SIZE 92
#define IFNAME_SIZE 64
#define IFREQ_LABEL_SIZE 320
#define IFLABEL_SIZE 256
// The largest interface list a request may ask for.
#define IFCONF_MAX 65536

// The errno values of the requesting side.
#define WNC_EINVAL 22
#define WNC_EADDRNOTAVAIL 49

// Flag bits of the replies.
#define WNC_IFF_UP 0x1
#define WNC_IFF_BROADCAST 0x2
#define WNC_IFF_LOOPBACK 0x8
#define WNC_IFF_POINTOPOINT 0x10
#define WNC_IFF_RUNNING 0x40
#define WNC_IFF_MULTICAST 0x8000

// The adapter's name for the requesting side: braces dropped, blanks as "-".
void purify_AdapterName(const char* name, char out[IFNAME_SIZE]);
// Equal when both end together, skipping braces, a blank matching "-".
int compare_AdapterNames(const char* a, const char* b);
// Splits "name:n" into the bare name and n (0 without an alias).
void winnetconf_getNameWithoutAlias(const char* name, char bare[IFNAME_SIZE + 1], int* alias);
// The prefix length of an IPv6 mask's 16 address bytes.
int computePrefixFromNetmask(const unsigned char mask[16]);

// SIOCGIFCONF: fills buf (cap bytes) with 80-byte entries; *used is the bytes
// used. 0, or -1 with errno.
int ioctl_SIOCGIFCONF(unsigned char* buf, int cap, int* used);
// The address listing for the family (0, 2 or 23): *slots (malloc'd,
// *msgsize bytes: *count slots and a zeroed spare) or null. 0, or -1 with errno.
int obtain_getifaddrs(int32_t family, int32_t* count, int32_t* msgsize, unsigned char** slots);
// The single-interface reads on an 80-byte ifreq, answered in place.
int ioctl_SIOCGIF(int32_t cmd, unsigned char* ifr);
// The MTU and hardware address reads, by the name without its alias.
int ioctl_SIOCGIF_EX(int32_t cmd, unsigned char* ifr);

// SIOCGIFLABEL on a 320-byte ifreq_label: the adapter's friendly name in
// UTF-8 (with ":n" for an alias n) into the label, in place. 0, or -1 with
// errno 22.
int ioctl_SIOCGIFLABEL(unsigned char* ifr);

// SIOCAIFADDR on a 112-byte in_aliasreq and SIOCDIFADDR on an ifreq: 0, 1
// for an address in use (add), -1; errno 22 when not 0.
int winnetconf_addIPAddress(const unsigned char* req);
int winnetconf_deleteIPAddress(const unsigned char* ifr);

#ifndef WINNETCONF_LEGACY
// SIOCAIFADDR6 on a 148-byte in6_aliasreq: 0, 1 for an address in use, -1;
// errno 22 when not 0.
int winnetconf_addIP6Address(const unsigned char* req);
// SIOCDIFADDR6 on a 92-byte in6_ifreq: the first row with the address goes;
// 0 or -1 (errno 22).
int winnetconf_delIP6Address(const unsigned char* req);
#endif
