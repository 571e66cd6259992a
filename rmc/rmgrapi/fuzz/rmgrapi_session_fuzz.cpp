// Plays the RMC daemon's side of a live session: one RM, set up once with
// two callback threads and methods that bind what they are asked to (the
// others are the library's defaults), serves a new
// connection for every input. The connection carries the daemon's
// identification and then the input as it is, a stream of messages; the
// reader frames it, resolves its packets and schedules their work, the
// callback threads run the requests and the writer sends the answers,
// which are read and dropped. The input ends with the end of the stream,
// and the next input waits until the session's clean-up has run and the RM
// has announced itself again. A session that does not end, or an RM that
// does not come back, is reported as a hang.
//
// Runs as root in a private mount namespace with its own /var/qz and
// /usr/sbin/kelvo, as the component's tests do; without root every input is
// skipped.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "../tests/rm_test_support.h"
#include "rmi_api.h"
#include "rmi_objects.h"

namespace {

const char kRmsrv[] = "/var/qz/IW/soc/mc/rmsrv";
const char kRmSocket[] = "/var/qz/IW/soc/mc/RMRMT.0";
constexpr int kHangMs = 20000;

bool g_ready = false;
int g_listen = -1;
int g_handle = 0;
rm_RMCP_methods_t g_methods;
rm_lib_token_t g_token = nullptr;

// The RM binds every class and resource the daemon asks for, each under
// its library token as its handle; the other methods are the library's
// defaults.
rm_RCCP_methods_t g_classMethods;
rm_RCP_methods_t g_rsrcMethods;

void bindRCCP(rm_object_handle_t, rm_bind_RCCP_response_t* r, rm_bind_RCCP_data_t* d, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i)
    r->BindRCCPResponse(r, d[i].rm_lib_token, d[i].rm_lib_token, &g_classMethods, &g_rsrcMethods);
  r->ResponseComplete(r);
}
void unbindRCCP(rm_object_handle_t, rm_unbind_RCCP_response_t* r, rm_object_handle_t* h, uint32_t n) {
  rmi_rmcp_t* rm = rmi_API.rmcp;
  for (uint32_t i = 0; i < n; ++i)
    for (uint32_t c = 0; c < rm->class_table_size; ++c)
      if (rm->class_table[c] != nullptr && rm->class_table[c]->base.rm_handle == h[i])
        r->UnbindRCCPResponse(r, rm->class_table[c], nullptr);
  r->ResponseComplete(r);
}
void bindRCP(rm_object_handle_t, rm_bind_RCP_response_t* r, rm_bind_RCP_data_t* d, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) r->BindRCPResponse(r, d[i].rm_lib_token, d[i].rm_lib_token);
  r->ResponseComplete(r);
}
void unbindRCP(rm_object_handle_t cls, rm_unbind_RCP_response_t* r, rm_object_handle_t* h, uint32_t n) {
  rmi_rmcp_t* rm = rmi_API.rmcp;
  rmi_rccp_t* k = nullptr;
  for (uint32_t c = 0; c < rm->class_table_size && k == nullptr; ++c)
    if (rm->class_table[c] != nullptr && rm->class_table[c]->base.rm_handle == cls) k = rm->class_table[c];
  for (uint32_t i = 0; k != nullptr && i < n; ++i) {
    pthread_mutex_lock(&k->lock);
    rmi_rcp_t* found = nullptr;
    for (uint32_t t = 0; t < k->rsrc_capacity && found == nullptr; ++t)
      if (k->rsrc_table[t] != nullptr && k->rsrc_table[t]->base.rm_handle == h[i]) found = k->rsrc_table[t];
    pthread_mutex_unlock(&k->lock);
    if (found != nullptr) r->UnbindRCPResponse(r, found, nullptr);
  }
  r->ResponseComplete(r);
}

[[noreturn]] void hang(const char* what) {
  fprintf(stderr, "rmgrapi_session_fuzz: %s\n", what);
  abort();
}

// Takes the RM's next announcement on the daemon's socket.
void takeAnnouncement() {
  struct pollfd p = {g_listen, POLLIN, 0};
  if (poll(&p, 1, kHangMs) <= 0) hang("the RM did not announce itself after the session");
  int c = accept4(g_listen, nullptr, nullptr, SOCK_CLOEXEC);
  if (c < 0) hang("accept of the announcement failed");
  unsigned char buf[512];
  for (;;) {
    struct pollfd q = {c, POLLIN, 0};
    if (poll(&q, 1, kHangMs) <= 0) hang("the announcement did not end");
    if (read(c, buf, sizeof buf) <= 0) break;
  }
  close(c);
}

