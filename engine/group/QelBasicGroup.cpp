/*
 * Runs a group whose state is derived from its members on each evaluation. Orders and policy
 * changes only store a value and queue the group; evaluate() then does the work in one pass: it
 * tallies member links into a table on its stack, decides the status from it, passes the vote down
 * and writes the result. Both link iterations go through small callbacks that get the group and
 * its working data through a void pointer. The passive flag is shared between the policy methods,
 * which set it, and the evaluation, which reads it.
 */
#include "group/QelBasicGroup.h"

#include <string>

#include "relationship/QelRelationship.h"
#include "resource/QelLogic.h"
#include "structure/QelStructure.h"

namespace {

typedef QelLogic::ObservedStatus::Num Num;
typedef QelLogic::ObservedStatus::Bit Bit;
typedef QelLogic::StartableGroupFlag::Bit StartableGroup;
typedef QelLogic::AgentRequest::DesiredStatus::OrderId OrderId;

struct CountContext {
  QelBasicGroup* pGroup;
  QelGroupStatusTable* pTable;
};

int countMember(QelRelationship::Link* pLink, void* pData) {
  auto* ctx = static_cast<CountContext*>(pData);
  ctx->pGroup->setupStatusTable(pLink, *ctx->pTable);
  return 1;
}

struct VoteContext {
  QelBasicGroup* pGroup;
  QelAgent::Request::Vote* pVote;
};

int handOn(QelAgent::Link* pLink, QelAgent*, void* pData) {
  auto* ctx = static_cast<VoteContext*>(pData);
  return ctx->pGroup->propagateMemberVotes(pLink, ctx->pVote);
}

}  // namespace

void QelBasicGroup::evaluate() {
  removeFromEvaluation();
  if (isBroken()) {
    setGroupStatusVariables(Bit::Unknown, StartableGroup::Broken, 0xFFFFFFFFu, 0, 2);
    return;
  }
  readTraceFlag();
  if (cv_fTraceFlag != 0) trace(this, "QELLDIAGI START BASIC-G EVAL... true,0");
  QelGroupStatusTable table;
  if (QelRelationship* pRel = locateRelationship(QelRelationship::FORWARD, QelLogic::Relationship::HasMember::cv_hId)) {
    // Must come before the iteration, since the callback lowers this total for links that do not
    // count: 3 links, one without a resource, leave 2 members.
    table.members() = pRel->getNumberOfLinks();
    CountContext ctx{this, &table};
    pRel->iterateLinks(&countMember, &ctx);
  }
  uint32_t uStatus = table.decideBasicStatus();
  // A status that cannot be started overrides what the members reported, so the flag below becomes
  // Inhibited unless the group is passive.
  if (QelGroupStatusTable::isUnstartableStatus(uStatus)) table.startable() = 0;
  propagateGroupVotes();
  uint32_t uFlag = iv_fPassive == 0 && table.startable() == 0 ? StartableGroup::Inhibited : StartableGroup::Yes;
  setGroupStatusVariables(uStatus, uFlag, table.priorityToStart(), table.count(Num::HardDown) > 0 ? 1 : 0, 2);
  if (cv_fTraceFlag != 0) trace(this, "QELLDIAGI BASIC-G EVAL DONE");
}

void QelBasicGroup::setupStatusTable(QelRelationship::Link* pLink, QelGroupStatusTable& table) {
  QelResource* pMember = pLink->getLinkedResource();
  if (pMember == nullptr) {
    --table.members();
    return;
  }
  Num::Value n = QelLogic::ObservedStatus::bit2num(pMember->getVariable(QelLogic::ObservedStatus::cv_hVariableId));
  // A member with no known status and suspended registration leaves the total instead of being
  // counted as unknown.
  if ((n == Num::Null || n == Num::Unknown) &&
      pMember->getVariable(QelLogic::SuspendedRegistrationFlag::cv_hVariableId) != 0) {
    --table.members();
  } else {
    ++table.count(n);
    updatePriorityToStart(pMember, table.priorityToStart(), true);
  }
  // Works as a latch: the first member that is not startable clears it, and later members are no
  // longer asked. Members dropped from the total above are still checked.
  if (table.startable() == 1) table.startable() = checkGroupMembersStartability(pMember) ? 1 : 0;
}

bool QelBasicGroup::checkGroupMembersStartability(QelResource* pMember) {
  return pMember->getVariable(QelLogic::StartableStatus::cv_hVariableId) == QelLogic::StartableStatus::Bit::Yes;
}

int QelBasicGroup::propagateGroupVotes() {
  // Handled before the passive check, so a passive group also renews its request. Clearing the id
  // keeps the next evaluation from renewing it again.
  if (iv_uGroupRequestOrderId != 0) {
    renewGroupRequest(iv_uGroupRequestOrderId);
    iv_uGroupRequestOrderId = 0;
  }
  if (iv_fPassive != 0) return 1;
  if (iv_pGroupRequest == nullptr || iv_pGroupRequest->getOrderId() == 0) renewGroupRequest(OrderId::MakeAvailable);
  QelAgent::RoleLinks* pRoleLinks = getObserverRoleLinks();
  if (pRoleLinks == nullptr) return 0;
  VoteContext ctx{this, iv_pGroupRequest->getVote(iv_pGroupRequest->getOrderId())};
  pRoleLinks->iterateLinks(&handOn, &ctx);
  return 1;
}

