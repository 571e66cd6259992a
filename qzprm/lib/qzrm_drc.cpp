// Management-domain mode: start, the two node tables, adding and removing
// peers, the trailer, and the hooks of the core's send and receive paths.
#include "qzrm_drc.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>

#include <initializer_list>

#include "byte_order.h"
#include "qzrm_debug.h"
#include "qzrm_drc_sec.h"
#include "qzrm_errno.h"
#include "qzrm_prm.h"
#include "qzrm_proto_int.h"
#include "qzrm_queue.h"

extern "C" {

// Keeps the peers of management-domain mode in two tables, one for managed nodes and one for
// servers, and ties them to the send and receive paths. PrmDRCInit must succeed first, because
// adding, removing and finding peers all test the mode bit it sets last. On sending,
// PrmDRCXmitPrepare picks the address and PrmDRCAddTrailer appends identity and session data. On
// receiving, PrmDRCRecvTrailer finds that trailer, maps the sender's ID to its block through the
// application's token function and updates the block. Tokens carry both the table choice and the
// slot index.
PrmDRCCb_t PrmDRC;
PrmDRCNodeTable_t PrmDRCManagedNodes;
PrmDRCNodeTable_t PrmDRCServerNodes;
PrmDRCNodeTable_t* pPrmDRCManagedNodes = &PrmDRCManagedNodes;
PrmDRCNodeTable_t* pPrmDRCServerNodes = &PrmDRCServerNodes;

}  // extern "C"

namespace {

bool started() { return (PrmClusterMode & PRM_DRC_MODE) != 0; }

void fail(int err) { PrmErrno = err; }

using plat::swap16;

// The session keys are released while the block still exists, and the address table is a separate
// allocation. Messages and queue links are not touched here; PrmDRCRemNode drops them first.
void freeBlock(PrmDRCNodeCB_t* n) {
  prmsec_drc_release_sesskeys(n);
  free(n->IPTable);
  free(n);
}

void resetQueue() {
  PrmDRCHbQueue_t& q = PrmDRC.HbQ;
  // HbQ is a member of PrmDRC, so this must run after PrmDRC itself is cleared, or the defaults
  // set here would be lost.
  q = PrmDRCHbQueue_t{};
  q.Order = PRM_HB_BACK;
  q.MS_RcvBufSz = 262144;
  q.Tuning.Frequency = 12;
  q.Tuning.Sensitivity = 8;
  q.Flags = 0x1;
  q.MaxGrpSz = 64;
  q.MaxMissed = 8;
  q.MaxIPRetries = 3;
}

void resetTable(PrmDRCNodeTable_t& t, uint16_t au) {
  if (t.Nodes != nullptr) {
    for (uint32_t i = 0; i < t.Size; ++i)
      if (t.Nodes[i] != nullptr) freeBlock(t.Nodes[i]);
    free(t.Nodes);
  }
  // Clearing Nodes and Size makes a repeated reset harmless. NodeAU must be nonzero, since
  // PrmDRCAddNode divides by it when the table grows.
  t = PrmDRCNodeTable_t{};
  t.NodeAU = au;
}

// Releases the messages a peer holds: its window's slot and its pre-transmit
// queue, each message freed when no other destination uses it.
void releaseHeld(PrmDRCNodeCB_t* n) {
  PrmNodeCB_t* cb = &n->Base;
  PrmMsg_t* m = nullptr;
  int held = 0;
  while (DeqMsg(&m, &cb->PrmPreTxQ) == 0) {
    if (m == nullptr) continue;
    ++held;
    // A message sent to three peers is shared, with one use counted for each: dropping this peer
    // takes UseCnt from 3 to 2 and keeps the message, and the last user frees it.
    if (--m->UseCnt <= 0) PrmDeallocMsg(m);
  }
  if (n->PrmSendWindowMsg != nullptr) {
    ++held;
    PrmMsg_t* w = n->PrmSendWindowMsg;
    // The window's PrmMsg points at this slot, so it is emptied before the message can be freed.
    n->PrmSendWindowMsg = nullptr;
    if (--w->UseCnt <= 0) PrmDeallocMsg(w);
  }
  cb->PrmSendWindow.Count = 0;
  cb->PrmSendWindow.NextTime = timeval{0, 0};
  PrmRemoveNodeFromWorkQ(cb);
  if (held != 0) prm_dbgf(1, "PrmDRCRemNode: %d messages of token 0x%x released.\n", held, cb->Node);
}

}  // namespace

