// The ping-only test: an adapter is alive only when one of its targets
// answers an echo request that the adapter itself sent.
#include <arpa/inet.h>
#include <errno.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "netmon.h"

namespace {

const char* kMe = "nmPingOnly";
// One matching reply proves the adapter alive, so both the group loop and the read loops in
// nmPingOnly stop at the first success.
const int kRequired = 1;  // min_pings_required
// Targets are probed in groups of this size and replies are collected after each group. Twelve
// targets give the index ranges 0-4, 5-9 and 10-11.
const int kBlock = 5;
// A raw ICMP socket also delivers traffic that has nothing to do with these pings. This cap per
// group keeps a steady stream of it from holding the read loops forever.
const int kMaxReads = 100;

// The zero timeout makes this a plain check that does not wait, so the recvfrom() that follows it
// finds data ready.
bool pending(int s) {
  struct pollfd f{s, POLLIN, 0};
  return poll(&f, 1, 0) > 0 && (f.revents & POLLIN) != 0;
}

// On a true result the caller has to return at once, because the adapter's sockets may just have
// been closed and set to -1.
bool exitRequested(const char* msg) {
  if (netmon_must_exit != 1) return false;
  diagf(kMe, "%s", msg);
  nmCloseRawSockets();
  return true;
}

// The result is the upper bound for indices passed to nmGetPingEntry. The peer list adds to it
// only for adapters with ping_only_peers set.
int targetCount(nmAdapter a) { return ping_array_count + (a->ping_only_peers != 0 ? nm_num_ping_ip : 0); }

// The ICMP identifier has 16 bits, so only the low half of the process id fits. Process 70000
// gives 4464, the same value that nmBuildEcho writes into the request.
uint16_t ownId() { return static_cast<uint16_t>(getpid() & 0xFFFF); }

// Must mirror the byte order putLe16 uses when the request is built: the bytes 0x70 0x11 read back
// as 0x1170, which is 4464.
uint16_t le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

}  // namespace

// Presents two lists as one index range. With 2 entries in ping_array and 3 peers, index 2 is the
// first peer, or the third peer when ping_peers_first is set.
nmIPaddress6* nmGetPingEntry(nmIPaddress6* out, int number) {
  // Clearing first means an illegal index yields the zero address, which callers detect with
  // nmIsZero.
  memset(out, 0, sizeof *out);
  if (number < 0 || number >= nm_num_ping_ip + ping_array_count) {
    diagf("nmGetPingEntry", "Illegal index %d!\n", number);
    diagf("nmGetPingEntry", "ping_array_count = %d; nm_num_ping_ip = %d.\n", ping_array_count, nm_num_ping_ip);
    return out;
  }
  if (ping_peers_first == 0)
    *out = number < ping_array_count ? ping_array[number] : nm_ping_ip_list[number - ping_array_count];
  else
    *out = number < nm_num_ping_ip ? nm_ping_ip_list[number] : ping_array[number - nm_num_ping_ip];
  return out;
}

// Returns 1 when the request went out, 0 when sending failed and -1 when the target has the wrong
// family. The source address comes from the bind() in nmOpenRawSocket, not from dest.
int nmSendPingOnly(nmAdapter a, nmIPaddress6 target) {
  const char* me = "nmSendPingOnly";
  char text[NM_ADDR_TEXTLEN];
  diagf(me, "Sending ECHO_REQUEST to %s\n", nmPrintAddress(target, text));
  sockaddr_in dest = a->protocolAddress;
  if (dest.sin_family != AF_INET) {
    diagf(me, "Warning: No local IPv4 sockaddr struct.\n");
    dest = sockaddr_in{};
    dest.sin_family = AF_INET;
  }
  if (!nmIsIPv4(&target)) {
    diagf(me, "Error: Target address %s is not IPv4.\n", text);
    return -1;
  }
  dest.sin_port = 0;
  dest.sin_addr.s_addr = target.v4.v4addr;
  unsigned char buf[1024];
  int len = nmBuildEcho(buf, a->interfaceName);
  nmOpenRawSocket(a);
  nmFlushArpCacheEntry(&dest, 1);
  ssize_t n = sendto(a->rawSocket, buf, static_cast<size_t>(len), 0, reinterpret_cast<sockaddr*>(&dest), sizeof dest);
  if (n < 0) diagf(me, "sendto() failed; errno = %d fd = %d\n", errno, a->rawSocket);
  // Spaces the requests out: a multiplier of 3 pauses 4998 microseconds after each one.
  usleep(static_cast<useconds_t>(1666 * delay_multiplier));
  return n >= 1 ? 1 : 0;
}

