#include "containers/QelGlobDictionary.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "containers/QelImmStrIndex.h"
#include "containers/QelImmStrTexts.h"
#include "containers/QelSetKeyOps.h"
#include "memory/QelMemAlloc.h"
#include "memory/QelMemAllocDescriptor.h"
#include "persistent/QelPersistentStorage.h"

// A global partition kind of the tests, with the class-wide slot that a
// partition of that kind provides.
struct TestPart;
template <>
class QelGlobPartFor<TestPart> {
 public:
  static QelImmStr::Dictionary* current;
};
QelImmStr::Dictionary* QelGlobPartFor<TestPart>::current = nullptr;

namespace {

typedef QelGlobDictionary<TestPart> Dict;
typedef Dict::Entry Entry;
typedef QelPersistentStore<Entry> EntryStore;
using QelPersistent::Storage;

// A persistent object that refers to an interned name by its saved handle.
class Referrer : public QelPersistentInstance<Referrer> {
 public:
  struct PersistentDescriptor : QelPersistentStorageRegion<PersistentDescriptor>::Element {
    QelPersistent::Handle hName;
    uint32_t uUnused;
  };
  struct Factory {
    static Referrer* restoreObject(const PersistentDescriptor* pDescriptor) {
      restored.emplace_back(new Referrer(QelGlobPartFor<TestPart>::current->locateHandle(pDescriptor->hName)));
      return restored.back().get();
    }
    static inline std::vector<std::unique_ptr<Referrer>> restored;
    static constexpr void (*completeRestoreMethod)(Referrer*) = nullptr;
  };
  explicit Referrer(QelImmStr::Handle* pName) : name(pName) {}
  void setupPersistentDescriptor(PersistentDescriptor* pDescriptor) {
    pDescriptor->hName = name.getPersistentHandle();
    pDescriptor->uUnused = 0;
  }
  QelImmStr name;
};

// The entry store is the storage's first; referrers come later.
const bool s_registered = (Storage::registerStore(0, &EntryStore::create),
                           Storage::registerStore(7, &QelPersistentStore<Referrer>::create), true);

class GlobDictionaryTest : public ::testing::Test {
 protected:
  QelMemAlloc alloc{QelGlobMemAllocDescriptor<TestPart>::getInstance().getBlockAllocatorDescriptorList()};

