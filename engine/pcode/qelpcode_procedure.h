// QelPCode::Procedure: a p-code procedure, the checked code of one
// instructions sub-vector with the dictionary its text operands name.
//
// A local procedure (made by cv_factory while its vector is preprocessed)
// runs where it stands in the vector, belongs to its input message and owns
// nothing of the vector. A procedure made by a factory for global procedures
// owns one heap block holding its code followed by its dictionary, with one
// reference on the interned handle of every dictionary text, from the moment
// it is made; setGlobal detaches it from its vector so that it outlives the
// work item, setupPersistentDescriptor saves it and the second constructor
// rebuilds it. Whichever way it ends, such a procedure releases its block
// and references.
//
// isGlobal() is true exactly when the procedure belongs to no input message.
// isChecked() is true for procedures whose code passed the preprocessing (or,
// rebuilt from a saved form, a check of its framing and branch targets); only
// those are run or dumped.
#pragma once

#include "containers/QelImmStr.h"
#include "dvect/qeldvect_inpmsg.h"
#include "dvect/qeldvect_outmsg.h"
#include "pcode/qelpcode_context.h"
#include "persistent/QelPersistentDescriptorSection.h"

namespace QelPCode {

class Procedure : public QelDataVector::InpMsg::Procedure {
 public:
  // The saved form of a global procedure: the persistent handle of its id,
  // the bytes of its code block and the persistent handles of its
  // dictionary's texts in entry order (0 for the null entry).
  struct PersistentDescriptor {
    QelImmStr::PersistentHandle hId = 0;
    QelPersistentDescriptorSection<char, 64> codeSection;
    QelPersistentDescriptorSection<QelImmStr::PersistentHandle, 4> dictionarySection;
  };

  class Factory : public QelDataVector::InpMsg::Procedure::Factory {
   public:
    // A local procedure over the checked code of pInpMsg; no dictionary.
    QelDataVector::InpMsg::Procedure* newProcedure(QelDataVector::InpMsg* pInpMsg, QelDataVector::Code* pCode,
                                                   QelDataVector::Dictionary* pDictionary) override;
    // Deletes it; nothing for null.
    void deleteProcedure(QelDataVector::InpMsg::Procedure* pProcedure) override;
  };
  // The factory of local procedures.
  static Factory cv_factory;

  const QelImmStr& getId() const override { return iv_strId; }
  QelDataVector::InpMsg::Procedure::Factory* getProcedureFactory() const override { return &cv_factory; }
  QelDataVector::Code* getCode() const { return iv_pCode; }
  // The procedure's own dictionary; null for a local procedure of cv_factory.
  QelDataVector::Dictionary* getDictionary() const { return iv_pDictionary; }
  QelDataVector::InpMsg* getInpMsg() const { return iv_pInpMsg; }
  bool isGlobal() const { return iv_pInpMsg == nullptr; }
  bool isChecked() const { return iv_fChecked; }

  // Makes a procedure that owns its block global: it leaves its vector and
  // its id is interned in pDictionary. Nothing when it is global already; a
  // procedure whose code stands in its vector stays local (0).
  int setGlobal(QelImmStr::Dictionary* pDictionary);
  // Fills the saved form of a global procedure.
  void setupPersistentDescriptor(PersistentDescriptor* pDescriptor) const;

  // Adds the procedure's row to a dump table: the id, the configuration
  // source (hConfigId) or the work item of another vector, and one block per
  // instruction.
  void queryDump(QelDataVector::OutMsg::Table* pTable, Interpreter::Context* pContext, QelImmStr::Handle* hConfigId);
  virtual void queryDump(QelDataVector::OutMsg::Table* pTable, Interpreter::Context* pContext) {
    queryDump(pTable, pContext, nullptr);
  }

 protected:
  // A procedure of pInpMsg over pCode; with a dictionary it owns the block
  // that starts at pCode (the global-procedure factories' form).
  Procedure(QelDataVector::InpMsg* pInpMsg, QelDataVector::Code* pCode, QelDataVector::Dictionary* pDictionary);
  // A global procedure rebuilt from its saved form, its texts acquired in
  // pDictionary.
  Procedure(const PersistentDescriptor* pDescriptor, QelImmStr::Dictionary* pDictionary);
  ~Procedure() override;

 private:
  // Whether the code's instructions fill it exactly, are all known and
  // branch only to labels of this code or out of it.
  bool verifyCode() const;

  QelImmStr iv_strId;
  QelDataVector::InpMsg* iv_pInpMsg;         // null for a global procedure
  QelDataVector::Code* iv_pCode;             // start of the owned block when iv_pDictionary is set
  QelDataVector::Dictionary* iv_pDictionary; // inside the owned block, or null
  bool iv_fChecked;
};

}  // namespace QelPCode
