// Insertion: making room in a full leaf by shifting into a sibling or by
// splitting, recursively up to the root where a parent is full too.
#include <cassert>

#include "containers/QelBTree.h"

// Working state of one insertion that meets a full leaf.
class QelBTree::DrillDownFunctor {
 public:
  DrillDownFunctor(QelBTree* pTree, Node* pFullNode, bool fSeq)
      : pNode(pFullNode), nChild(0), nLevel(0), pBTree(pTree), pParent(nullptr),
        pSibNode(nullptr), pLsbNode(nullptr), pRsbNode(nullptr), nMoveDir(0),
        fSeqOrder(fSeq), nNumOfMoveElems(0) {}

  // Makes room at position pos of pNode (an element index at level 0, a link
  // index above). Returns the position, now in pNode, which has room.
  int drillDown(int pos);

  Node* pNode;      // node that must get room, then the node holding pos
  int nChild;       // its index in the parent
  int nLevel;       // its level
  QelBTree* pBTree;
  Node* pParent;
  Node* pSibNode;   // sibling chosen to take elements
  Node* pLsbNode;   // left and right node of a 2-to-3 split
  Node* pRsbNode;
  int nMoveDir;     // 0: to the right sibling; else to the left (node's count)
  bool fSeqOrder;
  int nNumOfMoveElems;
};

int QelBTree::DrillDownFunctor::drillDown(int pos) {
  QelBTree& tree = *pBTree;
  if (nLevel == tree.rootLevel()) {
    // A new root above the old one, which then splits in two.
    Node* pRoot = tree.allocNode(INNER);
    pRoot->nChild = nLevel + 1;
    pRoot->pParent = nullptr;
    pRoot->nNumOfElems = 0;
    tree.link(pRoot, 0) = pNode;
    tree.handleNodeUpdate(pNode, nLevel == 0 ? OUTER : INNER);
    int nOldChild = pNode->nChild;
    pNode->pParent = pRoot;
    pNode->nChild = 0;
    try {
      pNode = tree.split2Way(pNode, pRoot, pos, nLevel);
    } catch (...) {
      // The split allocates before it changes anything: put the old root back.
      pNode->pParent = nullptr;
      pNode->nChild = nOldChild;
      tree.freeNode(pRoot, INNER);
      throw;
    }
    tree.iv_pEdgeNode[ROOT] = pRoot;
    return pos;
  }
  for (;;) {
    nChild = pNode->nChild;
    pParent = pNode->pParent;
    int nParCount = pParent->nNumOfElems;
    // Elements go to the emptier neighbour (the left one on a tie); a split
    // takes the node with its other neighbour.
    if (nChild == 0) {
      pSibNode = tree.link(pParent, 1);
      nMoveDir = 0;
      pLsbNode = pNode;
      pRsbNode = pSibNode;
    } else if (nChild == nParCount) {
      pSibNode = tree.link(pParent, nChild - 1);
      nMoveDir = pNode->nNumOfElems;
      pLsbNode = pSibNode;
      pRsbNode = pNode;
    } else {
      Node* pLeft = tree.link(pParent, nChild - 1);
      Node* pRight = tree.link(pParent, nChild + 1);
      if (pLeft->nNumOfElems <= pRight->nNumOfElems) {
        pSibNode = pLeft;
        nMoveDir = pNode->nNumOfElems;
        pLsbNode = pNode;
        pRsbNode = pRight;
      } else {
        pSibNode = pRight;
        nMoveDir = 0;
        pLsbNode = pLeft;
        pRsbNode = pNode;
      }
    }
    int nScope = nLevel == 0 ? OUTER : INNER;
    nNumOfMoveElems = pNode->nNumOfElems - pSibNode->nNumOfElems;
    bool fPosToSibling = nMoveDir != 0 ? pos == 0 : pos == pNode->nNumOfElems;
    if (nNumOfMoveElems > 0 && !(nNumOfMoveElems == 1 && fPosToSibling)) {
      tree.handleNodeUpdate(pParent, INNER);
      tree.handleNodeUpdate(pNode, nScope);
      tree.handleNodeUpdate(pSibNode, nScope);
      int k = (nNumOfMoveElems - 1) / 2 + 1;
      tree.nodeMove(pParent, pNode, pSibNode, nMoveDir, k, nLevel);
      if (nMoveDir != 0) {
        pos -= k;
        if (pos < 0) {
          pos = pSibNode->nNumOfElems + pos + 1;
          pNode = pSibNode;
        }
      } else if (pos > pNode->nNumOfElems) {
        pos = pos - pNode->nNumOfElems - 1;
        pNode = pSibNode;
      }
      return pos;
    }
    if (nParCount < tree.iv_ops.nOrder[INNER]) {
      if (fSeqOrder)
        pNode = tree.split2Way(pNode, pParent, pos, nLevel);
      else
        pNode = tree.split3Way(pLsbNode, pRsbNode, pParent, pos, nLevel, pLsbNode != pNode);
      return pos;
    }
    // The parent is full: make room for the node's link there first, then
    // choose the siblings afresh.
    pNode = pParent;
    ++nLevel;
    int nLink = drillDown(nChild);
    --nLevel;
    pParent = pNode;
    pNode = tree.link(pParent, nLink);
  }
}

