// The reason table and the return-code bookkeeping of the interpreter
// context.
#include "qelpcode_context.h"

#include <time.h>

#include "vorla_host.h"

namespace QelPCode {

// The numbers run from 0x1004 in steps of 4 with gaps after indexes 49 and
// 60; they are listed, not computed, because responses depend on each one.
const Interpreter::Context::RetCodeReason Interpreter::Context::cv_retCodeReason[QelDataVector::rsn_TOTAL_] = {
    {0x1004, "No resources selected"},  // 0 rsnNoResourcesSelected
    {0x1008, "No matches"},  // 1 rsnNoMatches
    {0x100c, ""},  // 2 rsnBrokenRelationships
    {0x1010, "No agents selected"},  // 3 rsnNoAgentsSelected
    {0x1014, "Role not found"},  // 4 rsnRoleNotFound
    {0x1018, "Agent not found"},  // 5 rsnAgentNotFound
    {0x101c, "Not an agent"},  // 6 rsnNotAnAgent
    {0x1020, "Multiple agents found"},  // 7 rsnMultipleAgentsFound
    {0x1024, "Table override"},  // 8 rsnTableOverride
    {0x1028, "Table not found"},  // 9 rsnTableNotFound
    {0x102c, "Unknown table scope"},  // 10 rsnUnknownTableScope
    {0x1030, "Procedure not found"},  // 11 rsnProcedureNotFound
    {0x1034, "Internal agent selected"},  // 12 rsnInternalAgentSelected
    {0x1038, "Request source not found"},  // 13 rsnRequestSourceNotFound
    {0x103c, "Request not found"},  // 14 rsnRequestNotFound
    {0x1040, "Order is not supported"},  // 15 rsnOrderIsNotSupported
    {0x1044, "Relationship could not be added"},  // 16 rsnRelationshipCouldNotBeAdded
    {0x1048, "Relationship not found"},  // 17 rsnRelationshipNotFound
    {0x104c, "Trigger not found"},  // 18 rsnTriggerNotFound
    {0x1050, "Trigger link not found"},  // 19 rsnTriggerLinkNotFound
    {0x1054, "Agent link not found"},  // 20 rsnAgentLinkNotFound
    {0x1058, "Non-group agent selected"},  // 21 rsnNonGroupAgentSelected
    {0x105c, "Group member not found"},  // 22 rsnGroupMemberNotFound
    {0x1060, "Not a group member"},  // 23 rsnNotAGroupMember
    {0x1064, "Group policy could not be set"},  // 24 rsnGroupPolicyCouldNotBeSet
    {0x1068, "Group member policy could not be set"},  // 25 rsnGroupMemberPolicyCouldNotBeSet
    {0x106c, "Configuration update mode is not set"},  // 26 rsnConfigurationUpdateModeIsNotSet
    {0x1070, "Procedure could not be added"},  // 27 rsnProcedureCouldNotBeAdded
    {0x1074, "Order not found"},  // 28 rsnOrderNotFound
    {0x1078, "Propagation not found"},  // 29 rsnPropagationNotFound
    {0x107c, "Trigger not found"},  // 30 rsnRequiredTriggerNotFound
    {0x1080, "Resource could not be created"},  // 31 rsnResourceCouldNotBeCreated
    {0x1084, "Group could not be created"},  // 32 rsnGroupCouldNotBeCreated
    {0x1088, "Agent could not be created"},  // 33 rsnAgentCouldNotBeCreated
    {0x108c, "Correlation not found"},  // 34 rsnCorrelationNotFound
    {0x1090, "Unknown group type"},  // 35 rsnUnknownGroupType
    {0x1094, "Supporting resource not found"},  // 36 rsnSupportingResourceNotFound
    {0x1098, "Configuration update mode is still set"},  // 37 rsnConfigurationUpdateModeIsStillSet
    {0x109c, "Configuration source not found"},  // 38 rsnConfigurationSourceNotFound
    {0x10a0, "Condition could not be added"},  // 39 rsnConditionCouldNotBeAdded
    {0x10a4, "Condition not found"},  // 40 rsnConditionNotFound
    {0x10a8, "Unsupported instruction"},  // 41 rsnUnsupportedInstruction
    {0x10ac, "Unknown instruction"},  // 42 rsnUnknownInstruction
    {0x10b0, "No histories found"},  // 43 rsnNoHistoriesFound
    {0x10b4, "Invalid table scope"},  // 44 rsnInvalidTableScope
    {0x10b8, "Variable history not found"},  // 45 rsnVariableHistoryNotFound
    {0x10bc, "Trelm error occured"},  // 46 rsnTrelmerror
    {0x10c0, "Resource not in list"},  // 47 rsnResourceNotInList
    {0x10c4, "Schedule could not be created"},  // 48 rsnScheduleCouldNotBeCreated
    {0x10c8, "Group member could not be added"},  // 49 rsnGroupMemberCouldNotBeAdded
    {0x10d0, "Invalid config PDS or PDS member PDS(MAP)"},  // 50 rsnInvalidConfigLocation
    {0x10d4, "Config map could not be opened"},  // 51 rsnConfigMapCouldNotBeOpened
    {0x10d8, "Config map read error"},  // 52 rsnConfigMapReadError
    {0x10dc, "Config map is not valid"},  // 53 rsnConfigMapIsNotValid
    {0x10e0, "Config id not found"},  // 54 rsnConfigIdNotFound
    {0x10e4, "Config set could not be opened"},  // 55 rsnConfigSetCouldNotBeOpened
    {0x10e8, "Missing config part id"},  // 56 rsnConfigSetMissingPartId
    {0x10ec, "Missing config part type"},  // 57 rsnConfigSetMissingPartType
    {0x10f0, "Invalid config part type"},  // 58 rsnConfigSetInvalidPartType
    {0x10f4, "Missing config part signature"},  // 59 rsnConfigSetMissingPartSignature
    {0x10f8, "Config set read error"},  // 60 rsnConfigSetReadError
    {0x1104, "Config part skipped due to: part is duplicated"},  // 61 rsnConfigPartDuplicateSkip
    {0x1108, "Config part skipped due to: not updated"},  // 62 rsnConfigPartNoUpdateSkip
    {0x110c, "No config parts found"},  // 63 rsnConfigSetNoPartsFound
    {0x1110, "Config part could not be opened"},  // 64 rsnConfigPartCouldNotBeOpened
    {0x1114, "Config part is not valid"},  // 65 rsnConfigPartIsNotValid
    {0x1118, "Config part read error"},  // 66 rsnConfigPartReadError
    {0x111c, "No config parts found for update"},  // 67 rsnNoConfigPartsFoundForUpdate
    {0x1120, "Processing config part"},  // 68 rsnProcessingConfigPart
    {0x1124, "Deleting config part"},  // 69 rsnDeletingConfigPart
    {0x1128, "Message not found"},  // 70 rsnMessageNotFound
    {0x112c, "No message classes defined"},  // 71 rsnNoMessageClassesDefined
    {0x1130, "Message is not valid"},  // 72 rsnMessageIsNotValid
    {0x1134, "Message could not be load"},  // 73 rsnMessageCouldNotBeLoad
    {0x1138, "No config level defined"},  // 74 rsnConfigSetNoConfigLevelDefined
    {0x113c, "Qualifier is not supported"},  // 75 rsnQualifierIsNotSupported
    {0x1140, "Column is not supported"},  // 76 rsnColumnIsNotSupported
    {0x1144, "Unreferenced branch label"},  // 77 rsnUnreferencedBranchLabel
    {0x1148, "Branch label not found"},  // 78 rsnBranchLabelNotFound
    {0x114c, "Array is empty"},  // 79 rsnArrayIsEmpty
    {0x1150, "Timer not found"},  // 80 rsnTimerNotFound
    {0x1154, "Timer is not running"},  // 81 rsnTimerIsNotRunning
    {0x1158, "Timer override"},  // 82 rsnTimerOverride
    {0x115c, "Timer resource not found"},  // 83 rsnTimerResourceNotFound
    {0x1160, "Ignoring block column(s) due to qualified fixed column(s)"},  // 84 rsnQualifiedTableWithBlockColumns
    {0x1164, "Incompatible persistent state info"},  // 85 rsnIncompatiblePersistentStateImage
    {0x1168, "Persistent state image part could not be opened"},  // 86 rsnPersistentStateImagePartCouldNotBeOpened
    {0x116c, "Persistent state image part is not valid"},  // 87 rsnPersistentStateImagePartIsNotValid
    {0x1170, "Persistent state image part read error"},  // 88 rsnPersistentStateImagePartReadError
    {0x1174, "Persistent state image part write error"},  // 89 rsnPersistentStateImagePartWriteError
    {0x1178, "Persistent state queue corrupted"},  // 90 rsnPersistentStateQueueCorrupted
    {0x117c, "Override file not available"},  // 91 rsnOverrideFileNotAvailable
    {0x1180, "Relationship class not found"},  // 92 rsnRelationshipClassNotFound
    {0x1184, "Daylight Saving Time has been deactivated"},  // 93 rsnDSTDeactivationOccured
    {0x1188, "Relationship loop detected"},  // 94 rsnRelationshipLoopDetected
    {0x118c, "DiagInfo recording failure"},  // 95 rsnDiagInfoRecordingFailure
    {0x1190, "Already in DiagInfo recording mode"},  // 96 rsnAlreadyInDiagInfoRecordingMode
    {0x1194, "Not in DiagInfo recording mode"},  // 97 rsnNotInDiagInfoRecordingMode
    {0x1198, "Time-ref not found"},  // 98 rsnTimeRefNotFound
    {0x119c, "Agent Comms-Address not set"},  // 99 rsnAgentCommsAddressNotSet
    {0x11a0, "Request not locked"},  // 100 rsnRequestNotLocked
    {0x11a4, "Dependency not found"},  // 101 rsnDependencyNotFound
    {0x11a8, "Invalid state-model"},  // 102 rsnInvalidStateModel

    {0, nullptr},  // end row (103 rsnEventNotFound)
};

// Accepts a half-open range of values that starts at uUserBranchCondition1. With a count of 3, the
// start plus 0, 1 and 2 would pass and the start plus 3 would not.
int Interpreter::Context::isBranchConditionSupported(unsigned int uCondition) {
  return uCondition >= uUserBranchCondition1 && uCondition < uUserBranchCondition1 + uNumOfUserBranchConditions;
}

// Reports one result: finds the reason's row, traces it as a single line, merges code and number
// into the context, and counts it unless it is informational. nReason is a row index, not the
// number that gets stored; index 1, for instance, becomes 0x1008. The result is 1 on every path,
// so it does not tell the caller whether the context's code changed.
int Interpreter::Context::setRetCode(QelDataVector::RetCode uRetCode, QelDataVector::RetCodeReason nReason,
                                     const char* szText, QelImmStr::Handle* hProcedureId,
                                     const char* szProcedureId, unsigned int uStep, unsigned int uInstruction,
                                     const void* pIP) {
  // An index at or past rsn_TOTAL_ is pulled back to the table's last row, which holds number 0
  // and no text, so the reference stays inside the array. The number has to be read from the row
  // and not worked out from the index: index 49 gives 0x10c8, yet index 50 gives 0x10d0 and not
  // 0x10cc.
  const RetCodeReason& row = cv_retCodeReason[nReason < QelDataVector::rsn_TOTAL_ ? nReason
                                                                                  : QelDataVector::rsn_TOTAL_ - 1];
  // The last row's null description becomes an empty text before it is appended. Row 2 carries an
  // empty text of its own, so without szText its line ends right after the second colon.
  const char* description = row.szDescription != nullptr ? row.szDescription : "";
  // The parts are the code, the reason number and the description, with the optional text in
  // parentheses. For reason 14 and the text R1 the line ends in "Request not found (R1)".
  IString line("ZANDU-SETRETCODE ");
  line += static_cast<unsigned int>(uRetCode);
  line += ":";
  line += row.uReason;
  line += ":";
  line += description;
  if (szText != nullptr) {
    line += " (";
    line += szText;
    line += ")";
  }
  // Traced before the merge, so a report appears here with its own code even when the context goes
  // on to keep an earlier, higher one.
  vorla_daemon_zandu_trace(1, 2, line);
  // An unsigned number does not convert to the RetCodeReason enumeration, so this call resolves to
  // the two-number overload below and does not recurse. The merge needs the table's number because
  // it compares reasons by size.
  setRetCode(uRetCode, row.uReason);
  // Counts reports, not distinct problems: the same code and reason given twice adds 2, and a
  // report that loses the merge still adds 1.
  if (uRetCode != QelDataVector::rcInformation) ++iv_uNumOfReportedProblems;
  return 1;
}

// Keeps the highest pair seen so far, comparing the code first and the reason second, so the
// outcome does not depend on the order of the calls. From 4 with 0x1008, a call with 8 and 0x1004
// gives 8 with 0x1004; 8 with 0x1014 then raises only the reason; 4 with 0x11a8 after that changes
// nothing.
void Interpreter::Context::setRetCode(unsigned int uRetCode, unsigned int uReasonCode) {
  if (uRetCode > iv_uRetCode) {
    // A higher code brings its own reason along even when that number is smaller, since the stored
    // reason has to belong to the stored code.
    iv_uRetCode = uRetCode;
    iv_uRetCodeReason = uReasonCode;
  } else if (uRetCode == iv_uRetCode && uReasonCode > iv_uRetCodeReason) {
    iv_uRetCodeReason = uReasonCode;
  }
}

// Stamps the context with its start as a UTC date and time of day. Both come from one clock
// reading, so they cannot fall on different sides of midnight.
void Interpreter::Context::recordStartTime() {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  struct tm gmt;
  // gmtime_r fills the caller's own struct instead of a shared static one, so concurrent calls do
  // not overwrite each other's result.
  gmtime_r(&now.tv_sec, &gmt);
  // struct tm counts years from 1900 and months from 0, so tm_year 124 and tm_mon 0 become 2024
  // and 1; the day of the month already starts at 1.
  iv_uStartDate = QelDataVector::makeDate(static_cast<unsigned int>(gmt.tm_year + 1900),
                                          static_cast<unsigned int>(gmt.tm_mon + 1),
                                          static_cast<unsigned int>(gmt.tm_mday));
  // The third argument is in thousandths of a second: 13:05:42 is passed as 13, 5 and 42000. The
  // fraction in tv_nsec is not used, so the stored time is a whole second.
  iv_uStartTime = QelDataVector::makeTime(static_cast<unsigned int>(gmt.tm_hour),
                                          static_cast<unsigned int>(gmt.tm_min),
                                          static_cast<unsigned int>(gmt.tm_sec) * 1000u);
}

}  // namespace QelPCode
