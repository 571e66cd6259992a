// Error packaging of the framework: cluster error objects (cu_error_t) made
// from the framework's messages or the RM API's common errors, lists of
// errors tied to nodes or names, composite errors, rule-based replacement of
// errors and the mapping of resource monitoring client errors.
//
// Every function here keeps no state; an out error receives a new object
// owned by the caller (released with cu_rel_error_1). Allocation failures
// throw RMOperError.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "errors/RMMessages.h"
#include "qz_cu.h"
#include "qz_cu_ext.h"
#include "qz_mc.h"
#include "qz_pmsg.h"
#include "qz_rmf_export.h"

namespace kelvo_rmf {

// Common error (0x10000..0x18000, from the RM API) or a framework error with
// a fixed message: 0 and a new error; otherwise -1 and *ppError untouched.
// Nothing is traced.
QZ_RMF_EXPORT int RMPkgCommonErrorV(int errorId, const char* qvdrId, va_list pArg,
                                    cu_error_t** ppError);
QZ_RMF_EXPORT int RMPkgCommonError(int errorId, const char* qvdrId, cu_error_t** ppError, ...);
// As above, but every id of 0x18001..0x18034 is accepted and the error is
// recorded in the trace at the given routine, line and file.
QZ_RMF_EXPORT int RMPkgCommonError(int errorId, const char* qvdrId, const char* routine,
                                   int line, const char* file, cu_error_t** ppError, ...);
// A message of "qz_rmf.cat" by catalog number, recorded in the trace;
// returns 0. The values must fit the message's conversions.
QZ_RMF_EXPORT int RMPkgError(int errorId, uint32_t msgNum, const char* qvdrId,
                             const char* routine, int line, const char* file,
                             cu_error_t** ppError, ...);

// The return code an error reports for a failed call of `function`
// (2645-000: code, call; or 2645-008: routine, code), else -1.
QZ_RMF_EXPORT int RMGetReturnCode(const cu_error_t* pError, const char* function);

// One collected error and what it belongs to.
struct RMErrorListEntry {
  union {
    int32_t number;
    char* pName;
  } nodeIdentity;
  uint32_t identityType;  // 0 none, 1 number, 2 pName (owned by the list)
  cu_error_t* pError;     // owned by the list
};

// Composite error of the entries: each entry's text (from its catalog in the
// given locale when one is given, else its default text) after its prefix
// ("Node %4d: " or "name: "), one per line, placeholders renumbered to
// address the joined arguments. The entries stay the caller's.
QZ_RMF_EXPORT void RMConcatErrors(cu_error_t** ppError, uint32_t errorId, const char* qvdrId,
                                  const char* locale, uint32_t count,
                                  const RMErrorListEntry* pEntries);
// count errors given as variable arguments: identity kind 1 (int node,
// error), 2 (name, error) or 0 (error); the errors are released.
QZ_RMF_EXPORT void RMConcatErrors(cu_error_t** ppError, uint32_t errorId, const char* qvdrId,
                                  const char* locale, uint32_t identityKind, uint32_t count, ...);
// An array of errors without identity; the errors are released.
QZ_RMF_EXPORT void RMConcatErrors(cu_error_t** ppError, uint32_t errorId, const char* qvdrId,
                                  const char* locale, uint32_t count, cu_error_t** pErrors);

struct RMErrorListInt;

// A growable list of errors in the order added. Not locked: one thread uses
// a list at a time.
class QZ_RMF_EXPORT RMErrorList {
 public:
  explicit RMErrorList(uint32_t initialCapacity = 0);
  RMErrorList(const RMErrorList&) = delete;
  RMErrorList& operator=(const RMErrorList&) = delete;
  virtual ~RMErrorList();

  // Append a duplicate of pError; the caller keeps its own.
  void addError(cu_error_t* pError);
  void addError(int nodeNumber, cu_error_t* pError);
  void addError(const char* pName, cu_error_t* pError);
  // Append copies of this list's entries to `other` (and empty this one).
  void copyErrors(RMErrorList& other);
  void moveErrors(RMErrorList& other);
  // Composite of the leading error (when given) and the entries; null when
  // the list is empty.
  cu_error_t* getCompositeError(cu_error_t* pLeading, uint32_t errorId, const char* qvdrId,
                                const char* locale);
  uint32_t getNumErrors() const;
  void emptyList();
  // Removes the first entry; its error goes to the caller. Null when empty.
  cu_error_t* getError();
  // The entry at index (still the list's), null when out of range.
  RMErrorListEntry* getErrorEntryByIndex(int index);
  uint32_t getCapacity() const;

