// The join protocol of the update group: every node votes on one
// configuration version (a group with quorum keeps its own unless a selector
// decides), then a node that holds the winner sends its whole configuration
// in pieces to the nodes that lack it. Failures go round as error messages
// and end the protocol rejected; the joiner keeps every node's error.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "errors/RMExceptions.h"
#include "RMFGTrace.h"
#include "registry/RMTree.h"
#include "RMVuInternal.h"

namespace RMF_NS {

namespace {

// Refused where the design only asserts: an internal error, which becomes
// this node's error message.
[[noreturn]] void refuse(unsigned line) {
  throw RMInternalError("RMVerUpdGbl::handleNPhaseJoin", line, __FILE__, rmvu::kMsgInternal);
}

}  // namespace

void RMVerUpdGbl::handleNPhaseJoin(const ha_gs_n_phase_notification_t* n, RMvuMsgHdr* pMsg, RMvuGrpState* pCur,
                                   RMvuGrpState* pProposed) {
  RMVerGblData& d = *pItsData;
  const ha_gs_proposal_t* p = n->gs_proposal;
  const uint32_t numMembers = p != nullptr ? rmvu::countOf(p->gs_current_providers) : 0;
  const uint32_t numJoiners = p != nullptr ? rmvu::countOf(p->gs_changing_providers) : 0;
  const uint32_t phase = p != nullptr ? p->gs_phase_info.gs_phase_number : 1;
  if (!d.bItsIsMember && p != nullptr && p->gs_current_providers != nullptr &&
      p->gs_current_providers->gs_providers != nullptr) {
    std::vector<int> providers;
    for (uint32_t i = 0; i < numMembers; ++i) providers.push_back(rmvu::nodeOf(p->gs_current_providers->gs_providers[i]));
    d.pItsQuorum->countQuorumProviders(providers.data(), uint32_t(providers.size()));
  }
  if (pMsg != nullptr && pMsg->reqCode == kRMvuReqError && d.itsJoinProtocolState != JOIN_PROTO_STATE_ERROR_ACCUM) {
    d.itsJoinProtocolState = JOIN_PROTO_STATE_ERROR_ACCUM;
    d.itsErrorProviders.clear();
  }

  auto select = [&](uint64_t proposed) {
    RMvuConfigInfo info{numMembers, uint32_t(d.itsOwnNodeNumber), d.itsOwnNodeId, d.itsLocalVersion, proposed};
    return d.itsJoinCfgSelector(this, &info);
  };

  try {
    switch (d.itsJoinProtocolState) {
      case JOIN_PROTO_STATE_BEGIN: {
        d.itsRecv.itsRecvdMsgProvider = rmvu::kNoInitiator;
        d.itsStartingState = d.bItsIsMember ? kelvo_gscl::GS_IAM_JOINED : kelvo_gscl::GS_IAM_IDLE;
        d.itsJoinProtocolState = JOIN_PROTO_STATE_VERSION_NEGOTIATION;
        const uint64_t proposed = pCur != nullptr ? pCur->version : 0;
        d.itsProposedState.version = proposed;
        if (pCur != nullptr && proposed == d.itsLocalVersion) {
          castVote(HA_GS_VOTE_APPROVE, nullptr, nullptr);
        } else if (d.itsJoinCfgSelector != nullptr) {
          if (pCur == nullptr || select(proposed) == RMVU_CFG_LOCAL) {
            d.itsProposedState.version = d.itsLocalVersion;
            voteWithVersion(HA_GS_VOTE_CONTINUE, d.itsLocalVersion);
          } else {
            castVote(HA_GS_VOTE_CONTINUE, nullptr, nullptr);
          }
        } else if (proposed > d.itsLocalVersion) {
          castVote(HA_GS_VOTE_CONTINUE, nullptr, nullptr);
        } else if (evalQuorum(int(numMembers)) >= 0 && (pCur != nullptr || !d.bItsIsMember)) {
          castVote(HA_GS_VOTE_CONTINUE, nullptr, nullptr);
        } else {
          // Without quorum this node offers its own version; so does a
          // member of a group that has no state value yet (its first join
          // ran in one phase), or nobody would propose one.
          d.itsProposedState.version = d.itsLocalVersion;
          voteWithVersion(HA_GS_VOTE_CONTINUE, d.itsLocalVersion);
        }
        break;
      }

      case JOIN_PROTO_STATE_VERSION_NEGOTIATION: {
        if (pProposed != nullptr) {
          if (phase > numMembers + numJoiners + 16) refuse(__LINE__);  // does not converge
          const uint64_t proposed = pProposed->version;
          d.itsProposedState.version = proposed;
          const bool member = d.itsStartingState == kelvo_gscl::GS_IAM_JOINED;
          if (proposed == d.itsLocalVersion) {
            castVote(HA_GS_VOTE_APPROVE, nullptr, nullptr);
          } else if (d.itsJoinCfgSelector != nullptr) {
            if (select(proposed) == RMVU_CFG_LOCAL) {
              voteWithVersion(HA_GS_VOTE_CONTINUE, d.itsLocalVersion);
            } else if (member) {
              // A member cannot give up the configuration it runs with.
              rmfg_trace::info(0x4B0, 0);
              RMRmcp* r = getRmcp();
              if (RMDaemon* daemon = r != nullptr ? r->getRMDaemon() : nullptr) daemon->stopExecution(1);
              _exit(1);
            } else {
              castVote(HA_GS_VOTE_CONTINUE, nullptr, nullptr);
            }
          } else if (proposed < d.itsLocalVersion) {
            if (evalQuorum(int(numMembers)) < 0)
              voteWithVersion(HA_GS_VOTE_CONTINUE, d.itsLocalVersion);
            else
              castVote(HA_GS_VOTE_CONTINUE, nullptr, nullptr);
          } else if (member && evalQuorum(int(numMembers)) >= 0) {
            voteWithVersion(HA_GS_VOTE_CONTINUE, d.itsLocalVersion);
          } else {
            castVote(HA_GS_VOTE_CONTINUE, nullptr, nullptr);
          }
          break;
        }
        // Nobody proposed another version: the last proposal won.
        d.itsJoinProtocolState = JOIN_PROTO_STATE_CONFIG_PROPAGATION;
        if (d.itsLocalVersion == d.itsProposedState.version) {
          free(d.pItsJoinConfigBlob);
          d.pItsJoinConfigBlob = nullptr;
          d.itsJoinConfigBlobLen = 0;
          void* blob = nullptr;
          unsigned int len = 0;
          bldChanges(nullptr, &blob, &len);
          d.pItsJoinConfigBlob = blob;
          d.itsJoinConfigBlobLen = len;
          if (blob == nullptr || len == 0) {
            castVote(HA_GS_VOTE_APPROVE, nullptr, nullptr);
            break;
          }
          const uint32_t flags =
              numMembers + numJoiners > 2 ? (kRMvuFirstPiece | kRMvuSmallFirstPiece) : kRMvuFirstPiece;
          RMvuBuildSendMsg(sender(), kRMvuReqData, d.pItsProtoMsg, flags, blob, len, nullptr);
          voteWithMessage(HA_GS_VOTE_CONTINUE, d.pItsProtoMsg);
        } else {
          castVote(HA_GS_VOTE_CONTINUE, nullptr, nullptr);
        }
        break;
      }

      case JOIN_PROTO_STATE_CONFIG_PROPAGATION: {
        const bool holder = d.itsLocalVersion == d.itsProposedState.version;
        if (pMsg == nullptr) {
          // Nothing was offered: a holder is done; a node that lacks the
          // configuration cannot catch up.
          if (holder) {
            castVote(HA_GS_VOTE_APPROVE, nullptr, nullptr);
            break;
          }
          refuse(__LINE__);
        }
        if (pMsg->reqCode != kRMvuReqData) refuse(__LINE__);
        if (int(pMsg->provider) == d.itsOwnNodeNumber && d.pItsJoinConfigBlob != nullptr) {
          RMvuBuildSendMsg(sender(), kRMvuReqData, d.pItsProtoMsg, 0, d.pItsJoinConfigBlob, d.itsJoinConfigBlobLen,
                           nullptr);
          if (d.pItsProtoMsg.msgU.pV2->length != 0)
            voteWithMessage(HA_GS_VOTE_CONTINUE, d.pItsProtoMsg);
          else
            castVote(HA_GS_VOTE_APPROVE, nullptr, nullptr);
          break;
        }
        if (holder) {
          castVote(HA_GS_VOTE_APPROVE, nullptr, nullptr);
          break;
        }
        const int r = RMvuAccumulateMsg(d.itsRecv, pMsg, pMsg->length);
        if (r < 0) refuse(__LINE__);
        if (r == 0) {
          castVote(HA_GS_VOTE_CONTINUE, nullptr, nullptr);
          break;
        }
        applyReceived();
        uint64_t applied = 0;
        getAppliedVersion(&applied);
        voteWithVersion(HA_GS_VOTE_APPROVE, applied);
        break;
      }

      case JOIN_PROTO_STATE_ERROR_ACCUM:
        errorRound(pMsg, false);
        break;

      default:
        refuse(__LINE__);
    }
  } catch (...) {
    joinErrorPath(pMsg);
  }
}

// Inside the catch block of a join phase.
void RMVerUpdGbl::joinErrorPath(const RMvuMsgHdr* pMsg) {
  RMVerGblData& d = *pItsData;
  // Failing that, nothing more can be said: the group's default vote rejects.
  voteError(d.itsJoinProtocolState == JOIN_PROTO_STATE_ERROR_ACCUM, d.itsRecv.itsRecvdMsgProvider,
            rmvu::localeOf(pMsg), [](RMVerGblData& g) { g.itsJoinProtocolState = JOIN_PROTO_STATE_ERROR_ACCUM; },
            0x4B1);
}

void RMVerUpdGbl::handleJoinApproved(const ha_gs_approved_notification_t* n, RMvuMsgHdr*, RMvuGrpState*,
                                     RMvuGrpState*) {
  RMVerGblData& d = *pItsData;
  const bool joiner = d.itsStartingState != kelvo_gscl::GS_IAM_JOINED;
  if (d.itsRecv.pItsRecvdMsgBlob != nullptr && !d.itsRecv.inProgress && d.itsApplyDone) {
    try {
      commitUpdates(d.itsRecv.pItsRecvdMsgBlob);
    } catch (...) {
      // The group approved what this node cannot keep: its configuration is
      // left as the commit left it, and the failure is recorded.
      rmfg_trace::info(0x4B2, 0);
    }
    getTree()->unmountTree();
    getCommittedVersion(&d.itsLocalVersion);
  }
  resetRecv();
  free(d.pItsJoinConfigBlob);
  d.pItsJoinConfigBlob = nullptr;
  d.itsJoinConfigBlobLen = 0;
  if (d.pItsProtoError != nullptr) cu_rel_error_1(d.pItsProtoError);
  d.pItsProtoError = nullptr;
  d.itsLocalRejection = 0;
  d.itsJoinProtocolState = JOIN_PROTO_STATE_BEGIN;
  d.itsErrorProviders.clear();
  if (joiner) {
    d.bItsIsMember = true;
    d.itsClientNotification = n->gs_notification_type;
    d.itsClientSummaryCode = n->gs_summary_code;
    d.itsClientRejection = 0;
    d.itsClientProtocolActive = 0;
  }
}

void RMVerUpdGbl::handleJoinRejected(const ha_gs_rejected_notification_t* n, RMvuMsgHdr*, RMvuGrpState*,
                                     RMvuGrpState*) {
  RMVerGblData& d = *pItsData;
  const bool joiner = d.itsStartingState != kelvo_gscl::GS_IAM_JOINED;
  if (d.itsRecv.pItsRecvdMsgBlob != nullptr) {
    uint64_t applied = 0;
    getAppliedVersion(&applied);
    if (applied != 0) {
      try {
        abortUpdates();
      } catch (...) {
      }
      getTree()->unmountTree();
    }
  }
  resetRecv();
  free(d.pItsJoinConfigBlob);
  d.pItsJoinConfigBlob = nullptr;
  d.itsJoinConfigBlobLen = 0;
  d.itsJoinProtocolState = JOIN_PROTO_STATE_BEGIN;
  d.itsErrorProviders.clear();
  endRejected(n, joiner);
}

}  // namespace RMF_NS
