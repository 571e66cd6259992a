// QelBTreeFindPos<KeyOps>: the typed position search of QelBTree. The address
// of findPos is the funcFindPos entry of the operations record of every tree
// whose elements are of KeyOps's element type.
//
// KeyOps supplies the element type Elem, the key type Key and
// static int compare(const Key&, const Elem&): negative when the key orders
// before the element's key, 0 when equal, positive after; a total order over
// the keys held in one tree. compare sees each element in place.
#pragma once

#include "containers/QelBTree.h"

template <class KeyOps>
class QelBTreeFindPos {
 public:
  // pKey points to a KeyOps::Key. True: the cursor is ELEMENT_FOUND on an
  // element with an equal key (in a leaf or an inner node, with its level).
  // False: the cursor is POSITION_FOUND at the index the key would take in a
  // leaf. Halves the range in each node and touches one node per level.
  static bool findPos(const void* pKey, QelBTree::Cursor* pCursor) {
    const typename KeyOps::Key& key = *static_cast<const typename KeyOps::Key*>(pKey);
    const QelBTree& tree = *pCursor->iv_pBTree;
    QelBTree::Node* pNode = tree.edgeNode(QelBTree::ROOT);
    int nLevel = pNode->nChild;
    int lo = 0;
    if (tree.numberOfElements(QelBTree::OUTER) != 0) {
      for (;;) {
        int hi = pNode->nNumOfElems - 1;
        lo = 0;
        while (lo <= hi) {
          int mid = (lo + hi) / 2;
          int r = KeyOps::compare(
              key, *static_cast<const typename KeyOps::Elem*>(tree.elem(pNode, mid)));
          if (r < 0) {
            hi = mid - 1;
          } else if (r > 0) {
            lo = mid + 1;
          } else {
            pCursor->iv_pNode = pNode;
            pCursor->iv_nElem = mid;
            pCursor->iv_nLevel = nLevel;
            pCursor->iv_state = QelBTree::Cursor::ELEMENT_FOUND;
            return true;
          }
        }
        if (nLevel == 0) break;
        pNode = tree.link(pNode, lo);
        --nLevel;
      }
    }
    pCursor->iv_pNode = pNode;
    pCursor->iv_nElem = lo;
    pCursor->iv_nLevel = 0;
    pCursor->iv_state = QelBTree::Cursor::POSITION_FOUND;
    return false;
  }

 private:
  QelBTreeFindPos();
};
