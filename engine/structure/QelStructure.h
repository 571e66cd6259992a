// QelStructure: the resource structure, the one owner of the engine's model.
//
// So far: the engine vocabulary (acquired at construction, released at
// destruction), the resource name space, the registry of dependents waiting
// for a resource by name, the work-item history, the variable history maps,
// the request sources, the vote-evaluation queue and the request-status
// list, the time services (the time references by name and the pending
// timeouts in the order of expiry), the vote propagations by request id
// and order id, the agent roles by id, and the mark of a running global
// procedure, which decides how data-vector texts are read. The structure is
// its own partition (its first base), so every member is gone before the
// partition's pools and dictionary. QelStructure::current names the one
// structure of the process while it exists; time references reach the
// structure only through it.
//
// Layering: the structure answers for the running work item's context;
// this header reaches up to pcode/qelpcode_context.h for it.
//
// Neither collection owns its elements' memory, except that destroying the
// structure deletes the time references it still holds (they live in its
// partition). Timeouts belong to their owners, who add and remove them.
#ifndef ENGINE_QELSTRUCTURE_H
#define ENGINE_QELSTRUCTURE_H

#include <stdint.h>

#include "base/IBoolean.h"
#include "containers/QelImmStr.h"
#include "containers/QelKeySetCompare.h"
#include "memory/QelPart.h"
#include "memory/QelPoolPtrKeySet.h"
#include "resource/QelResource.h"
#include "structure/QelTimeRef.h"
#include "structure/QelTimeout.h"
#include "pcode/qelpcode_context.h"

// A trigger of the structure (defined with the triggers).
class QelTrigger;
// Agent proxies and the kinds of the structure's harvesting lists of them
// (agent/QelAgentProxy.h).
class QelAgentProxy;
struct QelOrdersHarvestingList;
struct QelEventsHarvestingList;
struct QelMessagesHarvestingList;

class QelStructure : public QelPart::Structure {
 public:
  class Procedure;

  // Time references ordered by name (handle identity).
  class TimeRefCollKeyOps {
   public:
    typedef QelImmStr Key;
    typedef QelTime::Ref* Elem;
    static Key const& getKey(Elem const& e) { return e->getId(); }
    static int compare(Key const& k, Elem const& e) {
      return qelCompareKeys(k.getHandle(), e->getId().getHandle());
    }
  };
  // Pending timeouts, latest expiry first (QelTimeout::operator- reversed),
  // so the earliest is the last element.
  class TimeoutCollKeyOps {
   public:
    typedef QelTimeout Key;
    typedef QelTimeout* Elem;
    static Key const& getKey(Elem const& e) { return *e; }
    static int compare(Key const& k, Elem const& e) { return *e - k; }
  };

  // Marks a global procedure as running for the object's lifetime; runs nest.
  // While one runs, the text operands of table descriptors stand for texts
  // interned in the structure's dictionary; otherwise they are plain texts of
  // the work item's own dictionary.
  class GlobalProcedureRun {
   public:
    GlobalProcedureRun() { ++cv_uGlobalProcedureDepth; }
    ~GlobalProcedureRun() { --cv_uGlobalProcedureDepth; }
    GlobalProcedureRun(const GlobalProcedureRun&) = delete;
    GlobalProcedureRun& operator=(const GlobalProcedureRun&) = delete;
  };

  // Nonzero while the structure runs a global procedure.
  static int isRunningGlobalProcedure() { return cv_uGlobalProcedureDepth != 0; }

  // The live structure, or null.
  static QelStructure* current;

  // Deletes the live structure if there is one and creates a new one.
  static void createInstance();
  // Deletes the live structure if there is one.
  static void destroyInstance();

  QelStructure(const QelStructure&) = delete;
  QelStructure& operator=(const QelStructure&) = delete;

  typedef QelAgent::Request Request;
  typedef QelAgent::Request::Vote Vote;
  typedef QelAgent::Request::Vote::Evaluation Evaluation;
  typedef QelDependencies<QelPart::Structure, QelResource, QelDependentOn<QelResource> > ResourceDeps;
  typedef QelDependencies<QelPart::Structure, QelTrigger, QelDependentOn<QelTrigger> > TriggerDeps;
  typedef QelDependencies<QelPart::Structure, QelAgent::Role, QelDependentOn<QelAgent::Role> > RoleDeps;

