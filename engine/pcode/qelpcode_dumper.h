// QelPCode::Dumper: the interpreter that a procedure's dump runs each
// instruction through. Its operations act on nothing; each appends the
// instruction's operands to the context's instruction dump text, in operand
// order, through the context's dumpInstructionParam family: strings quoted,
// numbers in hexadecimal, arrays and table descriptors in their structure
// form, date and time word pairs as timeouts, and flags and choices as
// keywords where an instruction gives them names.
//
// The dumper holds no state; the one instance of the process is
// cv_pDumper, made by setupDumper and deleted by cleanupDumper.
#pragma once

#include "pcode/qelpcode_interpreter.h"

namespace QelPCode {

// Turns a procedure's instructions into readable operand text by receiving the same virtual calls
// that would carry them out. Each operation takes the context first and returns void, so the
// context is the only way out for the result. The class declares no data members, so one instance
// can serve many contexts, and calls need no order among themselves beyond the order wanted in the
// text. Marking the operations override makes the compiler reject a signature that drifts from
// Interpreter, and final rules out a further layer below this one.
class Dumper final : public Interpreter {
 public:
  // Defaulted because the class has no members to set up. Constructing a Dumper does not by itself
  // make it the process's instance; setupDumper is what fills cv_pDumper.
  Dumper() = default;
  // Nothing of its own to release, since the strings and arrays passed to the operations are not
  // kept in any member. The instance must outlive the last dump that reaches it through
  // cv_pDumper.
  ~Dumper() = default;

  // Procedure control.
  void footprint(Context* pContext, const char* szFootprint) override;
  // The array comes last, as a const pointer, while strings elsewhere come as const references. By
  // type, then, an array operand can be null and a string operand cannot, which holds for the
  // array and table descriptor operands throughout the class.
  void setWarningSuppression(Context* pContext, u32 uInstructionCode, u32 fSuppressWarning,
                             const ArrayOfUInts* pArrayOfUInts) override;
  void addGlobalProcedure(Context* pContext, const String& strProcedureId, u32 uEvaluationRank) override;
  void removeGlobalProcedure(Context* pContext, const ArrayOfStrings* pArrayOfStrings) override;
  // With the context as its sole argument there is no operand to append. The override is still
  // needed: without it the class would inherit the base behaviour or stay abstract. The same goes
  // for the other operations that take only a context.
  void evaluate(Context* pContext) override;
  // Dumping a branch must not take it, so that the instructions after it can be dumped as well.
  // The target is given twice, as a label id and as an offset, and both are operands of the
  // instruction.
  void branch(Context* pContext, u32 uCondition, const String& strLabelId, u32 uLabelOffset, u32 uInstruction) override;
  void branchLabel(Context* pContext, const String& strLabelId) override;
  // Both operands are u32, so swapping them still compiles and would only show as misleading text.
  // Keep the condition ahead of its value.
  void setUserBranchCondition(Context* pContext, u32 uCondition, u32 uConditionValue) override;

  // Selection.
  void clearResourceSelection(Context* pContext) override;
  void addByName(Context* pContext, const ArrayOfStrings* pArrayOfStrings) override;
  void removeByName(Context* pContext, const ArrayOfStrings* pArrayOfStrings) override;
  // Has the same operand list as removeByRelationship: flag, depth, then the relationship array.
  // The operands alone therefore do not tell the two instructions apart; the instruction's name
  // has to come from outside this call.
  void addByRelationship(Context* pContext, u32 fIncludingSubRels, u32 nDepth,
                         const ArrayOfRelSpecs* pArrayOfRelSpecs) override;
  void removeByRelationship(Context* pContext, u32 fIncludingSubRels, u32 nDepth,
                            const ArrayOfRelSpecs* pArrayOfRelSpecs) override;
  void addByRole(Context* pContext, const ArrayOfStrings* pArrayOfStrings) override;
  void removeByRole(Context* pContext, const ArrayOfStrings* pArrayOfStrings) override;
  void clearAgentSelection(Context* pContext) override;
  void selectAgentByName(Context* pContext, const String& strAgentId) override;
  void selectAsAgent(Context* pContext) override;
  void filterByResourceName(Context* pContext, const ArrayOfStrings* pArrayOfStrings) override;
  // The three variable filters differ only in the element type of their array: numeric, text, or
  // general variables. Each needs the structure form that fits its own element type.
  void filterByNumVariable(Context* pContext, const ArrayOfNumVars* pArrayOfNumVars) override;
  void filterByTxtVariable(Context* pContext, const ArrayOfTxtVars* pArrayOfTxtVars) override;
  void filterByVariable(Context* pContext, const ArrayOfVars* pArrayOfVars) override;
  void filterByResourceNature(Context* pContext, const ArrayOfStrings* pArrayOfStrings) override;

