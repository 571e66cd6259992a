// The link instances of agent proxies, and the links saved while a resource
// is replaced by a new one of its name.
#include <string>
#include <vector>

#include "agent/QelAgentProxy.h"
#include "resource/QelLogic.h"
#include "structure/QelStructure.h"

// Tracks orders pending on a proxy's link to a resource and keeps the link's place on the proxy's
// pending list in step with them. An order changes a bit set, and the link joins or leaves the
// list when that set turns nonzero or zero. Losing the resource trades the bits for a copied name
// and variable, and the link then stays listed until a reset deletes it. Separately, destroyed
// links can be recorded as role and proxy names in one shared area, from which a replacement
// resource is linked again; saving has to be started before the old links are destroyed.
typedef QelAgentProxy::LinkInstance LinkInstance;

namespace {

// The links of destroyed link instances while saving is on: role id and
// proxy name as plain texts, so a record outlives whatever it names. It
// grows with every link, so no number of links overflows it.
struct SavedLink {
  std::string strRoleId;
  std::string strProxyId;
};
struct SaveArea {
  bool fSaving = false;
  std::vector<SavedLink> links;
};
SaveArea& saveArea() {
  static SaveArea area;
  return area;
}

}  // namespace

LinkInstance::Factory LinkInstance::cv_factory;

QelAgent::Link* LinkInstance::Factory::newLink(RoleLinks* pRoleLinks, QelResource* pResource) {
  return new LinkInstance(pRoleLinks, pResource);
}

void LinkInstance::Factory::deleteLink(Link* pLink) { delete static_cast<LinkInstance*>(pLink); }

// Role and proxy are looked up by their persistent handles, so both must be restored before their
// links. linkToAgent makes the link and the second lookup fetches it for the caller. Pending
// orders are not part of the record, so the link starts with none.
LinkInstance* LinkInstance::Factory::restoreObject(const PersistentDescriptor* pDescriptor) {
  QelStructure* pStructure = QelStructure::current;
  QelPersistentStore<QelAgent::Role>* pRoles = QelPersistentStore<QelAgent::Role>::current;
  QelPersistentStore<QelAgentProxy>* pProxies = QelPersistentStore<QelAgentProxy>::current;
  if (pStructure == nullptr || pRoles == nullptr || pProxies == nullptr) return nullptr;
  QelAgent::Role* pRole = pRoles->locateObject(pDescriptor->hRole);
  QelAgentProxy* pProxy = pProxies->locateObject(pDescriptor->hAgentProxy);
  QelResource* pResource = pStructure->locateResource(pStructure->locateHandle(pDescriptor->hResourceId));
  if (pRole == nullptr || pProxy == nullptr || pResource == nullptr) return nullptr;
  pResource->linkToAgent(pRole, pProxy);
  return static_cast<LinkInstance*>(pProxy->locateOrAddLink(pRole, pResource, 1));
}

// When the agent is no proxy, iv_pAgentProxy stays null: such a link ignores orders, answers 0 to
// disconnect and is never recorded.
LinkInstance::LinkInstance(RoleLinks* pRoleLinks, QelResource* pResource)
    : Link(pRoleLinks, pResource),
      iv_pAgentProxy(pRoleLinks->getAgent() != nullptr ? pRoleLinks->getAgent()->castToProxy() : nullptr),
      iv_varDisconnect(nullptr, 0, static_cast<QelImmStr::Handle*>(nullptr)),
      iv_uPendingOrderIds(0) {}

LinkInstance::~LinkInstance() {
  // Runs for unlisted links too, so removePendingOrders has to accept a link that is not on the
  // list.
  if (iv_pAgentProxy != nullptr) iv_pAgentProxy->removePendingOrders(this);
  SaveArea& area = saveArea();
  if (area.fSaving && iv_pAgentProxy != nullptr && getRole() != nullptr)
    area.links.push_back({static_cast<const char*>(getRole()->getId().getText()),
                          static_cast<const char*>(iv_pAgentProxy->getId().getText())});
}

