// QelPtrKeySet<KeyOps, NodeOps>: a key set of pointers to objects, ordered by
// a key that KeyOps takes from the object pointed to. The pointer is stored
// and moved as one word (QelKeySetWord), so all pointer collections share one
// element-operations class. The set never creates, copies or deletes the
// objects.
//
// QelGlobHeapPtrKeySet<KeyOps, OuterOrder, InnerOrder>: the same with nodes
// from the process heap.
#pragma once

#include <type_traits>

#include "containers/QelBTreeKeySet.h"
#include "containers/QelBTreeKeySetOps.h"
#include "containers/QelGlobHeapKeySetNodeOps.h"
#include "containers/QelKeySetElemOps.h"

template <class KeyOps, class NodeOps>
class QelPtrKeySet : public QelBTreeKeySet<KeyOps> {
  static_assert(std::is_pointer_v<typename KeyOps::Elem>, "elements of a pointer key set are pointers");
  static_assert(sizeof(typename KeyOps::Elem) == sizeof(QelKeySetWord));
  typedef QelBTreeKeySetOps<KeyOps, QelKeySetElemOps<QelKeySetWord>, NodeOps> Record;

 public:
  // An empty set.
  QelPtrKeySet() : QelBTreeKeySet<KeyOps>(Record::cv_ops) {}
  ~QelPtrKeySet() = default;
};

template <class KeyOps, int OuterOrder, int InnerOrder>
class QelGlobHeapPtrKeySet
    : public QelPtrKeySet<KeyOps, QelGlobHeapKeySetNodeOps<QelKeySetWord, OuterOrder, InnerOrder> > {
 public:
  // An empty set.
  QelGlobHeapPtrKeySet() = default;
  ~QelGlobHeapPtrKeySet() = default;
};
