// Fuzz target of the ping configuration file "netmon.cf", read from
// /var/qz/cfg/netmon.cf in a private mount namespace whose /var/qz is a fresh
// tmpfs (needs root; without it every input is skipped). The first byte picks
// the adapter's interface and whether it is ping-only already; the rest is
// the file. The targets read are printed as the pinger would log them. Host
// names resolve through a fixed table, never the network.
#include <netdb.h>
#include <netinet/in.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include "netmon.h"
#include "private_mounts.h"

// Name lookups of the library end here (linked with --wrap).
extern "C" int __wrap_cu_getaddrinfo_1(const char* node, const char*, const struct addrinfo*,
                                       struct addrinfo** res) {
  *res = nullptr;
  if (node == nullptr || strcmp(node, "pingtarget.test") != 0) return EAI_NONAME;
  return getaddrinfo("10.0.0.42", nullptr, nullptr, res);
}

namespace {

bool g_ready = false;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_ready = qel::testsupport::enterPrivatePaths({{"/var", {"qz"}}}) &&
            mkdir("/var/qz", 0755) == 0 && mkdir("/var/qz/cfg", 0755) == 0;
  if (!g_ready) fprintf(stderr, "pingcfg_fuzz: no private /var/qz (needs root); inputs are skipped\n");
  setenv("HA_NIM_REALM", "CLUSTER", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!g_ready || size < 1 || size > 1 << 16) return 0;
  FILE* f = fopen("/var/qz/cfg/netmon.cf", "wb");
  if (f == nullptr) abort();
  if (size > 1 && fwrite(data + 1, 1, size - 1, f) != size - 1) abort();
  fclose(f);
  static nmAdapterTag adapter;
  memset(&adapter, 0, sizeof adapter);
  static const char* const names[] = {"en0", "en1", "css12", "eth0"};
  snprintf(adapter.interfaceName, sizeof adapter.interfaceName, "%s", names[data[0] & 3]);
  adapter.nalias = 1;
  adapter.monitored_idx = (data[0] & 4) != 0 ? -1 : 0;
  (void)string2nmIP("10.0.0.1", &adapter.aliasAddress[0]);
  adapter.ping_only = (data[0] & 8) != 0;
  read_ping_configuration(&adapter);
  if (ping_array_count < 0 || ping_array_count > NM_MAX_PING) abort();
  for (int i = 0; i < ping_array_count; ++i) {
    char text[NM_ADDR_TEXTLEN];
    if (nmPrintAddress(ping_array[i], text) == nullptr) abort();
  }
  return 0;
}