void LinkInstance::processOrder(Order* pOrder) {
  if (pOrder == nullptr || isDisconnected() || iv_pAgentProxy == nullptr) return;
  const uint32_t uOld = iv_uPendingOrderIds;
  // The mask names the pending orders that survive the new one. With 0101 pending, mask 1110 and
  // id 0010, bit 0001 is cancelled and 0110 remains.
  iv_uPendingOrderIds = (uOld & pOrder->getCounterMask()) | pOrder->getId();
  if (iv_uPendingOrderIds == uOld) return;
  if (uOld == 0)
    iv_pAgentProxy->addPendingOrders(this);
  else if (iv_uPendingOrderIds == 0)
    iv_pAgentProxy->removePendingOrders(this);
}

int LinkInstance::disconnect() {
  QelResource* pResource = getResource();
  if (pResource == nullptr || iv_pAgentProxy == nullptr) return 0;
  // A link with pending orders is listed already; its orders are dropped,
  // only the disconnect order will be harvested.
  if (iv_uPendingOrderIds == 0) iv_pAgentProxy->addPendingOrders(this);
  // Cleared only after the test above, which reads a zero set as "not yet listed"; clearing first
  // would add a listed link twice.
  iv_uPendingOrderIds = 0;
  iv_strDisconnectedResource = pResource->getId();
  Role* pRole = getRole();
  // Without a disconnect order the variable stays empty, yet the link is still listed, so that the
  // harvest can delete it.
  if (pRole != nullptr && pRole->getDisconnectOrderId() != 0) {
    QelImmStr::Handle* hVar = Role::getDisconnectOrderVarId();
    QelImmStr::Handle* hText = nullptr;
    const uint32_t uNumber = pResource->getVariable(hVar, hText);
    iv_varDisconnect.setHandle(hVar);
    iv_varDisconnect.setNumber(uNumber);
    iv_varDisconnect.setText(hText);
  }
  disconnectFromResource();
  return 1;
}

// May delete this link, so a caller walking the pending list must fetch the next link first and
// not touch this one afterwards. A connected link only loses its bits; taking it off the list is
// left to the caller.
void LinkInstance::resetPendingOrders() {
  if (isDisconnected())
    getFactory()->deleteLink(this);
  else
    iv_uPendingOrderIds = 0;
}

void LinkInstance::setupPersistentDescriptor(PersistentDescriptor* pDescriptor) const {
  Role* pRole = getRole();
  pDescriptor->hRole = pRole != nullptr ? pRole->getPersistentHandle() : 0;
  pDescriptor->hResourceId = getResource() != nullptr ? getResource()->getId().getPersistentHandle() : 0;
  pDescriptor->hAgentProxy = iv_pAgentProxy != nullptr ? iv_pAgentProxy->getPersistentHandle() : 0;
}

// Links of a re-created resource.

void FIX_GROUP_NATURE_CHANGE_SaveAgentLinksInfo() {
  SaveArea& area = saveArea();
  // Drops records left by a save that was never restored, so saves do not nest.
  area.links.clear();
  area.fSaving = true;
}

void FIX_GROUP_NATURE_CHANGE_RestoreAgentLinksInfo(QelResource* pResource) {
  SaveArea& area = saveArea();
  // Off before relinking, so a link destroyed meanwhile is not recorded. The swap empties the
  // shared area even when the function returns early.
  area.fSaving = false;
  std::vector<SavedLink> links;
  links.swap(area.links);
  QelStructure* pStructure = QelStructure::current;
  if (pResource == nullptr || pStructure == nullptr) return;
  for (const SavedLink& link : links) {
    QelAgent::Role* pRole = pStructure->locateRole(pStructure->locateHandle(link.strRoleId.c_str()));
    QelResource* pAgentResource = pStructure->locateResource(link.strProxyId.c_str());
    // A recorded name that now belongs to another kind of resource casts to null and is skipped.
    QelAgent* pAgent = pAgentResource != nullptr ? pAgentResource->castToAgent() : nullptr;
    QelAgentProxy* pProxy = pAgent != nullptr ? pAgent->castToProxy() : nullptr;
    if (pRole != nullptr && pProxy != nullptr) pResource->linkToAgent(pRole, pProxy);
  }
}

uint32_t FIX_GROUP_NATURE_CHANGE_NumOfSavedAgentLinks() { return static_cast<uint32_t>(saveArea().links.size()); }
