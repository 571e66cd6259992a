// Persistent objects and their stores.
//
// QelPersistent::Object is what every persistent object carries: its link in
// the list of objects changed since the last update, and its persistent
// handle, the storage address of its saved form (0 until its first update).
// QelPersistent::Store keeps, for one class, that list and the current object
// map from handle to object, a B-tree whose saved node images live in blocks
// of the storage (524-byte leaves, 400-byte inner nodes), so the map is saved
// with the segments; during a load also the loaded object map, rebuilt from
// the saved images, through which restored objects are found by the handles
// they were saved under. An object restored and destroyed again before the
// load ends (the restore of a damaged image replaced it) leaves its elements
// empty: a saved handle never finds a destroyed object.
//
// QelPersistentStore<T> is the store of the persistent class T, reachable
// through its class-wide current; QelPersistentInstance<T> is the base of T
// that queues a new object and frees its saved form when it goes.
//
// What a store requires of T:
//  - T::PersistentDescriptor, the saved record, deriving from
//    QelPersistentStorageRegion<T::PersistentDescriptor>::Element; a record
//    without a constructor of its own starts as all zero bytes;
//  - T::setupPersistentDescriptor(T::PersistentDescriptor*), writing it;
//  - T::Factory::restoreObject(const T::PersistentDescriptor*), returning the
//    restored object or null, and T::Factory::completeRestoreMethod, a
//    class-wide pointer to a function taking a T*, or null.
// A class whose record or factory has other names specialises
// QelPersistentTraits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>

#include "containers/QelBTree.h"
#include "containers/QelKeySet.h"
#include "containers/QelKeySetCompare.h"
#include "containers/QelList.h"
#include "persistent/QelPersistentStorage.h"
#include "persistent/QelPersistentStorageAllocator.h"

namespace QelPersistent {

class Object : public QelListFor<Store, Object>::Element {
 public:
  // No handle, in no list.
  Object() : iv_handle(0) {}
  // A copy is a new object: no handle, in no list.
  Object(const Object&) : iv_handle(0) {}
  Object& operator=(const Object&) { return *this; }
  ~Object() override = default;

  // The storage address of the saved form; 0 before the first update.
  Handle getPersistentHandle() const { return iv_handle; }
  void setPersistentHandle(Handle handle) { iv_handle = handle; }

 private:
  Handle iv_handle;
};

class Store {
 public:
  enum Total { TOTAL = Storage::TOTAL_STORES, TOTAL_RESERVED = Storage::TOTAL_STORES_RESERVED };
  enum ObjectMapGeometry { OBJECT_MAP_OUTER_ORDER = 64, OBJECT_MAP_INNER_ORDER = 32 };

  // Element of the object maps: the saved part (the handle and a word that
  // saves nothing) and the live object, null in a loaded map until its
  // object is restored.
  class ObjectMapElem {
   public:
    ObjectMapElem(Handle hObject, Object* pObject)
        : iv_hObject(hObject), iv_uSaved(0), iv_pObject(pObject) {}
    Handle getHandle() const { return iv_hObject; }
    Object* getObject() const { return iv_pObject; }
    void setObject(Object* pObject) { iv_pObject = pObject; }

    Handle iv_hObject;
    uint32_t iv_uSaved;
    Object* iv_pObject;
  };
  // Bytes of an element in a saved node image.
  static const int kSavedObjectMapElemSize = 8;
  // Block sizes of saved leaf and inner node images.
  static const unsigned kOuterNodeBlockSize = 524;
  static const unsigned kInnerNodeBlockSize = 400;

  struct ObjectMapKeyOps {
    typedef Handle Key;
    typedef ObjectMapElem Elem;
    static const Key& getKey(const Elem& e) { return e.iv_hObject; }
    static int compare(const Key& k, const Elem& e) {
      return qelCompareKeys(k, e.iv_hObject);
    }
  };

