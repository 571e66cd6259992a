// The requester's side of the Svk stand-in and the subsystem registry.
#include "svk_client.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>

namespace {

// Gives a requester its own bound socket, builds and sends request packets, and keeps the registry
// that maps subsystem names to a pid and socket path. A client is opened, used to send and
// receive, then closed, which also removes its socket file. The bound path goes into each request
// header as the return address, so the subsystem can answer. This counter keeps the paths of
// several clients in one process apart.
std::atomic<unsigned> g_counter{0};

bool toAddress(const char* path, struct sockaddr_un* a) {
  memset(a, 0, sizeof *a);
  a->sun_family = AF_UNIX;
  size_t n = strlen(path);
  if (n == 0 || n >= SVK_PATHSZ) return false;
  memcpy(a->sun_path, path, n);
  return true;
}

// Barring "/" keeps an entry inside the registry directory. Barring "." makes directory scans pass
// over "." and ".." as well as the temporary files of svk_registry_add.
bool validName(const char* name) {
  size_t n = strlen(name);
  return n > 0 && n < SVK_NAMESZ && strpbrk(name, "/.") == nullptr;
}

bool entryPath(const char* name, char* out, size_t cap) {
  int n = snprintf(out, cap, "%s/%s", svk_registry_dir(), name);
  return n > 0 && static_cast<size_t>(n) < cap;
}

bool readEntry(const char* path, pid_t* pid, char* sock) {
  FILE* f = fopen(path, "re");
  if (f == nullptr) return false;
  long p = 0;
  // One byte larger than a valid path needs, so that a path of 104 characters is read whole and
  // refused below instead of being cut to 103 and accepted.
  char s[SVK_PATHSZ + 1] = "";
  int got = fscanf(f, "%ld %104s", &p, s);
  fclose(f);
  if (got != 2 || p <= 0 || strlen(s) >= SVK_PATHSZ) return false;
  *pid = static_cast<pid_t>(p);
  memcpy(sock, s, strlen(s) + 1);
  return true;
}

}  // namespace

