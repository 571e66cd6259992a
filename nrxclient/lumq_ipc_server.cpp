// The server side of the IPC layer: listening sockets on IPv4 and IPv6,
// accepting within a timeout, and the read and write polls of one handle.
#include <string.h>

#include "lumq_addr.h"
#include "lumq_diag.h"
#include "lumq_ipc.h"
#include "lumq_net.h"

namespace lumq {
namespace {

constexpr const char* kComp = "ed_ipc";
using namespace diag;

int select_on(IpcHandle* h, bool write, const timeval* timeout, fd_set& ready, fd_set& except) {
  FD_ZERO(&ready);
  FD_ZERO(&except);
  int top = -1;
  for (int fd : {h->fd, h->fd_secondary}) {
    if (!sock_fits_fd_set(fd)) continue;
    FD_SET(fd, &ready);
    FD_SET(fd, &except);
    if (fd > top) top = fd;
  }
  if (top < 0) return -1;
  timeval tv{};
  if (timeout) tv = *timeout;
  int rc;
  do {
    rc = select(top + 1, write ? nullptr : &ready, write ? &ready : nullptr, &except, timeout ? &tv : nullptr);
  } while (rc < 0 && sock_errno() == EINTR);
  return rc;
}

}  // namespace

int eipc_bind(IpcHandle* h, int fd, const sockaddr* sa, socklen_t len, int backlog, int* err) {
  LUMQ_LOG(kComp, kTr2, "Calling bind()");
  if (bind(fd, sa, len) != 0) {
    int e = sock_errno();
    LUMQ_LOG(kComp, kErr, "bind failed with error %d on socket %d", e, fd);
    *err = e == EADDRINUSE ? kIpcAddrInUse : kIpcSocketFailure;
    return -1;
  }
  LUMQ_LOG(kComp, kTr2, "Calling listen()");
  if (listen(fd, backlog) != 0) {
    LUMQ_LOG(kComp, kErr, "bind failed with error %d on socket %d", sock_errno(), fd);
    *err = kIpcSocketFailure;
    return -1;
  }
  (void)h;
  return 0;
}

int eipc_remote_server_init(IpcHandle* h, int port, int backlog, int* err) {
  int gai = 0;
  addrinfo* v4 = ipc_nrx_passive_addresses(port, AF_INET, &gai);
  addrinfo* v6 = ipc_nrx_passive_addresses(port, AF_INET6, &gai);
  if (!v4) LUMQ_LOG(kComp, kTr2, "No IPv4 Address found");
  if (!v6) LUMQ_LOG(kComp, kTr2, "No IPv6 Address found");
  if (!v4 && !v6) {
    LUMQ_LOG(kComp, kErr, "No Address found, cannot bind socket");
    *err = kIpcSocketFailure;
    return -1;
  }
  h->server_flag = 1;
  h->kind = 1;
  int rc = 0;
  int chosen = port;
  for (addrinfo* list : {v4, v6}) {
    if (list == nullptr || rc != 0) continue;
    if (_imp_eipc_new_fd(h, 0, list->ai_family, err) != 0) {
      rc = -1;
      break;
    }
    int fd = list->ai_family == AF_INET6 && h->fd_secondary >= 0 ? h->fd_secondary : h->fd;
    int on = 1;
    if (list->ai_family == AF_INET6) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&on), sizeof on);
    if (port > 0) sock_reuse_address(fd);
    // A system-chosen IPv4 port is used for IPv6 too.
    ipc_nrx_sock_set_addr(list->ai_addr, list->ai_addrlen, htons(static_cast<uint16_t>(chosen)));
    if (eipc_bind(h, fd, list->ai_addr, list->ai_addrlen, backlog, err) != 0) {
      LUMQ_LOG(kComp, kWng, "failed to bind");
      rc = -1;
      break;
    }
    if (chosen == 0) {
      sockaddr_storage ss{};
      socklen_t sl = sizeof ss;
      if (getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &sl) == 0)
        chosen = ntohs(ss.ss_family == AF_INET ? reinterpret_cast<sockaddr_in*>(&ss)->sin_port
                                               : reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
    }
  }
  ipc_nrx_free_addrinfo(v4);
  ipc_nrx_free_addrinfo(v6);
  if (rc == 0) h->bound_port = htons(static_cast<uint16_t>(chosen));
  return rc;
}

