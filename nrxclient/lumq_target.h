// Target record of the socket transport: one server or listening port with
// its location, resolution result, port (network order), port-mapper
// settings, secure-socket settings and optional clear-to-send sub-target.
#pragma once

#include <cstdint>
#include <string>

#include "lumq_net.h"

namespace lumq {

// Secure-socket settings of a target; unset texts are empty, flags 0.
struct SecureSettings {
  int req_client_auth = 0;
  int fips = 0;
  std::string key_store;
  std::string key_store_pw;
  std::string stash_file;
  std::string key_label;
  std::string cipher_list;
  bool any() const {
    return req_client_auth || fips || !key_store.empty() || !key_store_pw.empty() ||
           !stash_file.empty() || !key_label.empty() || !cipher_list.empty();
  }
};

enum LocationKind { kNumeric = 0, kHostName = 1, kUnresolved = 2 };

struct Target {
  std::string channel;
  std::string location;
  std::string canonical;
  addrinfo* addrs = nullptr;  // owned; ipc_nrx_free_addrinfo
  uint16_t port = 0;          // network order, 0 = none
  int port_given = 0;
  int location_kind = kUnresolved;
  int use_port_mapper = 0;
  std::string pm_name;
  uint32_t pm_number = 0;
  uint32_t pm_version = 0;
  int cts = 0;
  Target* cts_target = nullptr;  // owned
  SecureSettings secure;

  Target() = default;
  ~Target();
  Target(const Target&) = delete;
  Target& operator=(const Target&) = delete;
};

// A copy for a clear-to-send sub-target: the settings and a clone of the
// addresses, no sub-target of its own.
Target* copy_target(const Target& t);

// Resolves a location: kind 0 for a numeric address, 1 for a host name; the
// list (empty on failure) and the canonical name when the resolver gives one.
int name_resolute(const char* location, std::string& canonical, addrinfo** addrs);
// Resolves the target's location into the record.
int resolve_target(Target& t);
// 1 when the location resolves, else 0.
int location_resolvable(const char* location);
// 0 when every address of the target is one of the host's (or loopback), else 1.
int target_local_check(const char* host, const Target& t);
// The target's description (at most 6144 bytes with the terminator); "null
// target" for none. The key store password never shows.
std::string target_description(const Target* t);

// The port the first address's port mapper gives for the target's program,
// in network order; 0 when none.
uint16_t lumq_get_port_for_target(const Target& t, int unused);

// Port-mapper defaults of a sender.
constexpr uint32_t kDefaultProgram = 100033057;
constexpr uint32_t kDefaultCtsProgram = 100033059;

}  // namespace lumq
