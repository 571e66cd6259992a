// Move-group evaluation: the member pass, the adjusted targets, the group's
// status, the selection of the best candidates and the votes to the members,
// and recovery mode.
#include <string>

#include "group/QelMoveGroup.h"
#include "resource/QelLogic.h"
#include "structure/QelStructure.h"

namespace {

typedef QelLogic::ObservedStatus::Bit Bit;
typedef QelLogic::ObservedStatus::Num Num;
typedef QelLogic::StartableGroupFlag::Bit StartableGroup;
typedef QelLogic::AgentRequest::DesiredStatus::OrderId OrderId;
typedef QelMoveGroup::MoveGroupObserverLink MoveLink;

// Stop votes on excluded systems rank at least this high.
constexpr uint32_t kExcludedStopPriority = 0x3760000u;
constexpr uint32_t kOrderIdBits = 0xFFu;
constexpr uint32_t kOperationalPlanned = 0x80000000u;

std::string num(uint32_t u) { return std::to_string(u); }

bool isExcluded(const QelResource* p) {
  return p != nullptr && p->getVariable(QelLogic::ExcludedFlag::cv_hVariableId) != 0;
}

// A member that failed, whose system is gone, or that is excluded or runs on
// an excluded node cannot be started; the rating may still keep a high value
// for it.
bool cannotStart(const MoveLink* pLink) {
  // HardDown and SysGone settle the matter alone; for other statuses the exclusion flag of the
  // member, then of what it runs on, decides.
  const uint32_t obs = pLink->getObservedStatus();
  if (obs == Bit::HardDown || obs == Bit::SysGone) return true;
  const QelResource* pMember = pLink->getResource();
  return pMember != nullptr && (isExcluded(pMember) || isExcluded(pMember->runsOn()));
}

}  // namespace

// The selection's order.

int QelMoveGroup::CollForSelectedMembersKeyOps::compare(Key const& a, Elem const& b) {
  // A member that cannot be started ranks below every candidate that can, so it
  // is the first to give up its place to one when the target is reached, and
  // keeps it only where no other candidate is left.
  int n = qelCompareKeys(!cannotStart(a), !cannotStart(b));
  // A HardDown member rated 2400 ranks below a startable one rated 700, because its flag compares
  // as 0 against 1. Ratings count only between members with the same flag.
  if (n != 0) return n;
  n = qelCompareKeys(a->getAdjPref(), b->getAdjPref());
  if (n != 0) return n;
  QelImmStr::Handle* hFree = QelLogic::ExpectedFreeMSUS::cv_hVariableId;
  n = qelCompareKeys(a->getResource()->getVariable(hFree), b->getResource()->getVariable(hFree));
  if (n != 0) return n;
  // When this ties as well the result is 0, and selectMember puts both links under one element.
  QelImmStr::Handle* hFootprint = QelLogic::Correlation::Footprint::cv_hVariableId;
  // The larger footprint ranks lower.
  return qelCompareKeys(b->getResource()->getVariable(hFootprint), a->getResource()->getVariable(hFootprint));
}

// Evaluation.

