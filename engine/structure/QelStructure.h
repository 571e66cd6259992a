// QelStructure: the resource structure, the one owner of the engine's model.
//
// So far: the engine vocabulary (acquired at construction, released at
// destruction), the resource name space, the registry of dependents waiting
// for a resource by name, the work-item histories (structure/
// QelStructureHistory.h) and the event definitions, the variable history maps,
// the request sources, the vote-evaluation queue and the request-status
// list, the time services (the time references by name and the pending
// timeouts in the order of expiry), the vote propagations by request id
// and order id, the agent roles by id; the global procedures by id with
// their evaluation queues (one per rank) and the action owners waiting for
// a procedure by name; the timers by id; the policy messages by id; and the
// interpreter context of the running work item, which also tells whether a
// global procedure runs (and so how data-vector texts are read). The
// structure is its own partition (its first base), so every member is gone
// before the partition's pools and dictionary. QelStructure::current
// names the one structure of the process while it exists; time references
// reach the structure only through it.
//
// The collections do not own their elements' memory, except that destroying
// the structure deletes the time references, timers, messages, event
// definitions, histories and global procedures it still holds (they live in
// its partition). Timeouts belong to their owners, who add and remove them.
//
// Layering: the structure answers for the running work item's context;
// this header reaches up to pcode/qelpcode_context.h for it.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/IBoolean.h"
#include "containers/QelImmStr.h"
#include "containers/QelKeySetCompare.h"
#include "containers/QelObjectCollByIdKeyOps.h"
#include "memory/QelPart.h"
#include "memory/QelPoolPtrKeySet.h"
#include "group/QelResourceGroup.h"
#include "resource/QelResource.h"
#include "resource/QelResourceMessages.h"
#include "structure/QelStructureEvent.h"
#include "structure/QelStructureHistory.h"
#include "structure/QelTimeRef.h"
#include "structure/QelTimeout.h"
#include "pcode/qelpcode_context.h"

class QelTrigger;
class QelCorrelation;
class QelRelationshipClass;
// The structure's relationship-dependency and relationship-condition
// triggers (relationship/QelRelationshipTrigger.h).
class QelRelationshipDependencyTrigger;
class QelRelationshipConditionTrigger;
// The binder's memory and its problem record (binder/qelbind_memory.h,
// binder/qelbind.h); the structure owns one memory and keeps the last problem.
class QelBinderMemory;
struct QelTextPiece;
struct binding_problem_structure;

// The structure's internal configuration sources of the binder's dynamic
// relationships: those of the current binding decisions, and those being
// released. Set by setupInternalConfigSources; read them through
// QelStructure::currentBinderRelsSource and unboundBinderRelsSource, which
// never reach a source its owner has deleted.
extern QelConfig::Source* gv_pCfgSourceForCurrentDynamicBinderRels;
extern QelConfig::Source* gv_pCfgSourceForUnboundDynamicBinderRels;
#include "structure/QelTrigger.h"
#include "pcode/qelpcode_context.h"
// Agent proxies and the kinds of the structure's harvesting lists of them
// (agent/QelAgentProxy.h).
class QelAgentProxy;
struct QelOrdersHarvestingList;
struct QelEventsHarvestingList;
struct QelMessagesHarvestingList;

// The structure is also the owner of its partition's configuration sources
// (its second base), so a configuration source lives no longer than the
// structure whose objects it holds.
class QelStructure : public QelPart::Structure, public QelConfigFor<QelPart::Structure>::Owner {
 public:
  class Procedure;
  // The query interpreter and its context (pcode/qelpcode_query.h): the
  // p-code layer defines them; the structure only names them.
  class QueryInterpreter;
  // The updater interpreter and its context (pcode/qelpcode_updater.h),
  // likewise.
  class UpdaterInterpreter;
  typedef QelStructureEvent Event;
  typedef QelStructureHistory History;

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

  // Nonzero while the current context runs a global procedure (its own
  // answer); 0 without a structure or a current context. While one runs, the
  // text operands of table descriptors stand for texts interned in the
  // structure's dictionary; otherwise they are plain texts of the work item's
  // own dictionary.
  static int isRunningGlobalProcedure() {
    const QelPCode::Interpreter::Context* pContext = current != nullptr ? current->iv_pCurrentContext : nullptr;
    return pContext != nullptr ? pContext->isRunningGlobalProcedure() : 0;
  }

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
  typedef QelDependencies<QelPart::Structure, QelTrigger::Action, QelTrigger::Action::Owner> ActionDeps;

