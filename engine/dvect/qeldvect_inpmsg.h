// QelDataVector::InpMsg: the reader of one input data vector (a work item or
// a configuration part).
//
// preprocess() checks the prefix, the check word and the header, converts
// byte order and characters in place, resolves the dictionary, prints the
// input tables, walks the instructions and lets each instruction's operand
// check (the preprocessor's map) validate and resolve its operands, resolves
// branches to labels and finally has a factory make the checked code into a
// procedure. Any failure rejects the whole vector: it is reported with return
// code 12 and reason 0x8000 and the message is reset.
//
// Bounds: the vector comes from outside. Every length, count, offset and
// text is checked against the bytes given before it is read or converted;
// the operand checks work only inside the current instruction
// [getIP(), getInstructionEnd()).
//
// A global procedure outlives the vector: its code, dictionary and texts are
// copied into one block, followed by one slot per entry for the entry's
// interned handle; a run-time entry's hText is then the byte distance from
// the entry to its slot (0 for none), so the entries stay 8 bytes wide.
//
// The input message owns its procedures (through their factories), its
// slaves and its response. Single-threaded.
//
// Layering: preprocessing runs the p-code preprocessor's operand checks,
// reports into the p-code execution context and makes procedures through
// their factories; these are the input message's only calls up into pcode/.
#pragma once

#include <stddef.h>

#include "base/IString.h"
#include "containers/QelImmStr.h"
#include "containers/QelList.h"
#include "memory/QelPart.h"
#include "memory/QelClassPool.h"
#include "containers/QelKeySetCompare.h"
#include "memory/QelPoolPtrKeySet.h"
#include "containers/QelThrdDictionary.h"
#include "dvect/qeldvect.h"

namespace QelDataVector {

class OutMsg;

class InpMsg : public QelListFor<InpMsg, InpMsg>::Element {
 public:
  class BranchDescriptor;

  // The base of every procedure made from a data vector. Its memory belongs
  // to the factory that made it, which also deletes it.
  class Procedure : public QelListFor<OutMsg, Procedure>::Element {
   public:
    class Factory {
     public:
      virtual ~Factory() = default;
      // A new procedure over code (and, for a global one, its dictionary).
      virtual Procedure* newProcedure(InpMsg* pInpMsg, Code* pCode, Dictionary* pDictionary) = 0;
      virtual void deleteProcedure(Procedure* pProcedure) = 0;
    };

    Procedure() = default;
    ~Procedure() override = default;
    // The id, interned.
    virtual const QelImmStr& getId() const = 0;
    virtual Factory* getProcedureFactory() const = 0;
  };

  // Modes of a text operand (bits).
  enum StrMode : unsigned int {
    stmNormal = 0,       // a text must be present
    stmRegExp = 1,       // the text is a regular expression
    stmCouldBeNull = 2,  // the null text is allowed
  };
  // Kinds of a date of a date array or interval.
  enum DateType { dtWeekDay = 0, dtCalendar = 1 };

  // Request partition (the work item's pools and interned texts), structure
  // dictionary (where global procedures intern their texts) and
  // global-procedure factory (none: global procedures are refused).
  InpMsg(QelPart::Request* pRequestPart, QelImmStr::Dictionary* pStructureDictionary,
         Procedure::Factory* pGlobalProcedureFactory);
  InpMsg(const InpMsg&) = delete;
  InpMsg& operator=(const InpMsg&) = delete;
  // Deletes the slaves, every procedure through its factory, then the
  // response.
  ~InpMsg() override;

  // Reads and checks length bytes of the vector at data (4-byte aligned) for
  // the context; 1 when accepted or when no vector is given, 0 when
  // rejected (reported and reset).
  int preprocess(void* pContext, void* data, unsigned int length, const char* szWorkItemId);

  // The response; created (unless fExistingOnly) on first use. A slave
  // answers with its master's.
  OutMsg* getOutMsg(int fExistingOnly);
  // Reports a failure of the whole vector: trace, context and a row of the
  // response's return-code table.
  void setRetCode(unsigned int uRetCode, unsigned int uReason, const char* szText);
  // Forgets the vector, deletes all procedures and discards branch state.
  void reset();

  // The procedure whose id is text among the request's interned texts, or
  // null.
  Procedure* locateProcedure(const char* szId);
  // By the id's handle (a global procedure's is the structure dictionary's).
  Procedure* locateProcedure(QelImmStr::Handle* hId);
  // Adds a procedure, deleting an earlier one of the same id.
  void addProcedure(Procedure* pProcedure);
  // Removes a procedure without deleting it.
  void removeProcedure(Procedure* pProcedure);

  void setMasterInpMsg(InpMsg* pMaster) { iv_pMasterInpMsg = pMaster; }
  // Adds a slave (owned) unless it is listed already.
  void addSlaveInpMsg(InpMsg* pSlave);

  // Branch bookkeeping of the instruction at getIP().
  void preprocessBranch(const char* szLabel);
  void preprocessBranchLabel(const char* szLabel);
  // Reads a nested global procedure area [begin, end) inside the current
  // instruction; at most 16 such areas stand inside one another.
  void preprocessProcedure(unsigned int* puBegin, void* pEnd);

