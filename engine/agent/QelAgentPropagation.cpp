/*
 * Turns a vote on one resource into votes on its partners, by rules that are kept per propagation.
 * A propagation holds its rules in a keyed collection, and each filed rule points back to it, so
 * the two sides have to be unlinked together. Taking out the last rule normally makes the
 * structure destroy the propagation, so a caller must not touch a propagation after a removal.
 * Rules come either from createDescriptor or from a saved record through the factory's
 * restoreObject, which files them with addOrReplaceDescriptor.
 */
#include <cstring>
#include <vector>

#include "agent/QelAgent.h"
#include "relationship/QelRelationship.h"
#include "resource/QelResource.h"
#include "structure/QelStructure.h"

typedef QelAgent::Request::Propagation Propagation;
typedef QelAgent::Request::Propagation::Descriptor Descriptor;

namespace {

// Null when no owner is current; a new rule is then constructed with a null source.
QelConfig::Source* updateSource() {
  QelConfigFor<QelPart::Structure>::Owner* pOwner = QelConfigFor<QelPart::Structure>::Owner::current;
  return pOwner != nullptr ? pOwner->getUpdateConfigSource() : nullptr;
}

// Lookups and rules build their keys here, so the flag is normalised in one place: a flag of 4 and
// a flag of 1 give the same key.
Propagation::DescriptorKey descriptorKey(QelImmStr::Handle* hRelId, int nDir, int fIncludingSubRels) {
  return {QelImmStr(hRelId), static_cast<uint32_t>(nDir), fIncludingSubRels != 0};
}

void castVote(QelAgent::Request::Vote* pVote, const Descriptor* pRule, QelResource* pPartner, int fWithdraw) {
  // Casting and withdrawing derive the word the same way. A withdrawal therefore finds the earlier
  // vote only if the rule still has the target order id it had when the vote was cast.
  const uint32_t uWord = pRule->propagatedOrderWord(pVote);
  if (fWithdraw) {
    // A vote never made was never cast: nothing to withdraw.
    if (QelAgent::Request::Vote* pPV = pVote->getRequest()->getExistingVote(uWord)) pPartner->removeVote(pPV);
  } else {
    pPartner->addVote(pVote->getRequest()->getVote(uWord), 0);
  }
}

}  // namespace

// Propagations.

Propagation::Propagation(QelImmStr::Handle* hRequestId, uint32_t uSourceOrderId)
    : iv_key{QelImmStr(hRequestId), uSourceOrderId} {}

Propagation::~Propagation() {
  CollOfDescriptors::Cursor c(iv_collOfDescriptors);
  // Each round starts again at the first rule, because the element under the cursor has just been
  // removed.
  while (c.setToFirst()) {
    Descriptor* pRule = c.element();
    iv_collOfDescriptors.removeAt(c);
    // With the back pointer cleared, the rule's destructor does not call removeDescriptor, which
    // on the last rule would ask the structure to destroy this propagation a second time.
    pRule->iv_pPropagation = nullptr;
    delete pRule;
  }
}

Descriptor* Propagation::locateDescriptor(QelImmStr::Handle* hRelId, int nDir, int fIncludingSubRels) const {
  CollOfDescriptors::Cursor c(iv_collOfDescriptors);
  return iv_collOfDescriptors.locateElementWithKey(descriptorKey(hRelId, nDir, fIncludingSubRels), c) ? c.element()
                                                                                                        : nullptr;
}

uint32_t Propagation::getNumOfDescriptors() const { return iv_collOfDescriptors.numberOfElements(); }

Descriptor* Propagation::createDescriptor(QelImmStr::Handle* hRelId, int nDir, int fIncludingSubRels,
                                          uint32_t uTargetOrderId) {
  // An existing rule is changed in place, so pointers to it stay valid and its key does not
  // change.
  if (Descriptor* pRule = locateDescriptor(hRelId, nDir, fIncludingSubRels)) {
    pRule->performConfigUpdate(updateSource());
    pRule->setTargetOrderId(uTargetOrderId);
    // Called after the source and the target order id are set, so the update sees the new values.
    pRule->handlePersistentUpdate();
    return pRule;
  }
  Descriptor* pRule = new Descriptor(hRelId, nDir, fIncludingSubRels, uTargetOrderId, this);
  // The constructor only sets the back pointer; the rule is not found by key until it is added
  // here.
  iv_collOfDescriptors.add(pRule);
  pRule->handlePersistentUpdate();
  return pRule;
}

