// Porting-library services beyond POSIX: the super user, a process query,
// and wrappers that behave exactly as their POSIX namesakes (callers go
// through them so that a platform can interpose).
#pragma once

#include <nl_types.h>
#include <pwd.h>
#include <stdint.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

// Process states reported in pi_state.
#define OS_PSTATE_OTHER 1
#define OS_PSTATE_RUNNING 3
#define OS_PSTATE_SLEEPING 4
#define OS_PSTATE_STOPPED 8
#define OS_PSTATE_ZOMBIE 9

struct os_procinfo {
  int32_t pi_pid;
  int32_t pi_ppid;
  int32_t pi_sid;
  int32_t pi_pgrp;
  int32_t pi_uid;    // real user
  int32_t pi_suid;   // saved set-user id
  int32_t pi_state;  // OS_PSTATE_*
  int32_t pi_flags;  // the kernel's process flags
  int32_t pi_ttyp;   // controlling terminal, 0 for none
  int64_t pi_start;  // start time in clock ticks after boot
  char pi_comm[40];  // command name, zero-filled
};

// Fills *info for process pid: 0, or -1 with errno (ESRCH when there is no
// such process).
int os_get_proc_info(pid_t pid, struct os_procinfo* info);

const char* os_super_user_name(void);
uid_t os_super_user_id(void);

int __wrap_open(const char* path, int flags, ...);
int __wrap_close(int fd);
int __wrap_dup2(int fd, int fd2);
int __wrap_unlink(const char* path);
pid_t __wrap_fork(void);
int __wrap_select(int nfds, fd_set* r, fd_set* w, fd_set* e, struct timeval* timeout);
int __wrap_setgid(gid_t gid);
int __wrap_setuid(uid_t uid);
int __wrap_getpwnam_r(const char* name, struct passwd* pwd, char* buf, size_t len,
                      struct passwd** result);
nl_catd __wrap_catopen(const char* name, int flag);
char* __wrap_catgets(nl_catd catd, int set, int number, const char* dflt);
int __wrap_catclose(nl_catd catd);
int __wrap_usleep(useconds_t usec);
// Tests: the sleep behind __wrap_usleep (null: usleep), so that code that
// sleeps can run on a test clock. Returns the one it replaces.
typedef int (*os_usleep_fn)(useconds_t usec);
os_usleep_fn os_set_usleep(os_usleep_fn fn);
// Address text conversions, as inet_pton and inet_ntop.
int __wrap_inet_pton(int af, const char* src, void* dst);
const char* __wrap_inet_ntop(int af, const void* src, char* dst, socklen_t size);

#ifdef __cplusplus
}
#endif
