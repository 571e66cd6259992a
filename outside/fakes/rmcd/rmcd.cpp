// rmcd SCRIPT LOG: a fake RMC daemon. It listens on
// "/var/qz/IW/soc/mc/rmsrv", takes an RM's announcement (packet 0x2001),
// connects to the socket it names and plays SCRIPT, one step a line:
//   hello CLIENT IDLE   session identification (0x1001)
//   group CODE          a command group of one command aimed at the RM
//   classgroup ID CODE  the same aimed at class ID
//   notify CODE         a notification without fields (0x1006-0x100a)
//   asyncerr LEVEL      an asynchronous error for the RM without error block (0x1003)
//   rmcmsg A B TEXT     a message from the daemon for the RM (0x1007)
//   rmcmsgbad           the same whose data length passes the packet's end
//   short | outside | huge | nopacket   a message with broken framing
//   expect N            log received packets until N have come (5 s at most)
//   closed              wait until the RM closes the connection (5 s at most)
//   quiet MS            log the packets received within MS ms and their count
//   reconnect           close, take the next announcement, connect again
//   sleep MS            pause
//   end                 close the connection
//   stream N C W        send the group built last N times (C commands of 0x4013
//                       each, at most W groups unanswered) and log the rate
//   pingpong N          N rounds of a raw AF_UNIX ping-pong of the last
//                       stream's message sizes between two processes
//   (and the steps of rmcd_notify.cpp), and the group-building steps of
//   rmcd_requests.cpp.
// LOG gets one line per event and per packet received, decoded.
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "rmcd_requests.h"

