// Feeds management-domain datagrams and trailers to the receiver of a node
// with a server peer and two managed peers, mixed with sends, heartbeat and
// retry passes, address changes, recoveries, suspensions and removals.
//
// Input: chunks of one kind byte and its operands. Kind 0: a 2-byte length
// and a raw datagram. Kind 1: a built packet: 16 header bytes, a data length
// byte and the data, then the trailer's version, session state, 2 flag
// bytes, a sender pick (one of the three peers, or an unknown id), a session
// pick and a receiver pick; the header's byte order comes from the kind's
// high bits. Kind 13: a packet built as for kind 1 in this host's order,
// then signed: a flag byte for the security trailer (attached key, key
// kind), a key version byte, 280 key record bytes when the flags announce
// one, and a byte offset to flip after signing (0: none). Peers' policy
// comes from bits 1-2 of the first byte. Other kinds act on the peer picked
// by their high bits.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <initializer_list>

#include "qzrm_drc.h"
#include "qzrm_drc_sec.h"
#include "qzrm_hdr.h"
#include "qzrm_prm.h"

namespace {

const PrmDRCNodeID_t kIds[4] = {100, 1, 2, 999};
const int32_t kTokens[3] = {PRM_DRC_SERVER_BIT, PRM_DRC_MANAGED_BIT | 1, PRM_DRC_MANAGED_BIT | 2};

int tokenOf(PrmDRCNodeID_t* id, PrmDRCNodeToken_t* token) {
  for (int i = 0; i < 3; ++i)
    if (*id == kIds[i]) {
      *token = kTokens[i];
      return 0;
    }
  return 1;
}
int refresh(PrmDRCNodeToken_t, _PrmDRCSecKeyRefreshStatus* s) {
  *s = 0;
  return 0;
}
void onResult(PrmResult_t) {}
void onIP(PrmIPStatus_t) {}
// Every node here signs with the same secret, so built packets verify.
unsigned char secret[32] = {1, 2, 3, 4, 5, 6, 7, 8};
sec_key_desc key{SEC_C_KEYTYPE_AES256_MD5, 1, 32, secret, nullptr};
PrmDRCSecPolicy_t policy = PRM_SECPOLICY_DISABLED;

int udp[2] = {-1, -1};

struct Reader {
  const uint8_t* d;
  size_t n, at;
  bool take(size_t k) { return n - at >= k; }
  uint8_t byte() { return at < n ? d[at++] : 0; }
};

void addPeer(int i) {
  PrmDRCNodeID_t id = kIds[i];
  in6_addr a{};
  a.s6_addr[10] = a.s6_addr[11] = 0xff;
  a.s6_addr[12] = 127;
  a.s6_addr[15] = static_cast<uint8_t>(2 + i);
  PrmDRCAddNode(kTokens[i], &id, &a, 1, policy, &key);
}

void receive(bool twoBuffers) {
  char buf[64 + PRM_MAX_TRAILER_SIZE];
  struct iovec v[2] = {{buf, 16}, {buf + 16, 48}};
  int node = 0, length = 0;
  unsigned long flags = 0;
  PrmRecvMsg(&node, v, twoBuffers ? 2 : 1, &length, &flags);
}

void built(Reader& r, uint8_t kind, bool sign) {
  if (!r.take(17)) return;
  unsigned char pkt[16 + 255 + PRM_DRC_TRAILER_V2 + PRM_PROTO_KEY_SIZE + 140];
  PrmHdr_t h;
  memcpy(&h, r.d + r.at, 16);
  r.at += 16;
  size_t dataLen = r.byte();
  if (!r.take(dataLen)) dataLen = r.n - r.at;
  memcpy(pkt + 16, r.d + r.at, dataLen);
  r.at += dataLen;
  PrmDRCTrailerV2_t t{};
  t.V1.Version = r.byte();
  t.V1.SessionState = r.byte();
  t.V1.Flags = static_cast<uint16_t>(r.byte() | r.byte() << 8);
  uint8_t who = r.byte(), sess = r.byte(), dst = r.byte();
  t.V1.SrcNodeID = kIds[who & 3];
  t.DstNodeID = (dst & 1) ? PrmCb.NodeID : dst;
  if (PrmDRCNodeCB_t* n = (who & 3) < 3 ? PrmGetDRCNodeCB(kTokens[who & 3]) : nullptr) {
    // Ids the peer knows, or a fresh one.
    t.V1.SrcSessId.Complete = (sess & 1) ? n->DstSessId.Complete : 0x1000u + (sess >> 4);
    t.V1.DstSessId.Complete = (sess & 2) ? n->SrcSessId.Complete : ((sess & 4) ? 0 : sess);
  }
  const bool v2 = t.V1.Version >= 2;
  size_t tl = v2 ? PRM_DRC_TRAILER_V2 : PRM_DRC_TRAILER_V1;
  memcpy(pkt + 16 + dataLen, v2 ? static_cast<const void*>(&t) : static_cast<const void*>(&t.V1), tl);
  h.MsgType = static_cast<uint16_t>((h.MsgType & ~PRM_ENDIAN_MASK) | PRM_DRC_EXTENDED);
  h.Length = static_cast<int16_t>((kind & 0x20) ? h.Length : 16 + dataLen + tl);
  const uint16_t endian = sign ? PrmHostEndian() : (kind & 0x40) ? PRM_ENDIAN_BIG : PRM_ENDIAN_LITTLE;
  size_t total = 16 + dataLen + tl;
  if (sign) {
    uint16_t mark = static_cast<uint16_t>(PrmHostEndian() | (r.byte() & 0xf1));
    int32_t keyVer = r.byte();
    if ((mark & PRM_SECF_KEY) && r.take(PRM_PROTO_KEY_SIZE)) {
      memcpy(pkt + total, r.d + r.at, PRM_PROTO_KEY_SIZE);
      r.at += PRM_PROTO_KEY_SIZE;
      total += PRM_PROTO_KEY_SIZE;
    } else {
      mark = static_cast<uint16_t>(mark & ~PRM_SECF_KEY);
    }
    size_t flip = r.byte();
    if (!(kind & 0x20)) h.Length = static_cast<int16_t>(total);
    h.MsgType = static_cast<uint16_t>(h.MsgType | PRM_SEC_EXTENDED);
    PrmHdr_t sh = h;
    sh.MsgType = static_cast<uint16_t>(sh.MsgType & ~PRM_ENDIAN_MASK);
    unsigned char* st = pkt + total;
    const uint16_t ver = 2;
    const int32_t stamp = 0;
    memcpy(st, &ver, 2);
    memcpy(st + 2, &mark, 2);
    memcpy(st + 4, &keyVer, 4);
    memcpy(st + 8, &stamp, 4);
    sec_buffer_desc bufs[3] = {{16, reinterpret_cast<unsigned char*>(&sh)},
                               {static_cast<int32_t>(total - 16), pkt + 16},
                               {12, st}};
    int32_t sigLen = 32;
    if (sec_sign_message2_v(&key, 3, bufs, st + 16, &sigLen) != 0) return;
    const uint32_t l = static_cast<uint32_t>(sigLen);
    memcpy(st + 12, &l, 4);
    total += 16 + static_cast<size_t>(sigLen);
    if (flip != 0 && flip < total) pkt[flip] ^= 0x01;
  }
  if (!sign && endian != PrmHostEndian()) {
    PrmDRCMsgTrailer_t mt{reinterpret_cast<PrmDRCTrailerV1_t*>(pkt + 16 + dataLen + (v2 ? 8 : 0)),
                          v2 ? reinterpret_cast<PrmDRCTrailerV2_t*>(pkt + 16 + dataLen) : nullptr};
    prmsec_byte_swap_drc_trailer(&mt);
  }
  struct iovec v{&h, 16};
  struct msghdr mh{};
  mh.msg_iov = &v;
  mh.msg_iovlen = 1;
  h.MsgType = SET_ENDIAN_TO_MSGTYPE(h.MsgType, endian);
  if (endian != PrmHostEndian()) {
    for (int16_t* f : {&h.Length, &h.SrcNode, &h.DestNode, &h.ConnNbr})
      *f = static_cast<int16_t>(__builtin_bswap16(static_cast<uint16_t>(*f)));
    for (uint16_t* f : {&h.PresumedNxt, &h.SeqNbr1, &h.SeqNbr2}) *f = __builtin_bswap16(*f);
  }
  uint16_t type = h.MsgType;
  h.MsgType = htons(type);
  memcpy(pkt, &h, 16);
  send(udp[1], pkt, total, 0);
  receive(kind & 0x80);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (udp[0] < 0) socketpair(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK, 0, udp);
  PrmInitData();
  PrmDRCReset();
  PrmClusterMode = PRM_SOCKETS_OPEN;
  PrmCb.ReadSock = udp[0];
  PrmCb.IPv4SRWriteSock = -1;
  PrmCb.Port = htons(7000);
  // Started over the socket set up above, without a base step.
  int rs = udp[0];
  PrmClusterMode = PRM_CLUSTER_MODE;
  PrmDRCNodeID_t me = 50;
  static const PrmDRCSecPolicy_t kPolicies[4] = {PRM_SECPOLICY_DISABLED, PRM_SECPOLICY_ENABLED,
                                                  PRM_SECPOLICY_REQUIRED, PRM_SECPOLICY_DISABLED};
  policy = kPolicies[size > 0 ? (data[0] >> 1) & 3 : 0];
  if (PrmDRCInit("f=7000", onResult, &rs, nullptr, &me, tokenOf, 9, nullptr, refresh, &key,
                 size > 0 && (data[0] & 1) ? PRM_INIT_RR_IP_XMIT | PRM_INIT_ENABLE_REVERSE_HB : PRM_INIT_RR_IP_XMIT,
                 onIP) != 0)
    return 0;
  PrmClusterMode = PRM_DRC_MODE | PRM_SOCKETS_OPEN;
  PrmSet(1, 3, 0, 1);
  PrmHBTuning_t tune{1, 2, 0, 0};
  PrmDRCTuneHeartbeat(&tune);
  for (int i = 0; i < 3; ++i) addPeer(i);
  char sink[70000];
  while (recv(udp[0], sink, sizeof sink, 0) > 0 || recv(udp[1], sink, sizeof sink, 0) > 0) {
  }
  Reader r{data, size, size > 0 ? 1u : 0u};
  static char payload[8] = "payload";
  int steps = 0;
  while (r.at < size && steps++ < 64) {
    uint8_t kind = r.byte();
    int32_t token = kTokens[(kind >> 4) % 3];
    switch (kind & 0xf) {
      case 0: {
        if (!r.take(2)) {
          r.at = size;
          break;
        }
        size_t len = static_cast<size_t>(r.byte()) << 8;
        len |= r.byte();
        if (len > size - r.at) len = size - r.at;
        send(udp[1], data + r.at, len, 0);
        r.at += len;
        receive(kind & 0x80);
        break;
      }
      case 1:
        built(r, kind, false);
        break;
      case 13:
        built(r, kind, true);
        break;
      case 2:
        PrmSendTo(token, payload, 7, steps, (kind & 0x80) ? PRM_NOACKS : 0);
        break;
      case 3:
        for (PrmNodeCB_t* cb = PrmWorkQ.head; cb != nullptr; cb = cb->next) cb->PrmSendWindow.NextTime = timeval{0, 1};
        PrmRetry();
        break;
      case 4:
        if (PrmDRCNextHBTime().tv_sec >= 0) {
          PrmDRC.HbQ.NextHbTime = timeval{0, 1};
          PrmDRCRedriveHB();
        }
        break;
      case 5: {
        in6_addr a{};
        a.s6_addr[10] = a.s6_addr[11] = 0xff;
        a.s6_addr[15] = r.byte();
        PrmDRCAddIP(token, &a, nullptr, kind >> 7, (kind >> 6) & 1);
        break;
      }
      case 6: {
        in6_addr a{};
        a.s6_addr[10] = a.s6_addr[11] = 0xff;
        a.s6_addr[15] = r.byte();
        PrmDRCRemIPAddr(token, &a);
        PrmIPInfo_t* info = nullptr;
        if (PrmDRCQueryIP(token, &info) > 0) free(info);
        break;
      }
      case 7:
        PrmDRCNodeRecovered(token);
        break;
      case 8:
        PrmDRCSuspendNode(token);
        break;
      case 9:
        PrmDRCUnsuspendNode(token);
        break;
      case 10: {
        int i = (kind >> 4) % 3;
        PrmDRCNodeID_t id = kIds[i];
        if (PrmDRCRemNode(token, &id) == 0 && (kind & 0x80)) addPeer(i);
        break;
      }
      case 11:
        if (PrmDRCNodeCB_t* n = PrmGetDRCNodeCB(token)) PrmDRCPurgeDiscoveredIP(n);
        break;
      default:
        if (PrmDRCNodeCB_t* n = PrmGetDRCNodeCB(token)) PrmDRCCheckDataTimeout(n);
        break;
    }
  }
  // Every peer goes with its messages.
  for (int i = 0; i < 3; ++i) {
    PrmDRCNodeID_t id = kIds[i];
    PrmDRCRemNode(kTokens[i], &id);
  }
  PrmDRCReset();
  PrmInitData();
  return 0;
}
