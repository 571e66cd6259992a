// Release of an encoder or decoder operand by its data type.
//
// The data-type numbers belong to the encoder's and decoder's operand types;
// this fixes only which release each number takes.
#pragma once

#include <stdint.h>

#include "util/qel_export.h"

QEL_C_BEGIN

// Releases payload as an operand of the data type; a null payload, a type
// without owned data or a type outside 0 to 30 is ignored.
QEL_EXPORT void qel_deleteData(int32_t type, void* payload);

QEL_C_END
