// The untyped store: the list of changed objects and the two object maps
// with their node operations.
#include "persistent/QelPersistentStore.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <new>
#include <vector>

#include "persistent/QelPersistentNodeImage.h"

namespace QelPersistent {

namespace {

typedef Store::ObjectMapElem Elem;
typedef QelBTreeDefs<Handle, Elem, Store::OBJECT_MAP_OUTER_ORDER, Store::OBJECT_MAP_INNER_ORDER>
    ObjectMapDefs;
const int kInnerNodeSize = ObjectMapDefs::INNER_NODE_SIZE;
const int kLeafNodeSize = ObjectMapDefs::OUTER_NODE_SIZE;

static_assert(QelBTree::leafImageSize(Store::kSavedObjectMapElemSize,
                                      Store::OBJECT_MAP_OUTER_ORDER) == Store::kOuterNodeBlockSize,
              "saved object-map leaf fills a 524-byte block");
static_assert(QelBTree::innerImageSize(Store::kSavedObjectMapElemSize,
                                       Store::OBJECT_MAP_INNER_ORDER) == Store::kInnerNodeBlockSize,
              "saved object-map inner node fills a 400-byte block");
static_assert(offsetof(Elem, iv_pObject) >= Store::kSavedObjectMapElemSize,
              "saved part of an object-map element comes first");

constexpr size_t roundUp(size_t n, size_t a) { return (n + a - 1) / a * a; }

unsigned blockSize(int scope) {
  return scope == QelBTree::INNER ? Store::kInnerNodeBlockSize : Store::kOuterNodeBlockSize;
}

// A node of a current object map: the native B-tree node behind a header
// that knows the block holding the node's saved image.
class ObjectMapNode : public QelListFor<Store, ObjectMapNode>::Element {
 public:
  ObjectMapNode(QelBTree* pTree, int scope, void* pBlock, Handle hBlock)
      : iv_pTree(pTree), iv_scope(scope), iv_pBlock(pBlock), iv_hBlock(hBlock) {}

  static ObjectMapNode* create(QelBTree* pTree, int scope);
  static void destroy(ObjectMapNode* pNode);

  QelBTree::Node* node() {
    return reinterpret_cast<QelBTree::Node*>(reinterpret_cast<char*>(this) + kNodeOffset);
  }
  static ObjectMapNode* locateFor(QelBTree::Node* pNode) {
    return reinterpret_cast<ObjectMapNode*>(reinterpret_cast<char*>(pNode) - kNodeOffset);
  }

  static const size_t kNodeOffset;

  QelBTree* iv_pTree;
  int iv_scope;
  void* iv_pBlock;
  Handle iv_hBlock;
};

const size_t ObjectMapNode::kNodeOffset = roundUp(sizeof(ObjectMapNode), alignof(std::max_align_t));

// Nodes whose saved images are out of date, most recently changed last.
QelListFor<Store, ObjectMapNode> s_collOfUpdatedNodes;

void markChanged(ObjectMapNode* pNode) {
  if (s_collOfUpdatedNodes.getLastElement() != pNode) s_collOfUpdatedNodes.add(pNode);
}

void* allocNodeBlock(int scope) {
  return scope == QelBTree::INNER
             ? QelPersistentStorageAllocator<Store::kInnerNodeBlockSize>::allocBlock()
             : QelPersistentStorageAllocator<Store::kOuterNodeBlockSize>::allocBlock();
}

void freeNodeBlock(int scope, void* pBlock) {
  if (scope == QelBTree::INNER)
    QelPersistentStorageAllocator<Store::kInnerNodeBlockSize>::freeBlock(pBlock);
  else
    QelPersistentStorageAllocator<Store::kOuterNodeBlockSize>::freeBlock(pBlock);
}

ObjectMapNode* ObjectMapNode::create(QelBTree* pTree, int scope) {
  void* pBlock = allocNodeBlock(scope);
  void* pMemory;
  try {
    pMemory = ::operator new(kNodeOffset + static_cast<size_t>(
                                               scope == QelBTree::INNER ? kInnerNodeSize : kLeafNodeSize));
  } catch (...) {
    freeNodeBlock(scope, pBlock);
    throw;
  }
  Storage* pStorage = CurrentStorage::current;
  ObjectMapNode* pNode = ::new (pMemory) ObjectMapNode(pTree, scope, pBlock, pStorage->addressOf(pBlock));
  // A new node is not reported by the tree: its image is written anyway.
  markChanged(pNode);
  return pNode;
}

void ObjectMapNode::destroy(ObjectMapNode* pNode) {
  freeNodeBlock(pNode->iv_scope, pNode->iv_pBlock);
  pNode->~ObjectMapNode();
  ::operator delete(pNode);
}

}  // namespace

// A run of new records entered into an empty current map in rising handles.
//
// Inserting a handle above all others puts it into the last leaf; a full
// node on the way first shifts elements into its left neighbour (the
// emptier one when the node is last), else splits with it into three, only
// the root into two, and a full parent makes room the same way first. The
// run follows that on the counts of the nodes of every level, allocating
// each node where the insertion allocates it (so every block of the storage
// is had in the same order), and keeps the elements aside. Building the map
// then fills each planned node with its elements in order and loads the
// tree from the plan: the tree the insertions would have built, node for
// node.
class Store::Run {
 public:
  struct PlannedNode {
    ObjectMapNode* pNode;
    int nCount;
  };

