// QelPCode::Interpreter: the meaning of the p-code instructions. One virtual
// operation per instruction, named as the mnemonic with a lower-case first
// letter; each takes the running context first and then the instruction's
// operands in word order: numbers by value, text operands by reference to
// their word inside the instruction, arrays, table descriptors and the
// footprint text by a pointer to where they start inside the instruction.
// Operands are never copied, so they stay valid only while the operation
// runs.
//
// The base gives the defaults: the control instructions (Footprint,
// SetWarningSuppression, Branch, BranchLabel, SetUserBranchCondition) have
// their real behaviour, DisableQueueProcessing does nothing, and every other
// operation reports return code 8 "Unsupported instruction" and lets the run
// go on. The query, updater, administration and schedule interpreters and
// the dumper override what they support.
#pragma once

#include "dvect/qeldvect.h"

namespace QelPCode {

// Apart from one flag the base holds no state, so what an operation needs between instructions
// must live in the context or in the derived interpreter. An override sees operands in the layout
// the preprocessor checks: word 2 of the instruction is the first operand after the context. A
// change to a signature here therefore has to go together with the matching preprocess handler, or
// the checked words and the words read at run time drift apart.
class Interpreter {
 public:
  // Only declared here, which is enough for the pointers below; code that looks inside, such as
  // the preprocessor's branch check, includes the context header. The preprocessor reaches it by a
  // static_cast from what InpMsg::getContext returns.
  class Context;

  // These names let an override spell its operand types without the QelDataVector prefix. They
  // must stay the very types the preprocessor casts the instruction words to, because the
  // operations read the same memory that was checked under those types.
  typedef QelDataVector::String String;
  typedef QelDataVector::ArrayOfStrings ArrayOfStrings;
  typedef QelDataVector::ArrayOfVars ArrayOfVars;
  typedef QelDataVector::ArrayOfNumVars ArrayOfNumVars;
  typedef QelDataVector::ArrayOfTxtVars ArrayOfTxtVars;
  typedef QelDataVector::ArrayOfRelSpecs ArrayOfRelSpecs;
  typedef QelDataVector::ArrayOfCopyVarSpecs ArrayOfCopyVarSpecs;
  typedef QelDataVector::ArrayOfOperators ArrayOfOperators;
  typedef QelDataVector::ArrayOfVarHistoryMsgs ArrayOfVarHistoryMsgs;
  typedef QelDataVector::ArrayOfEventDataDescrs ArrayOfEventDataDescrs;
  typedef QelDataVector::ArrayOfUInts ArrayOfUInts;
  typedef QelDataVector::ArrayOfDates ArrayOfDates;
  typedef QelDataVector::ArrayOfIntervals ArrayOfIntervals;
  typedef QelDataVector::TableDescriptor TableDescriptor;
  // Number operands are whole instruction words, and the preprocessor walks an instruction as an
  // array of unsigned int, so u32 has to keep that width. s32 reads the same word as signed.
  typedef unsigned int u32;
  typedef int s32;

  Interpreter() = default;
  // Copying is ruled out, so an interpreter is always handed on by pointer or reference and a
  // derived one can hold state without defining what a copy of it would mean.
  Interpreter(const Interpreter&) = delete;
  Interpreter& operator=(const Interpreter&) = delete;

  // Set: the instruction loop shows lookAhead each instruction a few before
  // it runs.
  bool looksAhead() const { return iv_fLooksAhead; }
  // A hint that the instruction at pInstruction, of the procedure running
  // on pContext, will soon run: the interpreter may start reading what its
  // operands will need. Changes nothing; by default does nothing.
  virtual void lookAhead(const Context* pContext, const unsigned int* pInstruction) const {
    (void)pContext;
    (void)pInstruction;
  }

