// QelDataVector: the binary container in which the engine exchanges work
// items, configuration parts, responses and event notifications.
//
// A data vector is a sequence of 32-bit words in its writer's byte order:
// a 16-byte prefix, a header of at least 72 bytes, an optional signature text
// and a body of sub-vectors. Texts are 8-bit characters (ASCII or EBCDIC, as
// the prefix says) and stand only in the dictionary's text area, in the
// header's eyecatcher, language and signature, and inline in the footprint
// instruction; everywhere else a text is a word holding a dictionary index.
//
// Every record below is the exact external layout (sizes and offsets are
// checked at compile time). Records are overlaid on the vector in place, so
// the vector must be 4-byte aligned. Variable parts (entries, elements,
// columns) follow their count word and are reached through accessors; a
// reader of outside input checks with the fits/checks below that a record
// lies inside the bytes it was given before it touches anything behind it.
//
// A reader whose byte order or character set differs converts the vector in
// place with translate(); a writer answering such a reader converts its
// output back. The check word makes the XOR of all words of a vector 0, in
// either byte order.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace QelDataVector {

static_assert(sizeof(unsigned int) == 4, "data-vector words are 32-bit unsigned ints");

// ---------------------------------------------------------------------------
// Constants of the prefix and header.

// The byte-order word: 0x12345678 in the writer's order, so a reader of the
// other order reads boOtherOrder.
enum ByteOrderId : unsigned int {
  boSameOrder = 0x12345678u,
  boOtherOrder = 0x78563412u,
};

// The character-encoding word; no other value is valid.
enum CharEncodingId : unsigned int {
  ceASCII = 0x2100u,
  ceEBCDIC = 0x1100u,
};

// The kind of a vector (prefix word 3).
enum MajorVector : unsigned int {
  mvInconsistentWorkItem = 0x10001u,
  mvConsistentWorkItem = 0x20001u,
  mvNotificationWorkItem = 0x30001u,
  mvProcessRequestWorkItem = 0x40001u,
  mvAdministrationWorkItem = 0x50001u,
  mvScheduleWorkItem = 0x60001u,
  mvManagerResponse = 0x70001u,    // response to an input vector
  mvManagerRequest = 0x80001u,     // written without an input vector behind it
  mvEventNotification = 0x90001u,
};

// The language of a vector; the header holds its four characters.
enum Language { langNONE = 0, langENUS = 1 };

// Return code of a response; 0 is success.
enum RetCode : unsigned int {
  rcInformation = 2,
  rcWarning = 4,
  rcInstructionError = 8,
  rcWorkItemError = 12,
};

// Reason of a reported problem (an index; the number a response carries for
// it comes from the interpreter's reason table).
enum RetCodeReason : unsigned int {
  rsnNoResourcesSelected = 0,
  rsnNoMatches,
  rsnBrokenRelationships,
  rsnNoAgentsSelected,
  rsnRoleNotFound,
  rsnAgentNotFound,
  rsnNotAnAgent,
  rsnMultipleAgentsFound,
  rsnTableOverride,
  rsnTableNotFound,
  rsnUnknownTableScope,  // 10
  rsnProcedureNotFound,
  rsnInternalAgentSelected,
  rsnRequestSourceNotFound,
  rsnRequestNotFound,
  rsnOrderIsNotSupported,
  rsnRelationshipCouldNotBeAdded,
  rsnRelationshipNotFound,
  rsnTriggerNotFound,
  rsnTriggerLinkNotFound,
  rsnAgentLinkNotFound,  // 20
  rsnNonGroupAgentSelected,
  rsnGroupMemberNotFound,
  rsnNotAGroupMember,
  rsnGroupPolicyCouldNotBeSet,
  rsnGroupMemberPolicyCouldNotBeSet,
  rsnConfigurationUpdateModeIsNotSet,
  rsnProcedureCouldNotBeAdded,
  rsnOrderNotFound,
  rsnPropagationNotFound,
  rsnRequiredTriggerNotFound,  // 30
  rsnResourceCouldNotBeCreated,
  rsnGroupCouldNotBeCreated,
  rsnAgentCouldNotBeCreated,
  rsnCorrelationNotFound,
  rsnUnknownGroupType,
  rsnSupportingResourceNotFound,
  rsnConfigurationUpdateModeIsStillSet,
  rsnConfigurationSourceNotFound,
  rsnConditionCouldNotBeAdded,
  rsnConditionNotFound,  // 40
  rsnUnsupportedInstruction,
  rsnUnknownInstruction,
  rsnNoHistoriesFound,
  rsnInvalidTableScope,
  rsnVariableHistoryNotFound,
  rsnTrelmerror,
  rsnResourceNotInList,
  rsnScheduleCouldNotBeCreated,
  rsnGroupMemberCouldNotBeAdded,
  rsnInvalidConfigLocation,  // 50
  rsnConfigMapCouldNotBeOpened,
  rsnConfigMapReadError,
  rsnConfigMapIsNotValid,
  rsnConfigIdNotFound,
  rsnConfigSetCouldNotBeOpened,
  rsnConfigSetMissingPartId,
  rsnConfigSetMissingPartType,
  rsnConfigSetInvalidPartType,
  rsnConfigSetMissingPartSignature,
  rsnConfigSetReadError,  // 60
  rsnConfigPartDuplicateSkip,
  rsnConfigPartNoUpdateSkip,
  rsnConfigSetNoPartsFound,
  rsnConfigPartCouldNotBeOpened,
  rsnConfigPartIsNotValid,
  rsnConfigPartReadError,
  rsnNoConfigPartsFoundForUpdate,
  rsnProcessingConfigPart,
  rsnDeletingConfigPart,
  rsnMessageNotFound,  // 70
  rsnNoMessageClassesDefined,
  rsnMessageIsNotValid,
  rsnMessageCouldNotBeLoad,
  rsnConfigSetNoConfigLevelDefined,
  rsnQualifierIsNotSupported,
  rsnColumnIsNotSupported,
  rsnUnreferencedBranchLabel,
  rsnBranchLabelNotFound,
  rsnArrayIsEmpty,
  rsnTimerNotFound,  // 80
  rsnTimerIsNotRunning,
  rsnTimerOverride,
  rsnTimerResourceNotFound,
  rsnQualifiedTableWithBlockColumns,
  rsnIncompatiblePersistentStateImage,
  rsnPersistentStateImagePartCouldNotBeOpened,
  rsnPersistentStateImagePartIsNotValid,
  rsnPersistentStateImagePartReadError,
  rsnPersistentStateImagePartWriteError,
  rsnPersistentStateQueueCorrupted,  // 90
  rsnOverrideFileNotAvailable,
  rsnRelationshipClassNotFound,
  rsnDSTDeactivationOccured,
  rsnRelationshipLoopDetected,
  rsnDiagInfoRecordingFailure,
  rsnAlreadyInDiagInfoRecordingMode,
  rsnNotInDiagInfoRecordingMode,
  rsnTimeRefNotFound,
  rsnAgentCommsAddressNotSet,
  rsnRequestNotLocked,  // 100
  rsnDependencyNotFound,
  rsnInvalidStateModel,
  rsnEventNotFound,
  rsn_TOTAL_
};

