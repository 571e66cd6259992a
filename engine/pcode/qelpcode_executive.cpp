// The executive's map and its runners.
#include "pcode/qelpcode_executive.h"

namespace QelPCode {

// Builds the process's table from instruction codes to runners and turns instruction words into
// typed calls. The Executive's constructor walks the instruction list and passes each entry to
// add, which fills the ordered map and the direct table together; cleanupMap empties both. A
// runner reads the context's instruction pointer, picks its operands out of the words there and
// calls the operation on the context's interpreter. Until setupExecutive has run there is no table
// to look in, and cleanupExecutive ends the life of its elements.
Executive* cv_pExecutive = nullptr;
Interpreter* cv_pDumper = nullptr;

// The pointer is assigned only after the constructor has finished. If building the table throws,
// the exception goes to the caller and cv_pExecutive keeps the value it had.
void setupExecutive() { cv_pExecutive = new Executive; }

void cleanupExecutive() {
  delete cv_pExecutive;
  cv_pExecutive = nullptr;
}

Executive::Executive() {
  // A constructor that throws does not get its destructor run, so elements added before the
  // failure would leak without this handler. If the fifth add throws, cleanupMap deletes the first
  // four, while add has already deleted the fifth.
  try {
// The stringized name is a literal, so an element can keep the bare pointer. X(AddByName,
// 0x02020001u, 1, 1) becomes add(&Executive::runAddByName, 0x02020001u, "AddByName", 1); the
// translate flag is dropped here.
#define QEL_PCODE_ADD(name, code, param, translate) add(&Executive::run##name, code, #name, param);
    QEL_PCODE_INSTRUCTIONS(QEL_PCODE_ADD)
#undef QEL_PCODE_ADD
  } catch (...) {
    cleanupMap();
    throw;
  }
}

Executive::~Executive() { cleanupMap(); }

// The element goes to the map first and into the direct table last, so a throwing add leaves no
// table entry behind. The caller must pass a code of the form 0x0GNN0001 not added before, and an
// id string that outlives the executive, since only its pointer is stored.
void Executive::add(Func func, unsigned int uInstructionCode, const char* szInstructionId,
                    IBoolean fHasInstructionParam) {
  MapElem* e = new MapElem(func, uInstructionCode, szInstructionId, fHasInstructionParam);
  // Until the map's add returns, nothing else owns the new element, so an exception has to delete
  // it here before it travels on.
  try {
    iv_map.add(e);
  } catch (...) {
    delete e;
    throw;
  }
  // 0x02020001 lands in slot 0x202. A second code with the same group and number would replace the
  // first one's entry.
  iv_direct[directIndex(uInstructionCode)] = e;
}

void Executive::cleanupMap() {
  // The loop variable is a reference to the slot, so this clears the table itself. The slots own
  // nothing and would dangle once the elements are deleted below.
  for (const MapElem*& e : iv_direct) e = nullptr;
  Map::Cursor cursor(iv_map);
  // The cursor is placed anew on each turn, so the loop does not rely on one that has been through
  // a removal. An empty or emptied map ends the loop.
  while (cursor.setToLast()) {
    MapElem* e = cursor.element();
    // Removal comes before the delete because the map reads an element's key through the pointer
    // (MapKeyOps::getKey); the other order would leave it holding a key in freed memory.
    iv_map.removeAt(cursor);
    delete e;
  }
}

const char* Executive::mnemonicOf(unsigned int uInstructionCode) {
  const MapElem* e = cv_pExecutive != nullptr ? cv_pExecutive->locate(uInstructionCode) : nullptr;
  return e != nullptr ? e->getInstructionId() : "????";
}

// ---------------------------------------------------------------------------
// Runners: operand word k of the instruction is ip[k].

namespace {

typedef Interpreter::Context Context;
using namespace QelDataVector;

// Views word k in place, without a copy, so the reference is good only as long as the
// instruction's memory. Runners take neighbouring words as separate strings, which requires a
// String to be exactly one word in size.
inline const String& str(const unsigned int* ip, int k) { return *reinterpret_cast<const String*>(ip + k); }
template <class T>
inline const T* arr(const unsigned int* ip, int k) {
  // k is added before the cast, so it counts words and not objects of type T:
  // arr<ArrayOfStrings>(w, 3) starts 12 bytes into the instruction.
  return reinterpret_cast<const T*>(ip + k);
}

}  // namespace

// The instruction pointer is read once, before the call, so w still points at this instruction
// when the operation moves the context's pointer, as branch does. The call text is pasted behind
// the interpreter pointer and may use c and w; runners without operands leave w unread, hence
// maybe_unused.
#define QEL_RUN(name, call)                                  \
  void Executive::run##name(Context* c) {                    \
    [[maybe_unused]] const unsigned int* w = c->getIP();     \
    c->getInterpreter()->call;                               \
  }

