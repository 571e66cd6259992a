// The execution context: its life cycle, the instruction loop, branch
// conditions and the procedure dump with its operand texts.
#include "pcode/qelpcode_context.h"

#include <stdio.h>

#include <exception>
#include <new>

#include "base/QelTime.h"
#include "pcode/qelpcode_executive.h"
#include "pcode/qelpcode_procedure.h"

namespace QelPCode {

// What a run or a dump sets aside; put back by restore (also when an
// operation throws).
struct Interpreter::Context::RunState {
  Context* pContext;
  Procedure* pProcedure;
  unsigned int uInstruction;
  unsigned int* pIP;

  // Takes its snapshot on construction, so it has to be created before the run or dump changes any
  // of these fields. A null pProcedure means that no run was in progress.
  explicit RunState(Context* c)
      : pContext(c), pProcedure(c->iv_pProcedure), uInstruction(c->iv_uInstruction), pIP(c->iv_pIP) {}
  void restore() const {
    pContext->iv_pProcedure = pProcedure;
    pContext->iv_uInstruction = uInstruction;
    pContext->iv_pIP = pIP;
    // This flag isn't saved but worked out again from the outer procedure. With no outer procedure
    // it is 1, the value reset gives it.
    pContext->iv_fRunningGlobalProcedure = pProcedure != nullptr ? pProcedure->isGlobal() : 1;
  }
};

Interpreter::Context::Context(Interpreter* pInterpreter) : iv_pInterpreter(pInterpreter) {}

Interpreter::Context::~Context() { cleanupSuppressedWarnings(); }

// Returns the context to the state before any run but keeps its interpreter. runProcedure clears
// neither the return code nor the execution step, so both carry over from run to run until this is
// called.
void Interpreter::Context::reset() {
  iv_pIP = nullptr;
  iv_uRetCode = 0;
  iv_uRetCodeReason = 0;
  iv_uInstruction = 0;
  iv_uExecutionStep = 0;
  iv_pProcedure = nullptr;
  iv_pInpMsg = nullptr;
  iv_szFootprint = nullptr;
  iv_uNumOfReportedProblems = 0;
  iv_fRunningGlobalProcedure = 1;
  iv_uStartDate = 0;
  iv_uStartTime = 0;
  cleanupSuppressedWarnings();
  for (int& f : iv_fUserBranchCondition) f = 0;
}

int Interpreter::Context::isBranchConditionSupported(unsigned int uCondition) {
  return isUserBranchCondition(uCondition) ? 1 : 0;
}

// An unsupported condition gives 0, the same as one that is not set; isBranchConditionSupported
// tells the two apart.
int Interpreter::Context::checkBranchCondition(unsigned int uCondition) {
  return isUserBranchCondition(uCondition) ? iv_fUserBranchCondition[uCondition - uUserBranchCondition1] : 0;
}

void Interpreter::Context::setUserBranchCondition(unsigned int uCondition, int fValue) {
  if (isUserBranchCondition(uCondition)) iv_fUserBranchCondition[uCondition - uUserBranchCondition1] = fValue;
}

// The offset is in bytes from the head of the code block. The run loop steps over whatever
// instruction the pointer is on after an operation, so execution goes on with the one after the
// target, and the offset must fall on the start of an instruction for its length to be read.
void Interpreter::Context::setIP(unsigned int uOffset) {
  if (iv_pProcedure == nullptr) return;
  iv_pIP = reinterpret_cast<unsigned int*>(reinterpret_cast<unsigned char*>(iv_pProcedure->getCode()) + uOffset);
}

void Interpreter::Context::recordStartTime() {
  // A stamp's words, so the start compares with every other stamp (the year
  // counts from 1900).
  QelTime::Stamp now;
  // Date and time are both read from one stamp, so they can't fall on different sides of midnight.
  now.setToCurrentGMT();
  iv_uStartDate = now.getDate();
  iv_uStartTime = now.getTime();
}

// ---------------------------------------------------------------------------
// The instruction loop.

void Interpreter::Context::runProcedure(Procedure* pProcedure) {
  if (pProcedure == nullptr) return;
  if (!pProcedure->isChecked()) {
    reportRunFailure("PROCEDURE IS NOT PREPROCESSED");
    return;
  }
  // Taken before the first field changes. An operation may start another procedure on this same
  // context, and the snapshot is what brings the outer run back.
  const RunState kept(this);
  QelDataVector::Code* pCode = pProcedure->getCode();
  unsigned char* const pEnd = reinterpret_cast<unsigned char*>(pCode) + pCode->uLength;
  iv_pProcedure = pProcedure;
  // Restarts for each procedure, while iv_uExecutionStep keeps counting through nested and later
  // runs.
  iv_uInstruction = 0;
  iv_fRunningGlobalProcedure = pProcedure->isGlobal();
  iv_pIP = reinterpret_cast<unsigned int*>(pCode->firstInstruction());
  Executive* const pExecutive = cv_pExecutive;
  // The instructions up to kAhead after the running one were shown to the
  // interpreter's lookAhead; pAhead is the first not shown yet.
  constexpr unsigned int kAhead = 8;
  // Asked once for the whole run; a null pointer then leaves a single test per instruction for
  // interpreters that don't look ahead.
  const Interpreter* const pLooksAhead =
      iv_pInterpreter != nullptr && iv_pInterpreter->looksAhead() ? iv_pInterpreter : nullptr;
  const unsigned char* pAhead = reinterpret_cast<unsigned char*>(iv_pIP);
  unsigned int nAhead = 0;
  try {
    while (reinterpret_cast<unsigned char*>(iv_pIP) < pEnd) {
      if (pLooksAhead != nullptr) {
        // nAhead counts the shown instructions from the running one on. The first pass shows nine,
        // the running one and eight more; each step then takes one off, 9 to 8, and the next pass
        // shows just one. Near the end pAhead reaches pEnd and nothing more is shown.
        for (; nAhead <= kAhead && pAhead < pEnd; ++nAhead) {
          const unsigned int* pInstruction = reinterpret_cast<const unsigned int*>(pAhead);
          pLooksAhead->lookAhead(this, pInstruction);
          pAhead += pInstruction[0];
        }
      }
      // Both counts go up before the operation is called, so the first instruction runs as number
      // 1 and a failure is reported under its own number.
      ++iv_uExecutionStep;
      ++iv_uInstruction;
      // Kept to notice a branch. A branch to the running instruction itself looks like no branch,
      // which does no harm, as execution then goes on with the next instruction either way.
      const unsigned int* const pRunning = iv_pIP;
      const Executive::MapElem* e = pExecutive != nullptr ? pExecutive->locate(iv_pIP[1]) : nullptr;
      if (e != nullptr)
        (pExecutive->*(e->getFunc()))(this);
      else
        setRetCode(QelDataVector::rcInstructionError, QelDataVector::rsnUnknownInstruction, nullptr);
      // A branch: the look-ahead starts again after its target.
      if (iv_pIP != pRunning) nAhead = 0;
      // A branch may have moved the pointer: step over the instruction it
      // points at now.
      iv_pIP = reinterpret_cast<unsigned int*>(reinterpret_cast<unsigned char*>(iv_pIP) + iv_pIP[0]);
      // Zero here means a branch or no look-ahead at all, and the window starts afresh at the next
      // instruction. Otherwise the instruction just run drops out of the window.
      if (nAhead == 0)
        pAhead = reinterpret_cast<unsigned char*>(iv_pIP);
      else
        --nAhead;
    }
  } catch (...) {
    // Only the outermost run reports; nested runs hand the error outwards
    // with the state of each level put back.
    if (kept.pProcedure != nullptr) {
      // The state goes back before the error travels on, so the outer level's handler finds its
      // own procedure and instruction in place.
      kept.restore();
      throw;
    }
    IString text("EXCEPTION DURING INSTRUCTION");
    try {
      // Thrown again only to sort it by type. bad_alloc must be caught before std::exception, its
      // base class, or its own text would never be used. Any other type leaves the text without a
      // detail.
      throw;
    } catch (const std::bad_alloc&) {
      text += ": OUT OF MEMORY";
    } catch (const std::exception& e) {
      text += ": ";
      text += e.what();
    } catch (const IString& s) {
      text += ": ";
      text += s;
    } catch (...) {
    }
    // Reported before the state is put back, while the context still names the failing procedure
    // and instruction.
    reportRunFailure(text);
    kept.restore();
    return;
  }
  // After a nested run this puts iv_pIP back on the calling instruction. The outer loop therefore
  // sees no branch and steps over that instruction as usual.
  kept.restore();
}

// ---------------------------------------------------------------------------
// The dump.

namespace {

constexpr unsigned int uColInstruction = 0x12041u;

}  // namespace

// Walks the code as runProcedure does and calls the same executive functions, but with the dumper
// in place of the interpreter. The operands are collected in iv_strInstructionDump, and each
// instruction becomes one block of the table.
void Interpreter::Context::dumpProcedure(QelDataVector::OutMsg::Table* pTable, Procedure* pProcedure) {
  if (pProcedure == nullptr) return;
  // Operands are shown only for checked code; any other code is walked as
  // far as its framing holds, by mnemonics alone.
  const bool fChecked = pProcedure->isChecked();
  const RunState kept(this);
  // RunState doesn't cover the interpreter, so it is kept apart and put back by the lambda below.
  Interpreter* const pKeptInterpreter = iv_pInterpreter;
  Interpreter* const pDumper = cv_pDumper;
  if (pDumper != nullptr) iv_pInterpreter = pDumper;
  iv_pProcedure = pProcedure;
  iv_uInstruction = 0;
  iv_fRunningGlobalProcedure = pProcedure->isGlobal();
  QelDataVector::Code* pCode = pProcedure->getCode();
  unsigned char* const pEnd = reinterpret_cast<unsigned char*>(pCode) + pCode->uLength;
  unsigned char* at = reinterpret_cast<unsigned char*>(pCode->firstInstruction());
  auto restore = [&] {
    kept.restore();
    iv_pInterpreter = pKeptInterpreter;
    iv_strInstructionDump.erase();
  };
  try {
    while (at < pEnd) {
      iv_pIP = reinterpret_cast<unsigned int*>(at);
      // The order matters: the length word is read only once 8 bytes are known to be left. The
      // length must cover the length and code words, be whole words and fit in the rest. With 20
      // bytes left, a length of 24 ends the dump, and the rows already added stay.
      if (!fChecked && (pEnd - at < 8 || iv_pIP[0] < 8 || iv_pIP[0] % 4 != 0 || iv_pIP[0] > static_cast<size_t>(pEnd - at))) break;
      ++iv_uInstruction;
      const Executive::MapElem* e = cv_pExecutive != nullptr ? cv_pExecutive->locate(iv_pIP[1]) : nullptr;
      if (e != nullptr) {
        iv_strInstructionDump = e->getInstructionId();
        if (e->hasInstructionParam()) {
          // The trailing space tells appendOperand that the first operand needs no comma.
          iv_strInstructionDump += " ";
          // Without a dumper the call would reach the context's real interpreter and carry the
          // instruction out instead of printing it.
          if (pDumper != nullptr && fChecked) (cv_pExecutive->*(e->getFunc()))(this);
        }
      } else {
        // An unknown code still gets its row, and the walk goes on by the instruction's length.
        iv_strInstructionDump = "????";
      }
      pTable->addBlock(0, nullptr);
      pTable->setData(uColInstruction, nullptr, static_cast<const char*>(iv_strInstructionDump));
      // The code is walked as it stands, whatever the operation did to the
      // instruction pointer.
      at += reinterpret_cast<const unsigned int*>(at)[0];
    }
  } catch (...) {
    // Unlike runProcedure, which reports an outermost failure itself, the dump hands every
    // exception to its caller once the context is restored.
    restore();
    throw;
  }
  restore();
}

void Interpreter::Context::appendOperand(const char* szText) {
  const unsigned int n = iv_strInstructionDump.length();
  const char* s = iv_strInstructionDump;
  // A text that ends in a space has just opened a list or a bracket, so no comma goes in: after "X
  // " come "X A" and then "X A, B".
  if (n == 0 || s[n - 1] != ' ') iv_strInstructionDump += ", ";
  iv_strInstructionDump += szText;
}

// An empty array is closed at once, as in "string[ 0 ]", and callers return without adding " }".
// Otherwise the head ends in "={ ", and its last space keeps the first element free of a comma.
void Interpreter::Context::appendArrayHead(const char* szName, unsigned int uCount) {
  appendOperand(szName);
  iv_strInstructionDump += uCount;
  iv_strInstructionDump += uCount == 0 ? " ]" : " ]={ ";
}

// Quotes set text values apart from keywords and from a null: the text NULL prints in quotes, a
// null pointer without them.
void Interpreter::Context::dumpInstructionParam(const char* szText, int fKeyword) {
  if (szText == nullptr) {
    appendOperand("NULL");
  } else if (fKeyword) {
    appendOperand(szText);
  } else {
    IString quoted("\"");
    quoted += szText;
    quoted += "\"";
    appendOperand(quoted);
  }
}

void Interpreter::Context::dumpInstructionParam(const QelDataVector::String& str) {
  dumpInstructionParam(str.isNull() ? nullptr : str.getText(), 0);
}

// Hexadecimal without a prefix, so 31 prints as 1F. The int overload prints decimal, so the static
// type of an argument decides how it is shown.
void Interpreter::Context::dumpInstructionParam(unsigned int uValue) {
  char buffer[16];
  snprintf(buffer, sizeof buffer, "%X", uValue);
  appendOperand(buffer);
}

void Interpreter::Context::dumpInstructionParam(int nValue) {
  char buffer[16];
  snprintf(buffer, sizeof buffer, "%d", nValue);
  appendOperand(buffer);
}

// Adds two operands. The date holds the year in its upper half, then month and day: 0x07E80105
// gives 2024-01-05. The time holds hour, minute and the milliseconds within the minute: 0x0C1E3B92
// has 15250 of them and gives 12:30:15.0250.
void Interpreter::Context::dumpTimeout(unsigned int uDate, unsigned int uTime) {
  char buffer[32];
  snprintf(buffer, sizeof buffer, "%u-%02u-%02u", uDate >> 16, (uDate >> 8) & 0xFFu, uDate & 0xFFu);
  appendOperand(buffer);
  const unsigned int ms = uTime & 0xFFFFu;
  snprintf(buffer, sizeof buffer, "%02u:%02u:%02u.%04u", uTime >> 24, (uTime >> 16) & 0xFFu, ms / 1000, ms % 1000);
  appendOperand(buffer);
}

void Interpreter::Context::dumpInstructionParam(const ArrayOfStrings* pArray) {
  appendArrayHead("string[ ", pArray->count());
  if (pArray->count() == 0) return;
  for (unsigned int i = 0; i < pArray->count(); ++i) dumpInstructionParam((*pArray)[i]);
  iv_strInstructionDump += " }";
}

void Interpreter::Context::dumpInstructionParam(const ArrayOfRelSpecs* pArray, int fSubRelsMarker) {
  appendArrayHead("relSpec[ ", pArray->count());
  if (pArray->count() == 0) return;
  for (unsigned int i = 0; i < pArray->count(); ++i) {
    const ArrayOfRelSpecs::RelSpec& r = (*pArray)[i];
    appendOperand("( ");
    dumpInstructionParam(r.strId);
    if (fSubRelsMarker) dumpInstructionParam((r.nDir & 2) != 0 ? "NO-SUB-RELS" : "INCLUDING-SUB-RELS", 1);
    // Bit 2 is masked off first, as it only concerns sub-relations. An nDir of 2 is therefore
    // FORWARD and 3 is BACKWARD, with or without the marker.
    dumpInstructionParam((r.nDir & ~2) == 0 ? "FORWARD" : "BACKWARD", 1);
    iv_strInstructionDump += " )";
  }
  iv_strInstructionDump += " }";
}

void Interpreter::Context::dumpInstructionParam(const ArrayOfVars* pArray) {
  appendArrayHead("var[ ", pArray->count());
  if (pArray->count() == 0) return;
  for (unsigned int i = 0; i < pArray->count(); ++i) {
    appendOperand("( ");
    dumpInstructionParam((*pArray)[i].strId);
    dumpInstructionParam((*pArray)[i].uValue);
    dumpInstructionParam((*pArray)[i].strText);
    iv_strInstructionDump += " )";
  }
  iv_strInstructionDump += " }";
}

void Interpreter::Context::dumpInstructionParam(const ArrayOfNumVars* pArray) {
  appendArrayHead("numVar[ ", pArray->count());
  if (pArray->count() == 0) return;
  for (unsigned int i = 0; i < pArray->count(); ++i) {
    appendOperand("( ");
    dumpInstructionParam((*pArray)[i].strId);
    dumpInstructionParam((*pArray)[i].uValue);
    iv_strInstructionDump += " )";
  }
  iv_strInstructionDump += " }";
}

void Interpreter::Context::dumpInstructionParam(const ArrayOfTxtVars* pArray) {
  appendArrayHead("txtVar[ ", pArray->count());
  if (pArray->count() == 0) return;
  for (unsigned int i = 0; i < pArray->count(); ++i) {
    appendOperand("( ");
    dumpInstructionParam((*pArray)[i].strId);
    dumpInstructionParam((*pArray)[i].strText);
    iv_strInstructionDump += " )";
  }
  iv_strInstructionDump += " }";
}

void Interpreter::Context::dumpInstructionParam(const ArrayOfCopyVarSpecs* pArray) {
  appendArrayHead("copyVarSpec[ ", pArray->count());
  if (pArray->count() == 0) return;
  for (unsigned int i = 0; i < pArray->count(); ++i) {
    appendOperand("( ");
    dumpInstructionParam((*pArray)[i].strSrcVarId);
    dumpInstructionParam((*pArray)[i].strDstVarId);
    iv_strInstructionDump += " )";
  }
  iv_strInstructionDump += " }";
}

void Interpreter::Context::dumpInstructionParam(const ArrayOfOperators* pArray) {
  appendArrayHead("operator[ ", pArray->count());
  if (pArray->count() == 0) return;
  for (unsigned int i = 0; i < pArray->count(); ++i) {
    const ArrayOfOperators::Operator& op = (*pArray)[i];
    appendOperand("( ");
    // All four fields are printed whatever the attribute holds, so an unused side shows up as NULL
    // or 0 rather than being left out.
    dumpInstructionParam(op.uAttr);
    dumpInstructionParam(op.strLsVarId);
    dumpInstructionParam(op.strRsVarId);
    dumpInstructionParam(op.uRsConst);
    iv_strInstructionDump += " )";
  }
  iv_strInstructionDump += " }";
}

void Interpreter::Context::dumpInstructionParam(const ArrayOfVarHistoryMsgs* pArray) {
  appendArrayHead("varHistoryMsg[ ", pArray->count());
  if (pArray->count() == 0) return;
  for (unsigned int i = 0; i < pArray->count(); ++i) {
    appendOperand("( ");
    dumpInstructionParam((*pArray)[i].uNumber);
    dumpInstructionParam((*pArray)[i].strHistoryMsg);
    iv_strInstructionDump += " )";
  }
  iv_strInstructionDump += " }";
}

void Interpreter::Context::dumpInstructionParam(const ArrayOfEventDataDescrs* pArray) {
  appendArrayHead("eventDataDescr[ ", pArray->count());
  if (pArray->count() == 0) return;
  for (unsigned int i = 0; i < pArray->count(); ++i) {
    appendOperand("( ");
    dumpInstructionParam((*pArray)[i].uTypeId);
    dumpInstructionParam((*pArray)[i].strQualifier);
    iv_strInstructionDump += " )";
  }
  iv_strInstructionDump += " }";
}

void Interpreter::Context::dumpInstructionParam(const ArrayOfUInts* pArray) {
  appendArrayHead("uInt[ ", pArray->count());
  if (pArray->count() == 0) return;
  for (unsigned int i = 0; i < pArray->count(); ++i) dumpInstructionParam((*pArray)[i]);
  iv_strInstructionDump += " }";
}

void Interpreter::Context::dumpInstructionParam(const ArrayOfDates* pArray) {
  appendArrayHead("date[ ", pArray->count());
  if (pArray->count() == 0) return;
  for (unsigned int i = 0; i < pArray->count(); ++i) dumpInstructionParam((*pArray)[i]);
  iv_strInstructionDump += " }";
}

void Interpreter::Context::dumpInstructionParam(const ArrayOfIntervals* pArray) {
  typedef ArrayOfIntervals::Interval::Slot Slot;
  appendArrayHead("interval[ ", pArray->count());
  if (pArray->count() == 0) return;
  // The priority stands before the bracket. The keyword itself brings the opening "( ", so the
  // first time follows without a comma, and the lambda adds the closing bracket.
  auto slot = [this](const Slot& s, const char* szKeyword) {
    dumpInstructionParam(s.uPriority);
    dumpInstructionParam(szKeyword, 1);
    for (unsigned int t : s.uTime) dumpInstructionParam(t);
    iv_strInstructionDump += " )";
  };
  for (unsigned int i = 0; i < pArray->count(); ++i) {
    const ArrayOfIntervals::Interval& v = (*pArray)[i];
    appendOperand("( ");
    dumpInstructionParam(v.uDate);
    slot(v.slotAvailable, "UP( ");
    slot(v.slotUnavailable, "DN( ");
    iv_strInstructionDump += " )";
  }
  iv_strInstructionDump += " }";
}

void Interpreter::Context::dumpInstructionParam(const TableDescriptor* pDesc, int fFilter) {
  dumpInstructionParam(pDesc->uTableId);
  dumpInstructionParam(pDesc->uScopeId);
  const unsigned int nF = pDesc->fixedColumns.uNumOfColumns;
  // Both column lists print their head even when empty, so the operands keep their places in the
  // row.
  appendArrayHead("fixedCol[ ", nF);
  if (nF != 0) {
    for (unsigned int c = 0; c < nF; ++c) {
      appendOperand("( ");
      dumpInstructionParam(pDesc->fixedColumns.columns()[c].uColumnId);
      dumpInstructionParam(pDesc->fixedColumns.columns()[c].strQualifier);
      iv_strInstructionDump += " )";
    }
    iv_strInstructionDump += " }";
  }
  const TableDescriptor::ArrayOfBlockColumns* blocks = pDesc->blockColumns();
  appendArrayHead("blockCol[ ", blocks->uNumOfColumns);
  if (blocks->uNumOfColumns != 0) {
    for (unsigned int c = 0; c < blocks->uNumOfColumns; ++c) dumpInstructionParam(blocks->columns()[c].uColumnId);
    iv_strInstructionDump += " }";
  }
  // uNumOfRows also carries a flag bit that says whether filters follow the descriptor. filters()
  // is called only when that bit is set, since otherwise there is no such array to read.
  if (fFilter && (pDesc->uNumOfRows & TableDescriptor::uFiltersFollow) != 0)
    dumpInstructionParam(const_cast<TableDescriptor*>(pDesc)->filters());
}

}  // namespace QelPCode
