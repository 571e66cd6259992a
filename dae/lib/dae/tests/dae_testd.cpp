// A daemon for the dae_ tests: started under svkctl, it calls dae_init with
// the socket (or queue) method, serves requests, and its callbacks record
// what they got in a log file and write through the output channels as a
// script file tells them.
//
//   dae_testd -l LOG [-c CALLBACKS] [-S SCRIPT] [-H HOLDFILE] [-w FD] [-B]
//             [-K] [-x PATH:ID] [-m MASK] [-T] [-L LOCALE]
// CALLBACKS: letters n f c b e r s o (stop normal, forced, cancel, trace
// begin, trace end, refresh, long status, other); default all. -T serves
// requests on a second thread while the main thread takes SIGTERM.
// Script lines: "i TEXT" inform, "I TEXT" inform through printf, "e TEXT"
// error, "m COL TEXT" margin, "s TEXT" status, "p N" inform printf of N
// characters, "f" status flush, "F" inform flush, "S" short status, "n"
// subsystem name, "r N" other-request result. "\n" in TEXT is a newline.
// Exit codes: 21 normal stop, 22 forced stop, 23 cancel.
#include <errno.h>
#include <fcntl.h>
#include <locale.h>
#include <pthread.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>
#include <unistd.h>

#include <string>

#include "dae.h"

