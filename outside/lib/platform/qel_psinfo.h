// Process information records (psinfo_t) of the process file system.
//
// Linux has no "/proc/<pid>/psinfo" files, so a record is assembled from a
// process's "stat", "status" and "cmdline" files under the process file
// system's root. Every read is bounded by the record's own fields. The root
// is "/proc" unless a test points it at a tree of its own.
#pragma once

#include <stdint.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PRFNSZ 16   // characters of pr_fname, zero byte included
#define PRARGSZ 80  // characters of pr_psargs, zero byte included
#define PRNODEV ((uint64_t)-1)
#define QEL_PSINFO_SIZE 720
#define QEL_PSINFO_USED 128  // bytes in front of pr_reserved

// The record; only the fields the process helpers use are filled.
typedef struct psinfo {
  int32_t pr_flag;          // process flags (the kernel's)
  uint32_t pr_pid;
  uint32_t pr_ppid;
  uint32_t pr_pgid;         // process group
  uint32_t pr_sid;          // session
  uint32_t pr_uid;          // real user id
  uint64_t pr_ttydev;       // controlling terminal, PRNODEV for none
  char pr_fname[PRFNSZ];    // command name, zero-ended
  char pr_psargs[PRARGSZ];  // first characters of the argument list, zero-ended
  char pr_reserved[QEL_PSINFO_SIZE - QEL_PSINFO_USED];
} psinfo_t;

// Fills *info for process pid. Returns sizeof(psinfo_t); -1 when the
// process's files cannot be opened; a short count (0) when they vanished or
// were malformed while being read (the caller may try again).
ssize_t qel_psinfo_read(int32_t pid, psinfo_t* info);

// The root of the process file system.
const char* qel_proc_root(void);
// Points the process file system at root (null restores "/proc"). Tests only.
void qel_set_proc_root(const char* root);

#ifdef __cplusplus
}
#endif
