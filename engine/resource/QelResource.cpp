/*
 * Keeps the named variables of a resource, saves and restores the persistent ones, and reports
 * changes to whoever depends on them. Variables live in a small sorted array until it is full,
 * then in a collection; at most one of the two exists, and both go when empty. A change runs from
 * setVariable or resetVariable through the chain of persistent variables to variableChanged, which
 * tells trigger links, watchers, the correlation and, on request, the history. Those calls may
 * change variables again, so code that goes on afterwards looks its place up anew. The rest walks
 * relationships, fills query tables and formats history messages.
 */
#include "resource/QelResource.h"

#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "relationship/QelRelationship.h"
#include "resource/QelLogic.h"
#include "structure/QelStructure.h"
#include "vorla_host.h"

// Explicit instantiation: the members of this template are compiled here for resources.
template class QelHNS<QelResource, QelPart::Structure, 128, 64, 64, 8>;

namespace {

// The dictionary of the current structure, in which the texts made below are interned.
QelImmStr::Dictionary* dictionary() { return QelGlobPartFor<QelPart::Structure>::current; }

}  // namespace

QelResource::QelResource(QelConfig::Source* pSource)
    : QelConfigFor<QelPart::Structure>::Object(pSource) {
  // Matched by the decrement in the destructor.
  ++cv_uNumOfResources;
}

QelResource::QelResource(const PersistentDescriptor* pDescriptor)
    : QelConfigFor<QelPart::Structure>::Object(pDescriptor) {
  // A descriptor holds persistent handles; locateHandle turns them into handles of the live
  // dictionary.
  iv_strId.setHandle(dictionary()->locateHandle(pDescriptor->hId));
  PersistentDescriptor::VariablesSection::RestoreCursor c(pDescriptor->variablesSection);
  bool fRepeatTraced = false;
  for (; c.isValid(); c.setToNext()) {
    const PersistentDescriptor::Variable& v = *c.element();
    QelImmStr::Handle* hId = dictionary()->locateHandle(v.hId);
    if (hId == nullptr) continue;  // a damaged record names no identifier
    QelImmStr::Handle* hText = dictionary()->locateHandle(v.hText);
    // Only a damaged record names a variable twice or saves an empty one;
    // either would reset a variable, which queues the object through a
    // virtual call while only this base is built.
    if (locateVariable(hId) != nullptr) {
      if (fRepeatTraced) continue;
      // One trace for a resource is enough, however many repeats its record holds.
      fRepeatTraced = true;
      const std::string strText = std::string("Restored resource ") + iv_strId.getText().c_str() + ": variable " +
                                  QelImmStr::getText(hId).c_str() + " saved twice, the repeat skipped";
      vorla_daemon_zandu_trace(1, 1, strText.c_str());
      continue;
    }
    if (v.uNumber == 0 && hText == nullptr) continue;
    // The restore marker links the variable into the persistent chain but reports nothing and
    // requests no save, as the value comes from the saved state. Each variable goes to the head of
    // the chain, so a restore reverses the saved order: C, B, A comes back as A, B, C.
    setVariable(hId, v.uNumber, hText, 1, restoreMarker());
  }
  // Counted last: if a step above throws, the destructor does not run and could not take the count
  // back.
  ++cv_uNumOfResources;
}

QelResource::~QelResource() {
  // From here on, variables reset by the cleanup steps neither touch the persistent chain nor
  // request a save of the dying object.
  iv_uNumOfPersistentVars = kTrackingOff;
  // Raised first, while relationships and variables still exist. A resource without a name gets no
  // deletion event.
  if (!iv_strId.isNull()) generateDeletionEvent();
  unbindRels();
  iv_varDeps.breakAll(this);
  cleanupRequests();
  cleanupVotes();
  cleanupTimeouts();
  cleanupAgentLinks();
  // Direction 1 is cleared with its inverse dependencies broken, direction 0 without.
  deleteRelationships(1, 1);
  deleteRelationships(0, 0);
  cleanupTriggerLinks();
  cleanupVariables();
  QelStructure* pStructure = QelStructure::current;
  // Without a current structure there is no evaluation queue, name index or history to tidy.
  if (pStructure != nullptr) {
    pStructure->removeFromEvaluation(this, 1);
    if (!iv_strId.isNull()) {
      // The local copy supplies the name for both the removal and the history record, whatever the
      // removal does to the resource.
      QelImmStr strId(iv_strId);
      // Only its own entry: a restored resource carries its name before it
      // is entered, and a namesake may stand there.
      if (pStructure->locateResource(strId.getHandle()) == this) pStructure->removeResourceFromHNS(strId.getText());
      pStructure->recordHistory(strId.getHandle(), QelLogic::History::ResourceDeleted::cv_hMessage, 1, 2, 0);
    }
  }
  --cv_uNumOfResources;
}

