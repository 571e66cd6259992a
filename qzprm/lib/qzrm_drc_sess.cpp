// Liveness and sessions of management-domain peers: session ids, the check
// of each received trailer, the up, down and removed events, the bounce
// limit, recovery and suspension.
#include <errno.h>
#include <string.h>

#include "qzrm_debug.h"
#include "qzrm_drc_sec.h"
#include "qzrm_drc.h"
#include "qzrm_errno.h"
#include "qzrm_proto_int.h"
#include "qzrm_queue.h"

namespace {

// Pre-incremented for each id, so ids made within the same second still differ in Parts[1].
uint32_t sessionCounter = 0;

bool started() { return (PrmClusterMode & PRM_DRC_MODE) != 0; }

void event(const PrmResult_t& r) {
  if (PrmCb.CbFn[1] != nullptr) PrmCb.CbFn[1](r);
}

bool localReverse() { return (PrmCb.DRCInitFlags & PRM_DRC_REVERSE_HB) != 0; }

// Returns the peer's control block, or null with PrmErrno set to EINVAL. The block must carry the
// very token asked for, so a token that leads to another node's block is refused too.
PrmDRCNodeCB_t* checked(PrmDRCNodeToken_t token, const char* who) {
  if (!started() || !PrmIsDRCToken(token)) {
    prm_dbgf(1, "%s: Not DRC Mode, token=0x%x\n", who, token);
    PrmErrno = EINVAL;
    return nullptr;
  }
  PrmDRCNodeCB_t* n = PrmGetDRCNodeCB(token);
  if (n == nullptr || n->Base.Node != token) {
    prm_dbgf(1, "%s: PrmGetNodeCB(token=0x%x) is NULL\n", who, token);
    PrmErrno = EINVAL;
    return nullptr;
  }
  return n;
}

}  // namespace

