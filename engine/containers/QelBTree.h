// QelBTree: the engine's one ordered container, a B-tree of fixed-size
// elements that live in inner nodes as well as in leaves.
//
// The tree knows nothing of keys or element types. Everything typed comes
// through a constant operations record (Ops) shared by all trees of one
// collection type: element size, node orders, the position search of the
// element type (QelBTreeFindPos), element copy and move functions, and the
// hooks of the memory the nodes live in.
//
// Invariants a caller relies on:
//  - A tree holds at least one node from construction to destruction; an
//    empty tree is one empty leaf that is first leaf, last leaf and root.
//  - All leaves lie at level 0, at one depth; a node above level 0 is an
//    inner node. Every element of the subtree at link i of an inner node
//    orders before element i and every element of the subtree at link i + 1
//    after it. A node holds at most the order of its scope; no node is empty
//    except the root leaf of an empty tree. The root's nChild is its level.
//  - Insertion into a full node first shifts elements through the parent into
//    the emptier sibling and otherwise splits two nodes into three, so nodes
//    stay about two thirds full; only the root splits in two (and any node in
//    the sequential insertion mode). An append (appendAt) at the end of a
//    full last leaf leaves the nodes it passes full but one element. Removal merges a node with its emptier
//    neighbour whenever both fit into one node, else evens it out with its
//    fuller neighbour.
//  - Every existing node whose bytes an insertion or removal changes is passed
//    to the update hook of its scope during that operation, before it is
//    changed (the parent of a merge after). A node allocated during the
//    operation is not reported, except a new root; a freed node only reaches
//    the free hook. Restoring and writing images report nothing.
//  - Any addAt or removeAt leaves every other cursor on the tree without a
//    position. The tree never destroys an element or what it points to.
//
// Node memory is native: node links and parent fields are pointers. Saved
// node images and descriptors keep the 32-bit layout of the persistent
// storage, in which every node is named by a 32-bit reference (NodeRef) that
// the owner of the node memory issues and resolves (remap and load hooks).
//
// Preconditions (a cursor on an element, an insertion position from an
// unsuccessful search) are the caller's and are not checked; nothing is
// locked: a tree and its cursors are used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>

class QelBTree {
 public:
  // Node scopes, stored and used as indexes of the per-scope fields.
  enum Scopes { INNER = 0, OUTER = 1 };
  // Edge nodes, indexes of iv_pEdgeNode.
  enum EdgeNodes { FIRST = 0, LAST = 1, ROOT = 2 };

  // Reference that names a node in saved images and descriptors; 0 is none.
  typedef uint32_t NodeRef;

  // Node header. A node is one block from the allocation hook of its scope:
  // this header, at kElemOffset the element slots (order of the scope times
  // nElemSize bytes) and, in an inner node, at Ops::nLinkOffset the inner
  // order + 1 child links (Node*). Link i holds everything between element
  // i - 1 and element i; an inner node with n elements has n + 1 links.
  struct Node {
    int32_t nChild;       // index in the parent's links; in the root its level
    Node* pParent;        // null for the root
    int32_t nNumOfElems;  // elements held, in ascending order
  };

  class Cursor;

  // Hook and function types of the operations record.
  typedef bool (*FindPosFunc)(const void* pKey, Cursor* pCursor);
  typedef void (*CopyElemFunc)(void* pDst, const void* pSrc, QelBTree* pTree);
  typedef void (*MoveElemFunc)(void* pDst, void* pSrc, QelBTree* pTree);
  // Moves n consecutive elements; source and destination may overlap.
  typedef void (*MoveElemsFunc)(void* pDst, void* pSrc, int n, QelBTree* pTree);
  typedef Node* (*AllocNodeFunc)(QelBTree* pTree);
  typedef void (*FreeNodeFunc)(Node* pNode, QelBTree* pTree);
  // Turns a reference read from a descriptor or a saved image into the live
  // node, filled from its image with loadNodeImage; null when the reference
  // or its image is unknown or unusable.
  typedef Node* (*LoadNodeFunc)(NodeRef ref, QelBTree* pTree);
  typedef void (*HandleNodeUpdateFunc)(Node* pNode, QelBTree* pTree);

