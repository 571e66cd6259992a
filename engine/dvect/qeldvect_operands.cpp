// Operand checks of the input message: text operands, the operand arrays
// and the parameter errors that reject a vector.
#include <regex.h>

#include "base/QelRegEx.h"
#include "dvect/qeldvect_inpmsg.h"
#include "pcode/qelpcode_context.h"

namespace QelDataVector {

void InpMsg::throwInstructionParamError(const char* szName, const char* szReason, int index) {
  IString text("INVALID PARAMETER '");
  text += szName;
  text += "'";
  if (index != -1) {
    text += "[ ";
    text += index;
    text += " ]";
  }
  if (szReason != nullptr) {
    text += ", REASON: ";
    text += szReason;
  }
  throw text;
}

void InpMsg::preprocessString(const char* szName, String* pString, int index, unsigned int mode) {
  if (iv_pDictionary == nullptr) throwInstructionParamError(szName, "DICTIONARY IS MISSING", index);
  const unsigned int entry = pString->getEntryIndex();
  if (entry == 0 && (mode & stmCouldBeNull) == 0) throwInstructionParamError(szName, "NULL STRING IS NOT EXPECTED", index);
  if (!iv_pDictionary->hasEntry(entry)) throwInstructionParamError(szName, "INVALID DICTIONARY ENTRY", index);
  const Dictionary::Entry* target = iv_pDictionary->entries() + entry;
  // The operand holds a signed 32-bit distance to its entry.
  const ptrdiff_t distance = reinterpret_cast<const char*>(target) - reinterpret_cast<const char*>(pString);
  if (distance > INT32_MAX || distance < INT32_MIN)
    throwInstructionParamError(szName, "INVALID DICTIONARY ENTRY", index);
  pString->setEntryOffset(target);
  if ((mode & stmRegExp) != 0 && entry != 0) {
    regex_t re;
    if (QelRegEx::compile(&re, pString->getText(), REG_EXTENDED | REG_NOSUB) != 0)
      throwInstructionParamError(szName, "INVALID REGULAR EXPRESSION", index);
    regfree(&re);
  }
}

void InpMsg::warnEmptyArray(const char* szName) {
  if (auto* context = static_cast<QelPCode::Interpreter::Context*>(iv_pContext))
    context->setRetCode(rcWarning, rsnArrayIsEmpty, szName, nullptr, iv_szProcedureId, 0, iv_uInstruction, iv_pIP);
}

bool InpMsg::checkArray(const char* szName, const void* pArray, size_t elementSize, int fMayBeEmpty) {
  // The count word itself lies inside the instruction (the caller took it
  // through instructionWords); its elements must too.
  const unsigned char* elements = static_cast<const unsigned char*>(pArray) + sizeof(unsigned int);
  const unsigned int count = *static_cast<const unsigned int*>(pArray);
  if (elements > iv_pInstructionEnd ||
      static_cast<uint64_t>(count) * elementSize > static_cast<uint64_t>(iv_pInstructionEnd - elements))
    throwInstructionParamError(szName, "ARRAY EXCEEDS INSTRUCTION", -1);
  if (count != 0) return true;
  if (!fMayBeEmpty) warnEmptyArray(szName);
  return false;
}

void InpMsg::preprocessArray(const char* szName, ArrayOfStrings* pArray, int fMayBeEmpty, StrMode mode) {
  if (!checkArray("STRING-ARRAY", pArray, sizeof(String), fMayBeEmpty)) return;
  for (unsigned int i = 0; i < pArray->count(); ++i)
    preprocessString(szName, &(*pArray)[i], static_cast<int>(i), mode);
}

void InpMsg::preprocessArray(ArrayOfUInts* pArray, int fMayBeEmpty) {
  checkArray("UINT-ARRAY", pArray, sizeof(unsigned int), fMayBeEmpty);
}

void InpMsg::preprocessArray(ArrayOfVars* pArray, int fMayBeEmpty, int fRegExpText) {
  if (!checkArray("VAR-ARRAY", pArray, sizeof(ArrayOfVars::Var), fMayBeEmpty)) return;
  for (unsigned int i = 0; i < pArray->count(); ++i) {
    preprocessString("VARIABLE ID", &(*pArray)[i].strId, static_cast<int>(i), stmNormal);
    preprocessString("VARIABLE TEXT", &(*pArray)[i].strText, static_cast<int>(i),
                     stmCouldBeNull | (fRegExpText ? stmRegExp : 0u));
  }
}

void InpMsg::preprocessArray(ArrayOfNumVars* pArray, int fMayBeEmpty) {
  if (!checkArray("NUMVAR-ARRAY", pArray, sizeof(ArrayOfNumVars::NumVar), fMayBeEmpty)) return;
  for (unsigned int i = 0; i < pArray->count(); ++i)
    preprocessString("VARIABLE ID", &(*pArray)[i].strId, static_cast<int>(i), stmNormal);
}

void InpMsg::preprocessArray(ArrayOfTxtVars* pArray, int fMayBeEmpty, int fRegExpText) {
  if (!checkArray("TXTVAR[]", pArray, sizeof(ArrayOfTxtVars::TxtVar), fMayBeEmpty)) return;
  for (unsigned int i = 0; i < pArray->count(); ++i) {
    preprocessString("VARIABLE ID", &(*pArray)[i].strId, static_cast<int>(i), stmNormal);
    preprocessString("VARIABLE TEXT", &(*pArray)[i].strText, static_cast<int>(i), fRegExpText ? stmRegExp : stmNormal);
  }
}

void InpMsg::preprocessArray(ArrayOfVarHistoryMsgs* pArray, int fMayBeEmpty) {
  if (!checkArray("VARHISTORYMSG-ARRAY", pArray, sizeof(ArrayOfVarHistoryMsgs::VarHistoryMsg), fMayBeEmpty)) return;
  for (unsigned int i = 0; i < pArray->count(); ++i)
    preprocessString("HISTORY MESSAGE", &(*pArray)[i].strHistoryMsg, static_cast<int>(i), stmNormal);
}

void InpMsg::preprocessArray(ArrayOfEventDataDescrs* pArray, int fMayBeEmpty) {
  if (!checkArray("EVENTDATADESCR-ARRAY", pArray, sizeof(ArrayOfEventDataDescrs::EventDataDescr), fMayBeEmpty))
    return;
  for (unsigned int i = 0; i < pArray->count(); ++i) {
    ArrayOfEventDataDescrs::EventDataDescr& d = (*pArray)[i];
    if (d.uTypeId < 1 || d.uTypeId > 4) {
      IString reason(d.uTypeId);
      reason += " IS NOT VALID";
      throwInstructionParamError("EVENT PARAM TYPE ID", reason, static_cast<int>(i));
    }
    preprocessString("EVENT DATA QUALIFIER", &d.strQualifier, static_cast<int>(i),
                     d.uTypeId == 1 ? stmCouldBeNull : stmNormal);
  }
}

void InpMsg::preprocessArray(ArrayOfRelSpecs* pArray, int fMayBeEmpty, int fIgnoreDirBit1) {
  if (!checkArray("RELSPEC-ARRAY", pArray, sizeof(ArrayOfRelSpecs::RelSpec), fMayBeEmpty)) return;
  for (unsigned int i = 0; i < pArray->count(); ++i) {
    ArrayOfRelSpecs::RelSpec& r = (*pArray)[i];
    preprocessString("RELATIONSHIP ID", &r.strId, static_cast<int>(i), stmNormal);
    const int dir = fIgnoreDirBit1 ? (r.nDir & ~2) : r.nDir;
    if (dir != 0 && dir != 1) throwInstructionParamError("DIRECTION", nullptr, static_cast<int>(i));
  }
}

void InpMsg::preprocessArray(ArrayOfCopyVarSpecs* pArray, int fMayBeEmpty) {
  if (!checkArray("COPYVARSPEC-ARRAY", pArray, sizeof(ArrayOfCopyVarSpecs::CopyVarSpec), fMayBeEmpty)) return;
  for (unsigned int i = 0; i < pArray->count(); ++i) {
    preprocessString("SOURCE VARIABLE ID", &(*pArray)[i].strSrcVarId, static_cast<int>(i), stmNormal);
    preprocessString("DESTINATION VARIABLE ID", &(*pArray)[i].strDstVarId, static_cast<int>(i), stmNormal);
  }
}

void InpMsg::preprocessArray(ArrayOfOperators* pArray, int fMayBeEmpty) {
  typedef ArrayOfOperators::Operator Operator;
  if (!checkArray("OPERATOR-ARRAY", pArray, sizeof(Operator), fMayBeEmpty)) return;
  int depth = 0;
  for (unsigned int i = 0; i < pArray->count(); ++i) {
    Operator& op = (*pArray)[i];
    preprocessString("OPERATOR LS-VARIABLE ID", &op.strLsVarId, static_cast<int>(i), stmCouldBeNull);
    preprocessString("OPERATOR RS-VARIABLE ID", &op.strRsVarId, static_cast<int>(i), stmCouldBeNull);
    if (op.uAttr == Operator::uAttrCloseGroup) {
      if (--depth < 0) throw IString("INVALID OPERATORS STRUCTURE");
      continue;
    }
    if (op.relation() > (Operator::relAnd | Operator::relNot)) {
      IString text("OPERATOR[ ");
      text += i;
      text += " ] IS NOT VALID";
      throw text;
    }
    if (op.strLsVarId.isNull() && op.strRsVarId.isNull() && op.operation() != Operator::uOperationSet) ++depth;
  }
  if (depth != 0) throw IString("INVALID OPERATORS STRUCTURE");
}

}  // namespace QelDataVector