  // Resources.
  //
  // The resource of the name, or null.
  QelResource* locateResource(QelImmStr::Handle* hId) const;
  QelResource* locateResource(const char* szId) const;
  // Enters the resource under the name and re-links the dependents waiting
  // for it; the resource when entered, else null after deleting it through
  // its factory. The caller then calls its setup.
  QelResource* addResource(QelResource* pResource, const char* szName);
  // A restored resource: one of its name is deleted first; then setup.
  void addOrReplaceResource(QelResource* pResource);
  // Takes the resource out of the name space; nonzero when it was there.
  int removeResourceFromHNS(const char* szName);
  // 0 when the new name is taken or the old one not found; 1 when renamed.
  // A failed add puts the resource back under its old name.
  int renameResource(QelResource* pResource, const char* szNewName);
  int renameResource(QelResource* pResource, QelImmStr::Handle* hNewName);
  // Adds every resource to the set (of the work-item partition).
  void selectAllResources(QelResHNS::ObjectSet& set) const { iv_hnsResources.addAllObjects(set); }
  typedef int (*AllResourcesFunc)(QelResource* pResource, void* pData);
  int allResourcesDo(AllResourcesFunc func, void* pData) const;
  uint32_t getNumberOfResources() const { return iv_hnsResources.getNumberOfObjects(); }

  // Dependents waiting for a missing resource, by name.
  void addBrokenDependency(QelImmStr::Handle* hId, QelDependentOn<QelResource>* pDep) {
    iv_brokenResourceDeps.add(hId, pDep);
  }
  int removeBrokenDependency(QelImmStr::Handle* hId, QelDependentOn<QelResource>* pDep) {
    return iv_brokenResourceDeps.remove(hId, pDep);
  }
  void removeBrokenDependencies(QelDependentOn<QelResource>* pDep) { iv_brokenResourceDeps.remove(pDep); }
  ResourceDeps& getBrokenResourceDependencies() { return iv_brokenResourceDeps; }
  // The same for missing triggers and roles; the structure restores them
  // when it creates or replaces a trigger or role of the name.
  void addBrokenDependency(QelImmStr::Handle* hId, QelDependentOn<QelTrigger>* pDep) {
    iv_brokenTriggerDeps.add(hId, pDep);
  }
  int removeBrokenDependency(QelImmStr::Handle* hId, QelDependentOn<QelTrigger>* pDep) {
    return iv_brokenTriggerDeps.remove(hId, pDep);
  }
  void removeBrokenDependencies(QelDependentOn<QelTrigger>* pDep) { iv_brokenTriggerDeps.remove(pDep); }
  TriggerDeps& getBrokenTriggerDependencies() { return iv_brokenTriggerDeps; }
  void addBrokenDependency(QelImmStr::Handle* hId, QelDependentOn<QelAgent::Role>* pDep) {
    iv_brokenRoleDeps.add(hId, pDep);
  }
  int removeBrokenDependency(QelImmStr::Handle* hId, QelDependentOn<QelAgent::Role>* pDep) {
    return iv_brokenRoleDeps.remove(hId, pDep);
  }
  void removeBrokenDependencies(QelDependentOn<QelAgent::Role>* pDep) { iv_brokenRoleDeps.remove(pDep); }
  RoleDeps& getBrokenRoleDependencies() { return iv_brokenRoleDeps; }

  // Histories of the running work item.
  //
  // Adds a record of the resource and traces it (category and level).
  void recordHistory(QelImmStr::Handle* hResourceId, QelImmStr::Handle* hMessage, uint32_t uCategory,
                     uint32_t uDetailLevel, uint32_t uTemplate);
  // Interns the text; category 1, level 2, template 0.
  void recordHistory(QelImmStr::Handle* hResourceId, const char* szText);
  // The resource's records of the work item, or null.
  QelResource::History* locateResourceHistory(QelImmStr::Handle* hResourceId) const;
  int forEachResourceHistoryMsg(QelImmStr::Handle* hResourceId, QelResource::ForEachHistoryMsgFunc func,
                                void* pContext) const;
  // Forgets the work item's records.
  void cleanupHistory();

  // Variable history maps.
  QelVariable::HistoryMap* locateVariableHistoryMap(QelImmStr::Handle* hId) const;
  // An existing map is taken into the running update (and emptied);
  // otherwise a new one is added.
  QelVariable::HistoryMap* createVariableHistoryMap(QelImmStr::Handle* hId);
  void addOrReplaceVariableHistoryMap(QelVariable::HistoryMap* pMap);
  void removeVariableHistoryMap(QelVariable::HistoryMap* pMap);
  void queryVariableHistoryMaps(QelDataVector::OutMsg::Table* pTable) const;