  // Resources.
  //
  // The resource of the name, or null.
  QelResource* locateResource(QelImmStr::Handle* hId) const;
  QelResource* locateResource(const char* szId) const;
  // The same, leaving in place where a resource of the name goes when there
  // is none, for createResource.
  QelResource* locateResource(QelImmStr::Handle* hId, QelResHNS::Place& place) const;
  // The resource "QelGlobals" (whose subscriptions see every event), or
  // null: every event asks, so the answer is kept until the name space
  // changes where it may concern that name.
  QelResource* locateGlobalsResource() const;
  // Enters the resource under the name and re-links the dependents waiting
  // for it; the resource when entered, else null after deleting it through
  // its factory. The caller then calls its setup.
  QelResource* addResource(QelResource* pResource, const char* szName);
  // A restored resource, entered and set up; a resource of its name from
  // before the restore is deleted first. One whose name is missing, or taken
  // by a resource of the same restore (only a damaged image gives that), is
  // refused: it is deleted, the holder keeps the name with all its links,
  // and the restore in progress is marked damaged.
  void addOrReplaceResource(QelResource* pResource);
  // The resource of the name, of the kind asked for: an agent proxy
  // (fAgentProxy, under the source "ExternalAgents"), else a group of the
  // factory's nature (pGroupFactory), else a plain resource (under the
  // update source). One of that kind is re-declared in its source and given
  // back; one of another kind is deleted first (its agent links are kept
  // and re-made to the new resource, with no disconnect orders). Null when
  // the name is refused.
  QelResource* createResource(QelImmStr::Handle* hId, int fAgentProxy, QelResourceGroup::Factory* pGroupFactory);
  // The same after locateResource(hId, place): a new plain resource is filed
  // where that search ended while the name space is as it left it.
  QelResource* createResource(QelImmStr::Handle* hId, int fAgentProxy, QelResourceGroup::Factory* pGroupFactory,
                              const QelResHNS::Place& place);
  QelResource* createResource(const char* szId, int fAgentProxy, QelResourceGroup::Factory* pGroupFactory);
  // Takes the resource out of the name space; nonzero when it was there.
  int removeResourceFromHNS(const char* szName);
  // 0 when the new name is taken or the old one not found; 1 when renamed.
  // A failed add puts the resource back under its old name.
  int renameResource(QelResource* pResource, const char* szNewName);
  int renameResource(QelResource* pResource, QelImmStr::Handle* hNewName);
  // Adds every resource to the set (of the work-item partition).
  void selectAllResources(QelResHNS::ObjectSet& set) const { iv_hnsResources.addAllObjects(set); }
  // Adds to the set (fAdd) or takes out of it the resources the path
  // matches (a part "*" stands for every entry at its level); the number of
  // resources matched, whether or not the set changed.
  uint32_t findResourcesByName(QelResHNS::ObjectSet& set, const char* szName, int fAdd) const {
    return iv_hnsResources.find(set, szName, fAdd);
  }
  // The same for uCount paths in turn (nameAt(i) the i-th); the sum.
  template <class NameAt>
  uint32_t findResourcesByNames(QelResHNS::ObjectSet& set, unsigned int uCount, NameAt nameAt, int fAdd) const {
    return iv_hnsResources.findEach(set, uCount, nameAt, fAdd);
  }
  typedef int (*AllResourcesFunc)(QelResource* pResource, void* pData);
  int allResourcesDo(AllResourcesFunc func, void* pData) const;
  uint32_t getNumberOfResources() const { return iv_hnsResources.getNumberOfObjects(); }
  // The path of the resource that schedules the resource of the name: the
  // partner of the first link of its backward relationship "IsScheduling",
  // else of "IsScheduling/Disabled". False, with strPartner unchanged, when
  // the name was never interned, names no resource, or neither relationship
  // has a link.
  bool locateSchedule(const char* szName, IString& strPartner);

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
  // Action owners waiting for a procedure of the name; restored when a
  // procedure of the name is added.
  void addBrokenDependency(QelImmStr::Handle* hId, QelTrigger::Action::Owner* pOwner) {
    iv_brokenActionDeps.add(hId, pOwner);
  }
  int removeBrokenDependency(QelImmStr::Handle* hId, QelTrigger::Action::Owner* pOwner) {
    return iv_brokenActionDeps.remove(hId, pOwner);
  }
  void removeBrokenDependencies(QelTrigger::Action::Owner* pOwner) { iv_brokenActionDeps.remove(pOwner); }
  ActionDeps& getBrokenActionDependencies() { return iv_brokenActionDeps; }

  // Global procedures.
  //
  // The procedure of the id, or null.
  Procedure* locateProcedure(QelImmStr::Handle* hId) const;
  Procedure* locateProcedure(const char* szId) const;
  // Holds the procedure under its id; one of the same id is deleted first.
  // The owners waiting for an action of the id get it.
  void addOrReplaceProcedure(Procedure* pProcedure);
  // Makes the procedure global in the structure's dictionary with the rank
  // and holds it (addOrReplaceProcedure), re-declared in the update source;
  // false, with nothing done, when its code is global already or cannot be
  // (a local procedure of the work item).
  bool addProcedure(Procedure* pProcedure, uint32_t uRank);
  // Deletes the procedure of the id through its configuration factory;
  // false when there is none.
  bool destroyProcedure(const char* szId);
  // Deletes a procedure through its configuration factory.
  void deleteProcedure(Procedure* pProcedure);
  // Forgets the procedure (when it is the one held under its id).
  void removeProcedure(Procedure* pProcedure);
  // Forgets the procedure of the id without deleting it; false when the id
  // was never interned or names none.
  bool removeProcedure(const char* szId);
  // The queue of the procedure's rank: appended once; taken out.
  void addForEvaluation(Procedure* pProcedure);
  void removeFromEvaluation(Procedure* pProcedure);
  // The first procedure of the rank's queue, or null.
  Procedure* getFirstQueuedProcedure(uint32_t uRank) const;

  // Timers.
  //
  // The timer of the id, or null.
  QelResource::Timer* locateTimer(QelImmStr::Handle* hId) const;
  // The timer of the id declared again by the update source, or a new one.
  QelResource::Timer* createTimer(QelImmStr::Handle* hId, QelImmStr::Handle* hDescription,
                                  QelImmStr::Handle* hDelayVariableId, QelImmStr::Handle* hStopDateVariableId,
                                  QelImmStr::Handle* hStopTimeVariableId, QelImmStr::Handle* hTimeRefVariableId,
                                  QelImmStr::Handle* hVariableResourceId, uint32_t uModifiers,
                                  QelTrigger::Action* pAction, QelImmStr::Handle* hActionId,
                                  QelResource* pVariableResource);
  // A restored timer; one of the same id is deleted first.
  void addOrReplaceTimer(QelResource::Timer* pTimer);
  // Forgets the timer (when it is the one held under its id).
  void removeTimer(QelResource::Timer* pTimer);
  // Every timer's row and blocks, in id order; qualified by resources.
  void queryTimers(QelDataVector::OutMsg::Table* pTable) const;
  void queryQualifiedTimers(QelDataVector::OutMsg::Table* pTable) const;