void QelMoveGroup::evaluate() {
  removeFromEvaluation();
  if (isBroken()) {
    // A broken group gets no member pass and no votes: ratings, targets and selection variables
    // stay as the last evaluation left them.
    setGroupStatusVariables(Bit::Unknown, StartableGroup::Broken, 0xFFFFFFFFu, 0, 2);
    return;
  }
  readTraceFlag();
  Counters counters;
  uint32_t uOperationalStatus = 2;
  traceDecision("QELLDIAGI START MOVE-G EVAL... true,0xFFFFFFFF");
  QelAgent::RoleLinks* pRoleLinks = getObserverRoleLinks();
  if (pRoleLinks != nullptr) {
    counters.members() = pRoleLinks->getNumberOfLinks();
    // The viable members are counted once, and the targets see the active
    // members of this evaluation's member pass.
    pRoleLinks->iterateLinks(&countViableMembers, &counters);
    // Must follow the complete viable count: adjustPref may take one from it for a failed member,
    // so a member visited early would otherwise find too few alternatives.
    pRoleLinks->iterateLinks(&evaluateMembers, &counters);
    iv_uAdjAvailTarget = adjustAvailTarget(counters.members(), counters.active());
    iv_uAdjSatisTarget = adjustSatisTarget(counters.active());
  } else {
    iv_uAdjAvailTarget = adjustAvailTarget(0, 0);
    iv_uAdjSatisTarget = adjustSatisTarget(0);
  }
  const uint32_t uAvailable = counters.count(Num::Available);
  traceDecision("QELLDIAGI AdjAvailTarget: " + num(iv_uAdjAvailTarget) + " AdjSatisTarget: " +
                num(iv_uAdjSatisTarget) + " Avail: " + num(uAvailable));

  uint32_t uStatus = Bit::Unknown;
  uint32_t& fStartable = counters.startable();
  const uint32_t uWasAvailable = counters.count(Num::WasAvailable);
  // The first test that holds decides the status, so their order is the rule. With a satisfactory
  // target of 0 the group is SoftDown whatever its members report.
  if (iv_uAdjSatisTarget == 0) {
    uStatus = Bit::SoftDown;
  } else if (counters.members() == 0) {
    // An empty group reports Unknown, unless bit 0x80 of the binding policy makes it keep the
    // status it already has.
    if ((getVariable(QelLogic::BindingPolicy::cv_hVariableId) & 0x80u) != 0)
      uStatus = getVariable(QelLogic::ObservedStatus::cv_hVariableId);
  } else if (uAvailable > iv_uAdjSatisTarget) {
    // More Available members than the target is a problem in itself: with a target of 1, two of
    // them make the group Problem, not Available.
    uStatus = Bit::Problem;
  } else if (uAvailable == iv_uAdjSatisTarget) {
    uStatus = Bit::Available;
  } else if (uAvailable + uWasAvailable >= iv_uAdjSatisTarget) {
    // With a target of 2, one Available and one WasAvailable member reach it together; one
    // Available alone falls through to Degraded.
    uStatus = Bit::WasAvailable;
  } else if (counters.count(Num::Degraded) + uAvailable + uWasAvailable != 0) {
    uStatus = Bit::Degraded;
  } else if (counters.count(Num::Starting) != 0) {
    uStatus = Bit::Starting;
  } else if (counters.count(Num::Stopping) != 0) {
    uStatus = Bit::Stopping;
    // evaluateMember counts a planned stop under both numbers, so equality means each stopping
    // member is meant to stop: 2 and 2 set the planned bit, 3 and 2 do not.
    if (counters.count(Num::Stopping) == counters.count(Num::IntStopping)) uOperationalStatus |= kOperationalPlanned;
  } else if (counters.count(Num::Problem) != 0) {
    uStatus = Bit::Problem;
  } else if (counters.count(Num::SoftDown) != 0) {
    uStatus = Bit::SoftDown;
    if (counters.count(Num::SoftDown) == counters.count(Num::IntSoftDown)) uOperationalStatus |= kOperationalPlanned;
  } else if (counters.count(Num::StandBy) != 0) {
    uStatus = Bit::StandBy;
  } else if (counters.count(Num::Inhibited) != 0) {
    uStatus = Bit::SoftDown;
    // Reached only when no member has a better status, so an inhibited member beside a plain
    // SoftDown one leaves the group startable.
    fStartable = 0;
    traceDecision("QELLDIAGI NO-STARTABLE - SOME MEMBERS INHIBITED!");
  } else if (counters.count(Num::HardDown) != 0) {
    uStatus = Bit::HardDown;
    fStartable = 0;
    traceDecision("QELLDIAGI NO-STARTABLE - SOME MEMBERS HARDDOWN!");
  } else if (counters.count(Num::SysGone) != 0) {
    uStatus = Bit::SysGone;
    fStartable = 0;
    traceDecision("QELLDIAGI NO-STARTABLE - SOME MEMBERS SYSGONE!");
  } else {
    fStartable = 0;
    traceDecision("QELLDIAGI NO-STARTABLE - FINAL _ELSE_!");
  }

  if (fStartable == 1) {
    fStartable = static_cast<uint32_t>(propagateGroupVotes());
    if (fStartable == 0) traceDecision("QELLDIAGI NO-STARTABLE - SET BY VOTESPROPAGATION!");
  } else {
    // Votes still go out, but the result is dropped: propagation can clear the startable flag and
    // must not set it again.
    propagateGroupVotes();
  }
  setGroupStatusVariables(uStatus, fStartable == 0 ? StartableGroup::Inhibited : StartableGroup::Yes,
                          counters.priorityToStart(), counters.count(Num::HardDown) != 0 ? 1 : 0,
                          uOperationalStatus);
  traceDecision("QELLDIAGI MOVE-G EVAL DONE");
}