namespace {

// Answers the same for each relationship, so removeAll empties the whole set through
// deleteRelationship.
QelRelHNS::TestRemove removeAndDelete(QelRelationship*, void*) { return QelRelHNS::trRemoveAndDelete; }
void deleteRelationship(QelRelationship* pRel, void* pResource) {
  // The context is the resource when inverse dependencies are to be broken, and null otherwise. It
  // has to happen before the delete, while the relationship can still be asked.
  if (pResource != nullptr) pRel->breakInverseDependencies(static_cast<QelResource*>(pResource));
  delete pRel;
}

}  // namespace

void QelResource::deleteRelationships(int nDirection, int fBreakInverse) {
  iv_hnsRelationships[nDirection].removeAll(&removeAndDelete, &deleteRelationship,
                                            fBreakInverse != 0 ? this : nullptr);
}

// Renaming goes through the structure because it finds resources by name; changing iv_strId alone
// would leave the old name in its index.
int QelResource::rename(const char* szNewName) { return QelStructure::current->renameResource(this, szNewName); }
int QelResource::rename(QelImmStr::Handle* hNewName) { return QelStructure::current->renameResource(this, hNewName); }

QelResource::Factory* QelResource::getResourceFactory() const {
  return static_cast<Factory*>(getConfigObjectFactory());
}

// The creation event is raised here and not in the constructors, so it is sent only once setup is
// called.
void QelResource::setup() { generateCreationEvent(); }

void QelResource::setDefaultConfigState() {
  // The handles come from QelLogic and have to be held: resetVariable ignores a null identifier.
  // Variables that are not set are passed over without a notification.
  QelImmStr::Handle* const ahIds[] = {
      QelLogic::AttributeDescription::cv_hVariableId, QelLogic::AttributeCategory::cv_hVariableId,
      QelLogic::AttributeSubType::cv_hVariableId,     QelLogic::DefaultDesired::cv_hVariableId,
      QelLogic::ExternalStartFlag::cv_hVariableId,    QelLogic::ExternalStopFlag::cv_hVariableId,
      QelLogic::GroupSerialFlag::cv_hVariableId};
  for (QelImmStr::Handle* hId : ahIds) resetVariable(hId, nullptr);
}

void QelResource::setupPersistentDescriptor(PersistentDescriptor* pDescriptor) const {
  QelConfigFor<QelPart::Structure>::Object::setupPersistentDescriptor(pDescriptor);
  pDescriptor->hId = iv_strId.getPersistentHandle();
  PersistentDescriptor::VariablesSection::SetupCursor sc(pDescriptor->variablesSection);
  // Only the persistent chain is written, so transient variables are lost over a restore.
  // Identifiers and texts are stored as persistent handles, the counterpart of locateHandle in the
  // restoring constructor.
  for (const Variable* v = iv_pPersistentVariable; v != nullptr; v = v->iv_pNextPersistent) {
    PersistentDescriptor::Variable* e = sc.addElement();
    e->hId = v->getId().getPersistentHandle();
    e->uNumber = v->getNumber();
    e->hText = v->getText().getPersistentHandle();
  }
}

void QelResource::queryNature(QelDataVector::OutMsg::Table* pTable) const {
  pTable->addRow();
  pTable->setData(0x1011, nullptr, iv_strId.getHandle());
  pTable->setData(QelConfig::colObjectNatureId, nullptr, getNatureId().getHandle());
  // The source columns are left unset for a resource without a source, and the part column for a
  // source without a part.
  if (QelConfig::Source* pSource = getConfigSource()) {
    pTable->setData(QelConfig::colSourceId, nullptr, pSource->getId().getHandle());
    if (QelConfig::Part* pPart = pSource->getConfigPart())
      pTable->setData(QelConfig::colSourcePartId, nullptr, pPart->getId().getHandle());
  }
}

QelResource* QelResource::runsOn() const {
  // Index 0 holds the relationships that start at this resource and index 1 those that lead to it;
  // hasVorlaGroupExcludedNode uses the latter to get from a member to its group. Only the first
  // partner is considered.
  QelRelationship* pRel = iv_hnsRelationships[0].locate(QelLogic::Relationship::RunsOn::cv_hId);
  return pRel != nullptr ? pRel->getFirstPartner() : nullptr;
}

namespace {

// Whether the blank-separated list holds the word.
bool listsWord(const char* szList, const char* szWord) {
  size_t n = std::strlen(szWord);
  // An empty word has to be refused here: a list ending in a separator leaves an empty piece at
  // its end, which would match it.
  if (n == 0) return false;
  // Each turn skips separators, commas included, and takes the piece from p to q. In "node10,
  // node2" the word "node1" is not found, as the lengths 6 and 5 differ, but "node2" is.
  for (const char* p = szList; *p != '\0';) {
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == ',') ++p;
    const char* q = p;
    while (*q != '\0' && *q != ' ' && *q != '\t' && *q != '\n' && *q != '\r' && *q != ',') ++q;
    if (static_cast<size_t>(q - p) == n && std::strncmp(p, szWord, n) == 0) return true;
    p = q;
  }
  return false;
}

}  // namespace

