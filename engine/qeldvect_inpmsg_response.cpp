// The input message's side of the response: the failure rows of the
// return-code table and the procedures queued for a dump.
#include "qeldvect_inpmsg.h"

namespace QelDataVector {

OutMsg* InpMsg::getOutMsg(int fExistingOnly) {
  if (iv_pMasterInpMsg != nullptr) return iv_pMasterInpMsg->getOutMsg(fExistingOnly);
  return iv_pOutMsg;
}

void InpMsg::addRetCodeRow(unsigned int, unsigned int, const IString&) {}

void InpMsg::addProcedureForDump(Procedure*) {}

void InpMsg::deleteOutMsg() { iv_pOutMsg = nullptr; }

}  // namespace QelDataVector
