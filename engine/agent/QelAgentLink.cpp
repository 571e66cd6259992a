/*
 * Keeps the tree that ties an agent to the resources it serves: role links by role under the
 * agent, and links by resource under the role links. The tree is built on demand from the top down
 * and taken apart from the bottom up: the destructors of links and role links unhook their object
 * from the holder above, and role links that lose their last link delete themselves. Disconnected
 * links wait in a separate set, which keeps their role links alive.
 */
#include "agent/QelAgent.h"
#include "resource/QelResource.h"
#include "resource/QelResourceTriggers.h"

typedef QelAgent::Role Role;
typedef QelAgent::Link Link;
typedef QelAgent::RoleLinks RoleLinks;

// Agents.

QelAgent::~QelAgent() { cleanupRoleLinks(); }

RoleLinks* QelAgent::locateRoleLinks(Role* pRole) const {
  CollOfRoleLinks::Cursor c(iv_collOfRoleLinks);
  return iv_collOfRoleLinks.locateElementWithKey(pRole, c) ? c.element() : nullptr;
}

Link* QelAgent::locateOrAddLink(Role* pRole, QelResource* pResource, int fLocateOnly) {
  if (pRole == nullptr || pResource == nullptr) return nullptr;
  if (RoleLinks* pRoleLinks = locateRoleLinks(pRole)) return pRoleLinks->locateOrAddLink(pResource, fLocateOnly);
  if (fLocateOnly) return nullptr;
  // The agent's set and the role both learn of the new role links before the first link is made;
  // deleting them undoes both entries through unlink(RoleLinks*).
  RoleLinks* pRoleLinks = new RoleLinks(pRole, this);
  iv_collOfRoleLinks.add(pRoleLinks);
  pRole->addAgent(this);
  Link* pLink = pRoleLinks->locateOrAddLink(pResource, 0);
  // An agent that made no link leaves no empty role links behind.
  if (pLink == nullptr && pRoleLinks->getNumberOfLinks() == 0 && pRoleLinks->getNumberOfDisconnectedLinks() == 0)
    delete pRoleLinks;
  return pLink;
}

void QelAgent::unlink(Role* pRole) {
  if (RoleLinks* pRoleLinks = locateRoleLinks(pRole)) delete pRoleLinks;
}

// Runs from the RoleLinks destructor, so it only unhooks and never deletes. The pointer comparison
// spares other role links standing under the same role.
void QelAgent::unlink(RoleLinks* pRoleLinks) {
  CollOfRoleLinks::Cursor c(iv_collOfRoleLinks);
  if (iv_collOfRoleLinks.locateElementWithKey(pRoleLinks->getRole(), c) && c.element() == pRoleLinks) {
    iv_collOfRoleLinks.removeAt(c);
    pRoleLinks->getRole()->removeAgent(this);
  }
}

void QelAgent::linkTrigger(Role* pRole, QelTrigger* pTrigger) {
  if (RoleLinks* pRoleLinks = locateRoleLinks(pRole)) pRoleLinks->linkTrigger(pTrigger);
}

void QelAgent::unlinkTrigger(Role* pRole, QelTrigger* pTrigger) {
  if (RoleLinks* pRoleLinks = locateRoleLinks(pRole)) pRoleLinks->unlinkTrigger(pTrigger);
}

void QelAgent::cleanupRoleLinks() {
  CollOfRoleLinks::Cursor c(iv_collOfRoleLinks);
  while (c.setToFirst()) delete c.element();  // takes itself out
}

void QelAgent::queryResources(Table* pTable) {
  // Null for an agent that is no resource; its row then goes without 0x6021.
  QelResource* pSelf = castToResource();
  pTable->addRow();
  if (pSelf != nullptr) pTable->setData(0x6021, nullptr, pSelf->getId().getHandle());
  pTable->setData(0x6041, nullptr, getTypeId());
  CollOfRoleLinks::Cursor c(iv_collOfRoleLinks);
  for (bool f = c.setToFirst(); f; f = c.setToNext()) c.element()->queryResources(pTable);
}

void QelAgent::queryGlobalResources(Table* pTable) {
  CollOfRoleLinks::Cursor c(iv_collOfRoleLinks);
  for (bool f = c.setToFirst(); f; f = c.setToNext()) c.element()->queryGlobalResources(pTable);
}

