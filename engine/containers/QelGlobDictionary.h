// QelGlobDictionary<P>: the dictionary of interned texts of global partition
// P. Its entries are persistent objects: each text is saved once in the
// engine's persistent storage, references to it are saved as its persistent
// handle, and a restore brings the entries back before the objects that refer
// to them.
//
// Entries are kept in a hash index by their texts (QelImmStrIndex): an
// acquire or a destroy is one lookup. Entry blocks come from P's pool of
// blocks of the entry's size. An entry stores no dictionary pointer: its
// dictionary is the one registered in QelGlobPartFor<P>::current (one live
// global dictionary per partition kind).
//
// An owner may keep texts outside the entries until they are needed (the
// structure's bind-history lines): a lookup or acquire of a text the index
// lacks first asks it (onMiss), and it makes its texts entries then, each
// issued the number it was given when it came and queued for saving among
// the entries in that order (acquireIssued); so it does before the entries
// are counted or deleted. It may also leave one step of work (lines not yet
// looked up) to be done before the next destroy, count, cleanup or miss:
// beforeUse runs it, once. No caller ever sees the dictionary without
// those texts.
//
// The dictionary owns its entries: destroying it deletes those left, whatever
// their usage, in the order of their texts (length first, unsigned bytes
// second), and clears its registration slot; it must be destroyed while
// P's allocator exists. The store of the entries
// (QelPersistentStore<QelGlobDictionary<P>::Entry>) is registered with the
// storage by whoever instantiates P.
//
// Layering: entries come from class pools, stand in pool-node key sets and are
// persistent objects, so this header reaches up into memory/ and persistent/.
#pragma once

#include <algorithm>
#include <new>
#include <vector>

