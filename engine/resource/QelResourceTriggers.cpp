// Resource triggers, their correlations, the resources' trigger links and
// the resource's side of them.
#include "resource/QelResourceTriggers.h"

#include <string>

#include "persistent/QelPersistentStorage.h"
#include "relationship/QelRelationshipTrigger.h"
#include "structure/QelStructure.h"
#include "structure/QelStructureProcedure.h"
#include "vorla_host.h"

namespace {

QelImmStr::Dictionary* dictionary() { return QelGlobPartFor<QelPart::Structure>::current; }

// Null when no configuration owner is current; otherwise the source of the update in progress.
// Triggers and correlations created here take it as their configuration source.
QelConfig::Source* updateSource() {
  QelConfigFor<QelPart::Structure>::Owner* pOwner = QelConfigFor<QelPart::Structure>::Owner::current;
  return pOwner != nullptr ? pOwner->getUpdateConfigSource() : nullptr;
}

// Without a storage nothing is being restored, so the answer is false and addResource queues its
// action as usual.
bool isDoingRestore() {
  QelPersistent::Storage* pStorage = QelPersistent::Storage::current;
  return pStorage != nullptr && pStorage->isDoingRestore();
}

// A null action is ignored, so callers pass a slot's content unchecked. The static_cast is right
// only while each action handed in is a QelStructure::Procedure.
void queueAction(QelTrigger::Action* pAction, QelResource* pResource) {
  if (pAction != nullptr) static_cast<QelStructure::Procedure*>(pAction)->addForEvaluation(pResource);
}

}  // namespace

// Triggers.

QelResource::Trigger::Trigger(QelImmStr::Handle* hId, QelImmStr::Handle* hDescription)
    : QelTrigger(hId, hDescription), QelConfigFor<QelPart::Structure>::Object(updateSource()) {}

QelResource::Trigger::Trigger(const PersistentDescriptor* d)
    : QelTrigger(dictionary()->locateHandle(d->hId), dictionary()->locateHandle(d->hDescription)),
      QelConfigFor<QelPart::Structure>::Object(d) {
  // The name goes into the slot together with the lookup result, so the slot gets its id even when
  // locateProcedure finds no procedure. A record handle that maps to no interned name leaves the
  // slot untouched.
  for (int nSlot = 1; nSlot >= 0; --nSlot) {
    QelImmStr::Handle* hAction = dictionary()->locateHandle(d->hActionId[nSlot]);
    if (hAction != nullptr) setAction(nSlot, QelStructure::current->locateProcedure(hAction), hAction);
  }
}

// breakAll comes before cleanup because a TriggerLinks answers breakDependency by calling
// removeResource, which still walks the correlations and reads action slot 0. It also makes each
// of them drop its pointer to this trigger and wait for the id by name.
QelResource::Trigger::~Trigger() {
  iv_triDependencies.breakAll(this);
  cleanup();
  if (QelStructure::current != nullptr) QelStructure::current->removeTrigger(this);
}

QelResource::Trigger* QelResource::Trigger::Factory::restoreObject(const PersistentDescriptor* pDescriptor) {
  Trigger* pTrigger = new Trigger(pDescriptor);
  QelStructure::current->addOrReplaceTrigger(pTrigger);
  return pTrigger;
}

// Resets only the description and both actions. Correlations and attached resources stay, so an
// update can define the trigger anew without detaching anything.
void QelResource::Trigger::setDefaultConfigState() {
  setDescription(nullptr);
  resetAction(0);
  resetAction(1);
}

void QelResource::Trigger::setupPersistentDescriptor(PersistentDescriptor* d) const {
  QelConfigFor<QelPart::Structure>::Object::setupPersistentDescriptor(d);
  d->hId = getId().getPersistentHandle();
  d->hDescription = getDescription().getPersistentHandle();
  d->hActionId[0] = getActionId(0).getPersistentHandle();
  d->hActionId[1] = getActionId(1).getPersistentHandle();
}

// A correlation is unique by id within its trigger. One that exists is taken over by the update
// source and given the new model and rank, so pointers to it stay valid; its actions and messages
// are not touched here. A null id gives null.
QelTrigger::Correlation* QelResource::Trigger::createCorrelation(QelImmStr::Handle* hId,
                                                                  QelTrigger::Correlation::StateModel model,
                                                                  uint32_t uRank) {
  if (hId == nullptr) return nullptr;
  if (QelTrigger::Correlation* p = locateCorrelation(hId)) {
    static_cast<Correlation*>(p)->performConfigUpdate(updateSource());
    p->setStateModel(model);
    p->setEvaluationRank(uRank);
    return p;
  }
  Correlation* p = new Correlation(this, hId, model, uRank);
  addOrReplaceCorrelation(p, 0);
  return p;
}

