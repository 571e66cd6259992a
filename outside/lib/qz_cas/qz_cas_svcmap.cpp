// The service name map of the host-based service, read once.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <map>
#include <mutex>
#include <string>

#include "qz_cas.h"

namespace {

std::mutex g_lock;
bool g_loaded = false;
std::string g_testFile;
std::map<std::string, std::string> g_map;

void load() {
  g_map.clear();
  const char* path = nullptr;
  struct stat st;
  if (!g_testFile.empty())
    path = g_testFile.c_str();
  else if (stat("/var/qz/cfg/hba2.map", &st) == 0)
    path = "/var/qz/cfg/hba2.map";
  else
    path = "/usr/sbin/kelvo/cfg/hba2.mpm";
  g_loaded = true;
  FILE* f = fopen(path, "re");
  if (f == nullptr) return;
  char line[1024];
  while (fgets(line, sizeof line, f) != nullptr) {
    char* hash = strchr(line, '#');
    if (hash != nullptr) *hash = '\0';
    char svc[512], user[512];
    if (sscanf(line, "%511s %511s", svc, user) == 2) g_map[svc] = user;
  }
  fclose(f);
}

}  // namespace

extern "C" {

int hba2_svcmap_init_mapping(void) {
  std::lock_guard<std::mutex> g(g_lock);
  if (!g_loaded) load();
  return 0;
}

int hba2_svcmap_translate_name(const char* service, char** pLocal) {
  if (service == nullptr || pLocal == nullptr) return CAS_E_ARGS;
  *pLocal = nullptr;
  std::lock_guard<std::mutex> g(g_lock);
  if (!g_loaded) load();
  auto it = g_map.find(service);
  if (it == g_map.end()) return 38;
  *pLocal = strdup(it->second.c_str());
  return *pLocal != nullptr ? 0 : CAS_E_NOMEM;
}

void hba2_svcmap_test_set_file(const char* path) {
  std::lock_guard<std::mutex> g(g_lock);
  g_testFile = path != nullptr ? path : "";
  g_loaded = false;
  g_map.clear();
}

}  // extern "C"
