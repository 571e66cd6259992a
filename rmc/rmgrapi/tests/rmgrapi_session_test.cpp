// The server socket and the session, against the fake RMC daemon rmcd: the
// announcement's bytes, framing faults that end the session but not the RM,
// messages of at most 15 vectors, peers of another uid, and rm_term after
// bad input.
#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#if defined(__SANITIZE_ADDRESS__)
extern "C" size_t __sanitizer_get_current_allocated_bytes(void);
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "hex.h"
#include "rm_test_support.h"
#include "rmcd_support.h"
#include "rmi_api.h"
#include "rmi_notify.h"
#include "rmi_session.h"

namespace {

using rmtest::count;
using rmtest::Daemon;
using rmtest::eventually;
using rmtest::kLog;
using rmtest::kScript;
using qel::testsupport::readFile;

const char kSocket[] = "/var/qz/IW/soc/mc/RMRMT.0";
std::vector<int> g_vectors;
std::mutex g_vectorsMutex;
void recordVectors(int n) {
  std::lock_guard<std::mutex> l(g_vectorsMutex);
  g_vectors.push_back(n);
}

class RmSession : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!rmtest::kEntered) GTEST_SKIP() << "needs root for a private mount namespace";
    rmtest::ClassSpec a = rmtest::classSpec(2, "Kv.A");
    rmtest::freshRM({a});
    cu_assume_utf8_1();
    methods = rmi_default_RMCP_methods;
  }
  void TearDown() override {
    if (token != nullptr) finish();
    rmi_writev_hook = nullptr;
  }
  int init() { return rm_init("RMT", 0x50021, &handle, &methods, 0, &token); }
  // A callback thread: it delivers the connection notices, which the
  // clean-up of a session waits for.
  void callbackThread() {
    callbacks.emplace_back([this] { methods.DispatchRequests(token, RM_DISPATCH_ASSIGN_THREAD); });
  }
  void finish() {
    rmtest::Ended e = rmtest::quiesceAndTerm(token, methods, callbacks);
    EXPECT_EQ(e.quiesce, 0);
    EXPECT_EQ(e.term, 0);
    token = nullptr;
  }
  int handle = 0;
  rm_RMCP_methods_t methods;
  rm_lib_token_t token = nullptr;
  std::vector<std::thread> callbacks;
};

size_t allocatedBytes() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  return mallinfo2().uordblks;
#endif
}

uint32_t sessionsServed() {
  rmi_session_t* s = rmi_get_session();
  pthread_mutex_lock(&s->mutex);
  uint32_t n = s->sessions_served;
  pthread_mutex_unlock(&s->mutex);
  return n;
}