  // Procedure control.
  virtual void footprint(Context* pContext, const char* szFootprint);
  // The preprocessor lets uInstructionCode through only if the executive's map has that code, and
  // fSuppressWarning only as 0 or 1. The numbers in the array are not compared with anything
  // beforehand and the array may be empty, so an override must cope with unknown numbers and with
  // none.
  virtual void setWarningSuppression(Context* pContext, u32 uInstructionCode, u32 fSuppressWarning,
                                     const ArrayOfUInts* pArrayOfUInts);
  // Only the id and the rank, which is 0 or 1, come in as operands. The instruction also carries a
  // block length and a nested procedure after them; those are not passed, so an override that
  // wants them has to get at them through the context.
  virtual void addGlobalProcedure(Context* pContext, const String& strProcedureId, u32 uEvaluationRank);
  virtual void removeGlobalProcedure(Context* pContext, const ArrayOfStrings* pArrayOfStrings);
  virtual void evaluate(Context* pContext);
  // A null strLabelId is legal, and the preprocessor then sets both target words to 0, so
  // uLabelOffset 0 together with uInstruction 0 means that no label was named. Test the label for
  // null before using its text. uCondition 0 is accepted without asking the context; any other
  // value has passed the context's isBranchConditionSupported.
  virtual void branch(Context* pContext, u32 uCondition, const String& strLabelId, u32 uLabelOffset,
                      u32 uInstruction);
  virtual void branchLabel(Context* pContext, const String& strLabelId);
  // uCondition has passed Context::isUserBranchCondition, while uConditionValue arrives just as
  // the instruction holds it.
  virtual void setUserBranchCondition(Context* pContext, u32 uCondition, u32 uConditionValue);

  // Selection.
  virtual void clearResourceSelection(Context* pContext);
  // An empty list is not an error for the preprocessor, it only draws a warning, so the loop over
  // the names may run zero times. The same holds for the other selection operations that take an
  // array.
  virtual void addByName(Context* pContext, const ArrayOfStrings* pArrayOfStrings);
  virtual void removeByName(Context* pContext, const ArrayOfStrings* pArrayOfStrings);
  // Despite its prefix nDepth is a flag here: the preprocessor refuses anything but 0 and 1 for
  // it, as for fIncludingSubRels. A depth of 2 never gets as far as this call.
  virtual void addByRelationship(Context* pContext, u32 fIncludingSubRels, u32 nDepth,
                                 const ArrayOfRelSpecs* pArrayOfRelSpecs);
  // Shares its operand layout and checks with addByRelationship; a new operand in one needs the
  // other changed as well, or a check of its own.
  virtual void removeByRelationship(Context* pContext, u32 fIncludingSubRels, u32 nDepth,
                                    const ArrayOfRelSpecs* pArrayOfRelSpecs);
  virtual void addByRole(Context* pContext, const ArrayOfStrings* pArrayOfStrings);
  virtual void removeByRole(Context* pContext, const ArrayOfStrings* pArrayOfStrings);
  virtual void clearAgentSelection(Context* pContext);
  virtual void selectAgentByName(Context* pContext, const String& strAgentId);
  virtual void selectAsAgent(Context* pContext);
  // The strings were checked as patterns, not as plain resource names, so comparing them for
  // equality is not enough. filterByResourceNature differs: its strings are checked as plain text.
  virtual void filterByResourceName(Context* pContext, const ArrayOfStrings* pArrayOfStrings);
  virtual void filterByNumVariable(Context* pContext, const ArrayOfNumVars* pArrayOfNumVars);
  virtual void filterByTxtVariable(Context* pContext, const ArrayOfTxtVars* pArrayOfTxtVars);
  virtual void filterByVariable(Context* pContext, const ArrayOfVars* pArrayOfVars);
  virtual void filterByResourceNature(Context* pContext, const ArrayOfStrings* pArrayOfStrings);