static_assert(rsnInvalidConfigLocation == 50 && rsnConfigPartDuplicateSkip == 61);
static_assert(rsnConfigSetNoConfigLevelDefined == 74 && rsnArrayIsEmpty == 79);
static_assert(rsnQualifiedTableWithBlockColumns == 84 && rsnPersistentStateImagePartWriteError == 89);
static_assert(rsnEventNotFound == 103 && rsn_TOTAL_ == 104);

// The reason number of a response whose input vector was rejected.
constexpr unsigned int uRejectedVectorReason = 0x8000u;

// ---------------------------------------------------------------------------
// Prefix and header.

// The first 16 bytes of every vector. A reader that streams a vector learns
// its total length from the first 12.
struct Prefix {
  unsigned int uByteOrderId;     // ByteOrderId, as written
  unsigned int uCharEncodingId;  // CharEncodingId
  unsigned int uTotalLength;     // bytes of the whole vector from offset 0
  unsigned int uMajorVector;     // MajorVector
};

// The header, at offset 16. uLength is 72 when written and at least 72 when
// read; a longer header is taken whole. uSignatureLength bytes of signature
// text follow it, then the body.
struct Header {
  unsigned int uLength;
  char chEyeCatcher[8];          // "QELDVECT", no terminator
  unsigned int uCRC;             // check word
  unsigned int uResponseVersion;
  unsigned int uResponseCorrelator;
  char chResponseLanguage[4];    // "ENUS" or "####"
  unsigned int uBitFlags;        // written as 0, not interpreted
  unsigned int uRetCode;         // 0 or a RetCode
  unsigned int uRetCodeReason;
  unsigned int uSignatureLength;
  unsigned int uExpiredDate;     // written as 0, not interpreted
  unsigned int uExpiredTime;     // written as 0, not interpreted
  unsigned int uCreatedDate;     // date word
  unsigned int uCreatedTime;     // time word
  char chReserved[12];           // zero bytes
};

// The eyecatcher and the language texts (no terminators in a vector).
constexpr char cv_szEyeCatcher[] = "QELDVECT";
constexpr char cv_szLangENUS[] = "ENUS";
constexpr char cv_szLangNONE[] = "####";

// Bytes of prefix and header together, the offset of a 72-byte header's end.
constexpr unsigned int uPrefixAndHeaderLength = sizeof(Prefix) + sizeof(Header);

// ---------------------------------------------------------------------------
// Sub-vectors.

// The kind of a sub-vector of the body.
enum SubVector : unsigned int {
  svInstructions = 0x10001u,  // Code
  svDictionary = 0x20001u,    // SubVectorHead, then Dictionary
  svTable = 0x30001u,         // SubVectorHead, then TableDescriptor and rows
  svResponse = 0x40001u,      // defined; neither written nor read by the engine
  svEventTable = 0x50001u,    // EventTableHead, then TableDescriptor and rows
};

// The two words every sub-vector starts with; uLength counts them too, and
// the next sub-vector starts uLength bytes later.
struct SubVectorHead {
  unsigned int uLength;
  unsigned int uVectorId;  // SubVector
};

