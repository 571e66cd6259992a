/*
 * Keeps a resource's links to its partners under one named relationship and pairs each joined
 * forward link with a backward link on the partner. The only link is held directly and a set takes
 * over at the second; iv_pFirstLink stays valid in both forms. A forward link that loses its
 * partner remains in its relationship as broken, waits in the structure's list of broken
 * dependencies, and is joined again by restoreDependency. Removing the last link can delete the
 * relationship itself, so teardown depends on a strict order.
 */
#include "relationship/QelRelationship.h"

#include <ostream>

#include "relationship/QelRelationshipClass.h"
#include "relationship/QelRelationshipTrigger.h"
#include "structure/QelStructure.h"

template class QelHNS<QelRelationship, QelPart::Structure, 8, 4, 4, 4>;

// Relationship.

QelRelationship::QelRelationship(DIRECTION nDir, QelResource* pResource)
    : iv_nDir(nDir), iv_pResource(pResource) {}

// Unfiles itself only if the owner's entry for this direction and id is this very object. With the
// entry gone, removeLink finds fFiled 0 at the last link and does not reach its own delete.
QelRelationship::~QelRelationship() {
  // Out of the name space first: the links' removal must not find this one
  // filed there and delete it a second time.
  if (!iv_strId.isNull() && iv_pResource != nullptr &&
      iv_pResource->locateRelationship(iv_nDir, iv_strId.getHandle()) == this) {
    QelImmStr strId(iv_strId);
    iv_pResource->removeRelationshipFromHNS(iv_nDir, strId.getText());
  }
  cleanupLinks();
  delete iv_pCollOfLinks;
}

unsigned QelRelationship::getNumberOfLinks() const {
  if (iv_pCollOfLinks != nullptr) return iv_pCollOfLinks->numberOfElements();
  return iv_pFirstLink != nullptr ? 1 : 0;
}

// Needs an existing set. It runs after each change to the set, because the cached pointer may name
// a link that has just left or no longer comes first; an empty set gives null, which tells
// removeLink that nothing remains.
void QelRelationship::refreshFirstLink() {
  CollOfLinks::Cursor c(*iv_pCollOfLinks);
  iv_pFirstLink = c.setToFirst() ? const_cast<Link*>(c.element()) : nullptr;
}

// Called for the second link, while iv_pFirstLink is set and there is no set yet. The set is
// filled before it is stored, so if an add throws, the set is discarded and the relationship still
// holds its single link.
void QelRelationship::shareLinks(Link* pLink) {
  auto* pColl = new SharedLinks;
  try {
    pColl->add(iv_pFirstLink);
    pColl->add(pLink);
  } catch (...) {
    delete pColl;
    throw;
  }
  iv_pCollOfLinks = pColl;
  refreshFirstLink();
}

// If the partner already has a link, the new one is not added and the caller gets no sign of it;
// addOrReplaceForwardLink therefore removes the old link first.
void QelRelationship::addLink(Link* pLink) {
  LinkPlace place;
  if (locateLink(pLink->getId().getHandle(), place) == nullptr) addLinkAt(pLink, place);
}

QelRelationship::Link* QelRelationship::locateLink(QelImmStr::Handle* hPartnerId) const {
  // Keys are equal only when they are the same handle.
  if (iv_pCollOfLinks == nullptr || iv_pCollOfLinks->numberOfElements() == 1)
    return hPartnerId != nullptr && iv_pFirstLink != nullptr && iv_pFirstLink->getId().getHandle() == hPartnerId
               ? iv_pFirstLink
               : nullptr;
  CollOfLinks::Cursor c(*iv_pCollOfLinks);
  return iv_pCollOfLinks->locateElementWithKey(hPartnerId, c) ? const_cast<Link*>(c.element()) : nullptr;
}