  // Resource actions and queries.
  virtual void setVariable(Context* pContext, const ArrayOfVars* pArrayOfVars);
  virtual void setNumVariable(Context* pContext, const ArrayOfNumVars* pArrayOfNumVars);
  virtual void setTxtVariable(Context* pContext, const ArrayOfTxtVars* pArrayOfTxtVars);
  // The two dates are each checked together with the time that follows them. uAction, uPriority
  // and uModifiers come through as they stand in the instruction. strExpiredTimeRefId may be null
  // and the variable array may be empty without a warning.
  virtual void addRequest(Context* pContext, const String& strRequestId, const String& strRequestSourceId,
                          u32 uAction, u32 uPriority, u32 uModifiers, u32 uTimeoutDate, u32 uTimeoutTime,
                          u32 uExpiredDate, u32 uExpiredTime, const String& strExpiredTimeRefId,
                          const ArrayOfVars* pArrayOfVars);
  // The text operands hold ids of variables, not the request's values, which is why even the
  // priority and the dates are strings here. Only the first two are required; the eight from
  // strVarIdOrderId to strVarIdExpiredTimeRefId may each be null, and the array may be empty, so
  // an override must test each before a lookup.
  virtual void generateRequest(Context* pContext, const String& strVarIdRequestId,
                               const String& strVarIdRequestSourceId, const String& strVarIdOrderId,
                               const String& strVarIdPriority, const String& strVarIdModifiers,
                               const String& strVarIdTimeoutDate, const String& strVarIdTimeoutTime,
                               const String& strVarIdExpiredDate, const String& strVarIdExpiredTime,
                               const String& strVarIdExpiredTimeRefId, const ArrayOfTxtVars* pArrayOfTxtVars);
  virtual void removeRequest(Context* pContext, const String& strRequestId, const String& strRequestSource);
  virtual void copyVariable(Context* pContext, const ArrayOfCopyVarSpecs* pArrayOfCopyVarSpecs);
  // This and the satisfy, lock and unlock operations below take the same single operand, a request
  // id that must not be null, and share one check.
  virtual void removeWinningRequest(Context* pContext, const String& strRequestId);
  virtual void satisfyWinningRequest(Context* pContext, const String& strRequestId);
  virtual void lockWinningRequest(Context* pContext, const String& strRequestId);
  virtual void unlockWinningRequest(Context* pContext, const String& strRequestId);
  virtual void setTransientVariable(Context* pContext, u32 fIgnoreVariableChange, const ArrayOfVars* pArrayOfVars);
  // The three request filters put the request id in front of the array that the matching resource
  // filter takes. The id must not be null; an empty array only warns.
  virtual void filterRequestsByNumVariable(Context* pContext, const String& strRequestId,
                                           const ArrayOfNumVars* pArrayOfNumVars);
  virtual void filterRequestsByTxtVariable(Context* pContext, const String& strRequestId,
                                           const ArrayOfTxtVars* pArrayOfTxtVars);
  virtual void filterRequestsByVariable(Context* pContext, const String& strRequestId,
                                        const ArrayOfVars* pArrayOfVars);
  // Takes a pointer into the instruction, so an override that needs the descriptor for a later
  // queryMoreData, which brings only a table id, must keep what it needs itself.
  virtual void queryData(Context* pContext, const TableDescriptor* pTableDescriptor);
  virtual void queryMoreData(Context* pContext, u32 uTableId);
  virtual void defineQuery(Context* pContext, const TableDescriptor* pTableDescriptor);
  virtual void queryRelationshipPartners(Context* pContext, u32 uTableId, u32 fIncludingSubRels,
                                         const ArrayOfRelSpecs* pArrayOfRelSpecs);
  // Here fForSelectedResources has three values, 0 to 2, in spite of its prefix, so do not treat
  // it as a plain truth value. In queryHistoryLogData and clearHistoryLogData the operand of the
  // same name is limited to 0 and 1.
  virtual void queryHistory(Context* pContext, u32 uTableId, u32 uToken, u32 uBegDate, u32 uBegTime, u32 uEndDate,
                            u32 uEndTime, u32 fForSelectedResources);
  virtual void queryTriggerUsage(Context* pContext, u32 uTableId, const ArrayOfStrings* pArrayOfStrings);
  virtual void queryTriggerCorrelations(Context* pContext, u32 uTableId, const ArrayOfStrings* pArrayOfStrings);
  virtual void sendOrder(Context* pContext, const String& strRoleId, u32 uAction);
  // Elements of the array may be null and the array may be empty; a parameter's position should
  // therefore be kept when one is null. sendResourceMessage works under the same rules.
  virtual void sendMessage(Context* pContext, const String& strMessageId, const ArrayOfStrings* pArrayOfStrings);
  virtual void sendResourceMessage(Context* pContext, const String& strMessageId,
                                   const ArrayOfStrings* pArrayOfStrings);
  virtual void setGroupPolicy(Context* pContext, const ArrayOfStrings* pArrayOfStrings);
  virtual void setGroupMemberPolicy(Context* pContext, const String& strGroupMemberId,
                                    const ArrayOfStrings* pArrayOfStrings);
  virtual void recordHistory(Context* pContext, const String& strHistoryMsg);
  virtual void recordResourceHistory(Context* pContext, const String& strHistoryMsg);
  virtual void recordVariableHistory(Context* pContext, const String& strVariableId);
  virtual void recordWinningVoteHistory(Context* pContext, const String& strRequestId);
  virtual void queryHistoryLogData(Context* pContext, u32 uTableId, u32 fForSelectedResources);
  virtual void writeTimestamp(Context* pContext, const String& strVariableId);
  virtual void clearHistoryLogData(Context* pContext, u32 uToken, u32 uBegDate, u32 uBegTime, u32 uEndDate,
                                   u32 uEndTime, u32 fForSelectedResources);
  // Values 0 to 2 in uStopDate are markers, and for these the preprocessor does not look at
  // uStopTime at all. From 3 upwards the two have been checked together as a date and a time.
  // strTimeRefId may be null.
  virtual void startTimer(Context* pContext, const String& strTimerId, u32 uStopDate, u32 uStopTime,
                          const String& strTimeRefId);
  virtual void stopTimer(Context* pContext, const String& strTimerId);
  virtual void bind(Context* pContext);
  virtual void unbind(Context* pContext);
  // The array holds subscription patterns checked as regular expressions, and the deactivate
  // operation shares that check.
  virtual void activateEventStream(Context* pContext, u32 uEventFamilyId, const ArrayOfStrings* pArrayOfStrings);
  virtual void deactivateEventStream(Context* pContext, u32 uEventFamilyId, const ArrayOfStrings* pArrayOfStrings);
  virtual void generateEvent(Context* pContext, u32 uEventFamilyId, u32 uEventTypeId);
  virtual void generateRequestEvent(Context* pContext, const String& strRequestId);
  // Takes patterns rather than exact variable ids, so one string can stand for several variables,
  // unlike strVariableId elsewhere in this class.
  virtual void clearVariable(Context* pContext, const ArrayOfStrings* pArrayOfStrings);

