// Small helpers shared by the client: the out-of-memory exit, time, and the
// platform's paths, libraries and environment.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lumq {

// Prints "Memory allocation failure, exiting..." and ends the process (exit 1).
[[noreturn]] void out_of_memory();

// Current time as seconds and microseconds (millisecond precision).
void current_time(int64_t& seconds, int64_t& micros);

// The platform's directory separator, separator of a search path's entries
// and file name suffix of a loadable library.
#ifdef _WIN32
constexpr char kDirSeparator = '\\';
constexpr char kPathListSeparator = ';';
constexpr const char* kLibrarySuffix = ".dll";
#else
constexpr char kDirSeparator = '/';
constexpr char kPathListSeparator = ':';
constexpr const char* kLibrarySuffix = ".so";
#endif

// Whether the directory is absolute ("/..."; on Windows "X:\..." or a UNC
// path), so that a library is never looked up relative to the current one.
bool is_absolute_dir(const std::string& dir);
// The directory of the running program, or "" when it cannot be told.
std::string program_dir();
// Why the last library load failed.
std::string library_error();
// Sets the environment variable for the process and its C library; 0 or -1.
int set_env(const char* name, const char* value);

// Opens a file that others may have planted for reading (binary): only a
// regular file of at most max_size bytes; a FIFO or device of that name
// never blocks the open. Returns the descriptor, or -1.
int open_regular_file(const char* path, uint64_t max_size);
// Reads such a file whole; false when it is refused, a read fails or it
// grows past max_size meanwhile.
bool read_regular_file(const char* path, uint64_t max_size, std::vector<uint8_t>& out);
// Opens such a file for appending (binary), creating it when missing: only a
// regular file, never through a link at its name, and never held by a FIFO
// or device; emptied first when truncate is set. The descriptor, or -1.
int open_append_regular_file(const char* path, bool truncate);

}  // namespace lumq

#include <cstddef>
#include <string>

namespace lumq {
// The client's hex dump: a count line, a ruler, then rows of 20 bytes with
// their offset, hex values and printable characters.
std::string hex_dump(const char* data, size_t len);
}  // namespace lumq
