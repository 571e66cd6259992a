// Test trees of unsigned keys for the B-tree tests: operations records for
// 4- and 8-byte elements, node hooks that track every node and every update
// report, a structural checker and a shape printer.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <set>
#include <sstream>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "containers/QelBTree.h"
#include "containers/QelBTreeFindPos.h"

namespace qel_btree_test {

// An 8-byte element: the key and a payload derived from it.
struct Wide {
  uint32_t key;
  uint32_t check;
};

inline bool operator==(const Wide& a, const Wide& b) { return a.key == b.key && a.check == b.check; }

inline uint32_t keyOf(uint32_t e) { return e; }
inline uint32_t keyOf(const Wide& e) { return e.key; }
template <class E>
E makeElem(uint32_t key);
template <>
inline uint32_t makeElem<uint32_t>(uint32_t key) {
  return key;
}
template <>
inline Wide makeElem<Wide>(uint32_t key) {
  return Wide{key, ~key};
}

template <class E>
struct KeyOps {
  typedef uint32_t Key;
  typedef E Elem;
  static int compare(const Key& key, const Elem& elem) {
    uint32_t k = keyOf(elem);
    return key < k ? -1 : (key > k ? 1 : 0);
  }
};

// A hash of the meaningful bytes of every node (header, elements, links in
// use), to tell which nodes an operation changed.
struct NodeState {
  uint64_t hash;
  int count;
};
typedef std::unordered_map<QelBTree::Node*, NodeState> Snapshot;

inline uint64_t nodeHash(QelBTree& tree, QelBTree::Node* node, int scope) {
  uint64_t h = 1469598103934665603ull;
  auto mix = [&h](const void* p, size_t n) {
    const unsigned char* b = static_cast<const unsigned char*>(p);
    for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
  };
  mix(&node->nChild, sizeof node->nChild);
  mix(&node->pParent, sizeof node->pParent);
  mix(&node->nNumOfElems, sizeof node->nNumOfElems);
  if (node->nNumOfElems >= 0 && node->nNumOfElems <= tree.ops().nOrder[scope]) {
    mix(tree.elem(node, 0), static_cast<size_t>(node->nNumOfElems) * tree.ops().nElemSize);
    if (scope == QelBTree::INNER)
      mix(&tree.link(node, 0), static_cast<size_t>(node->nNumOfElems + 1) * sizeof(QelBTree::Node*));
  }
  return h;
}

// Node bookkeeping of one tree: live nodes with their scope, update reports
// and the nodes allocated since the last reset.
struct NodeTracker {
  std::unordered_map<QelBTree::Node*, int> live;
  std::set<QelBTree::Node*> allocated;
  std::multimap<QelBTree::Node*, int> reported;
  // With a snapshot taken before the operation: the hash of each node at its
  // first report, to tell whether it came before the change.
  const Snapshot* pBefore = nullptr;
  std::unordered_map<QelBTree::Node*, NodeState> firstReport;
  const void* pImages = nullptr;  // where load hooks find saved images
  std::set<QelBTree::Node*> seeds;  // live seed leaves (also in live, as leaves)
  unsigned nAllocs = 0;
  unsigned nFrees = 0;
  int nFailAt = -1;  // allocations left before one throws; -1 never
  std::string error;

  void resetOp() {
    allocated.clear();
    reported.clear();
    firstReport.clear();
  }
  bool wasReported(QelBTree::Node* p, int scope) const {
    auto range = reported.equal_range(p);
    for (auto it = range.first; it != range.second; ++it)
      if (it->second == scope) return true;
    return false;
  }
};

// The tracker lies before the tree, so it exists while the tree's
// constructor already allocates.
struct TrackerHolder {
  explicit TrackerHolder(const void* pImages = nullptr) { tracker.pImages = pImages; }
  NodeTracker tracker;
};

class TestTree : public TrackerHolder, public QelBTree {
 public:
  explicit TestTree(const Ops& ops) : QelBTree(ops) {}
  // Restores through load hooks that read their images from pImages.
  TestTree(const Ops& ops, const Descriptor* pDescriptor, const void* pImages)
      : TrackerHolder(pImages), QelBTree(ops, pDescriptor) {}
  ~TestTree() = default;

