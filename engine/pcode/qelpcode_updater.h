// QelStructure::UpdaterInterpreter: the interpreter of updating work items,
// and its context QelStructure::UpdaterInterpreter::Context.
//
// The interpreter is the query interpreter (selection, filters and queries
// unchanged) plus the updating instructions. Every updating handler first
// checks its gates in a fixed order (an open configuration update, a
// non-empty resource selection, a non-empty agent selection); a gate that
// fails reports its code and ends the instruction. The interpreter keeps no
// state: everything lives in the context and in the structure.
//
// Built so far: footprint, global procedures (add, remove), evaluation,
// cluster name, configuration update (open,
// complete, delete), resource creation and destruction, bind,
// requests, relationships and triggers, agents and groups, variables,
// histories, timers, time references, events and messages, DstSwitched.
// Unbind checks its gates and then answers "Unsupported instruction".
//
// The context is the query context plus the agent proxies' out messages of
// the work item (listed by the base context in creation order): at the end
// of the work item those that carry events go to the host (publish_events),
// and every out message is deleted. runMainProcedure makes the context the
// structure's current context for the time of the run.
//
// Layering: the structure names these classes (nested classes declared in
// structure/QelStructure.h); they are defined here, in the p-code layer.
#pragma once

#include "pcode/qelpcode_query.h"

class QelStructure::UpdaterInterpreter : public QelStructure::QueryInterpreter {
 public:
  class Context;

  UpdaterInterpreter() { iv_fLooksAhead = true; }

  // CreateResource and AddRelationship: starts reading where the structure
  // dictionary's lookup of the resource's name begins.
  void lookAhead(const BaseContext* pContext, const unsigned int* pInstruction) const override;

  // Procedures, evaluation, footprint.
  void footprint(BaseContext* pContext, const char* szFootprint) override;
  void addGlobalProcedure(BaseContext* pContext, const String& strProcedureId, u32 uEvaluationRank) override;
  void removeGlobalProcedure(BaseContext* pContext, const ArrayOfStrings* pArrayOfStrings) override;
  void evaluate(BaseContext* pContext) override;
  // DstSwitched: every local time reference takes the platform's local
  // offset (the operand is not used).
  void dstSwitched(BaseContext* pContext, s32 offsetDiff) override;