  // Policy messages.
  //
  // The message of the id, or null.
  QelResource::Message* locateMessage(QelImmStr::Handle* hId) const;
  // The message of the id declared again by the update source (its classes
  // emptied) with the text, or a new one.
  QelResource::Message* createMessage(QelImmStr::Handle* hId, QelImmStr::Handle* hText);
  // A restored message; one of the same id is deleted first.
  void addOrReplaceMessage(QelResource::Message* pMessage);
  // Forgets the message (when it is the one held under its id).
  void removeMessage(QelResource::Message* pMessage);
  uint32_t getNumOfMessages() const { return iv_collOfMessages.numberOfElements(); }
  // A row per message in id order (its query).
  void queryMessages(QelDataVector::OutMsg::Table* pTable) const;
  // Resource triggers.
  //
  // The trigger of the id, or null; a text never interned finds none.
  QelResource::Trigger* locateTrigger(QelImmStr::Handle* hId) const;
  QelResource::Trigger* locateTrigger(const char* szId) const;
  // The trigger of the id declared again by the update source with the new
  // description, or a new one, for which the dependents waiting for its id
  // are restored.
  QelResource::Trigger* createTrigger(QelImmStr::Handle* hId, QelImmStr::Handle* hDescription);
  // A restored trigger: one of its id is deleted first.
  void addOrReplaceTrigger(QelResource::Trigger* pTrigger);
  // Forgets the trigger when it is the one held under its id.
  void removeTrigger(QelResource::Trigger* pTrigger);
  uint32_t getNumOfTriggers() const { return iv_collOfTriggers.numberOfElements(); }
  // Every trigger's row (id order); its usage; its links.
  void queryTriggers(QelDataVector::OutMsg::Table* pTable) const;
  void queryTriggerUsage(QelDataVector::OutMsg::Table* pTable) const;
  void queryTriggerLinks(QelDataVector::OutMsg::Table* pTable) const;
  // The relationship triggers, made and deleted with the structure.
  QelRelationshipDependencyTrigger* getRelDepTrigger() const { return iv_pRelDepTrigger; }
  QelRelationshipConditionTrigger* getRelConTrigger() const { return iv_pRelConTrigger; }
  // The relationship conditions' rows.
  void queryRelationshipConditions(QelDataVector::OutMsg::Table* pTable) const;

  // Correlations queued for evaluation, one list per rank (0 first).
  //
  // Appends it to its rank's list unless listed.
  void addForLocalEvaluation(QelCorrelation* pCorrelation);
  // Marks it for every resource of its trigger; a listed one drops its
  // resources, another is appended.
  void addForGlobalEvaluation(QelCorrelation* pCorrelation);
  // Takes it off its list and clears the mark (nothing when not listed).
  void removeFromEvaluation(QelCorrelation* pCorrelation);
  bool addedForEvaluation(const QelCorrelation* pCorrelation) const;
  bool areCorrelationsPending() const;
  // Drains the lists, lowest rank first, until none is queued; each
  // correlation evaluates and leaves its list.
  void evaluateCorrelations();

  // Event definitions, held from the greatest key (family, then type) to
  // the smallest.
  class EventCollKeyOps {
   public:
    typedef Event::Key Key;
    typedef Event* Elem;
    static Key const& getKey(Elem const& e) { return e->getKey(); }
    static int compare(Key const& k, Elem const& e) { return e->getKey() - k; }
  };
  // The definition of the key; an existing one is declared again by the
  // update source (its parameters removed), else a new one is added.
  Event* createEvent(uint32_t uFamily, uint32_t uType);
  // The definition of the key, or null.
  Event* locateEvent(uint32_t uFamily, uint32_t uType) const;
  // Holds the definition; one of the same key is deleted through its
  // factory first.
  void addOrReplaceEvent(Event* pEvent);
  // Forgets the definition (when it is the one held under its key).
  void removeEvent(Event* pEvent);
  // A row per definition, greatest key first.
  void queryEvents(QelDataVector::OutMsg::Table* pTable) const;
  uint32_t getNumOfEvents() const { return iv_collOfEvents.numberOfElements(); }

  // The time reference of the id with the description and offset: an
  // existing one takes both (its timeouts re-based when the offset
  // changes) and is queued for saving; else a new one is added.
  QelTime::Ref* createTimeRef(QelImmStr::Handle* hId, QelImmStr::Handle* hDescription, uint32_t uOffsetFromGMT);