QelTrigger::Correlation* QelResource::Trigger::createCorrelation(const char* szId,
                                                                  QelTrigger::Correlation::StateModel model,
                                                                  uint32_t uRank) {
  QelImmStr strId(szId, dictionary());
  return createCorrelation(strId.getHandle(), model, uRank);
}

// Called by TriggerLinks when a resource's usage goes from 0 to 1 or when a missing trigger comes
// back. The resource enters the collection before the required triggers are linked, so a nested
// call for the same resource ends at the contains test.
void QelResource::Trigger::addResource(QelResource* pResource) {
  if (iv_collOfResources.contains(pResource)) return;
  iv_collOfResources.add(pResource);
  linkRequiredTriggers(pResource);
  addForEvaluation(pResource);
  // Slot 1 is the setup action. A restore rebuilds an attachment that existed before, so setup is
  // not queued a second time for it.
  if (!isDoingRestore()) queueAction(getAction(1), pResource);
}

// Both the destructor and breakDependency of TriggerLinks come here. The early return for a
// resource that is not attached keeps the cleanup action in slot 0 from being queued twice for one
// attachment.
void QelResource::Trigger::removeResource(QelResource* pResource) {
  if (!iv_collOfResources.remove(pResource)) return;
  unlinkRequiredTriggers(pResource);
  // Each correlation loses its variable on the resource and its pending evaluation, so nothing is
  // evaluated later for a resource that has left.
  allCorrelationsDo(
      [](QelTrigger::Correlation* p, void* r) {
        p->resetVariables(static_cast<QelResource*>(r));
        p->removeFromEvaluation(static_cast<QelResource*>(r), 0);
        return 1;
      },
      pResource);
  queueAction(getAction(0), pResource);
}

// Every link made through here is an implicit one, counted on the resource. unlinkRequiredTriggers
// has to run once for each run of this method, or the required trigger stays attached after this
// one has gone.
void QelResource::Trigger::linkRequiredTriggers(QelResource* pResource) {
  allCorrelationsDo(
      [](QelTrigger::Correlation* p, void* r) {
        p->linkRequiredTriggers(static_cast<QelResource*>(r));
        return 1;
      },
      pResource);
}

void QelResource::Trigger::unlinkRequiredTriggers(QelResource* pResource) {
  allCorrelationsDo(
      [](QelTrigger::Correlation* p, void* r) {
        p->unlinkRequiredTriggers(static_cast<QelResource*>(r));
        return 1;
      },
      pResource);
}

void QelResource::Trigger::resetVariables(QelTrigger::Correlation* pCorrelation) {
  CollOfResources::Cursor c(iv_collOfResources);
  for (bool f = c.setToFirst(); f; f = c.setToNext()) c.element()->resetVariable(pCorrelation->getVariable(), pCorrelation);
}

void QelResource::Trigger::evaluateGlobally(QelTrigger::Correlation* pCorrelation) {
  // Collected first: evaluating queues procedures, never attaches.
  std::vector<QelResource*> v;
  CollOfResources::Cursor c(iv_collOfResources);
  for (bool f = c.setToFirst(); f; f = c.setToNext()) v.push_back(c.element());
  // Tested again because evaluating one resource may detach a later one. With A and B collected,
  // if A's evaluation takes B out, B is skipped instead of getting a result for a trigger it no
  // longer has.
  for (QelResource* p : v)
    if (iv_collOfResources.contains(p)) pCorrelation->evaluate(p);
  // The correlation leaves the structure's evaluation only after the whole pass over the
  // resources.
  QelStructure::current->removeFromEvaluation(pCorrelation);
}

// Goes through the resource instead of calling addResource directly, so that its TriggerLinks
// counts the use. A null source makes the link implicit.
void QelResource::Trigger::linkToResource(QelResource* pResource, QelConfig::Source* pSource) {
  pResource->linkToTrigger(this, getId().getHandle(), pSource);
}

void QelResource::Trigger::unlinkFromResource(QelResource* pResource, QelConfig::Source* pSource) {
  pResource->unlinkFromTrigger(getId().getHandle(), pSource);
}