  // Node operations of a map in use: every node's saved image lives in a
  // block of 524 (leaf) or 400 (inner) bytes, written when the store updates;
  // a change marks the node for that.
  class CurrentObjectMapNodeOps {
   public:
    enum { OUTER_ORDER = OBJECT_MAP_OUTER_ORDER, INNER_ORDER = OBJECT_MAP_INNER_ORDER };
    static QelBTree::Node* allocOuterNode(QelBTree* pTree);
    static QelBTree::Node* allocInnerNode(QelBTree* pTree);
    static void freeOuterNode(QelBTree::Node* pNode, QelBTree* pTree);
    static void freeInnerNode(QelBTree::Node* pNode, QelBTree* pTree);
    static void handleOuterNodeUpdate(QelBTree::Node* pNode, QelBTree* pTree);
    static void handleInnerNodeUpdate(QelBTree::Node* pNode, QelBTree* pTree);
    // Only a run of new records being entered (see Store::Run) loads nodes:
    // the nodes it allocated, filled as it planned them.
    static QelBTree::Node* loadOuterNode(QelBTree::NodeRef ref, QelBTree* pTree);
    static QelBTree::Node* loadInnerNode(QelBTree::NodeRef ref, QelBTree* pTree);
  };
  // Node operations of a map being loaded: a saved node reference names the
  // node's image in the loaded segments. The allocations serve only the
  // empty map of a failed rebuild.
  class LoadedObjectMapNodeOps {
   public:
    enum { OUTER_ORDER = OBJECT_MAP_OUTER_ORDER, INNER_ORDER = OBJECT_MAP_INNER_ORDER };
    static QelBTree::Node* loadOuterNode(QelBTree::NodeRef ref, QelBTree* pTree);
    static QelBTree::Node* loadInnerNode(QelBTree::NodeRef ref, QelBTree* pTree);
    static QelBTree::Node* allocOuterNode(QelBTree* pTree);
    static QelBTree::Node* allocInnerNode(QelBTree* pTree);
    static void freeOuterNode(QelBTree::Node* pNode, QelBTree* pTree);
    static void freeInnerNode(QelBTree::Node* pNode, QelBTree* pTree);
  };
  typedef QelKeySet<ObjectMapKeyOps, CurrentObjectMapNodeOps> CurrentObjectMap;
  typedef QelKeySet<ObjectMapKeyOps, LoadedObjectMapNodeOps> LoadedObjectMap;

  // An empty store of pStorage.
  explicit Store(Storage* pStorage);
  // Drops the loaded map, unlinks the changed objects (they live on) and
  // frees the current map's nodes.
  virtual ~Store();

  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Writes the changed objects' saved forms and records the current object
  // map in pDescriptor.
  virtual void update(QelBTree::Descriptor* pDescriptor) = 0;
  // Rebuilds the objects of the loaded object map.
  virtual void restore() = 0;
  // The class's completion step once every store is restored.
  virtual void completeRestore() = 0;
  // Bytes of a saved record that the loaded image's version holds.
  virtual size_t loadedRecordSize() const = 0;
  // Whether every handle of the loaded map names a loaded record of
  // loadedRecordSize() bytes (true with no loaded map); else the first that
  // does not goes to *phUnresolved.
  bool resolvesLoadedRecords(Handle* phUnresolved) const;

  // Queues the object as changed (moves it to the end when queued).
  void handleUpdate(Object* pObject);
  // Enters the object under its handle; nothing when the handle is a key.
  void addObject(Object* pObject);
  // Takes the object off the list and, by its handle, out of the map; an
  // object restored by the load in progress also leaves the loaded map.
  void removeObject(Object* pObject);
  // The object restored for a saved handle, or null (also with no load).
  Object* locateObject(Handle handle) const;
  // Whether an object is queued.
  bool isUpdateRequired() const { return !iv_collOfUpdatedObjects.isEmpty(); }

  // Builds the loaded object map from a saved tree descriptor; false when the
  // saved images do not form a map.
  bool load(const QelBTree::Descriptor* pDescriptor);
  bool loadObjectMap(const QelBTree::Descriptor* pDescriptor) { return load(pDescriptor); }
  // Drops the loaded map.
  void cleanupLoad();

