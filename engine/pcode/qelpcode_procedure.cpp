// Local p-code procedures and their factory.
#include "pcode/qelpcode_procedure.h"

namespace QelPCode {

Procedure::Factory Procedure::cv_factory;

Procedure::Procedure(QelDataVector::InpMsg* pInpMsg, QelDataVector::Code* pCode)
    : iv_strId(pCode->dvsProcedureId.getText(), pInpMsg->getRequestDictionary()), iv_pCode(pCode) {}

QelDataVector::InpMsg::Procedure* Procedure::Factory::newProcedure(QelDataVector::InpMsg* pInpMsg,
                                                                   QelDataVector::Code* pCode,
                                                                   QelDataVector::Dictionary*) {
  return new Procedure(pInpMsg, pCode);
}

void Procedure::Factory::deleteProcedure(QelDataVector::InpMsg::Procedure* pProcedure) {
  delete static_cast<Procedure*>(pProcedure);
}

}  // namespace QelPCode