  // Updates of the selected resources.
  void setVariable(BaseContext* pContext, const ArrayOfVars* pArrayOfVars) override;
  void setNumVariable(BaseContext* pContext, const ArrayOfNumVars* pArrayOfNumVars) override;
  void setTxtVariable(BaseContext* pContext, const ArrayOfTxtVars* pArrayOfTxtVars) override;
  void addRequest(BaseContext* pContext, const String& strRequestId, const String& strRequestSourceId, u32 uAction,
                  u32 uPriority, u32 uModifiers, u32 uTimeoutDate, u32 uTimeoutTime, u32 uExpiredDate,
                  u32 uExpiredTime, const String& strExpiredTimeRefId, const ArrayOfVars* pArrayOfVars) override;
  void generateRequest(BaseContext* pContext, const String& strVarIdRequestId, const String& strVarIdRequestSourceId,
                       const String& strVarIdOrderId, const String& strVarIdPriority,
                       const String& strVarIdModifiers, const String& strVarIdTimeoutDate,
                       const String& strVarIdTimeoutTime, const String& strVarIdExpiredDate,
                       const String& strVarIdExpiredTime, const String& strVarIdExpiredTimeRefId,
                       const ArrayOfTxtVars* pArrayOfTxtVars) override;
  void removeRequest(BaseContext* pContext, const String& strRequestId, const String& strRequestSource) override;
  void copyVariable(BaseContext* pContext, const ArrayOfCopyVarSpecs* pArrayOfCopyVarSpecs) override;
  void removeWinningRequest(BaseContext* pContext, const String& strRequestId) override;
  void satisfyWinningRequest(BaseContext* pContext, const String& strRequestId) override;
  void lockWinningRequest(BaseContext* pContext, const String& strRequestId) override;
  void unlockWinningRequest(BaseContext* pContext, const String& strRequestId) override;
  void setTransientVariable(BaseContext* pContext, u32 fIgnoreVariableChange, const ArrayOfVars* pArrayOfVars) override;
  void filterRequestsByNumVariable(BaseContext* pContext, const String& strRequestId,
                                   const ArrayOfNumVars* pArrayOfNumVars) override;
  void filterRequestsByTxtVariable(BaseContext* pContext, const String& strRequestId,
                                   const ArrayOfTxtVars* pArrayOfTxtVars) override;
  void filterRequestsByVariable(BaseContext* pContext, const String& strRequestId,
                                const ArrayOfVars* pArrayOfVars) override;
  void sendOrder(BaseContext* pContext, const String& strRoleId, u32 uAction) override;
  void sendMessage(BaseContext* pContext, const String& strMessageId, const ArrayOfStrings* pArrayOfStrings) override;
  void sendResourceMessage(BaseContext* pContext, const String& strMessageId,
                           const ArrayOfStrings* pArrayOfStrings) override;
  void setGroupPolicy(BaseContext* pContext, const ArrayOfStrings* pArrayOfStrings) override;
  void setGroupMemberPolicy(BaseContext* pContext, const String& strGroupMemberId,
                            const ArrayOfStrings* pArrayOfStrings) override;
  void recordHistory(BaseContext* pContext, const String& strHistoryMsg) override;
  void recordResourceHistory(BaseContext* pContext, const String& strHistoryMsg) override;
  void recordVariableHistory(BaseContext* pContext, const String& strVariableId) override;
  void recordWinningVoteHistory(BaseContext* pContext, const String& strRequestId) override;
  void writeTimestamp(BaseContext* pContext, const String& strVariableId) override;
  void clearHistoryLogData(BaseContext* pContext, u32 uToken, u32 uBegDate, u32 uBegTime, u32 uEndDate,
                           u32 uEndTime, u32 fForSelectedResources) override;
  void startTimer(BaseContext* pContext, const String& strTimerId, u32 uStopDate, u32 uStopTime,
                  const String& strTimeRefId) override;
  void stopTimer(BaseContext* pContext, const String& strTimerId) override;
  void bind(BaseContext* pContext) override;
  void unbind(BaseContext* pContext) override;
  void generateEvent(BaseContext* pContext, u32 uEventFamilyId, u32 uEventTypeId) override;
  void generateRequestEvent(BaseContext* pContext, const String& strRequestId) override;
  void clearVariable(BaseContext* pContext, const ArrayOfStrings* pArrayOfStrings) override;

  // Agents, configuration update, cluster name.
  void createAgent(BaseContext* pContext, const String& strAgentId) override;
  void disconnectAgent(BaseContext* pContext, u32 uReason, const String& strReason) override;
  void linkToAgent(BaseContext* pContext, const ArrayOfStrings* pArrayOfStrings) override;
  void unlinkFromAgent(BaseContext* pContext, const ArrayOfStrings* pArrayOfStrings) override;
  void updateConfiguration(BaseContext* pContext, u32 nUpdateMode, const String& strConfigSourceId) override;
  void completeConfiguration(BaseContext* pContext) override;
  void deleteConfiguration(BaseContext* pContext, const String& strConfigSourceId) override;
  void setClusterName(BaseContext* pContext, const String& strClusterName) override;

