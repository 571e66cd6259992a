// Move groups: group and member policies, the member policy store, observer
// links and their selection lists, saving and the policy queries.
#include "group/QelMoveGroup.h"

#include <string>

#include "relationship/QelRelationship.h"
#include "resource/QelLogic.h"
#include "structure/QelStructure.h"
#include "vorla_host.h"

namespace {

typedef QelLogic::ObservedStatus::Bit Bit;

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// For these keys the value ends with its number, so another setting may follow in the same text.
// Any other key takes the whole rest of the text as its value.
bool isNumericKey(const std::string& strKey) {
  return strKey == "PREF" || strKey == "PREFADJ" || strKey == "AVTGT" || strKey == "AVTGTADJ" ||
         strKey == "SATTGT" || strKey == "SATTGTADJ";
}

// Where the base-10 integer at the start of sz ends (sz itself when there is
// none).
const char* endOfNumber(const char* sz) {
  const char* p = sz;
  while (isBlank(*p)) ++p;
  if (*p == '+' || *p == '-') ++p;
  const char* q = p;
  while (*q >= '0' && *q <= '9') ++q;
  // A sign without digits is not a number: for "+x" the result is sz, not the place after the
  // sign.
  return q != p ? q : sz;
}

// Link iteration callback. A null pPolicy clears the policy of each visited link, otherwise just
// links that point to that very policy lose it.
int unlinkPolicy(QelAgent::Link* pLink, QelAgent*, void* pPolicy) {
  auto* pMoveLink = static_cast<QelMoveGroup::MoveGroupObserverLink*>(pLink);
  if (pPolicy == nullptr || pMoveLink->getGroupMemberPolicy() == pPolicy) pMoveLink->setGroupMemberPolicy(nullptr);
  return 1;
}

// Negative values appear as their 32-bit unsigned form: -5 gives "4294967291".
std::string unsignedText(int32_t n) { return std::to_string(static_cast<uint32_t>(n)); }

}  // namespace

// Policy texts.

int32_t QelMoveGroup::toNumber(const char* szText) {
  const char* p = szText;
  while (isBlank(*p)) ++p;
  bool fNegative = false;
  if (*p == '+' || *p == '-') fNegative = *p++ == '-';
  // Accumulated in 64 bits and held at the 32-bit limits, as strtol does.
  int64_t n = 0;
  // Once n is past INT32_MAX further digits are skipped but still consumed, so n stays below about
  // 2.2e10 and cannot overflow 64 bits. "-3000000000" reaches 3000000000 and is then held at
  // INT32_MIN.
  for (; *p >= '0' && *p <= '9'; ++p)
    if (n <= INT32_MAX) n = n * 10 + (*p - '0');
  return clampToInt32(fNegative ? -n : n);
}

int32_t QelMoveGroup::clampToInt32(int64_t n) {
  return n > INT32_MAX ? INT32_MAX : n < INT32_MIN ? INT32_MIN : static_cast<int32_t>(n);
}

// Splits a text with several settings into key and value pairs, in order. "PREF = 5 SYSTEMS = A B"
// gives PREF with "5" and SYSTEMS with "A B". In the reverse order SYSTEMS would swallow the PREF
// part, as its value has no end of its own. False means that not even a first setting could be
// read.
bool QelMoveGroup::splitSettings(const char* szText, Settings& settings) {
  settings.clear();
  std::string strKey, strValue;
  std::string strRest = szText != nullptr ? szText : "";
  if (!parsePolicy(strRest.c_str(), strKey, strValue)) return false;
  for (;;) {
    if (isNumericKey(strKey)) {
      const char* szEnd = endOfNumber(strValue.c_str());
      const char* szNext = szEnd;
      while (isBlank(*szNext)) ++szNext;
      // A blank, then more text with "=": the next setting.
      std::string strNextKey, strNextValue;
      if (szNext != szEnd && parsePolicy(szNext, strNextKey, strNextValue) && !strNextKey.empty()) {
        // The number must be copied out before strValue is overwritten below, because szEnd points
        // into its buffer.
        settings.emplace_back(strKey, std::string(strValue.c_str(), szEnd));
        strKey = strNextKey;
        strValue = strNextValue;
        continue;
      }
    }
    // Text after a number that does not start another setting stays in the value; toNumber later
    // ignores it.
    settings.emplace_back(strKey, strValue);
    return true;
  }
}

