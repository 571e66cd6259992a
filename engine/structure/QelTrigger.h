// QelTrigger: the base of every trigger kind, its correlations with their
// operator trees, and the actions that the structure's owners run.
//
// A trigger is a named set of correlations keyed by id (handle identity). A
// correlation is a condition over resource variables; for every resource
// its trigger applies to it keeps the result in the resource's result
// variable. A change of a variable that some operator reads reaches the
// correlations registered under that variable and queues them for the
// resource; the structure drains the queued correlations by rank. Trigger
// kinds say which resources they apply to (resetVariables, evaluateGlobally)
// and how required triggers follow them (linkRequiredTrigger).
//
// QelTrigger::Correlation is QelCorrelation (the resource names it before
// this header). A correlation is suspended while a global operator names a
// missing resource; a required trigger that does not exist is awaited by id.
//
// QelTrigger::Action is a named, runnable unit (every global procedure of
// the structure is one). QelTrigger::Action::Owner refers to up to two
// actions by id, one per slot: slot 1 the setup, satisfied or expiry
// action, slot 0 the cleanup or unsatisfied action.
//
// A slot is empty while its id is null, bound while it has an action, and
// broken while it has an id but no action. Invariants: a bound slot's action
// holds the owner in its set of the same slot; every id of a broken slot has
// exactly one broken-dependency record (id, owner) in the structure, also
// when both slots name it. When the action goes, its owners' slots turn
// broken; when a procedure of the id is added, the structure restores them.
#pragma once

#include <stdint.h>

#include "base/IString.h"
#include "config/qelcfg.h"
#include "containers/QelImmStr.h"
#include "containers/QelKeySetCompare.h"
#include "containers/QelList.h"
#include "containers/QelObjectCollByIdKeyOps.h"
#include "dvect/qeldvect_outmsg.h"
#include "memory/QelClassPool.h"
#include "memory/QelPart.h"
#include "memory/QelPoolPtrKeySet.h"
#include "memory/QelPoolPtrSet.h"
#include "persistent/QelPersistentRecords.h"
#include "resource/QelDependencies.h"
#include "resource/QelVariable.h"

class QelStaticSetup;
class QelStructure;
class QelResource;
class QelCorrelation;

class QelTrigger : public QelVariable::Dependent {
 public:
  class Action;
  typedef QelCorrelation Correlation;
  typedef QelDependencies<QelPart::Structure, QelResource, QelVariable::Dependent> VarDeps;

  // An empty trigger of the id and description (one use of each taken).
  QelTrigger(QelImmStr::Handle* hId, QelImmStr::Handle* hDescription);
  QelTrigger(QelImmStr::Handle* hId, const char* szDescription);
  // Deletes what correlations are left; derived kinds call cleanup first.
  virtual ~QelTrigger();
  QelTrigger(const QelTrigger&) = delete;
  QelTrigger& operator=(const QelTrigger&) = delete;

  const QelImmStr& getId() const { return iv_strId; }
  const QelImmStr& getDescription() const { return iv_strDescription; }
  void setDescription(QelImmStr::Handle* hDescription) { iv_strDescription.setHandle(hDescription); }

  // The correlation of the id, or null; a text never interned finds none.
  Correlation* locateCorrelation(const char* szId) const;
  Correlation* locateCorrelation(QelImmStr::Handle* hId) const;
  // Puts the correlation in; one of the same id is deleted first. Without
  // fNoEvaluation the new one is queued for global evaluation.
  void addOrReplaceCorrelation(Correlation* pCorrelation, int fNoEvaluation);
  // Takes it out without deleting it (its destructor does).
  void removeCorrelation(Correlation* pCorrelation);
  uint32_t getNumberOfCorrelations() const { return iv_collOfCorrelations.numberOfElements(); }
  typedef int (*CorrelationFunc)(Correlation* pCorrelation, void* pData);
  // The callback for every correlation in key order; 0 when one stopped.
  int allCorrelationsDo(CorrelationFunc func, void* pData) const;

