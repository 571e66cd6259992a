// QelThrdDictionary<P>: the dictionary of interned texts of the request
// partition P (the partition's own dictionary, and the string table of a
// data-vector out message). Its entries are transient: they have no
// persistent handle, and the persistent-handle operations give nothing.
//
// Entries are kept in a pointer key set ordered by length first and by
// unsigned bytes second; entry blocks come from P's pool of blocks of the
// entry's size. An acquire searches once and inserts at the position the
// search left. The member cursor makes acquire and destroy non-reentrant: a
// key comparison never calls back into the dictionary.
//
// The dictionary owns its entries: destroying it deletes those left, whatever
// their usage; it must be destroyed while P's request allocator is installed.
//
// Layering: dictionary entries come from class pools and stand in pool-node
// key sets, so this header reaches up into memory/.
#pragma once

#include "containers/QelBTreeKeySet.h"
#include "memory/QelClassPool.h"
#include "containers/QelImmStr.h"
#include "containers/QelImmStrCollKeyOps.h"
#include "memory/QelPoolPtrKeySet.h"

template <class P>
class QelThrdDictionary : public QelImmStr::Dictionary {
 public:
  class Entry;

  // Orders keys by length, then by their bytes as unsigned.
  typedef QelImmStrCollKeyOps<Entry> CollKeyOps;

  // An empty dictionary, not registered anywhere.
  explicit QelThrdDictionary(int fTrackUsage)
      : Dictionary(nullptr, fTrackUsage), iv_collOfEntries(), iv_cursorForEntries(iv_collOfEntries) {}
  // Deletes every entry left.
  ~QelThrdDictionary() override { cleanupEntries(); }

  using Dictionary::acquireHandle;
  // The entry of key's text with usage + 1, created with usage 1 when absent.
  QelImmStr::Handle* acquireHandle(const QelImmStr::String& key) override;
  // The entry of the text or null (null text: null); usage unchanged.
  QelImmStr::Handle* locateHandle(const char* text) override {
    return text != nullptr ? locateHandle(QelImmStr::String(text)) : nullptr;
  }
  QelImmStr::Handle* locateHandle(const QelImmStr::String& key) override {
    return iv_collOfEntries.locateElementWithKey(key, iv_cursorForEntries) ? iv_cursorForEntries.element()
                                                                            : nullptr;
  }
  // Transient entries have no persistent handle: always null (0).
  QelImmStr::Handle* locateHandle(QelImmStr::PersistentHandle) const override { return nullptr; }
  QelImmStr::Handle* acquireHandle(QelImmStr::PersistentHandle) override { return nullptr; }
  QelImmStr::PersistentHandle getPersistentHandle(QelImmStr::Handle*) const override { return 0; }
  // Removes and deletes the entry of handle's text when it is handle itself;
  // nothing otherwise.
  void destroyHandle(QelImmStr::Handle* handle) override;

  // Removes and deletes every entry.
  void cleanupEntries();

  // Number of entries.
  unsigned numberOfEntries() const { return iv_collOfEntries.numberOfElements(); }

  // The collection of entries, nodes from P's pools: counts 64 / 32, orders
  // 128 / 64 (public for the size-class tables of the static set-up).
  typedef QelThrdPoolPtrKeySet<CollKeyOps, P, 64, 32, 128, 64> EntryColl;

 private:

  EntryColl iv_collOfEntries;
  // Left on the entry found or at the insertion position by every search.
  typename QelBTreeKeySet<CollKeyOps>::Cursor iv_cursorForEntries;
};

// One interned text of a request dictionary, in a block of P's pool.
template <class P>
class QelThrdDictionary<P>::Entry final : public QelThrdClassPool<P, typename QelThrdDictionary<P>::Entry, 512>::Element,
                                          public QelImmStr::Handle {
 public:
  // A copy of key with usage 1, owned by pDictionary.
  Entry(const QelImmStr::String& key, QelThrdDictionary* pDictionary)
      : Handle(key), iv_pDictionary(pDictionary) {}
  ~Entry() = default;

  QelImmStr::Dictionary* getDictionary() const override { return iv_pDictionary; }

 private:
  QelThrdDictionary* iv_pDictionary;
};

template <class P>
QelImmStr::Handle* QelThrdDictionary<P>::acquireHandle(const QelImmStr::String& key) {
  if (iv_collOfEntries.locateElementWithKey(key, iv_cursorForEntries)) {
    Entry* pEntry = iv_cursorForEntries.element();
    pEntry->setUsage(pEntry->getUsage() + 1);
    return pEntry;
  }
  Entry* pEntry = new Entry(key, this);
  try {
    iv_collOfEntries.addAt(pEntry, iv_cursorForEntries);
  } catch (...) {
    delete pEntry;
    throw;
  }
  return pEntry;
}

template <class P>
void QelThrdDictionary<P>::destroyHandle(QelImmStr::Handle* handle) {
  if (!iv_collOfEntries.locateElementWithKey(*handle, iv_cursorForEntries)) return;
  Entry* pEntry = iv_cursorForEntries.element();
  if (pEntry != handle) return;
  iv_collOfEntries.removeAt(iv_cursorForEntries);
  delete pEntry;
}

template <class P>
void QelThrdDictionary<P>::cleanupEntries() {
  while (iv_cursorForEntries.setToFirst()) {
    Entry* pEntry = iv_cursorForEntries.element();
    iv_collOfEntries.removeAt(iv_cursorForEntries);
    delete pEntry;
  }
}