  // Histories of the work items, oldest first, bounded by a total number
  // of records (the oldest closed history goes first).
  //
  // Records one message of the resource (null: global) in the open
  // history, opening one when none is open, and traces it; nothing while
  // the trace level is 0.
  void recordHistory(QelImmStr::Handle* hResourceId, QelImmStr::Handle* hMessage, uint32_t uCategory,
                     uint32_t uDetailLevel, uint32_t uTemplate);
  // Interns the text; category 1, level 2, template 0.
  void recordHistory(QelImmStr::Handle* hResourceId, const char* szText);
  // A bind-history line (no resource, detail level 2, template 0x5D2),
  // interned and recorded. While a bind runs (letBindLinesWait), a line
  // that neither opens a history nor discards one is traced and counted at
  // once but kept aside, at the end of its history: its text is the
  // dictionary's entry of it when there is one, else a text of the
  // structure's own, outside the dictionary, made then (so it sorts where
  // that entry would). The kept lines become records, and their texts
  // entries, in order, when anything else is recorded in that history or
  // reads it (the closing's query reads them where they are), when the
  // dictionary looks up one of their texts, counts its entries or is
  // saved; they go with their history unrecorded. Every reader sees them
  // as if they had gone in at once.
  void recordBindLine(uint32_t uCategory, const char* szText);
  // The same, category 1, for the line the pieces make (n bytes in all, no
  // NUL among them).
  void recordBindLine(const QelTextPiece* pieces, size_t count, size_t n);
  // Records the kept lines, oldest first. A line that fails to go in is
  // lost, with the lines after it.
  void settleBindLines() {
    if (hasKeptBindLines()) recordKeptBindLines();
  }
  // Lets lines be kept aside (see recordBindLine), or no more.
  void letBindLinesWait(bool fWait) { iv_fBindLinesMayWait = fWait; }
  // Adds a block of each kept line of the history (none when it has none)
  // to pTable, each looked up (lookUpStagedBindLines first). A text of the
  // structure's own is entered in the response by appendText, in the order
  // its lines first came, which is the order the texts were made.
  void queryKeptBindLines(const History* pHistory, QelDataVector::OutMsg::Table* pTable) const;
  // The footprint of the open history, if one is open.
  void setHistoryFootprint(const char* szFootprint);
  // Closes the open history (its end stamp) and writes it to the history
  // file; nothing when none is open.
  void closeCurrentHistory();
  // The chosen histories into the table: token kOpenHistoryToken the open
  // one; another non-zero token the one of (from date, from time, token);
  // token 0 those begun at or after the from stamp (date 0: the oldest) and
  // before the to stamp (date 0: the newest). 1 when one was chosen.
  int queryHistory(QelDataVector::OutMsg::Table* pTable, const History::Selection& selection, uint32_t uToken,
                   uint32_t uFromDate, uint32_t uFromTime, uint32_t uToDate, uint32_t uToTime) const;
  // Deletes the histories chosen as for queryHistory that concern the
  // selection; 1 when one was deleted.
  int clearHistory(const History::Selection& selection, uint32_t uToken, uint32_t uFromDate, uint32_t uFromTime,
                   uint32_t uToDate, uint32_t uToTime);
  // Every message of the resource (null: the global messages and those of
  // resources that no longer exist), oldest history first; 0 when func
  // stopped the walk.
  int forEachResourceHistoryMsg(const QelResource* pResource, History::ForEachMsgFunc func, void* pData) const;
  // The open history's resource history of the name (null: global), or
  // null.
  QelResource::History* locateResourceHistory(QelImmStr::Handle* hResourceId) const;
  History* getCurrentHistory() const { return iv_pCurrentHistory; }
  uint32_t getNumOfHistories() const { return iv_collOfHistories.numberOfElements(); }
  // The records held in all histories (a kept bind line counts), and their
  // limit.
  uint32_t getNumOfHistoryRecords() const { return iv_uNumOfHistoryRecords; }
  uint32_t getMaxNumOfHistoryRecords() const { return iv_uMaxNumOfHistoryRecords; }
  void setMaxNumOfHistoryRecordsForTest(uint32_t uMax) { iv_uMaxNumOfHistoryRecords = uMax; }
  // Kept by the histories as they add and delete records.
  void countNewHistoryRecord() { ++iv_uNumOfHistoryRecords; }
  void uncountHistoryRecords(uint32_t uRecords) { iv_uNumOfHistoryRecords -= uRecords; }
  // Forgets the open history when it is this one.
  void resetClearedCurrentHistory(History* pHistory) {
    if (iv_pCurrentHistory == pHistory) iv_pCurrentHistory = nullptr;
  }
  // A restored history; one of the same key is deleted first.
  void addOrReplaceHistory(History* pHistory);
  // Forgets the history (when it is the one held under its key).
  void removeHistory(History* pHistory);
  // Deletes every history.
  void cleanupHistories();
  // The directory of the history file (null: the current directory).
  void setHistoryFileDirectory(const char* szDirectory) { iv_strHistoryFileDirectory = szDirectory ? szDirectory : ""; }
  const std::string& getHistoryFileDirectory() const { return iv_strHistoryFileDirectory; }
  // The table of the history file: the work-item layout.
  static const unsigned int cv_historyTableDescriptorData[];
  static constexpr const char* kHistoryFileName = "wihist.dvs";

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
  // As above, the two ids interned first.
  Request::Propagation::Descriptor* createPropagation(const char* szRequestId, uint32_t uSourceOrderId,
                                                      const char* szRelId, int nDir, int fIncludingSubRels,
                                                      uint32_t uTargetOrderId);
  // Removes that rule; 1, or 0 when there is none.
  int destroyPropagation(QelImmStr::Handle* hRequestId, uint32_t uSourceOrderId, QelImmStr::Handle* hRelId,
                         int nDir, int fIncludingSubRels);
  // As above; 0 when either text was never interned (nothing is interned).
  int destroyPropagation(const char* szRequestId, uint32_t uSourceOrderId, const char* szRelId, int nDir,
                         int fIncludingSubRels);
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

  // Groups.
  //
  // Appends the group to the group evaluation queue unless it is queued.
  void addForGroupEvaluation(QelResourceGroup* pGroup) {
    if (!iv_collOfGroups.contains(pGroup)) iv_collOfGroups.addAsLast(pGroup);
  }
  void removeFromGroupEvaluation(QelResourceGroup* pGroup) { iv_collOfGroups.remove(pGroup); }
  bool isQueuedForGroupEvaluation(const QelResourceGroup* pGroup) const { return iv_collOfGroups.contains(pGroup); }
  bool areGroupsPending() const { return !iv_collOfGroups.isEmpty(); }
  // Evaluates the first queued group, then the votes, until no group is
  // queued.
  void evaluateGroups();
  // The group nature factories by nature name.
  void addResourceGroupFactory(QelResourceGroup::Factory* pFactory) { iv_collOfResourceGroupFactories.add(pFactory); }
  void removeResourceGroupFactory(QelResourceGroup::Factory* pFactory) {
    iv_collOfResourceGroupFactories.remove(pFactory);
  }
  QelResourceGroup::Factory* locateResourceGroupFactory(QelImmStr::Handle* hNatureName) const;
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

  // Global queries (structure/QelStructureQueries.cpp): each appends rows
  // to the table in its collection's order and reads no selection.
  //
  // A row per role: its id, 0x6030 = 1 when it is not shared, its
  // disconnect order id.
  void queryRoles(QelDataVector::OutMsg::Table* pTable) const;
  // Every trigger's correlations (no resource).
  void queryTriggersAndCorrelations(QelDataVector::OutMsg::Table* pTable) const;
  // A row per global procedure with its action owners as blocks; its dump.
  void queryGlobalProcedureUsage(QelDataVector::OutMsg::Table* pTable) const;
  void queryGlobalProcedureDump(QelDataVector::OutMsg::Table* pTable) const;
  // The configuration owner's sources and objects; the configuration
  // manager's information (nothing without an administration structure).
  void queryConfigSources(QelDataVector::OutMsg::Table* pTable) const;
  void queryConfigObjects(QelDataVector::OutMsg::Table* pTable) const;
  void queryConfigInfo(QelDataVector::OutMsg::Table* pTable) const;
  // One row of counts: snapshot size, resources, agent and group requests.
  void queryStats(QelDataVector::OutMsg::Table* pTable) const;
  // A row per time reference.
  void queryTimeRefs(QelDataVector::OutMsg::Table* pTable) const;
  // One row with the cluster name (empty while none is set).
  void queryClusterName(QelDataVector::OutMsg::Table* pTable) const;
  // A block naming an unresolved required trigger (0xE071) with status 1
  // (0xE080) in the table pTable points to; 1 (go on).
  static int doQueryBrokenDependencies(QelImmStr::Handle* hTriggerId, void* pTable);