  // Operations record: one constant record per collection type. Two-valued
  // fields are indexed by scope (INNER, then OUTER). Both orders must be at
  // least 4 (the smallest order a 2-to-3 split keeps non-empty nodes with).
  struct Ops {
    int nElemSize;                              // bytes per element
    int nOrder[2];                              // maximum elements per node
    int nLinkOffset;                            // linkOffset(nElemSize, inner order)
    int nNodeSize[2];                           // innerNodeSize, leafNodeSize
    FindPosFunc funcFindPos;                    // search of the element type
    CopyElemFunc funcCopyElem;                  // copies a new element in
    MoveElemFunc funcMoveElem;                  // moves one element
    MoveElemsFunc funcMoveElems;                // moves a run of elements
    AllocNodeFunc funcAllocNode[2];             // delivers a node or does not return
    FreeNodeFunc funcFreeNode[2];               // may be null
    LoadNodeFunc funcLoadNode[2];               // needed only to restore
    HandleNodeUpdateFunc funcHandleNodeUpdate[2];  // may be null
    // Seed leaf, for trees that mostly stay small: with nSeedOrder above 0
    // an empty tree's root leaf is a smaller block of nSeedOrder slots from
    // funcAllocSeedNode (given back through funcFreeSeedNode, which may be
    // null); the first insertion into a full seed moves its elements into a
    // leaf of the full order, so every other node is as above. nSeedOrder is
    // below the leaf order, and only trees that are never saved or restored
    // (no load and no update hooks) have one.
    int nSeedOrder = 0;
    AllocNodeFunc funcAllocSeedNode = nullptr;
    FreeNodeFunc funcFreeSeedNode = nullptr;
  };

  // Saved form of a tree, kept inside the owner's own saved descriptor:
  // six 32-bit words in the owner's byte order.
  struct Descriptor {
    NodeRef pFirstNode;       // first leaf, as the owner's remap function named it
    int32_t nRootLevel;       // level of the root, 0 for a leaf root
    uint32_t uNumOfElems[2];  // elements of inner nodes, of leaves
    uint32_t uNumOfNodes[2];  // inner nodes, leaves
  };

  // Names a live node in a saved form; must not return 0 for a node.
  typedef NodeRef (*RemapNodePtrFunc)(Node* pNode, void* pParam);
  // Visit function of allNodesDo; a result of 0 ends the walk.
  typedef int (*IterFunc)(Node* pNode, int scope, void* pParam, QelBTree* pTree);

  // Position in a tree: a plain value; the tree keeps no list of cursors.
  // Searches and the tree's operations fill its fields.
  class Cursor {
   public:
    enum State { INVALID = 0, ELEMENT_FOUND = 1, POSITION_FOUND = 2 };

    // A cursor on tree without a position.
    explicit Cursor(const QelBTree& tree)
        : iv_state(INVALID), iv_pNode(nullptr), iv_nElem(0), iv_nLevel(0),
          iv_pBTree(&tree) {}

    // On the first (last) element; false and INVALID on an empty tree.
    bool setToFirst();
    bool setToLast();
    // In-order step over inner and leaf elements; false and INVALID past the
    // end (before the start). A successful step keeps the state it finds.
    bool setToNext();
    bool setToPrev();
    // True when the cursor designates an element.
    bool isValid() const { return iv_state == ELEMENT_FOUND; }
    // The element designated; the state is not checked.
    void* element() const { return iv_pBTree->elem(iv_pNode, iv_nElem); }

    State iv_state;
    Node* iv_pNode;
    int iv_nElem;   // element index, or insertion index 0..count in a leaf
    int iv_nLevel;  // level of iv_pNode, 0 for a leaf
    const QelBTree* iv_pBTree;
  };

  // An empty tree: one new empty leaf that is first, last and root.
  explicit QelBTree(const Ops& ops);
  // The tree saved in pDescriptor, rebuilt through the load hooks of both
  // scopes, which receive every saved reference once, in allNodesDo order.
  // Nothing saved is trusted: when a reference does not load or is named a
  // second time, or the nodes do not form a tree of these orders with the
  // descriptor's levels and counts (the walk stops as soon as it passes them),
  // every node loaded is given to the free hooks, the tree is set up empty
  // (this needs the leaf allocation hook) and restoreFailed() is true.
  QelBTree(const Ops& ops, const Descriptor* pDescriptor);
  // Frees every node. Elements are not touched.
  ~QelBTree();

  QelBTree(const QelBTree&) = delete;
  QelBTree& operator=(const QelBTree&) = delete;

  // Frees every node but a leaf root, which is emptied; an inner root is
  // freed too and a new empty leaf becomes the root.
  void removeAll();

