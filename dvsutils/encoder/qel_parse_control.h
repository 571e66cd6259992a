// The state shared by the expression parsers: one parse control per parse,
// the operand value that lexers and grammar actions pass around, and the
// parsers' diagnostics.
//
// Everything a parse allocates lives in the control's allocator: an operand
// of kind 3 or 14 names its slot by index. Releasing an operand frees its
// slot; freeing the allocator frees what is left.
#pragma once

#include <stdint.h>

#include "encoder/qel_comparitor.h"
#include "util/qel_dictionary.h"
#include "encoder/qel_encoder.h"
#include "util/qel_export.h"
#include "util/qel_varstring.h"

QEL_C_BEGIN

// Operand kinds.
#define QEL_LVAL_INVALID 0
#define QEL_LVAL_INT 1
#define QEL_LVAL_STRING 3
#define QEL_LVAL_COMPARRAY 14
#define QEL_LVAL_OPERATOR 28

typedef struct stack_lval {
  int32_t type;
  int64_t val;  // the number, an allocator index or an operator code
} stack_lval;

typedef struct qel_parse_control {
  qel_varstring* hvs;                // the text; its value field is the read position
  qel_comparitor_array* hca;         // result of a comparator parse
  InstructionHandle* ih;             // gives the stream's trace handler
  Dictionary* heap;                  // result of an arithmetic parse
  Dictionary* allocator;             // owner of the parse's strings and arrays
  uint32_t nesting;                  // brace depth of an arithmetic parse
  int accept_undefd_vars;            // undefined variables count as 0
  int64_t position;                  // offset in hvs of what a diagnostic is about; -1 none
  int64_t length;                    // length of hvs's text, measured once a parse; -1 unknown
  void* rooms;                       // room of the arrays grown in place (C++ only)
  uint32_t free_hint;                // no free allocator slot below this one
} qel_parse_control;

QEL_EXPORT qel_parse_control* qel_createParseControl(InstructionHandle* ih, int accept_undefd_vars);
// Frees the allocator (when present) and the control, never heap or hvs.
QEL_EXPORT void qel_deleteParseControl(qel_parse_control* pc);
QEL_EXPORT void qel_printleft(stack_lval left, qel_parse_control* pc);
QEL_EXPORT void qel_parse_debug(int step, qel_parse_control* pc);
QEL_EXPORT int qel_generrorok(stack_lval* left);
QEL_EXPORT void qel_comp_error(const char* message);
QEL_EXPORT void qel_arith_error(const char* message);
QEL_EXPORT extern int qel_comp_debug;
QEL_EXPORT extern int qel_arith_debug;

QEL_C_END

#ifdef __cplusplus
namespace qel {
enum ParseLevel { kParseFine, kParseFiner, kParseFinest, kParseWarning, kParseSevere };
// A parser message of set 7 (number 0: the text as it stands) to the
// stream's trace handler at level under origin, or to standard output.
// Warnings and severe messages name the place of the statement being
// encoded ("line L, column C: " first, as the encoder's own messages do) and
// the control's position in its text (" (expression offset N)" before the
// final newline, N counted from 0).
void parseReport(qel_parse_control* pc, ParseLevel level, const char* origin, int number, const char* dflt, ...);
// The next character of the text at its read position, which it passes; -1
// at the end. With the length known (measureText) each call takes constant
// time; without it the text's end is found anew (qel_incPosVarString).
int nextChar(qel_parse_control* pc);
// Steps the read position back by one.
void backChar(qel_parse_control* pc);
// Measures the text of hvs once, for the parse that starts.
void measureText(qel_parse_control* pc);
// The room, in entries, of a comparator array of the parse (its length for
// one never grown), and the array grown in place to hold need entries (it
// may move; the caller stores it back).
uint32_t arrayRoom(const qel_parse_control* pc, const qel_comparitor_array* a);
qel_comparitor_array* growArray(qel_parse_control* pc, qel_comparitor_array* a, uint32_t need);
// The trace handler of the parse's stream, or null.
qel_trace_handler* parseHandler(const qel_parse_control* pc);
// The allocator's var string an operand of kind 3 names, or null.
qel_varstring* lvalString(const qel_parse_control* pc, const stack_lval& v);
// Stores s in the allocator as kind 3 and makes v name it.
void storeString(qel_parse_control* pc, qel_varstring* s, stack_lval* v);
// Stores data of the kind with its release operation in the allocator's
// first free slot (found from the control's hint, so that a parse that
// keeps many values allocates in constant time); the operand naming it.
stack_lval storeLval(qel_parse_control* pc, int32_t kind, void (*release)(void*), void* data);
// Frees the slot of an operand above kind 1; the operand becomes invalid.
void releaseLval(qel_parse_control* pc, stack_lval* v);
}  // namespace qel
#endif
