// QelAgent: agents with their roles, orders and links, and the requests and
// votes they carry out.
//
// QelAgent::Request asks, for a named source, that one order be carried out
// for a resource, with a priority, modifiers, an optional timeout and
// variables that travel with it. It votes through QelAgent::Request::Vote
// objects, one per order word (order id in bits 0 to 7, a priority offset in
// bits 8 to 31), which may be cast on several resources. Winners are found by
// evaluations queued in the structure and recorded in resource variables.
//
// Identities kept in variables: the winners are named in 32-bit variable
// numbers and texts. Requests and votes carry an identity issued from a
// registry of live objects (never 0, never one in use); a resource finds a
// recorded winner again among the votes cast on it, so an identity that
// names no vote there names nothing.
//
// Requests and votes live in the structure partition; votes are not saved,
// they are cast again when their requests are restored.
//
// Roles, orders, role links and links live in the structure partition too;
// roles and orders are saved, links are made again by whoever restores them.
//
// Layering: a request is a timeout of the structure's timeout queue, so this
// header reaches up to structure/QelTimeout.h for its base.
#pragma once

#include <stdint.h>

#include <unordered_map>

#include "containers/QelImmStr.h"
#include "containers/QelKeySetCompare.h"
#include "containers/QelList.h"
#include "dvect/qeldvect_outmsg.h"
#include "memory/QelClassPool.h"
#include "memory/QelPart.h"
#include "memory/QelPoolPtrKeySet.h"
#include "memory/QelPoolPtrSet.h"
#include "persistent/QelPersistentRecords.h"
#include "resource/QelVariable.h"
#include "structure/QelTimeout.h"

class QelResource;
class QelStructure;
class QelTrigger;
class QelAgentProxy;

// An agent carries out orders for resources: it serves them in roles, one
// link per role and resource, grouped per role in role links. The two kinds
// are the agent proxy and the resource group; each makes its own links.
class QelAgent {
 public:
  class Request;
  // A role of agents with its orders (agent/QelAgentRole.h).
  class Role;
  class Order;
  // Links of agents to resources (agent/QelAgentLink.h).
  class Link;
  class RoleLinks;
  // Issues and resolves the identities of live requests and votes.
  class Identified;

  typedef QelDataVector::OutMsg::Table Table;
  // A selection of resources of the running work item, ordered by identity
  // (the resource name space's object set, QelResource::ResourceSet).
  typedef QelThrdPoolPtrSet<QelResource*, QelPart::Request, 64, 32, 128, 64> ResourceSet;

  // Role links by role (object identity).
  class RoleLinksCollKeyOps {
   public:
    typedef Role* Key;
    typedef RoleLinks* Elem;
    static Key const& getKey(Elem const& e);
    static int compare(Key const& k, Elem const& e);
  };
  typedef QelGlobPoolPtrKeySet<RoleLinksCollKeyOps, QelPart::Structure, 64, 8, 8, 4> CollOfRoleLinks;

  QelAgent() = default;
  // Deletes every role links object and with them every link.
  virtual ~QelAgent();
  QelAgent(const QelAgent&) = delete;
  QelAgent& operator=(const QelAgent&) = delete;

  // The concrete link of this kind of agent for the role links and resource.
  virtual Link* createLink(RoleLinks* pRoleLinks, QelResource* pResource) = 0;
  // The nature id of the agent.
  virtual QelImmStr::Handle* getTypeId() const = 0;
  virtual QelResource* castToResource() { return nullptr; }
  virtual QelAgentProxy* castToProxy() { return nullptr; }

  // The agent's link in the role to the resource; made (with the role links
  // when missing) unless fLocateOnly, which answers null instead.
  Link* locateOrAddLink(Role* pRole, QelResource* pResource, int fLocateOnly);
  // The role links of the role, or null.
  RoleLinks* locateRoleLinks(Role* pRole) const;
  // Deletes the role links of the role and all their links.
  void unlink(Role* pRole);
  // Takes the role links out of the agent and the agent out of the role.
  void unlink(RoleLinks* pRoleLinks);
  // Applies to the role links of the role, if any.
  void linkTrigger(Role* pRole, QelTrigger* pTrigger);
  void unlinkTrigger(Role* pRole, QelTrigger* pTrigger);
  // Deletes every role links object.
  void cleanupRoleLinks();
  uint32_t getNumOfRoleLinks() const { return iv_collOfRoleLinks.numberOfElements(); }
  const CollOfRoleLinks& getRoleLinks() const { return iv_collOfRoleLinks; }

