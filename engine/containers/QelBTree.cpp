// Construction, queries, cursor steps and the node edits that insertion and
// removal share.
#include "containers/QelBTree.h"

#include <cassert>
#include <cstring>

QelBTree::QelBTree(const Ops& ops) : iv_ops(ops), iv_fRestoreFailed(false), iv_fSeedRoot(false) {
  assert(ops.nOrder[INNER] >= 4 && ops.nOrder[OUTER] >= 4);
  // Links are read through a Node** at this offset, so an offset that is not a multiple of the
  // pointer alignment would misalign every link access.
  assert(ops.nLinkOffset % static_cast<int>(alignof(Node*)) == 0);
  assert(ops.nSeedOrder <= 0 ||
         (ops.nSeedOrder < ops.nOrder[OUTER] && ops.funcAllocSeedNode != nullptr && ops.funcLoadNode[OUTER] == nullptr &&
          ops.funcHandleNodeUpdate[OUTER] == nullptr));
  // The allocation hook runs inside this call with the tree as its argument while iv_pEdgeNode is
  // still unset, so the hook must not look at the edge nodes.
  setup(true);
}

QelBTree::~QelBTree() { cleanup(true); }

void QelBTree::removeAll() { cleanup(false); }

void QelBTree::setup(bool fNewRoot) {
  iv_uNumOfElems[INNER] = iv_uNumOfElems[OUTER] = 0;
  iv_uNumOfNodes[INNER] = 0;
  Node* pRoot;
  if (fNewRoot) {
    // Zeroed before the allocation because allocNode counts the new leaf itself; the seed branch
    // bypasses allocNode and counts its leaf by hand.
    iv_uNumOfNodes[OUTER] = 0;
    if (iv_ops.nSeedOrder > 0) {
      pRoot = iv_ops.funcAllocSeedNode(this);
      ++iv_uNumOfNodes[OUTER];
      iv_fSeedRoot = true;
    } else {
      pRoot = allocNode(OUTER);
      iv_fSeedRoot = false;
    }
  } else {
    // iv_fSeedRoot is left alone here: the kept leaf may be a seed block, which must later go back
    // through the seed hook.
    iv_uNumOfNodes[OUTER] = 1;
    pRoot = iv_pEdgeNode[ROOT];
  }
  pRoot->nChild = 0;
  pRoot->pParent = nullptr;
  pRoot->nNumOfElems = 0;
  iv_pEdgeNode[FIRST] = iv_pEdgeNode[LAST] = iv_pEdgeNode[ROOT] = pRoot;
}

void QelBTree::cleanup(bool fDeleteRoot) {
  Node* pRoot = iv_pEdgeNode[ROOT];
  // Post-order from the first leaf: a node is freed once all of its children
  // are; the root last.
  Node* pNode = iv_pEdgeNode[FIRST];
  // Only the root stores its level, so nLevel tracks that of pNode. It selects the free scope and,
  // after the loop, tells whether the root is a leaf.
  int nLevel = 0;
  while (pNode != pRoot) {
    // Parent and index are read first because the free hook may release the block.
    Node* pParent = pNode->pParent;
    int nChild = pNode->nChild;
    freeNode(pNode, nLevel == 0 ? OUTER : INNER);
    // With 2 elements in the parent, children 0, 1 and 2 are freed in turn; then 2 < 2 fails and
    // the walk climbs.
    if (nChild < pParent->nNumOfElems) {
      pNode = link(pParent, nChild + 1);
      while (nLevel-- > 0) pNode = link(pNode, 0);
      nLevel = 0;
    } else {
      pNode = pParent;
      ++nLevel;
    }
  }
  if (fDeleteRoot) {
    if (nLevel == 0)
      freeRootLeaf(pRoot);
    else
      freeNode(pRoot, INNER);
  } else if (nLevel == 0) {
    setup(false);
  } else {
    freeNode(pRoot, INNER);
    setup(true);
  }
}

void QelBTree::freeRootLeaf(Node* pRoot) {
  if (!iv_fSeedRoot) {
    freeNode(pRoot, OUTER);
    return;
  }
  if (iv_ops.funcFreeSeedNode != nullptr) iv_ops.funcFreeSeedNode(pRoot, this);
  --iv_uNumOfNodes[OUTER];
  iv_fSeedRoot = false;
}

bool QelBTree::locateElementWithKey(const void* pKey, Cursor& cursor) const {
  // The search receives just the key and the cursor, so this field is what leads it to the tree;
  // it also rebinds a cursor made for another tree.
  cursor.iv_pBTree = this;
  return iv_ops.funcFindPos(pKey, &cursor);
}

bool QelBTree::containsElementWithKey(const void* pKey) const {
  Cursor cursor(*this);
  return locateElementWithKey(pKey, cursor);
}

