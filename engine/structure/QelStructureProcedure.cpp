// Global procedures and their factory.
#include "structure/QelStructureProcedure.h"

#include <cstddef>

#include "pcode/qelpcode_query.h"

QelStructure::Procedure::Factory* QelStructure::Procedure::getFactory() {
  static Factory factory;
  return &factory;
}

namespace {

// The p-code part of the saved form: the record's fields are those of the
// p-code procedure's own descriptor, at the same places.
typedef QelPersistentRecord::PCodeProcedure PCodeRecord;
typedef QelPCode::Procedure::PersistentDescriptor PCodeDescriptor;
static_assert(sizeof(PCodeRecord) == sizeof(PCodeDescriptor) &&
                  offsetof(PCodeRecord, codeSection) == offsetof(PCodeDescriptor, codeSection) &&
                  offsetof(PCodeRecord, dictionarySection) == offsetof(PCodeDescriptor, dictionarySection),
              "the p-code part of a procedure record");

const PCodeDescriptor* pcodePart(const QelStructure::Procedure::PersistentDescriptor* pDescriptor) {
  return reinterpret_cast<const PCodeDescriptor*>(static_cast<const PCodeRecord*>(pDescriptor));
}

}  // namespace

QelStructure::Procedure::Procedure(QelDataVector::InpMsg* pInpMsg, QelDataVector::Code* pCode,
                                   QelDataVector::Dictionary* pDictionary)
    : QelConfigFor<QelPart::Structure>::Object(static_cast<QelConfig::Source*>(nullptr)),
      QelPCode::Procedure(pInpMsg, pCode, pDictionary),
      QelTrigger::Action(QelDataVector::InpMsg::handleOf(&pCode->dvsProcedureId)),
      iv_uEvaluationRank(0),
      iv_pCollForEvaluation(nullptr) {
  // A procedure being read is not saved; it joins its store's changes when
  // it becomes global.
  if (QelPersistentStore<Procedure>* pStore = QelPersistentStore<Procedure>::current) pStore->removeObject(this);
}

QelStructure::Procedure::Procedure(const PersistentDescriptor* pDescriptor)
    : QelConfigFor<QelPart::Structure>::Object(pDescriptor),
      QelPCode::Procedure(pcodePart(pDescriptor), QelStructure::current),
      QelTrigger::Action(getId().getHandle()),
      iv_uEvaluationRank(pDescriptor->uEvaluationRank != 0 ? 1 : 0),
      iv_pCollForEvaluation(nullptr) {}

QelStructure::Procedure* QelStructure::Procedure::Factory::restoreObject(const PersistentDescriptor* pDescriptor) {
  QelStructure* pStructure = QelStructure::current;
  if (pStructure == nullptr || pStructure->locateHandle(pDescriptor->hId) == nullptr) return nullptr;
  Procedure* pProcedure = new Procedure(pDescriptor);
  pStructure->addOrReplaceProcedure(pProcedure);
  return pProcedure;
}

void QelStructure::Procedure::setupPersistentDescriptor(PersistentDescriptor* pDescriptor) const {
  QelConfigFor<QelPart::Structure>::Object::setupPersistentDescriptor(pDescriptor);
  QelPCode::Procedure::setupPersistentDescriptor(
      reinterpret_cast<PCodeDescriptor*>(static_cast<PCodeRecord*>(pDescriptor)));
  pDescriptor->uEvaluationRank = iv_uEvaluationRank;
}

QelStructure::Procedure::~Procedure() {
  if (QelStructure* pStructure = QelStructure::current) {
    pStructure->removeFromEvaluation(this);
    pStructure->removeProcedure(this);
  }
  delete iv_pCollForEvaluation;
  // The owners learn now, while the id still names the procedure.
  breakDependencies();
  setActionId(nullptr);
  // The p-code procedure releases the block and its handles.
}

void QelStructure::Procedure::withdraw() {
  iv_fWithdrawn = true;
  if (QelStructure* pStructure = QelStructure::current) {
    pStructure->removeFromEvaluation(this);
    pStructure->removeProcedure(this);
  }
  delete iv_pCollForEvaluation;
  iv_pCollForEvaluation = nullptr;
  breakDependencies();
  setConfigSource(nullptr);
}

