// A daemon for the Svk driver tests: started under svkctl, it runs an
// SvkDriver whose operations log what they got, and serves requests until
// a stop is recorded.
//
//   gscl_svkd -l LOG [-o] [-R] [-x PATH:ID] [-2] [-k]
// -o: stopNormal records its own stop 7 "mine". -R: otherReq is overridden
// (action 300 clears the stop, 301 ends the loop, others answer parm1).
// -2: InitSvk is called a second time and its result logged. -k: the loop
// goes on after a stop. Log lines: "init rc=R fd=F key=K", one line per
// operation, and "code=C msg=M" after every request.
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>
#include <unistd.h>

#include <string>

#include "SvkDriver.h"

namespace {

const char* g_log = nullptr;
bool g_own = false, g_other = false, g_keep = false;
bool g_end = false;

void logf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void logf(const char* fmt, ...) {
  char buf[1024];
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

class LogDriver : public kelvo_gscl_V1::SvkDriver {
 public:
  void stopNormal() override {
    logf("stopNormal");
    if (g_own) setStopCode(7, "mine");
  }
  void stopForced() override { logf("stopForced"); }
  void stopCancel(int sig) override { logf("stopCancel %d", sig); }
  void traceBegin(int l) override { logf("traceBegin %d", l); }
  void traceEnd() override { logf("traceEnd"); }
  void refresh() override { logf("refresh"); }
  void longStatus() override { logf("longStatus short=%d", print_short_status()); }
  int otherReq(short action, short p1, short p2, const void* data, int len) override {
    logf("otherReq %d %d %d %d %s", action, p1, p2, len, data ? static_cast<const char*>(data) : "null");
    if (!g_other) return SvkDriver::otherReq(action, p1, p2, data, len);
    if (action == 300) clearStopCode();
    if (action == 301) g_end = true;
    return action == 300 || action == 301 ? 0 : p1;
  }
};

}  // namespace

int main(int argc, char** argv) {
  const char* excl = nullptr;
  bool twice = false;
  int opt;
  while ((opt = getopt(argc, argv, "l:oRx:2k")) != -1) {
    switch (opt) {
      case 'l': g_log = optarg; break;
      case 'o': g_own = true; break;
      case 'R': g_other = true; break;
      case 'x': excl = optarg; break;
      case '2': twice = true; break;
      case 'k': g_keep = true; break;
      default: return 2;
    }
  }
  if (g_log == nullptr) return 2;
  std::string path;
  int id = 0;
  if (excl != nullptr) {
    const char* colon = strrchr(excl, ':');
    if (colon == nullptr) return 2;
    path.assign(excl, colon);
    id = atoi(colon + 1);
  }
  LogDriver d;
  int rc = d.InitSvk(1, excl ? path.c_str() : nullptr, id, nullptr);
  logf("init rc=%d fd=%d key=%d", rc, d.getSvkDescriptor(), static_cast<int>(d.getSemaKey()));
  if (rc != 0) return 30;
  if (twice) {
    rc = d.InitSvk(1, nullptr, 0, nullptr);
    logf("init2 rc=%d key=%d", rc, static_cast<int>(d.getSemaKey()));
  }
  int fd = d.getSvkDescriptor();
  while (!g_end) {
    fd_set r;
    FD_ZERO(&r);
    FD_SET(fd, &r);
    if (select(fd + 1, &r, nullptr, nullptr, nullptr) <= 0) continue;
    d.doSvkreq();
    const char* m = d.getStopMsg();
    logf("code=%d msg=%s", d.getStopCode(), m ? m : "(null)");
    if (d.getStopCode() != 0 && !g_keep) break;
  }
  logf("end");
  return 0;
}
