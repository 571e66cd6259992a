// QelResource: a resource of the automation domain. It is at once an object
// of the structure's resource name space (its interned name is its identity),
// a configuration object owned by the source that created it, and a link of
// the structure's binding list. It owns its variables, its requests, the
// votes cast on it, its agent links and its two relationship name spaces
// (forward 0, backward 1). The collections are made on first use and dropped
// when empty.
//
// Variables: a change is told synchronously to the resource's trigger links
// and to the dependents registered under the variable's identifier.
// Persistent variables form a chain saved with the resource; while
// iv_uNumOfPersistentVars is all ones (destruction) the chain stays as it is.
//
// Layering: requests are placed on resources and votes are cast on them, and
// both are the agents' classes, as are the agent links a resource keeps per
// role; this header reaches up to agent/QelAgent.h for them (the one header
// that declares those calls).
#pragma once

#include <regex.h>
#include <stdint.h>

#include <iosfwd>

#include "agent/QelAgent.h"
#include "config/qelcfg.h"
#include "containers/QelImmStr.h"
#include "containers/QelKeySet.h"
#include "containers/QelList.h"
#include "containers/QelSeq.h"
#include "memory/QelPoolKeySetNodeOps.h"
#include "memory/QelPoolPtrKeySet.h"
#include "memory/QelPoolPtrSet.h"
#include "namespace/qelhns.h"
#include "resource/QelDependencies.h"
#include "resource/QelVariable.h"

class QelStructure;
class QelRelationship;
class QelRelationshipLink;
class QelRelationshipForwardLink;
class QelRelationshipClass;
class QelRelationshipCondition;

// Correlations of the structure's triggers, known here by address only.
class QelCorrelation;
// An event definition of the structure, QelStructure::Event
// (structure/QelStructureEvent.h): named here at namespace scope so that the
// resource can take one before the structure's header.
class QelStructureEvent;