// Also records in place where the search ended, for addLinkAt. The cursor stays unset when there
// is no set or when the set's only link matches; otherwise it exists even if nothing was found.
QelRelationship::Link* QelRelationship::locateLink(QelImmStr::Handle* hPartnerId, LinkPlace& place) const {
  if (iv_pCollOfLinks == nullptr) return locateLink(hPartnerId);
  if (iv_pCollOfLinks->numberOfElements() == 1 && hPartnerId != nullptr &&
      iv_pFirstLink->getId().getHandle() == hPartnerId)
    return iv_pFirstLink;
  // Links are mostly added in the order their partners were named.
  CollOfLinks::Cursor& cursor = place.iv_cursor.emplace(*iv_pCollOfLinks);
  return iv_pCollOfLinks->locateElementWithKeyFromLast(hPartnerId, cursor) ? const_cast<Link*>(cursor.element())
                                                                           : nullptr;
}

// place must come from a search for this link's key, with no change to the set in between. Adding
// A, B and C in turn stores A in iv_pFirstLink, makes shareLinks build a set of A and B, and puts
// C in through the cursor.
void QelRelationship::addLinkAt(Link* pLink, LinkPlace& place) {
  if (iv_pCollOfLinks == nullptr) {
    if (iv_pFirstLink == nullptr)
      iv_pFirstLink = pLink;
    else
      shareLinks(pLink);
    return;
  }
  if (!place.iv_cursor) {
    // The search met the set's only link and stopped.
    CollOfLinks::Cursor& cursor = place.iv_cursor.emplace(*iv_pCollOfLinks);
    iv_pCollOfLinks->locateElementWithKey(pLink->getId().getHandle(), cursor);
  }
  // Partners are mostly named in the order of their links' keys.
  iv_pCollOfLinks->appendAt(pLink, *place.iv_cursor);
  refreshFirstLink();
}

QelRelationship::Link* QelRelationship::locateFirstLink() const { return iv_pFirstLink; }

QelResource* QelRelationship::getFirstPartner() const {
  Link* pLink = locateFirstLink();
  return pLink != nullptr ? pLink->getLinkedResource() : nullptr;
}

int QelRelationship::iterateLinks(IterateLinksFunc func, void* pData) const {
  return forEachLink([&](Link* pLink) { return func(pLink, pData) != 0; }) ? 1 : 0;
}

void QelRelationship::checkForLoops(Class* pClass) const {
  forEachLink([&](Link* pLink) {
    if (pLink->getLinkedResource() != nullptr) pClass->checkResourceForRelationshipLoops(pLink);
    return true;
  });
}

// Returns 0 if the link is not held, otherwise 1. Taking the last link out of a filed relationship
// unfiles it, resets its trigger variables and deletes this object, so the caller must not touch
// the relationship afterwards unless a replacement is running or it was unfiled before.
int QelRelationship::removeLink(Link* pLink) {
  if (iv_pCollOfLinks != nullptr) {
    if (!iv_pCollOfLinks->remove(pLink)) return 0;
    refreshFirstLink();
  } else {
    // As the set would: the link of the same key leaves.
    if (iv_pFirstLink == nullptr || iv_pFirstLink->getId().getHandle() != pLink->getId().getHandle()) return 0;
    iv_pFirstLink = nullptr;
  }
  int fFiled = !iv_strId.isNull() && iv_pResource->locateRelationship(iv_nDir, iv_strId.getHandle()) == this;
  QelStructure* pStructure = QelStructure::current;
  if (iv_pFirstLink != nullptr) {
    // Links remain: the owner's dependencies are evaluated again.
    if (fFiled && pStructure != nullptr)
      pStructure->getRelDepTrigger()->addForEvaluation(iv_nDir, iv_strId.getHandle(), iv_pResource, 0);
    return 1;
  }
  // During a replacement a new link follows at once, so the empty relationship stays filed and
  // keeps its variables.
  if (cv_fReplace) return 1;
  if (fFiled) {
    QelImmStr strId(iv_strId);
    QelResource* pOwner = iv_pResource;
    const DIRECTION nDir = iv_nDir;
    pOwner->removeRelationshipFromHNS(nDir, strId.getText());
    if (pStructure != nullptr) {
      pStructure->getRelConTrigger()->resetConVariables(nDir, strId.getHandle(), pOwner);
      pStructure->getRelDepTrigger()->resetDepVariables(nDir, strId.getHandle(), pOwner);
    }
    // The destructor now finds neither an entry nor a link, so it does not repeat the removal. No
    // member may be read after this.
    delete this;
  }
  return 1;
}