  // The resources the agent serves in the role (every role when it is null)
  // join the selection (fAdd) or leave it; the number of links met, 0 when
  // the agent does not hold the role.
  uint32_t selectResourcesByRole(ResourceSet& collSelection, Role* pRole, int fAdd) const;

  // A row with the agent's name and type, a block per connected link of
  // every role: resource and role.
  void queryResources(Table* pTable);
  // A block per connected link of every role: the agent's and the
  // resource's name.
  void queryGlobalResources(Table* pTable);

 private:
  CollOfRoleLinks iv_collOfRoleLinks;
};

class QelAgent::Identified {
 public:
  typedef uint32_t Identity;
  // Registers this object under a new identity (never 0, never one in use).
  Identified();
  // Leaves the registry: its identity then names nothing.
  ~Identified();
  Identified(const Identified&) = delete;
  Identified& operator=(const Identified&) = delete;

  Identity getIdentity() const { return iv_uIdentity; }
  // The live object of that identity, or null.
  static Identified* resolve(Identity uIdentity);

  // Live objects by identity (process memory: identities outlive no
  // structure, and the table goes with the last object).
  typedef std::unordered_map<Identity, Identified*> Registry;

  // Kind of the object, so a vote identity never resolves to a request.
  virtual int identifiedKind() const = 0;

 private:
  static Registry* registry();
  Identity iv_uIdentity;
  static inline Identity cv_uLastIdentity = 0;
  static inline Registry* cv_pRegistry = nullptr;
  static inline uint32_t cv_uLive = 0;
};

