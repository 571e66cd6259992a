// Resource triggers and the resources' links to them.
//
// QelResource::Trigger is a named trigger whose correlations apply to the
// resources attached to it; it queues its setup action (slot 1) for a
// resource that is attached and its cleanup action (slot 0) for one that is
// detached. QelResource::Trigger::Correlation writes its result into the
// variable "correlation/" + id of each attached resource.
//
// A resource keeps one QelResource::TriggerLinks per trigger id: one
// explicit link per configuration source that declared it (a saved
// configuration object) plus a count of implicit links (required triggers
// of correlations and roles). Invariants: a trigger-links object exists only
// while its usage (explicit links + implicit count) is at least one; while
// it is and its trigger exists, the resource is attached to the trigger. A
// link to a missing trigger is broken and waits for the trigger by id.
//
// Layering: a resource trigger is a structure trigger; this header reaches
// up to structure/QelTrigger.h for it.
#pragma once

#include <stdint.h>

#include "config/qelcfg.h"
#include "containers/QelImmStr.h"
#include "containers/QelKeySetCompare.h"
#include "memory/QelClassPool.h"
#include "memory/QelPart.h"
#include "memory/QelPoolPtrKeySet.h"
#include "memory/QelPoolPtrSet.h"
#include "persistent/QelPersistentRecords.h"
#include "persistent/QelPersistentStore.h"
#include "resource/QelDependencies.h"
#include "resource/QelResource.h"
#include "structure/QelTrigger.h"

class QelResource::Trigger : public QelTrigger,
                             public QelConfigFor<QelPart::Structure>::Object,
                             public QelPersistentInstance<QelResource::Trigger>,
                             public QelGlobClassPool<QelPart::Structure, QelResource::Trigger, 64>::Element,
                             public QelTrigger::Action::Owner {
 public:
  class Correlation;
  class Factory;
  typedef QelPersistentRecord::ResourceTrigger PersistentDescriptor;
  typedef QelDependencies<QelPart::Structure, QelTrigger, QelDependentOn<QelTrigger> > TriggerDeps;

  // Columns of the trigger queries.
  enum QueryColumn : uint32_t {
    colResourceId = 0x1011,
    colTriggerId = 0xd011,
    colDescription = 0xd021,
    colUsage = 0xd030,
    colSetupActionId = 0xd041,
    colCleanupActionId = 0xd051,
    colBroken = 0xd060,
    colSourceId = 0x11011
  };

  // Owned by the update source; empty.
  Trigger(QelImmStr::Handle* hId, QelImmStr::Handle* hDescription);
  explicit Trigger(const PersistentDescriptor* pDescriptor);
  // Breaks its links (detaching their resources), deletes its correlations
  // and leaves the structure.
  ~Trigger() override;

  using QelTrigger::getId;
  using QelTrigger::breakDependency;
  using QelTrigger::restoreDependency;
  using QelTrigger::Action::Owner::breakDependency;
  using QelTrigger::Action::Owner::restoreDependency;

  // The correlation of the id declared again by the update source (its
  // model and rank replaced), or a new one.
  QelTrigger::Correlation* createCorrelation(QelImmStr::Handle* hId, QelTrigger::Correlation::StateModel model,
                                             uint32_t uRank);
  QelTrigger::Correlation* createCorrelation(const char* szId, QelTrigger::Correlation::StateModel model,
                                             uint32_t uRank);

  // Attaching and detaching resources.
  void addResource(QelResource* pResource);
  void removeResource(QelResource* pResource);
  bool hasResource(QelResource* pResource) const { return iv_collOfResources.contains(pResource); }
  uint32_t getNumberOfResources() const { return iv_collOfResources.numberOfElements(); }
  void linkRequiredTriggers(QelResource* pResource);
  void unlinkRequiredTriggers(QelResource* pResource);

  // The trigger kind's part.
  void resetVariables(QelTrigger::Correlation* pCorrelation) override;
  void evaluateGlobally(QelTrigger::Correlation* pCorrelation) override;
  void linkToResource(QelResource* pResource, QelConfig::Source* pSource) override;
  void unlinkFromResource(QelResource* pResource, QelConfig::Source* pSource) override;
  void linkRequiredTrigger(QelTrigger* pRequired, QelTrigger::Correlation* pCorrelation) override;
  void unlinkRequiredTrigger(QelTrigger* pRequired, QelTrigger::Correlation* pCorrelation) override;
  void addTriggerDependent(QelImmStr::Handle* hId, QelDependentOn<QelTrigger>* pDep) override {
    iv_triDependencies.add(hId, pDep);
  }
  void removeTriggerDependent(QelImmStr::Handle* hId, QelDependentOn<QelTrigger>* pDep) override {
    iv_triDependencies.remove(hId, pDep);
  }

  // Actions: slot 1 setup, slot 0 cleanup.
  const QelImmStr& getActionOwnerId() const override { return getId(); }

  // Configuration and saving.
  void getConfigObjectId(IString& strId) const override { strId = getId().getText(); }
  QelConfig::Object::Factory* getConfigObjectFactory() const override { return cv_pFactory; }
  // No description, no actions; correlations and resources stay.
  void setDefaultConfigState() override;
  void handlePersistentUpdate() override { QelPersistentInstance<Trigger>::handlePersistentUpdate(); }
  void setupPersistentDescriptor(PersistentDescriptor* pDescriptor) const;

  // A row: id, description, actions. A row, then a block per attached
  // resource with its usage. A row per attached resource with a block per
  // explicit link.
  void query(QelDataVector::OutMsg::Table* pTable) const;
  void queryUsage(QelDataVector::OutMsg::Table* pTable) const;
  void queryLinks(QelDataVector::OutMsg::Table* pTable) const;

  static inline QelConfig::Object::Factory* cv_pFactory = nullptr;

 private:
  friend class QelStaticSetup;  // lists the sets' size classes
  typedef QelGlobPoolPtrSet<QelResource*, QelPart::Structure, 128, 64, 128, 64> CollOfResources;

  TriggerDeps iv_triDependencies;
  CollOfResources iv_collOfResources;
};

