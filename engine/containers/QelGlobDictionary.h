// QelGlobDictionary<P>: the dictionary of interned texts of global partition
// P. Its entries are persistent objects: each text is saved once in the
// engine's persistent storage, references to it are saved as its persistent
// handle, and a restore brings the entries back before the objects that refer
// to them.
//
// Entries are kept in a pointer key set ordered by length first and by
// unsigned bytes second, and in a hash index beside it (QelImmStrIndex) that
// finds a text that is there without walking the set; entry blocks come from
// P's pool of blocks of the entry's size. An entry stores no dictionary
// pointer: its dictionary is the one registered in QelGlobPartFor<P>::current
// (one live global dictionary per partition kind). The member cursor makes
// acquire and destroy non-reentrant.
//
// The dictionary owns its entries: destroying it deletes those left, whatever
// their usage, and clears its registration slot; it must be destroyed while
// P's allocator exists. The store of the entries
// (QelPersistentStore<QelGlobDictionary<P>::Entry>) is registered with the
// storage by whoever instantiates P.
//
// Layering: entries come from class pools, stand in pool-node key sets and are
// persistent objects, so this header reaches up into memory/ and persistent/.
#ifndef ENGINE_QELGLOBDICTIONARY_H
#define ENGINE_QELGLOBDICTIONARY_H

#include "containers/QelBTreeKeySet.h"
#include "memory/QelClassPool.h"
#include "containers/QelImmStr.h"
#include "containers/QelImmStrCollKeyOps.h"
#include "containers/QelImmStrIndex.h"
#include "persistent/QelPersistentStore.h"
#include "memory/QelPoolPtrKeySet.h"

// The partition of global kind P; its class-wide current names P's live
// dictionary.
template <class P>
class QelGlobPartFor;

template <class P>
class QelGlobDictionary : public QelImmStr::Dictionary {
 public:
  class Entry;

  // Orders keys by length, then by their bytes as unsigned.
  typedef QelImmStrCollKeyOps<Entry> CollKeyOps;

  // An empty dictionary registered in *slot (the partition passes the
  // address of QelGlobPartFor<P>::current).
  QelGlobDictionary(QelImmStr::Dictionary** slot, int fTrackUsage)
      : Dictionary(slot, fTrackUsage), iv_collOfEntries(), iv_cursorForEntries(iv_collOfEntries) {}
  // Deletes every entry left.
  ~QelGlobDictionary() override { cleanupEntries(); }

  using Dictionary::acquireHandle;
  // The entry of key's text with usage + 1, created with usage 1 (and queued
  // for saving) when absent.
  QelImmStr::Handle* acquireHandle(const QelImmStr::String& key) override;
  // The entry of the text or null (null text: null); usage unchanged.
  QelImmStr::Handle* locateHandle(const char* text) override {
    return text != nullptr ? locateHandle(QelImmStr::String(text)) : nullptr;
  }
  QelImmStr::Handle* locateHandle(const QelImmStr::String& key) override {
    return iv_index.find(key, QelImmStrIndex::hashOf(key));
  }
  // The entry the entry store restored for a saved persistent handle, or null.
  QelImmStr::Handle* locateHandle(QelImmStr::PersistentHandle persistentHandle) const override {
    QelPersistentStore<Entry>* pStore = QelPersistentStore<Entry>::current;
    return pStore != nullptr ? pStore->locateObject(persistentHandle) : nullptr;
  }
  // As locateHandle(PersistentHandle), adding 1 to the usage of an entry found.
  QelImmStr::Handle* acquireHandle(QelImmStr::PersistentHandle persistentHandle) override {
    QelImmStr::Handle* pHandle = locateHandle(persistentHandle);
    QelImmStr::incUsage(pHandle);
    return pHandle;
  }
  // The storage address of the entry's saved form; 0 until first saved.
  QelImmStr::PersistentHandle getPersistentHandle(QelImmStr::Handle* handle) const override;
  // Removes and deletes the entry of handle's text when it is handle itself;
  // nothing otherwise.
  void destroyHandle(QelImmStr::Handle* handle) override;

  // Removes and deletes every entry.
  void cleanupEntries();

  // Number of entries.
  unsigned numberOfEntries() const { return iv_collOfEntries.numberOfElements(); }

  // The collection of entries, nodes from P's pools: counts 64 / 32, orders
  // 128 / 64 (public for the size-class tables of the static set-up).
  typedef QelGlobPoolPtrKeySet<CollKeyOps, P, 64, 32, 128, 64> EntryColl;

 private:

