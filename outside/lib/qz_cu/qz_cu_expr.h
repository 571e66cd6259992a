// Selection expressions over the columns of a row.
//
// Syntax: comparisons `a OP b` with OP one of == != < > <= >=, joined by
// && and || (&& binds tighter), negated by !, grouped by parentheses.
// An operand is a column name, a field of a structured-data column
// (`Column.Field`), a number (decimal, 0x hexadecimal, with a fraction or
// exponent a floating value, optionally signed) or a text in double or
// single quotes, in which a backslash takes the next character literally. A quoted text is
// read by the type it is compared with: as text for strings, as "0x" and
// hexadecimal byte pairs for binaries, as six hexadecimal words
// ("0xCCCC 0xVVVV 0xWWWWWWWW ...": class id, header high half, four id words)
// for resource handles, as a number for numeric columns.
//
// Arrays (and fields of structured-data arrays) match when any element
// does. Handles compare only for (in)equality. Texts compare bytewise.
//
// Names are resolved at compile time through the caller's callback, which
// gives each its type and the index of its value slot (a field: its index
// in the structured data). Nesting is bounded; malformed text fails to
// compile with the thread's error set, never reads past the text.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "qz_cu_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct cu_expr cu_expr_t;

typedef struct cu_expr_name {
  qz_data_type_t type;
  int32_t id;
} cu_expr_name_t;

// Resolves a name of len bytes; parent is -1 for a column, else the id of the
// structured-data column whose field is named. Returns 0, or -1 for no such name.
typedef int (*cu_expr_name_cb_t)(void* token, const char* pName, size_t len, int32_t parent,
                                 cu_expr_name_t* pOut);

// Results of the expression calls.
enum {
  CU_EXPR_NO_VALUE = 6,    // a slot the expression reads is beyond the values given
  CU_EXPR_BAD_VALUE = 7,   // a value has a type the expression was not compiled for
  CU_EXPR_BAD_EXPR = 8,    // not a compiled expression, or a bad slot size
  CU_EXPR_SYNTAX = 30,     // the text is not an expression
  CU_EXPR_UNKNOWN_NAME = 31,
  CU_EXPR_TYPE_MISMATCH = 32  // operands that cannot be compared
};

// Compiles pText; slotSize must be 8 (the size of qz_value_t).
QZ_CU_EXPORT int cu_comp_expr_1(const char* pText, int slotSize, cu_expr_name_cb_t cb, void* token,
                                cu_expr_t** ppExpr);
// Evaluates over one value per slot id; *pResult non-zero when the row matches.
QZ_CU_EXPORT int cu_exec_expr_1(const cu_expr_t* pExpr, int slotSize, const qz_value_t* pValues,
                                uint32_t count, int* pResult);
// Frees a compiled expression; null is ignored.
QZ_CU_EXPORT void cu_free_expr_1(cu_expr_t* pExpr, int flags);

#ifdef __cplusplus
}
#endif