IpcHandle* eipc_create_remote_server(int port, int backlog, int* err) {
  LUMQ_LOG(kComp, kTr2, "initializing remote server");
  IpcHandle* h = eipc_new(err);
  if (h == nullptr) return nullptr;
  if (eipc_remote_server_init(h, port, backlog, err) != 0) {
    eipc_free(h);
    return nullptr;
  }
  ipc_nrx_get_sockopts(h, nullptr);
  return h;
}

int eipc_query(IpcHandle* h, int* port, int* err) {
  if (h == nullptr || h->fd < 0) {
    *err = kIpcInvalidHandle;
    return -1;
  }
  sockaddr_storage ss{};
  socklen_t sl = sizeof ss;
  if (getsockname(h->fd, reinterpret_cast<sockaddr*>(&ss), &sl) != 0) {
    *err = kIpcSocketFailure;
    return -1;
  }
  *port = ntohs(ss.ss_family == AF_INET ? reinterpret_cast<sockaddr_in*>(&ss)->sin_port
                                        : reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
  return 0;
}

IpcHandle* __imp_eipc_timed_accept_fd(IpcHandle* server, int timeout_ms, int* err) {
  if (server == nullptr || server->fd < 0) {
    *err = kIpcInvalidHandle;
    return nullptr;
  }
  fd_set ready, except;
  timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
  LUMQ_LOG(kComp, kTr2, "using select numSocks=%d", server->fd_secondary >= 0 ? 2 : 1);
  if (select_on(server, false, &tv, ready, except) <= 0) {
    *err = kIpcSocketFailure;
    return nullptr;
  }
  int from = -1;
  if (FD_ISSET(server->fd, &ready)) {
    LUMQ_LOG(kComp, kTr2, "fd is set");
    from = server->fd;
  } else if (server->fd_secondary >= 0 && FD_ISSET(server->fd_secondary, &ready)) {
    LUMQ_LOG(kComp, kTr2, "fd_secondary_stack is set");
    from = server->fd_secondary;
  }
  if (from < 0) {
    *err = kIpcSocketFailure;
    return nullptr;
  }
  IpcHandle* h = eipc_new(err);
  if (h == nullptr) return nullptr;
  socklen_t len = kPeerAddrSize;
  int fd = sock_accept(from, reinterpret_cast<sockaddr*>(h->peer), &len);
  if (fd < 0) {
    int e = sock_errno();
    LUMQ_LOG(kComp, kErr, "accept error %d", e);
    *err = e == EMFILE || e == ENFILE ? kIpcTooManySockets : kIpcSocketFailure;
    eipc_free(h);
    return nullptr;
  }
  h->fd = fd;
  h->kind = server->kind;
  h->peer_len = len;
  LUMQ_LOG(kComp, kTr2, "socket accepted, %d", fd);
  return h;
}

int __check_read(IpcHandle* h, const timeval* timeout) {
  fd_set ready, except;
  int rc = select_on(h, false, timeout, ready, except);
  if (rc < 0) {
    LUMQ_LOG(kComp, kErr, "__check_read select error fd %d", h->fd);
    return -1;
  }
  if (rc == 0) {
    LUMQ_LOG(kComp, kTr2, "__check_read no fds from select fd %d ", h->fd);
    return 0;
  }
  for (int fd : {h->fd, h->fd_secondary})
    if (fd >= 0 && FD_ISSET(fd, &ready)) {
      LUMQ_LOG(kComp, kTr2, "__check_read FD_ISSET readers  fd %d", fd);
      return 1;
    }
  return 0;
}

int __check_write(IpcHandle* h, const timeval* timeout) {
  fd_set ready, except;
  int rc = select_on(h, true, timeout, ready, except);
  if (rc < 0) return -1;
  if (rc == 0) return 0;
  for (int fd : {h->fd, h->fd_secondary})
    if (fd >= 0 && FD_ISSET(fd, &except)) {
      LUMQ_LOG(kComp, kTr2, "__check_write FD_ISSET except  fd %d", fd);
      return -1;
    }
  return 1;
}

}  // namespace lumq
