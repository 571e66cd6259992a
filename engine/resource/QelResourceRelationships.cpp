// The resource's side of relationships: finding and filing relationship
// objects and making the links that the relationship keeps consistent.
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "agent/QelAgentProxy.h"
#include "relationship/QelRelationship.h"
#include "relationship/QelRelationshipTrigger.h"
#include "resource/QelLogic.h"
#include "resource/QelResource.h"
#include "persistent/QelPersistentStorage.h"
#include "structure/QelStructure.h"

// The direction indexes an array, so it is checked before use. Callers such as hasRelationshipTo
// pass theirs on unchecked and rely on the null result.
QelRelationship* QelResource::locateRelationship(int nDir, QelImmStr::Handle* hId) const {
  if (nDir < 0 || nDir >= NUM_OF_REL_DIRECTIONS || hId == nullptr) return nullptr;
  return iv_hnsRelationships[nDir].locate(hId);
}

QelRelationship* QelResource::locateRelationship(int nDir, const char* szId) const {
  if (nDir < 0 || nDir >= NUM_OF_REL_DIRECTIONS || szId == nullptr) return nullptr;
  return iv_hnsRelationships[nDir].locate(szId);
}

// Returns the filed relationship or files a new, still empty one. *pfMade is cleared first, so it
// reads 1 only when this call created the relationship; null means that the direction or id was
// refused.
QelRelationship* QelResource::locateOrAddRelationship(int nDir, QelImmStr::Handle* hId, int* pfMade) {
  if (pfMade != nullptr) *pfMade = 0;
  if (nDir < 0 || nDir >= NUM_OF_REL_DIRECTIONS || hId == nullptr) return nullptr;
  // One search: a new relationship is filed where the lookup ended.
  QelRelHNS::Place place;
  // The place belongs to this lookup, so nothing may be filed in or removed from this name space
  // before addInterned uses it below.
  if (QelRelationship* pRel = iv_hnsRelationships[nDir].locate(hId, place)) return pRel;
  // An empty id or another spelling of a filed path (only a damaged image
  // holds them) would leave the relationship unfiled, or unfile the other:
  // either would outlive this resource. A handle of the name space's own
  // dictionary is the only spelling of its text there.
  const char* szId = QelImmStr::getText(hId);
  // The second search, by text, is made only for a handle of another dictionary. If such a handle
  // reads "A/B" while "A/B" is filed here, the lookup by handle misses, the one by text hits, and
  // the id is refused.
  if (szId == nullptr || *szId == '\0' ||
      (QelImmStr::getDictionary(hId) != QelGlobPartFor<QelPart::Structure>::current &&
       iv_hnsRelationships[nDir].locate(szId) != nullptr)) {
    // Only a running restore notes the refused record; at other times the null result is the sole
    // sign.
    QelPersistent::Storage* pStorage = QelPersistent::CurrentStorage::current;
    if (pStorage != nullptr && pStorage->isDoingRestore())
      pStorage->refuseRestoredRecord(("RELATIONSHIP " + std::string(szId != nullptr ? szId : "")).c_str());
    return nullptr;
  }
  QelRelationship* pRel = new QelRelationship(static_cast<QelRelationship::DIRECTION>(nDir), this);
  // Until this call succeeds nobody but this method knows the new relationship, so on refusal it
  // must be deleted here.
  if (iv_hnsRelationships[nDir].addInterned(hId, pRel, place) == nullptr) {
    delete pRel;
    return nullptr;
  }
  if (pfMade != nullptr) *pfMade = 1;
  return pRel;
}