// For a requirement added while resources are already attached: with three of them, the required
// trigger gets three implicit links, one per resource. They are collected first because linking
// runs addResource on another trigger, which may lead back to this collection.
void QelResource::Trigger::linkRequiredTrigger(QelTrigger* pRequired, QelTrigger::Correlation*) {
  std::vector<QelResource*> v;
  CollOfResources::Cursor c(iv_collOfResources);
  for (bool f = c.setToFirst(); f; f = c.setToNext()) v.push_back(c.element());
  for (QelResource* p : v) pRequired->linkToResource(p, nullptr);
}

// Takes back one implicit link per attached resource, the counterpart of linkRequiredTrigger. A
// required trigger that is also linked by a source keeps a usage above 0 and stays attached.
void QelResource::Trigger::unlinkRequiredTrigger(QelTrigger* pRequired, QelTrigger::Correlation*) {
  std::vector<QelResource*> v;
  CollOfResources::Cursor c(iv_collOfResources);
  for (bool f = c.setToFirst(); f; f = c.setToNext()) v.push_back(c.element());
  for (QelResource* p : v) pRequired->unlinkFromResource(p, nullptr);
}

void QelResource::Trigger::query(QelDataVector::OutMsg::Table* pTable) const {
  pTable->addRow();
  pTable->setData(colTriggerId, nullptr, getId().getHandle());
  pTable->setData(colDescription, nullptr, getDescription().getHandle());
  pTable->setData(colSetupActionId, nullptr, getActionId(1).getHandle());
  pTable->setData(colCleanupActionId, nullptr, getActionId(0).getHandle());
}

// One row for the trigger; each attached resource then adds its block to that row through
// queryTriggerUsage.
void QelResource::Trigger::queryUsage(QelDataVector::OutMsg::Table* pTable) const {
  pTable->addRow();
  pTable->setData(colTriggerId, nullptr, getId().getHandle());
  pTable->setData(colDescription, nullptr, getDescription().getHandle());
  CollOfResources::Cursor c(iv_collOfResources);
  for (bool f = c.setToFirst(); f; f = c.setToNext()) c.element()->queryTriggerUsage(pTable, this);
}

// Unlike queryUsage this opens no row itself: each resource adds its own, so a trigger without
// resources yields nothing.
void QelResource::Trigger::queryLinks(QelDataVector::OutMsg::Table* pTable) const {
  CollOfResources::Cursor c(iv_collOfResources);
  for (bool f = c.setToFirst(); f; f = c.setToNext()) c.element()->queryTriggerLinks(pTable, this);
}

// Correlations of resource triggers.

QelResource::Trigger::Correlation::Correlation(Trigger* pTrigger, QelImmStr::Handle* hId, StateModel model,
                                               uint32_t uRank)
    : QelConfigFor<QelPart::Structure>::Object(updateSource()),
      QelTrigger::Correlation(pTrigger, hId, "correlation/", model, uRank) {}

QelResource::Trigger::Correlation::Correlation(Trigger* pTrigger, const PersistentDescriptor* d)
    : QelConfigFor<QelPart::Structure>::Object(d), QelTrigger::Correlation(pTrigger, d) {}

// The trigger is found by its persistent handle in the trigger store, so triggers have to be
// restored before their correlations. Otherwise the correlation is traced and dropped.
QelResource::Trigger::Correlation* QelResource::Trigger::Correlation::Factory::restoreObject(
    const PersistentDescriptor* d) {
  QelPersistentStore<Trigger>* pStore = QelPersistentStore<Trigger>::current;
  Trigger* pTrigger = pStore != nullptr ? pStore->locateObject(d->hTrigger) : nullptr;
  if (pTrigger == nullptr) {
    vorla_daemon_zandu_trace(1, 1, "Restored correlation dropped: its trigger is gone");
    return nullptr;
  }
  Correlation* p = new Correlation(pTrigger, d);
  pTrigger->addOrReplaceCorrelation(p, 0);
  return p;
}

// The id is qualified by the trigger, since correlation ids are unique only within one:
// correlation C of trigger T is "T::C".
void QelResource::Trigger::Correlation::getConfigObjectId(IString& strId) const {
  strId = getTrigger()->getId().getText();
  strId += "::";
  strId += getId().getText();
}

QelTrigger::Correlation::Factory* QelResource::Trigger::Correlation::getCorrelationFactory() const {
  return static_cast<Factory*>(cv_pFactory);
}

void QelResource::Trigger::Correlation::setDefaultConfigState() {
  cleanup(1);
  // Asks for a new evaluation on all attached resources, as the variables they hold came from the
  // definition being reset.
  QelStructure::current->addForGlobalEvaluation(this);
  setEvaluationRank(0);
  resetAction(0);
  resetAction(1);
  resetHistoryMsg(0);
  resetHistoryMsg(1);
  if (getStateModel() != twoStateCorrelation) resetHistoryMsg(-1);
}