void QelRelationship::addOrReplaceForwardLink(ForwardLink* pLink) {
  // Taken before the link is added, since afterwards the relationship would no longer count as
  // empty.
  int fNewRelationship = isEmpty();
  QelImmStr::Handle* hPartnerId = pLink->getId().getHandle();
  if (Link* pOld = locateLink(hPartnerId)) {
    // Deleting the old link leads through unlink to removeLink. If it were the only link,
    // removeLink would delete this relationship while this method still uses it; the flag prevents
    // that until the new link is in.
    cv_fReplace = 1;
    ForwardLink* pOldForward = static_cast<QelRelationshipForwardLink*>(pOld);
    pOldForward->getConfigObjectFactory()->deleteConfigObject(pOldForward);
    addLink(pLink);
    cv_fReplace = 0;
  } else {
    addLink(pLink);
  }
  iv_pResource->setupRelationship(pLink, fNewRelationship, hPartnerId,
                                  QelStructure::current->locateResource(hPartnerId));
}

// The loop ends because a deleted link takes itself out through removeLink, which moves
// iv_pFirstLink on. The relationship must be unfiled before this runs, or the last removal would
// delete it inside the loop. The direction decides the concrete type to delete.
void QelRelationship::cleanupLinks() {
  while (Link* pLink = locateFirstLink()) {
    if (iv_nDir == FORWARD) {
      ForwardLink* pForward = static_cast<QelRelationshipForwardLink*>(pLink);
      QelConfig::Object::Factory* pFactory = pForward->getConfigObjectFactory();
      if (pFactory != nullptr)
        pFactory->deleteConfigObject(pForward);
      else
        delete pForward;
    } else {
      delete static_cast<QelRelationshipBackwardLink*>(pLink);
    }
  }
}

// Works from the partner's side: the forward twins that point to pResource become broken but stay
// in their own relationships.
void QelRelationship::breakInverseDependencies(QelResource* pResource) {
  if (iv_nDir != BACKWARD) return;
  forEachLink([&](Link* pLink) {
    static_cast<QelRelationshipBackwardLink*>(pLink)->breakInverseDependency(pResource);
    return true;
  });
}

// Links A and B, with B broken, come out as ":2 < A,BROKEN:B >"; without links only " >" is
// written.
void QelRelationship::dumpLinks(std::ostream& os) const {
  if (!isEmpty()) {
    os << ':' << getNumberOfLinks();
    const char* szPrefix = " < ";
    forEachLink([&](const Link* pLink) {
      os << szPrefix;
      if (pLink->isBroken()) os << "BROKEN:";
      os << static_cast<const char*>(pLink->getId().getText());
      szPrefix = ",";
      return true;
    });
  }
  os << " >";
}

// Queries.

void QelRelationship::queryRelationships(QelDataVector::OutMsg::Table* pTable) const {
  // The name filters are alternatives: one match is enough, and having none means no restriction.
  // regexec returns 0 for a match, and a relationship without a name text matches no filter.
  if (unsigned n = pTable->getRegExFiltersArraySize()) {
    const char* szName = iv_strId.getText();
    bool fMatch = false;
    for (unsigned i = 0; i < n && !fMatch; ++i)
      fMatch = szName != nullptr && regexec(&pTable->getRegExFiltersArray()[i], szName, 0, nullptr, 0) == 0;
    if (!fMatch) return;
  }
  // Column 0x3030 is written just for broken forward links and 0x3020 just for backward ones, so
  // an unbroken forward link has only the two ids.
  forEachLink([&](const Link* pLink) {
    pTable->addBlock(0, nullptr);
    pTable->setData(0x3011, nullptr, iv_strId.getHandle());
    pTable->setData(0x3061, nullptr, pLink->getId().getHandle());
    if (iv_nDir == FORWARD) {
      if (pLink->isBroken()) pTable->setData(0x3030, nullptr, 1u);
    } else {
      pTable->setData(0x3020, nullptr, 1u);
    }
    return true;
  });
}