void QelMoveGroup::setGroupStatusVariables(uint32_t uObservedStatus, uint32_t uStartableGroupFlag,
                                           uint32_t uPriorityToStart, int32_t fFailed, uint32_t uOperationalStatus) {
  typedef QelLogic::Group::Mode Mode;
  QelResourceGroup::setGroupStatusVariables(uObservedStatus, uStartableGroupFlag, uPriorityToStart, fFailed,
                                            uOperationalStatus);
  const Mode::Bit::Value mode = iv_fRecoveryMode != 0 ? Mode::Bit::Recovery : Mode::Bit::Normal;
  setVariable(Mode::cv_hVariableId, static_cast<uint32_t>(mode), Mode::getText(mode), 1, historyMarker());
}

void QelMoveGroup::observedStatusChanged(GroupObserverLink* pLink) {
  static_cast<MoveLink*>(pLink)->statusChanged(this);
  addForEvaluation();
}

void QelMoveGroup::MoveGroupObserverLink::statusChanged(QelMoveGroup* pMoveGroup) {
  QelResource* pMember = getResource();
  if (pMember == nullptr) return;
  // Tested before the statuses are compared, so a need for recovery counts even when the observed
  // status is unchanged.
  if (pMoveGroup->isInRecoveryMode() == 0 &&
      pMember->getVariable(QelLogic::AnyMemberNeedsRecovery::cv_hVariableId) == 2)
    pMoveGroup->setRecoveryMode();
  const uint32_t uNew = readObservedStatus(pMember);
  const uint32_t uOld = iv_observedStatus;
  if (uNew == uOld) return;
  const bool fWasUp = uOld == Bit::Available || uOld == Bit::Degraded || uOld == Bit::Starting ||
                      uOld == Bit::Stopping || uOld == Bit::WasAvailable || uOld == Bit::SoftDown;
  const bool fFailed = uNew == Bit::HardDown || uNew == Bit::Problem || uNew == Bit::SysGone || uNew == Bit::Unknown;
  // Only the loss of a selected member of high preference starts recovery: one with policy
  // preference 700 going from Available to HardDown does, one with 500 does not. The selection
  // variable still tells the outcome of the last propagated votes.
  if (pMoveGroup->isInRecoveryMode() == 0 && iv_pGroupMemberPolicy != nullptr &&
      iv_pGroupMemberPolicy->getAdjPref() > kLowPreference && fWasUp && fFailed &&
      pMember->getVariable(pMoveGroup->getSelectionVariable()) == 1)
    pMoveGroup->setRecoveryMode();
  iv_observedStatus = uNew;
}

// Selection and votes.

