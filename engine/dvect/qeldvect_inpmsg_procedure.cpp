// Reading one procedure area: the dictionary, the input tables, the
// instructions with their operand checks, branch closing, and the copy that
// lets a global procedure outlive its vector.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <unordered_map>

#include "dvect/qeldvect_inpmsg.h"
#include "pcode/qelpcode_context.h"
#include "pcode/qelpcode_preprocessor.h"
#include "pcode/qelpcode_procedure.h"

namespace QelDataVector {

namespace {

// The text thrown for sub-vector heads that do not fit their area.
constexpr const char kBadSubVector[] = "INVALID SUB-VECTOR LENGTH";

// Eight upper-case hexadecimal digits.
IString hex8(unsigned int n) {
  char buffer[9];
  static const char digits[] = "0123456789ABCDEF";
  for (int i = 7; i >= 0; --i, n >>= 4) buffer[i] = digits[n & 0xFu];
  buffer[8] = 0;
  return IString(buffer);
}

}  // namespace

// What a nested procedure sets aside of the procedure around it.
struct InpMsg::ProcedureState {
  unsigned int* pIP;
  unsigned int uOffset;
  unsigned char* pInstructionEnd;
  unsigned int uInstructionCode;
  unsigned int uInstruction;
  Dictionary* pDictionary;
  BranchColl* pBranches;
  BranchColl* pLabels;
  QelImmStr::Handle** ppPendingHandles;
  unsigned int uNumOfPendingHandles;
};

// A global procedure's own block: the code, then the dictionary (count,
// entries and text area), then from an 8-byte boundary one handle slot per
// entry. Entries reach their texts and slots by forward distances.
void InpMsg::readProcedure(unsigned char* pBegin, unsigned char* pEnd, int fGlobal) {
  if (fGlobal && iv_pGlobalProcedureFactory == nullptr) throw IString("UNEXPECTED GLOBAL PROCEDURE");

  // The first walk swaps every head once, to the end of the area.
  SubVectorHead* pDictionarySub = nullptr;
  for (SubVectorWalk walk(pBegin, pEnd, iv_fTranslateWords, kBadSubVector); walk.current() != nullptr; walk.next())
    if (pDictionarySub == nullptr && walk.current()->uVectorId == svDictionary) pDictionarySub = walk.current();
  if (pDictionarySub == nullptr) throw IString("DICTIONARY IS MISSING");
  resolveDictionary(pDictionarySub, fGlobal);

  unsigned char* pCopy = nullptr;
  try {
    SubVectorHead* pCodeSub = nullptr;
    for (SubVectorWalk walk(pBegin, pEnd, 0, kBadSubVector); walk.current() != nullptr; walk.next()) {
      SubVectorHead* sv = walk.current();
      if (sv->uVectorId == svTable || sv->uVectorId == svEventTable)
        preprocessInputTable(sv);
      else if (pCodeSub == nullptr && sv->uVectorId == svInstructions)
        pCodeSub = sv;
    }
    if (pCodeSub == nullptr) throw IString("INSTRUCTIONS ARE MISSING");
    Code* pCode = checkCode(pCodeSub);

    if (fGlobal) {
      // Code, dictionary and texts move into one block; the handles go with
      // them into its slots.
      const unsigned int n = iv_pDictionary->uNumOfEntries;
      const size_t codeBytes = pCode->uLength;
      const size_t dictBytes = static_cast<size_t>(iv_pDictionary->entriesSize()) + iv_uDictionaryAreaSize;
      const size_t slotsAt = (codeBytes + dictBytes + 7) & ~static_cast<size_t>(7);
      const size_t total = slotsAt + sizeof(QelImmStr::Handle*) * static_cast<size_t>(n);
      if (total > 0x7FFFFFFFu) throw IString("GLOBAL PROCEDURE IS TOO LARGE");
      pCopy = static_cast<unsigned char*>(malloc(total));
      if (pCopy == nullptr) throw std::bad_alloc();
      memcpy(pCopy, pCode, codeBytes);
      memcpy(pCopy + codeBytes, iv_pDictionary, dictBytes);
      auto* slots = reinterpret_cast<QelImmStr::Handle**>(pCopy + slotsAt);
      Dictionary* pOld = iv_pDictionary;
      auto* pNew = reinterpret_cast<Dictionary*>(pCopy + codeBytes);
      // Entries of one interned text share one text address, so that labels
      // match by their interned text.
      std::unordered_map<const QelImmStr::Handle*, const char*> firstText;
      for (unsigned int i = 0; i < n; ++i) {
        Dictionary::RuntimeEntry& e = pNew->entries()[i].runtime;
        const char* oldText = pOld->entries()[i].runtime.getText();
        slots[i] = i < iv_uNumOfPendingHandles ? iv_ppPendingHandles[i] : nullptr;
        const char* text = oldText == nullptr ? nullptr : pNew->textArea() + (oldText - pOld->textArea());
        if (slots[i] != nullptr) text = firstText.emplace(slots[i], text).first->second;
        e.setText(text);
        e.hText = slots[i] == nullptr
                      ? 0u
                      : static_cast<unsigned int>(reinterpret_cast<unsigned char*>(&slots[i]) -
                                                  reinterpret_cast<unsigned char*>(&e));
      }
      // The block owns the handles now.
      free(iv_ppPendingHandles);
      iv_ppPendingHandles = nullptr;
      iv_uNumOfPendingHandles = 0;
      iv_pDictionary = pNew;
      pCode = reinterpret_cast<Code*>(pCopy);
    }

    if (iv_fTranslateWords) translate(pCode->dvsProcedureId.iv_dictionaryRef.uEntryIndex);
    iv_pIP = nullptr;
    iv_pInstructionEnd = nullptr;
    preprocessString("PROCEDURE ID", &pCode->dvsProcedureId, -1, stmNormal);

    QelPCode::Interpreter::Context* context = static_cast<QelPCode::Interpreter::Context*>(iv_pContext);
    const unsigned int uProblems = context != nullptr ? context->getNumberOfReportedProblems() : 0;
    const char* szSavedId = iv_szProcedureId;
    iv_szProcedureId = pCode->dvsProcedureId.getText();
    try {
      try {
        preprocessInstructions(pCode);
      } catch (const IString& text) {
        IString prefixed(iv_szProcedureId);
        prefixed += ".";
        prefixed += iv_uInstruction;
        prefixed += "( 0x";
        prefixed += hex8(iv_uInstructionCode);
        prefixed += " ): ";
        prefixed += text;
        throw prefixed;
      }
      if (closeBranches(iv_szProcedureId)) throw IString("FAILURE DUE TO UNRESOLVED BRANCH TARGET(S)");

      Procedure* pProcedure = nullptr;
      iv_pCheckedCode = pCode;
      try {
        if (fGlobal) {
          pProcedure = iv_pGlobalProcedureFactory->newProcedure(this, pCode, iv_pDictionary);
          pCopy = nullptr;  // the procedure owns its block
        } else {
          pProcedure = QelPCode::Procedure::cv_factory.newProcedure(this, pCode, nullptr);
        }
      } catch (...) {
        iv_pCheckedCode = nullptr;
        throw;
      }
      iv_pCheckedCode = nullptr;
      addProcedure(pProcedure);
      if (context != nullptr && context->getNumberOfReportedProblems() != uProblems) addProcedureForDump(pProcedure);
    } catch (...) {
      iv_szProcedureId = szSavedId;
      throw;
    }
    iv_szProcedureId = szSavedId;
  } catch (...) {
    if (fGlobal) {
      releasePendingHandles();
      if (pCopy != nullptr) {
        cleanupGlobalDictionary(iv_pDictionary);
        free(pCopy);
      }
      iv_pDictionary = nullptr;
    }
    throw;
  }
}

void InpMsg::resolveDictionary(SubVectorHead* pSubVector, int fGlobal) {
  Dictionary* dict = checkDictionary(pSubVector, iv_fTranslateWords, iv_fTranslateChars);
  const unsigned int n = dict->uNumOfEntries;
  char* area = dict->textArea();
  if (fGlobal) {
    releasePendingHandles();
    iv_ppPendingHandles = static_cast<QelImmStr::Handle**>(calloc(n, sizeof(QelImmStr::Handle*)));
    if (iv_ppPendingHandles == nullptr) throw std::bad_alloc();
    iv_uNumOfPendingHandles = n;
  }
  Dictionary::Entry* entries = dict->entries();
  entries[0].runtime.uTextDistance = 0;
  entries[0].runtime.hText = 0;
  for (unsigned int i = 1; i < n; ++i) {
    char* text = area + entries[i].source.uTextOffset;
    entries[i].runtime.setText(text);
    entries[i].runtime.hText = 0;
    if (fGlobal) iv_ppPendingHandles[i] = iv_pStructureDictionary->acquireHandle(text);
  }
  iv_pDictionary = dict;
  iv_uDictionaryAreaSize = textAreaSize(pSubVector, dict);
}

void InpMsg::releasePendingHandles() {
  for (unsigned int i = 0; i < iv_uNumOfPendingHandles; ++i)
    if (iv_ppPendingHandles[i] != nullptr) QelImmStr::releaseHandle(iv_ppPendingHandles[i]);
  free(iv_ppPendingHandles);
  iv_ppPendingHandles = nullptr;
  iv_uNumOfPendingHandles = 0;
}

QelImmStr::Handle* InpMsg::handleOf(const Dictionary::RuntimeEntry* pEntry) {
  if (pEntry->hText == 0) return nullptr;
  return *reinterpret_cast<QelImmStr::Handle* const*>(reinterpret_cast<const unsigned char*>(pEntry) + pEntry->hText);
}

void cleanupGlobalDictionary(Dictionary* pDictionary) {
  for (unsigned int i = 0; i < pDictionary->uNumOfEntries; ++i) {
    Dictionary::RuntimeEntry& e = pDictionary->entries()[i].runtime;
    QelImmStr::Handle* h = InpMsg::handleOf(&e);
    if (h == nullptr) continue;
    *reinterpret_cast<QelImmStr::Handle**>(reinterpret_cast<unsigned char*>(&e) + e.hText) = nullptr;
    e.hText = 0;
    QelImmStr::releaseHandle(h);
  }
}

void InpMsg::preprocessInstructions(Code* pCode) {
  unsigned char* at = reinterpret_cast<unsigned char*>(pCode->firstInstruction());
  unsigned char* const end = reinterpret_cast<unsigned char*>(pCode) + pCode->uLength;
  iv_uInstruction = 0;
  iv_uOffset = sizeof(Code);
  // checkCode made sure that one instruction head fits: at least one
  // instruction is always checked.
  do {
    iv_pIP = reinterpret_cast<unsigned int*>(at);
    iv_pInstructionEnd = at;
    iv_uInstructionCode = 0;
    ++iv_uInstruction;
    const size_t rest = static_cast<size_t>(end - at);
    if (rest < sizeof(InstructionHead)) throw IString("INVALID INSTRUCTION LENGTH");
    InstructionHead* head = reinterpret_cast<InstructionHead*>(at);
    if (iv_fTranslateWords) {
      translate(head->uLength);
      translate(head->uInstructionCode);
    }
    iv_uInstructionCode = head->uInstructionCode;
    const unsigned int length = head->uLength;
    if (length < sizeof(InstructionHead) || length % 4 != 0 || length > rest)
      throw IString("INVALID INSTRUCTION LENGTH");
    iv_pInstructionEnd = at + length;

    const QelPCode::Preprocessor::MapElem* elem =
        QelPCode::cv_pPreprocessor != nullptr ? QelPCode::cv_pPreprocessor->locate(head->uInstructionCode) : nullptr;
    if (elem == nullptr) throw IString("INVALID INSTRUCTION CODE");
    if (iv_fTranslateWords && elem->canTranslateAllWords())
      translate(iv_pIP + 2, length / 4 - 2);
    (QelPCode::cv_pPreprocessor->*(elem->getFunc()))(this);

    iv_uOffset += length;
    at += length;
  } while (at < end);
}

void InpMsg::preprocessProcedure(unsigned int* puBegin, void* pEnd) {
  if (iv_uNestingDepth >= uMaxNestingDepth) throw IString("GLOBAL PROCEDURES NESTED TOO DEEPLY");
  ProcedureState saved{iv_pIP,       iv_uOffset,  iv_pInstructionEnd,          iv_uInstructionCode,
                       iv_uInstruction, iv_pDictionary, iv_pCollOfBranchDescriptors, iv_pCollOfBranchLabelDescriptors,
                       iv_ppPendingHandles, iv_uNumOfPendingHandles};
  const unsigned int uSavedAreaSize = iv_uDictionaryAreaSize;
  iv_pCollOfBranchDescriptors = nullptr;
  iv_pCollOfBranchLabelDescriptors = nullptr;
  iv_ppPendingHandles = nullptr;
  iv_uNumOfPendingHandles = 0;
  auto restore = [&] {
    iv_pIP = saved.pIP;
    iv_uOffset = saved.uOffset;
    iv_pInstructionEnd = saved.pInstructionEnd;
    iv_uInstructionCode = saved.uInstructionCode;
    iv_uInstruction = saved.uInstruction;
    iv_pDictionary = saved.pDictionary;
    iv_uDictionaryAreaSize = uSavedAreaSize;
    iv_pCollOfBranchDescriptors = saved.pBranches;
    iv_pCollOfBranchLabelDescriptors = saved.pLabels;
    iv_ppPendingHandles = saved.ppPendingHandles;
    iv_uNumOfPendingHandles = saved.uNumOfPendingHandles;
  };
  ++iv_uNestingDepth;
  try {
    readProcedure(reinterpret_cast<unsigned char*>(puBegin), static_cast<unsigned char*>(pEnd), 1);
  } catch (...) {
    --iv_uNestingDepth;
    discardBranches();
    releasePendingHandles();
    restore();
    throw;
  }
  --iv_uNestingDepth;
  restore();
}

void InpMsg::preprocessInputTable(SubVectorHead* pSubVector) {
  unsigned int* words = reinterpret_cast<unsigned int*>(pSubVector);
  const unsigned int length = pSubVector->uLength;
  if (iv_fTranslateWords) translate(words + 2, length / 4 - 2);
  unsigned char* const end = reinterpret_cast<unsigned char*>(pSubVector) + length;
  unsigned char* at = reinterpret_cast<unsigned char*>(pSubVector) + sizeof(SubVectorHead);

  // Operands of a table are checked against the table, not an instruction.
  iv_pIP = nullptr;
  iv_pInstructionEnd = nullptr;
  if (pSubVector->uVectorId == svEventTable) {
    if (length < sizeof(EventTableHead)) throw IString("INVALID TABLE LENGTH");
    EventTableHead* head = reinterpret_cast<EventTableHead*>(pSubVector);
    preprocessString("CLUSTER-ID", &head->strClusterId, -1, stmNormal);
    printf("\nCLUSTER EVENTS FOR: %s\n", head->strClusterId.getText());
    at = reinterpret_cast<unsigned char*>(head + 1);
  }
  TableDescriptor* desc = reinterpret_cast<TableDescriptor*>(at);
  if (!TableDescriptor::fits(desc, static_cast<size_t>(end - at))) throw IString("INVALID TABLE DESCRIPTOR");
  preprocessTableDescriptor(desc, 0);

  const unsigned int nF = desc->fixedColumns.uNumOfColumns;
  const TableDescriptor::ArrayOfFixedColumns::Column* fixed = desc->fixedColumns.columns();
  const TableDescriptor::ArrayOfBlockColumns* blocks = desc->blockColumns();
  const unsigned int nB = blocks->uNumOfColumns;
  const unsigned int nRows = desc->uNumOfRows;
  printf("\nTABLE ID: %u\nSCOPE ID: %u\nNUM ROWS: %u\nNUM FX-C: %u\nNUM BL-C: %u\n", desc->uTableId,
         desc->uScopeId, nRows, nF, nB);
  // A row of no columns occupies no bytes: nothing to print or check.
  if (nF == 0 && nB == 0) return;

  unsigned int* value = reinterpret_cast<unsigned int*>(at + desc->uLength);
  auto take = [&](uint64_t count) {
    if (count * 4 > static_cast<uint64_t>(end - reinterpret_cast<unsigned char*>(value)))
      throw IString("INVALID TABLE LENGTH");
  };
  for (unsigned int r = 0; r < nRows; ++r) {
    take(nF);
    for (unsigned int c = 0; c < nF; ++c, ++value) {
      printf(" DATA[ %u:%u ] = ", r, c);
      if (!fixed[c].strQualifier.isNull()) printf("%s: ", fixed[c].strQualifier.getText());
      IString name("FIXED[ ");
      name += r;
      name += " ]";
      printTableValue(fixed[c].uColumnId, value, name, static_cast<int>(c));
    }
    if (nB == 0) continue;
    take(1);
    const unsigned int k = *value++;
    printf(" BLOCKS[ %u ] = %u\n", r, k);
    for (unsigned int b = 0; b < k; ++b) {
      take(nB);
      for (unsigned int c = 0; c < nB; ++c, ++value) {
        printf("   BLOCK DATA[ %u:%u:%u ] = ", r, b, c);
        IString name("BLOCK[ ");
        name += r;
        name += " ][ ";
        name += b;
        name += " ]";
        printTableValue(blocks->columns()[c].uColumnId, value, name, static_cast<int>(c));
      }
    }
  }
}

void InpMsg::printTableValue(unsigned int uColumnId, unsigned int* puValue, const IString& strName, int index) {
  if (isTextColumn(uColumnId)) {
    String* s = reinterpret_cast<String*>(puValue);
    preprocessString(strName, s, index, stmCouldBeNull);
    printf("%s\n", s->isNull() ? "< NULL STRING >" : s->getText());
  } else {
    printf("%s %u\n", static_cast<const char*>(hex8(*puValue)), *puValue);
  }
}

}  // namespace QelDataVector
