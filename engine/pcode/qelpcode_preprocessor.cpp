// The preprocessor's map and the operand checks of every instruction.
//
// Each handler first makes sure that the instruction holds all of its fixed
// operand words, then verifies them in increasing word order; the first
// failure throws and ends the preprocessing of the work item.
#include "pcode/qelpcode_preprocessor.h"

#include <string.h>

#include "base/IString.h"
#include "pcode/qelpcode_context.h"
#include "pcode/qelpcode_executive.h"

using QelDataVector::InpMsg;

namespace QelPCode {

// Null before setupPreprocessor and again after cleanupPreprocessor; those two own the object, so
// other code must not delete it.
Preprocessor* cv_pPreprocessor = nullptr;

// Expects that none exists yet, because the pointer is overwritten without deleting an earlier
// object. If the constructor throws, the assignment does not happen and the pointer keeps its old
// value.
void setupPreprocessor() { cv_pPreprocessor = new Preprocessor; }

// May be called when nothing was set up, since deleting a null pointer does nothing; resetting the
// pointer makes a second call harmless too.
void cleanupPreprocessor() {
  delete cv_pPreprocessor;
  cv_pPreprocessor = nullptr;
}

// Fills the map from the instruction list, so that an instruction added to the list needs a
// preprocess handler of the same name or this does not compile.
Preprocessor::Preprocessor() {
  try {
// An entry named Branch becomes add(&Preprocessor::preprocessBranch, code, translate). The param
// column is not used here.
#define QEL_PCODE_ADD(name, code, param, translate) add(&Preprocessor::preprocess##name, code, translate);
    QEL_PCODE_INSTRUCTIONS(QEL_PCODE_ADD)
#undef QEL_PCODE_ADD
  } catch (...) {
    // The destructor does not run for an object whose constructor throws, so the elements added so
    // far have to be freed here.
    cleanupMap();
    throw;
  }
}

Preprocessor::~Preprocessor() { cleanupMap(); }

// Each element is reachable in two ways, through the map, which stands for ownership, and through
// the direct table, which only borrows the pointer.
void Preprocessor::add(Func func, unsigned int uInstructionCode, int fCanTranslateAllWords) {
  MapElem* e = new MapElem(func, uInstructionCode, fCanTranslateAllWords);
  try {
    iv_map.add(e);
  } catch (...) {
    // The map did not take the element, so nobody else would free it.
    delete e;
    throw;
  }
  // Entered only after the map has accepted the element; the other order could leave the table
  // pointing at an element just deleted above.
  iv_direct[directIndex(uInstructionCode)] = e;
}

// Serves both the destructor and a constructor that failed half-way, so it must work on a map that
// is only partly filled or empty.
void Preprocessor::cleanupMap() {
  // The loop variable is a reference to the table's slot, so the slot itself is cleared. This
  // comes first so that no slot is left pointing at an element deleted below.
  for (const MapElem*& e : iv_direct) e = nullptr;
  Map::Cursor cursor(iv_map);
  while (cursor.setToLast()) {
    // Fetched before the removal, because afterwards the cursor no longer leads to the element.
    // removeAt takes out only the map's entry; the object is freed by the delete.
    MapElem* e = cursor.element();
    iv_map.removeAt(cursor);
    delete e;
  }
}

namespace {

using namespace QelDataVector;
// kReq and kNull are plain unsigned because preprocessing of a single string takes its mode that
// way; kRegExp and kText below are of the enumeration type that the array checks take. kReq and
// kText are the same mode.
constexpr unsigned int kReq = InpMsg::stmNormal;
constexpr unsigned int kNull = InpMsg::stmCouldBeNull;
constexpr InpMsg::StrMode kRegExp = InpMsg::stmRegExp;
constexpr InpMsg::StrMode kText = InpMsg::stmNormal;
constexpr int kWarn = 0;   // an empty array warns
constexpr int kEmpty = 1;  // an empty array passes

// The instruction's words, once words 2 to last are known to lie inside it;
// index by word number.
unsigned int* words(InpMsg* p, unsigned int last) {
  // The arguments are the first word and a count, so words(p, 5) asks for four words, 2 to 5.
  // Calling it with too small a last word would let a handler read past what was checked.
  p->instructionWords(2, last - 1);
  // The base is the instruction itself, not word 2, so that w[2] is word 2 and the indexes match
  // the word numbers used in the handlers.
  return p->getIP();
}

// Views the word in place; nothing is copied, so whatever the checks write goes into the
// instruction that will run.
String* str(unsigned int* w, unsigned int k) { return reinterpret_cast<String*>(&w[k]); }
template <class Array>
Array* arr(unsigned int* w, unsigned int k) {
  // The bounds check made by words covers only the array's first word, which holds its count. The
  // elements still have to go through preprocessArray before anything reads them.
  return reinterpret_cast<Array*>(&w[k]);
}

// A number operand that must lie in [lo, hi]: a parameter error with the
// name only.
void range(InpMsg* p, const char* szName, unsigned int uValue, unsigned int lo, unsigned int hi) {
  // The comparison is unsigned, so a negative number in the word fails as well: -1 is read as
  // 0xFFFFFFFF, which is above every upper limit used in this file.
  if (uValue < lo || uValue > hi) p->throwInstructionParamError(szName, nullptr, -1);
}
// Strictly 0 or 1; other nonzero values are refused, so an interpreter may compare with 1.
void flag(InpMsg* p, const char* szName, unsigned int uValue) { range(p, szName, uValue, 0, 1); }

void string(InpMsg* p, unsigned int* w, unsigned int k, const char* szName, unsigned int mode) {
  p->preprocessString(szName, str(w, k), -1, mode);
}

}  // namespace

// ---------------------------------------------------------------------------
// Procedure control.

void Preprocessor::preprocessFootprint(InpMsg* p) {
  // The text starts at a fixed offset and its length stands in a word of its own. Both the length
  // and the terminating NUL are needed: the length bounds the conversion, and the NUL ends the
  // string that footprint receives as a plain char pointer.
  unsigned int* length = p->instructionWords(uFootprintLengthWord, 1);
  // The length has to be converted before the comparison below, which would otherwise judge a
  // number in the sender's format.
  if (p->shouldTranslateWords()) translate(*length);
  unsigned char* text = reinterpret_cast<unsigned char*>(p->getIP()) + uFootprintTextOffset;
  // The test below compares text with end first, because a negative difference cast to size_t
  // would become huge and let any length pass. With 12 bytes left, a length of 12 passes and 13
  // throws.
  unsigned char* end = p->getInstructionEnd();
  // The text, and the NUL that ends it for the run, lie inside the
  // instruction.
  if (text > end || *length > static_cast<size_t>(end - text))
    p->throwInstructionParamError("FOOTPRINT", "TEXT EXCEEDS INSTRUCTION", -1);
  // Writes length bytes in place, so it may run only after the length has been bounded.
  if (p->shouldTranslateChars()) translate(reinterpret_cast<char*>(text), *length, ceEBCDIC);
  // Searches up to the instruction's end and not just the counted text, so the NUL may follow the
  // text. With 12 bytes left and a length of 12, one of those 12 must itself be 0. With no bytes
  // left the search finds nothing and the instruction is refused even for length 0.
  if (memchr(text, 0, static_cast<size_t>(end - text)) == nullptr)
    p->throwInstructionParamError("FOOTPRINT", "TEXT EXCEEDS INSTRUCTION", -1);
}

void Preprocessor::preprocessSetWarningSuppression(InpMsg* p) {
  unsigned int* w = words(p, 4);
  // Without an executive there is no map to look the code up in, and the instruction is refused
  // just like one that names an unknown code.
  if (cv_pExecutive == nullptr || !cv_pExecutive->getMap().containsElementWithKey(w[2]))
    p->throwInstructionParamError("INSTRUCTION CODE", nullptr, -1);
  flag(p, "SUPPRESS-STATE", w[3]);
  // The reason numbers are not examined, but the run reads them.
  p->preprocessArray(arr<ArrayOfUInts>(w, 4), kEmpty);
}

void Preprocessor::preprocessAddGlobalProcedure(InpMsg* p) {
  unsigned int* w = words(p, 5);  // id, rank, block length, word 5
  // Converts words 2 to 4, which the checks below read; word 5 and the nested area are not touched
  // by this call.
  if (p->shouldTranslateWords()) translate(&w[2], 3);
  string(p, w, 2, "PROCEDURE ID", kReq);
  // This rank is 0 or 1 only, unlike the ranks of conditions and correlations further down, which
  // go up to 15.
  range(p, "EVALUATIONRANK", w[3], 0, 1);
  // The block counts from word 4 and holds at least words 4 and 5; the
  // nested area starts at word 6.
  unsigned char* block = reinterpret_cast<unsigned char*>(&w[4]);
  // Cannot wrap around, since words has already shown that words 4 and 5 lie before the
  // instruction's end.
  const size_t room = static_cast<size_t>(p->getInstructionEnd() - block);
  // A length of 24 starting at word 4 covers words 4 to 9, which leaves words 6 to 9 for the
  // nested area. The smallest length, 8, leaves that area empty. The multiple of 4 keeps its end
  // on a word boundary.
  if (w[4] < 8 || w[4] % 4 != 0 || w[4] > room) p->throwInstructionParamError("PROCEDURE BLOCK LENGTH", nullptr, -1);
  // Passes the end given by the block length, not by the instruction, so the nested procedure
  // cannot run on into words after its block.
  p->preprocessProcedure(&w[6], block + w[4]);
}

void Preprocessor::preprocessRemoveGlobalProcedure(InpMsg* p) {
  p->preprocessArray("PROCEDURE ID", arr<ArrayOfStrings>(words(p, 2), 2), kWarn, kText);
}

void Preprocessor::preprocessEvaluate(InpMsg*) {}

void Preprocessor::preprocessBranch(InpMsg* p) {
  unsigned int* w = words(p, 5);  // condition, label, target offset, number
  // Condition 0 passes with no context at all. Any other value depends on what the running context
  // supports, so without a context it is refused.
  if (w[2] != 0) {
    auto* context = static_cast<Interpreter::Context*>(p->getContext());
    if (context == nullptr || !context->isBranchConditionSupported(w[2]))
      throw IString("BRANCH CONDITION IS NOT SUPPORTED");
  }
  String* label = str(w, 3);
  // The label has to be checked before isNull and getText look at it.
  p->preprocessString("LABEL ID", label, -1, kNull);
  if (label->isNull()) {
    // Overwrites whatever the sender put into the target words, so a branch without a label always
    // reaches the interpreter with offset 0 and number 0.
    w[uBranchTargetOffsetWord] = 0;
    w[uBranchTargetNumberWord] = 0;
    return;
  }
  // Hands the label's text to the message object, as preprocessBranchLabel does for labels. The
  // two meet there, since one handler sees only its own instruction.
  p->preprocessBranch(label->getText());
}

void Preprocessor::preprocessBranchLabel(InpMsg* p) {
  unsigned int* w = words(p, 2);
  string(p, w, 2, "LABEL ID", kReq);
  // Runs after the string check, which guarantees a label that is not null, so getText can be
  // passed on directly.
  p->preprocessBranchLabel(str(w, 2)->getText());
}

void Preprocessor::preprocessSetUserBranchCondition(InpMsg* p) {
  unsigned int* w = words(p, 3);
  // Called on the class rather than on an object, so unlike a branch condition this needs no
  // running context. Word 3, the value, is covered by the bounds check only.
  if (!Interpreter::Context::isUserBranchCondition(w[2])) throw IString("USER BRANCH CONDITION IS NOT VALID");
}

// ---------------------------------------------------------------------------
// Selection.

void Preprocessor::preprocessClearResourceSelection(InpMsg*) {}

void Preprocessor::preprocessAddByName(InpMsg* p) {
  p->preprocessArray("RESOURCE ID", arr<ArrayOfStrings>(words(p, 2), 2), kWarn, kText);
}
// Handlers that merely call another one do so because the operands lie in the same words under the
// same rules. An error from them carries the same operand name, so it does not tell the two
// instructions apart.
void Preprocessor::preprocessRemoveByName(InpMsg* p) { preprocessAddByName(p); }

void Preprocessor::preprocessAddByRelationship(InpMsg* p) {
  unsigned int* w = words(p, 4);
  flag(p, "INCLUDINGSUBRELS", w[2]);
  // Depth is checked as a flag, so 0 and 1 are the only depths an interpreter will see.
  flag(p, "DEPTH", w[3]);
  p->preprocessArray(arr<ArrayOfRelSpecs>(w, 4), kWarn, 0);
}
void Preprocessor::preprocessRemoveByRelationship(InpMsg* p) { preprocessAddByRelationship(p); }

void Preprocessor::preprocessAddByRole(InpMsg* p) {
  p->preprocessArray("ROLE ID", arr<ArrayOfStrings>(words(p, 2), 2), kWarn, kText);
}
void Preprocessor::preprocessRemoveByRole(InpMsg* p) { preprocessAddByRole(p); }

void Preprocessor::preprocessClearAgentSelection(InpMsg*) {}

void Preprocessor::preprocessSelectAgentByName(InpMsg* p) { string(p, words(p, 2), 2, "AGENT ID", kReq); }

void Preprocessor::preprocessSelectAsAgent(InpMsg*) {}

void Preprocessor::preprocessFilterByResourceName(InpMsg* p) {
  // Checked as patterns, in contrast to the names in preprocessAddByName, which are plain text.
  p->preprocessArray("RESOURCE ID FILTER", arr<ArrayOfStrings>(words(p, 2), 2), kWarn, kRegExp);
}

void Preprocessor::preprocessFilterByNumVariable(InpMsg* p) {
  p->preprocessArray(arr<ArrayOfNumVars>(words(p, 2), 2), kWarn);
}

// The last argument is 1 for filters and 0 for the instructions that set variables. Keep the two
// apart when copying a handler, because the arrays have the same type and the compiler will not
// notice a mix-up.
void Preprocessor::preprocessFilterByTxtVariable(InpMsg* p) {
  p->preprocessArray(arr<ArrayOfTxtVars>(words(p, 2), 2), kWarn, 1);
}

void Preprocessor::preprocessFilterByVariable(InpMsg* p) {
  p->preprocessArray(arr<ArrayOfVars>(words(p, 2), 2), kWarn, 1);
}

void Preprocessor::preprocessFilterByResourceNature(InpMsg* p) {
  p->preprocessArray("RESOURCE NATURE ID FILTER", arr<ArrayOfStrings>(words(p, 2), 2), kWarn, kText);
}

// ---------------------------------------------------------------------------
// Resource actions and queries.

void Preprocessor::preprocessSetVariable(InpMsg* p) { p->preprocessArray(arr<ArrayOfVars>(words(p, 2), 2), kWarn, 0); }

void Preprocessor::preprocessSetNumVariable(InpMsg* p) {
  p->preprocessArray(arr<ArrayOfNumVars>(words(p, 2), 2), kWarn);
}

void Preprocessor::preprocessSetTxtVariable(InpMsg* p) {
  p->preprocessArray(arr<ArrayOfTxtVars>(words(p, 2), 2), kWarn, 0);
}

void Preprocessor::preprocessAddRequest(InpMsg* p) {
  // Asks for all words up to 12 although words 4 to 6, the action, priority and modifiers, are not
  // examined below; the run reads them, so they must lie inside the instruction.
  unsigned int* w = words(p, 12);
  string(p, w, 2, "REQUEST ID", kReq);
  string(p, w, 3, "REQUEST SOURCE ID", kReq);
  p->preprocessTimeout("TIMEOUT", w[7], w[8]);
  p->preprocessTimeout("EXPIRATION", w[9], w[10]);
  string(p, w, 11, "EXPIRATION TIME-REF", kNull);
  // A request without variables is normal, hence no warning for an empty array, unlike in the
  // instructions that set variables.
  p->preprocessArray(arr<ArrayOfVars>(w, 12), kEmpty, 0);
}

void Preprocessor::preprocessRemoveRequest(InpMsg* p) {
  unsigned int* w = words(p, 3);
  string(p, w, 2, "REQUEST ID", kReq);
  string(p, w, 3, "REQUEST SOURCE ID", kReq);
}

void Preprocessor::preprocessCopyVariable(InpMsg* p) {
  p->preprocessArray(arr<ArrayOfCopyVarSpecs>(words(p, 2), 2), kWarn);
}

void Preprocessor::preprocessRemoveWinningRequest(InpMsg* p) { string(p, words(p, 2), 2, "REQUEST ID", kReq); }
void Preprocessor::preprocessSatisfyWinningRequest(InpMsg* p) { preprocessRemoveWinningRequest(p); }
void Preprocessor::preprocessLockWinningRequest(InpMsg* p) { preprocessRemoveWinningRequest(p); }
void Preprocessor::preprocessUnlockWinningRequest(InpMsg* p) { preprocessRemoveWinningRequest(p); }

void Preprocessor::preprocessSetTransientVariable(InpMsg* p) {
  // The array starts at word 3 because word 2 holds the flag for ignoring variable changes.
  p->preprocessArray(arr<ArrayOfVars>(words(p, 3), 3), kWarn, 0);
}

void Preprocessor::preprocessFilterRequestsByNumVariable(InpMsg* p) {
  unsigned int* w = words(p, 3);
  string(p, w, 2, "REQUEST ID", kReq);
  p->preprocessArray(arr<ArrayOfNumVars>(w, 3), kWarn);
}

void Preprocessor::preprocessFilterRequestsByTxtVariable(InpMsg* p) {
  unsigned int* w = words(p, 3);
  string(p, w, 2, "REQUEST ID", kReq);
  p->preprocessArray(arr<ArrayOfTxtVars>(w, 3), kWarn, 1);
}

void Preprocessor::preprocessFilterRequestsByVariable(InpMsg* p) {
  unsigned int* w = words(p, 3);
  string(p, w, 2, "REQUEST ID", kReq);
  p->preprocessArray(arr<ArrayOfVars>(w, 3), kWarn, 1);
}

void Preprocessor::preprocessGenerateRequest(InpMsg* p) {
  static const char* const names[] = {"VARID FOR REQUEST ACTION",
                                      "VARID FOR REQUEST PRIORITY",
                                      "VARID FOR REQUEST MODIFIERS",
                                      "VARID FOR REQUEST TIMEOUT DATE",
                                      "VARID FOR REQUEST TIMEOUT TIME",
                                      "VARID FOR REQUEST EXPIRATION TIMEOUT DATE",
                                      "VARID FOR REQUEST EXPIRATION TIMEOUT TIME",
                                      "VARID FOR REQUEST EXPIRATION TIME-REF"};
  unsigned int* w = words(p, 12);
  string(p, w, 2, "VARID FOR REQUEST ID", kReq);
  string(p, w, 3, "VARID REQUEST SOURCE ID", kReq);
  // The table starts at word 4, so word 4 takes names[0] and word 11 names[7], its last entry. A
  // changed loop limit needs the table changed with it.
  for (unsigned int k = 4; k <= 11; ++k) string(p, w, k, names[k - 4], kNull);
  p->preprocessArray(arr<ArrayOfTxtVars>(w, 12), kEmpty, 0);
}

void Preprocessor::preprocessQueryData(InpMsg* p) {
  p->preprocessTableDescriptor(arr<TableDescriptor>(words(p, 2), 2), 1);
}
void Preprocessor::preprocessDefineQuery(InpMsg* p) { preprocessQueryData(p); }

// Called just for the bounds check; the table id itself is not compared with anything here.
void Preprocessor::preprocessQueryMoreData(InpMsg* p) { words(p, 2); }

void Preprocessor::preprocessQueryRelationshipPartners(InpMsg* p) {
  unsigned int* w = words(p, 4);
  flag(p, "INCLUDINGSUBRELS", w[3]);
  p->preprocessArray(arr<ArrayOfRelSpecs>(w, 4), kWarn, 0);
}

void Preprocessor::preprocessQueryHistory(InpMsg* p) {
  unsigned int* w = words(p, 8);
  p->preprocessTimeout("HISTORY-BEGIN", w[4], w[5]);
  p->preprocessTimeout("HISTORY-END", w[6], w[7]);
  // Three values are allowed, whereas the two history log instructions below accept only 0 and 1.
  range(p, "FORSELECTEDRESOURCES", w[8], 0, 2);
}

void Preprocessor::preprocessQueryTriggerUsage(InpMsg* p) {
  p->preprocessArray("TRIGGER ID", arr<ArrayOfStrings>(words(p, 3), 3), kWarn, kText);
}
void Preprocessor::preprocessQueryTriggerCorrelations(InpMsg* p) { preprocessQueryTriggerUsage(p); }

// Word 3, the action, is not examined but is included in the bounds check because sendOrder
// receives it.
void Preprocessor::preprocessSendOrder(InpMsg* p) { string(p, words(p, 3), 2, "ROLE ID", kReq); }

void Preprocessor::preprocessSendMessage(InpMsg* p) {
  unsigned int* w = words(p, 3);
  string(p, w, 2, "MESSAGE ID", kReq);
  // Parameters may be null one by one, and the list may be empty. The cast is needed because kNull
  // is kept as a plain number for the single strings.
  p->preprocessArray("MESSAGE PARAM", arr<ArrayOfStrings>(w, 3), kEmpty, InpMsg::StrMode(kNull));
}
void Preprocessor::preprocessSendResourceMessage(InpMsg* p) { preprocessSendMessage(p); }

void Preprocessor::preprocessSetGroupPolicy(InpMsg* p) {
  p->preprocessArray("GROUP POLICY", arr<ArrayOfStrings>(words(p, 2), 2), kWarn, kText);
}

void Preprocessor::preprocessSetGroupMemberPolicy(InpMsg* p) {
  unsigned int* w = words(p, 3);
  string(p, w, 2, "GROUP MEMBER ID", kReq);
  p->preprocessArray("GROUP MEMBER POLICY", arr<ArrayOfStrings>(w, 3), kWarn, kText);
}

void Preprocessor::preprocessRecordHistory(InpMsg* p) { string(p, words(p, 2), 2, "HISTORY MESSAGE", kReq); }

void Preprocessor::preprocessRecordResourceHistory(InpMsg* p) {
  string(p, words(p, 2), 2, "RESOURCE HISTORY MESSAGE", kReq);
}

void Preprocessor::preprocessRecordVariableHistory(InpMsg* p) { string(p, words(p, 2), 2, "VARIABLE ID", kReq); }
void Preprocessor::preprocessWriteTimestamp(InpMsg* p) { preprocessRecordVariableHistory(p); }

void Preprocessor::preprocessRecordWinningVoteHistory(InpMsg* p) { string(p, words(p, 2), 2, "REQUEST ID", kReq); }

void Preprocessor::preprocessClearHistoryLogData(InpMsg* p) {
  // There is a token but no table id in front of the dates, so each operand sits one word lower
  // than in preprocessQueryHistory.
  unsigned int* w = words(p, 7);
  p->preprocessTimeout("HISTORY-BEGIN", w[3], w[4]);
  p->preprocessTimeout("HISTORY-END", w[5], w[6]);
  flag(p, "FORSELECTEDRESOURCES", w[7]);
}

void Preprocessor::preprocessQueryHistoryLogData(InpMsg* p) { flag(p, "FORSELECTEDRESOURCES", words(p, 3)[3]); }

void Preprocessor::preprocessStartTimer(InpMsg* p) {
  unsigned int* w = words(p, 5);
  string(p, w, 2, "TIMER ID", kReq);
  // Stop dates 0 to 2 are markers, not dates.
  if (w[3] > 2) p->preprocessTimeout("TIMER", w[3], w[4]);
  // Checked for marker dates as well, since the time reference is passed to startTimer in either
  // case.
  string(p, w, 5, "TIME-REF", kNull);
}

void Preprocessor::preprocessStopTimer(InpMsg* p) { string(p, words(p, 2), 2, "TIMER ID", kReq); }

void Preprocessor::preprocessBind(InpMsg*) {}
void Preprocessor::preprocessUnbind(InpMsg*) {}

void Preprocessor::preprocessActivateEventStream(InpMsg* p) {
  p->preprocessArray("SUBSCRIPTION PATTERNS", arr<ArrayOfStrings>(words(p, 3), 3), kWarn, kRegExp);
}
void Preprocessor::preprocessDeactivateEventStream(InpMsg* p) { preprocessActivateEventStream(p); }

void Preprocessor::preprocessGenerateEvent(InpMsg* p) { words(p, 3); }

void Preprocessor::preprocessGenerateRequestEvent(InpMsg* p) { string(p, words(p, 2), 2, "REQUEST ID", kReq); }

void Preprocessor::preprocessClearVariable(InpMsg* p) {
  p->preprocessArray("VARIABLE ID PATTERNS", arr<ArrayOfStrings>(words(p, 2), 2), kWarn, kRegExp);
}

// ---------------------------------------------------------------------------
// Agents and configuration.

void Preprocessor::preprocessCreateAgent(InpMsg* p) { string(p, words(p, 2), 2, "AGENT ID", kReq); }

// Only the reason text is checked; the numeric reason in word 2 is just known to lie inside the
// instruction.
void Preprocessor::preprocessDisconnectAgent(InpMsg* p) { string(p, words(p, 3), 3, "REASON", kReq); }

void Preprocessor::preprocessLinkToAgent(InpMsg* p) {
  p->preprocessArray("ROLE ID", arr<ArrayOfStrings>(words(p, 2), 2), kWarn, kText);
}
void Preprocessor::preprocessUnlinkFromAgent(InpMsg* p) { preprocessLinkToAgent(p); }

void Preprocessor::preprocessUpdateConfiguration(InpMsg* p) {
  unsigned int* w = words(p, 3);
  range(p, "UPDATE MODE", w[2], 1, 2);
  string(p, w, 3, "CONFIG SOURCE ID", kReq);
}

void Preprocessor::preprocessCompleteConfiguration(InpMsg*) {}

void Preprocessor::preprocessDeleteConfiguration(InpMsg* p) { string(p, words(p, 2), 2, "CONFIGURATION ID", kReq); }

void Preprocessor::preprocessSetClusterName(InpMsg* p) { string(p, words(p, 2), 2, "CLUSTER NAME", kReq); }

// ---------------------------------------------------------------------------
// Definitions.

void Preprocessor::preprocessAddRequestPropagation(InpMsg* p) {
  // Words 3 and 7 hold the source and the target action, which are read at run time but not
  // examined here.
  unsigned int* w = words(p, 7);
  string(p, w, 2, "REQUEST ID", kReq);
  string(p, w, 4, "RELATIONSHIP ID", kReq);
  flag(p, "DIRECTION", w[5]);
  flag(p, "INCLUDINGSUBRELS", w[6]);
}

void Preprocessor::preprocessRemoveRequestPropagation(InpMsg* p) {
  unsigned int* w = words(p, 6);
  string(p, w, 2, "REQUEST ID", kReq);
  string(p, w, 4, "RELATIONSHIP ID", kReq);
  flag(p, "DIRECTION", w[5]);
  flag(p, "INCLUDINGSUBRELS", w[6]);
}

void Preprocessor::preprocessAddRelationshipCondition(InpMsg* p) {
  unsigned int* w = words(p, 7);
  string(p, w, 2, "CONDITION ID", kReq);
  string(p, w, 3, "RELATIONSHIP ID", kReq);
  flag(p, "DIRECTION", w[4]);
  range(p, "STATEMODEL", w[5], 0, 2);
  range(p, "EVALUATIONRANK", w[6], 0, 15);
  // An empty list passes silently, because required triggers are optional for a condition.
  p->preprocessArray("REQUIRED TRIGGER ID", arr<ArrayOfStrings>(w, 7), kEmpty, kText);
}

void Preprocessor::preprocessRemoveRelationshipCondition(InpMsg* p) {
  unsigned int* w = words(p, 4);
  string(p, w, 2, "CONDITION ID", kReq);
  string(p, w, 3, "RELATIONSHIP ID", kReq);
  flag(p, "DIRECTION", w[4]);
}

void Preprocessor::preprocessAddRelationshipConditionOperator(InpMsg* p) {
  // Bounds all five words before the shared check runs, although that check bounds its own four
  // again. Without this line word 5, the array's count, would be read unchecked.
  unsigned int* w = words(p, 5);
  preprocessRemoveRelationshipCondition(p);
  p->preprocessArray(arr<ArrayOfOperators>(w, 5), kWarn);
}

void Preprocessor::preprocessAddAgentRole(InpMsg* p) {
  unsigned int* w = words(p, 5);
  string(p, w, 2, "ROLE ID", kReq);
  flag(p, "SHARED", w[3]);
  string(p, w, 5, "REQUIRED TRIGGER ID", kNull);
}

void Preprocessor::preprocessRemoveAgentRole(InpMsg* p) { string(p, words(p, 2), 2, "ROLE ID", kReq); }

void Preprocessor::preprocessAddAgentOrder(InpMsg* p) {
  unsigned int* w = words(p, 7);
  string(p, w, 2, "ROLE ID", kReq);
  string(p, w, 5, "LOCK REQUEST ID", kNull);
  string(p, w, 6, "DESCRIPTION", kNull);
  ArrayOfStrings* first = arr<ArrayOfStrings>(w, 7);
  // Must come before first->end(), which depends on the first array's count: with 2 variable ids
  // in words 8 and 9, the second array starts at word 10.
  p->preprocessArray("ORDER VARIABLE ID", first, kEmpty, kText);
  // The second array's count word follows the first's elements and must
  // lie inside the instruction too.
  auto* second = static_cast<ArrayOfStrings*>(first->end());
  // The fixed word check ended at word 7 and says nothing about this position. The count word may
  // be the very last word of the instruction, which fits an empty second array.
  if (reinterpret_cast<unsigned char*>(second) + sizeof(unsigned int) > p->getInstructionEnd())
    p->throwInstructionParamError("RESET VARIABLE ID", "ARRAY EXCEEDS INSTRUCTION", -1);
  p->preprocessArray("RESET VARIABLE ID", second, kEmpty, kText);
}

void Preprocessor::preprocessRemoveAgentOrder(InpMsg* p) { string(p, words(p, 3), 2, "ORDER ID", kReq); }

void Preprocessor::preprocessCreateResource(InpMsg* p) { string(p, words(p, 2), 2, "RESOURCE ID", kReq); }

void Preprocessor::preprocessDestroyResource(InpMsg*) {}

void Preprocessor::preprocessAddRelationship(InpMsg* p) {
  unsigned int* w = words(p, 3);
  string(p, w, 2, "RELATIONSHIP ID", kReq);
  string(p, w, 3, "SUPPORTING RESOURCE ID", kReq);
}

void Preprocessor::preprocessRemoveRelationship(InpMsg* p) {
  unsigned int* w = words(p, 4);
  // Covers words 2 and 3, which are the same in both instructions; only the flag in word 4 is left
  // to do.
  preprocessAddRelationship(p);
  flag(p, "INCLUDINGSUBRELS", w[4]);
}

void Preprocessor::preprocessLinkToTrigger(InpMsg* p) {
  p->preprocessArray("TRIGGER ID", arr<ArrayOfStrings>(words(p, 2), 2), kWarn, kText);
}
void Preprocessor::preprocessUnlinkFromTrigger(InpMsg* p) { preprocessLinkToTrigger(p); }

void Preprocessor::preprocessCreateTrigger(InpMsg* p) {
  unsigned int* w = words(p, 3);
  string(p, w, 2, "TRIGGER ID", kReq);
  string(p, w, 3, "TRIGGER DESCRIPTION", kNull);
}

void Preprocessor::preprocessDestroyTrigger(InpMsg* p) { string(p, words(p, 2), 2, "TRIGGER ID", kReq); }

void Preprocessor::preprocessCreateCorrelation(InpMsg* p) {
  unsigned int* w = words(p, 6);
  string(p, w, 2, "TRIGGER ID", kReq);
  string(p, w, 3, "CORRELATION ID", kReq);
  // State model and rank have the same limits here as for relationship conditions and
  // dependencies; keep the three handlers in step.
  range(p, "STATEMODEL", w[4], 0, 2);
  range(p, "EVALUATIONRANK", w[5], 0, 15);
  p->preprocessArray("REQUIRED TRIGGER ID", arr<ArrayOfStrings>(w, 6), kEmpty, kText);
}

void Preprocessor::preprocessDestroyCorrelation(InpMsg* p) {
  unsigned int* w = words(p, 3);
  string(p, w, 2, "TRIGGER ID", kReq);
  string(p, w, 3, "CORRELATION ID", kReq);
}

void Preprocessor::preprocessAddCorrelationOperator(InpMsg* p) {
  unsigned int* w = words(p, 4);
  // Checks the trigger and correlation ids, the pair with which the correlation instructions
  // begin; the words from 4 on differ from one to the next.
  preprocessDestroyCorrelation(p);
  p->preprocessArray(arr<ArrayOfOperators>(w, 4), kWarn);
}

void Preprocessor::preprocessAssignCorrelationAction(InpMsg* p) {
  unsigned int* w = words(p, 5);
  preprocessDestroyCorrelation(p);
  string(p, w, 4, "SATISFIED ACTION ID", kNull);
  string(p, w, 5, "NONE-SATISFIED ACTION ID", kNull);
}

void Preprocessor::preprocessAssignCorrelationHistory(InpMsg* p) {
  unsigned int* w = words(p, 6);
  preprocessDestroyCorrelation(p);
  // Each message may be null independently of the others.
  string(p, w, 4, "SATISFIED HISTORY MSG", kNull);
  string(p, w, 5, "NONE-SATISFIED HISTORY MSG", kNull);
  string(p, w, 6, "UNEVALUATED HISTORY MSG", kNull);
}

void Preprocessor::preprocessAssignTriggerAction(InpMsg* p) {
  unsigned int* w = words(p, 4);
  string(p, w, 2, "TRIGGER ID", kReq);
  string(p, w, 3, "SETUP ACTION ID", kNull);
  string(p, w, 4, "CLEANUP ACTION ID", kNull);
}

void Preprocessor::preprocessCreateGroup(InpMsg* p) {
  unsigned int* w = words(p, 3);
  string(p, w, 2, "GROUP TYPE ID", kReq);
  string(p, w, 3, "GROUP RESOURCE ID", kReq);
}

void Preprocessor::preprocessAddGroupMember(InpMsg* p) {
  p->preprocessArray("GROUP MEMBER ID", arr<ArrayOfStrings>(words(p, 2), 2), kWarn, kText);
}
void Preprocessor::preprocessRemoveGroupMember(InpMsg* p) { preprocessAddGroupMember(p); }

void Preprocessor::preprocessAddVariableHistory(InpMsg* p) {
  unsigned int* w = words(p, 3);
  string(p, w, 2, "VARIABLE ID", kReq);
  p->preprocessArray(arr<ArrayOfVarHistoryMsgs>(w, 3), kWarn);
}

void Preprocessor::preprocessRemoveVariableHistory(InpMsg* p) {
  unsigned int* w = words(p, 3);
  string(p, w, 2, "VARIABLE ID", kReq);
  // An empty list passes silently here but warns in preprocessAddVariableHistory.
  p->preprocessArray(arr<ArrayOfUInts>(w, 3), kEmpty);
}

void Preprocessor::preprocessAddMessage(InpMsg* p) {
  unsigned int* w = words(p, 4);
  string(p, w, 2, "MESSAGE ID", kReq);
  string(p, w, 3, "MESSAGE TEXT", kReq);
  p->preprocessArray("MESSAGE CLASS", arr<ArrayOfStrings>(w, 4), kWarn, kText);
}

void Preprocessor::preprocessRemoveMessage(InpMsg* p) {
  p->preprocessArray("MESSAGE ID", arr<ArrayOfStrings>(words(p, 2), 2), kWarn, kText);
}

void Preprocessor::preprocessLoadMessage(InpMsg* p) { p->preprocessArray(arr<ArrayOfUInts>(words(p, 2), 2), kEmpty); }

void Preprocessor::preprocessCreateTimer(InpMsg* p) {
  // Reaches to word 10, the modifiers, which createTimer receives although no check below looks at
  // them.
  unsigned int* w = words(p, 10);
  string(p, w, 2, "TIMER ID", kReq);
  string(p, w, 3, "DESCRIPTION", kNull);
  string(p, w, 4, "ACTION ID", kReq);
  string(p, w, 5, "DELAY VARIABLE ID", kNull);
  string(p, w, 6, "STOP DATE VARIABLE ID", kNull);
  string(p, w, 7, "STOP TIME VARIABLE ID", kNull);
  string(p, w, 8, "TIME-REF VARIABLE ID", kNull);
  string(p, w, 9, "VARIABLE RESOURCE ID", kNull);
}

void Preprocessor::preprocessDestroyTimer(InpMsg* p) { string(p, words(p, 2), 2, "TIMER ID", kReq); }

void Preprocessor::preprocessAddRelationshipClass(InpMsg* p) {
  unsigned int* w = words(p, 3);
  string(p, w, 2, "CLASS ID", kReq);
  p->preprocessArray(arr<ArrayOfRelSpecs>(w, 3), kWarn, 1);
}

void Preprocessor::preprocessRemoveRelationshipClass(InpMsg* p) {
  unsigned int* w = words(p, 3);
  string(p, w, 2, "CLASS ID", kReq);
  // Differs from the add instruction only in accepting an empty list without a warning, so the two
  // cannot share a handler.
  p->preprocessArray(arr<ArrayOfRelSpecs>(w, 3), kEmpty, 1);
}

void Preprocessor::preprocessSetTimeRef(InpMsg* p) {
  unsigned int* w = words(p, 4);
  string(p, w, 2, "TIME-REF ID", kReq);
  string(p, w, 3, "TIME-REF DESCRIPTION", kNull);
}

void Preprocessor::preprocessRemoveTimeRef(InpMsg* p) { string(p, words(p, 2), 2, "TIME-REF ID", kReq); }

void Preprocessor::preprocessAddRelationshipDependency(InpMsg* p) {
  unsigned int* w = words(p, 6);
  string(p, w, 2, "CONDITION ID", kReq);
  flag(p, "DIRECTION", w[3]);
  // Only the low byte counts: 0x0101 passes as 1, while 0x0002 is refused. The word is not
  // rewritten, so the interpreter still receives the higher bits.
  flag(p, "RELATION", w[4] & 0xFFu);
  range(p, "STATEMODEL", w[5], 0, 2);
  range(p, "EVALUATIONRANK", w[6], 0, 15);
}

void Preprocessor::preprocessRemoveRelationshipDependency(InpMsg* p) {
  unsigned int* w = words(p, 3);
  string(p, w, 2, "CONDITION ID", kReq);
  flag(p, "DIRECTION", w[3]);
}

void Preprocessor::preprocessDefineEvent(InpMsg* p) {
  p->preprocessArray(arr<ArrayOfEventDataDescrs>(words(p, 4), 4), kWarn);
}

void Preprocessor::preprocessUndefineEvent(InpMsg* p) { words(p, 3); }

// ---------------------------------------------------------------------------
// Schedules.

void Preprocessor::preprocessSetSchedule(InpMsg* p) {
  unsigned int* w = words(p, 4);
  // Must precede the choice of date type below, which treats everything except 0 as a calendar
  // schedule.
  range(p, "TYPE", w[2], 0, 2);
  string(p, w, 3, "SCHEDULE ID", kReq);
  // Type 0 takes weekdays, types 1 and 2 take calendar dates; the same number in an interval is
  // therefore judged differently depending on word 2.
  p->preprocessArray(w[2] == 0 ? InpMsg::dtWeekDay : InpMsg::dtCalendar, arr<ArrayOfIntervals>(w, 4), kWarn);
}

void Preprocessor::preprocessDestroySchedule(InpMsg* p) { string(p, words(p, 2), 2, "SCHEDULE ID", kReq); }

void Preprocessor::preprocessQuerySchedule(InpMsg* p) { string(p, words(p, 3), 3, "SCHEDULE ID", kReq); }

void Preprocessor::preprocessDestroyOverride(InpMsg* p) {
  unsigned int* w = words(p, 4);
  range(p, "TYPE", w[2], 0, 2);
  string(p, w, 3, "SCHEDULE ID", kReq);
  // Always calendar dates, even for type 0, unlike the intervals of a schedule.
  p->preprocessArray(InpMsg::dtCalendar, arr<ArrayOfDates>(w, 4), kWarn);
}

void Preprocessor::preprocessQueryOverride(InpMsg* p) {
  unsigned int* w = words(p, 6);
  range(p, "TYPE", w[3], 0, 2);
  string(p, w, 4, "SCHEDULE ID", kReq);
  p->preprocessDate(w[5], InpMsg::dtCalendar, -1);
  // At least one day and at most the length of a leap year, so 0 and 367 are both refused.
  range(p, "NUMOFDAYS", w[6], 1, 366);
}

void Preprocessor::preprocessDstSwitched(InpMsg* p) { words(p, 2); }

// ---------------------------------------------------------------------------
// Administration.

void Preprocessor::preprocessReadConfiguration(InpMsg* p) {
  unsigned int* w = words(p, 5);
  string(p, w, 2, "CONFIG LOCATION", kReq);
  string(p, w, 3, "CONFIG ID", kReq);
  range(p, "READ ACTION", w[4], 0, 2);
  // The argument is a single letter in the word's low byte; what stands in the upper three bytes
  // is ignored here, but it still reaches readConfiguration.
  const unsigned int args = w[5] & 0xFFu;
  if (args != 'M' && args != 'F') p->throwInstructionParamError("READ ACTION ARGS", nullptr, -1);
}

// Starts at 1, so 0, which is a valid action for reading a configuration, is refused for applying
// one.
void Preprocessor::preprocessApplyConfiguration(InpMsg* p) { range(p, "APPLY ACTION", words(p, 2)[2], 1, 2); }

void Preprocessor::preprocessReset(InpMsg*) {}
void Preprocessor::preprocessStartProcessing(InpMsg*) {}
void Preprocessor::preprocessStopProcessing(InpMsg*) {}

void Preprocessor::preprocessRecordDiagInfoSnapshot(InpMsg* p) { string(p, words(p, 2), 2, "DESTINATION", kReq); }
void Preprocessor::preprocessStartDiagInfoRecording(InpMsg* p) { preprocessRecordDiagInfoSnapshot(p); }

void Preprocessor::preprocessStopDiagInfoRecording(InpMsg*) {}

void Preprocessor::preprocessEnableQueueProcessing(InpMsg* p) {
  const unsigned int id = words(p, 2)[2];
  // 0x65 is 101; the ids between 1 and 101 are refused, so a range check would not do.
  if (id != 0 && id != 1 && id != 0x65) p->throwInstructionParamError("QUEUE-ID", nullptr, -1);
}

void Preprocessor::preprocessDisableQueueProcessing(InpMsg* p) {
  const unsigned int id = words(p, 2)[2];
  // Leaves out id 0, which enabling accepts, and for that reason has its own test instead of
  // calling the handler above.
  if (id != 1 && id != 0x65) p->throwInstructionParamError("QUEUE-ID", nullptr, -1);
}

}  // namespace QelPCode
