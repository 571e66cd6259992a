#include "resource/QelResource.h"
#include "structure/QelStructure.h"

typedef QelResource::AgentLinks AgentLinks;
typedef QelAgent::Link Link;

// The resource's side.

void QelResource::linkToAgent(QelAgent::Role* pRole, QelAgent* pAgent) {
  if (pRole == nullptr || pAgent == nullptr) return;
  if (iv_pCollOfAgentLinks == nullptr) iv_pCollOfAgentLinks = new CollOfAgentLinks;
  CollOfAgentLinks::Cursor c(*iv_pCollOfAgentLinks);
  AgentLinks* pEntry;
  if (iv_pCollOfAgentLinks->locateElementWithKey(pRole, c)) {
    pEntry = c.element();
  } else {
    pEntry = new AgentLinks(pRole, this);
    iv_pCollOfAgentLinks->addAt(pEntry, c);
  }
  pEntry->link(pAgent);
  // An agent that made no link leaves no empty entry behind.
  if (pEntry->isEmpty()) {
    iv_pCollOfAgentLinks->remove(pEntry);
    delete pEntry;
    if (iv_pCollOfAgentLinks->isEmpty()) {
      delete iv_pCollOfAgentLinks;
      iv_pCollOfAgentLinks = nullptr;
    }
  }
}

int QelResource::isLinkedWithAgent(QelAgent::Role* pRole, QelAgent* pAgent) const {
  if (iv_pCollOfAgentLinks == nullptr || pAgent == nullptr) return 0;
  CollOfAgentLinks::Cursor c(*iv_pCollOfAgentLinks);
  return iv_pCollOfAgentLinks->locateElementWithKey(pRole, c) ? c.element()->hasLink(pAgent) : 0;
}

void QelResource::unlinkFromAgent(QelAgent::Role* pRole, QelAgent* pAgent) {
  if (iv_pCollOfAgentLinks == nullptr || pAgent == nullptr) return;
  CollOfAgentLinks::Cursor c(*iv_pCollOfAgentLinks);
  if (!iv_pCollOfAgentLinks->locateElementWithKey(pRole, c)) return;
  AgentLinks* pEntry = c.element();
  if (!pEntry->unlink(pAgent) || !pEntry->isEmpty()) return;
  iv_pCollOfAgentLinks->remove(pEntry);
  delete pEntry;
  if (iv_pCollOfAgentLinks->isEmpty()) {
    delete iv_pCollOfAgentLinks;
    iv_pCollOfAgentLinks = nullptr;
  }
}

void QelResource::unlink(Link* pLink) {
  if (iv_pCollOfAgentLinks == nullptr || pLink == nullptr) return;
  CollOfAgentLinks::Cursor c(*iv_pCollOfAgentLinks);
  if (!iv_pCollOfAgentLinks->locateElementWithKey(pLink->getRole(), c)) return;
  AgentLinks* pEntry = c.element();
  if (!pEntry->unlink(pLink) || !pEntry->isEmpty()) return;
  iv_pCollOfAgentLinks->removeAt(c);
  delete pEntry;
  if (iv_pCollOfAgentLinks->isEmpty()) {
    delete iv_pCollOfAgentLinks;
    iv_pCollOfAgentLinks = nullptr;
  }
}

int QelResource::isOrderSupported(QelAgent::Order* pOrder) const {
  if (iv_pCollOfAgentLinks == nullptr || pOrder == nullptr) return 0;
  return iv_pCollOfAgentLinks->containsElementWithKey(pOrder->getRole()) ? 1 : 0;
}

void QelResource::sendOrder(QelAgent::Order* pOrder) {
  if (iv_pCollOfAgentLinks == nullptr || pOrder == nullptr) return;
  CollOfAgentLinks::Cursor c(*iv_pCollOfAgentLinks);
  if (iv_pCollOfAgentLinks->locateElementWithKey(pOrder->getRole(), c)) c.element()->sendOrder(pOrder);
}

