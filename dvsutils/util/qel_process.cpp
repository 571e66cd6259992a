#include "util/qel_process.h"

#include <dirent.h>
#include <fnmatch.h>
#include <stdio.h>
#include <string.h>

namespace {

constexpr int kAttempts = 2;
constexpr int kFound = 1;
constexpr int kNotFound = 2;

// The process id that a directory entry's name reads as; 0 when it is not a
// number.
int32_t entryPid(const char* name) {
  int64_t v = 0;
  if (*name == 0) return 0;
  for (const char* p = name; *p != 0; ++p) {
    if (*p < '0' || *p > '9') return 0;
    v = v * 10 + (*p - '0');
    if (v > INT32_MAX) return 0;
  }
  return static_cast<int32_t>(v);
}

}  // namespace

int32_t qel_read_proc_psinfo(int32_t pid, psinfo_t* info, void* cred) {
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    ssize_t n = qel_psinfo_read(pid, info);
    if (n < 0) return -1;
    if (static_cast<size_t>(n) == sizeof *info) return static_cast<int32_t>(n);
  }
  return -1;
}

int32_t qel_os_get_proc_info2(int32_t pid, os_proc_info* info, char* cmdline) {
  psinfo_t ps;
  if (qel_read_proc_psinfo(pid, &ps, nullptr) < 0) return -1;
  info->pi_pid = ps.pr_pid;
  info->pi_ppid = ps.pr_ppid;
  info->pi_sid = ps.pr_sid;
  info->pi_pgrp = ps.pr_pgid;
  info->pi_uid = ps.pr_uid;
  info->pi_flags = static_cast<uint32_t>(ps.pr_flag);
  info->pi_ttyp = ps.pr_ttydev == PRNODEV ? 0 : static_cast<uint32_t>(ps.pr_ttydev);
  memcpy(info->pi_comm, ps.pr_fname, sizeof ps.pr_fname);
  if (cmdline != nullptr) {
    // The record's texts need not be zero-ended: copy within their fields.
    const char* src = ps.pr_psargs;
    size_t n = strnlen(ps.pr_psargs, sizeof ps.pr_psargs);
    if (n == 0) {
      src = ps.pr_fname;
      n = strnlen(ps.pr_fname, sizeof ps.pr_fname);
    }
    memcpy(cmdline, src, n);
    memset(cmdline + n, 0, QEL_CMDLINE_SIZE - n);
  }
  return static_cast<int32_t>(ps.pr_uid);
}

int qel_checkcommand(const char* pattern, int32_t uid, int32_t pid, int32_t debug) {
  if (pattern == nullptr) return kNotFound;
  size_t len = strnlen(pattern, QEL_CHECKCOMMAND_MAX + 1);
  if (len > QEL_CHECKCOMMAND_MAX) return kNotFound;
  char withArgs[QEL_CHECKCOMMAND_MAX + 3];
  memcpy(withArgs, pattern, len);
  memcpy(withArgs + len, " *", 3);

  DIR* dir = opendir(qel_proc_root());
  if (dir == nullptr) return kNotFound;
  while (struct dirent* e = readdir(dir)) {
    int32_t p = entryPid(e->d_name);
    if (p == 0 || (pid != 0 && p != pid)) continue;
    os_proc_info info;
    char cmdline[QEL_CMDLINE_SIZE];
    int32_t owner = qel_os_get_proc_info2(p, &info, cmdline);
    if (owner == -1 || owner != uid) continue;
    cmdline[QEL_CMDLINE_SIZE - 1] = 0;
    if (fnmatch(pattern, cmdline, 0) == 0 || fnmatch(withArgs, cmdline, 0) == 0) {
      if (debug > 1) fprintf(stderr, "Found process with pid %d", static_cast<int>(p));
      closedir(dir);
      return kFound;
    }
  }
  closedir(dir);
  return kNotFound;
}