// Group policy.

QelMoveGroup::QelMoveGroup()
    : iv_fRecoveryMode(0), iv_uAdjAvailTarget(1), iv_uAdjSatisTarget(1), iv_uNumOfSelectedMembers(0) {}

// The two adjusted targets and the selected member count are not taken from the descriptor; they
// start at the same values as in a new group. Member policies come back separately, through their
// own factory.
QelMoveGroup::QelMoveGroup(const PersistentDescriptor* pDescriptor)
    : QelBasicGroup(pDescriptor),
      iv_fRecoveryMode(pDescriptor->fRecoveryMode != 0 ? 1 : 0),
      iv_uAdjAvailTarget(1),
      iv_uAdjSatisTarget(1),
      iv_uNumOfSelectedMembers(0) {
  QelStructure* pStructure = QelStructure::current;
  iv_strPolicyAvoid = QelImmStr(pStructure->locateHandle(pDescriptor->hPolicyAvoid));
  iv_strPolicyExclude = QelImmStr(pStructure->locateHandle(pDescriptor->hPolicyExclude));
}

// Policies go first, which also clears the pointers that observer links hold to them.
QelMoveGroup::~QelMoveGroup() {
  cleanupGroupMemberPolicies();
  removeAllSelectedMembers();
}

void QelMoveGroup::policyChanged() {
  addForEvaluation();
  handlePersistentUpdate();
}

// Keeps the avoid and exclude lists apart: a word added to one is taken out of the other, and
// INCLUDE takes it out of both. Returns 0 if the text cannot be parsed. szWords points into
// strValue, which must stay unchanged until the words are handled.
int QelMoveGroup::setGroupPolicy(const char* szPolicy) {
  std::string strKey, strValue;
  if (!parsePolicy(szPolicy, strKey, strValue)) return 0;
  const char* szWords = strValue.c_str();
  if (strKey == "AVOID") {
    addWords(iv_strPolicyAvoid, szWords);
    removeWords(iv_strPolicyExclude, szWords);
  } else if (strKey == "EXCLUDE") {
    // Recovery mode is set just when addWords reports a nonzero result, not for each EXCLUDE.
    if (addWords(iv_strPolicyExclude, szWords) != 0) setRecoveryMode();
    removeWords(iv_strPolicyAvoid, szWords);
  } else if (strKey == "INCLUDE") {
    removeWords(iv_strPolicyExclude, szWords);
    removeWords(iv_strPolicyAvoid, szWords);
  } else {
    // Other keys go to the basic group with the full original text, and policyChanged is not
    // called here for them.
    return QelBasicGroup::setGroupPolicy(szPolicy);
  }
  policyChanged();
  return 1;
}

int QelMoveGroup::hasAvoidedSystems(const char* szSystems) const {
  return !iv_strPolicyAvoid.isNull() && hasWords(szSystems, iv_strPolicyAvoid.getText()) ? 1 : 0;
}

int QelMoveGroup::hasExcludedSystems(const char* szSystems) const {
  return !iv_strPolicyExclude.isNull() && hasWords(szSystems, iv_strPolicyExclude.getText()) ? 1 : 0;
}

// Keeps the SO variant when the member's winning vote already asks for it; with no vote or another
// order the plain one is used.
uint32_t QelMoveGroup::getMakeUnavailableOrderId(QelResource* pMember) {
  typedef QelLogic::AgentRequest::DesiredStatus::OrderId OrderId;
  QelAgent::Request::Vote* pVote = getWinningVote(pMember);
  return pVote != nullptr && pVote->getOrderId() == OrderId::MakeUnavailableSO ? OrderId::MakeUnavailableSO
                                                                               : OrderId::MakeUnavailable;
}

// Member policies.

