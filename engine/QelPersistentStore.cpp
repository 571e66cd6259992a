// The untyped store: the list of changed objects and the two object maps
// with their node operations.
#include "QelPersistentStore.h"

#include <cstring>
#include <new>

#include "QelBTreeFindPos.h"
#include "QelPersistentNodeImage.h"

namespace QelPersistent {

namespace {

typedef Store::ObjectMapElem Elem;

const int kElemSize = static_cast<int>(sizeof(Elem));
const int kInnerNodeSize = QelBTree::innerNodeSize(kElemSize, Store::OBJECT_MAP_INNER_ORDER);
const int kLeafNodeSize = QelBTree::leafNodeSize(kElemSize, Store::OBJECT_MAP_OUTER_ORDER);

static_assert(QelBTree::leafImageSize(Store::kSavedObjectMapElemSize,
                                      Store::OBJECT_MAP_OUTER_ORDER) == Store::kOuterNodeBlockSize,
              "saved object-map leaf fills a 524-byte block");
static_assert(QelBTree::innerImageSize(Store::kSavedObjectMapElemSize,
                                       Store::OBJECT_MAP_INNER_ORDER) == Store::kInnerNodeBlockSize,
              "saved object-map inner node fills a 400-byte block");
static_assert(offsetof(Elem, iv_pObject) >= Store::kSavedObjectMapElemSize,
              "saved part of an object-map element comes first");

void copyElem(void* pDst, const void* pSrc, QelBTree*) { std::memcpy(pDst, pSrc, sizeof(Elem)); }
void moveElem(void* pDst, void* pSrc, QelBTree*) { std::memcpy(pDst, pSrc, sizeof(Elem)); }
void moveElems(void* pDst, void* pSrc, int n, QelBTree*) {
  std::memmove(pDst, pSrc, static_cast<size_t>(n) * sizeof(Elem));
}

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

// Node operations of a current object map.
class Store::CurrentObjectMapNodeOps {
 public:
  static QelBTree::Node* allocInnerNode(QelBTree* pTree) {
    return ObjectMapNode::create(pTree, QelBTree::INNER)->node();
  }
  static QelBTree::Node* allocOuterNode(QelBTree* pTree) {
    return ObjectMapNode::create(pTree, QelBTree::OUTER)->node();
  }
  static void freeNode(QelBTree::Node* pNode, QelBTree*) {
    ObjectMapNode::destroy(ObjectMapNode::locateFor(pNode));
  }
  static void handleNodeUpdate(QelBTree::Node* pNode, QelBTree*) {
    markChanged(ObjectMapNode::locateFor(pNode));
  }
  static const QelBTree::Ops ops;
};

const QelBTree::Ops Store::CurrentObjectMapNodeOps::ops = {
    kElemSize,
    {OBJECT_MAP_INNER_ORDER, OBJECT_MAP_OUTER_ORDER},
    QelBTree::linkOffset(kElemSize, OBJECT_MAP_INNER_ORDER),
    {kInnerNodeSize, kLeafNodeSize},
    &QelBTreeFindPos<ObjectMapKeyOps>::findPos,
    &copyElem,
    &moveElem,
    &moveElems,
    {&allocInnerNode, &allocOuterNode},
    {&freeNode, &freeNode},
    {nullptr, nullptr},
    {&handleNodeUpdate, &handleNodeUpdate}};

// Node operations of a loaded object map: each node is rebuilt from its
// saved image in the loaded segments.
class Store::LoadedObjectMapNodeOps {
 public:
  static QelBTree::Node* loadNode(QelBTree::NodeRef ref, QelBTree* pTree, int scope) {
    Storage* pStorage = CurrentStorage::current;
    if (pStorage == nullptr) return nullptr;
    const void* pImage = pStorage->remapLoadedAddress(ref, blockSize(scope));
    if (pImage == nullptr) return nullptr;
    QelBTree::Node* pNode = allocNode(scope);
    if (!QelPersistentNodeImage::load(*pTree, pNode, scope, pImage, blockSize(scope),
                                      kSavedObjectMapElemSize)) {
      ::operator delete(pNode);
      return nullptr;
    }
    return pNode;
  }
  static QelBTree::Node* loadInnerNode(QelBTree::NodeRef ref, QelBTree* pTree) {
    return loadNode(ref, pTree, QelBTree::INNER);
  }
  static QelBTree::Node* loadOuterNode(QelBTree::NodeRef ref, QelBTree* pTree) {
    return loadNode(ref, pTree, QelBTree::OUTER);
  }
  static QelBTree::Node* allocNode(int scope) {
    return static_cast<QelBTree::Node*>(::operator new(
        static_cast<size_t>(scope == QelBTree::INNER ? kInnerNodeSize : kLeafNodeSize)));
  }
  static QelBTree::Node* allocInnerNode(QelBTree*) { return allocNode(QelBTree::INNER); }
  static QelBTree::Node* allocOuterNode(QelBTree*) { return allocNode(QelBTree::OUTER); }
  static void freeNode(QelBTree::Node* pNode, QelBTree*) { ::operator delete(pNode); }
  static const QelBTree::Ops ops;
};

const QelBTree::Ops Store::LoadedObjectMapNodeOps::ops = {
    kElemSize,
    {OBJECT_MAP_INNER_ORDER, OBJECT_MAP_OUTER_ORDER},
    QelBTree::linkOffset(kElemSize, OBJECT_MAP_INNER_ORDER),
    {kInnerNodeSize, kLeafNodeSize},
    &QelBTreeFindPos<ObjectMapKeyOps>::findPos,
    &copyElem,
    &moveElem,
    &moveElems,
    {&allocInnerNode, &allocOuterNode},
    {&freeNode, &freeNode},
    {&loadInnerNode, &loadOuterNode},
    {nullptr, nullptr}};

Store::Store(Storage* pStorage)
    : iv_pStorage(pStorage),
      iv_currentObjectMap(CurrentObjectMapNodeOps::ops),
      iv_pLoadedObjectMap(nullptr),
      iv_currentObjectMapCursor(iv_currentObjectMap),
      iv_pLoadedObjectMapCursor(nullptr) {}

Store::~Store() {
  cleanupLoad();
  iv_collOfUpdatedObjects.removeAll();
}

void Store::handleUpdate(Object* pObject) {
  if (iv_collOfUpdatedObjects.getLastElement() != pObject) iv_collOfUpdatedObjects.add(pObject);
}

void Store::addObject(Object* pObject) {
  Handle handle = pObject->getPersistentHandle();
  if (iv_currentObjectMap.locateElementWithKey(&handle, iv_currentObjectMapCursor)) return;
  ObjectMapElem elem(handle, pObject);
  iv_currentObjectMap.addAt(&elem, iv_currentObjectMapCursor);
}

void Store::removeObject(Object* pObject) {
  iv_collOfUpdatedObjects.remove(pObject);
  Handle handle = pObject->getPersistentHandle();
  if (handle != 0 && iv_currentObjectMap.locateElementWithKey(&handle, iv_currentObjectMapCursor) &&
      static_cast<ObjectMapElem*>(iv_currentObjectMapCursor.element())->getObject() == pObject)
    iv_currentObjectMap.removeAt(iv_currentObjectMapCursor);
}

void Store::forgetHandle(Object* pObject) {
  Handle handle = pObject->getPersistentHandle();
  if (handle != 0 && iv_currentObjectMap.locateElementWithKey(&handle, iv_currentObjectMapCursor) &&
      static_cast<ObjectMapElem*>(iv_currentObjectMapCursor.element())->getObject() == pObject)
    iv_currentObjectMap.removeAt(iv_currentObjectMapCursor);
  pObject->setPersistentHandle(0);
}

Object* Store::locateObject(Handle handle) const {
  if (iv_pLoadedObjectMap == nullptr ||
      !iv_pLoadedObjectMap->locateElementWithKey(&handle, *iv_pLoadedObjectMapCursor))
    return nullptr;
  return static_cast<ObjectMapElem*>(iv_pLoadedObjectMapCursor->element())->getObject();
}

bool Store::load(const QelBTree::Descriptor* pDescriptor) {
  cleanupLoad();
  // A store that was never updated has a zero entry: an empty map.
  const bool fEmpty = pDescriptor->pFirstNode == 0 && pDescriptor->nRootLevel == 0 &&
                      pDescriptor->uNumOfNodes[QelBTree::INNER] == 0 &&
                      pDescriptor->uNumOfNodes[QelBTree::OUTER] == 0;
  iv_pLoadedObjectMap = fEmpty ? new QelBTree(LoadedObjectMapNodeOps::ops)
                               : new QelBTree(LoadedObjectMapNodeOps::ops, pDescriptor);
  iv_pLoadedObjectMapCursor = new QelBTree::Cursor(*iv_pLoadedObjectMap);
  return !iv_pLoadedObjectMap->restoreFailed();
}

void Store::cleanupLoad() {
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
