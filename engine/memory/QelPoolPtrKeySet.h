// Pointer key sets whose nodes come from a partition's pools:
// QelGlobPoolPtrKeySet<KeyOps, P, OuterDim, InnerDim, OuterOrder, InnerOrder>
// for a global partition P, QelThrdPoolPtrKeySet for the request partition.
// Each is exactly a QelPtrKeySet on the matching pool node operations (see
// QelPoolKeySetNodeOps.h for where the nodes come from). The set holds
// pointers only and never creates, copies or deletes the objects.
#pragma once

#include "containers/QelKeySetElemOps.h"
#include "memory/QelPoolKeySetNodeOps.h"
#include "containers/QelPtrKeySet.h"

template <class KeyOps, class P, unsigned int OuterDim, unsigned int InnerDim, int OuterOrder, int InnerOrder>
class QelGlobPoolPtrKeySet
    : public QelPtrKeySet<KeyOps,
                          QelGlobPoolKeySetNodeOps<QelKeySetWord, P, OuterDim, InnerDim, OuterOrder, InnerOrder> > {
 public:
  // The node operations; their allocators are the set's two size classes.
  typedef QelGlobPoolKeySetNodeOps<QelKeySetWord, P, OuterDim, InnerDim, OuterOrder, InnerOrder> NodeOps;

  // An empty set.
  QelGlobPoolPtrKeySet() = default;
  ~QelGlobPoolPtrKeySet() = default;
};

template <class KeyOps, class P, unsigned int OuterDim, unsigned int InnerDim, int OuterOrder, int InnerOrder>
class QelThrdPoolPtrKeySet
    : public QelPtrKeySet<KeyOps,
                          QelThrdPoolKeySetNodeOps<QelKeySetWord, P, OuterDim, InnerDim, OuterOrder, InnerOrder> > {
 public:
  // The node operations; their allocators are the set's two size classes.
  typedef QelThrdPoolKeySetNodeOps<QelKeySetWord, P, OuterDim, InnerDim, OuterOrder, InnerOrder> NodeOps;

  // An empty set.
  QelThrdPoolPtrKeySet() = default;
  ~QelThrdPoolPtrKeySet() = default;
};