  // Agents and configuration.
  virtual void createAgent(Context* pContext, const String& strAgentId);
  virtual void disconnectAgent(Context* pContext, u32 uReason, const String& strReason);
  virtual void linkToAgent(Context* pContext, const ArrayOfStrings* pArrayOfStrings);
  virtual void unlinkFromAgent(Context* pContext, const ArrayOfStrings* pArrayOfStrings);
  // nUpdateMode is 1 or 2; 0 is refused before the run, so it cannot serve as a default.
  virtual void updateConfiguration(Context* pContext, u32 nUpdateMode, const String& strConfigSourceId);
  virtual void completeConfiguration(Context* pContext);
  virtual void deleteConfiguration(Context* pContext, const String& strConfigSourceId);
  virtual void setClusterName(Context* pContext, const String& strClusterName);

  // Definitions.
  virtual void addRequestPropagation(Context* pContext, const String& strRequestId, u32 uSourceAction,
                                     const String& strRelationshipId, u32 nRelationshipDir, u32 fIncludingSubRels,
                                     u32 uTargetAction);
  // Names a propagation by the operands of the add operation without the target action. The words
  // before that one keep the same positions in both instructions.
  virtual void removeRequestPropagation(Context* pContext, const String& strRequestId, u32 uSourceAction,
                                        const String& strRelationshipId, u32 nRelationshipDir,
                                        u32 fIncludingSubRels);
  // The preprocessor looks only at the low byte of nRelation, which must be 0 or 1; higher bits
  // may be set when the word arrives, so mask it with 0xFF before comparing. nStateModel is 0 to 2
  // and uEvaluationRank 0 to 15, whereas the rank of a global procedure stops at 1.
  virtual void addRelationshipDependency(Context* pContext, const String& strConditionId, u32 nRelationshipDir,
                                         u32 nRelation, u32 nStateModel, u32 uEvaluationRank);
  virtual void removeRelationshipDependency(Context* pContext, const String& strConditionId, u32 nRelationshipDir);
  // An empty trigger list passes without a warning, so a condition without required triggers is a
  // normal case. State model and rank have the limits given for addRelationshipDependency.
  virtual void addRelationshipCondition(Context* pContext, const String& strConditionId,
                                        const String& strRelationshipId, u32 nRelationshipDir, u32 nStateModel,
                                        u32 uEvaluationRank, const ArrayOfStrings* pArrayOfStrings);
  virtual void removeRelationshipCondition(Context* pContext, const String& strConditionId,
                                           const String& strRelationshipId, u32 nRelationshipDir);
  // The three operands before the array are those of removeRelationshipCondition and are checked
  // by its handler. An empty operator array warns but still gets here.
  virtual void addRelationshipConditionOperator(Context* pContext, const String& strConditionId,
                                                const String& strRelationshipId, u32 nRelationshipDir,
                                                const ArrayOfOperators* pArrayOfOperators);
  virtual void addAgentRole(Context* pContext, const String& strRoleId, u32 fShared, u32 nDisconnectAction,
                            const String& strRequiredTriggerId);
  virtual void removeAgentRole(Context* pContext, const String& strRoleId);
  // The two arrays lie back to back in the instruction: pArrayOfResetVarIds starts where
  // pArrayOfOrderVarIds ends, so its place depends on the length of the first. Both may be empty
  // without a warning, and the lock request id and the description may be null.
  virtual void addAgentOrder(Context* pContext, const String& strRoleId, u32 uAction, u32 uCounterMask,
                             const String& strLockRequestId, const String& strDescription,
                             const ArrayOfStrings* pArrayOfOrderVarIds, const ArrayOfStrings* pArrayOfResetVarIds);
  virtual void removeAgentOrder(Context* pContext, const String& strRoleId, u32 uAction);
  virtual void createResource(Context* pContext, const String& strResourceId);
  virtual void destroyResource(Context* pContext);
  virtual void addRelationship(Context* pContext, const String& strRelationshipId,
                               const String& strSupportingResourceId);
  // The flag is declared signed, unlike the same flag elsewhere, but only 0 and 1 pass the
  // preprocessor, so both readings agree.
  virtual void removeRelationship(Context* pContext, const String& strRelationshipId,
                                  const String& strSupportingResourceId, s32 fIncludingSubRels);
  virtual void linkToTrigger(Context* pContext, const ArrayOfStrings* pArrayOfStrings);
  virtual void unlinkFromTrigger(Context* pContext, const ArrayOfStrings* pArrayOfStrings);
  virtual void createTrigger(Context* pContext, const String& strTriggerId, const String& strDescription);
  virtual void destroyTrigger(Context* pContext, const String& strTriggerId);
  virtual void createCorrelation(Context* pContext, const String& strTriggerId, const String& strCorrelationId,
                                 u32 nStateModel, u32 uEvaluationRank, const ArrayOfStrings* pArrayOfStrings);
  virtual void destroyCorrelation(Context* pContext, const String& strTriggerId, const String& strCorrelationId);
  virtual void addCorrelationOperator(Context* pContext, const String& strTriggerId, const String& strCorrelationId,
                                      const ArrayOfOperators* pArrayOfOperators);
  // Either action id may be null, even both at once. The same goes for the three messages of
  // assignCorrelationHistory and the two actions of assignTriggerAction.
  virtual void assignCorrelationAction(Context* pContext, const String& strTriggerId,
                                       const String& strCorrelationId, const String& strSatisfiedActionId,
                                       const String& strNonSatisfiedActionId);
  virtual void assignCorrelationHistory(Context* pContext, const String& strTriggerId,
                                        const String& strCorrelationId, const String& strSatisfiedHistoryMsg,
                                        const String& strNonSatisfiedHistoryMsg,
                                        const String& strUnevaluatedHistoryMsg);
  virtual void assignTriggerAction(Context* pContext, const String& strTriggerId, const String& strSetupActionId,
                                   const String& strCleanupActionId);
  virtual void createGroup(Context* pContext, const String& strGroupTypeId, const String& strGroupResourceId);
  virtual void addGroupMember(Context* pContext, const ArrayOfStrings* pArrayOfStrings);
  virtual void removeGroupMember(Context* pContext, const ArrayOfStrings* pArrayOfStrings);
  virtual void addVariableHistory(Context* pContext, const String& strVariableId,
                                  const ArrayOfVarHistoryMsgs* pArrayOfVarHistoryMsgs);
  // An empty array is accepted without a warning here, while addVariableHistory warns about one,
  // so an override has to decide what an empty list removes.
  virtual void removeVariableHistory(Context* pContext, const String& strVariableId,
                                     const ArrayOfUInts* pArrayOfUInts);
  virtual void addMessage(Context* pContext, const String& strMessageId, const String& strMessageText,
                          const ArrayOfStrings* pArrayOfStrings);
  virtual void removeMessage(Context* pContext, const ArrayOfStrings* pArrayOfStrings);
  virtual void loadMessage(Context* pContext, const ArrayOfUInts* pArrayOfUInts);
  // Only the timer id and the action id are required. The description and the five ids for delay,
  // stop date, stop time, time reference and variable resource may each be null.
  virtual void createTimer(Context* pContext, const String& strTimerId, const String& strDescription,
                           const String& strActionId, const String& strDelayVariableId,
                           const String& strStopDateVariableId, const String& strStopTimeVariableId,
                           const String& strTimeRefVariableId, const String& strVariableResourceId,
                           u32 uModifiers);
  virtual void destroyTimer(Context* pContext, const String& strTimerId);
  virtual void addRelationshipClass(Context* pContext, const String& strClassId,
                                    const ArrayOfRelSpecs* pArrayOfRelSpecs);
  // An empty list of relationships passes silently for this operation but draws a warning in
  // addRelationshipClass, although the operands are otherwise laid out alike.
  virtual void removeRelationshipClass(Context* pContext, const String& strClassId,
                                       const ArrayOfRelSpecs* pArrayOfRelSpecs);
  virtual void setTimeRef(Context* pContext, const String& strTimeRefId, const String& strDescription,
                          u32 uOffsetFromGMT);
  virtual void removeTimeRef(Context* pContext, const String& strTimeRefId);
  virtual void defineEvent(Context* pContext, u32 uEventFamilyId, u32 uEventTypeId,
                           const ArrayOfEventDataDescrs* pArrayOfEventDataDescrs);
  virtual void undefineEvent(Context* pContext, u32 uEventFamilyId, u32 uEventTypeId);

