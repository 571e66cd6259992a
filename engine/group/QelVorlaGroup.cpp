/*
 * Derives a group's status from its counted members and hands the group's vote to them. An
 * evaluation fills a status table member by member, lets the table decide the outcome, passes
 * votes on and then writes the result to the group's status variables. Automater orders, policy
 * changes and bind relationship changes do not compute a status themselves: they record their
 * effect and queue the group. iv_uGroupRequestOrderId carries an order from its arrival to the
 * next evaluation, and iv_fPassive stops votes from being placed.
 */
#include "group/QelVorlaGroup.h"

#include <string>

#include "relationship/QelRelationship.h"
#include "resource/QelLogic.h"
#include "structure/QelStructure.h"

namespace {

typedef QelLogic::ObservedStatus::Num Num;
typedef QelLogic::ObservedStatus::Bit Bit;
typedef QelLogic::StartableGroupFlag::Bit StartableGroup;
typedef QelLogic::AgentRequest::DesiredStatus::OrderId OrderId;
typedef QelLogic::Relationship::HasMember HasMember;
typedef QelLogic::Relationship::BindHasMember BindHasMember;

struct CountContext {
  QelVorlaGroup* pGroup;
  QelGroupStatusTable* pTable;
};

int countMember(QelRelationship::Link* pLink, void* pData) {
  auto* ctx = static_cast<CountContext*>(pData);
  ctx->pGroup->setupStatusTable(pLink, *ctx->pTable);
  return 1;
}

struct VoteContext {
  QelVorlaGroup* pGroup;
  QelAgent::Request::Vote* pVote;
};

int handOn(QelAgent::Link* pLink, QelAgent*, void* pData) {
  auto* ctx = static_cast<VoteContext*>(pData);
  return ctx->pGroup->propagateMemberVotes(pLink, ctx->pVote);
}

bool isRelationship(const QelRelationship* pRel, QelImmStr::Handle* hId) {
  return pRel != nullptr && pRel->getId().getHandle() == hId;
}

}  // namespace

void QelVorlaGroup::evaluate() {
  bool fStartableSoFar = true;
  const bool fDesiredOnline =
      getVariable(QelLogic::DesiredStatus::cv_hVariableId) == QelLogic::DesiredStatus::Bit::Available;
  uint32_t uOperational = 2;
  // Done ahead of the broken check, so a group that returns early has left the queue too.
  removeFromEvaluation();
  if (isBroken()) {
    setGroupStatusVariables(Bit::Unknown, StartableGroup::Broken, 0xFFFFFFFFu, 0, 2);
    return;
  }
  readTraceFlag();
  QelGroupStatusTable table;
  if (QelRelationship* pRel = locateRelationship(QelRelationship::FORWARD, HasMember::cv_hId)) {
    table.members() = pRel->getNumberOfLinks();
    CountContext ctx{this, &table};
    pRel->iterateLinks(&countMember, &ctx);
  }
  QelGroupStatusTable::VorlaOutcome o = table.decideVorlaStatus(fDesiredOnline);
  if (o.fNotStartable) fStartableSoFar = false;
  if (o.fIntentionallyStopping) trace(this, " - is intentionally Stopping");
  // Gives 0x80000002, the ordinary value 2 with the top bit added. An enclosing vorla group reads
  // that bit as a planned stop of this member.
  if (o.fPlannedStop) uOperational |= kPlannedStop;
  if (QelGroupStatusTable::isUnstartableStatus(o.uStatus) || !fStartableSoFar) table.startable() = 0;
  propagateGroupVotes();
  // A passive group reports Yes even when its startable value is 0; for other groups that value
  // gives Inhibited.
  uint32_t uFlag = iv_fPassive == 0 && table.startable() == 0 ? StartableGroup::Inhibited : StartableGroup::Yes;
  int32_t fFailed = table.count(Num::HardDown) > 0 || !fStartableSoFar ? 1 : 0;
  setGroupStatusVariables(o.uStatus, uFlag, table.priorityToStart(), fFailed, uOperational);
}

void QelVorlaGroup::setupStatusTable(QelRelationship::Link* pLink, QelGroupStatusTable& table) {
  QelResource* pMember = pLink->getLinkedResource();
  if (pMember == nullptr) {
    --table.members();
    return;
  }
  // A suspended member adds no status and no priority, but the startability check at the end still
  // covers it.
  if (pMember->getVariable(QelLogic::SuspendedRegistrationFlag::cv_hVariableId) != 0) {
    --table.members();
  } else {
    // Counts as Inhibited whatever its own status is, so a HardDown member with this flag does not
    // add to the HardDown count that marks the group failed.
    if (pMember->getVariable(QelLogic::VorlaDetectInhibitedNonMandatory::cv_hVariableId) != 0) {
      ++table.count(Num::Inhibited);
    } else {
      Num::Value n =
          QelLogic::ObservedStatus::bit2num(pMember->getVariable(QelLogic::ObservedStatus::cv_hVariableId));
      // The operational status is a signed number: negative (its top bit)
      // means a planned stop.
      uint32_t uOperational = pMember->getVariable(QelLogic::OperationalStatus::cv_hVariableId);
      // Either sign is enough: the member is wanted Unavailable, or its operational status has the
      // top bit, as -2 (0xFFFFFFFE) does.
      bool fPlanned =
          (pMember->getVariable(QelLogic::DesiredStatus::cv_hVariableId) & QelLogic::DesiredStatus::Bit::Unavailable) !=
              0 ||
          (uOperational & kPlannedStop) != 0;
      trace(pMember, fPlanned ? " - planned = 1" : " - planned = 0");
      // A planned stop is entered twice, here and under its plain status below, so the special
      // counts are subsets of the plain ones.
      if (n == Num::Stopping && fPlanned) {
        trace(pMember, " - is intentionally Stopping");
        ++table.count(Num::IntStopping);
      }
      if (n == Num::SoftDown && fPlanned) {
        trace(pMember, " - is intentionally Offline");
        ++table.count(Num::IntSoftDown);
      }
      ++table.count(n);
    }
    updatePriorityToStart(pMember, table.priorityToStart(), false);
  }
  // Once the value has left 1, later members are not asked and cannot set it back.
  if (table.startable() == 1) table.startable() = checkGroupMembersStartability(pMember) ? 1 : 0;
}