// The issue number gives the order the resources were made in, for the walks
// whose order must not follow addresses (sets of resources order by address:
// they are searched with pointers to deleted resources).
class QelResource : public QelResHNS::Object,
                    public QelConfigFor<QelPart::Structure>::Object,
                    public QelListFor<QelStructure, QelResource>::Element,
                    public QelIssueNumber {
 public:
  class Variable;
  class History;
  class Factory;
  class Request;
  typedef QelPersistentRecord::Resource PersistentDescriptor;
  typedef QelDependencies<QelPart::Structure, QelResource, QelVariable::Dependent> VarDeps;

  static constexpr int NUM_OF_REL_DIRECTIONS = 2;
  static constexpr uint32_t kTrackingOff = 0xFFFFFFFFu;

  // Reserved values of the correlation argument of the setter and the reset.
  static QelCorrelation* historyMarker() { return marker(-1); }
  static QelCorrelation* quietMarker() { return marker(-2); }
  static QelCorrelation* restoreMarker() { return marker(-3); }

  // A variable in its collection: the identifier is kept beside the
  // pointer, so a search reads only the collection's nodes.
  struct VariableSlot {
    QelImmStr::Handle* hId;
    Variable* pVar;
  };
  class VariableCollKeyOps {
   public:
    typedef QelImmStr::Handle* Key;
    typedef VariableSlot Elem;
    static Key const& getKey(Elem const& e) { return e.hId; }
    static int compare(Key const& k, Elem const& e) { return qelCompareKeys(k, e.hId); }
  };
  class CollOfVariables;
  class RequestCollKeyOps;
  class CollOfRequests;
  class CollOfVotes;
  class AgentLinks;
  class AgentLinksCollKeyOps;
  // A resource mostly has links of one role: the set starts on a seed leaf
  // of two slots.
  typedef QelSmallSeededKeySetNodeOps<QelGlobPoolKeySetNodeOps<QelKeySetWord, QelPart::Structure, 256, 128, 8, 4>, 2, 512>
      AgentLinksNodeOps;
  class CollOfAgentLinks;
  class Timer;
  // The timeout of a timer on a resource, QelResource::Timer::Timeout: named
  // here so that the resource's operations can name it before the timer.
  class TimerTimeout;
  class TimeoutCollKeyOps;
  class CollOfTimeouts;
  // Policy messages (resource/QelResourceMessages.h) and the walks that send
  // them and generate events; the proxies a walk has served stand in the
  // walk's list.
  class Message;
  class SendMessageContext;
  class GenerateEventContext;
  // Resource triggers and the resource's links to them
  // (QelResourceTriggers.h).
  class Trigger;
  class TriggerLinks;
  class TriggerLinksCollKeyOps;
  class CollOfTriggerLinks;

  // An unnamed resource owned by the source.
  explicit QelResource(QelConfig::Source* pSource);
  // A saved resource, its persistent variables back without notices.
  explicit QelResource(const PersistentDescriptor* pDescriptor);
  // Destroys in the fixed order: events, dependents, requests and votes,
  // relationships, variables, pending evaluations, the name.
  ~QelResource() override;
  QelResource(const QelResource&) = delete;
  QelResource& operator=(const QelResource&) = delete;

  // Name and name space.
  const QelImmStr& getId() const { return iv_strId; }
  const QelImmStr& getPathId() const final { return iv_strId; }
  void addedToHNS(QelImmStr::Handle* pPathId) override { iv_strId.setHandle(pPathId); }
  void removedFromHNS() override { iv_strId.setToNull(); }
  // 1 when renamed (the structure's renameResource).
  int rename(const char* szNewName);
  int rename(QelImmStr::Handle* hNewName);

  // Configuration.
  void getConfigObjectId(IString& strId) const override { strId = iv_strId.getText(); }
  Factory* getResourceFactory() const;
  // Resets the configured attribute and flag variables.
  void setDefaultConfigState() override;
  void setupPersistentDescriptor(PersistentDescriptor* pDescriptor) const;

  virtual QelAgent* castToAgent() { return nullptr; }
  virtual QelResource* castToResourceGroup() { return nullptr; }
  // Called once the resource is in the name space: the creation event.
  virtual void setup();
  // A forward link of the relationship was linked to the partner, or broke
  // or went.
  // Each raises the relationship's event, except for names that begin with
  // "SubscribeEvent" and, for a removal, while the resource is destroyed.
  virtual void relationshipEstablished(QelRelationship* pRel, QelResource* pPartner);
  virtual void relationshipRemoved(QelRelationship* pRel, QelResource* pPartner);

  static uint32_t getNumOfResources() { return cv_uNumOfResources; }
  // The restore of the storage that entered the resource (its restore
  // serial), 0 when no restore did.
  uint32_t getRestoreSerial() const { return iv_uRestoreSerial; }
  void setRestoreSerial(uint32_t uSerial) { iv_uRestoreSerial = uSerial; }
  // Whether the structure's bind-loop list holds this resource (its own
  // mark, so that a resource leaving looks for itself there only when in).
  bool isInBindLoopList() const { return iv_fInBindLoopList; }
  void setInBindLoopList(bool fIn) { iv_fInBindLoopList = fIn; }
  // A row: name, nature, source and part.
  void queryNature(QelDataVector::OutMsg::Table* pTable) const;
  // The partner of the first intact "RunsOn" link, or null.
  QelResource* runsOn() const;
  // 1 when a group containing the resource (at any level) lists the node as
  // a word of its exclude list.
  int hasVorlaGroupExcludedNode(const char* szNode) const;

  // Variables: reading.
  uint32_t getVariable(QelImmStr::Handle* hId) const;
  uint32_t getVariable(QelImmStr::Handle* hId, QelImmStr::Handle*& hText) const;
  uint32_t getVariable(const char* szId) const;
  uint32_t getVariable(const char* szId, QelImmStr::Handle*& hText) const;
  uint32_t getVarInt(const char* szId) const { return getVariable(szId); }
  const char* getVarStr(const char* szId) const;
  // The variable of the identifier, or null.
  Variable* locateVariable(QelImmStr::Handle* hId) const;
  typedef int (*ForEachVariableFunc)(const char* szId, uint32_t uNumber, const char* szText, void* pContext);
  int forEachVariable(ForEachVariableFunc func, void* pContext) const;
  void dumpVariables(std::ostream& os) const;

  // Variables: writing.
  void setVariable(QelImmStr::Handle* hId, uint32_t uNumber, QelImmStr::Handle* hText, int fPersistent,
                   QelCorrelation* pCorrelation);
  void setVariable(QelImmStr::Handle* hId, uint32_t uNumber, const char* szText, int fPersistent,
                   QelCorrelation* pCorrelation);
  void setVar(const char* szId, int32_t nNumber, const char* szText);
  void setVarInt(const char* szId, int32_t nNumber) { setVar(szId, nNumber, nullptr); }
  void resetVariable(QelImmStr::Handle* hId, QelCorrelation* pCorrelation);
  void resetVariable(Variable* pVariable, QelCorrelation* pCorrelation);
  void copyVariable(QelImmStr::Handle* hSource, QelImmStr::Handle* hDestination);
  void copyVariable(const char* szSource, const char* szDestination);
  void clearVariable(const regex_t* pRegEx);
  void cleanupVariables();
  void writeWorkitemTimestamp(QelImmStr::Handle* hId, QelImmStr::Handle* hText);
  void variableChanged(Variable* pVariable, QelCorrelation* pCorrelation);
  void addDependency(QelImmStr::Handle* hId, QelVariable::Dependent* pDep) { iv_varDeps.add(hId, pDep); }
  int removeDependency(QelImmStr::Handle* hId, QelVariable::Dependent* pDep) { return iv_varDeps.remove(hId, pDep); }
  VarDeps& getVarDeps() { return iv_varDeps; }
  uint32_t getNumOfPersistentVars() const { return iv_uNumOfPersistentVars; }
  const Variable* getPersistentVariable() const { return iv_pPersistentVariable; }

  // Variables: queries and histories.
  void queryVariables(QelDataVector::OutMsg::Table* pTable) const;
  void queryQualifiedVariables(QelDataVector::OutMsg::Table* pTable) const;
  QelImmStr formatVariableHistory(const char* szPrefix, QelImmStr::Handle* hId, uint32_t uNumber,
                                  QelImmStr::Handle* hText) const;
  QelImmStr formatVariableHistory(const char* szPrefix, QelImmStr::Handle* hId) const;
  void recordVariableHistory(QelImmStr::Handle* hId);
  void recordWinningVoteHistory(const QelAgent::Request::WinningVoteDescriptor* pDescriptor);
  // Per message: its history's token, begin date and time, end date and
  // time, footprint (null for none), the message and the context; 0 stops.
  typedef int (*ForEachHistoryMsgFunc)(uint32_t uToken, uint32_t uBegDate, uint32_t uBegTime, uint32_t uEndDate,
                                       uint32_t uEndTime, const char* szFootprint, const char* szMessage,
                                       void* pContext);
  int forEachResourceHistoryMsg(ForEachHistoryMsgFunc func, void* pContext) const;

  // Requests.
  Request* createRequest(QelImmStr::Handle* hRequestId, QelImmStr::Handle* hSourceId, uint32_t uOrderId,
                         uint32_t uPriority, uint32_t uModifiers, uint32_t uTimeoutDate, uint32_t uTimeoutTime,
                         uint32_t uExpiredDate, uint32_t uExpiredTime, QelImmStr::Handle* hExpiredTimeRefId);
  Request* createRequest(const char* szRequestId, const char* szSourceId, uint32_t uOrderId, uint32_t uPriority,
                         uint32_t uModifiers, uint32_t uTimeoutDate = 0, uint32_t uTimeoutTime = 0,
                         uint32_t uExpiredDate = 0, uint32_t uExpiredTime = 0,
                         const char* szExpiredTimeRefId = nullptr);
  // Places the request; false when it was refused (an expiry that cannot
  // be armed): the caller then deletes it. A test request suspends the
  // request of its key; any other replaces it and the requests it suspends.
  bool addRequest(QelAgent::Request* pRequest);
  bool addOrReplaceRequest(QelAgent::Request* pRequest) { return addRequest(pRequest); }
  int removeRequest(QelAgent::Request* pRequest);
  int removeRequest(QelImmStr::Handle* hRequestId, QelAgent::Request::Source* pSource);
  int removeRequest(const char* szRequestId, QelAgent::Request::Source* pSource);
  QelAgent::Request* locateRequest(QelImmStr::Handle* hRequestId, QelAgent::Request::Source* pSource) const;
  int filterRequests(QelImmStr::Handle* hName, const regex_t* pRegEx, QelImmStr::Handle* hVarId,
                     const uint32_t* puMask);
  void addVote(QelAgent::Request::Vote* pVote, int fGroupVote);
  int removeVote(QelAgent::Request::Vote* pVote);
  int removeVote(QelAgent::Request::Vote* pVote, uint32_t uStatus);
  void checkForRequestStatusEvaluation(QelAgent::Request::Vote* pVote);
  int removeWinningRequest(const char* szRequestId);
  int satisfyWinningRequest(const char* szRequestId);
  void lockWinningRequest(const char* szRequestId);
  int unlockWinningRequest(const char* szRequestId);
  typedef int (*ForEachRequestFunc)(QelAgent::Request* pRequest, void* pData);
  typedef int (*ForEachVoteFunc)(QelAgent::Request::Vote* pVote, void* pData);
  int forEachRequest(ForEachRequestFunc func, void* pData) const;
  int forEachVote(ForEachVoteFunc func, void* pData) const;
  void cleanupRequests();
  void cleanupVotes();
  uint32_t getNumOfVotes() const;
  uint32_t getNumOfRequests() const;
  // A row per vote (set order) or request (key order) with its columns.
  void queryVotes(QelDataVector::OutMsg::Table* pTable) const;
  void queryVoteDetails(QelDataVector::OutMsg::Table* pTable) const;
  void queryQualifiedVoteDetails(QelDataVector::OutMsg::Table* pTable) const;
  void queryRequests(QelDataVector::OutMsg::Table* pTable) const;
  void queryQualifiedRequests(QelDataVector::OutMsg::Table* pTable) const;

  // Timers (QelResourceTimers.h).
  //
  // Enters a timeout of a timer; one of the same timer is deleted first.
  void addTimeout(TimerTimeout* pTimeout);
  // Takes the timeout out; 0 when it was not there.
  int removeTimeout(TimerTimeout* pTimeout);
  // The running timeout of the timer, or null.
  TimerTimeout* locateTimeout(const Timer* pTimer) const;
  uint32_t getNumOfTimeouts() const;
  // A row with the resource id, then a block per timeout (of each timer
  // the table qualifies).
  void queryTimers(QelDataVector::OutMsg::Table* pTable) const;
  void queryQualifiedTimers(QelDataVector::OutMsg::Table* pTable) const;
  void query(QelDataVector::OutMsg::Table* pTable, const TimerTimeout* pTimeout) const;

  // Winners.
  //
  // The vote cast here whose identity is given, or null; the vote cast here
  // of the request of that identity with that order word, or null. Winners
  // recorded in variables are found again this way: a number that names no
  // vote cast here names nothing.
  QelAgent::Request::Vote* locateVote(QelAgent::Identified::Identity uVote) const;
  QelAgent::Request::Vote* locateVote(QelAgent::Identified::Identity uRequest, uint32_t uOrderWord) const;
  QelAgent::Request::Vote* findWinningVote(QelImmStr::Handle* hRequestId, uint32_t uOrderId) const;
  QelAgent::Request::Vote* findRequestWinningVote(QelImmStr::Handle* hRequestId,
                                                  const QelAgent::Request* pExcluded) const;
  void evaluateVotes(QelAgent::Request::Vote::Evaluation* pEvaluation);
  void evaluateRequests(QelAgent::Request::Vote::Evaluation* pEvaluation);

  // Relationships (direction 0 forward, 1 backward).
  //
  // The relationship of the name in that direction, or null.
  QelRelationship* locateRelationship(int nDir, QelImmStr::Handle* hId) const;
  QelRelationship* locateRelationship(int nDir, const char* szId) const;
  // The relationship of the name, made and filed when absent (*pfMade := 1,
  // when given); null when the name space refuses the name.
  QelRelationship* locateOrAddRelationship(int nDir, QelImmStr::Handle* hId, int* pfMade = nullptr);
  // The link to the partner in the relationship of the name: with fLocate an
  // existing one is answered (a forward one is claimed by the update source;
  // *pfExisted := 1), else a new link with the inverse is added. Null when
  // the relationship cannot be made; *pfNewRelationship := 1 (when given)
  // when the relationship was made for it.
  QelRelationshipLink* addRelationshipLink(int nDir, QelImmStr::Handle* hRelId, QelImmStr::Handle* hPartnerId,
                                           QelRelationshipLink* pInverse, int fLocate, int* pfExisted,
                                           int* pfNewRelationship = nullptr);
  // A forward relationship to the partner (null while it does not exist);
  // 1 when it is in place.
  int addRelationship(QelImmStr::Handle* hRelId, QelImmStr::Handle* hPartnerId, QelResource* pPartner);
  int addRelationship(const char* szRelId, QelImmStr::Handle* hPartnerId, QelResource* pPartner);
  // Links a new forward link to its partner, or leaves it broken and waiting
  // when there is none; 0 when the partner's twin could not be made (the
  // link is deleted).
  int setupRelationship(QelRelationshipForwardLink* pLink, int fNewRelationship, QelImmStr::Handle* hPartnerId,
                        QelResource* pPartner);
  // Takes the relationship filed under the path out of the name space.
  int removeRelationshipFromHNS(int nDir, const char* szId);
  // 1 when a relationship or a directory of the name exists.
  int hasRelationship(int nDir, QelImmStr::Handle* hId) const;
  // 1 when the relationship has a link (broken or not) to the partner.
  int hasRelationshipTo(int nDir, QelImmStr::Handle* hRelId, QelImmStr::Handle* hPartnerId) const;
  // Deletes the forward link to the partner, and with fSubTree the links to
  // it of every relationship below the name; 1 when one was deleted.
  int removeRelationship(QelImmStr::Handle* hRelId, QelImmStr::Handle* hPartnerId, int fSubTree);
  int removeRelationship(const char* szRelId, QelImmStr::Handle* hPartnerId, int fSubTree);
  // The callback for every intact link of every relationship of the
  // direction (a directory's objects before its sub-directories); 0 when it
  // stopped the walk, else 1.
  typedef int (*ForEachRelationshipPartnerFunc)(const char* szRelId, const char* szPartnerId, void* pData);
  typedef int (*ForEachRelationshipPartner2Func)(const char* szRelId, QelResource* pPartner, void* pData);
  int forEachRelationshipPartner(int nDir, ForEachRelationshipPartnerFunc func, void* pData) const;
  int forEachRelationshipPartner2(int nDir, ForEachRelationshipPartner2Func func, void* pData) const;
  // Every intact link with the partner's name and the linked partner (null
  // where the link reaches none): the two walks above in one. Given a
  // filter, only the links of the relationships whose id it takes.
  typedef int (*ForEachRelationshipPartner3Func)(const char* szRelId, const char* szPartnerId,
                                                 QelResource* pPartner, void* pData);
  typedef bool (*RelationshipIdFilter)(const char* szRelId, void* pData);
  int forEachRelationshipPartner3(int nDir, ForEachRelationshipPartner3Func func, void* pData,
                                  RelationshipIdFilter filter = nullptr) const;
  // One row with a block per link, forward relationships first; nothing
  // without relationships.
  void queryRelationships(QelDataVector::OutMsg::Table* pTable) const;
  // A row for the relationship (missing or not) with its partners, and with
  // fSubTree a row for each relationship below its name.
  void queryRelationshipPartners(QelDataVector::OutMsg::Table* pTable, int nDir, QelImmStr::Handle* hRelId,
                                 int fSubTree) const;
  void queryRelationshipPartners(QelDataVector::OutMsg::Table* pTable, int nDir, const char* szRelId,
                                 int fSubTree) const;
  void dumpRelationships(std::ostream& os) const;
  // The loop check's pick of this resource's relationships for an entry of
  // the class: the relationship of the name (and with fSubTree every one
  // below the name, also when there is none of the name itself) visits its
  // links.
  void checkForRelationshipLoops(QelImmStr::Handle* hRelId, int nDir, int fSubTree, QelRelationshipClass* pClass);
  void checkForRelationshipLoops(QelRelationship* pRel, int fSubTree, QelRelationshipClass* pClass);
  // Releases the binder's dynamic relationships on both sides: every forward
  // link of the current-binder source that starts or ends here goes (a
  // partner with a usage limit counts one use less, never below 0). Events
  // are off meanwhile. Nothing without the unbound-binder source.
  void unbindRels();

  // Forward links collected to be deleted once a walk of the name spaces
  // is over (deleting them changes what is walked). The partner's name
  // selects the links of a removal; null for the binder's release.
  struct RelationshipLinksContext {
    typedef QelGlobPoolPtrSet<QelRelationshipLink*, QelPart::Structure, 32, 8, 32, 8> CollOfLinks;
    QelImmStr::Handle* hPartnerId = nullptr;
    CollOfLinks iv_collOfLinks;
  };

  // Selection along relationships.
  //
  // A set of resources of the running work item (request partition),
  // ordered by identity: the selection the interpreters work on, and the
  // visited set of one walk.
  typedef QelResHNS::ObjectSet ResourceSet;
  class SelectByRelationshipContext;
  // Unless the resource is in collVisited (then 0), puts it there and walks
  // its relationship of the id in the direction (with fIncludingSubRels also
  // those below the id): every partner joins the selection (fAdd) or leaves
  // it and counts 1, and unless fDirectOnly the partner is walked the same
  // way in the relationship's direction; a link without a partner counts in
  // uNumOfBrokenLinks. The walk keeps its own stack (no recursion), and the
  // visited set ends it on cycles. Returns the partners counted.
  uint32_t selectByRelationship(int fAdd, ResourceSet& collSelection, ResourceSet& collVisited,
                                QelImmStr::Handle* hRelId, int nDir, int fIncludingSubRels, int fDirectOnly,
                                uint32_t& uNumOfBrokenLinks);
  // The same with the id as text, looked up without interning: 0 for a text
  // the structure's dictionary does not hold.
  uint32_t selectByRelationship(int fAdd, ResourceSet& collSelection, ResourceSet& collVisited, const char* szRelId,
                                int nDir, int fIncludingSubRels, int fDirectOnly, uint32_t& uNumOfBrokenLinks);
  // The walk from one relationship of this resource (and, with
  // fIncludingSubRels, from those below its id); the resource itself is not
  // marked visited.
  uint32_t selectByRelationship(int fAdd, ResourceSet& collSelection, ResourceSet& collVisited, QelRelationship* pRel,
                                int fIncludingSubRels, int fDirectOnly, uint32_t& uNumOfBrokenLinks);

  // Vote propagation.
  //
  // The vote of the rule to the partners of the rule's relationship here
  // (and of those below its id when the rule includes them): added, or
  // withdrawn with fWithdraw.
  void propagateVote(QelAgent::Request::Vote* pVote, int fWithdraw,
                     const QelAgent::Request::Propagation::Descriptor* pRule);
  // The votes winning here (of requests that are not local) across the
  // relationship to the partner, by their propagation rules.
  void propagateWinningVotes(QelRelationship* pRel, QelResource* pPartner, int fWithdraw);

  // The relationship name spaces, indexed by direction.
  QelRelHNS::RootDir iv_hnsRelationships[NUM_OF_REL_DIRECTIONS];

  // Agent links, per role.
  //
  // Links the resource to the agent in the role (a non-shared role's other
  // agents are unlinked first).
  void linkToAgent(QelAgent::Role* pRole, QelAgent* pAgent);
  int isLinkedWithAgent(QelAgent::Role* pRole, QelAgent* pAgent) const;
  // Removes and deletes that link.
  void unlinkFromAgent(QelAgent::Role* pRole, QelAgent* pAgent);
  // Forgets a link that is being destroyed.
  void unlink(QelAgent::Link* pLink);
  // 1 when the resource has links in the order's role.
  int isOrderSupported(QelAgent::Order* pOrder) const;
  // The order to every link of its role, in the order they were linked.
  void sendOrder(QelAgent::Order* pOrder);
  // A row per role (name, role, 0x6030 = 1 when not shared) with a block
  // per linked agent.
  void queryAgents(QelDataVector::OutMsg::Table* pTable) const;
  // Deletes every agent link; each becomes a disconnected link carrying its
  // role's disconnect order where the agent keeps one, unless the structure
  // suppresses disconnect orders.
  void cleanupAgentLinks();

  // Policy messages.
  //
  // The message to the agent proxies subscribed to one of its classes here
  // (relationships "Subscribe/<subscriber>/<class>" that lead to proxies):
  // one row per proxy and subscriber. The parameters are the instruction's
  // strings, or texts of the engine's own.
  void sendMessage(Message* pMessage, QelImmStr::Handle* hResourceId, const QelDataVector::ArrayOfStrings* pStrings);
  void sendMessage(Message* pMessage, QelImmStr::Handle* hResourceId, QelImmStr::Handle* const* ahParams,
                   uint32_t uNumOfParams);

  // Events.
  //
  // Written once into the events table of g_pVorlaAgent when the resource or
  // "QelGlobals" has a subscription ("SubscribeEvent/<subscriber>/<families>")
  // whose families include the event's, with one subscriber entry per such
  // subscription, global ones first. Nothing while the structure suppresses
  // relationship events; the creation events also nothing while the storage
  // restores.
  void generateCreationEvent();
  void generateDeletionEvent();
  // The resource is the dependent side, the partner the supporting one.
  void generateRelationshipCreationEvent(QelRelationship* pRel, QelResource* pPartner);
  void generateRelationshipDeletionEvent(QelRelationship* pRel, QelResource* pPartner);
  void generateRequestCreationEvent(const QelAgent::Request* pRequest);
  void generateRequestDeletionEvent(const QelAgent::Request* pRequest);
  // An event of the structure's definition, of its own family.
  void generateEvent(const QelStructureEvent* pEvent);
  // Trigger links (QelResourceTriggers.cpp).
  //
  // The links of the trigger id, made (for the trigger or none) when absent.
  TriggerLinks* locateOrAddTriggerLinks(Trigger* pTrigger, QelImmStr::Handle* hTriggerId);
  TriggerLinks* locateTriggerLinks(QelImmStr::Handle* hTriggerId) const;
  // 1 when it was in the collection (dropped when emptied).
  int removeTriggerLinks(TriggerLinks* pTriggerLinks);
  // One link more to the trigger id: explicit for a source, else implicit.
  void linkToTrigger(Trigger* pTrigger, QelImmStr::Handle* hTriggerId, QelConfig::Source* pSource);
  // One link less; 0 when there was none of the id (or for the source).
  int unlinkFromTrigger(QelImmStr::Handle* hTriggerId, QelConfig::Source* pSource);
  int unlinkFromTrigger(const char* szTriggerId, QelConfig::Source* pSource);
  uint32_t getNumOfTriggerLinks() const;
  // A row with a block per trigger link; nothing without links.
  void queryTriggers(QelDataVector::OutMsg::Table* pTable) const;
  // A block with the usage of the trigger's links.
  void queryTriggerUsage(QelDataVector::OutMsg::Table* pTable, const Trigger* pTrigger) const;
  // A row for the trigger's links with a block per explicit link.
  void queryTriggerLinks(QelDataVector::OutMsg::Table* pTable, const Trigger* pTrigger) const;
  // The correlation rows of every linked trigger for this resource.
  void queryCorrelationStatus(QelDataVector::OutMsg::Table* pTable) const;

  // Relationship conditions and dependencies (QelResourceRelationships.cpp).
  //
  // A row per condition variable whose relationship exists, with the
  // partners' values; a row per dependency variable.
  void queryConditions(QelDataVector::OutMsg::Table* pTable) const;
  void queryDependencies(QelDataVector::OutMsg::Table* pTable) const;
  // Evaluates the condition here first when pending; 1 when its variable
  // differs from its state model's value.
  int checkCondition(QelRelationshipCondition* pCondition);
  // The same pending evaluation; then the condition's number here folds
  // into the aggregate.
  void aggregateCondition(QelRelationshipCondition* pCondition, int& nAggregate);

  static inline uint32_t cv_uNumOfTestRequests = 0;

 protected:
  // From here on the resource is being destroyed: its variable writes are
  // not saved and its relationship removals raise no events.
  void markDestroyed() { iv_uNumOfPersistentVars = kTrackingOff; }
  // Deletes every timeout running on the resource.
  void cleanupTimeouts();
  // Deletes every trigger links object (QelResourceTriggers.cpp).
  void cleanupTriggerLinks();
  // The relationship-condition trigger, then every trigger link, told of a
  // variable change.
  void notifyTriggerLinks(QelVariable::ChangeDescriptor* pDescriptor);
  // What a change caused by a correlation schedules: its relationship's
  // dependents, its actions and its history message.
  void correlationChanged(Variable* pVariable, QelCorrelation* pCorrelation);

 private:
  static QelCorrelation* marker(intptr_t n) { return reinterpret_cast<QelCorrelation*>(n); }
  // What an event is about, by its nature (QelResourceEvents.cpp).
  struct EventSubject;
  void sendToSubscribers(SendMessageContext& ctx);
  // The walk common to every event over the subscriptions of "QelGlobals",
  // then of the resource.
  void generateEvent(const EventSubject& subject, uint32_t uEventFamily, uint32_t uEventNature);
  Variable* createVariable(QelImmStr::Handle* hId, uint32_t uNumber, QelImmStr::Handle* hText);
  void clearCollectedVariables(const regex_t* pRegEx, QelImmStr::Handle* hAfter);
  // Calls f with each variable in identifier order while it answers true;
  // false when one did not. f changes no variable of the resource.
  template <class F>
  bool walkVariables(F f) const;
  void deleteRelationships(int nDirection, int fBreakInverse);
  void makeLockRequest(QelAgent::Request::Vote* pVote);
  void queryVotes(QelDataVector::OutMsg::Table* pTable, int nDetails) const;
  void queryRelationshipPartners(QelDataVector::OutMsg::Table* pTable, int nDir, QelImmStr::Handle* hRelId,
                                 const char* szRelId, QelRelationship* pRel, int fSubTree) const;

  QelImmStr iv_strId;
  VarDeps iv_varDeps;
  CollOfVotes* iv_pCollOfVotes = nullptr;
  CollOfRequests* iv_pCollOfRequests = nullptr;
  CollOfTimeouts* iv_pCollOfTimeouts = nullptr;
  // Up to kFewVariables variables stand in a small array in identifier
  // order, found by their handles alone; with one more the collection takes
  // them over and keeps them until it is emptied. At most one of the two.
  struct FewVariables;
  static constexpr uint32_t kFewVariables = 6;
  FewVariables* iv_pFewVariables = nullptr;
  CollOfVariables* iv_pCollOfVariables = nullptr;
  CollOfAgentLinks* iv_pCollOfAgentLinks = nullptr;
  CollOfTriggerLinks* iv_pCollOfTriggerLinks = nullptr;
  Variable* iv_pPersistentVariable = nullptr;
  uint32_t iv_uNumOfPersistentVars = 0;
  uint32_t iv_uRestoreSerial = 0;
  bool iv_fInBindLoopList = false;

  static inline uint32_t cv_uNumOfResources = 0;
};

