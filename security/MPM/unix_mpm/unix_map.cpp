#include "unix_map.h"

#include <ctype.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "mpm_error.h"
#include "mpm_messages.h"
#include "mpm_types.h"

namespace unixmpm {
namespace {

MapConfig* g_config = nullptr;
const char* g_primary = "/var/qz/cfg/unix.map";
const char* g_fallback = "/usr/sbin/kelvo/cfg/unix.map";

bool isBlank(char c) { return isspace(static_cast<unsigned char>(c)) != 0; }

// A new string of [b, e) trimmed of white space; null (and *ok true) when
// nothing is left.
char* trimmedCopy(const char* b, const char* e, bool* ok) {
  while (b < e && isBlank(*b)) ++b;
  while (e > b && isBlank(e[-1])) --e;
  *ok = true;
  if (b == e) return nullptr;
  char* s = static_cast<char*>(malloc(static_cast<size_t>(e - b) + 1));
  if (s == nullptr) {
    *ok = false;
    return nullptr;
  }
  memcpy(s, b, static_cast<size_t>(e - b));
  s[e - b] = '\0';
  return s;
}

bool addEntry(MapConfig* cfg, char* service, char* override) {
  if (cfg->count == cfg->capacity) {
    const uint32_t cap = cfg->capacity == 0 ? 32 : cfg->capacity * 2;
    void* grown = realloc(cfg->entries, sizeof(MapEntry) * cap);
    if (grown == nullptr) return false;
    cfg->entries = static_cast<MapEntry*>(grown);
    cfg->capacity = cap;
  }
  cfg->entries[cfg->count++] = MapEntry{service, override};
  return true;
}

}  // namespace

MapConfig* mapConfig() { return g_config; }

// The table lives as long as the module: released when it is unloaded.
__attribute__((destructor)) void mapDestroy() {
  if (g_config == nullptr) return;
  mapClear(g_config);
  pthread_mutex_destroy(&g_config->mutex);
  free(g_config);
  g_config = nullptr;
}

int mapCreate() {
  if (g_config != nullptr) return 0;
  MapConfig* cfg = static_cast<MapConfig*>(calloc(1, sizeof(MapConfig)));
  if (cfg == nullptr) return SEC_S_MEMORY_ERR;
  pthread_mutex_init(&cfg->mutex, nullptr);
  g_config = cfg;
  return 0;
}

void mapSetPaths(const char* primary, const char* fallback) {
  g_primary = primary;
  g_fallback = fallback;
}

void mapClear(MapConfig* cfg) {
  for (uint32_t i = 0; i < cfg->count; ++i) {
    free(cfg->entries[i].service);
    free(cfg->entries[i].override);
  }
  free(cfg->entries);
  cfg->entries = nullptr;
  cfg->count = 0;
  cfg->capacity = 0;
  cfg->loaded = 0;
}

int mapParse(MapConfig* cfg, const char* data, size_t length) {
  if (cfg->entries == nullptr) {
    cfg->entries = static_cast<MapEntry*>(calloc(32, sizeof(MapEntry)));
    if (cfg->entries == nullptr) return mpm::setError(SEC_S_MEMORY_ERR, MPM_M_039);
    cfg->capacity = 32;
  }
  const char* p = data;
  const char* const end = data + length;
  while (p < end) {
    const char* eol = static_cast<const char*>(memchr(p, '\n', static_cast<size_t>(end - p)));
    if (eol == nullptr) eol = end;
    const char* q = p;
    p = eol < end ? eol + 1 : end;
    while (q < eol && isBlank(*q)) ++q;
    if (q == eol || *q == '#') continue;
    static const char kKeyword[] = "SERVICE";
    bool keyword = eol - q >= 7;
    for (int i = 0; keyword && i < 7; ++i)
      keyword = toupper(static_cast<unsigned char>(q[i])) == kKeyword[i];
    if (!keyword) return mpm::setError(MPM_S_CONFIG_ERR, MPM_M_046);
    const char* colon = static_cast<const char*>(memchr(q + 7, ':', static_cast<size_t>(eol - q - 7)));
    if (colon == nullptr) return mpm::setError(MPM_S_CONFIG_ERR, MPM_M_046);
    const char* nameBegin = colon + 1;
    const char* second = static_cast<const char*>(memchr(nameBegin, ':', static_cast<size_t>(eol - nameBegin)));
    const char* nameEnd = second != nullptr ? second : eol;
    bool ok;
    char* service = trimmedCopy(nameBegin, nameEnd, &ok);
    if (!ok) return mpm::setError(SEC_S_MEMORY_ERR, MPM_M_039);
    if (service == nullptr) continue;  // no name: the override field is ignored
    char* override = nullptr;
    if (second != nullptr) {
      override = trimmedCopy(second + 1, eol, &ok);
      if (!ok) {
        free(service);
        return mpm::setError(SEC_S_MEMORY_ERR, MPM_M_039);
      }
    }
    if (!addEntry(cfg, service, override)) {
      free(service);
      free(override);
      return mpm::setError(SEC_S_MEMORY_ERR, MPM_M_039);
    }
  }
  return 0;
}

}  // namespace unixmpm

