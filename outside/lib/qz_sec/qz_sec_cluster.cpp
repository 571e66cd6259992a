// Cluster membership of host names, from lists the test or the caller sets.
#include <strings.h>

#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "qz_sec.h"

namespace {

std::mutex g_lock;
std::vector<std::string> g_active, g_any;
int g_fail = 0;

// Splits at any run of white space; a null list gives no names.
std::vector<std::string> split(const char* list) {
  std::vector<std::string> out;
  std::istringstream in(list != nullptr ? list : "");
  std::string w;
  while (in >> w) out.push_back(w);
  return out;
}

int member(const std::vector<std::string>& list, const char* host) {
  if (host == nullptr) return -1;
  // The lists come in by reference, so this lock also covers reading them.
  std::lock_guard<std::mutex> g(g_lock);
  if (g_fail != 0) return g_fail;
  for (const std::string& h : list)
    if (strcasecmp(h.c_str(), host) == 0) return 1;
  return 0;
}

}  // namespace

extern "C" {

void sec_set_cluster_members(const char* active, const char* any) {
  std::lock_guard<std::mutex> g(g_lock);
  g_active = split(active);
  g_any = split(any);
  // Has to follow the assignment above, which replaces the list. Active "a" with any "b" gives b,
  // a; a name in both is stored twice, which does not change the answer.
  for (const std::string& h : g_active) g_any.push_back(h);
}

void sec_test_fail_cluster(int result) {
  std::lock_guard<std::mutex> g(g_lock);
  // Keeps g_fail zero or negative, so an injected result cannot look like membership.
  g_fail = result < 0 ? result : 0;
}

int sec_is_in_active_cluster(const char* host) { return member(g_active, host); }
int sec_is_in_any_cluster(const char* host) { return member(g_any, host); }

}  // extern "C"
