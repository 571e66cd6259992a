// Stimulation of a quiet adapter by ICMP and ICMPv6 echo requests sent from
// it, the adapters' raw sockets and the Internet checksum.
#include <arpa/inet.h>
#include <errno.h>
#include <net/if.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include "netmon.h"

nmIPaddress6* nm_ping_ip_list = nullptr;
// The number of valid entries in nm_ping_ip_list. Loops here and in nmGetPingEntry index the list
// by it, so the pointer and the count have to change together.
int nm_num_ping_ip = 0;

namespace {

const char* kMe = "ipStimFunc";
// ipStimFunc fills both packet buffers once per call and sends them to each target. They are
// shared by all adapters, so two stimulations must not run at the same time.
unsigned char g_echo[1024];
unsigned char g_echo6[1024];
// Replies land here only to be taken off the socket; the contents are not examined.
unsigned char g_replyBuf[1024];

void waitUsec(long usec) {
  if (usec > 0) usleep(static_cast<useconds_t>(usec));
}

// Waits up to usec for the socket to become readable.
bool readable(int s, long usec) {
  fd_set r;
  FD_ZERO(&r);
  FD_SET(s, &r);
  // Splits the wait because tv_usec has to stay below one million: 1333200 microseconds become 1
  // second and 333200 microseconds.
  struct timeval tv{usec / 1000000, usec % 1000000};
  return select(s + 1, &r, nullptr, nullptr, &tv) > 0;
}

// Keeps only the low 16 bits, so a poll count of 65537 is stored as 1, in the bytes 01 00. le16 in
// the ping-only test reads the identifier back in the same order.
void putLe16(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v & 0xFF);
  p[1] = static_cast<unsigned char>((v >> 8) & 0xFF);
}

bool exitRequested(const char* phaseMsg) {
  if (netmon_must_exit != 1) return false;
  diagf(kMe, "%s", phaseMsg);
  nmCloseRawSockets();
  return true;
}

// A failed send is only logged. ipStimFunc judges success by the adapter's state and simply goes
// on to the next target.
void send4(nmAdapter a, const sockaddr_in& dest, int len) {
  if (sendto(a->rawSocket, g_echo, static_cast<size_t>(len), 0, reinterpret_cast<const sockaddr*>(&dest), sizeof dest) < 0)
    diagf(kMe, "sendto() failed. errno = %d fd = %d\n", errno, a->rawSocket);
}

void send6(nmAdapter a, const sockaddr_in6& dest, int len) {
  if (sendto(a->rawSocket6, g_echo6, static_cast<size_t>(len), 0, reinterpret_cast<const sockaddr*>(&dest), sizeof dest) < 0)
    diagf(kMe, "sendto() failed. errno = %d fd = %d\n", errno, a->rawSocket6);
}

// Lets stimulation update the slot of the last poll instead of using up a new one. NM_HIST is
// added first so that histIndex 0 gives the last slot and does not wrap.
uint32_t latestSlot() { return (histIndex + NM_HIST - 1) % NM_HIST; }

}  // namespace

// Ones' complement sum of 16-bit words. They are read in host order, and the caller must store the
// result with memcpy, also in host order, so it is right on either byte order. The checksum field
// itself has to be zero during the sum.
uint16_t nmInCsum(const void* bytes, int length) {
  const unsigned char* p = static_cast<const unsigned char*>(bytes);
  uint32_t sum = 0;
  int i = 0;
  for (; i + 1 < length; i += 2) {
    uint16_t w;
    // The copy avoids an unaligned 16-bit read.
    memcpy(&w, p + i, 2);
    sum += w;
  }
  // An odd last byte is summed as if a zero byte followed it, as the Internet checksum requires.
  if (i < length) {
    unsigned char last[2] = {p[i], 0};
    uint16_t w;
    memcpy(&w, last, 2);
    sum += w;
  }
  while ((sum >> 16) != 0) sum = (sum & 0xFFFF) + (sum >> 16);
  // The carries have been folded back in by now: 0xF000 + 0x2000 = 0x11000 folds to 0x1001, and
  // the complement is 0xEFFE.
  return static_cast<uint16_t>(~sum & 0xFFFF);
}