// ---------------------------------------------------------------------------
// Dictionary and text operands.

// The dictionary of a procedure, behind its sub-vector head: a count word,
// n entries of 8 bytes (entry 0 is the null string) and the text area, which
// runs to the end of the sub-vector. Each text in the area ends with a NUL;
// the area is padded with zero bytes.
struct Dictionary {
  // An entry as stored: where its text starts in the text area and how many
  // characters it has before its NUL.
  struct SourceEntry {
    unsigned int uTextOffset;
    unsigned int uTextLength;
  };
  // An entry as the reader leaves it, in the same 8 bytes. Both words are
  // 32-bit so that the conversion stays in place: the text is reached by its
  // forward byte distance from the entry (0: no text), which stays within
  // the block that holds entries and texts, and an interned text by its
  // interning owner's 32-bit handle id (0: none).
  struct RuntimeEntry {
    unsigned int uTextDistance;  // from this entry to its text
    unsigned int hText;          // interned handle id

    // The text, or null for none.
    const char* getText() const {
      return uTextDistance == 0 ? nullptr : reinterpret_cast<const char*>(this) + uTextDistance;
    }
    // Points the entry at text, which must lie behind it in the same block
    // (null: no text).
    void setText(const char* text) {
      uTextDistance = text == nullptr
                          ? 0u
                          : static_cast<unsigned int>(text - reinterpret_cast<const char*>(this));
    }
    bool isNull() const { return uTextDistance == 0 && hText == 0; }
  };
  union Entry {
    SourceEntry source;
    RuntimeEntry runtime;
  };

  unsigned int uNumOfEntries;  // n, entry 0 included

  Entry* entries() { return reinterpret_cast<Entry*>(this + 1); }
  const Entry* entries() const { return reinterpret_cast<const Entry*>(this + 1); }
  // The text area, right behind the n entries.
  char* textArea() { return reinterpret_cast<char*>(entries() + uNumOfEntries); }
  // Whether index names an entry (in a checked dictionary 0, the null
  // string, always does).
  bool hasEntry(unsigned int index) const { return index < uNumOfEntries; }
  // Bytes of count word and entries.
  uint64_t entriesSize() const { return 4 + 8 * static_cast<uint64_t>(uNumOfEntries); }
};

// A text operand: one word holding, in a stored vector, the index of a
// dictionary entry (0: no text) and, once the reader resolved it, the byte
// distance from the operand to its run-time entry (two's complement: the
// dictionary may stand before the operand).
class String {
 public:
  union DictionaryRef {
    unsigned int uEntryIndex;
    unsigned int uEntryOffset;
  };

  // The raw word as stored.
  unsigned int getEntryIndex() const { return iv_dictionaryRef.uEntryIndex; }
  void setEntryIndex(unsigned int index) { iv_dictionaryRef.uEntryIndex = index; }
  // Resolves the operand to entry.
  void setEntryOffset(const Dictionary::Entry* entry) {
    iv_dictionaryRef.uEntryOffset = static_cast<unsigned int>(
        reinterpret_cast<const char*>(entry) - reinterpret_cast<const char*>(this));
  }
  // Resolved operands only: the run-time entry, its text (null for none),
  // its interned handle id and whether the text is absent.
  const Dictionary::RuntimeEntry* getEntry() const {
    return reinterpret_cast<const Dictionary::RuntimeEntry*>(
        reinterpret_cast<const char*>(this) + static_cast<int32_t>(iv_dictionaryRef.uEntryOffset));
  }
  const char* getText() const { return getEntry()->getText(); }
  unsigned int getHandle() const { return getEntry()->hText; }
  bool isNull() const { return getEntry()->isNull(); }

  DictionaryRef iv_dictionaryRef;
};

// ---------------------------------------------------------------------------
// Instructions.

// The two words every instruction starts with; uLength (at least 8) counts
// them too. The operands follow, laid out by the instruction set.
struct InstructionHead {
  unsigned int uLength;
  unsigned int uInstructionCode;
};

// The instructions sub-vector: head, procedure id and the instructions, one
// after the other, filling the sub-vector exactly. Instruction offsets count
// from the start of this record (the first is at 12).
struct Code {
  unsigned int uLength;
  unsigned int uVectorId;  // svInstructions
  String dvsProcedureId;   // must not be null; "MAIN" for a work item's top

  InstructionHead* firstInstruction() { return reinterpret_cast<InstructionHead*>(this + 1); }
};

// Words of a branch instruction that the reader fills with its label's byte
// offset and instruction number.
constexpr unsigned int uBranchTargetOffsetWord = 4;
constexpr unsigned int uBranchTargetNumberWord = 5;
// The footprint instruction: word 2 is the length of its inline text, whose
// characters start at byte 12.
constexpr unsigned int uFootprintLengthWord = 2;
constexpr unsigned int uFootprintTextOffset = 12;

// ---------------------------------------------------------------------------
// Operand arrays: a count word followed by that many elements.

