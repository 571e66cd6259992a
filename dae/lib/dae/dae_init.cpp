// dae_init: start mode, signals, session, descriptors, working directory,
// the Svk set-up and the single-instance lock; the start-mode option setters.
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "dae_internal.h"
#include "os_platform.h"

pid_t dae_pid__INTERNAL__ = 0;
struct dae_prof dae_prof__INTERNAL__;
int dae_start_mode = -1;

namespace {

int g_excl_semid = -1;

bool frozen() { return dae_pid__INTERNAL__ != 0; }

template <typename F>
int forModes(int modes, F f) {
  if (frozen()) return -1;
  for (int m = 0; m < DAE_NMODES; ++m)
    if (modes & (1 << m)) f(dae_prof__INTERNAL__.modes[m]);
  return 0;
}

// Collects every finished child without waiting.
void reaper(int) {
  int saved = errno;
  for (;;) {
    pid_t p = waitpid(-1, nullptr, WNOHANG);
    if (p > 0) continue;
    if (p < 0 && errno == EINTR) continue;
    break;
  }
  errno = saved;
}

void removeExclusive() {
  if (g_excl_semid >= 0 && getpid() == dae_pid__INTERNAL__) semctl(g_excl_semid, 0, IPC_RMID);
}

// 0 when descriptors 0 to 2 are one IPv4 socket address; 1 when not; -1
// with the error recorded when getsockname failed otherwise.
int inetdTest(bool* inetd) {
  struct sockaddr_in first{};
  *inetd = false;
  for (int fd = 0; fd <= 2; ++fd) {
    struct sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (getsockname(fd, reinterpret_cast<struct sockaddr*>(&ss), &len) != 0) {
      if (errno == EBADF || errno == ENOTSOCK) return 0;
      DAE_ERRNO("getsockname", errno);
      return -1;
    }
    if (ss.ss_family != AF_INET) return 0;
    struct sockaddr_in in;
    memcpy(&in, &ss, sizeof in);
    if (fd == 0) {
      first = in;
    } else if (in.sin_port != first.sin_port || in.sin_addr.s_addr != first.sin_addr.s_addr) {
      return 0;
    }
  }
  *inetd = true;
  return 0;
}

int ignore(int sig) {
  struct sigaction sa{};
  sa.sa_handler = SIG_IGN;
  sigemptyset(&sa.sa_mask);
  return sigaction(sig, &sa, nullptr);
}

// Opens "/dev/null" on each missing standard descriptor: 0, or 9.
int standardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    struct stat st;
    if (fstat(fd, &st) == 0) continue;
    if (errno != EBADF) {
      DAE_ERRNO("fstat64", errno);
      return 9;
    }
    int got = __wrap_open("/dev/null", O_RDWR);
    if (got < 0) {
      DAE_ERRNO("open", errno);
      return 9;
    }
    if (got != fd) {
      __wrap_close(got);
      DAE_ERROR("DAE_EM_DEVNULLFD");
      return 9;
    }
  }
  return 0;
}

int steps(int* mask) {
  struct dae_prof& prof = dae_prof__INTERNAL__;
  int allowed = *mask;
  *mask = 0;
  allowed |= 1 << DAE_P_OTHER;
  if (allowed & ~DAE_ALLMODES) {
    DAE_ERROR("DAE_EM_PINVALID");
    return 2;
  }
  bool inetd = false;
  if (inetdTest(&inetd) != 0) return 4;
  int mode;
  if (inetd) {
    if (!(allowed & (1 << DAE_P_INETD))) {
      DAE_ERROR("DAE_EM_PWRONG_INETD");
      return 3;
    }
    mode = DAE_P_INETD;
  } else {
    if (!(allowed & (1 << DAE_P_SVK))) {
      DAE_ERROR("DAE_EM_PWRONG_SVK");
      return 3;
    }
    mode = DAE_P_SVK;
  }
  *mask = 1 << mode;
  dae_start_mode = mode;
  const dae_mode_opts& opts = prof.modes[mode];

  static const int kIgnored[] = {SIGHUP, SIGINT, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU};
  for (int sig : kIgnored) {
    if (ignore(sig) != 0) {
      DAE_ERRNO("sigaction", errno);
      return 7;
    }
  }

  if (opts.psalloc_set) {
    int rc = dae_set_psalloc__INTERNAL__(opts.psalloc, opts.psalloc_arg1, opts.psalloc_arg2);
    if (rc != 0) return rc;
  }

  setsid();
  if (setpgid(0, getpgrp()) == 0 || errno != EPERM) {
    if (getpgrp() != getpid()) {
      DAE_ERROR("DAE_EM_SESSION");
      return 6;
    }
  }

  if (ignore(SIGPIPE) != 0) {
    DAE_ERRNO("sigaction", errno);
    return 7;
  }
  if (mode != DAE_P_SVK && dae_install_cancel(0) != 0) return 7;
  if (opts.prevent_zombies) {
    struct sigaction sa{};
    sa.sa_handler = opts.reaper != nullptr ? opts.reaper : reaper;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_NOCLDSTOP | (opts.reaper_restart ? SA_RESTART : 0);
    if (sigaction(SIGCHLD, &sa, nullptr) != 0) {
      DAE_ERRNO("sigaction", errno);
      return 7;
    }
  }

  if (!opts.keep_files_open) {
    errno = 0;
    long limit = sysconf(_SC_OPEN_MAX);
    if (limit < 0 && errno != 0) {
      DAE_ERRNO("sysconf", errno);
      return 8;
    }
    if (limit < 0 || limit > 2000) limit = 2000;
    for (int fd = 3; fd < limit; ++fd) __wrap_close(fd);
  }

  int rc = standardDescriptors();
  if (rc != 0) return rc;
  if (chdir("/") != 0) {
    DAE_ERRNO("chdir", errno);
    return 10;
  }
  umask(0);

  if (mode == DAE_P_SVK) {
    rc = dae_SVK_init__INTERNAL__(prof.fd_out);
    if (rc != 0) return rc;
    rc = standardDescriptors();
    if (rc != 0) return rc;
  }

  if (opts.exclusive) {
    rc = dae_exclusive__INTERNAL__(opts.excl_path, opts.excl_id);
    if (rc != 0) return rc;
  }
  return 0;
}

}  // namespace

