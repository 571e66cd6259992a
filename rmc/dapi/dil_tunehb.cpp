// The heartbeat tuning file "mc.tunehb": read, merged with a new frequency
// and sensitivity, replaced by a rename, and announced to the daemon.
//
// Besides the nine settings of hb_parms the file may carry two that only
// its reader interprets; their lines are read with the same rules and
// written back after the others, so that a retune keeps them.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "dil_internal.h"

#define DIL_SOURCE "dil_tunehb"

extern "C" {

hb_parm hb_parms[] = {
    {"GROUPSIZE=", 10, -1},         {"FREQUENCY=", 10, -1},   {"SENSITIVITY=", 12, -1},
    {"IP_RETRIES=", 11, -1},        {"MS_RCVBUF=", 10, -1},   {"SESSKEY_EXP=", 12, -1},
    {"SESSKEY_OVERLAP=", 16, -1},   {"NODE_RESYNC_INTERVAL=", 21, -1},
    {"NODE_RESYNC_LIMIT=", 18, -1},
};
int num_hb_parms = sizeof hb_parms / sizeof hb_parms[0];

}  // extern "C"

namespace {

const char kFile[] = DIL_CFG_DIR "/mc.tunehb";

hb_parm g_kept[] = {
    {"GLOBAL_SECPOLICY=", 17, -1},
    {"RHB_RETRY_HB_DELAY_COUNT=", 25, -1},
};
const int kKept = sizeof g_kept / sizeof g_kept[0];

// The row a line begins with, among the written and the kept rows.
hb_parm* rowOf(const char* line) {
  for (int i = 0; i < num_hb_parms; ++i)
    if (strncmp(line, hb_parms[i].keyword, hb_parms[i].length) == 0) return &hb_parms[i];
  for (int i = 0; i < kKept; ++i)
    if (strncmp(line, g_kept[i].keyword, g_kept[i].length) == 0) return &g_kept[i];
  return nullptr;
}

struct Failure {
  const char* step;
  int err;
};

// Reads the file into the rows; false with the failing step.
bool readFile(Failure* f) {
  FILE* in = fopen(kFile, "re");
  if (in == nullptr) {
    if (errno == ENOENT) return true;
    *f = {"fopen(r)", errno};
    return false;
  }
  char line[128];
  bool ok = true;
  while (ok && fgets(line, sizeof line, in) != nullptr) {
    hb_parm* row = rowOf(line);
    if (row == nullptr) continue;
    const char* text = line + row->length;
    char* end = nullptr;
    errno = 0;
    unsigned long v = strtoul(text, &end, 10);
    if (end == text || (*end != ' ' && *end != '\t' && *end != '\n')) {
      *f = {"fgets(value)", EINVAL};
      ok = false;
    } else if (row->value != -1) {
      *f = {"fgets(duplicate)", EINVAL};
      ok = false;
    } else {
      row->value = static_cast<int32_t>(static_cast<uint32_t>(v));
    }
  }
  if (ok && ferror(in)) {
    *f = {"fgets", errno != 0 ? errno : EIO};
    ok = false;
  }
  fclose(in);
  return ok;
}

bool writeRows(FILE* out, const hb_parm* rows, int n) {
  for (int i = 0; i < n; ++i)
    if (rows[i].value != -1 && fprintf(out, "%s%d\n", rows[i].keyword, rows[i].value) < 1) return false;
  return true;
}

}  // namespace

extern "C" int di_tune_heartbeat_1(int32_t frequency, int32_t sensitivity) {
  for (int i = 0; i < num_hb_parms; ++i) hb_parms[i].value = -1;
  for (hb_parm& k : g_kept) k.value = -1;
  Failure f{nullptr, 0};
  char tmp[sizeof kFile + 24];
  snprintf(tmp, sizeof tmp, "%s.%d", kFile, static_cast<int>(getpid()));
  bool created = false;
  FILE* out = nullptr;
  if (readFile(&f)) {
    hb_parms[1].value = frequency;
    hb_parms[2].value = sensitivity;
    // Created afresh: a left-over or planted entry under the name is removed
    // and never followed.
    unlink(tmp);
    const int fd = open(tmp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0 && (out = fdopen(fd, "w")) == nullptr) {
      const int e = errno;
      close(fd);
      unlink(tmp);
      errno = e;
    }
    if (out == nullptr) {
      f = {"fopen(w)", errno};
    } else {
      created = true;
      if (!writeRows(out, hb_parms, num_hb_parms) || !writeRows(out, g_kept, kKept)) {
        f = {"fprintf", errno != 0 ? errno : EIO};
      } else {
        int c = fclose(out);
        out = nullptr;
        if (c != 0) f = {"fclose", errno};
        else if (rename(tmp, kFile) != 0) f = {"rename", errno};
        else created = false;
      }
    }
  }
  if (f.step != nullptr) {
    if (out != nullptr) fclose(out);
    if (created) unlink(tmp);
    return dil_log_syscall(DIL_SOURCE, __LINE__, f.step, f.err);
  }
  char data[32];
  snprintf(data, sizeof data, "%d:%d", static_cast<int>(frequency), static_cast<int>(sensitivity));
  int rc = dil_send_request_to_daemon(8, 0, data);
  return rc == 0 || rc == -1 ? dil_no_error() : rc;
}
