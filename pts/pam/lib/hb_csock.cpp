/*
 * Carries length-prefixed messages over a local stream socket and waits for descriptors with
 * select(). The constructor either connects or leaves an error code, so callers must look at
 * Error() before the first transfer. send() writes one frame; receive() calls recvn() twice, for
 * the length word and then for the body. When a read finds no data yet, recvn() waits on an
 * Hb_Select of its own before it reads again.
 */
#include "hb_csock.h"

#include <errno.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <new>

Hb_Csock::Hb_Csock(const char* path) {
  socket_un.sun_family = AF_UNIX;
  size_t n = strlen(path);
  // The terminator must fit too: with the 108-byte sun_path of Linux, 107 characters pass and 108
  // are refused before a socket is opened.
  if (n >= sizeof socket_un.sun_path) {
    myError = kConnect;
    return;
  }
  memcpy(socket_un.sun_path, path, n + 1);
  sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (sock < 0) {
    myError = kSocket;
    return;
  }
  int size = 32768;
  // From here on an early return leaves sock open, and the destructor closes it.
  if (setsockopt(sock, SOL_SOCKET, SO_SNDBUF, &size, sizeof size) != 0 ||
      setsockopt(sock, SOL_SOCKET, SO_RCVBUF, &size, sizeof size) != 0) {
    myError = kBufOpt;
    return;
  }
  // The address length is the two-byte family plus the path without its terminator, so a path of
  // 10 characters gives 12.
  if (connect(sock, reinterpret_cast<sockaddr*>(&socket_un),
              static_cast<socklen_t>(n + 2)) != 0) {
    myError = kConnect;
    return;
  }
  socket_eof = Hb_False;
}

Hb_Csock::~Hb_Csock() {
  if (sock >= 0) close(sock);
}

Hb_Rc Hb_Csock::send(const void* bytes, int length) {
  if (length < 0) {
    myError = kSendOther;
    return Hb_Failure;
  }
  int32_t word = length;
  iovec iov[2] = {{&word, sizeof word}, {const_cast<void*>(bytes), static_cast<size_t>(length)}};
  msghdr m{};
  m.msg_iov = iov;
  m.msg_iovlen = 2;
  // MSG_NOSIGNAL makes a write to a closed peer fail with EPIPE; otherwise SIGPIPE would by
  // default end the process.
  ssize_t w = sendmsg(sock, &m, MSG_NOSIGNAL);
  if (w < 0) {
    switch (errno) {
      case EINTR: myError = kIntr; break;
      case EIO: myError = kIo; break;
      case EAGAIN: myError = kAgain; break;
      case EFAULT: myError = kFault; break;
      case EPIPE: myError = kEof; socket_eof = Hb_True; break;
      default: myError = kSendOther; break;
    }
    return Hb_Failure;
  }
  // The count includes the length word: a 10-byte body must report 14. After a smaller count the
  // peer holds part of a frame and would take the next send as its remainder.
  if (w != static_cast<ssize_t>(length) + 4) {
    myError = kShortWrite;
    return Hb_Failure;
  }
  return Hb_Success;
}

Hb_Rc Hb_Csock::receive(char*& block, int& length) {
  block = nullptr;
  int32_t n = 0;
  if (recvn(&n, sizeof n) != Hb_Success) return Hb_Failure;
  // Checked before the allocation, so the peer's word cannot size a block beyond 449024 bytes.
  if (n < 0 || n > HB_MAX_FRAME) {
    myError = kReadOther;
    return Hb_Failure;
  }
  // An empty frame still gets a one-byte block, so success hands over a pointer the caller must
  // delete[], even with length 0.
  char* b = new (std::nothrow) char[n > 0 ? n : 1];
  if (b == nullptr) {
    myError = kReadOther;
    return Hb_Failure;
  }
  if (recvn(b, n) != Hb_Success) {
    delete[] b;
    return Hb_Failure;
  }
  block = b;
  length = n;
  return Hb_Success;
}

