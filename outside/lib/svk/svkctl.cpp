// svkctl: starts a daemon as the Svk does (its Svk socket on descriptor 0)
// and sends it requests, printing every reply and status packet.
//
//   svkctl [-s socket | -n name] [-t ms] [-N objname] [-r replydir] COMMAND
//   start [-w] -- program [args...]   (needs -s; -n also registers it)
//   stop [-f] | status | short | trace on [-l] | trace off | refresh
//   req CODE [DATA] | send ACTION OBJECT PARM1 PARM2 [DATA] | raw NBYTES
//
// Output lines:
//   pid N | exit N | signal N
//   reply cont=C code=R objtype=T objname="..." msg="..."
//   status cont=C entries=N, then per entry:
//   entry objtype=T status=S name="..." text="..."
//   no reply
// Exit status: 0 after a final reply, 3 without one, 2 for bad use; start
// -w exits with the daemon's status (128 + n after signal n).
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "svk.h"
#include "svk_client.h"

namespace {

int usage() {
  fprintf(stderr,
          "usage: svkctl [-s socket | -n name] [-t ms] [-N objname] [-r dir] command ...\n");
  return 2;
}

std::string quoted(const char* s, size_t cap) {
  std::string out = "\"";
  for (size_t i = 0; i < cap && s[i] != '\0'; ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '\n') out += "\\n";
    else if (c == '"' || c == '\\') (out += '\\') += static_cast<char>(c);
    else if (c < 0x20 || c == 0x7f) {
      char b[8];
      snprintf(b, sizeof b, "\\x%02x", c);
      out += b;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

bool number(const char* s, long lo, long hi, long* out) {
  char* end;
  errno = 0;
  long v = strtol(s, &end, 0);
  if (errno != 0 || end == s || *end != '\0' || v < lo || v > hi) return false;
  *out = v;
  return true;
}

int start(const char* sock, const char* name, bool wait, char** argv) {
  if (sock == nullptr || argv[0] == nullptr) return usage();
  struct sockaddr_un a{};
  a.sun_family = AF_UNIX;
  if (strlen(sock) >= SVK_PATHSZ) {
    fprintf(stderr, "svkctl: socket path too long\n");
    return 2;
  }
  memcpy(a.sun_path, sock, strlen(sock));
  int s = socket(AF_UNIX, SOCK_DGRAM, 0);
  if (s < 0) {
    perror("svkctl: socket");
    return 1;
  }
  unlink(sock);
  if (bind(s, reinterpret_cast<struct sockaddr*>(&a), sizeof a) != 0) {
    perror("svkctl: bind");
    return 1;
  }
  fflush(stdout);
  pid_t pid = fork();
  if (pid < 0) {
    perror("svkctl: fork");
    return 1;
  }
  if (pid == 0) {
    if (dup2(s, 0) < 0) _exit(127);
    if (s != 0) close(s);
    execvp(argv[0], argv);
    perror("svkctl: exec");
    _exit(127);
  }
  close(s);
  if (name != nullptr && svk_registry_add(name, pid, sock) != 0)
    fprintf(stderr, "svkctl: cannot register %s in %s\n", name, svk_registry_dir());
  printf("pid %d\n", static_cast<int>(pid));
  fflush(stdout);
  if (!wait) return 0;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      perror("svkctl: waitpid");
      return 1;
    }
  }
  if (name != nullptr) svk_registry_remove(name);
  unlink(sock);
  if (WIFEXITED(status)) {
    printf("exit %d\n", WEXITSTATUS(status));
    return WEXITSTATUS(status);
  }
  printf("signal %d\n", WTERMSIG(status));
  return 128 + WTERMSIG(status);
}

void printReply(const struct svkrep& r) {
  printf("reply cont=%d code=%d objtype=%d objname=%s msg=%s\n", r.hdr.cont, r.svrreply.rtncode,
         r.svrreply.objtype, quoted(r.svrreply.objname, SVK_NAMESZ).c_str(),
         quoted(r.svrreply.rtnmsg, SVK_MSGSZ).c_str());
}

void printStatus(const char* buf, size_t n, int cont) {
  size_t count = (n - SVK_HDRSZ) / SVK_STATCODESZ;
  printf("status cont=%d entries=%zu\n", cont, count);
  for (size_t i = 0; i < count; ++i) {
    struct statcode e;
    memcpy(&e, buf + SVK_HDRSZ + i * SVK_STATCODESZ, sizeof e);
    printf("entry objtype=%d status=%d name=%s text=%s\n", e.objtype, e.status,
           quoted(e.objname, SVK_NAMESZ).c_str(), quoted(e.objtext, SVK_TEXTSZ).c_str());
  }
}

// Prints every packet until the final reply.
int collect(struct svk_client* c, int timeout_ms) {
  std::vector<char> buf(sizeof(struct statrep));
  for (;;) {
    ssize_t n = svk_client_recv(c, buf.data(), buf.size(), timeout_ms);
    if (n <= 0) {
      printf("no reply\n");
      return 3;
    }
    if (static_cast<size_t>(n) < SVK_HDRSZ) continue;
    struct svkhdr h;
    memcpy(&h, buf.data(), sizeof h);
    if (h.cont == SVK_STATCONTINUED) {
      printStatus(buf.data(), static_cast<size_t>(n), h.cont);
      continue;
    }
    struct svkrep r{};
    memcpy(&r, buf.data(), static_cast<size_t>(n) < sizeof r ? static_cast<size_t>(n) : sizeof r);
    r.svrreply.rtnmsg[SVK_MSGSZ - 1] = '\0';
    printReply(r);
    if (h.cont == SVK_END) return 0;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const char* sock = nullptr;
  const char* name = nullptr;
  const char* objname = nullptr;
  const char* replyDir = nullptr;
  long timeout = 5000;
  int i = 1;
  for (; i < argc && argv[i][0] == '-'; ++i) {
    const char* o = argv[i];
    if (i + 1 >= argc) return usage();
    if (strcmp(o, "-s") == 0) sock = argv[++i];
    else if (strcmp(o, "-n") == 0) name = argv[++i];
    else if (strcmp(o, "-N") == 0) objname = argv[++i];
    else if (strcmp(o, "-r") == 0) replyDir = argv[++i];
    else if (strcmp(o, "-t") == 0) {
      if (!number(argv[++i], 0, 3600000, &timeout)) return usage();
    } else {
      return usage();
    }
  }
  if (i >= argc) return usage();
  std::string cmd = argv[i++];
  std::vector<char*> rest(argv + i, argv + argc);
  rest.push_back(nullptr);
  size_t nrest = rest.size() - 1;

  if (cmd == "start") {
    bool wait = false;
    size_t k = 0;
    for (; k < nrest; ++k) {
      if (strcmp(rest[k], "-w") == 0) wait = true;
      else if (strcmp(rest[k], "--") == 0) {
        ++k;
        break;
      } else {
        break;
      }
    }
    return start(sock, name, wait, rest.data() + k);
  }

  // The target's socket.
  char sockBuf[SVK_PATHSZ];
  char nameBuf[SVK_NAMESZ] = "";
  if (sock == nullptr) {
    pid_t pid;
    if (name == nullptr || svk_registry_find(name, 0, nameBuf, &pid, sockBuf) != 0) {
      fprintf(stderr, "svkctl: no such subsystem\n");
      return 2;
    }
    sock = sockBuf;
  }

  struct subreq rq{};
  rq.object = SVK_SUBSYSTEM;
  const char* data = nullptr;
  long rawBytes = -1;
  auto arg = [&](size_t k) -> const char* { return k < nrest ? rest[k] : nullptr; };
  if (cmd == "stop") {
    rq.action = SVK_STOP;
    if (arg(0) && strcmp(arg(0), "-f") == 0) rq.parm1 = 1;
  } else if (cmd == "status") {
    rq.action = SVK_STATUS;
    rq.parm1 = 1;
  } else if (cmd == "short") {
    rq.action = SVK_STATUS;
  } else if (cmd == "trace") {
    rq.action = SVK_TRACE;
    if (arg(0) && strcmp(arg(0), "on") == 0) {
      rq.parm2 = 1;
      if (arg(1) && strcmp(arg(1), "-l") == 0) rq.parm1 = 1;
    } else if (!(arg(0) && strcmp(arg(0), "off") == 0)) {
      return usage();
    }
  } else if (cmd == "refresh") {
    rq.action = SVK_REFRESH;
  } else if (cmd == "req") {
    long code;
    if (!arg(0) || !number(arg(0), -32768, 32767, &code)) return usage();
    rq.action = static_cast<int16_t>(code);
    data = arg(1);
  } else if (cmd == "send") {
    long v[4];
    for (int k = 0; k < 4; ++k)
      if (!arg(k) || !number(arg(k), -32768, 32767, &v[k])) return usage();
    rq.action = static_cast<int16_t>(v[0]);
    rq.object = static_cast<int16_t>(v[1]);
    rq.parm1 = static_cast<int16_t>(v[2]);
    rq.parm2 = static_cast<int16_t>(v[3]);
    data = arg(4);
  } else if (cmd == "raw") {
    if (!arg(0) || !number(arg(0), 0, 65000, &rawBytes)) return usage();
  } else {
    return usage();
  }
  const char* on = objname != nullptr ? objname : nameBuf;
  snprintf(rq.objname, sizeof rq.objname, "%s", on);

  struct svk_client c;
  if (svk_client_open(&c, replyDir) != 0) {
    perror("svkctl: reply socket");
    return 1;
  }
  int rc = rawBytes >= 0 ? svk_client_send_raw(&c, sock, static_cast<size_t>(rawBytes))
                         : svk_client_send(&c, sock, &rq, data, data ? strlen(data) : 0);
  if (rc != 0) {
    perror("svkctl: send");
    svk_client_close(&c);
    return 1;
  }
  rc = collect(&c, static_cast<int>(timeout));
  svk_client_close(&c);
  return rc;
}
