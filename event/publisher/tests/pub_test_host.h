// The test host: a trace component for the framework (category 3
// "Publisher" at level 2) and the daemon's logging into a temporary log.
#ifndef EVENT_PUBLISHER_TESTS_PUB_TEST_HOST_H
#define EVENT_PUBLISHER_TESTS_PUB_TEST_HOST_H

#include <string>
#include <vector>

// Registers the host's trace component into pTrace (once a process).
void pubTestTraceOn();
// A fresh temporary directory; removed with its files by pubTestRemoveTree.
std::string pubTestTempDir();
void pubTestRemoveTree(const std::string& dir);
void pubTestWriteFile(const std::string& path, const std::string& text);
std::string pubTestReadFile(const std::string& path);

#endif
