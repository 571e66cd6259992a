// The administration interpreter and the configuration manager's work item
// that runs configuration parts.
//
// Layering: a structure part runs on a temporary updater interpreter and
// context, which the p-code layer defines (pcode/qelpcode_updater.h); only
// this source reaches up for them.
#include "pcode/qelpcode_procedure.h"
#include "pcode/qelpcode_updater.h"
#include "resource/QelLogic.h"
#include "structure/QelAdmStructure.h"
#include "structure/QelSchStructure.h"
#include "structure/QelStructure.h"

typedef QelAdmStructure::AdminInterpreter AdminInterpreter;
typedef AdminInterpreter::BaseContext BaseContext;

namespace {

// Keeps a null string apart from an empty one: null becomes a null pointer, while an empty string
// still yields its text.
const char* textOf(const QelDataVector::String& str) { return str.isNull() ? nullptr : str.getText(); }

// Returns null when there is no administration structure, so callers need a single check for both
// a missing structure and a missing manager.
QelConfig::Manager* configManager() {
  return QelAdmStructure::current != nullptr ? QelAdmStructure::current->getConfigManager() : nullptr;
}

// The interpreter's part of a context's operations: it holds no state, so a
// plain context serves as well as an administration one.
void switchProcessing(BaseContext*, int, int) {}

// Shared by the plain snapshot (fStartRecording 0) and the start of a recording (1). Without an
// administration structure nothing is written and no return code is set.
void writeSnapshot(BaseContext* pContext, const char* szDestination, int fStartRecording) {
  if (QelAdmStructure* pAdmin = QelAdmStructure::current)
    pAdmin->recordDiagInfoSnapshot(pContext, szDestination, fStartRecording);
}

}  // namespace

// ---------------------------------------------------------------------------
// The administration interpreter.

void AdminInterpreter::readConfiguration(BaseContext* pContext, const String& strConfigLocation,
                                         const String& strConfigId, u32 uAction, u32 uActionArgs) {
  QelConfig::Manager* pManager = configManager();
  if (pManager == nullptr) return;
  QelAdmStructure::WorkItem workItem(pContext);
  // An initial read and a refresh take the same path. The manager expects the id before the
  // location, the reverse of this method's parameters.
  switch (uAction) {
    case QelConfig::Manager::Initial:
    case QelConfig::Manager::Refresh:
      pManager->readConfig(&workItem, textOf(strConfigId), textOf(strConfigLocation));
      break;
    case QelConfig::Manager::Recover:
      // Only the low byte of the arguments counts. 'F' is 0x46, so 0x46 and 0x146 both pass true,
      // while 0 passes false.
      pManager->recoverConfig(&workItem, (uActionArgs & 0xFFu) == 'F');
      break;
    default:
      break;
  }
}

void AdminInterpreter::applyConfiguration(BaseContext* pContext, u32 uAction) {
  QelConfig::Manager* pManager = configManager();
  if (pManager == nullptr) return;
  QelAdmStructure::WorkItem workItem(pContext);
  // Every action other than UpdateConfig cancels the pending update, including values that are not
  // known here.
  if (uAction == QelConfig::Manager::UpdateConfig)
    pManager->updateConfig(&workItem);
  else
    pManager->cancelConfigUpdate(&workItem);
}

void AdminInterpreter::reset(BaseContext*) {}

void AdminInterpreter::startProcessing(BaseContext* pContext) { switchProcessing(pContext, 1, 1); }

void AdminInterpreter::stopProcessing(BaseContext* pContext) { switchProcessing(pContext, 0, 1); }

void AdminInterpreter::recordDiagInfoSnapshot(BaseContext* pContext, const String& strDestination) {
  writeSnapshot(pContext, textOf(strDestination), 0);
}

void AdminInterpreter::startDiagInfoRecording(BaseContext* pContext, const String& strDestination) {
  QelAdmStructure* pAdmin = QelAdmStructure::current;
  if (pAdmin == nullptr) return;
  // A second start is refused here because enableDiagInfoRecording would otherwise end the running
  // recording and replace it.
  if (pAdmin->isRecordingDiagInfo()) {
    pContext->setRetCode(QelDataVector::rcInstructionError, QelDataVector::rsnAlreadyInDiagInfoRecordingMode,
                         nullptr);
    return;
  }
  writeSnapshot(pContext, textOf(strDestination), 1);
}

