// Windows Sockets 1.1 stand-in over POSIX sockets. A SOCKET is a POSIX
// descriptor, so the BSD calls (socket, connect, send, recv, select, ...) are
// the system's own; this adds the Winsock-only calls: the library start, the
// thread's last socket error as a WSA code, closesocket, ioctlsocket and the
// address/text conversions.
#pragma once

#ifdef _WIN32
// The Windows build uses the system's own declarations.
#include <winsock2.h>
#include <ws2tcpip.h>
#define WSA_MAKEWORD(lo, hi) MAKEWORD(lo, hi)
#else

#include <netinet/in.h>
#include <sys/socket.h>

#ifndef WIN32_EXPORT
#define WIN32_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef int SOCKET;
#define INVALID_SOCKET (-1)
#define SOCKET_ERROR (-1)

#define WSADESCRIPTION_LEN 256
#define WSASYS_STATUS_LEN 128

typedef struct WSAData {
  unsigned short wVersion;
  unsigned short wHighVersion;
  char szDescription[WSADESCRIPTION_LEN + 1];
  char szSystemStatus[WSASYS_STATUS_LEN + 1];
  unsigned short iMaxSockets;
  unsigned short iMaxUdpDg;
  char* lpVendorInfo;
} WSADATA;

#define WSA_MAKEWORD(lo, hi) ((unsigned short)(((unsigned)(hi) << 8) | (unsigned)(lo)))

// Winsock error codes (WSAGetLastError).
#define WSABASEERR 10000
#define WSAEINTR 10004
#define WSAEBADF 10009
#define WSAEACCES 10013
#define WSAEFAULT 10014
#define WSAEINVAL 10022
#define WSAEMFILE 10024
#define WSAEWOULDBLOCK 10035
#define WSAEINPROGRESS 10036
#define WSAEALREADY 10037
#define WSAENOTSOCK 10038
#define WSAEDESTADDRREQ 10039
#define WSAEMSGSIZE 10040
#define WSAEPROTOTYPE 10041
#define WSAENOPROTOOPT 10042
#define WSAEPROTONOSUPPORT 10043
#define WSAEOPNOTSUPP 10045
#define WSAEAFNOSUPPORT 10047
#define WSAEADDRINUSE 10048
#define WSAEADDRNOTAVAIL 10049
#define WSAENETDOWN 10050
#define WSAENETUNREACH 10051
#define WSAECONNABORTED 10053
#define WSAECONNRESET 10054
#define WSAENOBUFS 10055
#define WSAEISCONN 10056
#define WSAENOTCONN 10057
#define WSAESHUTDOWN 10058
#define WSAETIMEDOUT 10060
#define WSAECONNREFUSED 10061
#define WSAEHOSTUNREACH 10065
#define WSASYSNOTREADY 10091
#define WSAVERNOTSUPPORTED 10092
#define WSANOTINITIALISED 10093

#define SD_RECEIVE 0
#define SD_SEND 1
#define SD_BOTH 2

// Starts the library for a version of at least 1.1 (0, or WSAVERNOTSUPPORTED
// with data still filled); every start needs its WSACleanup.
WIN32_EXPORT int WSAStartup(unsigned short wVersionRequested, WSADATA* lpWSAData);
WIN32_EXPORT int WSACleanup(void);
// The calling thread's last socket error: its errno as a WSA code, or the
// code set by WSASetLastError since.
WIN32_EXPORT int WSAGetLastError(void);
WIN32_EXPORT void WSASetLastError(int iError);
// The WSA code of a POSIX errno value (errno itself when there is none), and
// back (0 for a code without an errno).
WIN32_EXPORT int WSAFromErrno(int err);
WIN32_EXPORT int WSAToErrno(int code);
WIN32_EXPORT int closesocket(SOCKET s);
// FIONREAD and FIONBIO on a socket.
WIN32_EXPORT int ioctlsocket(SOCKET s, long cmd, unsigned long* argp);
// "a.b.c.d" or "a.b.c.d:port", "v6" or "[v6]:port" (port only when non-zero,
// a scope as "%n"). lpdwAddressStringLength holds the buffer size and gets the
// length with the terminator; a short buffer gives WSAEFAULT.
WIN32_EXPORT int WSAAddressToStringA(struct sockaddr* lpsaAddress, unsigned dwAddressLength,
                                     void* lpProtocolInfo, char* lpszAddressString,
                                     unsigned* lpdwAddressStringLength);
// Parses the texts above into an address of the family (WSAEINVAL when the
// text is not one; WSAEFAULT when the length is too small, with the size).
WIN32_EXPORT int WSAStringToAddressA(const char* AddressString, int AddressFamily,
                                     void* lpProtocolInfo, struct sockaddr* lpAddress,
                                     int* lpAddressLength);

#ifdef __cplusplus
}
#endif

#endif  // _WIN32