  // The correlations whose operators read a variable of the evaluated
  // resource, by variable name.
  void addDependency(QelImmStr::Handle* hVariable, Correlation* pCorrelation);
  void removeDependency(QelImmStr::Handle* hVariable, Correlation* pCorrelation);

  void breakDependency(QelResource*) override {}
  void restoreDependency(QelResource*) override {}
  // Hands the change to the correlations registered under its variable.
  void variableChanged(QelVariable::ChangeDescriptor* pDescriptor) override;

  // Queues every correlation for the resource.
  void addForEvaluation(QelResource* pResource);
  // Withdraws the resource from every correlation; 1 when any was pending.
  int removeFromEvaluation(QelResource* pResource, int fDeleted);
  // Deletes every correlation through its factory.
  void cleanup();

  // What the trigger kinds supply.
  virtual void resetVariables(Correlation* pCorrelation) = 0;
  // Evaluates on every resource the trigger applies to, then leaves the
  // structure's queue.
  virtual void evaluateGlobally(Correlation* pCorrelation) = 0;
  virtual void linkToResource(QelResource* pResource, QelConfig::Source* pSource) = 0;
  virtual void unlinkFromResource(QelResource* pResource, QelConfig::Source* pSource) = 0;
  virtual void linkRequiredTrigger(QelTrigger* pRequired, Correlation* pCorrelation) = 0;
  virtual void unlinkRequiredTrigger(QelTrigger* pRequired, Correlation* pCorrelation) = 0;
  // The trigger id, description and correlation id into the current row.
  virtual void queryCorrelationInfo(Correlation* pCorrelation, QelDataVector::OutMsg::Table* pTable);
  // Those that require this trigger, registered under their own id
  // (resource triggers keep them; the others are never required).
  virtual void addTriggerDependent(QelImmStr::Handle*, QelDependentOn<QelTrigger>*) {}
  virtual void removeTriggerDependent(QelImmStr::Handle*, QelDependentOn<QelTrigger>*) {}

  // A row per correlation (key order); with a resource its state there.
  void queryCorrelations(QelDataVector::OutMsg::Table* pTable, QelResource* pResource);

 private:
  friend class QelStaticSetup;  // lists the sets' size classes
  // Correlations by id (out of line: the class comes below).
  class CorrelationKeyOps {
   public:
    typedef QelImmStr::Handle* Key;
    typedef const QelCorrelation* Elem;
    static Key const& getKey(Elem const& e);
    static int compare(Key const& k, Elem const& e) { return qelCompareKeys(k, getKey(e)); }
  };
  typedef QelGlobPoolPtrKeySet<CorrelationKeyOps, QelPart::Structure, 32, 8, 16, 4> CollOfCorrelations;

  QelImmStr iv_strId;
  QelImmStr iv_strDescription;
  VarDeps iv_varDependencies;
  CollOfCorrelations iv_collOfCorrelations;
};

class QelTrigger::Action {
 public:
  class Owner;

  // An action of the id (one use taken), without owners.
  explicit Action(QelImmStr::Handle* hId);
  // Every bound owner slot turns broken.
  virtual ~Action();
  Action(const Action&) = delete;
  Action& operator=(const Action&) = delete;

  void setActionId(QelImmStr::Handle* hId) { iv_strId.setHandle(hId); }
  const QelImmStr& getActionId() const { return iv_strId; }

  // Adds the owner to the slot's set (made on first use) unless present.
  void registerOwner(int nSlot, Owner* pOwner);
  // 1 when the owner was in the slot's set; the set goes when emptied.
  int unregisterOwner(int nSlot, Owner* pOwner);
  // Tells every owner of the slot that the action goes (slot 0, then 1).
  void breakDependencies(int nSlot);
  void breakDependencies();
  // Whether the owner is registered on the slot.
  bool hasOwner(int nSlot, const Owner* pOwner) const;
  // A block per owner of the slot in the current row: the owner's id and
  // the slot + 1 as its type.
  void queryOwners(int nSlot, QelDataVector::OutMsg::Table* pTable) const;