// The word numbers here are the instruction layouts and must agree with what the operand checks
// accept. Operands start at word 2, and variable-length arrays come last because nothing at a
// fixed position could follow them. AddAgentOrder has two: with a count of 3 in w[7], the first
// array's elements fill words 8 to 10 and the second array starts at word 11. Footprint passes the
// address of word 3 as raw characters. A new list entry needs a line here, or the program fails to
// link.
QEL_RUN(Footprint, footprint(c, reinterpret_cast<const char*>(w + 3)))
QEL_RUN(SetWarningSuppression, setWarningSuppression(c, w[2], w[3], arr<ArrayOfUInts>(w, 4)))
QEL_RUN(AddGlobalProcedure, addGlobalProcedure(c, str(w, 2), w[3]))
QEL_RUN(RemoveGlobalProcedure, removeGlobalProcedure(c, arr<ArrayOfStrings>(w, 2)))
QEL_RUN(Evaluate, evaluate(c))
QEL_RUN(Branch, branch(c, w[2], str(w, 3), w[4], w[5]))
QEL_RUN(BranchLabel, branchLabel(c, str(w, 2)))
QEL_RUN(SetUserBranchCondition, setUserBranchCondition(c, w[2], w[3]))
QEL_RUN(ClearResourceSelection, clearResourceSelection(c))
QEL_RUN(AddByName, addByName(c, arr<ArrayOfStrings>(w, 2)))
QEL_RUN(RemoveByName, removeByName(c, arr<ArrayOfStrings>(w, 2)))
QEL_RUN(AddByRelationship, addByRelationship(c, w[2], w[3], arr<ArrayOfRelSpecs>(w, 4)))
QEL_RUN(RemoveByRelationship, removeByRelationship(c, w[2], w[3], arr<ArrayOfRelSpecs>(w, 4)))
QEL_RUN(AddByRole, addByRole(c, arr<ArrayOfStrings>(w, 2)))
QEL_RUN(RemoveByRole, removeByRole(c, arr<ArrayOfStrings>(w, 2)))
QEL_RUN(ClearAgentSelection, clearAgentSelection(c))
QEL_RUN(SelectAgentByName, selectAgentByName(c, str(w, 2)))
QEL_RUN(SelectAsAgent, selectAsAgent(c))
QEL_RUN(FilterByResourceName, filterByResourceName(c, arr<ArrayOfStrings>(w, 2)))
QEL_RUN(FilterByNumVariable, filterByNumVariable(c, arr<ArrayOfNumVars>(w, 2)))
QEL_RUN(FilterByTxtVariable, filterByTxtVariable(c, arr<ArrayOfTxtVars>(w, 2)))
QEL_RUN(FilterByVariable, filterByVariable(c, arr<ArrayOfVars>(w, 2)))
QEL_RUN(FilterByResourceNature, filterByResourceNature(c, arr<ArrayOfStrings>(w, 2)))
QEL_RUN(SetVariable, setVariable(c, arr<ArrayOfVars>(w, 2)))
QEL_RUN(SetNumVariable, setNumVariable(c, arr<ArrayOfNumVars>(w, 2)))
QEL_RUN(SetTxtVariable, setTxtVariable(c, arr<ArrayOfTxtVars>(w, 2)))
QEL_RUN(AddRequest, addRequest(c, str(w, 2), str(w, 3), w[4], w[5], w[6], w[7], w[8], w[9], w[10], str(w, 11),
                               arr<ArrayOfVars>(w, 12)))