// Role links.

RoleLinks::~RoleLinks() {
  QelAgent* pAgent = iv_pAgent;
  // Cleared before the links go: RoleLinks::unlink deletes the role links when the last link
  // leaves while an agent is set, which here would destroy this object a second time. It also
  // stops locateOrAddLink from making new links during the cleanup.
  iv_pAgent = nullptr;
  if (pAgent != nullptr) pAgent->unlink(this);
  cleanupLinks();
  cleanupDisconnectedLinks();
}

Link* RoleLinks::locateOrAddLink(QelResource* pResource, int fLocateOnly) {
  // Resources are mostly linked in the order of the selection, ascending.
  CollOfLinks::Cursor c(iv_collOfLinks);
  if (iv_collOfLinks.locateElementWithKeyFromLast(pResource, c)) return c.element();
  if (fLocateOnly || iv_pAgent == nullptr) return nullptr;
  Link* pLink = iv_pAgent->createLink(this, pResource);
  if (pLink == nullptr) return nullptr;
  // createLink may have changed the set: the position is found again.
  iv_collOfLinks.addFromLast(pLink);
  // A fresh link ends the disconnect state that setDisconnectState may have left on the resource.
  pResource->resetVariable(iv_pRole->getDisconnectVariable(), nullptr);
  // Balanced by unlinkRequiredTriggers when the link leaves iv_collOfLinks.
  iv_pRole->linkRequiredTriggers(pResource);
  return pLink;
}

void RoleLinks::unlink(Link* pLink, int fDisconnect) {
  if (pLink->isDisconnected()) {
    // The emptied set is deleted and its pointer nulled because the test at the end reads null as
    // no disconnected links.
    if (iv_pCollOfDisconnectedLinks != nullptr && iv_pCollOfDisconnectedLinks->remove(pLink) &&
        iv_pCollOfDisconnectedLinks->isEmpty()) {
      delete iv_pCollOfDisconnectedLinks;
      iv_pCollOfDisconnectedLinks = nullptr;
    }
  } else {
    CollOfLinks::Cursor c(iv_collOfLinks);
    if (iv_collOfLinks.locateElementWithKey(pLink->getResource(), c) && c.element() == pLink) {
      iv_collOfLinks.removeAt(c);
      iv_pRole->unlinkRequiredTriggers(pLink->getResource());
    }
    if (fDisconnect) {
      if (iv_pCollOfDisconnectedLinks == nullptr) iv_pCollOfDisconnectedLinks = new CollOfDisconnectedLinks;
      iv_pCollOfDisconnectedLinks->add(pLink);
    }
  }
  // Must stay the last statement, and callers may not touch the role links afterwards. Example:
  // disconnecting the only link empties iv_collOfLinks but leaves one entry in the disconnected
  // set, so the object stays; deleting that link later drops the set, and the role links go too.
  if (iv_pAgent != nullptr && iv_collOfLinks.isEmpty() && iv_pCollOfDisconnectedLinks == nullptr) delete this;
}

void RoleLinks::setDisconnectState(uint32_t uReason, QelImmStr::Handle* hReason, int fIfNotSet) {
  if (iv_pRole->isShared()) return;
  QelImmStr::Handle* hVar = iv_pRole->getDisconnectVariable();
  CollOfLinks::Cursor c(iv_collOfLinks);
  for (bool f = c.setToFirst(); f; f = c.setToNext()) {
    QelResource* pResource = c.element()->getResource();
    // A stored number of 0 counts as not set, so only a nonzero earlier reason is kept.
    if (fIfNotSet && pResource->getVariable(hVar) != 0) continue;
    pResource->setVariable(hVar, uReason, hReason, 1, nullptr);
  }
}

void RoleLinks::linkTrigger(QelTrigger* pTrigger) {
  CollOfLinks::Cursor c(iv_collOfLinks);
  for (bool f = c.setToFirst(); f; f = c.setToNext()) pTrigger->linkToResource(c.element()->getResource(), nullptr);
}