class QelAgent::Request : public QelTimeout,
                          public QelAgent::Identified,
                          public QelListFor<QelAgent::Request, QelAgent::Request>::Element {
 public:
  class Source;
  class Variable;
  class Vote;
  class CounterDescriptor;
  class WinningVoteDescriptor;
  class Propagation;
  class Factory {
   public:
    virtual void deleteRequest(Request* pRequest) = 0;

   protected:
    ~Factory() = default;
  };
  typedef QelPersistentRecord::AgentRequest PersistentDescriptor;

  enum Status : uint32_t {
    stsPending = 0,
    stsLost = 1,
    stsWinning = 2,
    stsLock = 0x10,
    stsSatisfied = 0x10000000,
    stsTimedout = 0x20000000,
    stsExpirationTimeout = 0x40000000
  };
  enum Modifiers : uint32_t {
    modTest = 0x1,
    modTimeoutNotify = 0x2,
    modTimeoutCancel = 0x4,
    modSatisfyNotify = 0x8,
    modVoid = 0x10,
    modVoidLocally = 0x20,
    modNoEvents = 0x40,
    modShadow = 0x80,
    modEventAfterEval = 0x100,
    modNoSubWinPropag = 0x1000000,
    modLocal = 0x10000000,
    modNotifyVorlaAdd = 0x20000000,
    modNotifyVorlaDel = 0x40000000,
    modALL = 0x710001FF
  };

  // The key of a request on a resource: request id, then source identity.
  struct Key {
    QelImmStr iv_strRequestId;
    Source* iv_pRequestSource;
  };
  static int compareKeys(const Key& a, const Key& b);

  // A new pending request (not yet in its source's list).
  Request(QelImmStr::Handle* hRequestId, Source* pSource, uint32_t uOrderId, uint32_t uPriority,
          QelResource* pResource, uint32_t uModifiers, uint32_t uTimeoutDate, uint32_t uTimeoutTime,
          uint32_t uExpiredDate, uint32_t uExpiredTime, QelImmStr::Handle* hExpiredTimeRefId);
  // A lock request copied from pRequest, in the source "LOCK-" + its source.
  Request(uint32_t uOrderId, const Request* pRequest, QelResource* pResource);
  // A saved request.
  explicit Request(const PersistentDescriptor* pDescriptor);
  // Leaves the test request that suspends it, deletes the votes, leaves the
  // resource and the source, gives back the request it suspends.
  virtual ~Request();

  virtual Factory* getFactory() const = 0;
  virtual QelResource* getOwnerResource() const { return iv_pResource; }
  virtual bool isGroupRequestEntryPoint(QelResource*) const { return false; }
  // Adds stsTimedout and clears the timeout.
  void processTimeout() override;

  const QelImmStr& getId() const { return iv_key.iv_strRequestId; }
  Source* getSource() const { return iv_key.iv_pRequestSource; }
  const Key& key() const { return iv_key; }
  uint32_t getStatus() const { return iv_uStatus; }
  void setStatus(uint32_t uStatus) { iv_uStatus = uStatus; }
  uint32_t getOrderId() const { return iv_uOrderId; }
  uint32_t getPriority() const { return iv_uPriority; }
  QelResource* getResource() const { return iv_pResource; }
  uint32_t getModifiers() const { return iv_uModifiers; }
  uint32_t getCreationDate() const { return iv_uCreationDate; }
  uint32_t getCreationTime() const { return iv_uCreationTime; }
  uint32_t getExpiredDate() const { return iv_uExpiredDate; }
  uint32_t getExpiredTime() const { return iv_uExpiredTime; }
  const QelImmStr& getExpiredTimeRefId() const { return iv_strExpiredTimeRefId; }
  uint32_t getGIdLO() const { return iv_uGIdLO; }
  uint32_t getGIdHI() const { return iv_uGIdHI; }
  QelImmStr::Handle* getLockVariable() const { return iv_hVarLock; }
  QelImmStr::Handle* getDescriptorVariable() const { return iv_hVarDescriptor; }
  QelImmStr::Handle* getOrderHistoryVariable() const { return iv_hVarOrderHistory; }
  QelImmStr::Handle* getRequestChangedVariable() const { return iv_hVarRequestChanged; }
  QelImmStr::Handle* getRequestPriorityVariable() const { return iv_hVarRequestPriority; }
  Request* getPendingRequest() const { return iv_pPendingRequest; }
  Request* getPendOwnerRequest() const { return iv_pPendOwnerRequest; }

  bool isLock() const { return (iv_uStatus & stsLock) != 0; }
  bool isTest() const { return has(modTest); }
  bool isVoid() const { return has(modVoid); }
  bool isVoidLocally() const { return has(modVoidLocally); }
  bool isLocal() const { return has(modLocal); }
  bool isNoEvents() const { return has(modNoEvents); }
  bool isSatisfyNotify() const { return has(modSatisfyNotify); }
  bool isTimeoutCancel() const { return has(modTimeoutCancel); }
  bool isTimeoutNotify() const { return has(modTimeoutNotify); }
  bool isEventAfterEval() const { return has(modEventAfterEval); }
  bool isNotifyVorlaAdd() const { return has(modNotifyVorlaAdd); }
  bool isNotifyVorlaDel() const { return has(modNotifyVorlaDel); }
  bool isNoSubWinPropagation() const { return has(modNoSubWinPropag); }
  bool hasTimeout() const { return getTimeoutDate() != 0; }
  bool hasExpiration() const { return iv_uExpiredDate != 0; }
  bool hasExpirationTimeout() const { return (iv_uStatus & stsExpirationTimeout) != 0; }
  void resetSatisfyNotify() { iv_uModifiers &= ~uint32_t(modSatisfyNotify); }
  void resetEventAfterEval() { iv_uModifiers &= ~uint32_t(modEventAfterEval); }
  void resetNotifyVorlaDel() { iv_uModifiers &= ~uint32_t(modNotifyVorlaDel); }

  // Variables.
  void addVariable(QelImmStr::Handle* hId, uint32_t uNumber, QelImmStr::Handle* hText);
  void addVariable(const char* szId, uint32_t uNumber, const char* szText);
  void addVariables(const Request* pRequest);
  uint32_t getVariable(QelImmStr::Handle* hId, QelImmStr::Handle** phText = nullptr) const;
  void cleanupVariables();
  // The request won (lost) the request level on the resource.
  void setVariables(QelResource* pResource, Vote* pVote);
  void resetVariables(QelResource* pResource);

  // Votes.
  Vote* getVote(uint32_t uOrderWord);
  Vote* getExistingVote(uint32_t uOrderWord) const;
  bool isWinningOn(QelResource* pResource) const;
  void removeVotes(QelResource* pResource);
  void removeGroupVotes(QelResource* pResource);
  void cleanupVotes();
  void removeAllVotes() { cleanupVotes(); }

  // Test requests.
  void setPendingRequest(Request* pRequest);
  void setPending(Request* pOwner);
  void pendingIsOver();
  // Lets go of the request this one suspends without giving it back; returns
  // it (still suspended, with no owner) or null.
  Request* releasePendingRequest();

  // Arms nothing and answers 0; a request with an expiry says so in the
  // host trace.
  int setupExpirationTimeout();

  // The history text of a winning-vote change of vote on the resource.
  QelImmStr formatHistory(QelResource* pResource, const Vote* pVote) const;
  // Tells the host of the request (kind modNotifyVorlaAdd, modNotifyVorlaDel
  // or 0) when its resource names a host object in "config/pointer".
  void notifyVorla(uint32_t uKind);

  void setupPersistentDescriptor(PersistentDescriptor* pDescriptor) const;

  // Queries: the request's columns into the current row; a block per
  // variable (all, or those the table asks for); the event parameters of
  // the variables; the propagation columns of every vote.
  typedef QelDataVector::OutMsg::Table Table;
  void query(Table* pTable) const;
  void query(Table* pTable, const Variable* pVariable) const;
  void queryVariables(Table* pTable) const;
  void queryQualifiedVariables(Table* pTable) const;
  void addVariablesEventParams(Table* pTable) const;
  void queryPropagation(Table* pTable) const;
  void queryQualifiedPropagation(Table* pTable) const;

  static uint32_t getNumOfRequests() { return cv_uNumOfRequests; }
  // The last global id handed out.
  static uint32_t getLastGIdLO() { return cv_uGIdLO; }
  static uint32_t getLastGIdHI() { return cv_uGIdHI; }
  static void resetGIds() { cv_uGIdLO = cv_uGIdHI = 0; }
  // The live request of an identity, or null.
  static Request* resolve(Identity uIdentity);

  // Request variables by id handle; votes by order word (the operations are
  // defined with the element classes).
  class VariableKeyOps {
   public:
    typedef QelImmStr::Handle* Key;
    typedef Variable* Elem;
    static Key const& getKey(Elem const& e);
    static int compare(Key const& k, Elem const& e);
  };
  class VoteKeyOps {
   public:
    typedef uint32_t Key;
    typedef Vote* Elem;
    static Key getKey(Elem const& e);
    static int compare(Key const& k, Elem const& e);
  };
  typedef QelGlobPoolPtrKeySet<VariableKeyOps, QelPart::Structure, 64, 8, 8, 4> CollOfVariables;
  typedef QelGlobPoolPtrKeySet<VoteKeyOps, QelPart::Structure, 64, 8, 8, 4> CollOfVotes;

  int identifiedKind() const override { return 1; }

 private:
  bool has(uint32_t uMod) const { return (iv_uModifiers & uMod) != 0; }
  void setupVariableHandles();
  void releaseVariableHandles();
  void genGId();
  void trackGId();

  Key iv_key;
  uint32_t iv_uGIdLO;
  uint32_t iv_uGIdHI;
  uint32_t iv_uStatus;
  uint32_t iv_uOrderId;
  uint32_t iv_uPriority;
  QelResource* iv_pResource;
  uint32_t iv_uModifiers;
  uint32_t iv_uCreationDate;
  uint32_t iv_uCreationTime;
  uint32_t iv_uExpiredDate;
  uint32_t iv_uExpiredTime;
  QelImmStr iv_strExpiredTimeRefId;
  CollOfVotes iv_collOfVotes;
  CollOfVariables iv_collOfVariables;
  Request* iv_pPendingRequest;
  Request* iv_pPendOwnerRequest;
  QelImmStr::Handle* iv_hVarLock;
  QelImmStr::Handle* iv_hVarDescriptor;
  QelImmStr::Handle* iv_hVarOrderHistory;
  QelImmStr::Handle* iv_hVarRequestChanged;
  QelImmStr::Handle* iv_hVarRequestPriority;

  static inline uint32_t cv_uGIdLO = 0;
  static inline uint32_t cv_uGIdHI = 0;
  static inline uint32_t cv_uNumOfRequests = 0;

  friend class Source;
};

