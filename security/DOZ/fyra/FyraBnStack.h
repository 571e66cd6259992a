// Stack working storage of the big-number code (private to the library).
// Never used inside a loop: every call frees its storage on return.
#pragma once

#include <alloca.h>

#include <cstddef>

#include "FyraBignum.h"

#define FYRA_STACK_DIGITS(n) \
  static_cast<bn_digit*>(alloca(sizeof(bn_digit) * static_cast<size_t>(n)))