  // Configuration objects.
  void addRequestPropagation(BaseContext* pContext, const String& strRequestId, u32 uSourceAction,
                             const String& strRelationshipId, u32 nRelationshipDir, u32 fIncludingSubRels,
                             u32 uTargetAction) override;
  void removeRequestPropagation(BaseContext* pContext, const String& strRequestId, u32 uSourceAction,
                                const String& strRelationshipId, u32 nRelationshipDir,
                                u32 fIncludingSubRels) override;
  void addRelationshipDependency(BaseContext* pContext, const String& strConditionId, u32 nRelationshipDir,
                                 u32 nRelation, u32 nStateModel, u32 uEvaluationRank) override;
  void removeRelationshipDependency(BaseContext* pContext, const String& strConditionId,
                                    u32 nRelationshipDir) override;
  void addRelationshipCondition(BaseContext* pContext, const String& strConditionId,
                                const String& strRelationshipId, u32 nRelationshipDir, u32 nStateModel,
                                u32 uEvaluationRank, const ArrayOfStrings* pArrayOfStrings) override;
  void removeRelationshipCondition(BaseContext* pContext, const String& strConditionId,
                                   const String& strRelationshipId, u32 nRelationshipDir) override;
  void addRelationshipConditionOperator(BaseContext* pContext, const String& strConditionId,
                                        const String& strRelationshipId, u32 nRelationshipDir,
                                        const ArrayOfOperators* pArrayOfOperators) override;
  void addAgentRole(BaseContext* pContext, const String& strRoleId, u32 fShared, u32 nDisconnectAction,
                    const String& strRequiredTriggerId) override;
  void removeAgentRole(BaseContext* pContext, const String& strRoleId) override;
  void addAgentOrder(BaseContext* pContext, const String& strRoleId, u32 uAction, u32 uCounterMask,
                     const String& strLockRequestId, const String& strDescription,
                     const ArrayOfStrings* pArrayOfOrderVarIds, const ArrayOfStrings* pArrayOfResetVarIds) override;
  void removeAgentOrder(BaseContext* pContext, const String& strRoleId, u32 uAction) override;
  void createResource(BaseContext* pContext, const String& strResourceId) override;
  void destroyResource(BaseContext* pContext) override;
  void addRelationship(BaseContext* pContext, const String& strRelationshipId,
                       const String& strSupportingResourceId) override;
  void removeRelationship(BaseContext* pContext, const String& strRelationshipId,
                          const String& strSupportingResourceId, s32 fIncludingSubRels) override;
  void linkToTrigger(BaseContext* pContext, const ArrayOfStrings* pArrayOfStrings) override;
  void unlinkFromTrigger(BaseContext* pContext, const ArrayOfStrings* pArrayOfStrings) override;
  void createTrigger(BaseContext* pContext, const String& strTriggerId, const String& strDescription) override;
  void destroyTrigger(BaseContext* pContext, const String& strTriggerId) override;
  void createCorrelation(BaseContext* pContext, const String& strTriggerId, const String& strCorrelationId,
                         u32 nStateModel, u32 uEvaluationRank, const ArrayOfStrings* pArrayOfStrings) override;
  void destroyCorrelation(BaseContext* pContext, const String& strTriggerId, const String& strCorrelationId) override;
  void addCorrelationOperator(BaseContext* pContext, const String& strTriggerId, const String& strCorrelationId,
                              const ArrayOfOperators* pArrayOfOperators) override;
  void assignCorrelationAction(BaseContext* pContext, const String& strTriggerId, const String& strCorrelationId,
                               const String& strSatisfiedActionId, const String& strNonSatisfiedActionId) override;
  void assignCorrelationHistory(BaseContext* pContext, const String& strTriggerId, const String& strCorrelationId,
                                const String& strSatisfiedHistoryMsg, const String& strNonSatisfiedHistoryMsg,
                                const String& strUnevaluatedHistoryMsg) override;
  void assignTriggerAction(BaseContext* pContext, const String& strTriggerId, const String& strSetupActionId,
                           const String& strCleanupActionId) override;
  void createGroup(BaseContext* pContext, const String& strGroupTypeId, const String& strGroupResourceId) override;
  void addGroupMember(BaseContext* pContext, const ArrayOfStrings* pArrayOfStrings) override;
  void removeGroupMember(BaseContext* pContext, const ArrayOfStrings* pArrayOfStrings) override;
  void addVariableHistory(BaseContext* pContext, const String& strVariableId,
                          const ArrayOfVarHistoryMsgs* pArrayOfVarHistoryMsgs) override;
  void removeVariableHistory(BaseContext* pContext, const String& strVariableId,
                             const ArrayOfUInts* pArrayOfUInts) override;
  void addMessage(BaseContext* pContext, const String& strMessageId, const String& strMessageText,
                  const ArrayOfStrings* pArrayOfStrings) override;
  void removeMessage(BaseContext* pContext, const ArrayOfStrings* pArrayOfStrings) override;
  void loadMessage(BaseContext* pContext, const ArrayOfUInts* pArrayOfUInts) override;
  void createTimer(BaseContext* pContext, const String& strTimerId, const String& strDescription,
                   const String& strActionId, const String& strDelayVariableId, const String& strStopDateVariableId,
                   const String& strStopTimeVariableId, const String& strTimeRefVariableId,
                   const String& strVariableResourceId, u32 uModifiers) override;
  void destroyTimer(BaseContext* pContext, const String& strTimerId) override;
  void addRelationshipClass(BaseContext* pContext, const String& strClassId,
                            const ArrayOfRelSpecs* pArrayOfRelSpecs) override;
  void removeRelationshipClass(BaseContext* pContext, const String& strClassId,
                               const ArrayOfRelSpecs* pArrayOfRelSpecs) override;
  void setTimeRef(BaseContext* pContext, const String& strTimeRefId, const String& strDescription,
                  u32 uOffsetFromGMT) override;
  void removeTimeRef(BaseContext* pContext, const String& strTimeRefId) override;
  void defineEvent(BaseContext* pContext, u32 uEventFamilyId, u32 uEventTypeId,
                   const ArrayOfEventDataDescrs* pArrayOfEventDataDescrs) override;
  void undefineEvent(BaseContext* pContext, u32 uEventFamilyId, u32 uEventTypeId) override;

