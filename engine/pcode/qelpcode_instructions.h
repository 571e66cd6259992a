// The p-code instruction set: every instruction's code, mnemonic and the two
// flags that the executive's and the preprocessor's maps carry for it.
//
// QEL_PCODE_INSTRUCTIONS(X) expands X(Mnemonic, code, fHasInstructionParam,
// fCanTranslateAllWords) once per instruction, in ascending code order; the
// maps, the runners and the operand checks are all built from this one list,
// so both maps hold exactly the same 131 codes.
//
// fHasInstructionParam: a dump of the instruction shows its operands (clear
// for the instructions without operands, except DestroyResource, and for
// DstSwitched). fCanTranslateAllWords: every operand word is a number or a
// one-word text reference and may be byte-swapped at once (clear for the
// instructions without operands and for Footprint and AddGlobalProcedure,
// whose inline data their checks convert themselves).
#pragma once

// Holds the instruction set as one macro list and derives from it, at compile time, the enum of
// codes, their count and the arithmetic for the direct tables. A user defines a macro with four
// parameters, passes it as X, and gets one expansion per entry, ignoring the arguments it does not
// need. Codes must be unique and of the form 0x0GNN0001, since directIndex keeps just the GNN
// digits and isDirectCode turns other shapes away. Gaps in the numbering are allowed, as between
// 0x02070001 and 0x02110001, and simply leave slots empty.
#define QEL_PCODE_INSTRUCTIONS(X)                        \
  X(Footprint, 0x01010001u, 1, 0)                        \
  X(SetWarningSuppression, 0x01020001u, 1, 1)            \
  X(AddGlobalProcedure, 0x01030001u, 1, 0)               \
  X(RemoveGlobalProcedure, 0x01040001u, 1, 1)            \
  X(Evaluate, 0x01050001u, 0, 0)                         \
  X(Branch, 0x01060001u, 1, 1)                           \
  X(BranchLabel, 0x01070001u, 1, 1)                      \
  X(SetUserBranchCondition, 0x01080001u, 1, 1)           \
  X(ClearResourceSelection, 0x02010001u, 0, 0)           \
  X(AddByName, 0x02020001u, 1, 1)                        \
  X(RemoveByName, 0x02030001u, 1, 1)                     \
  X(AddByRelationship, 0x02040001u, 1, 1)                \
  X(RemoveByRelationship, 0x02050001u, 1, 1)             \
  X(AddByRole, 0x02060001u, 1, 1)                        \
  X(RemoveByRole, 0x02070001u, 1, 1)                     \
  X(ClearAgentSelection, 0x02110001u, 0, 0)              \
  X(SelectAgentByName, 0x02120001u, 1, 1)                \
  X(SelectAsAgent, 0x02130001u, 0, 0)                    \
  X(FilterByResourceName, 0x02210001u, 1, 1)             \
  X(FilterByNumVariable, 0x02220001u, 1, 1)              \
  X(FilterByTxtVariable, 0x02230001u, 1, 1)              \
  X(FilterByVariable, 0x02240001u, 1, 1)                 \
  X(FilterByResourceNature, 0x02250001u, 1, 1)           \
  X(SetVariable, 0x03010001u, 1, 1)                      \
  X(SetNumVariable, 0x03020001u, 1, 1)                   \
  X(SetTxtVariable, 0x03030001u, 1, 1)                   \
  X(AddRequest, 0x03040001u, 1, 1)                       \
  X(RemoveRequest, 0x03050001u, 1, 1)                    \
  X(CopyVariable, 0x03060001u, 1, 1)                     \
  X(RemoveWinningRequest, 0x03070001u, 1, 1)             \
  X(SetTransientVariable, 0x03080001u, 1, 1)             \
  X(FilterRequestsByNumVariable, 0x03090001u, 1, 1)      \
  X(FilterRequestsByTxtVariable, 0x030A0001u, 1, 1)      \
  X(FilterRequestsByVariable, 0x030B0001u, 1, 1)         \
  X(SatisfyWinningRequest, 0x030C0001u, 1, 1)            \
  X(LockWinningRequest, 0x030D0001u, 1, 1)               \
  X(UnlockWinningRequest, 0x030E0001u, 1, 1)             \
  X(GenerateRequest, 0x030F0001u, 1, 1)                  \
  X(QueryData, 0x03110001u, 1, 1)                        \
  X(QueryMoreData, 0x03120001u, 1, 1)                    \
  X(DefineQuery, 0x03130001u, 1, 1)                      \
  X(QueryRelationshipPartners, 0x03140001u, 1, 1)        \
  X(QueryHistory, 0x03150001u, 1, 1)                     \
  X(QueryTriggerUsage, 0x03160001u, 1, 1)                \
  X(QueryTriggerCorrelations, 0x03170001u, 1, 1)         \
  X(SendOrder, 0x03210001u, 1, 1)                        \
  X(SendMessage, 0x03220001u, 1, 1)                      \
  X(SendResourceMessage, 0x03230001u, 1, 1)              \
  X(SetGroupPolicy, 0x03410001u, 1, 1)                   \
  X(SetGroupMemberPolicy, 0x03420001u, 1, 1)             \
  X(RecordHistory, 0x03510001u, 1, 1)                    \
  X(RecordResourceHistory, 0x03520001u, 1, 1)            \
  X(RecordVariableHistory, 0x03530001u, 1, 1)            \
  X(RecordWinningVoteHistory, 0x03540001u, 1, 1)         \
  X(ClearHistoryLogData, 0x03550001u, 1, 1)              \
  X(WriteTimestamp, 0x03560001u, 1, 1)                   \
  X(QueryHistoryLogData, 0x03610001u, 1, 1)              \
  X(StartTimer, 0x03710001u, 1, 1)                       \
  X(StopTimer, 0x03720001u, 1, 1)                        \
  X(Bind, 0x03810001u, 0, 0)                             \
  X(Unbind, 0x03820001u, 0, 0)                           \
  X(ActivateEventStream, 0x03910001u, 1, 1)              \
  X(DeactivateEventStream, 0x03920001u, 1, 1)            \
  X(GenerateEvent, 0x03930001u, 1, 1)                    \
  X(GenerateRequestEvent, 0x03940001u, 1, 1)             \
  X(ClearVariable, 0x03A10001u, 1, 1)                    \
  X(CreateAgent, 0x04010001u, 1, 1)                      \
  X(DisconnectAgent, 0x04020001u, 1, 1)                  \
  X(LinkToAgent, 0x04110001u, 1, 1)                      \
  X(UnlinkFromAgent, 0x04120001u, 1, 1)                  \
  X(UpdateConfiguration, 0x04310001u, 1, 1)              \
  X(CompleteConfiguration, 0x04320001u, 0, 0)            \
  X(DeleteConfiguration, 0x04330001u, 1, 1)              \
  X(SetClusterName, 0x04410001u, 1, 1)                   \
  X(AddRequestPropagation, 0x05010001u, 1, 1)            \
  X(RemoveRequestPropagation, 0x05020001u, 1, 1)         \
  X(AddRelationshipCondition, 0x05030001u, 1, 1)         \
  X(RemoveRelationshipCondition, 0x05040001u, 1, 1)      \
  X(AddRelationshipConditionOperator, 0x05050001u, 1, 1) \
  X(AddAgentRole, 0x05060001u, 1, 1)                     \
  X(RemoveAgentRole, 0x05070001u, 1, 1)                  \
  X(AddAgentOrder, 0x05080001u, 1, 1)                    \
  X(RemoveAgentOrder, 0x05090001u, 1, 1)                 \
  X(CreateResource, 0x05110001u, 1, 1)                   \
  X(DestroyResource, 0x05120001u, 1, 0)                  \
  X(AddRelationship, 0x05130001u, 1, 1)                  \
  X(RemoveRelationship, 0x05140001u, 1, 1)               \
  X(LinkToTrigger, 0x05150001u, 1, 1)                    \
  X(UnlinkFromTrigger, 0x05160001u, 1, 1)                \
  X(CreateTrigger, 0x05210001u, 1, 1)                    \
  X(DestroyTrigger, 0x05220001u, 1, 1)                   \
  X(CreateCorrelation, 0x05230001u, 1, 1)                \
  X(DestroyCorrelation, 0x05240001u, 1, 1)               \
  X(AddCorrelationOperator, 0x05250001u, 1, 1)           \
  X(AssignCorrelationAction, 0x05260001u, 1, 1)          \
  X(AssignCorrelationHistory, 0x05270001u, 1, 1)         \
  X(AssignTriggerAction, 0x05280001u, 1, 1)              \
  X(CreateGroup, 0x05310001u, 1, 1)                      \
  X(AddGroupMember, 0x05320001u, 1, 1)                   \
  X(RemoveGroupMember, 0x05330001u, 1, 1)                \
  X(AddVariableHistory, 0x05410001u, 1, 1)               \
  X(RemoveVariableHistory, 0x05420001u, 1, 1)            \
  X(AddMessage, 0x05510001u, 1, 1)                       \
  X(RemoveMessage, 0x05520001u, 1, 1)                    \
  X(LoadMessage, 0x05530001u, 1, 1)                      \
  X(CreateTimer, 0x05610001u, 1, 1)                      \
  X(DestroyTimer, 0x05620001u, 1, 1)                     \
  X(AddRelationshipClass, 0x05710001u, 1, 1)             \
  X(RemoveRelationshipClass, 0x05720001u, 1, 1)          \
  X(SetTimeRef, 0x05810001u, 1, 1)                       \
  X(RemoveTimeRef, 0x05820001u, 1, 1)                    \
  X(AddRelationshipDependency, 0x05910001u, 1, 1)        \
  X(RemoveRelationshipDependency, 0x05920001u, 1, 1)     \
  X(DefineEvent, 0x05A10001u, 1, 1)                      \
  X(UndefineEvent, 0x05A20001u, 1, 1)                    \
  X(SetSchedule, 0x06010001u, 1, 1)                      \
  X(DestroySchedule, 0x06020001u, 1, 1)                  \
  X(QuerySchedule, 0x06030001u, 1, 1)                    \
  X(DestroyOverride, 0x06040001u, 1, 1)                  \
  X(QueryOverride, 0x06050001u, 1, 1)                    \
  X(DstSwitched, 0x06060001u, 0, 1)                      \
  X(ReadConfiguration, 0x08010001u, 1, 1)                \
  X(ApplyConfiguration, 0x08020001u, 1, 1)               \
  X(Reset, 0x08030001u, 0, 0)                            \
  X(StartProcessing, 0x08040001u, 0, 0)                  \
  X(StopProcessing, 0x08050001u, 0, 0)                   \
  X(RecordDiagInfoSnapshot, 0x08060001u, 1, 1)           \
  X(StartDiagInfoRecording, 0x08070001u, 1, 1)           \
  X(StopDiagInfoRecording, 0x08080001u, 0, 0)            \
  X(EnableQueueProcessing, 0x08090001u, 1, 1)            \
  X(DisableQueueProcessing, 0x080A0001u, 1, 1)

