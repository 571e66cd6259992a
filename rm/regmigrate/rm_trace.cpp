// The tool's trace component "_RT1" and its fixed trace file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>

#include "qz_tr.h"
#include "qz_tr_ext.h"
#include "regmigrate.h"

namespace regmigrate {
namespace {

const char kComponent[] = "_RT1";
unsigned char g_levels[2];
const tr_category_description_t g_categories[2] = {{0, const_cast<char*>("Errors"), 1, 1},
                                                   {1, const_cast<char*>("Info"), 1, 1}};

void recordVerbatim(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  tr_record_vfmt_string_1(kComponent, static_cast<uint32_t>(-1), format, ap);
  va_end(ap);
}

// The trace file lies in a shared directory: it is made (or taken over) only
// as a regular file of this user, never through a link, and kept private.
bool claimTraceFile(const char* path) {
  const int fd = open(path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
  if (fd < 0) return false;
  struct stat st;
  const bool ours = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
                    fchmod(fd, 0600) == 0;
  close(fd);
  return ours;
}

}  // namespace

void traceInit(const char* traceFile) {
  tr_register_component_1(kComponent, g_levels, g_categories, 2);
  tr_set_trace_levels_1("_RT1:*=255");
  if (claimTraceFile(traceFile)) tr_set_filename_1(traceFile);
}

void trace(const char* text) { recordVerbatim("%s", text); }

void traceFmt(const char* format, ...) {
  char tMsg[255];
  va_list ap;
  va_start(ap, format);
  vsnprintf(tMsg, sizeof tMsg, format, ap);
  va_end(ap);
  trace(tMsg);
}

void traceErrRC(const char* step, int rc) { traceFmt("%s failed, return code is %d ", step, rc); }

}  // namespace regmigrate