  // Request sources.
  Request::Source* locateOrAddRequestSource(QelImmStr::Handle* hId, int fLocateOnly);
  Request::Source* locateOrAddRequestSource(const char* szId, int fLocateOnly);
  void removeRequestSource(Request::Source* pSource);
  // The sources' queries over every source, in id order.
  void queryRequests(QelDataVector::OutMsg::Table* pTable) const;
  void queryQualifiedRequests(QelDataVector::OutMsg::Table* pTable) const;
  void queryRequestPropagation(QelDataVector::OutMsg::Table* pTable) const;
  void queryQualifiedRequestPropagation(QelDataVector::OutMsg::Table* pTable) const;

  // Vote evaluation: one evaluation per key, evaluated in key order.
  void addForEvaluation(const Vote* pVote, QelResource* pResource);
  void addForEvaluation(const Evaluation* pEvaluation, QelResource* pResource);
  void addForEvaluation(const Request::WinningVoteDescriptor* pDescriptor, QelResource* pResource);
  void removeFromEvaluation(Evaluation* pEvaluation);
  // Takes the resource out of every pending vote evaluation and the binding
  // list.
  void removeFromEvaluation(QelResource* pResource, int fBindLoop);
  void evaluateVotes();
  bool areVotesPending() const { return !iv_collOfEvaluations.isEmpty(); }

  // Vote propagation.
  //
  // The propagation of the request id and source order id, or null; with
  // locateOrAdd, added when missing.
  Request::Propagation* locatePropagation(QelImmStr::Handle* hRequestId, uint32_t uSourceOrderId) const;
  Request::Propagation* locateOrAddPropagation(QelImmStr::Handle* hRequestId, uint32_t uSourceOrderId);
  // The rule of the relationship, direction and flag in the propagation of
  // the request id and order id (made when missing).
  Request::Propagation::Descriptor* createPropagation(QelImmStr::Handle* hRequestId, uint32_t uSourceOrderId,
                                                      QelImmStr::Handle* hRelId, int nDir, int fIncludingSubRels,
                                                      uint32_t uTargetOrderId);
  // Removes that rule; 1, or 0 when there is none.
  int destroyPropagation(QelImmStr::Handle* hRequestId, uint32_t uSourceOrderId, QelImmStr::Handle* hRelId,
                         int nDir, int fIncludingSubRels);
  // Takes the propagation out and deletes it.
  void destroyPropagation(Request::Propagation* pPropagation);
  // A row per propagation in key order (request id, source order id) with
  // its rules' blocks.
  void queryRequestPropagationDescriptors(QelDataVector::OutMsg::Table* pTable) const;
  uint32_t getNumOfPropagations() const { return iv_collOfPropagations.numberOfElements(); }
  // The vote through the rules of its request id and order id to the
  // resource's partners; nothing without rules.
  void propagateVote(Vote* pVote, QelResource* pResource, int fWithdraw);
  // The vote across one relationship to the partner, by the same rules.
  void propagateWinningVote(QelResource* pPartner, Vote* pVote, QelRelationship* pRel, int fWithdraw);

  // Agent roles.
  //
  // The role of the id, or null.
  QelAgent::Role* locateRole(QelImmStr::Handle* hId) const;
  // The role of the id claimed by the update source with the new settings
  // (its orders, links and required triggers stay); else a new role, for
  // which the dependents waiting for its id are restored.
  QelAgent::Role* createRole(QelImmStr::Handle* hId, int fShared, uint32_t uDisconnectOrderId);
  // A restored role: one of its id is deleted through its factory first.
  void addOrReplaceRole(QelAgent::Role* pRole);
  // Forgets the role when it is the one held under its id.
  void removeRole(QelAgent::Role* pRole);
  uint32_t getNumOfRoles() const { return iv_collOfRoles.numberOfElements(); }
  // A row per role (id; 0x6030 = 1 when not shared; disconnect order id)
  // with a block per order; the roles' detail rows; a row per agent of each
  // role with its linked resources.
  void queryRolesAndOrders(QelDataVector::OutMsg::Table* pTable) const;
  void queryRolesAndOrderDetails(QelDataVector::OutMsg::Table* pTable) const;
  void queryRolesAndResources(QelDataVector::OutMsg::Table* pTable) const;
  // While set, resources that go delete their agent links instead of
  // leaving disconnect orders.
  int isAgentDisconnectOrdersSuppressed() const { return iv_fSuppressAgentDisconnectOrders ? 1 : 0; }
  void setAgentDisconnectOrdersSuppressed(int fSuppressed) { iv_fSuppressAgentDisconnectOrders = fSuppressed != 0; }

