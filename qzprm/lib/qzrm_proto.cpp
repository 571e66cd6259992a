// Sending, transmitting a packet and the per-destination stop-and-wait
// protocol: windows, timers, completions and the caller's steering calls.
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <random>
#include <vector>

#include "os_netseam.h"
#include "qzrm_debug.h"
#include "qzrm_drc.h"
#include "qzrm_drc_sec.h"
#include "qzrm_errno.h"
#include "qzrm_hdr.h"
#include "qzrm_prm.h"
#include "qzrm_sec.h"
#include "qzrm_queue.h"
#include "qzrm_sock.h"
#include "qzrm_topo.h"
#include "qzrm_proto_int.h"

namespace {

// As PrmCb.Intervals it means retries are not counted and so do not run out; as a result's use
// count it stands where no message was at hand.
constexpr int32_t kUnlimited = 0x7fffffff;
// The topology library's error number that makes PrmXmit and PrmMcastMsg hand the packet to the
// daemon for routing.
constexpr int kHbNoIpRoute = 49;
constexpr int kMaxHops = 11;  // addresses a route holds

// Data sends since the last PrmRetry or PrmResetSendsInRow; PrmXmit compares it with
// PRM_maximumSendsWithoutPause.
int sendsInRow = 0;
// Remembered so that a run of identical send errors writes one debug message instead of one per
// packet.
int lastSendErrno = 0;
// Length of the source route last put on the socket. The option stays there between packets, so
// PrmXmit must know when to remove it.
int lastSrLen = 0;
// The fixed seed gives the same sequence of back-off delays in each run.
std::minstd_rand backoffRandom(0x5eed);

bool isToken(int node) { return (node & PRM_DRC_TOKEN_MASK) != 0; }

bool timerSet(const timeval& t) { return t.tv_sec != 0 || t.tv_usec != 0; }

// Out-of-band messages count as unacknowledged too, so code that must tell the two apart asks
// outOfBand as well.
bool noAck(const PrmMsg_t* m) { return m != nullptr && (m->MsgTypeMask & (PRM_NOACK_MSG | PRM_OOB_MSG)); }
bool outOfBand(const PrmMsg_t* m) { return m != nullptr && (m->MsgTypeMask & PRM_OOB_MSG); }

// Counts from PrmNowTime, not from the clock, so the time must have been refreshed beforehand.
// With 900000 microseconds on the clock and a delay of 1200000, the sum 2100000 becomes two
// seconds and 100000.
timeval later(long long usec) {
  long long t = PrmNowTime.tv_usec + usec;
  timeval r;
  r.tv_sec = PrmNowTime.tv_sec + static_cast<time_t>(t / 1000000);
  r.tv_usec = static_cast<suseconds_t>(t % 1000000);
  return r;
}

// Yields a reference to the window's one message pointer, so assigning through it fills or empties
// the window. Count is kept separately and must be changed along with it.
PrmMsg_t*& slot(PrmNodeCB_t* cb) { return *cb->PrmSendWindow.PrmMsg; }

// Completions of management-domain peers go to that mode's callback.
void callBack(const PrmResult_t& r) {
  // The -1 must be excluded first: with its bits all set it would pass the token test and reach
  // the wrong callback.
  PrmCbFn_t fn = PrmCb.CbFn[r.Node != -1 && isToken(r.Node) ? 1 : 0];  // -1: a whole multicast
  if (fn != nullptr) fn(r);
}

PrmDRCNodeCB_t* drcNode(PrmNodeCB_t* cb) {
  // The cast relies on the node block being the first member of PrmDRCNodeCB_t; moving it there
  // would break the peers' path.
  return isToken(cb->Node) ? reinterpret_cast<PrmDRCNodeCB_t*>(cb) : nullptr;
}

void stopDataTimer(PrmNodeCB_t* cb) {
  if (PrmDRCNodeCB_t* n = drcNode(cb)) PrmDRCStopDataTimer(n);
}

void releaseIfUnused(PrmMsg_t* m) {
  if (m != nullptr && m->UseCnt <= 0) PrmDeallocMsg(m);
}

void stopTimer(PrmNodeCB_t* cb) {
  // The time and the queue entry go together: a node left queued with a zero time would stop
  // PrmRetry at the head, since a zero time does not count as expired.
  cb->PrmSendWindow.NextTime = timeval{0, 0};
  PrmRemoveNodeFromWorkQ(cb);
}

// Count 0 is what PrmKickProtocol reads as a free window. The message pointer is left alone, so
// callers empty the slot themselves.
void resetWindow(PrmNodeCB_t* cb) {
  PrmSendWindow_t& w = cb->PrmSendWindow;
  w.Retries = w.Timeouts = w.Count = 0;
  stopTimer(cb);
}

// Messages given up: the peer takes the next DATA in their place.
void skipUnacked(PrmNodeCB_t* cb) {
  // The handshake is abandoned, so the next kick starts it again with a new SYN.
  if (cb->State == SYNSent) {
    cb->State = NotInSync;
  } else if (cb->State == InSync) {
    // With SndUna 7 and SndNxt 8 both SndUna and PresumedNxt become 8, and the next data packet
    // carries that PresumedNxt to the peer.
    cb->SndUna = cb->SndNxt;
    cb->PresumedNxt = cb->SndNxt;
  }
}

// Purged entries are dropped on the way without a callback. On true the slot is filled and the
// caller still has to set Count; on false the slot is unchanged.
bool takeNext(PrmNodeCB_t* cb) {
  PrmMsg_t* m = nullptr;
  while (DeqMsg(&m, &cb->PrmPreTxQ) == 0) {
    if (m != nullptr && !m->Purged) {
      slot(cb) = m;
      return true;
    }
  }
  return false;
}

void removeFromQueue(PrmPreTxQ_t* q, const PrmMsg_t* m) {
  for (queue_item* it = q->qhead; it != nullptr;) {
    // Read before the entry may be freed. The loop goes on after a match and removes further
    // entries of the same message; its use count is the caller's business.
    queue_item* next = it->next;
    if (it->pM == m) {
      if (it->prev != nullptr) it->prev->next = it->next; else q->qhead = it->next;
      if (it->next != nullptr) it->next->prev = it->prev; else q->qtail = it->prev;
      free(it);
    }
    it = next;
  }
}

bool timerExpired(const PrmNodeCB_t* cb) {
  const timeval& t = cb->PrmSendWindow.NextTime;
  // An unset timer does not expire, and one equal to the present time has not expired yet.
  return timerSet(t) && timercmp(&t, &PrmNowTime, <);
}

void countTimeout(PrmNodeCB_t* cb) {
  int r = cb->PrmSendWindow.Retries;
  // The retry number picks the counter; numbers from PRM_COUNT_TIMEOUT_4 upward share the last
  // one, and a negative one falls to PRM_COUNT_SENT.
  cb->Count[r < PRM_COUNT_TIMEOUT_4 ? (r < 0 ? PRM_COUNT_SENT : r) : PRM_COUNT_TIMEOUT_4]++;
}

}  // namespace