int QelResource::hasVorlaGroupExcludedNode(const char* szNode) const {
  if (szNode == nullptr) return 0;
  // Groups seen so far: a containment loop ends the walk. Made at the first
  // group, as most resources are in none.
  std::optional<QelGlobPoolPtrSet<const QelResource*, QelPart::Structure, 32, 8, 32, 8>> visited;
  // The walk climbs from member to group through the first HasMember partner. The resource's own
  // exclude list is not read unless a loop leads back to it as a group.
  const QelResource* pResource = this;
  while (pResource != nullptr) {
    QelRelationship* pRel = pResource->iv_hnsRelationships[1].locate(QelLogic::Relationship::HasMember::cv_hId);
    if (pRel == nullptr) return 0;
    QelResource* pGroup = pRel->getFirstPartner();
    if (pGroup == nullptr) return 0;
    if (!visited) visited.emplace();
    // With A in B and B in A, the walk from A visits B, then A, and stops when it meets B again.
    if (visited->contains(pGroup)) return 0;
    visited->add(pGroup);
    QelImmStr::Handle* hText = nullptr;
    // Sets hText to null when the group has no exclude list, and the walk goes on to the next
    // group.
    pGroup->getVariable(QelLogic::VorlaExcludeList::cv_hVariableId, hText);
    if (hText != nullptr && listsWord(QelImmStr::getText(hText), szNode)) return 1;
    pResource = pGroup;
  }
  return 0;
}

// Variables: the small array.

// A block of the structure's pools, as the variables are: most resources
// have one.
struct QelResource::FewVariables
    : public QelGlobClassPool<QelPart::Structure, QelResource::FewVariables, 512>::Element {
  // Slots 0 to uCount - 1 are in use, ordered by qelCompareKeys, with no identifier twice. The
  // block does not delete its variables; whoever takes a slot out deals with them.
  uint32_t uCount = 0;
  VariableSlot aSlots[kFewVariables];

  // Handles are equal keys only when they are the same handle.
  uint32_t indexOf(QelImmStr::Handle* hId) const {
    // Gives uCount for an identifier that is not there, which callers test for.
    uint32_t i = 0;
    while (i < uCount && aSlots[i].hId != hId) ++i;
    return i;
  }
  // The index of the first slot that orders after hId.
  uint32_t placeOf(QelImmStr::Handle* hId) const {
    // Keeps the array in key order, which clearVariable relies on to continue after a given
    // identifier.
    uint32_t i = 0;
    while (i < uCount && qelCompareKeys(aSlots[i].hId, hId) < 0) ++i;
    return i;
  }
  void insertAt(uint32_t i, const VariableSlot& slot) {
    // Needs a free slot, which createVariable checks. Moving from the end keeps slots from being
    // overwritten: with uCount 3 and i 1, slot 2 goes to 3, slot 1 to 2, and slot 1 is then free.
    for (uint32_t j = uCount; j > i; --j) aSlots[j] = aSlots[j - 1];
    aSlots[i] = slot;
    ++uCount;
  }
  void removeAt(uint32_t i) {
    // Closes the gap but neither deletes the variable nor frees an emptied block.
    for (uint32_t j = i + 1; j < uCount; ++j) aSlots[j - 1] = aSlots[j];
    --uCount;
  }
};

template <class F>
bool QelResource::walkVariables(F f) const {
  // Stops as soon as f returns false, and returns true if the walk reached the end, which includes
  // a resource without variables. f must not add or remove variables, as the index or cursor would
  // no longer fit.
  if (iv_pFewVariables != nullptr) {
    for (uint32_t i = 0; i < iv_pFewVariables->uCount; ++i)
      if (!f(iv_pFewVariables->aSlots[i].pVar)) return false;
    return true;
  }
  if (iv_pCollOfVariables == nullptr) return true;
  CollOfVariables::Cursor c(*iv_pCollOfVariables);
  for (bool fMore = c.setToFirst(); fMore; fMore = c.setToNext())
    if (!f(c.element().pVar)) return false;
  return true;
}

// Variables: reading.

QelResource::Variable* QelResource::locateVariable(QelImmStr::Handle* hId) const {
  // Null comes from texts that have no handle; they count as variables that are not set.
  if (hId == nullptr) return nullptr;
  if (const FewVariables* pFew = iv_pFewVariables) {
    const uint32_t i = pFew->indexOf(hId);
    return i < pFew->uCount ? pFew->aSlots[i].pVar : nullptr;
  }
  if (iv_pCollOfVariables == nullptr) return nullptr;
  CollOfVariables::Cursor c(*iv_pCollOfVariables);
  return iv_pCollOfVariables->locateElementWithKey(hId, c) ? c.element().pVar : nullptr;
}

uint32_t QelResource::getVariable(QelImmStr::Handle* hId) const {
  Variable* v = locateVariable(hId);
  // 0 is returned for a missing variable and also for one that has a text and the number 0; the
  // overload with hText tells them apart.
  return v != nullptr ? v->getNumber() : 0;
}

uint32_t QelResource::getVariable(QelImmStr::Handle* hId, QelImmStr::Handle*& hText) const {
  Variable* v = locateVariable(hId);
  // Written in both cases, so a handle left over from an earlier call does not survive.
  hText = v != nullptr ? v->getText().getHandle() : nullptr;
  return v != nullptr ? v->getNumber() : 0;
}

