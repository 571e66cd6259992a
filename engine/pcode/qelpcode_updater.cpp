// The updater interpreter: the gates of every updating instruction, and the
// instructions of procedures, evaluation, footprint, cluster name,
// configuration update, resource creation and destruction, and binding.
#include "pcode/qelpcode_updater.h"

#include <cstring>

#include "config/qelcfg.h"
#include "pcode/qelpcode_instructions.h"
#include "structure/QelStructureProcedure.h"

typedef QelStructure::UpdaterInterpreter UpdaterInterpreter;
typedef UpdaterInterpreter::Context UpdaterContext;
typedef UpdaterInterpreter::BaseContext BaseContext;

namespace {

using namespace QelDataVector;
typedef QelConfigFor<QelPart::Structure>::Owner ConfigOwner;

// The context of an updater interpreter is an updater context.
UpdaterContext* updater(BaseContext* pContext) { return static_cast<UpdaterContext*>(pContext); }

const char* textOf(const String& str) { return UpdaterContext::textOf(str); }

// The gates, checked in this order.
enum Gate : unsigned int {
  gNone = 0,
  gConfig = 1,  // a configuration update is open
  gSel4 = 2,    // resources selected, else a warning
  gSel8 = 4,    // resources selected, else an error
  gAgt4 = 8,    // agents selected, else a warning
  gAgt8 = 16,   // agents selected, else an error
};

QelConfig::Source* updateSource() {
  ConfigOwner* pOwner = ConfigOwner::current;
  return pOwner != nullptr ? pOwner->getUpdateConfigSource() : nullptr;
}

// Whether every gate passes; the first that fails is reported.
bool passGates(UpdaterContext* c, unsigned int gates) {
  if ((gates & gConfig) != 0 && updateSource() == nullptr) {
    c->setRetCode(rcInstructionError, rsnConfigurationUpdateModeIsNotSet, nullptr);
    return false;
  }
  if ((gates & (gSel4 | gSel8)) != 0 && c->isResourceSelectionEmpty()) {
    c->setRetCode((gates & gSel8) != 0 ? rcInstructionError : rcWarning, rsnNoResourcesSelected, nullptr);
    return false;
  }
  if ((gates & (gAgt4 | gAgt8)) != 0 && c->isAgentSelectionEmpty()) {
    c->setRetCode((gates & gAgt8) != 0 ? rcInstructionError : rcWarning, rsnNoAgentsSelected, nullptr);
    return false;
  }
  return true;
}

// An instruction whose operation is not built yet: its gates, then
// "Unsupported instruction".
void unsupportedAfterGates(BaseContext* pContext, unsigned int gates) {
  if (passGates(updater(pContext), gates)) QelPCode::setInstructionNotApplicableError(pContext);
}

}  // namespace

// ---------------------------------------------------------------------------
// Procedures, evaluation, footprint.

void UpdaterInterpreter::footprint(BaseContext* pContext, const char* szFootprint) {
  pContext->setFootprint(szFootprint);
  if (QelStructure* pStructure = QelStructure::current) pStructure->setHistoryFootprint(szFootprint);
}

void UpdaterInterpreter::addGlobalProcedure(BaseContext* pContext, const String& strProcedureId,
                                            u32 uEvaluationRank) {
  UpdaterContext* c = updater(pContext);
  if (!passGates(c, gConfig)) return;
  const char* szId = textOf(strProcedureId);
  QelDataVector::InpMsg* pInpMsg = c->getInpMsg();
  QelDataVector::InpMsg::Procedure* p = pInpMsg != nullptr && szId != nullptr ? pInpMsg->locateProcedure(szId) : nullptr;
  if (p == nullptr) {
    c->setRetCode(rcInstructionError, rsnProcedureNotFound, szId);
    return;
  }
  // Only the structure's own kind can become global (a local procedure of
  // the same id cannot).
  QelStructure* pStructure = QelStructure::current;
  if (pStructure == nullptr || p->getProcedureFactory() != QelStructure::Procedure::getFactory() ||
      !pStructure->addProcedure(static_cast<QelStructure::Procedure*>(p), uEvaluationRank))
    c->setRetCode(rcInstructionError, rsnProcedureCouldNotBeAdded, szId);
}

void UpdaterInterpreter::removeGlobalProcedure(BaseContext* pContext, const ArrayOfStrings* pArrayOfStrings) {
  updater(pContext)->removeProcedure(pArrayOfStrings);
}

void UpdaterInterpreter::evaluate(BaseContext* pContext) {
  if (QelStructure* pStructure = QelStructure::current) pStructure->evaluate(pContext, 0);
}

void UpdaterInterpreter::dstSwitched(BaseContext*, s32) {
  if (QelStructure* pStructure = QelStructure::current) pStructure->adjustLocalTimeRefs();
}

// ---------------------------------------------------------------------------
// Configuration update, cluster name.

