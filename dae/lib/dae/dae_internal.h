// Process-wide state shared by the dae_ library's files.
#pragma once

#include <signal.h>

#include "dae.h"
#include "svk.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { DAE_M_SIG = 0, DAE_M_MSQ = 1, DAE_M_SOCK = 2 };
#define DAE_NMODES 3
#define DAE_ALLMODES 7

// Options of one start mode.
struct dae_mode_opts {
  dae_psalloc_t psalloc;
  int psalloc_arg1;
  int psalloc_arg2;
  dae_sighandler_t lowps_handler;
  int lowps_flag;
  void (*reaper)(int);
  const char* excl_path;  // not copied
  char excl_id;
  unsigned char psalloc_set;
  unsigned char lowps_set;
  unsigned char prevent_zombies;
  unsigned char reaper_restart;
  unsigned char exclusive;
  unsigned char keep_files_open;
};

// The settings record, zero at load.
struct dae_prof {
  // Svk part.
  int method;
  int normal_sig;
  int forced_sig;
  dae_sighandler_t sig_stop_normal;
  dae_sighandler_t sig_stop_forced;
  dae_sighandler_t stop_cancel;
  int restart;
  void (*dae_stop_normal)(void);
  void (*dae_stop_forced)(void);
  void (*dae_trace_begin)(int);
  void (*dae_trace_end)(void);
  void (*dae_refresh)(void);
  void (*dae_long_status)(void);
  int (*dae_other_req)(short, short, short, const void*, int);
  int queue_key;
  long mtype;
  int wanted_fd;
  int* fd_out;
  int sock_block;
  // Start-mode part.
  int mask;
  struct dae_mode_opts modes[DAE_NMODES];
};

DAE_EXPORT extern struct dae_prof dae_prof__INTERNAL__;

// The Svk descriptor (queue id or socket), -1 until set up.
extern int dae_svk_fd;
// The start mode dae_init found (valid while it runs and after success).
extern int dae_start_mode;

// Installs handler for sig with the stop signals blocked while it runs and
// SA_RESTART when asked. 0, or -1 with errno.
int dae_install(int sig, void (*handler)(int), int restart, const sigset_t* mask);
// Installs the SIGTERM action of the chosen method; 0, or 11 with the
// error detail filled ("sigaction").
int dae_install_cancel(int svk_started);

// Bounded copy that always terminates the destination (size > 0).
void dae_strlcpy(char* dst, const char* src, size_t size);

#define DAE_REVISION "1.1"
#define DAE_ERROR(text) dae_detail_error__INTERNAL__((text), __FILE__, DAE_REVISION, __LINE__)
#define DAE_ERRNO(call, err) \
  dae_detail_errno__INTERNAL__((call), (err), __FILE__, DAE_REVISION, __LINE__)

#ifdef __cplusplus
}
#endif