class QelResource::Variable : public QelGlobClassPool<QelPart::Structure, QelResource::Variable, 1024>::Element,
                              public QelVariable {
 public:
  // Not persistent: the chain link points to the variable itself.
  Variable(QelImmStr::Handle* hId, uint32_t uNumber, QelImmStr::Handle* hText)
      : QelVariable(hId, uNumber, hText), iv_pNextPersistent(this) {}
  bool isPersistent() const { return iv_pNextPersistent != this; }
  Variable* getNextPersistent() const { return iv_pNextPersistent; }
  // The columns of the variable, qualified by its identifier.
  void query(QelDataVector::OutMsg::Table* pTable) const;

 private:
  friend class QelResource;
  Variable* iv_pNextPersistent;
};

// Most resources hold a few variables: their trees start on a seed leaf.
class QelResource::CollOfVariables
    : public QelGlobClassPool<QelPart::Structure, QelResource::CollOfVariables, 512>::Element,
      public QelKeySet<VariableCollKeyOps,
                       QelSeededKeySetNodeOps<QelGlobPoolKeySetNodeOps<VariableSlot, QelPart::Structure, 512, 16, 32, 4> > > {
 public:
  typedef QelSeededKeySetNodeOps<QelGlobPoolKeySetNodeOps<VariableSlot, QelPart::Structure, 512, 16, 32, 4> > NodeOps;
};