extern "C" {

int dae_init(int* mask, dae_error_detail_t* detail) {
  int saved = errno;
  if (dae_prof__INTERNAL__.fd_out != nullptr) *dae_prof__INTERNAL__.fd_out = -1;
  dae_detail_init__INTERNAL__(detail, "dae_init");
  if (frozen()) {
    DAE_ERROR("DAE_EM_NOTAGAIN");
    errno = saved;
    return 1;
  }
  int rc = steps(mask);
  dae_pid__INTERNAL__ = rc == 0 ? getpid() : -1;
  errno = saved;
  return rc;
}

int dae_init_psalloc(int modes, dae_psalloc_t policy, int arg1, int arg2) {
  return forModes(modes, [&](dae_mode_opts& o) {
    o.psalloc = policy;
    o.psalloc_arg1 = arg1;
    o.psalloc_arg2 = arg2;
    o.psalloc_set = 1;
  });
}

int dae_init_lowps(int modes, dae_sighandler_t handler, int flag) {
  return forModes(modes, [&](dae_mode_opts& o) {
    o.lowps_handler = handler;
    o.lowps_flag = flag;
    o.lowps_set = 1;
  });
}

int dae_init_prevent_zombies(int modes, int restart) {
  return forModes(modes, [&](dae_mode_opts& o) {
    o.reaper = reaper;
    o.reaper_restart = restart != 0;
    o.prevent_zombies = 1;
  });
}

int dae_init_exclusive(int modes, const char* path, char id) {
  return forModes(modes, [&](dae_mode_opts& o) {
    o.excl_path = path;
    o.excl_id = id;
    o.exclusive = 1;
  });
}

int dae_init_keep_files_open(int modes) {
  return forModes(modes, [&](dae_mode_opts& o) { o.keep_files_open = 1; });
}

int dae_set_psalloc__INTERNAL__(dae_psalloc_t policy, int, int) {
  switch (policy) {
    case DAE_A_DONT_CARE:
    case DAE_A_LATE_TRY:
    case DAE_A_EARLY_TRY:
      return 0;
    case DAE_A_LATE:
    case DAE_A_EARLY:
      DAE_ERROR("DAE_EM_NOPSALLOC");
      return 12;
    default:
      DAE_ERROR("DAE_EM_AINVALID");
      return 13;
  }
}

int dae_exclusive__INTERNAL__(const char* path, char id) {
  if (path == nullptr || id == 0) {
    DAE_ERROR("DAE_EM_EXCLINVALID");
    return 15;
  }
  for (int attempt = 0; attempt < 3; ++attempt) {
    key_t key = ftok(path, id);
    if (key == static_cast<key_t>(-1)) {
      DAE_ERRNO("ftok", errno);
      return 16;
    }
    // Owner only: any user who could change the value could stop the daemon
    // from starting or let a second instance run.
    int id_ = semget(key, 1, IPC_CREAT | 0600);
    if (id_ < 0) {
      DAE_ERRNO("semget", errno);
      return 16;
    }
    g_excl_semid = id_;
    struct sembuf ops[2] = {{0, 0, IPC_NOWAIT}, {0, 1, SEM_UNDO}};
    int rc;
    do {
      rc = semop(id_, ops, 2);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0) {
      atexit(removeExclusive);
      return 0;
    }
    if (errno == EAGAIN) {
      DAE_ERROR("DAE_EM_EXCLBUSY");
      return 17;
    }
    if (errno != EINVAL && errno != EIDRM) break;
  }
  DAE_ERRNO("semop", errno);
  return 16;
}

int dae_process_is_the_daemon(void) { return getpid() == dae_pid__INTERNAL__ ? 1 : 0; }

static void dae_nothing(int) {}

void dae_pause_for_debugger(void) {
  int saved = errno;
  struct sigaction sa{}, old{};
  sa.sa_handler = dae_nothing;
  sigemptyset(&sa.sa_mask);
  if (sigaction(SIGCONT, &sa, &old) == 0) {
    pause();
    sigaction(SIGCONT, &old, nullptr);
  }
  errno = saved;
}

int dae_getprocs(pid_t pid, dae_procentry_t* entry) {
  int saved = errno;
  struct os_procinfo pi;
  if (os_get_proc_info(pid, &pi) != 0) {
    DAE_ERRNO("getprocs", errno);
    errno = saved;
    return -1;
  }
  memset(entry, 0, sizeof *entry);
  entry->dae_pid = pi.pi_pid;
  entry->dae_ppid = pi.pi_ppid;
  entry->dae_sid = pi.pi_sid;
  entry->dae_pgrp = pi.pi_pgrp;
  entry->dae_uid = pi.pi_uid;
  entry->dae_flags = pi.pi_flags;
  entry->dae_ttyp = pi.pi_ttyp;
  memcpy(entry->dae_comm, pi.pi_comm, sizeof entry->dae_comm);
  switch (pi.pi_state) {
    case 3: entry->dae_state = 4; break;
    case 9: entry->dae_state = 2; break;
    case 4:
    case 8: entry->dae_state = 3; break;
    default: entry->dae_state = 0; break;
  }
  errno = saved;
  return 1;
}

}  // extern "C"
