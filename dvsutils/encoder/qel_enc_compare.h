// Comparator expressions: the text of a condition compiled into a comparator
// array, a flat prefix-ordered list of leaves and brackets.
//
// A leaf compares a variable (left) with another variable (right) or a fixed
// value; its relation is the comparison code plus connective bits (bit 0 and,
// bit 1 negated), or an operator code of op_Numeric and above taken whole. A
// bracket is an opening entry carrying its connective bits, its items, and a
// closing entry of relation -1. Everything made during a parse lives in the
// parse control's allocator; only the finished array is handed out.
#pragma once

#include <stdint.h>

#include "encoder/qel_comparitor.h"
#include "encoder/qel_encoder.h"
#include "util/qel_export.h"
#include "encoder/qel_parse_control.h"
#include "util/qel_varstring.h"

QEL_C_BEGIN

// Token codes of the comparator lexer besides the characters themselves.
#define QEL_COMP_VARSTRING 257
#define QEL_COMP_LOGICDECK_VAR 258
#define QEL_COMP_CONSTANT 259
#define QEL_COMP_NOT_E 260
#define QEL_COMP_LE 261
#define QEL_COMP_GE 262
#define QEL_COMP_UNION 263
#define QEL_COMP_INTERSECT 264
#define QEL_COMP_SET 265
#define QEL_COMP_MAX 266
#define QEL_COMP_MIN 267
#define QEL_COMP_CLOSE 268
#define QEL_COMP_NOT_PAREN 269

// Bits of an operator code: negated, and (added by the grammar) a fixed
// comparand on the right; the low 20 bits select the operator.
#define QEL_COMP_NEGATED 0x10000000
#define QEL_COMP_FIXED 0x20000000
#define QEL_COMP_OP_MASK 0xFFFFF
// A leaf not yet joined to a neighbour; never left in a finished array.
#define QEL_COMP_FRESH 0x40000000

// Compiles the condition held by superstring; the caller frees the array
// with qel_deleteQelComparitorArray. Null for an empty text, a syntax error
// (reported) or a failed leaf, set, negation or merge.
QEL_EXPORT qel_comparitor_array* qel_handle_comparitors(InstructionHandle* ih, qel_varstring* superstring);
// 0 accepted, 1 syntax error, 2 parser stack exhausted.
QEL_EXPORT int qel_comp_parse(void* pc);
// The next token; its operand value (if any) is stored through lvalp.
QEL_EXPORT int qel_comp_lex(stack_lval* lvalp, void* pc);

// Generators run by the grammar. Operands are released or retyped in place;
// the result is a comparator array (kind 14), an integer, or invalid.
QEL_EXPORT stack_lval qel_generate(stack_lval* left, stack_lval* right, int32_t sw, qel_parse_control* pc);
QEL_EXPORT stack_lval qel_generateSet(stack_lval* left, stack_lval* right, qel_parse_control* pc);
QEL_EXPORT stack_lval qel_generateNot(stack_lval* left, qel_parse_control* pc);
// Joins two arrays with connective op: 1 and, 0 or, -1 list.
QEL_EXPORT stack_lval qel_comparitor_merge(stack_lval* left, stack_lval* right, int32_t op, qel_parse_control* pc);
// Normalises the array of the whole expression and stores it in pc->hca.
QEL_EXPORT void qel_gencomp(stack_lval* left, qel_parse_control* pc);

// A new one-entry array {op, copy of left, copy of right or null, rval}.
QEL_EXPORT qel_comparitor_array* qel_createcomp(int32_t op, const char* left, const char* right, int32_t rval);
// Frees an array with its texts (release operation of kind-14 slots).
QEL_EXPORT void qel_deletecomp(void* array);

QEL_C_END