uint32_t QelResource::getVariable(const char* szId) const {
  return getVariable(QelVariable::locateHandle(szId));
}

uint32_t QelResource::getVariable(const char* szId, QelImmStr::Handle*& hText) const {
  return getVariable(QelVariable::locateHandle(szId), hText);
}

const char* QelResource::getVarStr(const char* szId) const {
  QelImmStr::Handle* hText = nullptr;
  getVariable(szId, hText);
  // Points to the interned text, not to a copy, so a caller that needs it beyond a change of the
  // variable has to copy it.
  return hText != nullptr ? static_cast<const char*>(QelImmStr::getText(hText)) : nullptr;
}

int QelResource::forEachVariable(ForEachVariableFunc func, void* pContext) const {
  // The callback continues the walk with a non-zero result and stops it with 0; the method returns
  // 1 only if it was not stopped. A variable without a text passes a null pointer.
  return walkVariables([&](Variable* v) {
    return func(v->getId().getText(), v->getNumber(),
                v->hasText() ? static_cast<const char*>(v->getText().getText()) : nullptr, pContext) != 0;
  }) ? 1 : 0;
}

void QelResource::dumpVariables(std::ostream& os) const {
  os << "-- BEGIN of VARIABLES\n";
  // Testing the two pointers is enough, because resetVariable frees a container that has become
  // empty.
  if (iv_pCollOfVariables == nullptr && iv_pFewVariables == nullptr) {
    os << "   !!! POOL IS EMPTY !!!\n";
  } else {
    walkVariables([&](Variable* v) {
      // "P=" marks a persistent variable, "T=" one that is not.
      os << static_cast<const char*>(v->getId().getText()) << (v->isPersistent() ? " P= " : " T= ") << v->getNumber();
      if (v->hasText()) os << " (" << static_cast<const char*>(v->getText().getText()) << ")";
      os << "\n";
      return true;
    });
  }
  os << "-- END of VARIABLES\n";
}

// Variables: writing.

QelResource::Variable* QelResource::createVariable(QelImmStr::Handle* hId, uint32_t uNumber, QelImmStr::Handle* hText) {
  // The caller has made sure that hId is not set yet; nothing here looks for a duplicate. Linking
  // into the persistent chain and notifying are left to the caller.
  if (iv_pCollOfVariables == nullptr) {
    if (iv_pFewVariables == nullptr) iv_pFewVariables = new FewVariables;
    FewVariables* pFew = iv_pFewVariables;
    if (pFew->uCount < kFewVariables) {
      Variable* v = new Variable(hId, uNumber, hText);
      pFew->insertAt(pFew->placeOf(hId), VariableSlot{hId, v});
      return v;
    }
    // One more than the array holds: the collection takes them all.
    auto* pColl = new CollOfVariables;
    try {
      // Only the slots are copied, so if an add fails the array is still complete and dropping the
      // new collection loses nothing.
      for (uint32_t i = 0; i < pFew->uCount; ++i) pColl->add(pFew->aSlots[i]);
    } catch (...) {
      delete pColl;
      throw;
    }
    // The collection takes over before the array is freed. It does not shrink back: the array
    // returns only after the collection has been emptied and deleted.
    iv_pCollOfVariables = pColl;
    delete pFew;
    iv_pFewVariables = nullptr;
  }
  Variable* v = new Variable(hId, uNumber, hText);
  CollOfVariables::Cursor c(*iv_pCollOfVariables);
  // The result is ignored, as the identifier is known to be missing; the call is there to set the
  // cursor to the place where addAt inserts.
  iv_pCollOfVariables->locateElementWithKey(hId, c);
  try {
    iv_pCollOfVariables->addAt(VariableSlot{hId, v}, c);
  } catch (...) {
    // The collection did not take the variable, so nothing else would delete it.
    delete v;
    throw;
  }
  return v;
}

void QelResource::setVariable(QelImmStr::Handle* hId, uint32_t uNumber, QelImmStr::Handle* hText, int fPersistent,
                              QelCorrelation* pCorrelation) {
  if (hId == nullptr) return;
  // Number 0 without a text means not set, so such a value removes the variable instead of storing
  // an empty one.
  if (uNumber == 0 && hText == nullptr) {
    resetVariable(hId, pCorrelation);
    return;
  }
  Variable* v = locateVariable(hId);
  if (v != nullptr) {
    bool fChanged = false;
    // Texts are interned, so comparing handles compares the texts.
    if (v->getText().getHandle() != hText) {
      v->setText(hText);
      fChanged = true;
    }
    if (v->getNumber() != uNumber) {
      v->setNumber(uNumber);
      fChanged = true;
    }
    // An unchanged value ends here, so watchers hear only of real changes.
    if (!fChanged) return;
  } else {
    v = createVariable(hId, uNumber, hText);
  }
  // Passing 0 for fPersistent does not take persistence away from a variable that has it.
  if (fPersistent != 0 && iv_uNumOfPersistentVars != kTrackingOff) {
    if (!v->isPersistent()) {
      v->iv_pNextPersistent = iv_pPersistentVariable;
      iv_pPersistentVariable = v;
      ++iv_uNumOfPersistentVars;
    }
    if (pCorrelation != restoreMarker()) handlePersistentUpdate();
  }
  // The markers are special pointer values that are only compared. The quiet marker still allows
  // the save requested above but suppresses the notification; the restore marker suppresses both.
  if (pCorrelation == restoreMarker() || pCorrelation == quietMarker()) return;
  variableChanged(v, pCorrelation);
}

