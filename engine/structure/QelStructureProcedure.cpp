// Global procedures and their factory.
#include "structure/QelStructureProcedure.h"

#include <stdlib.h>

QelStructure::Procedure::Factory* QelStructure::Procedure::getFactory() {
  static Factory factory;
  return &factory;
}

QelStructure::Procedure::Procedure(QelDataVector::Code* pCode, QelDataVector::Dictionary* pDictionary)
    : iv_strId(QelDataVector::InpMsg::handleOf(&pCode->dvsProcedureId)), iv_pCode(pCode), iv_pDictionary(pDictionary) {}

QelStructure::Procedure::~Procedure() {
  iv_strId.setToNull();
  QelDataVector::cleanupGlobalDictionary(iv_pDictionary);
  free(iv_pCode);
}

QelDataVector::InpMsg::Procedure* QelStructure::Procedure::Factory::newProcedure(QelDataVector::InpMsg*,
                                                                                QelDataVector::Code* pCode,
                                                                                QelDataVector::Dictionary* pDictionary) {
  return new Procedure(pCode, pDictionary);
}

void QelStructure::Procedure::Factory::deleteProcedure(QelDataVector::InpMsg::Procedure* pProcedure) {
  delete static_cast<Procedure*>(pProcedure);
}
