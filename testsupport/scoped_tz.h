// ScopedTimeZone: sets the process's TZ for the lifetime of an object and
// restores the old setting (or its absence) afterwards; tzset runs both times,
// so the C library's local time follows at once.
#pragma once

#include <cstdlib>
#include <ctime>
#include <string>

namespace qel::testsupport {
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* tz) {
    const char* old = std::getenv("TZ");
    iv_fHad = old != nullptr;
    if (iv_fHad) iv_strSaved = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ScopedTimeZone() {
    if (iv_fHad) {
      setenv("TZ", iv_strSaved.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  bool iv_fHad = false;
  std::string iv_strSaved;
};
}  // namespace qel::testsupport