bool QelBTree::locateElementWithLessKey(const void* pKey, Cursor& cursor) const {
  if (locateElementWithKey(pKey, cursor)) return cursor.setToPrev();
  if (!cursor.setToPrev()) return false;
  // A successful step leaves the state of the failed search in place, so it is set here for
  // isValid() to hold.
  cursor.iv_state = Cursor::ELEMENT_FOUND;
  return true;
}

bool QelBTree::locateElementWithGreaterKey(const void* pKey, Cursor& cursor) const {
  if (locateElementWithKey(pKey, cursor)) return cursor.setToNext();
  // Inside a leaf the element at the insertion index is the next one; at the
  // end of a leaf it is the separator above (or there is none).
  if (cursor.iv_nElem == cursor.iv_pNode->nNumOfElems && !cursor.setToNext()) return false;
  cursor.iv_state = Cursor::ELEMENT_FOUND;
  return true;
}

// --- Cursor ---------------------------------------------------------------

bool QelBTree::Cursor::setToFirst() {
  iv_pNode = iv_pBTree->iv_pEdgeNode[FIRST];
  iv_nLevel = 0;
  iv_nElem = 0;
  iv_state = iv_pNode->nNumOfElems > 0 ? ELEMENT_FOUND : INVALID;
  return iv_state == ELEMENT_FOUND;
}

bool QelBTree::Cursor::setToLast() {
  iv_pNode = iv_pBTree->iv_pEdgeNode[LAST];
  iv_nLevel = 0;
  iv_nElem = iv_pNode->nNumOfElems - 1;
  iv_state = iv_pNode->nNumOfElems > 0 ? ELEMENT_FOUND : INVALID;
  return iv_state == ELEMENT_FOUND;
}

bool QelBTree::Cursor::setToNext() {
  const QelBTree& tree = *iv_pBTree;
  Node* pNode = iv_pNode;
  int nElem = iv_nElem;
  // Without this exit the climb below would pass the root, whose nChild is a level and whose
  // pParent is null. The >= also covers an insertion index equal to the count. On failure the node
  // and index stay unchanged.
  if (pNode == tree.iv_pEdgeNode[LAST] && nElem + 1 >= pNode->nNumOfElems) {
    iv_state = INVALID;
    return false;
  }
  if (iv_nLevel > 0) {
    pNode = tree.link(pNode, nElem + 1);
    while (--iv_nLevel > 0) pNode = tree.link(pNode, 0);
    nElem = 0;
  } else {
    ++nElem;
    // After child c comes element c of its parent. If the parent holds just c elements, that child
    // was its last and the climb goes on.
    while (nElem >= pNode->nNumOfElems) {
      nElem = pNode->nChild;
      pNode = pNode->pParent;
      ++iv_nLevel;
    }
  }
  iv_pNode = pNode;
  iv_nElem = nElem;
  return true;
}

bool QelBTree::Cursor::setToPrev() {
  const QelBTree& tree = *iv_pBTree;
  Node* pNode = iv_pNode;
  int nElem = iv_nElem;
  if (pNode == tree.iv_pEdgeNode[FIRST] && nElem == 0) {
    iv_state = INVALID;
    return false;
  }
  // The predecessor of inner element i is the last element of the rightmost leaf below link i.
  if (iv_nLevel > 0) {
    pNode = tree.link(pNode, nElem);
    while (--iv_nLevel > 0) pNode = tree.link(pNode, pNode->nNumOfElems);
    nElem = pNode->nNumOfElems - 1;
  } else if (--nElem < 0) {
    nElem = 0;
    // Nothing in a parent precedes its child 0, so the climb continues from there. Leaving child 3
    // ends it, and the decrement below selects separator 2.
    while (nElem == 0) {
      nElem = pNode->nChild;
      pNode = pNode->pParent;
      ++iv_nLevel;
    }
    --nElem;
  }
  iv_pNode = pNode;
  iv_nElem = nElem;
  return true;
}

// --- Node edits -----------------------------------------------------------

void QelBTree::expandNode(Node* pNode, int nElem, int nNumOfElems, int nLevel,
                          int nIncElemLink) {
  int nCount = pNode->nNumOfElems;
  if (nLevel > 0) {
    // Link nElem stays in place with nIncElemLink 0 and moves with 1. For count 5, nElem 2, one
    // slot and 0, links 3 to 5 move to 4 to 6 and elements 2 to 4 to 3 to 5.
    int nFirst = nElem + 1 - nIncElemLink;
    int nLinks = nCount - nFirst + 1;
    if (nLinks > 0) {
      Node** ppLinks = &link(pNode, 0);
      std::memmove(ppLinks + nFirst + nNumOfElems, ppLinks + nFirst, nLinks * sizeof(Node*));
      int nChildScope = nLevel == 1 ? OUTER : INNER;
      for (int i = nFirst + nNumOfElems; i < nFirst + nNumOfElems + nLinks; ++i) {
        handleNodeUpdate(ppLinks[i], nChildScope);
        ppLinks[i]->nChild += nNumOfElems;
      }
    }
  }
  iv_ops.funcMoveElems(elem(pNode, nElem + nNumOfElems), elem(pNode, nElem), nCount - nElem,
                       this);
  // The count already includes the opened slots, whose elements and links the caller must fill.
  pNode->nNumOfElems = nCount + nNumOfElems;
}