 protected:
  ~UpdaterInterpreter() = default;
};

class QelStructure::UpdaterInterpreter::Context : public QelStructure::QueryInterpreter::Context {
 public:
  // Empty selections and no out messages.
  explicit Context(UpdaterInterpreter* pInterpreter);
  // Deletes the out messages that are left.
  ~Context() override;

  // The query context's reset, then the out messages left are deleted
  // unsent.
  void reset() override;

  // Deletes every out message, sending none.
  void cleanupAgentProxyOutMsgs();
  // Hands every events out message with data to the host (publish_events),
  // in creation order, and deletes every out message.
  void sendAgentProxyOutMsgs();

  // Runs the procedure with this context as the structure's current
  // context; afterwards there is no current context. When an operation
  // throws, the context that was current is put back and the run around
  // this one (or runProcedure, when there is none) deals with it.
  void runMainProcedure(QelPCode::Procedure* pProcedure);

  // Operations on the selections.
  //
  void removeFromResourceSelection(QelResource* pResource) { iv_collOfResources.remove(pResource); }
  // Takes the resources and agents the source owns out of both selections
  // (before the source and its objects are deleted).
  void deselectResourcesOf(QelConfig::Source* pSource);
  // Removes the global procedures of the ids; each unknown id is reported
  // (4, "Procedure not found") and the rest go on.
  void removeProcedure(const ArrayOfStrings* pArrayOfStrings);
  // Deletes every selected resource through its factory, first taking it
  // out of both selections; the resource selection ends empty.
  void destroySelectedResources();
  // Queues every selected resource for the binder.
  void bind();

