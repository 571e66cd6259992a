// Move-group member rating: the adjusted preference of each member link, its
// evaluation status, its share in the group's priority to start, and the
// avoided and excluded systems.
#include <string>

#include "group/QelMoveGroup.h"
#include "resource/QelLogic.h"
#include "structure/QelStructure.h"

namespace {

typedef QelLogic::ObservedStatus::Bit Bit;
typedef QelLogic::ObservedStatus::Num Num;
typedef QelLogic::AgentRequest::DesiredStatus::OrderId OrderId;

// A priority whose four nesting bits are all set is at the top step.
constexpr uint32_t kNestingBits = 0xF000u;

// Two's-complement addition on 32 bits, defined for every operand.
int32_t wrapAdd(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)); }

// adjustPref asks this for passive members. Stopping is left out, so a passive member on its way
// down is rated 0.
bool isActiveStatus(uint32_t obs) {
  return obs == Bit::Available || obs == Bit::WasAvailable || obs == Bit::Degraded || obs == Bit::Starting;
}

std::string num(uint32_t u) { return std::to_string(u); }
std::string num(int32_t n) { return std::to_string(static_cast<uint32_t>(n)); }

std::string memberName(const QelResource* pMember) {
  const char* sz = pMember != nullptr ? static_cast<const char*>(pMember->getId().getText()) : nullptr;
  return sz != nullptr ? sz : "";
}

}  // namespace

void QelMoveGroup::traceDecision(const std::string& strText) const {
  if (cv_fTraceFlag != 0) trace(this, strText.c_str());
}

// The member pass.

int QelMoveGroup::countViableMembers(QelAgent::Link* pLink, QelAgent*, void* pCounters) {
  QelResource* pMember = pLink->getResource();
  if (pMember != nullptr && pMember->getVariable(QelLogic::Correlation::IsViable::cv_hVariableId) == 1)
    ++static_cast<Counters*>(pCounters)->viable();
  return 1;
}

int QelMoveGroup::evaluateMembers(QelAgent::Link* pLink, QelAgent* pAgent, void* pCounters) {
  static_cast<QelMoveGroup*>(pAgent)->evaluateMember(static_cast<MoveGroupObserverLink*>(pLink), *static_cast<Counters*>(pCounters));
  return 1;
}

void QelMoveGroup::evaluateMember(MoveGroupObserverLink* pMemberLink, Counters& counters) {
  // The rating comes first, because updateGroupPriorityToStart reads it. The viable count is
  // passed by reference, so an alternative spent on one member is gone for those after it.
  pMemberLink->adjustPref(counters.viable());
  uint32_t uStatus = pMemberLink->getEvaluationStatus();
  ++counters.count(uStatus);
  // A planned stop is counted under both numbers, which lets evaluate compare them: equal counts
  // mean that no member is stopping unplanned.
  if (uStatus == Num::IntStopping) ++counters.count(Num::Stopping);
  if (uStatus == Num::IntSoftDown) ++counters.count(Num::SoftDown);
  pMemberLink->updateGroupPriorityToStart(counters.priorityToStart());
}

// The link's rating.

bool QelMoveGroup::MoveGroupObserverLink::isPassive() const {
  return iv_pGroupMemberPolicy == nullptr || iv_pGroupMemberPolicy->getAdjPref() == 0;
}

int QelMoveGroup::MoveGroupObserverLink::hasSystemsAvoided() const {
  if (iv_pGroupMemberPolicy == nullptr || iv_pGroupMemberPolicy->getSystems().isNull()) return 0;
  return getMoveGroup()->hasAvoidedSystems(iv_pGroupMemberPolicy->getSystems().getText());
}

int QelMoveGroup::MoveGroupObserverLink::hasSystemsExcluded() const {
  if (iv_pGroupMemberPolicy == nullptr || iv_pGroupMemberPolicy->getSystems().isNull()) return 0;
  return getMoveGroup()->hasExcludedSystems(iv_pGroupMemberPolicy->getSystems().getText());
}

