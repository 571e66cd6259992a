// ITime: a time of day as hours, minutes and seconds.
//
// A plain value without checks: the three-value constructor stores what it is
// given. Times built from a moment are that moment's time of day in UTC.
#pragma once

#include <stdint.h>

class ITime {
 public:
  // 0:00:00.
  ITime() : _hours(0), _minutes(0), _seconds(0) {}
  // The three values, unchecked.
  ITime(unsigned int hours, unsigned int minutes, unsigned int seconds)
      : _hours(hours), _minutes(minutes), _seconds(seconds) {}
  // The UTC time of day of t seconds after 1 January 1970 00:00 UTC.
  explicit ITime(long t);

  unsigned int hours() const { return _hours; }
  unsigned int minutes() const { return _minutes; }
  unsigned int seconds() const { return _seconds; }
  // (hours * 60 + minutes) * 60 + seconds.
  unsigned long asSeconds() const {
    return (static_cast<unsigned long>(_hours) * 60 + _minutes) * 60 + _seconds;
  }

  // The current time of day in UTC.
  static ITime now();

 private:
  uint32_t _hours;
  uint32_t _minutes;
  uint32_t _seconds;
};