  // Accessors.
  void* getContext() const { return iv_pContext; }
  void setContext(void* pContext) { iv_pContext = pContext; }
  const IString& getWorkItemId() const { return iv_strWorkItemId; }
  QelPart::Request* getRequestPart() const { return iv_pRequestPart; }
  QelImmStr::Dictionary* getStructureDictionary() const { return iv_pStructureDictionary; }
  // The dictionary of the request's interned texts (local procedure ids):
  // the request partition, or the message's own when it was given none.
  QelImmStr::Dictionary* getRequestDictionary() {
    return iv_pRequestPart != nullptr ? static_cast<QelImmStr::Dictionary*>(iv_pRequestPart) : &iv_ownTexts;
  }
  void* getWorkItemData() const { return iv_pWorkItemData; }
  Header* getHeader() const { return iv_pHeader; }
  Language getLanguage() const { return iv_nLanguage; }
  InpMsg* getMasterInpMsg() const { return iv_pMasterInpMsg; }
  unsigned int* getIP() const { return iv_pIP; }
  // End of the instruction at getIP() (its checked length).
  unsigned char* getInstructionEnd() const { return iv_pInstructionEnd; }
  unsigned int getInstructionNumber() const { return iv_uInstruction; }
  unsigned int getOffset() const { return iv_uOffset; }
  // The code a factory is being asked to make a procedure of, once it passed
  // every check; null at any other time.
  Code* getCheckedCode() const { return iv_pCheckedCode; }
  const char* getProcedureId() const { return iv_szProcedureId; }
  int shouldTranslateWords() const { return iv_fTranslateWords; }
  int shouldTranslateChars() const { return iv_fTranslateChars; }
  // Words [first, first + count) of the current instruction, once checked to
  // lie inside it; throws "INVALID INSTRUCTION LENGTH" otherwise.
  unsigned int* instructionWords(unsigned int first, unsigned int count) const;

  // Operand checks of the instruction at getIP(). index is the element
  // number in messages, -1 for none.
  [[noreturn]] void throwInstructionParamError(const char* szName, const char* szReason, int index);
  void preprocessString(const char* szName, String* pString, int index, unsigned int mode);
  void preprocessArray(const char* szName, ArrayOfStrings* pArray, int fMayBeEmpty, StrMode mode);
  void preprocessArray(ArrayOfVars* pArray, int fMayBeEmpty, int fRegExpText);
  void preprocessArray(ArrayOfTxtVars* pArray, int fMayBeEmpty, int fRegExpText);
  void preprocessArray(ArrayOfRelSpecs* pArray, int fMayBeEmpty, int fIgnoreDirBit1);
  void preprocessArray(ArrayOfNumVars* pArray, int fMayBeEmpty);
  void preprocessArray(ArrayOfVarHistoryMsgs* pArray, int fMayBeEmpty);
  void preprocessArray(ArrayOfEventDataDescrs* pArray, int fMayBeEmpty);
  void preprocessArray(ArrayOfCopyVarSpecs* pArray, int fMayBeEmpty);
  void preprocessArray(ArrayOfOperators* pArray, int fMayBeEmpty);
  void preprocessArray(DateType type, ArrayOfDates* pArray, int fMayBeEmpty);
  // Numbers that are not examined: only their count is checked.
  void preprocessArray(ArrayOfUInts* pArray, int fMayBeEmpty);
  void preprocessArray(DateType type, ArrayOfIntervals* pArray, int fMayBeEmpty);
  void preprocessDate(unsigned int uDate, DateType type, int index);
  void preprocessTimeout(const char* szName, unsigned int uDate, unsigned int uTime);
  void preprocessIntervalSlot(ArrayOfIntervals::Interval::Slot* pSlot, const char* szName, int index);
  // fQuery: the filters behind a query descriptor are checked too.
  void preprocessTableDescriptor(TableDescriptor* pDesc, int fQuery);
  // Unsigned ascending order of slot times, for qsort.
  static int compareUIntTimes(const void* a, const void* b);

  // The interned handle of a resolved entry of a global procedure's
  // dictionary, or null.
  static QelImmStr::Handle* handleOf(const Dictionary::RuntimeEntry* pEntry);
  static QelImmStr::Handle* handleOf(const String* pString) { return handleOf(pString->getEntry()); }

 private:
  friend class ::QelStaticSetup;  // lists the collections' size classes

  // Procedures by the handle of their id; branch and label descriptors by
  // the address of their label text (equal texts of one dictionary share
  // it). Nodes come from the request partition's pools.
  struct ProcedureIdKeyOps {
    typedef QelImmStr::Handle* Key;
    typedef Procedure* Elem;
    static Key getKey(Elem const& p) { return p->getId().getHandle(); }
    static int compare(Key const& key, Elem const& p) { return qelCompareKeys(key, getKey(p)); }
  };
  struct BranchKeyOps {
    typedef const char* Key;
    typedef BranchDescriptor* Elem;
    static Key getKey(Elem const& p);
    static int compare(Key const& key, Elem const& p) { return qelCompareKeys(key, getKey(p)); }
  };
  typedef QelThrdPoolPtrKeySet<ProcedureIdKeyOps, QelPart::Request, 64, 16, 16, 4> ProcedureColl;
  typedef QelThrdPoolPtrKeySet<BranchKeyOps, QelPart::Request, 64, 8, 16, 4> BranchColl;
  // What a nested procedure sets aside of the enclosing one.
  struct ProcedureState;