int QelMoveGroup::setGroupMemberPolicy(QelImmStr::Handle* hGroupMemberId, const char* szPolicy) {
  // Applies all settings of the text or none: one unknown key makes it return 0 before anything
  // changes. AVTGT and the like can be split but are refused here.
  Settings settings;
  if (hGroupMemberId == nullptr || !splitSettings(szPolicy, settings)) return 0;
  // Every setting is known before any is applied.
  for (const auto& [strKey, strValue] : settings)
    if (strKey != "PREF" && strKey != "PREFADJ" && strKey != "SYSTEMS") return 0;
  for (const auto& [strKey, strValue] : settings) {
    // Looked up anew for each setting, because an earlier one may have just created the policy. In
    // "PREF = 5 PREFADJ = 2" the first creates it and the second updates it.
    GroupMemberPolicy* pPolicy = locateGroupMemberPolicy(hGroupMemberId);
    if (strKey == "SYSTEMS") {
      if (pPolicy == nullptr) {
        QelImmStr strSystems(strValue.c_str(), QelStructure::current);
        // The result of new is not kept: the constructor registers the policy with this group,
        // which owns it from then on.
        new GroupMemberPolicy(hGroupMemberId, 0, 0, strSystems.getHandle(), this);
      } else {
        pPolicy->setSystems(strValue.c_str());
      }
      continue;
    }
    int32_t n = toNumber(strValue.c_str());
    if (strKey == "PREF") {
      if (pPolicy == nullptr)
        new GroupMemberPolicy(hGroupMemberId, n, 0, nullptr, this);
      else
        pPolicy->setPref(n);
    } else {
      if (pPolicy == nullptr)
        new GroupMemberPolicy(hGroupMemberId, 0, n, nullptr, this);
      else
        pPolicy->setPrefAdj(n);
    }
  }
  addForEvaluation();
  return 1;
}

QelMoveGroup::GroupMemberPolicy* QelMoveGroup::locateGroupMemberPolicy(QelImmStr::Handle* hGroupMemberId) const {
  CollOfGroupMemberPolicies::Cursor cursor(iv_collOfGroupMemberPolicies);
  if (hGroupMemberId == nullptr || !iv_collOfGroupMemberPolicies.locateElementWithKey(hGroupMemberId, cursor))
    return nullptr;
  return const_cast<GroupMemberPolicy*>(cursor.element());
}

// Must run before a policy is deleted, as the links hold plain pointers. Passing null would clear
// the policy of every link, not of none.
void QelMoveGroup::forgetPolicy(const GroupMemberPolicy* pPolicy) {
  if (QelAgent::RoleLinks* pRoleLinks = getObserverRoleLinks())
    pRoleLinks->iterateLinks(&unlinkPolicy, const_cast<GroupMemberPolicy*>(pPolicy));
}

QelMoveGroup::MoveGroupObserverLink* QelMoveGroup::locateMemberLink(QelResource* pMember) {
  QelAgent::Role* pRole = getGroupObserverRole();
  if (pRole == nullptr || pMember == nullptr || pMember == this) return nullptr;
  return static_cast<MoveGroupObserverLink*>(locateOrAddLink(pRole, pMember, 1));
}

// Called from the policy constructor. Takes ownership, replaces a policy already held for the same
// member, and points the member's observer link to the new one.
void QelMoveGroup::registerGroupMemberPolicy(GroupMemberPolicy* pPolicy) {
  CollOfGroupMemberPolicies::Cursor cursor(iv_collOfGroupMemberPolicies);
  if (iv_collOfGroupMemberPolicies.locate(pPolicy, cursor)) {
    auto* pOld = const_cast<GroupMemberPolicy*>(cursor.element());
    // Registering the held policy again must stop here, or the code below would delete the object
    // it has just stored.
    if (pOld == pPolicy) return;
    cursor.element() = pPolicy;
    forgetPolicy(pOld);
    delete pOld;
  } else {
    iv_collOfGroupMemberPolicies.addAt(pPolicy, cursor);
  }
  QelResource* pMember = QelStructure::current->locateResource(pPolicy->getId().getHandle());
  QelAgent::RoleLinks* pRoleLinks = getObserverRoleLinks();
  // Without a member or any link yet, the policy just waits in the collection; createObserverLink
  // picks it up when the link is made.
  if (pMember == nullptr || pRoleLinks == nullptr || pRoleLinks->getNumberOfLinks() == 0) return;
  if (MoveGroupObserverLink* pLink = locateMemberLink(pMember)) {
    pLink->setGroupMemberPolicy(pPolicy);
    addForEvaluation();
  }
}

