// Shared declarations of the registry layer: table types, lock modes and
// scopes, the column description, and the selection-string expander.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "qz_cu_types.h"
#include "qz_rmf_export.h"
#include "qz_sr.h"

namespace kelvo_rmf {

typedef enum {
  RM_TABLE_UNKNOWN = 0,
  RM_TABLE_LOCAL = 1,
  RM_TABLE_PERSISTENT = 2,
  RM_TABLE_CACHED = 3,
  RM_TABLE_GLOBAL = 2
} RMTableType_t;

typedef enum { RM_LOCK_NONE = 0, RM_LOCK_SHARED = 1, RM_LOCK_EXCLUSIVE = 2, RM_LOCK_ERROR = 255 } RMLockMode_t;

typedef enum { RM_SCOPE_LOCAL = 0, RM_SCOPE_GLOBAL = 1 } RMScope_t;

typedef void* RMLockSet_t;

// One column when a table is created and in table metadata.
typedef struct RMColumn {
  const char* name;
  qz_data_type_t type;
  sr_qualifier_t qualifier;
  // Pointer types: the value pointer itself; scalars: a pointer to the
  // scalar; null: no default.
  const void* default_value_p;
  int32_t properties;
  sr_sd_def_t* sd_defn;
} RMColumn_t;

// The growing output of expandSelectParms; pBuffer is always terminated.
typedef struct bufInfo {
  char* pBuffer;
  int32_t lenBuffer;  // allocated
  int32_t index;      // length of the text
} bufInfo_t;

// Appends length bytes of text and keeps extra bytes of room behind them;
// the buffer grows in steps of 1024. Throws RMOperError naming "realloc".
QZ_RMF_EXPORT void allocBuffer(bufInfo_t* pInfo, const char* pText, int32_t length, int32_t extra);

// Replaces the parameters of a selection ($I, $UI, $L, $UL, $D, $F, $S, $B,
// $RH; "$$" and an unknown "$x" stay as written) by the text of the next
// argument, and joins a cache subset as "(" selection ")&&(" subset ")".
// *ppResult is pSelect itself when nothing changed, else a new buffer that
// the caller frees. Strings are quoted with '"' and '\' escaped, so a value
// never ends its quotes; a null string or binary reads as empty, a null
// handle as zeros.
QZ_RMF_EXPORT void expandSelectParms(const char* pSelect, va_list pArgs, const char* pSubset, char** ppResult);

}  // namespace kelvo_rmf