void QelMoveGroup::MoveGroupObserverLink::traceAdjust(const char* szWhat, const char* szText, int32_t nValue,
                                                      bool fValue) const {
  if (cv_fTraceFlag == 0) return;
  std::string strText = "QELLDIAGI ADJUST PREF, MEMBER: " + memberName(getResource()) + szWhat + szText;
  if (fValue) strText += num(nValue);
  trace(getMoveGroup(), strText.c_str());
}

// Starts from the policy preference, adds for selection and status, then turns members that cannot
// be used into 1. The order matters, since each limit is tested against the sum so far. Policy
// 700, selected and Available: 700 + 25 = 725, + 225 = 950.
void QelMoveGroup::MoveGroupObserverLink::adjustPref(uint32_t& uNumOfViableMembers) {
  QelMoveGroup* pGroup = getMoveGroup();
  QelResource* pMember = getResource();
  const uint32_t obs = iv_observedStatus;
  int32_t n;
  traceAdjust(" BASE: ", "", iv_pGroupMemberPolicy != nullptr ? iv_pGroupMemberPolicy->getAdjPref() : 0, true);
  auto traceCase = [&](const char* szCase) { traceAdjust(" CASE: ", szCase, 0, false); };
  auto deselect = [&](const char* szCase) {
    n = 1;
    traceCase(szCase);
  };
  // Tested before the status, so that 1 holds even for an active member.
  if (iv_pGroupMemberPolicy != nullptr && iv_pGroupMemberPolicy->getAdjPref() == 1) {
    deselect("Member is none-selectable");
  } else if (isPassive()) {
    if (isActiveStatus(obs)) {
      // A passive member that is up competes for a place in the selection, though
      // propagateMemberVote gives it no vote.
      n = 3600;
      traceCase("Active: 3600");
    } else {
      n = 0;
      traceCase("NOT Active: 0");
    }
  } else {
    n = iv_pGroupMemberPolicy->getAdjPref();
    // The variable still holds the choice of the last propagation, so the member in use wins over
    // an equal one. 1000 becomes 1025, 1001 becomes 1176.
    if (pMember->getVariable(pGroup->getSelectionVariable()) == 1) {
      if (n > 1000) {
        n = wrapAdd(n, 175);
        traceCase("iv_nAdjPref > 1000: +175");
      } else {
        n = wrapAdd(n, 25);
        traceCase("NOT iv_nAdjPref > 1000: +25");
      }
    }
    const bool fStopping = pMember->getVariable(QelLogic::SystemIsStopping::cv_hVariableId) == 2;
    // The limit sees the bonus: a selected 1400 is 1575 by now and falls to 1175, while an
    // unselected 1400 is not cut.
    if (n > 1500 && (obs == Bit::SysGone || fStopping)) {
      n = wrapAdd(n, -400);
      traceCase("-400 if (SysGone or system is stopping) and > 1500: -400");
    }
    if (obs == Bit::Available || obs == Bit::WasAvailable) {
      n = wrapAdd(n, 225);
      traceCase("+225 if available: +225");
    }
    if (obs == Bit::Starting || obs == Bit::Degraded) {
      n = wrapAdd(n, 220);
      traceCase("+220 if almost available: +220");
    }
    // A selected HardDown member of 2300, its system not stopping, is at 2475: it becomes 1 if a
    // viable alternative is left and is kept otherwise, so the group need not lose its last
    // candidate. One of 2500 is at 2675, above the limit, and is kept either way. Sums up to 1999
    // become 1 regardless of alternatives.
    if ((obs == Bit::SysGone || obs == Bit::HardDown || fStopping) && n <= 2599) {
      if (n > 1999) {
        if (uNumOfViableMembers != 0) {
          deselect("Deselect this one (in favor of viable alternative)");
          --uNumOfViableMembers;
        }
      } else {
        deselect("NOT If > 2000, only deselect if there is an alternative");
      }
    }
    // Sums that wrapped past the signed 32-bit limit arrive here as negative too and are kept out
    // of the selection.
    if (n < 0) n = 1;
    // Ratings of 2000 and above skip these tests, so such a member can be selected on an excluded
    // system; propagateMemberVote tests for that again.
    if (n > 1 && n <= 1999) {
      if (obs == Bit::StandBy || obs == Bit::Unknown || obs == Bit::Null || obs == Bit::Problem) {
        deselect("In an unstartable state");
      } else if ((obs == Bit::Stopping || obs == Bit::SoftDown) &&
                 pMember->getVariable(QelLogic::AutomationFlag::cv_hVariableId) != 0) {
        deselect("If down or stopping, we must be allowed to restart them");
      } else if (hasSystemsExcluded()) {
        deselect("Not on an excluded system");
      } else if (pGroup->wouldMemberBeStarted(pMember) == 0) {
        deselect("We must have enough priority to start it");
      } else if (obs == Bit::SoftDown && hasSystemsAvoided() && n > 100) {
        // 100 is below the low-preference limit, so outside recovery mode dropLowPreferenceMembers
        // removes the member. Only SoftDown members are cut: one already running on an avoided
        // system keeps its rating.
        n = 100;
        traceCase("Reduce to 100 for avoided systems");
      }
    }
  }
  iv_nAdjPref = n;
  traceAdjust(" RESULT: ", "", n, true);
}