int QelMoveGroup::removeGroupMemberPolicy(QelImmStr::Handle* hGroupMemberId) {
  GroupMemberPolicy* pPolicy = locateGroupMemberPolicy(hGroupMemberId);
  if (pPolicy == nullptr) return 0;
  // The policy destructor neither leaves the collection nor clears links, so both must be done
  // before the delete.
  iv_collOfGroupMemberPolicies.remove(pPolicy);
  forgetPolicy(pPolicy);
  delete pPolicy;
  return 1;
}

void QelMoveGroup::cleanupGroupMemberPolicies() {
  if (iv_collOfGroupMemberPolicies.numberOfElements() == 0) return;
  if (QelAgent::RoleLinks* pRoleLinks = getObserverRoleLinks()) pRoleLinks->iterateLinks(&unlinkPolicy, nullptr);
  // The pointers are gathered first so that the collection can be emptied before the objects it
  // refers to are freed.
  std::vector<GroupMemberPolicy*> policies;
  CollOfGroupMemberPolicies::Cursor cursor(iv_collOfGroupMemberPolicies);
  for (bool f = cursor.setToFirst(); f; f = cursor.setToNext())
    policies.push_back(const_cast<GroupMemberPolicy*>(cursor.element()));
  iv_collOfGroupMemberPolicies.removeAll();
  for (GroupMemberPolicy* p : policies) delete p;
}

// The policy object.

QelMoveGroup::GroupMemberPolicy::GroupMemberPolicy(QelImmStr::Handle* hId, int32_t nPref, int32_t nPrefAdj,
                                                   QelImmStr::Handle* hSystems, QelMoveGroup* pMoveGroup)
    : iv_strId(hId), iv_nPref(nPref), iv_nPrefAdj(nPrefAdj), iv_strSystems(hSystems), iv_pMoveGroup(pMoveGroup) {
  ++cv_uNumOfPolicies;
  // Must come last: registering reads the id of this object. It may also delete the member's
  // former policy, so pointers to that one are no longer valid after this call. pMoveGroup must
  // not be null.
  pMoveGroup->registerGroupMemberPolicy(this);
}

QelMoveGroup::GroupMemberPolicy::~GroupMemberPolicy() { --cv_uNumOfPolicies; }

// The sum is formed in 64 bits, so INT32_MAX plus 1 is held at INT32_MAX instead of overflowing.
int32_t QelMoveGroup::GroupMemberPolicy::getAdjPref() const { return clampToInt32(int64_t{iv_nPref} + iv_nPrefAdj); }

void QelMoveGroup::GroupMemberPolicy::setPref(int32_t nPref) {
  // A nonzero adjustment is recomputed so that the adjusted preference stays put: with 10 and 5, a
  // new preference of 12 gives an adjustment of 3, and the sum remains 15. With an adjustment of 0
  // the sum follows the new preference.
  if (iv_nPrefAdj != 0) iv_nPrefAdj = clampToInt32(int64_t{iv_nPref} + iv_nPrefAdj - nPref);
  iv_nPref = nPref;
  // The setters save but do not queue an evaluation; setGroupMemberPolicy does that once, after
  // all settings are applied.
  handlePersistentUpdate();
}

void QelMoveGroup::GroupMemberPolicy::setPrefAdj(int32_t nPrefAdj) {
  iv_nPrefAdj = nPrefAdj;
  handlePersistentUpdate();
}

