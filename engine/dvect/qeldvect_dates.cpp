// Date and time words of data vectors: the binary header and timeout words,
// and the packed-digit calendar dates and slot times of date arrays and
// intervals.
#include "dvect/qeldvect.h"

namespace QelDataVector {

namespace {

// The number that the hexadecimal digits [first, first + count) of word
// (digit 0 the most significant) spell, read as decimal digits up to the
// first one that is not decimal.
unsigned int leadingDecimal(unsigned int word, int first, int count) {
  unsigned int value = 0;
  for (int d = first; d < first + count; ++d) {
    unsigned int digit = (word >> (28 - 4 * d)) & 0xFu;
    if (digit > 9) break;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

bool isValidTimeWord(unsigned int time) {
  return timeHour(time) <= 23 && timeMinute(time) <= 59 && timeMillis(time) <= 59999;
}

CalendarDate decodeCalendarDate(unsigned int date) {
  return {leadingDecimal(date, 0, 4), leadingDecimal(date, 4, 2), leadingDecimal(date, 6, 2)};
}

bool hasValidCalendarMonth(unsigned int date) {
  unsigned int month = decodeCalendarDate(date).uMonth;
  return month >= 1 && month <= 12;
}

SlotTime decodeSlotTime(unsigned int time) {
  return {leadingDecimal(time, 0, 2), leadingDecimal(time, 2, 2), leadingDecimal(time, 4, 2),
          leadingDecimal(time, 6, 2)};
}

bool isValidSlotTime(unsigned int time) {
  SlotTime t = decodeSlotTime(time);
  if (t.uStartHour > 23 || t.uStartMinute > 59 || t.uEndHour > 24 || t.uEndMinute > 59) return false;
  if (t.uEndHour == 24 && t.uEndMinute != 0) return false;
  return t.uStartHour * 60 + t.uStartMinute < t.uEndHour * 60 + t.uEndMinute;
}

}  // namespace QelDataVector
