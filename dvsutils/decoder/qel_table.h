// Decoded tables and cursors.
//
// A TableDesc describes one table of a decoded data vector: its columns (the
// qel_table_desc maps) and, per row, where its fixed words and the repeats of
// its variable column group begin in the decoded buffer (offsets from the
// buffer's first byte). The decoder checks that every row lies inside the
// buffer, so a cursor on a valid position reads inside it. Cells are read on
// access, one word each, in the vector's byte order.
//
// A Cursor walks one table: row_cnt is the row, num_blk the repeat of the
// variable group (-1 in the fixed part) and col_cnt the column within the
// part. Other deliverables read and write these fields directly, so the
// structures are part of the interface.
#pragma once

#include <stdint.h>

#include "util/qel_export.h"
#include "decoder/qel_stream.h"
#include "util/qel_tabledesc.h"

QEL_C_BEGIN

typedef struct RowDesc {
  uint32_t fix_start;  // offset of the row's first fixed word
  uint32_t rpt;        // repeats of the variable group
  uint32_t var_start;  // offset of the first repeat (fix_start without variable columns)
} RowDesc;

typedef struct TableDesc {
  qel_table_desc td;    // columns; a fixed qualifier element carries a dictionary index
  int32_t table_id;
  uint32_t nr_rows;
  uint32_t event_data;  // event tables: offset of the cluster-name and config words; else 0
  RowDesc* rows;        // nr_rows elements
} TableDesc;

typedef struct Cursor {
  CompleteStream* cs;
  TableDesc* tds;  // null until bound
  uint32_t row_cnt;
  uint32_t col_cnt;
  int32_t num_blk;  // -1 in the fixed part
  char e2a_buffer[300];
} Cursor;

typedef struct CellEntry {
  int32_t act_entry;  // the word: a number, or a dictionary index in a string column
  char* qualifier;    // fixed column: its qualifier's dictionary index; variable column: null
  int32_t col_id;
  int32_t is_string;  // col_id & 1
} CellEntry;

// The dictionary index that a qualifier element carries.
#define QEL_QUALIFIER_INDEX(q) ((uint32_t)(uintptr_t)(q))

QEL_EXPORT TableDesc* qel_createTableDesc(int32_t rows, int32_t tab_id, uint32_t scope);
// Hands the column lists (qel_malloc blocks) to the descriptor, which owns them.
QEL_EXPORT void qel_addTableDescEntryMaps(TableDesc* tds, uint32_t fixcollen, int32_t* fixCol_id,
                                          char** fixCol_qualifier, uint32_t varcollen, int32_t* varCol_id);
// Sets row rowcnt (ignored past nr_rows).
QEL_EXPORT void qel_setTableDescRowDesc(TableDesc* tds, uint32_t rowcnt, uint32_t fix_start, uint32_t rpt,
                                        uint32_t var_start);
QEL_EXPORT void qel_deleteTableDesc(TableDesc* tds);
// Deletes every descriptor of cs's table list (the list itself stays).
QEL_EXPORT void qel_deleteAllTableDesc(CompleteStream* cs);

// Number of decoded tables; -1 without a complete stream or table list.
QEL_EXPORT int32_t qel_getTableNumber(const CompleteStream* cs);
// Table tc, or null when tc is not a table number.
QEL_EXPORT TableDesc* qel_getTableDesc(const CompleteStream* cs, int32_t tc);
// Rows of table tc; 0 when there is no such table.
QEL_EXPORT int32_t qel_getTableRowNumber(const CompleteStream* cs, int32_t tc);
QEL_EXPORT int32_t qel_getTableFixColNumber(const Cursor* cr);
QEL_EXPORT int32_t qel_getTableVarColNumber(const Cursor* cr);

QEL_EXPORT Cursor* qel_createCursor(CompleteStream* cs);
QEL_EXPORT void qel_deleteCursor(Cursor* cr);

QEL_EXPORT int32_t qel_cursorValidRow(const Cursor* cr);
QEL_EXPORT int32_t qel_cursorNextRow(Cursor* cr);
QEL_EXPORT int32_t qel_cursorPrevRow(Cursor* cr);
QEL_EXPORT int32_t qel_cursorValidFixCol(const Cursor* cr);
QEL_EXPORT int32_t qel_cursorNextFixCol(Cursor* cr);
QEL_EXPORT int32_t qel_cursorPrevFixCol(Cursor* cr);
QEL_EXPORT void qel_cursorFirstVarRpt(Cursor* cr);
QEL_EXPORT int32_t qel_cursorValidVarRpt(const Cursor* cr);
QEL_EXPORT int32_t qel_cursorNextVarRpt(Cursor* cr);
QEL_EXPORT int32_t qel_cursorPrevVarRpt(Cursor* cr);
QEL_EXPORT int32_t qel_cursorValidVarCol(const Cursor* cr);
QEL_EXPORT int32_t qel_cursorNextVarCol(Cursor* cr);
QEL_EXPORT int32_t qel_cursorPrevVarCol(Cursor* cr);
// Fills cle with the cell at the cursor; a position off the table gives an
// all-zero cell.
QEL_EXPORT void qel_accessEntryByCursor(const Cursor* cr, CellEntry* cle);

// Dumps of the cursor's descriptor and of its current row's position.
QEL_EXPORT void qel_printTableDescByCursor(const Cursor* cr, CompleteStream* cs, OutputStream* os);
QEL_EXPORT void qel_printRowDescByCursor(const Cursor* cr, CompleteStream* cs, OutputStream* os);

QEL_C_END