QEL_RUN(RemoveRequest, removeRequest(c, str(w, 2), str(w, 3)))
QEL_RUN(CopyVariable, copyVariable(c, arr<ArrayOfCopyVarSpecs>(w, 2)))
QEL_RUN(RemoveWinningRequest, removeWinningRequest(c, str(w, 2)))
QEL_RUN(SetTransientVariable, setTransientVariable(c, w[2], arr<ArrayOfVars>(w, 3)))
QEL_RUN(FilterRequestsByNumVariable, filterRequestsByNumVariable(c, str(w, 2), arr<ArrayOfNumVars>(w, 3)))
QEL_RUN(FilterRequestsByTxtVariable, filterRequestsByTxtVariable(c, str(w, 2), arr<ArrayOfTxtVars>(w, 3)))
QEL_RUN(FilterRequestsByVariable, filterRequestsByVariable(c, str(w, 2), arr<ArrayOfVars>(w, 3)))
QEL_RUN(SatisfyWinningRequest, satisfyWinningRequest(c, str(w, 2)))
QEL_RUN(LockWinningRequest, lockWinningRequest(c, str(w, 2)))
QEL_RUN(UnlockWinningRequest, unlockWinningRequest(c, str(w, 2)))
QEL_RUN(GenerateRequest, generateRequest(c, str(w, 2), str(w, 3), str(w, 4), str(w, 5), str(w, 6), str(w, 7),
                                         str(w, 8), str(w, 9), str(w, 10), str(w, 11), arr<ArrayOfTxtVars>(w, 12)))
QEL_RUN(QueryData, queryData(c, arr<TableDescriptor>(w, 2)))
QEL_RUN(QueryMoreData, queryMoreData(c, w[2]))
QEL_RUN(DefineQuery, defineQuery(c, arr<TableDescriptor>(w, 2)))
QEL_RUN(QueryRelationshipPartners, queryRelationshipPartners(c, w[2], w[3], arr<ArrayOfRelSpecs>(w, 4)))
QEL_RUN(QueryHistory, queryHistory(c, w[2], w[3], w[4], w[5], w[6], w[7], w[8]))
QEL_RUN(QueryTriggerUsage, queryTriggerUsage(c, w[2], arr<ArrayOfStrings>(w, 3)))
QEL_RUN(QueryTriggerCorrelations, queryTriggerCorrelations(c, w[2], arr<ArrayOfStrings>(w, 3)))
QEL_RUN(SendOrder, sendOrder(c, str(w, 2), w[3]))
QEL_RUN(SendMessage, sendMessage(c, str(w, 2), arr<ArrayOfStrings>(w, 3)))
QEL_RUN(SendResourceMessage, sendResourceMessage(c, str(w, 2), arr<ArrayOfStrings>(w, 3)))
QEL_RUN(SetGroupPolicy, setGroupPolicy(c, arr<ArrayOfStrings>(w, 2)))
QEL_RUN(SetGroupMemberPolicy, setGroupMemberPolicy(c, str(w, 2), arr<ArrayOfStrings>(w, 3)))
QEL_RUN(RecordHistory, recordHistory(c, str(w, 2)))
QEL_RUN(RecordResourceHistory, recordResourceHistory(c, str(w, 2)))
QEL_RUN(RecordVariableHistory, recordVariableHistory(c, str(w, 2)))
QEL_RUN(RecordWinningVoteHistory, recordWinningVoteHistory(c, str(w, 2)))
QEL_RUN(ClearHistoryLogData, clearHistoryLogData(c, w[2], w[3], w[4], w[5], w[6], w[7]))
QEL_RUN(WriteTimestamp, writeTimestamp(c, str(w, 2)))
QEL_RUN(QueryHistoryLogData, queryHistoryLogData(c, w[2], w[3]))
QEL_RUN(StartTimer, startTimer(c, str(w, 2), w[3], w[4], str(w, 5)))
QEL_RUN(StopTimer, stopTimer(c, str(w, 2)))
QEL_RUN(Bind, bind(c))
QEL_RUN(Unbind, unbind(c))
QEL_RUN(ActivateEventStream, activateEventStream(c, w[2], arr<ArrayOfStrings>(w, 3)))
QEL_RUN(DeactivateEventStream, deactivateEventStream(c, w[2], arr<ArrayOfStrings>(w, 3)))
QEL_RUN(GenerateEvent, generateEvent(c, w[2], w[3]))
QEL_RUN(GenerateRequestEvent, generateRequestEvent(c, str(w, 2)))
QEL_RUN(ClearVariable, clearVariable(c, arr<ArrayOfStrings>(w, 2)))
QEL_RUN(CreateAgent, createAgent(c, str(w, 2)))
QEL_RUN(DisconnectAgent, disconnectAgent(c, w[2], str(w, 3)))
QEL_RUN(LinkToAgent, linkToAgent(c, arr<ArrayOfStrings>(w, 2)))
QEL_RUN(UnlinkFromAgent, unlinkFromAgent(c, arr<ArrayOfStrings>(w, 2)))
QEL_RUN(UpdateConfiguration, updateConfiguration(c, w[2], str(w, 3)))
QEL_RUN(CompleteConfiguration, completeConfiguration(c))
QEL_RUN(DeleteConfiguration, deleteConfiguration(c, str(w, 2)))
QEL_RUN(SetClusterName, setClusterName(c, str(w, 2)))
QEL_RUN(AddRequestPropagation, addRequestPropagation(c, str(w, 2), w[3], str(w, 4), w[5], w[6], w[7]))
QEL_RUN(RemoveRequestPropagation, removeRequestPropagation(c, str(w, 2), w[3], str(w, 4), w[5], w[6]))
QEL_RUN(AddRelationshipCondition,
        addRelationshipCondition(c, str(w, 2), str(w, 3), w[4], w[5], w[6], arr<ArrayOfStrings>(w, 7)))
