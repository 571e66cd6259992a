// Trace stand-in: lines are kept in memory in the order they arrive.
#include "vorla_host.h"

#include <string>
#include <vector>

namespace {

struct Line {
  unsigned int category;
  unsigned int level;
  std::string text;
};

std::vector<Line>& lines() {
  static std::vector<Line> kept;
  return kept;
}
bool g_keep = true;
unsigned int g_count = 0;

}  // namespace

void vorla_daemon_zandu_trace(unsigned int category, unsigned int level, const char* text) {
  ++g_count;
  if (g_keep) lines().push_back({category, level, text != nullptr ? text : ""});
}

unsigned int qel_host_trace_count(void) { return g_keep ? static_cast<unsigned int>(lines().size()) : g_count; }

const char* qel_host_trace_line(unsigned int i, unsigned int* category, unsigned int* level) {
  if (i >= lines().size()) return nullptr;
  if (category != nullptr) *category = lines()[i].category;
  if (level != nullptr) *level = lines()[i].level;
  return lines()[i].text.c_str();
}

void qel_host_trace_clear(void) {
  lines().clear();
  g_count = 0;
}

void qel_host_trace_keep(int keep) { g_keep = keep != 0; }