extern "C" {

void PrmGenSessionId(PrmDRCSessionId_t* pId) {
  struct timeval now;
  gettimeofday(&now, nullptr);
  pId->Parts[0] = static_cast<uint32_t>(now.tv_sec);
  pId->Parts[1] = ++sessionCounter;
}

void PrmDRCSetReason(PrmDRCNodeCB_t* n, uint32_t reason) {
  n->Flags |= reason;
  n->IPCheckCount = 0;
  PrmStartHeartbeat(n);
}

// Returns early when the reason isn't set, because PrmCheckSessionState calls this for each
// matching trailer and IPCheckCount must not restart every time. The count restarts only once no
// force reason is left, and not for a server.
void PrmDRCClearReason(PrmDRCNodeCB_t* n, uint32_t reason) {
  if ((n->Flags & reason) == 0) return;
  n->Flags &= ~reason;
  if ((n->Flags & PRM_DRCN_FORCE_MASK) == 0 && !PrmIsDRCServer(n)) n->IPCheckCount = 0;
}

// Decides from both ends' states and ids whether the packet counts. *pDrop is only ever set to 1
// here, so the caller must clear it beforehand.
void PrmCheckSessionState(PrmDRCNodeCB_t* n, const PrmDRCTrailerV1_t* t, int* pDrop) {
  // The ids are compared crosswise: the peer's source id is our destination id, and the reverse.
  const bool match = n->DstSessId.Complete == t->SrcSessId.Complete && n->SrcSessId.Complete == t->DstSessId.Complete;
  // A heartbeat that takes the node down gets no heartbeat back from PrmDRCNodeDown; other packets
  // do.
  const int downFlags = (t->Flags & PRM_DRCT_HB) ? 0 : 1;
  auto learn = [&] { n->DstSessId = t->SrcSessId; };
  auto up = [&] { PrmDRCNodeUp(n, t->ClientToken, t->Flags); };
  auto drop = [&] { *pDrop = 1; };
  prm_dbgf(3, "PrmCheckSessionState: token 0x%x state %d src %llx dst %llx; trailer state %d flags 0x%x src %llx dst %llx\n",
           n->Base.Node, static_cast<int>(n->SessionState), static_cast<unsigned long long>(n->SrcSessId.Complete),
           static_cast<unsigned long long>(n->DstSessId.Complete), t->SessionState, t->Flags,
           static_cast<unsigned long long>(t->SrcSessId.Complete), static_cast<unsigned long long>(t->DstSessId.Complete));
  // Must precede the switch, since PrmDRCNodeDown may set this reason again for a server.
  if (match) PrmDRCClearReason(n, PRM_DRCN_FORCE_SESS);
  switch (n->SessionState) {
    case PrmSessionRecovered:
      if (t->SessionState == PrmSessionUp) {
        if (match) {
          up();
        } else if (n->SrcSessId.Complete == t->DstSessId.Complete && n->DstSessId.Complete == 0) {
          // The peer already echoes our id while we hold none of its own (0), so its id can be
          // adopted and the session completed.
          learn();
          up();
        } else {
          drop();
          PrmSendHeartbeat(n);
        }
      } else if (t->SessionState == PrmSessionRecovered) {
        if (match) {
          up();
        } else {
          learn();
          // With this flag set, learning the id isn't enough: the node comes up only when a later
          // trailer matches. With our id A, a trailer of source B and destination 0 stores B and
          // is dropped; one of source B and destination A then matches.
          if (n->Flags & PRM_DRCN_NOHBDOWN) {
            drop();
            PrmSendHeartbeat(n);
          } else {
            up();
          }
        }
      } else {
        learn();
        drop();
      }
      break;
    case PrmSessionUp:
      if (t->SessionState == PrmSessionUp) {
        if (!match) {
          PrmDRCNodeDown(n, downFlags);
          drop();
        }
      } else if (t->SessionState == PrmSessionRecovered) {
        // One mismatch is tolerated: the known peer hasn't learned our id yet. If we hold A and B,
        // source B with destination 0 passes, while source B with destination C ends the session.
        if (!match && (n->DstSessId.Complete != t->SrcSessId.Complete || t->DstSessId.Complete != 0)) {
          PrmDRCNodeDown(n, downFlags);
          drop();
        }
      } else {
        PrmDRCNodeDown(n, downFlags);
        drop();
      }
      break;
    default:  // down
      if (t->SessionState == PrmSessionUp) {
        drop();
        PrmSendHeartbeat(n);
      } else {
        learn();
        drop();
      }
      break;
  }
}

// State, client token and server heartbeats are set even if the node is already flagged up; the up
// event goes out only on the change.
void PrmDRCNodeUp(PrmDRCNodeCB_t* n, PrmDRCUserToken_t clientToken, uint16_t trailerFlags) {
  n->SessionState = PrmSessionUp;
  n->ClientToken = clientToken;
  if (PrmIsDRCServer(n)) {
    if (localReverse()) PrmStartHeartbeat(n);
    else if (n->Flags & PRM_DRCN_HBQUEUED) PrmStopHeartbeat(n);
  }
  if (n->Flags & PRM_DRCN_UP) return;
  PrmResult_t r{n->Base.Node, 0, -4, PRM_EDRCNODEUP, 0, 0};
  // Reverse heartbeats need both ends: the peer's trailer flag and our own setting. The event
  // reports the result in Flags.
  if ((trailerFlags & PRM_DRCT_RHB) && localReverse()) {
    n->Flags |= PRM_DRCN_RHB;
    r.Flags = 0x1;
    if (PrmIsDRCServer(n)) PrmStartHeartbeat(n);
  }
  n->Flags |= PRM_DRCN_UP;
  n->Flags &= ~PRM_DRCN_NOHBDOWN;
  n->HbMissed = 0;
  PrmDRCCheckIPStatus(n, 1);
  event(r);
}

// Bit 0x1 of flags sends a heartbeat at the end, 0x2 selects the transmit-failure event code. Key
// release and that heartbeat happen even if the node wasn't up; the reset and the event don't.
void PrmDRCNodeDown(PrmDRCNodeCB_t* n, int flags) {
  PrmResult_t r{n->Base.Node, 0, -4, (flags & 0x2) ? PRM_EDRCDOWNONXMIT : PRM_EDRCNODEDOWN, 0, 0};
  prmsec_drc_release_sesskeys(n);  // signing restarts with the private key
  if (n->Flags & PRM_DRCN_UP) {
    if ((PrmCb.DRCInitFlags & PRM_DRC_RR_IP) && !PrmIsDRCServer(n))
      for (int i = 0; i < n->IPCount; ++i) PrmSetIPState(n, i, PRM_IP_DN);
    PrmSendWindow_t& w = n->Base.PrmSendWindow;
    // With an empty window, the first unpurged queued message is moved into it so the event can
    // name its handle. Purged ones ahead of it leave the queue.
    if (w.Count == 0 && n->PrmSendWindowMsg == nullptr) {
      PrmMsg_t* m = nullptr;
      while (DeqMsg(&m, &n->Base.PrmPreTxQ) == 0) {
        if (m != nullptr && !m->Purged) {
          n->PrmSendWindowMsg = m;
          w.Count = 1;
          break;
        }
      }
    }
    if (n->PrmSendWindowMsg != nullptr) {
      r.ApplHandle = n->PrmSendWindowMsg->ApplHandle;
      r.UseCnt = n->PrmSendWindowMsg->UseCnt;
    }
    n->Flags &= ~(PRM_DRCN_UP | PRM_DRCN_FORCE_MASK | PRM_DRCN_RHB);
    if (PrmIsDRCServer(n) && localReverse()) PrmDRCSetReason(n, PRM_DRCN_FORCE_SESS);
    n->SessionState = PrmSessionDown;
    // A fresh own id and a zero peer id keep trailers of the ended session from matching.
    PrmGenSessionId(&n->SrcSessId);
    n->DstSessId.Complete = 0;
    n->Base.State = NotInSync;
    n->Base.ConnNbr = 0;
    n->Base.SndNxt = n->Base.RcvNxt = n->Base.SndUna = n->Base.PresumedNxt = 0;
    PrmRefreshTime();
    // With a limit of 3, the fourth down is tested: if the previous test was less than
    // DRCNodeResyncInterval seconds ago, the event carries PRM_EDRCTOOOFTEN instead. The count
    // restarts either way.
    if (++n->NodeDownCount > PrmDRC.DRCNodeResyncLimit) {
      struct timeval start = PrmNowTime;
      start.tv_sec -= PrmDRC.DRCNodeResyncInterval;
      if (timercmp(&n->NodeDownTS, &start, >)) {
        r.Errno = PRM_EDRCTOOOFTEN;
        prm_dbgf(1, "PrmDRCNodeDown() Node=%d set reason to PRM_DRC_NODEDNRR\n", n->Base.Node);
      }
      n->NodeDownTS = PrmNowTime;
      n->NodeDownCount = 0;
    }
    // Raised after the reset, so the callback already finds the node down and PrmDRCNodeRecovered
    // would accept it.
    event(r);
  }
  if (flags & 0x1) PrmSendHeartbeat(n);
}

void PrmDRCNodeRemoved(PrmDRCNodeCB_t* n) { event(PrmResult_t{n->Base.Node, 0, -4, PRM_EDRCNODEREMOVED, 0, 0}); }

// PrmCheckSessionState drops packets and keeps the state while a node is down, so this call is
// what lets a new session begin.
int PrmDRCNodeRecovered(PrmDRCNodeToken_t token) {
  PrmDRCNodeCB_t* n = checked(token, "PrmDRCNodeRecovered");
  if (n == nullptr) return -1;
  if ((n->Flags & PRM_DRCN_UP) || n->SessionState != PrmSessionDown) {
    prm_dbgf(1,
             "PrmDRCNodeRecovered: Node Not Down(Flag=0x%x), or SessionState(%d) state is not PrmSessionDown\n",
             n->Flags, static_cast<int>(n->SessionState));
    PrmErrno = EINVAL;
    return -1;
  }
  n->SessionState = PrmSessionRecovered;
  PrmSendHeartbeat(n);
  return 0;
}

// Accepts only a recovered node that isn't up yet, and leaves its session state and ids alone.
int PrmDRCSuspendNode(PrmDRCNodeToken_t token) {
  PrmDRCNodeCB_t* n = checked(token, "PrmDRCSuspendNode");
  if (n == nullptr) return -1;
  if (n->SessionState != PrmSessionRecovered) {
    prm_dbgf(1, "PrmDRCSuspendNode: Node Not Recovered (SessionState=%d)\n", static_cast<int>(n->SessionState));
    PrmErrno = EINVAL;
    return -1;
  }
  PrmStopHeartbeat(n);
  n->Flags |= PRM_DRCN_SUSPENDED;
  return 0;
}

int PrmDRCUnsuspendNode(PrmDRCNodeToken_t token) {
  PrmDRCNodeCB_t* n = checked(token, "PrmDRCUnsuspendNode");
  if (n == nullptr) return -1;
  if (!(n->Flags & PRM_DRCN_SUSPENDED)) {
    prm_dbgf(1, "PrmDRCUnsuspendNode: node not suspended\n");
    PrmErrno = EINVAL;
    return -1;
  }
  n->Flags &= ~PRM_DRCN_SUSPENDED;
  if (!PrmIsDRCServer(n)) {
    PrmStartHeartbeat(n);
  } else {
    // A server gets running heartbeats only in reverse mode, but one is sent at once in either
    // case.
    if (localReverse()) PrmStartHeartbeat(n);
    PrmSendHeartbeat(n);
  }
  return 0;
}

}  // extern "C"