  // Runs the search: true with the cursor on the element with the key, false
  // with the cursor on the insertion position of the key in a leaf.
  bool locateElementWithKey(const void* pKey, Cursor& cursor) const;
  bool containsElementWithKey(const void* pKey) const;
  // Cursor on the greatest element ordering before the key; false (cursor
  // INVALID) when there is none.
  bool locateElementWithLessKey(const void* pKey, Cursor& cursor) const;
  // Cursor on the smallest element ordering after the key; false when none.
  bool locateElementWithGreaterKey(const void* pKey, Cursor& cursor) const;

  bool isEmpty() const { return iv_uNumOfElems[OUTER] == 0; }
  unsigned numberOfElements() const {
    return iv_uNumOfElems[INNER] + iv_uNumOfElems[OUTER];
  }
  // Elements held in nodes of the scope.
  unsigned numberOfElements(int scope) const { return iv_uNumOfElems[scope]; }
  const unsigned& numberOfNodes(int scope) const { return iv_uNumOfNodes[scope]; }

  // Inserts a copy of *pElem at the insertion position of cursor (left by an
  // unsuccessful locateElementWithKey); afterwards the cursor designates the
  // new element. fSeqOrder splits a full node in two instead of three.
  void addAt(const void* pElem, Cursor& cursor, bool fSeqOrder = false);
  // As addAt, for trees mostly filled in key order: at the end of a full
  // last leaf (an element ordering after every other), the full nodes of the
  // rightmost path keep all but their last element and each gets a new right
  // neighbour, so a tree filled in key order has nearly full nodes and an
  // append moves no element but the separators. Anywhere else, addAt.
  void appendAt(const void* pElem, Cursor& cursor);
  // Removes the element the cursor designates and rebalances, or, with
  // fNoBalance, rebalances only a node that became empty. The cursor becomes
  // INVALID.
  void removeAt(Cursor& cursor, bool fNoBalance = false);

  // Structure, for searches, typed sets and the owners of node memory.
  const Ops& ops() const { return iv_ops; }
  Node* edgeNode(int which) const { return iv_pEdgeNode[which]; }
  int rootLevel() const { return iv_pEdgeNode[ROOT]->nChild; }
  void* elem(Node* pNode, int i) const {
    return reinterpret_cast<char*>(pNode) + kElemOffset + i * iv_ops.nElemSize;
  }
  Node*& link(Node* pNode, int i) const {
    return reinterpret_cast<Node**>(reinterpret_cast<char*>(pNode) + iv_ops.nLinkOffset)[i];
  }

  // Saving and restoring.
  //
  // Fills pDescriptor from the tree and returns it; the first leaf is named
  // by what remapNodePtrFunc returns for it.
  Descriptor* setupDescriptor(Descriptor* pDescriptor, RemapNodePtrFunc remapNodePtrFunc,
                              void* pParam = nullptr) const;
  // Calls iterFunc once for every node, with its scope: the leftmost path
  // bottom-up, each node just before the rest of its subtrees, every other
  // subtree in pre-order. False as soon as a call returns 0, else true.
  bool allNodesDo(IterFunc iterFunc, void* pParam);
  // Writes the saved image of pNode (imageSize(scope) bytes at pImage):
  // nChild, the parent's reference (0 for the root), the count, the elements
  // as they lie and, for an inner node, the references of its count + 1
  // links (unused link words 0). Every reference is what remapNodePtrFunc
  // returns for the node. The owner may rewrite elements in the image
  // afterwards; element i lies at kImageHeaderSize + i * nElemSize.
  void remapNode(Node* pNode, int scope, void* pImage, RemapNodePtrFunc remapNodePtrFunc,
                 void* pParam = nullptr) const;
  // Fills pNode (memory of the scope's node size) from a saved image of the
  // scope, for a load hook; false when the image is too short or its count is
  // outside 0..order. Until the tree is rebuilt the node's parent and link
  // fields hold the saved references.
  bool loadNodeImage(Node* pNode, int scope, const void* pImage, size_t nImageSize) const;
  // Bytes of the saved image of a node of the scope.
  int imageSize(int scope) const {
    return scope == INNER ? innerImageSize(iv_ops.nElemSize, iv_ops.nOrder[INNER])
                          : leafImageSize(iv_ops.nElemSize, iv_ops.nOrder[OUTER]);
  }
  // True when the descriptor given at construction could not be rebuilt.
  bool restoreFailed() const { return iv_fRestoreFailed; }

