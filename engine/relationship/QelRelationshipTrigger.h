// Relationship triggers, relationship dependencies and relationship
// conditions.
//
// The structure holds two relationship triggers: the dependency trigger and
// the condition trigger. Their correlations apply to every resource that
// holds the relationship they name (in their direction); they are queued
// for a resource whenever it gains, changes or loses such a relationship,
// and keep their results in the resource variable named by their id.
//
// A relationship dependency ("%fd:" or "%bd:" + name) is a tree of levels:
// below the top level one level per relationship-name prefix that one of
// its conditions names; the level of a condition's full relationship name
// carries the condition. Evaluating the tree for a resource aggregates, at
// every level, the condition over the partners of the level's relationship
// with the results of the levels below, and writes each level's variable.
//
// A relationship condition ("%fc:" or "%bc:" + dependency name + "/" +
// path) is an ordinary correlation evaluated on the partners (its direction
// is the opposite of its dependency's); a change of its result re-queues the
// dependency levels of the resources on the other side.
//
// Invariants: a sub-level has its parent's direction, relation and model,
// no source and no saved form; a level carries a condition only of its own
// relationship name; a condition in the trigger is attached to its level.
// A top level owns its sub-levels, a level owns its condition.
//
// Layering: these are structure triggers; this header reaches up to
// structure/QelTrigger.h for them.
#pragma once

#include <stdint.h>

#include "config/qelcfg.h"
#include "containers/QelImmStr.h"
#include "containers/QelObjectCollByIdKeyOps.h"
#include "memory/QelClassPool.h"
#include "memory/QelPoolPtrKeySet.h"
#include "memory/QelPoolPtrSet.h"
#include "persistent/QelPersistentRecords.h"
#include "persistent/QelPersistentStore.h"
#include "relationship/QelRelationship.h"
#include "structure/QelTrigger.h"

class QelRelationshipTrigger : public QelTrigger {
 public:
  class Correlation;
  typedef QelRelationshipKinds::DIRECTION DIRECTION;

  // "internalRelationshipTrigger", "Internal relationship trigger".
  QelRelationshipTrigger();
  ~QelRelationshipTrigger() override;

  using QelTrigger::addForEvaluation;
  // Every correlation of the direction and relationship name queued for the
  // resource, its required triggers linked first with fLinkRequiredTriggers.
  void addForEvaluation(int nDir, QelImmStr::Handle* hRelId, QelResource* pResource, int fLinkRequiredTriggers);

  void resetVariables(QelTrigger::Correlation* pCorrelation) override;
  void evaluateGlobally(QelTrigger::Correlation* pCorrelation) override;
  void linkToResource(QelResource*, QelConfig::Source*) override {}
  void unlinkFromResource(QelResource*, QelConfig::Source*) override {}
  void linkRequiredTrigger(QelTrigger* pRequired, QelTrigger::Correlation* pCorrelation) override;
  void unlinkRequiredTrigger(QelTrigger* pRequired, QelTrigger::Correlation* pCorrelation) override;
};

// A correlation of a relationship trigger: a relationship name and a
// direction more.
class QelRelationshipTrigger::Correlation : public QelTrigger::Correlation {
 public:
  typedef QelPersistentRecord::RelationshipTriggerCorrelation PersistentDescriptor;
  typedef QelRelationshipKinds::DIRECTION DIRECTION;
  Correlation(QelTrigger* pTrigger, DIRECTION nDir, const char* szId, const char* szRelId, StateModel model,
              uint32_t uRank);
  Correlation(QelTrigger* pTrigger, const PersistentDescriptor* pDescriptor);

  const DIRECTION& getDirection() const { return iv_nDir; }
  const QelImmStr& getRelationshipId() const { return iv_strRelationshipId; }
  const QelImmStr& getActionOwnerId() const override { return getId(); }
  void setupPersistentDescriptor(PersistentDescriptor* pDescriptor) const;