int nmSendPingOnly6(nmAdapter a, nmIPaddress6 target) {
  const char* me = "nmSendPingOnly6";
  char text[NM_ADDR_TEXTLEN];
  diagf(me, "Sending ECHO_REQUEST to %s\n", nmPrintAddress(target, text));
  // Starting from the adapter's own address keeps its sin6_scope_id, which a link-local target
  // needs. Only the port and the address are replaced below.
  sockaddr_in6 dest = a->protocolAddress6;
  if (dest.sin6_family != AF_INET6) {
    diagf(me, "Warning: No local IPv6 sockaddr struct.\n");
    dest = sockaddr_in6{};
    dest.sin6_family = AF_INET6;
  }
  if (nmIsIPv4(&target)) {
    diagf(me, "Error: Target address %s is IPv4.\n", text);
    return -1;
  }
  dest.sin6_port = 0;
  memcpy(&dest.sin6_addr, &target.v6, 16);
  unsigned char buf[1024];
  int len = nmBuildEcho6(buf, a->interfaceName);
  nmOpenRawSocket6(a);
  ssize_t n = sendto(a->rawSocket6, buf, static_cast<size_t>(len), 0, reinterpret_cast<sockaddr*>(&dest), sizeof dest);
  if (n < 0) diagf(me, "sendto() failed; errno = %d fd = %d\n", errno, a->rawSocket6);
  usleep(static_cast<useconds_t>(1666 * delay_multiplier));
  return n >= 1 ? 1 : 0;
}

// Reads one packet and returns 1 only if it answers a request of this process to a target in [low,
// high). A late reply from an earlier group is therefore not counted.
int nmRecvPingOnly(nmIPaddress6 own, int sock, int low, int high) {
  const char* me = "nmRecvPingOnly";
  unsigned char pkt[1024];
  sockaddr_in6 from{};
  socklen_t flen = sizeof from;
  ssize_t n = recvfrom(sock, pkt, sizeof pkt, 0, reinterpret_cast<sockaddr*>(&from), &flen);
  // Saved before diagf runs, since logging may change errno.
  int err = errno;
  if (n <= 0) {
    diagf(me, "recvfrom() returned %d\n", static_cast<int>(n));
    if (n < 0) diagf(me, "errno = %d\n", err);
    return 0;
  }
  nmIPaddress6 src{};
  bool v4 = from.sin6_family == AF_INET;
  if (v4)
    src = nmMapIPv4(reinterpret_cast<sockaddr_in*>(&from)->sin_addr.s_addr);
  else
    memcpy(&src.v6, &from.sin6_addr, 16);
  char text[NM_ADDR_TEXTLEN];
  diagf(me, "%d-byte packet received from %s.\n", static_cast<int>(n), nmPrintAddress(src, text));
  bool known = false;
  for (int i = low; i < high; ++i) {
    nmIPaddress6 t;
    nmGetPingEntry(&t, i);
    if (nmIsZero(&t)) {
      diagf(me, "ERROR: %d appears to be an illegal index!\n", i);
      break;
    }
    if (memcmp(t.bytes, src.bytes, 16) == 0) {
      known = true;
      break;
    }
  }
  if (!known) return 0;
  if (v4) {
    // An IPv4 raw socket delivers the IP header too. Its length is in the low four bits, in 32-bit
    // words: 0x45 means 20 bytes, so at least 28 are needed to read the ICMP header.
    int hl = 4 * (pkt[0] & 0x0F);
    if (hl < 20 || n < hl + 8) {
      diagf(me, "Bad packet length!\n");
      return 0;
    }
    const unsigned char* icmp = pkt + hl;
    if (icmp[0] != 0) {
      diagf(me, "Not an ECHO_REPLY packet!\n");
      return 0;
    }
    uint16_t seq = le16(icmp + 6), id = le16(icmp + 4);
    nmIPaddress6 to = nmMapIPv4(0);
    // Bytes 16 to 19 of the IPv4 header hold the destination address.
    memcpy(&to.v4.v4addr, pkt + 16, 4);
    diagf(me, "Received ICMP_ECHOREPLY for %s seq: %d icmp_id %d (0x%x).\n", nmPrintAddress(to, text), seq, id, id);
    if (memcmp(to.bytes, own.bytes, 16) != 0) {
      diagf(me, "Reply 'to' doesn't match our address.\n");
      return 0;
    }
    // Another process's ping of the same target must not count.
    if (id != ownId()) {
      diagf(me, "icmp_id doesn't match our id %d (0x%x)\n", ownId(), ownId());
      return 0;
    }
    return 1;
  }
  // An ICMPv6 raw socket delivers no IPv6 header, so the type is at byte 0. The destination is not
  // in the buffer, which is why own is compared only for IPv4.
  if (n < 8) {
    diagf(me, "Bad packet length!\n");
    return 0;
  }
  if (pkt[0] != 129) {
    diagf(me, "Not an ECHO_REPLY packet!\n");
    return 0;
  }
  uint16_t seq = le16(pkt + 6), id = le16(pkt + 4);
  diagf(me, "Received ICMP6_ECHO_REPLY seq: %d icmp6_id %d (0x%x).\n", seq, id, id);
  if (id != ownId()) {
    diagf(me, "icmp6_id doesn't match our id %d (0x%x)\n", ownId(), ownId());
    return 0;
  }
  return 1;
}

