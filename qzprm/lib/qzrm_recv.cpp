// Receiving: one datagram per call through the per-node protocol, and ICMP
// port-unreachable reports for the service's port.
#include <errno.h>
#include <netinet/ip.h>
#include <string.h>

#include "qzrm_debug.h"
#include "qzrm_drc.h"
#include "qzrm_drc_sec.h"
#include "qzrm_errno.h"
#include "qzrm_hdr.h"
#include "qzrm_prm.h"
#include "qzrm_sec.h"
#include "qzrm_proto_int.h"

namespace {

constexpr int kMaxRecvBuffers = PRM_MAX_IOVEC - 1;

PrmMsg_t* const& slot(PrmNodeCB_t* cb) { return *cb->PrmSendWindow.PrmMsg; }

// While the window is empty, takes the next message and sends it.
void sendWaiting(PrmNodeCB_t* cb) {
  if (cb->PrmSendWindow.Count == 0) {
    PrmKickProtocol(cb->Node);
  } else if (slot(cb) != nullptr) {
    PrmMsg_t* m = slot(cb);
    PrmXmit(PRM_DATA, cb, &m);
    if (cb->PrmSendWindow.Count == 0) PrmKickProtocol(cb->Node);
  }
}

void answerSyn(PrmNodeCB_t* cb) {
  cb->PresumedNxt = static_cast<uint16_t>(cb->SndNxt - 1);
  PrmXmit(PRM_SYNACK, cb, nullptr);
}

}  // namespace

