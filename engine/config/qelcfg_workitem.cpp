// The configuration layer's work item on the engine's input messages.
#include "config/qelcfg_workitem.h"

#include "dvect/qeldvect_outmsg.h"
#include "structure/QelStructureProcedure.h"

// Turns the configuration layer's requests into calls on one interpreter context: return codes go
// straight to it, and the read response becomes a one-row table in the output of its input
// message. A part is preprocessed in a message of its own, which comes back wrapped in a
// PartInpMsg, or as null on rejection. adoptPartMessage later splits that wrapper: the message
// passes to the work item's input message as a slave, while the wrapper waits in iv_adopted for
// the destructor.
QelConfig::ContextWorkItem::~ContextWorkItem() = default;

void QelConfig::ContextWorkItem::setRetCode(QelDataVector::RetCode uRetCode, QelDataVector::RetCodeReason nReason,
                                            const char* szDetails) {
  iv_pContext->setRetCode(uRetCode, nReason, szDetails, nullptr, nullptr, 0, 0, nullptr);
}

void QelConfig::ContextWorkItem::addReadResponseTable(const ReadResponse& row) {
  QelDataVector::InpMsg* pInpMsg = getInpMsg();
  // Without an input message there is no response to write to, so the row is dropped silently.
  if (pInpMsg == nullptr) return;
  const QelDataVector::TableDescriptor* pDesc =
      reinterpret_cast<const QelDataVector::TableDescriptor*>(Manager::cv_readConfigResponseTableDescriptorData);
  QelDataVector::OutMsg::Table* pTable = pInpMsg->getOutMsg(0)->addTable(pDesc, iv_pContext, 0);
  pTable->addRow();
  pTable->setData(Manager::kReadResponseColumns[0], nullptr, row.szLevel);
  pTable->setData(Manager::kReadResponseColumns[1], nullptr, row.szLocation);
  // The flags go out as 1 or 0: a read that found just new parts gives 1, 0, 0 here.
  pTable->setData(Manager::kReadResponseColumns[2], nullptr, row.fNewPartsFound ? 1u : 0u);
  pTable->setData(Manager::kReadResponseColumns[3], nullptr, row.fObsoletePartsFound ? 1u : 0u);
  pTable->setData(Manager::kReadResponseColumns[4], nullptr, row.fNonPartsConfigChange ? 1u : 0u);
}

QelDataVector::InpMsg::Procedure::Factory* QelConfig::ContextWorkItem::getProcedureFactory(int nPartType) {
  return nPartType == Part::Structure ? QelStructure::Procedure::getFactory() : nullptr;
}

std::unique_ptr<QelPCode::Interpreter::Context> QelConfig::ContextWorkItem::newPreprocessingContext(int) {
  return std::make_unique<QelPCode::Interpreter::Context>();
}

QelConfig::PartMessage* QelConfig::ContextWorkItem::preprocessPart(int nPartType, PartData* pData,
                                                                   const char* szPartId) {
  QelDataVector::InpMsg* pMaster = getInpMsg();
  QelImmStr::Dictionary* pDictionary = nPartType == Part::Schedule ? QelGlobPartFor<QelPart::Schedule>::current
                                                                   : QelGlobPartFor<QelPart::Structure>::current;
  QelDataVector::InpMsg::Procedure::Factory* pFactory =
      nPartType == Part::Schedule ? nullptr : getProcedureFactory(nPartType);
  // The unique_ptr deletes a rejected message on the early return below.
  auto pInpMsg = std::make_unique<QelDataVector::InpMsg>(pMaster != nullptr ? pMaster->getRequestPart() : nullptr,
                                                         pDictionary, pFactory);
  // What preprocessing reports goes into the work item's response.
  pInpMsg->setMasterInpMsg(pMaster);
  std::unique_ptr<QelPCode::Interpreter::Context> pPartContext = newPreprocessingContext(nPartType);
  pPartContext->setInpMsg(pInpMsg.get());
  const int fValid = pInpMsg->preprocess(pPartContext.get(), pData->getData(), pData->getLength(), szPartId);
  if (!fValid) return nullptr;
  // The message outlives this call and pPartContext does not, so its pointers to master and
  // context are cleared before it leaves.
  pInpMsg->setMasterInpMsg(nullptr);
  pInpMsg->setContext(nullptr);
  return new PartInpMsg(pData, pInpMsg.release());
}

void QelConfig::ContextWorkItem::adoptPartMessage(PartMessage* pMessage) {
  // The cast is unchecked, so pMessage must be a PartInpMsg.
  PartInpMsg* pPart = static_cast<PartInpMsg*>(pMessage);
  if (QelDataVector::InpMsg* pInpMsg = pPart->release()) {
    pInpMsg->setMasterInpMsg(nullptr);
    if (QelDataVector::InpMsg* pMaster = getInpMsg())
      pMaster->addSlaveInpMsg(pInpMsg);
    else
      delete pInpMsg;
  }
  // Kept for its hold on the part's data; having released the message, the wrapper cannot delete
  // it a second time.
  iv_adopted.emplace_back(pMessage);
}
