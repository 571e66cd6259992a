// Randomized differential tests of the typed key sets against std::set, with
// the tree's invariants checked after every operation, plus the edge cases of
// neighbour searches, merging, copying and removal by key.
#include "containers/QelBTreeKeySet.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <new>
#include <random>
#include <set>
#include <vector>

#include "containers/QelObjectCollByIdKeyOps.h"
#include "containers/QelPtrKeySet.h"
#include "containers/QelPtrSet.h"
#include "support/btree_check.h"

namespace {

// Stand-ins for interned identifiers: an object's id holds a handle pointer,
// and objects with the same interned string share the handle.
struct Handle {
  int text;
};
struct Id {
  Handle* pHandle;
  Handle* const& getHandle() const { return pHandle; }
};
struct Obj {
  Id id;
  Id const& getId() const { return id; }
};

constexpr std::uint32_t kKeys = 1500;  // key space of the random runs

// Arrays whose addresses grow with the index, so that index order is the
// order of every set kind below.
Handle g_handles[kKeys];
Obj g_objs[kKeys];
Obj g_twins[kKeys];  // a second object of every id
int g_plain[kKeys];

struct Init {
  Init() {
    for (std::uint32_t i = 0; i < kKeys; ++i) {
      g_handles[i].text = static_cast<int>(i);
      g_objs[i].id.pHandle = &g_handles[i];
      g_twins[i].id.pHandle = &g_handles[i];
    }
  }
} g_init;

// How each set kind maps an index to its element and key, and back.
template <class S>
struct NumberKind {
  using Set = S;
  static unsigned elem(std::uint32_t i) { return i * 7u; }
  static unsigned key(std::uint32_t i) { return i * 7u; }
  static std::uint32_t index(unsigned e) { return e / 7u; }
};

template <class S>
struct PointerKind {
  using Set = S;
  static int* elem(std::uint32_t i) { return &g_plain[i]; }
  static int* key(std::uint32_t i) { return &g_plain[i]; }
  static std::uint32_t index(int* e) { return static_cast<std::uint32_t>(e - g_plain); }
};

template <class S>
struct ByIdKind {
  using Set = S;
  static Obj const* elem(std::uint32_t i) { return &g_objs[i]; }
  static Handle* key(std::uint32_t i) { return &g_handles[i]; }
  static std::uint32_t index(Obj const* e) { return static_cast<std::uint32_t>(e->id.pHandle - g_handles); }
};

using ByIdOps = QelObjectCollByIdKeyOps<Obj>;

using Kinds = ::testing::Types<
    NumberKind<QelGlobHeapPtrSet<unsigned, 4, 4> >, NumberKind<QelGlobHeapPtrSet<unsigned, 8, 4> >,
    NumberKind<QelGlobHeapPtrSet<unsigned, 16, 4> >, NumberKind<QelGlobHeapPtrSet<unsigned, 32, 8> >,
    NumberKind<QelGlobHeapPtrSet<unsigned, 128, 64> >, PointerKind<QelGlobHeapPtrSet<int*, 8, 4> >,
    PointerKind<QelGlobHeapPtrSet<int*, 64, 32> >, ByIdKind<QelGlobHeapPtrKeySet<ByIdOps, 8, 4> >,
    ByIdKind<QelGlobHeapPtrKeySet<ByIdOps, 32, 8> > >;

template <class Kind>
class KeySetDiff : public ::testing::Test {
 protected:
  using Set = typename Kind::Set;
  using Cursor = typename Set::Cursor;

  // The set's elements, walked forward and backward, against the reference.
  static ::testing::AssertionResult sameAs(Set const& set, std::set<std::uint32_t> const& ref) {
    if (set.numberOfElements() != ref.size())
      return ::testing::AssertionFailure() << "count " << set.numberOfElements() << " != " << ref.size();
    if (set.isEmpty() != ref.empty()) return ::testing::AssertionFailure() << "isEmpty";
    Cursor c(set);
    auto it = ref.begin();
    for (bool f = c.setToFirst(); f; f = c.setToNext(), ++it) {
      if (it == ref.end() || Kind::index(c.element()) != *it)
        return ::testing::AssertionFailure() << "forward walk differs";
    }
    if (it != ref.end() || c.isValid()) return ::testing::AssertionFailure() << "forward walk short";
    auto rit = ref.rbegin();
    for (bool f = c.setToLast(); f; f = c.setToPrev(), ++rit) {
      if (rit == ref.rend() || Kind::index(c.element()) != *rit)
        return ::testing::AssertionFailure() << "backward walk differs";
    }
    if (rit != ref.rend() || c.isValid()) return ::testing::AssertionFailure() << "backward walk short";
    return qelCheckBTree(set);
  }