  Storage* getStorage() const { return iv_pStorage; }
  const CurrentObjectMap& currentObjectMap() const {
    const_cast<Store*>(this)->enterRun();
    return iv_currentObjectMap;
  }
  const LoadedObjectMap* loadedObjectMap() const { return iv_pLoadedObjectMap; }
  const QelListFor<Store, Object>& updatedObjects() const { return iv_collOfUpdatedObjects; }

  // Writes the saved images of every object-map node changed since they
  // were last written, into their blocks.
  static void writeUpdatedNodeImages();

 protected:
  Storage* iv_pStorage;
  CurrentObjectMap iv_currentObjectMap;
  LoadedObjectMap* iv_pLoadedObjectMap;
  QelListFor<Store, Object> iv_collOfUpdatedObjects;
  CurrentObjectMap::Cursor iv_currentObjectMapCursor;
  LoadedObjectMap::Cursor* iv_pLoadedObjectMapCursor;

  // The saved form's block of a handle in the current storage, or null.
  void* currentRecord(Handle handle, size_t nSize) const {
    return iv_pStorage->resolveAddress(handle, nSize);
  }
  // Takes the object's element out of the current map and clears its handle.
  void forgetHandle(Object* pObject);
  // Makes pObject (null for none) the object restored for elem, an element
  // of the loaded map.
  void setRestoredObject(ObjectMapElem& elem, Object* pObject);
  // Names a node of the current map in saved forms: its block's address.
  static QelBTree::NodeRef remapObjectMapNodePtr(QelBTree::Node* pNode, void* pParam);

  // Enters the run of new records in progress into the current map.
  void enterRun() {
    if (iv_pRun != nullptr) buildRunMap();
  }

 private:
  // Empties the loaded map's elements that hold pObject.
  void forgetRestoredObject(const Object* pObject);

  // New records entered into an empty map in rising handles: the map that
  // inserting them one by one builds is followed on node counts alone, its
  // nodes allocated when that insertion would allocate them, and built
  // whole when the run ends (the map is looked at, or the update ends).
  class Run;
  friend class Run;
  Run* iv_pRun = nullptr;
  // Adds the element to the run (starting one on an empty map); false when
  // it cannot go there: its handle does not rise.
  bool addToRun(Handle handle, Object* pObject);
  void buildRunMap();

  // While a load lasts: the saved handles under which each restored object
  // is entered in the loaded map (one text's dictionary entry may be
  // restored from several records).
  std::unordered_multimap<const Object*, Handle> iv_collOfRestoredHandles;
};

}  // namespace QelPersistent

// Record and factory of a persistent class.
template <class T>
struct QelPersistentTraits {
  typedef typename T::PersistentDescriptor Descriptor;
  typedef typename T::Factory Factory;
};

// Bytes of a saved record D that an image of the minor version holds: less
// than sizeof(D) where a later version appended fields to D.
template <class D>
struct QelPersistentLoadedSize {
  static size_t of(uint32_t /*uMinorVersion*/) { return sizeof(D); }
};

template <class T>
class QelPersistentStore : public QelPersistent::Store {
 public:
  typedef typename QelPersistentTraits<T>::Descriptor Descriptor;
  typedef typename QelPersistentTraits<T>::Factory Factory;

  // The store of T; the latest constructed one.
  static QelPersistentStore* current;

  // A store of pStorage that becomes current.
  explicit QelPersistentStore(QelPersistent::Storage* pStorage) : Store(pStorage) { current = this; }
  ~QelPersistentStore() override { current = nullptr; }

  // Creator for the storage's table of stores.
  static QelPersistent::Store* create(QelPersistent::Storage* pStorage) {
    return new QelPersistentStore(pStorage);
  }

  void update(QelBTree::Descriptor* pDescriptor) override;
  void restore() override;
  void completeRestore() override;
  size_t loadedRecordSize() const override {
    return QelPersistentLoadedSize<Descriptor>::of(iv_pStorage->restoreFromVersion());
  }