  // The interpreter context of the running work item, or null.
  QelPCode::Interpreter::Context* getCurrentContext() const { return iv_pCurrentContext; }
  void setCurrentContext(QelPCode::Interpreter::Context* pContext) { iv_pCurrentContext = pContext; }

  // The evaluation cycle (structure/QelStructureEvaluation.cpp) with
  // pContext as the current context (the one current before is put back):
  // the pending loop check, the bind-loop reset, then for every evaluation
  // phase passes over the queues until none holds work; with fHarvest, the
  // request statuses, then the proxies' orders, events and messages, and
  // the timestamp id is released.
  void evaluate(QelPCode::Interpreter::Context* pContext, int fHarvest);
  // Runs the queued global procedures, rank 1 before rank 0, until neither
  // queue holds one; each runs once for every resource waiting for it.
  void evaluateProcedures(QelPCode::Interpreter::Context* pContext);
  // Whether a pass of the cycle would find work.
  bool isEvaluationPending() const;

  // The cluster's name (null until set), interned in the structure's
  // dictionary.
  void setClusterName(const char* szName);
  void setClusterName(QelImmStr::Handle* hName) { iv_strClusterName.setHandle(hName); }
  const QelImmStr& getClusterName() const { return iv_strClusterName; }

  // Request status.
  void addForRequestStatusEvaluation(QelResource::Request* pRequest);
  void removeFromRequestStatusEvaluation(QelResource::Request* pRequest);
  void evaluateRequests();

  // Relationship classes and the loop check.
  //
  // The class of the name, or null.
  QelRelationshipClass* locateRelationshipClass(QelImmStr::Handle* hId) const;
  QelRelationshipClass* locateRelationshipClass(const char* szId) const;
  // The class of the name in the running update: an existing one is
  // claimed by the update source and emptied, else a new one is added.
  QelRelationshipClass* createRelationshipClass(QelImmStr::Handle* hId);
  QelRelationshipClass* createRelationshipClass(const char* szId);
  // A restored class; one of the same name is deleted first.
  void addOrReplaceRelationshipClass(QelRelationshipClass* pClass);
  void removeRelationshipClass(QelRelationshipClass* pClass);
  void queryRelationshipClasses(QelDataVector::OutMsg::Table* pTable) const;
  uint32_t getNumOfRelationshipClasses() const { return iv_collOfRelationshipClasses.numberOfElements(); }
  // Every class's loop check in collection order, each removed link told to
  // func; then the check is no longer pending. The links removed.
  typedef void (*RelationshipLoopFunc)(const char* szText, void* pData);
  uint32_t checkForRelationshipLoops(RelationshipLoopFunc func, void* pData);
  // Set by every new backward link.
  void setCheckForRelationshipLoopsPending() { iv_fCheckForRelationshipLoopsPending = true; }
  IBoolean isCheckForRelationshipLoopsPending() const { return iv_fCheckForRelationshipLoopsPending; }

  // Internal configuration sources.
  //
  // Locates or adds "CurrentDynamicBinderRels" and "UnboundDynamicBinderRels"
  // with the configuration owner and points the two globals at them; both
  // null while there is no owner.
  void setupInternalConfigSources();
  // The same on the live structure (none: nothing); the storage's restore
  // calls it between its two groups of stores.
  static void setupCurrentInternalConfigSources();
  // The source the global names while the owner still holds it under its
  // name, else null (and the global is cleared).
  static QelConfig::Source* currentBinderRelsSource();
  static QelConfig::Source* unboundBinderRelsSource();

  // Relationship events: off while set (a flag, not a count).
  void suppressRelationshipEvents() { iv_fRelationshipEventsSuppressed = true; }
  void unsuppressRelationshipEvents() { iv_fRelationshipEventsSuppressed = false; }
  IBoolean relationshipEventsSuppressed() const { return iv_fRelationshipEventsSuppressed; }

  // Binding.
  void addForBinding(QelResource* pResource) {
    if (!iv_collOfBindings.contains(pResource)) iv_collOfBindings.addAsLast(pResource);
  }
  bool areBindingsPending() const { return !iv_collOfBindings.isEmpty(); }
  // Forgets the bind-loop list; the resources' participation flags stay.
  void resetBindLoopProtection() {
    ++iv_uBindLoopResets;
    for (QelResource* pResource : iv_collForBindLoopProtection) pResource->setInBindLoopList(false);
    iv_collForBindLoopProtection.clear();
  }
  // Skips the next cycle's reset of the bind-loop list and flags (once).
  void setSuspendResetBindLoopProtection(bool fSuspend) { iv_suspendResetBindLoopProtection = fSuspend; }
  const std::vector<QelResource*>& getBindLoopProtectionData() const { return iv_collForBindLoopProtection; }
  // Appends a resource a binder run took to the bind-loop list.
  void addForBindLoopProtection(QelResource* pResource) {
    iv_collForBindLoopProtection.push_back(pResource);
    pResource->setInBindLoopList(true);
  }
  uint32_t getBindLoopResets() const { return iv_uBindLoopResets; }