  // Neighbour searches for index i against the reference.
  static ::testing::AssertionResult neighboursMatch(Set const& set, std::set<std::uint32_t> const& ref,
                                                    std::uint32_t i) {
    Cursor c(set);
    auto up = ref.upper_bound(i);
    bool fGreater = set.locateElementWithGreaterKey(Kind::key(i), c);
    if (fGreater != (up != ref.end())) return ::testing::AssertionFailure() << "greater result for " << i;
    if (fGreater ? Kind::index(c.element()) != *up : c.isValid())
      return ::testing::AssertionFailure() << "greater element for " << i;
    auto lo = ref.lower_bound(i);
    bool fLess = set.locateElementWithLessKey(Kind::key(i), c);
    if (fLess != (lo != ref.begin())) return ::testing::AssertionFailure() << "less result for " << i;
    if (fLess ? Kind::index(c.element()) != *std::prev(lo) : c.isValid())
      return ::testing::AssertionFailure() << "less element for " << i;
    return ::testing::AssertionSuccess();
  }
};

TYPED_TEST_SUITE(KeySetDiff, Kinds);

TYPED_TEST(KeySetDiff, RandomOperationsMatchStdSet) {
  using Kind = TypeParam;
  using Set = typename Kind::Set;
  using Cursor = typename Set::Cursor;
  for (std::uint32_t seed : {1u, 2u, 3u}) {
    std::mt19937 rng(seed);
    // A narrow key range in one run keeps the tree small and churning.
    std::uint32_t range = seed == 2 ? 60 : kKeys;
    auto pick = [&] { return static_cast<std::uint32_t>(rng() % range); };
    Set set;
    std::set<std::uint32_t> ref;
    for (int step = 0; step < 4000; ++step) {
      std::uint32_t i = pick();
      unsigned op = rng() % 100;
      // Insertions dominate the first half, removals the second.
      bool fGrow = step < 2000;
      if (op < (fGrow ? 45u : 20u)) {  // find or add
        Cursor c(set);
        bool fFound = set.locateElementWithKey(Kind::key(i), c);
        ASSERT_EQ(fFound, ref.count(i) == 1) << i;
        if (fFound) {
          ASSERT_EQ(Kind::index(c.element()), i);
        } else {
          set.addAt(Kind::elem(i), c, false);
          ASSERT_TRUE(c.isValid());
          ASSERT_EQ(Kind::index(c.element()), i);
          ref.insert(i);
        }
      } else if (op < (fGrow ? 55u : 30u)) {  // add of a present or absent key
        set.add(Kind::elem(i), rng() % 8 == 0);  // now and then in sequential mode
        ref.insert(i);
      } else if (op < (fGrow ? 70u : 70u)) {  // remove by element
        ASSERT_EQ(set.remove(Kind::elem(i), rng() % 4 == 0), ref.erase(i) == 1) << i;
      } else if (op < 80) {  // remove through a cursor
        Cursor c(set);
        if (set.locate(Kind::elem(i), c)) {
          set.removeAt(c, rng() % 4 == 0);
          ASSERT_FALSE(c.isValid());
          ref.erase(i);
        }
      } else if (op < 95) {  // membership and neighbours
        ASSERT_EQ(set.containsElementWithKey(Kind::key(i)), ref.count(i) == 1);
        ASSERT_EQ(set.contains(Kind::elem(i)), ref.count(i) == 1);
        ASSERT_TRUE(this->neighboursMatch(set, ref, i));
        continue;
      } else if (op < 97) {  // merge a random set in
        Set other;
        std::set<std::uint32_t> refOther;
        for (int n = static_cast<int>(rng() % 200); n > 0; --n) {
          std::uint32_t j = pick();
          other.add(Kind::elem(j), false);
          refOther.insert(j);
        }
        set.addFrom(other);
        ref.insert(refOther.begin(), refOther.end());
        ASSERT_TRUE(this->sameAs(other, refOther));
      } else if (op < 99) {  // copy and assignment are independent of the source
        Set copy(set);
        ASSERT_TRUE(this->sameAs(copy, ref));
        Set assigned;
        assigned.add(Kind::elem(pick()), false);
        assigned = copy;
        ASSERT_TRUE(this->sameAs(assigned, ref));
        copy.removeAll();
        ASSERT_TRUE(qelCheckBTree(copy));
        ASSERT_TRUE(copy.isEmpty());
        ASSERT_TRUE(this->sameAs(assigned, ref));
        ASSERT_TRUE(this->sameAs(set, ref));
      } else {
        set.removeAll();
        ref.clear();
      }
      ASSERT_TRUE(qelCheckBTree(set)) << "step " << step << " op " << op;
      ASSERT_EQ(set.numberOfElements(), ref.size());
      if (step % 97 == 0) {
        ASSERT_TRUE(this->sameAs(set, ref)) << "step " << step;
      }
    }
    ASSERT_TRUE(this->sameAs(set, ref));
    for (std::uint32_t i = 0; i < range; ++i) ASSERT_TRUE(this->neighboursMatch(set, ref, i));
    // Empty it completely, the shrinking tree checked on the way.
    while (!ref.empty()) {
      std::uint32_t i = *std::next(ref.begin(), static_cast<long>(rng() % ref.size()));
      ASSERT_TRUE(set.remove(Kind::elem(i), false));
      ref.erase(i);
      ASSERT_TRUE(qelCheckBTree(set));
    }
    ASSERT_TRUE(this->sameAs(set, ref));
  }
}

TYPED_TEST(KeySetDiff, AscendingAndDescendingFills) {
  using Kind = TypeParam;
  using Set = typename Kind::Set;
  for (bool fAscending : {true, false}) {
    Set set;
    std::set<std::uint32_t> ref;
    for (std::uint32_t n = 0; n < kKeys; ++n) {
      std::uint32_t i = fAscending ? n : kKeys - 1 - n;
      set.add(Kind::elem(i), false);
      ref.insert(i);
      ASSERT_TRUE(qelCheckBTree(set));
    }
    ASSERT_TRUE(this->sameAs(set, ref));
    for (std::uint32_t i = 0; i < kKeys; ++i) ASSERT_TRUE(this->neighboursMatch(set, ref, i));
    // Removing every other key from the front exercises merging and evening out.
    for (std::uint32_t i = 0; i < kKeys; i += 2) {
      ASSERT_TRUE(set.remove(Kind::elem(i), false));
      ref.erase(i);
      ASSERT_TRUE(qelCheckBTree(set));
    }
    ASSERT_TRUE(this->sameAs(set, ref));
  }
}

// A fill in ascending runs that start lower than the run before (as pool
// segments may lie), each add positioned by the hint of the add before: at
// every step the hint answers as the search does, on the same position, for
// keys held, between and beyond.
TYPED_TEST(KeySetDiff, LocateAfterAHintAnswersAsTheSearch) {
  using Kind = TypeParam;
  using Set = typename Kind::Set;
  using Cursor = typename Set::Cursor;
  Set set;
  std::set<std::uint32_t> ref;
  std::mt19937 rng(7);
  Cursor hint(set);
  auto same = [&](std::uint32_t i) -> ::testing::AssertionResult {
    Cursor a = hint, b(set);
    const bool fa = set.locateElementWithKeyAfter(Kind::key(i), a);
    const bool fb = set.locateElementWithKey(Kind::key(i), b);
    if (fa != fb || a.iv_state != b.iv_state || a.iv_pNode != b.iv_pNode || a.iv_nElem != b.iv_nElem ||
        a.iv_nLevel != b.iv_nLevel)
      return ::testing::AssertionFailure() << "positions differ for " << i;
    return ::testing::AssertionSuccess();
  };
  constexpr std::uint32_t kRun = 50;
  for (std::uint32_t n = 0; n < kKeys; ++n) {
    // Runs of 50 keys, the last run lowest; every seventh key a random one.
    const std::uint32_t i = n % 7 == 6 ? static_cast<std::uint32_t>(rng() % kKeys)
                                       : (kKeys / kRun - 1 - n / kRun) * kRun + n % kRun;
    ASSERT_TRUE(same(i));
    ASSERT_TRUE(same(i + 1 < kKeys ? i + 1 : 0));
    ASSERT_TRUE(same(static_cast<std::uint32_t>(rng() % kKeys)));
    if (!set.locateElementWithKeyAfter(Kind::key(i), hint)) set.addAt(Kind::elem(i), hint);
    ref.insert(i);
  }
  ASSERT_TRUE(this->sameAs(set, ref));
}

// The same fill through addFromLast: the lookup from the last element answers
// as the search does, on the same position, for keys held, between and
// beyond, and the tree is the one add builds. Lookups in ascending order with
// the cursor of the lookup before (held keys, gaps, a jump back) answer as
// the search does too.
TYPED_TEST(KeySetDiff, LocateFromTheLastAndNextAnswerAsTheSearch) {
  using Kind = TypeParam;
  using Set = typename Kind::Set;
  using Cursor = typename Set::Cursor;
  Set set, twin;
  std::set<std::uint32_t> ref;
  std::mt19937 rng(11);
  auto samePosition = [&](Cursor const& a, bool fa, Cursor const& b, bool fb) {
    return fa == fb && a.iv_state == b.iv_state && a.iv_pNode == b.iv_pNode && a.iv_nElem == b.iv_nElem &&
           a.iv_nLevel == b.iv_nLevel;
  };
  auto sameFromLast = [&](std::uint32_t i) -> ::testing::AssertionResult {
    Cursor a(set), b(set);
    const bool fa = set.locateElementWithKeyFromLast(Kind::key(i), a);
    const bool fb = set.locateElementWithKey(Kind::key(i), b);
    if (!samePosition(a, fa, b, fb)) return ::testing::AssertionFailure() << "positions differ for " << i;
    return ::testing::AssertionSuccess();
  };
  {
    Cursor c(set);
    ASSERT_FALSE(set.locateElementWithKeyFromLast(Kind::key(0), c)) << "empty set";
  }
  constexpr std::uint32_t kRun = 50;
  for (std::uint32_t n = 0; n < kKeys; ++n) {
    const std::uint32_t i = n % 7 == 6 ? static_cast<std::uint32_t>(rng() % kKeys)
                                       : (kKeys / kRun - 1 - n / kRun) * kRun + n % kRun;
    ASSERT_TRUE(sameFromLast(i));
    ASSERT_TRUE(sameFromLast(i + 1 < kKeys ? i + 1 : 0));
    ASSERT_TRUE(sameFromLast(static_cast<std::uint32_t>(rng() % kKeys)));
    set.addFromLast(Kind::elem(i), n % 5 == 0);
    twin.add(Kind::elem(i), n % 5 == 0);
    ref.insert(i);
  }
  ASSERT_TRUE(this->sameAs(set, ref));
  ASSERT_EQ(set.numberOfNodes(QelBTree::OUTER), twin.numberOfNodes(QelBTree::OUTER));
  ASSERT_EQ(set.numberOfNodes(QelBTree::INNER), twin.numberOfNodes(QelBTree::INNER));
  ASSERT_EQ(set.rootLevel(), twin.rootLevel());
  Cursor hint(set);
  for (std::uint32_t i = 0; i < kKeys; ++i) {
    // Every key in turn, now and then one far back.
    const std::uint32_t k = i % 97 == 96 ? static_cast<std::uint32_t>(rng() % kKeys) : i;
    Cursor b(set);
    const bool fb = set.locateElementWithKey(Kind::key(k), b);
    const bool fa = set.locateElementWithKeyNext(Kind::key(k), hint);
    ASSERT_TRUE(samePosition(hint, fa, b, fb)) << k;
    if (fa) {
      ASSERT_EQ(Kind::index(hint.element()), k);
    }
  }
}

}  // namespace