void QelResource::setVariable(QelImmStr::Handle* hId, uint32_t uNumber, const char* szText, int fPersistent,
                              QelCorrelation* pCorrelation) {
  // The local string holds the interned text during the call.
  QelImmStr strText(szText, dictionary());
  setVariable(hId, uNumber, strText.getHandle(), fPersistent, pCorrelation);
}

void QelResource::setVar(const char* szId, int32_t nNumber, const char* szText) {
  QelImmStr strId(szId, dictionary());
  // Negative numbers are stored as their unsigned pattern, so -1 becomes 0xFFFFFFFF. The variable
  // is made persistent.
  setVariable(strId.getHandle(), static_cast<uint32_t>(nNumber), szText, 1, nullptr);
}

void QelResource::resetVariable(QelImmStr::Handle* hId, QelCorrelation* pCorrelation) {
  if (hId == nullptr) return;
  if (FewVariables* pFew = iv_pFewVariables) {
    const uint32_t i = pFew->indexOf(hId);
    if (i == pFew->uCount) return;
    Variable* v = pFew->aSlots[i].pVar;
    // The slot goes before the notification, so a watcher that reads the variable finds it unset,
    // and one that sets it again creates a new variable instead of changing the one about to be
    // deleted.
    pFew->removeAt(i);
    resetVariable(v, pCorrelation);
    return;
  }
  if (iv_pCollOfVariables == nullptr) return;
  CollOfVariables::Cursor c(*iv_pCollOfVariables);
  if (!iv_pCollOfVariables->locateElementWithKey(hId, c)) return;
  Variable* v = c.element().pVar;
  // Removed before the notification for the same reason as in the array above.
  iv_pCollOfVariables->removeAt(c);
  resetVariable(v, pCorrelation);
}

void QelResource::resetVariable(Variable* v, QelCorrelation* pCorrelation) {
  // Expects a variable already taken out of its container, and deletes it. Number and text are
  // cleared first so that those notified through it see the unset value; the identifier stays
  // readable.
  v->setNumber(0);
  v->setText(static_cast<QelImmStr::Handle*>(nullptr));
  if (pCorrelation != quietMarker() && pCorrelation != restoreMarker()) variableChanged(v, pCorrelation);
  if (v->isPersistent() && iv_uNumOfPersistentVars != kTrackingOff) {
    // Walks the links themselves, so the head needs no special case: to remove B from A, B, C, pp
    // ends at A's link, which is then set to C. Done after the notification, which may itself have
    // changed the chain.
    Variable** pp = &iv_pPersistentVariable;
    while (*pp != nullptr && *pp != v) pp = &(*pp)->iv_pNextPersistent;
    if (*pp == v) {
      *pp = v->iv_pNextPersistent;
      --iv_uNumOfPersistentVars;
    }
    handlePersistentUpdate();
  }
  // Only now, with no link of the chain pointing to it.
  delete v;
  // The members are read again because the notification may have added or removed variables, or
  // exchanged the array for a collection.
  if (iv_pCollOfVariables != nullptr && iv_pCollOfVariables->isEmpty()) {
    delete iv_pCollOfVariables;
    iv_pCollOfVariables = nullptr;
  }
  if (iv_pFewVariables != nullptr && iv_pFewVariables->uCount == 0) {
    delete iv_pFewVariables;
    iv_pFewVariables = nullptr;
  }
}

void QelResource::copyVariable(QelImmStr::Handle* hSource, QelImmStr::Handle* hDestination) {
  // With no variables at all the destination cannot be set either, so there is nothing to copy or
  // reset.
  if (iv_pCollOfVariables == nullptr && iv_pFewVariables == nullptr) return;
  Variable* v = locateVariable(hSource);
  if (v != nullptr) {
    QelVariable value(*v);  // the destination may be the source
    setVariable(hDestination, value.getNumber(), value.getText().getHandle(), 1, nullptr);
  } else {
    // Copying a variable that is not set unsets the destination.
    resetVariable(hDestination, nullptr);
  }
}

void QelResource::copyVariable(const char* szSource, const char* szDestination) {
  if (iv_pCollOfVariables == nullptr && iv_pFewVariables == nullptr) return;
  QelImmStr strDestination(szDestination, dictionary());
  QelImmStr::Handle* hSource = QelVariable::locateHandle(szSource);
  // No handle for the source text means that no variable carries it, so the destination is reset.
  if (hSource == nullptr)
    resetVariable(strDestination.getHandle(), nullptr);
  else
    copyVariable(hSource, strDestination.getHandle());
}

