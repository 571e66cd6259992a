// The randomized search tree against std::set, its depth on sorted input,
// and its edge cases.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <set>
#include <vector>

#include "rst.h"

namespace {

// Objects are the keys themselves, carried in the pointer.
void* obj(uint64_t k) { return reinterpret_cast<void*>(static_cast<uintptr_t>(k)); }
// Reverses obj(); the pointer is never dereferenced. Keys must start at 1, because key 0 would be
// a null object, which the tree refuses.
uint64_t key(const void* p) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p)); }
// Compared rather than subtracted, since a 64-bit difference would not fit the int result.
int cmp(const void* a, const void* b) { return key(a) < key(b) ? -1 : key(a) > key(b) ? 1 : 0; }
int g_cleaned = 0;
// The objects own no memory, so cleaning only has to be counted.
void clean(void*) { ++g_cleaned; }

// Counts nodes on the longest path: 0 for an empty tree, 1 for a single node.
int depth(const rst_node* n) {
  if (n == nullptr) return 0;
  int l = depth(n->left), r = depth(n->right);
  return 1 + (l > r ? l : r);
}

// Checks order and heap order of every node; returns the node count.
uint32_t checkInvariants(const rst_node* n, const void* lo, const void* hi) {
  if (n == nullptr) return 0;
  // A null bound means no limit on that side, which works because no stored object is null. The
  // bounds come from all ancestors, so a node that fits its parent but lies in the wrong subtree
  // of a higher node is caught too.
  if (lo != nullptr) {
    EXPECT_GT(cmp(n->obj, lo), 0);
  }
  if (hi != nullptr) {
    EXPECT_LT(cmp(n->obj, hi), 0);
  }
  if (n->left != nullptr) {
    // Equal priorities are allowed: an inserted node stops rising as soon as its priority is not
    // below its parent's.
    EXPECT_LE(n->priority, n->left->priority);
  }
  if (n->right != nullptr) {
    EXPECT_LE(n->priority, n->right->priority);
  }
  return 1 + checkInvariants(n->left, lo, n->obj) + checkInvariants(n->right, n->obj, hi);
}

struct Tree {
  // Zero-filled because rst_init reads the eyecatcher first and refuses a header that already
  // carries it.
  rst_tree t{};
  Tree() { EXPECT_EQ(rst_init(&t, cmp, clean), 0); }
  ~Tree() { rst_clean(&t); }
};

TEST(Rst, RandomOperationsMatchStdSet) {
  // The fixed seed repeats the same keys and operations in each run. Node priorities are seeded
  // from the clock, so tree shapes may still differ between runs.
  std::mt19937_64 rng(46);
  for (int round = 0; round < 4; ++round) {
    Tree tree;
    std::set<uint64_t> ref;
    // With 64 keys, most operations soon meet duplicates and present keys; with 5000 the tree
    // grows larger and misses are more frequent.
    const uint64_t range = round % 2 == 0 ? 64 : 5000;  // dense and sparse keys
    for (int i = 0; i < 20000; ++i) {
      uint64_t k = 1 + rng() % range;
      // Made anew for each operation, because the tree calls may overwrite the pointer with the
      // stored object.
      void* p = obj(k);
      switch (rng() % 3) {
        case 0: {
          bool fresh = ref.insert(k).second;
          ASSERT_EQ(rst_insert(&tree.t, &p), fresh ? 1 : 0);
          ASSERT_EQ(key(p), k);
          break;
        }
        case 1:
          ASSERT_EQ(rst_find(&tree.t, &p), ref.count(k) ? 1 : 0);
          break;
        default:
          ASSERT_EQ(rst_delete(&tree.t, &p), ref.erase(k) ? 1 : 0);
          break;
      }
      ASSERT_EQ(tree.t.rst_node_cnt, ref.size());
    }
    EXPECT_EQ(checkInvariants(tree.t.root, nullptr, nullptr), ref.size());
    void** arr = nullptr;
    uint32_t n = 0;
    ASSERT_EQ(rst_array(&tree.t, &arr, &n), 0);
    ASSERT_EQ(n, ref.size());
    uint32_t i = 0;
    // std::set iterates in ascending order, the order rst_array promises.
    for (uint64_t k : ref) EXPECT_EQ(key(arr[i++]), k);
    free(arr);
  }
}

