// Svk communication: the method setters, the set-up dae_init runs for a
// daemon the Svk started, and dae_SVK_req, which answers one request.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/msg.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "dae_internal.h"
#include "os_platform.h"

static_assert(sizeof(struct svkhdr) == SVK_HDRSZ, "svkhdr layout");
static_assert(sizeof(struct svkreq) == SVK_REQSZ, "svkreq layout");
static_assert(sizeof(struct svkrep) == SVK_REPSZ, "svkrep layout");
static_assert(offsetof(struct svkrep, svrreply.rtnmsg) == 213, "rtnmsg offset");
static_assert(sizeof(struct statcode) == SVK_STATCODESZ, "statcode layout");

int dae_svk_fd = -1;

namespace {

// Queue messages start with a long message type; socket datagrams are read
// at the same offset so that the record sits at one place in the buffer.
constexpr size_t kPrefix = sizeof(long);
constexpr size_t kMaxExtra = 1844;

char* g_reqbuf = nullptr;
size_t g_readmax = 0;  // bytes of one request read at most

// A SIGTERM waiting for dae_SVK_req to run the cancel callback.
volatile sig_atomic_t g_cancel_pending = 0;
// Where the wake-up for a pending cancel is sent (socket method).
struct sockaddr_un g_self;
socklen_t g_selflen = 0;

bool frozen() { return dae_pid__INTERNAL__ != 0; }

bool svkMethod() {
  return dae_prof__INTERNAL__.method == DAE_M_MSQ || dae_prof__INTERNAL__.method == DAE_M_SOCK;
}

// Ends the process at once: a stop signal without a handler of its own.
void exitAtOnce(int) { _exit(0); }

// Takes the pending cancel: true for exactly one taker.
bool takeCancel() { return __atomic_exchange_n(&g_cancel_pending, 0, __ATOMIC_SEQ_CST) != 0; }

// SIGTERM in a daemon that serves Svk requests: notes the signal and makes
// the Svk descriptor readable, so that dae_SVK_req runs the cancel callback
// on the thread that serves requests. Only when no wake-up can be sent (the
// socket has no address of its own) does the callback run here.
void cancelDeferred(int sig) {
  int saved = errno;
  __atomic_store_n(&g_cancel_pending, 1, __ATOMIC_SEQ_CST);
  bool woken = false;
  if (dae_prof__INTERNAL__.method == DAE_M_SOCK && g_selflen > 0) {
    char wake = 0;
    woken = sendto(dae_svk_fd, &wake, 1, MSG_DONTWAIT, reinterpret_cast<struct sockaddr*>(&g_self),
                   g_selflen) == 1 ||
            errno == EAGAIN;  // a full queue is readable already
  } else if (dae_prof__INTERNAL__.method == DAE_M_MSQ) {
    struct {
      long mtype;
      char byte;
    } wake = {dae_prof__INTERNAL__.mtype > 0 ? dae_prof__INTERNAL__.mtype : 1, 0};
    woken = msgsnd(dae_svk_fd, &wake, 1, IPC_NOWAIT) == 0 || errno == EAGAIN;
  }
  if (!woken && takeCancel()) dae_prof__INTERNAL__.stop_cancel(sig);
  errno = saved;
}

void clearSvkFields(struct dae_prof& p) {
  p.dae_stop_normal = nullptr;
  p.dae_stop_forced = nullptr;
  p.dae_trace_begin = nullptr;
  p.dae_trace_end = nullptr;
  p.dae_refresh = nullptr;
  p.dae_long_status = nullptr;
  p.dae_other_req = nullptr;
  p.queue_key = 0;
  p.mtype = 0;
  p.wanted_fd = 0;
  p.fd_out = nullptr;
  p.sock_block = 0;
}

template <typename T>
void takeCallbacks(struct dae_prof& p, const T* req) {
  clearSvkFields(p);
  p.sig_stop_normal = nullptr;
  p.sig_stop_forced = nullptr;
  p.stop_cancel = nullptr;
  p.normal_sig = 0;
  p.forced_sig = 0;
  if (req == nullptr) return;
  p.dae_stop_normal = req->dae_stop_normal;
  p.dae_stop_forced = req->dae_stop_forced;
  p.stop_cancel = req->dae_stop_cancel;
  p.dae_trace_begin = req->dae_trace_begin;
  p.dae_trace_end = req->dae_trace_end;
  p.dae_refresh = req->dae_refresh;
  p.dae_long_status = req->dae_long_status;
  p.dae_other_req = req->dae_other_req;
}

int allocRequestBuffer() {
  g_readmax = SVK_REQSZ + (dae_prof__INTERNAL__.dae_other_req != nullptr ? kMaxExtra : 0);
  // One spare byte terminates the extra data.
  g_reqbuf = static_cast<char*>(calloc(1, kPrefix + g_readmax + 1));
  if (g_reqbuf == nullptr) {
    DAE_ERRNO("malloc", errno);
    return 11;
  }
  return 0;
}

int sigSetup() {
  struct dae_prof& p = dae_prof__INTERNAL__;
  int ns = p.normal_sig, fs = p.forced_sig;
  if (ns < 0 || ns > 32 || fs < 0 || fs > 32) {
    DAE_ERROR("DAE_EM_SVK_SIG");
    return 11;
  }
  // The handler combinations, all checked before anything is installed.
  bool bad = false;
  if (ns == 0) bad |= p.sig_stop_normal != nullptr;
  else if (ns == SIGTERM) bad |= p.sig_stop_normal != p.stop_cancel;
  else if (ns == fs) bad |= p.sig_stop_normal != p.sig_stop_forced;
  if (fs == 0) bad |= p.sig_stop_forced != nullptr;
  else if (fs == SIGTERM) bad |= p.sig_stop_forced != p.stop_cancel;
  if (bad) {
    DAE_ERROR("DAE_EM_SVK_SIG");
    return 11;
  }
  sigset_t mask;
  sigemptyset(&mask);
  if (ns != 0) sigaddset(&mask, ns);
  if (fs != 0) sigaddset(&mask, fs);
  if (ns != 0 && ns != SIGTERM && ns != fs &&
      dae_install(ns, p.sig_stop_normal ? p.sig_stop_normal : exitAtOnce, p.restart, &mask) != 0) {
    DAE_ERRNO("sigaction", errno);
    return 11;
  }
  if (fs != 0 && fs != SIGTERM &&
      dae_install(fs, p.sig_stop_forced ? p.sig_stop_forced : exitAtOnce, p.restart, &mask) != 0) {
    DAE_ERRNO("sigaction", errno);
    return 11;
  }
  return dae_install_cancel(1);
}

bool rootUserOrGroup() { return geteuid() == 0 || getegid() == 0; }

int msqSetup(int* fd) {
  struct dae_prof& p = dae_prof__INTERNAL__;
  if (!rootUserOrGroup()) {
    DAE_ERROR("DAE_EM_SVK_MSQ_PERM");
    return 11;
  }
  int rc = allocRequestBuffer();
  if (rc != 0) return rc;
  int id = msgget(p.queue_key, 0660);
  if (id < 0) {
    DAE_ERRNO("msgget", errno);
    return 11;
  }
  dae_svk_fd = id;
  if (fd != nullptr) *fd = id;
  return dae_install_cancel(1);
}

int sockSetup(int* fd) {
  struct dae_prof& p = dae_prof__INTERNAL__;
  if (!rootUserOrGroup()) {
    DAE_ERROR("DAE_EM_SVK_SOCK_PERM");
    return 11;
  }
  int rc = allocRequestBuffer();
  if (rc != 0) return rc;
  int wanted = p.wanted_fd;
  if (wanted >= 0 && wanted <= 2) {
    DAE_ERROR("DAE_EM_SVK_SOCK_FD");
    return 11;
  }
  int s = fcntl(0, F_DUPFD, wanted < 0 ? 3 : wanted);
  if (s < 0) {
    DAE_ERRNO("fcntl", errno);
    return 11;
  }
  if (wanted >= 3 && s != wanted) {
    __wrap_close(s);
    DAE_ERROR("DAE_EM_SVK_SOCK_DUP");
    return 11;
  }
  if (__wrap_close(0) != 0) {
    DAE_ERRNO("close", errno);
    return 11;
  }
  if (!p.sock_block) {
    int fl = fcntl(s, F_GETFL);
    if (fl < 0 || fcntl(s, F_SETFL, fl | O_NONBLOCK) < 0) {
      DAE_ERRNO("fcntl", errno);
      return 11;
    }
  }
  if (fcntl(s, F_SETFD, FD_CLOEXEC) < 0) {
    DAE_ERRNO("fcntl", errno);
    return 11;
  }
  // Senders' credentials come with each datagram; without them (not a
  // socket) no request is accepted.
  int on = 1;
  setsockopt(s, SOL_SOCKET, SO_PASSCRED, &on, sizeof on);
  struct sockaddr_un self{};
  socklen_t len = sizeof self;
  if (getsockname(s, reinterpret_cast<struct sockaddr*>(&self), &len) == 0 &&
      self.sun_family == AF_UNIX && len > sizeof(sa_family_t)) {
    g_self = self;
    g_selflen = len;
  }
  dae_svk_fd = s;
  if (fd != nullptr) *fd = s;
  return dae_install_cancel(1);
}

// A bounded copy of the request's object name into a reply field.
void copyName(char* dst, const char* src) { dae_strlcpy(dst, src, SVK_NAMESZ); }

void reply(struct svkhdr* h, const struct svkreq& rq, int16_t code, int16_t objtype,
           const char* msg) {
  struct svkrep r;
  memset(&r, 0, sizeof r);
  r.svrreply.rtncode = code;
  r.svrreply.objtype = objtype;
  copyName(r.svrreply.objname, rq.subreq.objname);
  size_t n = 0;
  if (msg != nullptr) {
    n = strnlen(msg, SVK_MSGSZ - 1);
    memcpy(r.svrreply.rtnmsg, msg, n);
  }
  svksrpy(h, reinterpret_cast<char*>(&r), SVK_REPLEN(static_cast<int>(n)), SVK_END);
}

// Runs one callback with the output channels open, then the final reply.
template <typename F>
void served(struct svkhdr* h, const struct svkreq& rq, int long_status, F callback) {
  dae_output_open__INTERNAL__(h, long_status);
  callback();
  char* err = nullptr;
  dae_output_close__INTERNAL__(&err);
  if (err != nullptr) reply(h, rq, SVK_SUBMSG, rq.subreq.object, err);
  else reply(h, rq, SVK_OK, rq.subreq.object, nullptr);
}

void dispatch(struct svkhdr* h, const struct svkreq& rq, const char* extra, int extra_len) {
  const struct dae_prof& p = dae_prof__INTERNAL__;
  const int16_t obj = rq.subreq.object;
  const int16_t action = rq.subreq.action;
  const bool self = obj == SVK_SUBSYSTEM;
  auto unsupported = [&] { reply(h, rq, SVK_SUBSYS_UNSUPPORTED, SVK_SUBSYSTEM, nullptr); };
  switch (action) {
    case 0:
      reply(h, rq, SVK_SUBSYS_UNSUPPORTED, obj, nullptr);
      return;
    case SVK_STOP: {
      if (!self) return reply(h, rq, SVK_SUBSYS_UNSUPPORTED, obj, nullptr);
      if (rq.subreq.parm1 != 0 && rq.subreq.parm1 != 1)
        return reply(h, rq, SVK_PARM, obj, nullptr);
      // The requester hears first: the callback normally ends the process.
      reply(h, rq, SVK_OK, obj, nullptr);
      void (*cb)(void) = rq.subreq.parm1 == 0 ? p.dae_stop_normal : p.dae_stop_forced;
      if (cb == nullptr) exit(0);
      cb();
      return;
    }
    case SVK_STATUS:
      if (!self) return reply(h, rq, SVK_SUBSYS_UNSUPPORTED, obj, nullptr);
      if (rq.subreq.parm1 != 1 || p.dae_long_status == nullptr) return unsupported();
      return served(h, rq, 1, [&] { p.dae_long_status(); });
    case SVK_TRACE:
      if (!self) return reply(h, rq, SVK_SUBSYS_UNSUPPORTED, obj, nullptr);
      if (rq.subreq.parm2 == 1) {
        if (p.dae_trace_begin == nullptr) return unsupported();
        int lng = rq.subreq.parm1 == 1 ? 1 : 0;
        return served(h, rq, 0, [&] { p.dae_trace_begin(lng); });
      }
      if (rq.subreq.parm2 == 0) {
        if (p.dae_trace_end == nullptr) return unsupported();
        return served(h, rq, 0, [&] { p.dae_trace_end(); });
      }
      return reply(h, rq, SVK_PARM, obj, nullptr);
    case SVK_REFRESH:
      if (!self) return reply(h, rq, SVK_SUBSYS_UNSUPPORTED, obj, nullptr);
      if (p.dae_refresh == nullptr) return unsupported();
      return served(h, rq, 0, [&] { p.dae_refresh(); });
    default:
      break;
  }
  if (action <= 255) return reply(h, rq, SVK_PARM, obj, nullptr);
  if (p.dae_other_req == nullptr) return unsupported();
  dae_output_open__INTERNAL__(h, 0);
  int rc = p.dae_other_req(action, rq.subreq.parm1, rq.subreq.parm2, extra, extra_len);
  char* err = nullptr;
  dae_output_close__INTERNAL__(&err);
  if (rc != 0) reply(h, rq, SVK_SUBSYS_UNSUPPORTED, obj, nullptr);
  else if (err != nullptr) reply(h, rq, SVK_SUBMSG, obj, err);
  else reply(h, rq, SVK_OK, obj, nullptr);
}

// Reads one datagram; the length read, or -1 when nothing is waiting or the
// sender is neither root nor the daemon's own user.
ssize_t readSocket(char* into) {
  struct iovec iov = {into, g_readmax};
  union {
    char buf[CMSG_SPACE(sizeof(struct ucred))];
    struct cmsghdr align;
  } control;
  struct msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control.buf;
  msg.msg_controllen = sizeof control.buf;
  ssize_t n = recvmsg(dae_svk_fd, &msg, 0);
  if (n < 0) return -1;
  bool trusted = false;
  for (struct cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS &&
        c->cmsg_len >= CMSG_LEN(sizeof(struct ucred))) {
      struct ucred cred;
      memcpy(&cred, CMSG_DATA(c), sizeof cred);
      trusted = cred.uid == 0 || cred.uid == geteuid();
    }
  }
  return trusted ? n : -1;
}

}  // namespace

