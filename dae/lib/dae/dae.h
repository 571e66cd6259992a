// The dae_ library: turns a process into a daemon (dae_init), serves the
// requests of the Svk, the system resource controller (dae_SVK_req), and
// gives the request callbacks output channels back to the requester.
//
// Option setters (dae_init_*) are called before dae_init and are ignored
// afterwards. Every function keeps errno unchanged for its caller. All state
// is process-wide and unguarded: dae_init and the setters belong to the main
// thread before other threads exist; dae_SVK_req and the output functions to
// the one thread that serves requests.
#pragma once

#include <stdarg.h>
#include <sys/types.h>

// A copy built into another library defines DAE_EXPORT as hidden.
#ifndef DAE_EXPORT
#define DAE_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Svk communication ------------------------------------------------ */

typedef void (*dae_sighandler_t)(int);

// Callbacks of the signal method: handlers taking the signal number.
typedef struct dae_req_sig {
  dae_sighandler_t dae_stop_normal;
  dae_sighandler_t dae_stop_forced;
  dae_sighandler_t dae_stop_cancel;
} dae_req_sig_t;

// Callbacks of the message-queue and socket methods (same layout). A null
// pointer means the daemon does not support that request. dae_stop_cancel is
// the SIGTERM handler; in a daemon started by the Svk it runs on the thread
// that calls dae_SVK_req.
#define DAE_REQ_CALLBACKS                                                   \
  void (*dae_stop_normal)(void);                                            \
  void (*dae_stop_forced)(void);                                            \
  dae_sighandler_t dae_stop_cancel;                                         \
  void (*dae_trace_begin)(int dae_long);                                    \
  void (*dae_trace_end)(void);                                              \
  void (*dae_refresh)(void);                                                \
  void (*dae_long_status)(void);                                            \
  int (*dae_other_req)(short dae_action, short dae_parm1, short dae_parm2, \
                       const void* dae_data, int dae_data_len);

typedef struct dae_req_msq {
  DAE_REQ_CALLBACKS
} dae_req_msq_t;

typedef struct dae_req_sock {
  DAE_REQ_CALLBACKS
} dae_req_sock_t;

// Signal method: stop signals (0 = none, at most 32) and their handlers
// (null table: none). Returns 0, or -1 once dae_init has run.
DAE_EXPORT int dae_init_SVK_sig(int normal_sig, int forced_sig, dae_req_sig_t* req, int restart);
// Signal method with SIGTERM as both stop signals and handler for all three.
DAE_EXPORT int dae_init_term_sig(dae_sighandler_t handler, int restart);
// Message-queue method: *qid receives the queue id at set-up.
DAE_EXPORT int dae_init_SVK_msq(int* qid, int key, long mtype, dae_req_msq_t* req, int restart);
// Socket method: *fd is the wanted descriptor (negative: any from 3 up) and
// receives the socket's descriptor at set-up.
DAE_EXPORT int dae_init_SVK_sock(int* fd, dae_req_sock_t* req, int restart);
// Socket method: leave the socket blocking.
DAE_EXPORT int dae_init_SVK_sock_block(void);
// Reads and answers at most one waiting request; never waits.
DAE_EXPORT void dae_SVK_req(void);

/* ---- Output channels and status --------------------------------------- */

// Each returns the length of the text, or -1 when its channel is not open
// or the text is refused. Status and margin write the long-status listing
// (a margin column of up to 29 characters and a 64-character text column),
// inform the informational replies (141 characters a line), error the error
// text of the final reply (140 characters in all).
DAE_EXPORT int dae_margin_printf(int column, const char* fmt, ...)
    __attribute__((format(printf, 2, 3)));
DAE_EXPORT int dae_margin_vprintf(int column, const char* fmt, va_list ap)
    __attribute__((format(printf, 2, 0)));
