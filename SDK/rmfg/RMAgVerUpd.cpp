// RMAgVerUpd: sending aggregate commands, applying them on every member,
// and the classes' reactions to membership changes.
#include "RMAgVerUpd.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <exception>
#include <vector>

#include "RMAgRcp.h"
#include "registry/RMClassDef.h"
#include "errors/RMErrors.h"
#include "errors/RMExceptions.h"
#include "RMFGTrace.h"
#include "qz_cu_api.h"
#include "qz_cu_rsrc.h"

namespace RMF_NS {

namespace {

constexpr uint32_t kErrClass = 0x18031;
constexpr uint32_t kErrOnline = 0x1802d, kErrOffline = 0x1802e, kErrReset = 0x1802f;
constexpr uint32_t kMsgConsOnline = 59;  // 2645-058
// In microseconds, so 0.1 second between two attempts to send.
constexpr useconds_t kRetryDelay = 100000;

// Copies the bytes instead of casting the pointer, so no object is read through an unrelated type.
// It reads sizeof c bytes, so the source handle must be at least that long.
ct_resource_handle_t ct(const qz_resource_handle_t* h) {
  ct_resource_handle_t c;
  memcpy(&c, h, sizeof c);
  return c;
}

}  // namespace

RMAgVerUpd::RMAgVerUpd(RMVuObject* pObjects, uint32_t numObjects, RMRmcpGbl* pRmcp, const char* pClusterName,
                       RMController* pController, const char* pProviderName, uint32_t peerCount,
                       const char* pSubName)
    : RMVerUpdGbl(pObjects, numObjects, pRmcp, pClusterName, pController, pProviderName, peerCount, pSubName, 0) {}

#if RMF_VERSION >= 2
RMAgVerUpd::RMAgVerUpd(RMVuObject* pObjects, uint32_t numObjects, RMRmcpGbl* pRmcp, const char* pClusterName,
                       RMController* pController, const char* pProviderName, uint32_t peerCount,
                       const char* pSubName, uint32_t flags)
    : RMVerUpdGbl(pObjects, numObjects, pRmcp, pClusterName, pController, pProviderName, peerCount, pSubName,
                  flags) {}

RMAgVerUpd::RMAgVerUpd(RMVuObject* pObjects, uint32_t numObjects, RMRmcpGbl* pRmcp, const char* pClusterName,
                       RMController* pController, const char* pProviderName, uint32_t peerCount,
                       const char* pSubName, uint32_t flags, RMSelectJoinCfg_t pSelector, uint32_t joinDelay)
    : RMVerUpdGbl(pObjects, numObjects, pRmcp, pClusterName, pController, pProviderName, peerCount, pSubName, flags,
                  pSelector, joinDelay) {}

#endif

RMAgVerUpd::~RMAgVerUpd() = default;

// ---- sending ------------------------------------------------------------------------

// A node of an "IW" cluster has no group: it is the only member and runs
// the command's phases itself.
void RMAgVerUpd::runLocally(CmdMsg* pCmd, uint32_t length, cu_error_t** ppError) {
  int self = getGblData()->itsOwnNodeNumber;
  try {
    // Stands in for the group's voting: a nonzero result asks for the next phase. An online that
    // needs two phases returns 1 in phase 1 and 0 in phase 2, and is then committed. At phase 16
    // the loop ends whatever the result.
    int phase = 1;
    while (applyMessage(phase, RMAG_CMD_REQCODE, self, pCmd, length) != 0 && phase < kMaxLocalPhases) ++phase;
    commitMessage(RMAG_CMD_REQCODE, self, pCmd, length);
  } catch (std::exception& e) {
    // A second exception from the abort is swallowed, so the caller gets the one that stopped the
    // command.
    try {
      abortMessage(RMAG_CMD_REQCODE, self, pCmd, length);
    } catch (std::exception&) {
    }
    *ppError = kelvo_rmf::RMMapExceptionToError(e);
  }
}

// Takes ownership of pCmd, which must come from malloc because it is released with free. The local
// guard releases it on every way out: the local run, a thrown error and normal completion.
void RMAgVerUpd::sendBuilt(CmdMsg* pCmd, uint32_t length, cu_error_t** ppError) {
  struct Free {
    CmdMsg* p;
    ~Free() { free(p); }
  } owned{pCmd};
  if (getGblData()->bItsLocalOnly) return runLocally(pCmd, length, ppError);
  // -1: another node's protocol runs; tried again a bounded number of times.
  uint32_t tries = 0;
  while (sendMessage(RMAG_CMD_REQCODE, pCmd, length, nullptr) != 0) {
    // The 50th refusal throws without another sleep, so a command waits at most 49 times 0.1
    // second, about 4.9 seconds, before it fails with EBUSY.
    if (++tries >= kMaxSendRetries)
      throw kelvo_rmf::RMOperError("RMAgVerUpd::sendCmd", __LINE__, __FILE__, "GSProvider::send_message", EBUSY);
    usleep(kRetryDelay);
  }
  // The results belong to a finished protocol, so this wait has to come before they are read. Of
  // what is read, only *ppError reaches the caller.
  waitForProtocolComplete();
  ha_gs_notification_type_t type;
  ha_gs_summary_code_t summary;
  uint32_t rejection = 0;
  getProtocolResults(&type, &summary, &rejection, ppError);
}

void RMAgVerUpd::sendCmd(uint32_t op, const qz_resource_handle_t* pTarget, cu_error_t** ppError) {
  *ppError = nullptr;
  uint32_t length = 0;
  const qz_resource_handle_t* targets[1] = {pTarget};
  CmdMsg* cmd = RMAgBuildCmd(op, 1, targets, nullptr, nullptr, &length);
  sendBuilt(cmd, length, ppError);
}

void RMAgVerUpd::sendCmd(uint32_t op, const qz_resource_handle_t* pTarget, uint32_t count, qz_value_t* pSupporters,
                         cu_error_t** ppError) {
  *ppError = nullptr;
  try {
    std::vector<const qz_resource_handle_t*> sup;
    // A null array gives an empty list whatever count says, so n becomes 0 and the command carries
    // no supporters.
    for (uint32_t i = 0; pSupporters != nullptr && i < count; ++i) sup.push_back(pSupporters[i].ptr_rsrc_handle);
    uint32_t n = uint32_t(sup.size());
    uint32_t length = 0;
    const qz_resource_handle_t* targets[1] = {pTarget};
    // With a single target, the address of n serves as the array of supporter counts.
    CmdMsg* cmd = RMAgBuildCmd(op, 1, targets, &n, sup.empty() ? nullptr : sup.data(), &length);
    sendBuilt(cmd, length, ppError);
  } catch (std::exception& e) {
    // An error may already have been stored before the exception came. It is released first, or
    // overwriting the pointer would leak it.
    if (*ppError != nullptr) cu_rel_error_1(*ppError);
    *ppError = kelvo_rmf::RMMapExceptionToError(e);
  }
}

void RMAgVerUpd::sendCmd(uint32_t op, uint32_t numTargets, qz_value_t* pTargets, qz_value_t* pCounts,
                         qz_value_t* pSupporters, cu_error_t** ppError) {
  *ppError = nullptr;
  try {
    std::vector<const qz_resource_handle_t*> targets;
    std::vector<uint32_t> counts;
    std::vector<const qz_resource_handle_t*> sup;
    for (uint32_t i = 0; i < numTargets; ++i) {
      targets.push_back(pTargets[i].ptr_rsrc_handle);
      uint32_t c = pCounts != nullptr ? pCounts[i].val_uint32 : 0;
      counts.push_back(c);
    }
    // pSupporters is one flat array in target order. With counts 2 and 1, total is 3: entries 0
    // and 1 belong to target 0, entry 2 to target 1. The sum is 64 bits wide so that large 32-bit
    // counts cannot wrap it.
    uint64_t total = 0;
    for (uint32_t c : counts) total += c;
    for (uint64_t k = 0; pSupporters != nullptr && k < total; ++k) sup.push_back(pSupporters[k].ptr_rsrc_handle);
    // Without a supporter array the counts must be 0 too, or the command would announce handles
    // that it does not carry.
    if (pSupporters == nullptr) std::fill(counts.begin(), counts.end(), 0u);
    uint32_t length = 0;
    CmdMsg* cmd = RMAgBuildCmd(op, numTargets, targets.data(), counts.data(), sup.empty() ? nullptr : sup.data(),
                               &length);
    sendBuilt(cmd, length, ppError);
  } catch (std::exception& e) {
    if (*ppError != nullptr) cu_rel_error_1(*ppError);
    *ppError = kelvo_rmf::RMMapExceptionToError(e);
  }
}

void RMAgVerUpd::agSendCmd(uint32_t op, uint32_t numTargets, qz_value_t* pTargets, qz_value_t* pCounts,
                           qz_value_t* pSupporters, uint32_t numSupporters, cu_error_t** ppError) {
  // This form has no handler of its own, so exceptions from building or sending reach the caller
  // of agSendCmd; the other two forms turn them into *ppError.
  if (numTargets == 1 && pCounts == nullptr && numSupporters == 0)
    return sendCmd(op, pTargets[0].ptr_rsrc_handle, ppError);
  if (numTargets == 1 && pCounts == nullptr)
    return sendCmd(op, pTargets[0].ptr_rsrc_handle, numSupporters, pSupporters, ppError);
  // numSupporters is not passed on here: the number of supporters read is the sum of pCounts.
  sendCmd(op, numTargets, pTargets, pCounts, pSupporters, ppError);
}

// ---- applying ------------------------------------------------------------------------

RMRccp* RMAgVerUpd::findRccp(qz_resource_handle_t* pHandle, cu_error_t** ppError) {
  // Looks the class up by the id inside the handle and, if this control point does not have it
  // yet, asks for the class name and creates it. Null means failure, but *ppError may still be
  // null then if createRCCP set none, which the caller has to allow for.
  RMRmcp* cp = getRmcp();
  uint16_t id = cu_get_resource_class_id_1(ct(pHandle));
  RMRccp* c = cp->findRccpById(id);
  if (c != nullptr) return c;
  // Zero-filled and passed as 127 long, which keeps the last byte as terminator.
  char name[128] = {};
  int rc = cp->getResourceClassName(id, name, 127);
  if (rc != 0) {
    // The error left by the failed call is preferred; one is built from rc only if there is none.
    cu_get_error_1(ppError);
    if (*ppError == nullptr) {
      kelvo_rmf::RMOperError e("RMAgVerUpd::findRccp", __LINE__, __FILE__, "getResourceClassName", rc);
      *ppError = kelvo_rmf::RMMapExceptionToError(e);
    }
    return nullptr;
  }
  return cp->createRCCP(name, ppError);
}

// One command on this member: the errors of its targets and whether it
// asks for another phase.
struct RMAgApply {
  // findRccp is private and RMAgVerUpd names this struct as a friend, so the struct has to stay
  // directly in RMF_NS and not move into the unnamed namespace.
  RMAgVerUpd* self;
  int phase;
  kelvo_rmf::RMErrorList errors;
  // The last code recorded wins and becomes the code of the composite error.
  uint32_t errorCode = 0;
  // Set by any one target, it asks for another phase for the whole command.
  int anotherPhase = 0;
  bool stop = false;

