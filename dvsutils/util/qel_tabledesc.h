// qel_table_desc: a table descriptor of the encoder and decoder.
//
// A descriptor names a table and its row count, and maps its fixed and its
// variable columns. Each map holds len column numbers; the fixed map also holds
// len qualifier texts, which the descriptor does not own: releasing a map
// releases its arrays, never the texts. Allocation failure ends the process.
#pragma once

#include <stdint.h>

#include "util/qel_export.h"

QEL_C_BEGIN

typedef struct ColEntryMap {
  uint32_t len;
  int32_t* column_id;  // len column numbers
  char** qualifier;    // len texts (fixed map only), or null
} ColEntryMap;

typedef struct qel_table_desc {
  uint32_t tableid;
  uint32_t scope;
  uint32_t nr_rows;
  ColEntryMap fixcolentrymap;
  ColEntryMap varcolentrymap;
} qel_table_desc;

// A zero-filled descriptor.
QEL_EXPORT qel_table_desc* qel_createQelTableDesc(void);
// Gives the fixed map len n, n zero column numbers and n null qualifiers.
QEL_EXPORT void qel_addFixColEntryMap(qel_table_desc* desc, uint32_t n);
// Gives the variable map len n and n zero column numbers.
QEL_EXPORT void qel_addVarColEntryMap(qel_table_desc* desc, uint32_t n);
// Releases both arrays of the fixed map and empties it.
QEL_EXPORT void qel_deleteFixColEntryMap(qel_table_desc* desc);
// Releases the column numbers of the variable map and empties it.
QEL_EXPORT void qel_deleteVarColEntryMap(qel_table_desc* desc);
// Releases both maps and the descriptor (null is ignored).
QEL_EXPORT void qel_deleteQelTableDesc(qel_table_desc* desc);

QEL_C_END