 private:
  DIRECTION iv_nDir;
  QelImmStr iv_strRelationshipId;
};

class QelRelationshipDependency
    : public QelGlobClassPool<QelPart::Structure, QelRelationshipDependency, 64>::Element,
      public QelConfigFor<QelPart::Structure>::Object,
      public QelPersistentInstance<QelRelationshipDependency>,
      public QelRelationshipTrigger::Correlation {
 public:
  class Factory;
  class Aggrigator;
  typedef QelRelationshipDependencyTrigger Trigger;
  typedef QelPersistentRecord::RelationshipDependency PersistentDescriptor;
  enum BoolRelation : uint32_t { relAND = 0, relOR = 1 };

  // A level: with a parent a sub-level (no source, never saved).
  QelRelationshipDependency(uint32_t uRel, QelRelationshipDependency* pParent, DIRECTION nDir, const char* szId,
                            const char* szRelId, QelRelationshipCondition* pCondition, StateModel model,
                            uint32_t uRank);
  explicit QelRelationshipDependency(const PersistentDescriptor* pDescriptor);
  // Resets its variables, deletes its condition and sub-levels.
  ~QelRelationshipDependency() override;

  using QelRelationshipTrigger::Correlation::getId;
  void getConfigObjectId(IString& strId) const override { strId = getId().getText(); }
  QelConfig::Object::Factory* getConfigObjectFactory() const override { return cv_pFactory; }
  QelTrigger::Correlation::Factory* getCorrelationFactory() const override;
  void handlePersistentUpdate() override { QelPersistentInstance<QelRelationshipDependency>::handlePersistentUpdate(); }
  void setupPersistentDescriptor(PersistentDescriptor* pDescriptor) const;
  // Claims the level (and its sub-levels) for the update with the values.
  void setConfigState(uint32_t uRel, StateModel model, uint32_t uRank);
  void setDefaultConfigState() override;
  // The aggregator of the level's condition.
  void setup();
  void setCondition(QelRelationshipCondition* pCondition);
  QelRelationshipCondition* getCondition() const { return iv_pCondition; }
  QelRelationshipDependency* getParent() const { return iv_pParent; }
  void setRelation(uint32_t uRel) { iv_nRel = uRel; }
  const uint32_t& getRelation() const { return iv_nRel; }
  int hasAndRelation() const { return iv_nRel == relAND ? 1 : 0; }
  int hasOrRelation() const { return iv_nRel == relOR ? 1 : 0; }
  int isNumeric() const { return getStateModel() == numericCorrelation ? 1 : 0; }
  uint32_t getNumberOfSubDependencies() const { return iv_collOfDependencies.numberOfElements(); }
  QelRelationshipDependency* locateSubDependency(QelImmStr::Handle* hId) const;

  int isEvaluationRequired(QelResource* pResource) override;
  int isSubEvaluationRequired(QelResource* pResource, const QelRelationshipDependency* pLeftOut) const;
  int isAggrigationRequired(QelResource* pResource) const;
  // Evaluates the whole tree of the resource.
  void evaluate(QelResource* pResource) override;
  int evaluateSubDeps(QelResource* pResource);
  // Folds the argument into the accumulator by the level's operation
  // (signed, wrapping in 32 bits).
  void numericAggregate(int& acc, uint32_t uArgument) const;
  void setLevelAggrigationState(QelResource* pResource, int fState);
  int getLevelAggrigationState(QelResource* pResource) const;
  void resetVariables(QelResource* pResource) override;
  void resourceDeleted(QelResource* pResource) override;
  void cleanupSubDeps();
  void moveSubDeps(QelRelationshipDependency* pNewParent);
  // Deletes the levels from this one up that carry neither a condition nor
  // sub-levels; the level it stops at is queued globally.
  static void collectGarbage(QelRelationshipDependency* pDependency);

  static inline QelConfig::Object::Factory* cv_pFactory = nullptr;

 private:
  friend class QelRelationshipDependencyTrigger;
  friend class QelStaticSetup;  // lists the sets' size classes
  typedef QelGlobPoolPtrSet<QelResource*, QelPart::Structure, 64, 8, 64, 8> CollOfResources;
  class DependencyKeyOps {
   public:
    typedef QelImmStr::Handle* Key;
    typedef const QelRelationshipDependency* Elem;
    static Key const& getKey(Elem const& e);
    static int compare(Key const& k, Elem const& e) { return qelCompareKeys(k, getKey(e)); }
  };
  typedef QelGlobPoolPtrKeySet<DependencyKeyOps, QelPart::Structure, 16, 8, 8, 4> CollOfDependencies;
  int combine(int acc, int v) const;

  uint32_t iv_nRel;
  QelRelationshipDependency* iv_pParent;
  QelRelationshipCondition* iv_pCondition;
  CollOfResources iv_collOfResources;
  CollOfDependencies iv_collOfDependencies;
};

