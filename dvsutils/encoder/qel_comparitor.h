// Editing of comparator arrays, which encode a parenthesized condition for the
// expression parser.
//
// An entry with a left text is a comparison; one without is a bracket: an
// opening bracket carries the operator that joins its contents (positive), a
// closing bracket QEL_CMP_CLOSE, and QEL_CMP_NEUTRAL is neither. The editing
// functions build a new block and move the entries' texts into it: the texts
// then belong to the new array, and an old block is released with qel_free,
// never with qel_deleteQelComparitorArray.
#pragma once

#include <stdint.h>

#include "util/qel_arrays.h"
#include "util/qel_export.h"
#include "util/qel_trace.h"

QEL_C_BEGIN

// A new array with entry inserted before the 0-based position (position len
// appends); the old block is released. Null, and the array left alone, when
// position > len or the array is null.
QEL_EXPORT qel_comparitor_array* qel_insertIntoQelComparitorArray(qel_comparitor_array* array,
                                                                  qel_comparitor entry, uint32_t position);
// A new array with every entry of second (null: none) inserted before the
// position; neither old block is released. Null when position > len or the
// array is null.
QEL_EXPORT qel_comparitor_array* qel_insertIntoQelComparitorArrayN(qel_comparitor_array* array,
                                                                   const qel_comparitor_array* second,
                                                                   uint32_t position);
// A new array: an opening bracket with the operator, the old entries, a
// closing bracket; the old block is released. Null for a null array.
QEL_EXPORT qel_comparitor_array* qel_parenthesizeQelComparitorArray(qel_comparitor_array* array, int32_t op);
// For an array that starts with a bracket: 0 when it is one bracketed group,
// 1 when the first group closes before the last entry (found at once when
// test is 0), -1 for unbalanced brackets or fewer than two entries. For an
// array that starts with a comparison: 0 when it is that single comparison,
// else 1.
QEL_EXPORT int32_t qel_nestingLevelQelComparitorArray(const qel_comparitor_array* array, int32_t test);
// Prints the array at level finer through the trace handler, or to standard
// output when the handler is null.
QEL_EXPORT void qel_printQelComparitorArray(qel_trace_handler* handler, const qel_comparitor_array* array);

QEL_C_END
