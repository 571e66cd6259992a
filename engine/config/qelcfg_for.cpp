// The configuration scheme bound to a partition: the owner of the
// partition's sources, its sources and the structure's objects; built for the
// Structure and Schedule partitions.
#include "persistent/QelPersistentStoreSlots.h"
#include "config/qelcfg.h"

// ---------------------------------------------------------------------------
// Source

template <class P>
typename QelConfigFor<P>::Source::Factory QelConfigFor<P>::Source::cv_factory;

namespace {

// A null result is allowed: the source is then restored without a configuration part. Handle 0 is
// answered without asking the store.
QelConfig::Part* restoredPart(QelPersistent::Handle hPart) {
  QelPersistentStore<QelConfig::Part>* pStore = QelPersistentStore<QelConfig::Part>::current;
  return hPart != 0 && pStore != nullptr ? pStore->locateObject(hPart) : nullptr;
}

template <class P>
QelImmStr::Handle* restoredId(QelPersistent::Handle hId) {
  QelImmStr::Dictionary* pDictionary = QelGlobPartFor<P>::current;
  return pDictionary != nullptr ? pDictionary->locateHandle(hId) : nullptr;
}

}  // namespace

template <class P>
QelConfigFor<P>::Source::Source(const QelConfig::Source::PersistentDescriptor* pDescriptor)
    : Source(pDescriptor, restoredPart(pDescriptor->hConfigPart)) {}

template <class P>
QelConfigFor<P>::Source::Source(const QelConfig::Source::PersistentDescriptor* pDescriptor, QelConfig::Part* pPart)
    : QelConfig::Source(restoredId<P>(pDescriptor->hId), pPart) {
  // A saved value other than the two modes means no update is reopened. Otherwise the owner first
  // completes an update still open on another source and makes this one its update source, before
  // restoreObject has put it into the set.
  QelConfig::UpdateMode mode = static_cast<QelConfig::UpdateMode>(pDescriptor->uUpdateMode);
  if (mode != QelConfig::PartialUpdate && mode != QelConfig::CompleteUpdate) return;
  // The transaction was open when saved: it is open again, with the part kept.
  if (Owner* pOwner = Owner::current) pOwner->prepareConfigUpdate(this, mode, 1);
}

// Deleting a source is enough to unregister it. This runs in the derived destructor, while the
// base part with the id that removeConfigSource looks up still exists.
template <class P>
QelConfigFor<P>::Source::~Source() {
  // It leaves whichever owner holds it (only this very source leaves).
  for (Owner* pOwner = Owner::current; pOwner != nullptr; pOwner = pOwner->iv_pPrevious)
    pOwner->removeConfigSource(this);
}

template <class P>
void QelConfigFor<P>::Source::handlePersistentUpdate() {
  QelPersistentInstance<Source>::handlePersistentUpdate();
}

// Without an owner or a known id nothing is built and null is returned. Otherwise the owner's set
// takes the new source, and an older one with the same id is deleted.
template <class P>
typename QelConfigFor<P>::Source* QelConfigFor<P>::Source::Factory::restoreObject(
    const QelConfig::Source::PersistentDescriptor* pDescriptor) {
  Owner* pOwner = Owner::current;
  if (pOwner == nullptr || restoredId<P>(pDescriptor->hId) == nullptr) return nullptr;
  Source* pSource = new Source(pDescriptor);
  pOwner->addOrReplaceConfigSource(pSource);
  return pSource;
}

template <class P>
void QelConfigFor<P>::Source::Factory::deleteConfigSource(QelConfig::Source* pSource) {
  delete static_cast<Source*>(pSource);
}

// ---------------------------------------------------------------------------
// Owner

template <class P>
QelConfigFor<P>::Owner::Owner() : iv_pPrevious(current), iv_pUpdateConfigSource(nullptr) {
  // Owners form a chain through iv_pPrevious, with the newest one as current.
  current = this;
}

// The sources go while this owner is still in the chain, because ~Source walks the chain to leave
// its owner's set. The unlinking then works on the pointer that leads here: with C, B, A in the
// chain and B destroyed, the link in C is set to A; for the newest owner that pointer is current
// itself.
template <class P>
QelConfigFor<P>::Owner::~Owner() {
  deleteConfiguration();
  // Out of the chain, wherever it stands in it.
  for (Owner** pp = &current; *pp != nullptr; pp = &(*pp)->iv_pPrevious)
    if (*pp == this) {
      *pp = iv_pPrevious;
      break;
    }
}

