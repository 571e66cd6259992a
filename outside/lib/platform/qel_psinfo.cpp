#include "qel_psinfo.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include <stddef.h>

static_assert(offsetof(psinfo_t, pr_reserved) == QEL_PSINFO_USED, "fields end where the padding starts");
static_assert(sizeof(psinfo_t) == QEL_PSINFO_SIZE, "psinfo_t keeps the record's size");

namespace {

constexpr const char* kDefaultRoot = "/proc";

// Built on first use, so that it is ready whatever the order of start-up.
std::string& root() {
  static std::string s_root = kDefaultRoot;
  return s_root;
}

// Reads up to cap bytes of root/pid/name into buf. Returns the bytes read, or
// -1 when the file cannot be opened or read.
ssize_t readProcFile(int32_t pid, const char* name, char* buf, size_t cap) {
  char path[4096];
  int n = snprintf(path, sizeof path, "%s/%d/%s", root().c_str(), static_cast<int>(pid), name);
  if (n < 0 || static_cast<size_t>(n) >= sizeof path) return -1;
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  size_t got = 0;
  while (got < cap) {
    ssize_t r = read(fd, buf + got, cap - got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      close(fd);
      return -1;
    }
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  close(fd);
  return static_cast<ssize_t>(got);
}

// Parses the unsigned or signed decimal at *p and moves past it and the blank
// after it. False when there is no number.
bool nextNumber(const char** p, const char* end, long long* value) {
  const char* s = *p;
  bool negative = false;
  if (s < end && *s == '-') {
    negative = true;
    ++s;
  }
  if (s >= end || *s < '0' || *s > '9') return false;
  long long v = 0;
  while (s < end && *s >= '0' && *s <= '9') {
    if (v < (1LL << 40)) v = v * 10 + (*s - '0');
    ++s;
  }
  if (s < end && *s == ' ') ++s;
  *value = negative ? -v : v;
  *p = s;
  return true;
}

// "pid (comm) state ppid pgrp session tty_nr tpgid flags ...": the command
// name may hold blanks and parentheses, so it ends at the last ')'.
bool parseStat(const char* buf, size_t n, psinfo_t* info) {
  const char* end = buf + n;
  const char* open = static_cast<const char*>(memchr(buf, '(', n));
  const char* close = nullptr;
  for (const char* p = end; p > buf; --p) {
    if (p[-1] == ')') {
      close = p - 1;
      break;
    }
  }
  if (open == nullptr || close == nullptr || close < open) return false;
  long long pid;
  const char* p = buf;
  if (!nextNumber(&p, open, &pid)) return false;
  size_t comm = static_cast<size_t>(close - open - 1);
  if (comm > PRFNSZ - 1) comm = PRFNSZ - 1;
  memcpy(info->pr_fname, open + 1, comm);
  info->pr_fname[comm] = 0;
  p = close + 1;
  if (end - p < 3 || p[0] != ' ' || p[2] != ' ') return false;  // " S "
  p += 3;
  long long ppid, pgrp, session, tty, tpgid, flags;
  if (!nextNumber(&p, end, &ppid) || !nextNumber(&p, end, &pgrp) ||
      !nextNumber(&p, end, &session) || !nextNumber(&p, end, &tty) ||
      !nextNumber(&p, end, &tpgid) || !nextNumber(&p, end, &flags)) {
    return false;
  }
  info->pr_pid = static_cast<uint32_t>(pid);
  info->pr_ppid = static_cast<uint32_t>(ppid);
  info->pr_pgid = static_cast<uint32_t>(pgrp);
  info->pr_sid = static_cast<uint32_t>(session);
  info->pr_ttydev = tty == 0 ? PRNODEV : static_cast<uint64_t>(static_cast<uint32_t>(tty));
  info->pr_flag = static_cast<int32_t>(flags);
  return true;
}

// The real user id from the "Uid:" line of the status file.
bool parseStatusUid(const char* buf, size_t n, uint32_t* uid) {
  static constexpr char kKey[] = "Uid:";
  const char* end = buf + n;
  for (const char* line = buf; line < end;) {
    const char* nl = static_cast<const char*>(memchr(line, '\n', static_cast<size_t>(end - line)));
    const char* lineEnd = nl != nullptr ? nl : end;
    if (static_cast<size_t>(lineEnd - line) > sizeof kKey - 1 &&
        memcmp(line, kKey, sizeof kKey - 1) == 0) {
      const char* p = line + sizeof kKey - 1;
      while (p < lineEnd && (*p == '\t' || *p == ' ')) ++p;
      long long v;
      if (!nextNumber(&p, lineEnd, &v) || v < 0) return false;
      *uid = static_cast<uint32_t>(v);
      return true;
    }
    line = lineEnd + 1;
  }
  return false;
}

// The argument list with blanks between the arguments, cut to the field.
void fillArgs(const char* buf, size_t n, psinfo_t* info) {
  while (n > 0 && buf[n - 1] == 0) --n;
  if (n > PRARGSZ - 1) n = PRARGSZ - 1;
  for (size_t i = 0; i < n; ++i) info->pr_psargs[i] = buf[i] == 0 ? ' ' : buf[i];
  info->pr_psargs[n] = 0;
}

}  // namespace

ssize_t qel_psinfo_read(int32_t pid, psinfo_t* info) {
  char stat[1024];
  ssize_t n = readProcFile(pid, "stat", stat, sizeof stat);
  if (n < 0) return -1;
  memset(info, 0, sizeof *info);
  if (!parseStat(stat, static_cast<size_t>(n), info)) return 0;
  char status[8192];
  n = readProcFile(pid, "status", status, sizeof status);
  if (n < 0 || !parseStatusUid(status, static_cast<size_t>(n), &info->pr_uid)) return 0;
  char args[PRARGSZ];
  n = readProcFile(pid, "cmdline", args, sizeof args);
  if (n < 0) return 0;
  fillArgs(args, static_cast<size_t>(n), info);
  return static_cast<ssize_t>(sizeof *info);
}

const char* qel_proc_root(void) { return root().c_str(); }

void qel_set_proc_root(const char* dir) { root() = dir != nullptr ? dir : kDefaultRoot; }
