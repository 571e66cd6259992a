// Whole-file reads and writes for tests.
//
// A read gives every byte the file holds, as it is (no newline translation),
// or nothing when the file cannot be opened or read: a test compares what it
// reads, so a missing file shows as an empty result. readBytes is the same
// read as a byte vector; readAndClose takes an open stream to its end and
// closes it.
//
// A write creates or truncates the file with the given mode (0666 less the
// umask by default; an existing file keeps its own) and holds the data once
// it returns true. Nothing is synced to the disk.
#pragma once

#include <stdio.h>
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qel::testsupport {

std::string readFile(const std::string& path);
std::vector<unsigned char> readBytes(const std::string& path);
std::string readAndClose(FILE* f);

bool writeFile(const std::string& path, const void* data, size_t size, mode_t mode = 0666);
inline bool writeFile(const std::string& path, std::string_view text, mode_t mode = 0666) {
  return writeFile(path, text.data(), text.size(), mode);
}
inline bool writeFile(const std::string& path, const std::vector<unsigned char>& bytes, mode_t mode = 0666) {
  return writeFile(path, bytes.data(), bytes.size(), mode);
}

}  // namespace qel::testsupport