// Access to the elements of an array record (Array, with its Element type)
// whose first word is its count.
template <class Array>
struct ArrayOf {
  unsigned int count() const { return *reinterpret_cast<const unsigned int*>(this); }
  auto* elements() {
    return reinterpret_cast<typename Array::Element*>(reinterpret_cast<unsigned int*>(this) + 1);
  }
  const auto* elements() const {
    return reinterpret_cast<const typename Array::Element*>(
        reinterpret_cast<const unsigned int*>(this) + 1);
  }
  auto& operator[](unsigned int i) { return elements()[i]; }
  const auto& operator[](unsigned int i) const { return elements()[i]; }
  // The address right behind the last element (where the next operand of an
  // instruction starts).
  void* end() { return elements() + count(); }
  // Bytes of count and elements.
  uint64_t byteSize() const {
    return 4 + sizeof(typename Array::Element) * static_cast<uint64_t>(count());
  }
  // Whether the whole array lies in the available bytes at its address.
  static bool fits(const void* array, size_t available) {
    return available >= 4 && static_cast<const Array*>(array)->byteSize() <= available;
  }
};

struct ArrayOfUInts : ArrayOf<ArrayOfUInts> {
  using Element = unsigned int;  // uInt: a number
  unsigned int uNumOfUInts;
};
struct ArrayOfDates : ArrayOf<ArrayOfDates> {
  using Element = unsigned int;  // uDate: a calendar date or weekday
  unsigned int uNumOfDates;
};
struct ArrayOfStrings : ArrayOf<ArrayOfStrings> {
  using Element = String;  // strArray: a text
  unsigned int uNumOfStrings;
};

struct ArrayOfVars : ArrayOf<ArrayOfVars> {
  struct Var {
    String strId;  // variable id
    unsigned int uValue;
    String strText;
  };
  using Element = Var;
  unsigned int uNumOfVars;
};

struct ArrayOfNumVars : ArrayOf<ArrayOfNumVars> {
  struct NumVar {
    String strId;
    unsigned int uValue;
  };
  using Element = NumVar;
  unsigned int uNumOfVars;
};

struct ArrayOfTxtVars : ArrayOf<ArrayOfTxtVars> {
  struct TxtVar {
    String strId;
    String strText;
  };
  using Element = TxtVar;
  unsigned int uNumOfVars;
};

struct ArrayOfCopyVarSpecs : ArrayOf<ArrayOfCopyVarSpecs> {
  struct CopyVarSpec {
    String strSrcVarId;
    String strDstVarId;
  };
  using Element = CopyVarSpec;
  unsigned int uNumOfCopyVarSpecs;
};

struct ArrayOfVarHistoryMsgs : ArrayOf<ArrayOfVarHistoryMsgs> {
  struct VarHistoryMsg {
    unsigned int uNumber;
    String strHistoryMsg;
  };
  using Element = VarHistoryMsg;
  unsigned int uNumOfVarHistoryMsgs;
};

struct ArrayOfEventDataDescrs : ArrayOf<ArrayOfEventDataDescrs> {
  struct EventDataDescr {
    unsigned int uTypeId;  // 1 to 4
    String strQualifier;   // may be null only for type 1
  };
  using Element = EventDataDescr;
  unsigned int uNumOfEventDataDescrs;
};

struct ArrayOfRelSpecs : ArrayOf<ArrayOfRelSpecs> {
  struct RelSpec {
    String strId;  // relationship id
    int nDir;      // 0 or 1; bit 1 too where the instruction allows it
  };
  using Element = RelSpec;
  unsigned int uNumOfRelSpecs;
};

struct ArrayOfOperators : ArrayOf<ArrayOfOperators> {
  // One term of a correlation: the low byte of uAttr is the relation to the
  // preceding term, bits 31 to 8 the operation.
  struct Operator {
    // Relation bits of the low byte; no other bit may be set.
    enum : unsigned int { relAnd = 0x1u, relNot = 0x2u };
    // uAttr of the operator that closes a bracketed group.
    static constexpr unsigned int uAttrCloseGroup = 0xFFFFFFFFu;
    // The set operation, which never opens a group.
    static constexpr unsigned int uOperationSet = 0x108u;

    unsigned int uAttr;
    String strLsVarId;
    String strRsVarId;
    unsigned int uRsConst;

    unsigned int relation() const { return uAttr & 0xFFu; }
    unsigned int operation() const { return uAttr >> 8; }
  };
  using Element = Operator;
  unsigned int uNumOfOpers;
};

struct ArrayOfIntervals : ArrayOf<ArrayOfIntervals> {
  struct Interval {
    // One slot: a priority and five period times (uTimeNotInUse where unused).
    struct Slot {
      unsigned int uPriority;
      unsigned int uTime[5];
    };
    static constexpr unsigned int uTimeNotInUse = 0xFFFFFFFFu;

    unsigned int uDate;  // calendar date or weekday
    Slot slotAvailable;
    Slot slotUnavailable;
  };
  using Element = Interval;
  unsigned int uNumOfIntervals;
};

// ---------------------------------------------------------------------------
// Tables.

// Head of an event-table sub-vector; the table descriptor follows it. A
// plain table sub-vector has just a SubVectorHead before its descriptor.
struct EventTableHead {
  SubVectorHead head;     // svEventTable
  String strClusterId;    // the cluster whose events follow
  unsigned int uReserved; // 0
};