void QelMoveGroup::GroupMemberPolicy::setSystems(const char* szSystems) {
  iv_strSystems = szSystems != nullptr ? QelImmStr(szSystems, QelStructure::current) : QelImmStr();
  handlePersistentUpdate();
}

void QelMoveGroup::GroupMemberPolicy::setupPersistentDescriptor(PersistentDescriptor* pDescriptor) const {
  pDescriptor->hId = iv_strId.getPersistentHandle();
  pDescriptor->nPref = iv_nPref;
  pDescriptor->nPrefAdj = iv_nPrefAdj;
  pDescriptor->hSystems = iv_strSystems.getPersistentHandle();
  pDescriptor->hMoveGroupId = iv_pMoveGroup != nullptr ? iv_pMoveGroup->getId().getPersistentHandle() : 0;
}

QelMoveGroup::GroupMemberPolicy* QelMoveGroup::GroupMemberPolicy::Factory::restoreObject(
    const PersistentDescriptor* pDescriptor) {
  QelStructure* pStructure = QelStructure::current;
  QelImmStr::Handle* hId = pStructure->locateHandle(pDescriptor->hId);
  QelImmStr::Handle* hGroupId = pStructure->locateHandle(pDescriptor->hMoveGroupId);
  QelResource* pResource = hGroupId != nullptr ? pStructure->locateResource(hGroupId) : nullptr;
  QelResource* pGroupPart = pResource != nullptr ? pResource->castToResourceGroup() : nullptr;
  // The group found by name may be of another kind, so the dynamic_cast is needed and null is an
  // expected result.
  QelMoveGroup* pMoveGroup = pGroupPart != nullptr ? dynamic_cast<QelMoveGroup*>(pGroupPart) : nullptr;
  if (hId == nullptr || pMoveGroup == nullptr) {
    // Nothing would own it: the record goes with the next image.
    std::string strText = "GroupMemberPolicy::restoreObject: no move group ";
    strText += hGroupId != nullptr ? static_cast<const char*>(QelImmStr::getText(hGroupId)) : "?";
    strText += " for member ";
    strText += hId != nullptr ? static_cast<const char*>(QelImmStr::getText(hId)) : "?";
    vorla_daemon_zandu_trace(1, 1, strText.c_str());
    return nullptr;
  }
  // Construction already registers the policy with the group and so links it to its member if a
  // link can be had. The group stays the owner; the caller gets a plain pointer.
  GroupMemberPolicy* pPolicy = new GroupMemberPolicy(hId, pDescriptor->nPref, pDescriptor->nPrefAdj,
                                                     pStructure->locateHandle(pDescriptor->hSystems), pMoveGroup);
  return pPolicy;
}

// Saving.

void QelMoveGroup::setupPersistentDescriptor(PersistentDescriptor* pDescriptor) const {
  QelBasicGroup::setupPersistentDescriptor(pDescriptor);
  pDescriptor->fRecoveryMode = iv_fRecoveryMode != 0 ? 1 : 0;
  pDescriptor->hPolicyAvoid = iv_strPolicyAvoid.getPersistentHandle();
  pDescriptor->hPolicyExclude = iv_strPolicyExclude.getPersistentHandle();
}

// Queries.

void QelMoveGroup::queryGroupPolicy(Table* pTable) {
  QelBasicGroup::queryGroupPolicy(pTable);
  // The AVOID and EXCLUDE lines are written even when the lists are null, with nothing after the
  // equals sign.
  std::string strAvoid = "AVOID = ";
  if (!iv_strPolicyAvoid.isNull()) strAvoid += static_cast<const char*>(iv_strPolicyAvoid.getText());
  pTable->addBlock(0, nullptr);
  pTable->setData(colPolicy, nullptr, strAvoid.c_str());
  std::string strExclude = "EXCLUDE = ";
  if (!iv_strPolicyExclude.isNull()) strExclude += static_cast<const char*>(iv_strPolicyExclude.getText());
  pTable->addBlock(0, nullptr);
  pTable->setData(colPolicy, nullptr, strExclude.c_str());
}