// With fLocate set, a link to the same partner is returned instead of a second one being made.
// *pfExisted is written only in that case, so the caller must clear it beforehand, whereas
// *pfNewRelationship is cleared here.
QelRelationshipLink* QelResource::addRelationshipLink(int nDir, QelImmStr::Handle* hRelId,
                                                      QelImmStr::Handle* hPartnerId, QelRelationshipLink* pInverse,
                                                      int fLocate, int* pfExisted, int* pfNewRelationship) {
  if (pfNewRelationship != nullptr) *pfNewRelationship = 0;
  // Tested before the relationship is looked up, otherwise a call without a partner would leave a
  // new, empty relationship filed.
  if (hPartnerId == nullptr) return nullptr;
  QelRelationship* pRel = locateOrAddRelationship(nDir, hRelId, pfNewRelationship);
  if (pRel == nullptr) return nullptr;
  // One search: it finds the link or leaves the place where the new one
  // goes (making a link changes no relationship's links).
  QelRelationship::LinkPlace place;
  QelRelationship::Link* pFound = pRel->locateLink(hPartnerId, place);
  if (fLocate) {
    if (QelRelationship::Link* pLink = pFound) {
      // The cast holds because a forward relationship gets only ForwardLink objects below. A
      // repeated definition makes no new link, but the existing one is still told of the current
      // update source, or of null without an owner.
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
  // The class of the link must follow the direction: the casts to ForwardLink elsewhere in the
  // resource rely on it.
  if (nDir == QelRelationship::FORWARD)
    pLink = new QelRelationship::ForwardLink(hPartnerId, pInverse, pRel);
  else
    pLink = new QelRelationship::BackwardLink(hPartnerId, pInverse, pRel);
  // The place is meaningful only if the search found nothing. After a hit with fLocate off,
  // addLink has to find the position itself.
  if (pFound == nullptr)
    pRel->addLinkAt(pLink, place);
  else
    pRel->addLink(pLink);  // an existing one to the same partner stays
  return pLink;
}

// Makes the forward half here and leaves the partner's half, triggers, votes and event to
// setupRelationship. A link that existed already counts as success and skips all of these, so
// repeating a definition raises no second event. A null pPartner is allowed and means that the
// partner does not exist yet.
int QelResource::addRelationship(QelImmStr::Handle* hRelId, QelImmStr::Handle* hPartnerId, QelResource* pPartner) {
  int fNew = 0;
  int fExisted = 0;
  QelRelationship::Link* pLink =
      addRelationshipLink(QelRelationship::FORWARD, hRelId, hPartnerId, nullptr, 1, &fExisted, &fNew);
  if (pLink == nullptr) return 0;
  if (fExisted) return 1;
  return setupRelationship(static_cast<QelRelationship::ForwardLink*>(pLink), fNew, hPartnerId, pPartner);
}

int QelResource::addRelationship(const char* szRelId, QelImmStr::Handle* hPartnerId, QelResource* pPartner) {
  if (szRelId == nullptr) return 0;
  // Holds the id for the length of the call; the relationship is filed under the same handle.
  QelImmStr strRelId(szRelId, QelStructure::current);
  return addRelationship(strRelId.getHandle(), hPartnerId, pPartner);
}

// Completes a new forward link. If X gets "R" to Y, Y gets a backward "R" to X, and the two links
// are joined as each other's inverse. Returns 0 only when the partner's half could not be made;
// pLink is then deleted and must not be used by the caller.
int QelResource::setupRelationship(QelRelationshipForwardLink* pLink, int fNewRelationship,
                                   QelImmStr::Handle* hPartnerId, QelResource* pPartner) {
  QelRelationship* pRel = pLink->getRelationship();
  QelImmStr::Handle* hRelId = pRel->getId().getHandle();
  QelStructure* pStructure = QelStructure::current;
  // The condition trigger is told only of a relationship that is new on this side, the dependency
  // trigger of each new link. The partner's side below follows the same split with fNewInverse.
  if (fNewRelationship) pStructure->getRelConTrigger()->addForEvaluation(QelRelationship::FORWARD, hRelId, this, 1);
  pStructure->getRelDepTrigger()->addForEvaluation(QelRelationship::FORWARD, hRelId, this, 0);
  // The forward link stays and is entered under the partner's name as a broken dependency. Without
  // a partner there is no inverse, no vote to propagate and no event, yet the relationship is
  // stored, hence 1.
  if (pPartner == nullptr) {
    pStructure->addBrokenDependency(hPartnerId, pLink);
    return 1;
  }
  int fNewInverse = 0;
  // The same relationship id, with this resource as the partner and pLink as the inverse. fLocate
  // is 1, so a backward link that is already there is reused.
  QelRelationship::Link* pInverse =
      pPartner->addRelationshipLink(QelRelationship::BACKWARD, pRel->getId().getHandle(), iv_strId.getHandle(), pLink,
                                    1, nullptr, &fNewInverse);
  if (pInverse == nullptr) {
    // Takes the half-made relationship back. The deletion may take pRel with it, so neither pRel
    // nor hRelId may be used after this.
    pLink->getConfigObjectFactory()->deleteConfigObject(pLink);
    return 0;
  }
  pLink->setupInverse(pInverse);
  // Each call carries only the votes won on its own resource, so both are needed for votes to
  // cross the new link either way.
  propagateWinningVotes(pRel, pPartner, 0);
  pPartner->propagateWinningVotes(pInverse->getRelationship(), this, 0);
  if (fNewInverse) pStructure->getRelConTrigger()->addForEvaluation(QelRelationship::BACKWARD, hRelId, pPartner, 1);
  pStructure->getRelDepTrigger()->addForEvaluation(QelRelationship::BACKWARD, hRelId, pPartner, 0);
  // Comes last, so that the event is raised only for a relationship with both halves in place; the
  // exits above raise none.
  relationshipEstablished(pRel, pPartner);
  return 1;
}

int QelResource::removeRelationshipFromHNS(int nDir, const char* szId) {
  if (nDir < 0 || nDir >= NUM_OF_REL_DIRECTIONS || szId == nullptr) return 0;
  return iv_hnsRelationships[nDir].remove(szId);
}

// Also true for a name that is only a directory: with just "A/B" filed, "A" gives 1 here although
// locateRelationship finds nothing for it.
int QelResource::hasRelationship(int nDir, QelImmStr::Handle* hId) const {
  if (nDir < 0 || nDir >= NUM_OF_REL_DIRECTIONS || hId == nullptr) return 0;
  return iv_hnsRelationships[nDir].locate(hId) != nullptr || iv_hnsRelationships[nDir].locateDir(hId) != nullptr;
}

int QelResource::hasRelationshipTo(int nDir, QelImmStr::Handle* hRelId, QelImmStr::Handle* hPartnerId) const {
  QelRelationship* pRel = locateRelationship(nDir, hRelId);
  return pRel != nullptr && pRel->locateLink(hPartnerId) != nullptr ? 1 : 0;
}

namespace {

// A prefix test over 14 characters. "Subscribe/x" has 11 and already fails on its length, which
// also keeps memcmp within the text.
bool beginsWithSubscribeEvent(const QelRelationship* pRel) {
  static const char kPrefix[] = "SubscribeEvent";
  // The interned text's length first: most names are shorter.
  QelImmStr::Handle* h = pRel->getId().getHandle();
  return QelImmStr::getTextLength(h) >= sizeof(kPrefix) - 1 &&
         std::memcmp(static_cast<const char*>(QelImmStr::getText(h)), kPrefix, sizeof(kPrefix) - 1) == 0;
}

// Only gathers, because deleting a link during the walk could take away the relationship or
// directory being walked.
int collectLink(QelRelationship* pRel, void* pData) {
  auto* ctx = static_cast<QelResource::RelationshipLinksContext*>(pData);
  if (QelRelationship::Link* pLink = pRel->locateLink(ctx->hPartnerId)) ctx->iv_collOfLinks.add(pLink);
  return 1;
}

// The link must come from a forward relationship, or the cast is wrong. Deletion goes through the
// link's own factory, as for any configuration object.
void deleteForwardLink(QelRelationship::Link* pLink) {
  auto* pForward = static_cast<QelRelationship::ForwardLink*>(pLink);
  pForward->getConfigObjectFactory()->deleteConfigObject(pForward);
}

}  // namespace

// Event subscriptions are relationships themselves; they are left out so that subscribing to
// events is not reported as an event.
void QelResource::relationshipEstablished(QelRelationship* pRel, QelResource* pPartner) {
  if (!beginsWithSubscribeEvent(pRel)) generateRelationshipCreationEvent(pRel, pPartner);
}

void QelResource::relationshipRemoved(QelRelationship* pRel, QelResource* pPartner) {
  // The count of persistent variables doubles as a marker: at kTrackingOff no deletion event is
  // raised. Creation has no such test.
  if (iv_uNumOfPersistentVars == kTrackingOff) return;
  if (!beginsWithSubscribeEvent(pRel)) generateRelationshipDeletionEvent(pRel, pPartner);
}

// Works on the forward links of this resource only. With fSubTree the links to the partner below
// the name go first, then in both modes the one under the name itself. Returns 1 if at least one
// link was deleted, and 0 when there was none, which is no error.
int QelResource::removeRelationship(QelImmStr::Handle* hRelId, QelImmStr::Handle* hPartnerId, int fSubTree) {
  if (hRelId == nullptr || hPartnerId == nullptr) return 0;
  int nResult = 0;
  if (fSubTree) {
    if (QelRelHNS::Dir* pDir = iv_hnsRelationships[QelRelationship::FORWARD].locateDir(hRelId)) {
      RelationshipLinksContext ctx;
      ctx.hPartnerId = hPartnerId;
      pDir->allObjectsDo(&collectLink, &ctx);
      if (!ctx.iv_collOfLinks.isEmpty()) {
        // Last first: each deletion may take its relationship (and emptied
        // directories) away, never another collected link.
        RelationshipLinksContext::CollOfLinks::Cursor c(ctx.iv_collOfLinks);
        while (c.setToLast()) {
          QelRelationship::Link* pLink = c.element();
          ctx.iv_collOfLinks.removeAt(c);
          deleteForwardLink(pLink);
        }
        nResult = 1;
      }
    }
  }
  // Looked up only now, after the subtree's deletions, so no pointer from before them is used.
  if (QelRelationship* pRel = locateRelationship(QelRelationship::FORWARD, hRelId)) {
    if (QelRelationship::Link* pLink = pRel->locateLink(hPartnerId)) {
      deleteForwardLink(pLink);
      nResult = 1;
    }
  }
  return nResult;
}

int QelResource::removeRelationship(const char* szRelId, QelImmStr::Handle* hPartnerId, int fSubTree) {
  // Searches without interning: a name that the dictionary does not know cannot name a
  // relationship here, so the answer is 0.
  QelImmStr::Handle* hRelId = szRelId != nullptr ? QelStructure::current->locateHandle(szRelId) : nullptr;
  return hRelId != nullptr ? removeRelationship(hRelId, hPartnerId, fSubTree) : 0;
}

namespace {

// One of the two functions is set, the other null; walkPartners tests func and otherwise takes
// func2.
struct PartnerWalk {
  QelResource::ForEachRelationshipPartnerFunc func;
  QelResource::ForEachRelationshipPartner2Func func2;
  void* pData;
};

int walkPartners(QelRelationship* pRel, void* pData) {
  auto* w = static_cast<PartnerWalk*>(pData);
  if (w->func != nullptr) {
    QelRelationship::PartnerContext ctx{w->func, w->pData};
    // The result goes back to allObjectsDo, so the callback's answer decides about the walk over
    // the relationships as well.
    return pRel->forEachRelationshipPartner(&ctx);
  }
  QelRelationship::PartnerContext2 ctx{w->func2, w->pData};
  return pRel->forEachRelationshipPartner2(&ctx);
}

struct PartnerWalk3 {
  QelRelationship::PartnerContext3 ctx;
  QelResource::RelationshipIdFilter filter;
};

int walkPartners3(QelRelationship* pRel, void* pData) {
  auto* w = static_cast<const PartnerWalk3*>(pData);
  // A null filter accepts each id. A rejected relationship returns 1, which skips it and lets the
  // walk go on. The filter gets the same pData as the partner function.
  if (w->filter != nullptr && !w->filter(pRel->getId().getText(), w->ctx.pData)) return 1;
  return pRel->forEachRelationshipPartner3(&w->ctx);
}

}  // namespace

// A bad direction or a null function gives 1, the same as a walk that ran to its end, so the
// result cannot serve as a check of the arguments.
int QelResource::forEachRelationshipPartner(int nDir, ForEachRelationshipPartnerFunc func, void* pData) const {
  if (nDir < 0 || nDir >= NUM_OF_REL_DIRECTIONS || func == nullptr) return 1;
  PartnerWalk w{func, nullptr, pData};
  return iv_hnsRelationships[nDir].allObjectsDo(&walkPartners, &w) ? 1 : 0;
}

int QelResource::forEachRelationshipPartner2(int nDir, ForEachRelationshipPartner2Func func, void* pData) const {
  if (nDir < 0 || nDir >= NUM_OF_REL_DIRECTIONS || func == nullptr) return 1;
  PartnerWalk w{nullptr, func, pData};
  return iv_hnsRelationships[nDir].allObjectsDo(&walkPartners, &w) ? 1 : 0;
}

int QelResource::forEachRelationshipPartner3(int nDir, ForEachRelationshipPartner3Func func, void* pData,
                                             RelationshipIdFilter filter) const {
  if (nDir < 0 || nDir >= NUM_OF_REL_DIRECTIONS || func == nullptr) return 1;
  PartnerWalk3 w{{func, pData}, filter};
  return iv_hnsRelationships[nDir].allObjectsDo(&walkPartners3, &w) ? 1 : 0;
}

// Queries.

namespace {

// Adds no row of its own: it writes into the one that queryRelationships has started, so that call
// must come first.
int queryLinks(QelRelationship* pRel, void* pTable) {
  pRel->queryRelationships(static_cast<QelDataVector::OutMsg::Table*>(pTable));
  return 1;
}

struct PartnersQuery {
  QelDataVector::OutMsg::Table* pTable;
};

int queryPartnersOf(QelRelationship* pRel, void* pData) {
  auto* q = static_cast<PartnersQuery*>(pData);
  // Each relationship below the name answers on a row of its own.
  pRel->getResource()->queryRelationshipPartners(q->pTable, pRel->getDirection(), pRel->getId().getHandle(), 0);
  return 1;
}

}  // namespace

void QelResource::queryRelationships(QelDataVector::OutMsg::Table* pTable) const {
  // A resource without relationships gets no row; otherwise a single row takes both directions.
  if (iv_hnsRelationships[0].getNumberOfObjects() == 0 && iv_hnsRelationships[1].getNumberOfObjects() == 0) return;
  pTable->addRow();
  pTable->setData(0x1011, nullptr, iv_strId.getHandle());
  for (int nDir = 0; nDir < NUM_OF_REL_DIRECTIONS; ++nDir) iv_hnsRelationships[nDir].allObjectsDo(&queryLinks, pTable);
}

void QelResource::queryRelationshipPartners(QelDataVector::OutMsg::Table* pTable, int nDir, QelImmStr::Handle* hRelId,
                                            int fSubTree) const {
  if (nDir < 0 || nDir >= NUM_OF_REL_DIRECTIONS) return;
  queryRelationshipPartners(pTable, nDir, hRelId, nullptr, locateRelationship(nDir, hRelId), fSubTree);
}

void QelResource::queryRelationshipPartners(QelDataVector::OutMsg::Table* pTable, int nDir, const char* szRelId,
                                            int fSubTree) const {
  if (nDir < 0 || nDir >= NUM_OF_REL_DIRECTIONS || szRelId == nullptr) return;
  // Not interned: a name the dictionary lacks is written as text.
  QelImmStr::Handle* hRelId = QelStructure::current->locateHandle(szRelId);
  queryRelationshipPartners(pTable, nDir, hRelId, szRelId, locateRelationship(nDir, szRelId), fSubTree);
}

// Writes the row even if no such relationship exists, so the answer still names what was asked.
// The name is the filed relationship's own handle, else the given handle, else the text. The
// direction must have been checked by the caller, since it indexes the array below.
void QelResource::queryRelationshipPartners(QelDataVector::OutMsg::Table* pTable, int nDir, QelImmStr::Handle* hRelId,
                                            const char* szRelId, QelRelationship* pRel, int fSubTree) const {
  pTable->addRow();
  pTable->setData(0x1011, nullptr, iv_strId.getHandle());
  // Set for the backward direction only; a row without this column is a forward one.
  if (nDir == QelRelationship::BACKWARD) pTable->setData(0x3020, nullptr, 1u);
  if (pRel != nullptr) {
    pTable->setData(0x3011, nullptr, pRel->getId().getHandle());
    if (pTable->isQualified())
      pRel->queryQualifiedRelationshipPartners(pTable, fSubTree);
    else
      pRel->queryRelationshipPartners(pTable, fSubTree);
  } else if (hRelId != nullptr) {
    pTable->setData(0x3011, nullptr, hRelId);
  } else {
    pTable->setData(0x3011, nullptr, szRelId);
  }
  if (!fSubTree) return;
  // The name is picked in the same order as above. The directory can exist without a relationship
  // of that name, so the subtree is searched even when pRel is null.
  QelRelHNS::Dir* pDir = pRel != nullptr   ? iv_hnsRelationships[nDir].locateDir(pRel->getId().getHandle())
                         : hRelId != nullptr ? iv_hnsRelationships[nDir].locateDir(hRelId)
                                             : iv_hnsRelationships[nDir].locateDir(szRelId);
  if (pDir != nullptr) {
    PartnersQuery q{pTable};
    pDir->allObjectsDo(&queryPartnersOf, &q);
  }
}

namespace {

void dumpRelationship(QelRelationship* pRel, std::ostream& os) { pRel->dumpLinks(os); }

}  // namespace

void QelResource::dumpRelationships(std::ostream& os) const {
  const char* szName = iv_strId.isNull() ? "" : static_cast<const char*>(iv_strId.getText());
  // Indexed by the direction number, so the order of the names must match that of the directions.
  static const char* const aszDir[] = {"FORWARD", "BACKWARD"};
  for (int nDir = 0; nDir < NUM_OF_REL_DIRECTIONS; ++nDir) {
    os << '\n' << szName << ' ' << aszDir[nDir] << " RELS: " << '\n';
    iv_hnsRelationships[nDir].dump(os, &dumpRelationship);
    os << '\n' << "END " << szName << ' ' << aszDir[nDir] << " RELS" << '\n';
  }
}

// The loop check's pick of relationships.

namespace {

int checkLoopsOf(QelRelationship* pRel, void* pClass) {
  pRel->checkForLoops(static_cast<QelRelationshipClass*>(pClass));
  return 1;
}

}  // namespace

// A name without a relationship can still have some below it; those are checked only with
// fSubTree. With a relationship, the overload below checks it and then its subtree.
void QelResource::checkForRelationshipLoops(QelImmStr::Handle* hRelId, int nDir, int fSubTree,
                                            QelRelationshipClass* pClass) {
  if (nDir < 0 || nDir >= NUM_OF_REL_DIRECTIONS || hRelId == nullptr) return;
  if (QelRelationship* pRel = locateRelationship(nDir, hRelId)) {
    checkForRelationshipLoops(pRel, fSubTree, pClass);
  } else if (fSubTree) {
    if (QelRelHNS::Dir* pDir = iv_hnsRelationships[nDir].locateDir(hRelId)) pDir->allObjectsDo(&checkLoopsOf, pClass);
  }
}

void QelResource::checkForRelationshipLoops(QelRelationship* pRel, int fSubTree, QelRelationshipClass* pClass) {
  pRel->checkForLoops(pClass);
  if (!fSubTree) return;
  if (QelRelHNS::Dir* pDir = iv_hnsRelationships[pRel->getDirection()].locateDir(pRel->getId().getHandle()))
    pDir->allObjectsDo(&checkLoopsOf, pClass);
}

// The binder's dynamic relationships.

namespace {

struct BinderRelsWalk {
  QelConfig::Source* pCurrent;
  QelResource::RelationshipLinksContext* pContext;
};

int collectBinderLink(QelRelationship::Link* pLink, void* pData) {
  auto* w = static_cast<BinderRelsWalk*>(pData);
  // A backward link stands for its forward twin, the partner's link here.
  QelRelationship::Link* pForward =
      pLink->getDirection() == QelRelationship::FORWARD ? pLink : pLink->getInverse();
  // The configuration source is kept by the forward link, which is why a backward one is first
  // swapped for its twin. A backward link without an inverse is passed over.
  if (pForward != nullptr && static_cast<QelRelationship::ForwardLink*>(pForward)->getConfigSource() == w->pCurrent)
    w->pContext->iv_collOfLinks.add(pForward);
  return 1;
}

int collectBinderLinks(QelRelationship* pRel, void* pData) {
  pRel->iterateLinks(&collectBinderLink, pData);
  return 1;
}

}  // namespace

// Moves the links of the current binder source that touch this resource, from either side, to the
// unbound source and lowers the partners' usage counts. Events are held off throughout, so the
// restoring lines at the end must be reached: an early return in between would leave them off for
// good.
void QelResource::unbindRels() {
  QelStructure* pStructure = QelStructure::current;
  QelConfig::Source* pUnbound = QelStructure::unboundBinderRelsSource();
  if (pStructure == nullptr || pUnbound == nullptr) return;
  QelAgentProxy* pVorlaAgent = g_pVorlaAgent;
  // While this is null, the event code finds no proxy to write to; the suppression below stops
  // events even earlier, at their entry points.
  g_pVorlaAgent = nullptr;
  pStructure->suppressRelationshipEvents();
  if (QelConfig::Source* pCurrent = QelStructure::currentBinderRelsSource()) {
    // Collected first (a link to itself is met from both sides, and once
    // here), then moved: the counts change variables, whose watchers run.
    RelationshipLinksContext ctx;
    BinderRelsWalk w{pCurrent, &ctx};
    for (int nDir = 0; nDir < NUM_OF_REL_DIRECTIONS; ++nDir)
      iv_hnsRelationships[nDir].allObjectsDo(&collectBinderLinks, &w);
    RelationshipLinksContext::CollOfLinks::Cursor c(ctx.iv_collOfLinks);
    for (bool f = c.setToFirst(); f; f = c.setToNext()) {
      auto* pLink = static_cast<QelRelationship::ForwardLink*>(c.element());
      if (QelResource* pPartner = pLink->getLinkedResource()) {
        // One use less; a count at none stays there.
        const uint32_t uCount = pPartner->getVariable(QelLogic::UsageCount::cv_hVariableId);
        // Counts only partners with a usage limit. A count of 3 becomes 2; at 0 the unsigned
        // subtraction would wrap round to 4294967295, so it is skipped.
        if (uCount != 0 && pPartner->getVariable(QelLogic::UsageLimit::cv_hVariableId) != 0)
          pPartner->setVariable(QelLogic::UsageCount::cv_hVariableId, uCount - 1,
                                static_cast<QelImmStr::Handle*>(nullptr), 1, historyMarker());
      }
      pLink->setConfigSource(pUnbound);
    }
  }
  // Called once after the loop, so the source handles its objects only when the collected links
  // are no longer being walked. It also runs when there is no current binder source.
  pUnbound->deleteCurrentObjects();
  g_pVorlaAgent = pVorlaAgent;
  pStructure->unsuppressRelationshipEvents();
}

// Vote propagation.

namespace {

// pVote is the propagated vote, made for the rule's order word, and not the one that set off the
// rule.
struct RuleVote {
  QelAgent::Request::Vote* pVote;
  int fWithdraw;
};

int propagateOver(QelRelationship* pRel, void* pData) {
  auto* v = static_cast<RuleVote*>(pData);
  pRel->propagateVote(pRel->getResource(), v->pVote, v->fWithdraw);
  return 1;
}

}  // namespace

// Carries a vote over the relationship that the rule names and, if the rule includes them, over
// those below it. The vote passed on belongs to the same request but to the order word that the
// rule derives.
void QelResource::propagateVote(QelAgent::Request::Vote* pVote, int fWithdraw,
                                const QelAgent::Request::Propagation::Descriptor* pRule) {
  const int nDir = pRule->getRelationshipDir();
  QelImmStr::Handle* hRelId = pRule->getRelationshipId().getHandle();
  if (nDir < 0 || nDir >= NUM_OF_REL_DIRECTIONS || hRelId == nullptr) return;
  QelRelationship* pRel = locateRelationship(nDir, hRelId);
  QelRelHNS::Dir* pSubDir = pRule->isIncludingSubRels() ? iv_hnsRelationships[nDir].locateDir(hRelId) : nullptr;
  // Left before a vote is asked for, so a rule that finds no relationship here creates none.
  if (pRel == nullptr && pSubDir == nullptr) return;
  const uint32_t uWord = pRule->propagatedOrderWord(pVote);
  // Casting may create the vote, withdrawing must not: it only looks for one that exists.
  QelAgent::Request::Vote* pPV =
      fWithdraw ? pVote->getRequest()->getExistingVote(uWord) : pVote->getRequest()->getVote(uWord);
  if (pPV == nullptr) return;  // never made, so never cast
  RuleVote v{pPV, fWithdraw};
  if (pRel != nullptr) pRel->propagateVote(this, pPV, fWithdraw);
  if (pSubDir != nullptr) pSubDir->allObjectsDo(&propagateOver, &v);
}

void QelResource::propagateWinningVotes(QelRelationship* pRel, QelResource* pPartner, int fWithdraw) {
  if (iv_pCollOfVotes == nullptr || pRel == nullptr || pPartner == nullptr || QelStructure::current == nullptr) return;
  // Collected first: propagating changes the partner's votes, and this
  // resource's too when it is its own partner.
  std::vector<QelAgent::Request::Vote*> winners;
  CollOfVotes::Cursor c(*iv_pCollOfVotes);
  for (bool f = c.setToFirst(); f; f = c.setToNext()) {
    QelAgent::Request::Vote* pVote = c.element();
    // Votes of local requests stay on their resource, and a vote that does not win here has
    // nothing to carry over.
    if (!pVote->getRequest()->isLocal() && pVote->isWinningOn(this)) winners.push_back(pVote);
  }
  for (QelAgent::Request::Vote* pVote : winners)
    QelStructure::current->propagateWinningVote(pPartner, pVote, pRel, fWithdraw);
}

// Relationship conditions and dependencies.

int QelResource::checkCondition(QelRelationshipCondition* pCondition) {
  // An evaluation still pending is done first, otherwise the variable read next would hold an
  // outdated state.
  if (pCondition->isEvaluationPending(this)) pCondition->evaluate(this);
  // The result is 1 when the condition is not in its expected state: with a state model of 2, a
  // variable of 2 gives 0 and a variable of 0 gives 1.
  return getVariable(pCondition->getVariable()) != static_cast<uint32_t>(pCondition->getStateModel()) ? 1 : 0;
}

void QelResource::aggregateCondition(QelRelationshipCondition* pCondition, int& nAggregate) {
  if (pCondition->isEvaluationPending(this)) pCondition->evaluate(this);
  // A condition without a dependency leaves nAggregate as it was.
  if (QelRelationshipDependency* pDependency = pCondition->getDependency())
    pDependency->numericAggregate(nAggregate, getVariable(pCondition->getVariable()));
}

namespace {

// The direction of a "%fd:" or "%bd:" variable and the rest of its id; -1
// for any other id.
int dependencyVariable(const char* szId, const char*& szRest) {
  // The length test guards the indexing that follows. "%fd:Up/App" gives FORWARD and the rest
  // "Up/App". For "%xd:" szRest is set but the result is -1, so callers must test the direction
  // first.
  if (szId == nullptr || std::strlen(szId) < 4 || szId[0] != '%' || szId[2] != 'd' || szId[3] != ':') return -1;
  szRest = szId + 4;
  return szId[1] == 'f' ? QelRelationship::FORWARD : szId[1] == 'b' ? QelRelationship::BACKWARD : -1;
}

struct ConditionsQuery {
  const QelResource* pResource;
  QelDataVector::OutMsg::Table* pTable;
  bool fDependencies;
};

int queryConditionVariable(const char* szId, uint32_t uNumber, const char*, void* pData) {
  auto* q = static_cast<ConditionsQuery*>(pData);
  const char* szRest = nullptr;
  const int nDir = dependencyVariable(szId, szRest);
  if (nDir < 0) return 1;
  // Split at the first slash, since relationship ids contain slashes too: "%fd:Up/App/Db" gives
  // the dependency "Up" and the relationship "App/Db".
  const char* szSlash = std::strchr(szRest, '/');
  QelStructure* pStructure = QelStructure::current;
  const std::string strName = szSlash != nullptr ? std::string(szRest, szSlash) : std::string(szRest);
  if (q->fDependencies) {
    q->pTable->addRow();
    q->pTable->setData(0x1011, nullptr, q->pResource->getId().getHandle());
    // A value of 0 is left out, so a missing column stands for 0.
    if (uNumber != 0) q->pTable->setData(0x3050, nullptr, uNumber);
    if (nDir == QelRelationship::BACKWARD) q->pTable->setData(0x3020, nullptr, 1u);
    q->pTable->setData(0x3041, nullptr, strName.c_str());
    if (QelRelationshipDependency* pDep = pStructure->getRelDepTrigger()->locateDependency(strName.c_str(), nDir))
      q->pTable->setData(0x3150, nullptr, static_cast<unsigned int>(pDep->getStateModel()));
    if (szSlash != nullptr) q->pTable->setData(0x3011, nullptr, szSlash + 1);
    return 1;
  }
  // Conditions need a relationship. A variable without a slash, or one whose relationship is no
  // longer filed, gives no row, whereas the dependency branch above writes one for each.
  if (szSlash == nullptr) return 1;
  QelRelationship* pRel = q->pResource->locateRelationship(nDir, szSlash + 1);
  if (pRel == nullptr) return 1;
  // The correlation's id is the variable's with "c" for "d": "%fd:Up/App/Db" becomes
  // "%fc:Up/App/Db".
  std::string strCorrelation = nDir == QelRelationship::FORWARD ? "%fc:" : "%bc:";
  strCorrelation += szRest;
  QelImmStr::Handle* hCorrelation = pStructure->locateHandle(strCorrelation.c_str());
  q->pTable->addRow();
  q->pTable->setData(0x1011, nullptr, q->pResource->getId().getHandle());
  q->pTable->setData(0x3041, nullptr, strName.c_str());
  if (nDir == QelRelationship::BACKWARD) q->pTable->setData(0x3020, nullptr, 1u);
  q->pTable->setData(0x3011, nullptr, pRel->getId().getHandle());
  if (QelTrigger::Correlation* pCorrelation = pStructure->getRelConTrigger()->locateCorrelation(hCorrelation))
    q->pTable->setData(0x3150, nullptr, static_cast<unsigned int>(pCorrelation->getStateModel()));
  if (q->pTable->isQualified())
    pRel->queryQualifiedConditions(q->pTable, hCorrelation);
  else
    pRel->queryConditions(q->pTable, hCorrelation);
  return 1;
}

}  // namespace

// Finds conditions through the resource's variables and not through its relationships, so one
// without a "%fd:" or "%bd:" variable does not show up. queryDependencies makes the same walk with
// the flag set.
void QelResource::queryConditions(QelDataVector::OutMsg::Table* pTable) const {
  ConditionsQuery q{this, pTable, false};
  forEachVariable(&queryConditionVariable, &q);
}

void QelResource::queryDependencies(QelDataVector::OutMsg::Table* pTable) const {
  ConditionsQuery q{this, pTable, true};
  forEachVariable(&queryConditionVariable, &q);
}
