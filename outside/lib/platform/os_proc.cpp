// os_get_proc_info over the process file system: ids, state, flags and
// terminal from "stat", the saved set-user id from "status".
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "os_platform.h"
#include "qel_psinfo.h"

namespace {

// Reads up to cap - 1 bytes of root/pid/name and terminates them; the
// length, or -1 with errno.
ssize_t readFile(pid_t pid, const char* name, char* buf, size_t cap) {
  char path[4096];
  int n = snprintf(path, sizeof path, "%s/%d/%s", qel_proc_root(), static_cast<int>(pid), name);
  if (n < 0 || static_cast<size_t>(n) >= sizeof path) {
    errno = ENAMETOOLONG;
    return -1;
  }
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) errno = ESRCH;
    return -1;
  }
  size_t got = 0;
  while (got < cap - 1) {
    ssize_t r = read(fd, buf + got, cap - 1 - got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      int e = errno;
      close(fd);
      errno = e == ENOENT ? ESRCH : e;
      return -1;
    }
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  close(fd);
  buf[got] = '\0';
  return static_cast<ssize_t>(got);
}

int stateOf(char c) {
  switch (c) {
    case 'R': return OS_PSTATE_RUNNING;
    case 'S':
    case 'D':
    case 'I': return OS_PSTATE_SLEEPING;
    case 'T':
    case 't': return OS_PSTATE_STOPPED;
    case 'Z': return OS_PSTATE_ZOMBIE;
    default: return OS_PSTATE_OTHER;
  }
}

}  // namespace

extern "C" int os_get_proc_info(pid_t pid, struct os_procinfo* info) {
  if (pid <= 0) {
    errno = ESRCH;
    return -1;
  }
  char buf[2048];
  ssize_t n = readFile(pid, "stat", buf, sizeof buf);
  if (n < 0) return -1;
  // "pid (comm) state ppid pgrp session tty_nr tpgid flags ... starttime":
  // the command name may hold blanks and parentheses, so it ends at the
  // last ')'.
  char* open_ = strchr(buf, '(');
  char* close_ = strrchr(buf, ')');
  if (open_ == nullptr || close_ == nullptr || close_ < open_ || close_[1] != ' ') {
    errno = EIO;
    return -1;
  }
  memset(info, 0, sizeof *info);
  size_t clen = static_cast<size_t>(close_ - open_ - 1);
  if (clen > sizeof info->pi_comm - 1) clen = sizeof info->pi_comm - 1;
  memcpy(info->pi_comm, open_ + 1, clen);
  char state = close_[2];
  long long f[20] = {};
  // Fields after the state: ppid pgrp session tty_nr tpgid flags minflt
  // cminflt majflt cmajflt utime stime cutime cstime priority nice
  // num_threads itrealvalue starttime.
  const char* p = close_ + 3;
  int got = 0;
  while (got < 19 && *p != '\0') {
    char* end;
    f[got] = strtoll(p, &end, 10);
    if (end == p) break;
    ++got;
    p = end;
    while (*p == ' ') ++p;
  }
  if (got < 19) {
    errno = EIO;
    return -1;
  }
  info->pi_pid = static_cast<int32_t>(pid);
  info->pi_state = stateOf(state);
  info->pi_ppid = static_cast<int32_t>(f[0]);
  info->pi_pgrp = static_cast<int32_t>(f[1]);
  info->pi_sid = static_cast<int32_t>(f[2]);
  info->pi_ttyp = static_cast<int32_t>(f[3]);
  info->pi_flags = static_cast<int32_t>(f[5]);
  info->pi_start = f[18];

  n = readFile(pid, "status", buf, sizeof buf);
  if (n < 0) return -1;
  const char* uid = strstr(buf, "\nUid:");
  if (uid == nullptr) {
    errno = EIO;
    return -1;
  }
  long r = 0, e = 0, s = 0;
  if (sscanf(uid + 5, "%ld %ld %ld", &r, &e, &s) != 3) {
    errno = EIO;
    return -1;
  }
  info->pi_uid = static_cast<int32_t>(r);
  info->pi_suid = static_cast<int32_t>(s);
  return 0;
}
