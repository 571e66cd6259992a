// Configuration objects and sources: the two object lists of a source and
// its update transactions.
//
// Layering: a completed update attaches its source to the part being
// applied, which the engine's manager (held by the administration
// structure, structure/) names.
#include <cstdlib>

#include "config/qelcfg.h"
#include "structure/QelAdmStructure.h"

// ---------------------------------------------------------------------------
// Object::Factory

QelConfig::Object::Factory::Factory(const char* szId, QelImmStr::Dictionary* pDictionary, Factory** ppFactory)
    : iv_strId(szId, pDictionary), iv_pFactory(ppFactory) {
  *iv_pFactory = this;
}

// Clears the slot through the pointer kept since construction, so the slot must outlive the
// factory.
QelConfig::Object::Factory::~Factory() { *iv_pFactory = nullptr; }

// ---------------------------------------------------------------------------
// Object

QelConfig::Object::Object(Source* pSource) : iv_pConfigSource(pSource) {
  // add() only lists the object and never sets its back pointer; the initialiser has done that.
  if (pSource != nullptr) pSource->add(this);
}

// The caller picks the list here, whatever update mode the source is in.
QelConfig::Object::Object(Source* pSource, int fWasUpdated) : iv_pConfigSource(pSource) {
  if (pSource != nullptr) pSource->add(this, fWasUpdated);
}

QelConfig::Object::~Object() {
  if (iv_pConfigSource != nullptr) iv_pConfigSource->remove(this);
}

// remove() nulls iv_pConfigSource, so the new source is assigned last.
void QelConfig::Object::setConfigSource(Source* pSource) {
  if (pSource == iv_pConfigSource) return;
  if (iv_pConfigSource != nullptr) iv_pConfigSource->remove(this);
  if (pSource != nullptr) pSource->add(this);
  iv_pConfigSource = pSource;
}

void QelConfig::Object::performConfigUpdate(Source* pSource) {
  if (pSource == iv_pConfigSource) {
    // setConfigSource() returns at once for an unchanged source, so this call is what files the
    // object in the updated list during a complete update.
    if (pSource != nullptr) pSource->add(this);
  } else {
    setConfigSource(pSource);
  }
  setDefaultConfigState();
  handlePersistentUpdate();
}

// ---------------------------------------------------------------------------
// Source

void QelConfig::Source::Factory::deleteConfigSource(Source*) {}

QelConfig::Source::Source(QelImmStr::Handle* hId, Part* pPart)
    : iv_strId(hId),
      iv_updateMode(NoUpdate),
      iv_pConfigPart(pPart),
      iv_nCollToggle(0),
      iv_pCollOfCurrentObjects(&iv_arrCollOfObjects[0]),
      iv_pCollOfUpdatedObjects(&iv_arrCollOfObjects[1]) {
  // The initialiser has already set iv_pConfigPart, so setConfigPart() would return early and
  // leave the source off the part's list.
  if (pPart != nullptr) pPart->addConfigSource(this);
}

// Leaves the part first, then deletes the objects of both lists, so an update still pending leaves
// none behind.
QelConfig::Source::~Source() {
  setConfigPart(nullptr);
  deleteObjects(*iv_pCollOfCurrentObjects);
  deleteObjects(*iv_pCollOfUpdatedObjects);
}

void QelConfig::Source::setConfigPart(Part* pPart) {
  if (pPart == iv_pConfigPart) return;
  if (iv_pConfigPart != nullptr) iv_pConfigPart->removeConfigSource(this);
  iv_pConfigPart = pPart;
  if (pPart != nullptr) pPart->addConfigSource(this);
}

// Only a complete update collects into the updated list; in every other mode objects join the
// current one.
void QelConfig::Source::add(Object* o) { add(o, iv_updateMode == CompleteUpdate); }

void QelConfig::Source::add(Object* o, int fWasUpdated) {
  ObjectList* pTarget = fWasUpdated ? iv_pCollOfUpdatedObjects : iv_pCollOfCurrentObjects;
  if (!pTarget->contains(o)) pTarget->addAsLast(o);
}

bool QelConfig::Source::remove(Object* o) {
  // The updated list is searched only when the current one lacks the object. An object in neither
  // keeps its back pointer.
  if (!iv_pCollOfCurrentObjects->remove(o) && !iv_pCollOfUpdatedObjects->remove(o)) return false;
  o->iv_pConfigSource = nullptr;
  return true;
}

