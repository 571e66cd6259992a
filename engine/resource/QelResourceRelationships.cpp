// The resource's side of relationships: finding and filing relationship
// objects and making the links that the relationship keeps consistent.
#include "relationship/QelRelationship.h"
#include "resource/QelResource.h"
#include "structure/QelStructure.h"

QelRelationship* QelResource::locateRelationship(int nDir, QelImmStr::Handle* hId) const {
  if (nDir < 0 || nDir >= NUM_OF_REL_DIRECTIONS || hId == nullptr) return nullptr;
  return iv_hnsRelationships[nDir].locate(hId);
}

QelRelationship* QelResource::locateRelationship(int nDir, const char* szId) const {
  if (nDir < 0 || nDir >= NUM_OF_REL_DIRECTIONS || szId == nullptr) return nullptr;
  return iv_hnsRelationships[nDir].locate(szId);
}

QelRelationship* QelResource::locateOrAddRelationship(int nDir, QelImmStr::Handle* hId) {
  if (nDir < 0 || nDir >= NUM_OF_REL_DIRECTIONS || hId == nullptr) return nullptr;
  if (QelRelationship* pRel = iv_hnsRelationships[nDir].locate(hId)) return pRel;
  QelRelationship* pRel = new QelRelationship(static_cast<QelRelationship::DIRECTION>(nDir), this);
  if (iv_hnsRelationships[nDir].add(QelImmStr::getText(hId), pRel) == nullptr) {
    delete pRel;
    return nullptr;
  }
  return pRel;
}

QelRelationshipLink* QelResource::addRelationshipLink(int nDir, QelImmStr::Handle* hRelId,
                                                      QelImmStr::Handle* hPartnerId, QelRelationshipLink* pInverse,
                                                      int fLocate, int* pfExisted) {
  if (hPartnerId == nullptr) return nullptr;
  QelRelationship* pRel = locateOrAddRelationship(nDir, hRelId);
  if (pRel == nullptr) return nullptr;
  if (fLocate) {
    if (QelRelationship::Link* pLink = pRel->locateLink(hPartnerId)) {
      if (nDir == QelRelationship::FORWARD) {
        auto* pOwner = QelConfigFor<QelPart::Structure>::Owner::current;
        static_cast<QelRelationship::ForwardLink*>(pLink)->performConfigUpdate(
            pOwner != nullptr ? pOwner->getUpdateConfigSource() : nullptr);
      }
      if (pfExisted != nullptr) *pfExisted = 1;
      return pLink;
    }
  }
  QelRelationship::Link* pLink;
  if (nDir == QelRelationship::FORWARD)
    pLink = new QelRelationship::ForwardLink(hPartnerId, pInverse, pRel);
  else
    pLink = new QelRelationship::BackwardLink(hPartnerId, pInverse, pRel);
  pRel->addLink(pLink);
  return pLink;
}

int QelResource::addRelationship(QelImmStr::Handle* hRelId, QelImmStr::Handle* hPartnerId, QelResource* pPartner) {
  int fNew = locateRelationship(QelRelationship::FORWARD, hRelId) == nullptr;
  int fExisted = 0;
  QelRelationship::Link* pLink = addRelationshipLink(QelRelationship::FORWARD, hRelId, hPartnerId, nullptr, 1, &fExisted);
  if (pLink == nullptr) return 0;
  if (fExisted) return 1;
  return setupRelationship(static_cast<QelRelationship::ForwardLink*>(pLink), fNew, hPartnerId, pPartner);
}

int QelResource::addRelationship(const char* szRelId, QelImmStr::Handle* hPartnerId, QelResource* pPartner) {
  if (szRelId == nullptr) return 0;
  QelImmStr strRelId(szRelId, QelStructure::current);
  return addRelationship(strRelId.getHandle(), hPartnerId, pPartner);
}

int QelResource::setupRelationship(QelRelationshipForwardLink* pLink, int, QelImmStr::Handle* hPartnerId,
                                   QelResource* pPartner) {
  // The relationship triggers queue their conditions and dependencies here
  // (they come with the relationship triggers).
  if (pPartner == nullptr) {
    QelStructure::current->addBrokenDependency(hPartnerId, pLink);
    return 1;
  }
  QelRelationship* pRel = pLink->getRelationship();
  QelRelationship::Link* pInverse =
      pPartner->addRelationshipLink(QelRelationship::BACKWARD, pRel->getId().getHandle(), iv_strId.getHandle(), pLink,
                                    1, nullptr);
  if (pInverse == nullptr) {
    pLink->getConfigObjectFactory()->deleteConfigObject(pLink);
    return 0;
  }
  pLink->setupInverse(pInverse);
  relationshipEstablished(pRel, pPartner);
  return 1;
}

int QelResource::removeRelationshipFromHNS(int nDir, const char* szId) {
  if (nDir < 0 || nDir >= NUM_OF_REL_DIRECTIONS || szId == nullptr) return 0;
  return iv_hnsRelationships[nDir].remove(szId);
}
