// Expression matrices: the heap elements of a matrix any-var.
//
// A Matrix is two dictionaries: the heap, whose entries point to
// qel_heap_elements in expression order, and the allocator, whose entries are
// the variable strings that text values name by index. The matrix owns both:
// qel_freeMatrix releases each entry through its own release function, or by
// default (qel_free for a heap element, qel_deleteVarString for a text).
//
// `adm` classifies an element: -1 a closing bracket, -2 an empty group, a
// positive value an opening bracket with that many members, 0 or below -2 a
// value. A value keeps its nesting depth in adm as -3 - depth (0 also meaning
// depth 0) and its kind in the first word; the other elements keep the depth
// in the first word.
#pragma once

#include <stdint.h>

#include "util/qel_dictionary.h"
#include "util/qel_export.h"
#include "util/qel_trace.h"
#include "util/qel_varstring.h"

QEL_C_BEGIN

typedef struct qel_heap_element {
  union {
    uint32_t type;     // kind of a value
    uint32_t nesting;  // depth of a bracket or group
  };
  int32_t adm;
  union {
    void* ptr;    // kind 3: index of the text in the allocator
    int64_t val;  // kind 1: the number
  };
} qel_heap_element;

#define QEL_HEAP_CLOSE (-1)
#define QEL_HEAP_EMPTY_GROUP (-2)

// Releases every element of the heap, the heap and the allocator.
QEL_EXPORT void qel_freeMatrix(Dictionary* heap, Dictionary* allocator);
// The heap element at index i, or null when there is none.
QEL_EXPORT qel_heap_element* qel_getHeapEl(const Matrix* matrix, uint32_t i);

// The nesting depth of an element.
QEL_EXPORT uint32_t qel_ele_get_nesting(const qel_heap_element* element);
// Sets the nesting depth of an element.
QEL_EXPORT void qel_ele_set_nesting(qel_heap_element* element, uint32_t depth);
// Raises the nesting depth of an element by 1.
QEL_EXPORT void qel_ele_inc_nesting(qel_heap_element* element);

// Removes the last entry of a dictionary used as a stack: unless discard is
// set, its text is first appended to *string (which may move); then its own
// release function, if any, is called. 0 when the stack is empty, else -1.
QEL_EXPORT int32_t qel_pop_last_entry(Dictionary** dict, qel_varstring** string, int32_t discard);

// Prints the heap elements at level finer through the trace handler, or to
// standard output when the handler is null.
QEL_EXPORT void qel_printMatrix(const Matrix* matrix, qel_trace_handler* handler);

QEL_C_END