TEST_F(RmSession, AnnouncementBytes) {
  // A stale file where the socket goes is removed and bound again.
  std::ofstream(kSocket) << "stale";
  Daemon d;
  ASSERT_TRUE(d.start("end\n"));
  ASSERT_EQ(init(), 0);
  std::string log = d.finish();
  rmtest::Bytes m(64, 0);
  rmtest::put32(m, 0, 64);
  m[4] = 1;
  m[5] = 2;
  m[6] = 2;
  rmtest::put32(m, 8, 1);
  rmtest::put32(m, 16, 24);
  rmtest::put32(m, 24, 40u | 1u << 24);
  rmtest::put16(m, 28, 0x2001);
  // The target stays zero.
  rmtest::put16(m, 24 + 26, 0);  // the socket's index
  rmtest::put16(m, 24 + 28, 0x21);
  rmtest::put32(m, 24 + 32, 4);
  memcpy(&m[24 + 36], "RMT", 4);
  EXPECT_NE(log.find("announce index=0 rmid=0x21 name=RMT bytes=" + qel::testsupport::toHex(m)), std::string::npos) << log;
  EXPECT_NE(log.find("connected"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(stat(kSocket, &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0660u);
}

TEST_F(RmSession, FramingFaultsEndTheSessionNeverTheRM) {
  Daemon d;
  ASSERT_TRUE(d.start(
      "hello 1 30\nshort\nclosed\nreconnect\n"
      "hello 1 30\noutside\nclosed\nreconnect\n"
      "hello 1 30\nhuge\nclosed\nreconnect\n"
      "hello 1 30\nnopacket\nclosed\nreconnect\n"
      "hello 1 30\ngroup 400f\nnotify 1008\nend\n"));
  ASSERT_EQ(init(), 0);
  callbackThread();
  uint32_t before = sessionsServed();
  std::string log = d.finish();
  EXPECT_EQ(count(log, "closed by the RM"), 4u) << log;
  EXPECT_EQ(count(log, "connected"), 5u) << log;
  EXPECT_TRUE(eventually([&] { return sessionsServed() >= before + 5; })) << log;
  EXPECT_EQ(rmi_API.state, RMI_STATE_ACTIVE);
  pthread_mutex_lock(&rmi_API.mutex);
  EXPECT_EQ(rmi_API.rmc_idle_time, 30u);
  pthread_mutex_unlock(&rmi_API.mutex);

  // rm_term after the bad input still releases the lock and the socket.
  finish();
  int fd = open("/var/qz/IW/lck/mc/RMRMT", O_WRONLY);
  ASSERT_GE(fd, 0);
  pid_t p = fork();
  if (p == 0) {
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_len = 4;
    _exit(fcntl(fd, F_SETLK, &fl) == 0 ? 0 : 1);
  }
  int status = 0;
  waitpid(p, &status, 0);
  close(fd);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  int c = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  strcpy(a.sun_path, kSocket);
  EXPECT_NE(connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  close(c);
}

TEST_F(RmSession, TwentyPacketsLeaveAsFourteenAndSix) {
  Daemon d;
  ASSERT_TRUE(d.start("hello 1 0\nexpect 21\nend\n"));
  {
    std::lock_guard<std::mutex> l(g_vectorsMutex);
    g_vectors.clear();
  }
  rmi_writev_hook = recordVectors;
  ASSERT_EQ(init(), 0);
  rmi_session_t* s = rmi_get_session();
  ASSERT_TRUE(eventually([&] { return rmi_get_session_client_id(0, s) == 1; }));
  // The identification's answer (the segment id) leaves first, alone.
  ASSERT_TRUE(eventually([&] {
    std::lock_guard<std::mutex> l(g_vectorsMutex);
    return !g_vectors.empty();
  }));
  {
    std::lock_guard<std::mutex> l(g_vectorsMutex);
    g_vectors.clear();
  }
  rmi_error_context_t ctx = {RMI_MODE_NONE, 0, 0, nullptr};
  pthread_mutex_lock(&s->mutex);
  for (int i = 0; i < 20; ++i) {
    rmi_pkt_buffers_t b;
    ASSERT_EQ(rmi_init_notification_pkt(&b, rmi_API.rmcp, 0x2006, 0, &ctx), 0);
    ASSERT_EQ(rmi_prepare_pkt_for_xmit(&b, &ctx), 0);
    int queued = 0;
    EXPECT_EQ(rmi_queue_pkt_locked(s, &b, &queued, &ctx), 0);
    EXPECT_EQ(queued, 1);
    rmi_free_pkt_buffers(&b);
  }
  pthread_mutex_unlock(&s->mutex);
  std::string log = d.finish();
  size_t first = log.find("packets=14");
  ASSERT_NE(first, std::string::npos) << log;
  EXPECT_NE(log.find("packets=6", first), std::string::npos) << log;
  EXPECT_NE(log.find("message length=" + std::to_string(16 + 14 * 8 + 14 * 24) + " packets=14"),
            std::string::npos);
  EXPECT_EQ(count(log, "packet class=1 code=0x2006 length=24"), 20u);
  std::lock_guard<std::mutex> l(g_vectorsMutex);
  std::vector<int> want = {15, 7};
  EXPECT_NE(std::search(g_vectors.begin(), g_vectors.end(), want.begin(), want.end()), g_vectors.end());
}

TEST_F(RmSession, SecondConnectionIsClosedWhileTheSessionGoesOn) {
  Daemon d;
  ASSERT_TRUE(d.start("hello 1 0\nsleep 300\nnotify 1008\nend\n"));
  ASSERT_EQ(init(), 0);
  ASSERT_TRUE(eventually([] { return rmi_get_session_client_id(0, rmi_get_session()) == 1; }));
  int c = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  strcpy(a.sun_path, kSocket);
  ASSERT_EQ(connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  char ch;
  EXPECT_EQ(read(c, &ch, 1), 0);
  close(c);
  EXPECT_EQ(rmi_get_session_client_id(0, rmi_get_session()), 1);
  d.finish();
}

std::mutex g_noticeMutex;
std::vector<int> g_connNotices;
int g_asyncNotices = 0;
void connNotice(rm_object_handle_t, rm_conn_changed_t c) {
  std::lock_guard<std::mutex> l(g_noticeMutex);
  g_connNotices.push_back(c);
}
void asyncNotice(rm_object_handle_t, rm_async_error_level_t, int32_t, cu_error_t*) {
  std::lock_guard<std::mutex> l(g_noticeMutex);
  ++g_asyncNotices;
}

TEST_F(RmSession, CommandGroupsWaitForTheIdentification) {
  g_connNotices.clear();
  g_asyncNotices = 0;
  methods.ConnectionChanged = connNotice;
  methods.AsyncError = asyncNotice;
  Daemon d;
  ASSERT_TRUE(d.start("group 400f\nhello 1 0\ngroup 400f\ngroup 4005\nsleep 200\nend\n"));
  ASSERT_EQ(init(), 0);
  callbacks.push_back(rmtest::noticePump(methods.DispatchRequests, token));
  d.finish();
  // The first group came before the identification and the last has a
  // code that is no request: only the second became work, the two others
  // reached the RM as asynchronous errors. The RM heard it was connected;
  // the disconnection, never interleaved, waits behind the group on the RM.
  auto tally = [](uint32_t kind, uint32_t request) {
    uint32_t n = 0;
    pthread_mutex_lock(&rmi_API.dispatch_mutex);
    for (rmi_work_item_t* w = rmi_API.dispatch_queue.tail; w != nullptr; w = w->newer)
      if (w->kind == kind && w->request_kind == request) ++n;
    pthread_mutex_unlock(&rmi_API.dispatch_mutex);
    return n;
  };
  uint32_t refresh = rmi_pkt_to_proc_type(0x400f, 0);
  EXPECT_TRUE(eventually([&] { return tally(RMI_WI_COMMAND_GROUP, refresh) == 1; }));
  // An error queued behind the group is not delivered by the pump.
  EXPECT_TRUE(eventually([&] {
    std::lock_guard<std::mutex> l(g_noticeMutex);
    return g_asyncNotices + tally(RMI_WI_INTERNAL, RMI_REQ_ASYNC_ERROR) == 2 && !g_connNotices.empty();
  }));
  EXPECT_EQ(tally(RMI_WI_COMMAND_GROUP, refresh), 1u);
  std::lock_guard<std::mutex> l(g_noticeMutex);
  EXPECT_EQ(g_connNotices, std::vector<int>{RM_RMC_CONNECTED});
}

// Runs f on a thread of its own; a call that has not returned in time ends
// the test program, since a wedged library cannot be torn down.
template <typename F>
void withinSeconds(int seconds, const char* what, F f) {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> ended = done->get_future();
  std::thread([f, done] {
    f();
    done->set_value();
  }).detach();
  if (ended.wait_for(std::chrono::seconds(seconds)) != std::future_status::ready) {
    ADD_FAILURE() << what << " has not returned";
    fflush(nullptr);
    _exit(1);
  }
}

// The daemon suspends transmission and then identifies itself: the reader
// queues the answer (the shared-memory notice) and goes on reading, so the
// resume is read and the answer leaves after it. Suspended once more, with
// a sender waiting for the resume, the RM still quiesces.
TEST_F(RmSession, IdentificationWhileSuspendedIsAnsweredAfterTheResume) {
  Daemon d;
  ASSERT_TRUE(d.start("notify 1009\nhello 1 0\nquiet 300\nnotify 100a\nexpect 1\nnotify 1009\nclosed\n"));
  ASSERT_EQ(init(), 0);
  callbackThread();
  ASSERT_TRUE(eventually([] { return readFile(kLog).find("expected 1 got") != std::string::npos; }, 10000))
      << readFile(kLog);
  ASSERT_TRUE(eventually([] { return rmi_API.xmit_suspended != 0; }));
  std::thread sender([] {
    rmi_error_context_t ctx = {RMI_MODE_NONE, 0, 0, nullptr};
    rmi_send_shmseg_exhausted_notification(&ctx);
  });
  withinSeconds(10, "rm_quiesce and rm_term", [this] { finish(); });
  withinSeconds(10, "a sender waiting for the resume", [&sender] { sender.join(); });
  std::string log = d.finish();
  EXPECT_NE(log.find("quiet ms=300 got 0"), std::string::npos) << log;
  EXPECT_NE(log.find("expected 1 got 1"), std::string::npos) << log;
  size_t resumed = log.find("quiet ms=300");
  EXPECT_NE(log.find("packet class=1 code=0x2002", resumed), std::string::npos) << log;
  EXPECT_EQ(count(log, "code=0x2009"), 0u) << log;
  EXPECT_NE(log.find("closed by the RM"), std::string::npos) << log;
}

// A flood of identifications while transmission is suspended: one answer
// waits in the queue, each later one takes its place, and after the resume
// the daemon gets one answer, not one for each identification.
TEST_F(RmSession, IdentificationFloodWhileSuspendedHoldsOneAnswer) {
  constexpr int kIdentifications = 100000;
  std::string script = "notify 1009\n";
  for (int i = 0; i < kIdentifications; ++i) script += "hello 1 0\n";
  script += "quiet 300\nnotify 100a\nquiet 1000\nclosed\n";
  Daemon d;
  ASSERT_TRUE(d.start(script));
  std::atomic<bool> resumed{false};
  uint32_t most = 0;
  size_t base = allocatedBytes(), peak = 0;
  std::thread watch([&] {
    rmi_session_t* s = rmi_get_session();
    while (!resumed.load()) {
      pthread_mutex_lock(&s->mutex);
      if (rmi_API.xmit_suspended.load() != 0) most = std::max(most, s->xmit_queue.count);
      pthread_mutex_unlock(&s->mutex);
      const size_t a = allocatedBytes();
      peak = std::max(peak, a > base ? a - base : 0);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  ASSERT_EQ(init(), 0);
  callbackThread();
  bool played = eventually([] { return readFile(kLog).find("quiet ms=1000") != std::string::npos; }, 60000);
  resumed.store(true);
  watch.join();
  ASSERT_TRUE(played) << readFile(kLog);
  withinSeconds(10, "rm_quiesce and rm_term", [this] { finish(); });
  std::string log = d.finish();
  EXPECT_NE(log.find("quiet ms=300 got 0"), std::string::npos) << log.substr(0, 2000);
  EXPECT_EQ(count(log, "code=0x2002"), 1u) << log.substr(0, 2000);
  EXPECT_LE(most, 1u);
  fprintf(stderr, "queued while suspended: at most %u answers, %zu bytes more allocated at the peak\n", most, peak);
}

// "/var/qz/IW/soc/mc/RM<name>.0" with its zero must fit 104 characters: a
// name of 81 characters just fits, one more does not (Linux would take 108).
TEST_F(RmSession, ASocketPathPastTheAddressIsRefused) {
  struct Case {
    size_t nameLength;
    bool fits;
  };
  for (const Case& c : {Case{82, false}, Case{86, false}, Case{81, true}}) {
    SCOPED_TRACE(c.nameLength);
    std::string name(c.nameLength, 'N');
    rmtest::ClassSpec a;
    a.id = 2;
    a.name = "Kv.A";
    rmtest::installRM(name, 0x21, {a});
    ASSERT_EQ(rm_init(name.c_str(), 0x21, &handle, &methods, RM_INIT_OWN_SERVER, &token), 0);
    if (c.fits) {
      EXPECT_EQ(rm_start_server(token), 0);
      EXPECT_EQ(rmi_API.server_state, 1);
      EXPECT_EQ(access(("/var/qz/IW/soc/mc/RM" + name + ".0").c_str(), F_OK), 0);
    } else {
      EXPECT_EQ(rm_start_server(token), RM_E_INTERNAL);
      EXPECT_EQ(rmi_API.server_state, 0);
      finish();
    }
  }
}

// Three vectors far larger than the socket's buffer arrive whole and in order.
TEST(RmWritev, VectorsLargerThanTheSocketBufferArriveWhole) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  int small = 4096;
  setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  std::vector<unsigned char> a(1000), b(150000), c(70001);
  for (size_t i = 0; i < a.size(); ++i) a[i] = uint8_t(i);
  for (size_t i = 0; i < b.size(); ++i) b[i] = uint8_t(i * 7 + 1);
  for (size_t i = 0; i < c.size(); ++i) c[i] = uint8_t(i * 13 + 5);
  std::vector<unsigned char> want(a);
  want.insert(want.end(), b.begin(), b.end());
  want.insert(want.end(), c.begin(), c.end());
  std::vector<unsigned char> got;
  std::thread reader([&] {
    unsigned char buf[3000];
    ssize_t n;
    while ((n = read(sv[1], buf, sizeof buf)) > 0) {
      got.insert(got.end(), buf, buf + n);
    }
  });
  struct iovec v[3] = {{a.data(), a.size()}, {b.data(), b.size()}, {c.data(), c.size()}};
  rmi_error_context_t ctx = {RMI_MODE_NONE, 0, 0, nullptr};
  EXPECT_EQ(rmi_writev(sv[0], want.size(), v, 3, &ctx), 0);
  close(sv[0]);
  reader.join();
  close(sv[1]);
  EXPECT_TRUE(got == want);
}

TEST_F(RmSession, PeerOfAnotherUidIsClosed) {
  ASSERT_EQ(init(), 0);
  ASSERT_TRUE(eventually([] { return access(kSocket, F_OK) == 0; }));
  // Open the socket file to everyone so that only the peer check refuses.
  chmod(kSocket, 0666);
  pid_t p = fork();
  if (p == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    int c = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    strcpy(a.sun_path, kSocket);
    if (connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) _exit(3);
    char ch;
    _exit(read(c, &ch, 1) == 0 ? 0 : 4);
  }
  int status = 0;
  waitpid(p, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(rmi_get_session()->conn_flags, RMI_CONN_FREE);
}

}  // namespace