extern "C" {

int dae_install(int sig, void (*handler)(int), int restart, const sigset_t* mask) {
  struct sigaction sa{};
  sa.sa_handler = handler;
  if (mask != nullptr) sa.sa_mask = *mask;
  else sigemptyset(&sa.sa_mask);
  sa.sa_flags = restart ? SA_RESTART : 0;
  return sigaction(sig, &sa, nullptr);
}

int dae_install_cancel(int svk_started) {
  const struct dae_prof& p = dae_prof__INTERNAL__;
  void (*h)(int) = p.stop_cancel != nullptr ? p.stop_cancel : SIG_DFL;
  if (svk_started && svkMethod() && p.stop_cancel != nullptr) h = cancelDeferred;
  sigset_t mask;
  sigemptyset(&mask);
  if (p.method == DAE_M_SIG) {
    if (p.normal_sig > 0) sigaddset(&mask, p.normal_sig);
    if (p.forced_sig > 0) sigaddset(&mask, p.forced_sig);
  }
  if (dae_install(SIGTERM, h, p.restart, &mask) != 0) {
    DAE_ERRNO("sigaction", errno);
    return 11;
  }
  return 0;
}

int dae_init_SVK_sig(int normal_sig, int forced_sig, dae_req_sig_t* req, int restart) {
  if (frozen()) return -1;
  struct dae_prof& p = dae_prof__INTERNAL__;
  clearSvkFields(p);
  p.method = DAE_M_SIG;
  p.normal_sig = normal_sig;
  p.forced_sig = forced_sig;
  p.sig_stop_normal = req ? req->dae_stop_normal : nullptr;
  p.sig_stop_forced = req ? req->dae_stop_forced : nullptr;
  p.stop_cancel = req ? req->dae_stop_cancel : nullptr;
  p.restart = restart;
  return 0;
}

int dae_init_term_sig(dae_sighandler_t handler, int restart) {
  dae_req_sig_t req = {handler, handler, handler};
  return dae_init_SVK_sig(SIGTERM, SIGTERM, &req, restart);
}

int dae_init_SVK_msq(int* qid, int key, long mtype, dae_req_msq_t* req, int restart) {
  if (frozen()) return -1;
  struct dae_prof& p = dae_prof__INTERNAL__;
  takeCallbacks(p, req);
  p.method = DAE_M_MSQ;
  p.queue_key = key;
  p.mtype = mtype;
  p.fd_out = qid;
  p.restart = restart;
  return 0;
}

int dae_init_SVK_sock(int* fd, dae_req_sock_t* req, int restart) {
  if (frozen()) return -1;
  struct dae_prof& p = dae_prof__INTERNAL__;
  takeCallbacks(p, req);
  p.method = DAE_M_SOCK;
  p.wanted_fd = fd != nullptr ? *fd : -1;
  p.fd_out = fd;
  p.restart = restart;
  return 0;
}

int dae_init_SVK_sock_block(void) {
  if (frozen()) return -1;
  dae_prof__INTERNAL__.sock_block = 1;
  return 0;
}

int dae_SVK_init__INTERNAL__(int* fd) {
  int rc;
  switch (dae_prof__INTERNAL__.method) {
    case DAE_M_MSQ: rc = msqSetup(fd); break;
    case DAE_M_SOCK: rc = sockSetup(fd); break;
    default: return sigSetup();
  }
  if (rc != 0) return rc;
  return dae_output_init__INTERNAL__();
}

void dae_SVK_req(void) {
  int saved = errno;
  dae_detail_init__INTERNAL__(nullptr, "dae_SVK_req");
  if (dae_pid__INTERNAL__ <= 0 || getpid() != dae_pid__INTERNAL__ || !svkMethod() ||
      g_reqbuf == nullptr) {
    errno = saved;
    return;
  }
  if (takeCancel() && dae_prof__INTERNAL__.stop_cancel != nullptr)
    dae_prof__INTERNAL__.stop_cancel(SIGTERM);
  char* rec = g_reqbuf + kPrefix;
  ssize_t n;
  if (dae_prof__INTERNAL__.method == DAE_M_MSQ) {
    n = msgrcv(dae_svk_fd, g_reqbuf, g_readmax, dae_prof__INTERNAL__.mtype,
               IPC_NOWAIT | MSG_NOERROR);
  } else {
    n = readSocket(rec);
  }
  if (n < static_cast<ssize_t>(SVK_REQSZ)) {
    errno = saved;
    return;
  }
  struct svkreq rq;
  memcpy(&rq, rec, sizeof rq);
  // Text fields end within their size; anything else is not a request.
  if (memchr(rq.subreq.objname, '\0', sizeof rq.subreq.objname) == nullptr) {
    errno = saved;
    return;
  }
  struct svkhdr* h = svkrrqs(rec);
  if (h == nullptr) {
    errno = saved;
    return;
  }
  const char* extra = nullptr;
  int extra_len = 0;
  if (n > static_cast<ssize_t>(SVK_REQSZ)) {
    extra = rec + SVK_REQSZ;
    extra_len = static_cast<int>(n - SVK_REQSZ);
    rec[n] = '\0';
  }
  dispatch(h, rq, extra, extra_len);
  errno = saved;
}

}  // extern "C"
