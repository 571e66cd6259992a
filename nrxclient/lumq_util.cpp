#include "lumq_util.h"

#include <sys/time.h>

#include <cstdio>
#include <cstdlib>

namespace lumq {

void out_of_memory() {
  std::fputs("Memory allocation failure, exiting...\n", stderr);
  std::exit(1);
}

void current_time(int64_t& seconds, int64_t& micros) {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  seconds = tv.tv_sec;
  micros = (tv.tv_usec / 1000) * 1000;
}

}  // namespace lumq

#include <string>

namespace lumq {

std::string hex_dump(const char* data, size_t len) {
  constexpr size_t kRow = 20;
  std::string out;
  char buf[64];
  std::snprintf(buf, sizeof buf, "Dumping [%ld] bytes.\n", static_cast<long>(len));
  out += buf;
  out += "      ";
  for (size_t i = 1; i <= kRow; ++i) {
    std::snprintf(buf, sizeof buf, "%02d ", static_cast<int>(i));
    out += buf;
  }
  out += "\n";
  for (size_t row = 0; row < len; row += kRow) {
    std::snprintf(buf, sizeof buf, "%05d ", static_cast<int>(row));
    out += buf;
    for (size_t i = row; i < row + kRow; ++i) {
      if (i < len) {
        std::snprintf(buf, sizeof buf, "%2x ", static_cast<unsigned char>(data[i]));
        out += buf;
      } else {
        out += "   ";
      }
    }
    out += " | ";
    for (size_t i = row; i < row + kRow && i < len; ++i) {
      unsigned char c = static_cast<unsigned char>(data[i]);
      out += (c >= '!' && c <= '~') ? static_cast<char>(c) : '.';
    }
    out += "\n";
  }
  return out;
}

}  // namespace lumq
