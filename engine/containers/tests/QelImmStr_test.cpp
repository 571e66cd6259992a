/*
 * Checks interned strings from two sides: the counted handles a dictionary hands out, and the
 * persistent form in which a key text is saved. In the first part a reference acquires its handle
 * from a MapDictionary, copies raise the usage count, and the last release goes back to that
 * dictionary's destroyHandle. In the second part a text is cut into a chain of blocks, the storage
 * is recorded as an image, and the image, sometimes altered, is loaded. A key is then rebuilt from
 * the remapped descriptor before cleanupLoad ends the load.
 */
#include "containers/QelImmStr.h"

#include <gtest/gtest.h>
#include <stddef.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

namespace {

// A small dictionary over std::map: enough to show interning, counting and
// destruction through the owning dictionary.
class MapDictionary : public QelImmStr::Dictionary {
 public:
  // The back pointer lets a bare handle name its dictionary, and the number, fixed at creation,
  // serves as the persistent handle.
  class Entry final : public QelImmStr::Handle {
   public:
    Entry(const QelImmStr::String& key, MapDictionary* dict, uint32_t n)
        : Handle(key), number(n), dict_(dict) {}
    QelImmStr::Dictionary* getDictionary() const override { return dict_; }
    const uint32_t number;

   private:
    MapDictionary* dict_;
  };

  explicit MapDictionary(QelImmStr::Dictionary** slot = nullptr, int fTrack = 1)
      : Dictionary(slot, fTrack) {}
  // Deletes the remaining entries whatever their usage counts, so references must be gone by then.
  // Declaring the dictionary before its references ensures this, because locals are destroyed in
  // reverse order.
  ~MapDictionary() override {
    for (auto& e : entries_) delete e.second;
  }

  using Dictionary::acquireHandle;
  // One lookup serves both cases: try_emplace adds a null slot only when the text is new. A new
  // entry starts with a usage of 1, so only a found entry is counted up; acquiring "resource"
  // twice gives a usage of 2.
  QelImmStr::Handle* acquireHandle(const QelImmStr::String& key) override {
    auto [it, added] = entries_.try_emplace(key.getText().c_str(), nullptr);
    if (added) {
      // Counting before use makes the first number 1, which leaves 0 to mean no handle. Numbers
      // are not reused after an entry is destroyed.
      it->second = new Entry(key, this, static_cast<uint32_t>(++created));
    } else {
      it->second->incUsage();
    }
    return it->second;
  }
  QelImmStr::Handle* locateHandle(const char* text) override {
    return text != nullptr ? locateHandle(QelImmStr::String(text)) : nullptr;
  }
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
    QelImmStr::incUsage(h);
    return h;
  }
  // Stands in for a storage address: the entry's creation number.
  QelImmStr::PersistentHandle getPersistentHandle(QelImmStr::Handle* h) const override {
    return persistentHandleOf(h);
  }
  // Erases the entry only if it holds this very handle; a handle of another dictionary with the
  // same text is left alone. The text is read first, since the handle is gone after the delete.
  void destroyHandle(QelImmStr::Handle* h) override {
    auto it = entries_.find(h->getText().c_str());
    if (it == entries_.end() || it->second != h) return;
    delete it->second;
    entries_.erase(it);
    ++destroyed;
  }

  size_t size() const { return entries_.size(); }

  int created = 0;
  int destroyed = 0;

