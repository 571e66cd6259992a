// Feeds fragments (out-of-band DATA packets with the fragment bit, from
// node 2 or 3) to the message layer's receive path: trailer walks,
// reassembly in any order, duplicates and holes, the bounds of what
// incomplete assemblies hold, into the layer's own storage or the caller's
// vectors of several shapes; with packet security off, or on (each packet
// sealed in either signature style, so that it reaches reassembly once its
// trailer is verified and cut off).
//
// Input: a mode byte (bit 0 security on, bit 1 the Kesh signature style,
// bit 2 small assembly bounds), then chunks of one shape byte (bits 0-1 the
// receive vectors, bit 4 from node 3, bit 5 sealed when security is off and
// plain when it is on), a 2-byte length and that many payload bytes (user
// data and trailers as they would follow the core's header).
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>

#include "qz2prm.h"
#include "qz2prm_model.h"
#include "qzrm_hdr.h"
#include "qzrm_sec.h"
#include "qzrm_topo.h"

namespace {

Hb_Rc myNode(Hb_Node_Number* n) {
  *n = 1;
  return Hb_Success;
}
Hb_Rc noRoute(int, Hb_Source_Route*, uint16_t*) { return Hb_Failure; }
int hbErrno() { return 3; }
Hb_Rc mcast(const struct iovec*, int, int, int*, int) { return Hb_Success; }

// The key state the topology service publishes: one key, security on or
// off, in one signature style; a new sequence makes the core fetch it again.
bool secureMode = false, keshMode = false;
Hb_Sequence_Number keySequence = 1;
unsigned char secret[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1};
Hb_Rc sequence(Hb_Sequence_Number* n) {
  *n = keySequence;
  return Hb_Success;
}
Hb_Rc information(Hb_Security_Status* now, Hb_Security_Status* prev, Hb_Key_Cache* cache) {
  *now = Hb_Security_Status{};
  *prev = Hb_Security_Status{};
  *cache = Hb_Key_Cache{};
  now->securityOn = secureMode ? Hb_True : Hb_False;
  now->keyCount = 1;
  now->KESH_compatible = keshMode ? Hb_True : Hb_False;
  now->is_valid_for_signing = Hb_True;
  now->is_valid_for_authenticating = Hb_True;
  now->key = sec_key_desc{SEC_C_KEYTYPE_DES_MD5, 1, sizeof secret, secret, nullptr};
  return Hb_Success;
}

void setMode(uint8_t mode) {
  const bool secure = (mode & 1) != 0, kesh = (mode & 2) != 0;
  if (secure != secureMode || kesh != keshMode) {
    secureMode = secure;
    keshMode = kesh;
    ++keySequence;
  }
  (void)prmsec_fetch_key_from_nemb();
  const bool small = (mode & 4) != 0;
  qz2PrmSetParameter("maxAssembliesPerSender", small ? 3 : 0);
  qz2PrmSetParameter("maxAssemblyBytesPerSender", small ? 6000 : 0);
  qz2PrmSetParameter("maxAssemblies", small ? 5 : 0);
  qz2PrmSetParameter("maxAssemblyBytes", small ? 9000 : 0);
}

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
  static _PrmHbClientRoutines hb{myNode, noRoute, hbErrno, mcast, noRoute, sequence, information, nullptr};
  pPrmHb = &hb;
  QZRM_Message::setDefaultAssemblyLifetime(0);
}

void sendPacket(uint8_t shape, const uint8_t* payload, size_t len) {
  PrmHdr_t h{};
  h.MsgType = PRM_DATA | PRM_OOB_MSG | PRM_FRAGMENTED_MSG;
  h.Length = static_cast<int16_t>(16 + len);
  h.SrcNode = (shape & 0x10) != 0 ? 3 : 2;
  h.DestNode = 1;
  struct iovec v[3] = {{&h, 16}, {const_cast<uint8_t*>(payload), len}, {nullptr, 0}};
  struct msghdr mh{};
  mh.msg_iov = v;
  mh.msg_iovlen = len == 0 ? 1 : 2;
  unsigned char trailer[PRM_SEC_TRAILER_MAX];
  // Sealed as the sending core seals: in host order, before the byte-order mark.
  if (secureMode != ((shape & 0x20) != 0)) (void)prmsec_seal_message_NEMB(&mh, trailer);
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
  if (size == 0) return 0;
  setMode(data[0]);
  size_t at = 1;
  int steps = 0;
  while (size - at >= 3 && steps++ < 64) {
    uint8_t shape = data[at];
    size_t len = static_cast<size_t>(data[at + 1]) << 8 | data[at + 2];
    at += 3;
    if (len > size - at) len = size - at;
    if (len > PRM_MAX_DATA_LENGTH) len = PRM_MAX_DATA_LENGTH;
    sendPacket(shape, data + at, len);
    receive(shape);
    at += len;
  }
  return 0;
}
