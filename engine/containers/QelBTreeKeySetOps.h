// Node sizes and the constant operations record of a key set.
//
// QelBTreeDefs<Key, Elem, OuterOrder, InnerOrder>: the orders and byte sizes
// of the two kinds of node of a tree of Elem: an outer node (leaf) is the node
// header followed by its element slots; an inner node is the header, its
// element slots and one child link more than it has slots. The sizes are the
// tree's native node layout; saved node images have their own.
//
// QelBTreeKeySetOps<KeyOps, ElemOps, NodeOps>::cv_ops: the QelBTree::Ops of
// one key-set instance, built at compile time from the position search of
// KeyOps, the element operations and the node operations. A node operation
// that NodeOps does not supply as a static function (it names it in its NOPS
// enumeration, or lacks it) leaves its slot null; a NodeOps with a
// SEED_ORDER and allocSeedNode starts its trees on a seed leaf.
#pragma once

#include <type_traits>

#include "containers/QelBTree.h"
#include "containers/QelBTreeFindPos.h"

template <class Key, class Elem, int OuterOrder, int InnerOrder>
class QelBTreeDefs {
 public:
  enum Order { OUTER_ORDER = OuterOrder, INNER_ORDER = InnerOrder };
  enum Size : int {
    KEY_SIZE = sizeof(Key),
    ELEM_SIZE = sizeof(Elem),
    OUTER_NODE_SIZE = QelBTree::leafNodeSize(ELEM_SIZE, OuterOrder),
    // Where the child links of an inner node begin (aligned for a node pointer).
    LINK_OFFSET = QelBTree::linkOffset(ELEM_SIZE, InnerOrder),
    INNER_NODE_SIZE = QelBTree::innerNodeSize(ELEM_SIZE, InnerOrder)
  };
  static_assert(OuterOrder >= 4 && InnerOrder >= 4, "the tree needs orders of at least 4");
  static_assert(QelBTree::kElemOffset % alignof(Elem) == 0, "element slots must be aligned for the element");
};

namespace qel_key_set_detail {

// The function types of the record's node slots.
using AllocFn = std::remove_extent_t<decltype(QelBTree::Ops::funcAllocNode)>;
using FreeFn = std::remove_extent_t<decltype(QelBTree::Ops::funcFreeNode)>;
using LoadFn = std::remove_extent_t<decltype(QelBTree::Ops::funcLoadNode)>;
using UpdateFn = std::remove_extent_t<decltype(QelBTree::Ops::funcHandleNodeUpdate)>;

// The node operation `name` of N when N supplies it as a static function,
// else (N names it in NOPS, or lacks it) null. A supplied operation of another
// type is an error, so that it cannot silently become a null slot.
#define QEL_KEY_SET_NODE_OP(name)                                                          \
  template <class N, class Fn>                                                             \
  constexpr Fn name() {                                                                    \
    if constexpr (requires { &N::name; }) {                                                \
      static_assert(std::is_convertible_v<decltype(&N::name), Fn>,                         \
                    "node operation " #name " has the wrong type");                        \
      return &N::name;                                                                     \
    } else {                                                                               \
      return nullptr;                                                                      \
    }                                                                                      \
  }
QEL_KEY_SET_NODE_OP(allocOuterNode)
QEL_KEY_SET_NODE_OP(allocInnerNode)
QEL_KEY_SET_NODE_OP(freeOuterNode)
QEL_KEY_SET_NODE_OP(freeInnerNode)
QEL_KEY_SET_NODE_OP(loadOuterNode)
QEL_KEY_SET_NODE_OP(loadInnerNode)
QEL_KEY_SET_NODE_OP(handleOuterNodeUpdate)
QEL_KEY_SET_NODE_OP(handleInnerNodeUpdate)
QEL_KEY_SET_NODE_OP(allocSeedNode)
QEL_KEY_SET_NODE_OP(freeSeedNode)
#undef QEL_KEY_SET_NODE_OP

// The seed order of N's trees: N::SEED_ORDER when N has one, else 0 (none).
template <class N>
constexpr int seedOrder() {
  if constexpr (requires { N::SEED_ORDER; })
    return static_cast<int>(N::SEED_ORDER);
  else
    return 0;
}

}  // namespace qel_key_set_detail

template <class KeyOps, class ElemOps, class NodeOps>
class QelBTreeKeySetOps
    : public QelBTreeDefs<typename KeyOps::Key, typename KeyOps::Elem, NodeOps::OUTER_ORDER, NodeOps::INNER_ORDER> {
  typedef QelBTreeDefs<typename KeyOps::Key, typename KeyOps::Elem, NodeOps::OUTER_ORDER, NodeOps::INNER_ORDER>
      Defs;

 public:
  // The record of every set of this instance; constant data, never written.
  static constexpr QelBTree::Ops cv_ops = {
      Defs::ELEM_SIZE,
      {Defs::INNER_ORDER, Defs::OUTER_ORDER},
      Defs::LINK_OFFSET,
      {Defs::INNER_NODE_SIZE, Defs::OUTER_NODE_SIZE},
      &QelBTreeFindPos<KeyOps>::findPos,
      &ElemOps::copyElem,
      &ElemOps::moveElem,
      &ElemOps::moveElems,
      {qel_key_set_detail::allocInnerNode<NodeOps, qel_key_set_detail::AllocFn>(),
       qel_key_set_detail::allocOuterNode<NodeOps, qel_key_set_detail::AllocFn>()},
      {qel_key_set_detail::freeInnerNode<NodeOps, qel_key_set_detail::FreeFn>(),
       qel_key_set_detail::freeOuterNode<NodeOps, qel_key_set_detail::FreeFn>()},
      {qel_key_set_detail::loadInnerNode<NodeOps, qel_key_set_detail::LoadFn>(),
       qel_key_set_detail::loadOuterNode<NodeOps, qel_key_set_detail::LoadFn>()},
      {qel_key_set_detail::handleInnerNodeUpdate<NodeOps, qel_key_set_detail::UpdateFn>(),
       qel_key_set_detail::handleOuterNodeUpdate<NodeOps, qel_key_set_detail::UpdateFn>()},
      qel_key_set_detail::seedOrder<NodeOps>(),
      qel_key_set_detail::allocSeedNode<NodeOps, qel_key_set_detail::AllocFn>(),
      qel_key_set_detail::freeSeedNode<NodeOps, qel_key_set_detail::FreeFn>(),
  };

 private:
  QelBTreeKeySetOps() = delete;
};