extern "C" {

const char* svk_registry_dir(void) {
  const char* d = getenv("SVK_DIR");
  return d != nullptr && d[0] != '\0' ? d : "/run/svk";
}

// On -1 there is nothing to close: the path was too long, or no socket is left open.
// svk_client_close is meant for a client whose open returned 0, as fd may not have been set
// otherwise.
int svk_client_open(struct svk_client* c, const char* dir) {
  if (dir == nullptr) dir = getenv("TMPDIR");
  if (dir == nullptr || dir[0] == '\0') dir = "/tmp";
  int n = snprintf(c->path, sizeof c->path, "%s/svkc.%d.%u", dir, static_cast<int>(getpid()),
                   g_counter.fetch_add(1));
  if (n < 0 || static_cast<size_t>(n) >= sizeof c->path) return -1;
  c->fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (c->fd < 0) return -1;
  struct sockaddr_un a;
  toAddress(c->path, &a);
  // A file left by an earlier process with the same pid would make bind fail with EADDRINUSE.
  unlink(c->path);
  if (bind(c->fd, reinterpret_cast<struct sockaddr*>(&a), sizeof a) != 0) {
    close(c->fd);
    c->fd = -1;
    return -1;
  }
  return 0;
}

static void fillHeader(struct svk_client* c, struct svkhdr* h) {
  // Clears the path's tail and the pad bytes too, since the whole struct is sent.
  memset(h, 0, sizeof *h);
  h->retaddr.family = AF_UNIX;
  memcpy(h->retaddr.path, c->path, strlen(c->path) + 1);
  h->dversion = 1;
  h->cont = SVK_NEWREQUEST;
}

static int sendTo(struct svk_client* c, const char* to, const void* data, size_t n) {
  struct sockaddr_un a;
  if (!toAddress(to, &a)) return -1;
  ssize_t r = sendto(c->fd, data, n, 0, reinterpret_cast<struct sockaddr*>(&a), sizeof a);
  return r == static_cast<ssize_t>(n) ? 0 : -1;
}

int svk_client_send(struct svk_client* c, const char* to, const struct subreq* rq,
                    const void* extra, size_t extra_len) {
  // Request and extra data are joined in one buffer because they must arrive as a single datagram.
  char* buf = static_cast<char*>(calloc(1, SVK_REQSZ + extra_len));
  if (buf == nullptr) return -1;
  struct svkreq req;
  fillHeader(c, &req.hdr);
  req.subreq = *rq;
  memcpy(buf, &req, sizeof req);
  if (extra_len > 0) memcpy(buf + SVK_REQSZ, extra, extra_len);
  int rc = sendTo(c, to, buf, SVK_REQSZ + extra_len);
  free(buf);
  return rc;
}

int svk_client_send_raw(struct svk_client* c, const char* to, size_t n) {
  struct svkreq req;
  fillHeader(c, &req.hdr);
  memset(&req.subreq, 0, sizeof req.subreq);
  req.subreq.object = SVK_SUBSYSTEM;
  char* buf = static_cast<char*>(calloc(1, n + 1));
  if (buf == nullptr) return -1;
  // With n below 152 the request is cut short, possibly inside the header; with a larger n the
  // calloc'ed zeros follow it. The extra byte above keeps the allocation non-empty for n = 0.
  memcpy(buf, &req, n < sizeof req ? n : sizeof req);
  int rc = sendTo(c, to, buf, n);
  free(buf);
  return rc;
}

ssize_t svk_client_recv(struct svk_client* c, void* buf, size_t cap, int timeout_ms) {
  struct pollfd p = {c->fd, POLLIN, 0};
  int r;
  do {
    // A signal restarts the wait with the full timeout, so the total can exceed timeout_ms.
    r = poll(&p, 1, timeout_ms);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return -1;
  if (r == 0) return 0;
  return recv(c->fd, buf, cap, 0);
}

void svk_client_close(struct svk_client* c) {
  if (c->fd >= 0) close(c->fd);
  c->fd = -1;
  unlink(c->path);
}

int svk_registry_add(const char* name, pid_t pid, const char* sock) {
  char path[4096], tmp[4200];
  if (!validName(name) || strlen(sock) >= SVK_PATHSZ || !entryPath(name, path, sizeof path))
    return -1;
  // The entry is written under a temporary name and renamed into place, so a reader finds the old
  // entry or the complete new one. fclose is checked because buffered write errors can first show
  // up there.
  snprintf(tmp, sizeof tmp, "%s.%d.tmp", path, static_cast<int>(getpid()));
  FILE* f = fopen(tmp, "we");
  if (f == nullptr) return -1;
  fprintf(f, "%d %s\n", static_cast<int>(pid), sock);
  if (fclose(f) != 0 || rename(tmp, path) != 0) {
    unlink(tmp);
    return -1;
  }
  return 0;
}

void svk_registry_remove(const char* name) {
  char path[4096];
  if (validName(name) && entryPath(name, path, sizeof path)) unlink(path);
}

int svk_registry_find(const char* name, pid_t pid, char* name_out, pid_t* pid_out,
                      char* sock_out) {
  char path[4096];
  // A name takes precedence and pid is then ignored; the entry's own pid is returned.
  if (name != nullptr && name[0] != '\0') {
    if (!validName(name) || !entryPath(name, path, sizeof path)) return -1;
    if (!readEntry(path, pid_out, sock_out)) return -1;
    memcpy(name_out, name, strlen(name) + 1);
    return 0;
  }
  DIR* d = opendir(svk_registry_dir());
  if (d == nullptr) return -1;
  int rc = -1;
  while (struct dirent* e = readdir(d)) {
    if (!validName(e->d_name)) continue;
    pid_t p;
    char s[SVK_PATHSZ];
    // Unreadable or malformed entries are skipped, and the first entry with this pid in directory
    // order wins. Reading into p and s leaves the outputs untouched until there is a match.
    if (!entryPath(e->d_name, path, sizeof path) || !readEntry(path, &p, s) || p != pid) continue;
    memcpy(name_out, e->d_name, strlen(e->d_name) + 1);
    *pid_out = p;
    memcpy(sock_out, s, strlen(s) + 1);
    rc = 0;
    break;
  }
  closedir(d);
  return rc;
}

}  // extern "C"
