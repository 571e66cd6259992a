/*
 * Checks a dictionary that interns texts as handles with usage counts and takes its entry blocks
 * from a request allocator. The fixture owns the allocator, and each test makes its dictionaries
 * as locals, so they are gone before the allocator is. The tests follow a handle from acquiring
 * through locating to its last release, compare keys directly, and watch the allocator's segments
 * to see that blocks go back.
 */
#include "containers/QelThrdDictionary.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "memory/QelMemAlloc.h"
#include "memory/QelMemAllocDescriptor.h"
#include "memory/QelPart.h"

namespace {

typedef QelThrdDictionary<QelPart::Request> RequestDictionary;

// A request allocator installed for the test's lifetime; the dictionary's
// entries take their blocks from it.
class ThrdDictionaryTest : public ::testing::Test {
 protected:
  QelMemAlloc alloc{&QelPart::Request::setThrdAllocInfo,
                    QelThrdMemAllocDescriptor<QelPart::Request>::getInstance().getBlockAllocatorDescriptorList()};
};

TEST_F(ThrdDictionaryTest, AcquireLocateAndRelease) {
  // The constructor argument switches usage tracking: 1 turns it on here, 0 turns it off in
  // NullAndEmptyTexts.
  RequestDictionary dict(1);
  EXPECT_TRUE(dict.isTrackingUsage());
  QelImmStr::Handle* h = dict.acquireHandle("resource");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->getUsage(), 1u);
  EXPECT_EQ(h->getDictionary(), &dict);
  EXPECT_EQ(dict.acquireHandle("resource"), h);
  EXPECT_EQ(h->getUsage(), 2u);
  // Locating, unlike acquiring, leaves the usage alone, so it is still 2 below.
  EXPECT_EQ(dict.locateHandle("resource"), h);
  EXPECT_EQ(dict.locateHandle(QelImmStr::String("resource")), h);
  EXPECT_EQ(h->getUsage(), 2u);
  EXPECT_EQ(dict.locateHandle("resourc"), nullptr);
  EXPECT_EQ(dict.numberOfEntries(), 1u);
  // The entry is the only block of its segment. The lookup answers the
  // registered segment with the greatest address below an address, so once
  // that segment is gone it may answer another pool's segment lying below
  // (the dictionary's own node, wherever the heap put it), never the gone one.
  QelMemAlloc::PoolSegment* pSegment = alloc.locatePoolSegment(h);
  ASSERT_NE(pSegment, nullptr);
  EXPECT_EQ(pSegment->uNumOfBlocksUsed, 1u);
  // Taken while the entry is alive, so the loss of its one segment shows as exactly one less.
  const unsigned uSegments = alloc.numberOfPoolSegments();

  // The first release takes the usage from 2 to 1 and keeps the entry; the second removes it. From
  // then on h serves only as an address to look up and must not be dereferenced.
  QelImmStr::releaseHandle(h);
  EXPECT_EQ(dict.locateHandle("resource"), h);
  QelImmStr::releaseHandle(h);
  EXPECT_EQ(dict.locateHandle("resource"), nullptr);
  EXPECT_EQ(dict.numberOfEntries(), 0u);
  EXPECT_EQ(alloc.numberOfPoolSegments(), uSegments - 1) << "the entry's block went back with its segment";
  EXPECT_NE(alloc.locatePoolSegment(h), pSegment);

  // Interned again: a new entry with usage 1.
  QelImmStr again("resource", &dict);
  EXPECT_EQ(QelImmStr::getUsage(again.getHandle()), 1u);
}

TEST_F(ThrdDictionaryTest, NullAndEmptyTexts) {
  RequestDictionary dict(0);
  EXPECT_FALSE(dict.isTrackingUsage());
  EXPECT_EQ(dict.locateHandle(static_cast<const char*>(nullptr)), nullptr);
  EXPECT_EQ(dict.acquireHandle(static_cast<const char*>(nullptr)), nullptr);
  EXPECT_EQ(dict.numberOfEntries(), 0u);

  // An empty text is a real entry with a handle of its own, unlike a null pointer, which adds
  // nothing.
  QelImmStr empty("", &dict);
  ASSERT_FALSE(empty.isNull());
  EXPECT_EQ(dict.locateHandle(""), empty.getHandle());
  EXPECT_EQ(QelImmStr::getTextLength(empty.getHandle()), 0u);
  QelImmStr one("x", &dict);
  EXPECT_TRUE(empty != one);
  EXPECT_EQ(dict.numberOfEntries(), 2u);
}

TEST_F(ThrdDictionaryTest, NoPersistentHandles) {
  RequestDictionary dict(1);
  QelImmStr a("agent", &dict);
  EXPECT_EQ(dict.getPersistentHandle(a.getHandle()), 0u);
  EXPECT_EQ(a.getPersistentHandle(), 0u);
  // Typed constants select the persistent-handle overloads; a literal 0 could also convert to a
  // null text pointer.
  const QelImmStr::PersistentHandle none = 0, some = 0x1234;
  EXPECT_EQ(dict.locateHandle(none), nullptr);
  EXPECT_EQ(dict.locateHandle(some), nullptr);
  EXPECT_EQ(dict.acquireHandle(some), nullptr);
  EXPECT_EQ(QelImmStr::getUsage(a.getHandle()), 1u);
}