void QelStructure::Procedure::addForEvaluation(QelResource* pResource) {
  if (iv_fWithdrawn) return;
  if (iv_pCollForEvaluation == nullptr) iv_pCollForEvaluation = new CollOfResources;
  if (iv_pCollForEvaluation->contains(pResource)) return;
  iv_pCollForEvaluation->add(pResource);
  if (iv_pCollForEvaluation->numberOfElements() == 1) QelStructure::current->addForEvaluation(this);
}

int QelStructure::Procedure::removeFromEvaluation(QelResource* pResource, int fKeepQueued) {
  if (iv_pCollForEvaluation == nullptr || !iv_pCollForEvaluation->remove(pResource)) return 0;
  if (iv_pCollForEvaluation->isEmpty()) {
    delete iv_pCollForEvaluation;
    iv_pCollForEvaluation = nullptr;
    if (fKeepQueued == 0) QelStructure::current->removeFromEvaluation(this);
  }
  return 1;
}

void QelStructure::Procedure::evaluate(QelPCode::Interpreter::Context* pContext) {
  auto* pQueryContext = dynamic_cast<QelStructure::QueryInterpreter::Context*>(pContext);
  // Runs nest through Evaluate. A withdrawn procedure has no resources left,
  // so the loop ends; the last run to end deletes it, also when a run throws.
  struct Running {
    Procedure* p;
    explicit Running(Procedure* q) : p(q) { ++p->iv_uNumOfRuns; }
    ~Running() {
      if (--p->iv_uNumOfRuns == 0 && p->iv_fWithdrawn) delete p;
    }
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;
  } running(this);
  while (iv_pCollForEvaluation != nullptr) {
    CollOfResources::Cursor c(*iv_pCollForEvaluation);
    if (!c.setToFirst()) break;
    QelResource* pResource = c.element();
    // Kept queued: a run that throws leaves the procedure in its queue with
    // the resources not yet run.
    removeFromEvaluation(pResource, 1);
    if (pQueryContext != nullptr) {
      pQueryContext->clearResourceSelection();
      pQueryContext->addToResourceSelection(pResource);
    }
    pContext->runProcedure(this);
  }
  QelStructure::current->removeFromEvaluation(this);
}

void QelStructure::Procedure::queryUsage(QelDataVector::OutMsg::Table* pTable) const {
  pTable->addRow();
  pTable->setData(ProcedureId, nullptr, getId().getHandle());
  if (QelConfig::Source* pSource = getConfigSource()) pTable->setData(ConfigName, nullptr, pSource->getId().getHandle());
  queryOwners(1, pTable);
  queryOwners(0, pTable);
}

void QelStructure::Procedure::queryDump(QelDataVector::OutMsg::Table* pTable, QelPCode::Interpreter::Context* pContext) {
  QelConfig::Source* pSource = getConfigSource();
  QelPCode::Procedure::queryDump(pTable, pContext, pSource != nullptr ? pSource->getId().getHandle() : nullptr);
}

QelDataVector::InpMsg::Procedure* QelStructure::Procedure::Factory::newProcedure(QelDataVector::InpMsg* pInpMsg,
                                                                                QelDataVector::Code* pCode,
                                                                                QelDataVector::Dictionary* pDictionary) {
  return new Procedure(pInpMsg, pCode, pDictionary);
}

void QelStructure::Procedure::Factory::deleteProcedure(QelDataVector::InpMsg::Procedure* pProcedure) {
  Procedure* p = static_cast<Procedure*>(pProcedure);
  if (p == nullptr || p->iv_fWithdrawn) return;
  if (p->iv_uNumOfRuns != 0)
    p->withdraw();  // its outermost run deletes it
  else
    delete p;
}

void QelStructure::Procedure::ConfigFactory::deleteConfigObject(QelConfig::Object* pObject) {
  if (pObject != nullptr) getFactory()->deleteProcedure(static_cast<Procedure*>(pObject));
}

void QelStructure::Procedure::getConfigObjectId(IString& strId) const {
  strId = getId().getText();
}