class QelResource::Trigger::Factory : public QelConfig::Object::Factory {
 public:
  explicit Factory(QelImmStr::Dictionary* pDictionary)
      : QelConfig::Object::Factory("Trigger", pDictionary, &cv_pFactory) {}
  void deleteConfigObject(QelConfig::Object* pObject) override { delete static_cast<Trigger*>(pObject); }
  // Rebuilds a saved trigger and hands it to the structure.
  static Trigger* restoreObject(const PersistentDescriptor* pDescriptor);
  static constexpr void (*completeRestoreMethod)(Trigger*) = nullptr;
};

class QelResource::Trigger::Correlation
    : public QelConfigFor<QelPart::Structure>::Object,
      public QelPersistentInstance<QelResource::Trigger::Correlation>,
      public QelGlobClassPool<QelPart::Structure, QelResource::Trigger::Correlation, 64>::Element,
      public QelTrigger::Correlation {
 public:
  class Factory;
  typedef QelPersistentRecord::ResourceTriggerCorrelation PersistentDescriptor;

  // Owned by the update source; its variable is "correlation/" + id.
  Correlation(Trigger* pTrigger, QelImmStr::Handle* hId, StateModel model, uint32_t uRank);
  // A saved correlation of the trigger given (found from the record).
  Correlation(Trigger* pTrigger, const PersistentDescriptor* pDescriptor);

  using QelTrigger::Correlation::getId;
  void getConfigObjectId(IString& strId) const override;
  QelConfig::Object::Factory* getConfigObjectFactory() const override { return cv_pFactory; }
  void handlePersistentUpdate() override { QelPersistentInstance<Correlation>::handlePersistentUpdate(); }
  // Cleans up, queues a global evaluation, rank 0, no actions and no
  // history messages.
  void setDefaultConfigState() override;
  QelTrigger::Correlation::Factory* getCorrelationFactory() const override;
  int isEvaluationRequired(QelResource*) override { return 1; }
  const QelImmStr& getActionOwnerId() const override { return getId(); }
  void setupPersistentDescriptor(PersistentDescriptor* pDescriptor) const;

  static inline QelConfig::Object::Factory* cv_pFactory = nullptr;
};