  void preprocessVector(void* data, unsigned int length);
  // Reads one procedure area [pBegin, pEnd).
  void readProcedure(unsigned char* pBegin, unsigned char* pEnd, int fGlobal);
  void resolveDictionary(SubVectorHead* pSubVector, int fGlobal);
  void preprocessInstructions(Code* pCode);
  void preprocessInputTable(SubVectorHead* pSubVector);
  void printTableValue(unsigned int uColumnId, unsigned int* puValue, const IString& strName, int index);
  // Elements of an array operand lie inside the instruction; false for an
  // empty array that only warns.
  bool checkArray(const char* szName, const void* pArray, size_t elementSize, int fMayBeEmpty);
  void warnEmptyArray(const char* szName);
  // Closes the branch bookkeeping; true when branches stayed unresolved.
  bool closeBranches(const char* szProcedureId);
  void discardBranches();
  void resolveBranch(BranchDescriptor* pBranch, BranchDescriptor* pLabel);
  void cleanupProcedures();
  void releasePendingHandles();
  // The response's side of a failure and of a procedure that reported
  // problems.
  void addRetCodeRow(unsigned int uRetCode, unsigned int uReason, const IString& strMessage);
  void addProcedureForDump(Procedure* pProcedure);
  void deleteOutMsg();

  // Position in the procedure being read.
  unsigned int* iv_pIP;
  unsigned int iv_uOffset;
  unsigned char* iv_pInstructionEnd;
  unsigned int iv_uInstructionCode;  // of that instruction, once its head is read
  Code* iv_pCheckedCode = nullptr;   // while its procedure is made

  OutMsg* iv_pOutMsg;  // owned
  Header* iv_pHeader;
  void* iv_pContext;
  Language iv_nLanguage;
  Dictionary* iv_pDictionary;  // of the procedure being read
  unsigned int iv_uDictionaryAreaSize;
  QelPart::Request* iv_pRequestPart;
  unsigned int iv_uInstruction;
  const char* iv_szProcedureId;
  IString iv_strWorkItemId;
  void* iv_pWorkItemData;
  unsigned int iv_uWorkItemDataLength;
  InpMsg* iv_pMasterInpMsg;
  int iv_fTranslateWords;
  int iv_fTranslateChars;

  ProcedureColl iv_collOfProcedures;
  Procedure::Factory* iv_pGlobalProcedureFactory;
  QelListFor<InpMsg, InpMsg> iv_collOfSlaveInpMsgs;  // owned
  QelImmStr::Dictionary* iv_pStructureDictionary;
  QelThrdDictionary<QelPart::Request> iv_ownTexts;  // used without a request partition

  // Branch state of the procedure being read; made on first use.
  BranchColl* iv_pCollOfBranchDescriptors;       // waiting branches
  BranchColl* iv_pCollOfBranchLabelDescriptors;  // labels seen

  // Global procedures being read inside one another; bounded so that a
  // vector cannot nest them until the stack runs out.
  unsigned int iv_uNestingDepth;
  static constexpr unsigned int uMaxNestingDepth = 16;

  // Handles interned for the global dictionary being read, by entry index,
  // until they move into the procedure's copied block.
  QelImmStr::Handle** iv_ppPendingHandles;
  unsigned int iv_uNumOfPendingHandles;
};

// One branch or one label of the procedure being read: the label, the
// instruction's address, offset and number, for a label the number of
// branches resolved to it, and further branches waiting for the same label.
class InpMsg::BranchDescriptor : public QelThrdClassPool<QelPart::Request, InpMsg::BranchDescriptor, 32>::Element,
                                 public QelListFor<InpMsg::BranchDescriptor, InpMsg::BranchDescriptor>::Element {
 public:
  BranchDescriptor(const char* szLabelId, unsigned int* pIP, unsigned int uOffset, unsigned int uInstruction)
      : iv_szLabelId(szLabelId), iv_pIP(pIP), iv_uOffset(uOffset), iv_uInstruction(uInstruction), iv_uUsage(0) {}
  // Deletes the branches waiting with this one.
  ~BranchDescriptor() override;

  const char* iv_szLabelId;
  unsigned int* iv_pIP;
  unsigned int iv_uOffset;
  unsigned int iv_uInstruction;
  unsigned int iv_uUsage;
  QelListFor<BranchDescriptor, BranchDescriptor> iv_collOfBranchDescriptors;
};

inline InpMsg::BranchKeyOps::Key InpMsg::BranchKeyOps::getKey(Elem const& p) { return p->iv_szLabelId; }

// Releases the interned handle of every entry of a global procedure's
// resolved dictionary.
void cleanupGlobalDictionary(Dictionary* pDictionary);

}  // namespace QelDataVector
