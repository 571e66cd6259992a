// QelImmStr: a reference to an interned text.
//
// Each distinct text exists once per dictionary as a Handle carrying the
// text, its length, a usage count and the issue number it got when it was
// made. A QelImmStr is one pointer wide, holds one counted reference to its
// handle and compares by handle identity, never by text: equal when the
// handles are the same, ordered by their issue numbers (never by address, so
// collections keyed by handles walk in the same order whatever the heap). When the last counted reference goes, the dictionary that owns the
// handle destroys it. Null references are ordinary values: their text is
// cv_strNull ("<NULL>") and their length 0.
//
// Handles are created and destroyed only by their dictionary; a new handle
// has usage 1. Single-threaded: counts are plain integers, no locks.
//
// Layering: interned strings are objects of the persistent storage (their
// saved form lives in its text sections), so this header reaches up into
// persistent/; the storage itself uses only the containers below it.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <compare>
#include <functional>

#include "base/IBoolean.h"
#include "base/IString.h"
#include "containers/QelKeySetCompare.h"
#include "persistent/QelPersistentDescriptorSection.h"
#include "persistent/QelPersistentStorage.h"
#include "persistent/QelPersistentStorageAllocator.h"

class QelImmStr {
 public:
  class String;
  class Handle;
  class Dictionary;
  // A saved reference to a handle: the storage address of its saved form; 0
  // is none.
  typedef QelPersistent::Handle PersistentHandle;

  // The null reference.
  QelImmStr() : iv_pHandle(nullptr) {}
  // Holds the handle that dict->acquireHandle gives for text; a null text
  // gives the null reference and dict may then be null.
  QelImmStr(const char* text, Dictionary* dict);
  // Holds handle, counting one reference when it is not null.
  QelImmStr(Handle* handle) : iv_pHandle(handle) { incUsage(handle); }
  QelImmStr(const QelImmStr& other) : iv_pHandle(other.iv_pHandle) { incUsage(iv_pHandle); }
  // Drops the held reference.
  ~QelImmStr() { decUsage(iv_pHandle); }

  QelImmStr& operator=(const QelImmStr& other) {
    setHandle(other.iv_pHandle);
    return *this;
  }
  // Holds handle instead of the held one; the same handle changes nothing.
  void setHandle(Handle* handle);
  void setToNull() { setHandle(nullptr); }
  // Holds the handle of text in dict (null text: the null reference). The
  // new handle is acquired before the old one is released, so text may be
  // the held handle's own text.
  void setText(const char* text, Dictionary* dict);

  // The text; cv_strNull for the null reference.
  const IString& getText() const { return getText(iv_pHandle); }
  // A reference into this object, so collections can key by it.
  Handle* const& getHandle() const { return iv_pHandle; }
  bool isNull() const { return iv_pHandle == nullptr; }
  // 0 for the null reference, else the owning dictionary's persistent handle
  // of the held handle.
  PersistentHandle getPersistentHandle() const { return getPersistentHandle(iv_pHandle); }

  // Identity of the held handles; two null references are equal. The order
  // is that of the handles' issue numbers, the null reference first, only for
  // keeping references in sets.
  friend bool operator==(const QelImmStr& a, const QelImmStr& b) {
    return a.iv_pHandle == b.iv_pHandle;
  }
  friend std::strong_ordering operator<=>(const QelImmStr& a, const QelImmStr& b);

  // Operations on bare handles; each accepts a null handle. The small ones
  // are inline: they run on every reference taken, dropped or compared.
  static inline const IString& getText(Handle* handle);
  static inline unsigned int getTextLength(Handle* handle);
  static inline unsigned int getUsage(Handle* handle);
  static inline void setUsage(Handle* handle, unsigned int usage);
  static inline void incUsage(Handle* handle);
  // Lowers the count; at 0 the owning dictionary destroys the handle.
  static inline void decUsage(Handle* handle);
  static void releaseHandle(Handle* handle) { decUsage(handle); }
  static Dictionary* getDictionary(Handle* handle);
  static PersistentHandle getPersistentHandle(Handle* handle);