#include "containers/QelBTreeKeySet.h"
#include "memory/QelClassPool.h"
#include "containers/QelImmStr.h"
#include "containers/QelImmStrCollKeyOps.h"
#include "containers/QelImmStrIndex.h"
#include "containers/QelImmStrTexts.h"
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
      : Dictionary(slot, fTrackUsage) {}
  // Deletes every entry left.
  ~QelGlobDictionary() override { cleanupEntries(); }

  // The work left to be done before the next destroy, count, cleanup or
  // miss (see above), and its argument; null for none.
  static inline void (*cv_pfnBeforeUse)(void* pCtx) = nullptr;
  static inline void* cv_pBeforeUseCtx = nullptr;
  // Runs the work left, if any, once.
  static void beforeUse() {
    if (void (*pfn)(void*) = cv_pfnBeforeUse) {
      cv_pfnBeforeUse = nullptr;
      pfn(cv_pBeforeUseCtx);
    }
  }
  // Asked when the index lacks the n bytes at text (hash their hashOf):
  // true when the owner made them an entry meanwhile. A null text asks the
  // owner to make all its texts entries. Null for none.
  static inline bool (*cv_pfnOnMiss)(void* pCtx, const char* text, size_t n, uint32_t uHash) = nullptr;
  static inline void* cv_pOnMissCtx = nullptr;

  using Dictionary::acquireHandle;
  // The entry of key's text with usage + 1, created with usage 1 (and queued
  // for saving) when absent.
  QelImmStr::Handle* acquireHandle(const QelImmStr::String& key) override;
  // The entry of the text or null (null text: null); usage unchanged.
  // The text is looked up where it is, not copied into a key.
  QelImmStr::Handle* locateHandle(const char* text) override {
    if (text == nullptr) return nullptr;
    const unsigned int n = static_cast<unsigned int>(strlen(text));
    return locate(text, n, QelImmStrIndex::hashOf(text, n));
  }
  QelImmStr::Handle* locateHandle(const QelImmStr::String& key) override {
    return locate(static_cast<const char*>(key.getText()), key.getTextLength(), QelImmStrIndex::hashOf(key));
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
  // Starts reading the index slot where handle's removal begins.
  void prefetchRemoval(QelImmStr::Handle* handle) const override {
    iv_index.prefetch(static_cast<const Entry*>(handle)->getHash());
  }
  // Starts reading the index slot where the text's lookup begins.
  void prefetchLookup(const char* text, size_t n) const override {
    iv_index.prefetch(QelImmStrIndex::hashOf(text, n));
  }
  // As acquireHandle, for the n bytes at text (no NUL among them) whose
  // QelImmStrIndex::hashOf the caller has.
  QelImmStr::Handle* acquireHashed(const char* text, size_t n, uint32_t uHash) { return acquire(text, n, uHash); }
  // The entry of the n bytes at text (uHash their hashOf), or null; asks no
  // owner (onMiss), changes nothing.
  QelImmStr::Handle* findHashed(const char* text, size_t n, uint32_t uHash) const { return iv_index.find(text, n, uHash); }
  // A new entry of the n bytes at text, which the index lacks (uHash their
  // hashOf), with usage 1 and the issue number of issue; it is queued for
  // saving before the entries queued with higher numbers.
  QelImmStr::Handle* acquireIssued(const char* text, size_t n, uint32_t uHash, const QelIssueNumber& issue);
  // Starts reading the index slot where the lookup of a text of that hash
  // begins.
  void prefetchHashed(uint32_t uHash) const { iv_index.prefetch(uHash); }
  // Reads the index slots where the lookups of texts of the n hashes begin,
  // all at once (see QelImmStrIndex::touch).
  void touchHashed(const uint32_t* pHashes, size_t n) const { iv_index.touch(pHashes, n); }

  // Removes and deletes every entry.
  void cleanupEntries();

  // Number of entries.
  unsigned numberOfEntries() const {
    makeKeptTexts();
    return static_cast<unsigned>(iv_index.size());
  }

  // A key set of entries with nodes from P's pools: counts 64 / 32, orders
  // 128 / 64 (its size classes stay in the static set-up's tables).
  typedef QelGlobPoolPtrKeySet<CollKeyOps, P, 64, 32, 128, 64> EntryColl;

 private:
  QelImmStr::Handle* acquireText(const char* text) override;
  // The entry of the n bytes at text (hash their hashOf), or null.
  QelImmStr::Handle* locate(const char* text, size_t n, uint32_t uHash) {
    QelImmStr::Handle* pFound = iv_index.find(text, n, uHash);
    if (pFound == nullptr) {
      beforeUse();
      if (cv_pfnOnMiss != nullptr && cv_pfnOnMiss(cv_pOnMissCtx, text, n, uHash)) pFound = iv_index.find(text, n, uHash);
    }
    return pFound;
  }
  // Before a count or a cleanup: the owner's texts are entries.
  static void makeKeptTexts() {
    beforeUse();
    if (cv_pfnOnMiss != nullptr) cv_pfnOnMiss(cv_pOnMissCtx, nullptr, 0, 0);
  }
  // The entry of the n bytes at text (hash their hashOf) with usage + 1,
  // made from text when absent.
  QelImmStr::Handle* acquire(const char* text, size_t n, uint32_t uHash);

  // Every entry, by its text's hash.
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

  // A copy of the n bytes at text (no NUL among them) with usage 1, queued
  // in the entry store for saving; uHash is the text's
  // QelImmStrIndex::hashOf. The copy is a string of P's text store.
  Entry(const char* text, unsigned int n, uint32_t uHash)
      : Handle(texts().make(text, n), n, IString::Borrow{}), iv_uHash(uHash) {}
  // Gives the text back, leaves the entry store and releases the saved form.
  ~Entry() override { texts().release(getTextString(), getTextLength()); }

  // The dictionary registered for P.
  QelImmStr::Dictionary* getDictionary() const override { return QelGlobPartFor<P>::current; }
  // The hash of the text, kept so that a removal need not read the text.
  uint32_t getHash() const { return iv_uHash; }
  // Takes the issue number of issue (see acquireIssued).
  void reissueAs(const QelIssueNumber& issue) { takeIssueNumberOf(issue); }

  // The strings of the texts of P's entries, whichever dictionary holds
  // them; never destroyed, so that entries may go at any time.
  static QelImmStrTexts& texts() {
    static QelImmStrTexts* const s_pTexts = new QelImmStrTexts;
    return *s_pTexts;
  }

  using QelImmStr::Handle::decUsage;
  using QelImmStr::String::setupPersistentDescriptor;

 private:
  // The string that the text's IString borrows: the block in front of its
  // text.
  qel_varstring* getTextString() const {
    const char* szText = getText();
    return reinterpret_cast<qel_varstring*>(const_cast<char*>(szText) - QEL_VS_HDR);
  }

  uint32_t iv_uHash;  // in the saved-object base's tail padding: no larger block
};