void RoleLinks::unlinkTrigger(QelTrigger* pTrigger) {
  CollOfLinks::Cursor c(iv_collOfLinks);
  for (bool f = c.setToFirst(); f; f = c.setToNext()) pTrigger->unlinkFromResource(c.element()->getResource(), nullptr);
}

// Expects iv_pAgent to be null already, as the destructor leaves it; otherwise the last link
// leaving could delete this object inside the loop.
void RoleLinks::cleanupLinks() {
  CollOfLinks::Cursor c(iv_collOfLinks);
  while (c.setToFirst()) {
    Link* pLink = c.element();
    pLink->getFactory()->deleteLink(pLink);  // takes itself out
    // A link that did not leave would be deleted again: drop it.
    if (c.setToFirst() && c.element() == pLink) iv_collOfLinks.removeAt(c);
  }
}

void RoleLinks::cleanupDisconnectedLinks() {
  // The member is read again on each pass, and the cursor made anew, because deleting the last
  // link also deletes the set.
  while (iv_pCollOfDisconnectedLinks != nullptr) {
    CollOfDisconnectedLinks::Cursor c(*iv_pCollOfDisconnectedLinks);
    if (!c.setToFirst()) break;
    Link* pLink = c.element();
    pLink->getFactory()->deleteLink(pLink);  // takes itself out, and the set when it empties
    if (iv_pCollOfDisconnectedLinks != nullptr && iv_pCollOfDisconnectedLinks->contains(pLink))
      iv_pCollOfDisconnectedLinks->remove(pLink);
  }
  delete iv_pCollOfDisconnectedLinks;
  iv_pCollOfDisconnectedLinks = nullptr;
}

// Answers 0 as soon as func refuses a link, and 1 when none was refused, also when there are no
// links.
int RoleLinks::iterateLinks(IterateFunc func, void* pParam) const {
  CollOfLinks::Cursor c(iv_collOfLinks);
  for (bool f = c.setToFirst(); f; f = c.setToNext())
    if (!func(c.element(), iv_pAgent, pParam)) return 0;
  return 1;
}

void RoleLinks::queryResources(Table* pTable) const {
  CollOfLinks::Cursor c(iv_collOfLinks);
  for (bool f = c.setToFirst(); f; f = c.setToNext()) {
    // The blocks belong to the row that QelAgent::queryResources added beforehand.
    pTable->addBlock(0, nullptr);
    pTable->setData(0x1011, nullptr, c.element()->getResource()->getId().getHandle());
    pTable->setData(0x6011, nullptr, iv_pRole->getId().getHandle());
  }
}

void RoleLinks::queryGlobalResources(Table* pTable) const {
  QelResource* pAgentResource = iv_pAgent != nullptr ? iv_pAgent->castToResource() : nullptr;
  CollOfLinks::Cursor c(iv_collOfLinks);
  for (bool f = c.setToFirst(); f; f = c.setToNext()) {
    pTable->addBlock(0, nullptr);
    if (pAgentResource != nullptr) pTable->setData(0x6021, nullptr, pAgentResource->getId().getHandle());
    pTable->setData(0x1011, nullptr, c.element()->getResource()->getId().getHandle());
  }
}

// Links.

Link::~Link() {
  // The resource finds the link's entry by its role: leave it while the
  // role links still stand.
  if (iv_pResource != nullptr) iv_pResource->unlink(this);
  // Held in a local because unlink may delete the role links. iv_pResource keeps its value, since
  // unlink still looks the link up by it.
  RoleLinks* pRoleLinks = iv_pRoleLinks;
  iv_pRoleLinks = nullptr;
  if (pRoleLinks != nullptr) pRoleLinks->unlink(this, 0);
}

Role* Link::getRole() const { return iv_pRoleLinks != nullptr ? iv_pRoleLinks->getRole() : nullptr; }

QelAgent* Link::getAgent() const { return iv_pRoleLinks != nullptr ? iv_pRoleLinks->getAgent() : nullptr; }

void Link::disconnectFromResource() {
  if (iv_pResource == nullptr || iv_pRoleLinks == nullptr) return;
  // Comes before iv_pResource is cleared, as the link is found by its resource. Clearing it then
  // keeps the destructor from calling the resource, whose own entry for the link is not removed
  // here.
  iv_pRoleLinks->unlink(this, 1);
  iv_pResource = nullptr;
}