extern "C" {

// Ends only management-domain mode: the other bits of PrmClusterMode stay set, and the base
// sockets are not closed here.
void PrmDRCReset(void) {
  resetTable(PrmDRCManagedNodes, PRM_DRC_MANAGED_AU);
  resetTable(PrmDRCServerNodes, PRM_DRC_SERVER_AU);
  PrmDRC = PrmDRCCb_t{};
  resetQueue();
  PrmCb.CbFn[1] = nullptr;
  PrmClusterMode &= ~PRM_DRC_MODE;
}

int PrmDRCInit(const char* serviceName, PrmCbFn_t callbackFn, int* readSock, int* icmpSock,
               PrmDRCNodeID_t* pNodeID, PrmDRCGetNodeTokenCB_t getTokenFn, PrmDRCUserToken_t clientToken,
               void* secContext, PrmDRCRefreshSecKeysCB_t refreshKeysFn, sec_key_t privateKey, int initFlags,
               PrmIPStatusCb_t ipStatusCb) {
  if (started()) {
    prm_dbgf(1, "PrmDrcInit returning Error: already in DRC mode\n");
    fail(EINVAL);
    return -1;
  }
  // The base is set up only if cluster mode has not done so already. In that case the existing
  // base is reused, the IPv6 socket flag is refused, and readSock and icmpSock are not written.
  if (PrmClusterMode == 0 || (PrmClusterMode & PRM_CLUSTER_MODE) == 0) {
    int rc = PrmBaseInit(serviceName, readSock, icmpSock, initFlags);
    // Only -9 and -10 reach the caller unchanged; other failures become -1.
    if (rc != 0) return rc == -9 || rc == -10 ? rc : -1;
  } else if (initFlags & PRM_INIT_USE_AF_INET6_SOCK) {
    fail(PRM_EIPV6DRC);
    return -1;
  }
  resetTable(PrmDRCManagedNodes, PRM_DRC_MANAGED_AU);
  resetTable(PrmDRCServerNodes, PRM_DRC_SERVER_AU);
  PrmDRC = PrmDRCCb_t{};
  resetQueue();
  static const char* const kNull[] = {"CallbackFn is NULL", "pNodeID is NULL", "GetTokenFn is NULL",
                                      "RefreshKeysFn NULL", "PrivateKey NULL"};
  // Must keep the order of kNull, because the loop below uses one index for both. The first null
  // argument in this order is the one reported.
  const bool missing[] = {callbackFn == nullptr, pNodeID == nullptr, getTokenFn == nullptr,
                          refreshKeysFn == nullptr, privateKey == nullptr};
  if (callbackFn != nullptr) PrmCb.CbFn[1] = callbackFn;
  if (pNodeID != nullptr) PrmCb.NodeID = *pNodeID;
  if (getTokenFn != nullptr) PrmDRC.GetTokenFn = getTokenFn;
  for (int i = 0; i < 5; ++i)
    if (missing[i]) {
      prm_dbgf(1, "PrmDrcInit returning Error: %s\n", kNull[i]);
      fail(EINVAL);
      return -1;
    }
  PrmCb.DRCInitFlags = 0;
  if (initFlags & PRM_INIT_ENABLE_SECERR_CB) PrmCb.DRCInitFlags |= PRM_DRC_SECERR_CB;
  if (initFlags & PRM_INIT_ENABLE_REVERSE_HB) PrmCb.DRCInitFlags |= PRM_DRC_REVERSE_HB;
  // Added to the flags already present, since the base may have been set up by an earlier call;
  // DRCInitFlags, by contrast, is rebuilt from zero.
  PrmCb.InitFlags |= initFlags & (PRM_INIT_ENABLE_EAGAIN | PRM_INIT_USE_AF_INET6_SOCK);
  if (initFlags & PRM_INIT_RR_IP_XMIT) {
    PrmCb.DRCInitFlags |= PRM_DRC_RR_IP;
    PrmDRC.IPStatusCb = ipStatusCb;
  }
  PrmDRC.SecRefreshKeysFn = refreshKeysFn;
  PrmDRC.SecContext = secContext;
  PrmDRC.SecPrivateKey = privateKey;
  PrmDRC.DRCNodeResyncLimit = 200;
  PrmDRC.DRCNodeResyncInterval = 5;
  PrmDRC.DRCRHBHbDelayCount = 2;
  PrmDRC.SecSessKeyExp = 86400;
  PrmDRC.SecSessKeyOverlap = 150;
  PrmDRC.DRCClientToken = clientToken;
  PrmHbTuningOverride();
  // Set last, so that functions testing the mode keep refusing until the callbacks, keys and
  // limits are in place.
  PrmClusterMode |= PRM_DRC_MODE;
  return 0;
}

// Returns 1 when the token has neither table bit; with both, the managed table wins. The index is
// not compared with the table size, so callers must do that before using it.
int PrmLookupDRCNodeToken(PrmDRCNodeToken_t token, PrmDRCNodeTable_t** ppTable, uint32_t* pIndex) {
  PrmDRCNodeTable_t* t;
  if (token & PRM_DRC_MANAGED_BIT) t = pPrmDRCManagedNodes;
  else if (token & PRM_DRC_SERVER_BIT) t = pPrmDRCServerNodes;
  else return 1;
  if (ppTable != nullptr) *ppTable = t;
  if (pIndex != nullptr) *pIndex = static_cast<uint32_t>(token & PRM_DRC_INDEX_MASK);
  return 0;
}

// Gives null for a mode not started, a token of neither table, an index beyond the table and an
// empty slot alike, so callers need just one test.
PrmDRCNodeCB_t* PrmGetDRCNodeCB(PrmDRCNodeToken_t token) {
  PrmDRCNodeTable_t* t = nullptr;
  uint32_t i = 0;
  if (!started() || PrmLookupDRCNodeToken(token, &t, &i) != 0 || i >= t->Size) return nullptr;
  return t->Nodes[i];
}

int PrmDRCAddNode(PrmDRCNodeToken_t token, PrmDRCNodeID_t* pNodeID, struct in6_addr* pIPAddr, int numAddrs,
                  PrmDRCSecPolicy_t secPolicy, sec_key_t publicKey) {
  if (!started()) {
    fail(PRM_ENOCLUSTERTYPE);
    return -1;
  }
  int policy = secPolicy;
  // The caller's policy must be valid even when the global policy replaces it just below.
  if (!PrmIsDRCToken(token) || pNodeID == nullptr || (policy != 1 && policy != 2 && policy != 4) ||
      numAddrs < 0 || (numAddrs > 0 && pIPAddr == nullptr)) {
    fail(EINVAL);
    return -1;
  }
  if (PrmDRC.SecGlobalPolicy != 0) policy = PrmDRC.SecGlobalPolicy;
  // Tested after the global policy is applied: a null key is accepted only if the policy that
  // finally counts is the disabled one.
  if (publicKey == nullptr && policy != PRM_SECPOLICY_DISABLED) {
    fail(EINVAL);
    return -1;
  }
  PrmDRCNodeToken_t found = 0;
  // PrmDRCRecvTrailer finds a peer by passing the sender's ID to this same function. If it gave
  // another token, packets from the new peer would not reach its block.
  if (PrmDRC.GetTokenFn == nullptr || PrmDRC.GetTokenFn(pNodeID, &found) != 0 || found != token) {
    fail(EINVAL);
    return -1;
  }
  PrmDRCNodeTable_t* t = nullptr;
  uint32_t idx = 0;
  PrmLookupDRCNodeToken(token, &t, &idx);
  if (idx < t->Size && t->Nodes[idx] != nullptr) {
    prm_dbgf(1, "PrmDRCAddNode returning error, Node Index(%d) is in use\n", static_cast<int>(idx));
    fail(EINVAL);
    return -1;
  }
  if (idx >= t->Size) {
    // Rounds up to a multiple of NodeAU that includes idx. With NodeAU 16, index 35 gives 51 / 16
    // * 16 = 48 slots and index 16 gives 32. The 64-bit sum keeps a large index from wrapping.
    uint64_t size = (static_cast<uint64_t>(idx) + t->NodeAU) / t->NodeAU * t->NodeAU;
    auto* nodes = static_cast<PrmDRCNodeCB_t**>(calloc(size, sizeof(PrmDRCNodeCB_t*)));
    if (nodes == nullptr) {
      fail(ENOMEM);
      return -1;
    }
    // The old array is freed only after the new one exists and is filled, so a failed allocation
    // leaves the table as it was. calloc makes the added slots null, which means unused.
    if (t->Nodes != nullptr) memcpy(nodes, t->Nodes, t->Size * sizeof(PrmDRCNodeCB_t*));
    free(t->Nodes);
    t->Nodes = nodes;
    t->Size = static_cast<uint32_t>(size);
  }
  auto* n = static_cast<PrmDRCNodeCB_t*>(calloc(1, sizeof(PrmDRCNodeCB_t)));
  if (n == nullptr) {
    prm_dbgf(1, "PrmDRCAddNode returning error, malloc for pNode fail\n");
    fail(ENOMEM);
    return -1;
  }
  PrmRefreshTime();
  n->Base.Node = token;
  InitQ(&n->Base.PrmPreTxQ);
  n->Base.PrmSendWindow.MaxCount = 1;
  // The window holds one message, in a slot inside this same block. The block must therefore stay
  // at its address; a byte copy would still point to the old slot.
  n->Base.PrmSendWindow.PrmMsg = &n->PrmSendWindowMsg;
  n->ID = *pNodeID;
  n->ProtocolVer = 1;
  // -1 means that no heartbeat address index is waiting to be returned to this peer.
  n->HbAckIPIndex = -1;
  n->DataHbIntervals = 0xFFFFFFFFu;
  n->NodeDownTS = PrmNowTime;
  n->SecPolicy = policy;
  prmsec_drc_init_security(n, policy, publicKey);
  // The block enters the table before its addresses are added, because PrmDRCAddIPAddr is given
  // only the token. A refused address is logged and the peer is still added.
  t->Nodes[idx] = n;
  t->Count++;
  for (int i = 0; i < numAddrs; ++i)
    if (PrmDRCAddIPAddr(token, &pIPAddr[i], nullptr) != 0)
      prm_dbgf(1, "PrmDRCAddNode: address %d of token 0x%x refused (%d).\n", i, token, PrmErrno);
  n->SessionState = PrmSessionRecovered;
  PrmGenSessionId(&n->SrcSessId);
  n->DstSessId.Complete = 0;
  if (PrmIsDRCServer(n)) {
    if (PrmCb.DRCInitFlags & PRM_DRC_REVERSE_HB) PrmDRCSetReason(n, PRM_DRCN_FORCE_SESS);
  } else {
    PrmStartHeartbeat(n);
    // The socket is shared by the peers, so its buffer is enlarged once, when the first managed
    // node is added. The flag is set even if setsockopt fails, so later additions do not try
    // again.
    if ((PrmDRC.DRCFlags & 0x1) == 0) {
      int size = static_cast<int>(PrmDRC.HbQ.MS_RcvBufSz < 32768 ? 32768 : PrmDRC.HbQ.MS_RcvBufSz);
      if (setsockopt(PrmCb.ReadSock, SOL_SOCKET, SO_RCVBUF, &size, sizeof size) != 0) {
        prm_dbgf(1, "PrmDRCAddNode: SO_RCVBUF %d failed, errno %d.\n", size, errno);
      } else {
        // The system may grant a size other than the one requested, so the real value is read back
        // for the debug line.
        int got = 0;
        socklen_t len = sizeof got;
        if (getsockopt(PrmCb.ReadSock, SOL_SOCKET, SO_RCVBUF, &got, &len) == 0)
          prm_dbgf(2, "PrmDRCAddNode: receive buffer %d bytes.\n", got);
      }
      PrmDRC.DRCFlags |= 0x1;
    }
  }
  PrmSendHeartbeat(n);
  return 0;
}

int PrmDRCRemNode(PrmDRCNodeToken_t token, PrmDRCNodeID_t* pNodeID) {
  PrmDRCNodeTable_t* t = nullptr;
  uint32_t idx = 0;
  if (!started() || pNodeID == nullptr || PrmLookupDRCNodeToken(token, &t, &idx) != 0 || idx >= t->Size ||
      t->Nodes[idx] == nullptr) {
    fail(EINVAL);
    return -1;
  }
  PrmDRCNodeCB_t* n = t->Nodes[idx];
  // Token and ID must both match the block, so a stale token whose slot now belongs to another
  // node cannot remove that node.
  if (n->Base.Node != token || n->ID != *pNodeID) {
    prm_dbgf(1, "PrmDRCRemNode: Token(0x%x) and Node(0x%x) mismatch\n", token, n->Base.Node);
    fail(EINVAL);
    return -1;
  }
  PrmStopHeartbeat(n);
  // Runs while the peer can still be found by its token. The slot is emptied next, and
  // PrmDRCNodeRemoved then gets a block that is out of the table but still allocated.
  PrmDRCNodeDown(n, 0);
  t->Nodes[idx] = nullptr;
  t->Count--;
  PrmDRCNodeRemoved(n);
  // Nothing may point at the block once it is freed: the heartbeat queue
  // (a server going down under reverse heartbeats is queued again), the
  // retry queue and the messages it holds go first.
  PrmStopHeartbeat(n);
  releaseHeld(n);
  freeBlock(n);
  return 0;
}

// Returns the number of peers present, not the number written. With three peers and max 2, two
// pointers are stored and 3 is returned, so a call with a null out gives the size needed. Servers
// come before managed nodes.
int PrmDRCAllNodes(PrmNodeCB_t** out, int max) {
  int n = 0;
  if (!started()) return 0;
  for (PrmDRCNodeTable_t* t : {pPrmDRCServerNodes, pPrmDRCManagedNodes})
    for (uint32_t i = 0; i < t->Size; ++i)
      if (t->Nodes[i] != nullptr) {
        if (n < max && out != nullptr) out[n] = &t->Nodes[i]->Base;
        ++n;
      }
  return n;
}

int PrmDRCGetRemoteToken(PrmDRCNodeToken_t token, PrmDRCUserToken_t* pClientToken) {
  if (!started() || pClientToken == nullptr) {
    fail(EINVAL);
    return -1;
  }
  // The value read from this block is the one PrmDRCRecvTrailer last stored from the peer's
  // trailer; a new block starts with 0.
  PrmDRCNodeCB_t* n = PrmGetDRCNodeCB(token);
  if (n == nullptr) {
    fail(EINVAL);
    return -1;
  }
  *pClientToken = n->ClientToken;
  return 0;
}

int PrmDRCCountNodes(int* pServers, int* pManaged) {
  if (pServers != nullptr) *pServers = static_cast<int>(PrmDRCServerNodes.Count);
  if (pManaged != nullptr) *pManaged = static_cast<int>(PrmDRCManagedNodes.Count);
  return 0;
}

// The caller must leave room for one more entry in msg_iov, and pTrailer must stay valid until the
// message is sent, because the new vector points to it. Returns 0 or PRM_EBADMSG.
int PrmDRCAddTrailer(PrmDRCNodeCB_t* pN, PrmDRCTrailer_t* pTrailer, struct msghdr* pMsg, int flags) {
  if (pMsg == nullptr || pMsg->msg_iovlen == 0 || pMsg->msg_iov == nullptr || pMsg->msg_iov[0].iov_base == nullptr) {
    fail(PRM_EBADMSG);
    return PRM_EBADMSG;
  }
  auto* hdr = static_cast<PrmHdr_t*>(pMsg->msg_iov[0].iov_base);
  // The mark set further down guards against adding a second trailer to a header that already has
  // one.
  if (IsPrmDRCExtendedMsg(hdr)) {
    prm_dbgf(1, "The msg is already DRC. Ignored.\n");
    fail(PRM_EBADMSG);
    return PRM_EBADMSG;
  }
  memset(pTrailer, 0, sizeof *pTrailer);
  // Heartbeats and their answers use version 2 even to a peer still recorded as version 1.
  // PrmDRCRecvTrailer takes ProtocolVer from what arrives, so these packets are how two nodes move
  // their data messages to version 2.
  int version = (flags & (PRM_DRCT_HB | PRM_DRCT_HBACK)) ? 2 : pN->ProtocolVer;
  if (version > 2) version = 2;
  PrmDRCTrailerV1_t* v1;
  size_t len;
  if (version == 1) {
    v1 = &pTrailer->V1;
    len = PRM_DRC_TRAILER_V1;
  } else {
    pTrailer->V2.DstNodeID = pN->ID;
    v1 = &pTrailer->V2.V1;
    len = PRM_DRC_TRAILER_V2;
  }
  v1->Version = static_cast<uint8_t>(version);
  v1->SrcNodeID = PrmCb.NodeID;
  uint16_t f = static_cast<uint16_t>(flags | PRM_DRCT_SEC);
  if (PrmCb.DRCInitFlags & PRM_DRC_REVERSE_HB) f |= PRM_DRCT_RHB;
  if (pN->Flags & PRM_DRCN_FORCE_MASK) f |= PRM_DRCT_WANTACK;
  v1->Flags = f;
  v1->SrcSessId = pN->SrcSessId;
  v1->DstSessId = pN->DstSessId;
  v1->SessionState = static_cast<uint8_t>(pN->SessionState);
  v1->ClientToken = PrmDRC.DRCClientToken;
  SetPrmDRCExtendedMsg(hdr);
  pMsg->msg_iov[pMsg->msg_iovlen] = iovec{pTrailer, len};
  pMsg->msg_iovlen++;
  // Length must include the trailer, because PrmDRCLocateTrailer works back from it to find where
  // the trailer begins.
  hdr->Length = static_cast<int16_t>(hdr->Length + static_cast<int16_t>(len));
  return 0;
}

// Finds the trailer at the end of the packet, skipping setBackAmount bytes that follow it. Returns
// 1 if it does not fit. A nonzero endianCompat means the header's Length is already in host order.
int PrmDRCLocateTrailer(struct msghdr* pMsg, PrmDRCMsgTrailer_t* pMsgTrailer, int endianCompat, int setBackAmount) {
  if (pMsg == nullptr || pMsg->msg_iovlen == 0 || setBackAmount < 0) return 1;
  size_t msglen = 0;
  // Adds up all vectors but the last; the rest of Length must lie in the last one. With Length 300
  // and 40 bytes before it, lastlen is 260, and the trailer ends at offset 260 - setBackAmount.
  for (size_t i = 0; i + 1 < pMsg->msg_iovlen; ++i) msglen += pMsg->msg_iov[i].iov_len;
  auto* hdr = static_cast<const PrmHdr_t*>(pMsg->msg_iov[0].iov_base);
  uint16_t raw = static_cast<uint16_t>(hdr->Length);
  // Read as signed, a Length of 0x8000 or more turns negative and fails the size check below.
  long length = static_cast<int16_t>(endianCompat ? raw : swap16(raw));
  long lastlen = length - static_cast<long>(msglen);
  const struct iovec& last = pMsg->msg_iov[pMsg->msg_iovlen - 1];
  // The bytes counted by Length must also lie inside the last vector.
  if (lastlen < setBackAmount + PRM_DRC_TRAILER_V1 || static_cast<size_t>(lastlen) > last.iov_len) return 1;
  auto* base = static_cast<unsigned char*>(last.iov_base);
  // The version 1 part forms the end of both layouts, so Version can be read before the full
  // trailer size is known.
  auto* v1 = reinterpret_cast<PrmDRCTrailerV1_t*>(base + lastlen - setBackAmount - PRM_DRC_TRAILER_V1);
  pMsgTrailer->pV1 = v1;
  pMsgTrailer->pV2 = nullptr;
  if (v1->Version >= 2) {
    if (lastlen < setBackAmount + PRM_DRC_TRAILER_V2) return 1;
    pMsgTrailer->pV2 = reinterpret_cast<PrmDRCTrailerV2_t*>(base + lastlen - setBackAmount - PRM_DRC_TRAILER_V2);
  }
  return 0;
}

// Swaps in place inside the packet buffer, so a second call would undo the first. Version is a
// single byte and can be tested before or after swapping.
void prmsec_byte_swap_drc_trailer(PrmDRCMsgTrailer_t* pT) {
  PrmDRCTrailerV1_t* v = pT->pV1;
  v->Flags = swap16(v->Flags);
  v->ClientToken = swap16(v->ClientToken);
  for (int i = 0; i < 2; ++i) {
    v->SrcSessId.Parts[i] = plat::swap32(v->SrcSessId.Parts[i]);
    v->DstSessId.Parts[i] = plat::swap32(v->DstSessId.Parts[i]);
  }
  v->SrcNodeID = plat::swap64(v->SrcNodeID);
  if (v->Version > 1 && pT->pV2 != nullptr) pT->pV2->DstNodeID = plat::swap64(pT->pV2->DstNodeID);
}

// ---- hooks of the send and receive paths ----

int PrmDRCXmitPrepare(PrmDRCNodeCB_t* pN, uint16_t msgType, PrmHdr_t* pHdr, PrmIPAddr_t* pAddr) {
  const uint16_t type = msgType & PRM_TYPE_MASK;
  const int hbFlag = msgType & (PRM_WANT_HB | PRM_WANT_HBACK);
  const bool retrans = (msgType & PRM_RETRANSMIT) != 0;
  pHdr->SrcNode = pHdr->DestNode = PRM_DRC_NODE;
  const bool answer = type == PRM_DATAACK || type == PRM_SYNACK || hbFlag == PRM_WANT_HBACK;
  // Only the first transmission starts the data timer; a retransmission leaves it as it is.
  if ((type == PRM_DATA || type == PRM_SYN) && !retrans) PrmDRCStartDataTimer(pN);
  pN->Flags |= answer ? PRM_DRCN_ANSSENT : PRM_DRCN_REQSENT;
  // Heartbeats do not occupy the send window, so its retry count is not used for them.
  const int retry = hbFlag ? 1 : pN->Base.PrmSendWindow.Retries;
  struct in6_addr ip;
  int index = 0;
  if (PrmDRCSelectIP(pN, &ip, &index, retry, answer ? 1 : 0, hbFlag) != 0) {
    prm_dbgf(1, "PrmXmit: PrmDRCSelectIP() failed.\n");
    return -1;
  }
  if (hbFlag == PRM_WANT_HB) {
    // SeqNbr1 = 1 marks SeqNbr2 as an address index. The peer returns that index in its answer,
    // and PrmDRCRecvTrailer then credits the address it names.
    pHdr->SeqNbr1 = 1;
    pHdr->SeqNbr2 = static_cast<uint16_t>(index);
  } else if (hbFlag == PRM_WANT_HBACK && pN->HbAckIPIndex >= 0) {
    pHdr->SeqNbr1 = 1;
    pHdr->SeqNbr2 = static_cast<uint16_t>(pN->HbAckIPIndex);
    // An index is returned once only; an answer sent before the next heartbeat arrives carries
    // none.
    pN->HbAckIPIndex = -1;
  }
  memset(pAddr, 0, sizeof *pAddr);
  if (PrmCb.InitFlags & PRM_INIT_USE_AF_INET6_SOCK) {
    pAddr->type = PRM_IPV6;
    pAddr->u.sin6.sin6_family = AF_INET6;
    pAddr->u.sin6.sin6_port = static_cast<in_port_t>(PrmCb.Port);
    pAddr->u.sin6.sin6_addr = ip;
  } else {
    pAddr->type = PRM_IPV4;
    pAddr->u.sin.sin_family = AF_INET;
    pAddr->u.sin.sin_port = static_cast<in_port_t>(PrmCb.Port);
    memcpy(&pAddr->u.sin.sin_addr, ip.s6_addr + 12, 4);
  }
  return 0;
}

PrmDRCNodeCB_t* PrmDRCRecvTrailer(struct msghdr* pMsg, PrmHdr_t* pHdr, int senderEndian, const void* from,
                                  int* pTrailerLen, int* pDrop, uint16_t* pFlags) {
  *pDrop = 0;
  *pFlags = 0;
  *pTrailerLen = 0;
  // The header's Length is expected in host order here, while the trailer is still in the sender's
  // order. Locating it reads only the one-byte Version, so the swap can follow.
  PrmDRCMsgTrailer_t t{};
  if (PrmDRCLocateTrailer(pMsg, &t, 1, 0) != 0) {
    fail(PRM_EBADMSG);
    return nullptr;
  }
  if (senderEndian != PrmHostEndian()) prmsec_byte_swap_drc_trailer(&t);
  PrmDRCTrailerV1_t* v1 = t.pV1;
  PrmDRCNodeID_t id = v1->SrcNodeID;
  PrmDRCNodeToken_t token = 0;
  PrmDRCNodeCB_t* n = nullptr;
  if (PrmDRC.GetTokenFn != nullptr && PrmDRC.GetTokenFn(&id, &token) == 0) n = PrmGetDRCNodeCB(token);
  // A version-2 trailer names its receiver: a packet meant for another node is refused.
  if (n == nullptr || n->ID != id || (t.pV2 != nullptr && t.pV2->DstNodeID != PrmCb.NodeID)) {
    fail(PRM_EBADMSG);
    return nullptr;
  }
  const uint16_t flags = v1->Flags;
  *pFlags = flags;
  *pTrailerLen = t.pV2 != nullptr ? PRM_DRC_TRAILER_V2 : PRM_DRC_TRAILER_V1;
  struct in6_addr src{};
  const auto* sa = static_cast<const struct sockaddr*>(from);
  if (sa->sa_family == AF_INET6) {
    src = static_cast<const struct sockaddr_in6*>(from)->sin6_addr;
  } else {
    // Builds the same mapped form that PrmDRCXmitPrepare reads, so an IPv4 sender can be stored as
    // an address to send to.
    src.s6_addr[10] = src.s6_addr[11] = 0xff;
    memcpy(src.s6_addr + 12, &static_cast<const struct sockaddr_in*>(from)->sin_addr, 4);
  }
  if (sa->sa_family == AF_INET || sa->sa_family == AF_INET6)
    (void)PrmDRCAddIP(token, &src, nullptr, 1, (flags & PRM_DRCT_HB) ? 1 : 0);
  // By now the source address has been passed on for recording, but the client token and session
  // state are untouched. PrmErrno tells this refusal from a bad trailer.
  if (n->Flags & PRM_DRCN_SUSPENDED) {
    prm_dbgf(2, "PrmRecvMsg: Dropping msg - node SUSPENDED.\n");
    fail(PRM_EDRCSUSPENDED);
    return nullptr;
  }
  n->ClientToken = v1->ClientToken;
  if (flags & PRM_DRCT_HBACK) {
    // The index comes from the packet, so it is checked against IPCount before it is used on
    // IPTable.
    if (pHdr->SeqNbr1 == 1 && pHdr->SeqNbr2 < n->IPCount) {
      n->IPTable[pHdr->SeqNbr2].HbAckd++;
      n->Flags |= PRM_DRCN_HBACKIP;
    } else {
      n->Flags &= ~PRM_DRCN_HBACKIP;
    }
  }
  // Kept until PrmDRCXmitPrepare builds the heartbeat answer; a heartbeat without an index clears
  // any older one.
  if (flags & PRM_DRCT_HB) n->HbAckIPIndex = pHdr->SeqNbr1 == 1 ? static_cast<int16_t>(pHdr->SeqNbr2) : -1;
  // Reports through pDrop while the block is still returned, so the caller must look at both
  // results.
  PrmCheckSessionState(n, v1, pDrop);
  // Versions above 2 are stored as 2 and version 0 as 1, the two layouts PrmDRCAddTrailer can
  // write.
  n->ProtocolVer = v1->Version < 2 ? 1 : 2;
  return n;
}

}  // extern "C"
