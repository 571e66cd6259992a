#include "nrx_socket_support.h"

#include <arpa/inet.h>
#include <poll.h>
#include <rpc/rpc.h>
#include <rpc/pmap_prot.h>
#include <signal.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>
#include <vector>

namespace nrxtest {

std::string socket_diag_config(const std::string& log) {
  std::string text;
  for (const char* c : {"hn_target", "ed_socket_ipcutil", "ed_ipc", "ed_brx", "ed_ping"})
    text += std::string("lumq_ed ") + c + " trace2 " + log + "\n";
  return text;
}

namespace {

bool rpcinfo_ok() { return system("rpcinfo -p 127.0.0.1 >/dev/null 2>&1") == 0; }

}  // namespace

Rpcbind::Rpcbind() {
  if (rpcinfo_ok()) {
    ok_ = true;
    return;
  }
  pid_ = fork();
  if (pid_ == 0) {
    execl("/usr/sbin/rpcbind", "rpcbind", "-f", static_cast<char*>(nullptr));
    _exit(127);
  }
  for (int i = 0; i < 100 && pid_ > 0; ++i) {
    if (rpcinfo_ok()) {
      ok_ = true;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

Rpcbind::~Rpcbind() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

namespace {

// One PMAPPROC_SET or PMAPPROC_UNSET call to the local port mapper.
bool pmap_call(unsigned long proc, unsigned long prog, unsigned long vers, int port) {
  sockaddr_in sin = loopback(PMAPPORT);
  timeval wait{5, 0};
  int sock = RPC_ANYSOCK;
  CLIENT* c = clntudp_create(&sin, PMAPPROG, PMAPVERS, wait, &sock);
  if (c == nullptr) return false;
  pmap parms{};
  parms.pm_prog = prog;
  parms.pm_vers = vers;
  parms.pm_prot = IPPROTO_TCP;
  parms.pm_port = static_cast<unsigned long>(port);
  bool_t done = 0;
  enum clnt_stat st = clnt_call(c, proc, reinterpret_cast<xdrproc_t>(xdr_pmap),
                                reinterpret_cast<char*>(&parms), reinterpret_cast<xdrproc_t>(xdr_bool),
                                reinterpret_cast<char*>(&done), wait);
  clnt_destroy(c);
  return st == RPC_SUCCESS && done;
}

}  // namespace

bool Rpcbind::set(unsigned long prog, unsigned long vers, int port) {
  return pmap_call(PMAPPROC_SET, prog, vers, port);
}

void Rpcbind::unset(unsigned long prog, unsigned long vers) { pmap_call(PMAPPROC_UNSET, prog, vers, 0); }

int Rpcbind::rpcinfo_port(unsigned long prog, unsigned long vers) {
  FILE* p = popen("rpcinfo -p 127.0.0.1 2>/dev/null", "r");
  if (p == nullptr) return 0;
  char line[256];
  int found = 0;
  const std::string sp = std::to_string(prog), sv = std::to_string(vers);
  while (fgets(line, sizeof line, p)) {
    // Wide numbers run together in rpcinfo's columns ("100033057100033057").
    std::istringstream in(line);
    std::vector<std::string> tok;
    for (std::string w; in >> w;) tok.push_back(w);
    size_t at = 0;
    if (tok.size() >= 4 && tok[0] == sp && tok[1] == sv) at = 2;
    else if (tok.size() >= 3 && tok[0] == sp + sv) at = 1;
    if (at != 0 && tok[at] == "tcp") found = atoi(tok[at + 1].c_str());
  }
  pclose(p);
  return found;
}

sockaddr_in loopback(int port) {
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_port = htons(static_cast<uint16_t>(port));
  sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return sin;
}

Listener::Listener() {
  fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sin = loopback(0);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin) != 0 || listen(fd, 16) != 0)
    return;
  socklen_t len = sizeof sin;
  getsockname(fd, reinterpret_cast<sockaddr*>(&sin), &len);
  port = ntohs(sin.sin_port);
}

Listener::~Listener() {
  if (fd >= 0) close(fd);
}

int Listener::accept_one() { return accept4(fd, nullptr, nullptr, SOCK_CLOEXEC); }

std::string read_n(int fd, size_t n, int ms) {
  std::string out;
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (out.size() < n) {
    int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
    if (left <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, left) <= 0) break;
    char buf[4096];
    ssize_t r = recv(fd, buf, std::min(sizeof buf, n - out.size()), 0);
    if (r <= 0) break;
    out.append(buf, static_cast<size_t>(r));
  }
  return out;
}

bool TestPki::make(const std::string& dir, const std::string& san, const std::string& password) {
  ca = dir + "/ca.pem";
  server_store = dir + "/server.pem";
  client_store = dir + "/client.pem";
  std::string d = "'" + dir + "'";
  std::string enc = password.empty() ? "" : " | openssl pkey -aes128 -passout pass:" + password;
  std::ostringstream cmd;
  cmd << "set -e; cd " << d << "; exec >openssl.log 2>&1;"
      << " openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2"
      << " -subj /CN=nrx-test-ca;"
      << " openssl req -newkey rsa:2048 -nodes -keyout srv.key -out srv.csr -subj /CN=nrx-test-server;"
      << " printf 'subjectAltName=" << san << "\\n' > ext.cnf;"
      << " openssl x509 -req -in srv.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2"
      << " -extfile ext.cnf -out srv.pem;"
      << " cat srv.key" << enc << " > server.pem; cat srv.pem ca.pem >> server.pem;"
      << " cp ca.pem client.pem";
  return system(cmd.str().c_str()) == 0;
}

std::string brxssl_dir() { return NRX_BRXSSL_DIR; }

}  // namespace nrxtest