inline QelRelationshipDependency::DependencyKeyOps::Key const& QelRelationshipDependency::DependencyKeyOps::getKey(
    Elem const& e) {
  return e->getId().getHandle();
}

class QelRelationshipDependency::Factory : public QelConfig::Object::Factory,
                                           public QelTrigger::Correlation::Factory {
 public:
  explicit Factory(QelImmStr::Dictionary* pDictionary)
      : QelConfig::Object::Factory("RelationshipDependency", pDictionary, &cv_pFactory) {}
  void deleteConfigObject(QelConfig::Object* pObject) override {
    if (pObject != nullptr) delete static_cast<QelRelationshipDependency*>(pObject);
  }
  void deleteCorrelation(QelTrigger::Correlation* pCorrelation) override {
    if (pCorrelation != nullptr) delete static_cast<QelRelationshipDependency*>(pCorrelation);
  }
  static QelRelationshipDependency* restoreObject(const PersistentDescriptor* pDescriptor);
  static constexpr void (*completeRestoreMethod)(QelRelationshipDependency*) = nullptr;
};

// The operator through which a level aggregates its condition.
class QelRelationshipDependency::Aggrigator
    : public QelTrigger::Correlation::Operator,
      public QelGlobClassPool<QelPart::Structure, QelRelationshipDependency::Aggrigator, 64>::Element {
 public:
  Aggrigator() : Operator(0) {}
  // The kind's factory (getFactory).
  static Operator::Factory& cv_factory;
  Operator::Factory* getFactory() const override;
  int evaluate(QelResource* pResource, QelTrigger::Correlation* pCorrelation) override;
  void evaluate(QelResource* pResource, QelTrigger::Correlation* pCorrelation, int& acc) override;
  void buildExpression(IString& str) override { str += "<AGGRIGATION> "; }
};

class QelRelationshipDependencyTrigger : public QelRelationshipTrigger {
 public:
  // The top level of the name and direction, or null.
  QelRelationshipDependency* locateDependency(const char* szName, int nDir) const;
  // A top level with the values (an existing one takes them).
  QelRelationshipDependency* createDependency(const char* szName, int nDir, uint32_t uRel,
                                              QelTrigger::Correlation::StateModel model, uint32_t uRank);
  // The level of the path that carries the condition (made as needed), or
  // null for a path with an empty part.
  QelRelationshipDependency* createDependency(const char* szName, const char* szPath, int nDir,
                                              QelRelationshipCondition* pCondition);
  // A restored top level takes over the levels of one of its id.
  void addOrReplaceDependency(QelRelationshipDependency* pDependency);
  // The resource lost its relationship of the name: the levels that no
  // longer apply lose their variables, the nearest that does is queued.
  void resetDepVariables(int nDir, QelImmStr::Handle* hRelId, QelResource* pResource);
};

