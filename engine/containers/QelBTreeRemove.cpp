// Removal: taking an element out of its leaf (an inner element is replaced by
// its in-order predecessor) and rebalancing by merges and shifts upwards.
#include <cassert>

#include "containers/QelBTree.h"

// Only a leaf ever loses a slot. An element in an inner node is overwritten by its predecessor, so
// the leaf count drops by one in either case. The cursor ends INVALID.
void QelBTree::removeAt(Cursor& cursor, bool fNoBalance) {
  assert(cursor.iv_state == Cursor::ELEMENT_FOUND);
  Node* pNode = cursor.iv_pNode;
  int nElem = cursor.iv_nElem;
  if (cursor.iv_nLevel > 0) {
    // The predecessor is the last element of the rightmost leaf in the subtree left of the
    // element. It must be moved out before reduceNode drops its slot.
    Node* pLeaf = link(pNode, nElem);
    for (int nLevel = cursor.iv_nLevel - 1; nLevel > 0; --nLevel)
      pLeaf = link(pLeaf, pLeaf->nNumOfElems);
    handleNodeUpdate(pNode, INNER);
    int nLast = pLeaf->nNumOfElems - 1;
    iv_ops.funcMoveElem(elem(pNode, nElem), elem(pLeaf, nLast), this);
    pNode = pLeaf;
    nElem = nLast;
  }
  handleNodeUpdate(pNode, OUTER);
  reduceNode(pNode, nElem, 1, 0, 0);
  --iv_uNumOfElems[OUTER];
  cursor.iv_state = Cursor::INVALID;
  rebalance(pNode, fNoBalance);
}

// Climbs from the shrunken leaf: a merge takes a separator from the parent, which is then checked
// in turn, while a shift leaves the parent's count alone and ends the climb. A root leaf is left
// as it is, even empty.
void QelBTree::rebalance(Node* pNode, bool fNoBalance) {
  int nLevel = 0;
  while (pNode != iv_pEdgeNode[ROOT]) {
    // With fNoBalance, only a node left without elements is still merged or refilled.
    if (fNoBalance && pNode->nNumOfElems > 0) return;
    Node* pParent = pNode->pParent;
    int nChild = pNode->nChild;
    Node* pLeft = nChild > 0 ? link(pParent, nChild - 1) : nullptr;
    Node* pRight = nChild < pParent->nNumOfElems ? link(pParent, nChild + 1) : nullptr;
    Node* pSmaller;
    Node* pBigger;
    if (pLeft == nullptr) {
      pSmaller = pBigger = pRight;
    } else if (pRight == nullptr) {
      pSmaller = pBigger = pLeft;
    } else if (pLeft->nNumOfElems <= pRight->nNumOfElems) {
      pSmaller = pLeft;
      pBigger = pRight;
    } else {
      pSmaller = pRight;
      pBigger = pLeft;
    }
    int nScope = nLevel == 0 ? OUTER : INNER;
    // The separator comes down too, hence the 1: with order 4, counts 1 and 2 give 4 and just fit.
    if (pNode->nNumOfElems + pSmaller->nNumOfElems + 1 <= iv_ops.nOrder[nScope]) {
      // Merge: the emptier of the two is emptied into the other together
      // with their separator.
      Node* pSrc;
      Node* pDst;
      if (pNode->nNumOfElems < pSmaller->nNumOfElems) {
        pSrc = pNode;
        pDst = pSmaller;
      } else {
        pSrc = pSmaller;
        pDst = pNode;
      }
      handleNodeUpdate(pDst, nScope);
      int nSrc = pSrc->nNumOfElems;
      if (pSrc->nChild > pDst->nChild) {
        int nSep = pDst->nChild;
        int nDst = pDst->nNumOfElems;
        iv_ops.funcMoveElem(elem(pDst, nDst), elem(pParent, nSep), this);
        nodeCopy(pSrc, pDst, 0, nDst + 1, nSrc, nLevel);
        pDst->nNumOfElems = nDst + nSrc + 1;
        reduceNode(pParent, nSep, 1, nLevel + 1, 1);
      } else {
        int nSep = pSrc->nChild;
        expandNode(pDst, 0, nSrc + 1, nLevel, 1);
        nodeCopy(pSrc, pDst, 0, 0, nSrc, nLevel);
        iv_ops.funcMoveElem(elem(pDst, nSrc), elem(pParent, nSep), this);
        reduceNode(pParent, nSep, 1, nLevel + 1, 0);
      }
      // The separator went from an inner node into a leaf, so the two counts shift by one. Higher
      // up it stays among inner nodes.
      if (nLevel == 0) {
        --iv_uNumOfElems[INNER];
        ++iv_uNumOfElems[OUTER];
        if (iv_pEdgeNode[FIRST] == pSrc) iv_pEdgeNode[FIRST] = pDst;
        if (iv_pEdgeNode[LAST] == pSrc) iv_pEdgeNode[LAST] = pDst;
      }
      freeNode(pSrc, nScope);
      // A root without separators has one child left, which becomes the root. A root's nChild
      // holds its level, where findPos starts its descent.
      if (pParent == iv_pEdgeNode[ROOT] && pParent->nNumOfElems == 0) {
        freeNode(pParent, INNER);
        pDst->pParent = nullptr;
        pDst->nChild = nLevel;
        iv_pEdgeNode[ROOT] = pDst;
        return;
      }
      handleNodeUpdate(pParent, INNER);
      pNode = pParent;
      ++nLevel;
      continue;
    }
    // Even out with the fuller neighbour.
    Node* pFuller = pNode;
    Node* pEmptier = pBigger;
    if (pBigger->nNumOfElems > pNode->nNumOfElems) {
      pFuller = pBigger;
      pEmptier = pNode;
    }
    // Counts 5 and 2 give k = 1, so 4 and 3; a difference of 1 gives 0 and nothing moves.
    int k = (pFuller->nNumOfElems - pEmptier->nNumOfElems) / 2;
    if (k > 0) {
      handleNodeUpdate(pParent, INNER);
      handleNodeUpdate(pFuller, nScope);
      handleNodeUpdate(pEmptier, nScope);
      nodeMove(pParent, pFuller, pEmptier, pFuller->nChild > pEmptier->nChild ? 1 : 0, k,
               nLevel);
    }
    return;
  }
}
