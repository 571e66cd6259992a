/*
 * Formats a number in a 24-byte local buffer, enough for the longest text of 19 characters.
 */
#include "base/HEX.h"

#include <stdio.h>

IString HEX(unsigned int number, int flag) {
  char text[24];
  if (flag == 0)
    snprintf(text, sizeof(text), "%08X %u", number, number);
  else
    snprintf(text, sizeof(text), "%08X", number);
  return IString(text);
}