namespace {

const char kRmsrv[] = "/var/qz/IW/soc/mc/rmsrv";
using Bytes = std::vector<unsigned char>;

FILE* g_log = nullptr;

void logf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void logf(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vfprintf(g_log, fmt, ap);
  va_end(ap);
  fputc('\n', g_log);
  fflush(g_log);
}

uint32_t u32(const Bytes& b, size_t at) {
  uint32_t v = 0;
  if (at + 4 <= b.size()) memcpy(&v, &b[at], 4);
  return v;
}
uint16_t u16(const Bytes& b, size_t at) {
  uint16_t v = 0;
  if (at + 2 <= b.size()) memcpy(&v, &b[at], 2);
  return v;
}
void put32(Bytes& b, size_t at, uint32_t v) {
  if (b.size() < at + 4) b.resize(at + 4);
  memcpy(&b[at], &v, 4);
}
void put16(Bytes& b, size_t at, uint16_t v) {
  if (b.size() < at + 2) b.resize(at + 2);
  memcpy(&b[at], &v, 2);
}

bool readAll(int fd, unsigned char* p, size_t n, int timeoutMs) {
  size_t got = 0;
  while (got < n) {
    struct pollfd pf = {fd, POLLIN, 0};
    if (poll(&pf, 1, timeoutMs) <= 0) return false;
    ssize_t r = read(fd, p + got, n - got);
    if (r <= 0) return false;
    got += size_t(r);
  }
  return true;
}

bool writeAll(int fd, const Bytes& b) {
  size_t at = 0;
  while (at < b.size()) {
    ssize_t w = send(fd, b.data() + at, b.size() - at, MSG_NOSIGNAL);
    if (w <= 0) return false;
    at += size_t(w);
  }
  return true;
}

// One message from the stream: {length, version 1, arch 2, proto 2, 0,
// packet count, 0, offsets}.
bool readMessage(int fd, Bytes& m, int timeoutMs) {
  unsigned char w[4];
  if (!readAll(fd, w, 4, timeoutMs)) return false;
  uint32_t len;
  memcpy(&len, w, 4);
  if (len < 16 || len > (64u << 20)) return false;
  m.assign(len, 0);
  memcpy(m.data(), w, 4);
  return readAll(fd, m.data() + 4, len - 4, timeoutMs);
}

std::string hex(const Bytes& b) {
  std::string s;
  char t[3];
  for (unsigned char c : b) {
    snprintf(t, sizeof t, "%02x", c);
    s += t;
  }
  return s;
}

void logPacket(const Bytes& m, uint32_t off) {
  uint32_t word = u32(m, off);
  uint32_t len = word & 0xFFFFFF, cls = word >> 24;
  uint16_t code = u16(m, off + 4), flags = u16(m, off + 6);
  std::ostringstream o;
  o << "packet class=" << cls << " code=0x" << std::hex << code << std::dec << " length=" << len
    << " flags=" << flags;
  if (cls == 3) o << " index=" << u32(m, off + 16) << " error=0x" << std::hex << u32(m, off + 48) << std::dec;
  if (cls == 3 && off < m.size()) o << rmcdDescribeResponse(&m[off], std::min<size_t>(len, m.size() - off));
  logf("%s", o.str().c_str());
}

// Logs a message of the RM and returns its packet count.
uint32_t logMessage(const Bytes& m) {
  uint32_t n = u32(m, 8);
  logf("message length=%u packets=%u version=%u arch=%u proto=%u", u32(m, 0), n, m[4], m[5], m[6]);
  for (uint32_t i = 0; i < n && 16 + 8 * i + 4 <= m.size(); ++i) logPacket(m, u32(m, 16 + 8 * i));
  return n;
}

// A message around packets, each at an 8-byte boundary.
Bytes message(const std::vector<Bytes>& packets) {
  uint32_t at = 16 + 8 * uint32_t(packets.size());
  Bytes m(at, 0);
  m[4] = 1;
  m[5] = 2;
  m[6] = 2;
  put32(m, 8, uint32_t(packets.size()));
  for (size_t i = 0; i < packets.size(); ++i) {
    while (m.size() % 8 != 0) m.push_back(0);
    put32(m, 16 + 8 * i, uint32_t(m.size()));
    m.insert(m.end(), packets[i].begin(), packets[i].end());
  }
  put32(m, 0, uint32_t(m.size()));
  return m;
}

Bytes notification(uint16_t code, size_t size) {
  Bytes p(size, 0);
  put32(p, 0, uint32_t(size) | 1u << 24);
  put16(p, 4, code);
  put16(p, 8, 1);  // target: the RM
  return p;
}

Bytes group(uint16_t code) {
  // Header 56 + one command offset, the target array at 64, the command at 80.
  Bytes g(88, 0);
  put32(g, 4, 0xA1);
  put32(g, 8, 0xB2);
  put32(g, 16, 1);
  put32(g, 20, 1);
  put32(g, 32, 0xFFFFFFFF);
  put32(g, 40, 0xFFFFFFFF);
  put32(g, 48, 64);
  put32(g, 56, 80);
  put16(g, 64, 1);
  put32(g, 80, 8);
  put16(g, 84, code);
  put32(g, 0, uint32_t(g.size()) | 2u << 24);
  return g;
}

int listenRmsrv() {
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  strcpy(a.sun_path, kRmsrv);
  unlink(kRmsrv);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 4) != 0) return -1;
  return fd;
}

// Takes one announcement and connects to the RM socket it names.
int announced(int lfd) {
  struct pollfd pf = {lfd, POLLIN, 0};
  if (poll(&pf, 1, 10000) <= 0) {
    logf("no announcement");
    return -1;
  }
  int c = accept(lfd, nullptr, nullptr);
  Bytes m;
  bool ok = c >= 0 && readMessage(c, m, 5000);
  if (c >= 0) close(c);
  if (!ok || u32(m, 8) != 1) {
    logf("bad announcement");
    return -1;
  }
  uint32_t off = u32(m, 16);
  if (u16(m, off + 4) != 0x2001 || (u32(m, off) >> 24) != 1) {
    logf("bad announcement");
    return -1;
  }
  uint16_t index = u16(m, off + 26), rmId = u16(m, off + 28);
  uint32_t nameLen = u32(m, off + 32);
  std::string name(reinterpret_cast<const char*>(&m[off + 36]), nameLen > 0 ? nameLen - 1 : 0);
  logf("announce index=%u rmid=0x%x name=%s bytes=%s", index, rmId, name.c_str(), hex(m).c_str());
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  snprintf(a.sun_path, sizeof a.sun_path, "/var/qz/IW/soc/mc/RM%s.%u", name.c_str(), index);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    logf("connect failed");
    close(fd);
    return -1;
  }
  logf("connected");
  return fd;
}

}  // namespace

