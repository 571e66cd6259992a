// The request handling of the qzcasd stand-in, apart from its socket loop
// so that tests and fuzzing can drive it directly.
#pragma once

#include <stdint.h>

#include <map>
#include <string>

#include "FyraObject.h"
#include "qz_cas.h"

namespace casd {

struct Daemon {
  std::string dir, host;
  int32_t lifetime = 3600;
  int64_t offset = 0;
  Fyra_obj ctx = 0, key = 0;
  std::map<std::string, Fyra_obj> trusted;  // lower-case host name
  std::map<std::string, int64_t> seen;      // nonce -> expiry
};

// Writes a new host key pair into dir: 0, or 1 with a message on stderr.
int genkey(const std::string& dir);
// Reads d.dir's configuration, host key and trusted hosts.
bool configure(Daemon& d);
void release(Daemon& d);
// Answers one request frame from a peer of that user name; out's data is
// the caller's (free()).
void handle(Daemon& d, const cas_xdata_s& in, const std::string& peer, cas_xdata_s* out);

}  // namespace casd