class QelResource::RequestCollKeyOps {
 public:
  typedef QelAgent::Request::Key Key;
  typedef QelAgent::Request* Elem;
  static Key const& getKey(Elem const& e) { return e->key(); }
  static int compare(Key const& k, Elem const& e) { return QelAgent::Request::compareKeys(k, e->key()); }
};
class QelResource::CollOfRequests
    : public QelGlobClassPool<QelPart::Structure, QelResource::CollOfRequests, 512>::Element,
      public QelGlobPoolPtrKeySet<RequestCollKeyOps, QelPart::Structure, 256, 128, 8, 4> {};
class QelResource::CollOfVotes : public QelGlobClassPool<QelPart::Structure, QelResource::CollOfVotes, 512>::Element,
                                 public QelGlobPoolPtrSet<QelAgent::Request::Vote*, QelPart::Structure, 256, 128, 8, 4> {};

// The links of every agent of one role on one resource, in the order they
// were added; an entry with no link does not outlive the operation that
// emptied it.
class QelResource::AgentLinks : public QelGlobClassPool<QelPart::Structure, QelResource::AgentLinks, 512>::Element {
 public:
  typedef QelListFor<QelResource, QelAgent::Link> CollOfLinks;

  AgentLinks(QelAgent::Role* pRole, QelResource* pResource) : iv_pRole(pRole), iv_pResource(pResource) {}
  // Disconnects or deletes the links still held.
  ~AgentLinks();
  AgentLinks(const AgentLinks&) = delete;
  AgentLinks& operator=(const AgentLinks&) = delete;

