// qzcasd stand-in: the host-based authentication daemon of one node.
//
//   qzcasd --genkey DIR   writes a new host key pair (host.key, host.pub)
//   qzcasd DIR            serves requests on DIR/qzcasd.sock until SIGTERM
//
// DIR/qzcasd.conf: "host NAME" (this node's host name), "lifetime SECONDS"
// (-1 unlimited; 3600 by default), "offset SECONDS" (added to the clock).
// DIR/trusted: lines "NAME PUBFILE", the hosts whose credentials are
// accepted and for which credentials are issued, with their public keys.
// DIR/refuse, read on every request: "acquire CODE" or "authenticate CODE"
// refuses those requests with CODE; "continue" marks authenticate replies
// as needing another round.
//
// A credential block is signed by the issuing host (RSA, SHA-256) and
// carries the client's identity, the target, the times, a nonce and a fresh
// session key wrapped for the target's public key. Authenticating checks
// issuer, signature, target, expiry and that the nonce was not seen before.
#include <errno.h>
#include <pwd.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>

#include "casd_core.h"
#include "qz_cas.h"

namespace {

volatile sig_atomic_t g_stop = 0;
void onTerm(int) { g_stop = 1; }

std::string peerName(int fd) {
  ucred cr{};
  socklen_t len = sizeof cr;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cr, &len) != 0) return {};
  passwd pw{}, *res = nullptr;
  char buf[4096];
  if (getpwuid_r(cr.uid, &pw, buf, sizeof buf, &res) == 0 && res != nullptr && pw.pw_name != nullptr)
    return pw.pw_name;
  return "uid" + std::to_string(cr.uid);
}

void serve(casd::Daemon& d, int fd) {
  cas_xdata_s in{};
  if (cas_read_frame(fd, &in) == CAS_OK) {
    cas_xdata_s out{};
    casd::handle(d, in, peerName(fd), &out);
    (void)cas_write_frame(fd, &out);
    sec_release_buffer(&out.data);
  }
  free(in.data.value);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && strcmp(argv[1], "--genkey") == 0) return casd::genkey(argv[2]);
  if (argc != 2) {
    fprintf(stderr, "usage: qzcasd [--genkey] DIR\n");
    return 2;
  }
  casd::Daemon d;
  d.dir = argv[1];
  if (!casd::configure(d)) {
    casd::release(d);
    return 1;
  }
  // The socket is bound under a temporary name and appears under its own
  // only once it listens: whoever sees the file can connect.
  const std::string path = d.dir + "/qzcasd.sock", bound = path + ".new";
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (bound.size() >= sizeof addr.sun_path) return 1;
  strcpy(addr.sun_path, bound.c_str());
  unlink(bound.c_str());
  const int ls = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (ls < 0 || bind(ls, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(ls, 16) != 0 ||
      rename(bound.c_str(), path.c_str()) != 0) {
    perror("qzcasd: listen");
    unlink(bound.c_str());
    return 1;
  }
  struct sigaction sa {};
  sa.sa_handler = onTerm;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);
  while (!g_stop) {
    const int fd = accept4(ls, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR) continue;
      break;
    }
    serve(d, fd);
    close(fd);
  }
  close(ls);
  unlink(path.c_str());
  casd::release(d);
  return 0;
}