void QelMoveGroup::queryGroupMembersPolicy(Table* pTable) {
  QelRelationship* pRel = locateRelationship(QelRelationship::FORWARD, QelLogic::Relationship::HasMember::cv_hId);
  CollOfGroupMemberPolicies::Cursor cursor(iv_collOfGroupMemberPolicies);
  for (bool f = cursor.setToFirst(); f; f = cursor.setToNext()) {
    const GroupMemberPolicy* pPolicy = cursor.element();
    QelImmStr::Handle* hMemberId = pPolicy->getId().getHandle();
    // Bit 1 means no resource with this name exists, bit 2 that the group has no HasMember link to
    // it. A policy set ahead for an undefined member shows 3.
    uint32_t uFlags = 0;
    if (QelStructure::current->locateResource(hMemberId) == nullptr) uFlags |= 1;
    if (pRel == nullptr || pRel->locateLink(hMemberId) == nullptr) uFlags |= 2;
    pTable->addRow();
    pTable->setData(colGroupName, nullptr, getId().getHandle());
    pTable->setData(colMemberName, nullptr, hMemberId);
    pTable->setData(colMemberStatus, nullptr, uFlags);
    std::string strSystems = "SYSTEMS = ";
    if (!pPolicy->getSystems().isNull()) strSystems += static_cast<const char*>(pPolicy->getSystems().getText());
    const std::string texts[] = {"PREF = " + unsignedText(pPolicy->getPref()),
                                 "PREFADJ = " + unsignedText(pPolicy->getPrefAdj()), strSystems};
    // Each policy takes one row with three blocks, one per setting, under the same policy column.
    for (const std::string& s : texts) {
      pTable->addBlock(0, nullptr);
      pTable->setData(colPolicy, nullptr, s.c_str());
    }
  }
}

// Observer links.

QelAgent::Link* QelMoveGroup::createObserverLink(QelAgent::RoleLinks* pRoleLinks, QelResource* pResource) {
  // A member without a policy gets a link with a null policy; registerGroupMemberPolicy can fill
  // it in later.
  return MoveGroupObserverLink::cv_factory.newLink(pRoleLinks, pResource,
                                                   locateGroupMemberPolicy(pResource->getId().getHandle()));
}

// The SysGone flag refines Unknown and nothing else; a member with any other observed status keeps
// it even if the flag is set.
uint32_t QelMoveGroup::MoveGroupObserverLink::readObservedStatus(QelResource* pMember) {
  uint32_t u = pMember->getVariable(QelLogic::ObservedStatus::cv_hVariableId);
  if (u == Bit::Unknown && pMember->getVariable(QelLogic::SysGoneFlag::cv_hVariableId) != 0) u = Bit::SysGone;
  return u;
}

QelMoveGroup::MoveGroupObserverLink::MoveGroupObserverLink(QelAgent::RoleLinks* pRoleLinks, QelResource* pResource,
                                                           GroupMemberPolicy* pPolicy)
    : GroupObserverLink(pRoleLinks, pResource),
      iv_nAdjPref(0),
      iv_observedStatus(readObservedStatus(pResource)),
      iv_pGroupMemberPolicy(pPolicy) {}

QelMoveGroup::MoveGroupObserverLink::~MoveGroupObserverLink() {
  // A link can both head a list of selected members and be an element of another link's or group's
  // list. Both ties must be cut here, or a list would keep a pointer to a destroyed link.
  iv_collForSelectedMembers.removeAll();
  deselect();
}

// Drops the last selected member and tells whether the list is now empty. An empty list is left
// alone and also gives true.
bool QelMoveGroup::MoveGroupObserverLink::removeSelectedMember() {
  if (MoveGroupObserverLink* pLast = iv_collForSelectedMembers.getLastElement())
    iv_collForSelectedMembers.remove(pLast);
  return iv_collForSelectedMembers.isEmpty();
}

void QelMoveGroup::MoveGroupObserverLink::deselect() {
  // A link that is in no list has a null list pointer, so deselecting twice does no harm.
  if (SelectionList* pList = SelectionList::Element::getList()) pList->remove(this);
}