QEL_RUN(RemoveRelationshipCondition, removeRelationshipCondition(c, str(w, 2), str(w, 3), w[4]))
QEL_RUN(AddRelationshipConditionOperator,
        addRelationshipConditionOperator(c, str(w, 2), str(w, 3), w[4], arr<ArrayOfOperators>(w, 5)))
QEL_RUN(AddAgentRole, addAgentRole(c, str(w, 2), w[3], w[4], str(w, 5)))
QEL_RUN(RemoveAgentRole, removeAgentRole(c, str(w, 2)))
QEL_RUN(AddAgentOrder,
        addAgentOrder(c, str(w, 2), w[3], w[4], str(w, 5), str(w, 6), arr<ArrayOfStrings>(w, 7),
                      arr<ArrayOfStrings>(w, 8 + w[7])))  // the second array follows the first's elements
QEL_RUN(RemoveAgentOrder, removeAgentOrder(c, str(w, 2), w[3]))
QEL_RUN(CreateResource, createResource(c, str(w, 2)))
QEL_RUN(DestroyResource, destroyResource(c))
QEL_RUN(AddRelationship, addRelationship(c, str(w, 2), str(w, 3)))
QEL_RUN(RemoveRelationship, removeRelationship(c, str(w, 2), str(w, 3), static_cast<int>(w[4])))
QEL_RUN(LinkToTrigger, linkToTrigger(c, arr<ArrayOfStrings>(w, 2)))
QEL_RUN(UnlinkFromTrigger, unlinkFromTrigger(c, arr<ArrayOfStrings>(w, 2)))
QEL_RUN(CreateTrigger, createTrigger(c, str(w, 2), str(w, 3)))
QEL_RUN(DestroyTrigger, destroyTrigger(c, str(w, 2)))
QEL_RUN(CreateCorrelation, createCorrelation(c, str(w, 2), str(w, 3), w[4], w[5], arr<ArrayOfStrings>(w, 6)))
QEL_RUN(DestroyCorrelation, destroyCorrelation(c, str(w, 2), str(w, 3)))
QEL_RUN(AddCorrelationOperator, addCorrelationOperator(c, str(w, 2), str(w, 3), arr<ArrayOfOperators>(w, 4)))
QEL_RUN(AssignCorrelationAction, assignCorrelationAction(c, str(w, 2), str(w, 3), str(w, 4), str(w, 5)))
QEL_RUN(AssignCorrelationHistory,
        assignCorrelationHistory(c, str(w, 2), str(w, 3), str(w, 4), str(w, 5), str(w, 6)))
