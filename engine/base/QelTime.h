// QelTime: points in time and intervals in GMT.
//
// A Stamp is two packed 32-bit words, the date (year << 16 | month << 8 | day)
// and the time of day (hour << 24 | minute << 16 | second * 1000 + millisecond).
// Stamps order as the unsigned pair (date, time), so comparing them needs no
// conversion; the calendar is consulted only when milliseconds are added or
// taken away. The words are stored unchecked. The year is held as IDate holds
// it, counted from 1900 (2024 is 124): stamps from the clock, from operands
// and from saved records are compared with one another, so every date word
// carries the year that way. The all-zero stamp is null.
//
// An offset from GMT is a 32-bit sign-and-magnitude value: bit 31 set means
// behind GMT, bits 30-0 are the magnitude in milliseconds. Time references
// reserve 0xFFFFFFFF to mean "follows the local offset"; it is never applied.
// The engine keeps all times in GMT: the local offset is 0 unless a test
// sets another one to stand for a daylight-saving switch.
#pragma once

#include <stdint.h>

#include "base/IDate.h"
#include "base/ITime.h"

class QelTime {
 public:
  class Stamp;
  class Interval;
  class Ref;

  // Marks a time reference that follows the local offset.
  static constexpr uint32_t kLocalOffset = 0xFFFFFFFFu;
  // Bit of an offset that means "behind GMT".
  static constexpr uint32_t kBehindGMT = 0x80000000u;

  // The local offset from GMT: 0, local time is GMT.
  static uint32_t getLocalOffsetFromGMT() { return cv_uLocalOffsetFromGMT; }
  // Test seam: the offset getLocalOffsetFromGMT reports from now on (never
  // kLocalOffset, which is reserved).
  static void setLocalOffsetFromGMTForTest(uint32_t uOffset) {
    cv_uLocalOffsetFromGMT = uOffset == kLocalOffset ? 0 : uOffset;
  }

 private:
  static inline uint32_t cv_uLocalOffsetFromGMT = 0;
};

class QelTime::Stamp {
 public:
  // The null stamp.
  Stamp() : iv_uDate(0), iv_uTime(0) {}
  // The packed words as given.
  Stamp(uint32_t uDate, uint32_t uTime) : iv_uDate(uDate), iv_uTime(uTime) {}
  // The date and time of day; the milliseconds are 0.
  Stamp(const IDate& date, const ITime& time) { set(date, time); }
  Stamp(const Stamp&) = default;
  Stamp& operator=(const Stamp&) = default;

  void set(uint32_t uDate, uint32_t uTime) {
    iv_uDate = uDate;
    iv_uTime = uTime;
  }
  void set(const Stamp& other) { *this = other; }
  void set(const IDate& date, const ITime& time) {
    setDate(date);
    setTime(time);
  }
  // Date word from the date's year, month and day.
  void setDate(const IDate& date) {
    iv_uDate = (date.year() << 16) | (static_cast<uint32_t>(date.monthOfYear()) << 8) |
               date.dayOfMonth();
  }
  // Time word from the hours, minutes and seconds; the milliseconds become 0.
  void setTime(const ITime& time) {
    iv_uTime = (time.hours() << 24) | (time.minutes() << 16) | (time.seconds() * 1000);
  }
  void setToNull() { set(0, 0); }
  // The current GMT date and time of day, to the second.
  void setToCurrentGMT();

  uint32_t getDate() const { return iv_uDate; }
  uint32_t getTime() const { return iv_uTime; }
  uint32_t getYear() const { return iv_uDate >> 16; }
  uint32_t getMonth() const { return (iv_uDate >> 8) & 0xFF; }
  uint32_t getDay() const { return iv_uDate & 0xFF; }
  uint32_t getHours() const { return iv_uTime >> 24; }
  uint32_t getMinutes() const { return (iv_uTime >> 16) & 0xFF; }
  uint32_t getSeconds() const { return (iv_uTime & 0xFFFF) / 1000; }
  uint32_t getMilliSeconds() const { return (iv_uTime & 0xFFFF) % 1000; }
  IDate getIDate() const {
    return IDate(static_cast<IDate::Month>(getMonth()), getDay(), getYear());
  }
  ITime getITime() const { return ITime(getHours(), getMinutes(), getSeconds()); }

  // Order by the date word, then the time word, both unsigned.
  int operator<(const Stamp& o) const { return ordinal() < o.ordinal(); }
  int operator>(const Stamp& o) const { return o < *this; }
  int operator<=(const Stamp& o) const { return !(o < *this); }
  int operator>=(const Stamp& o) const { return !(*this < o); }

  // Moves the stamp ms milliseconds later, carrying through the calendar.
  void addMS(uint32_t ms) { moveMS(static_cast<int64_t>(ms)); }
  // Moves the stamp ms milliseconds earlier, borrowing through the calendar.
  void subMS(uint32_t ms) { moveMS(-static_cast<int64_t>(ms)); }
  // GMT to local time of the offset: later when ahead, earlier when behind.
  void addOffsetFromGMT(uint32_t offset) {
    if (offset & kBehindGMT) subMS(offset & ~kBehindGMT); else addMS(offset);
  }
  // Local time of the offset to GMT: the reverse of addOffsetFromGMT.
  void subOffsetFromGMT(uint32_t offset) {
    if (offset & kBehindGMT) addMS(offset & ~kBehindGMT); else subMS(offset);
  }

 private:
  // The two words as one unsigned number, date in the high half.
  uint64_t ordinal() const { return static_cast<uint64_t>(iv_uDate) << 32 | iv_uTime; }
  void moveMS(int64_t delta);

  uint32_t iv_uDate;
  uint32_t iv_uTime;
};

// Stamps travel as two words in operands, tables and saved forms.
static_assert(sizeof(QelTime::Stamp) == 8, "a stamp is two 32-bit words");

class QelTime::Interval {
 public:
  // Both stamps null.
  Interval() = default;
  Interval(uint32_t uBegDate, uint32_t uBegTime, uint32_t uEndDate, uint32_t uEndTime)
      : iv_tmBeg(uBegDate, uBegTime), iv_tmEnd(uEndDate, uEndTime) {}
  Interval(const Stamp& beg, const Stamp& end) : iv_tmBeg(beg), iv_tmEnd(end) {}
  Interval(const Interval&) = default;
  Interval& operator=(const Interval&) = default;

  Stamp& getBeg() { return iv_tmBeg; }
  const Stamp& getBeg() const { return iv_tmBeg; }
  Stamp& getEnd() { return iv_tmEnd; }
  const Stamp& getEnd() const { return iv_tmEnd; }
  void setToNull() {
    iv_tmBeg.setToNull();
    iv_tmEnd.setToNull();
  }
  // Both stamps from GMT to local time of the offset.
  void addOffsetFromGMT(uint32_t offset) {
    iv_tmBeg.addOffsetFromGMT(offset);
    iv_tmEnd.addOffsetFromGMT(offset);
  }
  // Both stamps from local time of the offset to GMT.
  void subOffsetFromGMT(uint32_t offset) {
    iv_tmBeg.subOffsetFromGMT(offset);
    iv_tmEnd.subOffsetFromGMT(offset);
  }

 protected:
  Stamp iv_tmBeg;
  Stamp iv_tmEnd;
};