  // Block columns of queryOwners.
  enum QueryColumn : uint32_t { ActionOwnerName = 0x12021, ActionOwnerType = 0x12030 };

 private:
  friend class QelStaticSetup;  // lists the sets' size classes
  typedef QelGlobPoolPtrSet<Owner*, QelPart::Structure, 64, 16, 8, 4> CollOfOwners;

  QelImmStr iv_strId;
  // Owners per slot; a slot without owners has no set.
  CollOfOwners* iv_pCollOfActionOwners[2] = {nullptr, nullptr};
};

class QelTrigger::Action::Owner : public QelDependentOn<QelTrigger::Action> {
 public:
  Owner() = default;
  // Unregisters from the bound actions and drops the broken records.
  virtual ~Owner();
  Owner(const Owner&) = delete;
  Owner& operator=(const Owner&) = delete;

  // The owner's id, as queries name it.
  virtual const QelImmStr& getActionOwnerId() const = 0;

  // Binds the slot (0 or 1) to the action (or none) of the id; the id the
  // slot holds already changes nothing. A missing action is awaited.
  void setAction(int nSlot, Action* pAction, QelImmStr::Handle* hId);
  void resetAction(int nSlot) { setAction(nSlot, nullptr, nullptr); }
  Action* getAction(int nSlot) const { return iv_pAction[nSlot]; }
  const QelImmStr& getActionId(int nSlot) const { return iv_strActionId[nSlot]; }
  int hasBrokenAction(int nSlot) const {
    return iv_pAction[nSlot] == nullptr && !iv_strActionId[nSlot].isNull() ? 1 : 0;
  }
  int hasBrokenActions() const { return hasBrokenAction(0) | hasBrokenAction(1); }

  // The slot's action goes: the slot turns broken and awaits its id.
  void breakDependency(int nSlot);
  void breakDependency(Action*) override {}
  // An action of an id some slot names exists: every such slot binds it.
  void restoreDependency(Action* pAction) override;

 private:
  Action* iv_pAction[2] = {nullptr, nullptr};
  QelImmStr iv_strActionId[2];
};