class QelRelationshipCondition : public QelGlobClassPool<QelPart::Structure, QelRelationshipCondition, 64>::Element,
                                 public QelConfigFor<QelPart::Structure>::Object,
                                 public QelPersistentInstance<QelRelationshipCondition>,
                                 public QelRelationshipTrigger::Correlation {
 public:
  class Factory;
  typedef QelRelationshipConditionTrigger Trigger;
  typedef QelPersistentRecord::RelationshipCondition PersistentDescriptor;

  // The direction is already the opposite of the dependency's.
  QelRelationshipCondition(DIRECTION nDir, const char* szDependencyName, const char* szId, const char* szPath,
                           StateModel model, uint32_t uRank);
  explicit QelRelationshipCondition(const PersistentDescriptor* pDescriptor);
  // Leaves its level (garbage-collecting it).
  ~QelRelationshipCondition() override;

  using QelRelationshipTrigger::Correlation::getId;
  void getConfigObjectId(IString& strId) const override { strId = getId().getText(); }
  QelConfig::Object::Factory* getConfigObjectFactory() const override { return cv_pFactory; }
  QelTrigger::Correlation::Factory* getCorrelationFactory() const override;
  void handlePersistentUpdate() override { QelPersistentInstance<QelRelationshipCondition>::handlePersistentUpdate(); }
  void setupPersistentDescriptor(PersistentDescriptor* pDescriptor) const;
  void setDefaultConfigState() override;
  // 1 when the resource has the relationship of the exact name.
  int isEvaluationRequired(QelResource* pResource) override;
  int isRelationshipCondition() override { return 1; }
  const QelImmStr& getConditionId() const { return iv_strConditionId; }
  QelRelationshipDependency* const& getDependency() const { return iv_pDependency; }
  void setDependency(QelRelationshipDependency* pDependency) { iv_pDependency = pDependency; }

  static inline QelConfig::Object::Factory* cv_pFactory = nullptr;

 private:
  QelImmStr iv_strConditionId;
  QelRelationshipDependency* iv_pDependency = nullptr;
};

class QelRelationshipCondition::Factory : public QelConfig::Object::Factory,
                                          public QelTrigger::Correlation::Factory {
 public:
  explicit Factory(QelImmStr::Dictionary* pDictionary)
      : QelConfig::Object::Factory("RelationshipCondition", pDictionary, &cv_pFactory) {}
  void deleteConfigObject(QelConfig::Object* pObject) override {
    if (pObject != nullptr) delete static_cast<QelRelationshipCondition*>(pObject);
  }
  void deleteCorrelation(QelTrigger::Correlation* pCorrelation) override {
    if (pCorrelation != nullptr) delete static_cast<QelRelationshipCondition*>(pCorrelation);
  }
  static QelRelationshipCondition* restoreObject(const PersistentDescriptor* pDescriptor);
  static constexpr void (*completeRestoreMethod)(QelRelationshipCondition*) = nullptr;
};

class QelRelationshipConditionTrigger : public QelRelationshipTrigger {
 public:
  QelRelationshipCondition* locateCondition(const char* szDependencyName, const char* szPath, int nDir) const;
  // The condition of the id claimed by the update source (model and rank
  // replaced), or a new one attached to its level; null when it cannot be
  // attached.
  QelRelationshipCondition* createCondition(const char* szDependencyName, const char* szPath, int nDir,
                                            QelTrigger::Correlation::StateModel model, uint32_t uRank);
  QelRelationshipCondition* addOrReplaceCondition(QelRelationshipCondition* pCondition);
  // The resource lost its last link of the relationship.
  void resetConVariables(int nDir, QelImmStr::Handle* hRelId, QelResource* pResource);
  // The relationship name, direction (1 backward) and dependency name.
  void queryCorrelationInfo(QelTrigger::Correlation* pCorrelation, QelDataVector::OutMsg::Table* pTable) override;
};