bool QelVorlaGroup::checkGroupMembersStartability(QelResource* pMember) {
  return pMember->getVariable(QelLogic::StartableStatus::cv_hVariableId) == QelLogic::StartableStatus::Bit::Yes;
}

int QelVorlaGroup::propagateGroupVotes() {
  // A waiting order is used up before the passive test, so a passive group still renews its
  // request but places no votes.
  if (iv_uGroupRequestOrderId != 0) {
    renewGroupRequest(iv_uGroupRequestOrderId);
    iv_uGroupRequestOrderId = 0;
  }
  if (iv_fPassive != 0) return 1;
  // Without a request, or with one whose order id is 0, the group asks for MakeAvailable; the vote
  // taken below needs the request this leaves.
  if (iv_pGroupRequest == nullptr || iv_pGroupRequest->getOrderId() == 0) renewGroupRequest(OrderId::MakeAvailable);
  QelAgent::RoleLinks* pRoleLinks = getObserverRoleLinks();
  if (pRoleLinks == nullptr) return 0;
  VoteContext ctx{this, iv_pGroupRequest->getVote(iv_pGroupRequest->getOrderId())};
  pRoleLinks->iterateLinks(&handOn, &ctx);
  return 1;
}

int QelVorlaGroup::propagateMemberVotes(QelAgent::Link* pLink, QelAgent::Request::Vote* pVote) {
  // Members joined only by "bind/HasMember" get no group vote.
  QelResource* pMember = pLink->getResource();
  if (pMember != nullptr && hasRelationshipTo(QelRelationship::FORWARD, HasMember::cv_hId, pMember->getId().getHandle()))
    propagateMemberVote(pMember, pVote);
  return 1;
}

void QelVorlaGroup::propagateMemberVote(QelResource* pMember, QelAgent::Request::Vote* pVote) {
  // Repeated evaluations stop here while the same vote stands. Otherwise the request's older group
  // votes on the member go first, so that two orders of one request do not both stay on it.
  if (pVote->isUsedAsGroupVoteOn(pMember)) return;
  pVote->getRequest()->removeGroupVotes(pMember);
  pMember->addVote(pVote, 1);
}

void QelVorlaGroup::processAutomationOrder(QelAgent::Order* pOrder) {
  // A null order converts id 0. A second order arriving before the evaluation replaces the first,
  // and 0 means that none is waiting.
  iv_uGroupRequestOrderId =
      QelLogic::AgentRole::GroupAutomater::OrderId::convertToRequestOrderId(pOrder != nullptr ? pOrder->getId() : 0);
  addForEvaluation();
}

int QelVorlaGroup::setGroupPolicy(const char* szPolicy) {
  std::string strKey, strValue;
  if (!parsePolicy(szPolicy, strKey, strValue) || strKey != "PASSIVE") return 0;
  if (strValue == "YES") {
    iv_fPassive = 1;
    if (iv_pGroupRequest != nullptr) iv_pGroupRequest->removeAllVotes();
  } else if (strValue == "NO") {
    iv_fPassive = 0;
  } else {
    return 0;
  }
  addForEvaluation();
  handlePersistentUpdate();
  return 1;
}

void QelVorlaGroup::queryGroupPolicy(Table* pTable) { queryPassivePolicy(pTable, iv_fPassive != 0); }

bool QelVorlaGroup::isOldMemberStillRequireObserving(QelResource* pResource) {
  return pResource != nullptr &&
         hasRelationshipTo(QelRelationship::FORWARD, BindHasMember::cv_hId, pResource->getId().getHandle()) != 0;
}

void QelVorlaGroup::relationshipEstablished(QelRelationship* pRel, QelResource* pPartner) {
  QelResourceGroup::relationshipEstablished(pRel, pPartner);
  if (!isRelationship(pRel, BindHasMember::cv_hId)) return;
  if (pPartner == this) {
    if (QelRelationship::Link* pLink = pRel->locateLink(getId().getHandle())) {
      auto* pForward = static_cast<QelRelationship::ForwardLink*>(pLink);
      pForward->getConfigObjectFactory()->deleteConfigObject(pForward);
    }
    return;
  }
  // Without an observer role the partner stays unlinked here; restoreDependency links the bind
  // partners when that role comes back.
  if (getGroupObserverRole() != nullptr) linkToGroup(pPartner, getGroupObserverRole());
  addForEvaluation();
}

void QelVorlaGroup::relationshipRemoved(QelRelationship* pRel, QelResource* pPartner) {
  if (isRelationship(pRel, BindHasMember::cv_hId) && pPartner != nullptr) {
    if (getGroupObserverRole() != nullptr) unlinkFromGroup(pPartner, getGroupObserverRole());
    addForEvaluation();
  }
  QelResourceGroup::relationshipRemoved(pRel, pPartner);
}

void QelVorlaGroup::restoreDependency(QelAgent::Role* pRole) {
  QelResourceGroup::restoreDependency(pRole);
  if (pRole->getId().getHandle() == QelLogic::AgentRole::GroupObserver::cv_hId)
    linkObservedPartners(BindHasMember::cv_hId);
}
