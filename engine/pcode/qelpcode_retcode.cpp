// Return codes and reasons: the reason table, the reporting forms of the
// context and the warning suppressions.
#include "base/IString.h"
#include "dvect/qeldvect_inpmsg.h"
#include "dvect/qeldvect_outmsg.h"
#include "pcode/qelpcode_context.h"
#include "pcode/qelpcode_executive.h"
#include "pcode/qelpcode_procedure.h"
#include "vorla_host.h"

namespace QelPCode {

// The numbers run from 0x1004 in steps of 4 but skip 0x10cc after index 49
// and 0x10fc and 0x1100 after index 60; the event reason takes the next
// number after the last of the table.
const Interpreter::Context::RetCodeReason Interpreter::Context::cv_retCodeReason[QelDataVector::rsn_TOTAL_ + 1] = {
    {0x1004u, "No resources selected"},  // 0 rsnNoResourcesSelected
    {0x1008u, "No matches"},  // 1 rsnNoMatches
    {0x100cu, ""},  // 2 rsnBrokenRelationships
    {0x1010u, "No agents selected"},  // 3 rsnNoAgentsSelected
    {0x1014u, "Role not found"},  // 4 rsnRoleNotFound
    {0x1018u, "Agent not found"},  // 5 rsnAgentNotFound
    {0x101cu, "Not an agent"},  // 6 rsnNotAnAgent
    {0x1020u, "Multiple agents found"},  // 7 rsnMultipleAgentsFound
    {0x1024u, "Table override"},  // 8 rsnTableOverride
    {0x1028u, "Table not found"},  // 9 rsnTableNotFound
    {0x102cu, "Unknown table scope"},  // 10 rsnUnknownTableScope
    {0x1030u, "Procedure not found"},  // 11 rsnProcedureNotFound
    {0x1034u, "Internal agent selected"},  // 12 rsnInternalAgentSelected
    {0x1038u, "Request source not found"},  // 13 rsnRequestSourceNotFound
    {0x103cu, "Request not found"},  // 14 rsnRequestNotFound
    {0x1040u, "Order is not supported"},  // 15 rsnOrderIsNotSupported
    {0x1044u, "Relationship could not be added"},  // 16 rsnRelationshipCouldNotBeAdded
    {0x1048u, "Relationship not found"},  // 17 rsnRelationshipNotFound
    {0x104cu, "Trigger not found"},  // 18 rsnTriggerNotFound
    {0x1050u, "Trigger link not found"},  // 19 rsnTriggerLinkNotFound
    {0x1054u, "Agent link not found"},  // 20 rsnAgentLinkNotFound
    {0x1058u, "Non-group agent selected"},  // 21 rsnNonGroupAgentSelected
    {0x105cu, "Group member not found"},  // 22 rsnGroupMemberNotFound
    {0x1060u, "Not a group member"},  // 23 rsnNotAGroupMember
    {0x1064u, "Group policy could not be set"},  // 24 rsnGroupPolicyCouldNotBeSet
    {0x1068u, "Group member policy could not be set"},  // 25 rsnGroupMemberPolicyCouldNotBeSet
    {0x106cu, "Configuration update mode is not set"},  // 26 rsnConfigurationUpdateModeIsNotSet
    {0x1070u, "Procedure could not be added"},  // 27 rsnProcedureCouldNotBeAdded
    {0x1074u, "Order not found"},  // 28 rsnOrderNotFound
    {0x1078u, "Propagation not found"},  // 29 rsnPropagationNotFound
    {0x107cu, "Trigger not found"},  // 30 rsnRequiredTriggerNotFound
    {0x1080u, "Resource could not be created"},  // 31 rsnResourceCouldNotBeCreated
    {0x1084u, "Group could not be created"},  // 32 rsnGroupCouldNotBeCreated
    {0x1088u, "Agent could not be created"},  // 33 rsnAgentCouldNotBeCreated
    {0x108cu, "Correlation not found"},  // 34 rsnCorrelationNotFound
    {0x1090u, "Unknown group type"},  // 35 rsnUnknownGroupType
    {0x1094u, "Supporting resource not found"},  // 36 rsnSupportingResourceNotFound
    {0x1098u, "Configuration update mode is still set"},  // 37 rsnConfigurationUpdateModeIsStillSet
    {0x109cu, "Configuration source not found"},  // 38 rsnConfigurationSourceNotFound
    {0x10a0u, "Condition could not be added"},  // 39 rsnConditionCouldNotBeAdded
    {0x10a4u, "Condition not found"},  // 40 rsnConditionNotFound
    {0x10a8u, "Unsupported instruction"},  // 41 rsnUnsupportedInstruction
    {0x10acu, "Unknown instruction"},  // 42 rsnUnknownInstruction
    {0x10b0u, "No histories found"},  // 43 rsnNoHistoriesFound
    {0x10b4u, "Invalid table scope"},  // 44 rsnInvalidTableScope
    {0x10b8u, "Variable history not found"},  // 45 rsnVariableHistoryNotFound
    {0x10bcu, "Trelm error occured"},  // 46 rsnTrelmerror
    {0x10c0u, "Resource not in list"},  // 47 rsnResourceNotInList
    {0x10c4u, "Schedule could not be created"},  // 48 rsnScheduleCouldNotBeCreated
    {0x10c8u, "Group member could not be added"},  // 49 rsnGroupMemberCouldNotBeAdded
    {0x10d0u, "Invalid config PDS or PDS member PDS(MAP)"},  // 50 rsnInvalidConfigLocation
    {0x10d4u, "Config map could not be opened"},  // 51 rsnConfigMapCouldNotBeOpened
    {0x10d8u, "Config map read error"},  // 52 rsnConfigMapReadError
    {0x10dcu, "Config map is not valid"},  // 53 rsnConfigMapIsNotValid
    {0x10e0u, "Config id not found"},  // 54 rsnConfigIdNotFound
    {0x10e4u, "Config set could not be opened"},  // 55 rsnConfigSetCouldNotBeOpened
    {0x10e8u, "Missing config part id"},  // 56 rsnConfigSetMissingPartId
    {0x10ecu, "Missing config part type"},  // 57 rsnConfigSetMissingPartType
    {0x10f0u, "Invalid config part type"},  // 58 rsnConfigSetInvalidPartType
    {0x10f4u, "Missing config part signature"},  // 59 rsnConfigSetMissingPartSignature
    {0x10f8u, "Config set read error"},  // 60 rsnConfigSetReadError
    {0x1104u, "Config part skipped due to: part is duplicated"},  // 61 rsnConfigPartDuplicateSkip
    {0x1108u, "Config part skipped due to: not updated"},  // 62 rsnConfigPartNoUpdateSkip
    {0x110cu, "No config parts found"},  // 63 rsnConfigSetNoPartsFound
    {0x1110u, "Config part could not be opened"},  // 64 rsnConfigPartCouldNotBeOpened
    {0x1114u, "Config part is not valid"},  // 65 rsnConfigPartIsNotValid
    {0x1118u, "Config part read error"},  // 66 rsnConfigPartReadError
    {0x111cu, "No config parts found for update"},  // 67 rsnNoConfigPartsFoundForUpdate
    {0x1120u, "Processing config part"},  // 68 rsnProcessingConfigPart
    {0x1124u, "Deleting config part"},  // 69 rsnDeletingConfigPart
    {0x1128u, "Message not found"},  // 70 rsnMessageNotFound
    {0x112cu, "No message classes defined"},  // 71 rsnNoMessageClassesDefined
    {0x1130u, "Message is not valid"},  // 72 rsnMessageIsNotValid
    {0x1134u, "Message could not be load"},  // 73 rsnMessageCouldNotBeLoad
    {0x1138u, "No config level defined"},  // 74 rsnConfigSetNoConfigLevelDefined
    {0x113cu, "Qualifier is not supported"},  // 75 rsnQualifierIsNotSupported
    {0x1140u, "Column is not supported"},  // 76 rsnColumnIsNotSupported
    {0x1144u, "Unreferenced branch label"},  // 77 rsnUnreferencedBranchLabel
    {0x1148u, "Branch label not found"},  // 78 rsnBranchLabelNotFound
    {0x114cu, "Array is empty"},  // 79 rsnArrayIsEmpty
    {0x1150u, "Timer not found"},  // 80 rsnTimerNotFound
    {0x1154u, "Timer is not running"},  // 81 rsnTimerIsNotRunning
    {0x1158u, "Timer override"},  // 82 rsnTimerOverride
    {0x115cu, "Timer resource not found"},  // 83 rsnTimerResourceNotFound
    {0x1160u, "Ignoring block column(s) due to qualified fixed column(s)"},  // 84 rsnQualifiedTableWithBlockColumns
    {0x1164u, "Incompatible persistent state info"},  // 85 rsnIncompatiblePersistentStateImage
    {0x1168u, "Persistent state image part could not be opened"},  // 86 rsnPersistentStateImagePartCouldNotBeOpened
    {0x116cu, "Persistent state image part is not valid"},  // 87 rsnPersistentStateImagePartIsNotValid
    {0x1170u, "Persistent state image part read error"},  // 88 rsnPersistentStateImagePartReadError
    {0x1174u, "Persistent state image part write error"},  // 89 rsnPersistentStateImagePartWriteError
    {0x1178u, "Persistent state queue corrupted"},  // 90 rsnPersistentStateQueueCorrupted
    {0x117cu, "Override file not available"},  // 91 rsnOverrideFileNotAvailable
    {0x1180u, "Relationship class not found"},  // 92 rsnRelationshipClassNotFound
    {0x1184u, "Daylight Saving Time has been deactivated"},  // 93 rsnDSTDeactivationOccured
    {0x1188u, "Relationship loop detected"},  // 94 rsnRelationshipLoopDetected
    {0x118cu, "DiagInfo recording failure"},  // 95 rsnDiagInfoRecordingFailure
    {0x1190u, "Already in DiagInfo recording mode"},  // 96 rsnAlreadyInDiagInfoRecordingMode
    {0x1194u, "Not in DiagInfo recording mode"},  // 97 rsnNotInDiagInfoRecordingMode
    {0x1198u, "Time-ref not found"},  // 98 rsnTimeRefNotFound
    {0x119cu, "Agent Comms-Address not set"},  // 99 rsnAgentCommsAddressNotSet
    {0x11a0u, "Request not locked"},  // 100 rsnRequestNotLocked
    {0x11a4u, "Dependency not found"},  // 101 rsnDependencyNotFound
    {0x11a8u, "Invalid state-model"},  // 102 rsnInvalidStateModel
    {0x11acu, "Event not found"},  // 103 rsnEventNotFound
    {0u, nullptr},  // end row
};

namespace {

// Columns of the return-code table.
constexpr unsigned int uColRetCode = 0xB010u;
constexpr unsigned int uColReason = 0xB020u;
constexpr unsigned int uColProcName = 0xB031u;
constexpr unsigned int uColInstIndex = 0xB040u;
constexpr unsigned int uColInstOpCode = 0xB050u;
constexpr unsigned int uColInstName = 0xB061u;
constexpr unsigned int uColErrText = 0xB071u;
constexpr unsigned int uColErrStep = 0xB080u;

}  // namespace

void Interpreter::Context::setRetCode(QelDataVector::RetCode uRetCode, QelDataVector::RetCodeReason nReason,
                                      const char* szText) {
  QelImmStr::Handle* hId = iv_pProcedure != nullptr ? iv_pProcedure->getId().getHandle() : nullptr;
  const int fRecorded = setRetCode(uRetCode, nReason, szText, hId, nullptr, iv_uExecutionStep, iv_uInstruction, iv_pIP);
  if (fRecorded && iv_pProcedure != nullptr && iv_pInpMsg != nullptr)
    if (QelDataVector::OutMsg* pOutMsg = iv_pInpMsg->getOutMsg(0)) pOutMsg->addProcedureForDump(iv_pProcedure);
}

void Interpreter::Context::setRetCode(const char* szProcedureId, unsigned int uInstruction,
                                      QelDataVector::RetCode uRetCode, QelDataVector::RetCodeReason nReason,
                                      const char* szText) {
  setRetCode(uRetCode, nReason, szText, nullptr, szProcedureId, 0, uInstruction, nullptr);
}

int Interpreter::Context::setRetCode(QelDataVector::RetCode uRetCode, QelDataVector::RetCodeReason nReason,
                                     const char* szText, QelImmStr::Handle* hProcedureId,
                                     const char* szProcedureId, unsigned int uStep, unsigned int uInstruction,
                                     const void* pIP) {
  const unsigned int uNumber = reasonNumber(nReason);
  if (uRetCode == QelDataVector::rcWarning && uStep != 0 && pIP != nullptr &&
      isWarningSuppressed(static_cast<const unsigned int*>(pIP)[1], uNumber))
    return 0;
  const char* description = nReason < QelDataVector::rsn_TOTAL_ && cv_retCodeReason[nReason].szDescription != nullptr
                                ? cv_retCodeReason[nReason].szDescription
                                : "";
  record(uRetCode, uNumber, description, szText, hProcedureId, szProcedureId, uStep, uInstruction, pIP);
  return 1;
}

void Interpreter::Context::reportRunFailure(const char* szText) {
  QelImmStr::Handle* hId = iv_pProcedure != nullptr ? iv_pProcedure->getId().getHandle() : nullptr;
  record(QelDataVector::rcWorkItemError, QelDataVector::uRejectedVectorReason, "", szText, hId, nullptr,
         iv_uExecutionStep, iv_uInstruction, nullptr);
}

void Interpreter::Context::record(unsigned int uRetCode, unsigned int uNumber, const char* description,
                                  const char* szText, QelImmStr::Handle* hProcedureId, const char* szProcedureId,
                                  unsigned int uStep, unsigned int uInstruction, const void* pIP) {
  const unsigned int uCode = pIP != nullptr ? static_cast<const unsigned int*>(pIP)[1] : 0u;
  IString strRowText(description);
  if (szText != nullptr) {
    strRowText += ", ";
    if (uRetCode > QelDataVector::rcInformation) strRowText += "PROBLEM WITH: ";
    strRowText += szText;
  }

  if (iv_pInpMsg != nullptr) {
    QelDataVector::OutMsg::Table* table = iv_pInpMsg->getOutMsg(0)->locateOrAddRetCodeTable();
    table->addRow();
    table->setData(uColRetCode, nullptr, uRetCode);
    table->setData(uColReason, nullptr, uNumber);
    const IString& strWorkItemId = iv_pInpMsg->getWorkItemId();
    const char* szProcedure =
        hProcedureId != nullptr ? static_cast<const char*>(QelImmStr::getText(hProcedureId)) : szProcedureId;
    IString strProcedure;
    if (pIP != nullptr && !strWorkItemId.empty()) {
      strProcedure = strWorkItemId;
      strProcedure += ".";
      strProcedure += szProcedure;
      table->setData(uColProcName, nullptr, static_cast<const char*>(strProcedure));
    } else {
      strProcedure = szProcedure;
      if (hProcedureId != nullptr)
        table->setData(uColProcName, nullptr, hProcedureId);
      else
        table->setData(uColProcName, nullptr, szProcedure);
    }
    table->setData(uColInstIndex, nullptr, uInstruction);
    if (pIP != nullptr) {
      const char* szMnemonic = Executive::mnemonicOf(uCode);
      table->setData(uColInstOpCode, nullptr, uCode);
      table->setData(uColInstName, nullptr, szMnemonic);
      IString line("ZANDU-PCODE ");
      line += strProcedure;
      line += ".";
      line += uInstruction;
      line += ":";
      line += szMnemonic;
      vorla_daemon_zandu_trace(1, 2, line);
    }
    table->setData(uColErrStep, nullptr, uStep);
    table->setData(uColErrText, nullptr, static_cast<const char*>(strRowText));
  }

  IString line("ZANDU-SETRETCODE ");
  line += uRetCode;
  line += ":";
  line += uNumber;
  line += ":";
  line += description;
  if (szText != nullptr) {
    line += " (";
    line += szText;
    line += ")";
  }
  vorla_daemon_zandu_trace(1, 2, line);

  setRetCode(uRetCode, uNumber);
  if (uRetCode != QelDataVector::rcInformation) ++iv_uNumOfReportedProblems;
}

void Interpreter::Context::setRetCode(unsigned int uRetCode, unsigned int uReasonCode) {
  if (uRetCode > iv_uRetCode) {
    iv_uRetCode = uRetCode;
    iv_uRetCodeReason = uReasonCode;
  } else if (uRetCode == iv_uRetCode && uReasonCode > iv_uRetCodeReason) {
    iv_uRetCodeReason = uReasonCode;
  }
}

unsigned int Interpreter::Context::resetRetCode() {
  const unsigned int uRetCode = iv_uRetCode;
  iv_uRetCode = 0;
  iv_uRetCodeReason = 0;
  return uRetCode;
}

// ---------------------------------------------------------------------------
// Warning suppressions.

void Interpreter::Context::SuppressedWarnings::addRetCodeReason(unsigned int uReasonCode) {
  decltype(iv_collOfRetCodeReasons)::Cursor cursor(iv_collOfRetCodeReasons);
  if (iv_collOfRetCodeReasons.locateElementWithKey(uReasonCode, cursor)) {
    cursor.element()->incUsage();
    return;
  }
  RetCodeReason* pReason = new RetCodeReason(uReasonCode);
  try {
    iv_collOfRetCodeReasons.addAt(pReason, cursor);
  } catch (...) {
    delete pReason;
    throw;
  }
}

int Interpreter::Context::SuppressedWarnings::removeRetCodeReason(unsigned int uReasonCode) {
  decltype(iv_collOfRetCodeReasons)::Cursor cursor(iv_collOfRetCodeReasons);
  if (!iv_collOfRetCodeReasons.locateElementWithKey(uReasonCode, cursor)) return 0;
  RetCodeReason* pReason = cursor.element();
  if (pReason->decUsage() == 0) {
    iv_collOfRetCodeReasons.removeAt(cursor);
    delete pReason;
  }
  return 1;
}

void Interpreter::Context::SuppressedWarnings::cleanupRetCodeReasons() {
  decltype(iv_collOfRetCodeReasons)::Cursor cursor(iv_collOfRetCodeReasons);
  while (cursor.setToLast()) {
    RetCodeReason* pReason = cursor.element();
    iv_collOfRetCodeReasons.removeAt(cursor);
    delete pReason;
  }
}

bool Interpreter::Context::isWarningSuppressed(unsigned int uInstructionCode, unsigned int uReasonCode) const {
  if (iv_collOfSuppressedWarnings.isEmpty()) return false;
  SuppressedWarningsColl::Cursor cursor(iv_collOfSuppressedWarnings);
  return iv_collOfSuppressedWarnings.locateElementWithKey(uInstructionCode, cursor) &&
         cursor.element()->hasRetCodeReason(uReasonCode);
}

void Interpreter::Context::enableWarning(unsigned int uInstructionCode, int fEnable, const ArrayOfUInts* pReasons) {
  const unsigned int n = pReasons != nullptr ? pReasons->count() : 0u;
  SuppressedWarningsColl::Cursor cursor(iv_collOfSuppressedWarnings);
  SuppressedWarnings* pEntry = nullptr;
  if (iv_collOfSuppressedWarnings.locateElementWithKey(uInstructionCode, cursor)) {
    pEntry = cursor.element();
  } else {
    if (fEnable || n == 0) return;
    pEntry = new SuppressedWarnings(uInstructionCode);
    try {
      iv_collOfSuppressedWarnings.addAt(pEntry, cursor);
    } catch (...) {
      delete pEntry;
      throw;
    }
  }
  if (n == 0) {
    if (!fEnable) return;
    iv_collOfSuppressedWarnings.removeAt(cursor);
    delete pEntry;
    return;
  }
  if (!fEnable) {
    for (unsigned int i = 0; i < n; ++i) pEntry->addRetCodeReason((*pReasons)[i]);
    return;
  }
  for (unsigned int i = 0; i < n; ++i) pEntry->removeRetCodeReason((*pReasons)[i]);
  if (pEntry->isEmpty()) {
    // The cursor may have moved with the element set's changes: find it again.
    SuppressedWarningsColl::Cursor again(iv_collOfSuppressedWarnings);
    if (iv_collOfSuppressedWarnings.locateElementWithKey(uInstructionCode, again))
      iv_collOfSuppressedWarnings.removeAt(again);
    delete pEntry;
  }
}

void Interpreter::Context::cleanupSuppressedWarnings() {
  SuppressedWarningsColl::Cursor cursor(iv_collOfSuppressedWarnings);
  while (cursor.setToFirst()) {
    SuppressedWarnings* pEntry = cursor.element();
    iv_collOfSuppressedWarnings.removeAt(cursor);
    delete pEntry;
  }
}

}  // namespace QelPCode