  // Layout of nodes in memory.
  static constexpr int kElemOffset = static_cast<int>(sizeof(Node));
  static constexpr int linkOffset(int nElemSize, int nInnerOrder) {
    return (kElemOffset + nInnerOrder * nElemSize + static_cast<int>(alignof(Node*)) - 1) /
           static_cast<int>(alignof(Node*)) * static_cast<int>(alignof(Node*));
  }
  static constexpr int innerNodeSize(int nElemSize, int nInnerOrder) {
    return linkOffset(nElemSize, nInnerOrder) +
           (nInnerOrder + 1) * static_cast<int>(sizeof(Node*));
  }
  static constexpr int leafNodeSize(int nElemSize, int nLeafOrder) {
    return kElemOffset + nLeafOrder * nElemSize;
  }
  // Layout of saved node images: 32-bit nChild, parent reference and count,
  // the elements, and in inner images inner order + 1 link references.
  static constexpr int kImageHeaderSize = 12;
  static constexpr int imageLinkOffset(int nElemSize, int nInnerOrder) {
    return kImageHeaderSize + nInnerOrder * nElemSize;
  }
  static constexpr int innerImageSize(int nElemSize, int nInnerOrder) {
    return imageLinkOffset(nElemSize, nInnerOrder) +
           (nInnerOrder + 1) * static_cast<int>(sizeof(NodeRef));
  }
  static constexpr int leafImageSize(int nElemSize, int nLeafOrder) {
    return kImageHeaderSize + nLeafOrder * nElemSize;
  }

 private:
  class DrillDownFunctor;
  friend class DrillDownFunctor;

  // More levels than any tree of 32-bit counts has (every node but an empty
  // root holds an element, so each level at least doubles the elements).
  static constexpr int kMaxLevels = 34;

  void setup(bool fNewRoot);
  bool setup(const Descriptor* pDescriptor);
  void cleanup(bool fDeleteRoot);
  void rebalance(Node* pNode, bool fNoBalance);
  // Frees the root leaf through the hook it came from.
  void freeRootLeaf(Node* pRoot);
  // Moves the seed root's elements into a new leaf of the full order, which
  // becomes the root; returns it.
  Node* growSeedRoot();

  Node* allocNode(int scope) {
    Node* pNode = iv_ops.funcAllocNode[scope](this);
    ++iv_uNumOfNodes[scope];
    return pNode;
  }
  void freeNode(Node* pNode, int scope) {
    if (iv_ops.funcFreeNode[scope] != nullptr) iv_ops.funcFreeNode[scope](pNode, this);
    --iv_uNumOfNodes[scope];
  }
  void handleNodeUpdate(Node* pNode, int scope) {
    if (iv_ops.funcHandleNodeUpdate[scope] != nullptr)
      iv_ops.funcHandleNodeUpdate[scope](pNode, this);
  }

  // Node edits; none reports the edited node itself (callers do), all report
  // the children whose nChild or pParent they change.
  void expandNode(Node* pNode, int nElem, int nNumOfElems, int nLevel, int nIncElemLink);
  void reduceNode(Node* pNode, int nElem, int nNumOfElems, int nLevel, int nExcElemLink);
  void nodeCopy(Node* pSrcNode, Node* pDstNode, int nSrcElem, int nDstElem, int nNumOfElems,
                int nLevel);
  void nodeMove(Node* pParent, Node* pSrcNode, Node* pDstNode, int nMoveDir, int nNumOfElems,
                int nLevel);
  Node* split2Way(Node* pNode, Node* pParent, int& nElem, int nLevel);
  Node* split3Way(Node* pLsbNode, Node* pRsbNode, Node* pParNode, int& nElem, int nLevel,
                  bool fPosInRight);

  // Operations record, referenced, not owned.
  const Ops& iv_ops;
  // First leaf, last leaf and root.
  Node* iv_pEdgeNode[3];
  // Elements and nodes per scope.
  unsigned iv_uNumOfElems[2];
  unsigned iv_uNumOfNodes[2];
  bool iv_fRestoreFailed;
  bool iv_fSeedRoot;  // the root is a seed leaf
};

static_assert(sizeof(QelBTree::Descriptor) == 24, "saved tree descriptor is six 32-bit words");
static_assert(offsetof(QelBTree::Descriptor, nRootLevel) == 4 &&
                  offsetof(QelBTree::Descriptor, uNumOfElems) == 8 &&
                  offsetof(QelBTree::Descriptor, uNumOfNodes) == 16,
              "saved tree descriptor layout");
