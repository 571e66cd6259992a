// HEX: a 32-bit number as fixed-width hexadecimal text, for the texts of the
// data-vector code: exactly eight upper-case digits, zero-padded on the left,
// optionally followed by one blank and the number in decimal.
#ifndef ENGINE_HEX_H
#define ENGINE_HEX_H

#include <stdint.h>

#include "IBoolean.h"
#include "IString.h"

// uNumber in eight hexadecimal digits; when fNoDec is 0, then a blank and
// uNumber in decimal.
IString HEX(uint32_t uNumber, IBoolean fNoDec);

#endif