 private:
  static QelImmStr::PersistentHandle persistentHandleOf(QelImmStr::Handle* h) {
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
  EXPECT_EQ(&null.getText(), &QelImmStr::cv_strNull);
  EXPECT_EQ(QelImmStr::getTextLength(null.getHandle()), 0u);
  EXPECT_EQ(null.getPersistentHandle(), 0u);
  EXPECT_TRUE(null == alsoNull);
  EXPECT_FALSE(null != alsoNull);

  MapDictionary dict;
  QelImmStr empty("", &dict);
  ASSERT_FALSE(empty.isNull());
  EXPECT_EQ(QelImmStr::getTextLength(empty.getHandle()), 0u);
  EXPECT_STREQ(empty.getText().c_str(), "");
  EXPECT_TRUE(null != empty);
}

// The readers give neutral answers for null. The last four calls have no result to compare; they
// pass by returning normally.
TEST(QelImmStr, BareHandleOperationsAcceptNull) {
  QelImmStr::Handle* none = nullptr;
  EXPECT_EQ(&QelImmStr::getText(none), &QelImmStr::cv_strNull);
  EXPECT_EQ(QelImmStr::getTextLength(none), 0u);
  EXPECT_EQ(QelImmStr::getUsage(none), 0u);
  EXPECT_EQ(QelImmStr::getDictionary(none), nullptr);
  EXPECT_EQ(QelImmStr::getPersistentHandle(none), 0u);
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
  EXPECT_EQ(d1.size(), 2u);

  // Persistent handles come from the owning dictionary.
  EXPECT_EQ(a.getPersistentHandle(), d1.getPersistentHandle(a.getHandle()));
  EXPECT_EQ(d1.locateHandle(a.getPersistentHandle()), a.getHandle());
}

TEST(QelImmStr, OrderIsTheOrderHandlesWereMadeIn) {
  MapDictionary dict;
  // Declaration order matters: b makes the first handle, a the second, and a2 shares the handle of
  // a, so b sorts before a. Null sorts before both.
  QelImmStr b("b", &dict), a("a", &dict), a2("a", &dict), null;
  EXPECT_EQ(a <=> a2, std::strong_ordering::equal);
  EXPECT_EQ(null <=> QelImmStr(), std::strong_ordering::equal);
  EXPECT_EQ(b <=> a, std::strong_ordering::less) << "made first, whatever the text or address";
  EXPECT_EQ(a <=> b, std::strong_ordering::greater);
  EXPECT_EQ(null <=> b, std::strong_ordering::less);
  EXPECT_LT(b.getHandle()->keyIssue(), a.getHandle()->keyIssue());
}

TEST(QelImmStr, CopiesAndAssignmentsCount) {
  MapDictionary dict;
  QelImmStr a("agent", &dict);
  QelImmStr::Handle* h = a.getHandle();
  {
    // Each holder adds one usage and gives it back when destroyed: 2 with the copy, 3 with
    // fromHandle, 1 again after the scope.
    QelImmStr copy(a);
    EXPECT_EQ(h->getUsage(), 2u);
    QelImmStr fromHandle(h);
    EXPECT_EQ(h->getUsage(), 3u);
  }
  EXPECT_EQ(h->getUsage(), 1u);

  // With a usage of 1, releasing the old handle before counting the new one would destroy the
  // entry, so self-assignment and setting the held handle must keep it alive.
  QelImmStr& self = a;
  a = self;
  EXPECT_EQ(h->getUsage(), 1u);
  a.setHandle(h);
  EXPECT_EQ(h->getUsage(), 1u);

  QelImmStr b("role", &dict);
  // This pointer dangles once b is assigned below, so it must not be dereferenced after that.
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
  EXPECT_EQ(dict.created, 2);

  // Bare-handle holders count explicitly; setUsage(0) destroys nothing.
  QelImmStr::Handle* h = dict.acquireHandle("bare");
  EXPECT_EQ(QelImmStr::getUsage(h), 1u);
  QelImmStr::incUsage(h);
  // Storing 0 leaves the entry in the dictionary. From 2, decUsage gives 1, and it is the release
  // of that last usage that destroys the entry.
  QelImmStr::setUsage(h, 0);
  EXPECT_EQ(dict.locateHandle("bare"), h);
  QelImmStr::setUsage(h, 2);
  QelImmStr::decUsage(h);
  EXPECT_EQ(dict.locateHandle("bare"), h);
  QelImmStr::releaseHandle(h);
  EXPECT_EQ(dict.locateHandle("bare"), nullptr);

  // A persistent handle turned back into a counted one.
  QelImmStr kept("kept", &dict);
  QelImmStr::Handle* k = dict.acquireHandle(kept.getPersistentHandle());
  EXPECT_EQ(k, kept.getHandle());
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
  // The counters rule out that the entry was destroyed and remade at the same address, which
  // comparing h alone would not show.
  EXPECT_EQ(dict.destroyed, 0);
  EXPECT_EQ(dict.created, 1);

  // A text inside the held text (a suffix of it).
  a.setText(a.getText().c_str() + 2, &dict);
  // The argument pointed into the old entry's text, so the new handle had to be acquired before
  // "only" was released and destroyed.
  EXPECT_STREQ(a.getText().c_str(), "ly");
  EXPECT_EQ(dict.locateHandle("only"), nullptr);
  EXPECT_EQ(dict.destroyed, 1);

  QelImmStr other("other", &dict);
  a.setText("other", &dict);
  EXPECT_TRUE(a == other);
  EXPECT_EQ(other.getHandle()->getUsage(), 2u);

  a.setText(nullptr, nullptr);
  EXPECT_TRUE(a.isNull());
  EXPECT_EQ(other.getHandle()->getUsage(), 1u);
}

TEST(QelImmStrDictionary, RegistrationSlotAndTrackingFlag) {
  QelImmStr::Dictionary* slot = nullptr;
  {
    MapDictionary dict(&slot, 0);
    EXPECT_EQ(slot, &dict);
    EXPECT_FALSE(dict.isTrackingUsage());
    dict.enableUsageTracking(7);
    EXPECT_TRUE(dict.isTrackingUsage());
    dict.enableUsageTracking(0);
    EXPECT_FALSE(dict.isTrackingUsage());
  }
  EXPECT_EQ(slot, nullptr);

  MapDictionary unregistered;
  EXPECT_TRUE(unregistered.isTrackingUsage());
  EXPECT_EQ(unregistered.acquireHandle(static_cast<const char*>(nullptr)), nullptr);
  EXPECT_EQ(unregistered.size(), 0u);
}

TEST(QelImmStrString, KeyCopiesTextAndLength) {
  char buf[] = "variable";
  QelImmStr::String key(buf);
  buf[0] = 'X';
  EXPECT_STREQ(key.getText().c_str(), "variable");
  EXPECT_EQ(key.getTextLength(), 8u);
  QelImmStr::String copy(key);
  EXPECT_STREQ(copy.getText().c_str(), "variable");
  EXPECT_EQ(copy.getTextLength(), 8u);
  EXPECT_EQ(QelImmStr::String(static_cast<const char*>(nullptr)).getTextLength(), 0u);
}

// Saved texts in a storage and rebuilt from an image of it.
class SavedText : public ::testing::Test {
 protected:
  typedef QelImmStr::String::PersistentDescriptor Descriptor;
  // A block holds 16 characters, at most 15 of text and a NUL, followed by the link to the next
  // block.
  typedef QelPersistentDescriptorTextSection<16>::Block Block;
  using Storage = QelPersistent::Storage;
  using Handle = QelPersistent::Handle;

