// HEX: a number as the engine writes it into messages.
#pragma once

#include "base/IString.h"

// The number as 8 upper-case hexadecimal digits with leading zeros; when
// flag is 0, a blank and the number in decimal follow ("0000002A 42").
IString HEX(unsigned int number, int flag);