  // The text of every null reference.
  static const IString cv_strNull;

 private:
  Handle* iv_pHandle;
};

// The text of a name and the key by which dictionaries order their entries:
// length first, bytes second. The length is cached so that most comparisons
// end at one integer comparison. Interned texts contain no NUL byte.
class QelImmStr::String {
 public:
  class PersistentDescriptor;

  // A copy of text (null: the empty text); the length is text's length.
  explicit String(const char* text);
  // A copy of the n bytes at text, which hold no NUL.
  String(const char* text, unsigned int n);
  // Borrows pText, a string of n bytes of text that its maker keeps while
  // this key lives (see IString::Borrow).
  String(qel_varstring* pText, unsigned int n, IString::Borrow borrow);
  String(const String& other);
  // The text rebuilt from its saved form in a loaded image, each block brought
  // into local form first. The length is the saved one, bounded by the text
  // actually rebuilt (a damaged chain may end early). A section with more
  // blocks or characters than the length needs, or whose chain meets a
  // block twice, gives the empty text and *pfValid false (when given): a
  // text longer than its key's length would be another key's text.
  explicit String(const PersistentDescriptor* desc, bool* pfValid = nullptr);
  String& operator=(const String&) = delete;

  const IString& getText() const { return iv_strText; }
  const unsigned int& getTextLength() const { return iv_uTextLength; }
  // Writes the length and the text into desc, reusing its blocks in order.
  void setupPersistentDescriptor(PersistentDescriptor* desc) const;

 private:
  IString iv_strText;
  unsigned int iv_uTextLength;
};

// The saved form of a text: a 12-byte block of the storage region of this
// type, the length followed by a text section. Each 20-byte block of the
// section holds up to 15 characters and a NUL, so a text of n bytes takes
// ceil(n / 15) blocks (none when empty) and the section counts n + blocks
// elements.
class QelImmStr::String::PersistentDescriptor
    : public QelPersistentStorageRegion<QelImmStr::String::PersistentDescriptor>::Element {
 public:
  // An empty saved form: length 0, no blocks.
  PersistentDescriptor() : uTextLength(0) {}
  // The text section releases its blocks.
  ~PersistentDescriptor() = default;
  PersistentDescriptor(const PersistentDescriptor&) = delete;
  PersistentDescriptor& operator=(const PersistentDescriptor&) = delete;

  uint32_t uTextLength;
  QelPersistentDescriptorTextSection<16> textSection;
};

// One interned text of a dictionary: the key, a usage count and an issue
// number (the order of the collections keyed by handles). The text never
// changes after creation. The destructor is not virtual: only the owning
// dictionary destroys a handle, through its concrete entry type.
class QelImmStr::Handle : public QelIssuedKey, public QelImmStr::String {
 public:
  // A copy of key with usage 1.
  explicit Handle(const String& key) : String(key), iv_uUsage(1) {}
  // A copy of the n bytes at text with usage 1.
  Handle(const char* text, unsigned int n) : String(text, n), iv_uUsage(1) {}
  // Borrows pText (see String) with usage 1.
  Handle(qel_varstring* pText, unsigned int n, IString::Borrow borrow) : String(pText, n, borrow), iv_uUsage(1) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  // The dictionary that owns this handle.
  virtual Dictionary* getDictionary() const = 0;

  unsigned int getUsage() const { return iv_uUsage; }
  // Sets the count and nothing else (0 does not destroy the handle).
  void setUsage(unsigned int usage) { iv_uUsage = usage; }
  void incUsage() { ++iv_uUsage; }
  // Lowers the count; when it reaches 0 the owning dictionary destroys this
  // handle, which must not be used afterwards.
  inline void decUsage();

 protected:
  ~Handle() = default;