void QelResource::Trigger::Correlation::setupPersistentDescriptor(PersistentDescriptor* d) const {
  QelConfigFor<QelPart::Structure>::Object::setupPersistentDescriptor(d);
  QelTrigger::Correlation::setupPersistentDescriptor(d);
  d->hTrigger = static_cast<Trigger*>(getTrigger())->getPersistentHandle();
}

// Trigger links.

QelResource::TriggerLinks::TriggerLinks(Trigger* pTrigger, QelResource* pResource, QelImmStr::Handle* hTriggerId)
    : iv_pTrigger(pTrigger), iv_pResource(pResource), iv_strTriggerId(hTriggerId) {
  // Exactly one registration holds at a time: as a dependent of the trigger, or in the structure's
  // list of those waiting for its id. Nothing is attached yet; addResource follows with the first
  // link.
  if (pTrigger != nullptr)
    pTrigger->addTriggerDependent(pResource->getId().getHandle(), this);
  else
    QelStructure::current->addBrokenDependency(hTriggerId, static_cast<QelDependentOn<QelTrigger>*>(this));
}

// Leaving the resource's collection comes first, so that a lookup made while the required triggers
// are unlinked cannot find this object and delete it again. When cleanupTriggerLinks has already
// taken it out, that call does nothing.
QelResource::TriggerLinks::~TriggerLinks() {
  iv_pResource->removeTriggerLinks(this);
  if (iv_pTrigger != nullptr) {
    iv_pTrigger->removeTriggerDependent(iv_pResource->getId().getHandle(), this);
    iv_pTrigger->removeResource(iv_pResource);
  } else if (QelStructure::current != nullptr) {
    QelStructure::current->removeBrokenDependency(iv_strTriggerId.getHandle(),
                                                  static_cast<QelDependentOn<QelTrigger>*>(this));
  }
  cleanupExplicitLinks();
}

QelResource::TriggerLinks::ExplicitLink* QelResource::TriggerLinks::locateExplicitLink(QelConfig::Source* pSource) const {
  CollOfExplicitLinks::Cursor c(iv_collOfExplicitLinks);
  return iv_collOfExplicitLinks.locateElementWithKey(pSource, c) ? c.element() : nullptr;
}

// A source holds at most one explicit link, and linking again only updates it. Links without a
// source are merely counted, so each needs its own unlink.
void QelResource::TriggerLinks::addLink(QelConfig::Source* pSource) {
  if (pSource != nullptr) {
    if (ExplicitLink* pLink = locateExplicitLink(pSource)) {
      pLink->performConfigUpdate(pSource);
      return;
    }
    iv_collOfExplicitLinks.add(new ExplicitLink(pSource, this));
  } else {
    ++iv_uImplicitUsage;
  }
  // Usage 1 here means that this call added the first link: going from 0 to 1 attaches the
  // resource, going from 1 to 2 does not. With the trigger missing only the usage is kept, and
  // restoreDependency attaches later.
  if (getUsage() == 1 && iv_pTrigger != nullptr) iv_pTrigger->addResource(iv_pResource);
}

// Returns 0 when there was no such link. Removing the last one deletes this object, so a caller
// must not use it after the call.
int QelResource::TriggerLinks::removeLink(QelConfig::Source* pSource) {
  if (pSource != nullptr) {
    ExplicitLink* pLink = locateExplicitLink(pSource);
    if (pLink == nullptr) return 0;
    iv_collOfExplicitLinks.remove(pLink);
    pLink->iv_pTriggerLinks = nullptr;  // nothing left to remove
    pLink->getConfigObjectFactory()->deleteConfigObject(pLink);
  } else {
    // Implicit unlinks follow implicit links; one too many removes nothing.
    if (iv_uImplicitUsage == 0) return 0;
    --iv_uImplicitUsage;
  }
  deleteIfUnused();
  return 1;
}

// Reached from the destructor of an explicit link that is deleted from elsewhere, not through
// removeLink with a source. A link that was never added changes nothing.
void QelResource::TriggerLinks::removeLink(ExplicitLink* pLink) {
  if (!iv_collOfExplicitLinks.remove(pLink)) return;
  deleteIfUnused();
}

// Deletes the object it runs on, so it has to be the last step that touches members in any method
// calling it.
void QelResource::TriggerLinks::deleteIfUnused() {
  if (getUsage() == 0) delete this;
}