void QelBTree::reduceNode(Node* pNode, int nElem, int nNumOfElems, int nLevel,
                          int nExcElemLink) {
  int nCount = pNode->nNumOfElems;
  if (nLevel > 0) {
    // With nExcElemLink 1 link nElem survives, with 0 it is dropped. For count 5, nElem 1, two
    // elements and 1, links 4 and 5 move to 2 and 3.
    int nTo = nElem + nExcElemLink;
    int nFrom = nTo + nNumOfElems;
    int nLinks = nCount - nFrom + 1;
    if (nLinks > 0) {
      Node** ppLinks = &link(pNode, 0);
      std::memmove(ppLinks + nTo, ppLinks + nFrom, nLinks * sizeof(Node*));
      int nChildScope = nLevel == 1 ? OUTER : INNER;
      for (int i = nTo; i < nTo + nLinks; ++i) {
        handleNodeUpdate(ppLinks[i], nChildScope);
        ppLinks[i]->nChild -= nNumOfElems;
      }
    }
  }
  iv_ops.funcMoveElems(elem(pNode, nElem), elem(pNode, nElem + nNumOfElems),
                       nCount - nElem - nNumOfElems, this);
  pNode->nNumOfElems = nCount - nNumOfElems;
}

void QelBTree::nodeCopy(Node* pSrcNode, Node* pDstNode, int nSrcElem, int nDstElem,
                        int nNumOfElems, int nLevel) {
  iv_ops.funcMoveElems(elem(pDstNode, nDstElem), elem(pSrcNode, nSrcElem), nNumOfElems, this);
  if (nLevel > 0) {
    Node** ppDst = &link(pDstNode, nDstElem);
    // The nodes must differ, since memcpy allows no overlap. Even with 0 elements one link is
    // copied. Both element counts are left to the caller.
    std::memcpy(ppDst, &link(pSrcNode, nSrcElem), (nNumOfElems + 1) * sizeof(Node*));
    int nChildScope = nLevel == 1 ? OUTER : INNER;
    for (int i = nNumOfElems; i >= 0; --i) {
      handleNodeUpdate(ppDst[i], nChildScope);
      ppDst[i]->pParent = pDstNode;
      ppDst[i]->nChild = nDstElem + i;
    }
  }
}

void QelBTree::nodeMove(Node* pParent, Node* pSrcNode, Node* pDstNode, int nMoveDir,
                        int nNumOfElems, int nLevel) {
  int k = nNumOfElems;
  if (nMoveDir != 0) {
    // Into the left neighbour: separator down to its end, then the source's
    // first k - 1 elements and k links; the source's element k - 1 goes up.
    int nSep = pDstNode->nChild;
    // With 3 elements here, 7 in the source and k = 2, the separator lands in slot 3, source
    // element 0 in slot 4, and both nodes end with 5.
    int nDst = pDstNode->nNumOfElems;
    iv_ops.funcMoveElem(elem(pDstNode, nDst), elem(pParent, nSep), this);
    nodeCopy(pSrcNode, pDstNode, 0, nDst + 1, k - 1, nLevel);
    // This must follow the separator's move down, which frees the parent slot, and precede
    // reduceNode, which overwrites element k - 1.
    iv_ops.funcMoveElem(elem(pParent, nSep), elem(pSrcNode, k - 1), this);
    reduceNode(pSrcNode, 0, k, nLevel, 0);
    pDstNode->nNumOfElems = nDst + k;
  } else {
    // Into the right neighbour: it opens k slots at its start for the
    // source's last k - 1 elements and k links and the separator; the
    // source's element at its new count goes up.
    int nSep = pSrcNode->nChild;
    int nSrc = pSrcNode->nNumOfElems;
    // The gap must exist before the copy, or the first elements would be overwritten. Passing 1
    // shifts link 0 too, making room for k links.
    expandNode(pDstNode, 0, k, nLevel, 1);
    nodeCopy(pSrcNode, pDstNode, nSrc - k + 1, 0, k - 1, nLevel);
    iv_ops.funcMoveElem(elem(pDstNode, k - 1), elem(pParent, nSep), this);
    // With 7 elements and k = 2, element 6 has gone to slot 0 of the right node, the separator to
    // slot 1, and element 5 replaces the separator.
    pSrcNode->nNumOfElems = nSrc - k;
    iv_ops.funcMoveElem(elem(pParent, nSep), elem(pSrcNode, nSrc - k), this);
  }
}