// A table descriptor: head, nF fixed columns, the block-column count and nB
// block columns, and in a query request with uFiltersFollow set in
// uNumOfRows an array of regular-expression texts. Rows follow it: per row
// nF values and, when nB > 0, a block count k and k blocks of nB values.
struct TableDescriptor {
  struct ArrayOfFixedColumns {
    struct Column {
      unsigned int uColumnId;
      String strQualifier;  // null when the column is not qualified
    };
    unsigned int uNumOfColumns;
    Column* columns() { return reinterpret_cast<Column*>(this + 1); }
    const Column* columns() const { return reinterpret_cast<const Column*>(this + 1); }
  };
  struct ArrayOfBlockColumns {
    struct Column {
      unsigned int uColumnId;
    };
    unsigned int uNumOfColumns;
    Column* columns() { return reinterpret_cast<Column*>(this + 1); }
    const Column* columns() const { return reinterpret_cast<const Column*>(this + 1); }
  };

  // Bit of uNumOfRows in a query request: a filter array follows.
  static constexpr unsigned int uFiltersFollow = 0x80000000u;

  unsigned int uLength;  // 24 + 8 nF + 4 nB
  unsigned int uTableId;
  unsigned int uScopeId;  // scope code (or the built-in table's id)
  unsigned int uNumOfRows;
  ArrayOfFixedColumns fixedColumns;

  ArrayOfBlockColumns* blockColumns() {
    return reinterpret_cast<ArrayOfBlockColumns*>(fixedColumns.columns() + fixedColumns.uNumOfColumns);
  }
  const ArrayOfBlockColumns* blockColumns() const {
    return reinterpret_cast<const ArrayOfBlockColumns*>(fixedColumns.columns() +
                                                        fixedColumns.uNumOfColumns);
  }
  // The filter array, valid only when uFiltersFollow is set.
  ArrayOfStrings* filters() {
    ArrayOfBlockColumns* b = blockColumns();
    return reinterpret_cast<ArrayOfStrings*>(b->columns() + b->uNumOfColumns);
  }
  // Whether the descriptor's counts and columns lie in the available bytes
  // at desc and uLength matches them; the filter array is checked apart.
  static bool fits(const TableDescriptor* desc, size_t available);
};

// Ids of the tables the engine writes without being asked; each is also the
// table's scope code.
enum BuiltInTableId : unsigned int {
  tidReadConfigResponse = 0x80000101u,
  tidMessages = 0x80000102u,
  tidOrders = 0x80000103u,
  tidEvents = 0x80000105u,
  tidEventSubscriptions = 0x80000106u,
  tidProcedureDump = 0x8000020Cu,
  tidRetCodes = 0x80000401u,
};

// The engine's catalogue of query scopes. Vectors never hold these numbers:
// a table carries its scope's code (scopeCodeOf).
enum TableScopeId : unsigned int {
  tsResourceVariables = 0,
  tsResourceRelationships,
  tsResourceConditions,
  tsResourceDependencies,
  tsResourceVotes,
  tsResourceVoteDetails,
  tsResourceRequests,
  tsResourceAgents,
  tsResourceTriggers,
  tsResourceCorrelationStatus,
  tsResourceRelationshipPartners,  // 10
  tsResourceNature,
  tsResourceTimers,
  tsAgentResources,
  tsGroupPolicy,
  tsHistoryResource,
  tsHistoryWorkitem,
  tsHistorySequence,
  tsGlobalRequests,
  tsGlobalRequestPropagation,
  tsGlobalRoles,  // 20
  tsGlobalRolesAndOrders,
  tsGlobalRolesAndOrderDetails,
  tsGlobalRolesAndResources,
  tsGlobalRequestPropagationDescriptors,
  tsGlobalTriggersAndCorrelations,
  tsGlobalRelationshipConditions,
  tsGlobalTriggerUsage,
  tsGlobalProcedureUsage,
  tsGlobalProcedureDump,
  tsGlobalConfigSources,  // 30
  tsGlobalConfigObjects,
  tsGlobalTriggers,
  tsGlobalTriggerLinks,
  tsGlobalVariableHistoryMaps,
  tsGlobalMessages,
  tsGlobalConfigInfo,
  tsGlobalTimers,
  tsGlobalRelationshipClasses,
  tsGlobalStats,
  tsGlobalTimeRefs,  // 40
  tsGlobalEvents,
  tsGlobalClusterName,
  ts_TOTAL_
};

static_assert(tsAgentResources == 13 && tsGlobalRequests == 18 && tsGlobalProcedureDump == 29);
static_assert(tsGlobalRelationshipClasses == 38 && ts_TOTAL_ == 43);

// Scope codes: bit 31 set, bits 15 to 8 a group, bits 7 to 0 an item in it.
constexpr unsigned int uScopeCodeBit = 0x80000000u;
inline bool isScopeCode(unsigned int code) { return (code & uScopeCodeBit) != 0; }
inline unsigned int scopeGroup(unsigned int code) { return (code >> 8) & 0xFFu; }
inline unsigned int scopeItem(unsigned int code) { return code & 0xFFu; }
// The scope code of a catalogued scope (0 for none).
unsigned int scopeCodeOf(TableScopeId scope);
// The catalogued scope of a code; false when the code names none.
bool scopeIdOf(unsigned int code, TableScopeId* scope);

