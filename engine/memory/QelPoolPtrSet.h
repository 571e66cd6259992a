// Pointer sets (each pointer its own key, ascending by address) whose nodes
// come from a partition's pools: QelGlobPoolPtrSet<T, P, OuterDim, InnerDim,
// OuterOrder, InnerOrder> for a global partition P, QelThrdPoolPtrSet for the
// request partition. Each is exactly a QelPtrSet on the matching pool node
// operations (see QelPoolKeySetNodeOps.h). A copy holds the same pointers in
// nodes of its own from the same size classes; the objects pointed to are
// never created, copied or deleted.
#pragma once

#include "containers/QelKeySetElemOps.h"
#include "memory/QelPoolKeySetNodeOps.h"
#include "containers/QelPtrSet.h"

template <class T, class P, unsigned int OuterDim, unsigned int InnerDim, int OuterOrder, int InnerOrder>
class QelGlobPoolPtrSet
    : public QelPtrSet<T, QelGlobPoolKeySetNodeOps<QelKeySetWordOf<T>, P, OuterDim, InnerDim, OuterOrder, InnerOrder> > {
 public:
  // The node operations; their allocators are the set's two size classes.
  typedef QelGlobPoolKeySetNodeOps<QelKeySetWordOf<T>, P, OuterDim, InnerDim, OuterOrder, InnerOrder> NodeOps;

  QelGlobPoolPtrSet() = default;
  QelGlobPoolPtrSet(const QelGlobPoolPtrSet&) = default;
  QelGlobPoolPtrSet& operator=(const QelGlobPoolPtrSet&) = default;
  ~QelGlobPoolPtrSet() = default;
};

template <class T, class P, unsigned int OuterDim, unsigned int InnerDim, int OuterOrder, int InnerOrder>
class QelThrdPoolPtrSet
    : public QelPtrSet<T, QelThrdPoolKeySetNodeOps<QelKeySetWordOf<T>, P, OuterDim, InnerDim, OuterOrder, InnerOrder> > {
 public:
  // The node operations; their allocators are the set's two size classes.
  typedef QelThrdPoolKeySetNodeOps<QelKeySetWordOf<T>, P, OuterDim, InnerDim, OuterOrder, InnerOrder> NodeOps;

  QelThrdPoolPtrSet() = default;
  QelThrdPoolPtrSet(const QelThrdPoolPtrSet&) = default;
  QelThrdPoolPtrSet& operator=(const QelThrdPoolPtrSet&) = default;
  ~QelThrdPoolPtrSet() = default;
};