void QelBTree::addAt(const void* pElem, Cursor& cursor, bool fSeqOrder) {
  assert(cursor.iv_nLevel == 0);
  Node* pLeaf = cursor.iv_pNode;
  int nElem = cursor.iv_nElem;
  if (iv_fSeedRoot && pLeaf->nNumOfElems >= iv_ops.nSeedOrder) pLeaf = growSeedRoot();
  if (pLeaf->nNumOfElems >= iv_ops.nOrder[OUTER]) {
    DrillDownFunctor functor(this, pLeaf, fSeqOrder);
    nElem = functor.drillDown(nElem);
    pLeaf = functor.pNode;
  } else {
    handleNodeUpdate(pLeaf, OUTER);
  }
  // A leaf has no links: only the elements after the slot move, and an
  // element added at the end (the common case of rising keys) moves none.
  const int nCount = pLeaf->nNumOfElems;
  if (nElem < nCount) iv_ops.funcMoveElems(elem(pLeaf, nElem + 1), elem(pLeaf, nElem), nCount - nElem, this);
  pLeaf->nNumOfElems = nCount + 1;
  iv_ops.funcCopyElem(elem(pLeaf, nElem), pElem, this);
  ++iv_uNumOfElems[OUTER];
  cursor.iv_state = Cursor::ELEMENT_FOUND;
  cursor.iv_pNode = pLeaf;
  cursor.iv_nElem = nElem;
  cursor.iv_nLevel = 0;
}