// Brings in a restored link. One already held for the same source is deleted in its favour, while
// the resource stays attached to the trigger throughout.
void QelResource::TriggerLinks::addOrReplaceExplicitLink(ExplicitLink* pLink) {
  if (ExplicitLink* pOld = locateExplicitLink(pLink->sourceKey())) {
    if (pOld == pLink) return;
    // A temporary use that keeps the count above 0 during the exchange. With a single explicit
    // link the usage runs 1, 2, 1, 2 and ends at 1 again, without detaching or attaching the
    // resource.
    ++iv_uImplicitUsage;
    iv_collOfExplicitLinks.remove(pOld);
    pOld->iv_pTriggerLinks = nullptr;
    pOld->getConfigObjectFactory()->deleteConfigObject(pOld);
    iv_collOfExplicitLinks.add(pLink);
    --iv_uImplicitUsage;
    return;
  }
  iv_collOfExplicitLinks.add(pLink);
  if (iv_pTrigger != nullptr && getUsage() == 1) iv_pTrigger->addResource(iv_pResource);
}

void QelResource::TriggerLinks::cleanupExplicitLinks() {
  CollOfExplicitLinks::Cursor c(iv_collOfExplicitLinks);
  // Starts from the first element each time, since the current one has just been removed. Clearing
  // the back pointer stops the link's destructor from calling removeLink, which could delete this
  // object in the middle of the loop.
  while (c.setToFirst()) {
    ExplicitLink* pLink = c.element();
    iv_collOfExplicitLinks.removeAt(c);
    pLink->iv_pTriggerLinks = nullptr;
    pLink->getConfigObjectFactory()->deleteConfigObject(pLink);
  }
}

// The links and their count survive the loss of the trigger. removeResource runs while the pointer
// is still set, and only then does the object move to the waiting list under the trigger's id.
void QelResource::TriggerLinks::breakDependency(QelTrigger* pTrigger) {
  if (pTrigger != iv_pTrigger || iv_pTrigger == nullptr) return;
  Trigger* p = iv_pTrigger;
  p->removeResource(iv_pResource);
  p->removeTriggerDependent(iv_pResource->getId().getHandle(), this);
  QelStructure::current->addBrokenDependency(iv_strTriggerId.getHandle(), static_cast<QelDependentOn<QelTrigger>*>(this));
  iv_pTrigger = nullptr;
}

// Names are compared by interned handle. A trigger with another id, or a call while one is already
// set, is ignored. addResource needs no usage test, because an object whose usage falls to 0
// deletes itself.
void QelResource::TriggerLinks::restoreDependency(QelTrigger* pTrigger) {
  if (iv_pTrigger != nullptr || pTrigger->getId().getHandle() != iv_strTriggerId.getHandle()) return;
  iv_pTrigger = static_cast<Trigger*>(pTrigger);
  iv_pTrigger->addTriggerDependent(iv_pResource->getId().getHandle(), this);
  iv_pTrigger->addResource(iv_pResource);
  QelStructure::current->removeBrokenDependency(iv_strTriggerId.getHandle(),
                                                static_cast<QelDependentOn<QelTrigger>*>(this));
}

void QelResource::TriggerLinks::variableChanged(QelVariable::ChangeDescriptor* pDescriptor) {
  if (iv_pTrigger != nullptr) iv_pTrigger->variableChanged(pDescriptor);
}

// Lists only links that have a source. Implicit ones appear just in the usage figure of the other
// queries, so that figure can exceed the number of blocks here.
void QelResource::TriggerLinks::queryExplicitLinks(QelDataVector::OutMsg::Table* pTable) const {
  CollOfExplicitLinks::Cursor c(iv_collOfExplicitLinks);
  for (bool f = c.setToFirst(); f; f = c.setToNext()) {
    QelConfig::Source* pSource = c.element()->getConfigSource();
    pTable->addBlock(Trigger::colSourceId, pSource != nullptr ? pSource->getId().getHandle() : nullptr);
  }
}

// Explicit links.

QelResource::TriggerLinks::ExplicitLink::ExplicitLink(QelConfig::Source* pSource, TriggerLinks* pTriggerLinks)
    : QelConfigFor<QelPart::Structure>::Object(pSource), iv_pTriggerLinks(pTriggerLinks), iv_pSourceKey(pSource) {}

// The base is built from the record first, so getConfigSource() can already be asked for the key
// under which the link is filed.
QelResource::TriggerLinks::ExplicitLink::ExplicitLink(const PersistentDescriptor* d, TriggerLinks* pTriggerLinks)
    : QelConfigFor<QelPart::Structure>::Object(d), iv_pTriggerLinks(pTriggerLinks), iv_pSourceKey(getConfigSource()) {}