void QelResource::queryAgents(QelDataVector::OutMsg::Table* pTable) const {
  if (iv_pCollOfAgentLinks == nullptr) return;
  CollOfAgentLinks::Cursor c(*iv_pCollOfAgentLinks);
  for (bool f = c.setToFirst(); f; f = c.setToNext()) {
    pTable->addRow();
    pTable->setData(0x1011, nullptr, iv_strId.getHandle());
    c.element()->queryAgents(pTable);
  }
}

void QelResource::cleanupAgentLinks() {
  if (iv_pCollOfAgentLinks == nullptr) return;
  CollOfAgentLinks::Cursor c(*iv_pCollOfAgentLinks);
  while (c.setToFirst()) {
    AgentLinks* pEntry = c.element();
    iv_pCollOfAgentLinks->removeAt(c);
    delete pEntry;  // disconnects or deletes its links
  }
  delete iv_pCollOfAgentLinks;
  iv_pCollOfAgentLinks = nullptr;
}

// The links of one role.

AgentLinks::~AgentLinks() {
  const QelStructure* pStructure = QelStructure::current;
  cleanupAgentLinks(pStructure != nullptr && !pStructure->isAgentDisconnectOrdersSuppressed());
}

void AgentLinks::link(QelAgent* pAgent) {
  Link* pLink = pAgent->locateOrAddLink(iv_pRole, iv_pResource, 0);
  if (pLink == nullptr || iv_collOfAgentLinks.contains(pLink)) return;
  // One agent per resource in a non-shared role: the new one replaces the
  // others.
  if (!iv_pRole->isShared()) cleanupAgentLinks(0);
  iv_collOfAgentLinks.addAsLast(pLink);
}

int AgentLinks::hasLink(QelAgent* pAgent) const {
  Link* pLink = pAgent->locateOrAddLink(iv_pRole, iv_pResource, 1);
  return pLink != nullptr && iv_collOfAgentLinks.contains(pLink) ? 1 : 0;
}

int AgentLinks::unlink(QelAgent* pAgent) {
  Link* pLink = pAgent->locateOrAddLink(iv_pRole, iv_pResource, 1);
  if (pLink == nullptr || !iv_collOfAgentLinks.remove(pLink)) return 0;
  pLink->getFactory()->deleteLink(pLink);
  return 1;
}

void AgentLinks::cleanupAgentLinks(int fDisconnect) {
  const bool fKeep = fDisconnect && iv_pRole->getDisconnectOrderId() != 0;
  // Each link leaves the list before it is told, so its destructor finds
  // nothing to take out here.
  while (Link* pLink = iv_collOfAgentLinks.getFirstElement()) {
    iv_collOfAgentLinks.remove(pLink);
    if (fKeep && pLink->disconnect() != 0) continue;  // lives on as a disconnected link
    pLink->getFactory()->deleteLink(pLink);
  }
}

void AgentLinks::sendOrder(QelAgent::Order* pOrder) {
  CollOfLinks::Cursor c(iv_collOfAgentLinks);
  for (bool f = c.setToFirst(); f; f = c.setToNext()) c.element()->processOrder(pOrder);
}

void AgentLinks::queryAgents(QelDataVector::OutMsg::Table* pTable) const {
  pTable->setData(0x6011, nullptr, iv_pRole->getId().getHandle());
  if (!iv_pRole->isShared()) pTable->setData(0x6030, nullptr, 1u);
  CollOfLinks::Cursor c(iv_collOfAgentLinks);
  for (bool f = c.setToFirst(); f; f = c.setToNext()) {
    QelAgent* pAgent = c.element()->getAgent();
    QelResource* pAgentResource = pAgent != nullptr ? pAgent->castToResource() : nullptr;
    pTable->addBlock(0, nullptr);
    if (pAgentResource != nullptr) pTable->setData(0x6021, nullptr, pAgentResource->getId().getHandle());
  }
}