DAE_EXPORT int dae_margin_puts(int column, const char* text);
DAE_EXPORT int dae_status_printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
DAE_EXPORT int dae_status_vprintf(const char* fmt, va_list ap) __attribute__((format(printf, 1, 0)));
DAE_EXPORT int dae_status_puts(const char* text);
DAE_EXPORT int dae_inform_printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
DAE_EXPORT int dae_inform_vprintf(const char* fmt, va_list ap) __attribute__((format(printf, 1, 0)));
DAE_EXPORT int dae_inform_puts(const char* text);
DAE_EXPORT int dae_error_printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
DAE_EXPORT int dae_error_vprintf(const char* fmt, va_list ap) __attribute__((format(printf, 1, 0)));
DAE_EXPORT int dae_error_puts(const char* text);
// End the pending line and send what the channel holds: 0, or -1 when closed.
DAE_EXPORT int dae_status_flush(void);
DAE_EXPORT int dae_inform_flush(void);
// Copies the Svk's short status of this process into the long status.
DAE_EXPORT int dae_status_short(void);
// The Svk subsystem name of the daemon in a new 30-byte buffer (caller
// frees), or null.
DAE_EXPORT char* dae_subsysname(void);

/* ---- Start-up --------------------------------------------------------- */

// Start modes; a mode mask has bit (1 << mode) for each mode.
typedef int dae_parent_t;
enum { DAE_P_SVK = 0, DAE_P_INETD = 1, DAE_P_OTHER = 2 };

typedef enum dae_psalloc {
  DAE_A_DONT_CARE = 0,
  DAE_A_LATE_TRY = 1,
  DAE_A_EARLY_TRY = 2,
  DAE_A_LATE = 3,
  DAE_A_EARLY = 4,
  DAE_A_INVALID = 5
} dae_psalloc_t;

// What failed in dae_init; dae_fileline 0 means nothing was recorded.
typedef struct dae_error_detail {
  char dae_routine[20];
  char dae_error_string[80];
  char dae_filename[20];
  char dae_fileversion[10];
  long dae_fileline;
} dae_error_detail_t;

// One process-table entry.
typedef struct dae_procentry {
  int dae_pid;
  int dae_ppid;
  int dae_sid;
  int dae_pgrp;
  int dae_uid;
  int dae_state;  // 4, 2, 3 or 0
  int dae_flags;
  int dae_ttyp;
  char dae_comm[40];
} dae_procentry_t;

// Makes the calling process a daemon. *mask: in, the allowed start modes;
// out, the bit of the mode found. Returns 0 or a failure code (1 to 17).
DAE_EXPORT int dae_init(int* mask, dae_error_detail_t* detail);
// Option setters for the start modes whose bits are set in modes; each
// returns 0, or -1 once dae_init has run.
DAE_EXPORT int dae_init_psalloc(int modes, dae_psalloc_t policy, int arg1, int arg2);
// The low-paging-space handler and its restart flag (recorded only: the
// condition does not arise on this platform).
DAE_EXPORT int dae_init_lowps(int modes, dae_sighandler_t handler, int flag);
DAE_EXPORT int dae_init_prevent_zombies(int modes, int restart);
DAE_EXPORT int dae_init_exclusive(int modes, const char* path, char id);
DAE_EXPORT int dae_init_keep_files_open(int modes);
// 1 in the process that completed dae_init, else 0.
DAE_EXPORT int dae_process_is_the_daemon(void);
// Waits in pause until a signal (SIGCONT) arrives.
DAE_EXPORT void dae_pause_for_debugger(void);
// Fills *entry for process pid: 1, or -1 on failure.
DAE_EXPORT int dae_getprocs(pid_t pid, dae_procentry_t* entry);

/* ---- Internal entry points shared by the library's files -------------- */

struct svkhdr;

DAE_EXPORT int dae_SVK_init__INTERNAL__(int* fd);
DAE_EXPORT int dae_output_init__INTERNAL__(void);
DAE_EXPORT void dae_output_open__INTERNAL__(struct svkhdr* handle, int long_status);
DAE_EXPORT void dae_output_close__INTERNAL__(char** error_text);
DAE_EXPORT void dae_detail_init__INTERNAL__(dae_error_detail_t* detail, const char* routine);
DAE_EXPORT void dae_detail_error__INTERNAL__(const char* text, const char* path, const char* rev,
                                             long line);
DAE_EXPORT void dae_detail_errno__INTERNAL__(const char* call, int err, const char* path,
                                             const char* rev, long line);
DAE_EXPORT int dae_detail_is_set__INTERNAL__(void);
DAE_EXPORT int dae_exclusive__INTERNAL__(const char* path, char id);
DAE_EXPORT int dae_set_psalloc__INTERNAL__(dae_psalloc_t policy, int arg1, int arg2);

// The daemon's process id: 0 before dae_init, -1 after a failed one.
DAE_EXPORT extern pid_t dae_pid__INTERNAL__;

#ifdef __cplusplus
}
#endif
