#include "winsock.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <string>

namespace {

std::atomic<int> g_starts{0};

struct ErrMap {
  int err;
  int wsa;
};
constexpr ErrMap kErrors[] = {
    {EINTR, WSAEINTR},           {EBADF, WSAEBADF},
    {EACCES, WSAEACCES},         {EFAULT, WSAEFAULT},
    {EINVAL, WSAEINVAL},         {EMFILE, WSAEMFILE},
    {EWOULDBLOCK, WSAEWOULDBLOCK}, {EINPROGRESS, WSAEINPROGRESS},
    {EALREADY, WSAEALREADY},     {ENOTSOCK, WSAENOTSOCK},
    {EDESTADDRREQ, WSAEDESTADDRREQ}, {EMSGSIZE, WSAEMSGSIZE},
    {EPROTOTYPE, WSAEPROTOTYPE}, {ENOPROTOOPT, WSAENOPROTOOPT},
    {EPROTONOSUPPORT, WSAEPROTONOSUPPORT}, {EOPNOTSUPP, WSAEOPNOTSUPP},
    {EAFNOSUPPORT, WSAEAFNOSUPPORT}, {EADDRINUSE, WSAEADDRINUSE},
    {EADDRNOTAVAIL, WSAEADDRNOTAVAIL}, {ENETDOWN, WSAENETDOWN},
    {ENETUNREACH, WSAENETUNREACH}, {ECONNABORTED, WSAECONNABORTED},
    {ECONNRESET, WSAECONNRESET}, {ENOBUFS, WSAENOBUFS},
    {EISCONN, WSAEISCONN},       {ENOTCONN, WSAENOTCONN},
    {ESHUTDOWN, WSAESHUTDOWN},   {ETIMEDOUT, WSAETIMEDOUT},
    {ECONNREFUSED, WSAECONNREFUSED}, {EHOSTUNREACH, WSAEHOSTUNREACH},
    {EPIPE, WSAECONNRESET},
};

int fail(int code) {
  WSASetLastError(code);
  return SOCKET_ERROR;
}

// Splits "[host]:port", "host:port" (IPv4 only) or "host" into its parts.
bool split_port(const std::string& text, int family, std::string& host, long& port) {
  port = 0;
  std::string rest;
  if (!text.empty() && text[0] == '[') {
    size_t close = text.find(']');
    if (close == std::string::npos) return false;
    host = text.substr(1, close - 1);
    rest = text.substr(close + 1);
    if (!rest.empty() && rest[0] != ':') return false;
  } else if (family == AF_INET) {
    size_t colon = text.find(':');
    host = text.substr(0, colon);
    if (colon != std::string::npos) rest = text.substr(colon);
  } else {
    host = text;
  }
  if (!rest.empty()) {
    if (rest.size() < 2) return false;
    char* end = nullptr;
    errno = 0;
    port = strtol(rest.c_str() + 1, &end, 10);
    if (*end != '\0' || errno != 0 || port < 0 || port > 65535) return false;
  }
  return true;
}

}  // namespace