// A correlation of a trigger (QelTrigger::Correlation).
class QelCorrelation : public QelTrigger::Action::Owner,
                       public QelDependentOn<QelTrigger>,
                       public QelVariable::Dependent,
                       public QelListFor<QelStructure, QelCorrelation>::Element {
 public:
  class Factory;
  class Operator;
  class LocalOperator;
  class GlobalOperator;
  class CompoundOperator;
  typedef QelPersistentRecord::TriggerCorrelation PersistentDescriptor;
  enum StateModel : uint32_t { twoStateCorrelation = 0, threeStateCorrelation = 1, numericCorrelation = 2 };
  static constexpr uint32_t kNumOfRanks = 16;

  // The owning trigger never changes; the result variable is the prefix
  // followed by the id (the id itself without a prefix).
  QelCorrelation(QelTrigger* pTrigger, const char* szId, const char* szVarPrefix, StateModel model, uint32_t uRank);
  QelCorrelation(QelTrigger* pTrigger, QelImmStr::Handle* hId, const char* szVarPrefix, StateModel model,
                 uint32_t uRank);
  // A saved correlation with its operators and required triggers.
  QelCorrelation(QelTrigger* pTrigger, const PersistentDescriptor* pDescriptor);
  // Only through the factory: leaves the trigger and the queues.
  ~QelCorrelation() override;

  const QelImmStr& getId() const { return iv_strId; }
  QelTrigger* getTrigger() const { return iv_pTrigger; }
  QelImmStr::Handle* getVariable() const { return iv_hVariable; }
  StateModel getStateModel() const { return iv_stateModel; }
  void setStateModel(StateModel model) { iv_stateModel = model; }
  uint32_t getEvaluationRank() const { return iv_uEvaluationRank; }
  // A queued correlation moves to the list of the new rank.
  void setEvaluationRank(uint32_t uRank);
  CompoundOperator& getCompoundOperator() { return *iv_pCompoundOperator; }
  uint32_t getNumOfBrokenVarDependencies() const { return iv_uNumOfBrokenVarDependencies; }
  uint32_t getNumOfBrokenTriDependencies() const { return iv_uNumOfBrokenTriDependencies; }

  virtual Factory* getCorrelationFactory() const = 0;
  // Whether the correlation applies to the resource.
  virtual int isEvaluationRequired(QelResource* pResource) = 0;
  // Evaluates and stores the result on the resource, then withdraws it.
  virtual void evaluate(QelResource* pResource);
  // Removes the result variable from the resource.
  virtual void resetVariables(QelResource* pResource);
  virtual void resourceDeleted(QelResource*) {}
  virtual int isRelationshipCondition() { return 0; }

  // Named resources of global operators.
  void breakDependency(QelResource* pResource) override;
  void restoreDependency(QelResource* pResource) override;
  // A variable of a resource that a global operator names changed: the
  // change cannot be narrowed to one resource of the trigger.
  void variableChanged(QelVariable::ChangeDescriptor* pDescriptor) override;
  // A variable of the evaluated resource changed (from the trigger).
  void triggerVariableChanged(QelVariable::ChangeDescriptor* pDescriptor);
  // Required triggers.
  void breakDependency(QelTrigger* pTrigger) override;
  void restoreDependency(QelTrigger* pTrigger) override;
  using QelTrigger::Action::Owner::breakDependency;
  using QelTrigger::Action::Owner::restoreDependency;

  // Expression building; a null compound operator is the top-level one.
  CompoundOperator* addOperator(uint32_t uAttr, const char* szLsVarId, const char* szRsVarId, uint32_t uRsConst,
                                CompoundOperator* pCompoundOperator);
  void addLocalOperator(uint32_t uAttr, QelImmStr::Handle* hLsVar, QelImmStr::Handle* hRsVar, uint32_t uRsConst,
                        CompoundOperator* pCompoundOperator);
  void addGlobalOperator(uint32_t uAttr, QelImmStr::Handle* hLsVar, QelImmStr::Handle* hRsVar, uint32_t uRsConst,
                         QelResource* pLsResource, QelResource* pRsResource, QelImmStr::Handle* hLsResource,
                         QelImmStr::Handle* hRsResource, CompoundOperator* pCompoundOperator);
  CompoundOperator* addCompoundOperator(uint32_t uAttr, CompoundOperator* pOuterCompoundOperator);

  // Required triggers, present or awaited by id.
  void addRequiredTrigger(const char* szTriggerId);
  void addRequiredTrigger(QelImmStr::Handle* hTriggerId);
  void cleanupRequiredTriggers();
  void linkRequiredTriggers(QelResource* pResource);
  void unlinkRequiredTriggers(QelResource* pResource);
  uint32_t getNumberOfRequiredTriggers() const { return iv_collOfRequiredTriggers.numberOfElements(); }
  void queryRequiredTriggersStatus(QelDataVector::OutMsg::Table* pTable);

  // History messages: -1 unevaluated (not two-state), 0 unsatisfied, 1
  // satisfied; getHistoryMsg by stored value (null above 2).
  void setHistoryMsg(int nType, const char* szMessage);
  void setHistoryMsg(int nType, QelImmStr::Handle* hMessage);
  void resetHistoryMsg(int nType);
  QelImmStr::Handle* getHistoryMsg(uint32_t uValue) const {
    return uValue < 3 ? iv_strHistoryMsg[uValue].getHandle() : nullptr;
  }
  static int32_t getNumericEvaluationInitialValue(uint32_t uOperation);

  // Queueing.
  void addForEvaluation(QelResource* pResource);
  int removeFromEvaluation(QelResource* pResource, int fDeleted);
  // Drains the correlation (the structure calls it).
  void evaluate();
  int isEvaluationPending(QelResource* pResource) const;
  int addedForEvaluation(QelResource* pResource) const { return iv_collForEvaluation.contains(pResource) ? 1 : 0; }
  int addedForGlobalEvaluation() const { return iv_fAddedForGlobalEvaluation ? 1 : 0; }
  void setAddedForGlobalEvaluation(int f) { iv_fAddedForGlobalEvaluation = f != 0; }
  void resetEvaluation() { iv_collForEvaluation.removeAll(); }
  bool hasPendingResources() const { return !iv_collForEvaluation.isEmpty(); }
  void countBrokenDependencies(int nDelta) { iv_uNumOfBrokenVarDependencies += static_cast<uint32_t>(nDelta); }

  // The expression text, "( ... )".
  IString& buildExpression(IString& str);
  void setupPersistentDescriptor(PersistentDescriptor* pDescriptor) const;
  // Withdraws registrations, required triggers and broken records, resets
  // the results (unless suspended) and, with fDeleteOperators, deletes the
  // operators.
  void cleanup(int fDeleteOperators);

 protected:
  void setupVariable(const char* szVarPrefix);

 private:
  friend class QelStaticSetup;  // lists the sets' size classes
  typedef QelGlobPoolPtrSet<QelResource*, QelPart::Structure, 128, 64, 128, 64> CollOfResources;
  typedef QelGlobPoolPtrSet<QelTrigger*, QelPart::Structure, 64, 16, 8, 4> CollOfTriggers;
  typedef QelGlobPoolPtrSet<QelImmStr::Handle*, QelPart::Structure, 64, 16, 8, 4> CollOfTriggerIds;
  void init(QelImmStr::Handle* hId);
  void restoreOperators(const PersistentDescriptor* pDescriptor);

  QelImmStr iv_strId;
  QelTrigger* iv_pTrigger;
  QelImmStr::Handle* iv_hVariable = nullptr;  // one use held
  StateModel iv_stateModel;
  uint32_t iv_uEvaluationRank;
  CollOfResources iv_collForEvaluation;
  CompoundOperator* iv_pCompoundOperator = nullptr;  // the top level, owned
  QelImmStr iv_strHistoryMsg[3];
  CollOfTriggers iv_collOfRequiredTriggers;
  CollOfTriggerIds iv_collOfRequiredTriggerIds;  // one use of each held
  bool iv_fAddedForGlobalEvaluation = false;
  uint32_t iv_uNumOfBrokenTriDependencies = 0;
  uint32_t iv_uNumOfBrokenVarDependencies = 0;
};