// Column ids: bit 0 set marks a column of text operands, clear one of
// unsigned numbers; the other bits identify the column.
inline bool isTextColumn(unsigned int columnId) { return (columnId & 1u) != 0; }

// ---------------------------------------------------------------------------
// Dates and times.

// Date word (header, timeouts): year bits 31-16, month 15-8, day 7-0; 0 is
// no date. It is the date half of a QelTime::Stamp, so the year counts from
// 1900 (2026 is 126). Time word: hour bits 31-24, minute 23-16, milliseconds
// within the minute 15-0.
inline unsigned int dateYear(unsigned int date) { return date >> 16; }
inline unsigned int dateMonth(unsigned int date) { return (date >> 8) & 0xFFu; }
inline unsigned int dateDay(unsigned int date) { return date & 0xFFu; }
inline unsigned int timeHour(unsigned int time) { return time >> 24; }
inline unsigned int timeMinute(unsigned int time) { return (time >> 16) & 0xFFu; }
inline unsigned int timeMillis(unsigned int time) { return time & 0xFFFFu; }
inline unsigned int makeDate(unsigned int year, unsigned int month, unsigned int day) {
  return (year << 16) | (month << 8) | day;
}
inline unsigned int makeTime(unsigned int hour, unsigned int minute, unsigned int millis) {
  return (hour << 24) | (minute << 16) | millis;
}
// Whether a time word's hour, minute and milliseconds are in range.
bool isValidTimeWord(unsigned int time);

// A calendar date of a date array or interval: the word's hexadecimal
// digits spell YYYYMMDD, the full year (0x20261231 is 31 December 2026).
// Each group counts by its leading decimal digits (a group that begins with
// a letter counts as 0).
struct CalendarDate {
  unsigned int uYear, uMonth, uDay;  // uYear is the full year
};
CalendarDate decodeCalendarDate(unsigned int date);
// Whether the decoded month is 1 to 12 (the day is the caller's check).
bool hasValidCalendarMonth(unsigned int date);
// Whether a weekday of a date array or interval is 1 to 7.
inline bool isValidWeekday(unsigned int day) { return day >= 1 && day <= 7; }

// An interval slot time: the hexadecimal digits spell HHMMhhmm, the start
// and end of one period of the day, read as the calendar date's groups.
struct SlotTime {
  unsigned int uStartHour, uStartMinute, uEndHour, uEndMinute;
};
SlotTime decodeSlotTime(unsigned int time);
// Whether a slot time in use is a non-empty period of one day: start 00:00
// to 23:59, end up to 24:00, start before end.
bool isValidSlotTime(unsigned int time);

// ---------------------------------------------------------------------------
// Translation between writer's and reader's conventions.

// Reverses the byte order of count consecutive words in place.
void translate(unsigned int* words, unsigned int count);
// Reverses the byte order of one word.
inline void translate(unsigned int& word) { word = __builtin_bswap32(word); }
// Converts length bytes of text in place from the encoding they are in now:
// ceASCII converts ASCII to EBCDIC, any other value EBCDIC to ASCII.
void translate(char* text, unsigned int length, unsigned int encoding);
// Converts a header in place: with fTranslateWords every numeric word but
// uCRC is byte-swapped (first); with fTranslateChars the eyecatcher, the
// language and the uSignatureLength signature bytes that start uLength bytes
// after the header are converted from encoding. The signature is located by
// the lengths in this host's order: after the swap when converting from
// EBCDIC (a reader), before it when converting from ASCII (a writer). The
// caller has checked that the header and signature lie inside the vector.
void translate(Header* header, int fTranslateWords, int fTranslateChars, unsigned int encoding);

// EBCDIC to ASCII and its exact inverse; both are permutations of the 256
// byte values.
extern const unsigned char cv_e2a[256];
extern const unsigned char cv_a2e[256];

// ---------------------------------------------------------------------------
// Check word.

// The XOR of the first length/4 words at vector, as stored (any alignment).
// 0 for an intact vector in either byte order.
unsigned int computeCheckWord(const void* vector, unsigned int length);
// Sets uCRC of the complete vector of length bytes at vector (prefix, header
// and all, in its final byte order and characters) so that the XOR of its
// words is 0.
void setCheckWord(void* vector, unsigned int length);

// ---------------------------------------------------------------------------
// Bounded reading. Errors are thrown as IString texts, the reader's way of
// rejecting a vector.

// What the first 12 bytes of a vector tell.
struct PrefixInfo {
  int fTranslateWords;        // written in the other byte order
  int fTranslateChars;        // texts are EBCDIC
  unsigned int uTotalLength;  // in the reader's order
};
// Reads the byte-order, encoding and length words of the available bytes at
// data without changing them. Throws "INVALID DATA VECTOR LENGTH" for fewer
// than 12 bytes, "INVALID ENCODING SCHEME ID" and "INVALID CHAR ENCODING ID".
PrefixInfo readPrefix(const void* data, size_t available);