  // Schedules.
  virtual void setSchedule(Context* pContext, u32 uType, const String& strScheduleId,
                           const ArrayOfIntervals* pArrayOfIntervals);
  virtual void destroySchedule(Context* pContext, const String& strScheduleId);
  virtual void querySchedule(Context* pContext, u32 uTableId, const String& strScheduleId);
  // uType is 0 to 2 as in setSchedule, but the dates are checked as calendar dates whatever the
  // type, while setSchedule expects weekdays for type 0.
  virtual void destroyOverride(Context* pContext, u32 uType, const String& strScheduleId,
                               const ArrayOfDates* pArrayOfDates);
  // uNumOfDays is 1 to 366, so a loop over the days from uDate runs at least once and covers at
  // most a leap year.
  virtual void queryOverride(Context* pContext, u32 uTableId, u32 uType, const String& strScheduleId, u32 uDate,
                             u32 uNumOfDays);
  // Signed, because a clock change can go either way; reading the word as u32 would turn a step
  // back into a huge step forward.
  virtual void dstSwitched(Context* pContext, s32 offsetDiff);

  // Administration.
  virtual void readConfiguration(Context* pContext, const String& strConfigLocation, const String& strConfigId,
                                 u32 uAction, u32 uActionArgs);
  // uAction is 1 or 2, while the action of readConfiguration may also be 0.
  virtual void applyConfiguration(Context* pContext, u32 uAction);
  virtual void reset(Context* pContext);
  virtual void startProcessing(Context* pContext);
  virtual void stopProcessing(Context* pContext);
  virtual void recordDiagInfoSnapshot(Context* pContext, const String& strDestination);
  virtual void startDiagInfoRecording(Context* pContext, const String& strDestination);
  virtual void stopDiagInfoRecording(Context* pContext);
  virtual void enableQueueProcessing(Context* pContext, u32 uQueueId);
  // Accepts the queue ids 1 and 0x65. Queue 0 can be named in enableQueueProcessing but is refused
  // by the preprocessor here.
  virtual void disableQueueProcessing(Context* pContext, u32 uQueueId);

 protected:
  // Protected and not virtual: an interpreter cannot be deleted through a pointer to this base
  // from outside, which would skip the derived destructor. Whoever owns one must destroy it as its
  // own type.
  ~Interpreter() = default;

  // Read by looksAhead. A derived interpreter that overrides lookAhead must also set this, since
  // with false the instruction loop has no reason to call it.
  bool iv_fLooksAhead = false;
};

// The default of every operation an interpreter does not implement: return
// code 8 "Unsupported instruction", no text.
void setInstructionNotApplicableError(Interpreter::Context* pContext);

}  // namespace QelPCode