// Steps of rmcd_notify.cpp.
bool rmcdNotifyStep(const std::string& op, std::istream& in, int fd, FILE* log);

// Sizes of the last streamed group and of one of its answers, for the
// ping-pong of the same sizes.
size_t g_requestSize = 0, g_answerSize = 0;

double secondsSince(const struct timespec& t0) {
  struct timespec t1;
  clock_gettime(CLOCK_MONOTONIC, &t1);
  return double(t1.tv_sec - t0.tv_sec) + double(t1.tv_nsec - t0.tv_nsec) / 1e9;
}

// Sends the group built last GROUPS times, at most WINDOW unanswered, and
// counts the answers of its 0x4013 commands (PER_GROUP a group).
void stream(int fd, unsigned groups, unsigned perGroup, unsigned window) {
  std::istringstream none;
  Bytes msg;
  rmcdRequestStep("send", none, &msg);
  if (msg.empty() || perGroup == 0 || window == 0) return;
  g_requestSize = msg.size();
  uint64_t want = uint64_t(groups) * perGroup, got = 0;
  unsigned sent = 0;
  struct timespec t0;
  clock_gettime(CLOCK_MONOTONIC, &t0);
  Bytes m;
  while (got < want) {
    while (sent < groups && uint64_t(sent) * perGroup - got < uint64_t(window) * perGroup) {
      writeAll(fd, msg);
      ++sent;
    }
    if (!readMessage(fd, m, 5000)) break;
    uint32_t n = u32(m, 8);
    for (uint32_t i = 0; i < n && 16 + 8 * size_t(i) + 4 <= m.size(); ++i) {
      uint32_t off = u32(m, 16 + 8 * i);
      if (off + 8 <= m.size() && u16(m, off + 4) == 0x4013) ++got;
    }
    if (n == 1) g_answerSize = m.size();
  }
  double secs = secondsSince(t0);
  logf("stream groups=%u commands=%u answered=%llu seconds=%.3f requests_per_second=%.0f request_bytes=%zu "
       "answer_bytes=%zu",
       groups, perGroup, (unsigned long long)got, secs, secs > 0 ? double(got) / secs : 0.0, g_requestSize,
       g_answerSize);
}

