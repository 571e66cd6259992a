// What a persistent class T provides, and the helpers it uses for it.
//
//  - T derives publicly from QelPersistentInstance<T> (usually beside other
//    bases): a new T is queued in its store, a destroyed one leaves it and
//    frees its record.
//  - T::PersistentDescriptor, the saved record (QelPersistentRecords.h);
//    where a base class of T saves state of its own, the record derives
//    from that base's record.
//  - T::setupPersistentDescriptor(PersistentDescriptor*): writes the whole
//    record from the live object, the base classes' parts first (each base's
//    setupPersistentDescriptor on the same record), references by handle
//    (handleOf), variable parts through setup cursors. Only the store calls
//    it, during an update.
//  - T(const PersistentDescriptor*), the restore constructor: builds the
//    object from a loaded record, the bases from their parts first,
//    references resolved as they are read (locateRestored for objects, the
//    dictionaries for texts), variable parts through restore cursors. The
//    record is valid only until the restore ends. Fields a later version
//    appended are read through appendedField.
//  - T::Factory::restoreObject(const PersistentDescriptor*): builds the
//    object (an exception from the constructor gives its memory back and
//    passes on) and hands it to its owner; returns it, or null.
//  - T::Factory::completeRestoreMethod: a class-wide pointer to a function
//    taking T*, null unless T needs a step after every store is restored.
//  - handlePersistentUpdate() after every change of what the record holds
//    (QelPersistentInstance<T> provides it; a T whose base declares it
//    virtual overrides it with the instance's).
//  - A store at the slot of T (QelPersistentStoreSlots.h).
//
// An object reference is saved as the referenced object's persistent handle;
// the referenced class's store comes earlier in the restore order, so the
// referenced object has its record when the reference is written and is
// restored before the reference is read. After a load a saved handle is only
// a key into the referenced store's loaded object map.
#pragma once

#include <cstdint>

#include "persistent/QelPersistentStorage.h"
#include "persistent/QelPersistentStore.h"

namespace QelPersistent {

// The handle that saves a reference to pObject: its persistent handle, 0 for
// none.
inline Handle handleOf(const Object* pObject) {
  return pObject != nullptr ? pObject->getPersistentHandle() : 0;
}

// The object of class U restored from the record saved under hSaved; null
// for 0, for a handle that names no restored object, and outside a load.
template <class U>
U* locateRestored(Handle hSaved) {
  QelPersistentStore<U>* pStore = QelPersistentStore<U>::current;
  return pStore != nullptr && hSaved != 0 ? pStore->locateObject(hSaved) : nullptr;
}

// True while the storage re-creates objects from a loaded image.
inline bool isDoingRestore() {
  Storage* pStorage = CurrentStorage::current;
  return pStorage != nullptr && pStorage->isDoingRestore();
}

// A field that a later version appended to a record: its value when the
// loaded image is newer than uLastVersionWithout, 0 otherwise (then the
// field is not read: an older image does not hold it).
template <class W>
W appendedField(const W& field, uint32_t uLastVersionWithout) {
  Storage* pStorage = CurrentStorage::current;
  return pStorage != nullptr && pStorage->restoreFromVersion() > uLastVersionWithout ? field : W();
}

}  // namespace QelPersistent