void Propagation::addOrReplaceDescriptor(Descriptor* pRule) {
  CollOfDescriptors::Cursor c(iv_collOfDescriptors);
  if (iv_collOfDescriptors.locateElementWithKey(pRule->key(), c)) {
    Descriptor* pOld = c.element();
    // Without this test, handing in a rule that is already filed would delete it and then add the
    // dead pointer.
    if (pOld == pRule) return;
    // Deleting the old rule runs its destructor, which takes it out through removeDescriptor. When
    // it is the only rule, the count goes 1, 0, 1, and the flag keeps the propagation alive at 0.
    // The flag is static, so it holds for all propagations while it is set.
    cv_fReplace = true;
    pOld->getConfigObjectFactory()->deleteConfigObject(pOld);
    cv_fReplace = false;
  }
  pRule->iv_pPropagation = this;
  iv_collOfDescriptors.add(pRule);
}

int Propagation::removeDescriptor(QelImmStr::Handle* hRelId, int nDir, int fIncludingSubRels) {
  Descriptor* pRule = locateDescriptor(hRelId, nDir, fIncludingSubRels);
  if (pRule == nullptr) return 0;
  // The rule leaves the propagation first so that it points at nothing
  // while its factory deletes it; then an emptied propagation goes.
  CollOfDescriptors::Cursor c(iv_collOfDescriptors);
  if (iv_collOfDescriptors.locateElementWithKey(pRule->key(), c)) iv_collOfDescriptors.removeAt(c);
  pRule->iv_pPropagation = nullptr;
  pRule->getConfigObjectFactory()->deleteConfigObject(pRule);
  if (iv_collOfDescriptors.isEmpty() && QelStructure::current != nullptr)
    QelStructure::current->destroyPropagation(this);  // deletes this
  // A constant is returned and no member is read, since this object may be gone by now.
  return 1;
}

void Propagation::removeDescriptor(Descriptor* pRule) {
  CollOfDescriptors::Cursor c(iv_collOfDescriptors);
  // The test is for the very object, not just its key: a rule that was never filed must not push
  // out another one with an equal key.
  if (!iv_collOfDescriptors.locateElementWithKey(pRule->key(), c) || c.element() != pRule) return;
  iv_collOfDescriptors.removeAt(c);
  pRule->iv_pPropagation = nullptr;
  if (!cv_fReplace && iv_collOfDescriptors.isEmpty() && QelStructure::current != nullptr)
    QelStructure::current->destroyPropagation(this);  // deletes this
}

void Propagation::propagateVote(Vote* pVote, QelResource* pResource, int fWithdraw) {
  // Propagated votes may be propagated further, but never by this
  // propagation's rules on this resource: the rules are stable meanwhile.
  CollOfDescriptors::Cursor c(iv_collOfDescriptors);
  // The copy holds plain pointers and keeps no rule alive, so it depends on that stability.
  std::vector<Descriptor*> rules;
  for (bool f = c.setToFirst(); f; f = c.setToNext()) rules.push_back(c.element());
  for (Descriptor* pRule : rules) pResource->propagateVote(pVote, fWithdraw, pRule);
}

// Here the partner is already known, so the rules are filtered by relationship and the votes cast
// directly; propagateVote leaves finding the partners to the resource.
void Propagation::propagateWinningVote(Vote* pVote, QelResource* pPartner, QelRelationship* pRel, int fWithdraw) {
  CollOfDescriptors::Cursor c(iv_collOfDescriptors);
  std::vector<Descriptor*> rules;
  for (bool f = c.setToFirst(); f; f = c.setToNext())
    if (c.element()->appliesTo(pRel)) rules.push_back(c.element());
  for (Descriptor* pRule : rules) castVote(pVote, pRule, pPartner, fWithdraw);
}

void Propagation::queryDescriptors(QelDataVector::OutMsg::Table* pTable) const {
  CollOfDescriptors::Cursor c(iv_collOfDescriptors);
  for (bool f = c.setToFirst(); f; f = c.setToNext()) {
    const Descriptor* pRule = c.element();
    pTable->addBlock(0, nullptr);
    pTable->setData(0x3011, nullptr, pRule->getRelationshipId().getHandle());
    if (pRule->getRelationshipDir() == QelRelationship::BACKWARD) pTable->setData(0x3020, nullptr, 1u);
    pTable->setData(0x5010, nullptr, pRule->getTargetOrderId());
    if (pRule->isIncludingSubRels()) pTable->setData(0x5020, nullptr, 1u);
  }
}

// Rules.

Descriptor::Descriptor(QelImmStr::Handle* hRelId, int nDir, int fIncludingSubRels, uint32_t uTargetOrderId,
                       Propagation* pPropagation)
    : QelConfigFor<QelPart::Structure>::Object(updateSource()),
      iv_key(descriptorKey(hRelId, nDir, fIncludingSubRels)),
      iv_pPropagation(pPropagation),
      iv_uTargetOrderId(uTargetOrderId) {}

