// The input message: life cycle, the entry point that accepts or rejects a
// vector, failure reports and the procedure collection.
#include "dvect/qeldvect_inpmsg.h"

#include "pcode/qelpcode_context.h"
#include "vorla_host.h"

namespace QelDataVector {

namespace {

QelPCode::Interpreter::Context* contextOf(void* pContext) {
  return static_cast<QelPCode::Interpreter::Context*>(pContext);
}

}  // namespace

InpMsg::InpMsg(QelPart::Request* pRequestPart, QelImmStr::Dictionary* pStructureDictionary,
               Procedure::Factory* pGlobalProcedureFactory)
    : iv_pIP(nullptr),
      iv_uOffset(0),
      iv_pInstructionEnd(nullptr),
      iv_uInstructionCode(0),
      iv_pOutMsg(nullptr),
      iv_pHeader(nullptr),
      iv_pContext(nullptr),
      iv_nLanguage(langNONE),
      iv_pDictionary(nullptr),
      iv_pRequestPart(pRequestPart),
      iv_uInstruction(0),
      iv_szProcedureId(nullptr),
      iv_pWorkItemData(nullptr),
      iv_uWorkItemDataLength(0),
      iv_pMasterInpMsg(nullptr),
      iv_fTranslateWords(0),
      iv_fTranslateChars(0),
      iv_pGlobalProcedureFactory(pGlobalProcedureFactory),
      iv_pStructureDictionary(pStructureDictionary),
      iv_ownTexts(1),
      iv_pCollOfBranchDescriptors(nullptr),
      iv_pCollOfBranchLabelDescriptors(nullptr),
      iv_uNestingDepth(0),
      iv_ppPendingHandles(nullptr),
      iv_uNumOfPendingHandles(0) {}

InpMsg::~InpMsg() {
  QelListFor<InpMsg, InpMsg>::Cursor cursor(iv_collOfSlaveInpMsgs);
  while (cursor.setToFirst()) {
    InpMsg* pSlave = cursor.element();
    iv_collOfSlaveInpMsgs.removeAt(cursor);
    delete pSlave;
  }
  discardBranches();
  releasePendingHandles();
  cleanupProcedures();
  deleteOutMsg();
}

int InpMsg::preprocess(void* pContext, void* data, unsigned int length, const char* szWorkItemId) {
  QelPCode::Interpreter::Context* context = contextOf(pContext);
  if (context != nullptr) context->recordStartTime();
  iv_pContext = pContext;
  iv_pWorkItemData = data;
  iv_uWorkItemDataLength = length;

  // A slave's reports name the part being read: the master carries its id
  // meanwhile.
  IString strMasterId;
  if (iv_pMasterInpMsg == nullptr) {
    if (context != nullptr) context->setInpMsg(this);
    iv_strWorkItemId = szWorkItemId;
  } else {
    strMasterId = iv_pMasterInpMsg->iv_strWorkItemId;
    iv_strWorkItemId = strMasterId;
    iv_pMasterInpMsg->iv_strWorkItemId = szWorkItemId;
  }

  int fAccepted = 1;
  if (data != nullptr) {
    try {
      preprocessVector(data, length);
    } catch (const IString& text) {
      setRetCode(rcWorkItemError, uRejectedVectorReason, text);
      reset();
      fAccepted = 0;
    }
  }

  if (iv_pMasterInpMsg != nullptr) {
    iv_pMasterInpMsg->iv_strWorkItemId = strMasterId;
    iv_strWorkItemId = szWorkItemId;
  }
  return fAccepted;
}

void InpMsg::preprocessVector(void* data, unsigned int length) {
  // The response to a vector refused after its prefix is written the way the
  // prefix announced.
  if (length >= 16) {
    PrefixInfo p = readPrefix(data, length);
    iv_fTranslateWords = p.fTranslateWords;
    iv_fTranslateChars = p.fTranslateChars;
  }
  VectorInfo v = openVector(data, length);
  iv_fTranslateWords = v.prefix.fTranslateWords;
  iv_fTranslateChars = v.prefix.fTranslateChars;
  iv_pHeader = v.pHeader;
  iv_nLanguage = v.nLanguage;
  readProcedure(v.pAreaBegin, v.pAreaEnd, 0);
}

void InpMsg::setRetCode(unsigned int uRetCode, unsigned int uReason, const char* szText) {
  const IString& strId = iv_pMasterInpMsg != nullptr ? iv_pMasterInpMsg->iv_strWorkItemId : iv_strWorkItemId;
  IString strMessage;
  if (!strId.empty()) {
    strMessage = strId;
    strMessage += ": ";
  }
  strMessage += szText;

  IString line("ZANDU-DVECT-SETRETCODE: ");
  line += uRetCode;
  line += ":";
  line += uReason;
  line += " -- ";
  line += strMessage;
  vorla_daemon_zandu_trace(1, 2, line);

  if (QelPCode::Interpreter::Context* context = contextOf(iv_pContext)) context->setRetCode(uRetCode, uReason);
  addRetCodeRow(uRetCode, uReason, strMessage);
}

void InpMsg::reset() {
  iv_strWorkItemId = "";
  iv_pWorkItemData = nullptr;
  iv_uWorkItemDataLength = 0;
  iv_nLanguage = langNONE;
  iv_pContext = nullptr;
  iv_pHeader = nullptr;
  iv_fTranslateWords = 0;
  iv_fTranslateChars = 0;
  iv_pDictionary = nullptr;
  iv_pIP = nullptr;
  iv_pInstructionEnd = nullptr;
  iv_szProcedureId = nullptr;
  cleanupProcedures();
  discardBranches();
  releasePendingHandles();
}

InpMsg::Procedure* InpMsg::locateProcedure(const char* szId) {
  QelImmStr::Handle* h = getRequestDictionary()->locateHandle(szId);
  if (h == nullptr) return nullptr;
  ProcedureColl::Cursor cursor(iv_collOfProcedures);
  return iv_collOfProcedures.locateElementWithKey(h, cursor) ? cursor.element() : nullptr;
}

InpMsg::Procedure* InpMsg::locateProcedure(QelImmStr::Handle* hId) {
  if (hId == nullptr) return nullptr;
  ProcedureColl::Cursor cursor(iv_collOfProcedures);
  return iv_collOfProcedures.locateElementWithKey(hId, cursor) ? cursor.element() : nullptr;
}

void InpMsg::addProcedure(Procedure* pProcedure) {
  ProcedureColl::Cursor cursor(iv_collOfProcedures);
  if (iv_collOfProcedures.locateElementWithKey(ProcedureIdKeyOps::getKey(pProcedure), cursor)) {
    Procedure* pOld = cursor.element();
    iv_collOfProcedures.removeAt(cursor);
    pOld->getProcedureFactory()->deleteProcedure(pOld);
  }
  iv_collOfProcedures.add(pProcedure);
}

void InpMsg::removeProcedure(Procedure* pProcedure) {
  ProcedureColl::Cursor cursor(iv_collOfProcedures);
  if (iv_collOfProcedures.locateElementWithKey(ProcedureIdKeyOps::getKey(pProcedure), cursor) &&
      cursor.element() == pProcedure)
    iv_collOfProcedures.removeAt(cursor);
}

void InpMsg::cleanupProcedures() {
  ProcedureColl::Cursor cursor(iv_collOfProcedures);
  while (cursor.setToFirst()) {
    Procedure* p = cursor.element();
    iv_collOfProcedures.removeAt(cursor);
    p->getProcedureFactory()->deleteProcedure(p);
  }
}

void InpMsg::addSlaveInpMsg(InpMsg* pSlave) {
  if (!iv_collOfSlaveInpMsgs.contains(pSlave)) iv_collOfSlaveInpMsgs.add(pSlave);
}

unsigned int* InpMsg::instructionWords(unsigned int first, unsigned int count) const {
  if (iv_pIP == nullptr) throw IString("INVALID INSTRUCTION LENGTH");
  const size_t bytes = static_cast<size_t>(iv_pInstructionEnd - reinterpret_cast<unsigned char*>(iv_pIP));
  if ((static_cast<uint64_t>(first) + count) * 4 > bytes) throw IString("INVALID INSTRUCTION LENGTH");
  return iv_pIP + first;
}

}  // namespace QelDataVector
