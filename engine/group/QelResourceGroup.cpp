/*
 * Implements what every kind of group shares: its binding to the observer and automater roles, its
 * links, its membership, its request and its policy and word-list helpers. setup() looks up both
 * roles and either joins them or files a wait with the structure, which breakDependency() and
 * restoreDependency() later switch between. Membership follows the "HasMember" relationship, whose
 * callbacks link or unlink the partner under the observer role. Changes of role, request or
 * membership lead to addForEvaluation(), and the derived class does the computing when the
 * structure evaluates the queued group. The structure is reached through QelStructure::current,
 * and the tie-breaker counter and trace flag are shared by all groups of the process.
 */
#include "group/QelResourceGroup.h"

#include <string>
#include <vector>

#include "relationship/QelRelationship.h"
#include "resource/QelLogic.h"
#include "structure/QelStructure.h"

namespace {

typedef QelLogic::AgentRole::GroupAutomater GroupAutomater;
typedef QelLogic::AgentRole::GroupObserver GroupObserver;
typedef QelLogic::Relationship::HasMember HasMember;

QelImmStr::Handle* const kNoText = nullptr;

QelConfig::Source* updateSource() {
  QelConfigFor<QelPart::Structure>::Owner* pOwner = QelConfigFor<QelPart::Structure>::Owner::current;
  return pOwner != nullptr ? pOwner->getUpdateConfigSource() : nullptr;
}

// Compares interned handles rather than text, so hId has to be a handle such as HasMember::cv_hId.
bool isRelationship(const QelRelationship* pRel, QelImmStr::Handle* hId) {
  return pRel != nullptr && pRel->getId().getHandle() == hId;
}

bool isDelimiter(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::vector<std::string> splitWords(const char* sz) {
  std::vector<std::string> words;
  if (sz == nullptr) return words;
  for (const char* p = sz; *p != '\0';) {
    while (isDelimiter(*p)) ++p;
    const char* q = p;
    while (*q != '\0' && !isDelimiter(*q)) ++q;
    // Trailing delimiters leave p and q both at the terminator, so no empty word is stored: " a  b
    // " gives "a" and "b".
    if (q != p) words.emplace_back(p, q);
    p = q;
  }
  return words;
}

std::string joinWords(const std::vector<std::string>& words) {
  std::string s;
  for (const std::string& w : words) {
    if (!s.empty()) s += ' ';
    s += w;
  }
  return s;
}

// An empty list is stored as null, not as empty text, because addWords() and removeWords() take
// null as the sign of no words.
void storeWords(QelImmStr& strWordList, const std::vector<std::string>& words) {
  if (words.empty())
    strWordList.setToNull();
  else
    strWordList = QelImmStr(joinWords(words).c_str(), QelStructure::current);
}

// Carries the group and its role through the untyped data pointer of iterateLinks() to
// linkPartner().
struct LinkPartners {
  QelResourceGroup* pGroup;
  QelAgent::Role* pRole;
};

int linkPartner(QelRelationship::Link* pLink, void* pData) {
  auto* ctx = static_cast<LinkPartners*>(pData);
  // A link whose partner resource is not there yields null and is passed over;
  // relationshipEstablished() links such a partner when it comes.
  if (QelResource* pPartner = pLink->getLinkedResource()) ctx->pGroup->linkToGroup(pPartner, ctx->pRole);
  return 1;
}

}  // namespace

QelResourceGroup::QelResourceGroup()
    : QelResource(updateSource()),
      iv_pGroupRequest(nullptr),
      iv_pGroupObserverRole(nullptr),
      iv_pGroupAutomaterRole(nullptr),
      iv_hVarSelection(nullptr) {}

QelResourceGroup::QelResourceGroup(const PersistentDescriptor* pDescriptor)
    : QelResource(pDescriptor),
      iv_pGroupRequest(nullptr),
      iv_pGroupObserverRole(nullptr),
      iv_pGroupAutomaterRole(nullptr),
      iv_hVarSelection(nullptr) {}

QelResourceGroup::~QelResourceGroup() {
  markDestroyed();
  delete iv_pGroupRequest;  // clears the pointer
  iv_pGroupRequest = nullptr;
  QelStructure* pStructure = QelStructure::current;
  // The name is the key under which both roles hold this group, so it is read once for both
  // removals.
  QelImmStr::Handle* hName = getId().getHandle();
  // For each role the group is either a dependency of the role or a waiter in the structure, and
  // the role pointer tells which of the two has to be undone.
  if (iv_pGroupObserverRole != nullptr)
    iv_pGroupObserverRole->removeDependency(hName, this);
  else if (pStructure != nullptr)
    pStructure->removeBrokenDependency(GroupObserver::cv_hId, this);
  if (iv_pGroupAutomaterRole != nullptr) {
    unlinkFromGroup(this, iv_pGroupAutomaterRole);
    iv_pGroupAutomaterRole->removeDependency(hName, this);
  } else if (pStructure != nullptr) {
    pStructure->removeBrokenDependency(GroupAutomater::cv_hId, this);
  }
  // The queue refers to the group by pointer, so the group must leave it before its memory goes.
  if (pStructure != nullptr) pStructure->removeFromGroupEvaluation(this);
  if (iv_hVarSelection != nullptr) QelVariable::releaseHandle(iv_hVarSelection);
  iv_hVarSelection = nullptr;
}

// Set-up and identity.

void QelResourceGroup::setup() {
  QelResource::setup();
  // Releasing the earlier handle first keeps it at one use held if setup() runs again, perhaps
  // under another name.
  if (iv_hVarSelection != nullptr) QelVariable::releaseHandle(iv_hVarSelection);
  // A group named "web" gets the variable "group/selected/web"; each group thus has its own
  // selection variable on a member.
  std::string strSelection = "group/selected/";
  if (const char* sz = getId().getText()) strSelection += sz;
  iv_hVarSelection = QelVariable::acquireHandle(strSelection.c_str());
  setupGroupAutomater();
  setupNatureVariable();
  setupTieBreakerVariable();
}

// Resolves each role on its own, so a group may hold one and wait for the other. The group links
// itself only under the automater role; the observer role is for its members.
void QelResourceGroup::setupGroupAutomater() {
  QelStructure* pStructure = QelStructure::current;
  QelImmStr::Handle* hName = getId().getHandle();
  if (QelAgent::Role* pRole = locateRole(GroupAutomater::cv_hId)) {
    iv_pGroupAutomaterRole = pRole;
    linkToGroup(this, pRole);
    pRole->addDependency(hName, this);
  } else {
    pStructure->addBrokenDependency(GroupAutomater::cv_hId, this);
  }
  if (QelAgent::Role* pRole = locateRole(GroupObserver::cv_hId)) {
    iv_pGroupObserverRole = pRole;
    pRole->addDependency(hName, this);
  } else {
    pStructure->addBrokenDependency(GroupObserver::cv_hId, this);
  }
  // Queued even when a role is missing, so that the evaluation also sees a broken group.
  addForEvaluation();
}

void QelResourceGroup::addedToHNS(QelImmStr::Handle* pPathId) {
  QelResource::addedToHNS(pPathId);
  // A missing role needs no entry here: its wait is filed by role id, which does not depend on the
  // group's name.
  if (iv_pGroupObserverRole != nullptr) iv_pGroupObserverRole->addDependency(pPathId, this);
  if (iv_pGroupAutomaterRole != nullptr) iv_pGroupAutomaterRole->addDependency(pPathId, this);
}

void QelResourceGroup::removedFromHNS() {
  // Done ahead of the base class's part, so the entries are taken out under the name the group has
  // before that part runs.
  if (QelImmStr::Handle* hName = getId().getHandle()) {
    if (iv_pGroupObserverRole != nullptr) iv_pGroupObserverRole->removeDependency(hName, this);
    if (iv_pGroupAutomaterRole != nullptr) iv_pGroupAutomaterRole->removeDependency(hName, this);
  }
  QelResource::removedFromHNS();
}

QelConfig::Object::Factory* QelResourceGroup::getConfigObjectFactory() const { return getResourceGroupFactory(); }

QelImmStr::Handle* QelResourceGroup::getTypeId() const {
  Factory* pFactory = getResourceGroupFactory();
  return pFactory != nullptr ? pFactory->getId().getHandle() : nullptr;
}

QelAgent::Role* QelResourceGroup::locateRole(QelImmStr::Handle* hRoleId) {
  return QelStructure::current != nullptr ? QelStructure::current->locateRole(hRoleId) : nullptr;
}

// Roles.

void QelResourceGroup::breakDependency(QelAgent::Role* pRole) {
  QelImmStr::Handle* hRoleId = pRole->getId().getHandle();
  // Uses pRole, not the stored pointer, and runs for any role; only the two known roles go on to
  // the wait and the evaluation below.
  pRole->removeDependency(getId().getHandle(), this);
  if (hRoleId == GroupAutomater::cv_hId)
    iv_pGroupAutomaterRole = nullptr;
  else if (hRoleId == GroupObserver::cv_hId)
    iv_pGroupObserverRole = nullptr;
  else
    return;
  // Without this wait the structure would not know to offer the role to the group again through
  // restoreDependency().
  QelStructure::current->addBrokenDependency(hRoleId, this);
  addForEvaluation();
}

// The counterpart of breakDependency(): ends the wait, stores the role, makes the links again and
// files the group with the role under its name.
void QelResourceGroup::restoreDependency(QelAgent::Role* pRole) {
  QelImmStr::Handle* hRoleId = pRole->getId().getHandle();
  QelStructure::current->removeBrokenDependency(hRoleId, this);
  if (hRoleId == GroupObserver::cv_hId) {
    // Must be set before linkObservedPartners(), which returns at once while the pointer is null.
    iv_pGroupObserverRole = pRole;
    // The relationships outlast the role, so the members are found again from them and need not be
    // added anew.
    linkObservedPartners(HasMember::cv_hId);
  } else if (hRoleId == GroupAutomater::cv_hId) {
    iv_pGroupAutomaterRole = pRole;
    // The group's own link went with the old role: without it no order of
    // the new role would reach the group.
    linkToGroup(this, pRole);
  } else {
    return;
  }
  pRole->addDependency(getId().getHandle(), this);
  addForEvaluation();
}

void QelResourceGroup::linkObservedPartners(QelImmStr::Handle* hRelId) {
  if (iv_pGroupObserverRole == nullptr) return;
  QelRelationship* pRel = locateRelationship(QelRelationship::FORWARD, hRelId);
  // No forward relationship means the group has no members to link.
  if (pRel == nullptr) return;
  LinkPartners ctx{this, iv_pGroupObserverRole};
  pRel->iterateLinks(&linkPartner, &ctx);
}

QelAgent::RoleLinks* QelResourceGroup::getObserverRoleLinks() const {
  return iv_pGroupObserverRole != nullptr ? locateRoleLinks(iv_pGroupObserverRole) : nullptr;
}

// Links and orders.

void QelResourceGroup::linkToGroup(QelResource* pResource, QelAgent::Role* pRole) {
  pResource->linkToAgent(pRole, this);
}

void QelResourceGroup::unlinkFromGroup(QelResource* pResource, QelAgent::Role* pRole) {
  pResource->unlinkFromAgent(pRole, this);
}

QelAgent::Link* QelResourceGroup::createLink(QelAgent::RoleLinks* pRoleLinks, QelResource* pResource) {
  // The choice rests on the resource, not on the role: the group itself gets the automater link,
  // and any other resource goes through createObserverLink(), which a derived class may replace.
  if (pResource == this) return GroupAutomaterLink::cv_factory.newLink(pRoleLinks, pResource);
  return createObserverLink(pRoleLinks, pResource);
}

QelAgent::Link* QelResourceGroup::createObserverLink(QelAgent::RoleLinks* pRoleLinks, QelResource* pResource) {
  return GroupObserverLink::cv_factory.newLink(pRoleLinks, pResource);
}

void QelResourceGroup::GroupObserverLink::processOrder(QelAgent::Order*) {
  // The cast requires that the link's agent is a QelResourceGroup.
  static_cast<QelResourceGroup*>(getAgent())->observedStatusChanged(this);
}

void QelResourceGroup::GroupAutomaterLink::processOrder(QelAgent::Order* pOrder) {
  static_cast<QelResourceGroup*>(getAgent())->processAutomationOrder(pOrder);
}

// Membership.

int QelResourceGroup::addGroupMember(QelResource* pResource, QelImmStr::Handle* hMemberId) {
  // Self-membership is refused by pointer and also by id, since the caller may know the group only
  // by name.
  if (pResource == this || hMemberId == nullptr || hMemberId == getId().getHandle()) return 0;
  return addRelationship(HasMember::cv_hId, hMemberId, pResource);
}

int QelResourceGroup::removeGroupMember(QelResource*, QelImmStr::Handle* hMemberId) {
  if (hMemberId == nullptr) return 0;
  // relationshipRemoved() removes the policy too, so an override has to accept an id whose policy
  // is already gone.
  removeGroupMemberPolicy(hMemberId);
  return removeRelationship(HasMember::cv_hId, hMemberId, 0);
}

// Asks the relationship by id, so it needs neither the member's resource nor the observer role,
// unlike hasGroupMember().
bool QelResourceGroup::hasMember(QelImmStr::Handle* hMemberId) const {
  QelRelationship* pRel = locateRelationship(QelRelationship::FORWARD, HasMember::cv_hId);
  return pRel != nullptr && hMemberId != nullptr && pRel->locateLink(hMemberId) != nullptr;
}

// Asks the role links, not the relationship, so the answer is false for every resource while the
// observer role is missing.
bool QelResourceGroup::hasGroupMember(QelResource* pResource) {
  return iv_pGroupObserverRole != nullptr && pResource != nullptr &&
         locateOrAddLink(iv_pGroupObserverRole, pResource, 1) != nullptr;
}

void QelResourceGroup::relationshipEstablished(QelRelationship* pRel, QelResource* pPartner) {
  QelResource::relationshipEstablished(pRel, pPartner);
  if (!isRelationship(pRel, HasMember::cv_hId)) return;
  // addGroupMember() refuses this case, but a relationship made another way can still arrive here.
  // The link is deleted and the method returns before the group could observe itself or be queued.
  if (pPartner == this) {
    // A group is never its own member.
    if (QelRelationship::Link* pLink = pRel->locateLink(getId().getHandle())) {
      auto* pForward = static_cast<QelRelationship::ForwardLink*>(pLink);
      pForward->getConfigObjectFactory()->deleteConfigObject(pForward);
    }
    return;
  }
  // With no observer role yet, nothing is linked now; restoreDependency() links all partners when
  // the role comes.
  if (iv_pGroupObserverRole != nullptr) linkToGroup(pPartner, iv_pGroupObserverRole);
  if (setupMembership(pPartner)) addForEvaluation();
}

void QelResourceGroup::relationshipRemoved(QelRelationship* pRel, QelResource* pPartner) {
  if (isRelationship(pRel, HasMember::cv_hId) && pPartner != nullptr) {
    // Withdraws the votes the group's request placed on the partner, so that a former member is no
    // longer driven by this group.
    if (iv_pGroupRequest != nullptr) iv_pGroupRequest->removeGroupVotes(pPartner);
    // The variable carries this group's name, so the partner's selection by other groups stays as
    // it is.
    pPartner->resetVariable(iv_hVarSelection, nullptr);
    // An override that returns true keeps both the observer link and the member's policy beyond
    // the end of the relationship.
    if (iv_pGroupObserverRole != nullptr && !isOldMemberStillRequireObserving(pPartner)) {
      unlinkFromGroup(pPartner, iv_pGroupObserverRole);
      removeGroupMemberPolicy(pPartner->getId().getHandle());
    }
    if (cleanupMembership(pPartner)) addForEvaluation();
  }
  // Every relationship kind raises its deletion event.
  QelResource::relationshipRemoved(pRel, pPartner);
}

// Group request and winning votes.

void QelResourceGroup::addOrReplaceGroupRequest(GroupRequest* pRequest) {
  // Installing the request already held must not delete it, yet still queues the group. The group
  // takes ownership of the new one; passing null just drops the old one.
  if (iv_pGroupRequest != pRequest) {
    delete iv_pGroupRequest;
    // Stored after the delete because the old request's destructor clears this pointer and would
    // wipe out a value set earlier.
    iv_pGroupRequest = pRequest;
  }
  addForEvaluation();
}

void QelResourceGroup::renewGroupRequest(uint32_t uOrderId) {
  // The old request goes first, so the winning vote is looked up without it and the pointer is
  // null while the new request is constructed.
  delete iv_pGroupRequest;
  iv_pGroupRequest = nullptr;
  iv_pGroupRequest = new GroupRequest(uOrderId, getWinningVote(this), this);
}

// 0 stands for no group request.
uint32_t QelResourceGroup::getRequestedOrderId() const {
  return iv_pGroupRequest != nullptr ? iv_pGroupRequest->getOrderId() : 0;
}

QelAgent::Request::Vote* QelResourceGroup::getWinningVote(QelResource* pResource) {
  return QelAgent::Request::WinningVoteDescriptor::getWinningVote(
      pResource, QelLogic::AgentRequest::DesiredStatus::cv_hVarRequestDescriptor);
}

QelAgent::Request* QelResourceGroup::getWinningRequest() {
  QelAgent::Request::Vote* pVote = getWinningVote(this);
  return pVote != nullptr ? pVote->getRequest() : nullptr;
}

// Leaving out the votes of the group's own request keeps that request from feeding back into the
// priority that updatePriorityToStart() derives from the members.
QelAgent::Request::Vote* QelResourceGroup::findWinningVote(QelResource* pMember) const {
  if (iv_pGroupRequest == nullptr) return getWinningVote(pMember);
  return pMember->findRequestWinningVote(iv_pGroupRequest->getId().getHandle(), iv_pGroupRequest);
}

// Status and variables.

void QelResourceGroup::setGroupStatusVariables(uint32_t uObservedStatus, uint32_t uStartableGroupFlag,
                                               uint32_t uPriorityToStart, int32_t fFailed,
                                               uint32_t uOperationalStatus) {
  typedef QelLogic::StartableGroupFlag Startable;
  // One marker is passed with all the writes below, so they share the same history correlation.
  QelCorrelation* pHistory = historyMarker();
  setVariable(QelLogic::ObservedStatus::cv_hVariableId, uObservedStatus,
              QelLogic::ObservedStatus::getText(uObservedStatus), 1, pHistory);
  // The flag indexes the text table only when below _TOTAL_; a value outside the table is still
  // stored, but without text.
  QelImmStr::Handle* hStartableText =
      uStartableGroupFlag < Startable::Num::_TOTAL_ ? Startable::cv_hText[uStartableGroupFlag] : nullptr;
  setVariable(Startable::cv_hVariableId, uStartableGroupFlag, hStartableText, 1, pHistory);
  setVariable(QelLogic::Group::PriorityToStart::cv_hVariableId, uPriorityToStart, kNoText, 1, pHistory);
  if (fFailed != 0) setVariable(QelLogic::FailedGroupFlag::cv_hVariableId, 1, kNoText, 1, pHistory);
  setVariable(QelLogic::OperationalStatus::cv_hVariableId, uOperationalStatus, kNoText, 1, pHistory);
}

void QelResourceGroup::setupNatureVariable() {
  Factory* pFactory = getResourceGroupFactory();
  if (pFactory == nullptr) return;
  // Writes the nature id as the value and the factory's name, the same handle getTypeId() returns,
  // as its text.
  setVariable(QelLogic::Group::Nature::cv_hVariableId, pFactory->getNatureId(), pFactory->getId().getHandle(), 0,
              nullptr);
}

void QelResourceGroup::setupTieBreakerVariable() {
  // Zero is skipped on overflow: after 4294967295 the next number is 1. The first group set up
  // gets 1, so 0 from getLastTieBreaker() means none was given out. Each run of setup() takes a
  // new number.
  if (++cv_uTieBreaker == 0) cv_uTieBreaker = 1;
  setVariable(QelLogic::Group::TieBreaker::cv_hVariableId, cv_uTieBreaker, kNoText, 0, nullptr);
}

void QelResourceGroup::addForEvaluation() {
  if (QelStructure::current != nullptr) QelStructure::current->addForGroupEvaluation(this);
}

void QelResourceGroup::removeFromEvaluation() {
  if (QelStructure::current != nullptr) QelStructure::current->removeFromGroupEvaluation(this);
}

void QelResourceGroup::trace(const QelResource* pResource, const char* szText) {
  QelStructure::current->recordHistory(pResource->getId().getHandle(), szText);
}

// The flag is static, so the value read from this group holds for all groups until another one
// reads its own.
void QelResourceGroup::readTraceFlag() { cv_fTraceFlag = getVariable(QelLogic::Group::TraceFlag::cv_hVariableId); }

// Raises uPriority to the largest value seen and never lowers it, so the caller can pass one
// variable through all members. With 100 on entry, a vote of 150 and a member's own 120, the vote
// lifts it to 150 and the second step changes nothing. Equal values neither update nor trace.
void QelResourceGroup::updatePriorityToStart(QelResource* pMember, uint32_t& uPriority, bool fTrace) const {
  typedef QelLogic::AgentRequest::DesiredStatus::OrderId OrderId;
  QelAgent::Request::Vote* pVote = findWinningVote(pMember);
  if (pVote != nullptr && pVote->getOrderId() != OrderId::MakeAvailable &&
      pVote->getOrderId() != OrderId::MakeAvailableSA) {
    uint32_t p = pVote->getEffectiveRequestPriority();
    if (p > uPriority) {
      uPriority = p;
      if (fTrace && cv_fTraceFlag != 0)
        trace(this, ("QELLDIAGI B.GROUP-START.PRTY EVAL-1, MEMBER: " + std::string(pMember->getId().getText()) +
                     " Updated PRTY = " + std::to_string(p))
                        .c_str());
    }
  }
  // For a member that is itself a group, this is the value its setGroupStatusVariables() wrote, so
  // priorities rise through nested groups.
  uint32_t q = pMember->getVariable(QelLogic::Group::PriorityToStart::cv_hVariableId);
  if (q > uPriority) {
    uPriority = q;
    if (fTrace && cv_fTraceFlag != 0)
      trace(this, ("QELLDIAGI B.GROUP-START.PRTY-1 EVAL-2, MEMBER: " + std::string(pMember->getId().getText()) +
                   " Updated PRTY = " + std::to_string(q))
                      .c_str());
  }
}

// Policies.

int QelResourceGroup::setGroupMemberPolicy(const char* szMemberId, const char* szPolicy) {
  if (szMemberId == nullptr) return 0;
  // The overload that derived classes override takes an interned handle, so the text is interned
  // here first.
  QelImmStr strMemberId(szMemberId, QelStructure::current);
  return setGroupMemberPolicy(strMemberId.getHandle(), szPolicy);
}

void QelResourceGroup::queryPolicy(Table* pTable) {
  queryGroupPolicy(pTable);
  queryGroupMembersPolicy(pTable);
}

// Splits at the first '=' and trims blanks and tabs around the key and before the value: " PASSIVE
// = YES" gives "PASSIVE" and "YES", and "A=b=c" gives "A" and "b=c". On false both outputs are
// left untouched. An empty key or value still returns true, so the caller has to judge them.
bool QelResourceGroup::parsePolicy(const char* szText, std::string& strKey, std::string& strValue) {
  if (szText == nullptr) return false;
  std::string s(szText);
  size_t eq = s.find('=');
  if (eq == std::string::npos) return false;
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  size_t b = 0, e = eq;
  while (b < e && blank(s[b])) ++b;
  while (e > b && blank(s[e - 1])) --e;
  strKey = s.substr(b, e - b);
  size_t v = eq + 1;
  while (v < s.size() && blank(s[v])) ++v;
  strValue = s.substr(v);
  return true;
}

void QelResourceGroup::queryPassivePolicy(Table* pTable, bool fPassive) const {
  pTable->addRow();
  pTable->setData(colGroupName, nullptr, getId().getHandle());
  pTable->setData(colMemberStatus, nullptr, 4u);
  pTable->addBlock(0, nullptr);
  // Written in the form parsePolicy() splits, with the key PASSIVE and the value YES or NO.
  pTable->setData(colPolicy, nullptr, fPassive ? "PASSIVE = YES" : "PASSIVE = NO");
}

// Word lists.

bool QelResourceGroup::hasWords(const char* szText, const char* szWords) {
  if (szText == nullptr || *szText == '\0') return false;
  std::vector<std::string> text = splitWords(szText);
  // Whole words are compared: the text "ab c" has "c" but not "a". A null szWords yields no words
  // and so false.
  for (const std::string& w : splitWords(szWords))
    for (const std::string& t : text)
      if (t == w) return true;
  return false;
}

uint32_t QelResourceGroup::addWords(QelImmStr& strWordList, const char* szWords) {
  std::vector<std::string> list;
  if (!strWordList.isNull()) list = splitWords(strWordList.getText());
  uint32_t uAdded = 0;
  // Checks against the growing list, so a word repeated in szWords is added once: "a b" with "b c
  // c" becomes "a b c" and returns 1.
  for (const std::string& w : splitWords(szWords)) {
    bool fListed = false;
    for (const std::string& t : list) fListed = fListed || t == w;
    if (fListed) continue;
    list.push_back(w);
    ++uAdded;
  }
  storeWords(strWordList, list);
  return uAdded;
}

uint32_t QelResourceGroup::removeWords(QelImmStr& strWordList, const char* szWords) {
  if (strWordList.isNull()) return 0;
  std::vector<std::string> list = splitWords(strWordList.getText());
  uint32_t uRemoved = 0;
  // Each given word removes one occurrence: "a b a" without "a" leaves "b a", and without "a a"
  // leaves "b". Removing the last word makes the list null.
  for (const std::string& w : splitWords(szWords)) {
    if (list.empty()) break;
    for (auto it = list.begin(); it != list.end(); ++it) {
      if (*it == w) {
        list.erase(it);
        ++uRemoved;
        // Needed after erase(), which invalidates the iterator, and it also limits the removal to
        // the first match.
        break;
      }
    }
  }
  storeWords(strWordList, list);
  return uRemoved;
}

// The factory of a nature.

QelResourceGroup::Factory::Factory(const char* szNatureName, uint32_t uNatureId, QelConfig::Object::Factory** ppFactory)
    : QelResource::Factory(szNatureName, QelStructure::current, ppFactory), iv_uNatureId(uNatureId) {
  // Registration needs a current structure; from then on the structure knows this nature and
  // deletes the factory.
  QelStructure::current->addResourceGroupFactory(this);
}

QelResourceGroup::Factory::~Factory() {
  // The check allows a factory to be destroyed when no structure is current.
  if (QelStructure::current != nullptr) QelStructure::current->removeResourceGroupFactory(this);
}
