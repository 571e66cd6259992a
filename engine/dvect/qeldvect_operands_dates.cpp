// Operand checks of dates, timeouts, interval slots and table descriptors.
#include <stdio.h>
#include <stdlib.h>

#include "base/IDate.h"
#include "dvect/qeldvect_inpmsg.h"

namespace QelDataVector {

namespace {

// The word's eight lower-case hexadecimal digits and " IS NOT VALID".
IString digitsNotValid(unsigned int word) {
  char buffer[9];
  snprintf(buffer, sizeof(buffer), "%08x", word);
  IString reason(buffer);
  reason += " IS NOT VALID";
  return reason;
}

// IDate counts years from 1900: a date word holds its year that way, a
// calendar date spells the full year and is shifted on the way in.
constexpr unsigned int kIDateYearBase = 1900;

// Month, day and year (years since 1900) name a day of the calendar.
bool isValidDate(unsigned int month, unsigned int day, unsigned int yearsSince1900) {
  return month >= 1 && month <= 12 && IDate::isValid(static_cast<IDate::Month>(month), day, yearsSince1900);
}

}  // namespace

void InpMsg::preprocessDate(unsigned int uDate, DateType type, int index) {
  if (type == dtWeekDay) {
    if (!isValidWeekday(uDate)) {
      IString reason(uDate);
      reason += " IS NOT VALID";
      throwInstructionParamError("WEEKDAY (AS DATE)", reason, index);
    }
    return;
  }
  CalendarDate d = decodeCalendarDate(uDate);
  // A full year before 1900 wraps, which IDate::isValid reads back as negative.
  if (!isValidDate(d.uMonth, d.uDay, d.uYear - kIDateYearBase))
    throwInstructionParamError("DATE", digitsNotValid(uDate), index);
}

void InpMsg::preprocessTimeout(const char* szName, unsigned int uDate, unsigned int uTime) {
  if (uDate != 0) {
    // The date word's year already counts from 1900.
    if (!isValidDate(dateMonth(uDate), dateDay(uDate), dateYear(uDate))) {
      IString name(szName);
      name += " DATE";
      throwInstructionParamError(name, "DATE IS NOT VALID", -1);
    }
    if (!isValidTimeWord(uTime)) {
      IString name(szName);
      name += " TIME";
      throwInstructionParamError(name, "TIME IS NOT VALID", -1);
    }
  } else if (uTime != 0) {
    IString name(szName);
    name += " DATE/TIME (NULL DATE, NON-NULL TIME)";
    throwInstructionParamError(name, "TIME OR DATE IS NOT VALID", -1);
  }
}

void InpMsg::preprocessIntervalSlot(ArrayOfIntervals::Interval::Slot* pSlot, const char* szName, int index) {
  for (int j = 0; j < 5; ++j) {
    const unsigned int t = pSlot->uTime[j];
    if (t == ArrayOfIntervals::Interval::uTimeNotInUse || isValidSlotTime(t)) continue;
    IString name(" INTERVAL:");
    name += index;
    name += " ";
    name += szName;
    name += " SLOT";
    throwInstructionParamError(name, digitsNotValid(t), j);
  }
}

int InpMsg::compareUIntTimes(const void* a, const void* b) {
  const unsigned int x = *static_cast<const unsigned int*>(a);
  const unsigned int y = *static_cast<const unsigned int*>(b);
  return x < y ? -1 : (x > y ? 1 : 0);
}

void InpMsg::preprocessArray(DateType type, ArrayOfDates* pArray, int fMayBeEmpty) {
  if (!checkArray("DATE-ARRAY", pArray, sizeof(unsigned int), fMayBeEmpty)) return;
  for (unsigned int i = 0; i < pArray->count(); ++i) preprocessDate((*pArray)[i], type, static_cast<int>(i));
}

void InpMsg::preprocessArray(DateType type, ArrayOfIntervals* pArray, int fMayBeEmpty) {
  if (!checkArray("INTERVAL-ARRAY", pArray, sizeof(ArrayOfIntervals::Interval), fMayBeEmpty)) return;
  for (unsigned int i = 0; i < pArray->count(); ++i) {
    ArrayOfIntervals::Interval& interval = (*pArray)[i];
    preprocessDate(interval.uDate, type, static_cast<int>(i));
    preprocessIntervalSlot(&interval.slotAvailable, "AVAIL", static_cast<int>(i));
    preprocessIntervalSlot(&interval.slotUnavailable, "UNAVAIL", static_cast<int>(i));
    qsort(interval.slotAvailable.uTime, 5, sizeof(unsigned int), compareUIntTimes);
    qsort(interval.slotUnavailable.uTime, 5, sizeof(unsigned int), compareUIntTimes);
  }
}

void InpMsg::preprocessTableDescriptor(TableDescriptor* pDesc, int fQuery) {
  // A query descriptor stands in an instruction; an input table's was
  // checked against its sub-vector by the caller.
  if (fQuery) {
    const unsigned char* at = reinterpret_cast<const unsigned char*>(pDesc);
    if (iv_pIP == nullptr || at > iv_pInstructionEnd ||
        !TableDescriptor::fits(pDesc, static_cast<size_t>(iv_pInstructionEnd - at)))
      throwInstructionParamError("TABLE DESCRIPTOR", "DESCRIPTOR EXCEEDS INSTRUCTION", -1);
  }
  TableDescriptor::ArrayOfFixedColumns::Column* columns = pDesc->fixedColumns.columns();
  for (unsigned int c = 0; c < pDesc->fixedColumns.uNumOfColumns; ++c)
    preprocessString("FIXED COLUMN QUALIFIER", &columns[c].strQualifier, static_cast<int>(c), stmCouldBeNull);
  if (fQuery && (pDesc->uNumOfRows & TableDescriptor::uFiltersFollow) != 0) {
    ArrayOfStrings* filters = pDesc->filters();
    if (reinterpret_cast<unsigned char*>(filters) + sizeof(unsigned int) > iv_pInstructionEnd)
      throwInstructionParamError("REGX FILTER", "ARRAY EXCEEDS INSTRUCTION", -1);
    preprocessArray("REGX FILTER", filters, 1, stmRegExp);
  }
}

}  // namespace QelDataVector
