// Feeds fragments (out-of-band DATA packets with the fragment bit, from
// node 2) to the message layer's receive path: trailer walks, reassembly in
// any order, duplicates and holes, into the layer's own storage or the
// caller's vectors of several shapes.
//
// Input: chunks of one shape byte, a 2-byte length and that many payload
// bytes (user data and trailers as they would follow the core's header).
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>

#include "qz2prm.h"
#include "qz2prm_model.h"
#include "qzrm_hdr.h"
#include "qzrm_topo.h"

namespace {

Hb_Rc myNode(Hb_Node_Number* n) {
  *n = 1;
  return Hb_Success;
}
Hb_Rc noRoute(int, Hb_Source_Route*, uint16_t*) { return Hb_Failure; }
int hbErrno() { return 3; }
Hb_Rc mcast(const struct iovec*, int, int, int*, int) { return Hb_Success; }

int udp[2] = {-1, -1};

void setUp() {
  if (udp[0] >= 0) return;
  socketpair(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK, 0, udp);
  PrmInitData();
  PrmClusterMode = PRM_CLUSTER_MODE | PRM_SOCKETS_OPEN;
  PrmCb.ThisNode = 1;
  PrmCb.ReadSock = udp[0];
  PrmCb.ICMPSock = -1;
  PrmCb.IPv4SRWriteSock = -1;
  static _PrmHbClientRoutines hb{myNode, noRoute, hbErrno, mcast, noRoute, nullptr, nullptr, nullptr};
  pPrmHb = &hb;
  QZRM_Message::setDefaultAssemblyLifetime(0);
}

void sendPacket(const uint8_t* payload, size_t len) {
  PrmHdr_t h{};
  h.MsgType = SET_ENDIAN_TO_MSGTYPE(PRM_DATA | PRM_OOB_MSG | PRM_FRAGMENTED_MSG, PRM_ENDIAN_LITTLE);
  h.Length = static_cast<int16_t>(16 + len);
  h.SrcNode = 2;
  h.DestNode = 1;
  struct iovec v[2] = {{&h, 16}, {const_cast<uint8_t*>(payload), len}};
  struct msghdr mh{};
  mh.msg_iov = v;
  mh.msg_iovlen = len == 0 ? 1 : 2;
  EncodeEndianToMsgTransfer(&mh);
  sendmsg(udp[1], &mh, 0);
}

void receive(uint8_t shape) {
  static char a[16], b[48 + PRM_MAX_TRAILER_SIZE], c[4096 + PRM_MAX_TRAILER_SIZE];
  struct iovec v[3];
  int count;
  switch (shape % 4) {
    case 0:  // the layer's storage only
      v[0] = {nullptr, 0};
      count = 1;
      break;
    case 1:  // two small vectors of the caller's
      v[0] = {a, sizeof a};
      v[1] = {b, 48};
      count = 2;
      break;
    case 2:  // the caller's, then the layer's
      v[0] = {a, sizeof a};
      v[1] = {b, 48};
      v[2] = {nullptr, 0};
      count = 3;
      break;
    default:
      v[0] = {c, 4096};
      count = 1;
      break;
  }
  int node = 0, length = 0;
  unsigned long flags = 0;
  int rc = qz2PrmRecvMsg(&node, v, count, &length, &flags);
  if (v[count - 1].iov_base != nullptr && (shape % 4 == 0 || shape % 4 == 2)) {
    // The message's bytes are readable in full.
    volatile char sink = 0;
    for (size_t i = 0; i < v[count - 1].iov_len; ++i) sink = sink ^ static_cast<char*>(v[count - 1].iov_base)[i];
    qz2PrmMsgFree(v[count - 1].iov_base);
  }
  if (rc == 0 && length < 0) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  setUp();
  char sink[70000];
  while (recv(udp[0], sink, sizeof sink, 0) > 0) {
  }
  size_t at = 0;
  int steps = 0;
  while (size - at >= 3 && steps++ < 64) {
    uint8_t shape = data[at];
    size_t len = static_cast<size_t>(data[at + 1]) << 8 | data[at + 2];
    at += 3;
    if (len > size - at) len = size - at;
    if (len > PRM_MAX_DATA_LENGTH) len = PRM_MAX_DATA_LENGTH;
    sendPacket(data + at, len);
    receive(shape);
    at += len;
  }
  return 0;
}