  std::unique_ptr<Dict> makeDictionary(int fTrack = 1) {
    return std::make_unique<Dict>(&QelGlobPartFor<TestPart>::current, fTrack);
  }
  static unsigned savedObjects() { return EntryStore::current->currentObjectMap().numberOfElements(); }
};

TEST_F(GlobDictionaryTest, RegisteredEntriesCountedAndDeletedWithTheDictionary) {
  ASSERT_TRUE(s_registered);
  {
    std::unique_ptr<Dict> dict = makeDictionary(0);
    EXPECT_EQ(QelGlobPartFor<TestPart>::current, dict.get());
    EXPECT_FALSE(dict->isTrackingUsage());
    QelImmStr::Handle* h = dict->acquireHandle("Structure");
    EXPECT_EQ(dict->acquireHandle("Structure"), h);
    EXPECT_EQ(h->getUsage(), 2u);
    EXPECT_EQ(h->getDictionary(), dict.get());
    EXPECT_EQ(dict->locateHandle("Structure"), h);
    EXPECT_EQ(dict->locateHandle(static_cast<const char*>(nullptr)), nullptr);
    EXPECT_EQ(dict->getPersistentHandle(h), 0u) << "no storage: never saved";
    {
      QelImmStr a("one", dict.get()), b("two", dict.get()), c("one", dict.get());
      EXPECT_TRUE(a == c);
      EXPECT_EQ(dict->numberOfEntries(), 3u);
    }
    EXPECT_EQ(dict->numberOfEntries(), 1u);
    EXPECT_NE(alloc.locatePoolSegment(h), nullptr);
    for (int i = 0; i < 200; ++i) dict->acquireHandle(std::to_string(i).c_str());
  }
  EXPECT_EQ(QelGlobPartFor<TestPart>::current, nullptr);
  EXPECT_EQ(alloc.numberOfPoolSegments(), 0u);
}

// The pool hands a released entry's block to the next entry, so the newest
// handle can lie below older ones; sets of handles still walk them in the
// order they were made.
TEST_F(GlobDictionaryTest, HandleOrderIgnoresWhereTheEntriesLie) {
  std::unique_ptr<Dict> dict = makeDictionary();
  std::vector<QelImmStr> made;
  for (const char* text : {"gone", "zeta", "alpha", "mid"}) made.emplace_back(text, dict.get());
  QelImmStr::Handle* const pGone = made.front().getHandle();
  made.erase(made.begin());
  made.emplace_back("newest", dict.get());
  ASSERT_EQ(made.back().getHandle(), pGone) << "the released block is taken again";
  ASSERT_TRUE(std::less<QelImmStr::Handle*>{}(made.back().getHandle(), made.front().getHandle()))
      << "the pool's blocks ascend, so the newest now lies below the first";

  std::vector<QelImmStr::Handle*> walk;
  for (const QelImmStr& s : made) walk.push_back(s.getHandle());
  std::vector<QelImmStr::Handle*> sorted(walk.rbegin(), walk.rend());
  std::sort(sorted.begin(), sorted.end(), [](QelImmStr::Handle* a, QelImmStr::Handle* b) {
    return QelSetKeyOps<QelImmStr::Handle*>::compare(a, b) < 0;
  });
  EXPECT_EQ(sorted, walk);
  EXPECT_LT(QelSetKeyOps<QelImmStr::Handle*>::compare(nullptr, walk.front()), 0) << "null first";
  EXPECT_EQ(QelSetKeyOps<QelImmStr::Handle*>::compare(walk[1], walk[1]), 0);
}

TEST_F(GlobDictionaryTest, SavedOnceAtTheNextUpdateAndReleasedWithTheEntry) {
  Storage storage{QelPersistent::MEDIA_FILES, 4000};
  std::unique_ptr<Dict> dict = makeDictionary();
  QelImmStr kept("a kept resource name", dict.get());
  {
    QelImmStr temp("temporary", dict.get());
  }
  EXPECT_EQ(kept.getPersistentHandle(), 0u);
  storage.updateStores();
  const QelImmStr::PersistentHandle ph = kept.getPersistentHandle();
  ASSERT_NE(ph, 0u);
  EXPECT_EQ(savedObjects(), 1u) << "the entry gone before the update was never written";
  auto* saved = static_cast<QelImmStr::String::PersistentDescriptor*>(
      storage.resolveAddress(ph, sizeof(QelImmStr::String::PersistentDescriptor)));
  ASSERT_NE(saved, nullptr);
  EXPECT_EQ(saved->uTextLength, 20u);
  EXPECT_EQ(saved->textSection.numberOfElements(), 22u);

  storage.updateStores();
  EXPECT_EQ(kept.getPersistentHandle(), ph) << "written once";
  EXPECT_EQ(dict->locateHandle(ph), nullptr) << "persistent handles are resolved during a restore only";

  kept.setToNull();
  EXPECT_EQ(dict->numberOfEntries(), 0u);
  EXPECT_EQ(savedObjects(), 0u);
}

TEST_F(GlobDictionaryTest, RestoreKeepsExactlyTheRestoredReferences) {
  const std::string longText(40, 'L');
  Storage::MemoryImage image;
  QelImmStr::PersistentHandle hAlpha, hBeta, hLong;
  {
    Storage storage{QelPersistent::MEDIA_FILES, 4000};
    std::unique_ptr<Dict> dict = makeDictionary();
    QelImmStr alpha("alpha", dict.get()), alpha2(alpha), beta("beta", dict.get()),
        lng(longText.c_str(), dict.get());
    storage.updateStores();
    hAlpha = alpha.getPersistentHandle();
    hBeta = beta.getPersistentHandle();
    hLong = lng.getPersistentHandle();
    ASSERT_NE(hAlpha, 0u);
    ASSERT_NE(hBeta, 0u);
    storage.recordImage(image);
  }

  Storage storage{QelPersistent::MEDIA_FILES, 4000};
  std::unique_ptr<Dict> dict = makeDictionary();
  ASSERT_TRUE(storage.loadImage(image));
  // The entry store first, then the objects that refer to entries, then the
  // completion step, as the storage orders them.
  EntryStore::current->restore();
  EXPECT_EQ(dict->numberOfEntries(), 3u);
  QelImmStr::Handle* alpha = dict->locateHandle(hAlpha);
  ASSERT_NE(alpha, nullptr);
  EXPECT_STREQ(alpha->getText().c_str(), "alpha");
  EXPECT_EQ(alpha->getUsage(), 1u) << "the restore's own reference";
  QelImmStr ref1(dict->locateHandle(hAlpha));
  QelImmStr::Handle* ref2 = dict->acquireHandle(hAlpha);
  QelImmStr refLong(dict->locateHandle(hLong));
  EXPECT_EQ(alpha->getUsage(), 3u);
  EntryStore::current->completeRestore();
  storage.cleanupLoad();

  EXPECT_EQ(alpha->getUsage(), 2u);
  EXPECT_EQ(dict->locateHandle("beta"), nullptr) << "referenced by none";
  EXPECT_EQ(refLong.getText().c_str(), longText);
  EXPECT_EQ(QelImmStr::getTextLength(refLong.getHandle()), 40u);
  EXPECT_EQ(dict->locateHandle(longText.c_str()), refLong.getHandle());

  // Restored entries are saved anew; the dropped one is not written again.
  EXPECT_EQ(ref1.getPersistentHandle(), 0u);
  storage.updateStores();
  EXPECT_NE(ref1.getPersistentHandle(), 0u);
  EXPECT_EQ(savedObjects(), 2u);
  (void)hBeta;
  QelImmStr::releaseHandle(ref2);
}

// The storage's own restore: entries first, referrers next, completion last.
TEST_F(GlobDictionaryTest, StorageRestoreRebuildsEntriesBeforeTheirReferrers) {
  Storage::MemoryImage image;
  {
    Storage storage{QelPersistent::MEDIA_FILES, 4000};
    std::unique_ptr<Dict> dict = makeDictionary();
    QelImmStr unsaved("beta", dict.get());  // held by no persistent object
    Referrer r1(dict->acquireHandle("alpha")), r2(dict->locateHandle("alpha")),
        r3(dict->acquireHandle("a name of more than fifteen characters"));
    QelImmStr::releaseHandle(dict->locateHandle("alpha"));
    QelImmStr::releaseHandle(r3.name.getHandle());
    ASSERT_EQ(QelImmStr::getUsage(r1.name.getHandle()), 2u);
    storage.updateStores();
    storage.recordImage(image);
  }
  Storage storage{QelPersistent::MEDIA_FILES, 4000};
  std::unique_ptr<Dict> dict = makeDictionary();
  ASSERT_TRUE(storage.loadImage(image));
  storage.restore();
  std::vector<std::unique_ptr<Referrer>>& restored = Referrer::Factory::restored;
  ASSERT_EQ(restored.size(), 3u);
  QelImmStr::Handle* alpha = dict->locateHandle("alpha");
  ASSERT_NE(alpha, nullptr);
  EXPECT_EQ(alpha->getUsage(), 2u);
  QelImmStr::Handle* longer = dict->locateHandle("a name of more than fifteen characters");
  ASSERT_NE(longer, nullptr);
  EXPECT_EQ(longer->getUsage(), 1u);
  EXPECT_EQ(dict->locateHandle("beta"), nullptr);
  EXPECT_EQ(dict->numberOfEntries(), 2u);
  restored.clear();
  EXPECT_EQ(dict->numberOfEntries(), 0u);
}

TEST_F(GlobDictionaryTest, UnknownPersistentHandlesAndNoDictionary) {
  Storage storage{QelPersistent::MEDIA_FILES, 4000};
  {
    std::unique_ptr<Dict> dict = makeDictionary();
    QelImmStr::PersistentHandle none = 0, some = 0x4321;
    EXPECT_EQ(dict->locateHandle(none), nullptr);
    EXPECT_EQ(dict->acquireHandle(some), nullptr);
  }
  QelImmStr::String::PersistentDescriptor* d = new QelImmStr::String::PersistentDescriptor;
  QelImmStr::String("orphan").setupPersistentDescriptor(d);
  EXPECT_EQ(Entry::Factory::restoreObject(d), nullptr) << "no live dictionary of the partition";
  delete d;
  EXPECT_EQ(Entry::Factory::completeRestoreMethod, &Entry::Factory::completeRestore);
}

}  // namespace

