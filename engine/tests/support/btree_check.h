// Structural check of a typed key set's tree, for tests: levels, parent and
// child links, node fill, edge nodes, counters, and ascending key order of the
// in-order sequence under the set's own key operations.
#pragma once

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "containers/QelBTreeKeySet.h"

namespace qel_btree_check {

// Recomputes from the root what the tree records about itself: node() descends and gathers leaves,
// elements and counts, then run() compares them with the tree's edge nodes and counters. The
// totals accumulate, so a Walker serves for one run. The first violation stops the walk and leaves
// its reason in why.
template <class KeyOps>
struct Walker {
  typedef typename KeyOps::Elem Elem;
  QelBTree const& tree;
  std::ostringstream why;
  std::vector<QelBTree::Node const*> leaves;
  std::vector<Elem> inOrder;
  // Both arrays are indexed by scope, QelBTree::INNER or QelBTree::OUTER.
  unsigned nNodes[2] = {0, 0};
  unsigned nElems[2] = {0, 0};

  explicit Walker(QelBTree const& t) : tree(t) {}

  Elem elemAt(QelBTree::Node const* p, int i) const {
    return *static_cast<Elem const*>(tree.elem(const_cast<QelBTree::Node*>(p), i));
  }

  // Levels count down to 0 at the leaves, which use the OUTER limits; nodes above them use INNER.
  bool node(QelBTree::Node const* p, int nLevel, bool fRoot) {
    QelBTree::Ops const& ops = tree.ops();
    int scope = nLevel == 0 ? QelBTree::OUTER : QelBTree::INNER;
    int n = p->nNumOfElems;
    ++nNodes[scope];
    nElems[scope] += static_cast<unsigned>(n);
    if (n < 0 || n > ops.nOrder[scope]) {
      why << "node count " << n << " at level " << nLevel;
      return false;
    }
    // An empty set is a single root leaf without elements, the one place where a count of 0 is
    // valid.
    if (n == 0 && !(fRoot && nLevel == 0)) {
      why << "empty node at level " << nLevel;
      return false;
    }
    if (nLevel == 0) {
      leaves.push_back(p);
      for (int i = 0; i < n; ++i) inOrder.push_back(elemAt(p, i));
      return true;
    }
    // A node with n elements has n + 1 children. With n = 2 the visit goes child 0, element 0,
    // child 1, element 1, child 2, which yields the in-order sequence.
    for (int i = 0; i <= n; ++i) {
      QelBTree::Node const* c = tree.link(const_cast<QelBTree::Node*>(p), i);
      if (c == nullptr || c->pParent != p || c->nChild != i) {
        why << "bad link " << i << " at level " << nLevel;
        return false;
      }
      if (!node(c, nLevel - 1, false)) return false;
      if (i < n) inOrder.push_back(elemAt(p, i));
    }
    return true;
  }

  bool run() {
    QelBTree::Node const* root = tree.edgeNode(QelBTree::ROOT);
    if (root == nullptr || root->pParent != nullptr) {
      why << "bad root";
      return false;
    }
    // The root has no parent slot, so its nChild gives the tree's height instead: 0 when the root
    // is a leaf.
    if (!node(root, root->nChild, true)) return false;
    if (leaves.front() != tree.edgeNode(QelBTree::FIRST) || leaves.back() != tree.edgeNode(QelBTree::LAST)) {
      why << "edge leaves";
      return false;
    }
    for (int s : {QelBTree::INNER, QelBTree::OUTER}) {
      if (nNodes[s] != tree.numberOfNodes(s) || nElems[s] != tree.numberOfElements(s)) {
        why << "counters of scope " << s << ": nodes " << nNodes[s] << "/" << tree.numberOfNodes(s) << " elems "
            << nElems[s] << "/" << tree.numberOfElements(s);
        return false;
      }
    }
    // Neighbours must ascend strictly, so a duplicate key fails too. Sets of zero or one element
    // need no comparison.
    for (std::size_t i = 1; i < inOrder.size(); ++i) {
      if (KeyOps::compare(KeyOps::getKey(inOrder[i - 1]), inOrder[i]) >= 0) {
        why << "order broken at " << i;
        return false;
      }
    }
    return true;
  }
};

}  // namespace qel_btree_check

// Success when the set's tree keeps every invariant.
template <class KeyOps>
::testing::AssertionResult qelCheckBTree(QelBTreeKeySet<KeyOps> const& set) {
  qel_btree_check::Walker<KeyOps> w(set);
  if (w.run()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << w.why.str();
}