// An id text without a handle in the partition's dictionary cannot have a source, so the answer is
// null and nothing is created.
template <class P>
QelConfig::Source* QelConfigFor<P>::Owner::locateConfigSource(const char* szId) const {
  QelImmStr::Dictionary* pDictionary = QelGlobPartFor<P>::current;
  if (pDictionary == nullptr || szId == nullptr) return nullptr;
  QelImmStr::Handle* hId = pDictionary->locateHandle(szId);
  return hId != nullptr ? locateConfigSource(hId) : nullptr;
}

template <class P>
QelConfig::Source* QelConfigFor<P>::Owner::locateConfigSource(QelImmStr::Handle* hId) const {
  typename SourceColl::Cursor cursor(iv_collOfConfigSources);
  return iv_collOfConfigSources.locateElementWithKey(hId, cursor) ? const_cast<QelConfig::Source*>(cursor.element())
                                                                   : nullptr;
}

template <class P>
QelConfig::Source* QelConfigFor<P>::Owner::locateOrAddConfigSource(const char* szId) {
  QelImmStr strId(szId, QelGlobPartFor<P>::current);
  return locateOrAddConfigSource(strId.getHandle());
}

template <class P>
QelConfig::Source* QelConfigFor<P>::Owner::locateOrAddConfigSource(QelImmStr::Handle* hId) {
  if (QelConfig::Source* pSource = locateConfigSource(hId)) return pSource;
  Source* pSource = new Source(hId);
  try {
    iv_collOfConfigSources.add(pSource);
  } catch (...) {
    delete pSource;
    throw;
  }
  return pSource;
}

// The old source goes before the new one is added, as the set is looked up by id; ~Source takes
// the old entry out. An update that the new source reopened in its constructor stays open, since
// removeConfigSource clears the update pointer only for the source it is given.
template <class P>
void QelConfigFor<P>::Owner::addOrReplaceConfigSource(QelConfig::Source* pSource) {
  QelConfig::Source* pOld = locateConfigSource(pSource->getId().getHandle());
  if (pOld != nullptr && pOld != pSource) pOld->getConfigSourceFactory()->deleteConfigSource(pOld);
  iv_collOfConfigSources.add(pSource);
}

template <class P>
void QelConfigFor<P>::Owner::removeConfigSource(QelConfig::Source* pSource) {
  // Cleared without completing the update, so completeConfigUpdate cannot reach a source that is
  // being deleted.
  if (iv_pUpdateConfigSource == pSource) iv_pUpdateConfigSource = nullptr;
  typename SourceColl::Cursor cursor(iv_collOfConfigSources);
  // Only this very source leaves: another of the same id stays.
  if (iv_collOfConfigSources.locateElementWithKey(pSource->getId().getHandle(), cursor) &&
      cursor.element() == pSource)
    iv_collOfConfigSources.removeAt(cursor);
}

template <class P>
void QelConfigFor<P>::Owner::deleteConfiguration() {
  typename SourceColl::Cursor cursor(iv_collOfConfigSources);
  // Starts from the first element each time: deleting a source changes the set through ~Source, so
  // the cursor cannot simply step on.
  while (cursor.setToFirst()) {
    QelConfig::Source* pSource = const_cast<QelConfig::Source*>(cursor.element());
    pSource->getConfigSourceFactory()->deleteConfigSource(pSource);
    // A factory that keeps the source still takes it out of the set.
    if (cursor.setToFirst() && cursor.element() == pSource) iv_collOfConfigSources.removeAt(cursor);
  }
  iv_pUpdateConfigSource = nullptr;
}

template <class P>
void QelConfigFor<P>::Owner::prepareConfigUpdate(const char* szId, QelConfig::UpdateMode updateMode) {
  prepareConfigUpdate(locateOrAddConfigSource(szId), updateMode, 0);
}

template <class P>
void QelConfigFor<P>::Owner::prepareConfigUpdate(QelImmStr::Handle* hId, QelConfig::UpdateMode updateMode) {
  prepareConfigUpdate(locateOrAddConfigSource(hId), updateMode, 0);
}

// An owner has one open update at a time, so a pending one is completed first, even one of the
// same source. The pointer is set only after prepareUpdate returns; if that throws, no update
// counts as open.
template <class P>
QelConfig::Source* QelConfigFor<P>::Owner::prepareConfigUpdate(QelConfig::Source* pSource,
                                                               QelConfig::UpdateMode updateMode,
                                                               int fNoConfigPartChange) {
  if (iv_pUpdateConfigSource != nullptr) completeConfigUpdate();
  pSource->prepareUpdate(updateMode, fNoConfigPartChange);
  iv_pUpdateConfigSource = pSource;
  return pSource;
}