  // Resource actions and queries.
  void setVariable(Context* pContext, const ArrayOfVars* pArrayOfVars) override;
  void setNumVariable(Context* pContext, const ArrayOfNumVars* pArrayOfNumVars) override;
  void setTxtVariable(Context* pContext, const ArrayOfTxtVars* pArrayOfTxtVars) override;
  // Eleven operands follow the context, but the timeout and the expiry each arrive as a date word
  // and a time word. Joining each pair gives nine printed values: 11 - 2 = 9. The two words of a
  // pair must stay together and in date, time order.
  void addRequest(Context* pContext, const String& strRequestId, const String& strRequestSourceId, u32 uAction,
                  u32 uPriority, u32 uModifiers, u32 uTimeoutDate, u32 uTimeoutTime, u32 uExpiredDate, u32 uExpiredTime,
                  const String& strExpiredTimeRefId, const ArrayOfVars* pArrayOfVars) override;
  // Parallels addRequest, but the scalar operands are ids of variables rather than values. The
  // date and time operands are thus strings here and cannot be joined into a timeout; all ten
  // strings stay separate, followed by the text variable array.
  void generateRequest(Context* pContext, const String& strVarIdRequestId, const String& strVarIdRequestSourceId,
                       const String& strVarIdOrderId, const String& strVarIdPriority, const String& strVarIdModifiers,
                       const String& strVarIdTimeoutDate, const String& strVarIdTimeoutTime,
                       const String& strVarIdExpiredDate, const String& strVarIdExpiredTime,
                       const String& strVarIdExpiredTimeRefId, const ArrayOfTxtVars* pArrayOfTxtVars) override;
  void removeRequest(Context* pContext, const String& strRequestId, const String& strRequestSource) override;
  void copyVariable(Context* pContext, const ArrayOfCopyVarSpecs* pArrayOfCopyVarSpecs) override;
  void removeWinningRequest(Context* pContext, const String& strRequestId) override;
  void satisfyWinningRequest(Context* pContext, const String& strRequestId) override;
  void lockWinningRequest(Context* pContext, const String& strRequestId) override;
  void unlockWinningRequest(Context* pContext, const String& strRequestId) override;
  // The flag precedes the array, unlike setVariable, which has the array alone.
  void setTransientVariable(Context* pContext, u32 fIgnoreVariableChange, const ArrayOfVars* pArrayOfVars) override;
  void filterRequestsByNumVariable(Context* pContext, const String& strRequestId,
                                   const ArrayOfNumVars* pArrayOfNumVars) override;
  void filterRequestsByTxtVariable(Context* pContext, const String& strRequestId,
                                   const ArrayOfTxtVars* pArrayOfTxtVars) override;
  void filterRequestsByVariable(Context* pContext, const String& strRequestId,
                                const ArrayOfVars* pArrayOfVars) override;
  // Receives the table descriptor itself, so the table's structure can be shown. queryMoreData has
  // only a table number, so its text cannot show the layout.
  void queryData(Context* pContext, const TableDescriptor* pTableDescriptor) override;
  void queryMoreData(Context* pContext, u32 uTableId) override;
  void defineQuery(Context* pContext, const TableDescriptor* pTableDescriptor) override;
  void queryRelationshipPartners(Context* pContext, u32 uTableId, u32 fIncludingSubRels,
                                 const ArrayOfRelSpecs* pArrayOfRelSpecs) override;
  // Seven operands give five printed values, because the begin and end words form two date and
  // time pairs. The table number and the token come before the pairs and the selection flag comes
  // after them.
  void queryHistory(Context* pContext, u32 uTableId, u32 uToken, u32 uBegDate, u32 uBegTime, u32 uEndDate, u32 uEndTime,
                    u32 fForSelectedResources) override;
  void queryTriggerUsage(Context* pContext, u32 uTableId, const ArrayOfStrings* pArrayOfStrings) override;
  void queryTriggerCorrelations(Context* pContext, u32 uTableId, const ArrayOfStrings* pArrayOfStrings) override;
  void sendOrder(Context* pContext, const String& strRoleId, u32 uAction) override;
  void sendMessage(Context* pContext, const String& strMessageId, const ArrayOfStrings* pArrayOfStrings) override;
  void sendResourceMessage(Context* pContext, const String& strMessageId,
                           const ArrayOfStrings* pArrayOfStrings) override;
  void setGroupPolicy(Context* pContext, const ArrayOfStrings* pArrayOfStrings) override;
  void setGroupMemberPolicy(Context* pContext, const String& strGroupMemberId,
                            const ArrayOfStrings* pArrayOfStrings) override;
  void recordHistory(Context* pContext, const String& strHistoryMsg) override;
  void recordResourceHistory(Context* pContext, const String& strHistoryMsg) override;
  void recordVariableHistory(Context* pContext, const String& strVariableId) override;
  void recordWinningVoteHistory(Context* pContext, const String& strRequestId) override;
  void queryHistoryLogData(Context* pContext, u32 uTableId, u32 fForSelectedResources) override;
  void writeTimestamp(Context* pContext, const String& strVariableId) override;
  // Takes the operands of queryHistory without the leading table number: token, begin pair, end
  // pair, flag. Six operands thus give four printed values.
  void clearHistoryLogData(Context* pContext, u32 uToken, u32 uBegDate, u32 uBegTime, u32 uEndDate, u32 uEndTime,
                           u32 fForSelectedResources) override;
  // The stop date and stop time form one pair, so four operands give three printed values, with
  // the time reference id last.
  void startTimer(Context* pContext, const String& strTimerId, u32 uStopDate, u32 uStopTime,
                  const String& strTimeRefId) override;
  void stopTimer(Context* pContext, const String& strTimerId) override;
  void bind(Context* pContext) override;
  void unbind(Context* pContext) override;
  void activateEventStream(Context* pContext, u32 uEventFamilyId, const ArrayOfStrings* pArrayOfStrings) override;
  void deactivateEventStream(Context* pContext, u32 uEventFamilyId, const ArrayOfStrings* pArrayOfStrings) override;
  void generateEvent(Context* pContext, u32 uEventFamilyId, u32 uEventTypeId) override;
  void generateRequestEvent(Context* pContext, const String& strRequestId) override;
  void clearVariable(Context* pContext, const ArrayOfStrings* pArrayOfStrings) override;