  // Consumes e: the caller must not use or release it afterwards. Null is accepted and leaves
  // errorCode as it was.
  void add(cu_error_t* e, uint32_t code) {
    if (e == nullptr) return;
    errors.addError(e);
    cu_rel_error_1(e);
    errorCode = code;
  }
  void addException(std::exception& ex, uint32_t code) { add(kelvo_rmf::RMMapExceptionToError(ex), code); }

  void target(const CmdMsgTarget* t, const qz_resource_handle_t* supporters, uint32_t count, uint32_t op) {
    // A copy, because the lookups take a non-const pointer and t is const.
    qz_resource_handle_t h = t->targetRH;
    cu_error_t* err = nullptr;
    RMRccp* c = self->findRccp(&h, &err);
    if (c == nullptr) {
      if (err == nullptr) {
        kelvo_rmf::RMOperError e("RMAgVerUpd::applyMessage", __LINE__, __FILE__, "createRCCP", 0);
        err = kelvo_rmf::RMMapExceptionToError(e);
      }
      add(err, kErrClass);
      return;
    }
    // The class was found, so an error that came along with it does not count and is only
    // released.
    if (err != nullptr) cu_rel_error_1(err);
    auto* rcp = dynamic_cast<RMAgRcp*>(c->findRcpByHandle(&h));
    auto* agc = dynamic_cast<RMAgRccp*>(c);
    // A handle without an aggregate-capable resource on this member is passed over, not reported
    // as an error.
    if (rcp == nullptr) return;
    bool fixed = cu_rsrc_is_fixed_1(ct(&h)) != 0;
    std::vector<qz_resource_handle_t> sup(supporters, supporters + count);
    switch (op) {
      case kRMAgCmdOnline: {
        if (!fixed) return;
        RMAgRcp* ag = rcp->getAggregateRcp();
        // Bringing up a constituent of a RMAG_AGGREGATE_ONE aggregate takes two phases. In phase 1
        // each member that knows the resource, owner or not, checks whether a constituent is
        // already online. In phase 2 this condition is false and the owner goes on to queueOp.
        // Other aggregates reach queueOp in phase 1.
        if (ag != nullptr && ag->getResourceType() == RMAG_AGGREGATE_ONE && phase == 1) {
          if (agc != nullptr && agc->isAnyConsOnline(ag->getResourceHandle(), &h)) {
            cu_error_t* e = nullptr;
            kelvo_rmf::RMPkgError(int(kErrOnline), kMsgConsOnline, nullptr, "RMAgVerUpd::applyMessage", __LINE__,
                                  __FILE__, &e);
            add(e, kErrOnline);
          }
          anotherPhase = 1;
          return;
        }
        if (!rcp->isLocal()) return;
        try {
          rcp->queueOp(RMAG_OP_ONLINE, nullptr, 1, sup.empty() ? nullptr : sup.data(), uint32_t(sup.size()));
        } catch (std::exception& ex) {
          addException(ex, kErrOnline);
        }
        return;
      }
      case kRMAgCmdOffline:
      case kRMAgCmdOfflineFailed:
      case kRMAgCmdReset: {
        bool reset = op == kRMAgCmdReset;
        uint32_t code = reset ? kErrReset : kErrOffline;
        if (fixed) {
          // All members get the command, but only the owner of the constituent acts on it.
          if (!rcp->isLocal()) return;
          try {
            rcp->queueOp(int(op), nullptr, 1, nullptr, 0);
          } catch (std::exception& ex) {
            addException(ex, code);
          }
        } else if (agc != nullptr) {
          // The class adds to the list directly and bypasses add(), so the count tells whether it
          // failed. From 2 to 3 sets the code; an unchanged 2 keeps the earlier one.
          uint32_t before = errors.getNumErrors();
          if (reset)
            agc->resetAllCons(&h, &errors, 1);
          else
            agc->offlineAllCons(&h, int(op), &errors, 1);
          if (errors.getNumErrors() > before) errorCode = code;
        }
        return;
      }
      default:
        return;
    }
  }
};

namespace {

// Carries the shared state and the operation through the single void pointer of the callback.
struct ApplyToken {
  RMAgApply* a;
  uint32_t op;
};

void applyTarget(void* token, uint32_t, const CmdMsgTarget* t, const qz_resource_handle_t* supporters,
                 uint32_t count) {
  auto* k = static_cast<ApplyToken*>(token);
  // The walk over the targets goes on after a failure, so the remaining calls return here at once.
  if (k->a->stop) return;
  try {
    k->a->target(t, supporters, count, k->op);
  } catch (std::exception& ex) {
    // Passing errorCode back in keeps the code recorded so far, which is 0 if no target had
    // failed.
    k->a->addException(ex, k->a->errorCode);
    k->a->stop = true;
  }
}

}  // namespace

int RMAgVerUpd::applyMessage(int phase, uint32_t reqCode, int sender, void* pData, uint32_t length) {
  if (reqCode != RMAG_CMD_REQCODE) return 0;
  rmfg_trace::info(0x3F0, 3, &phase, sizeof phase, &sender, sizeof sender, &length, sizeof length);
  // The counts are checked against the length before anything is swapped
  // or read; a command that does not fit them is refused.
  if (pData == nullptr || !RMAgByteSwapCmd(pData, length))
    throw kelvo_rmf::RMOperError("RMAgVerUpd::applyMessage", __LINE__, __FILE__, "CmdMsg", EBADMSG);
  // Built anew for each call, so neither errors nor the wish for another phase carry over between
  // phases.
  RMAgApply a{this, phase, kelvo_rmf::RMErrorList(), 0, 0, false};
  // op is read only after RMAgByteSwapCmd has accepted the data.
  ApplyToken token{&a, static_cast<CmdMsg*>(pData)->op};
  RMAgForEachTarget(pData, length, applyTarget, &token);
  if (a.errors.getNumErrors() > 0) {
    cu_error_t* e = a.errors.getCompositeError(nullptr, a.errorCode, nullptr, nullptr);
    kelvo_rmf::RMException("RMAgVerUpd::applyMessage", __LINE__, __FILE__, e);
  }
  return a.anotherPhase;
}

// Only traces, since the operations were already started in applyMessage.
void RMAgVerUpd::commitMessage(uint32_t reqCode, int sender, void*, uint32_t length) {
  rmfg_trace::info(0x3F1, 3, &reqCode, sizeof reqCode, &sender, sizeof sender, &length, sizeof length);
}

// Only traces; operations that applyMessage started are not undone here.
void RMAgVerUpd::abortMessage(uint32_t reqCode, int sender, void*, uint32_t length) {
  rmfg_trace::info(0x3F2, 3, &reqCode, sizeof reqCode, &sender, sizeof sender, &length, sizeof length);
}

// ---- membership ---------------------------------------------------------------------

void RMAgVerUpd::membershipChanged(int* pJoined, uint32_t numJoined, int* pLeft, uint32_t numLeft) {
  if (numJoined == 0 && numLeft == 0) return;
  uint32_t type = 0, id = 0;
  void* data = nullptr;
  for (uint32_t i = 0; getObjectDesc(i, &type, &id, &data) != -1; ++i) {
    // The cast below relies on descriptors of type 0xFF having a class definition as their data.
    if (type != 0xFF || data == nullptr) continue;
    auto* def = static_cast<kelvo_rmf::RMClassDef*>(data);
    // Looks up without creating, so classes this control point has not set up, or that are not
    // aggregate classes, are skipped.
    auto* c = dynamic_cast<RMAgRccp*>(getRmcp()->findRccpByName(def->pClassName));
    if (c == nullptr) continue;
    try {
      if (numLeft > 0) {
        // Only nodes that are down, not just their resource managers.
        int batch[8];
        int n = 0;
        // Nodes go out in groups of up to 8. With 10 nodes down, the class is called once with 8
        // inside the loop and once with 2 after it; with none down it is not called.
        for (uint32_t k = 0; k < numLeft; ++k) {
          if (isInHostMembership(pLeft[k])) continue;
          batch[n++] = pLeft[k];
          if (n == 8) {
            c->updNonLocalResourceState(batch, n);
            n = 0;
          }
        }
        if (n > 0) c->updNonLocalResourceState(batch, n);
      } else {
        c->moveNonLocalResources(pJoined, int(numJoined));
      }
    } catch (std::exception&) {
      // A class that cannot be told goes without; the others still are.
    }
  }
}

}  // namespace RMF_NS