uint32_t QelMoveGroup::MoveGroupObserverLink::getEvaluationStatus() const {
  QelResource* pMember = getResource();
  const uint32_t obs = iv_observedStatus;
  // This test comes first: a SoftDown member that may not start counts as Inhibited even when its
  // stop was planned.
  if (obs == Bit::SoftDown &&
      (pMember->getVariable(QelLogic::StartableStatus::cv_hVariableId) != QelLogic::StartableStatus::Bit::Yes ||
       hasSystemsExcluded()))
    return Num::Inhibited;
  // The signed cast tests the top bit of the operational status, the same bit evaluate sets for a
  // group whose stopping members are all planned.
  const bool fWantedDown =
      (pMember->getVariable(QelLogic::DesiredStatus::cv_hVariableId) & QelLogic::DesiredStatus::Bit::Unavailable) != 0 ||
      static_cast<int32_t>(pMember->getVariable(QelLogic::OperationalStatus::cv_hVariableId)) < 0;
  if ((obs & Bit::SoftDown) != 0 && fWantedDown) return Num::IntSoftDown;
  if ((obs & Bit::Stopping) != 0 && fWantedDown) return Num::IntStopping;
  return QelLogic::ObservedStatus::bit2num(obs);
}

// The member needs the higher of two priorities: that of a winning vote against starting it and
// its own priority to start. The group keeps the lowest need among its members, since one
// startable member is enough. Needs of 0x5000 and 0x3000 give 0x5000, less one nesting step
// 0x4000; another member ending at 0x1000 lowers the group to 0x1000.
void QelMoveGroup::MoveGroupObserverLink::updateGroupPriorityToStart(uint32_t& uGroupPriorityToStart) const {
  QelMoveGroup* pGroup = getMoveGroup();
  QelResource* pMember = getResource();
  const bool fTrace = cv_fTraceFlag != 0;
  const std::string strPrefix = fTrace ? "QELLDIAGI UPDATE START-PRTY, MEMBER: " + memberName(pMember) : std::string();
  const bool fViable = pMember->getVariable(QelLogic::Correlation::IsViable::cv_hVariableId) == 1;
  if (!((pGroup->isInRecoveryMode() != 0 || iv_nAdjPref > kLowPreference) && fViable)) {
    if (fTrace)
      pGroup->traceDecision("QELLDIAGI !NO! UPDATE START-PRTY, MEMBER: " + memberName(pMember) + "ADJ.PREF: " +
                            num(iv_nAdjPref) + " VIABILITY: " + (fViable ? "OK " : "NOT OK ") +
                            (pGroup->isInRecoveryMode() != 0 ? ", GROUP IS IN RECOVERY"
                                                             : ", GROUP IS *NOT* IN RECOVERY"));
    return;
  }
  if (fTrace) pGroup->traceDecision(strPrefix);
  uint32_t m = 0;
  QelAgent::Request::Vote* pVote = pGroup->findWinningVote(pMember);
  if (pVote != nullptr) {
    if (fTrace) {
      const char* szSource = pVote->getRequest()->getSource()->getId().getText();
      pGroup->traceDecision("QELLDIAGI UPDATE START-PRTY, MEMBER WINNING VOTE: " +
                            std::string(szSource != nullptr ? szSource : ""));
    }
    if (pVote->getOrderId() != OrderId::MakeAvailable && pVote->getOrderId() != OrderId::MakeAvailableSA) {
      uint32_t p = pVote->getEffectiveRequestPriority();
      if (p > m) m = p;
    }
  }
  if (fTrace) pGroup->traceDecision(strPrefix + " MEMBER PRTY: " + num(m));
  uint32_t g = pMember->getVariable(QelLogic::Group::PriorityToStart::cv_hVariableId);
  if (fTrace) pGroup->traceDecision(strPrefix + " MEMBER'S GROUP PRTY TO START: " + num(g));
  if (g > m) m = g;
  // 0xFFFFFFFF stays as it is, the starting value of the group's minimum. With the nesting bits
  // zero, subtracting would borrow from the bits above: 0x10000 would become 0xF000.
  if (m != 0xFFFFFFFFu && (m & kNestingBits) != 0) {
    m -= 0x1000;
    if (fTrace) pGroup->traceDecision(strPrefix + " ADJUSTING FOR GROUP NESTING");
  }
  if (m < uGroupPriorityToStart) uGroupPriorityToStart = m;
  if (fTrace) pGroup->traceDecision(strPrefix + " RESULTING PRTY: " + num(uGroupPriorityToStart));
}