// Random acquires and releases of many texts of mixed lengths against std::map
// counts: the index grows several times and removals shift probe chains back,
// and every live text is still found once, in the index and in the set.
TEST_F(GlobDictionaryTest, MatchesAReferenceCountThroughGrowthAndRemovals) {
  std::unique_ptr<Dict> dict = makeDictionary();
  std::map<std::string, unsigned> ref;
  std::map<std::string, QelImmStr::Handle*> handles;
  std::mt19937 rng(11);
  auto text = [&] {
    std::string s(1 + rng() % 5, ' ');
    for (char& c : s) c = static_cast<char>('a' + rng() % 7);
    return s;
  };
  for (int step = 0; step < 40000; ++step) {
    const std::string s = text();
    if (rng() % 5 < 3 || ref[s] == 0) {
      // By a bare text or by a key: the same entry either way.
      QelImmStr::Handle* h =
          rng() % 2 ? dict->acquireHandle(s.c_str()) : dict->acquireHandle(QelImmStr::String(s.c_str()));
      if (ref[s]++ == 0) handles[s] = h;
      else ASSERT_EQ(h, handles[s]) << s;
    } else {
      --ref[s];
      QelImmStr::releaseHandle(handles[s]);
    }
  }
  unsigned live = 0;
  for (const auto& [s, n] : ref) {
    QelImmStr::Handle* h = dict->locateHandle(s.c_str());
    if (n == 0) {
      EXPECT_EQ(h, nullptr) << s;
      continue;
    }
    ++live;
    ASSERT_EQ(h, handles[s]) << s;
    EXPECT_EQ(h->getUsage(), n) << s;
  }
  EXPECT_GT(live, 2000u);
  EXPECT_EQ(dict->numberOfEntries(), live);
  // A release to 0 removes the text from both; acquiring it again makes a
  // new entry.
  for (auto& [s, n] : ref)
    while (n > 0) --n, QelImmStr::releaseHandle(handles[s]);
  EXPECT_EQ(dict->numberOfEntries(), 0u);
  EXPECT_EQ(dict->locateHandle("a"), nullptr);
  QelImmStr again("a", dict.get());
  EXPECT_EQ(dict->locateHandle("a"), again.getHandle());
}

