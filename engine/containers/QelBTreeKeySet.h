// QelBTreeKeySet<KeyOps>: the typed face of QelBTree.
//
// The template fixes the element and key types of a collection through its
// key-operations class and turns each typed call into the tree's untyped call
// by passing the address of the key or the element. It adds no state: a typed
// set is exactly its tree, and its order is that of the position search in
// the operations record it is built on (QelBTreeFindPos<KeyOps>::findPos).
//
// Key-operations contract (static members only, never instantiated):
//   typedef ... Elem;                       what a node slot holds
//   typedef ... Key;                        the search argument
//   static Key const& getKey(Elem const&);  the element's key, valid during one operation
//   static int compare(Key const&, Elem const&);  <0, 0, >0 as key orders before,
//                                           with or after the element's key
// The order is a strict total order over the keys present in one set, keys are
// unique within a set, and an element's key does not change while it is held.
//
// Any change to a set leaves every other cursor on it without a position until
// it is positioned again. The set never owns what its elements point to.
#pragma once

#include "containers/QelBTree.h"

template <class KeyOps>
class QelBTreeKeySet : public QelBTree {
 public:
  typedef typename KeyOps::Key Key;
  typedef typename KeyOps::Elem Elem;

  // A position in a typed set; a plain value that may be copied freely.
  class Cursor : public QelBTree::Cursor {
   public:
    // A cursor on set, without a position.
    explicit Cursor(QelBTreeKeySet const& set) : QelBTree::Cursor(set) {}

    // The element the cursor stands on (the state is not checked).
    Elem& element() const { return *static_cast<Elem*>(QelBTree::Cursor::element()); }
  };

  // An empty set on ops; the record is referenced and must outlive the set.
  explicit QelBTreeKeySet(Ops const& ops) : QelBTree(ops) {}

  // The set over the saved tree that pDescriptor describes.
  QelBTreeKeySet(Ops const& ops, Descriptor const* pDescriptor) : QelBTree(ops, pDescriptor) {}

  // A set on setFrom's record holding setFrom's elements in nodes of its own.
  // Should node storage throw, the base destroys the partly built tree.
  QelBTreeKeySet(QelBTreeKeySet const& setFrom) : QelBTree(setFrom.ops()) {
    addFrom(setFrom);
  }

  // Empties this set and fills it with setArg's elements; this set keeps its
  // own record (and node storage).
  QelBTreeKeySet& operator=(QelBTreeKeySet const& setArg) {
    if (this != &setArg) {
      removeAll();
      addFrom(setArg);
    }
    return *this;
  }

  ~QelBTreeKeySet() = default;

  // True with cursor on the element of key; false with cursor on the insertion
  // position of key.
  bool locateElementWithKey(Key const& key, QelBTree::Cursor& cursor) const {
    return QelBTree::locateElementWithKey(&key, cursor);
  }

  // locateElementWithKey with a hint: cursor stands on an element of a leaf
  // (as addAt leaves it, with no change to the set since) or has no
  // position. A key that orders between that element and the next one gets
  // the insertion position right after it without a search, the position
  // the search would find; so a run of ascending keys costs no searches.
  bool locateElementWithKeyAfter(Key const& key, QelBTree::Cursor& cursor) const {
    if (cursor.iv_state == QelBTree::Cursor::ELEMENT_FOUND && cursor.iv_nLevel == 0 &&
        KeyOps::compare(key, *static_cast<Elem const*>(cursor.element())) > 0) {
      QelBTree::Cursor next = cursor;
      if (!next.setToNext() || KeyOps::compare(key, *static_cast<Elem const*>(next.element())) < 0) {
        ++cursor.iv_nElem;
        cursor.iv_state = QelBTree::Cursor::POSITION_FOUND;
        return false;
      }
    }
    return locateElementWithKey(key, cursor);
  }