  // A run on the empty map of tree, whose root leaf becomes its first leaf.
  explicit Run(QelBTree& tree) : iv_tree(tree) {
    iv_levels.emplace_back();
    iv_levels[0].push_back({ObjectMapNode::locateFor(tree.edgeNode(QelBTree::ROOT)), 0});
  }
  // Gives back the planned nodes but the first leaf (the map's own).
  ~Run() {
    for (size_t nLevel = 0; nLevel < iv_levels.size(); ++nLevel)
      for (size_t i = nLevel == 0 ? 1 : 0; i < iv_levels[nLevel].size(); ++i)
        ObjectMapNode::destroy(iv_levels[nLevel][i].pNode);
  }
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  bool empty() const { return iv_elems.empty(); }
  const std::vector<ObjectMapElem>& elems() const { return iv_elems; }
  std::vector<ObjectMapElem> takeElems() { return std::move(iv_elems); }
  ObjectMapNode* firstLeaf() const { return iv_levels[0][0].pNode; }

  // Appends the element when its handle is above every other of the run
  // and the last leaf and the element list have room; else false.
  bool appendWithRoom(Handle handle, Object* pObject) {
    if (iv_elems.empty() || iv_elems.size() == iv_elems.capacity() ||
        qelCompareKeys(handle, iv_elems.back().iv_hObject) <= 0)
      return false;
    PlannedNode& leaf = iv_levels[0].back();
    if (leaf.nCount >= OBJECT_MAP_OUTER_ORDER) return false;
    ++leaf.nCount;
    iv_elems.emplace_back(handle, pObject);
    return true;
  }
  // Appends an element whose handle is above every other of the run.
  void append(const ObjectMapElem& elem) {
    grow(iv_elems);
    if (iv_levels[0].back().nCount >= OBJECT_MAP_OUTER_ORDER) makeRoom(0);
    ++iv_levels[0].back().nCount;
    iv_elems.push_back(elem);
  }

  // The descriptor of the planned tree, and the in-order place of each
  // planned node's elements.
  QelBTree::Descriptor plan();
  // The planned node saved under ref, filled; null for any other ref.
  QelBTree::Node* loadNode(QelBTree::NodeRef ref, const QelBTree& tree, int scope);
  // Every planned node, in no particular order.
  template <class F>
  void forEachNode(F f) const {
    for (const auto& level : iv_levels)
      for (const PlannedNode& n : level) f(n.pNode);
  }
  // The map now owns the planned nodes.
  void release() { iv_levels.clear(); }

  // The run whose map is being built (single-threaded, as the storage).
  static Run* s_pBuilding;
  // The leaf an empty map takes for its root instead of a new one.
  static ObjectMapNode* s_pReusedRootLeaf;

