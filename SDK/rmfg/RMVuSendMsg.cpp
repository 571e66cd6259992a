// The send-message protocol of the update group: the sender's data goes to
// every member in pieces, one per phase; every member applies it when it is
// complete and votes; approval commits everywhere, rejection aborts
// everywhere, and every failing member's error, tagged with its node, comes
// back to the sender as one composite error in the requester's locale.
//
// Data pieces are taken only from the protocol's proposer as group services
// names it: a piece whose header names another sender is refused.
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "errors/RMExceptions.h"
#include "RMFGTrace.h"
#include "registry/RMTree.h"
#include "RMVuInternal.h"
#include "os_platform.h"

namespace RMF_NS {

namespace {

// Thrown inside a phase, this is caught by handleNPhaseSendMsg and becomes this node's error vote.
[[noreturn]] void refuse(const char* routine, unsigned line) {
  throw RMInternalError(routine, line, __FILE__, rmvu::kMsgInternal);
}

}  // namespace

// A data piece must come from the proposer: its node number, and its node
// id where this node knows the proposer's id.
static bool fromProposer(RMVerUpdGbl* g, const RMvuMsgHdr* pMsg, int proposer) {
  // The test for a negative proposer is needed by itself: -1 stands for a notification without a
  // proposal, and a provider field of 0xFFFFFFFF would convert to the same -1.
  if (pMsg == nullptr || proposer < 0 || int(pMsg->provider) != proposer) return false;
  const uint64_t id = rmvu::lookupId(g, proposer);
  return id == 0 || pMsg->nodeId == id;
}

// Starts a protocol and returns without waiting for its end. The result is 0 when it was submitted
// and -1 when one is already active or collided, so the caller may try again; other failures
// throw. pData must stay valid until an n-phase protocol ends, because later pieces are cut from
// it.
int RMVerUpdGbl::startMessage(uint32_t reqCode, const void* pData, uint32_t length, const char* pLocale,
                              bool onePhase) {
  RMVerUpdLock lock(this);
  RMVerGblData& d = *pItsData;
  const char* routine = onePhase ? "RMVerUpdGbl::broadcastMessage" : "RMVerUpdGbl::sendMessage";
  // The code travels in 16 bits, so 0x10002 would arrive as 2. The error code is reserved:
  // receivers take such a message as a failure report and switch to error accumulation.
  if (reqCode == kRMvuReqError || reqCode > 0xFFFF)
    throw RMOperError(routine, __LINE__, __FILE__, "GSProvider::send_message", EINVAL);
  if (d.itsClientProtocolActive != 0) return -1;
  if (onePhase)
    RMvuBuildSinglePiece(sender(), uint16_t(reqCode), d.itsSendMsg, pData, length, pLocale);
  else
    RMvuBuildSendMsg(sender(), uint16_t(reqCode), d.itsSendMsg, kRMvuFirstPiece, pData, length, pLocale);
  // Just the pointer is kept. handleNPhaseSendMsg builds the following pieces from it as the
  // phases go by.
  d.pItsSendMsgBlob = pData;
  d.itsSendMsgBlobLen = length;
  ha_gs_provider_message_t m{};
  m.gs_length = int(d.itsSendMsg.msgU.pV2->length);
  m.gs_message = reinterpret_cast<char*>(d.itsSendMsg.msgU.pV2);
  // Set before the call, so that a result which arrives early is not overwritten by a late 1. A
  // refused start takes it back, or every later send would return -1.
  d.itsClientProtocolActive = 1;
  ha_gs_rc_t rc = send_message(m, onePhase ? HA_GS_1_PHASE : HA_GS_N_PHASE, 0);
  if (rc != HA_GS_OK) {
    d.itsClientProtocolActive = 0;
    if (rc == HA_GS_COLLIDE) return -1;
    throw RMOperError(routine, __LINE__, __FILE__, "GSProvider::send_message", rc);
  }
  return 0;
}

int RMVerUpdGbl::sendMessage(uint32_t reqCode, const void* pData, uint32_t length, const char* pLocale) {
  return startMessage(reqCode, pData, length, pLocale, false);
}

int RMVerUpdGbl::broadcastMessage(uint32_t reqCode, const void* pData, uint32_t length, const char* pLocale) {
  return startMessage(reqCode, pData, length, pLocale, true);
}

// Repeats the send until the group approves, an error comes back or quorum is lost. The recorded
// updates are cleared on approval or when there is nothing to send; after a throw they remain, and
// the caller has to clear them.
void RMVerUpdGbl::doUpdates(char* pLocale) {
  RMVerUpdLock lock(this);
  if (pItsData->bItsLocalOnly) {
    RMVerUpd::doUpdates(nullptr);
    return;
  }
  while (evalQuorum(-1) > 0) {
    void* buffer = nullptr;
    unsigned int length = 0;
    // Fetched again in each turn. The buffer of the previous turn is no longer in use, because a
    // started protocol is waited for before the loop goes round.
    getUpdates(&buffer, &length);
    if (length == 0) {
      clearUpdates();
      return;
    }
    // Another protocol is in the way: wait 100000 microseconds, a tenth of a second, and check
    // quorum again before the next attempt.
    if (sendMessage(kRMvuReqData, buffer, length, pLocale) != 0) {
      __wrap_usleep(100000);
      continue;
    }
    waitForProtocolComplete();
    ha_gs_notification_type_t type{};
    ha_gs_summary_code_t summary{};
    uint32_t rejection = 0;
    cu_error_t* err = nullptr;
    if (getProtocolResults(&type, &summary, &rejection, &err) == 0 && type == HA_GS_APPROVED_NOTIFICATION) {
      if (err != nullptr) cu_rel_error_1(err);
      clearUpdates();
      return;
    }
    // A rejection that carries an error is final and goes to the caller. One without an error is
    // tried again after the pause.
    if (err != nullptr) throw CErrorException(err);
    __wrap_usleep(100000);
  }
  throw RMInternalError("RMVerUpdGbl::doUpdates", __LINE__, __FILE__, rmvu::kMsgNoQuorum);
}

// Runs once per phase on every member and answers each with a vote. Pieces are gathered until the
// message is whole, then it is applied. Whatever throws on the way is turned into an error vote,
// so that the group learns of the failure.
void RMVerUpdGbl::handleNPhaseSendMsg(const ha_gs_n_phase_notification_t* n, RMvuMsgHdr* pMsg, RMvuGrpState*,
                                      RMvuGrpState*) {
  RMVerGblData& d = *pItsData;
  const ha_gs_proposal_t* p = n->gs_proposal;
  const int phase = p != nullptr ? p->gs_phase_info.gs_phase_number : 1;
  const int proposer = p != nullptr ? rmvu::nodeOf(p->gs_proposed_by) : -1;
  // Kept for sendErrorPath, which gets no notification and has to name the initiator.
  d.itsProposer = proposer;
  // An error message from any node moves this one to error accumulation too. The provider list is
  // emptied on this first switch only, since later rounds add to it.
  if (pMsg != nullptr && pMsg->reqCode == kRMvuReqError && d.itsSendMsgProtocolState != SENDMSG_PROTO_STATE_ERROR_ACCUM) {
    d.itsSendMsgProtocolState = SENDMSG_PROTO_STATE_ERROR_ACCUM;
    d.itsErrorProviders.clear();
  }
  try {
    switch (d.itsSendMsgProtocolState) {
      case SENDMSG_PROTO_STATE_BEGIN: {
        bool ready = false;
        if (pMsg != nullptr) {
          if (!fromProposer(this, pMsg, proposer)) refuse("RMVerUpdGbl::handleNPhaseSendMsg", __LINE__);
          const int r = RMvuAccumulateMsg(d.itsRecv, pMsg, pMsg->length);
          if (r < 0) refuse("RMVerUpdGbl::handleNPhaseSendMsg", __LINE__);
          ready = r == 1;
        } else {
          // Only a phase after the first may come without a piece, once the
          // data is complete.
          ready = phase > 1 && d.itsRecv.pItsRecvdMsgBlob != nullptr && !d.itsRecv.inProgress;
          if (!ready) refuse("RMVerUpdGbl::handleNPhaseSendMsg", __LINE__);
        }
        if (ready) {
          const uint16_t reqCode = d.itsRecv.itsRecvdMsgReqCode;
          if (reqCode == kRMvuReqData) {
            uint64_t applied = 0;
            // The flag keeps a further phase from applying the same data twice. The approving vote
            // carries the version that resulted.
            if (!d.itsApplyDone) applyReceived();
            getAppliedVersion(&applied);
            voteWithVersion(HA_GS_VOTE_APPROVE, applied);
          } else if (d.itsApplyDone) {
            castVote(HA_GS_VOTE_APPROVE, nullptr, nullptr);
          } else if (applyMessage(phase, reqCode, proposer, d.itsRecv.pItsRecvdMsgBlob, d.itsRecv.itsRecvdMsgLength) ==
                     0) {
            d.itsApplyDone = 1;
            castVote(HA_GS_VOTE_APPROVE, nullptr, nullptr);
          } else {
            // A non-zero result means that the message is not finished: the flag stays clear, and
            // a following phase without a piece calls applyMessage again with its higher phase
            // number.
            castVote(HA_GS_VOTE_CONTINUE, nullptr, nullptr);
          }
        } else if (int(pMsg->provider) == d.itsOwnNodeNumber && d.pItsSendMsgBlob != nullptr) {
          // Only the sender gets here: it has seen its own piece go round and offers the next one.
          // Flags of 0 make the builder continue after the previous piece, while the other members
          // vote to continue without a message.
          RMvuBuildSendMsg(sender(), pMsg->reqCode, d.itsSendMsg, 0, d.pItsSendMsgBlob, d.itsSendMsgBlobLen,
                           rmvu::localeOf(pMsg));
          // A length of 0 says that all data has been sent, which contradicts the accumulation
          // that still waits for more.
          if (d.itsSendMsg.msgU.pV2->length == 0) refuse("RMVerUpdGbl::handleNPhaseSendMsg", __LINE__);
          voteWithMessage(HA_GS_VOTE_CONTINUE, d.itsSendMsg);
        } else {
          castVote(HA_GS_VOTE_CONTINUE, nullptr, nullptr);
        }
        break;
      }

      case SENDMSG_PROTO_STATE_ERROR_ACCUM:
        errorRound(pMsg, true);
        break;

      default:
        refuse("RMVerUpdGbl::handleNPhaseSendMsg", __LINE__);
    }
  } catch (...) {
    sendErrorPath(pMsg);
  }
}

// Inside the catch block of a send-message phase.
void RMVerUpdGbl::sendErrorPath(const RMvuMsgHdr* pMsg) {
  RMVerGblData& d = *pItsData;
  const char* locale = rmvu::localeOf(pMsg);
  // A phase without a message has no locale of its own, so the one stored with the first piece is
  // used.
  if (locale == nullptr && d.itsRecv.itsRecvdLCMessage[0] != '\0') locale = d.itsRecv.itsRecvdLCMessage;
  // Nine zeroed bytes and a copy of at most eight leave a terminator even when the source field is
  // full.
  char lc[9] = {};
  if (locale != nullptr) strncpy(lc, locale, 8);
  const int proposer = d.itsProposer;
  voteError(d.itsSendMsgProtocolState == SENDMSG_PROTO_STATE_ERROR_ACCUM,
            proposer >= 0 ? uint32_t(proposer) : rmvu::kNoInitiator, locale != nullptr ? lc : nullptr,
            [](RMVerGblData& g) { g.itsSendMsgProtocolState = SENDMSG_PROTO_STATE_ERROR_ACCUM; }, 0x4B3);
}

// Commits what the phases applied, then returns the protocol to its starting state. A one-phase
// protocol had no earlier phase, so its data is received and applied here first.
void RMVerUpdGbl::handleSendMsgApproved(const ha_gs_approved_notification_t* n, RMvuMsgHdr* pMsg, RMvuGrpState*,
                                        RMvuGrpState*) {
  RMVerGblData& d = *pItsData;
  const ha_gs_proposal_t* p = n->gs_proposal;
  const int proposer = p != nullptr ? rmvu::nodeOf(p->gs_proposed_by) : -1;
  // The data of a one-phase protocol comes with the approval. An n-phase
  // approval shows the last piece again: the whole it belongs to was
  // received (and applied) already and must not be replaced.
  if (pMsg != nullptr && pMsg->reqCode != kRMvuReqError && d.itsRecv.pItsRecvdMsgBlob == nullptr) {
    if (fromProposer(this, pMsg, proposer)) {
      if (RMvuAccumulateMsg(d.itsRecv, pMsg, pMsg->length) < 0) rmfg_trace::info(0x4B4, 0);
    } else {
      // The protocol is over and there is no vote left to cast, so a refused piece is just traced.
      // No data is then held and the commit below is skipped.
      rmfg_trace::info(0x4B4, 0);
    }
  }
  if (d.itsRecv.pItsRecvdMsgBlob != nullptr && !d.itsRecv.inProgress) {
    const uint16_t reqCode = d.itsRecv.itsRecvdMsgReqCode;
    try {
      if (reqCode == kRMvuReqData) {
        if (!d.itsApplyDone) applyReceived();
        try {
          commitUpdates(d.itsRecv.pItsRecvdMsgBlob);
        } catch (...) {
          // The tree is unmounted whether the commit works or not. The local version is read
          // afterwards, and only when the commit succeeded.
          getTree()->unmountTree();
          throw;
        }
        getTree()->unmountTree();
        getCommittedVersion(&d.itsLocalVersion);
      } else {
        // For other request codes a one-phase message comes straight here, without a call of
        // applyMessage.
        commitMessage(reqCode, proposer, d.itsRecv.pItsRecvdMsgBlob, d.itsRecv.itsRecvdMsgLength);
      }
    } catch (...) {
      // The group's approval cannot be taken back, so the failure stays local and the reset below
      // still runs.
      rmfg_trace::info(0x4B5, 0);
    }
  }
  resetRecv();
  if (d.pItsProtoError != nullptr) cu_rel_error_1(d.pItsProtoError);
  d.pItsProtoError = nullptr;
  d.itsLocalRejection = 0;
  d.itsSendMsgProtocolState = SENDMSG_PROTO_STATE_BEGIN;
  d.itsErrorProviders.clear();
  // Only the proposing node has a client to answer. The active flag is cleared last, after the
  // results are stored, since it is what lets startMessage begin a new protocol.
  if (proposer >= 0 && proposer == d.itsOwnNodeNumber) {
    d.pItsSendMsgBlob = nullptr;
    d.itsSendMsgBlobLen = 0;
    d.itsClientNotification = n->gs_notification_type;
    d.itsClientSummaryCode = n->gs_summary_code;
    d.itsClientRejection = 0;
    d.itsClientProtocolActive = 0;
  }
}

void RMVerUpdGbl::handleSendMsgRejected(const ha_gs_rejected_notification_t* n, RMvuMsgHdr*, RMvuGrpState*,
                                        RMvuGrpState*) {
  RMVerGblData& d = *pItsData;
  const ha_gs_proposal_t* p = n->gs_proposal;
  const int proposer = p != nullptr ? rmvu::nodeOf(p->gs_proposed_by) : -1;
  if (d.itsRecv.pItsRecvdMsgBlob != nullptr) {
    const uint16_t reqCode = d.itsRecv.itsRecvdMsgReqCode;
    try {
      if (reqCode == kRMvuReqData) {
        uint64_t applied = 0;
        getAppliedVersion(&applied);
        // There is something to undo only when this node got as far as applying; a rejection can
        // arrive while pieces are still missing.
        if (applied != 0 && d.itsApplyDone) {
          try {
            abortUpdates();
          } catch (...) {
            getTree()->unmountTree();  // a failed abort still ends the apply's mount
            throw;
          }
          getTree()->unmountTree();
        }
      } else {
        // Passes the bytes received so far, not the announced total, because the message may be
        // incomplete: 1000 of 2500 bytes are reported as 1000.
        abortMessage(reqCode, proposer, d.itsRecv.pItsRecvdMsgBlob, d.itsRecv.itsRecvdBytes);
      }
    } catch (...) {
    }
  }
  resetRecv();
  d.itsSendMsgProtocolState = SENDMSG_PROTO_STATE_BEGIN;
  d.itsErrorProviders.clear();
  const bool client = proposer >= 0 && proposer == d.itsOwnNodeNumber;
  if (client) {
    d.pItsSendMsgBlob = nullptr;
    d.itsSendMsgBlobLen = 0;
  }
  // The second argument tells whether this node proposed the message and so has a client waiting
  // for the result.
  endRejected(n, client);
}

// The base class records the call and does nothing else.
int RMVerUpdGbl::applyMessage(int phase, uint32_t reqCode, int, void*, uint32_t length) {
  int32_t words[3] = {phase, int32_t(reqCode), int32_t(length)};
  rmfg_trace::info(0x4B6, 1, static_cast<const void*>(words), unsigned(sizeof words));
  // 0 counts as applied, so a request code that a derived class does not handle is approved at
  // once.
  return 0;
}

void RMVerUpdGbl::commitMessage(uint32_t reqCode, int, void*, uint32_t length) {
  int32_t words[2] = {int32_t(reqCode), int32_t(length)};
  rmfg_trace::info(0x4B7, 1, static_cast<const void*>(words), unsigned(sizeof words));
}

void RMVerUpdGbl::abortMessage(uint32_t reqCode, int, void*, uint32_t length) {
  int32_t words[2] = {int32_t(reqCode), int32_t(length)};
  rmfg_trace::info(0x4B8, 1, static_cast<const void*>(words), unsigned(sizeof words));
}

}  // namespace RMF_NS