void AdminInterpreter::stopDiagInfoRecording(BaseContext* pContext) {
  QelAdmStructure* pAdmin = QelAdmStructure::current;
  // A missing structure counts as not recording and gives the warning, whereas the start request
  // returns silently in that case.
  if (pAdmin == nullptr || !pAdmin->isRecordingDiagInfo()) {
    pContext->setRetCode(QelDataVector::rcWarning, QelDataVector::rsnNotInDiagInfoRecordingMode, nullptr);
    return;
  }
  // This writes the end record before the file is closed.
  pAdmin->disableDiagInfoRecording();
}

void AdminInterpreter::enableQueueProcessing(BaseContext*, u32) {}

void AdminInterpreter::disableQueueProcessing(BaseContext*, u32) {}

void AdminInterpreter::Context::enableProcessing(int fEnable, int fSecond) {
  switchProcessing(this, fEnable, fSecond);
}

void AdminInterpreter::Context::recordDiagInfoSnapshot(const char* szDestination, int fStartRecording) {
  writeSnapshot(this, szDestination, fStartRecording);
}

// ---------------------------------------------------------------------------
// The configuration work item.

// The interpreters of the temporary contexts; they hold no state.
struct QelAdmStructure::WorkItem::Interpreters {
  struct Updater : QelStructure::UpdaterInterpreter {};
  // The temporary contexts keep pointers to these interpreters, so the work item owns them and has
  // to outlive every context made from them.
  Updater updater;
  QelSchStructure::ScheduleInterpreter scheduler;
};

typedef QelStructure::UpdaterInterpreter::Context UpdaterContext;
typedef QelSchStructure::ScheduleInterpreter::Context ScheduleContext;

QelAdmStructure::WorkItem::WorkItem(QelPCode::Interpreter::Context* pContext)
    : ContextWorkItem(pContext), iv_pInterpreters(std::make_unique<Interpreters>()) {}

// Defined here because the unique_ptr can delete Interpreters only where that type is complete.
QelAdmStructure::WorkItem::~WorkItem() = default;

// The caller owns the returned context, but it points at an interpreter of this work item and must
// be dropped before the work item is.
std::unique_ptr<QelPCode::Interpreter::Context> QelAdmStructure::WorkItem::newPreprocessingContext(int nPartType) {
  // The context of the interpreter that will run the part decides which
  // branch conditions its procedures may test.
  std::unique_ptr<QelPCode::Interpreter::Context> pContext;
  // Every part type other than Schedule gets an updater context.
  if (nPartType == QelConfig::Part::Schedule)
    pContext = std::make_unique<ScheduleContext>(&iv_pInterpreters->scheduler);
  else
    pContext = std::make_unique<UpdaterContext>(&iv_pInterpreters->updater);
  pContext->setRunningLocalProcedure();
  return pContext;
}

unsigned int QelAdmStructure::WorkItem::processPart(int nPartType, QelConfig::PartMessage* pMessage) {
  // The cast is unchecked, so pMessage must really be a PartInpMsg. If it carries no input
  // message, nothing runs, the result is 0 and the message is still adopted.
  QelDataVector::InpMsg* pInpMsg = static_cast<QelConfig::PartInpMsg*>(pMessage)->getInpMsg();
  unsigned int uRetCode = 0;
  if (pInpMsg != nullptr) {
    // What the part reports goes into the work item's response.
    pInpMsg->setMasterInpMsg(getInpMsg());
    // Stays null when the part has no "MAIN"; each of the two methods below then does its own
    // default processing.
    QelPCode::Procedure* pMain = static_cast<QelPCode::Procedure*>(pInpMsg->locateProcedure("MAIN"));
    try {
      uRetCode = nPartType == QelConfig::Part::Schedule ? processSchedulerPart(pInpMsg, pMain)
                                                        : processStructurePart(pInpMsg, pMain);
    } catch (...) {
      // The message must be adopted on this path too, since the rethrow skips the call at the end
      // of the method.
      adoptPartMessage(pMessage);
      throw;
    }
  }
  // The work item's input message keeps the part's message to its end.
  adoptPartMessage(pMessage);
  return uRetCode;
}

