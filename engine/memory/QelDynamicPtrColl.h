// QelDynamicPtrColl<P, T>: a set of pointers to T that costs two null
// pointers while it is empty. The pointer set and its nodes exist only while
// the collection holds a pointer: the set is taken from the class pool of
// global partition P at the first add and given back at the last remove.
// Pointers are walked in ascending address order; the objects pointed to are
// never owned.
//
// A RemoveCursor drives the loop that repeatedly takes the first element while
// the processing of each element removes it. It stays safe when that
// processing destroys the collection itself: the collection's destructor marks
// the registered cursor, whose next setToFirst then fails without touching the
// collection. Remove cursors made on one collection while another is alive
// nest (the inner one goes first): the inner one hands a destruction on to
// the outer one when it goes.
//
// The set and its nodes come from P's pools: the collection is emptied or
// destroyed while P exists. Not copied or assigned.
#pragma once

#include "base/IBoolean.h"
#include "containers/QelBTreeKeySet.h"
#include "memory/QelClassPool.h"
#include "memory/QelPoolPtrSet.h"
#include "containers/QelSetKeyOps.h"

template <class P, class T>
class QelDynamicPtrColl {
 public:
  // The pointer set: outer nodes of 32 and inner nodes of 8 elements, from
  // the size classes of counts 32 and 8; the set itself from count 32.
  class Coll : public QelGlobClassPool<P, Coll, 32>::Element, public QelGlobPoolPtrSet<T*, P, 32, 8, 32, 8> {};

  class RemoveCursor;
  class Cursor;

  // An empty collection; allocates nothing.
  QelDynamicPtrColl() : iv_pColl(nullptr), iv_pfDeleted(nullptr) {}
  QelDynamicPtrColl(const QelDynamicPtrColl&) = delete;
  QelDynamicPtrColl& operator=(const QelDynamicPtrColl&) = delete;
  // Gives the set back and marks the registered remove cursor, if any.
  ~QelDynamicPtrColl() {
    delete iv_pColl;
    if (iv_pfDeleted != nullptr) *iv_pfDeleted = true;
  }

  // Puts p into the collection; a pointer already there changes nothing.
  void add(T* p);
  // Takes p out; false when it was not there. The last pointer's removal
  // gives the set back.
  IBoolean remove(T* p);
  // Whether p is in the collection.
  IBoolean contains(T* p) const { return iv_pColl != nullptr && iv_pColl->contains(p); }
  // Whether the collection holds no pointer (and so no set).
  IBoolean isEmpty() const { return iv_pColl == nullptr; }

 private:
  typedef QelBTreeKeySet<QelSetKeyOps<T*> > Set;

  // The set, null while empty.
  Coll* iv_pColl;
  // The deleted flag of the registered remove cursor, or null.
  IBoolean* iv_pfDeleted;
};

// Takes the first element again and again; each step starts afresh, so the
// processing may remove the element it got (or destroy the collection).
template <class P, class T>
class QelDynamicPtrColl<P, T>::RemoveCursor {
 public:
  // Registers with coll, replacing (and remembering) any cursor registered.
  explicit RemoveCursor(QelDynamicPtrColl& coll)
      : iv_coll(coll), iv_pObject(nullptr), iv_fDeleted(false), iv_pfOuterDeleted(coll.iv_pfDeleted) {
    coll.iv_pfDeleted = &iv_fDeleted;
  }
  RemoveCursor(const RemoveCursor&) = delete;
  RemoveCursor& operator=(const RemoveCursor&) = delete;
  // Hands the registration back to the cursor it replaced; after the
  // collection was destroyed, touches only that cursor's flag.
  ~RemoveCursor() {
    if (!iv_fDeleted) {
      if (iv_coll.iv_pfDeleted == &iv_fDeleted) iv_coll.iv_pfDeleted = iv_pfOuterDeleted;
    } else if (iv_pfOuterDeleted != nullptr) {
      *iv_pfOuterDeleted = true;
    }
  }

  // Stands on the lowest-address element; false when the collection is
  // empty or has been destroyed.
  IBoolean setToFirst() {
    if (iv_fDeleted || iv_coll.iv_pColl == nullptr) return false;
    typename Set::Cursor cursor(*iv_coll.iv_pColl);
    if (!cursor.setToFirst()) return false;
    iv_pObject = cursor.element();
    return true;
  }
  // The element found by the last successful setToFirst, or null.
  T* const& element() const { return iv_pObject; }

 private:
  QelDynamicPtrColl& iv_coll;
  T* iv_pObject;
  // Set by the collection's destructor while this cursor is registered.
  IBoolean iv_fDeleted;
  // The flag of the cursor this one replaced, or null.
  IBoolean* iv_pfOuterDeleted;
};

// A plain cursor over the pointers in ascending address order; only on a
// collection that holds at least one pointer.
template <class P, class T>
class QelDynamicPtrColl<P, T>::Cursor : public QelBTreeKeySet<QelSetKeyOps<T*> >::Cursor {
 public:
  explicit Cursor(const QelDynamicPtrColl& coll) : QelBTreeKeySet<QelSetKeyOps<T*> >::Cursor(*coll.iv_pColl) {}
};

template <class P, class T>
void QelDynamicPtrColl<P, T>::add(T* p) {
  // A throwing construction gives the block back through the class pool's
  // operator delete.
  if (iv_pColl == nullptr) iv_pColl = new Coll;
  typename Set::Cursor cursor(*iv_pColl);
  if (iv_pColl->locate(p, cursor)) return;
  try {
    iv_pColl->addAt(p, cursor, false);
  } catch (...) {
    // No node for the first pointer: an empty collection keeps no set.
    if (iv_pColl->isEmpty()) {
      delete iv_pColl;
      iv_pColl = nullptr;
    }
    throw;
  }
}

template <class P, class T>
IBoolean QelDynamicPtrColl<P, T>::remove(T* p) {
  if (iv_pColl == nullptr || !iv_pColl->remove(p, false)) return false;
  if (iv_pColl->isEmpty()) {
    delete iv_pColl;
    iv_pColl = nullptr;
  }
  return true;
}