  QelAgent::Role* getRole() const { return iv_pRole; }
  QelAgent::Role* const& roleKey() const { return iv_pRole; }
  bool isEmpty() const { return iv_collOfAgentLinks.isEmpty(); }
  uint32_t getNumOfLinks() const { return iv_collOfAgentLinks.numberOfElements(); }
  void link(QelAgent* pAgent);
  int hasLink(QelAgent* pAgent) const;
  // 1 when the agent's link was removed and deleted.
  int unlink(QelAgent* pAgent);
  // Nonzero when the link was in the list.
  int unlink(QelAgent::Link* pLink) { return iv_collOfAgentLinks.remove(pLink) ? 1 : 0; }
  // With fDisconnect and a role with a disconnect order, links that keep a
  // disconnected form stay as such; every other link is deleted.
  void cleanupAgentLinks(int fDisconnect);
  void sendOrder(QelAgent::Order* pOrder);
  void queryAgents(QelDataVector::OutMsg::Table* pTable) const;

 private:
  QelAgent::Role* iv_pRole;
  QelResource* iv_pResource;
  CollOfLinks iv_collOfAgentLinks;
};

class QelResource::AgentLinksCollKeyOps {
 public:
  typedef QelAgent::Role* Key;
  typedef AgentLinks* Elem;
  static Key const& getKey(Elem const& e) { return e->roleKey(); }
  static int compare(Key const& k, Elem const& e) { return qelCompareKeys(k, e->roleKey()); }
};
class QelResource::CollOfAgentLinks
    : public QelGlobClassPool<QelPart::Structure, QelResource::CollOfAgentLinks, 512>::Element,
      public QelPtrKeySet<AgentLinksCollKeyOps, AgentLinksNodeOps> {
 public:
  typedef AgentLinksNodeOps NodeOps;
};