void QelResource::clearVariable(const regex_t* pRegEx) {
  if (iv_pFewVariables != nullptr) {
    // Each reset may change variables: the walk goes on after the identifier
    // it reset, in whichever form the variables then stand.
    QelImmStr strAfter;
    uint32_t i = 0;
    while (FewVariables* pFew = iv_pFewVariables) {
      // Skipping keys up to and including the last one reset also passes over that variable if a
      // watcher has set it again; otherwise the loop might not end.
      if (!strAfter.isNull()) {
        i = 0;
        while (i < pFew->uCount && qelCompareKeys(pFew->aSlots[i].hId, strAfter.getHandle()) <= 0) ++i;
        strAfter.setToNull();
      }
      // regexec returns 0 for a match, so this passes over the identifiers that do not match.
      while (i < pFew->uCount && regexec(pRegEx, pFew->aSlots[i].pVar->getId().getText(), 0, nullptr, 0) != 0)
        ++i;
      if (i == pFew->uCount) return;
      Variable* v = pFew->aSlots[i].pVar;
      // Copied before resetVariable deletes the variable that holds it.
      strAfter = v->getId();
      pFew->removeAt(i);
      resetVariable(v, nullptr);
    }
    if (iv_pCollOfVariables == nullptr || strAfter.isNull()) return;
    // The collection took the variables over: on from there.
    clearCollectedVariables(pRegEx, strAfter.getHandle());
    return;
  }
  clearCollectedVariables(pRegEx, nullptr);
}

// The variables of the collection after hAfter (all without it) whose
// identifiers match; each reset may change the collection, so the walk goes
// on after the identifier it reset.
void QelResource::clearCollectedVariables(const regex_t* pRegEx, QelImmStr::Handle* hAfter) {
  if (iv_pCollOfVariables == nullptr) return;
  CollOfVariables::Cursor c(*iv_pCollOfVariables);
  // An identifier after hAfter continues a walk begun on the array; without hAfter the walk starts
  // at the first variable.
  bool f = hAfter != nullptr ? iv_pCollOfVariables->locateElementWithGreaterKey(hAfter, c) : c.setToFirst();
  while (f) {
    Variable* v = c.element().pVar;
    if (regexec(pRegEx, v->getId().getText(), 0, nullptr, 0) != 0) {
      f = c.setToNext();
      continue;
    }
    // The variable is deleted below, but its identifier is needed to find the next one.
    QelImmStr strId(v->getId());
    iv_pCollOfVariables->removeAt(c);
    resetVariable(v, nullptr);
    // resetVariable frees the collection when its last variable goes.
    if (iv_pCollOfVariables == nullptr) return;
    // A fresh cursor, because the old one belongs to the state before the reset.
    c = CollOfVariables::Cursor(*iv_pCollOfVariables);
    f = iv_pCollOfVariables->locateElementWithGreaterKey(strId.getHandle(), c);
  }
}

void QelResource::cleanupVariables() {
  while (FewVariables* pFew = iv_pFewVariables) {
    if (pFew->uCount == 0) {
      delete pFew;
      iv_pFewVariables = nullptr;
      break;
    }
    // Takes the first variable each time instead of counting through, as the notification may
    // change the array.
    Variable* v = pFew->aSlots[0].pVar;
    pFew->removeAt(0);
    // Only the number is cleared here; unlike after resetVariable, those notified still see the
    // text.
    v->setNumber(0);
    variableChanged(v, nullptr);
    delete v;
  }
  if (iv_pCollOfVariables != nullptr) {
    CollOfVariables::Cursor c(*iv_pCollOfVariables);
    // The pointer is tested again each turn, since a reset made during the notification can free
    // the collection.
    while (iv_pCollOfVariables != nullptr && c.setToFirst()) {
      Variable* v = c.element().pVar;
      iv_pCollOfVariables->removeAt(c);
      v->setNumber(0);
      variableChanged(v, nullptr);
      delete v;
    }
    delete iv_pCollOfVariables;
    iv_pCollOfVariables = nullptr;
  }
  // The chain is dropped as a whole, not unlinked one by one. Until here it may hold deleted
  // variables, which is harmless because the destructor has turned tracking off, so that resets do
  // not walk it.
  iv_pPersistentVariable = nullptr;
  iv_uNumOfPersistentVars = 0;
}

void QelResource::writeWorkitemTimestamp(QelImmStr::Handle* hId, QelImmStr::Handle* hText) {
  if (hId == nullptr) return;
  Variable* v = locateVariable(hId);
  if (v != nullptr) {
    v->setText(hText);
    // The number counts the writes: the first gives 1, the next 2, and after 0xFFFFFFFF it wraps
    // to 0. As it changes at each write, the change is reported even if the text is the same.
    v->setNumber(v->getNumber() + 1u);
  } else {
    v = createVariable(hId, 1, hText);
  }
  if (iv_uNumOfPersistentVars != kTrackingOff) {
    if (!v->isPersistent()) {
      v->iv_pNextPersistent = iv_pPersistentVariable;
      iv_pPersistentVariable = v;
      ++iv_uNumOfPersistentVars;
    }
    handlePersistentUpdate();
  }
  variableChanged(v, nullptr);
}