  // Agents and configuration.
  void createAgent(Context* pContext, const String& strAgentId) override;
  // The reason comes both as a number and as a string, in that order; they are separate operands.
  void disconnectAgent(Context* pContext, u32 uReason, const String& strReason) override;
  void linkToAgent(Context* pContext, const ArrayOfStrings* pArrayOfStrings) override;
  void unlinkFromAgent(Context* pContext, const ArrayOfStrings* pArrayOfStrings) override;
  void updateConfiguration(Context* pContext, u32 nUpdateMode, const String& strConfigSourceId) override;
  void completeConfiguration(Context* pContext) override;
  void deleteConfiguration(Context* pContext, const String& strConfigSourceId) override;
  void setClusterName(Context* pContext, const String& strClusterName) override;

  // Definitions.
  void addRequestPropagation(Context* pContext, const String& strRequestId, u32 uSourceAction,
                             const String& strRelationshipId, u32 nRelationshipDir, u32 fIncludingSubRels,
                             u32 uTargetAction) override;
  // Matches addRequestPropagation up to the flag but has no target action, so its text ends one
  // operand earlier.
  void removeRequestPropagation(Context* pContext, const String& strRequestId, u32 uSourceAction,
                                const String& strRelationshipId, u32 nRelationshipDir, u32 fIncludingSubRels) override;
  // Four u32 operands follow the id, and the compiler cannot notice if two of them are exchanged.
  // The order is direction, relation, state model, evaluation rank.
  void addRelationshipDependency(Context* pContext, const String& strConditionId, u32 nRelationshipDir, u32 nRelation,
                                 u32 nStateModel, u32 uEvaluationRank) override;
  void removeRelationshipDependency(Context* pContext, const String& strConditionId, u32 nRelationshipDir) override;
  // Carries a relationship id where addRelationshipDependency carries a relation number, so the
  // direction is the third operand here and the second there.
  void addRelationshipCondition(Context* pContext, const String& strConditionId, const String& strRelationshipId,
                                u32 nRelationshipDir, u32 nStateModel, u32 uEvaluationRank,
                                const ArrayOfStrings* pArrayOfStrings) override;
  void removeRelationshipCondition(Context* pContext, const String& strConditionId, const String& strRelationshipId,
                                   u32 nRelationshipDir) override;
  void addRelationshipConditionOperator(Context* pContext, const String& strConditionId,
                                        const String& strRelationshipId, u32 nRelationshipDir,
                                        const ArrayOfOperators* pArrayOfOperators) override;
  void addAgentRole(Context* pContext, const String& strRoleId, u32 fShared, u32 nDisconnectAction,
                    const String& strRequiredTriggerId) override;
  void removeAgentRole(Context* pContext, const String& strRoleId) override;
  // Ends with two arrays of the same type, the order variables and then the reset variables.
  // Exchanging them would compile and yield a plausible but wrong dump.
  void addAgentOrder(Context* pContext, const String& strRoleId, u32 uAction, u32 uCounterMask,
                     const String& strLockRequestId, const String& strDescription,
                     const ArrayOfStrings* pArrayOfOrderVarIds, const ArrayOfStrings* pArrayOfResetVarIds) override;
  void removeAgentOrder(Context* pContext, const String& strRoleId, u32 uAction) override;
  void createResource(Context* pContext, const String& strResourceId) override;
  void destroyResource(Context* pContext) override;
  void addRelationship(Context* pContext, const String& strRelationshipId,
                       const String& strSupportingResourceId) override;
  // The flag is s32 here, while the other operations that take it use u32. The type has to match
  // the one in Interpreter, or override fails to compile.
  void removeRelationship(Context* pContext, const String& strRelationshipId, const String& strSupportingResourceId,
                          s32 fIncludingSubRels) override;
  void linkToTrigger(Context* pContext, const ArrayOfStrings* pArrayOfStrings) override;
  void unlinkFromTrigger(Context* pContext, const ArrayOfStrings* pArrayOfStrings) override;
  void createTrigger(Context* pContext, const String& strTriggerId, const String& strDescription) override;
  void destroyTrigger(Context* pContext, const String& strTriggerId) override;
  void createCorrelation(Context* pContext, const String& strTriggerId, const String& strCorrelationId, u32 nStateModel,
                         u32 uEvaluationRank, const ArrayOfStrings* pArrayOfStrings) override;
  void destroyCorrelation(Context* pContext, const String& strTriggerId, const String& strCorrelationId) override;
  void addCorrelationOperator(Context* pContext, const String& strTriggerId, const String& strCorrelationId,
                              const ArrayOfOperators* pArrayOfOperators) override;
  void assignCorrelationAction(Context* pContext, const String& strTriggerId, const String& strCorrelationId,
                               const String& strSatisfiedActionId, const String& strNonSatisfiedActionId) override;
  // Five strings in a row, so only their position identifies them: trigger, correlation, then the
  // satisfied, non-satisfied and unevaluated messages.
  void assignCorrelationHistory(Context* pContext, const String& strTriggerId, const String& strCorrelationId,
                                const String& strSatisfiedHistoryMsg, const String& strNonSatisfiedHistoryMsg,
                                const String& strUnevaluatedHistoryMsg) override;
  void assignTriggerAction(Context* pContext, const String& strTriggerId, const String& strSetupActionId,
                           const String& strCleanupActionId) override;
  void createGroup(Context* pContext, const String& strGroupTypeId, const String& strGroupResourceId) override;
  void addGroupMember(Context* pContext, const ArrayOfStrings* pArrayOfStrings) override;
  void removeGroupMember(Context* pContext, const ArrayOfStrings* pArrayOfStrings) override;
  void addVariableHistory(Context* pContext, const String& strVariableId,
                          const ArrayOfVarHistoryMsgs* pArrayOfVarHistoryMsgs) override;
  // Takes an array of numbers, whereas addVariableHistory takes an array of message structures, so
  // the two need different array forms.
  void removeVariableHistory(Context* pContext, const String& strVariableId,
                             const ArrayOfUInts* pArrayOfUInts) override;
  void addMessage(Context* pContext, const String& strMessageId, const String& strMessageText,
                  const ArrayOfStrings* pArrayOfStrings) override;
  void removeMessage(Context* pContext, const ArrayOfStrings* pArrayOfStrings) override;
  void loadMessage(Context* pContext, const ArrayOfUInts* pArrayOfUInts) override;
  // Eight strings come before the single number. The stop date and stop time are variable ids, not
  // words, so they are not joined as they are in startTimer.
  void createTimer(Context* pContext, const String& strTimerId, const String& strDescription, const String& strActionId,
                   const String& strDelayVariableId, const String& strStopDateVariableId,
                   const String& strStopTimeVariableId, const String& strTimeRefVariableId,
                   const String& strVariableResourceId, u32 uModifiers) override;
  void destroyTimer(Context* pContext, const String& strTimerId) override;
  void addRelationshipClass(Context* pContext, const String& strClassId,
                            const ArrayOfRelSpecs* pArrayOfRelSpecs) override;
  void removeRelationshipClass(Context* pContext, const String& strClassId,
                               const ArrayOfRelSpecs* pArrayOfRelSpecs) override;
  void setTimeRef(Context* pContext, const String& strTimeRefId, const String& strDescription,
                  u32 uOffsetFromGMT) override;
  void removeTimeRef(Context* pContext, const String& strTimeRefId) override;
  void defineEvent(Context* pContext, u32 uEventFamilyId, u32 uEventTypeId,
                   const ArrayOfEventDataDescrs* pArrayOfEventDataDescrs) override;
  void undefineEvent(Context* pContext, u32 uEventFamilyId, u32 uEventTypeId) override;

