// ICMP echo of the socket transport's reachability check. The raw sockets,
// the request buffer and the sequence counter are process-wide and used only
// from a transport's sender thread.
#include <string.h>

#include <chrono>
#include <cstdint>

#include "lumq_diag.h"
#include "lumq_ipc.h"
#include "lumq_net.h"

namespace lumq {
namespace {

constexpr const char* kComp = "ed_ipc";
using namespace diag;

int g_raw4 = -1;
int g_raw6 = -1;
uint16_t g_seq = 0;

uint16_t checksum(const unsigned char* p, size_t n) {
  uint32_t sum = 0;
  for (size_t i = 0; i + 1 < n; i += 2) sum += (uint32_t{p[i]} << 8) | p[i + 1];
  if (n & 1) sum += uint32_t{p[n - 1]} << 8;
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

}  // namespace

int eipc_ping(const sockaddr* sa, socklen_t len, int seconds) {
  if (seconds == 0) return 1;
  bool v6 = sa->sa_family == AF_INET6;
  if (sa->sa_family != AF_INET && !v6) {
    LUMQ_LOG(kComp, kErr, "Error - unknown protocol");
    return -1;
  }
  int& raw = v6 ? g_raw6 : g_raw4;
  if (raw < 0) {
    LUMQ_LOG(kComp, kTr2, "Creating raw socket");
    raw = v6 ? sock_open(AF_INET6, SOCK_RAW, IPPROTO_ICMPV6) : sock_open(AF_INET, SOCK_RAW, IPPROTO_ICMP);
    if (raw < 0) {
      LUMQ_LOG(kComp, kErr, "Error creating raw socket");
      return -1;
    }
  }
  unsigned char req[32] = {};
  req[0] = v6 ? 128 : 8;
  uint16_t seq = ++g_seq;
  req[6] = static_cast<unsigned char>(seq >> 8);
  req[7] = static_cast<unsigned char>(seq);
  const char* payload = v6 ? "NRX ping6" : "NRX ping";
  memcpy(req + 8, payload, strlen(payload));
  if (!v6) {
    uint16_t c = checksum(req, sizeof req);
    req[2] = static_cast<unsigned char>(c >> 8);
    req[3] = static_cast<unsigned char>(c);
  }
  LUMQ_LOG(kComp, kTr2, "calling sendto with id [%d] and seq [%d]", 0, seq);
  if (sendto(raw, reinterpret_cast<const char*>(req), sizeof req, 0, sa, len) < 0) return -1;
  LUMQ_LOG(kComp, kTr2, "Wait for response for %d seconds", seconds);
  auto start = std::chrono::steady_clock::now();
  int result = 0;
  for (;;) {
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::steady_clock::now() - start).count();
    if (elapsed / 1000 >= seconds) return result;
    pollfd p = poll_entry(raw, POLLIN);
    int rc = sock_poll(&p, 1, 100);
    if (rc < 0) {
      if (sock_errno() == EINTR) continue;
      result = -1;
      continue;
    }
    if (rc == 0) continue;
    unsigned char reply[64];
    ssize_t n = recv(raw, reinterpret_cast<char*>(reply), sizeof reply, 0);
    if (n < 0) {
      if (sock_errno() == EINTR) continue;
      return -1;
    }
    // IPv4 replies carry the IP header; a Linux ICMPv6 socket gives the
    // ICMPv6 message alone.
    size_t at = v6 ? 0 : static_cast<size_t>(reply[0] & 0x0F) * 4;
    if (static_cast<size_t>(n) < at + 8) {
      result = -1;
      continue;
    }
    const unsigned char* icmp = reply + at;
    uint16_t id = static_cast<uint16_t>((icmp[4] << 8) | icmp[5]);
    uint16_t rseq = static_cast<uint16_t>((icmp[6] << 8) | icmp[7]);
    if (id != 0 || rseq != seq) {
      LUMQ_LOG(kComp, kTr2, "invalid response - skip it");
      result = -1;
      continue;
    }
    int type = icmp[0];
    if (type == (v6 ? 128 : 8)) continue;  // our own request, looped back
    if (type == (v6 ? 129 : 0)) return static_cast<int>(n);
    if (type == (v6 ? 1 : 3)) {
      LUMQ_LOG(kComp, kTr2, "destination unreachable received - code %d - return error", icmp[1]);
      return -1;
    }
    if (type == (v6 ? 3 : 11)) return -1;
    if (v6 && type == 2) {
      LUMQ_LOG(kComp, kTr2, "packed too big - return error");
      return -1;
    }
    return static_cast<int>(n);
  }
}

}  // namespace lumq
