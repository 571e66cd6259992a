/*
 * Runs long random sequences of insertions, removals and searches on a B-tree and on a std::set,
 * and compares the two after each change. The set is the reference for contents and neighbours,
 * while checkTree examines the structure and checkReports the update notices gathered by the
 * tracker. The parameter table repeats this for several node orders, element sizes and insertion
 * modes, with fixed seeds, so a failure can be reproduced from the configuration, seed and
 * operation number.
 */
#include "QelBTree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "QelBTreeTestTree.h"

namespace {

using namespace qel_btree_test;
using Cursor = QelBTree::Cursor;

template <class E>
void insertKey(TestTree& tree, uint32_t key, bool fSeq = false) {
  Cursor c(tree);
  ASSERT_FALSE(tree.locateElementWithKey(&key, c)) << key;
  E e = makeElem<E>(key);
  tree.addAt(&e, c, fSeq);
}

template <class E>
void removeKey(TestTree& tree, uint32_t key, bool fNoBalance = false) {
  Cursor c(tree);
  ASSERT_TRUE(tree.locateElementWithKey(&key, c)) << key;
  tree.removeAt(c, fNoBalance);
}

// --- Differential test against std::set -----------------------------------

struct Config {
  // Becomes the suffix of the test name, where GoogleTest accepts only letters, digits and
  // underscores.
  const char* name;
  int leafOrder;
  int innerOrder;
  bool wide;      // 8-byte elements
  int maxSize;    // elements the tree grows to
  bool seqOften;  // use the sequential insertion mode often
  bool reports;   // check update reports after every operation
  // Seeds 1 up to this number are run, each on a new tree.
  uint32_t seeds;
  int minLevel = 2;  // root level the tree must reach
};

template <class E>
void runDifferential(const Config& cfg, uint32_t seed) {
  QelBTree::Ops ops = makeOps<E>(cfg.leafOrder, cfg.innerOrder);
  std::mt19937 rng(seed);
  std::set<uint32_t> ref;
  std::vector<uint32_t> sorted;  // ref as an array, for the checker
  // Three times the largest size, so that random keys both hit and miss: with maxSize 400 the keys
  // are 0 to 1199, and about a third of them are held when the tree is full.
  const uint32_t keySpace = static_cast<uint32_t>(cfg.maxSize) * 3;
  TestTree tree(ops);
  ASSERT_EQ("", checkTree<E>(tree, tree.tracker, ref));
  int maxLevel = 0;

  // Grow to the size, shrink to nothing, grow again to half, with the
  // probabilities of insertion of each phase.
  struct Phase {
    unsigned target;
    int insertPercent;
  };
  // For maxSize 400 the targets are 400, 0, 200 and 100. Growing phases need more than 50 percent
  // insertions and shrinking ones fewer, or the size would not drift to its target.
  const Phase phases[] = {{static_cast<unsigned>(cfg.maxSize), 75},
                          {0, 25},
                          {static_cast<unsigned>(cfg.maxSize / 2), 65},
                          {static_cast<unsigned>(cfg.maxSize / 4), 40}};
  long op = 0;
  for (const Phase& phase : phases) {
    // Decided once per phase: the size may waver on the way, but the direction of the loop's test
    // must not change.
    bool growing = phase.target > ref.size();
    while (growing ? ref.size() < phase.target : ref.size() > phase.target) {
      ++op;
      uint32_t key = rng() % keySpace;
      int dice = static_cast<int>(rng() % 100);
      if (dice >= phase.insertPercent && !ref.empty() && rng() % 4 != 0) {
        // Mostly remove held keys, so that shrinking ends.
        auto it = ref.lower_bound(key);
        // Takes the next held key at or above the random one, wrapping to the smallest when there
        // is none.
        key = it != ref.end() ? *it : *ref.begin();
      }
      Snapshot before;
      // Has to be taken before the operation, as checkReports compares the tree with this earlier
      // state.
      if (cfg.reports) before = snapshot(tree, tree.tracker);
      tree.tracker.resetOp();
      Cursor c(tree);
      bool found = tree.locateElementWithKey(&key, c);
      ASSERT_EQ(found, ref.count(key) == 1) << "op " << op;
      if (found) {
        ASSERT_EQ(Cursor::ELEMENT_FOUND, c.iv_state);
        ASSERT_EQ(key, keyAt<E>(tree, c.iv_pNode, c.iv_nElem));
      } else {
        ASSERT_EQ(Cursor::POSITION_FOUND, c.iv_state);
        // A failed search must end at the leaf level, where addAt puts the new element.
        ASSERT_EQ(0, c.iv_nLevel);
      }
      if (dice < phase.insertPercent) {
        if (found) {
          // Neighbours of a held key by cursor steps.
          Cursor n = c;
          auto it = ref.find(key);
          bool hasNext = std::next(it) != ref.end();
          ASSERT_EQ(hasNext, n.setToNext()) << "op " << op;
          if (hasNext) {
            ASSERT_EQ(*std::next(it), keyAt<E>(tree, n.iv_pNode, n.iv_nElem));
          }
          Cursor p = c;
          bool hasPrev = it != ref.begin();
          ASSERT_EQ(hasPrev, p.setToPrev()) << "op " << op;
          if (hasPrev) {
            ASSERT_EQ(*std::prev(it), keyAt<E>(tree, p.iv_pNode, p.iv_nElem));
          }
          // Nothing was changed, so the checks below are skipped.
          continue;
        }
        bool fSeq = cfg.seqOften ? rng() % 2 == 0 : rng() % 64 == 0;
        E e = makeElem<E>(key);
        tree.addAt(&e, c, fSeq);
        ref.insert(key);
        sorted.insert(std::lower_bound(sorted.begin(), sorted.end(), key), key);
        // Splitting may move the new element to another node, and the cursor has to follow it
        // there.
        ASSERT_EQ(Cursor::ELEMENT_FOUND, c.iv_state);
        ASSERT_EQ(key, keyAt<E>(tree, c.iv_pNode, c.iv_nElem)) << "op " << op;
        ASSERT_EQ(0, c.iv_nLevel);
      } else {
        // Neighbour searches of the key before it may go.
        Cursor l(tree), g(tree);
        auto lo = ref.lower_bound(key);
        bool hasLess = lo != ref.begin();
        ASSERT_EQ(hasLess, tree.locateElementWithLessKey(&key, l)) << "op " << op;
        if (hasLess) {
          ASSERT_EQ(*std::prev(lo), keyAt<E>(tree, l.iv_pNode, l.iv_nElem));
        } else {
          ASSERT_EQ(Cursor::INVALID, l.iv_state);
        }
        auto hi = ref.upper_bound(key);
        bool hasGreater = hi != ref.end();
        ASSERT_EQ(hasGreater, tree.locateElementWithGreaterKey(&key, g)) << "op " << op;
        if (hasGreater) {
          ASSERT_EQ(*hi, keyAt<E>(tree, g.iv_pNode, g.iv_nElem));
        }
        if (!found) continue;
        // About one removal in 16 asks for no rebalancing, and the tree must pass the same checks
        // afterwards.
        tree.removeAt(c, rng() % 16 == 0);
        ref.erase(key);
        sorted.erase(std::lower_bound(sorted.begin(), sorted.end(), key));
        ASSERT_EQ(Cursor::INVALID, c.iv_state);
      }
      ASSERT_EQ("", checkTree<E>(tree, tree.tracker, sorted)) << "op " << op << "\n" << shape<E>(tree);
      if (cfg.reports) {
        ASSERT_EQ("", checkReports(tree, tree.tracker, before)) << "op " << op;
      }
      maxLevel = std::max(maxLevel, tree.rootLevel());
      ASSERT_EQ(ref.size(), tree.numberOfElements());
      if (op % 97 == 0) {
        // Full walks both ways.
        std::vector<uint32_t> fwd, bwd;
        Cursor w(tree);
        for (bool ok = w.setToFirst(); ok; ok = w.setToNext()) fwd.push_back(keyAt<E>(tree, w.iv_pNode, w.iv_nElem));
        for (bool ok = w.setToLast(); ok; ok = w.setToPrev()) bwd.push_back(keyAt<E>(tree, w.iv_pNode, w.iv_nElem));
        // The form of std::equal with four iterators also fails on different lengths, so a walk
        // that stops early is noticed.
        ASSERT_TRUE(std::equal(fwd.begin(), fwd.end(), ref.begin(), ref.end())) << "op " << op;
        ASSERT_TRUE(std::equal(bwd.begin(), bwd.end(), ref.rbegin(), ref.rend())) << "op " << op;
      }
    }
  }
  // Deep enough that inner levels split, shift and merge.
  EXPECT_GE(maxLevel, cfg.minLevel) << cfg.name;
  tree.removeAll();
  ref.clear();
  ASSERT_EQ("", checkTree<E>(tree, tree.tracker, ref));
  // An empty tree still keeps one node, so exactly one may be alive here.
  ASSERT_EQ(1u, tree.tracker.live.size());
}

class BTreeDifferential : public ::testing::TestWithParam<Config> {};

TEST_P(BTreeDifferential, MatchesStdSetWithInvariantsAfterEveryOperation) {
  const Config& cfg = GetParam();
  for (uint32_t seed = 1; seed <= cfg.seeds; ++seed) {
    if (cfg.wide)
      runDifferential<Wide>(cfg, seed);
    else
      runDifferential<uint32_t>(cfg, seed);
    // A failed ASSERT leaves only the helper it stands in, so without this test the loop would go
    // on to the next seed.
    if (HasFatalFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Orders, BTreeDifferential,
    ::testing::Values(Config{"L4_I4", 4, 4, false, 400, false, true, 2},
                      Config{"L5_I4", 5, 4, false, 400, false, true, 2},
                      Config{"L4_I5_wide", 4, 5, true, 400, false, true, 2},
                      Config{"L8_I4", 8, 4, false, 600, false, true, 2},
                      Config{"L8_I4_seq", 8, 4, false, 600, true, true, 2},
                      Config{"L4_I4_seq_wide", 4, 4, true, 300, true, true, 2},
                      Config{"L16_I4", 16, 4, false, 800, false, true, 2},
                      Config{"L32_I8_wide", 32, 8, true, 2000, false, true, 1},
                      Config{"L64_I32_wide", 64, 32, true, 4000, false, false, 1},
                      Config{"L128_I64", 128, 64, false, 9000, false, false, 1},
                      Config{"L128_I85_wide", 128, 85, true, 2500, false, true, 1, 1}),
    [](const ::testing::TestParamInfo<Config>& info) { return std::string(info.param.name); });

}  // namespace