  // Schedules.
  void setSchedule(Context* pContext, u32 uType, const String& strScheduleId,
                   const ArrayOfIntervals* pArrayOfIntervals) override;
  void destroySchedule(Context* pContext, const String& strScheduleId) override;
  void querySchedule(Context* pContext, u32 uTableId, const String& strScheduleId) override;
  void destroyOverride(Context* pContext, u32 uType, const String& strScheduleId,
                       const ArrayOfDates* pArrayOfDates) override;
  // The date stands alone, followed by a number of days rather than a time word, so these two
  // operands must not be treated as a date and time pair.
  void queryOverride(Context* pContext, u32 uTableId, u32 uType, const String& strScheduleId, u32 uDate,
                     u32 uNumOfDays) override;
  // The operand is signed, unlike the offset in setTimeRef. Read as an unsigned 32-bit value, a
  // negative one looks large: -3600 becomes 0xFFFFF1F0.
  void dstSwitched(Context* pContext, s32 offsetDiff) override;

  // Administration.
  void readConfiguration(Context* pContext, const String& strConfigLocation, const String& strConfigId, u32 uAction,
                         u32 uActionArgs) override;
  void applyConfiguration(Context* pContext, u32 uAction) override;
  void reset(Context* pContext) override;
  void startProcessing(Context* pContext) override;
  // Dumping a procedure that contains this instruction stops nothing. That is what lets
  // administrative and destructive instructions be listed while the process keeps running.
  void stopProcessing(Context* pContext) override;
  void recordDiagInfoSnapshot(Context* pContext, const String& strDestination) override;
  void startDiagInfoRecording(Context* pContext, const String& strDestination) override;
  void stopDiagInfoRecording(Context* pContext) override;
  void enableQueueProcessing(Context* pContext, u32 uQueueId) override;
  void disableQueueProcessing(Context* pContext, u32 uQueueId) override;
};

// Creates the process's dumper in cv_pDumper (declared with the executive),
// whatever the singleton held before.
void setupDumper();
// Deletes the dumper that setupDumper made (nothing when none) and clears
// cv_pDumper.
void cleanupDumper();

}  // namespace QelPCode