template <class P>
QelImmStr::Handle* QelGlobDictionary<P>::acquire(const char* text, size_t n, uint32_t uHash) {
  if (QelImmStr::Handle* pFound = locate(text, n, uHash)) {
    pFound->setUsage(pFound->getUsage() + 1);
    return pFound;
  }
  // Room in the index first: once the entry is made, its insert cannot fail.
  iv_index.reserve();
  Entry* pEntry = new Entry(text, static_cast<unsigned int>(n), uHash);
  iv_index.insert(pEntry, uHash);
  return pEntry;
}

template <class P>
QelImmStr::Handle* QelGlobDictionary<P>::acquireIssued(const char* text, size_t n, uint32_t uHash,
                                                     const QelIssueNumber& issue) {
  iv_index.reserve();
  Entry* pEntry = new Entry(text, static_cast<unsigned int>(n), uHash);
  pEntry->reissueAs(issue);
  iv_index.insert(pEntry, uHash);
  // New entries are queued in the order of their numbers: this one goes
  // before those issued after it.
  QelPersistent::Object* pObject = pEntry;
  QelPersistent::Object* pFirstAfter = nullptr;
  for (QelPersistent::Object* p = pObject->getListPrevElement(); p != nullptr; p = p->getListPrevElement()) {
    if (static_cast<Entry*>(p)->keyIssue() < pEntry->keyIssue()) break;
    pFirstAfter = p;
  }
  if (pFirstAfter != nullptr) pFirstAfter->addBefore(pObject);
  return pEntry;
}

template <class P>
QelImmStr::Handle* QelGlobDictionary<P>::acquireHandle(const QelImmStr::String& key) {
  const char* text = static_cast<const char*>(key.getText());
  return acquire(text, key.getTextLength(), QelImmStrIndex::hashOf(key));
}

template <class P>
QelImmStr::Handle* QelGlobDictionary<P>::acquireText(const char* text) {
  const size_t n = strlen(text);
  return acquire(text, n, QelImmStrIndex::hashOf(text, n));
}

template <class P>
QelImmStr::PersistentHandle QelGlobDictionary<P>::getPersistentHandle(QelImmStr::Handle* handle) const {
  return static_cast<Entry*>(handle)->QelPersistent::Object::getPersistentHandle();
}

template <class P>
void QelGlobDictionary<P>::destroyHandle(QelImmStr::Handle* handle) {
  // The index holds one entry a text, found by its identity: the entry of
  // handle's text is handle exactly when handle is in the index.
  if (cv_pfnBeforeUse != nullptr) {
    // The work left may take the handle that lost its last use: then it
    // stays, as it would had that work been done first. A destroy comes
    // from a release, where nothing may throw: work that fails is dropped.
    try {
      beforeUse();
    } catch (...) {
    }
    if (handle->getUsage() != 0) return;
  }
  Entry* pEntry = static_cast<Entry*>(handle);
  if (!iv_index.erase(handle, pEntry->getHash())) return;
  delete pEntry;
}

template <class P>
void QelGlobDictionary<P>::cleanupEntries() {
  try {
    makeKeptTexts();
  } catch (...) {
  }
  if (iv_index.size() == 0) return;
  std::vector<Entry*> entries;
  try {
    entries.reserve(iv_index.size());
  } catch (const std::bad_alloc&) {
    // No room to sort: one at a time, each the least of those left.
    while (iv_index.size() != 0) {
      QelImmStr::Handle* pLeast = nullptr;
      iv_index.forEach([&](QelImmStr::Handle* h) {
        if (pLeast == nullptr || CollKeyOps::compare(*h, static_cast<Entry*>(pLeast)) < 0) pLeast = h;
      });
      iv_index.erase(pLeast, QelImmStrIndex::hashOf(*pLeast));
      delete static_cast<Entry*>(pLeast);
    }
    iv_index.clear();
    return;
  }
  iv_index.forEach([&](QelImmStr::Handle* h) { entries.push_back(static_cast<Entry*>(h)); });
  iv_index.clear();
  std::sort(entries.begin(), entries.end(),
            [](Entry* a, Entry* b) { return CollKeyOps::compare(*a, b) < 0; });
  for (Entry* pEntry : entries) delete pEntry;
}