int QelMoveGroup::propagateGroupVotes() {
  // A pending order is turned into the group request first, even in a passive group, so the votes
  // below belong to the current request.
  if (iv_uGroupRequestOrderId != 0) {
    renewGroupRequest(iv_uGroupRequestOrderId);
    iv_uGroupRequestOrderId = 0;
  }
  // A passive group sends no votes; 1 leaves the startable flag as evaluate set it.
  if (iv_fPassive != 0) return 1;
  if (getGroupObserverRole() == nullptr) return 0;
  int result = 0;
  QelAgent::RoleLinks* pRoleLinks = getObserverRoleLinks();
  if (pRoleLinks != nullptr) pRoleLinks->iterateLinks(&selectMembers, nullptr);
  switch (getRequestedOrderId()) {
    case OrderId::Null:
      traceDecision("QELLDIAGI PROPGVOTES - CASE 0: DEFAULT (NO GROUP REQUEST)");
      renewGroupRequest(OrderId::MakeAvailable);
      [[fallthrough]];
    case OrderId::MakeAvailable:
      if (iv_collForSelectedMembers.numberOfElements() != 0) {
        // Recovery ends once enough members are selected and each element's policy preference is
        // above 599. The policy value is tested because the rating carries bonuses: 500 for a
        // selected, Available member is rated 500 + 25 + 225 = 750.
        if (iv_fRecoveryMode != 0 && iv_uAdjSatisTarget <= iv_uNumOfSelectedMembers) {
          bool fAllHigh = true;
          CollForSelectedMembers::Cursor cursor(iv_collForSelectedMembers);
          for (bool f = cursor.setToFirst(); f && fAllHigh; f = cursor.setToNext()) {
            GroupMemberPolicy* pPolicy = cursor.element()->getGroupMemberPolicy();
            fAllHigh = pPolicy != nullptr && pPolicy->getAdjPref() > kLowPreference;
          }
          if (fAllHigh) {
            iv_fRecoveryMode = 0;
            handlePersistentUpdate();
          }
        }
        // Must come before the votes: a dropped member no longer counts as selected and is voted
        // down.
        if (iv_fRecoveryMode == 0) dropLowPreferenceMembers();
        result = iv_uNumOfSelectedMembers != 0 ? 1 : 0;
      }
      // With no vote given, each member's own selection decides its order. This runs for an empty
      // selection too, so unselected members are still told to stop.
      if (pRoleLinks != nullptr) pRoleLinks->iterateLinks(&propagateMemberVotes, nullptr);
      break;
    case OrderId::MakeUnavailable:
      // Every member is offered the group's stop vote. The selection only fills the selection
      // variable and tells whether the group could be started, so the low members are dropped
      // afterwards, just for the result.
      if (pRoleLinks != nullptr)
        pRoleLinks->iterateLinks(&propagateMemberVotes, iv_pGroupRequest->getVote(iv_pGroupRequest->getOrderId()));
      if (iv_fRecoveryMode == 0) dropLowPreferenceMembers();
      result = iv_uNumOfSelectedMembers != 0 ? 1 : 0;
      break;
    default:
      break;
  }
  // isSelected asks whether the link is in a list, so an entry left behind would count as selected
  // in the next evaluation.
  removeAllSelectedMembers();
  return result;
}

int QelMoveGroup::selectMembers(QelAgent::Link* pLink, QelAgent* pAgent, void*) {
  static_cast<QelMoveGroup*>(pAgent)->selectMember(static_cast<MoveLink*>(pLink));
  return 1;
}

int QelMoveGroup::propagateMemberVotes(QelAgent::Link* pLink, QelAgent* pAgent, void* pVote) {
  static_cast<QelMoveGroup*>(pAgent)->propagateMemberVote(static_cast<MoveLink*>(pLink),
                                                          static_cast<QelAgent::Request::Vote*>(pVote));
  return 1;
}

void QelMoveGroup::selectMember(MoveGroupObserverLink* pLink) {
  // Ratings 0 and 1 stay out. A passive member that is up has 3600 and takes a place, which can
  // keep another from being started.
  if (pLink->getAdjPref() <= 1) return;
  CollForSelectedMembers::Cursor cursor(iv_collForSelectedMembers);
  if (iv_collForSelectedMembers.locate(pLink, cursor)) {
    cursor.element()->addSelectedMember(pLink);
  } else {
    // The link also joins its own list, because isSelected and the counts look at the lists and
    // not at the collection.
    iv_collForSelectedMembers.addAt(pLink, cursor);
    pLink->addSelectedMember(pLink);
  }
  if (++iv_uNumOfSelectedMembers <= iv_uAdjAvailTarget) return;
  // Over the target: the lowest element gives up its latest link.
  CollForSelectedMembers::Cursor first(iv_collForSelectedMembers);
  // With a target of 1 and ratings 700 then 900, 700 enters, 900 makes the count 2 and 700 leaves.
  // Links with equal keys share a list whose last entry goes first, so the earlier link stays.
  first.setToFirst();
  MoveGroupObserverLink* pLowest = first.element();
  if (pLowest->removeSelectedMember()) iv_collForSelectedMembers.removeAt(first);
  --iv_uNumOfSelectedMembers;
}

