// The RM's lock file: an exclusive record lock on its first four bytes, held
// by keeping the descriptor open, keeps a second process from serving the
// same RM.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>

#include "rmi_api.h"
#include "rmi_trace.h"

// Microseconds slept after each refused try. With 32 tries, the default gives a holder about 32 x
// 0.125 s = 4 s to go away before RM_E_RM_LOCKED.
unsigned rmi_lock_retry_usec = 125000;

namespace {

constexpr int kLockTries = 32;

int sysError(rmi_error_context_t* pCtx, const char* call, int err, int line) {
  return rmi_set_error_condition(RMI_SRC_LIBRARY, pCtx, 0, __FILE__, RMI_VERSION, line, nullptr,
                                 RM_E_SYSCALL, 39, call, err, "");
}

}  // namespace

// Resets pLock first, so every failure leaves held 0, fd -1 and index 0xFFFF. On success pLock
// owns the descriptor.
int rmi_obtain_RM_lock(const rmi_cdb_t* pCdb, const cu_cluster_info_t*, rmi_rm_lock_t* pLock,
                       rmi_error_context_t* pCtx) {
  pLock->held = 0;
  pLock->fd = -1;
  pLock->index = 0xFFFF;
  char path[PATH_MAX];
  int n = snprintf(path, sizeof path, "/var/qz/IW/lck/mc/RM%s", pCdb->rm_name);
  if (n < 0 || size_t(n) >= sizeof path) return sysError(pCtx, "open", ENAMETOOLONG, __LINE__);
  int fd;
  do fd = open(path, O_WRONLY | O_CREAT, 0660);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return sysError(pCtx, "open", errno, __LINE__);
  // An exec'd program must not inherit the descriptor that stands for the lock.
  int rc = rmi_set_close_on_exec(fd, pCtx);
  if (rc != 0) {
    close(fd);
    return rc;
  }
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 4;
  for (int tries = 0; tries < kLockTries;) {
    if (fcntl(fd, F_SETLK, &fl) == 0) {
      pLock->held = 1;
      pLock->fd = fd;
      pLock->index = 0;
      return 0;
    }
    int e = errno;
    if (e == EINTR) continue;
    // EAGAIN and EACCES both mean another process holds the lock; any other error ends the wait at
    // once.
    if (e != EAGAIN && e != EACCES) {
      close(fd);
      return sysError(pCtx, "fnctl", e, __LINE__);
    }
    // Only contention uses up a try; an interrupted fcntl is repeated without counting.
    ++tries;
    usleep(rmi_lock_retry_usec);
  }
  close(fd);
  return RMI_ERR(pCtx, RM_E_RM_LOCKED, pCdb->rm_name);
}

// Closing the descriptor drops the record lock. The reset makes a second call harmless.
void rmi_release_RM_lock(rmi_rm_lock_t* pLock) {
  if (pLock->held != 0) close(pLock->fd);
  pLock->held = 0;
  pLock->fd = -1;
  pLock->index = 0xFFFF;
}
