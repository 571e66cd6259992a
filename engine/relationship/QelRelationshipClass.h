// QelRelationship::Class (QelRelationshipClass): a named, configured list of relationships (name
// and direction, optionally with every relationship below the name) whose
// links, over all resources, must form a graph without cycles. The loop check
// walks that graph depth first with three colours, collects every link that
// closes a cycle (a back edge), then deletes the forward link of each and
// reports it (the caller hands the text to the work item's context as a
// work-item error of reason rsnRelationshipLoopDetected).
//
// Invariants:
// - at most one entry per (name handle, direction); an entry holds one use
//   of its name;
// - the check's context exists only while checkForRelationshipLoops runs;
// - the walk keeps its path on the heap, so its depth is bounded by memory,
//   not by the stack: a chain of any length is checked.
#pragma once

#include <stdint.h>

#include <vector>

#include "config/qelcfg.h"
#include "containers/QelImmStr.h"
#include "containers/QelKeySetCompare.h"
#include "memory/QelClassPool.h"
#include "memory/QelPoolPtrKeySet.h"
#include "memory/QelPoolPtrSet.h"
#include "persistent/QelPersistentRecords.h"
#include "persistent/QelPersistentStore.h"
#include "relationship/QelRelationship.h"

// At namespace scope so that the resource's loop-check entry can name it;
// QelRelationship knows it as Class.
class QelRelationshipClass : public QelGlobClassPool<QelPart::Structure, QelRelationshipClass, 16>::Element,
                             public QelConfigFor<QelPart::Structure>::Object,
                             public QelPersistentInstance<QelRelationshipClass> {
 public:
  typedef QelPersistentRecord::RelationshipClass PersistentDescriptor;

  // One entry: a relationship name (one use held) and direction, and whether
  // the relationships below the name count too.
  class MapElem : public QelGlobClassPool<QelPart::Structure, MapElem, 64>::Element {
   public:
    struct Key {
      QelImmStr::Handle* iv_hRelationshipId;
      int32_t iv_nRelationshipDir;
      int getRelationshipDir() const { return iv_nRelationshipDir; }
    };
    MapElem(const Key& key, int fIncludingSubRels) : iv_key(key), iv_fIncludingSubRels(fIncludingSubRels) {}
    QelImmStr::Handle* getRelationshipId() const { return iv_key.iv_hRelationshipId; }
    int getRelationshipDir() const { return iv_key.iv_nRelationshipDir; }
    int isIncludingSubRels() const { return iv_fIncludingSubRels; }
    void setIncludingSubRels(int f) { iv_fIncludingSubRels = f; }
    const Key& getKey() const { return iv_key; }

   private:
    Key iv_key;
    int32_t iv_fIncludingSubRels;
  };
  // Name handle identity first, then direction (forward first).
  class MapKeyOps {
   public:
    typedef MapElem::Key Key;
    typedef MapElem* Elem;
    static Key const& getKey(Elem const& e) { return e->getKey(); }
    static int compare(Key const& k, Elem const& e) {
      int n = qelCompareKeys(k.iv_hRelationshipId, e->getKey().iv_hRelationshipId);
      return n != 0 ? n : qelCompareKeys(k.iv_nRelationshipDir, e->getKey().iv_nRelationshipDir);
    }
  };
  typedef QelGlobPoolPtrKeySet<MapKeyOps, QelPart::Structure, 64, 16, 16, 4> Map;

  // The working state of one check. A resource not visited yet is in
  // collOfResourcesToCheck, one whose visit has ended in
  // collOfResourcesChecked, one on the walk's path in neither.
  struct CheckForRelationshipsLoopContext {
    typedef QelGlobPoolPtrSet<QelRelationship::Link*, QelPart::Structure, 64, 32, 64, 32> CollOfLinks;
    typedef QelResHNS::ObjectSet CollOfResources;
    // A resource on the path: its links begin at uBegin of aLinks and run to
    // the next frame's (the last frame's to the end); uNext is the next one
    // to follow.
    struct Frame {
      QelResource* pResource;
      size_t uBegin;
      size_t uNext;
    };
    CollOfLinks collOfLinksToDelete;
    CollOfResources collOfResourcesToCheck;
    CollOfResources collOfResourcesChecked;
    std::vector<Frame> aPath;
    std::vector<QelRelationship::Link*> aLinks;
  };

  class Factory : public QelConfig::Object::Factory {
   public:
    explicit Factory(QelImmStr::Dictionary* pDictionary)
        : QelConfig::Object::Factory("RelationshipClass", pDictionary, &cv_pFactory) {}
    void deleteConfigObject(QelConfig::Object* pObject) override {
      if (pObject != nullptr) delete static_cast<QelRelationshipClass*>(pObject);
    }
    // Rebuilds a saved class and hands it to the structure; null when the
    // record names no class.
    static QelRelationshipClass* restoreObject(const PersistentDescriptor* pDescriptor);
    static constexpr void (*completeRestoreMethod)(QelRelationshipClass*) = nullptr;
  };
  static inline QelConfig::Object::Factory* cv_pFactory = nullptr;

  // An empty class of the name, owned by the update configuration source.
  explicit QelRelationshipClass(QelImmStr::Handle* hId);
  // A saved class.
  explicit QelRelationshipClass(const PersistentDescriptor* pDescriptor);
  // Empties the entries and leaves the structure's collection.
  ~QelRelationshipClass() override;
  QelRelationshipClass(const QelRelationshipClass&) = delete;
  QelRelationshipClass& operator=(const QelRelationshipClass&) = delete;

  const QelImmStr& getId() const { return iv_strId; }
  const Map& getMap() const { return iv_map; }

  // Adds the entry, or sets the flag of the one there.
  void addRelationship(QelImmStr::Handle* hRelId, int nDir, int fIncludingSubRels);
  void addRelationship(const char* szRelId, int nDir, int fIncludingSubRels);
  // 1 when the entry was there (the class is then queued for saving).
  int removeRelationship(QelImmStr::Handle* hRelId, int nDir);
  int removeRelationship(const char* szRelId, int nDir);
  // Frees every entry, last to first.
  void cleanupMap();

  // A row: the name, the source, and a block per entry.
  void query(QelDataVector::OutMsg::Table* pTable) const;

  // Told the text of each link the check removes: dependent "->"
  // relationship "->" supporting ": " FORWARD or BACKWARD ", REL-CLASS: "
  // class.
  typedef void (*ReportFunc)(const char* szText, void* pData);
  // The loop check over every resource of the structure: each link that
  // closes a cycle loses its forward link, reported through func (when
  // given). The number of forward links deleted.
  uint32_t checkForRelationshipLoops(ReportFunc func, void* pData);
  // The visit of a resource: nonzero unless it lies on the walk's path (a
  // cycle). Only during a check.
  int checkResourceForRelationshipLoops(QelResource* pResource);
  // A linked link of a covered relationship of the resource being visited:
  // queued to be followed. Only during a check.
  void checkResourceForRelationshipLoops(QelRelationship::Link* pLink);

  void setupPersistentDescriptor(PersistentDescriptor* pDescriptor) const;
  void getConfigObjectId(IString& strId) const override { strId = iv_strId.getText(); }
  QelConfig::Object::Factory* getConfigObjectFactory() const override { return cv_pFactory; }
  void handlePersistentUpdate() override { QelPersistentInstance<QelRelationshipClass>::handlePersistentUpdate(); }
  void setDefaultConfigState() override { cleanupMap(); }

 private:
  // Takes the resource out of the set still to check and queues its links.
  void startVisit(QelResource* pResource);
  void reportAndDelete(QelRelationship::Link* pLink, ReportFunc func, void* pData);

  QelImmStr iv_strId;
  Map iv_map;
  CheckForRelationshipsLoopContext* iv_pCheckForRelationshipsLoopContext = nullptr;
};