  Storage storage{QelPersistent::MEDIA_FILES, 4000};
  Storage::MemoryImage image;

  // The blocks of a saved form in the current storage, in chain order.
  std::vector<Block*> blocks(const Descriptor* d) {
    std::vector<Block*> v;
    // Link 0 ends the chain. The cap of 100 blocks stops the walk if the links form a loop, and an
    // address that does not resolve stops it too.
    for (Handle h = d->textSection.firstBlock(); h != 0 && v.size() < 100;) {
      Block* b = static_cast<Block*>(storage.resolveAddress(h, sizeof(Block)));
      if (b == nullptr) break;
      v.push_back(b);
      h = b->pNext;
    }
    return v;
  }
  // The image bytes of n bytes saved at a current address.
  unsigned char* imageBytes(Storage::MemoryImage& img, Handle h, size_t n) {
    // The images are keyed by segment address and begin after the segment header, so the header
    // size is subtracted: an object 40 bytes past the header is at index 40. h must lie in a
    // segment of the storage.
    const Storage::Segment* seg = storage.locateSegment(h);
    std::vector<unsigned char>& bytes = img.images[seg->getAddress()];
    size_t off = h - seg->getAddress() - Storage::kSegmentHeaderSize;
    EXPECT_LE(off + n, bytes.size());
    return bytes.data() + off;
  }
  // Translates an address taken before recording into the place of the loaded copy, so it is meant
  // for use between loadImage and cleanupLoad.
  const Descriptor* loaded(Handle h) {
    return static_cast<const Descriptor*>(storage.remapLoadedAddress(h, sizeof(Descriptor)));
  }
  // The temporary key dies here, but the descriptor keeps the text in its own blocks. The caller
  // owns the descriptor and must delete it.
  Descriptor* save(const char* text) {
    Descriptor* d = new Descriptor;
    QelImmStr::String(text).setupPersistentDescriptor(d);
    return d;
  }
};

TEST_F(SavedText, LayoutIsTwelveBytes) {
  static_assert(sizeof(SavedText::Descriptor) == 12);
  static_assert(offsetof(SavedText::Descriptor, uTextLength) == 0);
  static_assert(offsetof(SavedText::Descriptor, textSection) == 4);
  static_assert(sizeof(SavedText::Block) == 20);
  Descriptor* d = new Descriptor;
  EXPECT_EQ(d->uTextLength, 0u);
  EXPECT_EQ(d->textSection.numberOfElements(), 0u);
  EXPECT_EQ(d->textSection.firstBlock(), 0u);
  delete d;
}

TEST_F(SavedText, CutIntoNulEndedPiecesOfFifteenAndRebuilt) {
  std::string alphabet;
  for (int i = 0; i < 100; ++i) alphabet += static_cast<char>('!' + i % 90);
  const unsigned lengths[] = {0, 1, 14, 15, 16, 29, 30, 31, 45, 100};
  std::vector<std::pair<std::string, Handle>> saved;
  std::vector<Descriptor*> descs;
  for (unsigned n : lengths) {
    const std::string text = alphabet.substr(0, n);
    Descriptor* d = save(text.c_str());
    // Rounds up: 15 gives 29 / 15 = 1, 16 gives 30 / 15 = 2, and 0 gives no block. Each piece also
    // stores its NUL, so 31 characters in 3 blocks count 34 elements.
    const unsigned nBlocks = (n + 14) / 15;
    EXPECT_EQ(d->uTextLength, n);
    EXPECT_EQ(d->textSection.numberOfElements(), n + nBlocks) << n;
    std::vector<Block*> chain = blocks(d);
    ASSERT_EQ(chain.size(), nBlocks) << n;
    std::string joined;
    for (Block* b : chain) {
      // Must come before strlen, which would run past the block if no NUL were there.
      ASSERT_NE(memchr(b->elem, '\0', 16), nullptr);
      EXPECT_LE(strlen(b->elem), 15u);
      joined += b->elem;
    }
    EXPECT_EQ(joined, text);
    descs.push_back(d);
    saved.emplace_back(text, storage.addressOf(d));
  }

  storage.recordImage(image);
  ASSERT_TRUE(storage.loadImage(image));
  for (auto& [text, h] : saved) {
    ASSERT_NE(loaded(h), nullptr);
    QelImmStr::String back(loaded(h));
    EXPECT_EQ(std::string(back.getText().c_str()), text);
    EXPECT_EQ(back.getTextLength(), text.size());
  }
  storage.cleanupLoad();
  for (Descriptor* d : descs) delete d;
}

TEST_F(SavedText, RebuiltFromOtherByteOrderAndFromEbcdic) {
  const std::string text = "RESOURCE CLASS 0123456789 WXYZ";  // 30 characters, two blocks
  Descriptor* d = save(text.c_str());
  const Handle h = storage.addressOf(d);
  std::vector<Handle> chain;
  for (Block* b : blocks(d)) chain.push_back(storage.addressOf(b));
  ASSERT_EQ(chain.size(), 2u);
  storage.recordImage(image);

  // Other byte order: every word of the image swapped, characters as written.
  Storage::MemoryImage swapped = image;
  for (auto& kv : swapped.images)
    Storage::translateWords(kv.second.data(), static_cast<unsigned>(kv.second.size()));
  // Swapping the whole image also reversed the characters; a second swap of the 16 text bytes
  // restores them and leaves the link after them swapped.
  for (Handle b : chain) Storage::translateWords(imageBytes(swapped, b, 16), 16);
  ASSERT_TRUE(storage.loadImage(swapped));
  ASSERT_NE(loaded(h), nullptr);
  {
    QelImmStr::String back(loaded(h));
    EXPECT_STREQ(back.getText().c_str(), text.c_str());
    EXPECT_EQ(back.getTextLength(), 30u);
  }
  storage.cleanupLoad();

  // EBCDIC characters.
  auto a2e = [](unsigned char c) -> unsigned char {
    // EBCDIC letters lie in three runs with gaps between them, so each run needs its own base: 'Z'
    // is 0xE2 + 7 = 0xE9.
    if (c >= 'A' && c <= 'I') return static_cast<unsigned char>(0xC1 + (c - 'A'));
    if (c >= 'J' && c <= 'R') return static_cast<unsigned char>(0xD1 + (c - 'J'));
    if (c >= 'S' && c <= 'Z') return static_cast<unsigned char>(0xE2 + (c - 'S'));
    if (c >= '0' && c <= '9') return static_cast<unsigned char>(0xF0 + (c - '0'));
    // Everything else becomes 0, including the NUL that ends a piece, so the text must keep to
    // capitals, digits and spaces.
    return c == ' ' ? 0x40 : 0x00;
  };
  for (Handle b : chain) {
    unsigned char* p = imageBytes(image, b, 16);
    for (int i = 0; i < 16; ++i) p[i] = a2e(p[i]);
  }
  Storage::Descriptor sd;
  // The storage descriptor lies at the start of the image for address 0. It is copied out, marked
  // as EBCDIC and copied back, because the image is only a byte vector.
  memcpy(&sd, image.images[0].data(), sizeof sd);
  sd.uCharEnc = Storage::kCharEncodingEbcdic;
  memcpy(image.images[0].data(), &sd, sizeof sd);
  ASSERT_TRUE(storage.loadImage(image));
  ASSERT_NE(loaded(h), nullptr);
  {
    QelImmStr::String back(loaded(h));
    EXPECT_STREQ(back.getText().c_str(), text.c_str());
    EXPECT_EQ(back.getTextLength(), 30u);
  }
  storage.cleanupLoad();
  delete d;
}

// A damaged image: a chain that ends early gives a shorter key; a text
// longer than its saved length is refused.
TEST_F(SavedText, DamagedChainGivesAShorterKeyOrNone) {
  const std::string text(40, 'q');
  Descriptor* d = save(text.c_str());
  const Handle h = storage.addressOf(d);
  std::vector<Block*> chain = blocks(d);
  // 40 characters make pieces of 15, 15 and 10. Breaking the second block's link at offset 16
  // keeps 15 + 15 = 30; overwriting its NUL at offset 15 makes the pieces 15 + 16 + 10 = 41.
  ASSERT_EQ(chain.size(), 3u);
  storage.recordImage(image);

  struct Damage {
    const char* what;
    size_t off;  // from the second block
    std::vector<unsigned char> bytes;
    std::string expect;
    bool fValid;
  } damages[] = {
      {"link to nowhere", 16, {0xf0, 0xff, 0xff, 0x7f}, text.substr(0, 30), true},
      // 41 characters for a length of 40: the key would not be the text's.
      {"piece without NUL", 15, {'r'}, "", false},
  };
  const Handle second = storage.addressOf(chain[1]);
  for (const Damage& dm : damages) {
    Storage::MemoryImage damaged = image;
    memcpy(imageBytes(damaged, second + static_cast<Handle>(dm.off), dm.bytes.size()),
           dm.bytes.data(), dm.bytes.size());
    ASSERT_TRUE(storage.loadImage(damaged)) << dm.what;
    ASSERT_NE(loaded(h), nullptr);
    // Starts as the opposite of the expected answer, so the check passes only if the constructor
    // writes the flag.
    bool fValid = !dm.fValid;
    QelImmStr::String back(loaded(h), &fValid);
    EXPECT_EQ(fValid, dm.fValid) << dm.what;
    EXPECT_EQ(std::string(back.getText().c_str()), dm.expect) << dm.what;
    EXPECT_EQ(back.getTextLength(), dm.expect.size()) << dm.what;
    storage.cleanupLoad();
  }
  delete d;
}

TEST_F(SavedText, SavingAgainReusesTheBlocks) {
  Descriptor* d = save("a text of thirty-one characters");
  std::vector<Block*> before = blocks(d);
  ASSERT_EQ(before.size(), 3u);
  // 31 characters needed three blocks and 12 need one, so the first block is kept and the others
  // leave the chain.
  QelImmStr::String("shorter text").setupPersistentDescriptor(d);
  std::vector<Block*> after = blocks(d);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0], before[0]);
  EXPECT_EQ(d->uTextLength, 12u);
  EXPECT_EQ(d->textSection.numberOfElements(), 13u);
  QelImmStr::String("").setupPersistentDescriptor(d);
  EXPECT_EQ(d->textSection.firstBlock(), 0u);
  EXPECT_EQ(d->textSection.numberOfElements(), 0u);
  delete d;
}

}  // namespace