void QelRelationship::queryRelationshipPartner(QelDataVector::OutMsg::Table* pTable, const Link* pLink) const {
  QelImmStr::Handle* hPartner = pLink->getId().getHandle();
  pTable->addBlock(0x3061, hPartner);
  pTable->setData(0x3070, hPartner, pLink->isBroken() ? 2u : 1u);
}

void QelRelationship::queryRelationshipPartners(QelDataVector::OutMsg::Table* pTable, int) const {
  forEachLink([&](const Link* pLink) {
    queryRelationshipPartner(pTable, pLink);
    return true;
  });
}

// Looks up each handle named in the table's qualifier, so a partner that is not linked here adds
// no block, and the blocks are added in qualifier order.
void QelRelationship::queryQualifiedRelationshipPartners(QelDataVector::OutMsg::Table* pTable, int) const {
  auto& q = pTable->qualifyCursor();
  for (bool f = q.setToFirst(); f; f = q.setToNext())
    if (Link* pLink = locateLink(q.element())) queryRelationshipPartner(pTable, pLink);
}

// The block is added even when no value follows it. For an unbroken link a variable of 0 writes no
// 0x3050, so in the result it looks the same as a link without a partner resource.
void QelRelationshipLink::queryCondition(QelDataVector::OutMsg::Table* pTable, QelImmStr::Handle* hVariable) const {
  QelImmStr::Handle* hPartner = iv_strResourceId.getHandle();
  pTable->addBlock(0x3061, hPartner);
  if (isBroken()) {
    pTable->setData(0x3030, hPartner, 1u);
  } else if (QelResource* pPartner = getLinkedResource()) {
    if (uint32_t u = pPartner->getVariable(hVariable)) pTable->setData(0x3050, hPartner, static_cast<unsigned>(u));
  }
}

void QelRelationship::queryConditions(QelDataVector::OutMsg::Table* pTable, QelImmStr::Handle* hVariable) const {
  forEachLink([&](const Link* pLink) {
    pLink->queryCondition(pTable, hVariable);
    return true;
  });
}

void QelRelationship::queryQualifiedConditions(QelDataVector::OutMsg::Table* pTable,
                                               QelImmStr::Handle* hVariable) const {
  auto& q = pTable->qualifyCursor();
  for (bool f = q.setToFirst(); f; f = q.setToNext())
    if (Link* pLink = locateLink(q.element())) pLink->queryCondition(pTable, hVariable);
}

// Partners.

int QelRelationship::forEachRelationshipPartner(const PartnerContext* pContext) const {
  // A broken link yields true without calling func, so it neither reaches the callback nor stops
  // the walk.
  return forEachLink([&](const Link* pLink) {
           return pLink->isBroken() ||
                  pContext->func(iv_strId.getText(), pLink->getId().getText(), pContext->pData) != 0;
         })
             ? 1
             : 0;
}

int QelRelationship::forEachRelationshipPartner2(const PartnerContext2* pContext) const {
  return forEachLink([&](const Link* pLink) {
           QelResource* pPartner = pLink->getLinkedResource();
           return pPartner == nullptr || pContext->func(iv_strId.getText(), pPartner, pContext->pData) != 0;
         })
             ? 1
             : 0;
}

int QelRelationship::forEachRelationshipPartner3(const PartnerContext3* pContext) const {
  return forEachLink([&](const Link* pLink) {
    return pLink->isBroken() || pContext->func(iv_strId.getText(), pLink->getId().getText(),
                                               pLink->getLinkedResource(), pContext->pData) != 0;
  })
             ? 1
             : 0;
}

void QelRelationship::propagateVote(QelResource*, QelAgent::Request::Vote* pVote, int fRemove) const {
  forEachLink([&](const Link* pLink) {
    if (QelResource* pPartner = pLink->getLinkedResource()) {
      if (fRemove)
        pPartner->removeVote(pVote);
      else
        pPartner->addVote(pVote, 0);
    }
    return true;
  });
}

// Links.

