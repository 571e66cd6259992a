/*
 * Exercises QelImmStr against a map-backed dictionary whose counters make creation and destruction
 * of entries visible. A reference built from a text asks its dictionary for the one handle of that
 * text; copies and assignments move the handle's use count, and dropping the last use goes back
 * through the handle's dictionary to destroyHandle, which removes the entry. The tests read
 * counts, created and destroyed to follow that cycle. Each test declares its dictionary before the
 * references into it, so that the references are released while the dictionary still exists.
 */
#include "QelImmStr.h"

#include <gtest/gtest.h>
#include <string.h>

#include <map>
#include <memory>
#include <string>

namespace {

// A small dictionary over std::map: enough to show interning, counting and
// destruction through the owning dictionary.
class MapDictionary : public QelImmStr::Dictionary {
 public:
  class Entry final : public QelImmStr::Handle {
   public:
    Entry(const QelImmStr::String& key, MapDictionary* dict, uint32_t n)
        : Handle(key), number(n), dict_(dict) {}
    // This back pointer is how a handle's last release finds the dictionary that must destroy it.
    QelImmStr::Dictionary* getDictionary() const override { return dict_; }
    const uint32_t number;

   private:
    MapDictionary* dict_;
  };

  explicit MapDictionary(QelImmStr::Dictionary** slot = nullptr, int fTrack = 1)
      : Dictionary(slot, fTrack) {}
  // std::map frees only its nodes, so entries still held at the end are deleted here, whatever
  // their use count.
  ~MapDictionary() override {
    for (auto& e : entries_) delete e.second;
  }

  using Dictionary::acquireHandle;
  QelImmStr::Handle* acquireHandle(const QelImmStr::String& key) override {
    // A single lookup either finds the text or reserves its slot. The null placed in a new slot is
    // replaced just below.
    auto [it, added] = entries_.try_emplace(key.getText().c_str(), nullptr);
    if (added) {
      // A new entry already counts as one use for the caller, so only the branch for an existing
      // entry increments. Numbers start at 1, which keeps 0 free for the persistent handle of a
      // null reference.
      it->second = new Entry(key, this, static_cast<uint32_t>(++created));
    } else {
      it->second->incUsage();
    }
    return it->second;
  }
  QelImmStr::Handle* locateHandle(const char* text) override {
    return text != nullptr ? locateHandle(QelImmStr::String(text)) : nullptr;
  }
  // Locating leaves the use count alone, so the result is valid only while somebody else holds the
  // entry.
  QelImmStr::Handle* locateHandle(const QelImmStr::String& key) override {
    auto it = entries_.find(key.getText().c_str());
    return it != entries_.end() ? it->second : nullptr;
  }
  QelImmStr::Handle* locateHandle(QelImmStr::PersistentHandle ph) const override {
    for (auto& e : entries_)
      if (persistentHandleOf(e.second) == ph) return e.second;
    return nullptr;
  }
  QelImmStr::Handle* acquireHandle(QelImmStr::PersistentHandle ph) override {
    QelImmStr::Handle* h = locateHandle(ph);
    // incUsage accepts null, so an unknown number simply yields null and counts nothing.
    QelImmStr::incUsage(h);
    return h;
  }
  // Stands in for a storage address: the entry's creation number.
  QelImmStr::PersistentHandle getPersistentHandle(QelImmStr::Handle* h) const override {
    return persistentHandleOf(h);
  }
  void destroyHandle(QelImmStr::Handle* h) override {
    auto it = entries_.find(h->getText().c_str());
    // Only the very handle filed under its text is removed; a handle of another dictionary with an
    // equal text is ignored.
    if (it == entries_.end() || it->second != h) return;
    // Erasing after the delete works because the map key is its own std::string copy and the
    // iterator does not depend on the entry.
    delete it->second;
    entries_.erase(it);
    ++destroyed;
  }

  size_t size() const { return entries_.size(); }

  int created = 0;
  int destroyed = 0;