  EntryColl iv_collOfEntries;
  // Left on the entry found or at the insertion position by every search.
  typename QelBTreeKeySet<CollKeyOps>::Cursor iv_cursorForEntries;
  // Every entry of the set, by its text's hash.
  QelImmStrIndex iv_index;
};

// One interned text of a global dictionary: a block of P's pool, a handle and
// a persistent object whose saved form is the text's.
template <class P>
class QelGlobDictionary<P>::Entry final
    : public QelGlobClassPool<P, typename QelGlobDictionary<P>::Entry, 512>::Element,
      public QelImmStr::Handle,
      public QelPersistentInstance<typename QelGlobDictionary<P>::Entry> {
 public:
  typedef QelImmStr::String::PersistentDescriptor PersistentDescriptor;

  // Rebuilding entries from their saved forms.
  class Factory {
   public:
    // The entry of the saved text in P's live dictionary, with one more
    // reference (the restore's own); null while P has no dictionary, and
    // for a damaged text, which the restore refuses.
    static Entry* restoreObject(const PersistentDescriptor* pDescriptor) {
      QelImmStr::Dictionary* pDictionary = QelGlobPartFor<P>::current;
      if (pDictionary == nullptr) return nullptr;
      bool fValid = false;
      const QelImmStr::String text(pDescriptor, &fValid);
      if (!fValid) {
        if (QelPersistent::Storage* pStorage = QelPersistent::CurrentStorage::current)
          pStorage->refuseRestoredRecord("TEXT");
        return nullptr;
      }
      return static_cast<Entry*>(pDictionary->acquireHandle(text));
    }
    // Drops the restore's reference once every store is restored: an entry
    // nothing refers to is destroyed here.
    static void completeRestore(Entry* pEntry) { pEntry->decUsage(); }
    // Called by the entry store for every restored entry.
    static inline void (*completeRestoreMethod)(Entry*) = &Factory::completeRestore;
  };

  // A copy of key with usage 1, queued in the entry store for saving.
  explicit Entry(const QelImmStr::String& key) : Handle(key) {}
  // Leaves the entry store and releases the saved form.
  ~Entry() override = default;

  // The dictionary registered for P.
  QelImmStr::Dictionary* getDictionary() const override { return QelGlobPartFor<P>::current; }

  using QelImmStr::Handle::decUsage;
  using QelImmStr::String::setupPersistentDescriptor;
};

template <class P>
QelImmStr::Handle* QelGlobDictionary<P>::acquireHandle(const QelImmStr::String& key) {
  const uint32_t uHash = QelImmStrIndex::hashOf(key);
  if (QelImmStr::Handle* pFound = iv_index.find(key, uHash)) {
    pFound->setUsage(pFound->getUsage() + 1);
    return pFound;
  }
  // Room in the index first: once the entry is in the set, its insert into
  // the index cannot fail.
  iv_index.reserve();
  if (iv_collOfEntries.locateElementWithKey(key, iv_cursorForEntries)) {
    Entry* pEntry = iv_cursorForEntries.element();  // not reached: the index holds every entry
    pEntry->setUsage(pEntry->getUsage() + 1);
    return pEntry;
  }
  Entry* pEntry = new Entry(key);
  try {
    iv_collOfEntries.addAt(pEntry, iv_cursorForEntries);
  } catch (...) {
    delete pEntry;
    throw;
  }
  iv_index.insert(pEntry, uHash);
  return pEntry;
}

template <class P>
QelImmStr::PersistentHandle QelGlobDictionary<P>::getPersistentHandle(QelImmStr::Handle* handle) const {
  return static_cast<Entry*>(handle)->QelPersistent::Object::getPersistentHandle();
}

template <class P>
void QelGlobDictionary<P>::destroyHandle(QelImmStr::Handle* handle) {
  const uint32_t uHash = QelImmStrIndex::hashOf(*handle);
  if (iv_index.find(*handle, uHash) != handle) return;
  if (!iv_collOfEntries.locateElementWithKey(*handle, iv_cursorForEntries)) return;
  Entry* pEntry = iv_cursorForEntries.element();
  if (pEntry != handle) return;
  iv_collOfEntries.removeAt(iv_cursorForEntries);
  iv_index.erase(pEntry, uHash);
  delete pEntry;
}

template <class P>
void QelGlobDictionary<P>::cleanupEntries() {
  iv_index.clear();
  while (iv_cursorForEntries.setToFirst()) {
    Entry* pEntry = iv_cursorForEntries.element();
    iv_collOfEntries.removeAt(iv_cursorForEntries);
    delete pEntry;
  }
}

#endif