void QelBTree::appendAt(const void* pElem, Cursor& cursor) {
  assert(cursor.iv_nLevel == 0);
  Node* pLeaf = cursor.iv_pNode;
  if (iv_fSeedRoot || pLeaf != iv_pEdgeNode[LAST] || cursor.iv_nElem != pLeaf->nNumOfElems ||
      pLeaf->nNumOfElems < iv_ops.nOrder[OUTER]) {
    addAt(pElem, cursor);
    return;
  }
  // The full nodes of the rightmost path from the leaf up each get a new
  // right neighbour (and a full root a new root above): all allocated first,
  // so that a failure leaves the tree as it was.
  Node* apNew[kMaxLevels + 1];
  int nFull = 0;
  for (Node* p = pLeaf; p != nullptr && p->nNumOfElems >= iv_ops.nOrder[nFull == 0 ? OUTER : INNER];
       p = p->pParent)
    ++nFull;
  const bool fNewRoot = iv_pEdgeNode[ROOT]->nChild == nFull - 1;
  const int nNew = nFull + (fNewRoot ? 1 : 0);
  assert(nNew <= kMaxLevels + 1);
  int nMade = 0;
  try {
    for (; nMade < nNew; ++nMade) apNew[nMade] = allocNode(nMade == 0 ? OUTER : INNER);
  } catch (...) {
    while (nMade > 0) {
      --nMade;
      freeNode(apNew[nMade], nMade == 0 ? OUTER : INNER);
    }
    throw;
  }
  // The leaf keeps all but its last element, which goes up as the separator
  // of the new leaf holding the new element alone.
  handleNodeUpdate(pLeaf, OUTER);
  Node* pNewLeaf = apNew[0];
  pNewLeaf->nNumOfElems = 1;
  iv_ops.funcCopyElem(elem(pNewLeaf, 0), pElem, this);
  pLeaf->nNumOfElems -= 1;
  void* pSeparator = elem(pLeaf, pLeaf->nNumOfElems);
  iv_pEdgeNode[LAST] = pNewLeaf;
  ++iv_uNumOfElems[INNER];
  Node* pLeft = pLeaf;      // the node the new one follows
  Node* pRight = pNewLeaf;  // the new node, to be linked after it
  for (int nLevel = 1;; ++nLevel) {
    Node* pParent = pLeft->pParent;
    if (pParent == nullptr) {
      // Past the root: a new root holds the separator between the two.
      pParent = apNew[nLevel];
      pParent->nChild = nLevel;
      pParent->pParent = nullptr;
      pParent->nNumOfElems = 1;
      iv_ops.funcMoveElem(elem(pParent, 0), pSeparator, this);
      link(pParent, 0) = pLeft;
      link(pParent, 1) = pRight;
      pLeft->pParent = pRight->pParent = pParent;
      pLeft->nChild = 0;
      pRight->nChild = 1;
      iv_pEdgeNode[ROOT] = pParent;
      handleNodeUpdate(pParent, INNER);
      break;
    }
    handleNodeUpdate(pParent, INNER);
    const int nCount = pParent->nNumOfElems;
    if (nCount < iv_ops.nOrder[INNER]) {
      // Room at the end: the separator and the new link are appended.
      iv_ops.funcMoveElem(elem(pParent, nCount), pSeparator, this);
      link(pParent, nCount + 1) = pRight;
      pRight->pParent = pParent;
      pRight->nChild = nCount + 1;
      pParent->nNumOfElems = nCount + 1;
      break;
    }
    // A full inner node keeps all but its last element and link: the new
    // node holds the separator between that link and the new one, and the
    // last element goes up.
    Node* pNewInner = apNew[nLevel];
    pNewInner->nNumOfElems = 1;
    iv_ops.funcMoveElem(elem(pNewInner, 0), pSeparator, this);
    link(pNewInner, 0) = pLeft;
    link(pNewInner, 1) = pRight;
    pLeft->pParent = pRight->pParent = pNewInner;
    pLeft->nChild = 0;
    pRight->nChild = 1;
    pParent->nNumOfElems = nCount - 1;
    pSeparator = elem(pParent, nCount - 1);
    pLeft = pParent;
    pRight = pNewInner;
  }
  cursor.iv_state = Cursor::ELEMENT_FOUND;
  cursor.iv_pNode = pNewLeaf;
  cursor.iv_nElem = 0;
  cursor.iv_nLevel = 0;
}

QelBTree::Node* QelBTree::growSeedRoot() {
  Node* pSeed = iv_pEdgeNode[ROOT];
  // The new leaf takes the seed's place in the node count.
  Node* pLeaf = iv_ops.funcAllocNode[OUTER](this);
  pLeaf->nChild = 0;
  pLeaf->pParent = nullptr;
  pLeaf->nNumOfElems = pSeed->nNumOfElems;
  iv_ops.funcMoveElems(elem(pLeaf, 0), elem(pSeed, 0), pSeed->nNumOfElems, this);
  if (iv_ops.funcFreeSeedNode != nullptr) iv_ops.funcFreeSeedNode(pSeed, this);
  iv_pEdgeNode[FIRST] = iv_pEdgeNode[LAST] = iv_pEdgeNode[ROOT] = pLeaf;
  iv_fSeedRoot = false;
  return pLeaf;
}