QEL_RUN(AssignTriggerAction, assignTriggerAction(c, str(w, 2), str(w, 3), str(w, 4)))
QEL_RUN(CreateGroup, createGroup(c, str(w, 2), str(w, 3)))
QEL_RUN(AddGroupMember, addGroupMember(c, arr<ArrayOfStrings>(w, 2)))
QEL_RUN(RemoveGroupMember, removeGroupMember(c, arr<ArrayOfStrings>(w, 2)))
QEL_RUN(AddVariableHistory, addVariableHistory(c, str(w, 2), arr<ArrayOfVarHistoryMsgs>(w, 3)))
QEL_RUN(RemoveVariableHistory, removeVariableHistory(c, str(w, 2), arr<ArrayOfUInts>(w, 3)))
QEL_RUN(AddMessage, addMessage(c, str(w, 2), str(w, 3), arr<ArrayOfStrings>(w, 4)))
QEL_RUN(RemoveMessage, removeMessage(c, arr<ArrayOfStrings>(w, 2)))
QEL_RUN(LoadMessage, loadMessage(c, arr<ArrayOfUInts>(w, 2)))
QEL_RUN(CreateTimer, createTimer(c, str(w, 2), str(w, 3), str(w, 4), str(w, 5), str(w, 6), str(w, 7), str(w, 8),
                                 str(w, 9), w[10]))
QEL_RUN(DestroyTimer, destroyTimer(c, str(w, 2)))
QEL_RUN(AddRelationshipClass, addRelationshipClass(c, str(w, 2), arr<ArrayOfRelSpecs>(w, 3)))
QEL_RUN(RemoveRelationshipClass, removeRelationshipClass(c, str(w, 2), arr<ArrayOfRelSpecs>(w, 3)))
QEL_RUN(SetTimeRef, setTimeRef(c, str(w, 2), str(w, 3), w[4]))
QEL_RUN(RemoveTimeRef, removeTimeRef(c, str(w, 2)))
QEL_RUN(AddRelationshipDependency, addRelationshipDependency(c, str(w, 2), w[3], w[4], w[5], w[6]))
QEL_RUN(RemoveRelationshipDependency, removeRelationshipDependency(c, str(w, 2), w[3]))
QEL_RUN(DefineEvent, defineEvent(c, w[2], w[3], arr<ArrayOfEventDataDescrs>(w, 4)))
QEL_RUN(UndefineEvent, undefineEvent(c, w[2], w[3]))
QEL_RUN(SetSchedule, setSchedule(c, w[2], str(w, 3), arr<ArrayOfIntervals>(w, 4)))
QEL_RUN(DestroySchedule, destroySchedule(c, str(w, 2)))
QEL_RUN(QuerySchedule, querySchedule(c, w[2], str(w, 3)))
QEL_RUN(DestroyOverride, destroyOverride(c, w[2], str(w, 3), arr<ArrayOfDates>(w, 4)))
QEL_RUN(QueryOverride, queryOverride(c, w[2], w[3], str(w, 4), w[5], w[6]))
QEL_RUN(DstSwitched, dstSwitched(c, static_cast<int>(w[2])))
QEL_RUN(ReadConfiguration, readConfiguration(c, str(w, 2), str(w, 3), w[4], w[5]))
QEL_RUN(ApplyConfiguration, applyConfiguration(c, w[2]))
QEL_RUN(Reset, reset(c))
QEL_RUN(StartProcessing, startProcessing(c))
QEL_RUN(StopProcessing, stopProcessing(c))
QEL_RUN(RecordDiagInfoSnapshot, recordDiagInfoSnapshot(c, str(w, 2)))
QEL_RUN(StartDiagInfoRecording, startDiagInfoRecording(c, str(w, 2)))
QEL_RUN(StopDiagInfoRecording, stopDiagInfoRecording(c))
QEL_RUN(EnableQueueProcessing, enableQueueProcessing(c, w[2]))
QEL_RUN(DisableQueueProcessing, disableQueueProcessing(c, w[2]))

#undef QEL_RUN

}  // namespace QelPCode