 private:
  static int orderOf(size_t nLevel) {
    return nLevel == 0 ? OBJECT_MAP_OUTER_ORDER : OBJECT_MAP_INNER_ORDER;
  }
  static int scopeOf(size_t nLevel) { return nLevel == 0 ? QelBTree::OUTER : QelBTree::INNER; }
  // Room for one more element (above the leaves: link) at the end of the
  // last node of the level.
  void makeRoom(size_t nLevel);
  // Room for one more entry, so that adding it cannot throw.
  template <class V>
  static void grow(V& v) {
    if (v.size() == v.capacity()) v.reserve(2 * v.size() + 8);
  }
  // A node of the map, empty until the map is built (its image may be
  // written before: an update that threw leaves the run for the next).
  ObjectMapNode* newNode(int scope) {
    ObjectMapNode* pNode = ObjectMapNode::create(&iv_tree, scope);
    QelBTree::Node* p = pNode->node();
    p->nChild = 0;
    p->pParent = nullptr;
    p->nNumOfElems = 0;
    return pNode;
  }

  QelBTree& iv_tree;
  std::vector<ObjectMapElem> iv_elems;
  // The nodes of every level, left to right; the last level is the root's.
  std::vector<std::vector<PlannedNode>> iv_levels;
  // The reference under which the tree loads planned node i of a level:
  // its place in the plan, counted from 1 over the levels from the leaves.
  QelBTree::NodeRef refOf(size_t nLevel, size_t i) const {
    return static_cast<QelBTree::NodeRef>(iv_levelBase[nLevel] + i + 1);
  }
  // Filled by plan: the first reference of every level (and one past the
  // last), and what each planned node holds.
  std::vector<size_t> iv_levelBase;
  // Per level, per node: the index of its first element (leaves), or of its
  // first entry in iv_innerElems (inner nodes), and of its first child.
  std::vector<std::vector<uint32_t>> iv_first;
  std::vector<std::vector<uint32_t>> iv_firstChild;
  std::vector<uint32_t> iv_innerElems;
};

Store::Run* Store::Run::s_pBuilding = nullptr;
ObjectMapNode* Store::Run::s_pReusedRootLeaf = nullptr;

void Store::Run::makeRoom(size_t nLevel) {
  if (nLevel + 1 == iv_levels.size()) {
    // A new root above the old one, which splits in two.
    grow(iv_levels);
    std::vector<PlannedNode>& level = iv_levels[nLevel];
    grow(level);
    std::vector<PlannedNode> top;
    top.reserve(8);
    ObjectMapNode* pRoot = newNode(QelBTree::INNER);
    ObjectMapNode* pNew;
    try {
      pNew = newNode(scopeOf(nLevel));
    } catch (...) {
      ObjectMapNode::destroy(pRoot);
      throw;
    }
    const int n = level.back().nCount;
    const int nHalf = n / 2;
    level.back().nCount = nHalf;
    level.push_back({pNew, n - nHalf - 1});
    top.push_back({pRoot, 1});
    iv_levels.push_back(std::move(top));
    return;
  }
  for (;;) {
    std::vector<PlannedNode>& nodes = iv_levels[nLevel];
    const size_t nLast = nodes.size() - 1;
    PlannedNode& parent = iv_levels[nLevel + 1].back();
    // The last node's neighbour is the left one, in the same parent.
    const int nMove = nodes[nLast].nCount - nodes[nLast - 1].nCount;
    if (nMove > 0) {
      const int k = (nMove - 1) / 2 + 1;
      nodes[nLast - 1].nCount += k;
      nodes[nLast].nCount -= k;
      return;
    }
    if (parent.nCount < OBJECT_MAP_INNER_ORDER) {
      const int nOrder = orderOf(nLevel);
      const int c1 = (2 * nOrder - 1) / 6;
      const int c2 = (2 * nOrder) / 3 - c1 - 1;
      grow(nodes);
      ObjectMapNode* pNew = newNode(scopeOf(nLevel));
      nodes[nLast - 1].nCount -= c2 + 1;
      nodes[nLast].nCount -= c1 + 1;
      ++parent.nCount;
      nodes.insert(nodes.begin() + static_cast<std::ptrdiff_t>(nLast), {pNew, c1 + c2 + 1});
      return;
    }
    makeRoom(nLevel + 1);
  }
}

QelBTree::Descriptor Store::Run::plan() {
  const size_t nLevels = iv_levels.size();
  QelBTree::Descriptor d = {};
  d.nRootLevel = static_cast<int32_t>(nLevels - 1);
  iv_levelBase.assign(1, 0);
  iv_first.assign(nLevels, {});
  iv_firstChild.assign(nLevels, {});
  iv_innerElems.clear();
  for (size_t nLevel = 0; nLevel < nLevels; ++nLevel) {
    const int nScope = scopeOf(nLevel);
    uint32_t uChild = 0;
    for (size_t i = 0; i < iv_levels[nLevel].size(); ++i) {
      const PlannedNode& n = iv_levels[nLevel][i];
      d.uNumOfNodes[nScope] += 1;
      d.uNumOfElems[nScope] += static_cast<uint32_t>(n.nCount);
      iv_firstChild[nLevel].push_back(uChild);
      uChild += static_cast<uint32_t>(n.nCount) + 1;
    }
    iv_first[nLevel].assign(iv_levels[nLevel].size(), 0);
    iv_levelBase.push_back(iv_levelBase.back() + iv_levels[nLevel].size());
  }
  d.pFirstNode = refOf(0, 0);
  // In-order walk: a leaf's elements are consecutive; an inner node's
  // element k comes after everything below its link k. An inner node's
  // entries go behind its children's, in the order the nodes finish.
  uint32_t uNext = 0;
  struct Walk {
    Run& run;
    uint32_t& uNext;
    void visit(size_t nLevel, size_t i) {
      const int nCount = run.iv_levels[nLevel][i].nCount;
      if (nLevel == 0) {
        run.iv_first[0][i] = uNext;
        uNext += static_cast<uint32_t>(nCount);
        return;
      }
      uint32_t ranks[OBJECT_MAP_INNER_ORDER];
      const uint32_t uChild = run.iv_firstChild[nLevel][i];
      for (int k = 0; k <= nCount; ++k) {
        visit(nLevel - 1, uChild + static_cast<uint32_t>(k));
        if (k < nCount) ranks[k] = uNext++;
      }
      run.iv_first[nLevel][i] = static_cast<uint32_t>(run.iv_innerElems.size());
      run.iv_innerElems.insert(run.iv_innerElems.end(), ranks, ranks + nCount);
    }
  } walk{*this, uNext};
  walk.visit(nLevels - 1, 0);
  return d;
}

QelBTree::Node* Store::Run::loadNode(QelBTree::NodeRef ref, const QelBTree& tree, int scope) {
  if (ref == 0 || ref > iv_levelBase.back()) return nullptr;
  const size_t nLevel =
      static_cast<size_t>(std::upper_bound(iv_levelBase.begin(), iv_levelBase.end(), ref - 1) -
                          iv_levelBase.begin()) - 1;
  const size_t i = ref - 1 - iv_levelBase[nLevel];
  if (scopeOf(nLevel) != scope) return nullptr;
  const PlannedNode& n = iv_levels[nLevel][i];
  // The node's image with native elements, as the tree loads one.
  unsigned char image[kInnerNodeSize > kLeafNodeSize ? kInnerNodeSize : kLeafNodeSize];
  const int nImageSize = tree.imageSize(scope);
  if (nImageSize > static_cast<int>(sizeof image)) return nullptr;
  std::memset(image, 0, static_cast<size_t>(nImageSize));
  auto putWord = [&](int nOffset, uint32_t w) { std::memcpy(image + nOffset, &w, sizeof w); };
  const bool fRoot = nLevel + 1 == iv_levels.size();
  uint32_t uChildIndex = 0;
  Handle hParent = 0;
  if (!fRoot) {
    // The parent is the node whose links cover this one.
    const std::vector<uint32_t>& firstChild = iv_firstChild[nLevel + 1];
    const size_t nParent =
        static_cast<size_t>(std::upper_bound(firstChild.begin(), firstChild.end(), static_cast<uint32_t>(i)) -
                            firstChild.begin()) - 1;
    uChildIndex = static_cast<uint32_t>(i) - firstChild[nParent];
    hParent = refOf(nLevel + 1, nParent);
  }
  putWord(0, fRoot ? static_cast<uint32_t>(nLevel) : uChildIndex);
  putWord(4, hParent);
  putWord(8, static_cast<uint32_t>(n.nCount));
  const int nElemSize = tree.ops().nElemSize;
  unsigned char* pElems = image + QelBTree::kImageHeaderSize;
  if (nLevel == 0) {
    std::memcpy(pElems, &iv_elems[iv_first[0][i]], static_cast<size_t>(n.nCount) * sizeof(ObjectMapElem));
  } else {
    const uint32_t* pRanks = &iv_innerElems[iv_first[nLevel][i]];
    for (int k = 0; k < n.nCount; ++k)
      std::memcpy(pElems + k * nElemSize, &iv_elems[pRanks[k]], sizeof(ObjectMapElem));
    unsigned char* pLinks =
        image + QelBTree::imageLinkOffset(nElemSize, tree.ops().nOrder[QelBTree::INNER]);
    const uint32_t uChild = iv_firstChild[nLevel][i];
    for (int k = 0; k <= n.nCount; ++k) {
      const QelBTree::NodeRef h = refOf(nLevel - 1, uChild + static_cast<uint32_t>(k));
      std::memcpy(pLinks + k * sizeof(QelBTree::NodeRef), &h, sizeof h);
    }
  }
  QelBTree::Node* pNode = n.pNode->node();
  return tree.loadNodeImage(pNode, scope, image, static_cast<size_t>(nImageSize)) ? pNode : nullptr;
}

// Node operations of the object maps.

QelBTree::Node* Store::CurrentObjectMapNodeOps::allocOuterNode(QelBTree* pTree) {
  if (ObjectMapNode* pReused = Run::s_pReusedRootLeaf) return pReused->node();
  return ObjectMapNode::create(pTree, QelBTree::OUTER)->node();
}
QelBTree::Node* Store::CurrentObjectMapNodeOps::allocInnerNode(QelBTree* pTree) {
  return ObjectMapNode::create(pTree, QelBTree::INNER)->node();
}
void Store::CurrentObjectMapNodeOps::freeOuterNode(QelBTree::Node* pNode, QelBTree*) {
  if (Run::s_pBuilding == nullptr) ObjectMapNode::destroy(ObjectMapNode::locateFor(pNode));
}
void Store::CurrentObjectMapNodeOps::freeInnerNode(QelBTree::Node* pNode, QelBTree*) {
  if (Run::s_pBuilding == nullptr) ObjectMapNode::destroy(ObjectMapNode::locateFor(pNode));
}
QelBTree::Node* Store::CurrentObjectMapNodeOps::loadOuterNode(QelBTree::NodeRef ref, QelBTree* pTree) {
  return Run::s_pBuilding != nullptr ? Run::s_pBuilding->loadNode(ref, *pTree, QelBTree::OUTER) : nullptr;
}
QelBTree::Node* Store::CurrentObjectMapNodeOps::loadInnerNode(QelBTree::NodeRef ref, QelBTree* pTree) {
  return Run::s_pBuilding != nullptr ? Run::s_pBuilding->loadNode(ref, *pTree, QelBTree::INNER) : nullptr;
}
void Store::CurrentObjectMapNodeOps::handleOuterNodeUpdate(QelBTree::Node* pNode, QelBTree*) {
  markChanged(ObjectMapNode::locateFor(pNode));
}
void Store::CurrentObjectMapNodeOps::handleInnerNodeUpdate(QelBTree::Node* pNode, QelBTree*) {
  markChanged(ObjectMapNode::locateFor(pNode));
}

namespace {

QelBTree::Node* allocLoadedNode(int scope) {
  return static_cast<QelBTree::Node*>(
      ::operator new(static_cast<size_t>(scope == QelBTree::INNER ? kInnerNodeSize : kLeafNodeSize)));
}

QelBTree::Node* loadObjectMapNode(QelBTree::NodeRef ref, QelBTree* pTree, int scope) {
  Storage* pStorage = CurrentStorage::current;
  if (pStorage == nullptr) return nullptr;
  const void* pImage = pStorage->remapLoadedAddress(ref, blockSize(scope));
  if (pImage == nullptr) return nullptr;
  QelBTree::Node* pNode = allocLoadedNode(scope);
  if (!QelPersistentNodeImage::load(*pTree, pNode, scope, pImage, blockSize(scope),
                                    Store::kSavedObjectMapElemSize)) {
    ::operator delete(pNode);
    return nullptr;
  }
  return pNode;
}

}  // namespace

QelBTree::Node* Store::LoadedObjectMapNodeOps::loadOuterNode(QelBTree::NodeRef ref, QelBTree* pTree) {
  return loadObjectMapNode(ref, pTree, QelBTree::OUTER);
}
QelBTree::Node* Store::LoadedObjectMapNodeOps::loadInnerNode(QelBTree::NodeRef ref, QelBTree* pTree) {
  return loadObjectMapNode(ref, pTree, QelBTree::INNER);
}
QelBTree::Node* Store::LoadedObjectMapNodeOps::allocOuterNode(QelBTree*) {
  return allocLoadedNode(QelBTree::OUTER);
}
QelBTree::Node* Store::LoadedObjectMapNodeOps::allocInnerNode(QelBTree*) {
  return allocLoadedNode(QelBTree::INNER);
}
void Store::LoadedObjectMapNodeOps::freeOuterNode(QelBTree::Node* pNode, QelBTree*) {
  ::operator delete(pNode);
}
void Store::LoadedObjectMapNodeOps::freeInnerNode(QelBTree::Node* pNode, QelBTree*) {
  ::operator delete(pNode);
}

Store::Store(Storage* pStorage)
    : iv_pStorage(pStorage),
      iv_currentObjectMap(),
      iv_pLoadedObjectMap(nullptr),
      iv_currentObjectMapCursor(iv_currentObjectMap),
      iv_pLoadedObjectMapCursor(nullptr) {}

Store::~Store() {
  delete iv_pRun;
  cleanupLoad();
  iv_collOfUpdatedObjects.removeAll();
}

void Store::handleUpdate(Object* pObject) {
  if (iv_collOfUpdatedObjects.getLastElement() != pObject) iv_collOfUpdatedObjects.add(pObject);
}

bool Store::addToRun(Handle handle, Object* pObject) {
  if (iv_pRun == nullptr) {
    if (!iv_currentObjectMap.isEmpty() || iv_currentObjectMap.rootLevel() != 0) return false;
    iv_pRun = new Run(iv_currentObjectMap);
  } else if (!iv_pRun->empty() && qelCompareKeys(handle, iv_pRun->elems().back().iv_hObject) <= 0) {
    return false;
  }
  iv_pRun->append(ObjectMapElem(handle, pObject));
  return true;
}

void Store::buildRunMap() {
  Run* pRun = iv_pRun;
  if (pRun->empty()) {
    iv_pRun = nullptr;
    delete pRun;
    return;
  }
  // A plan that cannot be made (out of memory) leaves the run as it was.
  const QelBTree::Descriptor d = pRun->plan();
  iv_pRun = nullptr;
  // The empty map goes (its root leaf, the run's first leaf, stays) and the
  // planned one takes its place; the free hooks free nothing meanwhile.
  Run::s_pBuilding = pRun;
  iv_currentObjectMap.~CurrentObjectMap();
  bool fBuilt = false;
  try {
    ::new (&iv_currentObjectMap) CurrentObjectMap(&d);
    fBuilt = !iv_currentObjectMap.restoreFailed();
  } catch (...) {
    Run::s_pBuilding = nullptr;
    // Out of memory while loading: an empty map on the old root leaf, and
    // the elements inserted one by one.
    ObjectMapNode* pRoot = pRun->firstLeaf();
    Run::s_pReusedRootLeaf = pRoot;
    ::new (&iv_currentObjectMap) CurrentObjectMap();
    Run::s_pReusedRootLeaf = nullptr;
    std::vector<ObjectMapElem> elems(pRun->takeElems());
    delete pRun;
    iv_currentObjectMapCursor = CurrentObjectMap::Cursor(iv_currentObjectMap);
    for (const ObjectMapElem& e : elems) {
      iv_currentObjectMapCursor.setToLast();
      ++iv_currentObjectMapCursor.iv_nElem;
      iv_currentObjectMapCursor.iv_state = QelBTree::Cursor::POSITION_FOUND;
      iv_currentObjectMap.addAt(e, iv_currentObjectMapCursor);
    }
    throw;
  }
  Run::s_pBuilding = nullptr;
  assert(fBuilt && "the planned map loads");
  if (!fBuilt) {
    // Never: the plan is the tree. The failed load left an empty map.
    std::vector<ObjectMapElem> elems(pRun->takeElems());
    ObjectMapNode* pFirst = pRun->firstLeaf();
    delete pRun;
    ObjectMapNode::destroy(pFirst);
    for (const ObjectMapElem& e : elems) {
      iv_currentObjectMapCursor = CurrentObjectMap::Cursor(iv_currentObjectMap);
      iv_currentObjectMap.locateElementWithKey(e.iv_hObject, iv_currentObjectMapCursor);
      iv_currentObjectMap.addAt(e, iv_currentObjectMapCursor);
    }
    return;
  }
  // Every node's image is due, as after the insertions.
  pRun->forEachNode([](ObjectMapNode* pNode) { markChanged(pNode); });
  pRun->release();
  delete pRun;
  iv_currentObjectMapCursor = CurrentObjectMap::Cursor(iv_currentObjectMap);
  iv_currentObjectMapCursor.setToLast();
}

void Store::addObject(Object* pObject) {
  Handle handle = pObject->getPersistentHandle();
  if (iv_pRun != nullptr && iv_pRun->appendWithRoom(handle, pObject)) return;
  if (addToRun(handle, pObject)) return;
  enterRun();
  // Every change of the map goes through this cursor, so it still stands
  // where the last insertion left it: records of an update come out of
  // fresh blocks in rising addresses, and each goes right after the last
  // one without a search.
  // A handle above the map's last one (every new record of a fresh
  // segment) goes to the end with one comparison.
  QelBTree::Node* pLast = iv_currentObjectMap.edgeNode(QelBTree::LAST);
  const int nLast = pLast->nNumOfElems;
  if (nLast > 0 &&
      qelCompareKeys(handle, static_cast<const ObjectMapElem*>(iv_currentObjectMap.elem(pLast, nLast - 1))
                                 ->iv_hObject) > 0) {
    iv_currentObjectMapCursor.iv_pNode = pLast;
    iv_currentObjectMapCursor.iv_nElem = nLast;
    iv_currentObjectMapCursor.iv_nLevel = 0;
    iv_currentObjectMapCursor.iv_state = QelBTree::Cursor::POSITION_FOUND;
  } else if (iv_currentObjectMap.locateElementWithKeyAfter(handle, iv_currentObjectMapCursor)) {
    return;
  }
  ObjectMapElem elem(handle, pObject);
  iv_currentObjectMap.addAt(elem, iv_currentObjectMapCursor);
}

void Store::removeObject(Object* pObject) {
  iv_collOfUpdatedObjects.remove(pObject);
  enterRun();
  if (!iv_collOfRestoredHandles.empty()) forgetRestoredObject(pObject);
  Handle handle = pObject->getPersistentHandle();
  if (handle != 0 && iv_currentObjectMap.locateElementWithKey(handle, iv_currentObjectMapCursor) &&
      iv_currentObjectMapCursor.element().getObject() == pObject)
    iv_currentObjectMap.removeAt(iv_currentObjectMapCursor);
}

void Store::forgetHandle(Object* pObject) {
  enterRun();
  Handle handle = pObject->getPersistentHandle();
  if (handle != 0 && iv_currentObjectMap.locateElementWithKey(handle, iv_currentObjectMapCursor) &&
      iv_currentObjectMapCursor.element().getObject() == pObject)
    iv_currentObjectMap.removeAt(iv_currentObjectMapCursor);
  pObject->setPersistentHandle(0);
}

void Store::setRestoredObject(ObjectMapElem& elem, Object* pObject) {
  elem.setObject(pObject);
  if (pObject != nullptr) iv_collOfRestoredHandles.emplace(pObject, elem.getHandle());
}

void Store::forgetRestoredObject(const Object* pObject) {
  auto range = iv_collOfRestoredHandles.equal_range(pObject);
  if (range.first == range.second || iv_pLoadedObjectMap == nullptr) return;
  // A cursor of its own: the restore walks the map with another.
  LoadedObjectMap::Cursor cursor(*iv_pLoadedObjectMap);
  for (auto it = range.first; it != range.second; ++it)
    if (iv_pLoadedObjectMap->locateElementWithKey(it->second, cursor) &&
        cursor.element().getObject() == pObject)
      cursor.element().setObject(nullptr);
  iv_collOfRestoredHandles.erase(range.first, range.second);
}

Object* Store::locateObject(Handle handle) const {
  if (iv_pLoadedObjectMap == nullptr ||
      !iv_pLoadedObjectMap->locateElementWithKey(handle, *iv_pLoadedObjectMapCursor))
    return nullptr;
  return iv_pLoadedObjectMapCursor->element().getObject();
}

bool Store::load(const QelBTree::Descriptor* pDescriptor) {
  cleanupLoad();
  // A store that was never updated has a zero entry: an empty map.
  const bool fEmpty = pDescriptor->pFirstNode == 0 && pDescriptor->nRootLevel == 0 &&
                      pDescriptor->uNumOfNodes[QelBTree::INNER] == 0 &&
                      pDescriptor->uNumOfNodes[QelBTree::OUTER] == 0;
  iv_pLoadedObjectMap = fEmpty ? new LoadedObjectMap() : new LoadedObjectMap(pDescriptor);
  iv_pLoadedObjectMapCursor = new LoadedObjectMap::Cursor(*iv_pLoadedObjectMap);
  return !iv_pLoadedObjectMap->restoreFailed();
}

bool Store::resolvesLoadedRecords(Handle* phUnresolved) const {
  if (iv_pLoadedObjectMap == nullptr) return true;
  const size_t nSize = loadedRecordSize();
  LoadedObjectMap::Cursor cursor(*iv_pLoadedObjectMap);
  for (bool f = cursor.setToFirst(); f; f = cursor.setToNext()) {
    const Handle handle = cursor.element().getHandle();
    if (iv_pStorage->remapLoadedAddress(handle, nSize) == nullptr) {
      *phUnresolved = handle;
      return false;
    }
  }
  return true;
}

void Store::cleanupLoad() {
  std::unordered_multimap<const Object*, Handle>().swap(iv_collOfRestoredHandles);
  delete iv_pLoadedObjectMapCursor;
  iv_pLoadedObjectMapCursor = nullptr;
  delete iv_pLoadedObjectMap;
  iv_pLoadedObjectMap = nullptr;
}

QelBTree::NodeRef Store::remapObjectMapNodePtr(QelBTree::Node* pNode, void*) {
  return ObjectMapNode::locateFor(pNode)->iv_hBlock;
}

void Store::writeUpdatedNodeImages() {
  while (ObjectMapNode* pNode = s_collOfUpdatedNodes.getFirstElement()) {
    QelPersistentNodeImage::save(*pNode->iv_pTree, pNode->node(), pNode->iv_scope, pNode->iv_pBlock,
                                 kSavedObjectMapElemSize, &remapObjectMapNodePtr, nullptr);
    if (pNode->iv_scope == QelBTree::INNER)
      QelPersistentStorageAllocator<kInnerNodeBlockSize>::handleBlockUpdate(pNode->iv_pBlock);
    else
      QelPersistentStorageAllocator<kOuterNodeBlockSize>::handleBlockUpdate(pNode->iv_pBlock);
    s_collOfUpdatedNodes.remove(pNode);
  }
}

}  // namespace QelPersistent
