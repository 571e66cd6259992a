// Feeds received datagrams (UDP and ICMP) and the topology daemon's answers
// (route hop counts and addresses, error numbers, multicast results) to the
// library, mixed with sends and retry passes.
//
// Input: a route reply (1 byte hop count, 1 byte of result bits, then that
// many 16-byte addresses, at most 11), then chunks of one kind byte and,
// for datagrams, a 2-byte length and the bytes.
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "qzrm_hdr.h"
#include "qzrm_prm.h"
#include "qzrm_topo.h"

namespace {

struct Reply {
  uint8_t hops = 0;
  uint8_t bits = 0;
  uint8_t addrs[11][16] = {};
} reply;

Hb_Rc myNode(Hb_Node_Number* n) {
  *n = 1;
  return Hb_Success;
}
Hb_Rc route(int, Hb_Source_Route* r, uint16_t* len) {
  if (reply.bits & 1) return Hb_Failure;
  // The hop count is passed on as the daemon gave it, also when it does
  // not fit the route.
  memcpy(r, reply.addrs, sizeof reply.addrs);
  *len = reply.hops;
  return Hb_Success;
}
int hbErrno() { return (reply.bits & 2) ? 49 : 3; }
Hb_Rc mcast(const struct iovec*, int, int, int*, int) { return (reply.bits & 4) ? Hb_Failure : Hb_Success; }

void onResult(PrmResult_t) {}

int udp[2] = {-1, -1};
int icmp[2] = {-1, -1};

void setUp() {
  if (udp[0] >= 0) return;
  socketpair(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK, 0, udp);
  socketpair(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK, 0, icmp);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  setUp();
  PrmInitData();
  PrmClusterMode = PRM_CLUSTER_MODE | PRM_SOCKETS_OPEN;
  PrmCb.ThisNode = 1;
  PrmCb.CbFn[0] = onResult;
  PrmCb.ReadSock = udp[0];
  PrmCb.ICMPSock = icmp[0];
  PrmCb.IPv4SRWriteSock = -1;
  PrmCb.Port = htons(7000);
  PrmSet(1, 3, 0, 1);
  PrmHb = _PrmHbClientRoutines{myNode, route, hbErrno, mcast, route, nullptr, nullptr, nullptr};
  pPrmHb = &PrmHb;
  // Drain what earlier inputs left.
  char sink[70000];
  while (recv(udp[0], sink, sizeof sink, 0) > 0 || recv(udp[1], sink, sizeof sink, 0) > 0) {
  }
  while (recv(icmp[0], sink, sizeof sink, 0) > 0) {
  }
  size_t at = 0;
  reply = Reply{};
  if (size >= 2) {
    reply.hops = data[0];
    reply.bits = data[1];
    at = 2;
    size_t want = (reply.hops < 11 ? reply.hops : 11) * sizeof reply.addrs[0];
    size_t n = size - at < want ? size - at : want;
    memcpy(reply.addrs, data + at, n);
    at += n;
  }
  static char payload[8] = "payload";
  int steps = 0;
  while (at < size && steps++ < 64) {
    uint8_t kind = data[at++];
    size_t len = 0;
    if ((kind & 3) < 2) {
      if (size - at < 2) break;
      len = static_cast<size_t>(data[at]) << 8 | data[at + 1];
      at += 2;
      if (len > size - at) len = size - at;
    }
    switch (kind & 3) {
      case 0: {
        send(udp[1], data + at, len, 0);
        char buf[64 + PRM_MAX_TRAILER_SIZE];
        struct iovec v[2] = {{buf, 16}, {buf + 16, 48}};
        int node = 0, length = 0;
        unsigned long flags = 0;
        PrmRecvMsg(&node, v, 1 + (kind >> 7), &length, &flags);
        break;
      }
      case 1:
        send(icmp[1], data + at, len, 0);
        PrmRecvICMP();
        break;
      case 2: {
        int node = (kind >> 2) & 3;
        int flags = static_cast<int>(static_cast<uint32_t>(kind >> 4) << 28);
        if (kind & 0x40) {
          int nodes[2] = {node, (node + 1) & 3};
          PrmMcastTo(nodes, 2, payload, 7, steps, flags);
        } else {
          PrmSendTo(node, payload, 7, steps, flags);
        }
        break;
      }
      default:
        for (PrmNodeCB_t* cb = PrmWorkQ.head; cb != nullptr; cb = cb->next)
          cb->PrmSendWindow.NextTime = timeval{0, 1};
        PrmRetry();
        if (kind & 4) {
          int all[4] = {0, 1, 2, 3};
          PrmPurgeDestinations(4, all, kind & 8);
        }
        break;
    }
    at += len;
  }
  PrmInitData();
  return 0;
}
