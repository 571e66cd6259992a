// The input message's side of the response: creating it, the failure rows of
// the return-code table and the procedures queued for a dump.
#include "dvect/qeldvect_inpmsg.h"
#include "dvect/qeldvect_outmsg.h"

namespace QelDataVector {

OutMsg* InpMsg::getOutMsg(int fExistingOnly) {
  if (iv_pMasterInpMsg != nullptr) return iv_pMasterInpMsg->getOutMsg(fExistingOnly);
  if (iv_pOutMsg == nullptr && !fExistingOnly)
    iv_pOutMsg = new OutMsg(this, iv_pRequestPart, iv_pStructureDictionary, iv_pHeader, iv_fTranslateWords,
                            iv_fTranslateChars);
  return iv_pOutMsg;
}

void InpMsg::addRetCodeRow(unsigned int uRetCode, unsigned int uReason, const IString& strMessage) {
  OutMsg::Table* table = getOutMsg(0)->locateOrAddRetCodeTable();
  table->addRow();
  table->setData(0xB010u, nullptr, uRetCode);
  table->setData(0xB020u, nullptr, uReason);
  table->setData(0xB071u, nullptr, static_cast<const char*>(strMessage));
}

void InpMsg::addProcedureForDump(Procedure* pProcedure) { getOutMsg(0)->addProcedureForDump(pProcedure); }

void InpMsg::deleteOutMsg() {
  delete iv_pOutMsg;
  iv_pOutMsg = nullptr;
}

}  // namespace QelDataVector
