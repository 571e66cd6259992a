// The exchange with the local daemon: one request and one reply per
// connection, from a socket bound to an address of its own (the kernel picks
// one), so the daemon learns the caller's credentials from the socket.
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>

#include "byte_order.h"
#include "qz_cas.h"

namespace {

thread_local std::string t_socket;
thread_local std::string t_resolved;

bool writeAll(int fd, const unsigned char* p, size_t n) {
  while (n > 0) {
    const ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

bool readAll(int fd, unsigned char* p, size_t n) {
  while (n > 0) {
    const ssize_t r = read(fd, p, n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

int socketError(const char* what) {
  const int e = errno;
  return cu_set_error_1(CAS_E_SOCKET, nullptr, "qzcas.cat", 1, 1,
                        "qzcas: %1$s on the daemon socket %2$s failed (errno %3$d).\n", what,
                        cas_socket_path(), e);
}

}  // namespace

extern "C" {

void cas_set_socket_path(const char* path) { t_socket = path != nullptr ? path : ""; }

const char* cas_socket_path(void) {
  if (!t_socket.empty()) return t_socket.c_str();
  const char* env = getenv("QZ_CAS_SOCKET");
  t_resolved = env != nullptr && env[0] != '\0' ? env : "/var/qz/soc/qzcasd.sock";
  return t_resolved.c_str();
}

int cas_write_frame(int fd, const cas_xdata_s* x) {
  if (x == nullptr || x->data.length < 0 || (x->data.length > 0 && x->data.value == nullptr) ||
      x->data.length > CAS_MAX_FRAME)
    return CAS_E_ARGS;
  unsigned char head[40];
  const uint32_t words[8] = {x->header.hdr_magic,     x->header.hdr_version,   x->header.hdr_service,
                             x->header.hdr_msgtype,   x->header.hdr_rcode,     x->header.hdr_reserved1,
                             x->header.hdr_reserved2, x->header.hdr_reserved3};
  plat::storeBe32(head, static_cast<uint32_t>(36 + x->data.length));
  for (int i = 0; i < 8; ++i) plat::storeBe32(head + 4 + 4 * i, words[i]);
  plat::storeBe32(head + 36, static_cast<uint32_t>(x->data.length));
  if (!writeAll(fd, head, sizeof head)) return CAS_E_SOCKET;
  if (x->data.length > 0 && !writeAll(fd, x->data.value, static_cast<size_t>(x->data.length))) return CAS_E_SOCKET;
  return CAS_OK;
}

int cas_read_frame(int fd, cas_xdata_s* x) {
  if (x == nullptr) return CAS_E_ARGS;
  memset(x, 0, sizeof *x);
  unsigned char head[40];
  if (!readAll(fd, head, sizeof head)) return CAS_E_SOCKET;
  const uint32_t total = plat::loadBe32(head), dataLen = plat::loadBe32(head + 36);
  if (total < 36 || total > CAS_MAX_FRAME || dataLen != total - 36) return CAS_E_FORMAT;
  uint32_t* words[8] = {&x->header.hdr_magic,     &x->header.hdr_version,   &x->header.hdr_service,
                        &x->header.hdr_msgtype,   &x->header.hdr_rcode,     &x->header.hdr_reserved1,
                        &x->header.hdr_reserved2, &x->header.hdr_reserved3};
  for (int i = 0; i < 8; ++i) *words[i] = plat::loadBe32(head + 4 + 4 * i);
  if (x->header.hdr_magic != CAS_HDR_MAGIC) return CAS_E_FORMAT;
  if (dataLen > 0) {
    x->data.value = static_cast<unsigned char*>(malloc(dataLen));
    if (x->data.value == nullptr) return CAS_E_NOMEM;
    if (!readAll(fd, x->data.value, dataLen)) {
      free(x->data.value);
      x->data.value = nullptr;
      return CAS_E_SOCKET;
    }
    x->data.length = static_cast<int32_t>(dataLen);
  }
  return CAS_OK;
}

int cas_send_request_uds_bind(const cas_xdata_s* req, cas_xdata_s* rep) {
  if (req == nullptr || rep == nullptr)
    return cu_set_error_1(CAS_E_ARGS, nullptr, "qzcas.cat", 1, 2, "qzcas: incorrect arguments.\n");
  memset(rep, 0, sizeof *rep);
  const char* path = cas_socket_path();
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (strlen(path) >= sizeof addr.sun_path) {
    errno = ENAMETOOLONG;
    return socketError("naming");
  }
  strcpy(addr.sun_path, path);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return socketError("socket");
  int rc = CAS_OK;
  sockaddr_un own{};
  own.sun_family = AF_UNIX;
  timeval tv{30, 0};
  (void)setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  if (bind(fd, reinterpret_cast<sockaddr*>(&own), sizeof(sa_family_t)) != 0) {
    rc = socketError("bind");
  } else if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    rc = socketError("connect");
  } else if (cas_write_frame(fd, req) != CAS_OK) {
    rc = socketError("send");
  } else {
    const int r = cas_read_frame(fd, rep);
    if (r == CAS_E_FORMAT) {
      rc = cu_set_error_1(CAS_E_FORMAT, nullptr, "qzcas.cat", 1, 3, "qzcas: the daemon's reply is malformed.\n");
    } else if (r != CAS_OK) {
      rc = socketError("receive");
    } else {
      rc = rep->header.hdr_rcode == CAS_CONTINUE ? CAS_CONTINUE : CAS_OK;
    }
  }
  close(fd);
  return rc;
}

}  // extern "C"