// Sends to a group of targets, waits, reads the replies and moves to the next group until one
// counts. The result is left in a->istate: success sets UP, failure leaves it alone.
void nmPingOnly(nmAdapter a) {
  diagf(kMe, "Beginning: %d successful pings required.\n", kRequired);
  nmIPaddress6 own4{}, own6{};
  if (a->protocolAddress.sin_family == AF_INET) own4 = nmMapIPv4(a->protocolAddress.sin_addr.s_addr);
  if (a->protocolAddress6.sin6_family == AF_INET6) memcpy(&own6.v6, &a->protocolAddress6.sin6_addr, 16);
  int received = 0, low = 0, reads = 0;
  int total = targetCount(a);
  while (low < total && received < kRequired) {
    int high = low + kBlock < total ? low + kBlock : total;
    diagf(kMe, "Sending to array indices [%d-%d]\n", low, high - 1);
    for (int i = low; i < high; ++i) {
      if (exitRequested("Aborting (SendPing phase) due to exit flag.\n")) return;
      nmIPaddress6 t;
      nmGetPingEntry(&t, i);
      if (nmIsZero(&t)) {
        diagf(kMe, "ERROR: %d appears to be an illegal index!\n", i);
        break;
      }
      if (nmIsIPv4(&t))
        nmSendPingOnly(a, t);
      else
        nmSendPingOnly6(a, t);
    }
    usleep(static_cast<useconds_t>(33333 * delay_multiplier));
    // The count restarts for each group but is shared by both sockets: 60 IPv4 reads leave 40 for
    // IPv6.
    reads = 0;
    if (a->rawSocket > 0) {
      while (received < kRequired && reads < kMaxReads && pending(a->rawSocket)) {
        if (exitRequested("Aborting (IPv4 RecvPing phase) due to exit flag.\n")) return;
        ++reads;
        received += nmRecvPingOnly(own4, a->rawSocket, low, high);
      }
      diagf(kMe, "%d IPv4 responses received so far.\n", received);
    }
    if (a->rawSocket6 > 0) {
      while (received < kRequired && reads < kMaxReads && pending(a->rawSocket6)) {
        if (exitRequested("Aborting (IPv6 RecvPing phase) due to exit flag.\n")) return;
        ++reads;
        received += nmRecvPingOnly(own6, a->rawSocket6, low, high);
      }
      diagf(kMe, "%d IPv6 responses received so far.\n", received);
    }
    low = high;
  }
  if (exitRequested("Aborting (end of function) due to exit flag.\n")) return;
  // Reads and discards leftover packets. The count continues from the last group, so 2 reads there
  // allow 3 more calls here.
  while (reads < 5) {
    ++reads;
    nmRecvIPreply(a);
  }
  if (received >= kRequired) {
    diagf(kMe, "Test succeeded: %d pings received; Setting istate to UP.\n", received);
    a->istate = NMISTATE_UP;
    nmCloseRawSockets();
  } else {
    diagf(kMe, "Test failed: %d pings received; no change to istate.\n", received);
  }
}
