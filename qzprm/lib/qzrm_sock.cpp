// Socket wrappers.
#include "qzrm_sock.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netdb.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "qzrm_cb.h"
#include "qzrm_debug.h"

namespace {

// Saves errno before the debug call can change it. Callers must therefore invoke it right after
// the failing call, or set errno themselves first.
int fail(const char* what) {
  PrmErrno = errno;
  prm_dbgf(1, "%s failed, errno=%d\n", what, PrmErrno);
  return -1;
}

int setNbio(int sock, int on) {
  if (ioctl(sock, FIONBIO, &on) != 0) return fail("ioctl(FIONBIO)");
  return 0;
}

}  // namespace

extern "C" {

// The port is expected in network byte order, as ServiceToPort delivers it, since it goes into the
// address without conversion.
int OpenUdpSocket(in_port_t port, int family, int noBind) {
  int sock = socket(family, SOCK_DGRAM, 0);
  // Only a failed IPv6 request is retried, as IPv4. The flag is cleared in the shared PrmCb, and
  // the caller may get an AF_INET socket although it asked for AF_INET6.
  if (sock < 0 && family == AF_INET6) {
    PrmCb.InitFlags &= ~PRM_INIT_USE_AF_INET6_SOCK;
    prm_dbgf(0,
             "OpenUdpSocket(): Turn off PRM_INIT_USE_AF_INET6_SOCK flag since IPV6 socket creation "
             "failed with error %d.\n",
             errno);
    family = AF_INET;
    sock = socket(family, SOCK_DGRAM, 0);
  }
  if (sock < 0) {
    // The -1 from fail is dropped in favour of -9, so callers can tell a missing socket from a
    // failed bind.
    fail("socket");
    return -9;
  }
  if (!noBind) {
    int rc;
    if (family == AF_INET6) {
      struct sockaddr_in6 a{};
      a.sin6_family = AF_INET6;
      a.sin6_port = port;
      a.sin6_addr = in6addr_any;
      rc = bind(sock, reinterpret_cast<sockaddr*>(&a), sizeof a);
    } else {
      struct sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = port;
      a.sin_addr.s_addr = htonl(INADDR_ANY);
      rc = bind(sock, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    if (rc != 0) {
      // Reported before close, which could overwrite the errno of bind.
      fail("bind");
      close(sock);
      return -1;
    }
  }
  return sock;
}

int OpenICMPSocket(int) {
  int proto = 0;
  // Falls back to the standard constant when the protocol database has no entry. The failed lookup
  // has by then stored ENOENT in PrmErrno, even if this call goes on to succeed.
  if (ProtoToNbr("icmp", &proto) != 0) proto = IPPROTO_ICMP;
  int sock = socket(AF_INET, SOCK_RAW, proto);
  if (sock < 0) return fail("socket(SOCK_RAW)");
  return sock;
}

int CreateSockaddr_un(const char* path, struct sockaddr_un* pAddr, socklen_t* pLen) {
  size_t n = path != nullptr ? strlen(path) : 0;
  // A path as long as sun_path is refused too, because the terminating zero must also fit.
  if (path == nullptr || n >= sizeof pAddr->sun_path) {
    errno = path == nullptr ? EINVAL : ENAMETOOLONG;
    return fail("CreateSockaddr_un");
  }
  memset(pAddr, 0, sizeof *pAddr);
  pAddr->sun_family = AF_UNIX;
  // Copies the terminator, but the length reported next leaves it out: 2 bytes of family plus the
  // path, so "/tmp/a" gives 8.
  memcpy(pAddr->sun_path, path, n + 1);
  *pLen = static_cast<socklen_t>(n + 2);
  return 0;
}

int OpenUnixSocket(const char* path) {
  struct sockaddr_un a;
  socklen_t len = 0;
  if (CreateSockaddr_un(path, &a, &len) != 0) return -1;
  int sock = socket(AF_UNIX, SOCK_DGRAM, 0);
  if (sock < 0) return fail("socket(AF_UNIX)");
  // A leftover socket file would make bind fail with EADDRINUSE. The result is ignored because the
  // path usually need not exist.
  unlink(path);
  if (bind(sock, reinterpret_cast<sockaddr*>(&a), len) != 0) {
    fail("bind(AF_UNIX)");
    close(sock);
    return -1;
  }
  return sock;
}

int CloseSocket(int sock) {
  if (close(sock) != 0) return fail("close");
  return 0;
}

int ServiceToPort(const char* service, const char* proto, in_port_t* pPort) {
  struct servent se;
  struct servent* res = nullptr;
  char buf[1024];
  // The lookup reports through its return value and res, where a null res means no such entry, so
  // errno is set by hand for fail.
  if (getservbyname_r(service, proto, &se, buf, sizeof buf, &res) != 0 || res == nullptr) {
    errno = ENOENT;
    return fail("getservbyname");
  }
  *pPort = static_cast<in_port_t>(res->s_port);
  return 0;
}

int ProtoToNbr(const char* proto, int* pNbr) {
  struct protoent pe;
  struct protoent* res = nullptr;
  char buf[1024];
  if (getprotobyname_r(proto, &pe, buf, sizeof buf, &res) != 0 || res == nullptr) {
    errno = ENOENT;
    return fail("getprotobyname");
  }
  *pNbr = res->p_proto;
  return 0;
}

// Takes the first IPv4 address of the result. The AF_INET hint is what makes the cast to
// sockaddr_in valid, and the address is copied out before the list is freed.
int HostToInaddr(const char* host, struct in_addr* pAddr) {
  struct addrinfo hints{};
  hints.ai_family = AF_INET;
  struct addrinfo* list = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &list) != 0 || list == nullptr) {
    errno = ENOENT;
    return fail("getaddrinfo");
  }
  *pAddr = reinterpret_cast<const sockaddr_in*>(list->ai_addr)->sin_addr;
  freeaddrinfo(list);
  return 0;
}

int IpaddrToInaddr(const char* text, struct in_addr* pAddr) {
  pAddr->s_addr = inet_addr(text);
  return 0;
}

// The text lies in the static buffer of inet_ntoa: a later call overwrites it, and the caller must
// not free it.
int InaddrToIpaddr(struct in_addr addr, char** pText) {
  *pText = inet_ntoa(addr);
  return 0;
}

int SetSrcRt(int sock, const void* options, int length) {
  // A negative length would turn into a huge socklen_t in the cast below. Length 0 is allowed and
  // clears the options set on the socket.
  if (length < 0) {
    errno = EINVAL;
    return fail("setsockopt(IP_OPTIONS)");
  }
  if (setsockopt(sock, IPPROTO_IP, IP_OPTIONS, length > 0 ? options : nullptr,
                 static_cast<socklen_t>(length)) != 0)
    return fail("setsockopt(IP_OPTIONS)");
  return 0;
}

int NbioSocket(int sock) { return setNbio(sock, 1); }
int BioSocket(int sock) { return setNbio(sock, 0); }

}  // extern "C"