void QelResource::variableChanged(Variable* v, QelCorrelation* pCorrelation) {
  bool fRecordHistory = false;
  // The history marker is replaced by null at once, so correlationChanged is not called with it.
  // The history record is written last, after the others have been told.
  if (pCorrelation == historyMarker()) {
    pCorrelation = nullptr;
    fRecordHistory = true;
  }
  QelVariable::ChangeDescriptor descriptor(v->getHandle(), this);
  // Trigger links are told before the watchers of the single variable.
  notifyTriggerLinks(&descriptor);
  if (VarDeps::Deps* pDeps = iv_varDeps.locate(v->getHandle())) {
    // Watchers may leave (or others arrive) while they are told: the ones
    // registered now are told in the set's order, each only while it is
    // still registered.
    QelVariable::Dependent* aLocal[8];
    std::vector<QelVariable::Dependent*> more;
    QelVariable::Dependent** ppDeps = aLocal;
    size_t n = 0;
    VarDeps::Cursor c(pDeps->getCollOfDependents());
    for (bool f = c.setToFirst(); f; f = c.setToNext()) {
      // At the ninth watcher the first eight move to the vector, and a null ppDeps marks the
      // switch for the rest of the loop.
      if (n == 8 && ppDeps == aLocal) {
        more.assign(aLocal, aLocal + 8);
        ppDeps = nullptr;
      }
      if (ppDeps == aLocal)
        aLocal[n] = c.element();
      else
        more.push_back(c.element());
      ++n;
    }
    // Taken after the loop, as push_back may move the vector's elements.
    if (ppDeps == nullptr) ppDeps = more.data();
    QelImmStr::Handle* hId = v->getHandle();
    for (size_t i = 0; i < n; ++i) {
      // The first needs no check, as nothing has run since the list was made. Before each later
      // one the set is looked up again, because it may be gone and a watcher that left must not be
      // called.
      if (i > 0) {
        VarDeps::Deps* pNow = iv_varDeps.locate(hId);
        if (pNow == nullptr || !pNow->contains(ppDeps[i])) continue;
      }
      ppDeps[i]->variableChanged(&descriptor);
    }
  }
  if (pCorrelation != nullptr) correlationChanged(v, pCorrelation);
  if (pCorrelation == nullptr && fRecordHistory) recordVariableHistory(v->getHandle());
}

// Queries and histories.

void QelResource::Variable::query(QelDataVector::OutMsg::Table* pTable) const {
  // The identifier's handle is passed with each value, so the cells of different variables in one
  // row can be told apart.
  pTable->setData(0x2020, getHandle(), getNumber());
  pTable->setData(0x2031, getHandle(), getText().getHandle());
  pTable->setData(0x2040, getHandle(), isPersistent() ? 1u : 0u);
}

void QelResource::queryVariables(QelDataVector::OutMsg::Table* pTable) const {
  pTable->addRow();
  pTable->setData(0x1011, nullptr, iv_strId.getHandle());
  regex_t* aFilters = pTable->getRegExFiltersArray();
  unsigned nFilters = pTable->getRegExFiltersArraySize();
  walkVariables([&](Variable* v) {
    // Without filters all variables are listed; with filters one match is enough.
    if (nFilters != 0) {
      bool fMatch = false;
      for (unsigned i = 0; i < nFilters && !fMatch; ++i)
        fMatch = regexec(&aFilters[i], v->getId().getText(), 0, nullptr, 0) == 0;
      // True keeps the walk going; only this variable is left out.
      if (!fMatch) return true;
    }
    pTable->addBlock(0x2011, v->getHandle());
    v->query(pTable);
    return true;
  });
}

void QelResource::queryQualifiedVariables(QelDataVector::OutMsg::Table* pTable) const {
  pTable->addRow();
  pTable->setData(0x1011, nullptr, iv_strId.getHandle());
  auto& c = pTable->qualifyCursor();
  // Variables asked for but not set are left out, with no cells of their own.
  for (bool f = c.setToFirst(); f; f = c.setToNext())
    if (Variable* v = locateVariable(c.element())) v->query(pTable);
}