// The history records of one resource within one work-item history.
class QelResource::History : public QelGlobClassPool<QelPart::Structure, QelResource::History, 512>::Element {
 public:
  class Record : public QelGlobClassPool<QelPart::Structure, Record, 512>::Element, public QelSeq::Element {
   public:
    explicit Record(QelImmStr::Handle* hMessage) : iv_strHistoryMsg(hMessage) {}
    QelImmStr::Handle* getMessage() const { return iv_strHistoryMsg.getHandle(); }
    Record* getNext() const { return static_cast<Record*>(getSeqNextElement()); }

   private:
    QelImmStr iv_strHistoryMsg;
  };
  History(QelImmStr::Handle* hId, uint32_t uIndex) : iv_strId(hId), iv_uIndex(uIndex) {}
  ~History() { cleanupRecords(); }
  History(const History&) = delete;
  History& operator=(const History&) = delete;
  // Appends a record holding one use of the message.
  Record* addRecord(QelImmStr::Handle* hMessage);
  void cleanupRecords();
  Record* getFirstRecord() const { return static_cast<Record*>(iv_collOfRecords.getFirstElement()); }
  const QelImmStr& getId() const { return iv_strId; }
  uint32_t getIndex() const { return iv_uIndex; }

 private:
  QelImmStr iv_strId;
  uint32_t iv_uIndex;
  QelSeq iv_collOfRecords;
};