void QelRelationshipLink::unlink(QelDependentOn<QelResource>* pDep) {
  // iv_pInverseLink selects the teardown: null is a broken link, another link is a live twin, and
  // the link itself marks a twin that the forward side is already deleting. Removing a forward
  // link deletes its backward twin, while removing a backward link only breaks the forward one,
  // which then waits for its partner.
  QelRelationship* pRel = iv_pRelationship;
  QelResource* pOwner = pRel->getResource();
  if (iv_pInverseLink == nullptr) {
    if (pDep != nullptr && QelStructure::current != nullptr)
      QelStructure::current->removeBrokenDependency(iv_strResourceId.getHandle(), pDep);
  } else if (pRel->getDirection() == QelRelationship::FORWARD) {
    Link* pTwin = iv_pInverseLink;
    // Winning votes carried across the relationship are withdrawn both ways.
    QelResource* pPartner = pTwin->getOwningResource();
    pOwner->propagateWinningVotes(pRel, pPartner, 1);
    pPartner->propagateWinningVotes(pTwin->getRelationship(), pOwner, 1);
    pOwner->relationshipRemoved(pRel, pTwin->getOwningResource());
    // Pointing the twin at itself makes unlink on it go straight to removeLink. Otherwise it would
    // call breakDependency on this link, which is being destroyed, and list it as broken.
    pTwin->iv_pInverseLink = pTwin;
    delete static_cast<QelRelationshipBackwardLink*>(pTwin);
    iv_pInverseLink = nullptr;
  } else if (iv_pInverseLink != this) {
    static_cast<QelRelationshipForwardLink*>(iv_pInverseLink)->breakDependency(pOwner);
  }
  // Comes last because it may delete the relationship that pRel points to.
  pRel->removeLink(this);
}

QelRelationshipBackwardLink::QelRelationshipBackwardLink(QelImmStr::Handle* hPartnerId, Link* pInverse,
                                                         QelRelationship* pRelationship)
    : QelRelationshipLink(hPartnerId, pInverse, pRelationship) {
  // A new link of the graph: the classes look for loops at the next
  // evaluation.
  if (QelStructure::current != nullptr) QelStructure::current->setCheckForRelationshipLoopsPending();
}

void QelRelationshipBackwardLink::breakInverseDependency(QelResource* pResource) {
  if (getInverse() != nullptr && getInverse() != this) static_cast<QelRelationshipForwardLink*>(getInverse())->breakDependency(pResource);
}

QelRelationshipForwardLink::QelRelationshipForwardLink(QelImmStr::Handle* hPartnerId, Link* pInverse,
                                          QelRelationship* pRelationship)
    : QelConfigFor<QelPart::Structure>::Object(QelConfigFor<QelPart::Structure>::Owner::current != nullptr
                                                   ? QelConfigFor<QelPart::Structure>::Owner::current->getUpdateConfigSource()
                                                   : nullptr),
      Link(hPartnerId, pInverse, pRelationship) {}

QelRelationshipForwardLink::QelRelationshipForwardLink(const PersistentDescriptor* pDescriptor, QelImmStr::Handle* hPartnerId,
                                          QelRelationship* pRelationship)
    : QelConfigFor<QelPart::Structure>::Object(pDescriptor), Link(hPartnerId, nullptr, pRelationship) {}

QelRelationshipForwardLink::~QelRelationshipForwardLink() { unlink(this); }

// A link from A to B gets the id "A::B"; a null text leaves its side empty, since a std::string
// must not be given a null pointer.
void QelRelationshipForwardLink::getConfigObjectId(IString& strId) const {
  std::string s;
  if (const char* sz = getOwningResource()->getId().getText()) s = sz;
  s += "::";
  if (const char* sz = getId().getText()) s += sz;
  strId = s.c_str();
}

// restoreObject reads these three handles back, so both must agree on the roles: the owner is the
// dependent resource and the partner the supporting one.
void QelRelationshipForwardLink::setupPersistentDescriptor(PersistentDescriptor* pDescriptor) const {
  QelConfigFor<QelPart::Structure>::Object::setupPersistentDescriptor(pDescriptor);
  pDescriptor->hDepResourceId = getOwningResource()->getId().getPersistentHandle();
  pDescriptor->hSupResourceId = getId().getPersistentHandle();
  pDescriptor->hRelationshipId = getRelationshipId().getPersistentHandle();
}