// Length decides first, so "zz" sorts before "aaa". Texts of equal length compare byte by byte as
// unsigned values: "\x7f" comes before "\x80", which would turn round if bytes were compared as
// signed char.
TEST_F(ThrdDictionaryTest, KeysOrderByLengthThenUnsignedBytes) {
  RequestDictionary dict(1);
  struct Case {
    const char* key;
    const char* entry;
    int sign;
  } cases[] = {
      {"zz", "aaa", -1},    {"aaa", "zz", 1},      {"ab", "ab", 0},    {"ab", "ac", -1},
      {"\x7f", "\x80", -1}, {"\xff", "\x01", 1},   {"", "a", -1},      {"", "", 0},
      {"abcdefghijklmnopq", "abcdefghijklmnopr", -1},
  };
  for (const Case& c : cases) {
    QelImmStr entry(c.entry, &dict);
    auto* pEntry = static_cast<RequestDictionary::Entry*>(entry.getHandle());
    int r = RequestDictionary::CollKeyOps::compare(QelImmStr::String(c.key), pEntry);
    // Reduces the result to -1, 0 or 1, since only the sign of compare() matters.
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.key << " / " << c.entry;
    // The key is the String base within the entry itself, not a copy.
    EXPECT_EQ(&RequestDictionary::CollKeyOps::getKey(pEntry), static_cast<QelImmStr::String*>(pEntry));
  }
}

// Many texts of mixed lengths against std::map counts: the entries outgrow one
// node, splits and merges keep every text findable once.
TEST_F(ThrdDictionaryTest, MatchesAReferenceCount) {
  RequestDictionary dict(1);
  std::map<std::string, unsigned> ref;
  std::map<std::string, QelImmStr::Handle*> handles;
  // The fixed seed makes every run draw the same steps.
  std::mt19937 rng(7);
  auto text = [&] {
    // One to four letters out of six give 6 + 36 + 216 + 1296 = 1554 possible texts, so 6000 steps
    // come back to many of them.
    std::string s(1 + rng() % 4, ' ');
    for (char& c : s) c = static_cast<char>('a' + rng() % 6);
    return s;
  };
  for (int step = 0; step < 6000; ++step) {
    std::string s = text();
    // A text with no usage is always acquired, so the release branch only sees handles that are
    // still held.
    if (rng() % 3 != 0 || ref[s] == 0) {
      QelImmStr::Handle* h = dict.acquireHandle(s.c_str());
      // A count of 0 means a new text or one released completely. Its entry may now have another
      // address, so the handle is recorded afresh.
      if (ref[s] == 0) {
        handles[s] = h;
      } else {
        ASSERT_EQ(h, handles[s]) << s;
      }
      ++ref[s];
    } else {
      QelImmStr::releaseHandle(handles[s]);
      --ref[s];
    }
  }
  unsigned live = 0;
  for (auto& [s, n] : ref) {
    QelImmStr::Handle* h = dict.locateHandle(s.c_str());
    if (n == 0) {
      EXPECT_EQ(h, nullptr) << s;
      continue;
    }
    ++live;
    ASSERT_EQ(h, handles[s]) << s;
    EXPECT_EQ(h->getUsage(), n) << s;
    EXPECT_STREQ(h->getText().c_str(), s.c_str());
  }
  // Keeps the comparison from passing on a nearly empty dictionary.
  EXPECT_GT(live, 200u);
  EXPECT_EQ(dict.numberOfEntries(), live);
}

TEST_F(ThrdDictionaryTest, EntriesComeFromTheRequestPool) {
  RequestDictionary dict(1);
  QelImmStr a("first", &dict), b("second", &dict);
  EXPECT_NE(alloc.locatePoolSegment(a.getHandle()), nullptr);
  EXPECT_EQ(alloc.locatePoolSegment(a.getHandle()), alloc.locatePoolSegment(b.getHandle()));
}

TEST_F(ThrdDictionaryTest, DestroyingDeletesEveryEntry) {
  {
    RequestDictionary dict(1);
    QelImmStr::Handle* h = dict.acquireHandle("kept");
    dict.acquireHandle("kept");
    // None of these handles is released. With "kept" there are 301 entries, one of them at usage
    // 2, and destroying the dictionary must delete them whatever their usage.
    for (int i = 0; i < 300; ++i) dict.acquireHandle(std::to_string(i).c_str());
    EXPECT_EQ(h->getUsage(), 2u);
    EXPECT_EQ(dict.numberOfEntries(), 301u);
  }
  EXPECT_EQ(alloc.numberOfPoolSegments(), 0u);
}

TEST_F(ThrdDictionaryTest, AHandleOfAnotherDictionaryIsNotDestroyed) {
  RequestDictionary d1(1), d2(1);
  QelImmStr a("same", &d1);
  QelImmStr b("same", &d2);
  // The handle belongs to d2 although d1 holds an equal text; neither dictionary may lose its
  // entry.
  d1.destroyHandle(b.getHandle());
  EXPECT_EQ(d1.locateHandle("same"), a.getHandle());
  EXPECT_EQ(d2.locateHandle("same"), b.getHandle());
}

}  // namespace