// An accepted vector, converted in place up to its header.
struct VectorInfo {
  PrefixInfo prefix;
  Header* pHeader;           // in the reader's order and ASCII
  Language nLanguage;
  unsigned char* pAreaBegin;  // the body: behind header and signature
  unsigned char* pAreaEnd;    // at the total length
};
// Checks and opens the available bytes at data (4-byte aligned): prefix,
// total length, check word and header, in that order; swaps prefix words 2
// and 3 and converts the header in place once all lengths are checked, so
// nothing beyond the total length is touched. Throws "INVALID WORKITEM DATA
// LENGTH" (15 bytes or fewer), the texts of readPrefix, "INVALID DATA VECTOR
// LENGTH" (fewer bytes than the total length or than 64), "CRC MISMATCH",
// "INVALID HEADER LENGTH" (header and signature beyond the total length, or
// a length that is not a multiple of 4), "INVALID DATA VECTOR HEADER"
// (uLength below 72), "INVALID EYECATCHER" and "UNKNOWN LANGUAGE".
VectorInfo openVector(void* data, size_t available);

// A walk over length-prefixed records (the sub-vectors of an area, the
// instructions of a code) inside [begin, end). Each head is swapped in place
// when the walk first reaches it, if asked, and then checked: its two words
// lie inside the area, its length is at least 8, a multiple of 4 and reaches
// no further than the end; otherwise errorText is thrown.
template <class Head>
class RecordWalk {
 public:
  RecordWalk(void* begin, void* end, int fTranslateHeads, const char* errorText)
      : iv_pBegin(static_cast<unsigned char*>(begin)),
        iv_pAt(iv_pBegin),
        iv_pEnd(static_cast<unsigned char*>(end)),
        iv_fTranslateHeads(fTranslateHeads),
        iv_szErrorText(errorText) {
    enter();
  }
  // The current record, or null at the end of the area.
  Head* current() const { return iv_pAt == iv_pEnd ? nullptr : reinterpret_cast<Head*>(iv_pAt); }
  // Byte offset of the current record from begin.
  size_t offset() const { return static_cast<size_t>(iv_pAt - iv_pBegin); }
  // Moves to the next record.
  void next() {
    iv_pAt += reinterpret_cast<Head*>(iv_pAt)->uLength;
    enter();
  }

 private:
  void enter();

  unsigned char* iv_pBegin;           // start of the area (for offsets)
  unsigned char* iv_pAt;              // current record, or iv_pEnd
  unsigned char* iv_pEnd;
  int iv_fTranslateHeads;
  const char* iv_szErrorText;
};

using SubVectorWalk = RecordWalk<SubVectorHead>;
using InstructionWalk = RecordWalk<InstructionHead>;

// Throws text as the reader's error (out of line, so the walk stays small).
[[noreturn]] void throwReadError(const char* text);

template <class Head>
void RecordWalk<Head>::enter() {
  size_t rest = static_cast<size_t>(iv_pEnd - iv_pAt);
  if (rest == 0) return;
  if (rest < sizeof(Head)) throwReadError(iv_szErrorText);
  Head* h = reinterpret_cast<Head*>(iv_pAt);
  if (iv_fTranslateHeads) {
    translate(h->uLength);
    translate(reinterpret_cast<unsigned int*>(h)[1]);
  }
  if (h->uLength < sizeof(Head) || (h->uLength & 3u) != 0 || h->uLength > rest)
    throwReadError(iv_szErrorText);
}

// Checks the dictionary of a sub-vector whose head was checked and converts
// it in place: swaps the entry count and the entries when asked, converts
// the text area from EBCDIC when asked, and checks that n is at least 1,
// that the entries fit the sub-vector and that the text of every entry from
// 1 on starts inside the text area and ends with a NUL there. Entries stay
// in their stored form. Throws "INVALID DICTIONARY".
Dictionary* checkDictionary(SubVectorHead* subVector, int fTranslateWords, int fTranslateChars);
// The code of an instructions sub-vector whose head was checked, once its
// procedure id and at least one instruction head fit it (the procedure-id
// word stays as stored). Throws "INSTRUCTIONS ARE MISSING".
Code* checkCode(SubVectorHead* subVector);
// The walk over a checked code's instructions.
inline InstructionWalk instructionsOf(Code* code, int fTranslateHeads) {
  return InstructionWalk(code->firstInstruction(), reinterpret_cast<unsigned char*>(code) + code->uLength,
                         fTranslateHeads, "INVALID INSTRUCTION LENGTH");
}
// Bytes of the text area of a checked dictionary in its sub-vector.
inline unsigned int textAreaSize(const SubVectorHead* subVector, const Dictionary* dict) {
  return subVector->uLength - sizeof(SubVectorHead) - static_cast<unsigned int>(dict->entriesSize());
}

// ---------------------------------------------------------------------------
// Layouts. Every record above is the external layout, byte for byte.