class QelAgent::Request::Source : public QelGlobClassPool<QelPart::Structure, QelAgent::Request::Source, 64>::Element {
 public:
  typedef QelListFor<Request, Request> CollOfRequests;
  explicit Source(QelImmStr::Handle* hId) : iv_strId(hId), iv_fCleaning(false) {}
  // Deletes its requests, leaves the structure.
  ~Source();
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;

  void addRequest(Request* pRequest) { iv_collOfRequests.addAsLast(pRequest); }
  bool removeRequest(Request* pRequest) { return iv_collOfRequests.remove(pRequest); }
  bool isEmpty() const { return iv_collOfRequests.isEmpty(); }
  const QelImmStr& getId() const { return iv_strId; }
  const CollOfRequests& getRequests() const { return iv_collOfRequests; }
  // Deletes every request through its factory.
  void cleanupRequests();
  // A row per request in list order: its columns, then its variables (all
  // or asked), or its votes' propagation (all or asked).
  void queryRequests(Table* pTable) const;
  void queryQualifiedRequests(Table* pTable) const;
  void queryRequestPropagation(Table* pTable) const;
  void queryQualifiedRequestPropagation(Table* pTable) const;

 private:
  QelImmStr iv_strId;
  CollOfRequests iv_collOfRequests;
  // Set while cleanupRequests deletes the requests.
  bool iv_fCleaning;
  friend class Request;
};

