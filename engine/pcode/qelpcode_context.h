// QelPCode::Interpreter::Context: the state of one run of p-code: the
// interpreter that gives the instructions their meaning, the input message
// worked on, the instruction pointer and number, the procedure being run,
// the start of the work item, the footprint, the worst return code and
// reason so far, the warning suppressions and four user branch flags.
//
// runProcedure is the engine's instruction loop: it hands every instruction
// of a preprocessed procedure to the executive's runner for its code, which
// calls the interpreter's operation. Runs nest: an operation may run another
// procedure on the same context, and the outer run goes on where it stood.
//
// Reporting: a problem keeps the worst code (higher code, then higher reason
// number, compared unsigned), counts unless it is information, becomes a row
// of the return-code table of the input message's response (its description
// is the reason's text, ", ", "PROBLEM WITH: " above information, and the
// reporter's text) and a host trace line "ZANDU-SETRETCODE code:number:reason
// text (reporter's text)", and queues the running procedure for a dump. Warnings (code 4) of a
// running instruction can be suppressed per instruction code and reason
// number until the next reset. Reasons are named by their index
// (QelDataVector::RetCodeReason); responses carry the number cv_retCodeReason
// gives the index.
//
// One thread at a time; the context owns its suppression entries and
// nothing else (interpreter, input message, procedure and footprint text
// belong to the caller).
#pragma once

#include "base/IString.h"
#include "containers/QelImmStr.h"
#include "containers/QelKeySetCompare.h"
#include "containers/QelList.h"
#include "containers/QelPtrKeySet.h"
#include "dvect/qeldvect.h"
#include "dvect/qeldvect_outmsg.h"
#include "pcode/qelpcode_interpreter.h"
#include "persistent/QelPersistentLoadReport.h"

namespace QelPCode {

class Procedure;

// The link by which a context lists the out messages that agent proxies
// hand it during the work item (QelAgentProxy::OutMsg); a message leaves the
// list when it is destroyed.
class AgentProxyOutMsgLink : public QelListFor<AgentProxyOutMsgLink, AgentProxyOutMsgLink>::Element {};

class Interpreter::Context : public QelPersistent::LoadReport {
 public:
  // One row of the reason table: the number responses carry and the text.
  struct RetCodeReason {
    unsigned int uReason;
    const char* szDescription;
  };
  // Indexed by QelDataVector::RetCodeReason; the last row is number 0 and no
  // text.
  static const RetCodeReason cv_retCodeReason[QelDataVector::rsn_TOTAL_ + 1];
  // The reason number of an index (0 for one out of range).
  static unsigned int reasonNumber(unsigned int nReason) {
    return nReason < QelDataVector::rsn_TOTAL_ ? cv_retCodeReason[nReason].uReason : 0u;
  }

  class SuppressedWarnings;

  // The user branch conditions: USER1 to USER4, flags 0 to 3.
  static constexpr unsigned int uUserBranchCondition1 = 0x10000001u;
  static constexpr unsigned int uNumOfUserBranchConditions = 4;
  static bool isUserBranchCondition(unsigned int uCondition) {
    return uCondition - uUserBranchCondition1 < uNumOfUserBranchConditions;
  }

  // A context running with pInterpreter (not owned; none for a context that
  // only collects reports).
  explicit Context(Interpreter* pInterpreter = nullptr);
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;
  // Deletes the suppression entries.
  ~Context() override;

  // Whether the context can evaluate a branch condition (other than the
  // unconditional 0); the base knows the user branch conditions.
  virtual int isBranchConditionSupported(unsigned int uCondition);
  // Whether a supported condition holds now.
  virtual int checkBranchCondition(unsigned int uCondition);
  // Clears the work item's state (instruction pointer, codes, numbers,
  // procedure, input message, footprint, start time, suppressions, user
  // flags); keeps the interpreter. The global flag is set again.
  virtual void reset();

  // Runs a preprocessed procedure to its end. A procedure that was not
  // checked is refused (return code 12, nothing runs). If an operation
  // throws, the kept procedure, number, pointer and flag are put back; an
  // outermost run reports the failure (return code 12) instead of letting
  // it escape, a nested run passes it on to the run around it.
  void runProcedure(Procedure* pProcedure);

  // Appends one block per instruction of pProcedure to the table's current
  // row: the mnemonic and, where the instruction shows operands and a dumper
  // is set up, the operands as the dumper writes them; "????" for a code
  // the executive does not know. The run state is left as it was.
  void dumpProcedure(QelDataVector::OutMsg::Table* pTable, Procedure* pProcedure);

