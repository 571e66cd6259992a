#include "lumq_net.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace lumq {

#ifdef _WIN32

namespace {

struct ErrPair {
  int err;
  int wsa;
};
constexpr ErrPair kErrors[] = {
    {EINTR, WSAEINTR},           {EBADF, WSAEBADF},
    {EACCES, WSAEACCES},         {EFAULT, WSAEFAULT},
    {EINVAL, WSAEINVAL},         {EMFILE, WSAEMFILE},
    {EWOULDBLOCK, WSAEWOULDBLOCK}, {EINPROGRESS, WSAEINPROGRESS},
    {EALREADY, WSAEALREADY},     {ENOTSOCK, WSAENOTSOCK},
    {EMSGSIZE, WSAEMSGSIZE},     {EAFNOSUPPORT, WSAEAFNOSUPPORT},
    {EADDRINUSE, WSAEADDRINUSE}, {EADDRNOTAVAIL, WSAEADDRNOTAVAIL},
    {ENETDOWN, WSAENETDOWN},     {ENETUNREACH, WSAENETUNREACH},
    {ECONNABORTED, WSAECONNABORTED}, {ECONNRESET, WSAECONNRESET},
    {ENOBUFS, WSAENOBUFS},       {EISCONN, WSAEISCONN},
    {ENOTCONN, WSAENOTCONN},     {ETIMEDOUT, WSAETIMEDOUT},
    {ECONNREFUSED, WSAECONNREFUSED}, {EHOSTUNREACH, WSAEHOSTUNREACH},
};

}  // namespace

int sock_wsa_of(int err) {
  for (const ErrPair& p : kErrors)
    if (p.err == err) return p.wsa;
  return err;
}

int sock_errno_of(int wsa) {
  for (const ErrPair& p : kErrors)
    if (p.wsa == wsa) return p.err;
  return 0;
}

int sock_errno() {
  int wsa = WSAGetLastError();
  int err = sock_errno_of(wsa);
  return err != 0 ? err : wsa;
}

int sock_open(int family, int type, int protocol) {
  SOCKET s = WSASocketW(family, type, protocol, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  return s == INVALID_SOCKET ? -1 : static_cast<int>(s);
}

int sock_accept(int fd, sockaddr* peer, socklen_t* len) {
  SOCKET s = accept(static_cast<SOCKET>(fd), peer, len);
  if (s == INVALID_SOCKET) return -1;
  SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  return static_cast<int>(s);
}

int sock_poll(pollfd* fds, size_t n, int ms) { return WSAPoll(fds, static_cast<ULONG>(n), ms); }

bool sock_is_open(int fd) {
  int type = 0;
  int len = sizeof type;
  return getsockopt(static_cast<SOCKET>(fd), SOL_SOCKET, SO_TYPE, reinterpret_cast<char*>(&type), &len) == 0;
}

bool sock_fits_fd_set(int fd) { return fd >= 0; }

void sock_reuse_address(int) {}

#else

int sock_wsa_of(int err) { return WSAFromErrno(err); }
int sock_errno_of(int wsa) { return WSAToErrno(wsa); }
int sock_errno() { return errno; }

int sock_open(int family, int type, int protocol) { return socket(family, type | SOCK_CLOEXEC, protocol); }

int sock_accept(int fd, sockaddr* peer, socklen_t* len) { return accept4(fd, peer, len, SOCK_CLOEXEC); }

int sock_poll(pollfd* fds, size_t n, int ms) { return poll(fds, static_cast<nfds_t>(n), ms); }

bool sock_is_open(int fd) { return fcntl(fd, F_GETFD) >= 0; }

bool sock_fits_fd_set(int fd) { return fd >= 0 && fd < FD_SETSIZE; }

void sock_reuse_address(int fd) {
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
}

#endif

}  // namespace lumq