class QelAgent::Request::Variable : public QelGlobClassPool<QelPart::Structure, QelAgent::Request::Variable, 256>::Element,
                                    public QelVariable {
 public:
  Variable(QelImmStr::Handle* hId, uint32_t uNumber, QelImmStr::Handle* hText)
      : QelVariable(hId, uNumber, hText), iv_strVarHistory(hId) {}
  QelImmStr::Handle* getHistoryId() const { return iv_strVarHistory.getHandle(); }

 private:
  QelImmStr iv_strVarHistory;
};

class QelAgent::Request::CounterDescriptor {
 public:
  explicit CounterDescriptor(const char* szRequestId);
  ~CounterDescriptor() { QelVariable::releaseHandle(iv_hVarCounterDescriptor); }
  CounterDescriptor(const CounterDescriptor&) = delete;
  CounterDescriptor& operator=(const CounterDescriptor&) = delete;
  // Counter + 1 (fIncrement) or - 1 on the resource; 0 removes it.
  void updateRequestCounter(int fIncrement, QelResource* pResource);
  QelImmStr::Handle* getVariable() const { return iv_hVarCounterDescriptor; }

 private:
  QelImmStr::Handle* iv_hVarCounterDescriptor;
};

inline QelImmStr::Handle* const& QelAgent::Request::VariableKeyOps::getKey(Elem const& e) {
  return e->getId().getHandle();
}
inline int QelAgent::Request::VariableKeyOps::compare(Key const& k, Elem const& e) {
  return qelCompareKeys(k, e->getId().getHandle());
}

#include "agent/QelAgentVote.h"
#include "agent/QelAgentPropagation.h"
#include "agent/QelAgentRole.h"
#include "agent/QelAgentLink.h"
