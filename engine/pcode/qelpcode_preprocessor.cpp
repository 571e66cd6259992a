// The instruction map and the operand checks of the instructions it holds.
#include "pcode/qelpcode_preprocessor.h"

#include "base/IString.h"
#include "pcode/qelpcode_context.h"

using QelDataVector::InpMsg;

namespace QelPCode {

Preprocessor* cv_pPreprocessor = nullptr;

void setupPreprocessor() { cv_pPreprocessor = new Preprocessor; }

void cleanupPreprocessor() {
  delete cv_pPreprocessor;
  cv_pPreprocessor = nullptr;
}

namespace {

// A number operand that must lie in [lo, hi]: a parameter error with the
// name only.
void checkRange(InpMsg* pInpMsg, const char* szName, unsigned int uValue, unsigned int lo, unsigned int hi) {
  if (uValue < lo || uValue > hi) pInpMsg->throwInstructionParamError(szName, nullptr, -1);
}

QelDataVector::String* stringAt(InpMsg* pInpMsg, unsigned int word) {
  return reinterpret_cast<QelDataVector::String*>(pInpMsg->instructionWords(word, 1));
}

template <class Array>
Array* arrayAt(InpMsg* pInpMsg, unsigned int word) {
  return reinterpret_cast<Array*>(pInpMsg->instructionWords(word, 1));
}

}  // namespace

Preprocessor::Preprocessor() {
  add(&Preprocessor::preprocessFootprint, icFootprint, 0);
  add(&Preprocessor::preprocessAddGlobalProcedure, icAddGlobalProcedure, 0);
  add(&Preprocessor::preprocessEvaluate, icEvaluate, 0);
  add(&Preprocessor::preprocessBranch, icBranch, 1);
  add(&Preprocessor::preprocessBranchLabel, icBranchLabel, 1);
  add(&Preprocessor::preprocessAddByName, icAddByName, 1);
  add(&Preprocessor::preprocessAddByRelationship, icAddByRelationship, 1);
  add(&Preprocessor::preprocessFilterByVariable, icFilterByVariable, 1);
  add(&Preprocessor::preprocessSetVariable, icSetVariable, 1);
  add(&Preprocessor::preprocessSetNumVariable, icSetNumVariable, 1);
  add(&Preprocessor::preprocessSetTxtVariable, icSetTxtVariable, 1);
  add(&Preprocessor::preprocessAddRequest, icAddRequest, 1);
  add(&Preprocessor::preprocessCopyVariable, icCopyVariable, 1);
  add(&Preprocessor::preprocessQueryData, icQueryData, 1);
  add(&Preprocessor::preprocessAddCorrelationOperator, icAddCorrelationOperator, 1);
  add(&Preprocessor::preprocessAddVariableHistory, icAddVariableHistory, 1);
  add(&Preprocessor::preprocessDefineEvent, icDefineEvent, 1);
  add(&Preprocessor::preprocessSetSchedule, icSetSchedule, 1);
}

Preprocessor::~Preprocessor() { cleanupMap(); }

void Preprocessor::add(Func func, unsigned int uInstructionCode, int fCanTranslateAllWords) {
  MapElem* e = new MapElem(func, uInstructionCode, fCanTranslateAllWords);
  try {
    iv_map.add(e);
  } catch (...) {
    delete e;
    throw;
  }
  if ((uInstructionCode & 0xF000FFFFu) == 0x00000001u) iv_direct[(uInstructionCode >> 16) & 0xFFFu] = e;
}

const Preprocessor::MapElem* Preprocessor::locateInMap(unsigned int uInstructionCode) const {
  Map::Cursor cursor(iv_map);
  return iv_map.locateElementWithKey(uInstructionCode, cursor) ? cursor.element() : nullptr;
}

void Preprocessor::cleanupMap() {
  for (const MapElem*& e : iv_direct) e = nullptr;
  Map::Cursor cursor(iv_map);
  while (cursor.setToLast()) {
    MapElem* e = cursor.element();
    iv_map.removeAt(cursor);
    delete e;
  }
}

void Preprocessor::preprocessFootprint(InpMsg* pInpMsg) {
  unsigned int* length = pInpMsg->instructionWords(QelDataVector::uFootprintLengthWord, 1);
  if (pInpMsg->shouldTranslateWords()) QelDataVector::translate(*length);
  unsigned char* text = reinterpret_cast<unsigned char*>(pInpMsg->getIP()) + QelDataVector::uFootprintTextOffset;
  if (text > pInpMsg->getInstructionEnd() || *length > static_cast<size_t>(pInpMsg->getInstructionEnd() - text))
    pInpMsg->throwInstructionParamError("FOOTPRINT", "TEXT EXCEEDS INSTRUCTION", -1);
  if (pInpMsg->shouldTranslateChars())
    QelDataVector::translate(reinterpret_cast<char*>(text), *length, QelDataVector::ceEBCDIC);
}

void Preprocessor::preprocessAddGlobalProcedure(InpMsg* pInpMsg) {
  unsigned int* w = pInpMsg->instructionWords(2, 4);  // id, rank, block length, word 5
  if (pInpMsg->shouldTranslateWords()) QelDataVector::translate(w, 3);
  pInpMsg->preprocessString("PROCEDURE ID", reinterpret_cast<QelDataVector::String*>(&w[0]), -1,
                            InpMsg::stmNormal);
  checkRange(pInpMsg, "EVALUATIONRANK", w[1], 0, 1);
  // The block counts from word 4; the nested area starts at word 6.
  unsigned char* block = reinterpret_cast<unsigned char*>(&w[2]);
  const size_t room = static_cast<size_t>(pInpMsg->getInstructionEnd() - block);
  if (w[2] < 8 || w[2] % 4 != 0 || w[2] > room)
    pInpMsg->throwInstructionParamError("PROCEDURE BLOCK LENGTH", nullptr, -1);
  pInpMsg->preprocessProcedure(&w[4], block + w[2]);
}

void Preprocessor::preprocessEvaluate(InpMsg*) {}

void Preprocessor::preprocessBranch(InpMsg* pInpMsg) {
  unsigned int* w = pInpMsg->instructionWords(2, 4);  // condition, label, target offset, number
  if (w[0] != 0) {
    auto* context = static_cast<Interpreter::Context*>(pInpMsg->getContext());
    if (context == nullptr || !context->isBranchConditionSupported(w[0]))
      throw IString("BRANCH CONDITION IS NOT SUPPORTED");
  }
  auto* label = reinterpret_cast<QelDataVector::String*>(&w[1]);
  pInpMsg->preprocessString("LABEL ID", label, -1, InpMsg::stmCouldBeNull);
  if (label->isNull()) {
    w[QelDataVector::uBranchTargetOffsetWord - 2] = 0;
    w[QelDataVector::uBranchTargetNumberWord - 2] = 0;
    return;
  }
  pInpMsg->preprocessBranch(label->getText());
}

void Preprocessor::preprocessBranchLabel(InpMsg* pInpMsg) {
  QelDataVector::String* label = stringAt(pInpMsg, 2);
  pInpMsg->preprocessString("LABEL ID", label, -1, InpMsg::stmNormal);
  pInpMsg->preprocessBranchLabel(label->getText());
}

void Preprocessor::preprocessAddByName(InpMsg* pInpMsg) {
  pInpMsg->preprocessArray("RESOURCE ID", arrayAt<QelDataVector::ArrayOfStrings>(pInpMsg, 2), 0, InpMsg::stmNormal);
}

void Preprocessor::preprocessAddByRelationship(InpMsg* pInpMsg) {
  unsigned int* w = pInpMsg->instructionWords(2, 3);
  checkRange(pInpMsg, "INCLUDINGSUBRELS", w[0], 0, 1);
  checkRange(pInpMsg, "DEPTH", w[1], 0, 1);
  pInpMsg->preprocessArray(reinterpret_cast<QelDataVector::ArrayOfRelSpecs*>(&w[2]), 0, 0);
}

void Preprocessor::preprocessFilterByVariable(InpMsg* pInpMsg) {
  pInpMsg->preprocessArray(arrayAt<QelDataVector::ArrayOfVars>(pInpMsg, 2), 0, 1);
}

void Preprocessor::preprocessSetVariable(InpMsg* pInpMsg) {
  pInpMsg->preprocessArray(arrayAt<QelDataVector::ArrayOfVars>(pInpMsg, 2), 0, 0);
}

void Preprocessor::preprocessSetNumVariable(InpMsg* pInpMsg) {
  pInpMsg->preprocessArray(arrayAt<QelDataVector::ArrayOfNumVars>(pInpMsg, 2), 0);
}

void Preprocessor::preprocessSetTxtVariable(InpMsg* pInpMsg) {
  pInpMsg->preprocessArray(arrayAt<QelDataVector::ArrayOfTxtVars>(pInpMsg, 2), 0, 0);
}

void Preprocessor::preprocessAddRequest(InpMsg* pInpMsg) {
  unsigned int* w = pInpMsg->instructionWords(2, 11);  // words 2 to 12
  auto str = [&](unsigned int word) { return reinterpret_cast<QelDataVector::String*>(&w[word - 2]); };
  pInpMsg->preprocessString("REQUEST ID", str(2), -1, InpMsg::stmNormal);
  pInpMsg->preprocessString("REQUEST SOURCE ID", str(3), -1, InpMsg::stmNormal);
  pInpMsg->preprocessTimeout("TIMEOUT", w[7 - 2], w[8 - 2]);
  pInpMsg->preprocessTimeout("EXPIRATION", w[9 - 2], w[10 - 2]);
  pInpMsg->preprocessString("EXPIRATION TIME-REF", str(11), -1, InpMsg::stmCouldBeNull);
  pInpMsg->preprocessArray(reinterpret_cast<QelDataVector::ArrayOfVars*>(&w[12 - 2]), 1, 0);
}

void Preprocessor::preprocessCopyVariable(InpMsg* pInpMsg) {
  pInpMsg->preprocessArray(arrayAt<QelDataVector::ArrayOfCopyVarSpecs>(pInpMsg, 2), 0);
}

void Preprocessor::preprocessQueryData(InpMsg* pInpMsg) {
  pInpMsg->preprocessTableDescriptor(reinterpret_cast<QelDataVector::TableDescriptor*>(pInpMsg->instructionWords(2, 1)),
                                     1);
}

void Preprocessor::preprocessAddCorrelationOperator(InpMsg* pInpMsg) {
  unsigned int* w = pInpMsg->instructionWords(2, 3);
  pInpMsg->preprocessString("TRIGGER ID", reinterpret_cast<QelDataVector::String*>(&w[0]), -1, InpMsg::stmNormal);
  pInpMsg->preprocessString("CORRELATION ID", reinterpret_cast<QelDataVector::String*>(&w[1]), -1,
                            InpMsg::stmNormal);
  pInpMsg->preprocessArray(reinterpret_cast<QelDataVector::ArrayOfOperators*>(&w[2]), 0);
}

void Preprocessor::preprocessAddVariableHistory(InpMsg* pInpMsg) {
  unsigned int* w = pInpMsg->instructionWords(2, 2);
  pInpMsg->preprocessString("VARIABLE ID", reinterpret_cast<QelDataVector::String*>(&w[0]), -1, InpMsg::stmNormal);
  pInpMsg->preprocessArray(reinterpret_cast<QelDataVector::ArrayOfVarHistoryMsgs*>(&w[1]), 0);
}

void Preprocessor::preprocessDefineEvent(InpMsg* pInpMsg) {
  unsigned int* w = pInpMsg->instructionWords(2, 3);
  pInpMsg->preprocessArray(reinterpret_cast<QelDataVector::ArrayOfEventDataDescrs*>(&w[2]), 0);
}

void Preprocessor::preprocessSetSchedule(InpMsg* pInpMsg) {
  unsigned int* w = pInpMsg->instructionWords(2, 3);
  checkRange(pInpMsg, "TYPE", w[0], 0, 2);
  pInpMsg->preprocessString("SCHEDULE ID", reinterpret_cast<QelDataVector::String*>(&w[1]), -1, InpMsg::stmNormal);
  pInpMsg->preprocessArray(w[0] == 0 ? InpMsg::dtWeekDay : InpMsg::dtCalendar,
                           reinterpret_cast<QelDataVector::ArrayOfIntervals*>(&w[2]), 0);
}

}  // namespace QelPCode