  // Requests on the selected resources (each resource in selection order
  // gets a request object of its own). Failures are reported here; the
  // instruction handlers check the selection first.
  //
  // A request of the values on every selected resource, with the variables
  // added in order; an unknown expiration time reference touches nothing.
  void addRequest(const String& strRequestId, const String& strRequestSourceId, u32 uOrderId, u32 uPriority,
                  u32 uModifiers, u32 uTimeoutDate, u32 uTimeoutTime, u32 uExpiredDate, u32 uExpiredTime,
                  const String& strExpiredTimeRefId, const ArrayOfVars* pArrayOfVars);
  // The engine interface's form: no expiration, and the callback instead of
  // a variables array, called once per created request before it is placed.
  typedef void (*AddRequestFunc)(QelAgent::Request* pRequest, void* pParameter);
  void addRequest(const char* szRequestId, const char* szRequestSourceId, u32 uOrderId, u32 uPriority,
                  u32 uModifiers, u32 uTimeoutDate, u32 uTimeoutTime, AddRequestFunc func, void* pParameter);
  // A request per selected resource from that resource's variables; the
  // first resource that lacks the request id, the source id or the time
  // reference ends the operation (requests generated before stay).
  void generateRequest(const String& strVarIdRequestId, const String& strVarIdRequestSourceId,
                       const String& strVarIdOrderId, const String& strVarIdPriority, const String& strVarIdModifiers,
                       const String& strVarIdTimeoutDate, const String& strVarIdTimeoutTime,
                       const String& strVarIdExpiredDate, const String& strVarIdExpiredTime,
                       const String& strVarIdExpiredTimeRefId, const ArrayOfTxtVars* pArrayOfTxtVars);
  // Removes the request of the id and source from every selected resource;
  // an unknown source is not created.
  void removeRequest(const String& strRequestId, const String& strRequestSourceId);
  // The winning request of the id on every selected resource: removed,
  // satisfied, locked or unlocked.
  void removeWinningRequest(const String& strRequestId);
  void satisfyWinningRequest(const String& strRequestId);
  void lockWinningRequest(const String& strRequestId);
  void unlockWinningRequest(const String& strRequestId);
  // Deletes the requests of the id that pass every test made (mask and
  // pattern each optional); unknown names and patterns that do not compile
  // delete nothing. The number deleted.
  u32 filterRequests(const String& strRequestId, const String* pstrVarId, const u32* puMask,
                     const String* pstrPattern);
  u32 filterRequestsByNumVariable(const String& strRequestId, const ArrayOfNumVars* pArrayOfNumVars);
  u32 filterRequestsByTxtVariable(const String& strRequestId, const ArrayOfTxtVars* pArrayOfTxtVars);
  u32 filterRequestsByVariable(const String& strRequestId, const ArrayOfVars* pArrayOfVars);
  // The order to the links of its role on every selected resource linked in
  // the role; each other resource is reported.
  void sendOrder(QelAgent::Order* pOrder);
  // Unbinds every selected resource.
  void unbind();

  // Relationships, relationship classes and trigger links of the selected
  // resources, and correlation expressions (qelpcode_updater_relations.cpp).
  //
  // A forward link of the relationship to the supporting resource (by name
  // while it does not exist) on every selected resource; the first that
  // refuses ends the operation (8, "Relationship could not be added").
  void addRelationship(const String& strRelationshipId, QelImmStr::Handle* hSupportingId,
                       QelResource* pSupporting);
  // Removes the links of the relationship (and with fIncludingSubRels those
  // below its id) to the supporting resource; each resource without one is
  // reported (4, "Relationship not found").
  void removeRelationship(const String& strRelationshipId, QelImmStr::Handle* hSupportingId,
                          const char* szSupportingId, int fIncludingSubRels);
  // The class, made when missing, with the members the entries name (an existing
  // member gets the new flag).
  void addRelationshipClass(const String& strClassId, const ArrayOfRelSpecs* pArrayOfRelSpecs);
  // The members the entries name out of the class, or the whole class for no
  // entries; an unknown class or member is reported.
  void removeRelationshipClass(const String& strClassId, const ArrayOfRelSpecs* pArrayOfRelSpecs);
  // Every selected resource linked (unlinked) to each trigger id for the
  // configuration source in update; an unknown trigger is reported and
  // linked by name, a missing link is reported.
  void linkToTrigger(const ArrayOfStrings* pArrayOfStrings);
  void unlinkFromTrigger(const ArrayOfStrings* pArrayOfStrings);
  // The operator entries into the correlation's expression, opening and
  // closing compound operators as the entries say.
  void addOperator(QelCorrelation* pCorrelation, const ArrayOfOperators* pArrayOfOperators);

