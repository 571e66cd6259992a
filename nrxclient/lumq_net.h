// The platform's socket headers, and the few socket calls in which POSIX
// sockets and Winsock differ. A socket is kept in an int on both: Windows
// socket handles are 32-bit values, and INVALID_SOCKET converts to -1.
#pragma once

#include <errno.h>

#ifndef _WIN32
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#endif

#include <cstddef>

#include "winsock.h"

namespace lumq {

// Flags of a send that must not raise SIGPIPE (Winsock raises none).
#ifdef _WIN32
constexpr int kSendNoSignal = 0;
#else
constexpr int kSendNoSignal = MSG_NOSIGNAL;
#endif
// Flags of a receive that must not wait; on Windows the callers read only
// what FIONREAD reported.
#ifdef _WIN32
constexpr int kRecvNoWait = 0;
#else
constexpr int kRecvNoWait = MSG_DONTWAIT;
#endif

// poll events of out-of-band data; Winsock's poll refuses POLLPRI and shows
// a broken connection as POLLHUP or POLLERR alone.
#ifdef _WIN32
constexpr short kPollPriority = 0;
#else
constexpr short kPollPriority = POLLPRI;
#endif

// A poll entry of the socket.
inline pollfd poll_entry(int fd, short events) {
  pollfd p{};
  p.fd = fd;
  p.events = events;
  return p;
}

// The calling thread's last socket error as an errno value.
int sock_errno();
// An errno value as a Winsock code, and back (0 for a code without one).
int sock_wsa_of(int err);
int sock_errno_of(int wsa);
// A socket, or an accepted connection, that child processes do not inherit;
// -1 on failure.
int sock_open(int family, int type, int protocol);
int sock_accept(int fd, sockaddr* peer, socklen_t* len);
// poll(2) over sockets.
int sock_poll(pollfd* fds, size_t n, int ms);
// Lets a listening socket bind its port while closed connections of the port
// linger. Windows does so by default, and its SO_REUSEADDR would let another
// socket take a port in use, so there this does nothing.
void sock_reuse_address(int fd);
// Whether the descriptor is an open socket.
bool sock_is_open(int fd);
// Whether the socket can be put in an fd_set (POSIX: below FD_SETSIZE).
bool sock_fits_fd_set(int fd);

}  // namespace lumq