namespace QelPCode {

// The instruction codes, 0xGGNN0001: group GG, number NN within the group.
enum Instruction : unsigned int {
// X(Branch, 0x01060001u, 1, 1) becomes the enumerator instBranch = 0x01060001u, with its comma.
// The two flags are ignored. C++ lets two enumerators share a value, so a code used twice would
// compile here without complaint and has to be avoided in the list itself; a mnemonic used twice
// is a redefinition and stops the build.
#define QEL_PCODE_ENUM(name, code, param, translate) inst##name = code,
  // The comma left behind by the last entry is legal in an enum. The enumerators are unscoped, so
  // they land directly in QelPCode and convert to unsigned int without a cast, which lets them be
  // passed to isDirectCode, directIndex or Executive::locate. The inst prefix keeps them apart
  // from other names in the namespace.
  QEL_PCODE_INSTRUCTIONS(QEL_PCODE_ENUM)
#undef QEL_PCODE_ENUM
};

// Every entry turns into the text +1 whatever its arguments are, so the expansion adds up the
// entries. Three entries would give 0 +1 +1 +1, which is 3. The macro is needed only for the next
// line and is undefined right after it.
#define QEL_PCODE_COUNT(name, code, param, translate) +1
// The leading 0 makes the sum a valid expression even for an empty list, which would then count as
// 0. The compiler works the value out, so it can be used in the assertion below and as an array
// size.
constexpr unsigned int uNumOfInstructions = 0 QEL_PCODE_INSTRUCTIONS(QEL_PCODE_COUNT);
#undef QEL_PCODE_COUNT
// Whoever adds or removes an instruction has to change this number too, which makes an accidental
// loss of a list line stop the build. It counts entries and not distinct codes: replacing one
// entry by another keeps the sum at 131 and passes, and so does a repeated code as long as the
// total is unchanged.
static_assert(uNumOfInstructions == 131);

// Whether a code has the shape 0x0GNN0001 that indexes the maps' direct
// tables (by GNN); every instruction's code has it.
constexpr bool isDirectCode(unsigned int uCode) { return (uCode & 0xF000FFFFu) == 0x00000001u; }
// The shift drops the low half and the mask drops the top digit: 0x030A0001 becomes 0x030A and
// then 0x30A, slot 778. Different codes can therefore meet in one slot, for example 0x02020001 and
// 0x12020005, which both give 0x202. A lookup has to ask isDirectCode first, as Executive::locate
// does; it accepts the former and rejects the latter, because the masked value is 0x10000005 and
// not 1.
constexpr unsigned int directIndex(unsigned int uCode) { return (uCode >> 16) & 0xFFFu; }
// One slot for each value the 12-bit mask in directIndex can yield, 0 to 0xFFF, so an index from
// there needs no bounds check. This size, that mask and the one in isDirectCode belong together
// and must be changed together. The table is sparse, with 131 of 4096 slots in use; the highest
// code, 0x080A0001, sits in slot 0x80A.
constexpr unsigned int uDirectTableSize = 0x1000u;

}  // namespace QelPCode