namespace {

const char* g_log = nullptr;
const char* g_script = nullptr;
const char* g_hold = nullptr;
volatile sig_atomic_t g_exit = 0;
volatile sig_atomic_t g_inRequest = 0;
pthread_t g_loopThread;

void logf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void logf(const char* fmt, ...) {
  char buf[8192];
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(buf, sizeof buf - 1, fmt, ap);
  va_end(ap);
  if (n < 0) return;
  if (n > static_cast<int>(sizeof buf) - 2) n = sizeof buf - 2;
  buf[n++] = '\n';
  int fd = open(g_log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  ssize_t w = write(fd, buf, static_cast<size_t>(n));
  (void)w;
  close(fd);
}

std::string unescape(const char* s) {
  std::string out;
  for (; *s; ++s) {
    if (s[0] == '\\' && s[1] == 'n') {
      out += '\n';
      ++s;
    } else if (s[0] == '\\' && s[1] == '\\') {
      out += '\\';
      ++s;
    } else {
      out += *s;
    }
  }
  return out;
}

// Runs the script; the result of the last "r" line (0 without one).
int runScript() {
  if (g_script == nullptr) return 0;
  FILE* f = fopen(g_script, "re");
  if (f == nullptr) return 0;
  int result = 0;
  char line[8192];
  while (fgets(line, sizeof line, f) != nullptr) {
    size_t n = strlen(line);
    if (n > 0 && line[n - 1] == '\n') line[--n] = '\0';
    if (n == 0) continue;
    char op = line[0];
    const char* arg = n > 2 ? line + 2 : "";
    std::string text = unescape(arg);
    int rc = 0;
    switch (op) {
      case 'i': rc = dae_inform_puts(text.c_str()); break;
      case 'I': rc = dae_inform_printf("%s", text.c_str()); break;
      case 'e': rc = dae_error_puts(text.c_str()); break;
      case 's': rc = dae_status_puts(text.c_str()); break;
      case 'm': {
        char* end;
        long col = strtol(arg, &end, 10);
        if (*end == ' ') ++end;
        rc = dae_margin_puts(static_cast<int>(col), unescape(end).c_str());
        break;
      }
      case 'p': rc = dae_inform_printf("%s", std::string(strtoul(arg, nullptr, 10), 'x').c_str()); break;
      case 'f': rc = dae_status_flush(); break;
      case 'F': rc = dae_inform_flush(); break;
      case 'S': rc = dae_status_short(); break;
      case 'n': {
        char* name = dae_subsysname();
        logf("subsys %s", name ? name : "(null)");
        rc = name ? 0 : -1;
        free(name);
        break;
      }
      case 'r': rc = result = atoi(arg); break;
      default: break;
    }
    logf("op %c rc=%d", op, rc);
  }
  fclose(f);
  return result;
}

void holdStop() {
  if (g_hold == nullptr) return;
  for (int i = 0; i < 2000 && access(g_hold, F_OK) != 0; ++i) usleep(10000);
}

void stopNormal() {
  logf("stop_normal");
  holdStop();
  g_exit = 21;
}

void stopForced() {
  logf("stop_forced");
  holdStop();
  g_exit = 22;
}

void stopCancel(int sig) {
  logf("stop_cancel sig=%d in_req=%d loop_thread=%d", sig, static_cast<int>(g_inRequest),
       pthread_equal(pthread_self(), g_loopThread) ? 1 : 0);
  g_exit = 23;
}

void traceBegin(int l) {
  logf("trace_begin %d", l);
  runScript();
}

void traceEnd() {
  logf("trace_end");
  runScript();
}

void refresh() {
  logf("refresh");
  runScript();
}

void longStatus() {
  logf("long_status");
  runScript();
}

int other(short action, short p1, short p2, const void* data, int len) {
  logf("other action=%d p1=%d p2=%d len=%d data=%s", action, p1, p2, len,
       data ? static_cast<const char*>(data) : "null");
  return runScript();
}

void atExit() { logf("atexit"); }

int g_fd = -1;

void* serve(void*) {
  g_loopThread = pthread_self();
  while (!g_exit) {
    fd_set r;
    FD_ZERO(&r);
    FD_SET(g_fd, &r);
    int n = select(g_fd + 1, &r, nullptr, nullptr, nullptr);
    if (n > 0) {
      g_inRequest = 1;
      dae_SVK_req();
      g_inRequest = 0;
    }
  }
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  const char* callbacks = "nfcberso";
  const char* excl = nullptr;
  int wanted = -1;
  int mask = 5;
  bool block = false, keep = false, thread = false;
  int opt;
  while ((opt = getopt(argc, argv, "l:c:S:H:w:BKx:m:TL:")) != -1) {
    switch (opt) {
      case 'l': g_log = optarg; break;
      case 'c': callbacks = optarg; break;
      case 'S': g_script = optarg; break;
      case 'H': g_hold = optarg; break;
      case 'w': wanted = atoi(optarg); break;
      case 'B': block = true; break;
      case 'K': keep = true; break;
      case 'x': excl = optarg; break;
      case 'm': mask = atoi(optarg); break;
      case 'T': thread = true; break;
      case 'L': setlocale(LC_ALL, optarg); break;
      default: return 2;
    }
  }
  if (g_log == nullptr) return 2;
  auto has = [&](char c) { return strchr(callbacks, c) != nullptr; };
  dae_req_sock_t req = {};
  if (has('n')) req.dae_stop_normal = stopNormal;
  if (has('f')) req.dae_stop_forced = stopForced;
  if (has('c')) req.dae_stop_cancel = stopCancel;
  if (has('b')) req.dae_trace_begin = traceBegin;
  if (has('e')) req.dae_trace_end = traceEnd;
  if (has('r')) req.dae_refresh = refresh;
  if (has('s')) req.dae_long_status = longStatus;
  if (has('o')) req.dae_other_req = other;
  atexit(atExit);

  g_fd = wanted;
  dae_init_SVK_sock(&g_fd, &req, 0);
  if (block) dae_init_SVK_sock_block();
  if (keep) dae_init_keep_files_open(7);
  std::string exclPath;
  if (excl != nullptr) {
    const char* colon = strrchr(excl, ':');
    exclPath.assign(excl, colon ? static_cast<size_t>(colon - excl) : strlen(excl));
    dae_init_exclusive(7, exclPath.c_str(), colon ? colon[1] : 0);
  }
  dae_error_detail_t detail;
  int rc = dae_init(&mask, &detail);
  char fd0[256] = "";
  ssize_t k = readlink("/proc/self/fd/0", fd0, sizeof fd0 - 1);
  fd0[k > 0 ? k : 0] = '\0';
  logf("init rc=%d mask=%d fd=%d fd0=%s err=%s inform_outside=%d", rc, mask, g_fd, fd0,
       detail.dae_error_string, dae_inform_puts("x"));
  if (rc != 0) return 100 + rc;

  if (thread) {
    // SIGTERM can reach only the main thread, which does not serve.
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &term, nullptr);
    pthread_t t;
    pthread_create(&t, nullptr, serve, nullptr);
    pthread_sigmask(SIG_UNBLOCK, &term, nullptr);
    logf("serving on a thread");
    pthread_join(t, nullptr);
  } else {
    logf("serving");
    serve(nullptr);
  }
  logf("exit %d", static_cast<int>(g_exit));
  return g_exit;
}
