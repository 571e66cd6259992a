// Any-vars: variable strings used as typed data elements of the encoder and
// decoder.
//
// An any-var is a heap variable string whose kind word says number (1: u8val
// is the value), string (3: the text) or matrix (29: the union holds a Matrix,
// whose two dictionaries the element owns). Any-vars are shared by usage count
// like every variable string, except that a matrix cannot be shared.
#pragma once

#include <stdint.h>

#include "util/qel_export.h"
#include "util/qel_varstring.h"

QEL_C_BEGIN

// A new element of the given kind: a number holding `number` sign-extended
// in u8val; a string of `capacity` holding `text` (null: empty), u8val 0; a
// matrix taking over the two dictionaries of `matrix` (null: none). Any other
// kind gives null.
QEL_EXPORT qel_anyvar* qel_createAnyVar(int32_t type, int32_t capacity, int32_t number, const char* text,
                                        const Matrix* matrix);
// The element with its usage count raised by 1; null for a matrix or null.
QEL_EXPORT qel_anyvar* qel_copyAnyVar(qel_anyvar* element);
// Lowers the usage count; at 0 releases a matrix's dictionaries and the
// element (null is ignored).
QEL_EXPORT void qel_deleteAnyVar(qel_anyvar* element);

QEL_C_END
