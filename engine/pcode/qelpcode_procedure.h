// QelPCode::Procedure: a local p-code procedure, the checked code of one
// instructions sub-vector of a work item, run where it stands in the vector.
//
// Its id is interned among the request's texts (the input message's request
// dictionary), so the input message finds it by name. Procedures are made and deleted only by cv_factory.
#ifndef ENGINE_QELPCODE_PROCEDURE_H
#define ENGINE_QELPCODE_PROCEDURE_H

#include "containers/QelImmStr.h"
#include "dvect/qeldvect_inpmsg.h"
#include "dvect/qeldvect_outmsg.h"
#include "pcode/qelpcode_context.h"

namespace QelPCode {

class Procedure : public QelDataVector::InpMsg::Procedure {
 public:
  class Factory : public QelDataVector::InpMsg::Procedure::Factory {
   public:
    // A procedure over code (whose procedure id is resolved); no dictionary.
    QelDataVector::InpMsg::Procedure* newProcedure(QelDataVector::InpMsg* pInpMsg, QelDataVector::Code* pCode,
                                                   QelDataVector::Dictionary* pDictionary) override;
    void deleteProcedure(QelDataVector::InpMsg::Procedure* pProcedure) override;
  };
  // The factory of local procedures.
  static Factory cv_factory;

  const QelImmStr& getId() const override { return iv_strId; }
  QelDataVector::InpMsg::Procedure::Factory* getProcedureFactory() const override { return &cv_factory; }
  // Adds the procedure's row to a dump table: its id, then one block per
  // instruction with the instruction's dump text, "????" for a code the
  // instruction map does not know.
  virtual void queryDump(QelDataVector::OutMsg::Table* pTable, Interpreter::Context* pContext);
  // The checked code.
  QelDataVector::Code* getCode() const { return iv_pCode; }

 private:
  Procedure(QelDataVector::InpMsg* pInpMsg, QelDataVector::Code* pCode);
  ~Procedure() override = default;

  QelImmStr iv_strId;
  QelDataVector::Code* iv_pCode;  // in the vector
};

}  // namespace QelPCode

#endif