extern "C" {

void PrmRefreshTime(void) { gettimeofday(&PrmNowTime, nullptr); }
void PrmResetSendsInRow(void) { sendsInRow = 0; }

// ---- completions ----

void PrmSuccess(PrmNodeCB_t* cb) {
  stopDataTimer(cb);
  PrmMsg_t* m = slot(cb);
  // Window and slot are emptied before the callback runs, so the callback may send to the same
  // node at once.
  slot(cb) = nullptr;
  cb->SndUna = cb->SndNxt;
  // Presumes the last packet sent: SndNxt 8 gives 7, and 0 wraps to 65535. Messages given up are
  // told apart by skipUnacked, which stores SndNxt itself.
  cb->PresumedNxt = static_cast<uint16_t>(cb->SndNxt - 1);
  resetWindow(cb);
  cb->Unreachable = 0;
  PrmResult_t r{cb->Node, 0, 0, 0, kUnlimited, 0};
  if (m != nullptr) {
    --m->UseCnt;
    r.ApplHandle = m->ApplHandle;
    r.UseCnt = m->UseCnt;
    // The message may be freed here, which is why handle and use count were copied into the result
    // first.
    releaseIfUnused(m);
  }
  callBack(r);
}

// Stops the timer but keeps message and Count, so the window stays blocked after the callback.
// PrmTryAgain, PrmGiveUp or a purge must follow before anything else goes to this node;
// checkResult relies on the message still being there.
static void failWindow(PrmNodeCB_t* cb, int err) {
  stopTimer(cb);
  PrmMsg_t* m = slot(cb);
  PrmResult_t r{cb->Node, 0, -1, err, kUnlimited, 0};
  if (m != nullptr) {
    r.ApplHandle = m->ApplHandle;
    r.UseCnt = m->UseCnt;
  }
  callBack(r);
}

void PrmTimedOut(PrmNodeCB_t* cb) {
  stopDataTimer(cb);
  cb->Count[PRM_COUNT_RETRY_LIMIT]++;
  cb->PrmSendWindow.Timeouts++;
  failWindow(cb, ETIMEDOUT);
}

void PrmUnreach(PrmNodeCB_t* cb) { failWindow(cb, EHOSTUNREACH); }

void PrmPortUnreach(PrmNodeCB_t* cb) {
  cb->Count[PRM_COUNT_REFUSED]++;
  failWindow(cb, ECONNREFUSED);
}

static void noackDone(PrmMsg_t* m, PrmNodeCB_t* cb, bool advance) {
  // An out-of-band message did not occupy the window, which may hold another message at this
  // moment, so the window must not be reset for it.
  if (!outOfBand(m)) {
    stopDataTimer(cb);
    if (advance) cb->SndUna = cb->PresumedNxt = cb->SndNxt;
    if (slot(cb) == m) slot(cb) = nullptr;
    resetWindow(cb);
  }
  --m->UseCnt;
  PrmResult_t r{m->ApiUsed ? -1 : cb->Node, m->ApplHandle, 0, 0, m->UseCnt, 0};
  // With ApiUsed set, a multicast reports once, when its last destination is done, and under node
  // -1. Otherwise each destination reports under its own number.
  bool report = m->ApiUsed == 0 || m->UseCnt == 0;
  releaseIfUnused(m);
  if (report) callBack(r);
}

void PrmSuccessNoack(PrmMsg_t* m, PrmNodeCB_t* cb) { noackDone(m, cb, true); }
void PrmUnreachNoack(PrmMsg_t* m, PrmNodeCB_t* cb) { noackDone(m, cb, false); }

static void cleanPreTxQ(PrmMsg_t* m, PrmNodeCB_t* cb) {
  cb->Count[PRM_COUNT_RETRY_LIMIT]++;
  callBack(PrmResult_t{cb->Node, m->ApplHandle, -1, PRM_EGIVEUPPRETXQ, 0, 0});
  PrmDeallocMsg(m);
}

// ---- transmitting ----

int PrmXmit(uint16_t msgType, PrmNodeCB_t* cb, PrmMsg_t** ppMsg) {
  // The destructor of the small guard below takes the count back on whichever return is reached.
  ++PrmDepth.xmit;
  struct Depth {
    ~Depth() { --PrmDepth.xmit; }
  } depth;
  PrmSendWindow_t& w = cb->PrmSendWindow;
  const uint16_t type = msgType & PRM_TYPE_MASK;
  const bool retrans = (msgType & PRM_RETRANSMIT) != 0;
  PrmMsg_t* m = ppMsg != nullptr ? *ppMsg : nullptr;
  PrmDRCNodeCB_t* dn = drcNode(cb);
  const int hbReq = msgType & (PRM_WANT_HB | PRM_WANT_HBACK);
  // Data needs a message, heartbeat requests go to management-domain peers and in packets of type
  // PRM_HB, and such peers need their mode started.
  if ((dn != nullptr && !(PrmClusterMode & PRM_DRC_MODE)) || (type == PRM_DATA && m == nullptr) ||
      (hbReq != 0 && (dn == nullptr || type != PRM_HB))) {
    PrmErrno = PRM_EINTERNAL;
    return -1;
  }
  PrmHdr_t hdr{};
  hdr.MsgType = type;
  hdr.SrcNode = static_cast<int16_t>(PrmCb.ThisNode);
  hdr.DestNode = static_cast<int16_t>(cb->Node);
  struct iovec headerOnly[1] = {{&hdr, sizeof hdr}};
  struct iovec* vec = headerOnly;
  int vecLen = 1;
  size_t length = sizeof hdr;
  if (type == PRM_DATA) {
    // Slot 0 of the message's vector was reserved for the header. It points to a local variable
    // here and is set back to null after the send, before that variable ends.
    m->Message.IoVec[0].iov_base = &hdr;
    m->Message.IoVec[0].iov_len = sizeof hdr;
    vec = m->Message.IoVec;
    // VecLen already includes the header slot, so the sum below covers header and data.
    vecLen = m->Message.VecLen;
    length = 0;
    for (int i = 0; i < vecLen; ++i) length += vec[i].iov_len;
    hdr.MsgType |= m->MsgTypeMask;
  }
  if (length > PRM_MAX_PACKET_LENGTH || PrmHdrSetLength(&hdr, length) != 0) {
    PrmErrno = EMSGSIZE;
    return -1;
  }
  switch (type) {
    case PRM_DATA:
      if (!retrans) {
        cb->Count[PRM_COUNT_SENT]++;
        w.Retries = w.Timeouts = 0;
        // Out-of-band packets carry 0 and use up no number, which leaves the ordered sequence
        // without a gap.
        if (outOfBand(m)) {
          hdr.SeqNbr1 = 0;
        } else {
          // From SndNxt 5 the packet gets 5 and SndNxt becomes 6, while SndUna stays 5 until
          // completion. That is why a retransmission can take its number from SndUna.
          hdr.SeqNbr1 = cb->SndNxt++;
        }
      } else {
        hdr.SeqNbr1 = cb->SndUna;
      }
      hdr.ConnNbr = static_cast<int16_t>(cb->ConnNbr);
      hdr.PresumedNxt = cb->PresumedNxt;
      break;
    case PRM_DATAACK:
      hdr.ConnNbr = static_cast<int16_t>(cb->ConnNbr);
      // The expected number advances with the first acknowledgement; a repeated one sends the same
      // number again.
      if (!retrans) ++cb->RcvNxt;
      hdr.SeqNbr2 = cb->RcvNxt;
      break;
    case PRM_SYN:
      if (!retrans) w.Retries = w.Timeouts = 0;
      break;
    case PRM_SYNACK:
      hdr.ConnNbr = static_cast<int16_t>(cb->ConnNbr);
      hdr.SeqNbr1 = cb->SndUna;
      hdr.SeqNbr2 = cb->RcvNxt;
      break;
    case PRM_HB:
      // Heartbeats exist here just as requests or answers; one without either bit is refused
      // below.
      if (hbReq != 0) break;
      PrmErrno = PRM_EINTERNAL;
      return -1;
    default:
      PrmErrno = PRM_EINTERNAL;
      return -1;
  }

  // Route through the topology daemon.
  Hb_Source_Route route{};
  uint16_t hops = 0;
  bool daemonRoute = false;
  bool haveRoute = false;
  if (dn != nullptr) {
    // A management-domain peer: the address chosen among its own.
    if (PrmDRCXmitPrepare(dn, msgType, &hdr, &cb->Sinaddr) != 0) {
      if (type == PRM_DATA) m->Message.IoVec[0] = iovec{nullptr, 0};
      PrmErrno = PRM_ENOROUTE;
      return -1;
    }
    cb->IPSrcRtLen = 0;
  } else if (pPrmHb->ReadIpRoute != nullptr && pPrmHb->ReadIpRoute(cb->Node, &route, &hops) == Hb_Success) {
    // A successful lookup with no hops or more than the array holds counts as no route, and the
    // packet is then handled as unreachable.
    haveRoute = hops >= 1 && hops <= kMaxHops;
  } else if (pPrmHb->GetErrno != nullptr && pPrmHb->GetErrno() == kHbNoIpRoute) {
    daemonRoute = true;
  }
  // Being unreachable is not an error for the caller, so 0 is returned. An acknowledged message
  // stays in the window with a timer, and PrmRetry comes back to it.
  if (dn == nullptr && !haveRoute && !daemonRoute) {
    // For a SYN the message concerned is the one waiting in the window for the handshake.
    PrmMsg_t* held = type == PRM_DATA ? m : (type == PRM_SYN ? slot(cb) : nullptr);
    if (held != nullptr) {
      // Nobody would retry an unacknowledged message, so it is completed now.
      if (noAck(held)) {
        PrmUnreachNoack(held, cb);
      } else {
        cb->Unreachable = 1;
        cb->Count[PRM_COUNT_UNREACHABLE]++;
        if (PrmCb.Intervals != kUnlimited) w.Retries++;
        // IntervalSecs holds microseconds, as PrmSet converts it, and so fits later() directly.
        w.NextTime = later(PrmCb.IntervalSecs);
        PrmPutNodeOnWorkQ(cb, &PrmWorkQ);
      }
    }
    PrmErrno = EHOSTUNREACH;
    return 0;
  }

  int srLen = 0;
  if (haveRoute) {
    memset(&cb->Sinaddr, 0, sizeof cb->Sinaddr);
    // The last hop is the destination itself, held as 16 bytes; IPv4 addresses appear in the
    // mapped form with the prefix above.
    const uint8_t* last = reinterpret_cast<const uint8_t*>(&route.hops[hops - 1]);
    static const uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    bool lastV4 = memcmp(last, kMapped, 12) == 0;
    bool v6Sock = (PrmCb.InitFlags & PRM_INIT_USE_AF_INET6_SOCK) != 0;
    // On an IPv6 socket a single mapped address is used as it is. A source-routed IPv4 destination
    // takes the other branch, because its packet leaves with an IPv4 option.
    if (v6Sock && !(hops > 1 && lastV4)) {
      cb->Sinaddr.type = PRM_IPV6;
      cb->Sinaddr.u.sin6.sin6_family = AF_INET6;
      cb->Sinaddr.u.sin6.sin6_port = static_cast<in_port_t>(PrmCb.Port);
      memcpy(&cb->Sinaddr.u.sin6.sin6_addr, last, 16);
    } else {
      cb->Sinaddr.type = PRM_IPV4;
      cb->Sinaddr.u.sin.sin_family = AF_INET;
      cb->Sinaddr.u.sin.sin_port = static_cast<in_port_t>(PrmCb.Port);
      memcpy(&cb->Sinaddr.u.sin.sin_addr, last + 12, 4);
    }
    // Builds an IPv4 source-route option: a padding byte, type, length, pointer, then four bytes
    // per hop. For 3 hops the length byte is 15, which leaves out the padding, and the whole takes
    // 16 bytes.
    if (hops > 1 && lastV4) {
      uint8_t* o = cb->IPSrcRt;
      o[0] = 1;
      o[1] = 0x83;
      o[2] = static_cast<uint8_t>(4 * hops + 3);
      o[3] = 4;
      for (int i = 0; i < hops; ++i)
        memcpy(o + 4 + 4 * i, reinterpret_cast<const uint8_t*>(&route.hops[i]) + 12, 4);
      srLen = 4 * hops + 4;
    } else if (hops > 1) {
      prm_dbgf(2, "PrmXmit: IPv6 source routing is not supported, node %d.\n", cb->Node);
    }
    cb->IPSrcRtLen = srLen;
  }
  // Without a source-route socket of its own (a socket brought by the
  // caller), source-routed packets leave by the receive socket.
  int srSock = PrmCb.IPv4SRWriteSock >= 0 ? PrmCb.IPv4SRWriteSock : PrmCb.ReadSock;
  // Also entered when this packet has no source route but the previous one had: the call with
  // length 0 then takes the old option off the socket.
  if (haveRoute && (srLen != 0 || lastSrLen != 0)) {
    if (SetSrcRt(srSock, cb->IPSrcRt, srLen) != 0) prm_dbgf(1, "PrmXmit: SetSrcRt failed, node %d.\n", cb->Node);
    lastSrLen = srLen;
  }

  struct msghdr mh{};
  mh.msg_iov = vec;
  mh.msg_iovlen = static_cast<size_t>(vecLen);
  // Saved because trailers and sealing change these fields; pacing below also counts this length,
  // without trailers.
  const int16_t plainLength = hdr.Length;
  const uint16_t plainType = hdr.MsgType;
  // Sealed while the topology service has security on; a packet whose
  // sealing fails goes out plain and the receivers decide.
  struct iovec sealedVec[PRM_MAX_IOVEC + 1];
  unsigned char trailer[PRM_SEC_TRAILER_MAX];
  // Refreshes the key before a cluster packet is built; the result is ignored and sending goes on
  // with the state held.
  if (dn == nullptr && (PrmClusterMode & PRM_CLUSTER_MODE)) (void)prmsec_fetch_key_from_nemb();
  struct iovec drcVec[PRM_MAX_IOVEC + 3];  // room for the trailer, a key record and the security trailer
  PrmDRCTrailer_t drcTrailer;
  unsigned char drcSec[PRM_SEC_TRAILER_MAX];
  if (dn != nullptr) {
    if (vecLen > PRM_MAX_IOVEC) {
      if (type == PRM_DATA) m->Message.IoVec[0] = iovec{nullptr, 0};
      PrmErrno = PRM_EBADMSG;
      return -1;
    }
    // The entries are copied because trailers are appended to the vector; the message's own vector
    // must stay as it is for a retransmission.
    for (int i = 0; i < vecLen; ++i) drcVec[i] = vec[i];
    mh.msg_iov = drcVec;
    int tf = hbReq == PRM_WANT_HB ? PRM_DRCT_HB : (hbReq == PRM_WANT_HBACK ? PRM_DRCT_HBACK : 0);
    int rc = PrmDRCAddTrailer(dn, &drcTrailer, &mh, tf);
    if (rc != 0) {
      if (type == PRM_DATA) m->Message.IoVec[0] = iovec{nullptr, 0};
      hdr.MsgType = plainType;
      hdr.Length = plainLength;
      PrmErrno = rc;
      return -1;
    }
    // Signing comes after the trailer has been added. A failure ends the send here, unlike the
    // cluster branch below, which continues with the plain packet.
    if (rc == 0 && (dn->SecFlags & PRM_DRCS_SIGN)) rc = prmsec_seal_message_DRC(dn, &mh, drcSec);
    if (rc != 0) {
      if (type == PRM_DATA) m->Message.IoVec[0] = iovec{nullptr, 0};
      hdr.MsgType = plainType;
      hdr.Length = plainLength;
      PrmErrno = rc;
      return -1;
    }
    vec = drcVec;
    vecLen = static_cast<int>(mh.msg_iovlen);
  } else if ((PrmClusterMode & PRM_CLUSTER_MODE) && prmsec_am_i_secure() && vecLen <= PRM_MAX_IOVEC) {
    for (int i = 0; i < vecLen; ++i) sealedVec[i] = vec[i];
    mh.msg_iov = sealedVec;
    if (prmsec_seal_message_NEMB(&mh, trailer) == 0) {
      cb->N_SecXmitted++;
      vec = sealedVec;
      vecLen = static_cast<int>(mh.msg_iovlen);
    } else {
      prm_dbgf(2, "PrmXmit: packet to node %d goes plain.\n", cb->Node);
      mh.msg_iov = vec;
      mh.msg_iovlen = static_cast<size_t>(vecLen);
    }
  }
  // Comes after sealing and trailers, since the helpers that set flag bits in MsgType expect host
  // order.
  EncodeEndianToMsgTransfer(&mh);
  bool enobufs = false;
  if (daemonRoute) {
    // The daemon's call takes a list of nodes, so a single destination is passed as a list of one,
    // with the port in host order.
    int one = cb->Node;
    Hb_Rc rc = pPrmHb->DaemonRouteMcast != nullptr
                   ? pPrmHb->DaemonRouteMcast(vec, vecLen, ntohs(static_cast<uint16_t>(PrmCb.Port)), &one, 1)
                   : Hb_Failure;
    DecodeEndianFromMsgTransfer(&mh, nullptr);
    hdr.MsgType = plainType & static_cast<uint16_t>(~PRM_SEC_EXTENDED);
    hdr.Length = plainLength;
    if (rc != Hb_Success) {
      if (type == PRM_DATA) m->Message.IoVec[0] = iovec{nullptr, 0};
      PrmErrno = PRM_EDAEMONROUTE;
      return -1;
    }
  } else {
    PRM_statistics.PRMsendmsgCalls++;
    ssize_t n;
    // Plain data sent too often without a pause is treated as if the system had run out of
    // buffers: it is not sent and gets the short timer below. With a limit of 10, the tenth send
    // in a row is held back.
    if (plainType == PRM_DATA && ++sendsInRow >= PRM_maximumSendsWithoutPause) {
      errno = ENOBUFS;
      n = -1;
    } else {
      if (cb->Sinaddr.type == PRM_IPV6 && srLen == 0) {
        mh.msg_name = &cb->Sinaddr.u.sin6;
        mh.msg_namelen = sizeof cb->Sinaddr.u.sin6;
      } else {
        mh.msg_name = &cb->Sinaddr.u.sin;
        mh.msg_namelen = sizeof cb->Sinaddr.u.sin;
      }
      n = os_seam_sendmsg(srLen != 0 ? srSock : PrmCb.ReadSock, &mh, 0);
    }
    // A failed send does not make the function fail. For packets that want an answer, the timer
    // set below leads to another attempt.
    if (n < 0) {
      PRM_statistics.PRMsendmsgErrors++;
      PrmErrno = errno;
      enobufs = errno == ENOBUFS;
      if (errno != lastSendErrno) prm_dbgf(1, "PrmXmit: sendmsg to node %d failed, errno %d.\n", cb->Node, errno);
      lastSendErrno = errno;
    } else {
      PRM_statistics.PRMsendmsgBytes += static_cast<uint32_t>(n);
      lastSendErrno = 0;
    }
    // Bytes add up over packets and whole kilobytes are slept for: at 1500 bytes it sleeps for one
    // kilobyte and carries 476 over to the next packet.
    if (PrmDelayUsecPerKB > 0) {
      PrmPaceBytes += plainLength;
      if (PrmPaceBytes >= 1024) {
        int kb = PrmPaceBytes / 1024;
        usleep(static_cast<useconds_t>(kb) * static_cast<useconds_t>(PrmDelayUsecPerKB));
        PrmPaceBytes -= kb * 1024;
        PrmPacedKB += kb;
      }
    }
    DecodeEndianFromMsgTransfer(&mh, nullptr);
    hdr.MsgType = plainType & static_cast<uint16_t>(~PRM_SEC_EXTENDED);
    hdr.Length = plainLength;
  }
  if (type == PRM_DATA) m->Message.IoVec[0] = iovec{nullptr, 0};
  if (dn != nullptr) dn->Flags &= ~PRM_DRCN_HBSEND;

  bool wantsAnswer = type == PRM_SYN || (type == PRM_DATA && !noAck(m));
  if (wantsAnswer) {
    // With unlimited intervals Retries stays where it is, so the limit is not reached and the
    // back-off does not grow.
    if (PrmCb.Intervals != kUnlimited) w.Retries++;
    // Lack of buffers waits just the base delay. Otherwise the base doubles with each retry, plus
    // one second and a random 0 to 1048575 microseconds: at Retries 3 that is 8 times the base
    // plus 1 to about 2.05 seconds. The remainder by 16 bounds the shift.
    long long delay = enobufs ? PRM_bufferSpaceDelay
                              : static_cast<long long>(PRM_bufferSpaceDelay) * (1LL << (w.Retries % 16)) +
                                    (backoffRandom() & 0xfffff) + 1000000;
    w.NextTime = later(delay);
    PrmPutNodeOnWorkQ(cb, &PrmWorkQ);
  }
  // No answer will come, so the message completes now, whether or not sendmsg succeeded. It may be
  // freed by this call, and callers must not touch it afterwards unless they hold another use.
  if (type == PRM_DATA && noAck(m)) PrmSuccessNoack(m, cb);
  return 0;
}

// ---- sending ----

static int checkArgs(const struct iovec* iov, int iovCnt, int flags, int limit) {
  // An iovCnt of 0 is allowed and sends a header alone, but iov must still be non-null. The limit
  // passed in leaves entries of the vector free for the header.
  if (iov == nullptr || iovCnt < 0 || iovCnt > limit || (flags & 0x0fffffff) != 0) {
    PrmErrno = EINVAL;
    return -1;
  }
  size_t total = PRM_HDR_SIZE;
  for (int i = 0; i < iovCnt; ++i) {
    if (iov[i].iov_base == nullptr || iov[i].iov_len == 0) {
      PrmErrno = EINVAL;
      return -1;
    }
    total += iov[i].iov_len;
  }
  // Length is a signed 16-bit field that must leave room for trailers.
  if (total > PRM_MAX_PACKET_LENGTH) {
    PrmErrno = EMSGSIZE;
    return -1;
  }
  return 0;
}

static PrmMsg_t* newMessage(const struct iovec* iov, int iovCnt, int applHandle, int flags) {
  PrmMsg_t* m = PrmAllocMsg();
  if (m == nullptr) {
    PrmErrno = PRM_ENOMEM;
    return nullptr;
  }
  m->ApplHandle = applHandle;
  m->Message.VecLen = iovCnt + 1;
  // Entry 0 stays free for the header that PrmXmit supplies. Just the descriptors are copied, so
  // the caller's data must stay valid until completion.
  for (int i = 0; i < iovCnt; ++i) m->Message.IoVec[i + 1] = iov[i];
  const unsigned f = static_cast<unsigned>(flags);
  if (f & PRM_FRAGMENTED) m->MsgTypeMask |= PRM_FRAGMENTED_MSG;
  const unsigned both = static_cast<unsigned>(PRM_NOACKS) | PRM_EXPEDITE;
  // The two flags together mean out of band, PRM_NOACKS alone unacknowledged but in order.
  // PRM_EXPEDITE alone sets no type bit and merely changes the place in the queue.
  if ((f & both) == both) {
    m->MsgTypeMask |= PRM_OOB_MSG;
  } else if (f & static_cast<unsigned>(PRM_NOACKS)) {
    m->MsgTypeMask |= PRM_NOACK_MSG;
  }
  // Makes PrmKickProtocol report the message at the first expired timer on an unreachable node
  // instead of retrying to the limit.
  if (f & PRM_NODEDOWN) m->HostDown = 1;
  return m;
}

static bool expediteOnly(int flags) {
  const unsigned f = static_cast<unsigned>(flags);
  return (f & PRM_EXPEDITE) && !(f & static_cast<unsigned>(PRM_NOACKS));
}

int PrmSendMsg(int node, const struct iovec* iov, int iovCnt, int applHandle, int flags) {
  PrmRefreshTime();
  // Each kind of destination needs its own mode started, tokens the management-domain one.
  if (!(PrmClusterMode & (isToken(node) ? PRM_DRC_MODE : PRM_CLUSTER_MODE))) {
    PrmErrno = PRM_ENOCLUSTERTYPE;
    return -1;
  }
  if (!isToken(node) && node == PrmCb.ThisNode) {
    PrmErrno = PRM_ESENDSELF;
    return -1;
  }
  if (checkArgs(iov, iovCnt, flags, PRM_MAX_IOVEC - 2) != 0) return -1;
  PrmNodeCB_t* cb = PrmGetNodeCB(node);
  if (cb == nullptr) {
    PrmErrno = PRM_EDESTNOTINCONFIG;
    return -1;
  }
  PrmMsg_t* m = newMessage(iov, iovCnt, applHandle, flags);
  if (m == nullptr) return -1;
  m->UseCnt = 1;
  // Out-of-band messages go around queue and window and are sent at once, even while another
  // message awaits its answer.
  if (outOfBand(m)) {
    ++PrmDepth.send;
    int saved = PrmErrno;
    if (PrmXmit(PRM_DATA, cb, &m) != 0) {
      PrmErrno = saved;
      // Not handed to the network: nothing will complete it.
      if (--m->UseCnt <= 0) PrmDeallocMsg(m);
    }
    --PrmDepth.send;
    return 0;
  }
  int rc = expediteOnly(flags) ? EnqUrgentMsg(m, &cb->PrmPreTxQ) : EnqMsg(m, &cb->PrmPreTxQ);
  // The message is not in any queue at this point, so it can be freed directly.
  if (rc != 0) {
    PrmDeallocMsg(m);
    PrmErrno = PRM_EENQUEUE;
    return -1;
  }
  ++PrmDepth.send;
  // Sends now if the window is free; otherwise the message waits in the queue until a completion
  // and a later kick.
  rc = PrmKickProtocol(node);
  --PrmDepth.send;
  return rc != 0 ? -1 : 0;
}

int PrmSendTo(int node, const void* message, int length, int applHandle, int flags) {
  // A negative length becomes 0, which checkArgs then refuses with EINVAL like any empty buffer.
  struct iovec v{const_cast<void*>(message), static_cast<size_t>(length < 0 ? 0 : length)};
  return PrmSendMsg(node, &v, 1, applHandle, flags);
}

int PrmMcastMsg(const int* nodes, int nodeCnt, const struct iovec* iov, int iovCnt, int applHandle,
                int flags) {
  PrmRefreshTime();
  if (nodes == nullptr || nodeCnt < 1 || nodeCnt > PRM_NUM_NODES ||
      checkArgs(iov, iovCnt, flags, PRM_MAX_IOVEC - 2) != 0) {
    if (PrmErrno != EMSGSIZE) PrmErrno = EINVAL;
    return -1;
  }
  if (isToken(nodes[0]) || !(PrmClusterMode & PRM_CLUSTER_MODE)) {
    PrmErrno = PRM_ENOCLUSTERTYPE;
    return -1;
  }
  // One message serves the whole list: each destination's queue refers to it, and UseCnt counts
  // the destinations still open.
  PrmMsg_t* m = newMessage(iov, iovCnt, applHandle, flags);
  if (m == nullptr) return -1;
  m->ApiUsed = PRM_onlyOneCallbackPerMulticast;
  const bool oob = outOfBand(m);
  int err = 0;
  // Queues everything before any node is kicked, so a bad destination in the middle can still be
  // undone with nothing sent.
  for (int i = 0; i < nodeCnt && err == 0; ++i) {
    PrmNodeCB_t* cb = nullptr;
    if (isToken(nodes[i])) err = PRM_ENOCLUSTERTYPE;
    else if (nodes[i] == PrmCb.ThisNode) err = PRM_ESENDSELF;
    else if ((cb = PrmGetNodeCB(nodes[i])) == nullptr) err = PRM_EDESTNOTINCONFIG;
    else if (!oob && (expediteOnly(flags) ? EnqUrgentMsg(m, &cb->PrmPreTxQ) : EnqMsg(m, &cb->PrmPreTxQ)) != 0)
      err = PRM_EENQUEUE;
    if (err == 0) m->UseCnt++;
  }
  auto undo = [&](int e) {
    // Goes through the whole list, though queuing may have stopped earlier; a queue without the
    // message is left unchanged.
    for (int i = 0; i < nodeCnt; ++i)
      if (PrmNodeCB_t* cb = PrmGetNodeCB(nodes[i])) removeFromQueue(&cb->PrmPreTxQ, m);
    PrmDeallocMsg(m);
    PrmErrno = e;
    return -1;
  };
  if (err != 0) return undo(err);
  ++PrmDepth.mcast;
  struct Depth {
    ~Depth() { --PrmDepth.mcast; }
  } depth;
  if (oob) {
    bool viaDaemon[PRM_NUM_NODES] = {};
    int daemonNodes[PRM_NUM_NODES];
    int nDaemon = 0;
    for (int i = 0; i < nodeCnt; ++i) {
      Hb_Source_Route r{};
      uint16_t h = 0;
      // Destinations without an IP route are collected so that one call to the daemon can serve
      // them together.
      if (pPrmHb->ReadIpRoute(nodes[i], &r, &h) != Hb_Success && pPrmHb->GetErrno() == kHbNoIpRoute) {
        viaDaemon[i] = true;
        daemonNodes[nDaemon++] = nodes[i];
      }
    }
    if (nDaemon > 0) {
      PrmHdr_t hdr{};
      m->Message.IoVec[0] = iovec{&hdr, sizeof hdr};
      size_t length = 0;
      for (int i = 0; i < m->Message.VecLen; ++i) length += m->Message.IoVec[i].iov_len;
      hdr.MsgType = static_cast<uint16_t>(PRM_DATA | m->MsgTypeMask);
      hdr.Length = static_cast<int16_t>(length);
      hdr.SrcNode = static_cast<int16_t>(PrmCb.ThisNode);
      // One packet goes to several nodes, so the header names the multicast number instead of a
      // single destination.
      hdr.DestNode = PRM_MCAST_NODE;
      for (int i = 0; i < nDaemon; ++i) {
        PrmNodeCB_t* cb = PrmGetNodeCB(daemonNodes[i]);
        cb->Count[PRM_COUNT_SENT]++;
        cb->PrmSendWindow.Retries = 0;
      }
      struct msghdr mh{};
      mh.msg_iov = m->Message.IoVec;
      mh.msg_iovlen = static_cast<size_t>(m->Message.VecLen);
      EncodeEndianToMsgTransfer(&mh);
      Hb_Rc rc = pPrmHb->DaemonRouteMcast(m->Message.IoVec, m->Message.VecLen,
                                          ntohs(static_cast<uint16_t>(PrmCb.Port)), daemonNodes, nDaemon);
      m->Message.IoVec[0] = iovec{nullptr, 0};
      if (rc != Hb_Success) return undo(PRM_EDAEMONROUTE);
      // Completes the daemon's destinations one at a time, each lowering UseCnt; the directly sent
      // ones still hold the message meanwhile.
      for (int i = 0; i < nodeCnt; ++i)
        if (viaDaemon[i]) PrmSuccessNoack(m, PrmGetNodeCB(nodes[i]));
    }
    // The message may be released by the last completion: count first.
    int direct = 0;
    for (int i = 0; i < nodeCnt; ++i) direct += viaDaemon[i] ? 0 : 1;
    // Ends after the last direct destination without looking at the message again, as that
    // completion may have freed it.
    for (int i = 0; i < nodeCnt && direct > 0; ++i) {
      if (viaDaemon[i]) continue;
      --direct;
      PrmNodeCB_t* cb = PrmGetNodeCB(nodes[i]);
      if (PrmXmit(PRM_DATA, cb, &m) != 0 && --m->UseCnt <= 0) {
        PrmDeallocMsg(m);
        break;
      }
    }
    return 0;
  }
  // Works from the caller's node list, not from the message, which a completion during a kick may
  // already have released.
  for (int i = 0; i < nodeCnt; ++i)
    if (PrmKickProtocol(nodes[i]) != 0) return -1;
  return 0;
}

int PrmMcastTo(const int* nodes, int nodeCnt, const void* message, int length, int applHandle,
               int flags) {
  struct iovec v{const_cast<void*>(message), static_cast<size_t>(length < 0 ? 0 : length)};
  return PrmMcastMsg(nodes, nodeCnt, &v, 1, applHandle, flags);
}

// ---- the engine ----

int PrmKickProtocol(int node) {
  PrmNodeCB_t* cb = PrmGetNodeCB(node);
  if (cb == nullptr) {
    PrmErrno = PRM_EDESTNOTINCONFIG;
    return -1;
  }
  ++PrmDepth.kick;
  struct Depth {
    ~Depth() { --PrmDepth.kick; }
  } depth;
  PrmSendWindow_t& w = cb->PrmSendWindow;
  // Count 0 means that nothing is under way to this node, so a queued message may start.
  if (w.Count == 0) {
    switch (cb->State) {
      case NotInSync:
        // The message moves into the window before the handshake; its data is not sent until the
        // node is in sync.
        if (takeNext(cb)) {
          w.Count = 1;
          cb->State = SYNSent;
          PrmXmit(PRM_SYN, cb, nullptr);
        }
        break;
      case InSync:
        if (takeNext(cb)) {
          w.Count = 1;
          PrmXmit(PRM_DATA, cb, &slot(cb));
        }
        break;
      case SYNSent:
        if (!timerExpired(cb)) {
          cb->State = NotInSync;
          break;
        }
        countTimeout(cb);
        if (w.Retries < PrmCb.Intervals) {
          // The open handshake is reused for the next queued message, which begins with a fresh
          // retry count.
          if (takeNext(cb)) {
            w.Count = 1;
            w.Retries = 0;
          }
          PRM_statistics.PRMretriedSyn++;
          PrmXmit(PRM_SYN | PRM_RETRANSMIT, cb, nullptr);
        } else {
          cb->Count[PRM_COUNT_RETRY_LIMIT]++;
          stopTimer(cb);
          if (takeNext(cb)) {
            w.Count = 1;
            PrmXmit(PRM_SYN, cb, nullptr);
          } else {
            cb->State = NotInSync;
          }
        }
        break;
      default:
        cb->BadStateCnt++;
        PrmErrno = PRM_EBADSTATE;
        return -1;
    }
    return 0;
  }
  // An expired timer on an unreachable node allows a new attempt, which looks the route up again.
  if (cb->Unreachable && timerExpired(cb)) {
    cb->Unreachable = 0;
    if (slot(cb) != nullptr && slot(cb)->HostDown) {
      PrmUnreach(cb);
      // The callback may have given the message up and freed the window, so the node is kicked
      // once more. If it did not, the stopped timer makes this call do nothing.
      return PrmKickProtocol(node) != 0 ? -1 : 0;
    }
  }
  if (timerExpired(cb)) {
    countTimeout(cb);
    // What is repeated depends on the state: the SYN until the node is in sync, the data
    // afterwards. At the limit the message is reported and stays in the window.
    if (w.Retries < PrmCb.Intervals) {
      if (cb->State == SYNSent) {
        PRM_statistics.PRMretriedSyn++;
        PrmXmit(PRM_SYN | PRM_RETRANSMIT, cb, nullptr);
      } else if (cb->State == InSync && slot(cb) != nullptr) {
        PRM_statistics.PRMretriedData++;
        PrmXmit(PRM_DATA | PRM_RETRANSMIT, cb, &slot(cb));
      }
    } else {
      PrmTimedOut(cb);
    }
  }
  return 0;
}

int PrmSet(int intervalSecs, int intervals, int totalSecs, int sendWindow) {
  // Positive values are seconds and negative ones microseconds: 5 gives 5000000, -500000 gives
  // 500000. Values above 2147 are capped, because 2148 seconds in microseconds would overflow 32
  // bits.
  PrmCb.IntervalSecs = intervalSecs >= 1 ? (intervalSecs > 2147 ? 2147000000 : intervalSecs * 1000000)
                                         : (intervalSecs < -2147483647 ? 2147483647 : -intervalSecs);
  // The checks run between the assignments, so a refused argument leaves the fields before it
  // already changed.
  if (intervals < 1) {
    PrmErrno = EINVAL;
    return -1;
  }
  PrmCb.Intervals = intervals;
  // The total wait in whole seconds, from 1 up to the 32-bit limit: 5 seconds times 12 intervals
  // gives 60.
  long long t = static_cast<long long>(PrmCb.IntervalSecs) * intervals / 1000000;
  PrmCb.TimeoutSec = static_cast<uint32_t>(t < 1 ? 1 : (t > 0xffffffffLL ? 0xffffffffLL : t));
  if (totalSecs < 0) {
    PrmErrno = EINVAL;
    return -1;
  }
  PrmCb.TotalSecs = totalSecs;
  if (sendWindow < 0) {
    PrmErrno = EINVAL;
    return -1;
  }
  // The protocol is stop-and-wait, so any accepted window size results in one message.
  PrmCb.SendWindow = 1;
  return 0;
}

struct timeval PrmNextTime(void) {
  PrmRefreshTime();
  PrmNodeCB_t* head = PrmWorkQ.head;
  // Both fields -1 mean that no timer is running, while {0, 0} means one is due. Looking at the
  // head alone relies on the queue being ordered by time.
  if (head == nullptr) return timeval{-1, -1};
  const timeval& t = head->PrmSendWindow.NextTime;
  if (!timercmp(&t, &PrmNowTime, >)) return timeval{0, 0};
  timeval d;
  timersub(&t, &PrmNowTime, &d);
  if (d.tv_usec > 999999) d.tv_usec = 999999;
  return d;
}

int PrmRetry(void) {
  // A call here counts as the pause that PrmXmit's limit on sends in a row asks for.
  sendsInRow = 0;
  PrmRefreshTime();
  // A kick may put the node back on the queue, so take each due head.
  int guard = PRM_NUM_NODES;
  // The guard bounds the work of one call, even if kicks keep putting due nodes back.
  while (PrmWorkQ.head != nullptr && guard-- > 0) {
    PrmNodeCB_t* cb = PrmWorkQ.head;
    // The queue is ordered by time, so nothing behind a head that is not due can be due.
    if (!timerExpired(cb)) break;
    // Off the queue first: a kick that arms no timer leaves it off.
    timeval due = cb->PrmSendWindow.NextTime;
    PrmRemoveNodeFromWorkQ(cb);
    if (PrmDRCNodeCB_t* n = drcNode(cb)) {
      PrmDRCCheckDataTimeout(n);
      if (n->Flags & PRM_DRCN_DATADN) {
        // Data timed out: the peer goes down (no answer at all from a server: plain down).
        int reason = 2;
        if (PrmIsDRCServer(n) && !(n->Flags & PRM_DRCN_HBACKED)) {
          reason = 0;
          n->Flags |= PRM_DRCN_NOHBDOWN;
        }
        n->Flags &= ~PRM_DRCN_DATADN;
        PrmDRCStopDataTimer(n);
        PrmDRCNodeDown(n, reason);
        // The node has been taken down, so it is not kicked in this round.
        continue;
      }
    }
    if (PrmKickProtocol(cb->Node) != 0) return -1;
    const timeval& now = cb->PrmSendWindow.NextTime;
    // A null anchor means the node is off the queue, and an unchanged time means no new timer was
    // set. Clearing it keeps a later kick from counting the same expiry again.
    if (cb->anchor == nullptr && timerSet(now) && now.tv_sec == due.tv_sec && now.tv_usec == due.tv_usec) {
      // Still due and nothing sent (a failed message waits for the caller).
      cb->PrmSendWindow.NextTime = timeval{0, 0};
    }
  }
  return 0;
}

int PrmWaiting(void) {
  if (!(PrmClusterMode & PRM_CLUSTER_MODE)) return 0;
  int n = 0;
  // Adds the message in the window to those queued, for cluster nodes; a multicast therefore
  // counts once per destination still open.
  for (int i = 0; i < PrmCb.NumNodes && i < PRM_NUM_NODES; ++i)
    n += PrmNodeData[i].NodeCB.PrmSendWindow.Count + SizeQ(&PrmNodeData[i].NodeCB.PrmPreTxQ);
  return n;
}

// Ties a result from the callback to the message still in that node's window. A result that is out
// of date finds an empty window or another handle and is refused.
static PrmNodeCB_t* checkResult(const PrmResult_t& r) {
  PrmNodeCB_t* cb = PrmGetNodeCB(r.Node);
  if (cb == nullptr) {
    PrmErrno = PRM_EDESTNOTINCONFIG;
    return nullptr;
  }
  if (cb->PrmSendWindow.Count == 0) {
    PrmErrno = PRM_EWINDOWEMPTY;
    return nullptr;
  }
  if (slot(cb) == nullptr || slot(cb)->ApplHandle != r.ApplHandle) {
    PrmErrno = PRM_ENOHANDLE;
    return nullptr;
  }
  return cb;
}

int PrmGiveUp(PrmResult_t result, int oneOrAll) {
  PrmNodeCB_t* cb = checkResult(result);
  if (cb == nullptr) return -1;
  ++PrmDepth.giveup;
  struct Depth {
    ~Depth() { --PrmDepth.giveup; }
  } depth;
  resetWindow(cb);
  cb->Unreachable = 0;
  PrmMsg_t* m = slot(cb);
  // Slot and window are cleared before the message may be freed, so nothing keeps pointing to it.
  slot(cb) = nullptr;
  --m->UseCnt;
  releaseIfUnused(m);
  if (oneOrAll) {
    PrmMsg_t* q = nullptr;
    while (DeqMsg(&q, &cb->PrmPreTxQ) == 0) {
      if (q == nullptr) continue;
      // A multicast still in use for other nodes just loses this destination; the last use is
      // reported with PRM_EGIVEUPPRETXQ and freed.
      if (--q->UseCnt <= 0) cleanPreTxQ(q, cb);
    }
  }
  // Must precede the kick, whose next packet already carries the adjusted numbers or starts a new
  // handshake.
  skipUnacked(cb);
  if (PrmKickProtocol(cb->Node) != 0) return -1;
  return 0;
}

int PrmTryAgain(PrmResult_t result) {
  PrmNodeCB_t* cb = checkResult(result);
  if (cb == nullptr) return -1;
  ++PrmDepth.again;
  struct Depth {
    ~Depth() { --PrmDepth.again; }
  } depth;
  // The message gets the full number of attempts again, under its old sequence number; PrmXmit
  // sets the new timer.
  cb->PrmSendWindow.Retries = 0;
  cb->Unreachable = 0;
  int rc = cb->State == InSync ? PrmXmit(PRM_DATA | PRM_RETRANSMIT, cb, &slot(cb))
                               : PrmXmit(PRM_SYN | PRM_RETRANSMIT, cb, nullptr);
  if (rc != 0) {
    PrmErrno = PRM_EINTERNAL;
    return -1;
  }
  return 0;
}

int PrmPurge(int applHandle) {
  if (PrmDataPurge(applHandle) != 0) return -1;
  // Cluster nodes, then the management-domain peers, whose queues and
  // windows hold messages the same way.
  std::vector<PrmNodeCB_t*> nodes;
  for (int i = 0; i < PrmCb.NumNodes && i < PRM_NUM_NODES; ++i)
    if (PrmNodeCB_t* cb = PrmGetNodeCB(i)) nodes.push_back(cb);
  const size_t clusterNodes = nodes.size();
  // The first call, without an array, asks for the number of peers; the second fills the space
  // made for them.
  if (int n = PrmDRCAllNodes(nullptr, 0); n > 0) {
    nodes.resize(clusterNodes + static_cast<size_t>(n));
    PrmDRCAllNodes(nodes.data() + clusterNodes, n);
  }
  // Done before any kick, so that a kick cannot move a message being purged from a peer's queue
  // into its window.
  for (size_t k = clusterNodes; k < nodes.size(); ++k) PurgeMsgFromQ(&nodes[k]->PrmPreTxQ, applHandle);
  PrmMsg_t* found = nullptr;
  for (PrmNodeCB_t* cb : nodes) {
    if (slot(cb) == nullptr || slot(cb)->ApplHandle != applHandle) continue;
    found = slot(cb);
    // The message is not freed yet, as a multicast may sit in the windows of several nodes; that
    // happens once at the end.
    --found->UseCnt;
    resetWindow(cb);
    cb->Unreachable = 0;
    skipUnacked(cb);
    stopDataTimer(cb);
    slot(cb) = nullptr;
    if (PrmKickProtocol(cb->Node) != 0) return -1;
  }
  if (found == nullptr) {
    // A message that sits in no window is looked for in the list of allocated messages.
    for (PrmMsg_t* m = PrmMsgList.head; m != nullptr; m = m->next)
      if (m->ApplHandle == applHandle) {
        found = m;
        break;
      }
  }
  if (found == nullptr) {
    PrmErrno = PRM_ENOMSG;
    return -1;
  }
  // Entries of the message still queued elsewhere are dropped with it.
  for (int i = 0; i < PRM_NUM_NODES; ++i) removeFromQueue(&PrmNodeData[i].NodeCB.PrmPreTxQ, found);
  for (size_t k = clusterNodes; k < nodes.size(); ++k) removeFromQueue(&nodes[k]->PrmPreTxQ, found);
  // Freed last, after the queues have dropped their entries for it.
  PrmDeallocMsg(found);
  return 0;
}

int PrmPurgeDestinations(int count, const int* destList, int doCallback) {
  bool purged = false;
  for (int k = 0; k < count && destList != nullptr; ++k) {
    PrmNodeCB_t* cb = PrmGetNodeCB(destList[k]);
    if (cb == nullptr) continue;
    PrmMsg_t* m = nullptr;
    while (DeqMsg(&m, &cb->PrmPreTxQ) == 0) {
      if (m == nullptr) continue;
      purged = true;
      --m->UseCnt;
      // The result is filled before the release, which may free the message.
      PrmResult_t r{cb->Node, m->ApplHandle, 0, EHOSTUNREACH, m->UseCnt, 0};
      releaseIfUnused(m);
      if (doCallback) callBack(r);
    }
    // Nothing was under way, so there is no window to clear; whether the call succeeds depends on
    // what the queues held.
    if (cb->PrmSendWindow.Count == 0) {
      PrmKickProtocol(cb->Node);
      continue;
    }
    purged = true;
    if (cb->State == SYNSent) {
      cb->State = NotInSync;
    } else if (cb->State == InSync) {
      cb->SndUna = cb->PresumedNxt = cb->SndNxt;
      // With this setting the node has to complete a new handshake before the next data packet.
      if (PRM_resetSessionsOnPurge == 1) cb->State = NotInSync;
    }
    stopTimer(cb);
    cb->Unreachable = 0;
    PrmMsg_t* w = slot(cb);
    // Emptied before the callback, which may send to this node again.
    slot(cb) = nullptr;
    cb->PrmSendWindow.Count = cb->PrmSendWindow.Retries = cb->PrmSendWindow.Timeouts = 0;
    PrmResult_t r{cb->Node, 0, 0, EHOSTUNREACH, kUnlimited, 0};
    if (w != nullptr) {
      --w->UseCnt;
      r.ApplHandle = w->ApplHandle;
      r.UseCnt = w->UseCnt;
      releaseIfUnused(w);
    }
    if (doCallback) callBack(r);
    PrmKickProtocol(cb->Node);
  }
  // Neither a queue nor a window of the listed nodes held anything; unknown nodes and a null list
  // end here as well.
  if (!purged) {
    PrmErrno = PRM_ENOMSG;
    return -1;
  }
  return 0;
}

int PrmQueryActiveDestinations(int applHandle, int* listSize, int* nodeList) {
  int cap = listSize != nullptr ? *listSize : 0;
  int n = 0;
  auto record = [&](int node) {
    // Entries beyond the capacity are counted but not stored, so the return value can exceed what
    // the list received.
    if (n < cap && nodeList != nullptr) nodeList[n] = node;
    ++n;
  };
  for (int i = 0; i < PrmCb.NumNodes && i < PRM_NUM_NODES; ++i) {
    PrmNodeCB_t* cb = PrmGetNodeCB(i);
    if (cb == nullptr || cb->PrmSendWindow.Count == 0) continue;
    if (slot(cb) != nullptr && slot(cb)->ApplHandle == applHandle) {
      record(i);
      break;
    }
    for (const queue_item* it = cb->PrmPreTxQ.qhead; it != nullptr; it = it->next)
      if (it->pM != nullptr && it->pM->ApplHandle == applHandle) {
        record(i);
        break;
      }
  }
  // The size is lowered when fewer were found than fit; with a full list it keeps the caller's
  // value.
  if (listSize != nullptr && n < cap) *listSize = n;
  return n;
}

}  // extern "C"