 private:
  static QelImmStr::PersistentHandle persistentHandleOf(QelImmStr::Handle* h) {
    // The handle must be a non-null Entry, as the cast is unchecked.
    return static_cast<Entry*>(h)->number;
  }
  std::map<std::string, Entry*> entries_;
};

TEST(QelImmStr, IsOnePointerWide) { static_assert(sizeof(QelImmStr) == sizeof(void*)); }

TEST(QelImmStr, NullReference) {
  QelImmStr null;
  QelImmStr alsoNull(nullptr, nullptr);
  EXPECT_TRUE(null.isNull());
  EXPECT_TRUE(alsoNull.isNull());
  EXPECT_STREQ(null.getText().c_str(), "<NULL>");
  // Compares addresses: null references share one constant text object. Its text has six
  // characters, yet the length reported for a null handle is 0.
  EXPECT_EQ(&null.getText(), &QelImmStr::cv_strNull);
  EXPECT_EQ(QelImmStr::getTextLength(null.getHandle()), 0u);
  EXPECT_EQ(null.getPersistentHandle(), 0u);
  EXPECT_TRUE(null == alsoNull);
  EXPECT_FALSE(null != alsoNull);

  // An empty text is a real interned entry with a handle. It has length 0 like null, but does not
  // compare equal to it.
  MapDictionary dict;
  QelImmStr empty("", &dict);
  ASSERT_FALSE(empty.isNull());
  EXPECT_EQ(QelImmStr::getTextLength(empty.getHandle()), 0u);
  EXPECT_STREQ(empty.getText().c_str(), "");
  EXPECT_TRUE(null != empty);
}

TEST(QelImmStr, BareHandleOperationsAcceptNull) {
  QelImmStr::Handle* none = nullptr;
  EXPECT_EQ(&QelImmStr::getText(none), &QelImmStr::cv_strNull);
  EXPECT_EQ(QelImmStr::getTextLength(none), 0u);
  EXPECT_EQ(QelImmStr::getUsage(none), 0u);
  EXPECT_EQ(QelImmStr::getDictionary(none), nullptr);
  EXPECT_EQ(QelImmStr::getPersistentHandle(none), 0u);
  // These four calls have no result to check; the test passes if they return.
  QelImmStr::setUsage(none, 5);
  QelImmStr::incUsage(none);
  QelImmStr::decUsage(none);
  QelImmStr::releaseHandle(none);
}

TEST(QelImmStr, InterningGivesOneHandlePerTextAndDictionary) {
  MapDictionary d1, d2;
  QelImmStr a("resource", &d1);
  QelImmStr b("resource", &d1);
  QelImmStr c("resource", &d2);
  QelImmStr other("resources", &d1);

  // Two references to one text in one dictionary share a handle with count 2. The same text in d2
  // gets its own handle with count 1, so equality means same handle, not same characters.
  EXPECT_EQ(a.getHandle(), b.getHandle());
  EXPECT_TRUE(a == b);
  EXPECT_EQ(QelImmStr::getUsage(a.getHandle()), 2u);
  EXPECT_EQ(QelImmStr::getTextLength(a.getHandle()), 8u);
  EXPECT_STREQ(a.getText().c_str(), "resource");
  EXPECT_EQ(QelImmStr::getDictionary(a.getHandle()), &d1);

  EXPECT_NE(a.getHandle(), c.getHandle());
  EXPECT_TRUE(a != c);
  EXPECT_EQ(QelImmStr::getUsage(c.getHandle()), 1u);
  EXPECT_TRUE(a != other);
  // "resource" was filed once for a and b, and "resources" once.
  EXPECT_EQ(d1.size(), 2u);

  // Persistent handles come from the owning dictionary.
  EXPECT_EQ(a.getPersistentHandle(), d1.getPersistentHandle(a.getHandle()));
  EXPECT_EQ(d1.locateHandle(a.getPersistentHandle()), a.getHandle());
}

TEST(QelImmStr, OrderIsIdentityOrder) {
  MapDictionary dict;
  QelImmStr a("a", &dict), b("b", &dict), a2("a", &dict), null;
  EXPECT_EQ(a <=> a2, std::strong_ordering::equal);
  EXPECT_EQ(null <=> QelImmStr(), std::strong_ordering::equal);
  // The order follows handle addresses, so which of a and b comes first is not fixed. The test
  // therefore checks that swapping the operands reverses the result and that it agrees with
  // std::less on the handles.
  auto ab = a <=> b;
  EXPECT_NE(ab, std::strong_ordering::equal);
  EXPECT_EQ(b <=> a, ab == std::strong_ordering::less ? std::strong_ordering::greater
                                                       : std::strong_ordering::less);
  EXPECT_EQ(ab == std::strong_ordering::less, std::less<QelImmStr::Handle*>{}(a.getHandle(), b.getHandle()));
}

TEST(QelImmStr, CopiesAndAssignmentsCount) {
  MapDictionary dict;
  QelImmStr a("agent", &dict);
  QelImmStr::Handle* h = a.getHandle();
  {
    QelImmStr copy(a);
    EXPECT_EQ(h->getUsage(), 2u);
    QelImmStr fromHandle(h);
    EXPECT_EQ(h->getUsage(), 3u);
  }
  EXPECT_EQ(h->getUsage(), 1u);

  // Assigning a reference to itself, or setting the handle it already holds, must not let the
  // count reach 0 on the way, as that would destroy the entry in use.
  QelImmStr& self = a;
  a = self;
  EXPECT_EQ(h->getUsage(), 1u);
  a.setHandle(h);
  EXPECT_EQ(h->getUsage(), 1u);

  QelImmStr b("role", &dict);
  // Valid only until the assignment below, which drops the last use of "role" and deletes its
  // entry.
  QelImmStr::Handle* hb = b.getHandle();
  b = a;
  EXPECT_EQ(h->getUsage(), 2u);
  EXPECT_EQ(dict.locateHandle("role"), nullptr) << "last reference of role dropped";
  EXPECT_EQ(dict.destroyed, 1);
  (void)hb;

  b.setToNull();
  EXPECT_TRUE(b.isNull());
  EXPECT_EQ(h->getUsage(), 1u);
}

TEST(QelImmStr, LastReleaseDestroysThroughOwningDictionary) {
  MapDictionary dict;
  {
    QelImmStr a("class", &dict);
    EXPECT_EQ(dict.size(), 1u);
  }
  EXPECT_EQ(dict.size(), 0u);
  EXPECT_EQ(dict.destroyed, 1);

  QelImmStr again("class", &dict);
  EXPECT_EQ(again.getHandle()->getUsage(), 1u);
  // The second "class" is a new entry, not the first one revived, so created reaches 2.
  EXPECT_EQ(dict.created, 2);

  // Bare-handle holders count explicitly; setUsage(0) destroys nothing.
  QelImmStr::Handle* h = dict.acquireHandle("bare");
  EXPECT_EQ(QelImmStr::getUsage(h), 1u);
  QelImmStr::incUsage(h);
  QelImmStr::setUsage(h, 0);
  EXPECT_EQ(dict.locateHandle("bare"), h);
  // Setting 2 and decrementing once leaves 1, so the entry stays; releaseHandle then drops the
  // last use and the dictionary removes it.
  QelImmStr::setUsage(h, 2);
  QelImmStr::decUsage(h);
  EXPECT_EQ(dict.locateHandle("bare"), h);
  QelImmStr::releaseHandle(h);
  EXPECT_EQ(dict.locateHandle("bare"), nullptr);

  // A persistent handle turned back into a counted one.
  QelImmStr kept("kept", &dict);
  QelImmStr::Handle* k = dict.acquireHandle(kept.getPersistentHandle());
  EXPECT_EQ(k, kept.getHandle());
  // One use belongs to kept and one to k. Releasing k leaves the entry to kept.
  EXPECT_EQ(k->getUsage(), 2u);
  QelImmStr::releaseHandle(k);
}

TEST(QelImmStr, SetTextMayNameTheHeldText) {
  MapDictionary dict;
  QelImmStr a("only", &dict);
  QelImmStr::Handle* h = a.getHandle();
  // The held handle's own text: the handle must survive its re-acquisition.
  a.setText(a.getText().c_str(), &dict);
  EXPECT_EQ(a.getHandle(), h);
  EXPECT_EQ(h->getUsage(), 1u);
  EXPECT_EQ(dict.destroyed, 0);
  EXPECT_EQ(dict.created, 1);

  // A text inside the held text (a suffix of it).
  a.setText(a.getText().c_str() + 2, &dict);
  // The argument pointed into "only", whose entry this call destroys, so "ly" has to be acquired
  // before the old handle is released.
  EXPECT_STREQ(a.getText().c_str(), "ly");
  EXPECT_EQ(dict.locateHandle("only"), nullptr);
  EXPECT_EQ(dict.destroyed, 1);

  QelImmStr other("other", &dict);
  a.setText("other", &dict);
  EXPECT_TRUE(a == other);
  EXPECT_EQ(other.getHandle()->getUsage(), 2u);

  // A null text needs no dictionary; it releases the held handle, and the count of "other" falls
  // from 2 to 1.
  a.setText(nullptr, nullptr);
  EXPECT_TRUE(a.isNull());
  EXPECT_EQ(other.getHandle()->getUsage(), 1u);
}

TEST(QelImmStrDictionary, RegistrationSlotAndTrackingFlag) {
  QelImmStr::Dictionary* slot = nullptr;
  {
    MapDictionary dict(&slot, 0);
    // The constructor publishes the dictionary through the slot and the destructor resets the slot
    // to null.
    EXPECT_EQ(slot, &dict);
    EXPECT_FALSE(dict.isTrackingUsage());
    // Any nonzero value turns tracking on.
    dict.enableUsageTracking(7);
    EXPECT_TRUE(dict.isTrackingUsage());
    dict.enableUsageTracking(0);
    EXPECT_FALSE(dict.isTrackingUsage());
  }
  EXPECT_EQ(slot, nullptr);

  MapDictionary unregistered;
  EXPECT_TRUE(unregistered.isTrackingUsage());
  // The cast selects the inherited const char* overload, which returns null for a null text
  // without creating an entry.
  EXPECT_EQ(unregistered.acquireHandle(static_cast<const char*>(nullptr)), nullptr);
  EXPECT_EQ(unregistered.size(), 0u);
}

TEST(QelImmStrString, KeyCopiesTextAndLength) {
  char buf[] = "variable";
  QelImmStr::String key(buf);
  // Changing the buffer afterwards shows that the key holds its own characters.
  buf[0] = 'X';
  EXPECT_STREQ(key.getText().c_str(), "variable");
  EXPECT_EQ(key.getTextLength(), 8u);
  QelImmStr::String copy(key);
  EXPECT_STREQ(copy.getText().c_str(), "variable");
  EXPECT_EQ(copy.getTextLength(), 8u);
  EXPECT_EQ(QelImmStr::String(nullptr).getTextLength(), 0u);
}

}  // namespace
