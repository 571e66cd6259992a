// Process information from the process file system.
//
// A process's ids, user and command line come from its process information
// record (psinfo_t). Keeps no state; safe on several threads at once.
#pragma once

#include <stdint.h>

#include "util/qel_export.h"
#include "qel_psinfo.h"

QEL_C_BEGIN

#define QEL_CMDLINE_SIZE 1024      // bytes of a command-line buffer
#define QEL_CHECKCOMMAND_MAX 1023  // longest command pattern

typedef struct os_proc_info {
  uint32_t pi_pid;
  uint32_t pi_ppid;
  uint32_t pi_sid;
  uint32_t pi_pgrp;
  uint32_t pi_uid;
  uint32_t pi_suid;   // not filled
  uint32_t pi_start;  // not filled
  uint32_t pi_state;  // not filled
  uint32_t pi_flags;
  uint32_t pi_ttyp;   // 0 for no terminal
  char pi_comm[40];   // the first 16 bytes hold the command name
} os_proc_info;

// Reads the process information record of pid into *info (cred is not used).
// Returns the bytes read, or -1 when the record cannot be opened or stays
// short after two attempts.
QEL_EXPORT int32_t qel_read_proc_psinfo(int32_t pid, psinfo_t* info, void* cred);
// Fills *info for pid and, when cmdline is not null, its QEL_CMDLINE_SIZE bytes
// with the command line (the command name when the arguments are empty),
// zero-padded. Returns the process's user id, or -1.
QEL_EXPORT int32_t qel_os_get_proc_info2(int32_t pid, os_proc_info* info, char* cmdline);
// 1 when a running process of user uid (and id pid, unless pid is 0) has a
// command line that matches pattern, or pattern followed by " *", by shell
// wildcard rules; else 2. A pattern longer than QEL_CHECKCOMMAND_MAX matches
// nothing. With debug above 1 the match is reported on standard error.
QEL_EXPORT int qel_checkcommand(const char* pattern, int32_t uid, int32_t pid, int32_t debug);

QEL_C_END