int QelMoveGroup::wouldMemberBeStarted(QelResource* pMemberResource) {
  // Without a group request there is no priority to compare, so the member is not ruled out.
  if (iv_pGroupRequest == nullptr) return 1;
  if (pMemberResource->getVariable(QelLogic::StartableStatus::cv_hVariableId) != QelLogic::StartableStatus::Bit::Yes) {
    traceDecision("QELLDIAGI BAD MEMBER'S STARTABLE STATUS");
    return 0;
  }
  uint32_t g = pMemberResource->getVariable(QelLogic::Group::PriorityToStart::cv_hVariableId);
  // An equal priority passes here, while the comparison with a vote at the end needs a higher one.
  if (g > iv_pGroupRequest->getPriority()) {
    if (cv_fTraceFlag != 0)
      traceDecision("QELLDIAGI Not enough priority to start nested group: " + num(g) + " > " +
                    num(iv_pGroupRequest->getPriority()));
    return 0;
  }
  // A pending order is renewed only later, in propagateGroupVotes, so the request's present
  // priority does not serve yet; the priority is then worked out below from the group's own
  // winning vote.
  QelAgent::Request::Vote* pMemberVote =
      iv_uGroupRequestOrderId == 0
          ? getWinningVote(pMemberResource)
          : pMemberResource->findRequestWinningVote(iv_pGroupRequest->getId().getHandle(), iv_pGroupRequest);
  if (pMemberVote == nullptr) return 1;
  if (pMemberVote->getOrderId() == OrderId::MakeAvailable || pMemberVote->getOrderId() == OrderId::MakeAvailableSA)
    return 1;
  uint32_t p;
  if (iv_uGroupRequestOrderId == 0) {
    p = iv_pGroupRequest->getPriority();
  } else if (QelAgent::Request::Vote* pOwn = getWinningVote(this)) {
    p = pOwn->getEffectiveRequestPriority();
    // 0x2000 rises to 0x3000 for one level of nesting. 0xF000 stays, since adding would carry into
    // the bits above.
    if ((p & kNestingBits) != kNestingBits) p += getGroupRequestPrtyAdj();
  } else {
    p = getGroupRequestPrtyAdj();
  }
  // The group's start vote carries MakeAvailable in its key (unsigned, wrapping).
  int result = p + OrderId::MakeAvailable > pMemberVote->getPriority() ? 1 : 0;
  if (result == 0) traceDecision("QELLDIAGI Can't beat the winning MU(XX) request");
  return result;
}