class QelResource::Trigger::Correlation::Factory : public QelConfig::Object::Factory,
                                                    public QelTrigger::Correlation::Factory {
 public:
  explicit Factory(QelImmStr::Dictionary* pDictionary)
      : QelConfig::Object::Factory("Correlation", pDictionary, &cv_pFactory) {}
  void deleteConfigObject(QelConfig::Object* pObject) override { delete static_cast<Correlation*>(pObject); }
  void deleteCorrelation(QelTrigger::Correlation* pCorrelation) override {
    delete static_cast<Correlation*>(pCorrelation);
  }
  // Rebuilds a saved correlation on its trigger; one whose trigger is gone
  // is traced and dropped.
  static Correlation* restoreObject(const PersistentDescriptor* pDescriptor);
  static constexpr void (*completeRestoreMethod)(Correlation*) = nullptr;
};

class QelResource::TriggerLinks : public QelGlobClassPool<QelPart::Structure, QelResource::TriggerLinks, 512>::Element,
                                  public QelDependentOn<QelTrigger> {
 public:
  class ExplicitLink;
  typedef QelResource::Trigger Trigger;
  // Explicit links by source (identity).
  class ExplicitLinkCollKeyOps {
   public:
    typedef QelConfig::Source* Key;
    typedef ExplicitLink* Elem;
    static Key const& getKey(Elem const& e);
    static int compare(Key const& k, Elem const& e) { return qelCompareKeys(k, getKey(e)); }
  };
  typedef QelGlobPoolPtrKeySet<ExplicitLinkCollKeyOps, QelPart::Structure, 256, 64, 4, 4> CollOfExplicitLinks;

  // Usage 0; registered with the trigger, or awaiting its id.
  TriggerLinks(Trigger* pTrigger, QelResource* pResource, QelImmStr::Handle* hTriggerId);
  // Leaves the resource and the trigger (detaching the resource), deletes
  // the explicit links left.
  virtual ~TriggerLinks();
  TriggerLinks(const TriggerLinks&) = delete;
  TriggerLinks& operator=(const TriggerLinks&) = delete;

  // One link more: explicit for a source (one per source), else implicit.
  void addLink(QelConfig::Source* pSource);
  // One link less; 0 when there was none for the source. May delete this.
  int removeLink(QelConfig::Source* pSource);
  // An explicit link is being destroyed. May delete this.
  void removeLink(ExplicitLink* pLink);
  // A restored explicit link; one of the same source is replaced.
  void addOrReplaceExplicitLink(ExplicitLink* pLink);
  void cleanupExplicitLinks();

  void breakDependency(QelTrigger* pTrigger) override;
  void restoreDependency(QelTrigger* pTrigger) override;
  void variableChanged(QelVariable::ChangeDescriptor* pDescriptor);

  Trigger* getTrigger() const { return iv_pTrigger; }
  QelResource* getResource() const { return iv_pResource; }
  const QelImmStr& getTriggerId() const { return iv_strTriggerId; }
  QelImmStr::Handle* const& triggerIdKey() const { return iv_strTriggerId.getHandle(); }
  uint32_t getExplicitUsage() const { return iv_collOfExplicitLinks.numberOfElements(); }
  uint32_t getImplicitUsage() const { return iv_uImplicitUsage; }
  uint32_t getUsage() const { return getExplicitUsage() + iv_uImplicitUsage; }
  bool isBroken() const { return iv_pTrigger == nullptr; }
  ExplicitLink* locateExplicitLink(QelConfig::Source* pSource) const;
  // A block per explicit link with its source id.
  void queryExplicitLinks(QelDataVector::OutMsg::Table* pTable) const;

 private:
  // Deletes this when no link is left.
  void deleteIfUnused();

  Trigger* iv_pTrigger;
  QelResource* iv_pResource;
  QelImmStr iv_strTriggerId;
  uint32_t iv_uImplicitUsage = 0;
  CollOfExplicitLinks iv_collOfExplicitLinks;
};