int listenRmsrv() {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  strcpy(a.sun_path, kRmsrv);
  unlink(kRmsrv);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 4) != 0) return -1;
  return fd;
}

void setUp() {
  if (!rmtest::kEntered) {
    fprintf(stderr, "rmgrapi_session_fuzz: skipped, needs root for a private mount namespace\n");
    return;
  }
  rmtest::ClassSpec a = rmtest::classSpec(2, "Kv.A");
  a.pattrsC = {4, 8};
  a.dattrsC = {{2, 1}};
  a.pattrs = {1, 11, 3};
  a.dattrs = {{2, 1}, {5, 3}, {9, 0}};
  rmtest::ClassSpec b = rmtest::classSpec(7, "Kv.B");
  b.flags = 1;
  b.dattrs = {{1, 2}};
  // Segment ids named by the input reach only this process's own segments.
  if (unshare(CLONE_NEWIPC) != 0) hang("cannot enter a private IPC namespace");
  rmtest::freshRM({a, b});
  cu_assume_utf8_1();
  g_listen = listenRmsrv();
  if (g_listen < 0) hang("cannot listen as the daemon");
  g_methods = rmi_default_RMCP_methods;
  g_methods.BindRCCP = bindRCCP;
  g_methods.UnbindRCCP = unbindRCCP;
  g_classMethods = rmi_default_RCCP_methods;
  g_classMethods.BindRCP = bindRCP;
  g_classMethods.UnbindRCP = unbindRCP;
  g_rsrcMethods = rmi_default_RCP_methods;
  if (rm_init("RMT", 0x50021, &g_handle, &g_methods, 0, &g_token) != 0) hang("rm_init failed");
  for (int i = 0; i < 2; ++i)
    std::thread([] { g_methods.DispatchRequests(g_token, RM_DISPATCH_ASSIGN_THREAD); }).detach();
  takeAnnouncement();
  g_ready = true;
}

// The daemon's identification: client 1, no idle time.
std::vector<unsigned char> hello() {
  std::vector<unsigned char> m(56, 0);
  auto put32 = [&](size_t at, uint32_t v) { memcpy(&m[at], &v, 4); };
  auto put16 = [&](size_t at, uint16_t v) { memcpy(&m[at], &v, 2); };
  put32(0, 56);
  m[4] = 1;
  m[5] = 2;
  m[6] = 2;
  put32(8, 1);
  put32(16, 24);
  put32(24, 32u | 1u << 24);
  put16(28, 0x1001);
  put16(32, 1);
  put16(24 + 24, 1);
  return m;
}

int connectRm() {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  strcpy(a.sun_path, kRmSocket);
  if (fd < 0) hang("socket failed");
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno != EINPROGRESS)
    hang("the RM does not take a connection");
  return fd;
}

// Writes out while reading and dropping what the RM answers, then reads
// until the RM closes the session.
void play(int fd, const std::vector<unsigned char>& out) {
  size_t at = 0;
  bool shut = false;
  unsigned char buf[65536];
  for (;;) {
    if (!shut && at == out.size()) {
      shutdown(fd, SHUT_WR);
      shut = true;
    }
    struct pollfd p = {fd, short(POLLIN | (shut ? 0 : POLLOUT)), 0};
    if (poll(&p, 1, kHangMs) <= 0) hang("the session did not end");
    if ((p.revents & POLLOUT) != 0 && !shut) {
      ssize_t n = send(fd, out.data() + at, out.size() - at, MSG_NOSIGNAL);
      if (n > 0) at += size_t(n);
      else if (n < 0 && errno != EAGAIN && errno != EINTR) shut = true;  // the RM ended the session
    }
    if ((p.revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      ssize_t n = read(fd, buf, sizeof buf);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setUp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!g_ready) return 0;
  std::vector<unsigned char> out = hello();
  out.insert(out.end(), data, data + size);
  int fd = connectRm();
  play(fd, out);
  close(fd);
  takeAnnouncement();
  return 0;
}