  // Agent proxies with work for the harvest: pending orders, an events
  // table, a messages table. A proxy is on each list at most once.
  void addForOrdersHarvesting(QelAgentProxy* pProxy);
  void removeFromOrdersHarvesting(QelAgentProxy* pProxy);
  void addForEventsHarvesting(QelAgentProxy* pProxy);
  void removeFromEventsHarvesting(QelAgentProxy* pProxy);
  void addForMessageHarvesting(QelAgentProxy* pProxy);
  void removeFromMessageHarvesting(QelAgentProxy* pProxy);
  bool isOnOrdersHarvesting(const QelAgentProxy* pProxy) const;
  bool isOnEventsHarvesting(const QelAgentProxy* pProxy) const;
  bool isOnMessageHarvesting(const QelAgentProxy* pProxy) const;
  // The harvest of the evaluation cycle for agent proxies: the orders, then
  // the events, then the messages of every proxy listed (each takes itself
  // off its list first).
  void harvestAgentProxies();

  // The interpreter context of the running work item, or null.
  QelPCode::Interpreter::Context* getCurrentContext() const { return iv_pCurrentContext; }
  void setCurrentContext(QelPCode::Interpreter::Context* pContext) { iv_pCurrentContext = pContext; }

  // The cluster's name (null until set), interned in the structure's
  // dictionary.
  void setClusterName(const char* szName);
  void setClusterName(QelImmStr::Handle* hName) { iv_strClusterName.setHandle(hName); }
  const QelImmStr& getClusterName() const { return iv_strClusterName; }

  // Request status.
  void addForRequestStatusEvaluation(QelResource::Request* pRequest);
  void removeFromRequestStatusEvaluation(QelResource::Request* pRequest);
  void evaluateRequests();

  // Binding.
  void addForBinding(QelResource* pResource) { iv_collOfBindings.addAsLast(pResource); }
  void resetBindLoopProtection() { ++iv_uBindLoopResets; }
  uint32_t getBindLoopResets() const { return iv_uBindLoopResets; }

  // Time references.
  //
  // The reference of the name, or null.
  QelTime::Ref* locateTimeRef(QelImmStr::Handle* hId) const;
  // Takes the reference out of the collection when it is the one held under
  // its name (a namesake never added leaves the held one); nothing else.
  void removeTimeRef(QelTime::Ref* pRef);
  // Adds the reference; one of the same name is deleted first, after the
  // timeouts bound to the name were re-based from its offset to the new one.
  void addOrReplaceTimeRef(QelTime::Ref* pRef);

  // Timeouts.
  //
  // Adds a pending timeout (not already pending).
  void addTimeout(QelTimeout* pTimeout);
  // Takes a pending timeout out; false when it was not pending.
  bool removeTimeout(QelTimeout* pTimeout);
  // The pending timeout that expires first, or null.
  QelTimeout* getEarliestTimeout() const;
  // Moves every pending timeout bound to the name from the old offset's
  // local time to the new one's, keeps them in order, and marks the
  // timeouts for the next evaluation cycle.
  void adjustTimeouts(QelImmStr::Handle* hId, uint32_t uOldOffset, uint32_t uNewOffset);
  // Whether the timeouts are to be looked at in the next evaluation cycle.
  IBoolean areTimeoutsMarkedForEvaluation() const { return iv_fEvaluateTimeouts; }

 private:
  friend class QelStaticSetup;  // lists the collections' size classes

  QelStructure();
  ~QelStructure() override;