// Fills buf, which must hold 1024 bytes, and returns the length to send. The identifier is the low
// half of the process id, by which nmRecvPingOnly recognises its own replies; the sequence number
// is the poll count.
int nmBuildEcho(unsigned char* buf, const char* ifname) {
  memset(buf, 0, 1024);
  buf[0] = 8;
  buf[1] = 0;
  putLe16(buf + 4, static_cast<uint32_t>(getpid()));
  putLe16(buf + 6, pollCount);
  int n = snprintf(reinterpret_cast<char*>(buf + 8), 1024 - 8 - 21, "NETMON ICMP ECHO for %s Cycle:%d", ifname,
                   static_cast<int>(pollCount));
  if (n < 0) n = 0;
  // snprintf returns the length the full text would have had, so a cut text would give too large a
  // value. The limit is the 994 characters that fit.
  if (n > 1024 - 8 - 21 - 1) n = 1024 - 8 - 21 - 1;
  // Counts the 8 header bytes, the text and 21 zero bytes after it. For en0 in cycle 7 the text
  // has 32 characters and the packet 61 bytes; the longest packet has 1023.
  int len = n + 29;
  // Has to come last, because a later change to any byte would make the checksum wrong and the
  // target would drop the request.
  uint16_t c = nmInCsum(buf, len);
  memcpy(buf + 2, &c, 2);
  return len;
}

// Leaves the checksum at zero: it also covers the IPv6 source and destination addresses, and the
// kernel fills it in for ICMPv6 raw sockets. For en0 in cycle 7 the length is 33 characters of
// text plus 9, so 42.
int nmBuildEcho6(unsigned char* buf, const char* ifname) {
  memset(buf, 0, 1024);
  buf[0] = 128;
  putLe16(buf + 4, static_cast<uint32_t>(getpid()));
  putLe16(buf + 6, pollCount);
  int n = snprintf(reinterpret_cast<char*>(buf + 8), 1024 - 8 - 1, "NETMON ICMP6 ECHO for %s Cycle:%d", ifname,
                   static_cast<int>(pollCount));
  if (n < 0) n = 0;
  if (n > 1024 - 8 - 1 - 1) n = 1024 - 8 - 2;
  return n + 9;
}

// The ARP functions do nothing here, which lets the senders call the flush without a platform
// check. The table lookup reports each address as absent.
void nmFlushArpCacheEntry(const struct sockaddr_in*, int) {}
int is_entry_in_table(const struct sockaddr_in*) { return 0; }
void add_entry_to_table(const struct sockaddr_in*) {}
void delete_entry_from_table(const struct sockaddr_in*) {}