using namespace unixmpm;

int mpm__read_cfg_file(char** data, size_t* length) {
  *data = nullptr;
  *length = 0;
  struct stat st;
  const char* path = stat(g_primary, &st) == 0 ? g_primary : g_fallback;
  if (stat(path, &st) != 0 || st.st_size <= 0) return mpm::setError(MPM_S_CONFIG_ERR, MPM_M_046);
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return mpm::setError(MPM_S_CONFIG_ERR, MPM_M_046);
  const size_t size = static_cast<size_t>(st.st_size);
  char* buf = static_cast<char*>(malloc(size + 1));
  if (buf == nullptr) {
    close(fd);
    return mpm::setError(SEC_S_MEMORY_ERR, MPM_M_046);
  }
  const ssize_t got = read(fd, buf, size);
  close(fd);
  if (got < 0 || static_cast<size_t>(got) != size) {
    free(buf);
    return mpm::setError(SEC_S_MEMORY_ERR, MPM_M_046);
  }
  buf[size] = '\n';
  *data = buf;
  *length = size + 1;
  return 0;
}

int mpm__get_config() {
  MapConfig* cfg = mapConfig();
  if (cfg == nullptr) return mpm::setError(MPM_S_CONFIG_ERR, MPM_M_046);
  if (cfg->loaded) return 0;
  if (pthread_mutex_trylock(&cfg->mutex) != 0) return mpm::setError(MPM_S_CONFIG_ERR, MPM_M_046);
  char* data = nullptr;
  size_t length = 0;
  int rc = mpm__read_cfg_file(&data, &length);
  if (rc == 0) rc = mapParse(cfg, data, length);
  free(data);
  if (rc == 0) cfg->loaded = 1;
  pthread_mutex_unlock(&cfg->mutex);
  return rc;
}

int mpm__check_config(const char* service, char** override) {
  *override = nullptr;
  const MapConfig* cfg = mapConfig();
  if (cfg == nullptr || cfg->count == 0) return mpm::setError(MPM_S_NO_MAPPING, MPM_M_058, service);
  const char* found = nullptr;
  for (uint32_t i = 0; i < cfg->count; ++i)
    if (strcmp(cfg->entries[i].service, service) == 0 && cfg->entries[i].override != nullptr)
      found = cfg->entries[i].override;
  if (found == nullptr) return mpm::setError(MPM_S_NO_MAPPING, MPM_M_058, service);
  *override = strdup(found);
  if (*override == nullptr) return mpm::setError(SEC_S_MEMORY_ERR, MPM_M_039);
  return 0;
}

int mpm__get_network_name(const char* service, const char* host, char** name) {
  *name = nullptr;
  char* override = nullptr;
  const int rc = mpm__check_config(service, &override);
  if (rc != 0) return rc;
  if (host == nullptr || host[0] == '\0') {
    *name = override;
    return 0;
  }
  const size_t a = strlen(override), b = strlen(host);
  char* s = static_cast<char*>(malloc(a + b + 2));
  if (s == nullptr) {
    free(override);
    return mpm::setError(SEC_S_MEMORY_ERR, MPM_M_039);
  }
  memcpy(s, override, a);
  s[a] = '@';
  memcpy(s + a + 1, host, b + 1);
  free(override);
  *name = s;
  return 0;
}