void QelMoveGroup::dropLowPreferenceMembers() {
  CollForSelectedMembers::Cursor cursor(iv_collForSelectedMembers);
  for (;;) {
    // The members that cannot be started rank lowest whatever their value:
    // past them.
    bool f = cursor.setToFirst();
    // With a HardDown member at 2400, then 500 and 700, the walk passes 2400, removes 500, starts
    // again, passes 2400 and stops at 700.
    while (f && cursor.element()->getAdjPref() > kLowPreference && cannotStart(cursor.element()))
      f = cursor.setToNext();
    if (!f || cursor.element()->getAdjPref() > kLowPreference) break;
    MoveGroupObserverLink* pLowest = cursor.element();
    iv_uNumOfSelectedMembers -= pLowest->numberOfSelectedMembers();
    pLowest->resetSelection();
    iv_collForSelectedMembers.removeAt(cursor);
  }
}

void QelMoveGroup::removeAllSelectedMembers() {
  CollForSelectedMembers::Cursor cursor(iv_collForSelectedMembers);
  for (bool f = cursor.setToFirst(); f; f = cursor.setToNext()) cursor.element()->resetSelection();
  iv_collForSelectedMembers.removeAll();
  iv_uNumOfSelectedMembers = 0;
}

void QelMoveGroup::propagateMemberVote(MoveGroupObserverLink* pLink, QelAgent::Request::Vote* pVote) {
  QelResource* pMember = pLink->getResource();
  if (pMember == nullptr || iv_pGroupRequest == nullptr) return;
  const bool fSelected = pLink->isSelected();
  if (fSelected)
    pMember->setVariable(getSelectionVariable(), 1, static_cast<QelImmStr::Handle*>(nullptr), 1, historyMarker());
  else
    pMember->resetVariable(getSelectionVariable(), nullptr);
  if (pVote == nullptr) {
    uint32_t uOrderId;
    if (fSelected) {
      pLink->deselect();
      // A selected member on an excluded system is still voted down. It can get this far because
      // adjustPref skips the exclusion test for ratings of 2000 and above.
      uOrderId = pLink->hasSystemsExcluded() ? getMakeUnavailableOrderId(pMember) : OrderId::MakeAvailable;
    } else {
      uOrderId = getMakeUnavailableOrderId(pMember);
    }
    pVote = iv_pGroupRequest->getVote(uOrderId);
  }
  const uint32_t uOrderId = pVote->getOrderId();
  if ((uOrderId == OrderId::MakeUnavailable || uOrderId == OrderId::MakeUnavailableSO) && pLink->hasSystemsExcluded()) {
    const uint32_t p = iv_pGroupRequest->getPriority();
    uint32_t uOffset = 0;
    // A request already at the limit needs no offset. Below it, 0x3000001 lacks 0x75FFFF, which
    // rounds up to 0x760000 and ranks the vote at 0x3760001; rounding down would leave 0x375FF01,
    // under the limit.
    if (p < kExcludedStopPriority) {
      // The offset goes to the priority bits only, rounded up so that the
      // vote still ranks at least at the excluded-system priority.
      uOffset = (kExcludedStopPriority - p + kOrderIdBits) & ~kOrderIdBits;
    }
    pVote = iv_pGroupRequest->getVote(getMakeUnavailableOrderId(pMember) + uOffset);
  }
  // A vote already in place is left alone. Otherwise the old group votes go before the new one is
  // added, so the member does not hold a start and a stop vote of this request together.
  if (!pVote->isUsedAsGroupVoteOn(pMember)) {
    iv_pGroupRequest->removeGroupVotes(pMember);
    if (!pLink->isPassive()) pMember->addVote(pVote, 1);
  } else if (pLink->isPassive()) {
    iv_pGroupRequest->removeGroupVotes(pMember);
  }
}