QelBTree::Node* QelBTree::split2Way(Node* pNode, Node* pParent, int& nElem, int nLevel) {
  int nScope = nLevel == 0 ? OUTER : INNER;
  int n = pNode->nNumOfElems;
  int nHalf = n / 2;
  int nIndex = pNode->nChild;
  Node* pNew = allocNode(nScope);
  pNew->pParent = pParent;
  pNew->nChild = nIndex + 1;
  pNew->nNumOfElems = n - nHalf - 1;
  handleNodeUpdate(pNode, nScope);
  nodeCopy(pNode, pNew, nHalf + 1, 0, n - nHalf - 1, nLevel);
  handleNodeUpdate(pParent, INNER);
  expandNode(pParent, nIndex, 1, nLevel + 1, 0);
  iv_ops.funcMoveElem(elem(pParent, nIndex), elem(pNode, nHalf), this);
  link(pParent, nIndex + 1) = pNew;
  pNode->nNumOfElems = nHalf;
  Node* pHolder = pNode;
  if (nLevel == 0) {
    if (iv_pEdgeNode[LAST] == pNode) iv_pEdgeNode[LAST] = pNew;
    ++iv_uNumOfElems[INNER];
    --iv_uNumOfElems[OUTER];
  }
  if (nElem > nHalf) {
    nElem -= nHalf + 1;
    pHolder = pNew;
  }
  return pHolder;
}

QelBTree::Node* QelBTree::split3Way(Node* pLsbNode, Node* pRsbNode, Node* pParNode, int& nElem,
                                    int nLevel, bool fPosInRight) {
  int nScope = nLevel == 0 ? OUTER : INNER;
  int nOrder = iv_ops.nOrder[nScope];
  int c1 = (2 * nOrder - 1) / 6;
  int c2 = (2 * nOrder) / 3 - c1 - 1;
  int nRight = pRsbNode->nChild;
  int nLeftCount = pLsbNode->nNumOfElems;
  Node* pNew = allocNode(nScope);
  pNew->nChild = nRight;
  pNew->pParent = pParNode;
  pNew->nNumOfElems = c1 + c2 + 1;
  handleNodeUpdate(pParNode, INNER);
  handleNodeUpdate(pLsbNode, nScope);
  handleNodeUpdate(pRsbNode, nScope);
  // The new middle node: the left node's last c2 elements, the old
  // separator, the right node's first c1 elements, with their links.
  nodeCopy(pLsbNode, pNew, nLeftCount - c2, 0, c2, nLevel);
  iv_ops.funcMoveElem(elem(pNew, c2), elem(pParNode, nRight - 1), this);
  nodeCopy(pRsbNode, pNew, 0, c2 + 1, c1, nLevel);
  // Two new separators around it in the parent.
  expandNode(pParNode, nRight, 1, nLevel + 1, 1);
  iv_ops.funcMoveElem(elem(pParNode, nRight - 1), elem(pLsbNode, nLeftCount - c2 - 1), this);
  iv_ops.funcMoveElem(elem(pParNode, nRight), elem(pRsbNode, c1), this);
  link(pParNode, nRight) = pNew;
  pLsbNode->nNumOfElems = nLeftCount - c2 - 1;
  reduceNode(pRsbNode, 0, c1 + 1, nLevel, 0);
  Node* pHolder;
  if (fPosInRight) {
    pHolder = pRsbNode;
    nElem -= c1 + 1;
    if (nElem < 0) {
      nElem += c1 + c2 + 2;
      pHolder = pNew;
    }
  } else {
    pHolder = pLsbNode;
    if (nElem > pLsbNode->nNumOfElems) {
      nElem -= pLsbNode->nNumOfElems + 1;
      pHolder = pNew;
    }
  }
  if (nLevel == 0) {
    ++iv_uNumOfElems[INNER];
    --iv_uNumOfElems[OUTER];
  }
  return pHolder;
}
