// Pointer sets and sets of numbers: ascending order by value, whatever the
// order of insertion, and comparisons that hold across the whole value range.
#include "containers/QelPtrSet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "containers/QelSetKeyOps.h"
#include "support/btree_check.h"

namespace {

template <class Set, class T>
std::vector<T> walk(Set const& set) {
  std::vector<T> out;
  typename Set::Cursor c(set);
  for (bool f = c.setToFirst(); f; f = c.setToNext()) out.push_back(c.element());
  return out;
}

TEST(PtrSet, NumbersWalkAscendingAcrossTheWholeRange) {
  // Values more than 2^31 apart: a comparison by 32-bit difference would misorder them.
  std::vector<unsigned> values = {0u, 1u, 0x7FFFFFFFu, 0x80000000u, 0x80000001u, 0xFFFFFFFEu, 0xFFFFFFFFu};
  for (unsigned i = 0; i < 300; ++i) values.push_back(i * 14316557u + 12345u);
  std::sort(values.begin(), values.end());
  values.erase(std::unique(values.begin(), values.end()), values.end());
  std::vector<unsigned> shuffled = values;
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
  QelGlobHeapPtrSet<unsigned int, 8, 4> set;
  for (unsigned v : shuffled) set.add(v, false);
  ASSERT_TRUE(qelCheckBTree(set));
  EXPECT_EQ((walk<decltype(set), unsigned>(set)), values);
  for (unsigned v : values) EXPECT_TRUE(set.contains(v)) << v;
  EXPECT_FALSE(set.contains(2u));
}

TEST(PtrSet, PointersWalkInAscendingAddressOrder) {
  static long s_objects[200];
  std::vector<long*> ptrs;
  for (long& o : s_objects) ptrs.push_back(&o);
  std::vector<long*> shuffled = ptrs;
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(3));
  QelGlobHeapPtrSet<long*, 16, 4> set;
  for (long* p : shuffled) set.add(p, false);
  ASSERT_TRUE(qelCheckBTree(set));
  EXPECT_EQ((walk<decltype(set), long*>(set)), ptrs);
  // A copy holds the same pointers and owns its nodes.
  QelGlobHeapPtrSet<long*, 16, 4> copy(set);
  set.removeAll();
  EXPECT_TRUE(set.isEmpty());
  EXPECT_EQ((walk<decltype(copy), long*>(copy)), ptrs);
}

TEST(SetKeyOps, CompareGivesTheSignOfTheOrder) {
  using U = QelSetKeyOps<unsigned>;
  EXPECT_GT(U::compare(0xFFFFFFFFu, 0u), 0);
  EXPECT_LT(U::compare(0u, 0xFFFFFFFFu), 0);
  EXPECT_LT(U::compare(0x7FFFFFFFu, 0x80000001u), 0);
  EXPECT_EQ(U::compare(42u, 42u), 0);
  using P = QelSetKeyOps<char const*>;
  static char const s_text[3] = {};
  EXPECT_LT(P::compare(&s_text[0], &s_text[2]), 0);
  EXPECT_GT(P::compare(&s_text[2], &s_text[0]), 0);
  EXPECT_EQ(P::compare(&s_text[1], &s_text[1]), 0);
  // Addresses that lie far apart still order by value, never by a truncated difference.
  auto* pLow = reinterpret_cast<char const*>(std::uintptr_t{0x1000});
  auto* pHigh = reinterpret_cast<char const*>(std::uintptr_t{0x1000} + (std::uintptr_t{1} << 32));
  EXPECT_LT(P::compare(pLow, pHigh), 0);
  EXPECT_GT(P::compare(pHigh, pLow), 0);
  unsigned x = 5;
  EXPECT_EQ(&U::getKey(x), &x);  // the element is its own key
}

}  // namespace
