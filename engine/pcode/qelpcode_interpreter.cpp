// The base interpreter's defaults.
#include "pcode/qelpcode_interpreter.h"

#include "pcode/qelpcode_context.h"

namespace QelPCode {

// Gives the interpreter operations their base behaviour, which a runner reaches when the context's
// interpreter supplies nothing of its own. A few control instructions really work here, changing
// the context's footprint, warnings, branch conditions or position, and two do nothing on purpose.
// The rest end in this function, which marks the instruction as unsupported in the context.
void setInstructionNotApplicableError(Interpreter::Context* pContext) {
  // Operations and runners return void, so the refusal can be seen only in the context's return
  // code and reason.
  pContext->setRetCode(QelDataVector::rcInstructionError, QelDataVector::rsnUnsupportedInstruction, nullptr);
}

// The control instructions.

void Interpreter::footprint(Context* pContext, const char* szFootprint) {
  // The first footprint wins: while the context has one, later footprint instructions leave it
  // unchanged.
  if (pContext->getFootprint() == nullptr) pContext->setFootprint(szFootprint);
}

void Interpreter::setWarningSuppression(Context* pContext, u32 uInstructionCode, u32 fSuppressWarning,
                                        const ArrayOfUInts* pArrayOfUInts) {
  // The operand says suppress but enableWarning takes enable, so the flag is turned round: 0
  // becomes 1, and 1 or another nonzero value becomes 0.
  pContext->enableWarning(uInstructionCode, fSuppressWarning == 0 ? 1 : 0, pArrayOfUInts);
}

// The label's name is left unnamed because the jump does not need it: the instruction already
// carries the target's offset and instruction number, so nothing is searched for at run time.
void Interpreter::branch(Context* pContext, u32 uCondition, const String&, u32 uLabelOffset, u32 uInstruction) {
  // Condition 0 means an unconditional jump and, through the short circuit, does not reach
  // checkBranchCondition. When the condition does not hold, the context is left as it was.
  if (uCondition == 0 || pContext->checkBranchCondition(uCondition)) {
    // Offset and instruction number describe the same target and are set as a pair; changing only
    // one would leave the context's position and its instruction number disagreeing.
    pContext->setIP(uLabelOffset);
    pContext->setInstruction(uInstruction);
  }
}

// A label only marks a place, so running over it must have no effect. With the default used
// further down, passing a label would report an unsupported instruction.
void Interpreter::branchLabel(Context*, const String&) {}

void Interpreter::setUserBranchCondition(Context* pContext, u32 uCondition, u32 uConditionValue) {
  // The value is reduced to 1 or 0 before it is stored, so an operand of 5 counts as 1.
  pContext->setUserBranchCondition(uCondition, uConditionValue != 0 ? 1 : 0);
}

// Accepted without effect or error, while its counterpart enableQueueProcessing is refused by the
// base.
void Interpreter::disableQueueProcessing(Context*, u32) {}

// Everything else is not applicable to the base.

#define QEL_NA(name, ...) \
  void Interpreter::name(Context* pContext, ##__VA_ARGS__) { setInstructionNotApplicableError(pContext); }

typedef const QelDataVector::String& S;

// Each line must repeat the operand types of the declaration exactly, or the definition matches no
// member and does not compile. QEL_NA(sendOrder, S, u32) defines sendOrder(Context* pContext,
// const String&, u32); with no types, as for evaluate, ## removes the comma before the empty list.
// The operands stay unnamed because none is read.
QEL_NA(addGlobalProcedure, S, u32)
QEL_NA(removeGlobalProcedure, const ArrayOfStrings*)
QEL_NA(evaluate)
QEL_NA(clearResourceSelection)
QEL_NA(addByName, const ArrayOfStrings*)
QEL_NA(removeByName, const ArrayOfStrings*)
QEL_NA(addByRelationship, u32, u32, const ArrayOfRelSpecs*)
QEL_NA(removeByRelationship, u32, u32, const ArrayOfRelSpecs*)
QEL_NA(addByRole, const ArrayOfStrings*)
QEL_NA(removeByRole, const ArrayOfStrings*)
QEL_NA(clearAgentSelection)
QEL_NA(selectAgentByName, S)
QEL_NA(selectAsAgent)
QEL_NA(filterByResourceName, const ArrayOfStrings*)
QEL_NA(filterByNumVariable, const ArrayOfNumVars*)
QEL_NA(filterByTxtVariable, const ArrayOfTxtVars*)
QEL_NA(filterByVariable, const ArrayOfVars*)
QEL_NA(filterByResourceNature, const ArrayOfStrings*)
QEL_NA(setVariable, const ArrayOfVars*)
QEL_NA(setNumVariable, const ArrayOfNumVars*)
QEL_NA(setTxtVariable, const ArrayOfTxtVars*)
QEL_NA(addRequest, S, S, u32, u32, u32, u32, u32, u32, u32, S, const ArrayOfVars*)
QEL_NA(generateRequest, S, S, S, S, S, S, S, S, S, S, const ArrayOfTxtVars*)
QEL_NA(removeRequest, S, S)
QEL_NA(copyVariable, const ArrayOfCopyVarSpecs*)
QEL_NA(removeWinningRequest, S)
QEL_NA(satisfyWinningRequest, S)
QEL_NA(lockWinningRequest, S)
QEL_NA(unlockWinningRequest, S)
QEL_NA(setTransientVariable, u32, const ArrayOfVars*)
QEL_NA(filterRequestsByNumVariable, S, const ArrayOfNumVars*)
QEL_NA(filterRequestsByTxtVariable, S, const ArrayOfTxtVars*)
QEL_NA(filterRequestsByVariable, S, const ArrayOfVars*)
QEL_NA(queryData, const TableDescriptor*)
QEL_NA(queryMoreData, u32)
QEL_NA(defineQuery, const TableDescriptor*)
QEL_NA(queryRelationshipPartners, u32, u32, const ArrayOfRelSpecs*)
QEL_NA(queryHistory, u32, u32, u32, u32, u32, u32, u32)
QEL_NA(queryTriggerUsage, u32, const ArrayOfStrings*)
QEL_NA(queryTriggerCorrelations, u32, const ArrayOfStrings*)
QEL_NA(sendOrder, S, u32)
QEL_NA(sendMessage, S, const ArrayOfStrings*)
QEL_NA(sendResourceMessage, S, const ArrayOfStrings*)
QEL_NA(setGroupPolicy, const ArrayOfStrings*)
QEL_NA(setGroupMemberPolicy, S, const ArrayOfStrings*)
QEL_NA(recordHistory, S)
QEL_NA(recordResourceHistory, S)
QEL_NA(recordVariableHistory, S)
QEL_NA(recordWinningVoteHistory, S)
QEL_NA(queryHistoryLogData, u32, u32)
QEL_NA(writeTimestamp, S)
QEL_NA(clearHistoryLogData, u32, u32, u32, u32, u32, u32)
QEL_NA(startTimer, S, u32, u32, S)
QEL_NA(stopTimer, S)
QEL_NA(bind)
QEL_NA(unbind)
QEL_NA(activateEventStream, u32, const ArrayOfStrings*)
QEL_NA(deactivateEventStream, u32, const ArrayOfStrings*)
QEL_NA(generateEvent, u32, u32)
QEL_NA(generateRequestEvent, S)
QEL_NA(clearVariable, const ArrayOfStrings*)
QEL_NA(createAgent, S)
QEL_NA(disconnectAgent, u32, S)
QEL_NA(linkToAgent, const ArrayOfStrings*)
QEL_NA(unlinkFromAgent, const ArrayOfStrings*)
QEL_NA(updateConfiguration, u32, S)
QEL_NA(completeConfiguration)
QEL_NA(deleteConfiguration, S)
QEL_NA(setClusterName, S)
QEL_NA(addRequestPropagation, S, u32, S, u32, u32, u32)
QEL_NA(removeRequestPropagation, S, u32, S, u32, u32)
QEL_NA(addRelationshipDependency, S, u32, u32, u32, u32)
QEL_NA(removeRelationshipDependency, S, u32)
QEL_NA(addRelationshipCondition, S, S, u32, u32, u32, const ArrayOfStrings*)
QEL_NA(removeRelationshipCondition, S, S, u32)
QEL_NA(addRelationshipConditionOperator, S, S, u32, const ArrayOfOperators*)
QEL_NA(addAgentRole, S, u32, u32, S)
QEL_NA(removeAgentRole, S)
QEL_NA(addAgentOrder, S, u32, u32, S, S, const ArrayOfStrings*, const ArrayOfStrings*)
QEL_NA(removeAgentOrder, S, u32)
QEL_NA(createResource, S)
QEL_NA(destroyResource)
QEL_NA(addRelationship, S, S)
QEL_NA(removeRelationship, S, S, s32)
QEL_NA(linkToTrigger, const ArrayOfStrings*)
QEL_NA(unlinkFromTrigger, const ArrayOfStrings*)
QEL_NA(createTrigger, S, S)
QEL_NA(destroyTrigger, S)
QEL_NA(createCorrelation, S, S, u32, u32, const ArrayOfStrings*)
QEL_NA(destroyCorrelation, S, S)
QEL_NA(addCorrelationOperator, S, S, const ArrayOfOperators*)
QEL_NA(assignCorrelationAction, S, S, S, S)
QEL_NA(assignCorrelationHistory, S, S, S, S, S)
QEL_NA(assignTriggerAction, S, S, S)
QEL_NA(createGroup, S, S)
QEL_NA(addGroupMember, const ArrayOfStrings*)
QEL_NA(removeGroupMember, const ArrayOfStrings*)
QEL_NA(addVariableHistory, S, const ArrayOfVarHistoryMsgs*)
QEL_NA(removeVariableHistory, S, const ArrayOfUInts*)
QEL_NA(addMessage, S, S, const ArrayOfStrings*)
QEL_NA(removeMessage, const ArrayOfStrings*)
QEL_NA(loadMessage, const ArrayOfUInts*)
QEL_NA(createTimer, S, S, S, S, S, S, S, S, u32)
QEL_NA(destroyTimer, S)
QEL_NA(addRelationshipClass, S, const ArrayOfRelSpecs*)
QEL_NA(removeRelationshipClass, S, const ArrayOfRelSpecs*)
QEL_NA(setTimeRef, S, S, u32)
QEL_NA(removeTimeRef, S)
QEL_NA(defineEvent, u32, u32, const ArrayOfEventDataDescrs*)
QEL_NA(undefineEvent, u32, u32)
QEL_NA(setSchedule, u32, S, const ArrayOfIntervals*)
QEL_NA(destroySchedule, S)
QEL_NA(querySchedule, u32, S)
QEL_NA(destroyOverride, u32, S, const ArrayOfDates*)
QEL_NA(queryOverride, u32, u32, S, u32, u32)
QEL_NA(dstSwitched, s32)
QEL_NA(readConfiguration, S, S, u32, u32)
QEL_NA(applyConfiguration, u32)
QEL_NA(reset)
QEL_NA(startProcessing)
QEL_NA(stopProcessing)
QEL_NA(recordDiagInfoSnapshot, S)
QEL_NA(startDiagInfoRecording, S)
QEL_NA(stopDiagInfoRecording)
QEL_NA(enableQueueProcessing, u32)

#undef QEL_NA

}  // namespace QelPCode
