// The relationship triggers' common part and their correlations' base.
#include "relationship/QelRelationshipTrigger.h"

#include <vector>

#include "structure/QelStructure.h"

namespace {

QelImmStr::Dictionary* dictionary() { return QelGlobPartFor<QelPart::Structure>::current; }

QelRelationshipKinds::DIRECTION direction(uint32_t u) {
  return u == QelRelationshipKinds::BACKWARD ? QelRelationshipKinds::BACKWARD : QelRelationshipKinds::FORWARD;
}

// Every resource of the structure, collected first: the callers change
// variables, never the set of resources.
std::vector<QelResource*> allResources() {
  std::vector<QelResource*> v;
  QelStructure::current->allResourcesDo(
      [](QelResource* p, void* d) {
        static_cast<std::vector<QelResource*>*>(d)->push_back(p);
        return 1;
      },
      &v);
  return v;
}

}  // namespace

// The dependency trigger and the condition trigger are both built through this constructor, so
// they carry the same id and title.
QelRelationshipTrigger::QelRelationshipTrigger()
    : QelTrigger(QelImmStr("internalRelationshipTrigger", dictionary()).getHandle(), "Internal relationship trigger") {}

QelRelationshipTrigger::~QelRelationshipTrigger() { cleanup(); }

void QelRelationshipTrigger::addForEvaluation(int nDir, QelImmStr::Handle* hRelId, QelResource* pResource,
                                              int fLinkRequiredTriggers) {
  // Without a name or without correlations there is nothing to match, and the walk is spared.
  if (hRelId == nullptr || getNumberOfCorrelations() == 0) return;
  struct Context {
    int nDir;
    QelImmStr::Handle* hRelId;
    QelResource* pResource;
    int fLink;
  } ctx{nDir, hRelId, pResource, fLinkRequiredTriggers};
  allCorrelationsDo(
      [](QelTrigger::Correlation* p, void* d) {
        auto* c = static_cast<Context*>(d);
        auto* pCorrelation = static_cast<Correlation*>(p);
        // Only correlations of exactly this name are queued, compared by handle. The levels above
        // them need no entry of their own, since evaluating any level of a dependency starts at
        // its top.
        if (pCorrelation->getDirection() != c->nDir || pCorrelation->getRelationshipId().getHandle() != c->hRelId)
          return 1;
        if (c->fLink) pCorrelation->linkRequiredTriggers(c->pResource);
        pCorrelation->addForEvaluation(c->pResource);
        return 1;
      },
      &ctx);
}

void QelRelationshipTrigger::resetVariables(QelTrigger::Correlation* pCorrelation) {
  // The destructor of a dependency level comes through here, which can happen when no structure is
  // current. There are then no resources to reset.
  if (QelStructure::current == nullptr) return;
  for (QelResource* p : allResources()) pCorrelation->resetVariables(p);
}

void QelRelationshipTrigger::evaluateGlobally(QelTrigger::Correlation* pCorrelation) {
  // One global entry stands for all resources, so each one that the correlation applies to is
  // evaluated in turn. The entry is removed only after the last of them, because levels read
  // addedForGlobalEvaluation to decide whether to ask their partners again.
  for (QelResource* p : allResources())
    if (pCorrelation->isEvaluationRequired(p)) pCorrelation->evaluate(p);
  QelStructure::current->removeFromEvaluation(pCorrelation);
}

// The required trigger is linked only to resources for which the correlation is evaluated.
// unlinkRequiredTrigger uses the same test, and the two must stay alike, or links would be left
// behind or removed where none was made.
void QelRelationshipTrigger::linkRequiredTrigger(QelTrigger* pRequired, QelTrigger::Correlation* pCorrelation) {
  for (QelResource* p : allResources())
    if (pCorrelation->isEvaluationRequired(p)) pRequired->linkToResource(p, nullptr);
}

void QelRelationshipTrigger::unlinkRequiredTrigger(QelTrigger* pRequired, QelTrigger::Correlation* pCorrelation) {
  // As in resetVariables, a correlation may be cleaned up when no structure is current.
  if (QelStructure::current == nullptr) return;
  for (QelResource* p : allResources())
    if (pCorrelation->isEvaluationRequired(p)) pRequired->unlinkFromResource(p, nullptr);
}

// Correlations of relationship triggers.

QelRelationshipTrigger::Correlation::Correlation(QelTrigger* pTrigger, DIRECTION nDir, const char* szId,
                                                 const char* szRelId, StateModel model, uint32_t uRank)
    : QelTrigger::Correlation(pTrigger, szId, nullptr, model, uRank),
      iv_nDir(nDir),
      iv_strRelationshipId(szRelId, dictionary()) {}

// The direction is checked and the name looked up from its saved handle, the counterpart of
// setupPersistentDescriptor below. The dictionary must therefore be in place before correlations
// are restored.
QelRelationshipTrigger::Correlation::Correlation(QelTrigger* pTrigger, const PersistentDescriptor* d)
    : QelTrigger::Correlation(pTrigger, d),
      iv_nDir(direction(d->uRelationshipDir)),
      iv_strRelationshipId(dictionary()->locateHandle(d->hRelationshipId)) {}

// Derived classes call this for the shared fields and add their own. The name is saved as a
// persistent handle, not as text.
void QelRelationshipTrigger::Correlation::setupPersistentDescriptor(PersistentDescriptor* d) const {
  QelTrigger::Correlation::setupPersistentDescriptor(d);
  d->hRelationshipId = iv_strRelationshipId.getPersistentHandle();
  d->uRelationshipDir = iv_nDir;
}