// A key of the first n bytes of a longer text, a copy of it and the bare
// prefix all name one entry, whose text is the prefix alone, at lengths on
// either side of the text's capacity steps.
TEST_F(GlobDictionaryTest, AMeasuredKeyIsTheEntryOfItsBytesAlone) {
  std::unique_ptr<Dict> dict = makeDictionary();
  const std::string text = "resource r17 bound to node3 by its collocation with r4";
  for (unsigned n : {0u, 1u, 3u, 4u, 7u, 8u, 15u, 16u, 31u, 54u}) {
    const std::string prefix = text.substr(0, n);
    const QelImmStr::String key(text.c_str(), n);
    ASSERT_EQ(key.getTextLength(), n);
    EXPECT_EQ(std::string(key.getText().c_str()), prefix);
    const QelImmStr::String copy(key);
    EXPECT_EQ(std::string(copy.getText().c_str()), prefix);
    QelImmStr byKey(dict->acquireHandle(copy));
    QelImmStr::releaseHandle(byKey.getHandle());
    QelImmStr byText(prefix.c_str(), dict.get());
    EXPECT_TRUE(byKey == byText) << n;
    EXPECT_EQ(std::string(byText.getText().c_str()), prefix);
    EXPECT_EQ(QelImmStr::getTextLength(byText.getHandle()), n);
  }
}