QelResource::TriggerLinks::ExplicitLink::~ExplicitLink() {
  // The pointer is copied and cleared before the call because removeLink may delete the
  // TriggerLinks. It is null already when the TriggerLinks let go of this link itself.
  if (iv_pTriggerLinks != nullptr) {
    TriggerLinks* p = iv_pTriggerLinks;
    iv_pTriggerLinks = nullptr;
    p->removeLink(this);
  }
}

// The resource has to exist, so resources are restored before trigger links. The trigger may be
// missing: locateTrigger's null result is passed on and the new TriggerLinks waits for the trigger
// by name.
QelResource::TriggerLinks::ExplicitLink* QelResource::TriggerLinks::ExplicitLink::Factory::restoreObject(
    const PersistentDescriptor* d) {
  QelStructure* pStructure = QelStructure::current;
  QelImmStr::Handle* hTriggerId = dictionary()->locateHandle(d->hTriggerId);
  QelImmStr::Handle* hResourceId = dictionary()->locateHandle(d->hResourceId);
  QelResource* pResource = hResourceId != nullptr ? pStructure->locateResource(hResourceId) : nullptr;
  if (pResource == nullptr || hTriggerId == nullptr) {
    // The link's owner is gone: the record goes with the stores' next update.
    vorla_daemon_zandu_trace(1, 1, "Restored trigger link dropped: its resource is gone");
    return nullptr;
  }
  TriggerLinks* pLinks = pResource->locateOrAddTriggerLinks(pStructure->locateTrigger(hTriggerId), hTriggerId);
  ExplicitLink* pLink = new ExplicitLink(d, pLinks);
  pLinks->addOrReplaceExplicitLink(pLink);
  return pLink;
}

// Resource R linked to trigger T gives "R::T". A link already released by its TriggerLinks has an
// empty id.
void QelResource::TriggerLinks::ExplicitLink::getConfigObjectId(IString& strId) const {
  strId = "";
  if (iv_pTriggerLinks == nullptr) return;
  strId = iv_pTriggerLinks->getResource()->getId().getText();
  strId += "::";
  strId += iv_pTriggerLinks->getTriggerId().getText();
}

void QelResource::TriggerLinks::ExplicitLink::setupPersistentDescriptor(PersistentDescriptor* d) const {
  QelConfigFor<QelPart::Structure>::Object::setupPersistentDescriptor(d);
  d->hTriggerId = iv_pTriggerLinks != nullptr ? iv_pTriggerLinks->getTriggerId().getPersistentHandle() : 0;
  d->hResourceId = iv_pTriggerLinks != nullptr ? iv_pTriggerLinks->getResource()->getId().getPersistentHandle() : 0;
}

// The resource's side.

QelResource::TriggerLinks* QelResource::locateTriggerLinks(QelImmStr::Handle* hTriggerId) const {
  if (iv_pCollOfTriggerLinks == nullptr || hTriggerId == nullptr) return nullptr;
  CollOfTriggerLinks::Cursor c(*iv_pCollOfTriggerLinks);
  return iv_pCollOfTriggerLinks->locateElementWithKey(hTriggerId, c) ? c.element() : nullptr;
}

// The collection exists only while the resource has links; removeTriggerLinks deletes it with the
// last one. A new entry starts with usage 0, so the caller must add a link at once, as
// linkToTrigger and the link factory do.
QelResource::TriggerLinks* QelResource::locateOrAddTriggerLinks(Trigger* pTrigger, QelImmStr::Handle* hTriggerId) {
  if (TriggerLinks* p = locateTriggerLinks(hTriggerId)) return p;
  if (iv_pCollOfTriggerLinks == nullptr) iv_pCollOfTriggerLinks = new CollOfTriggerLinks;
  TriggerLinks* p = new TriggerLinks(pTrigger, this, hTriggerId);
  iv_pCollOfTriggerLinks->add(p);
  return p;
}

// Takes the entry out without deleting it. The collection itself may be gone afterwards, so a
// caller has to read iv_pCollOfTriggerLinks again before using it.
int QelResource::removeTriggerLinks(TriggerLinks* pTriggerLinks) {
  if (iv_pCollOfTriggerLinks == nullptr || !iv_pCollOfTriggerLinks->remove(pTriggerLinks)) return 0;
  if (iv_pCollOfTriggerLinks->isEmpty()) {
    delete iv_pCollOfTriggerLinks;
    iv_pCollOfTriggerLinks = nullptr;
  }
  return 1;
}