void UpdaterInterpreter::updateConfiguration(BaseContext* pContext, u32 nUpdateMode,
                                             const String& strConfigSourceId) {
  UpdaterContext* c = updater(pContext);
  ConfigOwner* pOwner = ConfigOwner::current;
  if (pOwner == nullptr) {
    c->setRetCode(rcInstructionError, rsnConfigurationUpdateModeIsNotSet, nullptr);
    return;
  }
  if (pOwner->getUpdateConfigSource() != nullptr) {
    c->setRetCode(rcInstructionError, rsnConfigurationUpdateModeIsStillSet, nullptr);
    return;
  }
  const QelConfig::UpdateMode mode = static_cast<QelConfig::UpdateMode>(nUpdateMode);
  if (QelImmStr::Handle* hId = c->globalHandle(strConfigSourceId))
    pOwner->prepareConfigUpdate(hId, mode);
  else
    pOwner->prepareConfigUpdate(textOf(strConfigSourceId), mode);
}

void UpdaterInterpreter::completeConfiguration(BaseContext* pContext) {
  if (!passGates(updater(pContext), gConfig)) return;
  ConfigOwner::current->completeConfigUpdate();
}

void UpdaterInterpreter::deleteConfiguration(BaseContext* pContext, const String& strConfigSourceId) {
  UpdaterContext* c = updater(pContext);
  ConfigOwner* pOwner = ConfigOwner::current;
  QelConfig::Source* pSource = nullptr;
  if (pOwner != nullptr)
    pSource = c->globalHandle(strConfigSourceId) != nullptr
                  ? pOwner->locateConfigSource(c->globalHandle(strConfigSourceId))
                  : pOwner->locateConfigSource(textOf(strConfigSourceId));
  if (pSource == nullptr) {
    c->setRetCode(rcWarning, rsnConfigurationSourceNotFound, textOf(strConfigSourceId));
    return;
  }
  if (pOwner->getUpdateConfigSource() == pSource) pOwner->completeConfigUpdate();
  // The source's resources leave the selections before they go.
  c->deselectResourcesOf(pSource);
  pSource->getConfigSourceFactory()->deleteConfigSource(pSource);
}

void UpdaterInterpreter::setClusterName(BaseContext* pContext, const String& strClusterName) {
  QelStructure* pStructure = QelStructure::current;
  if (pStructure == nullptr) return;
  if (QelImmStr::Handle* hName = updater(pContext)->globalHandle(strClusterName))
    pStructure->setClusterName(hName);
  else
    pStructure->setClusterName(textOf(strClusterName));
}

// ---------------------------------------------------------------------------
// Resources and binding.

void UpdaterInterpreter::lookAhead(const BaseContext* pContext, const unsigned int* pInstruction) const {
  // Operand word k of the instruction is pInstruction[k].
  unsigned int k;
  switch (pInstruction[1]) {
    case QelPCode::instCreateResource:
      k = 2;
      break;
    case QelPCode::instAddRelationship:
      k = 3;
      break;
    default:
      return;
  }
  // A global procedure's operands have their handles already.
  QelImmStr::Dictionary* pDictionary = QelGlobPartFor<QelPart::Structure>::current;
  if (pDictionary == nullptr || pContext->isRunningGlobalProcedure()) return;
  const char* szText = textOf(*reinterpret_cast<const String*>(pInstruction + k));
  if (szText != nullptr) pDictionary->prefetchLookup(szText, std::strlen(szText));
}

void UpdaterInterpreter::createResource(BaseContext* pContext, const String& strResourceId) {
  UpdaterContext* c = updater(pContext);
  if (!passGates(c, gConfig)) return;
  QelStructure* pStructure = QelStructure::current;
  const char* szId = textOf(strResourceId);
  QelImmStr::Handle* hId = c->globalHandle(strResourceId);
  // A text is interned once, for the lookup here and the creation.
  QelImmStr strId;
  if (hId == nullptr && szId != nullptr) {
    strId.setText(szId, pStructure);
    hId = strId.getHandle();
  }
  // A resource of the name but of another nature is replaced: it leaves the
  // agent selection (the resource selection is emptied in any case).
  // One search: a new resource is filed where it ended.
  QelResHNS::Place place;
  QelResource* pOld = pStructure->locateResource(hId, place);
  QelAgent* pOldAgent = pOld != nullptr ? pOld->castToAgent() : nullptr;
  QelResource* pResource = pStructure->createResource(hId, 0, nullptr, place);
  if (pOld != nullptr && pResource != pOld) {
    c->removeFromResourceSelection(pOld);
    if (pOldAgent != nullptr) c->removeFromAgentSelection(pOldAgent);
  }
  if (pResource == nullptr) {
    c->setRetCode(rcInstructionError, rsnResourceCouldNotBeCreated, szId);
    return;
  }
  c->clearResourceSelection();
  c->addToResourceSelection(pResource);
}

void UpdaterInterpreter::destroyResource(BaseContext* pContext) {
  UpdaterContext* c = updater(pContext);
  if (!passGates(c, gSel4)) return;
  c->destroySelectedResources();
}

void UpdaterInterpreter::bind(BaseContext* pContext) {
  UpdaterContext* c = updater(pContext);
  if (!passGates(c, gSel8)) return;
  c->bind();
}

void UpdaterInterpreter::unbind(BaseContext* pContext) { unsupportedAfterGates(pContext, gSel8); }

