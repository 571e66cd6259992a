// UTCTime and GeneralizedTime elements to UTC times.
#include <cstdio>

#include "FyraAsn1.h"

namespace {

bool isDigit(uint8_t c) { return c >= '0' && c <= '9'; }

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int monthDays(int y, int m) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : kDays[m - 1];
}

}  // namespace

extern "C" {

int32_t asn1_parseTime(const uint8_t* element, Fyra_time* out) {
  const int tag = element[0], len = element[1];
  if ((tag != 0x17 && tag != 0x18) || len < 10 || len > 23) return Fyra_ERR_BAD_ENCODING;
  const uint8_t* s = element + 2;
  int i = 0, digits = 0;
  int f[7] = {};
  // Fourteen digits in two-digit fields; from the tenth digit on, a field
  // boundary without a digit leaves the field 00.
  for (int k = 0; k < 7; ++k) {
    for (int d = 0; d < 2; ++d) {
      if (i < len && isDigit(s[i])) {
        f[k] = 10 * f[k] + (s[i++] - '0');
        ++digits;
      } else if (d == 1 || digits < 10) {
        return Fyra_ERR_BAD_ENCODING;
      } else {
        break;
      }
    }
  }
  if (digits == 14 && i < len && (s[i] == '.' || s[i] == ',')) ++i;
  int ms = 0;
  for (int d = 0; d < 3; ++d) {
    if (i < len && isDigit(s[i]))
      ms = 10 * ms + (s[i++] - '0');
    else
      ms = 10 * ms;
  }
  int sign = 0, oh = 0, om = 0;
  if (i < len && s[i] != 'Z') {
    if (s[i] != '+' && s[i] != '-') return Fyra_ERR_BAD_ENCODING;
    sign = s[i++] == '+' ? 1 : -1;
    for (int d = 0; d < 2; ++d) {
      if (i >= len || !isDigit(s[i])) return Fyra_ERR_BAD_ENCODING;
      oh = 10 * oh + (s[i++] - '0');
    }
    for (int d = 0; d < 2; ++d) {
      if (i < len && isDigit(s[i]))
        om = 10 * om + (s[i++] - '0');
      else if (d == 1)
        return Fyra_ERR_BAD_ENCODING;
      else
        break;
    }
  }
  int year, month, day, hour, minute, second;
  if (digits <= 12) {
    year = f[0] <= 49 ? 2000 + f[0] : 1900 + f[0];
    month = f[1], day = f[2], hour = f[3], minute = f[4], second = f[5];
  } else {
    year = 100 * f[0] + f[1];
    month = f[2], day = f[3], hour = f[4], minute = f[5], second = f[6];
  }
  if (sign != 0 && (oh != 0 || om != 0)) {
    minute -= sign * om;
    hour -= sign * oh;
    while (minute < 0) minute += 60, --hour;
    while (minute > 59) minute -= 60, ++hour;
    while (hour < 0) hour += 24, --day;
    while (hour > 23) hour -= 24, ++day;
    if (month < 1 || month > 12) return Fyra_ERR_RANGE;
    if (day < 1) {
      if (--month < 1) month = 12, --year;
      day += monthDays(year, month);
    } else if (day > monthDays(year, month)) {
      day -= monthDays(year, month);
      if (++month > 12) month = 1, ++year;
    }
  }
  out->year = static_cast<int16_t>(year);
  out->month = static_cast<int16_t>(month);
  out->day = static_cast<int16_t>(day);
  out->hour = static_cast<int16_t>(hour);
  out->minute = static_cast<int16_t>(minute);
  out->second = static_cast<int16_t>(second);
  out->millisecond = static_cast<int16_t>(ms);
  return 0;
}

int32_t asn1_normalizeTime(const uint8_t* element, char* text) {
  Fyra_time t;
  const int32_t r = asn1_parseTime(element, &t);
  if (r < 0) return r;
  auto two = [](int v) { return static_cast<unsigned>(v) % 100u; };
  std::snprintf(text, 15, "%04u%02u%02u%02u%02u%02u", static_cast<unsigned>(t.year) % 10000u,
                two(t.month), two(t.day), two(t.hour), two(t.minute), two(t.second));
  return 0;
}

}  // extern "C"