  typedef QelResHNS::RootDir ResourceHNS;
  class HistoryKeyOps {
   public:
    typedef QelImmStr::Handle* Key;
    typedef QelResource::History* Elem;
    static Key const& getKey(Elem const& e) { return e->getId().getHandle(); }
    static int compare(Key const& k, Elem const& e) { return qelCompareKeys(k, e->getId().getHandle()); }
  };
  class HistoryMapKeyOps {
   public:
    typedef QelImmStr::Handle* Key;
    typedef QelVariable::HistoryMap* Elem;
    static Key const& getKey(Elem const& e) { return e->getId().getHandle(); }
    static int compare(Key const& k, Elem const& e) { return qelCompareKeys(k, e->getId().getHandle()); }
  };
  class SourceKeyOps {
   public:
    typedef QelImmStr::Handle* Key;
    typedef Request::Source* Elem;
    static Key const& getKey(Elem const& e) { return e->getId().getHandle(); }
    static int compare(Key const& k, Elem const& e) { return qelCompareKeys(k, e->getId().getHandle()); }
  };
  typedef QelGlobPoolPtrKeySet<HistoryKeyOps, QelPart::Structure, 16, 4, 64, 8> CollOfHistories;
  typedef QelGlobPoolPtrKeySet<HistoryMapKeyOps, QelPart::Structure, 8, 4, 64, 8> CollOfHistoryMaps;
  typedef QelGlobPoolPtrKeySet<SourceKeyOps, QelPart::Structure, 8, 4, 8, 4> CollOfRequestSources;
  typedef QelGlobPoolPtrKeySet<Evaluation::KeyOps, QelPart::Structure, 8, 4, 8, 4> CollOfEvaluations;
  class RequestPropagationCollKeyOps {
   public:
    typedef Request::Propagation::Key Key;
    typedef Request::Propagation* Elem;
    static Key const& getKey(Elem const& e) { return e->key(); }
    static int compare(Key const& k, Elem const& e) { return Request::Propagation::compareKeys(k, e->key()); }
  };
  typedef QelGlobPoolPtrKeySet<RequestPropagationCollKeyOps, QelPart::Structure, 8, 4, 64, 8> CollOfPropagations;
  class RoleCollKeyOps {
   public:
    typedef QelImmStr::Handle* Key;
    typedef QelAgent::Role* Elem;
    static Key const& getKey(Elem const& e) { return e->getId().getHandle(); }
    static int compare(Key const& k, Elem const& e) { return qelCompareKeys(k, e->getId().getHandle()); }
  };
  typedef QelGlobPoolPtrKeySet<RoleCollKeyOps, QelPart::Structure, 64, 16, 8, 4> CollOfRoles;
  typedef QelListFor<QelStructure, QelResource::Request> CollOfStatusRequests;
  typedef QelListFor<QelStructure, QelResource> CollOfBindings;

  // The configuration factories of the structure's objects, by nature name
  // (so far "VariableHistoryMap", "RelationshipForwardLink",
  // "PropagationDescriptor", "Role", "Order" and "XAgent").
  void createConfigFactories();
  void cleanupConfigFactories();
  void addForEvaluation(const Evaluation::Key& key, QelResource* pResource, const Vote* pVote,
                        const Evaluation* pEvaluation, const Request::WinningVoteDescriptor* pDescriptor);

  // Nodes of both collections come from this partition.
  typedef QelGlobPoolPtrKeySet<TimeRefCollKeyOps, QelPart::Structure, 64, 16, 64, 8> CollOfTimeRefs;
  typedef QelGlobPoolPtrKeySet<TimeoutCollKeyOps, QelPart::Structure, 64, 16, 64, 8> CollOfTimeouts;

  // Global procedures running, innermost last.
  static unsigned int cv_uGlobalProcedureDepth;

  // The factory of history maps.
  QelVariable::HistoryMap::Factory* iv_pHistoryMapFactory;
  QelConfig::Object::Factory* iv_pForwardLinkFactory;
  QelConfig::Object::Factory* iv_pPropagationDescriptorFactory;
  QelConfig::Object::Factory* iv_pRoleFactory = nullptr;
  QelConfig::Object::Factory* iv_pOrderFactory = nullptr;
  QelConfig::Object::Factory* iv_pAgentProxyFactory = nullptr;
  ResourceHNS iv_hnsResources;
  ResourceDeps iv_brokenResourceDeps;
  TriggerDeps iv_brokenTriggerDeps;
  RoleDeps iv_brokenRoleDeps;
  CollOfHistories iv_collOfHistories;
  CollOfHistoryMaps iv_collOfHistoryMaps;
  CollOfRequestSources iv_collOfRequestSources;
  CollOfEvaluations iv_collOfEvaluations;
  CollOfPropagations iv_collOfPropagations;
  CollOfRoles iv_collOfRoles;
  bool iv_fSuppressAgentDisconnectOrders = false;
  QelListFor<QelOrdersHarvestingList, QelAgentProxy> iv_collForOrdersHarvesting;
  QelListFor<QelEventsHarvestingList, QelAgentProxy> iv_collForEventsHarvesting;
  QelListFor<QelMessagesHarvestingList, QelAgentProxy> iv_collForMessageHarvesting;
  QelPCode::Interpreter::Context* iv_pCurrentContext = nullptr;
  QelImmStr iv_strClusterName;
  CollOfStatusRequests iv_collOfStatusRequests;
  CollOfBindings iv_collOfBindings;
  uint32_t iv_uBindLoopResets;
  CollOfTimeRefs iv_collOfTimeRefs;
  CollOfTimeouts iv_collOfTimeouts;
  IBoolean iv_fEvaluateTimeouts;
};

#endif