class QelResource::TriggerLinks::ExplicitLink
    : public QelConfigFor<QelPart::Structure>::Object,
      public QelPersistentInstance<QelResource::TriggerLinks::ExplicitLink>,
      public QelGlobClassPool<QelPart::Structure, QelResource::TriggerLinks::ExplicitLink, 512>::Element {
 public:
  typedef QelPersistentRecord::TriggerExplicitLink PersistentDescriptor;
  class Factory : public QelConfig::Object::Factory {
   public:
    explicit Factory(QelImmStr::Dictionary* pDictionary)
        : QelConfig::Object::Factory("TriggerLink", pDictionary, &cv_pFactory) {}
    void deleteConfigObject(QelConfig::Object* pObject) override { delete static_cast<ExplicitLink*>(pObject); }
    // Rebuilds a saved link on its resource's trigger links; one whose
    // resource is gone is traced and its record dropped.
    static ExplicitLink* restoreObject(const PersistentDescriptor* pDescriptor);
    static constexpr void (*completeRestoreMethod)(ExplicitLink*) = nullptr;
  };
  static inline QelConfig::Object::Factory* cv_pFactory = nullptr;

  // Owned by the source.
  ExplicitLink(QelConfig::Source* pSource, TriggerLinks* pTriggerLinks);
  ExplicitLink(const PersistentDescriptor* pDescriptor, TriggerLinks* pTriggerLinks);
  // Leaves its trigger links (which may go with it).
  ~ExplicitLink() override;

  TriggerLinks* getTriggerLinks() const { return iv_pTriggerLinks; }
  QelConfig::Source* const& sourceKey() const { return iv_pSourceKey; }
  void getConfigObjectId(IString& strId) const override;
  QelConfig::Object::Factory* getConfigObjectFactory() const override { return cv_pFactory; }
  void handlePersistentUpdate() override {
    if (getConfigSource() != nullptr) QelPersistentInstance<ExplicitLink>::handlePersistentUpdate();
  }
  void setDefaultConfigState() override {}
  void setupPersistentDescriptor(PersistentDescriptor* pDescriptor) const;

 private:
  friend class QelResource::TriggerLinks;
  TriggerLinks* iv_pTriggerLinks;
  // The key it is filed under (its source when it was filed).
  QelConfig::Source* iv_pSourceKey;
};

inline QelResource::TriggerLinks::ExplicitLinkCollKeyOps::Key const&
QelResource::TriggerLinks::ExplicitLinkCollKeyOps::getKey(Elem const& e) {
  return e->sourceKey();
}

// A resource's trigger links, by trigger id (handle identity).
class QelResource::TriggerLinksCollKeyOps {
 public:
  typedef QelImmStr::Handle* Key;
  typedef TriggerLinks* Elem;
  static Key const& getKey(Elem const& e) { return e->triggerIdKey(); }
  static int compare(Key const& k, Elem const& e) { return qelCompareKeys(k, e->triggerIdKey()); }
};
class QelResource::CollOfTriggerLinks
    : public QelGlobClassPool<QelPart::Structure, QelResource::CollOfTriggerLinks, 512>::Element,
      public QelGlobPoolPtrKeySet<TriggerLinksCollKeyOps, QelPart::Structure, 256, 128, 8, 4> {};