 private:
  unsigned int iv_uUsage;
};

inline std::strong_ordering operator<=>(const QelImmStr& a, const QelImmStr& b) {
  return qelCompareKeys(a.iv_pHandle, b.iv_pHandle) <=> 0;
}

// Abstract base of every dictionary of interned texts. A dictionary owns its
// handles. The registration slot, when given, holds the dictionary's address
// while it lives. The usage-tracking flag tells holders of bare handles
// whether to count their references; it changes nothing in the dictionary.
class QelImmStr::Dictionary {
 public:
  // Registers this dictionary in *slot when slot is not null.
  Dictionary(Dictionary** slot, int fTrackUsage);
  Dictionary(const Dictionary&) = delete;
  Dictionary& operator=(const Dictionary&) = delete;
  // Stores null in the registration slot when there is one.
  virtual ~Dictionary();

  // The handle of key's text, created when absent; its usage is one higher
  // than before (1 for a new handle).
  virtual Handle* acquireHandle(const String& key) = 0;
  // The handle of text or null (null text: null); usage unchanged.
  virtual Handle* locateHandle(const char* text) = 0;
  virtual Handle* locateHandle(const String& key) = 0;
  // The live handle a persistent handle designates, or null; usage unchanged.
  virtual Handle* locateHandle(PersistentHandle persistentHandle) const = 0;
  // As locateHandle(PersistentHandle), adding 1 to the usage of a handle
  // found.
  virtual Handle* acquireHandle(PersistentHandle persistentHandle) = 0;
  // The persistent handle of one of this dictionary's handles (0 where the
  // dictionary keeps nothing in persistent storage or has not saved it yet).
  virtual PersistentHandle getPersistentHandle(Handle* handle) const = 0;
  // Removes handle from the dictionary and deletes it.
  virtual void destroyHandle(Handle* handle) = 0;
  // A hint that handle, one of this dictionary's, may be destroyed soon:
  // the dictionary may start reading what the removal reads. Changes
  // nothing; by default does nothing.
  virtual void prefetchRemoval(Handle* handle) const { (void)handle; }
  // A hint that the n bytes at text will soon be acquired: the dictionary
  // may start reading where that lookup begins. Changes nothing; by
  // default does nothing.
  virtual void prefetchLookup(const char* text, size_t n) const {
    (void)text;
    (void)n;
  }

  // The handle of text, created when absent, with usage + 1; a null text
  // gives the null handle and creates nothing.
  Handle* acquireHandle(const char* text) { return text != nullptr ? acquireText(text) : nullptr; }

  IBoolean isTrackingUsage() const { return iv_fTrackUsage; }
  // Any non-zero value switches tracking on.
  void enableUsageTracking(int fTrackUsage) { iv_fTrackUsage = fTrackUsage != 0; }

 private:
  // acquireHandle of a text that is not null; by default through a key
  // copied from it.
  virtual Handle* acquireText(const char* text);

  Dictionary** iv_ppDictionary;  // registration slot or null
  IBoolean iv_fTrackUsage;
};

inline void QelImmStr::Handle::decUsage() {
  if (--iv_uUsage == 0) getDictionary()->destroyHandle(this);
}

inline const IString& QelImmStr::getText(Handle* handle) { return handle != nullptr ? handle->getText() : cv_strNull; }

inline unsigned int QelImmStr::getTextLength(Handle* handle) { return handle != nullptr ? handle->getTextLength() : 0; }

inline unsigned int QelImmStr::getUsage(Handle* handle) { return handle != nullptr ? handle->getUsage() : 0; }

inline void QelImmStr::setUsage(Handle* handle, unsigned int usage) {
  if (handle != nullptr) handle->setUsage(usage);
}

inline void QelImmStr::incUsage(Handle* handle) {
  if (handle != nullptr) handle->incUsage();
}

inline void QelImmStr::decUsage(Handle* handle) {
  if (handle != nullptr) handle->decUsage();
}