QelImmStr QelResource::formatVariableHistory(const char* szPrefix, QelImmStr::Handle* hId, uint32_t uNumber,
                                             QelImmStr::Handle* hText) const {
  const char* szText = hText != nullptr ? static_cast<const char*>(QelImmStr::getText(hText)) : "NO_TEXT";
  std::string text;
  QelImmStr::Handle* hMessage = nullptr;
  int32_t fInsertText = 0;
  // A history map may supply a message for this number; locateMessage also sets whether the
  // variable's text is to be inserted.
  if (QelVariable::HistoryMap* pMap = QelStructure::current->locateVariableHistoryMap(hId))
    hMessage = pMap->locateMessage(uNumber, fInsertText);
  // Eight digits and the terminator: 26 becomes "0000001A", and the largest number, "FFFFFFFF",
  // still fits.
  char szHex[9];
  std::snprintf(szHex, sizeof szHex, "%08X", uNumber);
  if (hMessage != nullptr) {
    text = static_cast<const char*>(QelImmStr::getText(hMessage));
    if (fInsertText != 0) {
      const std::string kInsert = QelVariable::HistoryMap::cv_szInsertText;
      // The search goes on behind the inserted text, so a text that itself contains the
      // placeholder is not expanded again and the loop ends.
      for (size_t p = text.find(kInsert); p != std::string::npos; p = text.find(kInsert, p + std::strlen(szText))) {
        text.replace(p, kInsert.size(), szText);
      }
    }
  } else if (szPrefix == nullptr) {
    // Without a prefix and without a mapped message, the text is the number alone.
    text = szHex;
  } else {
    // With the prefix "QELL6181I Variable ", the identifier "flag/busy", number 1 and no text this
    // gives "QELL6181I Variable flag/busy set to 00000001; NO_TEXT".
    text = szPrefix;
    text += static_cast<const char*>(QelImmStr::getText(hId));
    text += " set to ";
    text += szHex;
    text += "; ";
    text += szText;
  }
  return QelImmStr(text.c_str(), dictionary());
}

QelImmStr QelResource::formatVariableHistory(const char* szPrefix, QelImmStr::Handle* hId) const {
  QelImmStr::Handle* hText = nullptr;
  uint32_t uNumber = getVariable(hId, hText);
  return formatVariableHistory(szPrefix, hId, uNumber, hText);
}

void QelResource::recordVariableHistory(QelImmStr::Handle* hId) {
  // Reads the value as it stands now. After a reset the variable is already out of its container,
  // so number 0 and no text are recorded.
  QelImmStr strText = formatVariableHistory("QELL6181I Variable ", hId);
  QelStructure::current->recordHistory(iv_strId.getHandle(), strText.getHandle(), 1, 2, 0);
}

void QelResource::recordWinningVoteHistory(const QelAgent::Request::WinningVoteDescriptor* pDescriptor) {
  QelAgent::Request::Vote* pVote = pDescriptor->getWinningVote(this);
  QelImmStr strText;
  // The vote's request words the message; with no winning vote the record names the request that
  // has none.
  if (pVote != nullptr) {
    strText = pVote->getRequest()->formatHistory(this, pVote);
  } else {
    std::string text = "QELL6183I No votes present for ";
    text += static_cast<const char*>(pDescriptor->getRequestId().getText());
    strText.setText(text.c_str(), dictionary());
  }
  QelStructure::current->recordHistory(iv_strId.getHandle(), strText.getHandle(), 1, 2, 0);
}

int QelResource::forEachResourceHistoryMsg(ForEachHistoryMsgFunc func, void* pContext) const {
  return QelStructure::current->forEachResourceHistoryMsg(this, func, pContext);
}

QelResource::History::Record* QelResource::History::addRecord(QelImmStr::Handle* hMessage) {
  Record* r = new Record(hMessage);
  // Records are kept in the order of their arrival and belong to the list until cleanupRecords
  // deletes them.
  iv_collOfRecords.addAsLast(r);
  return r;
}

void QelResource::History::cleanupRecords() {
  // A long history's messages go one after another, each removal reading
  // its handle and a slot of the dictionary's index anywhere: the handles
  // far ahead are fetched, and the removals nearer ahead announced (reading
  // the handle fetched before), so their reads overlap.
  constexpr int kAhead = 8;
  Record* pAhead = getFirstRecord();
  // pAhead ends at the ninth record and pFarAhead, after the next loop, at the seventeenth; either
  // is null if the history is shorter.
  for (int i = 0; i < kAhead && pAhead != nullptr; ++i) pAhead = pAhead->getNext();
  Record* pFarAhead = pAhead;
  for (int i = 0; i < kAhead && pFarAhead != nullptr; ++i) {
    __builtin_prefetch(pFarAhead->getMessage());
    pFarAhead = pFarAhead->getNext();
  }
  while (!iv_collOfRecords.isEmpty()) {
    Record* r = static_cast<Record*>(iv_collOfRecords.getFirstElement());
    // While record i is removed, the handle of record i + 16 is fetched and the removal of record
    // i + 8 announced. Both are hints only: the result does not depend on them.
    if (pFarAhead != nullptr) {
      __builtin_prefetch(pFarAhead->getMessage());
      pFarAhead = pFarAhead->getNext();
    }
    if (pAhead != nullptr) {
      QelImmStr::Handle* h = pAhead->getMessage();
      // Only a handle with one use left is expected to drop its text from the dictionary, so for a
      // shared one there is nothing to announce.
      if (h != nullptr && h->getUsage() == 1) {
        h->getDictionary()->prefetchRemoval(h);
        __builtin_prefetch(static_cast<const char*>(h->getText()));
      }
      pAhead = pAhead->getNext();
    }
    // Taken off the list before it is deleted. The pointers running ahead do not point to this
    // record, as both are at least eight further on or null.
    iv_collOfRecords.removeFirst();
    delete r;
  }
}
