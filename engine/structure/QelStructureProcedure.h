// QelStructure::Procedure: a global procedure, kept by the structure beyond
// the work item that brought it.
//
// A p-code procedure (QelPCode::Procedure) that owns the block into which
// the input message copied its code, its dictionary and the interned handles
// of the dictionary's texts (interned in the structure dictionary), so the
// execution context runs it like any other; destroying it releases the
// handles and frees the block. Until the structure takes it (addProcedure,
// which makes it global) it belongs to its input message. Made and deleted
// only by its factory.
//
// A global procedure is a configuration object of the source whose update
// made it global (addProcedure); a source that goes deletes it through the
// configuration factory "Procedure", which the structure makes with its other
// factories. Procedures being read have no source.
//
// Every procedure is an action (of its own id) that triggers, correlations
// and timers may own. Resources wait in the procedure's evaluation set to
// be run by it; while any waits, the procedure stands in the structure's
// queue of its evaluation rank (0 or 1). A procedure the structure holds
// leaves its queue and the structure when it goes; its owners' slots then
// turn broken.
//
// A procedure may be deleted while it runs (its own code removes it or its
// configuration source, or a procedure it runs through Evaluate does). The
// factory then withdraws it at once (out of the structure, the queue, its
// owners and its source) and the outermost of its runs deletes it when it
// ends, so no run goes on in freed code.
#pragma once

#include <stdint.h>

#include "containers/QelImmStr.h"
#include "config/qelcfg.h"
#include "containers/QelList.h"
#include "memory/QelPoolPtrSet.h"
#include "persistent/QelPersistentRecords.h"
#include "persistent/QelPersistentStore.h"
#include "structure/QelStructure.h"
#include "structure/QelTrigger.h"
#include "dvect/qeldvect_inpmsg.h"
#include "pcode/qelpcode_procedure.h"

class QelStructure::Procedure : public QelConfigFor<QelPart::Structure>::Object,
                                public QelPersistentInstance<QelStructure::Procedure>,
                                public QelPCode::Procedure,
                                public QelTrigger::Action,
                                public QelListFor<QelStructure, QelStructure::Procedure>::Element {
 public:
  typedef QelPersistentRecord::StructureProcedure PersistentDescriptor;

  class Factory : public QelDataVector::InpMsg::Procedure::Factory {
   public:
    // A saved global procedure, handed to the structure
    // (addOrReplaceProcedure); null for a record without id.
    static Procedure* restoreObject(const PersistentDescriptor* pDescriptor);
    static constexpr void (*completeRestoreMethod)(Procedure*) = nullptr;
    // A global procedure over the copied code and dictionary; it takes over
    // the block that starts with the code.
    QelDataVector::InpMsg::Procedure* newProcedure(QelDataVector::InpMsg* pInpMsg, QelDataVector::Code* pCode,
                                                   QelDataVector::Dictionary* pDictionary) override;
    void deleteProcedure(QelDataVector::InpMsg::Procedure* pProcedure) override;
  };
  // The factory handed to input messages for global procedures. It is
  // there without a structure too: data vectors are read where none exists.
  static Factory* getFactory();

  // The configuration factory "Procedure": deletes a procedure as its
  // input-message factory does. Made and deleted by the structure.
  class ConfigFactory : public QelConfig::Object::Factory {
   public:
    explicit ConfigFactory(QelImmStr::Dictionary* pDictionary)
        : QelConfig::Object::Factory("Procedure", pDictionary, &cv_pFactory) {}
    void deleteConfigObject(QelConfig::Object* pObject) override;
  };
  // The configuration factory while the structure exists, else null.
  static inline QelConfig::Object::Factory* cv_pFactory = nullptr;

  // Configuration object: the id's text; the factory "Procedure"; no state
  // to reset. Only a global procedure is marked in its store: one being
  // read is no saved state.
  void getConfigObjectId(IString& strId) const override;
  QelConfig::Object::Factory* getConfigObjectFactory() const override { return cv_pFactory; }
  void handlePersistentUpdate() override {
    if (isGlobal()) QelPersistentInstance<Procedure>::handlePersistentUpdate();
  }
  void setDefaultConfigState() override {}
  // The saved form: the configuration part, the p-code part and the rank.
  void setupPersistentDescriptor(PersistentDescriptor* pDescriptor) const;

  QelDataVector::InpMsg::Procedure::Factory* getProcedureFactory() const override { return getFactory(); }

  // The queue the procedure joins: rank 1 runs before rank 0.
  void setEvaluationRank(uint32_t uRank) { iv_uEvaluationRank = uRank != 0 ? 1 : 0; }
  uint32_t getEvaluationRank() const { return iv_uEvaluationRank; }
  // Queues the resource for a run (once); the first one queues the
  // procedure.
  void addForEvaluation(QelResource* pResource);
  // Withdraws the resource; without fKeepQueued the procedure leaves its
  // queue with the last one. 1 when the resource was waiting.
  int removeFromEvaluation(QelResource* pResource, int fKeepQueued);
  bool isEvaluationPending(const QelResource* pResource) const {
    return iv_pCollForEvaluation != nullptr && iv_pCollForEvaluation->contains(const_cast<QelResource*>(pResource));
  }
  // Runs the procedure on the context once for every waiting resource (in
  // the set's order, with it as the only selected resource); resources queued
  // meanwhile run in the same call. Then it leaves its queue.
  void evaluate(QelPCode::Interpreter::Context* pContext);
  // A row of the usage query: the id, the configuration source's id, then
  // a block per owner of slot 1, then of slot 0.
  void queryUsage(QelDataVector::OutMsg::Table* pTable) const;
  // The p-code dump with the configuration source's id.
  void queryDump(QelDataVector::OutMsg::Table* pTable, QelPCode::Interpreter::Context* pContext) override;
  enum QueryColumn : uint32_t { ProcedureId = 0x12011, ConfigName = 0x11011 };

  uint32_t getNumberOfPendingResources() const {
    return iv_pCollForEvaluation != nullptr ? iv_pCollForEvaluation->numberOfElements() : 0;
  }

 private:
  typedef QelGlobPoolPtrSet<QelResource*, QelPart::Structure, 128, 64, 128, 64> CollOfResources;

  Procedure(QelDataVector::InpMsg* pInpMsg, QelDataVector::Code* pCode, QelDataVector::Dictionary* pDictionary);
  explicit Procedure(const PersistentDescriptor* pDescriptor);
  ~Procedure() override;
  // What deleting does to the model, done now for a running procedure.
  void withdraw();

  uint32_t iv_uEvaluationRank;
  // Runs of evaluate on the stack; the last to end deletes a withdrawn
  // procedure.
  uint32_t iv_uNumOfRuns = 0;
  bool iv_fWithdrawn = false;
  // Resources waiting for a run; made with the first (procedures are also
  // read where no structure partition exists).
  CollOfResources* iv_pCollForEvaluation;
};