// pTrigger may be null for a trigger that does not exist yet; the id alone is enough to file the
// link and wait.
void QelResource::linkToTrigger(Trigger* pTrigger, QelImmStr::Handle* hTriggerId, QelConfig::Source* pSource) {
  if (hTriggerId == nullptr) return;
  locateOrAddTriggerLinks(pTrigger, hTriggerId)->addLink(pSource);
}

// The entry found may be deleted by removeLink, so only the result is passed on.
int QelResource::unlinkFromTrigger(QelImmStr::Handle* hTriggerId, QelConfig::Source* pSource) {
  TriggerLinks* p = locateTriggerLinks(hTriggerId);
  return p != nullptr ? p->removeLink(pSource) : 0;
}

int QelResource::unlinkFromTrigger(const char* szTriggerId, QelConfig::Source* pSource) {
  QelImmStr::Handle* h = szTriggerId != nullptr ? dictionary()->locateHandle(szTriggerId) : nullptr;
  return h != nullptr ? unlinkFromTrigger(h, pSource) : 0;
}

uint32_t QelResource::getNumOfTriggerLinks() const {
  return iv_pCollOfTriggerLinks != nullptr ? iv_pCollOfTriggerLinks->numberOfElements() : 0;
}

void QelResource::cleanupTriggerLinks() {
  // Pointer and cursor are taken afresh on each turn. Deleting one entry can unlink required
  // triggers and so remove further entries of this resource, or the whole collection.
  while (iv_pCollOfTriggerLinks != nullptr) {
    CollOfTriggerLinks::Cursor c(*iv_pCollOfTriggerLinks);
    if (!c.setToFirst()) break;
    TriggerLinks* p = c.element();
    // Out of the collection first: a deleted object cannot be looked up by
    // its key, and its destructor then finds nothing to remove.
    removeTriggerLinks(p);
    delete p;
  }
}

void QelResource::notifyTriggerLinks(QelVariable::ChangeDescriptor* pDescriptor) {
  // The relationship trigger is told of every change first, even when the resource has no trigger
  // links at all.
  if (QelStructure* pStructure = QelStructure::current)
    if (QelTrigger* pConTrigger = pStructure->getRelConTrigger()) pConTrigger->variableChanged(pDescriptor);
  if (iv_pCollOfTriggerLinks == nullptr) return;
  CollOfTriggerLinks::Cursor c(*iv_pCollOfTriggerLinks);
  if (!c.setToFirst()) return;
  TriggerLinks* pFirst = c.element();
  if (!c.setToNext()) {
    // One link, the common case: nothing is walked after its notice, so no
    // list is needed (this runs for every variable change).
    pFirst->variableChanged(pDescriptor);
    return;
  }
  // Collected first: a notice never links, but keep the walk independent.
  std::vector<QelImmStr::Handle*> ids;
  for (bool f = c.setToFirst(); f; f = c.setToNext()) ids.push_back(c.element()->getTriggerId().getHandle());
  // Looked up again by id instead of keeping pointers, so an entry deleted by an earlier notice is
  // skipped.
  for (QelImmStr::Handle* h : ids)
    if (TriggerLinks* p = locateTriggerLinks(h)) p->variableChanged(pDescriptor);
}

