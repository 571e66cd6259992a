/*
 * Builds the request a group places on its members, either from a winning vote or from a saved
 * descriptor. The static helpers work out source and priority before the base part exists; the
 * constructor body then settles the entry point flag, joins the source and fills in the variables.
 * Restoring skips those steps and instead looks the group up, hands it the request and evaluates
 * it. Both constructors raise one shared counter that the destructor lowers, and the destructor
 * also clears the group's pointer if it still names this request.
 */
#include <string>

#include "group/QelResourceGroup.h"
#include "resource/QelLogic.h"
#include "structure/QelStructure.h"
#include "vorla_host.h"

namespace {

// A priority whose four nesting bits are all set is at the top step.
constexpr uint32_t kTopNestingStep = 0xF000u;

}  // namespace

// Runs inside the base initializer, so it must stay static and use just its arguments. Either name
// may have no text; it is then left out, because appending a null pointer to a std::string is
// undefined.
QelAgent::Request::Source* QelResourceGroup::GroupRequest::locateSource(QelResourceGroup* pGroup,
                                                                        QelAgent::Request::Vote* pVote) {
  std::string strSource = "GROUP ";
  if (const char* sz = pGroup->getId().getText()) strSource += sz;
  if (pVote != nullptr) {
    strSource += ": ";
    if (const char* sz = pVote->getRequest()->getSource()->getId().getText()) strSource += sz;
  }
  return QelStructure::current->locateOrAddRequestSource(strSource.c_str(), 0);
}

// Without a vote the group's adjustment is the whole priority. With an adjustment of 0x1000,
// 0x2005 becomes 0x3005, while 0xF005 is returned unchanged, since adding there would carry out of
// the nesting bits and give 0x10005.
uint32_t QelResourceGroup::GroupRequest::priorityOf(QelAgent::Request::Vote* pVote, QelResourceGroup* pGroup) {
  if (pVote == nullptr) return pGroup->getGroupRequestPrtyAdj();
  uint32_t p = pVote->getEffectiveRequestPriority();
  // Unsigned: a sum past the top wraps modulo 2^32.
  return (p & kTopNestingStep) == kTopNestingStep ? p : p + pGroup->getGroupRequestPrtyAdj();
}

QelResourceGroup::GroupRequest::GroupRequest(uint32_t uOrderId, QelAgent::Request::Vote* pVote,
                                             QelResourceGroup* pGroup)
    : QelAgent::Request(QelLogic::AgentRequest::DesiredStatus::cv_hId, locateSource(pGroup, pVote), uOrderId,
                        priorityOf(pVote, pGroup), nullptr,
                        pVote != nullptr ? pVote->getRequest()->getModifiers() : 0, 0, 0, 0, 0, nullptr),
      iv_pGroupResource(pGroup),
      iv_fGroupRequestEntryPoint(false) {
  if (pVote == nullptr) {
    iv_fGroupRequestEntryPoint = true;
  } else {
    QelAgent::Request* pRequest = pVote->getRequest();
    // The flag passes down nested groups: a group request for an outer group answers true here if
    // it is itself an entry point and this group is a member of that outer group.
    iv_fGroupRequestEntryPoint =
        pRequest->getOwnerResource() == pGroup || pRequest->isGroupRequestEntryPoint(pGroup);
  }
  getSource()->addRequest(this);
  if (pVote == nullptr) {
    for (const auto& v : QelLogic::Group::DefaultRequest::cv_vars) addVariable(v.hId, v.uNumber, v.hText);
  } else {
    addVariables(pVote->getRequest());
  }
  ++cv_uNumOfRequests;
}

QelResourceGroup::GroupRequest::GroupRequest(const PersistentDescriptor* pDescriptor, QelResourceGroup* pGroup)
    : QelAgent::Request(pDescriptor),
      iv_pGroupResource(pGroup),
      iv_fGroupRequestEntryPoint(pDescriptor->fGroupRequestEntryPoint != 0) {
  ++cv_uNumOfRequests;
}

// The test against this matters when the group already holds a replacement: deleting the older
// request must not clear the pointer to the newer one.
QelResourceGroup::GroupRequest::~GroupRequest() {
  // Its votes leave the members with the request part; the group must not
  // keep a request that is gone however it went (its source may delete it).
  if (iv_pGroupResource != nullptr && iv_pGroupResource->iv_pGroupRequest == this)
    iv_pGroupResource->iv_pGroupRequest = nullptr;
  --cv_uNumOfRequests;
}

bool QelResourceGroup::GroupRequest::isGroupRequestEntryPoint(QelResource* pResource) const {
  return iv_fGroupRequestEntryPoint && iv_pGroupResource != nullptr && iv_pGroupResource->hasGroupMember(pResource);
}

void QelResourceGroup::GroupRequest::setupPersistentDescriptor(PersistentDescriptor* pDescriptor) const {
  QelAgent::Request::setupPersistentDescriptor(pDescriptor);
  // restoreObject finds the group again through this handle; 0 stands for no group.
  pDescriptor->hGroupResourceId = iv_pGroupResource != nullptr ? iv_pGroupResource->getId().getPersistentHandle() : 0;
  pDescriptor->fGroupRequestEntryPoint = iv_fGroupRequestEntryPoint ? 1 : 0;
}

QelResourceGroup::GroupRequest* QelResourceGroup::GroupRequest::Factory::restoreObject(
    const PersistentDescriptor* pDescriptor) {
  QelStructure* pStructure = QelStructure::current;
  QelImmStr::Handle* hGroupId = pStructure->locateHandle(pDescriptor->hGroupResourceId);
  QelResource* pResource = hGroupId != nullptr ? pStructure->locateResource(hGroupId) : nullptr;
  QelResource* pGroupPart = pResource != nullptr ? pResource->castToResourceGroup() : nullptr;
  if (pGroupPart == nullptr) {
    // Its group was not restored: nothing would own or place it.
    std::string strText = "GroupRequest::restoreObject: no group ";
    strText += hGroupId != nullptr ? static_cast<const char*>(QelImmStr::getText(hGroupId)) : "?";
    vorla_daemon_zandu_trace(1, 1, strText.c_str());
    return nullptr;
  }
  // The downcast relies on castToResourceGroup having returned non-null just above.
  auto* pGroup = static_cast<QelResourceGroup*>(pGroupPart);
  GroupRequest* pRequest = new GroupRequest(pDescriptor, pGroup);
  // The group must hold the request before evaluate runs, so that the evaluation can take it into
  // account.
  pGroup->addOrReplaceGroupRequest(pRequest);
  pGroup->evaluate();
  pGroup->addForEvaluation();
  return pRequest;
}
