// IP Helper and interface-list stand-in over a fake machine's adapters. The
// Windows build uses the system's own declarations.
#pragma once

#ifdef _WIN32
#include "winsock.h"
#include <iphlpapi.h>
#else

#include <netinet/in.h>
#include <stdint.h>
#include <sys/socket.h>

#include "win32_types.h"
#include "winsock.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t ULONG;
typedef char* PCHAR;
typedef uint16_t WCHAR;
typedef WCHAR* PWCHAR;
typedef uint8_t UINT8;

#define ERROR_BUFFER_OVERFLOW 111u
#define ERROR_NO_DATA 232u
#define ERROR_NOT_FOUND 1168u
#define ERROR_INVALID_PARAMETER 87u
#define MAX_ADAPTER_ADDRESS_LENGTH 8
#define IfOperStatusUp 1
#define IP_ADAPTER_NO_MULTICAST 0x10

typedef struct _SOCKET_ADDRESS {
  struct sockaddr* lpSockaddr;
  int iSockaddrLength;
} SOCKET_ADDRESS;

typedef struct _IP_ADAPTER_UNICAST_ADDRESS {
  struct _IP_ADAPTER_UNICAST_ADDRESS* Next;
  SOCKET_ADDRESS Address;
  UINT8 OnLinkPrefixLength;
} IP_ADAPTER_UNICAST_ADDRESS, *PIP_ADAPTER_UNICAST_ADDRESS;

typedef union _NET_LUID {
  uint64_t Value;
} NET_LUID;

typedef struct _IP_ADAPTER_ADDRESSES {
  DWORD IfIndex;
  NET_LUID Luid;
  struct _IP_ADAPTER_ADDRESSES* Next;
  PCHAR AdapterName;
  PIP_ADAPTER_UNICAST_ADDRESS FirstUnicastAddress;
  PWCHAR FriendlyName;
  BYTE PhysicalAddress[MAX_ADAPTER_ADDRESS_LENGTH];
  DWORD PhysicalAddressLength;
  DWORD Flags;
  DWORD Mtu;
  DWORD IfType;
  int OperStatus;
  DWORD Ipv6IfIndex;
} IP_ADAPTER_ADDRESSES, *PIP_ADAPTER_ADDRESSES;

// Lays the adapter list of the family (AF_UNSPEC, AF_INET, 23) into buf; with
// too small a size, ERROR_BUFFER_OVERFLOW and the size needed.
WIN32_EXPORT ULONG GetAdaptersAddresses(ULONG Family, ULONG Flags, void* Reserved, PIP_ADAPTER_ADDRESSES buf,
                                        ULONG* size);

// Rows of the unicast address table. The address is the Windows record
// (IPv6: 28 bytes, family 23).
typedef union _SOCKADDR_INET {
  struct sockaddr_in Ipv4;
  unsigned char Ipv6[28];
  uint16_t si_family;
} SOCKADDR_INET;

typedef struct _MIB_UNICASTIPADDRESS_ROW {
  SOCKADDR_INET Address;
  NET_LUID InterfaceLuid;
  DWORD InterfaceIndex;
  int PrefixOrigin;
  int SuffixOrigin;
  ULONG ValidLifetime;
  ULONG PreferredLifetime;
  UINT8 OnLinkPrefixLength;
  BOOL SkipAsSource;
} MIB_UNICASTIPADDRESS_ROW;

#define WIN_AF_INET6 23
#define ERROR_DUP_DOMAINNAME 1221u

typedef struct _MIB_UNICASTIPADDRESS_TABLE {
  ULONG NumEntries;
  MIB_UNICASTIPADDRESS_ROW Table[1];
} MIB_UNICASTIPADDRESS_TABLE, *PMIB_UNICASTIPADDRESS_TABLE;

WIN32_EXPORT void InitializeUnicastIpAddressEntry(MIB_UNICASTIPADDRESS_ROW* Row);
// The table holds the rows created so far (the fake's IPv6 addresses).
WIN32_EXPORT DWORD GetUnicastIpAddressTable(uint16_t Family, PMIB_UNICASTIPADDRESS_TABLE* Table);
WIN32_EXPORT void FreeMibTable(void* Memory);
WIN32_EXPORT DWORD DeleteUnicastIpAddressEntry(const MIB_UNICASTIPADDRESS_ROW* Row);
WIN32_EXPORT DWORD CreateUnicastIpAddressEntry(const MIB_UNICASTIPADDRESS_ROW* Row);

// IPv4 address contexts.
#define MAX_ADAPTER_NAME 128
#define MAX_ADAPTER_NAME_LENGTH 256
#define ERROR_INSUFFICIENT_BUFFER 122u

typedef struct _IP_ADAPTER_INDEX_MAP {
  ULONG Index;
  WCHAR Name[MAX_ADAPTER_NAME];
} IP_ADAPTER_INDEX_MAP;