static_assert(sizeof(Prefix) == 16);
static_assert(offsetof(Prefix, uTotalLength) == 8 && offsetof(Prefix, uMajorVector) == 12);
static_assert(sizeof(Header) == 72);
static_assert(offsetof(Header, chEyeCatcher) == 4 && offsetof(Header, uCRC) == 12);
static_assert(offsetof(Header, uResponseVersion) == 16 && offsetof(Header, uResponseCorrelator) == 20);
static_assert(offsetof(Header, chResponseLanguage) == 24 && offsetof(Header, uBitFlags) == 28);
static_assert(offsetof(Header, uRetCode) == 32 && offsetof(Header, uRetCodeReason) == 36);
static_assert(offsetof(Header, uSignatureLength) == 40 && offsetof(Header, uExpiredDate) == 44);
static_assert(offsetof(Header, uExpiredTime) == 48 && offsetof(Header, uCreatedDate) == 52);
static_assert(offsetof(Header, uCreatedTime) == 56 && offsetof(Header, chReserved) == 60);
static_assert(sizeof(SubVectorHead) == 8 && offsetof(SubVectorHead, uVectorId) == 4);
static_assert(sizeof(Dictionary) == 4);
static_assert(sizeof(Dictionary::SourceEntry) == 8 && sizeof(Dictionary::RuntimeEntry) == 8);
static_assert(sizeof(Dictionary::Entry) == 8 && offsetof(Dictionary::SourceEntry, uTextLength) == 4);
static_assert(offsetof(Dictionary::RuntimeEntry, hText) == 4);
static_assert(sizeof(String) == 4);
static_assert(sizeof(Code) == 12 && offsetof(Code, dvsProcedureId) == 8);
static_assert(sizeof(InstructionHead) == 8 && offsetof(InstructionHead, uInstructionCode) == 4);
static_assert(sizeof(ArrayOfUInts) == 4 && sizeof(ArrayOfDates) == 4 && sizeof(ArrayOfStrings) == 4);
static_assert(sizeof(ArrayOfVars) == 4 && sizeof(ArrayOfNumVars) == 4 && sizeof(ArrayOfTxtVars) == 4);
static_assert(sizeof(ArrayOfCopyVarSpecs) == 4 && sizeof(ArrayOfVarHistoryMsgs) == 4);
static_assert(sizeof(ArrayOfEventDataDescrs) == 4 && sizeof(ArrayOfRelSpecs) == 4);
static_assert(sizeof(ArrayOfOperators) == 4 && sizeof(ArrayOfIntervals) == 4);
static_assert(offsetof(ArrayOfVars, uNumOfVars) == 0 && offsetof(ArrayOfIntervals, uNumOfIntervals) == 0);
static_assert(sizeof(ArrayOfVars::Var) == 12 && offsetof(ArrayOfVars::Var, uValue) == 4);
static_assert(offsetof(ArrayOfVars::Var, strText) == 8);
static_assert(sizeof(ArrayOfNumVars::NumVar) == 8 && offsetof(ArrayOfNumVars::NumVar, uValue) == 4);
static_assert(sizeof(ArrayOfTxtVars::TxtVar) == 8 && offsetof(ArrayOfTxtVars::TxtVar, strText) == 4);
static_assert(sizeof(ArrayOfCopyVarSpecs::CopyVarSpec) == 8);
static_assert(offsetof(ArrayOfCopyVarSpecs::CopyVarSpec, strDstVarId) == 4);
static_assert(sizeof(ArrayOfVarHistoryMsgs::VarHistoryMsg) == 8);
static_assert(offsetof(ArrayOfVarHistoryMsgs::VarHistoryMsg, strHistoryMsg) == 4);
static_assert(sizeof(ArrayOfEventDataDescrs::EventDataDescr) == 8);
static_assert(offsetof(ArrayOfEventDataDescrs::EventDataDescr, strQualifier) == 4);
static_assert(sizeof(ArrayOfRelSpecs::RelSpec) == 8 && offsetof(ArrayOfRelSpecs::RelSpec, nDir) == 4);
static_assert(sizeof(ArrayOfOperators::Operator) == 16);
static_assert(offsetof(ArrayOfOperators::Operator, strLsVarId) == 4);
static_assert(offsetof(ArrayOfOperators::Operator, strRsVarId) == 8);
static_assert(offsetof(ArrayOfOperators::Operator, uRsConst) == 12);
static_assert(sizeof(ArrayOfIntervals::Interval::Slot) == 24);
static_assert(sizeof(ArrayOfIntervals::Interval) == 52);
static_assert(offsetof(ArrayOfIntervals::Interval, slotAvailable) == 4);
static_assert(offsetof(ArrayOfIntervals::Interval, slotUnavailable) == 28);
static_assert(sizeof(EventTableHead) == 16 && offsetof(EventTableHead, strClusterId) == 8);
static_assert(sizeof(TableDescriptor) == 20 && offsetof(TableDescriptor, fixedColumns) == 16);
static_assert(offsetof(TableDescriptor, uScopeId) == 8 && offsetof(TableDescriptor, uNumOfRows) == 12);
static_assert(sizeof(TableDescriptor::ArrayOfFixedColumns::Column) == 8);
static_assert(sizeof(TableDescriptor::ArrayOfBlockColumns::Column) == 4);

}  // namespace QelDataVector
