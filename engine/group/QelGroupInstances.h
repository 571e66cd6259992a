// The concrete group classes, one per group kind: QelBasicGroupInstance,
// QelMoveGroupInstance, QelServerGroupInstance and QelVorlaGroupInstance,
// the groups the engine instantiates. Each adds to its kind the allocation
// from a class pool of the structure partition (256 groups to a pool block),
// membership in its own persistent store and a nature factory that creates,
// deletes and restores its groups; none adds state, and each saved record is
// its kind's descriptor.
//
// Only the factories create groups: the pool operators are private. The
// factories are made by QelResourceGroup::registerGroups with the structure
// and deleted by it. Destruction drops the store entry and the saved record
// first (the persistent base is the last base), then the group part.
#pragma once

#include <stdint.h>

#include "group/QelBasicGroup.h"
#include "group/QelMoveGroup.h"
#include "group/QelServerGroup.h"
#include "group/QelVorlaGroup.h"
#include "memory/QelClassPool.h"
#include "persistent/QelPersistentRecords.h"
#include "persistent/QelPersistentStore.h"

// The nature name of a group nature id: "Basic" 1, "Move" 2, "Server" 4,
// "Vorla" 8.
constexpr const char* qelGroupNatureName(uint32_t uNatureId) {
  return uNatureId == 1 ? "Basic" : uNatureId == 2 ? "Move" : uNatureId == 4 ? "Server" : "Vorla";
}

template <class Base, class Record, uint32_t NatureId>
class QelGroupInstance : public Base,
                         public QelGlobClassPool<QelPart::Structure, QelGroupInstance<Base, Record, NatureId>, 256>::Element,
                         public QelPersistentInstance<QelGroupInstance<Base, Record, NatureId> > {
  typedef typename QelGlobClassPool<QelPart::Structure, QelGroupInstance, 256>::Element PoolElement;

 public:
  typedef Record PersistentDescriptor;
  static constexpr uint32_t kNatureId = NatureId;

  class Factory : public QelResourceGroup::Factory {
   public:
    // Registers the nature with the structure and in the configuration
    // factory chain; cv_pFactory points here.
    Factory() : QelResourceGroup::Factory(qelGroupNatureName(NatureId), NatureId, &cv_pFactory) {}
    // Destroys the group; null is ignored.
    void deleteResource(QelResource* pResource) override { delete pResource; }
    // A new group of the update source, from the pool.
    QelResourceGroup* createResourceGroup() override { return new QelGroupInstance; }
    // A saved group handed to the structure (addOrReplaceResource); null when
    // it could not be entered.
    static QelGroupInstance* restoreObject(const PersistentDescriptor* pDescriptor);
    static constexpr void (*completeRestoreMethod)(QelGroupInstance*) = nullptr;
  };
  static inline QelConfig::Object::Factory* cv_pFactory = nullptr;

  ~QelGroupInstance() override = default;

  QelResourceGroup::Factory* getResourceGroupFactory() const override {
    return static_cast<QelResourceGroup::Factory*>(cv_pFactory);
  }
  // Queues the group once on the current store for the next save.
  void handlePersistentUpdate() override { QelPersistentInstance<QelGroupInstance>::handlePersistentUpdate(); }
  void setupPersistentDescriptor(PersistentDescriptor* pDescriptor) const { Base::setupPersistentDescriptor(pDescriptor); }
  // The size class of the pool (for the static set-up).
  using PoolElement::sizeClass;

 private:
  using PoolElement::operator new;
  using PoolElement::operator delete;
  QelGroupInstance() = default;
  explicit QelGroupInstance(const PersistentDescriptor* pDescriptor) : Base(pDescriptor) {}
};

typedef QelGroupInstance<QelBasicGroup, QelPersistentRecord::BasicGroupInstance, 1> QelBasicGroupInstance;
typedef QelGroupInstance<QelMoveGroup, QelPersistentRecord::MoveGroupInstance, 2> QelMoveGroupInstance;
typedef QelGroupInstance<QelServerGroup, QelPersistentRecord::ServerGroupInstance, 4> QelServerGroupInstance;
typedef QelGroupInstance<QelVorlaGroup, QelPersistentRecord::VorlaGroupInstance, 8> QelVorlaGroupInstance;

extern template class QelGroupInstance<QelBasicGroup, QelPersistentRecord::BasicGroupInstance, 1>;
extern template class QelGroupInstance<QelMoveGroup, QelPersistentRecord::MoveGroupInstance, 2>;
extern template class QelGroupInstance<QelServerGroup, QelPersistentRecord::ServerGroupInstance, 4>;
extern template class QelGroupInstance<QelVorlaGroup, QelPersistentRecord::VorlaGroupInstance, 8>;