unsigned int QelAdmStructure::WorkItem::processStructurePart(QelDataVector::InpMsg* pInpMsg,
                                                             QelPCode::Procedure* pProcedure) {
  // The context lives only for this call. Whatever has to survive it, the outgoing messages and
  // the return code, is handed on before the method returns.
  UpdaterContext context(&iv_pInterpreters->updater);
  context.setRunningLocalProcedure();
  context.recordStartTime();
  context.setInpMsg(pInpMsg);
  if (pProcedure != nullptr) {
    context.runMainProcedure(pProcedure);
  } else {
    // A part without "MAIN" is the takeover processing.
    context.setFootprint(QelLogic::History::TakeoverProcess::cv_szMessage);
    // Without a structure the takeover does nothing more. Local time references are adjusted
    // before the timeouts are processed.
    if (QelStructure* pStructure = QelStructure::current) {
      pStructure->adjustLocalTimeRefs();
      pStructure->processTimeouts();
    }
  }
  // Runs after "MAIN" as well as after the takeover, so the effects of either are evaluated before
  // the messages go out.
  if (QelStructure* pStructure = QelStructure::current) pStructure->evaluate(&context, 1);
  context.sendAgentProxyOutMsgs();
  // Comes after the sending, so that a return code set while sending is seen too.
  raiseFrom(context);
  return context.getRetCode();
}

unsigned int QelAdmStructure::WorkItem::processSchedulerPart(QelDataVector::InpMsg* pInpMsg,
                                                             QelPCode::Procedure* pProcedure) {
  ScheduleContext context(&iv_pInterpreters->scheduler);
  context.setRunningLocalProcedure();
  context.recordStartTime();
  context.setInpMsg(pInpMsg);
  // Unlike a structure part, a schedule part with a "MAIN" is not followed by an evaluation; the
  // schedule is evaluated here only when there is no procedure.
  if (pProcedure != nullptr)
    context.runProcedure(pProcedure);
  else if (QelSchStructure* pSchedule = QelSchStructure::psCurrent)
    pSchedule->evaluate();
  raiseFrom(context);
  return context.getRetCode();
}

void QelAdmStructure::WorkItem::evaluateStructure() {
  QelStructure* pStructure = QelStructure::current;
  if (pStructure == nullptr) return;
  UpdaterContext context(&iv_pInterpreters->updater);
  context.setRunningLocalProcedure();
  // No part is involved here, so the context works on the work item's own input message.
  context.setInpMsg(getInpMsg());
  pStructure->evaluate(&context, 1);
  // What the harvest produced is not lost with the temporary context.
  context.sendAgentProxyOutMsgs();
  raiseFrom(context);
}

void QelAdmStructure::WorkItem::recordDiagInfo(DiagRecordType type, const QelConfig::PartData* pData) {
  QelAdmStructure* pAdmin = QelAdmStructure::current;
  if (pAdmin == nullptr || !pAdmin->isRecordingDiagInfo() || pData == nullptr) return;
  // The work item and the administration structure each have constants with these names, so the
  // type is translated explicitly. Anything that is not a schedule part is recorded as a structure
  // part.
  const uint32_t uType = type == RECORD_CONFIG_PART_SCHED ? QelAdmStructure::RECORD_CONFIG_PART_SCHED
                                                          : QelAdmStructure::RECORD_CONFIG_PART_STRUC;
  // The work item's context is passed as the report, so a failed write shows up in its return
  // code.
  pAdmin->recordDiagInfo(uType, 0, pData->getData(), pData->getLength(), getContext());
}

void QelAdmStructure::WorkItem::raiseFrom(const QelPCode::Interpreter::Context& context) {
  // The work item does not take over the part's code itself. A part that ends with a higher code
  // than the work item has so far leaves a warning here, while the exact code goes back to the
  // caller of processPart.
  if (context.getRetCode() > getRetCode()) getContext()->setRetCode(QelDataVector::rcWarning, 0u);
}