namespace {

using NumberSet = QelGlobHeapPtrSet<unsigned, 4, 4>;
using ByIdSet = QelGlobHeapPtrKeySet<ByIdOps, 4, 4>;

TEST(KeySetEdges, EmptySet) {
  NumberSet set;
  NumberSet::Cursor c(set);
  EXPECT_FALSE(set.locateElementWithKey(5u, c));
  EXPECT_EQ(c.iv_state, QelBTree::Cursor::POSITION_FOUND);
  EXPECT_EQ(c.iv_nElem, 0);
  NumberSet::Cursor g(set);
  EXPECT_FALSE(set.locateElementWithGreaterKey(5u, g));
  EXPECT_EQ(g.iv_state, QelBTree::Cursor::INVALID);
  EXPECT_FALSE(set.locateElementWithLessKey(5u, g));
  EXPECT_EQ(g.iv_state, QelBTree::Cursor::INVALID);
  EXPECT_FALSE(set.contains(5u));
  EXPECT_FALSE(set.remove(5u, false));
  EXPECT_FALSE(c.setToFirst());
  EXPECT_FALSE(c.setToLast());
  set.locateElementWithKey(5u, c);
  set.addAt(5u, c, false);
  EXPECT_EQ(set.numberOfElements(), 1u);
  EXPECT_TRUE(c.isValid());
  EXPECT_EQ(c.element(), 5u);
  EXPECT_TRUE(qelCheckBTree(set));
}

TEST(KeySetEdges, NeighboursAtTheEndsAndOnKeys) {
  NumberSet set;
  for (unsigned k = 10; k <= 100; k += 10) set.add(k, false);
  NumberSet::Cursor c(set);
  ASSERT_TRUE(set.locateElementWithGreaterKey(0u, c));
  EXPECT_EQ(c.element(), 10u);
  EXPECT_FALSE(set.locateElementWithLessKey(0u, c));
  EXPECT_FALSE(set.locateElementWithLessKey(10u, c));
  ASSERT_TRUE(set.locateElementWithLessKey(1000u, c));
  EXPECT_EQ(c.element(), 100u);
  EXPECT_FALSE(set.locateElementWithGreaterKey(1000u, c));
  EXPECT_FALSE(set.locateElementWithGreaterKey(100u, c));
  ASSERT_TRUE(set.locateElementWithGreaterKey(50u, c));
  EXPECT_EQ(c.element(), 60u);
  ASSERT_TRUE(set.locateElementWithLessKey(50u, c));
  EXPECT_EQ(c.element(), 40u);
  // The element reached is modifiable in place through the cursor.
  ASSERT_TRUE(set.locateElementWithKey(50u, c));
  c.element() = 51u;
  EXPECT_TRUE(set.contains(51u));
  EXPECT_FALSE(set.contains(50u));
}

TEST(KeySetEdges, GreaterKeyAfterTheEndOfALeafIsTheSeparatorAbove) {
  NumberSet set;
  for (unsigned k = 0; k < 40; ++k) set.add(k * 10, false);
  ASSERT_GT(set.numberOfNodes(QelBTree::INNER), 0u);
  // Find a key whose insertion position is the end of a leaf that is not the last.
  int nChecked = 0;
  for (unsigned k = 0; k < 400; k += 10) {
    NumberSet::Cursor pos(set);
    if (set.locateElementWithKey(k + 5, pos)) continue;
    if (pos.iv_nElem != pos.iv_pNode->nNumOfElems) continue;
    NumberSet::Cursor c(set);
    if (!set.locateElementWithGreaterKey(k + 5, c)) continue;
    EXPECT_GT(c.iv_nLevel, 0);
    EXPECT_EQ(c.element(), k + 10);
    ++nChecked;
  }
  EXPECT_GT(nChecked, 0);
}

TEST(KeySetEdges, RemoveByAnotherObjectOfTheSameKey) {
  ByIdSet set;
  for (std::uint32_t i = 0; i < 20; ++i) set.add(&g_objs[i], false);
  EXPECT_TRUE(set.remove(&g_twins[7], false));
  EXPECT_FALSE(set.contains(&g_objs[7]));
  EXPECT_FALSE(set.remove(&g_twins[7], false));
  EXPECT_EQ(set.numberOfElements(), 19u);
}

TEST(KeySetEdges, AddOfAPresentKeyKeepsTheFirstElement) {
  ByIdSet set;
  set.add(&g_objs[3], false);
  set.add(&g_twins[3], false);
  EXPECT_EQ(set.numberOfElements(), 1u);
  ByIdSet::Cursor c(set);
  ASSERT_TRUE(set.locateElementWithKey(&g_handles[3], c));
  EXPECT_EQ(c.element(), &g_objs[3]);
  EXPECT_TRUE(qelCheckBTree(set));
}

TEST(KeySetEdges, AddFromKeepsThisSetsElementForCommonKeys) {
  ByIdSet set, other;
  for (std::uint32_t i = 0; i < 50; i += 2) set.add(&g_objs[i], false);
  for (std::uint32_t i = 0; i < 50; i += 3) other.add(&g_twins[i], false);
  set.addFrom(other);
  ASSERT_TRUE(qelCheckBTree(set));
  ByIdSet::Cursor c(set);
  std::uint32_t n = 0;
  for (bool f = c.setToFirst(); f; f = c.setToNext(), ++n) {
    std::uint32_t i = static_cast<std::uint32_t>(c.element()->id.pHandle - g_handles);
    EXPECT_TRUE(i % 2 == 0 || i % 3 == 0);
    EXPECT_EQ(c.element(), i % 2 == 0 ? &g_objs[i] : &g_twins[i]) << i;
  }
  EXPECT_EQ(n, 25u + 17u - 9u);
  EXPECT_EQ(other.numberOfElements(), 17u);
}

// Node storage that counts its nodes and can be told to fail.
struct CountingNodeOps : QelBTreeDefs<QelKeySetWord, QelKeySetWord, 4, 4> {
  static inline long s_nLive = 0;
  static inline long s_nFailAfter = -1;  // allocations left before one throws; -1 never
  static QelBTree::Node* alloc(std::size_t n) {
    if (s_nFailAfter == 0) throw std::bad_alloc();
    if (s_nFailAfter > 0) --s_nFailAfter;
    ++s_nLive;
    return reinterpret_cast<QelBTree::Node*>(new unsigned char[n]);
  }
  static void release(QelBTree::Node* p) {
    --s_nLive;
    delete[] reinterpret_cast<unsigned char*>(p);
  }
  static QelBTree::Node* allocOuterNode(QelBTree*) { return alloc(OUTER_NODE_SIZE); }
  static QelBTree::Node* allocInnerNode(QelBTree*) { return alloc(INNER_NODE_SIZE); }
  static void freeOuterNode(QelBTree::Node* p, QelBTree*) { release(p); }
  static void freeInnerNode(QelBTree::Node* p, QelBTree*) { release(p); }
};
using CountingSet = QelPtrSet<int*, CountingNodeOps>;
using HeapSet = QelGlobHeapPtrSet<int*, 8, 4>;

TEST(KeySetEdges, AssignmentFillsTheTargetsOwnNodeStorage) {
  CountingNodeOps::s_nLive = 0;
  {
    HeapSet source;
    for (int i = 0; i < 300; ++i) source.add(&g_plain[i], false);
    CountingSet target;
    for (int i = 500; i < 600; ++i) target.add(&g_plain[i], false);
    static_cast<QelBTreeKeySet<QelSetKeyOps<int*> >&>(target) = source;
    ASSERT_TRUE(qelCheckBTree(target));
    EXPECT_EQ(target.numberOfElements(), 300u);
    EXPECT_EQ(CountingNodeOps::s_nLive,
              static_cast<long>(target.numberOfNodes(QelBTree::INNER) + target.numberOfNodes(QelBTree::OUTER)));
    CountingSet::Cursor c(target);
    int i = 0;
    for (bool f = c.setToFirst(); f; f = c.setToNext(), ++i) EXPECT_EQ(c.element(), &g_plain[i]);
    EXPECT_EQ(i, 300);
  }
  EXPECT_EQ(CountingNodeOps::s_nLive, 0);
}

TEST(KeySetEdges, CopyIsIndependentOfItsSource) {
  HeapSet source;
  for (int i = 0; i < 200; ++i) source.add(&g_plain[i], false);
  HeapSet copy(source);
  for (int i = 0; i < 200; i += 2) ASSERT_TRUE(copy.remove(&g_plain[i], false));
  copy.add(&g_plain[900], false);
  ASSERT_TRUE(qelCheckBTree(copy));
  ASSERT_TRUE(qelCheckBTree(source));
  EXPECT_EQ(source.numberOfElements(), 200u);
  HeapSet::Cursor c(source);
  int i = 0;
  for (bool f = c.setToFirst(); f; f = c.setToNext(), ++i) EXPECT_EQ(c.element(), &g_plain[i]);
  EXPECT_EQ(i, 200);
}

TEST(KeySetEdges, CopyThatRunsOutOfNodesReleasesWhatItBuilt) {
  CountingNodeOps::s_nLive = 0;
  {
    CountingSet source;
    for (int i = 0; i < 300; ++i) source.add(&g_plain[i], false);
    long nSource = CountingNodeOps::s_nLive;
    for (long nFail : {0L, 1L, 5L, 20L}) {
      CountingNodeOps::s_nFailAfter = nFail;
      EXPECT_THROW({ CountingSet copy(source); }, std::bad_alloc);
      CountingNodeOps::s_nFailAfter = -1;
      EXPECT_EQ(CountingNodeOps::s_nLive, nSource) << nFail;
    }
    EXPECT_EQ(source.numberOfElements(), 300u);
    EXPECT_TRUE(qelCheckBTree(source));
  }
  EXPECT_EQ(CountingNodeOps::s_nLive, 0);
}

}  // namespace
