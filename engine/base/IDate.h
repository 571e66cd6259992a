// IDate: a calendar date as month, day of the month and year.
//
// A plain value: the three-value constructor stores what it is given. Dates
// built from a moment are that moment's UTC date and hold the year as years
// since 1900 (2007 is held as 107); julianDate reads the year the same way.
// Day numbers count days since 1 January 1970, and julianDate inverts the
// constructor from a day number whatever the host's time zone.
#pragma once

#include <stdint.h>

class IDate {
 public:
  enum Month : uint32_t {
    January = 1,
    February,
    March,
    April,
    May,
    June,
    July,
    August,
    September,
    October,
    November,
    December
  };

  // The three values, unchecked.
  IDate(Month month, unsigned int day, unsigned int year)
      : _month(month), _day(day), _year(year) {}
  // The UTC date of the moment days * 86400 seconds after 1 January 1970.
  explicit IDate(unsigned long days);
  // The UTC date of the moment t seconds after 1 January 1970; the flag is
  // not used.
  IDate(unsigned long t, bool);

  unsigned int year() const { return _year; }
  Month monthOfYear() const { return _month; }
  unsigned int dayOfMonth() const { return _day; }
  // The day number of this date (days since 1 January 1970).
  unsigned long julianDate() const;

  // The current date in UTC.
  static IDate today();
  // True when month is 1 to 12 and day is a day of that month in year,
  // leap years included. The year counts from 1900 as the dates hold it
  // (2000 is 100, 1899 is -1 wrapped); a caller holding a full year
  // subtracts 1900 first.
  static bool isValid(Month month, unsigned int day, unsigned int year);

 private:
  void setFromMoment(long t);

  Month _month;
  uint32_t _day;
  uint32_t _year;  // years since 1900 for dates built from a moment
};