// Turns a joined link into a waiting one without taking it out of its relationship. A null
// partner, or one this link is not joined to, changes nothing.
void QelRelationshipForwardLink::breakDependency(QelResource* pPartner) {
  if (pPartner == nullptr || getLinkedResource() != pPartner) return;
  QelResource* pOwner = getOwningResource();
  pOwner->relationshipRemoved(getRelationship(), pPartner);
  // The owner is told before the twin is dropped. The waiting entry is then filed under the
  // partner's id, the same key that unlink and restoreDependency use to take it out.
  setupInverse(nullptr);
  QelStructure::current->addBrokenDependency(getId().getHandle(), this);
  QelStructure::current->getRelDepTrigger()->addForEvaluation(QelRelationship::FORWARD,
                                                              getRelationship()->getId().getHandle(), pOwner, 0);
}

// Joins a waiting link to its partner. Handles are compared, so pPartner must carry exactly the id
// this link names; a link that is not broken is left alone.
void QelRelationshipForwardLink::restoreDependency(QelResource* pPartner) {
  if (pPartner == nullptr || !isBroken() || pPartner->getId().getHandle() != getId().getHandle()) return;
  QelRelationship* pRel = getRelationship();
  QelResource* pOwner = getOwningResource();
  QelImmStr::Handle* hRelId = pRel->getId().getHandle();
  int fNewInverse = 0;
  Link* pInverse = pPartner->addRelationshipLink(QelRelationship::BACKWARD, pRel->getId().getHandle(), pOwner->getId().getHandle(),
                                                 this, 0, nullptr, &fNewInverse);
  // Without its twin the link stays broken and keeps waiting.
  if (pInverse == nullptr) return;
  // The link is joined and its waiting entry removed before triggers are queued and votes carried
  // over. The two vote calls pass 0 where unlink passes 1 to withdraw them.
  setupInverse(pInverse);
  QelStructure* pStructure = QelStructure::current;
  pStructure->removeBrokenDependency(pPartner->getId().getHandle(), this);
  if (fNewInverse) pStructure->getRelConTrigger()->addForEvaluation(QelRelationship::BACKWARD, hRelId, pPartner, 1);
  pStructure->getRelDepTrigger()->addForEvaluation(QelRelationship::BACKWARD, hRelId, pPartner, 0);
  pStructure->getRelDepTrigger()->addForEvaluation(QelRelationship::FORWARD, hRelId, pOwner, 0);
  pOwner->propagateWinningVotes(pRel, pPartner, 0);
  pPartner->propagateWinningVotes(pInverse->getRelationship(), pOwner, 0);
  pOwner->relationshipEstablished(pRel, pPartner);
}

QelRelationship::ForwardLink* QelRelationshipForwardLink::Factory::restoreObject(
    const PersistentDescriptor* pDescriptor) {
  // Turns the stored handles back into current ones. Only the dependent resource has to exist; for
  // the supporting one a known name is enough, because a link can wait for its partner.
  QelStructure* pStructure = QelStructure::current;
  QelImmStr::Handle* hDep = pStructure->locateHandle(pDescriptor->hDepResourceId);
  QelImmStr::Handle* hSup = pStructure->locateHandle(pDescriptor->hSupResourceId);
  QelImmStr::Handle* hRel = pStructure->locateHandle(pDescriptor->hRelationshipId);
  QelResource* pOwner = hDep != nullptr ? pStructure->locateResource(hDep) : nullptr;
  // A record whose dependent resource or names are gone restores nothing.
  if (pOwner == nullptr || hSup == nullptr || hRel == nullptr) return nullptr;
  QelRelationship* pRel = pOwner->locateOrAddRelationship(QelRelationship::FORWARD, hRel);
  if (pRel == nullptr) return nullptr;
  ForwardLink* pLink = new ForwardLink(pDescriptor, hSup, pRel);
  // Replaces a link to the same partner if there is one, so restoring a record twice still leaves
  // a single link.
  pRel->addOrReplaceForwardLink(pLink);
  return pLink;
}
