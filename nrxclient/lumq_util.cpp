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
