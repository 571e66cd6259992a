// Saving and restoring: the descriptor, the walk over all nodes, node images
// and the rebuild of a tree from a descriptor through the load hooks.
#include <cassert>
#include <cstdint>
#include <cstring>
#include <unordered_set>
#include <utility>
#include <vector>

#include "containers/QelBTree.h"

namespace {

// Deepest tree a restore accepts; far beyond any tree of orders >= 4 whose
// node counts fit 32 bits.
const int kMaxLevel = 48;

// Between loadNodeImage and the rebuild, the parent and link fields of a
// loaded node hold saved references.
QelBTree::Node* refToSlot(QelBTree::NodeRef ref) {
  return reinterpret_cast<QelBTree::Node*>(static_cast<uintptr_t>(ref));
}
QelBTree::NodeRef slotToRef(QelBTree::Node* pSlot) {
  return static_cast<QelBTree::NodeRef>(reinterpret_cast<uintptr_t>(pSlot));
}

void putWord(unsigned char* p, uint32_t w) { std::memcpy(p, &w, sizeof w); }
uint32_t getWord(const unsigned char* p) {
  uint32_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

}  // namespace

QelBTree::Descriptor* QelBTree::setupDescriptor(Descriptor* pDescriptor,
                                                RemapNodePtrFunc remapNodePtrFunc,
                                                void* pParam) const {
  assert(remapNodePtrFunc != nullptr);
  pDescriptor->pFirstNode = remapNodePtrFunc(iv_pEdgeNode[FIRST], pParam);
  pDescriptor->nRootLevel = rootLevel();
  pDescriptor->uNumOfElems[INNER] = iv_uNumOfElems[INNER];
  pDescriptor->uNumOfElems[OUTER] = iv_uNumOfElems[OUTER];
  pDescriptor->uNumOfNodes[INNER] = iv_uNumOfNodes[INNER];
  pDescriptor->uNumOfNodes[OUTER] = iv_uNumOfNodes[OUTER];
  return pDescriptor;
}

bool QelBTree::allNodesDo(IterFunc iterFunc, void* pParam) {
  int nRootLevel = rootLevel();
  Node* pNode = iv_pEdgeNode[FIRST];
  int nLevel = 0;
  int nLowestUnvisited = 1;  // lowest level whose leftmost node is not visited
  if (iterFunc(pNode, OUTER, pParam, this) == 0) return false;
  while (nLevel != nRootLevel) {
    int nChild = pNode->nChild;
    pNode = pNode->pParent;
    ++nLevel;
    if (nChild == 0 && nLevel == nLowestUnvisited) {
      if (iterFunc(pNode, INNER, pParam, this) == 0) return false;
      ++nLowestUnvisited;
    } else if (nChild == pNode->nNumOfElems) {
      continue;
    }
    pNode = link(pNode, nChild + 1);
    for (;;) {
      --nLevel;
      if (iterFunc(pNode, nLevel == 0 ? OUTER : INNER, pParam, this) == 0) return false;
      if (nLevel == 0) break;
      pNode = link(pNode, 0);
    }
  }
  return true;
}

void QelBTree::remapNode(Node* pNode, int scope, void* pImage, RemapNodePtrFunc remapNodePtrFunc,
                         void* pParam) const {
  unsigned char* p = static_cast<unsigned char*>(pImage);
  int nCount = pNode->nNumOfElems;
  std::memset(p, 0, imageSize(scope));
  putWord(p, static_cast<uint32_t>(pNode->nChild));
  putWord(p + 4, pNode->pParent != nullptr ? remapNodePtrFunc(pNode->pParent, pParam) : 0);
  putWord(p + 8, static_cast<uint32_t>(nCount));
  std::memcpy(p + kImageHeaderSize, elem(pNode, 0),
              static_cast<size_t>(nCount) * iv_ops.nElemSize);
  if (scope == INNER) {
    unsigned char* pLinks = p + imageLinkOffset(iv_ops.nElemSize, iv_ops.nOrder[INNER]);
    for (int i = 0; i <= nCount; ++i)
      putWord(pLinks + i * sizeof(NodeRef), remapNodePtrFunc(link(pNode, i), pParam));
  }
}

bool QelBTree::loadNodeImage(Node* pNode, int scope, const void* pImage,
                             size_t nImageSize) const {
  const unsigned char* p = static_cast<const unsigned char*>(pImage);
  if (pImage == nullptr || nImageSize < static_cast<size_t>(imageSize(scope))) return false;
  int32_t nCount = static_cast<int32_t>(getWord(p + 8));
  if (nCount < 0 || nCount > iv_ops.nOrder[scope]) return false;
  pNode->nChild = static_cast<int32_t>(getWord(p));
  pNode->pParent = refToSlot(getWord(p + 4));
  pNode->nNumOfElems = nCount;
  std::memcpy(elem(pNode, 0), p + kImageHeaderSize, static_cast<size_t>(nCount) * iv_ops.nElemSize);
  if (scope == INNER) {
    const unsigned char* pLinks = p + imageLinkOffset(iv_ops.nElemSize, iv_ops.nOrder[INNER]);
    for (int i = 0; i <= nCount; ++i) link(pNode, i) = refToSlot(getWord(pLinks + i * sizeof(NodeRef)));
  }
  return true;
}

QelBTree::QelBTree(const Ops& ops, const Descriptor* pDescriptor)
    : iv_ops(ops), iv_fRestoreFailed(false), iv_fSeedRoot(false) {
  assert(ops.nOrder[INNER] >= 4 && ops.nOrder[OUTER] >= 4);
  if (!setup(pDescriptor)) {
    assert(ops.funcAllocNode[OUTER] != nullptr);  // the empty tree needs a new leaf
    iv_fRestoreFailed = true;
    setup(true);
  }
}

// Rebuilds the tree in the order of allNodesDo: the leftmost path is loaded
// bottom-up through the saved parent references, every other node from its
// parent's saved link. Each node is checked against its place before it is
// linked in, and the totals against the descriptor at the end; on a mismatch
// every node loaded goes to the free hooks.
//
// A saved tree names every node once. A reference met a second time (a
// child shared by two parents, a link back up) refuses the tree before the
// hook is asked again, and the walk stops as soon as a scope's nodes or
// elements pass the descriptor's counts: the loads stay within the distinct
// references the images hold, whatever the descriptor claims.
bool QelBTree::setup(const Descriptor* pDescriptor) {
  assert(iv_ops.funcLoadNode[INNER] != nullptr && iv_ops.funcLoadNode[OUTER] != nullptr);
  const Descriptor& d = *pDescriptor;
  const int nRootLevel = d.nRootLevel;
  std::vector<std::pair<Node*, int>> loaded;
  std::unordered_set<NodeRef> refs;  // references loaded, each once
  std::unordered_set<Node*> seen;    // live nodes the hooks gave, each once
  uint64_t uNodes[2] = {0, 0};
  uint64_t uElems[2] = {0, 0};

  // Loads ref as the node at nLevel that is link nChild of its parent (the
  // leftmost path: link 0; the root: its level).
  auto load = [&](NodeRef ref, int nLevel, int nChild) -> Node* {
    int nScope = nLevel == 0 ? OUTER : INNER;
    if (ref == 0 || uNodes[nScope] >= d.uNumOfNodes[nScope] || !refs.insert(ref).second)
      return nullptr;
    Node* pNode = iv_ops.funcLoadNode[nScope](ref, this);
    if (pNode == nullptr || !seen.insert(pNode).second) return nullptr;
    loaded.emplace_back(pNode, nScope);
    ++uNodes[nScope];
    int nCount = pNode->nNumOfElems;
    int nMin = nLevel == 0 && nRootLevel == 0 ? 0 : 1;  // only an empty tree has an empty node
    int nWantChild = nLevel == nRootLevel ? nRootLevel : nChild;
    if (nCount < nMin || nCount > iv_ops.nOrder[nScope] || pNode->nChild != nWantChild)
      return nullptr;
    uElems[nScope] += static_cast<uint64_t>(nCount);
    if (uElems[nScope] > d.uNumOfElems[nScope]) return nullptr;
    return pNode;
  };

  // Counts no nodes of these orders can hold are refused before any load.
  bool fOk = nRootLevel >= 0 && nRootLevel <= kMaxLevel;
  for (int nScope = INNER; nScope <= OUTER; ++nScope)
    fOk = fOk && d.uNumOfElems[nScope] <= static_cast<uint64_t>(d.uNumOfNodes[nScope]) *
                                              static_cast<uint64_t>(iv_ops.nOrder[nScope]);
  Node* pNode = fOk ? load(d.pFirstNode, 0, 0) : nullptr;
  fOk = pNode != nullptr;
  if (fOk) {
    iv_pEdgeNode[FIRST] = iv_pEdgeNode[LAST] = pNode;
    NodeRef leftmostRef = d.pFirstNode;
    int nLevel = 0;
    int nLowestUnloaded = 1;  // lowest level whose leftmost node is not loaded
    while (fOk && nLevel != nRootLevel) {
      int nChild = pNode->nChild;
      if (nChild == 0 && nLevel + 1 == nLowestUnloaded) {
        NodeRef parentRef = slotToRef(pNode->pParent);
        Node* pParent = load(parentRef, nLevel + 1, 0);
        if (pParent == nullptr || slotToRef(link(pParent, 0)) != leftmostRef) {
          fOk = false;
          break;
        }
        link(pParent, 0) = pNode;
        pNode->pParent = pParent;
        leftmostRef = parentRef;
        ++nLowestUnloaded;
        pNode = pParent;
        ++nLevel;
      } else {
        pNode = pNode->pParent;
        ++nLevel;
        if (nChild == pNode->nNumOfElems) continue;
      }
      // Descend through link nChild + 1, then always through link 0.
      int nLink = nChild + 1;
      while (nLevel > 0) {
        Node* pChild = load(slotToRef(link(pNode, nLink)), nLevel - 1, nLink);
        if (pChild == nullptr) {
          fOk = false;
          break;
        }
        link(pNode, nLink) = pChild;
        pChild->pParent = pNode;
        pNode = pChild;
        --nLevel;
        nLink = 0;
      }
      if (fOk) iv_pEdgeNode[LAST] = pNode;
    }
  }
  fOk = fOk && uNodes[INNER] == d.uNumOfNodes[INNER] && uNodes[OUTER] == d.uNumOfNodes[OUTER] &&
        uElems[INNER] == d.uNumOfElems[INNER] && uElems[OUTER] == d.uNumOfElems[OUTER];
  if (!fOk) {
    for (const auto& node : loaded)
      if (iv_ops.funcFreeNode[node.second] != nullptr)
        iv_ops.funcFreeNode[node.second](node.first, this);
    return false;
  }
  iv_pEdgeNode[ROOT] = pNode;
  pNode->pParent = nullptr;
  for (int nScope = INNER; nScope <= OUTER; ++nScope) {
    iv_uNumOfNodes[nScope] = d.uNumOfNodes[nScope];
    iv_uNumOfElems[nScope] = d.uNumOfElems[nScope];
  }
  return true;
}
