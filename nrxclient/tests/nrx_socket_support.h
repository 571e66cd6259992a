// Test support of the socket half: diagnostics for the socket components, a
// port mapper (rpcbind, started when none runs), TCP listeners on loopback
// and test certificates made with the openssl command.
#pragma once

#include <netinet/in.h>
#include <sys/types.h>

#include <string>

#include "nrx_test_support.h"

namespace nrxtest {

// Diagnostics lines of the socket components to diag.log at trace2.
std::string socket_diag_config(const std::string& log);

// rpcbind on this host: reuses a running one, else starts one (ended by its
// pid in the destructor). ok() tells whether a port mapper answers.
class Rpcbind {
 public:
  Rpcbind();
  ~Rpcbind();
  bool ok() const { return ok_; }
  // Registers and unregisters prog/vers for TCP at port (host order).
  bool set(unsigned long prog, unsigned long vers, int port);
  void unset(unsigned long prog, unsigned long vers);
  // The TCP port `rpcinfo -p` lists for prog/vers, 0 when none.
  static int rpcinfo_port(unsigned long prog, unsigned long vers);

 private:
  pid_t pid_ = -1;
  bool ok_ = false;
};

// A listening TCP socket on 127.0.0.1 with an ephemeral port.
struct Listener {
  Listener();
  ~Listener();
  int accept_one();  // blocks; the connected descriptor
  int fd = -1;
  int port = 0;  // host order
};

// Reads exactly n bytes (fewer when the peer closes), waiting up to ms.
std::string read_n(int fd, size_t n, int ms = 5000);

sockaddr_in loopback(int port);

// Certificates under dir: a CA, a server key store for the given names
// (subjectAltName text, e.g. "IP:127.0.0.1,DNS:localhost") and a client key
// store holding the CA only. Key stores are PEM; with a password the key is
// encrypted under it. False when openssl fails.
struct TestPki {
  bool make(const std::string& dir, const std::string& san, const std::string& password = "");
  std::string ca;
  std::string server_store;
  std::string client_store;
};

// Directory of the toolkit stand-in brx7ssl.so.
std::string brxssl_dir();

}  // namespace nrxtest