  // The binder's memory of this structure: its blocks, free chains, string
  // pool, bind log and last problem; bind history lines go to recordHistory
  // (no resource, detail level 2, template 0x5D2). bindResources is defined
  // with the binder driver (binder/qelbind_driver.cpp).
  QelBinderMemory* getBinderMemory() const { return iv_pBinderMemory; }
  // The trace level word (31 at creation): while it is 0 no history and no
  // bind history is recorded; each bind cycle takes it as its trace level.
  uint32_t traceLevel() const { return iv_fTraceLevel; }
  void setTraceLevel(uint32_t uLevel);
  // The most bytes of binder memory one bind cycle may take (0: a quarter
  // of physical memory); past it the step that needs more fails.
  uint64_t binderMemoryCeiling() const;
  void setBinderMemoryCeiling(uint64_t uBytes);
  // The last bind cycle's problem, or null; valid until the next cycle.
  binding_problem_structure* getLastBinderResults() const;
  // Set until the first bind cycle has built its records.
  bool isFirstBindCycle() const { return iv_firstBindCycle; }

  // The code level and the bind-loop list as the host keeps them.
  //
  // The code level word (8 at creation); bit 3 marks the new binder
  // implementation, no other bit is read.
  void setCodeLevel(uint32_t uLevel) { iv_fCodeLevel = uLevel; }
  uint32_t getCodeLevel() const { return iv_fCodeLevel; }
  bool newBinderImplementation() const { return (iv_fCodeLevel & 8u) != 0; }
  // A copy of the bind-loop list held by the resources' names, so that a
  // resource destroyed before the copy comes back is dropped rather than
  // reached. The caller owns the copy until it hands it to the restore.
  class BindLoopProtectionData {
   public:
    const std::vector<std::string>& getNames() const { return iv_names; }

   private:
    friend class QelStructure;
    std::vector<std::string> iv_names;
  };
  BindLoopProtectionData* saveBindLoopProtectionData() const;
  // The list becomes the resources of the copy that still exist, in the
  // copy's order; then the copy is deleted (null: nothing happens).
  void restoreBindLoopProtectionData(BindLoopProtectionData* pData);
  bool isResetBindLoopProtectionSuspended() const { return iv_suspendResetBindLoopProtection; }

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
  // Fires every pending timeout that is due by the current GMT, earliest
  // first. A timeout queued again while it is processed waits for the next
  // evaluation; it leaves the mark clear, so it does not keep the cycle going.
  void evaluateTimeouts();
  // Whether the timeouts are to be looked at in the next evaluation cycle.
  IBoolean areTimeoutsMarkedForEvaluation() const { return iv_fEvaluateTimeouts; }
  // Marks the timeouts for the next evaluation cycle.
  void processTimeouts() { iv_fEvaluateTimeouts = true; }
  // Every local time reference takes the platform's current local offset;
  // those whose offset changed move their timeouts and are marked changed.
  void adjustLocalTimeRefs();

  // The work item's timestamp id.
  //
  // The id interned in the structure's dictionary and held until the
  // harvest of the work item's final cycle: 24 upper-case hexadecimal digits
  // of the current context's start date and time words and the first
  // counter from 0 whose text no one else holds. Null without a context.
  QelImmStr::Handle* getWorkitemTimestampIdHandle();
  // Releases the held id (a harvesting cycle does).
  void releaseWorkitemTimestampId();

 private:
  friend class QelStaticSetup;  // lists the collections' size classes

  QelStructure();
  ~QelStructure() override;

  typedef QelResHNS::RootDir ResourceHNS;
  // Histories by key, oldest first.
  class HistoryCollKeyOps {
   public:
    typedef History::Key Key;
    typedef History* Elem;
    static Key const& getKey(Elem const& e) { return e->getKey(); }
    static int compare(Key const& k, Elem const& e) { return k - e->getKey(); }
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
  typedef QelGlobPoolPtrKeySet<HistoryCollKeyOps, QelPart::Structure, 8, 4, 64, 8> CollOfHistories;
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
  // Classes by name handle (defined with the classes' source in mind: the
  // class is incomplete here).
  class RelationshipClassCollKeyOps {
   public:
    typedef QelImmStr::Handle* Key;
    typedef QelRelationshipClass* Elem;
    static Key const& getKey(Elem const& e);
    static int compare(Key const& k, Elem const& e);
  };
  typedef QelGlobPoolPtrKeySet<RelationshipClassCollKeyOps, QelPart::Structure, 8, 4, 64, 8> CollOfRelationshipClasses;
  typedef QelListFor<QelStructure, QelResource::Request> CollOfStatusRequests;
  typedef QelListFor<QelStructure, QelResource> CollOfBindings;
  typedef QelListFor<QelStructure, QelResourceGroup> CollOfGroups;
  typedef QelGlobPoolPtrKeySet<QelObjectCollByIdKeyOps<QelResourceGroup::Factory>, QelPart::Structure, 2, 1, 8, 4>
      CollOfResourceGroupFactories;
  // Procedures and timers by id (out of line: the classes come later).
  class ProcedureKeyOps {
   public:
    typedef QelImmStr::Handle* Key;
    typedef Procedure* Elem;
    static Key const& getKey(Elem const& e);
    static int compare(Key const& k, Elem const& e);
  };
  class TimerKeyOps {
   public:
    typedef QelImmStr::Handle* Key;
    typedef QelResource::Timer* Elem;
    static Key const& getKey(Elem const& e);
    static int compare(Key const& k, Elem const& e);
  };
  typedef QelGlobPoolPtrKeySet<ProcedureKeyOps, QelPart::Structure, 8, 4, 64, 8> CollOfProcedures;
  typedef QelGlobPoolPtrKeySet<QelObjectCollByIdKeyOps<QelResource::Message>, QelPart::Structure, 64, 16, 64, 8>
      CollOfMessages;
  class TriggerKeyOps {
   public:
    typedef QelImmStr::Handle* Key;
    typedef QelResource::Trigger* Elem;
    static Key const& getKey(Elem const& e);
    static int compare(Key const& k, Elem const& e);
  };
  typedef QelGlobPoolPtrKeySet<TriggerKeyOps, QelPart::Structure, 64, 16, 64, 8> CollOfTriggers;
  typedef QelListFor<QelStructure, QelCorrelation> CollOfQueuedCorrelations;
  typedef QelListFor<QelStructure, Procedure> CollOfQueuedProcedures;

