// libsvk stand-in: return addresses of received requests, replies, short
// status and stop requests.
#include "svk.h"

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "svk_client.h"

// Handles both ends of the Svk exchange over AF_UNIX datagrams. A subsystem takes the return
// address out of a request with svkrrqs and answers it through svksrpy; a requester asks for
// status with svkstat, which reads the registry and probes the process without contacting it, or
// sends a stop with svkstop and waits. The records travel as raw structs, so these size checks
// guard the format that both sides rely on.
static_assert(sizeof(struct svkhdr) == SVK_HDRSZ, "svkhdr layout");
static_assert(sizeof(struct svkreq) == SVK_REQSZ, "svkreq layout");
static_assert(sizeof(struct svkrep) == SVK_REPSZ, "svkrep layout");
static_assert(sizeof(struct statcode) == SVK_STATCODESZ, "statcode layout");
static_assert(sizeof(struct statrep) == SVK_HDRSZ + SVK_STATENTRIES * SVK_STATCODESZ,
              "statrep layout");

namespace {

// The one handle that svkrrqs hands out; the next accepted request overwrites it.
struct svkhdr g_handle;
// Opened by the first reply and then kept open for later ones.
int g_replySock = -1;

// Signal 0 only tests for existence. EPERM means that the process is there but belongs to someone
// else, so it counts as alive.
bool alive(pid_t pid) { return kill(pid, 0) == 0 || errno == EPERM; }

void setText(char* field, size_t size, const char* text) {
  size_t n = strnlen(text, size - 1);
  memcpy(field, text, n);
  field[n] = '\0';
}

}  // namespace

extern "C" {

struct svkhdr* svkrrqs(char* packet) {
  if (packet == nullptr) return nullptr;
  struct svkhdr h;
  // Copied out because a char buffer need not be aligned for the struct. The packet must hold at
  // least the 114 header bytes, as no length is passed to check.
  memcpy(&h, packet, sizeof h);
  if (h.retaddr.family != AF_UNIX) return nullptr;
  size_t n = strnlen(h.retaddr.path, sizeof h.retaddr.path);
  // strnlen returns the full field size when there is no NUL, so this refuses an unterminated path
  // as well as an empty one.
  if (n == 0 || n == sizeof h.retaddr.path) return nullptr;
  g_handle = h;
  return &g_handle;
}

int svksrpy(struct svkhdr* handle, char* packet, int len, unsigned short cont) {
  if (handle == nullptr || packet == nullptr || len < SVK_HDRSZ) return -1;
  int saved = errno;
  struct svkhdr h{};
  h.retaddr = handle->retaddr;
  h.dversion = 1;
  h.cont = static_cast<int16_t>(cont);
  // The header is built aside and then laid over the first 114 bytes of the packet, so the
  // caller's data has to start after them.
  memcpy(packet, &h, sizeof h);
  struct sockaddr_un a{};
  a.sun_family = AF_UNIX;
  size_t n = strnlen(handle->retaddr.path, sizeof handle->retaddr.path);
  if (n == sizeof handle->retaddr.path) return -1;
  memcpy(a.sun_path, handle->retaddr.path, n);
  if (g_replySock < 0) g_replySock = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  int rc = -1;
  if (g_replySock >= 0 &&
      sendto(g_replySock, packet, static_cast<size_t>(len), 0,
             reinterpret_cast<struct sockaddr*>(&a), sizeof a) == len)
    rc = 0;
  errno = saved;
  return rc;
}

int svkstat(char* host, char* name, pid_t pid, short* len, struct statrep* buf, int* cont) {
  const int need = SVK_HDRSZ + 2 * SVK_STATCODESZ;
  if (len == nullptr || buf == nullptr || cont == nullptr) return SVK_PARM;
  // Heading and one entry need 114 + 2 * 100 = 314 bytes. Just that much is cleared and filled,
  // since the caller's buffer may be smaller than a whole statrep.
  if (*len < need) return SVK_PARM;
  char found[SVK_NAMESZ];
  char sock[SVK_PATHSZ];
  pid_t p;
  if (svk_registry_find(name != nullptr ? name : "", pid, found, &p, sock) != 0) {
    *cont = SVK_END;
    return SVK_NOT_ACTIVE;
  }
  memset(buf, 0, static_cast<size_t>(need));
  setText(buf->statcode[0].objname, SVK_NAMESZ, "Subsystem");
  setText(buf->statcode[0].objtext, SVK_TEXTSZ, "Group            PID     Status");
  char text[SVK_TEXTSZ];
  snprintf(text, sizeof text, "                 %-7d %s", static_cast<int>(p),
           alive(p) ? "active" : "inoperative");
  char label[SVK_NAMESZ + 1];
  snprintf(label, sizeof label, " %s", found);
  setText(buf->statcode[1].objname, SVK_NAMESZ, label);
  setText(buf->statcode[1].objtext, SVK_TEXTSZ, text);
  *len = static_cast<short>(need);
  *cont = SVK_END;
  return 0;
}

int svkstop(char* host, char* name, pid_t pid, short stoptype, short* replen, char* reply,
            char* option) {
  char found[SVK_NAMESZ];
  char sock[SVK_PATHSZ];
  pid_t p;
  // p is set only when the lookup succeeds, so the alive test has to come second.
  if (svk_registry_find(name != nullptr ? name : "", pid, found, &p, sock) != 0 || !alive(p))
    return SVK_NOT_ACTIVE;
  struct svk_client c;
  if (svk_client_open(&c, nullptr) != 0) return SVK_SOCKET;
  struct subreq rq{};
  rq.object = SVK_SUBSYSTEM;
  rq.action = SVK_STOP;
  rq.parm1 = stoptype;
  setText(rq.objname, SVK_NAMESZ, found);
  if (svk_client_send(&c, sock, &rq, nullptr, 0) != 0) {
    svk_client_close(&c);
    return SVK_SOCKET;
  }
  int rc = SVK_NO_REPLY;
  for (;;) {
    struct svkrep r;
    ssize_t n = svk_client_recv(&c, &r, sizeof r, 10000);
    if (n <= 0) break;
    // A packet must reach past rtncode, 116 bytes, before its fields can be read, because r starts
    // out uninitialised. Short and non-final packets are skipped, and each further wait gets a new
    // ten seconds.
    if (n < static_cast<ssize_t>(offsetof(struct svkrep, svrreply.objtype)) ||
        r.hdr.cont != SVK_END)
      continue;
    if (replen != nullptr && reply != nullptr && *replen > 0) {
      size_t k = static_cast<size_t>(n) < static_cast<size_t>(*replen) ? static_cast<size_t>(n)
                                                                        : static_cast<size_t>(*replen);
      memcpy(reply, &r, k);
      *replen = static_cast<short>(k);
    }
    rc = r.svrreply.rtncode;
    break;
  }
  svk_client_close(&c);
  return rc;
}

}  // extern "C"