TEST(Rst, SortedInsertionKeepsDepthLogarithmic) {
  for (uint64_t n : {1000u, 100000u}) {
    Tree tree;
    for (uint64_t k = 1; k <= n; ++k) {
      void* p = obj(k);
      ASSERT_EQ(rst_insert(&tree.t, &p), 1);
    }
    // For 1000 keys the bound is about 29.9 and for 100000 about 49.8, whereas a tree without
    // rotations would become a chain n deep.
    EXPECT_LT(depth(tree.t.root), 3 * std::log2(static_cast<double>(n))) << n;
    void** arr = nullptr;
    uint32_t cnt = 0;
    ASSERT_EQ(rst_array(&tree.t, &arr, &cnt), 0);
    ASSERT_EQ(cnt, n);
    for (uint32_t i = 0; i < cnt; ++i) ASSERT_EQ(key(arr[i]), i + 1);
    free(arr);
    // Deleting in order keeps the tree valid down to empty.
    for (uint64_t k = 1; k <= n; k += 2) {
      void* p = obj(k);
      ASSERT_EQ(rst_delete(&tree.t, &p), 1);
    }
    // The step of 2 removed the odd keys only; both sizes are even, so n / 2 keys remain, 500 of
    // 1000.
    EXPECT_EQ(checkInvariants(tree.t.root, nullptr, nullptr), n / 2);
  }
}

TEST(Rst, EdgeCases) {
  rst_tree t{};
  void* p = obj(7);
  EXPECT_EQ(rst_insert(&t, &p), -1);  // not initialised
  EXPECT_EQ(rst_init(nullptr, cmp, clean), -1);
  EXPECT_EQ(rst_init(&t, nullptr, clean), -1);
  ASSERT_EQ(rst_init(&t, cmp, clean), 0);
  // A second init must fail, as it would otherwise reset the root and lose the nodes.
  EXPECT_EQ(rst_init(&t, cmp, clean), -1);
  EXPECT_EQ(rst_insert(&t, nullptr), -1);
  void* none = nullptr;
  EXPECT_EQ(rst_find(&t, &none), -1);

  // Both results start with nonsense values, so the checks show that an empty tree really sets
  // them.
  void** arr = reinterpret_cast<void**>(&t);
  uint32_t n = 99;
  EXPECT_EQ(rst_array(&t, &arr, &n), 0);
  EXPECT_EQ(arr, nullptr);
  EXPECT_EQ(n, 0u);

  // An equal object hands back the stored one and leaves the count.
  static uint64_t a = 5, b = 5;
  // Compares the values pointed to, so that two different addresses can count as equal objects.
  auto deref = [](const void* x, const void* y) {
    uint64_t l = *static_cast<const uint64_t*>(x), r = *static_cast<const uint64_t*>(y);
    return l < r ? -1 : l > r ? 1 : 0;
  };
  rst_tree u{};
  ASSERT_EQ(rst_init(&u, deref, clean), 0);
  void* pa = &a;
  void* pb = &b;
  ASSERT_EQ(rst_insert(&u, &pa), 1);
  ASSERT_EQ(rst_insert(&u, &pb), 0);
  EXPECT_EQ(pb, &a);
  EXPECT_EQ(u.rst_node_cnt, 1u);

  // Clean calls the clean function once per object; the tree is reusable.
  for (uint64_t k = 1; k <= 10; ++k) {
    void* q = obj(k);
    rst_insert(&t, &q);
  }
  // Reset because the trees of other tests add to the same counter when they are destroyed.
  g_cleaned = 0;
  ASSERT_EQ(rst_clean(&t), 0);
  EXPECT_EQ(g_cleaned, 10);
  EXPECT_EQ(t.rst_node_cnt, 0u);
  EXPECT_EQ(t.root, nullptr);
  p = obj(3);
  EXPECT_EQ(rst_insert(&t, &p), 1);
  EXPECT_EQ(t.rst_node_cnt, 1u);
  rst_clean(&t);
  rst_clean(&u);
}

}  // namespace
