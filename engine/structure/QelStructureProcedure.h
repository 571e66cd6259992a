// QelStructure::Procedure: a global procedure, kept by the structure beyond
// the work item that brought it.
//
// It owns the block into which the input message copied its code, its
// dictionary and the interned handles of the dictionary's texts (interned in
// the structure dictionary); destroying it releases the handles and frees
// the block. Made and deleted only by its factory.
#ifndef ENGINE_QELSTRUCTURE_PROCEDURE_H
#define ENGINE_QELSTRUCTURE_PROCEDURE_H

#include "containers/QelImmStr.h"
#include "structure/QelStructure.h"
#include "dvect/qeldvect_inpmsg.h"

class QelStructure::Procedure : public QelDataVector::InpMsg::Procedure {
 public:
  class Factory : public QelDataVector::InpMsg::Procedure::Factory {
   public:
    // A global procedure over the copied code and dictionary; it takes over
    // the block that starts with the code.
    QelDataVector::InpMsg::Procedure* newProcedure(QelDataVector::InpMsg* pInpMsg, QelDataVector::Code* pCode,
                                                   QelDataVector::Dictionary* pDictionary) override;
    void deleteProcedure(QelDataVector::InpMsg::Procedure* pProcedure) override;
  };
  // The factory handed to input messages for global procedures.
  static Factory* getFactory();

  const QelImmStr& getId() const override { return iv_strId; }
  QelDataVector::InpMsg::Procedure::Factory* getProcedureFactory() const override { return getFactory(); }
  QelDataVector::Code* getCode() const { return iv_pCode; }
  QelDataVector::Dictionary* getDictionary() const { return iv_pDictionary; }

 private:
  Procedure(QelDataVector::Code* pCode, QelDataVector::Dictionary* pDictionary);
  ~Procedure() override;

  QelImmStr iv_strId;                       // interned in the structure dictionary
  QelDataVector::Code* iv_pCode;            // start of the owned block
  QelDataVector::Dictionary* iv_pDictionary;  // inside the block
};

#endif