int QelBasicGroup::propagateMemberVotes(QelAgent::Link* pLink, QelAgent::Request::Vote* pVote) {
  if (QelResource* pMember = pLink->getResource()) propagateMemberVote(pMember, pVote);
  return 1;
}

void QelBasicGroup::propagateMemberVote(QelResource* pMember, QelAgent::Request::Vote* pVote) {
  if (pVote->isUsedAsGroupVoteOn(pMember)) return;
  // Comes before the priority check, so a vote that asks nothing still withdraws the request's
  // earlier group votes from the member.
  pVote->getRequest()->removeGroupVotes(pMember);
  // The MakeAvailable vote of a request of priority 0 (the default one)
  // asks nothing of the members.
  if (pVote->getPriority() == OrderId::MakeAvailable) return;
  pMember->addVote(pVote, 1);
}

void QelBasicGroup::processAutomationOrder(QelAgent::Order* pOrder) {
  // Only remembered here; a second order before the next evaluation replaces the first. A null
  // order is converted as id 0.
  iv_uGroupRequestOrderId =
      QelLogic::AgentRole::GroupAutomater::OrderId::convertToRequestOrderId(pOrder != nullptr ? pOrder->getId() : 0);
  addForEvaluation();
}

// Returns 0 for unparsable text, another key or an unknown value, and then neither queues an
// evaluation nor a save.
int QelBasicGroup::setGroupPolicy(const char* szPolicy) {
  std::string strKey, strValue;
  if (!parsePolicy(szPolicy, strKey, strValue) || strKey != "PASSIVE") return 0;
  if (strValue == "YES" || strValue == "RESET") {
    // RESET can also end up passive, so the resulting flag decides whether the votes go, not the
    // keyword.
    if (updatePassivePolicy(strValue == "YES" ? 1 : -1) != 0 && iv_pGroupRequest != nullptr)
      iv_pGroupRequest->removeAllVotes();
  } else if (strValue == "NO") {
    updatePassivePolicy(0);
  } else {
    return 0;
  }
  addForEvaluation();
  handlePersistentUpdate();
  return 1;
}

// A non-null text marks an override and holds the configured value. Example: flag 0 and no text,
// then mode 1 by command gives flag 1 with the text ConfigActive; mode -1 then finds that text,
// returns the flag to 0 and clears the text.
int QelBasicGroup::updatePassivePolicy(int nMode) {
  typedef QelLogic::Group::Passive Passive;
  QelImmStr::Handle* hText = nullptr;
  getVariable(Passive::cv_hVariableId, hText);
  QelImmStr strText(hText);  // the variable may change under it
  QelImmStr::Handle* const kNoText = nullptr;
  if (nMode < 0) {
    if (!strText.isNull()) {
      // Compares handles, not characters.
      iv_fPassive = strText.getHandle() == Passive::ConfigPassive::cv_hText ? 1 : 0;
      setVariable(Passive::cv_hVariableId, static_cast<uint32_t>(iv_fPassive), kNoText, 1, nullptr);
    }
    return iv_fPassive;
  }
  int fMode = nMode != 0 ? 1 : 0;
  QelConfigFor<QelPart::Structure>::Owner* pOwner = QelConfigFor<QelPart::Structure>::Owner::current;
  if (pOwner != nullptr && pOwner->getUpdateConfigSource() != nullptr) {
    // During a configuration update an override stays in force: only the remembered value changes,
    // not the flag.
    if (!strText.isNull()) {
      setVariable(Passive::cv_hVariableId, static_cast<uint32_t>(iv_fPassive),
                  fMode ? Passive::ConfigPassive::cv_hText : Passive::ConfigActive::cv_hText, 1, nullptr);
    } else {
      iv_fPassive = fMode;
      setVariable(Passive::cv_hVariableId, static_cast<uint32_t>(fMode), kNoText, 1, nullptr);
    }
    return iv_fPassive;
  }
  // Reads the flag before it is overwritten below, so the first override saves the old value;
  // later ones keep the text already there.
  QelImmStr::Handle* hNewText = !strText.isNull() ? strText.getHandle()
                                : iv_fPassive != 0 ? Passive::ConfigPassive::cv_hText
                                                   : Passive::ConfigActive::cv_hText;
  setVariable(Passive::cv_hVariableId, static_cast<uint32_t>(fMode), hNewText, 1, nullptr);
  iv_fPassive = fMode;
  return iv_fPassive;
}

void QelBasicGroup::queryGroupPolicy(Table* pTable) { queryPassivePolicy(pTable, iv_fPassive != 0); }