  // Operand texts of the instruction being dumped, appended to
  // getInstructionDump() separated by ", ".
  void dumpInstructionParam(const char* szText, int fKeyword);
  void dumpInstructionParam(const QelDataVector::String& str);
  void dumpInstructionParam(unsigned int uValue);
  void dumpInstructionParam(int nValue);
  void dumpInstructionParam(const ArrayOfStrings* pArray);
  void dumpInstructionParam(const ArrayOfRelSpecs* pArray, int fSubRelsMarker);
  void dumpInstructionParam(const ArrayOfVars* pArray);
  void dumpInstructionParam(const ArrayOfNumVars* pArray);
  void dumpInstructionParam(const ArrayOfTxtVars* pArray);
  void dumpInstructionParam(const ArrayOfCopyVarSpecs* pArray);
  void dumpInstructionParam(const TableDescriptor* pDesc, int fFilter);
  void dumpInstructionParam(const ArrayOfOperators* pArray);
  void dumpInstructionParam(const ArrayOfVarHistoryMsgs* pArray);
  void dumpInstructionParam(const ArrayOfEventDataDescrs* pArray);
  void dumpInstructionParam(const ArrayOfUInts* pArray);
  void dumpInstructionParam(const ArrayOfIntervals* pArray);
  void dumpInstructionParam(const ArrayOfDates* pArray);
  // A date word and a time word as two operands: 2003-12-31, 23:59:59.0999.
  void dumpTimeout(unsigned int uDate, unsigned int uTime);

  // Reports a problem of the instruction running now. Recorded problems of
  // a running procedure queue it for a dump in the response.
  // The storage's load reports arrive here too.
  void setRetCode(QelDataVector::RetCode uRetCode, QelDataVector::RetCodeReason nReason,
                  const char* szText) override;
  // Reports a problem found outside a running instruction that concerns a
  // procedure (by id text and instruction number); nothing is queued.
  void setRetCode(const char* szProcedureId, unsigned int uInstruction, QelDataVector::RetCode uRetCode,
                  QelDataVector::RetCodeReason nReason, const char* szText);
  // The full form: procedure id as handle or text, execution step,
  // instruction number and address (null outside an instruction). 1 when
  // recorded, 0 when suppressed.
  int setRetCode(QelDataVector::RetCode uRetCode, QelDataVector::RetCodeReason nReason, const char* szText,
                 QelImmStr::Handle* hProcedureId, const char* szProcedureId, unsigned int uStep,
                 unsigned int uInstruction, const void* pIP);
  // Keeps the worse of the held code and (uRetCode, uReasonCode) only.
  void setRetCode(unsigned int uRetCode, unsigned int uReasonCode);
  // The held code; code and reason become 0 (the count stays).
  unsigned int resetRetCode();

  unsigned int getRetCode() const { return iv_uRetCode; }
  unsigned int getRetCodeReason() const { return iv_uRetCodeReason; }
  unsigned int getNumberOfReportedProblems() const { return iv_uNumOfReportedProblems; }

  // Suppresses (fEnable 0) or re-enables warnings of an instruction code by
  // reason number; an empty list re-enables all of the code's at once.
  void enableWarning(unsigned int uInstructionCode, int fEnable, const ArrayOfUInts* pReasons);
  // Whether warnings of the reason number are suppressed for the code.
  bool isWarningSuppressed(unsigned int uInstructionCode, unsigned int uReasonCode) const;
  void cleanupSuppressedWarnings();

  void setInpMsg(QelDataVector::InpMsg* pInpMsg) { iv_pInpMsg = pInpMsg; }
  QelDataVector::InpMsg* getInpMsg() const { return iv_pInpMsg; }
  void setFootprint(const char* szFootprint) { iv_szFootprint = szFootprint; }
  const char* getFootprint() const { return iv_szFootprint; }
  // Records the current GMT time, to the second, as the work item's start:
  // the date and time words of a QelTime::Stamp (both 0 before and after a
  // reset).
  void recordStartTime();
  unsigned int getStartDate() const { return iv_uStartDate; }
  unsigned int getStartTime() const { return iv_uStartTime; }
  Interpreter* const& getInterpreter() const { return iv_pInterpreter; }
  unsigned int* const& getIP() const { return iv_pIP; }
  // The instruction pointer at offset bytes into the running procedure's
  // code; nothing when no procedure runs.
  void setIP(unsigned int uOffset);
  void setInstruction(unsigned int uInstruction) { iv_uInstruction = uInstruction; }
  unsigned int getInstruction() const { return iv_uInstruction; }
  unsigned int getExecutionStep() const { return iv_uExecutionStep; }
  Procedure* getProcedure() const { return iv_pProcedure; }
  // Sets the flag of a user branch condition; other conditions are ignored.
  void setUserBranchCondition(unsigned int uCondition, int fValue);
  void setRunningLocalProcedure() { iv_fRunningGlobalProcedure = 0; }
  int isRunningGlobalProcedure() const { return iv_fRunningGlobalProcedure; }
  // The text of the instruction being dumped; empty otherwise.
  IString& getInstructionDump() { return iv_strInstructionDump; }

