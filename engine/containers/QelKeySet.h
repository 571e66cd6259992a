// QelKeySet<KeyOps, NodeOps>: a key set whose elements are records stored by
// value and copied with their own size (the persistent object and segment
// maps). Its type selects the constant record; it adds no state.
#pragma once

#include "containers/QelBTreeKeySet.h"
#include "containers/QelBTreeKeySetOps.h"
#include "containers/QelKeySetElemOps.h"

template <class KeyOps, class NodeOps>
class QelKeySet : public QelBTreeKeySet<KeyOps> {
  typedef QelBTreeKeySetOps<KeyOps, QelKeySetElemOps<typename KeyOps::Elem>, NodeOps> Record;

 public:
  // An empty key set.
  QelKeySet() : QelBTreeKeySet<KeyOps>(Record::cv_ops) {}

  // The key set over the saved tree that pDescriptor describes; NodeOps must
  // supply the load operations.
  explicit QelKeySet(QelBTree::Descriptor const* pDescriptor)
      : QelBTreeKeySet<KeyOps>(Record::cv_ops, pDescriptor) {}

  ~QelKeySet() = default;
};