  // The configuration factories of the structure's objects, by nature name
  // (so far "VariableHistoryMap", "RelationshipForwardLink",
  // "PropagationDescriptor", "Role", "Order", "XAgent" and "Message").
  void createConfigFactories();
  void cleanupConfigFactories();
  // Deletes the group nature factories still registered.
  void cleanupResourceGroupFactories();
  void addForEvaluation(const Evaluation::Key& key, QelResource* pResource, const Vote* pVote,
                        const Evaluation* pEvaluation, const Request::WinningVoteDescriptor* pDescriptor);
  // Steps of the evaluation cycle (structure/QelStructureEvaluation.cpp).
  void resetBindParticipation();
  void bindResources();
  void evaluateCorrelationRank();
  void runEvaluationPhases(QelPCode::Interpreter::Context* pContext);

  // Nodes of both collections come from this partition.
  typedef QelGlobPoolPtrKeySet<TimeRefCollKeyOps, QelPart::Structure, 64, 16, 64, 8> CollOfTimeRefs;
  typedef QelGlobPoolPtrKeySet<TimeoutCollKeyOps, QelPart::Structure, 64, 16, 64, 8> CollOfTimeouts;
  typedef QelGlobPoolPtrKeySet<TimerKeyOps, QelPart::Structure, 64, 16, 64, 8> CollOfTimers;

  typedef QelGlobPoolPtrKeySet<EventCollKeyOps, QelPart::Structure, 64, 16, 64, 8> CollOfEvents;
  CollOfEvents iv_collOfEvents;
  QelConfig::Object::Factory* iv_pEventFactory = nullptr;
  // The histories: the open one, the records of all, their limit, the
  // trace level, the history file's directory and whether its last open
  // failed (traced once).
  History* iv_pCurrentHistory = nullptr;
  uint32_t iv_uNumOfHistoryRecords = 0;
  uint32_t iv_uMaxNumOfHistoryRecords = 0x40000;
  uint32_t iv_fTraceLevel = 31;
  std::string iv_strHistoryFileDirectory;
  bool iv_fHistoryFileOpenFailed = false;
  // The bind-history lines kept aside (recordBindLine): their history, the
  // handle of each line in order (an entry, one use held, or a text of
  // iv_pBindLineTexts), and the texts kept outside the dictionary; whether
  // lines may be kept, and whether the closing's query reads them where
  // they are.
  class BindLineTexts;
  // The last lines, up to kStagedBindLines, come after the kept ones, not
  // yet looked up: each line's text (at uAt in iv_pStagedTexts, where the
  // staged texts follow one another, each with its NUL) and hash
  // (QelImmStrIndex::hashOf), the index slots of its lookups fetched
  // meanwhile.
  struct StagedBindLine {
    uint32_t uAt = 0;
    uint32_t uLength = 0;
    uint32_t uHash = 0;
  };
  static constexpr unsigned int kStagedBindLines = 16;
  StagedBindLine iv_stagedBindLines[kStagedBindLines];
  std::unique_ptr<char[]> iv_pStagedTexts;
  size_t iv_uStagedBytes = 0;
  size_t iv_uStagedCapacity = 0;
  unsigned int iv_uNumOfStagedBindLines = 0;
  // Whether a bind line now is kept aside (recordBindLine).
  bool keepsBindLine() const;
  // Room for the next staged text of n bytes and 8 bytes after it (the
  // staged lines looked up first when there is no room for another line).
  char* stageBindLineText(size_t n);
  void growStagedTexts(size_t n);
  // Stages the line whose n bytes stageBindLineText gave, 8 zero bytes
  // after them.
  void stageBindLine(uint32_t uCategory, const char* pText, size_t n);
  bool hasKeptBindLines() const { return !iv_keptBindLines.empty() || iv_uNumOfStagedBindLines != 0; }
  // Looks the staged lines up, in order, and keeps them.
  void lookUpStagedBindLines();
  static void lookUpStagedBindLinesOf(void* pStructure);
  // The kept lines' handles in order, in blocks that never move. A text of
  // iv_pBindLineTexts is marked in the low bit of its word (handles are
  // 8-aligned), so telling it from an entry reads no handle.
  class KeptBindLines {
   public:
    KeptBindLines() = default;
    KeptBindLines(KeptBindLines&& other) noexcept
        : iv_blocks(std::move(other.iv_blocks)), iv_uSize(std::exchange(other.iv_uSize, 0)) {
      other.iv_blocks.clear();
    }
    KeptBindLines& operator=(KeptBindLines&&) = delete;
    bool empty() const { return iv_uSize == 0; }
    size_t size() const { return iv_uSize; }
    // Line k's handle (null once cleared), or its text of iv_pBindLineTexts
    // (pointer), and whether it is such a text.
    QelImmStr::Handle* handle(size_t k) const { return static_cast<QelImmStr::Handle*>(pointer(k)); }
    void* pointer(size_t k) const { return reinterpret_cast<void*>(word(k) & ~uintptr_t{kOwnText}); }
    bool isOwnText(size_t k) const { return (word(k) & kOwnText) != 0; }
    void clear(size_t k) { iv_blocks[k / kBlock][k % kBlock] = 0; }
    // Room for n more lines (n at most a block): push_back within it does
    // not fail.
    void reserveMore(size_t n) {
      if (iv_uSize + n <= iv_blocks.size() * kBlock) return;
      iv_blocks.reserve(iv_blocks.size() + 1);
      iv_blocks.emplace_back(new uintptr_t[kBlock]);
    }
    void push_back(const void* p, bool fOwnText) {
      iv_blocks[iv_uSize / kBlock][iv_uSize % kBlock] = reinterpret_cast<uintptr_t>(p) | (fOwnText ? kOwnText : 0);
      ++iv_uSize;
    }