extern "C" {

int PrmRecvMsg(int* node, struct iovec* iov, int iovCnt, int* length, unsigned long* flags) {
  PrmResetSendsInRow();
  PrmRefreshTime();
  if (iov == nullptr || iovCnt < 1 || iovCnt > kMaxRecvBuffers) {
    PrmErrno = EINVAL;
    return -1;
  }
  for (int i = 0; i < iovCnt; ++i)
    if (iov[i].iov_base == nullptr || iov[i].iov_len == 0) {
      PrmErrno = EINVAL;
      return -1;
    }
  int code = -2;
  for (bool first = true;; first = false) {
    PrmHdr_t hdr{};
    struct iovec vec[PRM_MAX_IOVEC];
    vec[0] = iovec{&hdr, sizeof hdr};
    for (int i = 0; i < iovCnt; ++i) vec[i + 1] = iov[i];
    vec[iovCnt].iov_len += PRM_MAX_TRAILER_SIZE;
    union {
      struct sockaddr_in sin;
      struct sockaddr_in6 sin6;
    } from{};
    struct msghdr mh{};
    mh.msg_name = &from;
    mh.msg_namelen = (PrmCb.InitFlags & PRM_INIT_USE_AF_INET6_SOCK) ? sizeof from.sin6 : sizeof from.sin;
    mh.msg_iov = vec;
    mh.msg_iovlen = static_cast<size_t>(iovCnt + 1);
    // A later datagram is read only if one is already waiting: a
    // non-blocking read tests for it and takes it in one call.
    ssize_t n = recvmsg(PrmCb.ReadSock, &mh, first ? 0 : MSG_DONTWAIT);
    if (n < 0 && !first && (errno == EWOULDBLOCK || errno == EAGAIN || errno == EINTR)) return code;
    PRM_statistics.PRMrecvmsgCalls++;
    if (n < 0) {
      PrmErrno = errno;
      PRM_statistics.PRMrecvmsgErrors++;
      if (errno == EWOULDBLOCK || errno == EAGAIN || errno == EINTR)
        return (PrmCb.InitFlags & PRM_INIT_ENABLE_EAGAIN) ? -7 : -2;
      if (errno == ECONNREFUSED || errno == ECONNRESET) return -2;
      return -1;
    }
    PRM_statistics.PRMrecvmsgBytes += static_cast<uint32_t>(n);
    size_t left = static_cast<size_t>(n);
    for (int i = 0; i <= iovCnt; ++i) {
      if (vec[i].iov_len > left) vec[i].iov_len = left;
      left -= vec[i].iov_len;
    }
    if (static_cast<size_t>(n) < sizeof hdr) {
      PrmErrno = PRM_EBADMSG;
      return -1;
    }
    int endian = 0;
    DecodeEndianFromMsgTransfer(&mh, &endian);
    if (PrmHdrCheck(&hdr, static_cast<size_t>(n)) != 0) {
      PrmErrno = PRM_EBADMSG;
      return -1;
    }
    bool sealedGood = false;
    PrmNodeCB_t* cb = nullptr;
    PrmDRCNodeCB_t* dn = nullptr;
    int drcDrop = 0;
    uint16_t drcFlags = 0;
    if (hdr.MsgType & PRM_DRC_EXTENDED) {
      // Management-domain packet: the sender is named by its trailer.
      if (!(PrmClusterMode & PRM_DRC_MODE)) {
        PrmErrno = PRM_EBADMSG;
        return -1;
      }
      PrmDRCMsgTrailer_t secT{};
      PrmDRCNodeToken_t secFrom = 0;
      int sec = prmsec_unseal_message_DRC(&mh, endian, &secT, &secFrom);
      if (sec != 0) return sec;
      int trailerLen = 0;
      dn = PrmDRCRecvTrailer(&mh, &hdr, endian, &from, &trailerLen, &drcDrop, &drcFlags);
      if (dn == nullptr) return -1;
      hdr.Length = static_cast<int16_t>(hdr.Length - trailerLen);
      cb = &dn->Base;
      if (node != nullptr) *node = cb->Node;
    } else {
      if (PrmClusterMode & PRM_CLUSTER_MODE) {
        // Keys follow the topology service's security sequence; a packet whose
        // trailer does not verify is dropped with the reason in PrmErrno.
        (void)prmsec_fetch_key_from_nemb();
        const int secure = prmsec_am_i_secure();
        const bool sealed = (hdr.MsgType & PRM_SEC_EXTENDED) != 0;
        int sec = prmsec_unseal_message_NEMB(secure, &hdr, static_cast<uint16_t>(endian), vec, iovCnt + 1,
                                             static_cast<size_t>(n));
        if (sec != 0) {
          if (secure) PrmCb.N_SecRecvFailed++;
          PrmErrno = sec;
          return -3;
        }
        sealedGood = secure && sealed;
      }
      if ((hdr.MsgType & PRM_SEC_EXTENDED) || !(PrmClusterMode & PRM_CLUSTER_MODE)) {
        // Sealed packets need a mode this node has not started.
        PrmErrno = PRM_EBADMSG;
        return -1;
      }
      if (node != nullptr) *node = hdr.SrcNode;
      cb = hdr.SrcNode == PrmCb.ThisNode ? nullptr : PrmGetNodeCB(hdr.SrcNode);
      if (cb == nullptr || (hdr.DestNode != PrmCb.ThisNode && hdr.DestNode != PRM_MCAST_NODE)) {
        PrmErrno = PRM_EBADMSG;
        return -1;
      }
    }
    if (sealedGood) cb->N_SecRecvGood++;
    switch (hdr.MsgType & 0x1f) {
      case PRM_DATA: {
        if (drcDrop) return -2;
        if (dn != nullptr && !(hdr.MsgType & (PRM_OOB_MSG | PRM_NOACK_MSG))) dn->Flags |= PRM_DRCN_REQRECV;
        unsigned long f = 0;
        if (hdr.MsgType & PRM_FRAGMENTED_MSG) f |= static_cast<unsigned>(PRM_FRAGMENTED);
        if (hdr.MsgType & PRM_OOB_MSG) {
          if (flags != nullptr) *flags = f | static_cast<unsigned>(PRM_NOACKS) | PRM_EXPEDITE;
          if (length != nullptr) *length = hdr.Length - PRM_HDR_SIZE;
          return 0;
        }
        const bool ack = !(hdr.MsgType & PRM_NOACK_MSG);
        if (!ack) f |= static_cast<unsigned>(PRM_NOACKS);
        if (flags != nullptr) *flags = f;
        if (cb->State == NotInSync) {
          cb->State = SYNSent;
          PrmXmit(PRM_SYN, cb, nullptr);
          return -2;
        }
        if (cb->State == SYNSent) {
          cb->BadDATACnt++;
          return -2;
        }
        if (hdr.ConnNbr != cb->ConnNbr) {
          cb->BadConnCnt++;
          return -2;
        }
        if (hdr.SeqNbr1 == cb->RcvNxt) {
          if (ack) PrmXmit(PRM_DATAACK, cb, nullptr);
        } else if (PrmSeqAfter(cb->RcvNxt, hdr.SeqNbr1)) {
          if (ack) PrmXmit(PRM_DATAACK | PRM_RETRANSMIT, cb, nullptr);
          return -2;
        } else if (hdr.SeqNbr1 == hdr.PresumedNxt) {
          cb->RcvNxt = hdr.PresumedNxt;
          if (ack) PrmXmit(PRM_DATAACK, cb, nullptr);
        } else {
          cb->BadSeqCnt++;
          PrmErrno = PRM_EBADSEQ;
          return -1;
        }
        if (length != nullptr) *length = hdr.Length - PRM_HDR_SIZE;
        return 0;
      }
      case PRM_DATAACK:
        if (drcDrop) return -2;
        if (cb->PrmSendWindow.Count == 0) return -2;
        if (dn != nullptr && slot(cb) != nullptr) dn->Flags |= PRM_DRCN_ANSRECV;
        if (cb->State == InSync) {
          if (PrmSeqAfter(hdr.SeqNbr2, cb->SndUna) && slot(cb) != nullptr) {
            PrmSuccess(cb);
            if (PrmKickProtocol(cb->Node) != 0) return -1;
          }
        } else {
          cb->BadDATAACKCnt++;
        }
        code = -2;
        continue;
      case PRM_SYN:
        if (drcDrop) return -2;
        if (dn != nullptr) dn->Flags |= PRM_DRCN_REQRECV;
        if (cb->State == NotInSync || cb->State == InSync) {
          bool wasInSync = cb->State == InSync;
          answerSyn(cb);
          cb->State = InSync;
          if (!wasInSync) sendWaiting(cb);
        } else if (cb->State == SYNSent) {
          if (PrmCb.ThisNode <= hdr.SrcNode) {
            // The higher-numbered node answers; this one keeps its SYN.
            if (cb->PrmSendWindow.Count == 0) PrmXmit(PRM_SYN, cb, nullptr);
          } else {
            answerSyn(cb);
            cb->State = InSync;
            sendWaiting(cb);
          }
        } else {
          cb->BadStateCnt++;
        }
        return -2;
      case PRM_SYNACK:
        if (drcDrop) return -2;
        if (dn != nullptr) dn->Flags |= PRM_DRCN_ANSRECV;
        if (cb->State != SYNSent) {
          cb->BadSYNACKCnt++;
          return -2;
        }
        cb->RcvNxt = hdr.SeqNbr1;
        cb->SndNxt = cb->SndUna = hdr.SeqNbr2;
        cb->PresumedNxt = static_cast<uint16_t>(cb->SndNxt - 1);
        cb->State = InSync;
        if (cb->PrmSendWindow.Count != 0) {
          sendWaiting(cb);
        } else {
          cb->PrmSendWindow.NextTime = timeval{0, 0};
          PrmRemoveNodeFromWorkQ(cb);
          PrmKickProtocol(cb->Node);
        }
        return -2;
      default:
        if (dn != nullptr && (drcFlags & (PRM_DRCT_HB | PRM_DRCT_HBACK))) {
          if (drcFlags & PRM_DRCT_HBACK) dn->Flags |= PRM_DRCN_ANSRECV | PRM_DRCN_HBACKED;
          if (drcFlags & PRM_DRCT_HB) {
            const bool answer = !(dn->Flags & PRM_DRCN_RHB) || (dn->Flags & PRM_DRCN_FORCE_MASK) ||
                                (drcFlags & PRM_DRCT_WANTACK);
            if (answer) PrmXmit(PRM_HB | PRM_WANT_HBACK, cb, nullptr);
            dn->Flags |= PRM_DRCN_REQRECV;
          }
          return -5;
        }
        prm_dbgf(1, "PrmRecvMsg: BadMsg - not HB nor HBACK\n");
        PrmErrno = PRM_EBADMSG;
        return -1;
    }
  }
}

int PrmRecvFrom(int* node, void* message, int* length, unsigned long* flags) {
  if (length == nullptr || *length <= 0) {
    PrmErrno = EINVAL;
    return -1;
  }
  struct iovec v{message, static_cast<size_t>(*length)};
  return PrmRecvMsg(node, &v, 1, length, flags);
}

int PrmRecvICMP(void) {
  PrmRefreshTime();
  unsigned char buf[4096];
  ssize_t n = recv(PrmCb.ICMPSock, buf, sizeof buf, 0);
  if (n < 0) {
    PrmErrno = errno;
    return -1;
  }
  size_t ipLen = static_cast<size_t>(buf[0] & 0x0f) * 4;
  if (static_cast<size_t>(n) < ipLen + 8) {
    PrmErrno = PRM_ESHORTICMP;
    return -1;
  }
  const unsigned char* icmp = buf + ipLen;
  if (icmp[0] != 3 || icmp[1] != 3) return 0;
  // The embedded IP header and the first 8 bytes of its UDP datagram.
  const unsigned char* inner = icmp + 8;
  size_t innerAvail = static_cast<size_t>(n) - ipLen - 8;
  if (innerAvail < 20) return 0;
  size_t innerLen = static_cast<size_t>(inner[0] & 0x0f) * 4;
  if (innerLen < 20 || innerAvail < innerLen + 4 || inner[9] != IPPROTO_UDP) return 0;
  uint16_t dport;
  memcpy(&dport, inner + innerLen + 2, 2);
  if (dport != static_cast<uint16_t>(PrmCb.Port)) return 0;
  struct in_addr dst;
  memcpy(&dst, inner + 16, 4);
  int node = PrmInaddrToNode(dst);
  pr_icmp("PrmRecvICMP: port unreachable from node %d.\n", node);
  if (node >= 0)
    if (PrmNodeCB_t* cb = PrmGetNodeCB(node)) PrmPortUnreach(cb);
  return 0;
}

}  // extern "C"
