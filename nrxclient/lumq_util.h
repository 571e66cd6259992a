// Small helpers shared by the client: the out-of-memory exit and time.
#ifndef NRXCLIENT_LUMQ_UTIL_H
#define NRXCLIENT_LUMQ_UTIL_H

#include <cstdint>

namespace lumq {

// Prints "Memory allocation failure, exiting..." and ends the process (exit 1).
[[noreturn]] void out_of_memory();

// Current time as seconds and microseconds (millisecond precision).
void current_time(int64_t& seconds, int64_t& micros);

}  // namespace lumq

#endif

#include <cstddef>
#include <string>

namespace lumq {
// The client's hex dump: a count line, a ruler, then rows of 20 bytes with
// their offset, hex values and printable characters.
std::string hex_dump(const char* data, size_t len);
}  // namespace lumq