   private:
    static_assert(alignof(QelImmStr::Handle) >= 2, "the low bit of a handle's address is free");
    static constexpr size_t kBlock = 64 * 1024;
    static constexpr uintptr_t kOwnText = 1;
    uintptr_t word(size_t k) const { return iv_blocks[k / kBlock][k % kBlock]; }
    std::vector<std::unique_ptr<uintptr_t[]>> iv_blocks;
    size_t iv_uSize = 0;
  };
  History* iv_pKeptBindLinesHistory = nullptr;
  KeptBindLines iv_keptBindLines;
  BindLineTexts* iv_pBindLineTexts = nullptr;
  bool iv_fBindLinesMayWait = false;
  bool iv_fQueryReadsKeptBindLines = false;
  // Records the kept lines, oldest first, making their texts entries.
  void recordKeptBindLines();
  // Forgets the kept lines unrecorded (their uses go, and their count).
  void dropKeptBindLines();
  // The dictionary's and the storage's calls (onMiss, keptObjects) while
  // lines are kept.
  void hookKeptBindLines(bool fHook);
  static bool settleBindLinesOnMiss(void* pStructure, const char* text, size_t n, uint32_t uHash);
  static bool settleBindLinesForUpdate(bool fMake);
  // The first history whose key is above the key, or null.
  History* firstHistoryAbove(const History::Key& key) const;
  // The first and the stop history of a range (null stop: to the end);
  // false when the range chooses nothing.
  bool locateHistoryRange(uint32_t uFromDate, uint32_t uFromTime, uint32_t uToDate, uint32_t uToTime,
                          History*& rpStart, History*& rpStop) const;
  // Deletes the oldest history but the open one, its resources marked as
  // discarded.
  void discardOldestHistory();
  // Writes the response as the history file, streamed to it.
  void writeHistoryFile(QelDataVector::OutMsg& response);

  // The factory of history maps.
  QelConfig::Object::Factory* iv_pHistoryMapFactory;
  QelConfig::Object::Factory* iv_pProcedureFactory = nullptr;
  QelConfig::Object::Factory* iv_pForwardLinkFactory;
  QelConfig::Object::Factory* iv_pPropagationDescriptorFactory;
  QelConfig::Object::Factory* iv_pRoleFactory = nullptr;
  QelConfig::Object::Factory* iv_pOrderFactory = nullptr;
  QelConfig::Object::Factory* iv_pRelationshipClassFactory = nullptr;
  QelConfig::Object::Factory* iv_pAgentProxyFactory = nullptr;
  QelConfig::Object::Factory* iv_pResourceInstanceFactory = nullptr;
  QelConfig::Object::Factory* iv_pMessageFactory = nullptr;
  ResourceHNS iv_hnsResources;
  // locateGlobalsResource's answer while iv_fGlobalsKnown: filing
  // "QelGlobals", and any unfiling or renaming, clears the flag. The
  // teardown takes resources out of the name space by itself, so from its
  // start (iv_fKeepGlobals false) nothing is kept.
  mutable QelResource* iv_pGlobals = nullptr;
  mutable bool iv_fGlobalsKnown = false;
  bool iv_fKeepGlobals = true;
  // Clears the kept answer when hName may be the name "QelGlobals".
  void forgetGlobalsFor(QelImmStr::Handle* hName);
  ResourceDeps iv_brokenResourceDeps;
  TriggerDeps iv_brokenTriggerDeps;
  RoleDeps iv_brokenRoleDeps;
  ActionDeps iv_brokenActionDeps;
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
  QelImmStr iv_strClusterName;
  CollOfStatusRequests iv_collOfStatusRequests;
  CollOfBindings iv_collOfBindings;
  CollOfGroups iv_collOfGroups;
  CollOfResourceGroupFactories iv_collOfResourceGroupFactories;
  uint32_t iv_uBindLoopResets;
  CollOfTimeRefs iv_collOfTimeRefs;
  CollOfTimeouts iv_collOfTimeouts;
  IBoolean iv_fEvaluateTimeouts;
  IBoolean iv_fRelationshipEventsSuppressed = false;
  CollOfRelationshipClasses iv_collOfRelationshipClasses;
  IBoolean iv_fCheckForRelationshipLoopsPending = false;
  // While the timeouts are evaluated: the one being processed, and those
  // queued again by their own processing, for the next evaluation.
  QelTimeout* iv_pProcessedTimeout;
  std::vector<QelTimeout*> iv_deferredTimeouts;
  CollOfProcedures iv_collOfProcedures;
  CollOfQueuedProcedures iv_collOfQueuedProcedures[2];
  CollOfTimers iv_collOfTimers;
  CollOfMessages iv_collOfMessages;
  QelConfig::Object::Factory* iv_pTimerFactory;
  QelPCode::Interpreter::Context* iv_pCurrentContext;
  CollOfTriggers iv_collOfTriggers;
  CollOfQueuedCorrelations iv_collOfQueuedCorrelations[16];
  QelConfig::Object::Factory* iv_pTriggerFactory = nullptr;
  QelConfig::Object::Factory* iv_pCorrelationFactory = nullptr;
  QelConfig::Object::Factory* iv_pExplicitLinkFactory = nullptr;
  QelConfig::Object::Factory* iv_pDependencyFactory = nullptr;
  QelConfig::Object::Factory* iv_pConditionFactory = nullptr;
  QelRelationshipDependencyTrigger* iv_pRelDepTrigger = nullptr;
  QelRelationshipConditionTrigger* iv_pRelConTrigger = nullptr;
  // The evaluation cycle's rank counters: one above the highest procedure
  // rank that may hold work (0: none); the lowest correlation rank that may
  // (16: none). Adding moves them; only the cycle's drains take them back.
  uint32_t iv_uProcedureEvaluationRank = 0;
  uint32_t iv_uCorrelationEvaluationRank = 16;
  // Resources a binder run took since the last reset, once per run; the
  // next cycle's reset clears their participation flags unless suspended.
  // Each resource in it carries its mark (QelResource::isInBindLoopList).
  std::vector<QelResource*> iv_collForBindLoopProtection;
  bool iv_suspendResetBindLoopProtection = false;
  // The binder's memory (owned) and the first-cycle mark of the priorities.
  QelBinderMemory* iv_pBinderMemory = nullptr;
  bool iv_firstBindCycle = true;
  // The work item's timestamp id (one use held), or null.
  QelImmStr::Handle* iv_hTimestampId = nullptr;
  // The host's code level word.
  uint32_t iv_fCodeLevel = 8;
};
