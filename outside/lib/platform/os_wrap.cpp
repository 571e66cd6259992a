// The POSIX wrappers of the porting library: each is its namesake.
#include <fcntl.h>
#include <stdarg.h>
#include <unistd.h>

#include "os_platform.h"

extern "C" {

int __wrap_open(const char* path, int flags, ...) {
  mode_t mode = 0;
  if (flags & (O_CREAT | O_TMPFILE)) {
    va_list ap;
    va_start(ap, flags);
    mode = static_cast<mode_t>(va_arg(ap, int));
    va_end(ap);
  }
  return open(path, flags, mode);
}

int __wrap_close(int fd) { return close(fd); }
int __wrap_dup2(int fd, int fd2) { return dup2(fd, fd2); }
int __wrap_unlink(const char* path) { return unlink(path); }
pid_t __wrap_fork(void) { return fork(); }
int __wrap_select(int nfds, fd_set* r, fd_set* w, fd_set* e, struct timeval* timeout) {
  return select(nfds, r, w, e, timeout);
}
int __wrap_setgid(gid_t gid) { return setgid(gid); }
int __wrap_setuid(uid_t uid) { return setuid(uid); }
int __wrap_getpwnam_r(const char* name, struct passwd* pwd, char* buf, size_t len,
                      struct passwd** result) {
  return getpwnam_r(name, pwd, buf, len, result);
}
nl_catd __wrap_catopen(const char* name, int flag) { return catopen(name, flag); }
char* __wrap_catgets(nl_catd catd, int set, int number, const char* dflt) {
  return catgets(catd, set, number, dflt);
}
int __wrap_catclose(nl_catd catd) { return catclose(catd); }
static os_usleep_fn g_usleep = nullptr;
int __wrap_usleep(useconds_t usec) {
  os_usleep_fn fn = __atomic_load_n(&g_usleep, __ATOMIC_ACQUIRE);
  return fn != nullptr ? fn(usec) : usleep(usec);
}
os_usleep_fn os_set_usleep(os_usleep_fn fn) { return __atomic_exchange_n(&g_usleep, fn, __ATOMIC_ACQ_REL); }

const char* os_super_user_name(void) { return "root"; }
uid_t os_super_user_id(void) { return 0; }

}  // extern "C"