class QelCorrelation::Factory {
 public:
  virtual void deleteCorrelation(QelCorrelation* pCorrelation) = 0;

 protected:
  ~Factory() = default;
};

// An operand of a compound operator: relation flags in bits 0 to 7 (AND 1,
// NOT 2), the operation in bits 8 to 31.
class QelCorrelation::Operator : public QelListFor<QelCorrelation::CompoundOperator, QelCorrelation::Operator>::Element {
 public:
  class Factory {
   public:
    virtual void deleteOperator(Operator* pOperator) = 0;

   protected:
    ~Factory() = default;
  };
  enum Relation : uint32_t { relOR = 0, relAND = 1, relNOT = 2 };
  enum Operation : uint32_t {
    opElement = 0,
    opLesser = 1,
    opLesserEquals = 2,
    opEquals = 3,
    opGreaterEquals = 4,
    opGreater = 5,
    opInvalidBoolean = 6,
    opPlus = 256,
    opNumeric = 256,
    opMinus = 257,
    opTimes = 258,
    opDivide = 259,
    opMax = 260,
    opMin = 261,
    opUnion = 262,
    opIntersect = 263,
    opSet = 264,
    opInvalidNumeric = 265
  };

  explicit Operator(uint32_t uAttr) : iv_uAttr(uAttr) {}
  virtual ~Operator() = default;
  Operator(const Operator&) = delete;
  Operator& operator=(const Operator&) = delete;

