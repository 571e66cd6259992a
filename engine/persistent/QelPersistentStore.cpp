// The untyped store: the list of changed objects and the two object maps
// with their node operations.
#include "persistent/QelPersistentStore.h"

#include <cstring>
#include <new>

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

// Node operations of the object maps.

QelBTree::Node* Store::CurrentObjectMapNodeOps::allocOuterNode(QelBTree* pTree) {
  return ObjectMapNode::create(pTree, QelBTree::OUTER)->node();
}
QelBTree::Node* Store::CurrentObjectMapNodeOps::allocInnerNode(QelBTree* pTree) {
  return ObjectMapNode::create(pTree, QelBTree::INNER)->node();
}
void Store::CurrentObjectMapNodeOps::freeOuterNode(QelBTree::Node* pNode, QelBTree*) {
  ObjectMapNode::destroy(ObjectMapNode::locateFor(pNode));
}
void Store::CurrentObjectMapNodeOps::freeInnerNode(QelBTree::Node* pNode, QelBTree*) {
  ObjectMapNode::destroy(ObjectMapNode::locateFor(pNode));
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
  cleanupLoad();
  iv_collOfUpdatedObjects.removeAll();
}

void Store::handleUpdate(Object* pObject) {
  if (iv_collOfUpdatedObjects.getLastElement() != pObject) iv_collOfUpdatedObjects.add(pObject);
}

void Store::addObject(Object* pObject) {
  Handle handle = pObject->getPersistentHandle();
  // Every change of the map goes through this cursor, so it still stands
  // where the last insertion left it: records of an update come out of
  // fresh blocks in rising addresses, and each goes right after the last
  // one without a search.
  if (iv_currentObjectMap.locateElementWithKeyAfter(handle, iv_currentObjectMapCursor)) return;
  ObjectMapElem elem(handle, pObject);
  iv_currentObjectMap.addAt(elem, iv_currentObjectMapCursor);
}

void Store::removeObject(Object* pObject) {
  iv_collOfUpdatedObjects.remove(pObject);
  if (!iv_collOfRestoredHandles.empty()) forgetRestoredObject(pObject);
  Handle handle = pObject->getPersistentHandle();
  if (handle != 0 && iv_currentObjectMap.locateElementWithKey(handle, iv_currentObjectMapCursor) &&
      iv_currentObjectMapCursor.element().getObject() == pObject)
    iv_currentObjectMap.removeAt(iv_currentObjectMapCursor);
}

void Store::forgetHandle(Object* pObject) {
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
