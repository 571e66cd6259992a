// Diagnostics of the event integration client: trace and error lines routed
// by component and level to files named in a diagnostics configuration file.
// The configuration is read once per process, the first time diagnostics are
// started with a path set; every line is one open, formatted append and close.
#pragma once

#include <cstdarg>
#include <string>

namespace lumq::diag {

enum Level { kErr = 1, kWng = 2, kTr0 = 3, kTr1 = 4, kTr2 = 5 };

// Longest line written, newline included.
constexpr size_t kMaxLine = 1023;

// Sets the path of the diagnostics configuration file.
void set_config_path(const std::string& path);
const std::string& config_path();
// Reads the diagnostics configuration unless it was read already; stays off
// when the file cannot be opened (the next start tries again).
void start();
bool running();
int highest_level();
// True when a line of this component and level would be written.
bool enabled(const char* component, int level);
// Writes one line; the message is formatted with its arguments, the whole
// line cut at kMaxLine characters.
void write(const char* component, int level, const char* file, int line, const char* fmt, ...)
    __attribute__((format(printf, 5, 6)));
void vwrite(const char* component, int level, const char* file, int line, const char* fmt,
            va_list ap);
// Builds the line that write() appends (without opening any file).
std::string format_line(int level, const char* file, int line, const char* fmt, va_list ap);
// Back to the state at load (diagnostics off, no routes, level 1).
void reset();

}  // namespace lumq::diag

#define LUMQ_LOG(component, level, ...) \
  ::lumq::diag::write(component, level, __FILE__, __LINE__, __VA_ARGS__)