 private:
  void append(uint32_t identityType, int nodeNumber, const char* pName, cu_error_t* pError);
  RMErrorListInt* pItsDataInt;
};

// Argument tests of a rule: the type is a cu_arg_type_t, or no test.
enum : uint32_t { RM_ARG_NO_TEST = 0 };
enum : uint32_t { RM_ARG_OPT_PREFIX = 1 };

// 1 when the argument has the type and matches the value: integers of up to
// 32 bits by the value itself, 64-bit integers and doubles by the value it
// points to, strings by equality (prefix with RM_ARG_OPT_PREFIX).
QZ_RMF_EXPORT int RMCmpErrorArg(const cu_arg_t* pArg, uint32_t type, uint32_t options,
                                intptr_t value);

// One replacement rule of RMMapError; -1 in a match field matches anything,
// -1 in an out field keeps the old value, a null catalog keeps the old
// catalog, set and default text.
struct RMErrorMap {
  int32_t context;
  int32_t inErrorCode;
  int32_t inMsgId;
  uint32_t argType1, argOpts1;
  intptr_t argVal1;
  uint32_t argType2, argOpts2;
  intptr_t argVal2;
  int32_t outErrorCode;
  int32_t outMsgId;
  const char* pOutMsgCat;
  int32_t outMsgSet;
  const char* pOutDefMsg;
};

// Operation bits of the rules.
enum : int32_t {
  RM_CTX_DEFINE = 1,
  RM_CTX_UNDEFINE = 2,
  RM_CTX_SET_RSRC_ATTRS = 4,
  RM_CTX_SET_CLASS_ATTRS = 8
};

QZ_RMF_EXPORT extern const RMErrorMap RMErrorMapTable[];
QZ_RMF_EXPORT extern const uint32_t RMErrorMapCount;

// Replaces *ppError by the first matching rule (no arguments carried over).
// A rule that tests an argument position the error lacks does not match.
// Always 0.
QZ_RMF_EXPORT int RMMapError(int context, cu_error_t** ppError, const RMErrorMap* pRules,
                             uint32_t count);

// A row of the response map: a component's message range and its catalog.
struct RMRspMap_t {
  uint32_t compId;
  uint16_t loMsgId, hiMsgId;
  const char* pCatName;
  int32_t msgSet;
};
QZ_RMF_EXPORT extern const RMRspMap_t RMRspMap[];
QZ_RMF_EXPORT extern const int RMRspMapSize;

// The error of a resource monitoring client response as a framework error,
// its catalog found from the message id of its text; null when no row
// matches and create is 0 ("dummy" set 1 number 1 when create is set). The
// text is kept as a format only when its conversions are numbered within the
// argument count and fit the arguments' types; otherwise it reads as plain
// text.
QZ_RMF_EXPORT cu_error_t* RMMapRspToError(const mc_errnum_t* pRsp, const RMRspMap_t* pMap,
                                          int mapSize, int create);

// The error as structured data, one block the caller frees: element count
// index + extraCount + 7 + arguments; at index the id, first-failure data
// capture id, catalog, set, number, default text, argument count, then the
// arguments (32-bit kinds as QZ_INT32, 64-bit as QZ_INT64, doubles as
// QZ_FLOAT64, strings as QZ_CHAR_PTR, others as QZ_INT32 0), the strings
// kept in the block behind the elements. The elements in front of index and
// the extra ones at the end are zero, for the caller to fill. Null for a
// null error or a negative index or count.
QZ_RMF_EXPORT qz_structured_data_t* RMErrorToSd(const cu_error_t* pError, int insertIndex,
                                                int extraCount);
// A new error rebuilt from the elements at index, or null when the value is
// null, too short, has other element types or declares more than 10
// arguments.
QZ_RMF_EXPORT cu_error_t* RMSdToError(const qz_structured_data_t* pSd, int index);

}  // namespace kelvo_rmf

// A printf-style debug record (category Debug, id 0x3FD); -1 when the
// framework's trace component does not exist.
extern "C" QZ_RMF_EXPORT int rmf_debugf(int level, const char* format, ...);