  // locateElementWithKey for keys that mostly come in ascending order: a key
  // that orders after the last element gets the insertion position after it
  // with one comparison, the position the search would find.
  bool locateElementWithKeyFromLast(Key const& key, QelBTree::Cursor& cursor) const {
    QelBTree::Node* pLast = edgeNode(QelBTree::LAST);
    if (pLast->nNumOfElems > 0 &&
        KeyOps::compare(key, *static_cast<Elem const*>(elem(pLast, pLast->nNumOfElems - 1))) > 0) {
      cursor.iv_pNode = pLast;
      cursor.iv_nElem = pLast->nNumOfElems;
      cursor.iv_nLevel = 0;
      cursor.iv_state = QelBTree::Cursor::POSITION_FOUND;
      return false;
    }
    return locateElementWithKey(key, cursor);
  }

  // locateElementWithKey with a hint for lookups in ascending order: cursor
  // stands on an element (as a successful search leaves it, with no change
  // to the set since) or has no position. A key held by that element or the
  // next one is found there without a search.
  bool locateElementWithKeyNext(Key const& key, QelBTree::Cursor& cursor) const {
    if (cursor.iv_state == QelBTree::Cursor::ELEMENT_FOUND) {
      if (KeyOps::compare(key, *static_cast<Elem const*>(cursor.element())) == 0) return true;
      QelBTree::Cursor next = cursor;
      if (next.setToNext() && KeyOps::compare(key, *static_cast<Elem const*>(next.element())) == 0) {
        cursor = next;
        return true;
      }
    }
    return locateElementWithKey(key, cursor);
  }

  // add for elements that mostly come in ascending order of their keys.
  void addFromLast(Elem const& elem, int fSeqOrder = false) {
    Cursor cursor(*this);
    if (!locateElementWithKeyFromLast(KeyOps::getKey(elem), cursor)) addAt(elem, cursor, fSeqOrder);
  }

  // locateElementWithKey for the key of elem.
  bool locate(Elem const& elem, QelBTree::Cursor& cursor) const {
    return locateElementWithKey(KeyOps::getKey(elem), cursor);
  }

  // True with cursor on the smallest element whose key orders after key;
  // false (cursor INVALID) when there is none.
  bool locateElementWithGreaterKey(Key const& key, QelBTree::Cursor& cursor) const {
    return QelBTree::locateElementWithGreaterKey(&key, cursor);
  }

  // True with cursor on the greatest element whose key orders before key;
  // false (cursor INVALID) when there is none.
  bool locateElementWithLessKey(Key const& key, QelBTree::Cursor& cursor) const {
    return QelBTree::locateElementWithLessKey(&key, cursor);
  }

  // Whether an element of key is held.
  bool containsElementWithKey(Key const& key) const {
    return QelBTree::containsElementWithKey(&key);
  }

  // containsElementWithKey for the key of elem.
  bool contains(Elem const& elem) const { return containsElementWithKey(KeyOps::getKey(elem)); }

  // Inserts a copy of elem at the insertion position a failed locate of its
  // key left in cursor; the cursor then stands on the new element.
  void addAt(Elem const& elem, QelBTree::Cursor& cursor, int fSeqOrder = false) {
    QelBTree::addAt(&elem, cursor, fSeqOrder != 0);
  }

  // addAt for sets mostly filled in key order (QelBTree::appendAt).
  void appendAt(Elem const& elem, QelBTree::Cursor& cursor) { QelBTree::appendAt(&elem, cursor); }

  // Inserts elem at the place of its key. When an element of that key is
  // already held, that element stays and elem is dropped.
  void add(Elem const& elem, int fSeqOrder = false) {
    Cursor cursor(*this);
    if (!locate(elem, cursor)) addAt(elem, cursor, fSeqOrder);
  }

  // Adds every element of other whose key this set lacks; for a key held by
  // both, this set's element stays. other is unchanged.
  void addFrom(QelBTreeKeySet const& other) {
    Cursor from(other);
    Cursor to(*this);
    for (bool f = from.setToFirst(); f; f = from.setToNext()) {
      Elem const& elem = from.element();
      if (!locate(elem, to)) addAt(elem, to, false);
    }
  }

  // Removes the element that has the key of elem (whichever object elem
  // points to); false when there is none and the set is unchanged.
  bool remove(Elem const& elem, int fNoBalance = false) {
    Cursor cursor(*this);
    if (!locate(elem, cursor)) return false;
    removeAt(cursor, fNoBalance != 0);
    return true;
  }
};