// Base of every factory of resources and groups.
class QelResource::Factory : public QelConfig::Object::Factory {
 public:
  Factory(const char* szId, QelImmStr::Dictionary* pDictionary, QelConfig::Object::Factory** ppFactory)
      : QelConfig::Object::Factory(szId, pDictionary, ppFactory) {}
  void deleteConfigObject(QelConfig::Object* pObject) override {
    if (pObject != nullptr) deleteResource(static_cast<QelResource*>(pObject));
  }
  virtual void deleteResource(QelResource* pResource) = 0;
};

// The persistent request placed on a resource.
class QelResource::Request : public QelAgent::Request,
                             public QelGlobClassPool<QelPart::Structure, QelResource::Request, 128>::Element,
                             public QelListFor<QelStructure, QelResource::Request>::Element,
                             public QelPersistentInstance<QelResource::Request> {
 public:
  typedef QelPersistentRecord::ResourceRequest PersistentDescriptor;
  class Factory : public QelAgent::Request::Factory {
   public:
    void deleteRequest(QelAgent::Request* pRequest) override { delete pRequest; }
    // Rebuilds a saved request on its resource; a request whose resource is
    // gone is traced and deleted.
    static Request* restoreObject(const PersistentDescriptor* pDescriptor);
    static constexpr void (*completeRestoreMethod)(Request*) = nullptr;
  };
  static inline Factory cv_factory;

  Request(QelImmStr::Handle* hRequestId, QelAgent::Request::Source* pSource, uint32_t uOrderId, uint32_t uPriority,
          QelResource* pResource, uint32_t uModifiers, uint32_t uTimeoutDate, uint32_t uTimeoutTime,
          uint32_t uExpiredDate, uint32_t uExpiredTime, QelImmStr::Handle* hExpiredTimeRefId);
  Request(uint32_t uOrderId, const QelAgent::Request* pRequest, QelResource* pResource);
  explicit Request(const PersistentDescriptor* pDescriptor);
  ~Request() override;

  QelAgent::Request::Factory* getFactory() const override { return &cv_factory; }
  void processTimeout() override;
  void evaluateStatus();
  void resetTimeout();
  void sendNotifyMessage(QelImmStr::Handle* hMessageId);
  void setupPersistentDescriptor(PersistentDescriptor* pDescriptor) const {
    QelAgent::Request::setupPersistentDescriptor(pDescriptor);
  }
  void handlePersistentUpdate() { QelPersistentInstance<QelResource::Request>::handlePersistentUpdate(); }
};
