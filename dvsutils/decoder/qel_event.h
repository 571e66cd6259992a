// Event table rows: the fixed record into which one event of a decoded
// events vector is copied, so that consumers read it by attribute position
// and write it whole to a pipe. The record holds no pointers: its bytes are
// its wire form (96,288 bytes, integers in host order). Position i always
// holds attribute i of QEL_EVT_ATTR_TABLE.
//
// colNum is clamped to 0..QEL_EVT_ATTR_NUM wherever it is used, and every
// operation that reads a column's texts first stores a zero in the last byte
// of each field (never part of a value), so a row read back from a pipe is
// safe to hand to every operation.
#pragma once

#include <stdint.h>

#include "util/qel_export.h"
#include "decoder/qel_table.h"

QEL_C_BEGIN

#define QEL_EVT_ATTR_NUM 83
#define QEL_EVT_NAME_SIZE 128
#define QEL_EVT_STRVAL_SIZE 1024
// Room of the caller's buffer of qel_evt_getPrintableTableRow.
#define QEL_EVT_PRINTABLE_SIZE 4096

typedef struct _qel_evt_table_col {
  char name[QEL_EVT_NAME_SIZE];
  char strVal[QEL_EVT_STRVAL_SIZE];
  int32_t intVal;
  int32_t index;  // the attribute position when set, -1 when unset
} qel_evt_table_col_t;

typedef struct _qel_evt_table_row {
  int32_t colNum;   // column positions considered
  int32_t colUsed;  // columns set since the last reset
  qel_evt_table_col_t colTable[QEL_EVT_ATTR_NUM];
} qel_evt_table_row_t;

QEL_EXPORT extern const char* const QEL_EVT_ATTR_TABLE[QEL_EVT_ATTR_NUM];

// The attribute name of a position, or null outside 0..82.
QEL_EXPORT const char* qel_evt_getTableAttributeName(int32_t index);
// The position of an attribute name, or -1.
QEL_EXPORT int32_t qel_evt_getTableAttributeIndex(const char* name);
// A new reset row with colNum numCol (clamped to 0..83); never null.
QEL_EXPORT qel_evt_table_row_t* qel_evt_createTableRow(int32_t numCol);
QEL_EXPORT void qel_evt_deleteTableRow(qel_evt_table_row_t* row);
QEL_EXPORT void qel_evt_resetTableRow(qel_evt_table_row_t* row);
// 0 set; -1 name is not an attribute; -2 no row, row full or no name.
QEL_EXPORT int32_t qel_evt_addTableCol(qel_evt_table_row_t* row, const char* name, int32_t intVal, const char* strVal);
// 0 set; -1 no row, position not considered or unset, or no text.
QEL_EXPORT int32_t qel_evt_setTableRowStrVal(qel_evt_table_row_t* row, int32_t index, const char* strVal);
QEL_EXPORT int32_t qel_evt_getTableRowIntVal(qel_evt_table_row_t* row, int32_t index);
QEL_EXPORT const char* qel_evt_getTableRowStrVal(qel_evt_table_row_t* row, int32_t index);
QEL_EXPORT const char* qel_evt_getTableRowStrValByName(qel_evt_table_row_t* row, const char* name);
// Writes "name: N str: S int: I | " per set column into *text (at least
// QEL_EVT_PRINTABLE_SIZE bytes), never cutting inside a column.
QEL_EXPORT void qel_evt_getPrintableTableRow(qel_evt_table_row_t* row, char** text);
// Fills row from row rowNumber (from 0; negative reads row 0) of table
// tableNumber of cs, without resetting it first.
QEL_EXPORT void qel_evt_getEventTableRow(CompleteStream* cs, qel_evt_table_row_t* row, int32_t tableNumber,
                                         int32_t rowNumber);
QEL_EXPORT void qel_evt_addClusterName(Cursor* cursor, qel_evt_table_row_t* row);
QEL_EXPORT void qel_evt_addAllColmuns(Cursor* cursor, qel_evt_table_row_t* row);

QEL_C_END