// Loops because a stream read may return fewer bytes than asked for. A count of 0 succeeds without
// touching the socket.
Hb_Rc Hb_Csock::recvn(void* bytes, int count) {
  Hb_Select waiter;
  waiter.timeout(timeval{5, 0});
  char* p = static_cast<char*>(bytes);
  int left = count;
  while (left > 0) {
    ssize_t r = read(sock, p, static_cast<size_t>(left));
    if (r == 0) {
      socket_eof = Hb_True;
      myError = kEof;
      return Hb_Failure;
    }
    if (r < 0) {
      switch (errno) {
        case EINTR: continue;
        case EIO: return Hb_Failure;
        case EAGAIN:
          // The first EAGAIN records kNoData and waits up to five seconds; the wait also succeeds
          // when time runs out. If a later read finds nothing again, the mark is still set and the
          // call fails. Partial reads in between do not remove it.
          if (myError == kNoData) return Hb_Failure;
          myError = kNoData;
          // select() leaves only the ready descriptors in a set, so the set is rebuilt before each
          // wait.
          waiter.rd_zero();
          waiter.rd_set(sock);
          waiter.timeout(timeval{5, 0});
          if (waiter.wait() != Hb_Success) return Hb_Failure;
          continue;
        case EFAULT: myError = kFault; return Hb_Failure;
        default: myError = kReadOther; return Hb_Failure;
      }
    }
    p += r;
    left -= static_cast<int>(r);
  }
  myError = kOk;
  return Hb_Success;
}

Hb_Select_Base::Hb_Select_Base() {
  rd_zero();
  wr_zero();
  ex_zero();
  timeout(timeval{10, 0});
}

// Generates the four operations for one descriptor set. The range test matters because FD_SET and
// FD_CLR would touch memory outside the fd_set for a descriptor below 0 or at FD_SETSIZE and
// above.
#define HB_SET_OPS(x)                                                       \
  void Hb_Select_Base::x##_zero() {                                         \
    FD_ZERO(&x##_fds);                                                      \
    x##_count = 0;                                                          \
    x##_fds_ptr = nullptr;                                                  \
  }                                                                         \
  void Hb_Select_Base::x##_set(int fd) {                                    \
    if (fd < 0 || fd >= FD_SETSIZE) return;                                 \
    ++x##_count;                                                            \
    x##_fds_ptr = &x##_fds;                                                 \
    FD_SET(fd, &x##_fds);                                                   \
  }                                                                         \
  void Hb_Select_Base::x##_clr(int fd) {                                    \
    if (fd < 0 || fd >= FD_SETSIZE) return;                                 \
    if (--x##_count <= 0) {                                                 \
      x##_count = 0;                                                        \
      x##_fds_ptr = nullptr;                                                \
    }                                                                       \
    FD_CLR(fd, &x##_fds);                                                   \
  }                                                                         \
  int Hb_Select_Base::x##_isset(int fd) const {                             \
    return fd >= 0 && fd < FD_SETSIZE && FD_ISSET(fd, &x##_fds);            \
  }

HB_SET_OPS(rd)
HB_SET_OPS(wr)
HB_SET_OPS(ex)
#undef HB_SET_OPS

void Hb_Select_Base::timeout(const timeval& tv) {
  wait_time = tv;
  wait_time_ptr = &wait_time;
}

void Hb_Select_Base::non_blocking_timeout() { timeout(timeval{0, 0}); }

// The base constructor has already set ten seconds; this replaces it with zero, so a new waiter
// polls until timeout() is called.
Hb_Select::Hb_Select() {
  rd_zero();
  wr_zero();
  ex_zero();
  non_blocking_timeout();
}

Hb_Rc Hb_Select::wait() {
  // select() rewrites the time limit on Linux; wait on a copy.
  timeval tv{};
  timeval* tp = nullptr;
  if (wait_time_ptr != nullptr) {
    tv = wait_time;
    tp = &tv;
  }
  // FD_SETSIZE as the bound covers any descriptor the sets can hold, so no highest number has to
  // be tracked.
  if (select(FD_SETSIZE, &rd_fds, &wr_fds, &ex_fds, tp) < 0) {
    switch (errno) {
      case EBADF: myError = kBadFd; break;
      case EAGAIN: myError = kAgain; break;
      case EINTR: myError = kIntr; break;
      case EINVAL: myError = kInval; break;
      case EFAULT: myError = kFault; break;
      default: myError = kOther; break;
    }
    return Hb_Failure;
  }
  myError = kOk;
  return Hb_Success;
}