typedef struct _IP_INTERFACE_INFO {
  LONG NumAdapters;
  IP_ADAPTER_INDEX_MAP Adapter[1];
} IP_INTERFACE_INFO, *PIP_INTERFACE_INFO;

typedef struct {
  char String[16];
} IP_ADDRESS_STRING, IP_MASK_STRING;

typedef struct _IP_ADDR_STRING {
  struct _IP_ADDR_STRING* Next;
  IP_ADDRESS_STRING IpAddress;
  IP_MASK_STRING IpMask;
  DWORD Context;
} IP_ADDR_STRING;

typedef struct _IP_ADAPTER_INFO {
  struct _IP_ADAPTER_INFO* Next;
  DWORD ComboIndex;
  char AdapterName[MAX_ADAPTER_NAME_LENGTH + 4];
  DWORD Index;
  IP_ADDR_STRING IpAddressList;
} IP_ADAPTER_INFO, *PIP_ADAPTER_INFO;

typedef uint32_t IPAddr;
typedef uint32_t IPMask;

// "\DEVICE\TCPIP_{GUID}" entries with the adapters' indexes.
WIN32_EXPORT DWORD GetInterfaceInfo(PIP_INTERFACE_INFO pIfTable, ULONG* dwOutBufLen);
WIN32_EXPORT DWORD GetAdaptersInfo(PIP_ADAPTER_INFO AdapterInfo, ULONG* SizePointer);
// Adds the address (network order) to the adapter of the index; 1221 when
// some adapter has it already.
WIN32_EXPORT DWORD AddIPAddress(IPAddr Address, IPMask IpMask, DWORD IfIndex, ULONG* NTEContext, ULONG* NTEInstance);
// Deletes an address added by AddIPAddress.
WIN32_EXPORT DWORD DeleteIPAddress(ULONG NTEContext);

// The interface list of SIO_GET_INTERFACE_LIST: 76-byte entries.
typedef union sockaddr_gen {
  struct sockaddr Address;
  struct sockaddr_in AddressIn;
  unsigned char AddressIn6[24];
} sockaddr_gen;

typedef struct _INTERFACE_INFO {
  uint32_t iiFlags;
  sockaddr_gen iiAddress;
  sockaddr_gen iiBroadcastAddress;
  sockaddr_gen iiNetmask;
} INTERFACE_INFO;

#define IFF_UP 0x1
#define IFF_BROADCAST 0x2
#define IFF_LOOPBACK 0x4
#define IFF_POINTTOPOINT 0x8
#define IFF_MULTICAST 0x10
#define SIO_GET_INTERFACE_LIST 0x4004747Fu
#define WSA_FLAG_OVERLAPPED 0x01

WIN32_EXPORT SOCKET WSASocketA(int af, int type, int protocol, void* lpProtocolInfo, unsigned g, DWORD dwFlags);
WIN32_EXPORT int WSAIoctl(SOCKET s, DWORD dwIoControlCode, void* lpvInBuffer, DWORD cbInBuffer, void* lpvOutBuffer,
                          DWORD cbOutBuffer, DWORD* lpcbBytesReturned, void* lpOverlapped, void* lpCompletionRoutine);
#define WSASocket WSASocketA

#ifdef __cplusplus
}

#include <string>
#include <vector>

// The fake machine's adapters, set by tests. IPv6 addresses are in the
// adapter list (as 28-byte Windows records, family 23) but not in the
// interface list.
namespace fake_net {

struct Address {
  std::string ip;    // dotted, or IPv6 text
  std::string mask;  // dotted (IPv4)
  uint8_t prefix = 0;
  uint32_t flags = IFF_UP | IFF_BROADCAST | IFF_MULTICAST;  // the interface list's
  bool listed = true;                                       // in the interface list
  DWORD context = 0;                                        // set when added by AddIPAddress
};

struct Adapter {
  std::string name;  // "{GUID}"
  std::u16string friendlyName;
  std::vector<Address> addresses;
  DWORD mtu = 1500;
  DWORD ifType = 6;
  std::vector<BYTE> mac;
  int operStatus = IfOperStatusUp;
  DWORD flags = 0;
};

void setAdapters(std::vector<Adapter> adapters);
// The next GetAdaptersAddresses, or WSAIoctl, answers this error.
void failAdapters(ULONG error);
void failInterfaceList(int wsaError);
// The next CreateUnicastIpAddressEntry, GetUnicastIpAddressTable or
// DeleteUnicastIpAddressEntry answers this error.
void failCreateRow(DWORD error);
void failRowTable(DWORD error);
void failDeleteRow(DWORD error);
// The rows created so far.
std::vector<MIB_UNICASTIPADDRESS_ROW> createdRows();

}  // namespace fake_net
#endif

#endif  // _WIN32