  uint32_t getAttr() const { return iv_uAttr; }
  uint32_t getOperation() const { return iv_uAttr >> 8; }
  void setOperation(uint32_t uOperation) { iv_uAttr = (iv_uAttr & 0xFFu) | (uOperation << 8); }
  bool hasAndRelation() const { return (iv_uAttr & relAND) != 0; }
  bool hasOrRelation() const { return (iv_uAttr & relAND) == 0; }
  bool hasNotRelation() const { return (iv_uAttr & relNOT) != 0; }
  static const char* getMnemonic(uint32_t uOperation);
  // The boolean result of the operation on two values (signed).
  static int compare(uint32_t uOperation, int32_t lhs, int32_t rhs);
  // A local operator's fold of both values into the accumulator.
  static void fold(uint32_t uOperation, int32_t& acc, int32_t lhs, int32_t rhs);
  // A compound's fold of its result into the accumulator.
  static void foldResult(uint32_t uOperation, int32_t& acc, int32_t r);

  virtual Factory* getFactory() const = 0;
  virtual int evaluate(QelResource* pResource, QelCorrelation* pCorrelation) = 0;
  virtual void evaluate(QelResource* pResource, QelCorrelation* pCorrelation, int& acc) = 0;
  // The numeric fold of the first operand of a compound. A division has no
  // dividend in the accumulator yet, so a DIVIDE operand gives its own
  // dividend instead of dividing the initial value; others fold as usual.
  virtual void evaluateFirst(QelResource* pResource, QelCorrelation* pCorrelation, int& acc) {
    evaluate(pResource, pCorrelation, acc);
  }
  virtual void setupDependencies(QelCorrelation*) {}
  virtual void cleanupDependencies(QelCorrelation*) {}
  virtual void breakDependency(QelCorrelation*, QelResource*) {}
  virtual void restoreDependency(QelCorrelation*, QelResource*) {}
  virtual void buildExpression(IString& str) = 0;
  virtual void setupPersistentDescriptor(PersistentDescriptor::OperatorSection::SetupCursor&) {}

 private:
  uint32_t iv_uAttr;
};

class QelCorrelation::LocalOperator : public QelCorrelation::Operator,
                                      public QelGlobClassPool<QelPart::Structure, QelCorrelation::LocalOperator, 64>::Element {
 public:
  // One use of each variable name taken.
  LocalOperator(uint32_t uAttr, QelImmStr::Handle* hLsVar, QelImmStr::Handle* hRsVar, uint32_t uRsConst);
  ~LocalOperator() override;
  // The kind's factory (getFactory).
  static Operator::Factory& cv_factory;
  Operator::Factory* getFactory() const override;
  int evaluate(QelResource* pResource, QelCorrelation* pCorrelation) override;
  void evaluate(QelResource* pResource, QelCorrelation* pCorrelation, int& acc) override;
  void evaluateFirst(QelResource* pResource, QelCorrelation* pCorrelation, int& acc) override;
  void setupDependencies(QelCorrelation* pCorrelation) override;
  void cleanupDependencies(QelCorrelation* pCorrelation) override;
  void buildExpression(IString& str) override;
  void setupPersistentDescriptor(PersistentDescriptor::OperatorSection::SetupCursor& c) override;
  using QelGlobClassPool<QelPart::Structure, LocalOperator, 64>::Element::operator new;
  using QelGlobClassPool<QelPart::Structure, LocalOperator, 64>::Element::operator delete;

 protected:
  int evaluate(QelResource* pLs, QelResource* pRs) const;
  void evaluate(QelResource* pLs, QelResource* pRs, int& acc) const;
  // As the first operand of a compound: a DIVIDE yields lhs / rhs (lhs
  // without a divisor); other operations fold into acc.
  void evaluateFirst(QelResource* pLs, QelResource* pRs, int& acc) const;
  // The right part of the text: variable, constant or NULL.
  void buildRight(IString& str) const;

  QelImmStr::Handle* iv_hLsVar;
  QelImmStr::Handle* iv_hRsVar;
  uint32_t iv_uRsConst;
};