  // Agents and groups (qelpcode_updater_agents.cpp).
  //
  // The disconnect state of every agent proxy among the selected resources;
  // internal agents are reported, and no agent at all (4, "No agents
  // selected").
  void disconnectAgent(u32 uState, const String& strReason);
  // Each selected resource linked (unlinked) to each selected agent in each
  // role; a selected agent that is not a proxy ends the operation.
  void linkToAgent(const ArrayOfStrings* pArrayOfStrings);
  void unlinkFromAgent(const ArrayOfStrings* pArrayOfStrings);
  // Membership of the ids (by name for a missing resource) in every
  // selected group; a selected agent that is not a group ends the operation.
  void addGroupMember(const ArrayOfStrings* pArrayOfStrings);
  void removeGroupMember(const ArrayOfStrings* pArrayOfStrings);
  // The policy texts on every selected group, each refusal reported.
  void setGroupPolicy(const ArrayOfStrings* pArrayOfStrings);
  void setGroupMemberPolicy(const String& strGroupMemberId, const ArrayOfStrings* pArrayOfStrings);
  // Variables, histories, timers, time references, events and messages of
  // the selected resources (pcode/qelpcode_updater_vars.cpp). Failures are
  // reported here; the instruction handlers check their gates first.
  //
  // Writes each entry into each selected resource: mode 1 persistent, 0
  // transient, -1 silent (the change wakes no dependent). The text form
  // keeps each variable's number.
  void setVariable(int nMode, const ArrayOfVars* pArrayOfVars);
  void setVariable(int nMode, const ArrayOfNumVars* pArrayOfNumVars);
  void setVariable(int nMode, const ArrayOfTxtVars* pArrayOfTxtVars);
  void copyVariable(const ArrayOfCopyVarSpecs* pArrayOfCopyVarSpecs);
  // Removes the variables whose ids match each pattern (POSIX extended); a
  // pattern that does not compile is skipped.
  void clearVariable(const ArrayOfStrings* pArrayOfPatterns);
  void writeTimestamp(const String& strVariableId);
  void recordResourceHistory(const String& strHistoryMsg);
  void recordVariableHistory(const String& strVariableId);
  void recordWinningVoteHistory(const QelAgent::Request::WinningVoteDescriptor* pDescriptor);
  // Deletes the histories chosen by token and stamps (of the selected
  // resources with fForSelectedResources); reports when none went.
  void clearHistory(u32 uToken, u32 uBegDate, u32 uBegTime, u32 uEndDate, u32 uEndTime, u32 fForSelectedResources);
  void addVariableHistory(const String& strVariableId, const ArrayOfVarHistoryMsgs* pArrayOfVarHistoryMsgs);
  void removeVariableHistory(const String& strVariableId, const ArrayOfUInts* pArrayOfUInts);
  void startTimer(QelResource::Timer* pTimer, u32 uFirst, u32 uSecond, QelTime::Ref* pTimeRef);
  void stopTimer(QelResource::Timer* pTimer);
  void setTimeRef(const String& strTimeRefId, const String& strDescription, u32 uOffsetFromGMT);
  void removeTimeRef(const String& strTimeRefId);
  void defineEvent(u32 uFamily, u32 uType, const ArrayOfEventDataDescrs* pArrayOfEventDataDescrs);
  void undefineEvent(u32 uFamily, u32 uType);
  void generateEvent(u32 uFamily, u32 uType);
  void generateRequestEvent(const String& strRequestId) { (void)strRequestId; }
  // The message to the globals resource, or (fPerResource) for each
  // selected resource to it and to the globals resource.
  void sendMessage(const String& strMessageId, const ArrayOfStrings* pArrayOfStrings, int fPerResource);

  // An operand's own interned handle while a global procedure runs; null
  // otherwise (the operation then goes by the text).
  QelImmStr::Handle* globalHandle(const String& str) const {
    return isRunningGlobalProcedure() && !str.isNull() ? QelDataVector::InpMsg::handleOf(&str) : nullptr;
  }
  // The text of an operand (null for a null one).
  static const char* textOf(const String& str) { return str.isNull() ? nullptr : str.getText(); }
};