void QelConfig::Source::prepareUpdate(UpdateMode updateMode, int fNoConfigPartChange) {
  iv_updateMode = updateMode;
  // A detached source is no longer on its part's list, so deleting that part does not delete the
  // source with it.
  if (!fNoConfigPartChange) setConfigPart(nullptr);
  handlePersistentUpdate();
}

void QelConfig::Source::completeUpdate() {
  if (iv_updateMode == NoUpdate) return;
  if (iv_updateMode == CompleteUpdate) {
    // Must run before the switch below, while this pointer still names the old generation.
    deleteObjects(*iv_pCollOfCurrentObjects);
    // The two lists swap roles. With the toggle at 0, list 0 has just been emptied and becomes the
    // updated list, the toggle turns to 1 and list 1 becomes current; the next complete update
    // reverses this.
    iv_pCollOfUpdatedObjects = &iv_arrCollOfObjects[iv_nCollToggle];
    iv_nCollToggle = 1 - iv_nCollToggle;
    iv_pCollOfCurrentObjects = &iv_arrCollOfObjects[iv_nCollToggle];
    // The part being applied, if any, takes the source.
    QelAdmStructure* pAdmin = QelAdmStructure::current;
    Manager* pManager = pAdmin != nullptr ? pAdmin->getConfigManager() : nullptr;
    // Outside an apply there is no current part, so the source ends up with none.
    setConfigPart(pManager != nullptr ? pManager->getCurrentConfigPart() : nullptr);
  }
  // Reset before saving, since the saved record includes the mode.
  iv_updateMode = NoUpdate;
  handlePersistentUpdate();
}

void QelConfig::Source::deleteObjects(ObjectList& list) {
  // Each deletion takes the object out of the list.
  while (Object* o = list.getFirstElement()) {
    Object::Factory* pFactory = o->getConfigObjectFactory();
    pFactory->deleteConfigObject(o);
    // Without this the loop would meet the same first element forever. Only the address is
    // compared, as the object may be gone.
    if (list.getFirstElement() == o) list.remove(o);  // a factory that kept it
  }
}

void QelConfig::Source::query(Table* pTable) const {
  pTable->addRow();
  pTable->setData(colSourceId, nullptr, iv_strId.getHandle());
  // The column stays unset for a source without a part.
  if (iv_pConfigPart != nullptr) pTable->setData(colSourcePartId, nullptr, iv_pConfigPart->getId().getHandle());
  pTable->setData(colSourceUpdateMode, nullptr, static_cast<unsigned int>(iv_updateMode));
}

void QelConfig::Source::queryObjects(Table* pTable) const {
  query(pTable);
  IString strId;
  for (const ObjectList* pList : {iv_pCollOfCurrentObjects, iv_pCollOfUpdatedObjects}) {
    ObjectList::Cursor cursor(*pList);
    for (bool f = cursor.setToFirst(); f; f = cursor.setToNext()) {
      const Object* o = cursor.element();
      // Emptied so that no id carries over from the previous object.
      strId.erase();
      o->getConfigObjectId(strId);
      pTable->addBlock(0, nullptr);
      pTable->setData(colObjectId, nullptr, strId.empty() ? "" : strId.c_str());
      pTable->setData(colObjectNatureId, nullptr, o->getNatureId().getHandle());
      // Set only for objects of the updated list, which are listed after the current ones.
      if (pList == iv_pCollOfUpdatedObjects) pTable->setData(colObjectWasUpdated, nullptr, 1u);
    }
  }
}

void QelConfig::Source::setupPersistentDescriptor(PersistentDescriptor* pDescriptor) const {
  pDescriptor->hId = iv_strId.getPersistentHandle();
  pDescriptor->uUpdateMode = iv_updateMode;
  // A zero handle records that the source has no part.
  pDescriptor->hConfigPart = iv_pConfigPart != nullptr ? iv_pConfigPart->getPersistentHandle() : 0;
}

// ---------------------------------------------------------------------------
// PartData

void QelConfig::PartData::release() {
  // The last release deletes the data, so it must be heap-allocated and not touched afterwards by
  // that caller.
  if (--iv_uRefs == 0) delete this;
}

// The buffer is owned and must come from malloc or its relatives, not from new.
QelConfig::PartData::~PartData() { free(iv_pData); }