// Leaves a socket bound to the adapter's address in a->rawSocket. The field is set only after
// every required step worked, so after a failure it is still -1 and the next call tries again.
void nmOpenRawSocket(nmAdapter a) {
  const char* me = "nmOpenRawSocket";
  if (a->protocolAddress.sin_family != AF_INET) {
    diagf(me, "Error - Raw INET Socket open called for %s, but no sockaddr_in struct exists.\n", a->interfaceName);
    return;
  }
  // Callers open before each send, so an already open socket has to be kept; opening another would
  // lose the descriptor.
  if (a->rawSocket != -1) return;
  int s = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
  if (s < 0) {
    diagf(me, "Could not open RAW INET socket for %s (errno = %d)\n", a->interfaceName, errno);
    return;
  }
  diagf(me, "Opened RAW INET socket for %s. fd = %d\n", a->interfaceName, s);
  // A ping-only adapter has to find its replies among other ICMP traffic and gets more room.
  // Elsewhere the packets read are thrown away.
  int size = a->ping_only != 0 ? 10240 : 512;
  if (setsockopt(s, SOL_SOCKET, SO_RCVBUF, &size, sizeof size) != 0) {
    diagf(me, "Could not set socket options on RAW INET socket for %s (errno = %d)\n", a->interfaceName, errno);
    close(s);
    return;
  }
  // Without this option a send to the broadcast address is refused. Failure is not fatal because
  // pings to single hosts do not need it.
  if ((a->flags & IFF_BROADCAST) != 0) {
    int on = 1;
    if (setsockopt(s, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0)
      diagf(me, "Could not turn on broadcast for %s (errno=%d)\n", a->interfaceName, errno);
  }
  // Binding fixes the source address of the requests, so they carry this adapter's address and
  // replies come back to it.
  if (bind(s, reinterpret_cast<const sockaddr*>(&a->protocolAddress), sizeof a->protocolAddress) != 0) {
    char text[NM_ADDR_TEXTLEN];
    diagf(me, "Could not bind address %s to RAW INET socket for %s (errno %d)\n",
          nmPrintAddress(nmMapIPv4(a->protocolAddress.sin_addr.s_addr), text), a->interfaceName, errno);
    close(s);
    return;
  }
  a->rawSocket = s;
}

void nmOpenRawSocket6(nmAdapter a) {
  const char* me = "nmOpenRawSocket6";
  if (a->protocolAddress6.sin6_family != AF_INET6) {
    diagf(me, "Error - Raw INET6 Socket open called for %s, but no sockaddr_in6 struct exists.\n", a->interfaceName);
    return;
  }
  // As with IPv4, -1 marks a closed socket and an open one is used again.
  if (a->rawSocket6 != -1) return;
  int s = socket(AF_INET6, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMPV6);
  if (s < 0) {
    diagf(me, "Could not open RAW INET6 socket for %s (errno = %d)\n", a->interfaceName, errno);
    return;
  }
  diagf(me, "Opened RAW INET6 socket for %s. fd = %d\n", a->interfaceName, s);
  a->rawSocket6 = s;
  if (bind(s, reinterpret_cast<const sockaddr*>(&a->protocolAddress6), sizeof a->protocolAddress6) != 0) {
    nmIPaddress6 x{};
    memcpy(&x.v6, &a->protocolAddress6.sin6_addr, 16);
    char text[NM_ADDR_TEXTLEN];
    diagf(me, "Could not bind address %s to RAW INET6 socket for %s (errno %d)\n", nmPrintAddress(x, text),
          a->interfaceName, errno);
  }
}

void nmCloseRawSocket(nmAdapter a) {
  if (a->rawSocket == -1) return;
  diagf("nmCloseRawSocket", "Closing RAW INET socket %d.\n", a->rawSocket);
  if (close(a->rawSocket) != 0)
    diagf("nmCloseRawSocket", "Warning: close() failed with errno %d; (fd will be reset to -1)\n", errno);
  // Reset even when close() failed: nmOpenRawSocket opens a new socket only when it finds -1, and
  // closing the same number again could hit an unrelated descriptor.
  a->rawSocket = -1;
}

void nmCloseRawSocket6(nmAdapter a) {
  if (a->rawSocket6 == -1) return;
  diagf("nmCloseRawSocket6", "Closing RAW INET6 socket %d.\n", a->rawSocket6);
  if (close(a->rawSocket6) != 0)
    diagf("nmCloseRawSocket6", "Warning: close() failed with errno %d; (fd will be reset to -1)\n", errno);
  a->rawSocket6 = -1;
}

// Closes the sockets of every listed adapter, not just the caller's, so each user has to go
// through nmOpenRawSocket again. Only the exact value YES of the variable keeps them open.
void nmCloseRawSockets(void) {
  const char* keep = getenv("HA_NIM_NETMON_DONT_CLOSE_RAW_SOC");
  if (keep != nullptr && strcmp(keep, "YES") == 0) return;
  for (nmAdapter a = adapterList; a != nullptr; a = a->next) {
    nmCloseRawSocket(a);
    nmCloseRawSocket6(a);
  }
}

// Takes at most one packet from each socket and discards it, waiting up to 3333 microseconds times
// delay_multiplier for a socket to become readable. At 3 that is about 10 milliseconds.
void nmRecvIPreply(nmAdapter a) {
  long wait = 3333L * delay_multiplier;
  if (a->rawSocket >= 0) {
    if (!readable(a->rawSocket, wait)) return;
    recv(a->rawSocket, g_replyBuf, sizeof g_replyBuf, 0);
  }
  if (a->rawSocket6 >= 0 && readable(a->rawSocket6, wait)) recv(a->rawSocket6, g_replyBuf, sizeof g_replyBuf, 0);
}

// Tries to cause traffic on a QUIET adapter, going from chosen targets to ever wider ones and
// stopping as soon as the state changes. It returns nothing: nmAdapterUpdatePstate looks at
// a->istate afterwards, and QUIET means that no phase worked.
void ipStimFunc(nmAdapter a) {
  const long d = delay_multiplier;
  int len4 = nmBuildEcho(g_echo, a->interfaceName);
  int len6 = nmBuildEcho6(g_echo6, a->interfaceName);
  sockaddr_in dest4 = a->protocolAddress;
  if (dest4.sin_family != AF_INET) {
    dest4 = sockaddr_in{};
  }
  // The copy keeps the adapter's scope id for link-local targets. The phases below replace only
  // the address.
  sockaddr_in6 dest6 = a->protocolAddress6;
  if (dest6.sin6_family != AF_INET6) {
    dest6 = sockaddr_in6{};
  }
  dest4.sin_family = AF_INET;
  dest4.sin_port = 0;
  dest6.sin6_family = AF_INET6;
  dest6.sin6_port = 0;
  char text[NM_ADDR_TEXTLEN];

  // 1. The targets of the ping configuration file.
  if (ping_array_count > 0) {
    diagf(kMe, "Trying to ping a dedicated remote adapter.\n");
    for (int i = 0; i < ping_array_count && i < NM_MAX_PING; ++i) {
      if (exitRequested("Aborting (phase 1) due to exit flag.\n")) return;
      const nmIPaddress6& t = ping_array[i];
      diagf(kMe, "Sending ping to %s.\n", nmPrintAddress(t, text));
      if (nmIsIPv4(&t)) {
        nmOpenRawSocket(a);
        dest4.sin_addr.s_addr = t.v4.v4addr;
        nmFlushArpCacheEntry(&dest4, 1);
        send4(a, dest4, len4);
      } else {
        nmOpenRawSocket6(a);
        memcpy(&dest6.sin6_addr, &t.v6, 16);
        send6(a, dest6, len6);
      }
      waitUsec(1666 * d);
      waitUsec(16666 * d);
      // Updates the state in the slot of the last poll, without advancing histIndex or pollCount.
      nmMinorPoll(a, latestSlot());
      nmOpenRawSocket(a);
      nmRecvIPreply(a);
      // Any state other than QUIET ends the search, here and after the other phases.
      if (a->istate != NMISTATE_QUIET) {
        diagf(kMe, "Point-to-point ping got a response.\n");
        nmCloseRawSockets();
        return;
      }
      diagf(kMe, "Point-to-point ping failed\n");
    }
  }

  // 2. The peers known reachable, in groups of 20.
  diagf(kMe, "Sending ECHO_REQUEST to %d reachable IP from %s\n", nm_num_ping_ip, a->interfaceName);
  int sent = 0;
  for (int first = 0; first < nm_num_ping_ip; first += 20) {
    // With 45 peers the groups are 0-19, 20-39 and 40-44, logged from one as 1-20, 21-40 and
    // 41-45. The state is polled once per group, so up to 20 requests go out before an answer is
    // noticed.
    int last = first + 20 < nm_num_ping_ip ? first + 20 : nm_num_ping_ip;
    diagf(kMe, "    Sending ECHO_REQUEST to %d-%d'th IPs\n", first + 1, last);
    for (int i = first; i < last; ++i) {
      if (exitRequested("Aborting (phase 2) due to exit flag.\n")) return;
      const nmIPaddress6& t = nm_ping_ip_list[i];
      if (nmIsIPv4(&t)) {
        nmOpenRawSocket(a);
        dest4.sin_addr.s_addr = t.v4.v4addr;
        send4(a, dest4, len4);
        waitUsec(1666 * d);
        nmOpenRawSocket(a);
        nmRecvIPreply(a);
      } else {
        nmOpenRawSocket6(a);
        memcpy(&dest6.sin6_addr, &t.v6, 16);
        send6(a, dest6, len6);
        waitUsec(1666 * d);
      }
      ++sent;
    }
    nmMinorPoll(a, latestSlot());
    if (a->istate != NMISTATE_QUIET) {
      diagf(kMe, "Ping-all got an early response. Only %d pinged.\n", sent);
      nmCloseRawSockets();
      return;
    }
  }

  // 3. The other local adapters on the same network.
  for (nmAdapter o = adapterList; o != nullptr; o = o->next) {
    if (exitRequested("Aborting (phase 3) due to exit flag.\n")) return;
    // Brings the other adapter's istate up to date before the DOWN test below. The adapter under
    // test had its flags checked by nmAdapterUpdatePstate before the stimulation.
    if (o != a) nmAdapterCheckFlags(o);
    // This and the next test look at a, not o, so the outcome would be the same for each adapter
    // in the list and the loop is left altogether.
    if (strncmp(a->interfaceName, "sn", 2) == 0) {
      diagf(kMe, "Skipping local interface ping for %s\n", a->interfaceName);
      break;
    }
    if (strncmp(a->interfaceName, "ib", 2) == 0) {
      diagf(kMe, "ERROR: IB interfaces should no longer be using this function.  Skipping local interface ping for %s\n",
            a->interfaceName);
      break;
    }
    if (o == a) continue;
    if (o->istate == NMISTATE_DOWN) {
      diagf(kMe, "%s is marked as down\n", o->interfaceName);
      continue;
    }
    if (o->networkID != a->networkID) {
      diagf(kMe, "%s has different net ID %08X (%s is %08X)\n", o->interfaceName, o->networkID, a->interfaceName,
            a->networkID);
      continue;
    }
    diagf(kMe, "Using %s as local ping target.\n", o->interfaceName);
    nmIPaddress6 target{};
    bool o4 = o->protocolAddress.sin_family == AF_INET, a4 = a->protocolAddress.sin_family == AF_INET;
    bool o6 = o->protocolAddress6.sin6_family == AF_INET6, a6 = a->protocolAddress6.sin6_family == AF_INET6;
    // IPv4 is preferred when both adapters have it; IPv6 is used only if they do not share IPv4.
    if (o4 && a4) {
      target = nmMapIPv4(o->protocolAddress.sin_addr.s_addr);
      nmOpenRawSocket(a);
      nmRecvIPreply(a);
    } else if (o6 && a6) {
      memcpy(&target.v6, &o->protocolAddress6.sin6_addr, 16);
    } else {
      if (o4 && !a4)
        diagf(kMe, "%s has only IPv4 addresses, but %s has none.\n", o->interfaceName, a->interfaceName);
      else if (o6 && !a6)
        diagf(kMe, "%s has only IPv6 addresses, but %s has none.\n", o->interfaceName, a->interfaceName);
      else
        diagf(kMe, "Error: %s and %s have *some* family in common; a ping should have occurred.\n", o->interfaceName,
              a->interfaceName);
      continue;
    }
    nmMinorPoll(a, latestSlot());
    if (a->istate != NMISTATE_QUIET) {
      diagf(kMe, "Pinging address %s on the same network responds\n", nmPrintAddress(target, text));
      nmCloseRawSockets();
      return;
    }
    diagf(kMe, "Pinging address %s on the same network failed\n", nmPrintAddress(target, text));
  }

  // 4. The broadcast address.
  if (exitRequested("Aborting (phase 4) due to exit flag.\n")) return;
  if ((a->flags & IFF_BROADCAST) != 0) {
    const char* bc = getenv("HA_NIM_BCAST_ENABLED");
    // A set broadcast flag does not guarantee an address, so the address is checked before use.
    // The variable turns the broadcast off only with the exact value NO.
    if (nmIsZero(&a->broadcastAddress)) {
      diagf(kMe, "bcast flags appear to be set but there is no bcast address to use.\n");
    } else if (bc != nullptr && strcmp(bc, "NO") == 0) {
      diagf(kMe, "Broadcast messages disabled.\n");
    } else {
      diagf(kMe, "Sending ECHO_REQUEST to bcast address from %s\n", a->interfaceName);
      nmOpenRawSocket(a);
      dest4.sin_addr.s_addr = a->broadcastAddress.v4.v4addr;
      send4(a, dest4, len4);
      waitUsec(1666 * d);
    }
  }
  // The longest wait of the function, about 0.2 seconds at a multiplier of 3, gives slow answers
  // to all phases a last chance. It runs even if no broadcast was sent.
  waitUsec(66664 * d);
  nmMinorPoll(a, latestSlot());
  nmOpenRawSocket(a);
  nmRecvIPreply(a);
  if (a->istate != NMISTATE_QUIET) {
    diagf(kMe, "Broadcast ping got a response.\n");
    nmCloseRawSockets();
  }
}