// The text store's strings are the heap string of the same text, header and
// text area, at every length around its classes' steps and past the
// largest (a heap string then); a released block is the next one of its
// class, and a word list made through the borrowing IString goes with it.
TEST(ImmStrTextsTest, StringsAreHeapStringsLaidOutInBlocksOfTheStore) {
  QelImmStrTexts texts;
  const std::string longText(600, 'w');
  for (uint32_t n = 0; n <= longText.size(); n += (n < 80 || (n > 440 && n < 520)) ? 1 : 37) {
    const std::string followed = longText.substr(0, n) + " and more";
    qel_varstring* heap = qel_createVarStringFromStringN(followed.c_str(), n);
    qel_varstring* s = texts.make(followed.c_str(), n);
    ASSERT_EQ(s->len, heap->len) << n;
    EXPECT_EQ(memcmp(s, heap, QEL_VS_HDR + heap->len), 0) << n;
    {
      const IString text(s, IString::Borrow{});
      EXPECT_EQ(text.length(), n);
      EXPECT_EQ(text.numWords(), 1u) << n;  // a word list of the string's own
      EXPECT_EQ(text, IString(followed.c_str(), IString::Length{n}));
    }
    texts.release(s, n);
    qel_varstring* again = texts.make(followed.c_str(), n);
    if (QelImmStrTexts::blockSize(n) != 0) {
      EXPECT_EQ(again, s) << n;
    }
    texts.release(again, n);
    qel_deleteVarStringS(heap);
  }
  EXPECT_EQ(QelImmStrTexts::blockSize(600), 0u) << "long texts are heap strings";
}

// Entries keep their texts through word access and go with them, whichever
// dictionary of the partition made them.
TEST_F(GlobDictionaryTest, EntriesTextsOutliveWordAccessAndDictionaries) {
  for (int round = 0; round < 2; ++round) {
    std::unique_ptr<Dict> dict = makeDictionary();
    std::vector<QelImmStr> kept;
    for (int i = 0; i < 3000; ++i)
      kept.emplace_back(("line " + std::to_string(i) + " of round " + std::to_string(round)).c_str(), dict.get());
    EXPECT_EQ(kept[17].getText().word(2), IString("17"));
    EXPECT_EQ(std::string(kept[2999].getText().c_str()), "line 2999 of round " + std::to_string(round));
    kept.resize(1000);
    QelImmStr longer(std::string(700, 'x').c_str(), dict.get());
    EXPECT_EQ(longer.getText().length(), 700u);
  }
}