  // The object restored from the record saved under handle, or null.
  T* locateObject(QelPersistent::Handle handle) const {
    return static_cast<T*>(Store::locateObject(handle));
  }
};

template <class T>
QelPersistentStore<T>* QelPersistentStore<T>::current = nullptr;

template <class T>
void QelPersistentStore<T>::update(QelBTree::Descriptor* pDescriptor) {
  while (QelPersistent::Object* pObject = iv_collOfUpdatedObjects.getFirstElement()) {
    QelPersistent::Handle handle = pObject->getPersistentHandle();
    Descriptor* pRecord =
        handle != 0 ? static_cast<Descriptor*>(currentRecord(handle, sizeof(Descriptor))) : nullptr;
    if (pRecord != nullptr) {
      pRecord->handleUpdate();
    } else {
      // A handle that names no record any more is given up with its element.
      if (handle != 0) forgetHandle(pObject);
      pRecord = new Descriptor();
      pObject->setPersistentHandle(iv_pStorage->addressOf(pRecord));
      addObject(pObject);
    }
    static_cast<T*>(pObject)->setupPersistentDescriptor(pRecord);
    iv_collOfUpdatedObjects.remove(pObject);
  }
  enterRun();
  writeUpdatedNodeImages();
  iv_currentObjectMap.setupDescriptor(pDescriptor, &remapObjectMapNodePtr);
}

template <class T>
void QelPersistentStore<T>::restore() {
  if (iv_pLoadedObjectMap == nullptr) return;
  // A cursor of its own: restore code may look objects of this store up.
  LoadedObjectMap::Cursor cursor(*iv_pLoadedObjectMap);
  const size_t nLoadedSize = loadedRecordSize();
  for (bool f = cursor.setToFirst(); f; f = cursor.setToNext()) {
    ObjectMapElem& elem = cursor.element();
    const Descriptor* pRecord = static_cast<const Descriptor*>(
        iv_pStorage->remapLoadedAddress(elem.getHandle(), nLoadedSize));
    T* pObject = pRecord != nullptr ? Factory::restoreObject(pRecord) : nullptr;
    setRestoredObject(elem, pObject);
  }
}

template <class T>
void QelPersistentStore<T>::completeRestore() {
  if (Factory::completeRestoreMethod == nullptr || iv_pLoadedObjectMap == nullptr) return;
  LoadedObjectMap::Cursor cursor(*iv_pLoadedObjectMap);
  for (bool f = cursor.setToFirst(); f; f = cursor.setToNext()) {
    QelPersistent::Object* pObject = cursor.element().getObject();
    if (pObject != nullptr) Factory::completeRestoreMethod(static_cast<T*>(pObject));
  }
}

// Base of every persistent class T: a new object is queued in T's store, a
// destroyed one leaves it and frees its saved form.
template <class T>
class QelPersistentInstance : public QelPersistent::Object {
 public:
  QelPersistentInstance() {
    if (QelPersistentStore<T>* pStore = QelPersistentStore<T>::current) pStore->handleUpdate(this);
  }
  QelPersistentInstance(const QelPersistentInstance&) : QelPersistentInstance() {}
  QelPersistentInstance& operator=(const QelPersistentInstance&) { return *this; }

  // Queues the object as changed after a change of its saved state (moves it
  // to the end of its store's list; nothing when it is last already).
  void handlePersistentUpdate() {
    if (QelPersistentStore<T>* pStore = QelPersistentStore<T>::current) pStore->handleUpdate(this);
  }

  ~QelPersistentInstance() override {
    QelPersistentStore<T>* pStore = QelPersistentStore<T>::current;
    if (pStore == nullptr) return;
    pStore->removeObject(this);
    typedef typename QelPersistentStore<T>::Descriptor Descriptor;
    if (getPersistentHandle() != 0) {
      void* pRecord = pStore->getStorage()->resolveAddress(getPersistentHandle(), sizeof(Descriptor));
      if (pRecord != nullptr) delete static_cast<Descriptor*>(pRecord);
      setPersistentHandle(0);
    }
  }
};