// Reacts to a new value of a correlation's variable: tells the relationship it supports, queues or
// cancels actions, and records history. A relationship condition goes on through the later steps
// as well.
void QelResource::correlationChanged(Variable* v, QelCorrelation* pCorrelation) {
  if (pCorrelation->isRelationshipCondition()) {
    auto* pCondition = static_cast<QelRelationshipCondition*>(static_cast<QelRelationshipTrigger::Correlation*>(pCorrelation));
    if (QelRelationship* pRel = locateRelationship(pCondition->getDirection(), pCondition->getRelationshipId().getHandle()))
      pRel->supportingConditionChanged(pCondition->getDependency());
  }
  const uint32_t uNumber = v->getNumber();
  const QelCorrelation::StateModel model = pCorrelation->getStateModel();
  // A numeric correlation has no satisfied or unsatisfied side, so no action is queued. Message
  // slot 2 only decides whether the value goes into the variable's history.
  if (model == QelCorrelation::numericCorrelation) {
    if (pCorrelation->getHistoryMsg(2) != nullptr) recordVariableHistory(v->getHandle());
    return;
  }
  auto* pSatisfied = static_cast<QelStructure::Procedure*>(pCorrelation->getAction(1));
  auto* pUnsatisfied = static_cast<QelStructure::Procedure*>(pCorrelation->getAction(0));
  // In the three-state model 0 belongs to neither side, so an action still pending from an earlier
  // state is withdrawn and none is queued.
  if (model == QelCorrelation::threeStateCorrelation && uNumber == 0) {
    if (pSatisfied != nullptr) pSatisfied->removeFromEvaluation(this, 0);
    if (pUnsatisfied != nullptr) pUnsatisfied->removeFromEvaluation(this, 0);
  } else {
    // The model's enum value doubles as the number that means unsatisfied, so changing the values
    // of StateModel changes which action runs here.
    const bool fUnsatisfied = uNumber == static_cast<uint32_t>(model);
    QelStructure::Procedure* pOpposite = fUnsatisfied ? pSatisfied : pUnsatisfied;
    QelStructure::Procedure* pQueued = fUnsatisfied ? pUnsatisfied : pSatisfied;
    // Opposite changes cancel out. If the satisfied action is still pending when the correlation
    // turns unsatisfied, it is withdrawn and the unsatisfied action is not queued either, as there
    // is nothing to undo. Had it already left the queue, the unsatisfied action is queued.
    const int fWasPending = pOpposite != nullptr ? pOpposite->removeFromEvaluation(this, 0) : 0;
    if (!fWasPending && pQueued != nullptr) pQueued->addForEvaluation(this);
  }
  // Recorded for the new value even when the two actions cancelled each other out.
  if (QelImmStr::Handle* hMessage = pCorrelation->getHistoryMsg(uNumber))
    QelStructure::current->recordHistory(iv_strId.getHandle(), hMessage, 1, 2, 0);
}

// A row for the resource with a block per trigger, including triggers that do not exist. Those
// have no description, and the broken column is set only for entries that are broken.
void QelResource::queryTriggers(QelDataVector::OutMsg::Table* pTable) const {
  if (iv_pCollOfTriggerLinks == nullptr) return;
  pTable->addRow();
  pTable->setData(Trigger::colResourceId, nullptr, iv_strId.getHandle());
  CollOfTriggerLinks::Cursor c(*iv_pCollOfTriggerLinks);
  for (bool f = c.setToFirst(); f; f = c.setToNext()) {
    TriggerLinks* p = c.element();
    pTable->addBlock(Trigger::colTriggerId, p->getTriggerId().getHandle());
    if (p->getTrigger() != nullptr) pTable->setData(Trigger::colDescription, nullptr, p->getTrigger()->getDescription().getHandle());
    pTable->setData(Trigger::colUsage, nullptr, static_cast<unsigned int>(p->getUsage()));
    if (p->isBroken()) pTable->setData(Trigger::colBroken, nullptr, 1u);
  }
}

// Adds a block to the row that the trigger's queryUsage has opened, so a row must be current.
void QelResource::queryTriggerUsage(QelDataVector::OutMsg::Table* pTable, const Trigger* pTrigger) const {
  TriggerLinks* p = locateTriggerLinks(pTrigger->getId().getHandle());
  if (p == nullptr) return;
  pTable->addBlock(Trigger::colResourceId, iv_strId.getHandle());
  pTable->setData(Trigger::colUsage, nullptr, static_cast<unsigned int>(p->getUsage()));
}

// Opens a row of its own for this pair of trigger and resource, followed by a block per explicit
// link.
void QelResource::queryTriggerLinks(QelDataVector::OutMsg::Table* pTable, const Trigger* pTrigger) const {
  TriggerLinks* p = locateTriggerLinks(pTrigger->getId().getHandle());
  if (p == nullptr) return;
  pTable->addRow();
  pTable->setData(Trigger::colTriggerId, nullptr, pTrigger->getId().getHandle());
  pTable->setData(Trigger::colDescription, nullptr, pTrigger->getDescription().getHandle());
  pTable->setData(Trigger::colResourceId, nullptr, iv_strId.getHandle());
  p->queryExplicitLinks(pTable);
}

void QelResource::queryCorrelationStatus(QelDataVector::OutMsg::Table* pTable) const {
  if (iv_pCollOfTriggerLinks == nullptr) return;
  CollOfTriggerLinks::Cursor c(*iv_pCollOfTriggerLinks);
  // Entries whose trigger is missing are passed over, since the correlations belong to the
  // trigger. The const_cast is there because queryCorrelations takes a non-const resource.
  for (bool f = c.setToFirst(); f; f = c.setToNext())
    if (Trigger* pTrigger = c.element()->getTrigger()) pTrigger->queryCorrelations(pTable, const_cast<QelResource*>(this));
}
