// The error-detail record of the public routine being run.
#include <stdio.h>
#include <string.h>

#include "dae_internal.h"

namespace {
dae_error_detail_t* g_detail = nullptr;
}

extern "C" {

void dae_strlcpy(char* dst, const char* src, size_t size) {
  size_t n = strnlen(src, size - 1);
  memcpy(dst, src, n);
  dst[n] = '\0';
}

void dae_detail_init__INTERNAL__(dae_error_detail_t* detail, const char* routine) {
  g_detail = detail;
  if (detail == nullptr) return;
  memset(detail, 0, sizeof *detail);
  dae_strlcpy(detail->dae_routine, routine, sizeof detail->dae_routine);
}

void dae_detail_error__INTERNAL__(const char* text, const char* path, const char* rev, long line) {
  if (g_detail == nullptr) return;
  const char* base = strrchr(path, '/');
  base = base != nullptr ? base + 1 : path;
  dae_strlcpy(g_detail->dae_error_string, text, sizeof g_detail->dae_error_string);
  dae_strlcpy(g_detail->dae_filename, base, sizeof g_detail->dae_filename);
  dae_strlcpy(g_detail->dae_fileversion, rev, sizeof g_detail->dae_fileversion);
  g_detail->dae_fileline = line;
}

void dae_detail_errno__INTERNAL__(const char* call, int err, const char* path, const char* rev,
                                  long line) {
  if (g_detail == nullptr) return;
  char buf[128];
  char text[80];
  snprintf(text, sizeof text, "%s failed: %s", call, strerror_r(err, buf, sizeof buf));
  dae_detail_error__INTERNAL__(text, path, rev, line);
}

int dae_detail_is_set__INTERNAL__(void) {
  return g_detail != nullptr && g_detail->dae_fileline != 0 ? 1 : 0;
}

}  // extern "C"