template <class P>
void QelConfigFor<P>::Owner::completeConfigUpdate() {
  QelConfig::Source* pSource = iv_pUpdateConfigSource;
  if (pSource == nullptr) return;
  // Cleared before the call, so a nested completeConfigUpdate finds nothing left to do.
  iv_pUpdateConfigSource = nullptr;
  pSource->completeUpdate();
}

// Only swaps the pointer, with no prepare or complete; the returned source lets the caller put the
// former one back.
template <class P>
QelConfig::Source* QelConfigFor<P>::Owner::setUpdateConfigSource(QelConfig::Source* pSource) {
  QelConfig::Source* pPrevious = iv_pUpdateConfigSource;
  iv_pUpdateConfigSource = pSource;
  return pPrevious;
}

// Constrained to the structure partition: the explicit instantiation of the Schedule owner at the
// end leaves out members whose constraint fails, so this body needs to compile for Structure
// alone.
template <class P>
void QelConfigFor<P>::Owner::queryConfigSources(QelConfig::Table* pTable) const
  requires std::is_same_v<P, QelPart::Structure>
{
  typename SourceColl::Cursor cursor(iv_collOfConfigSources);
  for (bool f = cursor.setToFirst(); f; f = cursor.setToNext()) cursor.element()->query(pTable);
}

template <class P>
void QelConfigFor<P>::Owner::queryConfigObjects(QelConfig::Table* pTable) const
  requires std::is_same_v<P, QelPart::Structure>
{
  typename SourceColl::Cursor cursor(iv_collOfConfigSources);
  for (bool f = cursor.setToFirst(); f; f = cursor.setToNext()) cursor.element()->queryObjects(pTable);
}

// ---------------------------------------------------------------------------
// Objects of the resource structure

QelConfig::Source* QelConfigFor<QelPart::Structure>::Object::restoredSource(
    const QelConfig::Object::PersistentDescriptor* pDescriptor) {
  typedef QelConfigFor<QelPart::Structure>::Source StructureSource;
  QelPersistentStore<StructureSource>* pStore = QelPersistentStore<StructureSource>::current;
  // Handle 0 is what setupPersistentDescriptor writes for an object without a source, so such an
  // object comes back without one.
  return pDescriptor->hSource != 0 && pStore != nullptr ? pStore->locateObject(pDescriptor->hSource) : nullptr;
}

// Back into the list it was saved in: an object declared again during an
// open complete update returns to the updated list.
QelConfigFor<QelPart::Structure>::Object::Object(const QelConfig::Object::PersistentDescriptor* pDescriptor)
    : QelConfig::Object(restoredSource(pDescriptor), pDescriptor->fWasUpdated) {}

// Writes what the restoring constructor reads: the handle of the source and whether the object was
// in its updated list. Without a source both fields are set to 0, so no old content of the
// descriptor is saved.
void QelConfigFor<QelPart::Structure>::Object::setupPersistentDescriptor(
    QelConfig::Object::PersistentDescriptor* pDescriptor) const {
  QelConfig::Source* pSource = getConfigSource();
  if (pSource == nullptr) {
    pDescriptor->hSource = 0;
    pDescriptor->fWasUpdated = 0;
    return;
  }
  typedef QelConfigFor<QelPart::Structure>::Source StructureSource;
  pDescriptor->hSource = static_cast<StructureSource*>(pSource)->getPersistentHandle();
  pDescriptor->fWasUpdated = pSource->wasUpdated(this) ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Stores of both partitions' sources

namespace {

QelPersistentStoreRegistration<QelConfigFor<QelPart::Structure>::Source, QelPersistent::SLOT_STRUCTURE_CONFIG_SOURCE>
    s_structureSourceStore;
QelPersistentStoreRegistration<QelConfigFor<QelPart::Schedule>::Source, QelPersistent::SLOT_SCHEDULE_CONFIG_SOURCE>
    s_scheduleSourceStore;

}  // namespace

// The member templates are defined in this source file, so other code links against the
// instantiations listed here; another partition needs its own pair of lines. They stand last
// because the definitions must come before them.
template class QelConfigFor<QelPart::Structure>::Source;
template class QelConfigFor<QelPart::Structure>::Owner;
template class QelConfigFor<QelPart::Schedule>::Source;
template class QelConfigFor<QelPart::Schedule>::Owner;
