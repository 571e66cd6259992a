// Sets whose element is its own key, walked in ascending order of the value
// (pointers by address, numbers by value).
//
//   QelCastSet<T, K, NodeOps>:  ordered by T, elements copied as the same-sized K
//   QelPtrSet<T, NodeOps>:      QelCastSet with K the word as wide as T
//   QelGlobHeapPtrSet<T, OuterOrder, InnerOrder>: a QelPtrSet with nodes from the heap
//
// They add no state: each is exactly its tree. A pointer in a set does not
// hold its object; destroying the object leaves its pointer in the set.
#pragma once

#include "containers/QelBTreeKeySet.h"
#include "containers/QelBTreeKeySetOps.h"
#include "containers/QelGlobHeapKeySetNodeOps.h"
#include "containers/QelKeySetElemOps.h"
#include "containers/QelSetKeyOps.h"

template <class T, class K, class NodeOps>
class QelCastSet : public QelBTreeKeySet<QelSetKeyOps<T> > {
  static_assert(sizeof(T) == sizeof(K), "a cast set copies T as a K of the same size");
  typedef QelBTreeKeySetOps<QelSetKeyOps<T>, QelKeySetElemOps<K>, NodeOps> Record;

 public:
  // An empty set.
  QelCastSet() : QelBTreeKeySet<QelSetKeyOps<T> >(Record::cv_ops) {}
  QelCastSet(QelCastSet const&) = default;
  QelCastSet& operator=(QelCastSet const&) = default;
  ~QelCastSet() = default;
};

template <class T, class NodeOps>
class QelPtrSet : public QelCastSet<T, QelKeySetWordOf<T>, NodeOps> {
 public:
  QelPtrSet() = default;
  QelPtrSet(QelPtrSet const&) = default;
  QelPtrSet& operator=(QelPtrSet const&) = default;
  ~QelPtrSet() = default;
};

template <class T, int OuterOrder, int InnerOrder>
class QelGlobHeapPtrSet
    : public QelPtrSet<T, QelGlobHeapKeySetNodeOps<QelKeySetWordOf<T>, OuterOrder, InnerOrder> > {
 public:
  QelGlobHeapPtrSet() = default;
  QelGlobHeapPtrSet(QelGlobHeapPtrSet const&) = default;
  QelGlobHeapPtrSet& operator=(QelGlobHeapPtrSet const&) = default;
  ~QelGlobHeapPtrSet() = default;
};