  // The agent proxies' out messages of the work item, in the order they were
  // added; whoever ends the work item sends and deletes them.
  typedef QelListFor<AgentProxyOutMsgLink, AgentProxyOutMsgLink> CollOfAgentProxyOutMsgs;
  void addAgentProxyOutMsg(AgentProxyOutMsgLink* pOutMsg) { iv_collOfAgentProxyOutMsgs.addAsLast(pOutMsg); }
  void removeAgentProxyOutMsg(AgentProxyOutMsgLink* pOutMsg) { iv_collOfAgentProxyOutMsgs.remove(pOutMsg); }
  const CollOfAgentProxyOutMsgs& getAgentProxyOutMsgs() const { return iv_collOfAgentProxyOutMsgs; }

 private:
  struct SuppressedWarningsCollKeyOps {
    typedef unsigned int Key;
    typedef SuppressedWarnings* Elem;
    static Key const& getKey(Elem const& e);
    static int compare(Key const& key, Elem const& e) { return qelCompareKeys(key, getKey(e)); }
  };
  typedef QelGlobHeapPtrKeySet<SuppressedWarningsCollKeyOps, 64, 4> SuppressedWarningsColl;

  // Adds the row and the trace lines of a recorded problem and keeps the
  // worse code.
  void record(unsigned int uRetCode, unsigned int uNumber, const char* szDescription, const char* szText,
              QelImmStr::Handle* hProcedureId, const char* szProcedureId, unsigned int uStep,
              unsigned int uInstruction, const void* pIP);
  // A run that cannot go on: return code 12 with the reader's reason number.
  void reportRunFailure(const char* szText);
  // What a run or a dump sets aside and puts back.
  struct RunState;
  // Appends ", " unless the dump text ends in a blank, then text.
  void appendOperand(const char* szText);
  void appendArrayHead(const char* szName, unsigned int uCount);

  unsigned int* iv_pIP = nullptr;
  unsigned int iv_uStartDate = 0;
  unsigned int iv_uStartTime = 0;
  unsigned int iv_uRetCode = 0;
  unsigned int iv_uRetCodeReason = 0;
  unsigned int iv_uInstruction = 0;
  Procedure* iv_pProcedure = nullptr;            // not owned
  QelDataVector::InpMsg* iv_pInpMsg = nullptr;   // not owned
  const char* iv_szFootprint = nullptr;          // not copied
  Interpreter* iv_pInterpreter;                  // not owned
  unsigned int iv_uExecutionStep = 0;
  IString iv_strInstructionDump;
  unsigned int iv_uNumOfReportedProblems = 0;
  int iv_fRunningGlobalProcedure = 1;
  SuppressedWarningsColl iv_collOfSuppressedWarnings;  // owns its elements
  int iv_fUserBranchCondition[uNumOfUserBranchConditions] = {};
  CollOfAgentProxyOutMsgs iv_collOfAgentProxyOutMsgs;
};

// The warnings suppressed for one instruction code: reason numbers with a
// usage each (suppressed n times, enabled again n times before they return).
class Interpreter::Context::SuppressedWarnings {
 public:
  class RetCodeReason {
   public:
    explicit RetCodeReason(unsigned int uReasonCode) : iv_uReasonCode(uReasonCode) {}
    void incUsage() { ++iv_uUsage; }
    unsigned int decUsage() { return --iv_uUsage; }
    const unsigned int& getReasonCode() const { return iv_uReasonCode; }

   private:
    unsigned int iv_uReasonCode;
    unsigned int iv_uUsage = 1;
  };

  explicit SuppressedWarnings(unsigned int uInstructionCode) : iv_uInstructionCode(uInstructionCode) {}
  SuppressedWarnings(const SuppressedWarnings&) = delete;
  SuppressedWarnings& operator=(const SuppressedWarnings&) = delete;
  ~SuppressedWarnings() { cleanupRetCodeReasons(); }

  const unsigned int& getInstructionCode() const { return iv_uInstructionCode; }
  void addRetCodeReason(unsigned int uReasonCode);
  // 0 when the reason was not held.
  int removeRetCodeReason(unsigned int uReasonCode);
  bool hasRetCodeReason(unsigned int uReasonCode) const { return iv_collOfRetCodeReasons.containsElementWithKey(uReasonCode); }
  bool isEmpty() const { return iv_collOfRetCodeReasons.isEmpty(); }
  void cleanupRetCodeReasons();

 private:
  struct RetCodeReasonCollKeyOps {
    typedef unsigned int Key;
    typedef RetCodeReason* Elem;
    static Key const& getKey(Elem const& e) { return e->getReasonCode(); }
    static int compare(Key const& key, Elem const& e) { return qelCompareKeys(key, e->getReasonCode()); }
  };

  unsigned int iv_uInstructionCode;
  QelGlobHeapPtrKeySet<RetCodeReasonCollKeyOps, 64, 4> iv_collOfRetCodeReasons;  // owns its elements
};

inline Interpreter::Context::SuppressedWarningsCollKeyOps::Key const&
Interpreter::Context::SuppressedWarningsCollKeyOps::getKey(Elem const& e) {
  return e->getInstructionCode();
}

}  // namespace QelPCode