  static NodeTracker& of(QelBTree* p) { return static_cast<TestTree*>(p)->tracker; }
};

inline QelBTree::Node* allocScope(QelBTree* pTree, int scope) {
  NodeTracker& t = TestTree::of(pTree);
  if (t.nFailAt == 0) throw std::bad_alloc();
  if (t.nFailAt > 0) --t.nFailAt;
  size_t n = static_cast<size_t>(pTree->ops().nNodeSize[scope]);
  void* p = std::malloc(n);
  std::memset(p, 0xA5, n);  // no reliance on zeroed node memory
  auto* node = static_cast<QelBTree::Node*>(p);
  t.live[node] = scope;
  t.allocated.insert(node);
  ++t.nAllocs;
  return node;
}
inline QelBTree::Node* allocInner(QelBTree* p) { return allocScope(p, QelBTree::INNER); }
inline QelBTree::Node* allocLeaf(QelBTree* p) { return allocScope(p, QelBTree::OUTER); }

inline void freeScope(QelBTree::Node* node, QelBTree* pTree, int scope) {
  NodeTracker& t = TestTree::of(pTree);
  auto it = t.live.find(node);
  if (it == t.live.end() || it->second != scope || t.seeds.count(node) != 0) {
    t.error += "free of an unknown node, a seed or with the wrong scope\n";
    return;
  }
  t.live.erase(it);
  ++t.nFrees;
  std::free(node);
}
inline void freeInner(QelBTree::Node* n, QelBTree* p) { freeScope(n, p, QelBTree::INNER); }
inline void freeLeaf(QelBTree::Node* n, QelBTree* p) { freeScope(n, p, QelBTree::OUTER); }

// Seed leaves: blocks of nSeedOrder slots only, tracked as leaves.
inline QelBTree::Node* allocSeed(QelBTree* pTree) {
  NodeTracker& t = TestTree::of(pTree);
  if (t.nFailAt == 0) throw std::bad_alloc();
  if (t.nFailAt > 0) --t.nFailAt;
  size_t n = static_cast<size_t>(QelBTree::kElemOffset + pTree->ops().nSeedOrder * pTree->ops().nElemSize);
  void* p = std::malloc(n);
  std::memset(p, 0xA5, n);
  auto* node = static_cast<QelBTree::Node*>(p);
  t.live[node] = QelBTree::OUTER;
  t.seeds.insert(node);
  t.allocated.insert(node);
  ++t.nAllocs;
  return node;
}
inline void freeSeed(QelBTree::Node* node, QelBTree* pTree) {
  NodeTracker& t = TestTree::of(pTree);
  if (t.seeds.erase(node) == 0) {
    t.error += "seed free of a node that is not a seed\n";
    return;
  }
  t.live.erase(node);
  ++t.nFrees;
  std::free(node);
}

inline void updateScope(QelBTree::Node* node, QelBTree* pTree, int scope) {
  NodeTracker& t = TestTree::of(pTree);
  auto it = t.live.find(node);
  if (it == t.live.end() || it->second != scope) {
    t.error += "update report of an unknown node or with the wrong scope\n";
    return;
  }
  t.reported.emplace(node, scope);
  if (t.pBefore != nullptr) t.firstReport.emplace(node, NodeState{nodeHash(*pTree, node, scope), node->nNumOfElems});
}
inline void updateInner(QelBTree::Node* n, QelBTree* p) { updateScope(n, p, QelBTree::INNER); }
inline void updateLeaf(QelBTree::Node* n, QelBTree* p) { updateScope(n, p, QelBTree::OUTER); }

template <class E>
void copyElem(void* d, const void* s, QelBTree*) {
  std::memcpy(d, s, sizeof(E));
}
template <class E>
void moveElem(void* d, void* s, QelBTree*) {
  std::memcpy(d, s, sizeof(E));
}
template <class E>
void moveElems(void* d, void* s, int n, QelBTree*) {
  std::memmove(d, s, static_cast<size_t>(n) * sizeof(E));
}

template <class E>
QelBTree::Ops makeOps(int nLeafOrder, int nInnerOrder) {
  QelBTree::Ops ops = {};
  ops.nElemSize = static_cast<int>(sizeof(E));
  ops.nOrder[QelBTree::INNER] = nInnerOrder;
  ops.nOrder[QelBTree::OUTER] = nLeafOrder;
  ops.nLinkOffset = QelBTree::linkOffset(sizeof(E), nInnerOrder);
  ops.nNodeSize[QelBTree::INNER] = QelBTree::innerNodeSize(sizeof(E), nInnerOrder);
  ops.nNodeSize[QelBTree::OUTER] = QelBTree::leafNodeSize(sizeof(E), nLeafOrder);
  ops.funcFindPos = &QelBTreeFindPos<KeyOps<E>>::findPos;
  ops.funcCopyElem = &copyElem<E>;
  ops.funcMoveElem = &moveElem<E>;
  ops.funcMoveElems = &moveElems<E>;
  ops.funcAllocNode[QelBTree::INNER] = &allocInner;
  ops.funcAllocNode[QelBTree::OUTER] = &allocLeaf;
  ops.funcFreeNode[QelBTree::INNER] = &freeInner;
  ops.funcFreeNode[QelBTree::OUTER] = &freeLeaf;
  ops.funcHandleNodeUpdate[QelBTree::INNER] = &updateInner;
  ops.funcHandleNodeUpdate[QelBTree::OUTER] = &updateLeaf;
  return ops;
}

// makeOps with a seed leaf of nSeedOrder slots (and no update hooks, which
// seeded trees do not have).
template <class E>
QelBTree::Ops makeSeededOps(int nLeafOrder, int nInnerOrder, int nSeedOrder) {
  QelBTree::Ops ops = makeOps<E>(nLeafOrder, nInnerOrder);
  ops.funcHandleNodeUpdate[QelBTree::INNER] = nullptr;
  ops.funcHandleNodeUpdate[QelBTree::OUTER] = nullptr;
  ops.nSeedOrder = nSeedOrder;
  ops.funcAllocSeedNode = &allocSeed;
  ops.funcFreeSeedNode = &freeSeed;
  return ops;
}

template <class E>
inline uint32_t keyAt(const QelBTree& tree, QelBTree::Node* node, int i) {
  E e;
  std::memcpy(&e, tree.elem(node, i), sizeof(E));
  return keyOf(e);
}

// Checks every invariant of the tree against the expected keys (ascending):
// in-order sequence (which implies the search order), fill bounds, parent
// links and child indexes, levels, edge nodes, counters, element payloads,
// and that the tracked live nodes are exactly the tree's. Returns "" or a
// description of the first fault.
template <class E>
std::string checkTree(QelBTree& tree, const NodeTracker& tracker,
                      const std::vector<uint32_t>& expected) {
  QelBTree::Node* root = tree.edgeNode(QelBTree::ROOT);
  if (root->pParent != nullptr) return "root has a parent";
  int rootLevel = root->nChild;
  if (rootLevel < 0 || rootLevel > 40) return "root level out of range";
  unsigned elems[2] = {0, 0}, nodes[2] = {0, 0};
  QelBTree::Node* firstLeaf = nullptr;
  QelBTree::Node* lastLeaf = nullptr;
  size_t pos = 0;
  const int orders[2] = {tree.ops().nOrder[QelBTree::INNER], tree.ops().nOrder[QelBTree::OUTER]};
  std::string fault;

  // In-order descent, matching each element against the next expected key.
  auto visit = [&](auto&& self, QelBTree::Node* node, int level) -> void {
    int scope = level == 0 ? QelBTree::OUTER : QelBTree::INNER;
    auto it = tracker.live.find(node);
    if (it == tracker.live.end() || it->second != scope) {
      fault = "node not live or of the wrong scope";
      return;
    }
    ++nodes[scope];
    int n = node->nNumOfElems;
    bool emptyOk = node == root && level == 0;
    if (n < (emptyOk ? 0 : 1) || n > orders[scope]) {
      fault = "node count out of bounds: " + std::to_string(n);
      return;
    }
    elems[scope] += static_cast<unsigned>(n);
    if (level == 0) {
      if (firstLeaf == nullptr) firstLeaf = node;
      lastLeaf = node;
    }
    if (level == 0 && std::is_same<E, uint32_t>::value) {
      // A leaf of plain keys is checked in one comparison.
      if (pos + static_cast<size_t>(n) > expected.size() ||
          (n > 0 && std::memcmp(tree.elem(node, 0), expected.data() + pos, sizeof(uint32_t) * n) != 0)) {
        fault = "elements differ from the reference near index " + std::to_string(pos);
        return;
      }
      pos += static_cast<size_t>(n);
      return;
    }
    for (int i = 0; i <= n; ++i) {
      if (level > 0) {
        QelBTree::Node* child = tree.link(node, i);
        if (child->pParent != node) {
          fault = "child's parent link wrong";
          return;
        }
        if (child->nChild != i) {
          fault = "child's index wrong";
          return;
        }
        self(self, child, level - 1);
        if (!fault.empty()) return;
      }
      if (i == n) break;
      E e;
      std::memcpy(&e, tree.elem(node, i), sizeof(E));
      if (pos >= expected.size() || keyOf(e) != expected[pos]) {
        fault = "elements differ from the reference at index " + std::to_string(pos);
        return;
      }
      if (!(e == makeElem<E>(keyOf(e)))) {
        fault = "element payload damaged";
        return;
      }
      ++pos;
    }
  };
  visit(visit, root, rootLevel);
  if (!fault.empty()) return fault;
  if (pos != expected.size()) return "tree holds fewer elements than the reference";
  if (firstLeaf != tree.edgeNode(QelBTree::FIRST)) return "first leaf wrong";
  if (lastLeaf != tree.edgeNode(QelBTree::LAST)) return "last leaf wrong";
  for (int s = 0; s < 2; ++s) {
    if (elems[s] != tree.numberOfElements(s) || nodes[s] != tree.numberOfNodes(s)) {
      std::ostringstream err;
      err << "counters of scope " << s << ": " << tree.numberOfElements(s) << " elements, "
          << tree.numberOfNodes(s) << " nodes; held " << elems[s] << ", " << nodes[s];
      return err.str();
    }
  }
  if (tracker.live.size() != static_cast<size_t>(nodes[0]) + nodes[1])
    return "live nodes outside the tree";
  if (tree.isEmpty() != expected.empty()) return "isEmpty wrong";
  if (!tracker.error.empty()) return tracker.error;
  return "";
}

template <class E>
std::string checkTree(QelBTree& tree, const NodeTracker& tracker, const std::set<uint32_t>& expected) {
  return checkTree<E>(tree, tracker, std::vector<uint32_t>(expected.begin(), expected.end()));
}

// The tree as text: "[k k]" for a node, children in parentheses.
template <class E>
std::string shape(QelBTree& tree) {
  std::ostringstream os;
  auto rec = [&](auto&& self, QelBTree::Node* node, int level) -> void {
    os << '[';
    for (int i = 0; i < node->nNumOfElems; ++i) os << (i ? " " : "") << keyAt<E>(tree, node, i);
    os << ']';
    if (level > 0) {
      os << '(';
      for (int i = 0; i <= node->nNumOfElems; ++i) self(self, tree.link(node, i), level - 1);
      os << ')';
    }
  };
  QelBTree::Node* root = tree.edgeNode(QelBTree::ROOT);
  rec(rec, root, root->nChild);
  return os.str();
}

inline Snapshot snapshot(QelBTree& tree, const NodeTracker& tracker) {
  Snapshot snap;
  snap.reserve(tracker.live.size());
  for (const auto& [node, scope] : tracker.live) snap.emplace(node, NodeState{nodeHash(tree, node, scope), node->nNumOfElems});
  return snap;
}

// Every node that existed before an operation, still exists and changed
// must have been reported with its scope, first before it changed (only the
// parent of a merge, which lost one separator, is reported after); so must
// a new root.
inline std::string checkReports(QelBTree& tree, const NodeTracker& tracker, const Snapshot& before) {
  for (const auto& [node, scope] : tracker.live) {
    if (tracker.allocated.count(node)) continue;
    auto it = before.find(node);
    if (it != before.end() && it->second.hash != nodeHash(tree, node, scope) &&
        !tracker.wasReported(node, scope))
      return "changed node not reported to the update hook";
    auto first = tracker.firstReport.find(node);
    if (it != before.end() && first != tracker.firstReport.end() &&
        first->second.hash != it->second.hash &&
        !(scope == QelBTree::INNER && first->second.count == it->second.count - 1))
      return "node reported only after it changed";
  }
  QelBTree::Node* root = tree.edgeNode(QelBTree::ROOT);
  if (tracker.allocated.count(root) && root->nChild > 0 &&
      !tracker.wasReported(root, QelBTree::INNER))
    return "new root not reported";
  return "";
}

}  // namespace qel_btree_test
