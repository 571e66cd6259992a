// The dumper's operations: the operand texts of every instruction.
#include "pcode/qelpcode_dumper.h"

#include <cstdio>

#include "base/IString.h"
#include "pcode/qelpcode_context.h"
#include "pcode/qelpcode_executive.h"

namespace QelPCode {

void setupDumper() { cv_pDumper = new Dumper; }

void cleanupDumper() {
  delete static_cast<Dumper*>(cv_pDumper);
  cv_pDumper = nullptr;
}

namespace {

typedef Interpreter::Context Context;
typedef Interpreter::String String;
typedef unsigned int u32;

// One operand of the dump text each.
inline void keyword(Context* c, const char* szKeyword) { c->dumpInstructionParam(szKeyword, 1); }
inline void str(Context* c, const String& s) { c->dumpInstructionParam(s); }
inline void num(Context* c, u32 v) { c->dumpInstructionParam(v); }
inline void timeout(Context* c, u32 uDate, u32 uTime) { c->dumpTimeout(uDate, uTime); }

const char* userConditionName(u32 uCondition) {
  switch (uCondition) {
    case 0x10000001u: return "USER1";
    case 0x10000002u: return "USER2";
    case 0x10000003u: return "USER3";
    case 0x10000004u: return "USER4";
    default: return "?????";
  }
}

const char* branchConditionName(u32 uCondition) {
  switch (uCondition) {
    case 0: return "UNCONDITIONAL";
    case 1: return "NO-RESOURCES-SELECTED";
    case 2: return "SOME-RESOURCES-SELECTED";
    case 3: return "NO-AGENTS-SELECTED";
    case 4: return "SOME-AGENTS-SELECTED";
    default: return userConditionName(uCondition);
  }
}

inline void subRels(Context* c, u32 fIncludingSubRels) {
  keyword(c, fIncludingSubRels != 0 ? "WITH-SUBRELS" : "WITHOUT-SUBRELS");
}
inline void direction(Context* c, u32 nDir) { keyword(c, nDir == 0 ? "FORWARD" : "BACKWARD"); }
inline void stateModel(Context* c, u32 nStateModel) {
  keyword(c, nStateModel == 0 ? "TWO-STATE" : nStateModel == 1 ? "THREE-STATE" : "NUMERIC");
}

}  // namespace

// ---------------------------------------------------------------------------
// Procedure control.

void Dumper::footprint(Context* c, const char* szFootprint) { c->dumpInstructionParam(szFootprint, 0); }

void Dumper::setWarningSuppression(Context* c, u32 uInstructionCode, u32 fSuppressWarning, const ArrayOfUInts* a) {
  num(c, uInstructionCode);
  keyword(c, fSuppressWarning != 0 ? "SUPPRESS" : "ENABLE");
  c->dumpInstructionParam(a);
}

void Dumper::addGlobalProcedure(Context* c, const String& strProcedureId, u32 uEvaluationRank) {
  str(c, strProcedureId);
  num(c, uEvaluationRank);
}

void Dumper::removeGlobalProcedure(Context* c, const ArrayOfStrings* a) { c->dumpInstructionParam(a); }
void Dumper::evaluate(Context*) {}

// The target shows as the label instruction's number and the label; the
// offset is left out, it means nothing to a reader.
void Dumper::branch(Context* c, u32 uCondition, const String& strLabelId, u32, u32 uInstruction) {
  keyword(c, branchConditionName(uCondition));
  if (strLabelId.isNull()) {
    keyword(c, "EXIT-PROCEDURE");
    return;
  }
  char buffer[16];
  snprintf(buffer, sizeof buffer, "%u.", uInstruction);
  IString target(buffer);
  target += strLabelId.getText();
  keyword(c, target);
}

void Dumper::branchLabel(Context* c, const String& strLabelId) { str(c, strLabelId); }

void Dumper::setUserBranchCondition(Context* c, u32 uCondition, u32 uConditionValue) {
  keyword(c, userConditionName(uCondition));
  keyword(c, uConditionValue != 0 ? "TRUE" : "FALSE");
}

// ---------------------------------------------------------------------------
// Selection.

void Dumper::clearResourceSelection(Context*) {}
void Dumper::addByName(Context* c, const ArrayOfStrings* a) { c->dumpInstructionParam(a); }
void Dumper::removeByName(Context* c, const ArrayOfStrings* a) { c->dumpInstructionParam(a); }

void Dumper::addByRelationship(Context* c, u32 fIncludingSubRels, u32 nDepth, const ArrayOfRelSpecs* a) {
  subRels(c, fIncludingSubRels);
  keyword(c, nDepth != 0 ? "ONLY-CHILDREN" : "ALL");
  c->dumpInstructionParam(a, 0);
}

void Dumper::removeByRelationship(Context* c, u32 fIncludingSubRels, u32 nDepth, const ArrayOfRelSpecs* a) {
  addByRelationship(c, fIncludingSubRels, nDepth, a);
}

void Dumper::addByRole(Context* c, const ArrayOfStrings* a) { c->dumpInstructionParam(a); }
void Dumper::removeByRole(Context* c, const ArrayOfStrings* a) { c->dumpInstructionParam(a); }
void Dumper::clearAgentSelection(Context*) {}
void Dumper::selectAgentByName(Context* c, const String& strAgentId) { str(c, strAgentId); }
void Dumper::selectAsAgent(Context*) {}
void Dumper::filterByResourceName(Context* c, const ArrayOfStrings* a) { c->dumpInstructionParam(a); }
void Dumper::filterByNumVariable(Context* c, const ArrayOfNumVars* a) { c->dumpInstructionParam(a); }
void Dumper::filterByTxtVariable(Context* c, const ArrayOfTxtVars* a) { c->dumpInstructionParam(a); }
void Dumper::filterByVariable(Context* c, const ArrayOfVars* a) { c->dumpInstructionParam(a); }
void Dumper::filterByResourceNature(Context* c, const ArrayOfStrings* a) { c->dumpInstructionParam(a); }

// ---------------------------------------------------------------------------
// Resource actions and queries.

void Dumper::setVariable(Context* c, const ArrayOfVars* a) { c->dumpInstructionParam(a); }
void Dumper::setNumVariable(Context* c, const ArrayOfNumVars* a) { c->dumpInstructionParam(a); }
void Dumper::setTxtVariable(Context* c, const ArrayOfTxtVars* a) { c->dumpInstructionParam(a); }

void Dumper::addRequest(Context* c, const String& strRequestId, const String& strRequestSourceId, u32 uAction,
                        u32 uPriority, u32 uModifiers, u32 uTimeoutDate, u32 uTimeoutTime, u32 uExpiredDate,
                        u32 uExpiredTime, const String& strExpiredTimeRefId, const ArrayOfVars* a) {
  str(c, strRequestId);
  str(c, strRequestSourceId);
  num(c, uAction);
  num(c, uPriority);
  num(c, uModifiers);
  timeout(c, uTimeoutDate, uTimeoutTime);
  timeout(c, uExpiredDate, uExpiredTime);
  str(c, strExpiredTimeRefId);
  c->dumpInstructionParam(a);
}

void Dumper::generateRequest(Context* c, const String& s1, const String& s2, const String& s3, const String& s4,
                             const String& s5, const String& s6, const String& s7, const String& s8,
                             const String& s9, const String& s10, const ArrayOfTxtVars* a) {
  for (const String* s : {&s1, &s2, &s3, &s4, &s5, &s6, &s7, &s8, &s9, &s10}) str(c, *s);
  c->dumpInstructionParam(a);
}

void Dumper::removeRequest(Context* c, const String& strRequestId, const String& strRequestSource) {
  str(c, strRequestId);
  str(c, strRequestSource);
}

void Dumper::copyVariable(Context* c, const ArrayOfCopyVarSpecs* a) { c->dumpInstructionParam(a); }
void Dumper::removeWinningRequest(Context* c, const String& strRequestId) { str(c, strRequestId); }
void Dumper::satisfyWinningRequest(Context* c, const String& strRequestId) { str(c, strRequestId); }
void Dumper::lockWinningRequest(Context* c, const String& strRequestId) { str(c, strRequestId); }
void Dumper::unlockWinningRequest(Context* c, const String& strRequestId) { str(c, strRequestId); }

void Dumper::setTransientVariable(Context* c, u32 fIgnoreVariableChange, const ArrayOfVars* a) {
  keyword(c, fIgnoreVariableChange != 0 ? "IGNORE-CHANGE" : "PROCESS-CHANGE");
  c->dumpInstructionParam(a);
}

void Dumper::filterRequestsByNumVariable(Context* c, const String& strRequestId, const ArrayOfNumVars* a) {
  str(c, strRequestId);
  c->dumpInstructionParam(a);
}

void Dumper::filterRequestsByTxtVariable(Context* c, const String& strRequestId, const ArrayOfTxtVars* a) {
  str(c, strRequestId);
  c->dumpInstructionParam(a);
}

void Dumper::filterRequestsByVariable(Context* c, const String& strRequestId, const ArrayOfVars* a) {
  str(c, strRequestId);
  c->dumpInstructionParam(a);
}

void Dumper::queryData(Context* c, const TableDescriptor* d) { c->dumpInstructionParam(d, 1); }
void Dumper::queryMoreData(Context* c, u32 uTableId) { num(c, uTableId); }
void Dumper::defineQuery(Context* c, const TableDescriptor* d) { c->dumpInstructionParam(d, 1); }

void Dumper::queryRelationshipPartners(Context* c, u32 uTableId, u32 fIncludingSubRels, const ArrayOfRelSpecs* a) {
  num(c, uTableId);
  subRels(c, fIncludingSubRels);
  c->dumpInstructionParam(a, 0);
}

void Dumper::queryHistory(Context* c, u32 uTableId, u32 uToken, u32 uBegDate, u32 uBegTime, u32 uEndDate,
                          u32 uEndTime, u32 fForSelectedResources) {
  num(c, uTableId);
  num(c, uToken);
  timeout(c, uBegDate, uBegTime);
  timeout(c, uEndDate, uEndTime);
  keyword(c, fForSelectedResources == 0   ? "ALL"
             : fForSelectedResources == 1 ? "FOR-SELECTED-RESOURCES"
                                          : "GLOBAL");
}

void Dumper::queryTriggerUsage(Context* c, u32 uTableId, const ArrayOfStrings* a) {
  num(c, uTableId);
  c->dumpInstructionParam(a);
}

void Dumper::queryTriggerCorrelations(Context* c, u32 uTableId, const ArrayOfStrings* a) {
  num(c, uTableId);
  c->dumpInstructionParam(a);
}

void Dumper::sendOrder(Context* c, const String& strRoleId, u32 uAction) {
  str(c, strRoleId);
  num(c, uAction);
}

void Dumper::sendMessage(Context* c, const String& strMessageId, const ArrayOfStrings* a) {
  str(c, strMessageId);
  c->dumpInstructionParam(a);
}

void Dumper::sendResourceMessage(Context* c, const String& strMessageId, const ArrayOfStrings* a) {
  str(c, strMessageId);
  c->dumpInstructionParam(a);
}

void Dumper::setGroupPolicy(Context* c, const ArrayOfStrings* a) { c->dumpInstructionParam(a); }

void Dumper::setGroupMemberPolicy(Context* c, const String& strGroupMemberId, const ArrayOfStrings* a) {
  str(c, strGroupMemberId);
  c->dumpInstructionParam(a);
}

void Dumper::recordHistory(Context* c, const String& strHistoryMsg) { str(c, strHistoryMsg); }
void Dumper::recordResourceHistory(Context* c, const String& strHistoryMsg) { str(c, strHistoryMsg); }
void Dumper::recordVariableHistory(Context* c, const String& strVariableId) { str(c, strVariableId); }
void Dumper::recordWinningVoteHistory(Context* c, const String& strRequestId) { str(c, strRequestId); }

void Dumper::queryHistoryLogData(Context* c, u32 uTableId, u32 fForSelectedResources) {
  num(c, uTableId);
  keyword(c, fForSelectedResources == 1 ? "*" : "FOR-SELECTED-RESOURCES");
}

void Dumper::writeTimestamp(Context* c, const String& strVariableId) { str(c, strVariableId); }

void Dumper::clearHistoryLogData(Context* c, u32 uToken, u32 uBegDate, u32 uBegTime, u32 uEndDate, u32 uEndTime,
                                 u32 fForSelectedResources) {
  num(c, uToken);
  timeout(c, uBegDate, uBegTime);
  timeout(c, uEndDate, uEndTime);
  keyword(c, fForSelectedResources == 0 ? "ALL" : "FOR-SELECTED-RESOURCES");
}

// Stop date words 0 to 2 are markers, not dates: they show as numbers.
void Dumper::startTimer(Context* c, const String& strTimerId, u32 uStopDate, u32 uStopTime,
                        const String& strTimeRefId) {
  str(c, strTimerId);
  if (uStopDate <= 2) {
    num(c, uStopDate);
    num(c, uStopTime);
  } else {
    timeout(c, uStopDate, uStopTime);
  }
  str(c, strTimeRefId);
}

void Dumper::stopTimer(Context* c, const String& strTimerId) { str(c, strTimerId); }
void Dumper::bind(Context*) {}
void Dumper::unbind(Context*) {}

void Dumper::activateEventStream(Context* c, u32 uEventFamilyId, const ArrayOfStrings* a) {
  num(c, uEventFamilyId);
  c->dumpInstructionParam(a);
}

void Dumper::deactivateEventStream(Context* c, u32 uEventFamilyId, const ArrayOfStrings* a) {
  num(c, uEventFamilyId);
  c->dumpInstructionParam(a);
}

void Dumper::generateEvent(Context* c, u32 uEventFamilyId, u32 uEventTypeId) {
  num(c, uEventFamilyId);
  num(c, uEventTypeId);
}

void Dumper::generateRequestEvent(Context* c, const String& strRequestId) { str(c, strRequestId); }
void Dumper::clearVariable(Context* c, const ArrayOfStrings* a) { c->dumpInstructionParam(a); }

// ---------------------------------------------------------------------------
// Agents and configuration.

void Dumper::createAgent(Context* c, const String& strAgentId) { str(c, strAgentId); }

void Dumper::disconnectAgent(Context* c, u32 uReason, const String& strReason) {
  num(c, uReason);
  str(c, strReason);
}

void Dumper::linkToAgent(Context* c, const ArrayOfStrings* a) { c->dumpInstructionParam(a); }
void Dumper::unlinkFromAgent(Context* c, const ArrayOfStrings* a) { c->dumpInstructionParam(a); }

void Dumper::updateConfiguration(Context* c, u32 nUpdateMode, const String& strConfigSourceId) {
  keyword(c, nUpdateMode == 1 ? "PARTIAL" : "COMPLETE");
  str(c, strConfigSourceId);
}

void Dumper::completeConfiguration(Context*) {}
void Dumper::deleteConfiguration(Context* c, const String& strConfigSourceId) { str(c, strConfigSourceId); }
void Dumper::setClusterName(Context* c, const String& strClusterName) { str(c, strClusterName); }

// ---------------------------------------------------------------------------
// Definitions.

void Dumper::addRequestPropagation(Context* c, const String& strRequestId, u32 uSourceAction,
                                   const String& strRelationshipId, u32 nRelationshipDir, u32 fIncludingSubRels,
                                   u32 uTargetAction) {
  removeRequestPropagation(c, strRequestId, uSourceAction, strRelationshipId, nRelationshipDir, fIncludingSubRels);
  num(c, uTargetAction);
}

void Dumper::removeRequestPropagation(Context* c, const String& strRequestId, u32 uSourceAction,
                                      const String& strRelationshipId, u32 nRelationshipDir,
                                      u32 fIncludingSubRels) {
  str(c, strRequestId);
  num(c, uSourceAction);
  str(c, strRelationshipId);
  direction(c, nRelationshipDir);
  subRels(c, fIncludingSubRels);
}

void Dumper::addRelationshipDependency(Context* c, const String& strConditionId, u32 nRelationshipDir,
                                       u32 nRelation, u32 nStateModel, u32 uEvaluationRank) {
  str(c, strConditionId);
  direction(c, nRelationshipDir);
  num(c, nRelation);
  stateModel(c, nStateModel);
  num(c, uEvaluationRank);
}

void Dumper::removeRelationshipDependency(Context* c, const String& strConditionId, u32 nRelationshipDir) {
  str(c, strConditionId);
  direction(c, nRelationshipDir);
}

void Dumper::addRelationshipCondition(Context* c, const String& strConditionId, const String& strRelationshipId,
                                      u32 nRelationshipDir, u32 nStateModel, u32 uEvaluationRank,
                                      const ArrayOfStrings* a) {
  removeRelationshipCondition(c, strConditionId, strRelationshipId, nRelationshipDir);
  stateModel(c, nStateModel);
  num(c, uEvaluationRank);
  c->dumpInstructionParam(a);
}

void Dumper::removeRelationshipCondition(Context* c, const String& strConditionId, const String& strRelationshipId,
                                         u32 nRelationshipDir) {
  str(c, strConditionId);
  str(c, strRelationshipId);
  direction(c, nRelationshipDir);
}

void Dumper::addRelationshipConditionOperator(Context* c, const String& strConditionId,
                                              const String& strRelationshipId, u32 nRelationshipDir,
                                              const ArrayOfOperators* a) {
  removeRelationshipCondition(c, strConditionId, strRelationshipId, nRelationshipDir);
  c->dumpInstructionParam(a);
}

void Dumper::addAgentRole(Context* c, const String& strRoleId, u32 fShared, u32 nDisconnectAction,
                          const String& strRequiredTriggerId) {
  str(c, strRoleId);
  keyword(c, fShared != 0 ? "SHARED" : "NON-SHARED:");
  num(c, nDisconnectAction);
  str(c, strRequiredTriggerId);
}

void Dumper::removeAgentRole(Context* c, const String& strRoleId) { str(c, strRoleId); }

void Dumper::addAgentOrder(Context* c, const String& strRoleId, u32 uAction, u32 uCounterMask,
                           const String& strLockRequestId, const String& strDescription,
                           const ArrayOfStrings* pArrayOfOrderVarIds, const ArrayOfStrings* pArrayOfResetVarIds) {
  str(c, strRoleId);
  num(c, uAction);
  num(c, uCounterMask);
  str(c, strLockRequestId);
  str(c, strDescription);
  c->dumpInstructionParam(pArrayOfOrderVarIds);
  c->dumpInstructionParam(pArrayOfResetVarIds);
}

void Dumper::removeAgentOrder(Context* c, const String& strRoleId, u32 uAction) {
  str(c, strRoleId);
  num(c, uAction);
}

void Dumper::createResource(Context* c, const String& strResourceId) { str(c, strResourceId); }
void Dumper::destroyResource(Context*) {}

void Dumper::addRelationship(Context* c, const String& strRelationshipId, const String& strSupportingResourceId) {
  str(c, strRelationshipId);
  str(c, strSupportingResourceId);
}

void Dumper::removeRelationship(Context* c, const String& strRelationshipId, const String& strSupportingResourceId,
                                s32 fIncludingSubRels) {
  addRelationship(c, strRelationshipId, strSupportingResourceId);
  subRels(c, fIncludingSubRels != 0);
}

void Dumper::linkToTrigger(Context* c, const ArrayOfStrings* a) { c->dumpInstructionParam(a); }
void Dumper::unlinkFromTrigger(Context* c, const ArrayOfStrings* a) { c->dumpInstructionParam(a); }

void Dumper::createTrigger(Context* c, const String& strTriggerId, const String& strDescription) {
  str(c, strTriggerId);
  str(c, strDescription);
}

void Dumper::destroyTrigger(Context* c, const String& strTriggerId) { str(c, strTriggerId); }

void Dumper::createCorrelation(Context* c, const String& strTriggerId, const String& strCorrelationId,
                               u32 nStateModel, u32 uEvaluationRank, const ArrayOfStrings* a) {
  str(c, strTriggerId);
  str(c, strCorrelationId);
  stateModel(c, nStateModel);
  num(c, uEvaluationRank);
  c->dumpInstructionParam(a);
}

void Dumper::destroyCorrelation(Context* c, const String& strTriggerId, const String& strCorrelationId) {
  str(c, strTriggerId);
  str(c, strCorrelationId);
}

void Dumper::addCorrelationOperator(Context* c, const String& strTriggerId, const String& strCorrelationId,
                                    const ArrayOfOperators* a) {
  str(c, strTriggerId);
  str(c, strCorrelationId);
  c->dumpInstructionParam(a);
}

void Dumper::assignCorrelationAction(Context* c, const String& strTriggerId, const String& strCorrelationId,
                                     const String& strSatisfiedActionId, const String& strNonSatisfiedActionId) {
  for (const String* s : {&strTriggerId, &strCorrelationId, &strSatisfiedActionId, &strNonSatisfiedActionId})
    str(c, *s);
}

void Dumper::assignCorrelationHistory(Context* c, const String& strTriggerId, const String& strCorrelationId,
                                      const String& strSatisfiedHistoryMsg, const String& strNonSatisfiedHistoryMsg,
                                      const String& strUnevaluatedHistoryMsg) {
  for (const String* s : {&strTriggerId, &strCorrelationId, &strSatisfiedHistoryMsg, &strNonSatisfiedHistoryMsg,
                          &strUnevaluatedHistoryMsg})
    str(c, *s);
}

void Dumper::assignTriggerAction(Context* c, const String& strTriggerId, const String& strSetupActionId,
                                 const String& strCleanupActionId) {
  str(c, strTriggerId);
  str(c, strSetupActionId);
  str(c, strCleanupActionId);
}

void Dumper::createGroup(Context* c, const String& strGroupTypeId, const String& strGroupResourceId) {
  str(c, strGroupTypeId);
  str(c, strGroupResourceId);
}

void Dumper::addGroupMember(Context* c, const ArrayOfStrings* a) { c->dumpInstructionParam(a); }
void Dumper::removeGroupMember(Context* c, const ArrayOfStrings* a) { c->dumpInstructionParam(a); }

void Dumper::addVariableHistory(Context* c, const String& strVariableId, const ArrayOfVarHistoryMsgs* a) {
  str(c, strVariableId);
  c->dumpInstructionParam(a);
}

void Dumper::removeVariableHistory(Context* c, const String& strVariableId, const ArrayOfUInts* a) {
  str(c, strVariableId);
  c->dumpInstructionParam(a);
}

void Dumper::addMessage(Context* c, const String& strMessageId, const String& strMessageText,
                        const ArrayOfStrings* a) {
  str(c, strMessageId);
  str(c, strMessageText);
  c->dumpInstructionParam(a);
}

void Dumper::removeMessage(Context* c, const ArrayOfStrings* a) { c->dumpInstructionParam(a); }
void Dumper::loadMessage(Context* c, const ArrayOfUInts* a) { c->dumpInstructionParam(a); }

void Dumper::createTimer(Context* c, const String& s1, const String& s2, const String& s3, const String& s4,
                         const String& s5, const String& s6, const String& s7, const String& s8, u32 uModifiers) {
  for (const String* s : {&s1, &s2, &s3, &s4, &s5, &s6, &s7, &s8}) str(c, *s);
  num(c, uModifiers);
}

void Dumper::destroyTimer(Context* c, const String& strTimerId) { str(c, strTimerId); }

void Dumper::addRelationshipClass(Context* c, const String& strClassId, const ArrayOfRelSpecs* a) {
  str(c, strClassId);
  c->dumpInstructionParam(a, 1);
}

void Dumper::removeRelationshipClass(Context* c, const String& strClassId, const ArrayOfRelSpecs* a) {
  addRelationshipClass(c, strClassId, a);
}

void Dumper::setTimeRef(Context* c, const String& strTimeRefId, const String& strDescription, u32 uOffsetFromGMT) {
  str(c, strTimeRefId);
  str(c, strDescription);
  num(c, uOffsetFromGMT);
}

void Dumper::removeTimeRef(Context* c, const String& strTimeRefId) { str(c, strTimeRefId); }

void Dumper::defineEvent(Context* c, u32 uEventFamilyId, u32 uEventTypeId, const ArrayOfEventDataDescrs* a) {
  num(c, uEventFamilyId);
  num(c, uEventTypeId);
  c->dumpInstructionParam(a);
}

void Dumper::undefineEvent(Context* c, u32 uEventFamilyId, u32 uEventTypeId) {
  num(c, uEventFamilyId);
  num(c, uEventTypeId);
}

// ---------------------------------------------------------------------------
// Schedules.

void Dumper::setSchedule(Context* c, u32 uType, const String& strScheduleId, const ArrayOfIntervals* a) {
  num(c, uType);
  str(c, strScheduleId);
  c->dumpInstructionParam(a);
}

void Dumper::destroySchedule(Context* c, const String& strScheduleId) { str(c, strScheduleId); }

void Dumper::querySchedule(Context* c, u32 uTableId, const String& strScheduleId) {
  num(c, uTableId);
  str(c, strScheduleId);
}

void Dumper::destroyOverride(Context* c, u32 uType, const String& strScheduleId, const ArrayOfDates* a) {
  num(c, uType);
  str(c, strScheduleId);
  c->dumpInstructionParam(a);
}

void Dumper::queryOverride(Context* c, u32 uTableId, u32 uType, const String& strScheduleId, u32 uDate,
                           u32 uNumOfDays) {
  num(c, uTableId);
  num(c, uType);
  str(c, strScheduleId);
  num(c, uDate);
  num(c, uNumOfDays);
}

void Dumper::dstSwitched(Context*, s32) {}

// ---------------------------------------------------------------------------
// Administration.

void Dumper::readConfiguration(Context* c, const String& strConfigLocation, const String& strConfigId, u32 uAction,
                               u32 uActionArgs) {
  str(c, strConfigLocation);
  str(c, strConfigId);
  keyword(c, uAction == 0 ? "INITIAL" : uAction == 1 ? "REFRESH" : "RECOVER");
  num(c, uActionArgs);
}

void Dumper::applyConfiguration(Context* c, u32 uAction) { keyword(c, uAction == 1 ? "UPDATE" : "CANCEL"); }
void Dumper::reset(Context*) {}
void Dumper::startProcessing(Context*) {}
void Dumper::stopProcessing(Context*) {}
void Dumper::recordDiagInfoSnapshot(Context* c, const String& strDestination) { str(c, strDestination); }
void Dumper::startDiagInfoRecording(Context* c, const String& strDestination) { str(c, strDestination); }
void Dumper::stopDiagInfoRecording(Context*) {}
void Dumper::enableQueueProcessing(Context* c, u32 uQueueId) { num(c, uQueueId); }
void Dumper::disableQueueProcessing(Context* c, u32 uQueueId) { num(c, uQueueId); }

}  // namespace QelPCode
