// Arithmetic and list expressions, folded to constants while they are
// parsed. The result is a Matrix: a heap of value, list-opening,
// list-closing and empty-list elements in text order, and the allocator that
// owns the texts string values name.
#pragma once

#include "encoder/qel_encoder.h"
#include "util/qel_export.h"
#include "encoder/qel_matrix.h"
#include "encoder/qel_parse_control.h"

QEL_C_BEGIN

// Token codes of the arithmetic lexer besides the characters themselves.
#define QEL_ARITH_VARSTRING 257
#define QEL_ARITH_LOGICDECK_VAR 258
#define QEL_ARITH_CONSTANT 259
#define QEL_ARITH_NUM 260
#define QEL_ARITH_UMINUS 261

// Parses *text; {heap, allocator} for the caller to free with
// qel_freeMatrix, {null, null} after a failed parse. A null heap with an
// allocator is an empty result.
QEL_EXPORT Matrix qel_handle_arith(InstructionHandle* ih, qel_varstring** text, int accept_undefd_vars);
// 0 accepted, 1 syntax error, 2 stack exhausted.
QEL_EXPORT int qel_arith_parse(void* pc);
QEL_EXPORT int qel_arith_lex(stack_lval* lvalp, void* pc);
QEL_EXPORT stack_lval qel_getvar(stack_lval left, qel_parse_control* pc);
QEL_EXPORT stack_lval qel_arithexpr_merge(stack_lval left, stack_lval right, int op, qel_parse_control* pc);
QEL_EXPORT stack_lval qel_addToHeap(stack_lval left, qel_parse_control* pc);
QEL_EXPORT void qel_bracketHeap(qel_parse_control* pc);
QEL_EXPORT void qel_bracketHeapEmpty(qel_parse_control* pc);
QEL_EXPORT void qel_genarith(stack_lval left, qel_parse_control* pc);
QEL_EXPORT stack_lval qel_generateMinus(stack_lval left, qel_parse_control* pc);
QEL_EXPORT qel_int qel_getintvar(stack_lval left, qel_parse_control* pc);
QEL_EXPORT void qel_printHeap(qel_parse_control* pc);

QEL_C_END