// The index alone, with hashes chosen to collide and to wrap around the end
// of its first table (1,024 slots): every erase keeps the others findable.
TEST(ImmStrIndexTest, CollidingChainsSurviveErasesInAnyOrder) {
  struct Handle : QelImmStr::Handle {
    explicit Handle(const QelImmStr::String& s) : QelImmStr::Handle(s) {}
    QelImmStr::Dictionary* getDictionary() const override { return nullptr; }
  };
  const uint32_t homes[] = {1022, 1022, 1023, 1022, 0, 1, 1023, 0};
  auto hash = [&](size_t i) { return homes[i] + 1024u * static_cast<uint32_t>(i + 1); };
  const std::vector<std::vector<size_t>> orders = {
      {0, 1, 2, 3, 4, 5, 6, 7}, {7, 6, 5, 4, 3, 2, 1, 0}, {3, 0, 6, 1, 7, 2, 5, 4}};
  for (const std::vector<size_t>& erase : orders) {
    QelImmStrIndex index;
    std::vector<std::unique_ptr<Handle>> handles;
    for (size_t i = 0; i < std::size(homes); ++i) {
      handles.push_back(std::make_unique<Handle>(QelImmStr::String(("t" + std::to_string(i)).c_str())));
      index.reserve();
      index.insert(handles.back().get(), hash(i));
    }
    for (size_t k = 0; k < erase.size(); ++k) {
      index.erase(handles[erase[k]].get(), hash(erase[k]));
      for (size_t i = 0; i < std::size(homes); ++i) {
        const bool fGone = std::find(erase.begin(), erase.begin() + k + 1, i) != erase.begin() + k + 1;
        EXPECT_EQ(index.find(*handles[i], hash(i)), fGone ? nullptr : handles[i].get())
            << "after erasing " << erase[k] << ", text " << i;
      }
    }
    EXPECT_EQ(index.size(), 0u);
  }
}

// An erase finds its handle by identity and says whether it was there: an
// equal text under another handle, or a handle already gone, leaves the
// index as it is. A prefetch changes nothing, also of an empty index.
TEST(ImmStrIndexTest, EraseFindsItsHandleByIdentity) {
  struct Handle : QelImmStr::Handle {
    explicit Handle(const char* text) : QelImmStr::Handle(QelImmStr::String(text)) {}
    QelImmStr::Dictionary* getDictionary() const override { return nullptr; }
  };
  QelImmStrIndex index;
  index.prefetch(7);
  Handle a("same"), twin("same"), b("other");
  const uint32_t uSame = QelImmStrIndex::hashOf(a), uOther = QelImmStrIndex::hashOf(b);
  EXPECT_FALSE(index.erase(&a, uSame));
  index.reserve();
  index.insert(&a, uSame);
  index.reserve();
  index.insert(&b, uOther);
  index.prefetch(uSame);
  EXPECT_FALSE(index.erase(&twin, uSame));
  EXPECT_EQ(index.find(twin, uSame), &a);
  EXPECT_TRUE(index.erase(&a, uSame));
  EXPECT_FALSE(index.erase(&a, uSame));
  EXPECT_EQ(index.find(twin, uSame), nullptr);
  EXPECT_EQ(index.find(b, uOther), &b);
  EXPECT_EQ(index.size(), 1u);
}

// A dictionary large enough for tables of several megabytes: growth keeps every entry, removals of every other one
// leave the rest findable, and the entries' own hashes remove them.
TEST_F(GlobDictionaryTest, LargeTablesKeepEveryEntryThroughGrowthAndRemovals) {
  std::unique_ptr<Dict> dict = makeDictionary();
  const int kTexts = 150000;  // past 131,072 slots of 16 bytes: 2 MiB
  std::vector<QelImmStr::Handle*> handles;
  handles.reserve(kTexts);
  for (int i = 0; i < kTexts; ++i) handles.push_back(dict->acquireHandle(("text " + std::to_string(i)).c_str()));
  ASSERT_EQ(dict->numberOfEntries(), static_cast<unsigned>(kTexts));
  for (int i = 0; i < kTexts; i += 2) {
    dict->prefetchRemoval(handles[i]);
    QelImmStr::releaseHandle(handles[i]);
  }
  EXPECT_EQ(dict->numberOfEntries(), static_cast<unsigned>(kTexts / 2));
  for (int i = 0; i < kTexts; ++i) {
    const std::string text = "text " + std::to_string(i);
    ASSERT_EQ(dict->locateHandle(text.c_str()), i % 2 ? handles[i] : nullptr) << text;
  }
  for (int i = 1; i < kTexts; i += 2) QelImmStr::releaseHandle(handles[i]);
  EXPECT_EQ(dict->numberOfEntries(), 0u);
}