// A side is own (the evaluated resource), attached (a resource) or broken
// (a name without a resource).
class QelCorrelation::GlobalOperator
    : public QelCorrelation::LocalOperator,
      public QelGlobClassPool<QelPart::Structure, QelCorrelation::GlobalOperator, 64>::Element {
 public:
  GlobalOperator(uint32_t uAttr, QelImmStr::Handle* hLsVar, QelImmStr::Handle* hRsVar, uint32_t uRsConst,
                 QelResource* pLsResource, QelResource* pRsResource, QelImmStr::Handle* hLsResource,
                 QelImmStr::Handle* hRsResource);
  // The kind's factory (getFactory).
  static Operator::Factory& cv_factory;
  Operator::Factory* getFactory() const override;
  int evaluate(QelResource* pResource, QelCorrelation* pCorrelation) override;
  void evaluate(QelResource* pResource, QelCorrelation* pCorrelation, int& acc) override;
  void evaluateFirst(QelResource* pResource, QelCorrelation* pCorrelation, int& acc) override;
  void setupDependencies(QelCorrelation* pCorrelation) override;
  void cleanupDependencies(QelCorrelation* pCorrelation) override;
  void breakDependency(QelCorrelation* pCorrelation, QelResource* pResource) override;
  void restoreDependency(QelCorrelation* pCorrelation, QelResource* pResource) override;
  void buildExpression(IString& str) override;
  void setupPersistentDescriptor(PersistentDescriptor::OperatorSection::SetupCursor& c) override;
  using QelGlobClassPool<QelPart::Structure, GlobalOperator, 64>::Element::operator new;
  using QelGlobClassPool<QelPart::Structure, GlobalOperator, 64>::Element::operator delete;

 private:
  void buildSide(IString& str, QelImmStr::Handle* hVar, QelResource* pResource, const QelImmStr& strName) const;

  QelResource* iv_pLsResource;
  QelResource* iv_pRsResource;
  QelImmStr iv_strLsResourceId;
  QelImmStr iv_strRsResourceId;
};

class QelCorrelation::CompoundOperator
    : public QelCorrelation::Operator,
      public QelGlobClassPool<QelPart::Structure, QelCorrelation::CompoundOperator, 64>::Element {
 public:
  CompoundOperator(uint32_t uAttr, CompoundOperator* pOuter) : Operator(uAttr), iv_pOuterCompoundOperator(pOuter) {}
  ~CompoundOperator() override { deleteOperators(); }
  // The kind's factory (getFactory).
  static Operator::Factory& cv_factory;
  Operator::Factory* getFactory() const override;
  void addOperator(Operator* pOperator) { iv_collOfOperators.addAsLast(pOperator); }
  CompoundOperator* getOuterCompoundOperator() const { return iv_pOuterCompoundOperator; }
  int32_t getInitialValue() const { return getNumericEvaluationInitialValue(getOperation()); }
  bool isEmpty() const { return iv_collOfOperators.isEmpty(); }
  // Removes and deletes every operand, first to last.
  void deleteOperators();
  int evaluate(QelResource* pResource, QelCorrelation* pCorrelation) override;
  void evaluate(QelResource* pResource, QelCorrelation* pCorrelation, int& acc) override;
  // A nested DIVIDE first in its compound gives its own result.
  void evaluateFirst(QelResource* pResource, QelCorrelation* pCorrelation, int& acc) override;
  void setupDependencies(QelCorrelation* pCorrelation) override;
  void cleanupDependencies(QelCorrelation* pCorrelation) override;
  void breakDependency(QelCorrelation* pCorrelation, QelResource* pResource) override;
  void restoreDependency(QelCorrelation* pCorrelation, QelResource* pResource) override;
  void buildExpression(IString& str) override;
  void setupPersistentDescriptor(PersistentDescriptor::OperatorSection::SetupCursor& c) override;

 private:
  typedef QelListFor<CompoundOperator, Operator> CollOfOperators;
  // The fold of the operands into r, the first through evaluateFirst.
  int32_t evaluateOperands(QelResource* pResource, QelCorrelation* pCorrelation);
  CollOfOperators iv_collOfOperators;
  CompoundOperator* iv_pOuterCompoundOperator;
};

inline QelTrigger::CorrelationKeyOps::Key const& QelTrigger::CorrelationKeyOps::getKey(Elem const& e) {
  return e->getId().getHandle();
}
