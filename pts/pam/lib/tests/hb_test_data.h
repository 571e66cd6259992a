// Recorded daemon frames kept in the tests' data/ folder.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// The bytes of data/<name>; empty (and a failure) when it does not read.
inline std::vector<char> testFrame(const std::string& name) {
  const char* dir = getenv("QEL_TEST_SRCDIR");
  std::ifstream in(std::string(dir != nullptr ? dir : ".") + "/data/" + name, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_FALSE(bytes.empty()) << name;
  return bytes;
}

// A configuration reply whose adapter count (59,652,324) makes 72 times the
// count wrap in 32 bits to fit its 160 bytes.
inline std::vector<char> wrappingConfigReply() {
  return testFrame("topology-config-reply-adapter-count-wraps.bin");
}