// Needs a current structure, which restoreObject checks beforehand.
Descriptor::Descriptor(const PersistentDescriptor* pDescriptor)
    : QelConfigFor<QelPart::Structure>::Object(pDescriptor),
      iv_key(descriptorKey(QelStructure::current->locateHandle(pDescriptor->hRelationshipId),
                           pDescriptor->uRelationshipDir != 0 ? QelRelationship::BACKWARD : QelRelationship::FORWARD,
                           pDescriptor->fIncludingSubRels != 0)),
      iv_pPropagation(nullptr),
      iv_uTargetOrderId(pDescriptor->uTargetOrderId) {
  // This sets only the pointer. The rule is not yet in the propagation's collection; restoreObject
  // files it.
  iv_pPropagation = QelStructure::current->locateOrAddPropagation(
      QelStructure::current->locateHandle(pDescriptor->hRequestId), pDescriptor->uSourceOrderId);
}

Descriptor::~Descriptor() {
  if (iv_pPropagation != nullptr) iv_pPropagation->removeDescriptor(this);
}

uint32_t Descriptor::propagatedOrderWord(const Vote* pVote) const {
  // Only the low 8 bits are exchanged: word 0x1203 with target id 0x05 gives 0x1200 | 0x05 =
  // 0x1205. The target id must fit in those 8 bits, as it is not masked itself.
  return (pVote->getUnmaskedOrderId() & ~0xFFu) | iv_uTargetOrderId;
}

bool Descriptor::appliesTo(const QelRelationship* pRel) const {
  if (static_cast<uint32_t>(pRel->getDirection()) != iv_key.iv_nRelationshipDir) return false;
  if (pRel->getId().getHandle() == iv_key.iv_strRelationshipId.getHandle()) return true;
  // A null id has no text to measure, so it can match only by handle, above.
  if (!iv_key.iv_fIncludingSubRels || iv_key.iv_strRelationshipId.isNull()) return false;
  const char* szRel = pRel->getId().getText();
  const char* szRule = iv_key.iv_strRelationshipId.getText();
  const size_t uLen = std::strlen(szRule);
  const char* szDelim = QelRelHNS::delimiter();
  // The delimiter must follow the rule's id directly: a rule for "Uses" covers "Uses", delimiter,
  // "Disk", but not "UsesDisk". The first comparison must come first, as it proves that szRel has
  // at least uLen characters before szRel + uLen is read.
  return std::strncmp(szRel, szRule, uLen) == 0 && std::strncmp(szRel + uLen, szDelim, std::strlen(szDelim)) == 0;
}

// Gives for example "Uses::BACKWARD:WITH-SUBRELS". Request id and source order id are not part of
// it, so rules of different propagations can have the same text.
void Descriptor::getConfigObjectId(IString& strId) const {
  std::string s(static_cast<const char*>(iv_key.iv_strRelationshipId.getText()));
  s += "::";
  s += iv_key.iv_nRelationshipDir == QelRelationship::FORWARD ? "FORWARD" : "BACKWARD";
  if (iv_key.iv_fIncludingSubRels) s += ":WITH-SUBRELS";
  strId = s.c_str();
}

void Descriptor::setupPersistentDescriptor(PersistentDescriptor* pDescriptor) const {
  QelConfigFor<QelPart::Structure>::Object::setupPersistentDescriptor(pDescriptor);
  pDescriptor->hRequestId = iv_pPropagation != nullptr ? iv_pPropagation->getRequestId().getPersistentHandle() : 0;
  pDescriptor->uSourceOrderId = iv_pPropagation != nullptr ? iv_pPropagation->getSourceOrderId() : 0;
  pDescriptor->hRelationshipId = iv_key.iv_strRelationshipId.getPersistentHandle();
  // The direction is stored as it is, and the restoring constructor reads any nonzero value as
  // BACKWARD, which relies on FORWARD being 0.
  pDescriptor->uRelationshipDir = iv_key.iv_nRelationshipDir;
  pDescriptor->fIncludingSubRels = iv_key.iv_fIncludingSubRels ? 1u : 0u;
  pDescriptor->uTargetOrderId = iv_uTargetOrderId;
}

Descriptor* Descriptor::Factory::restoreObject(const PersistentDescriptor* pDescriptor) {
  // A damaged record that names no request or relationship id makes no
  // rule, and no propagation of a null key.
  QelStructure* pStructure = QelStructure::current;
  if (pStructure == nullptr || pStructure->locateHandle(pDescriptor->hRequestId) == nullptr ||
      pStructure->locateHandle(pDescriptor->hRelationshipId) == nullptr)
    return nullptr;
  Descriptor* pRule = new Descriptor(pDescriptor);
  Propagation* pPropagation = pRule->iv_pPropagation;
  // The pointer is taken off until addOrReplaceDescriptor has removed any rule of the same key and
  // filed this one; it is set again there.
  pRule->iv_pPropagation = nullptr;
  if (pPropagation != nullptr) pPropagation->addOrReplaceDescriptor(pRule);
  return pRule;
}