extern "C" {

int WSAStartup(unsigned short wVersionRequested, WSADATA* lpWSAData) {
  if (lpWSAData == nullptr) return WSAEFAULT;
  unsigned lo = wVersionRequested & 0xFF, hi = wVersionRequested >> 8;
  memset(lpWSAData, 0, sizeof *lpWSAData);
  lpWSAData->wHighVersion = WSA_MAKEWORD(2, 2);
  lpWSAData->wVersion = (lo > 2 || (lo == 2 && hi > 2)) ? WSA_MAKEWORD(2, 2) : wVersionRequested;
  snprintf(lpWSAData->szDescription, sizeof lpWSAData->szDescription, "POSIX sockets");
  snprintf(lpWSAData->szSystemStatus, sizeof lpWSAData->szSystemStatus, "Running");
  lpWSAData->iMaxSockets = 32767;
  lpWSAData->iMaxUdpDg = 65467;
  if (lo < 1 || (lo == 1 && hi < 1)) return WSAVERNOTSUPPORTED;
  ++g_starts;
  return 0;
}

int WSACleanup(void) {
  int n = g_starts.load();
  while (n > 0 && !g_starts.compare_exchange_weak(n, n - 1)) {
  }
  if (n <= 0) return fail(WSANOTINITIALISED);
  return 0;
}

int WSAFromErrno(int err) {
  for (const ErrMap& m : kErrors)
    if (m.err == err) return m.wsa;
  return err;
}

int WSAToErrno(int code) {
  for (const ErrMap& m : kErrors)
    if (m.wsa == code) return m.err;
  return 0;
}

// The thread's errno carries the last error, so system calls made directly
// and through this layer report alike.
int WSAGetLastError(void) { return WSAFromErrno(errno); }

void WSASetLastError(int iError) {
  int err = WSAToErrno(iError);
  errno = err != 0 ? err : iError;
}

int closesocket(SOCKET s) { return close(s) == 0 ? 0 : SOCKET_ERROR; }

int ioctlsocket(SOCKET s, long cmd, unsigned long* argp) {
  if (argp == nullptr) return fail(WSAEFAULT);
  if (cmd == static_cast<long>(FIONREAD)) {
    int n = 0;
    if (ioctl(s, FIONREAD, &n) != 0) return SOCKET_ERROR;
    *argp = static_cast<unsigned long>(n);
    return 0;
  }
  if (cmd == static_cast<long>(FIONBIO)) {
    int flags = fcntl(s, F_GETFL);
    if (flags < 0) return SOCKET_ERROR;
    flags = *argp ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    return fcntl(s, F_SETFL, flags) == 0 ? 0 : SOCKET_ERROR;
  }
  return fail(WSAEINVAL);
}

int WSAAddressToStringA(struct sockaddr* lpsaAddress, unsigned dwAddressLength, void*,
                        char* lpszAddressString, unsigned* lpdwAddressStringLength) {
  if (lpsaAddress == nullptr || lpdwAddressStringLength == nullptr) return fail(WSAEFAULT);
  char host[INET6_ADDRSTRLEN + 16];
  std::string text;
  if (lpsaAddress->sa_family == AF_INET && dwAddressLength >= sizeof(sockaddr_in)) {
    auto* in = reinterpret_cast<sockaddr_in*>(lpsaAddress);
    if (!inet_ntop(AF_INET, &in->sin_addr, host, sizeof host)) return fail(WSAEINVAL);
    text = host;
    if (in->sin_port != 0) text += ":" + std::to_string(ntohs(in->sin_port));
  } else if (lpsaAddress->sa_family == AF_INET6 && dwAddressLength >= sizeof(sockaddr_in6)) {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(lpsaAddress);
    if (!inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host)) return fail(WSAEINVAL);
    text = host;
    if (in6->sin6_scope_id != 0) text += "%" + std::to_string(in6->sin6_scope_id);
    if (in6->sin6_port != 0) text = "[" + text + "]:" + std::to_string(ntohs(in6->sin6_port));
  } else {
    return fail(WSAEINVAL);
  }
  unsigned need = static_cast<unsigned>(text.size() + 1);
  if (lpszAddressString == nullptr || *lpdwAddressStringLength < need) {
    *lpdwAddressStringLength = need;
    return fail(WSAEFAULT);
  }
  memcpy(lpszAddressString, text.c_str(), need);
  *lpdwAddressStringLength = need;
  return 0;
}

int WSAStringToAddressA(const char* AddressString, int AddressFamily, void*,
                        struct sockaddr* lpAddress, int* lpAddressLength) {
  if (AddressString == nullptr || lpAddress == nullptr || lpAddressLength == nullptr)
    return fail(WSAEFAULT);
  std::string host;
  long port = 0;
  if (AddressFamily == AF_INET) {
    if (*lpAddressLength < static_cast<int>(sizeof(sockaddr_in))) {
      *lpAddressLength = sizeof(sockaddr_in);
      return fail(WSAEFAULT);
    }
    sockaddr_in in{};
    if (!split_port(AddressString, AF_INET, host, port) ||
        inet_pton(AF_INET, host.c_str(), &in.sin_addr) != 1)
      return fail(WSAEINVAL);
    in.sin_family = AF_INET;
    in.sin_port = htons(static_cast<uint16_t>(port));
    memcpy(lpAddress, &in, sizeof in);
    *lpAddressLength = sizeof in;
    return 0;
  }
  if (AddressFamily == AF_INET6) {
    if (*lpAddressLength < static_cast<int>(sizeof(sockaddr_in6))) {
      *lpAddressLength = sizeof(sockaddr_in6);
      return fail(WSAEFAULT);
    }
    sockaddr_in6 in6{};
    if (!split_port(AddressString, AF_INET6, host, port)) return fail(WSAEINVAL);
    size_t pct = host.find('%');
    if (pct != std::string::npos) {
      char* end = nullptr;
      unsigned long scope = strtoul(host.c_str() + pct + 1, &end, 10);
      if (*end != '\0' || pct + 1 == host.size()) return fail(WSAEINVAL);
      in6.sin6_scope_id = static_cast<uint32_t>(scope);
      host.resize(pct);
    }
    if (inet_pton(AF_INET6, host.c_str(), &in6.sin6_addr) != 1) return fail(WSAEINVAL);
    in6.sin6_family = AF_INET6;
    in6.sin6_port = htons(static_cast<uint16_t>(port));
    memcpy(lpAddress, &in6, sizeof in6);
    *lpAddressLength = sizeof in6;
    return 0;
  }
  return fail(WSAEINVAL);
}

}  // extern "C"
