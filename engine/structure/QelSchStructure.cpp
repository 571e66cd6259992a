// The schedule structure and its interpreter.
#include "structure/QelSchStructure.h"

#include <string>

#include "dvect/qeldvect_inpmsg.h"
#include "dvect/qeldvect_outmsg.h"

QelSchStructure* QelSchStructure::psCurrent = nullptr;

QelSchStructure::QelSchStructure() { psCurrent = this; }

QelSchStructure::~QelSchStructure() {
  if (psCurrent == this) psCurrent = nullptr;
}

QelSchStructure::ScheduleInterpreter::Context::~Context() = default;

typedef QelSchStructure::ScheduleInterpreter ScheduleInterpreter;
typedef ScheduleInterpreter::BaseContext BaseContext;

namespace {

using namespace QelDataVector;

// Schedule source ids live in the Schedule dictionary and schedule
// procedures are never global, so operands are always taken by text.
const char* textOf(const QelDataVector::String& str) { return str.isNull() ? nullptr : str.getText(); }

// The schedule structure, or null after reporting that no update can be
// open without one.
QelSchStructure* scheduleStructure(BaseContext* pContext) {
  QelSchStructure* pStructure = QelSchStructure::psCurrent;
  if (pStructure == nullptr) pContext->setRetCode(rcInstructionError, rsnConfigurationUpdateModeIsNotSet, nullptr);
  return pStructure;
}

// The work item's response table of the id (none is created) must be of
// the schedule scope.
void checkScheduleTable(BaseContext* pContext, unsigned int uTableId) {
  QelDataVector::InpMsg* pInpMsg = pContext->getInpMsg();
  QelDataVector::OutMsg* pOutMsg = pInpMsg != nullptr ? pInpMsg->getOutMsg(1) : nullptr;
  QelDataVector::OutMsg::Table* pTable = pOutMsg != nullptr ? pOutMsg->locateTable(uTableId) : nullptr;
  if (pTable == nullptr) {
    pContext->setRetCode(rcInstructionError, rsnTableNotFound, std::to_string(uTableId).c_str());
    return;
  }
  if (pTable->getScopeId() != ScheduleInterpreter::kScheduleTableScope)
    pContext->setRetCode(rcInstructionError, rsnInvalidTableScope, std::to_string(pTable->getScopeId()).c_str());
}

}  // namespace

void ScheduleInterpreter::updateConfiguration(BaseContext* pContext, u32 nUpdateMode,
                                              const String& strConfigSourceId) {
  QelSchStructure* pStructure = scheduleStructure(pContext);
  if (pStructure == nullptr) return;
  if (pStructure->getUpdateConfigSource() != nullptr) {
    pContext->setRetCode(rcInstructionError, rsnConfigurationUpdateModeIsStillSet, nullptr);
    return;
  }
  pStructure->prepareConfigUpdate(textOf(strConfigSourceId), static_cast<QelConfig::UpdateMode>(nUpdateMode));
}

void ScheduleInterpreter::completeConfiguration(BaseContext* pContext) {
  QelSchStructure* pStructure = scheduleStructure(pContext);
  if (pStructure == nullptr) return;
  if (pStructure->getUpdateConfigSource() == nullptr) {
    pContext->setRetCode(rcInstructionError, rsnConfigurationUpdateModeIsNotSet, nullptr);
    return;
  }
  pStructure->completeConfigUpdate();
}

void ScheduleInterpreter::deleteConfiguration(BaseContext* pContext, const String& strConfigSourceId) {
  QelSchStructure* pStructure = scheduleStructure(pContext);
  if (pStructure == nullptr) return;
  const char* szId = textOf(strConfigSourceId);
  QelConfig::Source* pSource = szId != nullptr ? pStructure->locateConfigSource(szId) : nullptr;
  if (pSource == nullptr) {
    pContext->setRetCode(rcWarning, rsnConfigurationSourceNotFound, szId);
    return;
  }
  if (pStructure->getUpdateConfigSource() == pSource) pStructure->completeConfigUpdate();
  pSource->getConfigSourceFactory()->deleteConfigSource(pSource);
}

void ScheduleInterpreter::setSchedule(BaseContext* pContext, u32, const String&, const ArrayOfIntervals*) {
  QelSchStructure* pStructure = scheduleStructure(pContext);
  if (pStructure != nullptr && pStructure->getUpdateConfigSource() == nullptr)
    pContext->setRetCode(rcInstructionError, rsnConfigurationUpdateModeIsNotSet, nullptr);
}

void ScheduleInterpreter::destroySchedule(BaseContext*, const String&) {}

void ScheduleInterpreter::querySchedule(BaseContext* pContext, u32 uTableId, const String&) {
  checkScheduleTable(pContext, uTableId);
}

void ScheduleInterpreter::destroyOverride(BaseContext*, u32, const String&, const ArrayOfDates*) {}

void ScheduleInterpreter::queryOverride(BaseContext* pContext, u32 uTableId, u32, const String&, u32, u32) {
  checkScheduleTable(pContext, uTableId);
}