// A raw AF_UNIX ping-pong between two processes with the message sizes of
// the last stream: the bound for one request at a time.
void pingPong(unsigned rounds) {
  size_t req = g_requestSize > 0 ? g_requestSize : 64, rsp = g_answerSize > 0 ? g_answerSize : 64;
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return;
  pid_t child = fork();
  if (child == 0) {
    close(sv[0]);
    Bytes in(req), out(rsp, 1);
    for (unsigned i = 0; i < rounds; ++i) {
      if (!readAll(sv[1], in.data(), req, 5000)) break;
      writeAll(sv[1], out);
    }
    _exit(0);
  }
  close(sv[1]);
  Bytes out(req, 2), in(rsp);
  struct timespec t0;
  clock_gettime(CLOCK_MONOTONIC, &t0);
  unsigned done = 0;
  for (; done < rounds; ++done) {
    writeAll(sv[0], out);
    if (!readAll(sv[0], in.data(), rsp, 5000)) break;
  }
  double secs = secondsSince(t0);
  close(sv[0]);
  waitpid(child, nullptr, 0);
  logf("pingpong rounds=%u request_bytes=%zu answer_bytes=%zu seconds=%.3f requests_per_second=%.0f", done, req,
       rsp, secs, secs > 0 ? double(done) / secs : 0.0);
}

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  g_log = fopen(argv[2], "w");
  if (g_log == nullptr) return 2;
  int lfd = listenRmsrv();
  if (lfd < 0) {
    logf("cannot listen");
    return 1;
  }
  // Tells the test that the daemon is listening.
  logf("listening");
  std::ifstream script(argv[1]);
  int fd = announced(lfd);
  std::string line;
  while (fd >= 0 && std::getline(script, line)) {
    std::istringstream in(line);
    std::string op;
    in >> op;
    if (rmcdNotifyStep(op, in, fd, g_log)) continue;
    if (op == "hello") {
      unsigned client = 1, idle = 0;
      in >> client >> idle;
      Bytes p = notification(0x1001, 32);
      put16(p, 24, uint16_t(client));
      put16(p, 26, uint16_t(idle));
      writeAll(fd, message({p}));
    } else if (op == "group") {
      unsigned code = 0;
      in >> std::hex >> code;
      writeAll(fd, message({group(uint16_t(code))}));
    } else if (op == "classgroup") {
      unsigned id = 0, code = 0;
      in >> id >> std::hex >> code;
      Bytes g = group(uint16_t(code));
      put16(g, 64, 2);
      put32(g, 72, id);
      writeAll(fd, message({g}));
    } else if (op == "notify") {
      unsigned code = 0;
      in >> std::hex >> code;
      writeAll(fd, message({notification(uint16_t(code), 24)}));
    } else if (op == "asyncerr") {
      unsigned level = 0;
      in >> level;
      Bytes p = notification(0x1003, 40);
      put32(p, 24, level);
      put32(p, 32, 0xFFFFFFFF);
      writeAll(fd, message({p}));
    } else if (op == "rmcmsg" || op == "rmcmsgbad") {
      unsigned a = 0, b = 0;
      std::string text;
      in >> a >> b >> text;
      Bytes p = notification(0x1007, 40 + (text.size() + 7) / 8 * 8);
      put32(p, 24, a);
      put32(p, 28, b);
      put32(p, 32, op == "rmcmsg" ? uint32_t(text.size()) : uint32_t(p.size()));
      memcpy(&p[36], text.data(), text.size());
      writeAll(fd, message({p}));
    } else if (op == "short") {
      Bytes m(10, 0);
      put32(m, 0, 10);
      writeAll(fd, m);
    } else if (op == "outside") {
      Bytes m = message({notification(0x1008, 24)});
      put32(m, 16, uint32_t(m.size()) + 64);
      writeAll(fd, m);
    } else if (op == "huge") {
      Bytes m(16, 0);
      put32(m, 0, 0xFFFFFFF0u);
      writeAll(fd, m);
    } else if (op == "nopacket") {
      Bytes m = message({notification(0x1008, 24)});
      put32(m, 16, 0xFFFFFFFF);
      writeAll(fd, m);
    } else if (op == "expect") {
      unsigned want = 0, got = 0;
      in >> want;
      Bytes m;
      while (got < want && readMessage(fd, m, 5000)) got += logMessage(m);
      logf("expected %u got %u", want, got);
    } else if (op == "quiet") {
      unsigned ms = 0, got = 0;
      in >> ms;
      struct timespec t0;
      clock_gettime(CLOCK_MONOTONIC, &t0);
      Bytes m;
      for (int left = int(ms); left > 0; left = int(ms) - int(secondsSince(t0) * 1000)) {
        struct pollfd pf = {fd, POLLIN, 0};
        if (poll(&pf, 1, left) <= 0 || !readMessage(fd, m, 5000)) break;
        got += logMessage(m);
      }
      logf("quiet ms=%u got %u", ms, got);
    } else if (op == "closed") {
      Bytes m;
      while (readMessage(fd, m, 5000)) logMessage(m);
      unsigned char c;
      struct pollfd pf = {fd, POLLIN, 0};
      bool gone = poll(&pf, 1, 5000) > 0 && read(fd, &c, 1) <= 0;
      logf(gone ? "closed by the RM" : "still open");
    } else if (op == "reconnect") {
      close(fd);
      fd = announced(lfd);
    } else if (op == "sleep") {
      unsigned ms = 0;
      in >> ms;
      usleep(ms * 1000);
    } else if (op == "end") {
      break;
    } else if (op == "stream") {
      unsigned groups = 0, perGroup = 1, window = 1;
      in >> groups >> perGroup >> window;
      stream(fd, groups, perGroup, window);
    } else if (op == "pingpong") {
      unsigned rounds = 0;
      in >> rounds;
      pingPong(rounds);
    } else if (Bytes out; rmcdRequestStep(op, in, &out)) {
      if (!out.empty()) writeAll(fd, out);
    }
  }
  if (fd >= 0) close(fd);
  close(lfd);
  unlink(kRmsrv);
  logf("done");
  fclose(g_log);
  return 0;
}
