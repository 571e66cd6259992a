#include "pub_test_host.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "CTraceComponent.h"
#include "CTraceManager.h"
#include "publisher_trace.h"

extern "C" {
__attribute__((visibility("default"))) kelvo_base::CTraceComponent* pTrace = nullptr;
}

void pubTestTraceOn() {
  if (pTrace != nullptr) return;
  static char errors[] = "Errors", info[] = "Info", exceptions[] = "Exceptions", publisher[] = "Publisher";
  static tr_category_description cats[] = {
      {0, errors, 1, 0}, {1, info, 1, 0}, {2, exceptions, 1, 0}, {3, publisher, 2, 0}};
  pTrace = kelvo_base::CTraceManager::newComponent("RMD", cats, 4);
}

std::string pubTestTempDir() {
  char tmpl[] = "/tmp/pubtestXXXXXX";
  if (mkdtemp(tmpl) == nullptr) return "";
  return tmpl;
}

void pubTestRemoveTree(const std::string& dir) {
  std::error_code ec;
  if (!dir.empty()) std::filesystem::remove_all(dir, ec);
}

void pubTestWriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

std::string pubTestReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}
