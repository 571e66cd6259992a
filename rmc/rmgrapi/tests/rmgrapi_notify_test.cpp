// Notifications to the daemon against the fake RMC daemon rmcd, which logs
// every packet it receives with its bytes: the checks that send nothing,
// the fields of each notification, the report mark of dynamic attributes,
// and the announcement's path limit.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "rm_test_support.h"
#include "rmcd_support.h"
#include "rmi_api.h"
#include "rmi_notify.h"
#include "rmi_sched.h"
#include "rmi_session.h"
#include "rmi_shm.h"

namespace {

using rmtest::Bytes;
using rmtest::eventually;

struct Packet {
  uint16_t code = 0;
  Bytes bytes;
  uint32_t u32(size_t at) const { return rmtest::get32(bytes, at); }
  uint64_t u64(size_t at) const {
    uint64_t v;
    memcpy(&v, &bytes[at], 8);
    return v;
  }
};

// The packets the daemon logged with "note CODE LENGTH HEX".
std::vector<Packet> notes(const std::string& log) {
  std::vector<Packet> out;
  std::istringstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("note 0x", 0) != 0) continue;
    std::istringstream f(line.substr(5));
    std::string code, hex;
    unsigned len = 0;
    f >> code >> len >> hex;
    Packet p;
    p.code = uint16_t(std::stoul(code, nullptr, 16));
    for (size_t i = 0; i + 1 < hex.size(); i += 2) p.bytes.push_back(uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16)));
    out.push_back(p);
  }
  return out;
}

rm_attribute_value_t value(int32_t id, uint32_t type, uint64_t v) {
  rm_attribute_value_t a{};
  a.rm_attribute_id = id;
  a.rm_data_type = type;
  a.rm_value.val_uint64 = v;
  return a;
}

size_t openDescriptors() {
  size_t n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d) != nullptr) ++n;
    closedir(d);
  }
  return n;
}

// A class Kv.A (id 2) with two persistent and three dynamic class
// attributes and a resource of it, both bound to the daemon's session.
class RmNotify : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!rmtest::kEntered) GTEST_SKIP() << "needs root for a private mount namespace";
    rmtest::ClassSpec a = rmtest::classSpec(2, "Kv.A");
    a.pattrsC = {QZ_INT32, QZ_UINT32};
    a.dattrsC = {{QZ_INT32, RMC_COUNTER}, {QZ_UINT64, RMC_QUANTITY}, {QZ_INT32, RMC_STATE}};
    a.pattrs = {QZ_CHAR_PTR};
    a.dattrs = {{QZ_UINT32, RMC_COUNTER}};
    rmtest::freshRM({a});
    cu_assume_utf8_1();
    methods = rmi_default_RMCP_methods;
  }
  void TearDown() override {
    if (token != nullptr) finish();
  }
  // Starts the daemon and the RM and waits for the session.
  void start(const std::string& script) {
    ASSERT_TRUE(daemon.start(script));
    ASSERT_EQ(rm_init("RMT", 0x50021, &handle, &methods, 0, &token), 0);
    ASSERT_TRUE(eventually([] { return rmi_get_session_client_id(0, rmi_get_session()) == 1; }));
    // The status the RM is given once the daemon identified itself.
    __atomic_store_n(&rmi_api_rmcp()->conn_status, uint32_t(RM_RMC_CONNECTED), __ATOMIC_RELEASE);
    cls = rmi_api_rmcp()->class_table[2];
    ASSERT_NE(cls, nullptr);
    cls->base.rm_handle = &classHandle;
    // As a bind would: the default methods, which the session's clean-up calls.
    rmi_error_context_t mctx = RMI_API_CONTEXT;
    ASSERT_EQ(rmi_copy_methods_to_rccp(cls, nullptr, nullptr, &mctx), 0);
    rmi_bind_object_to_session(&cls->base, rmi_get_session(), 1);
    rmi_error_context_t ctx = RMI_API_CONTEXT;
    ASSERT_EQ(rmi_create_rcp(&rsrc, 0, cls, &ctx), 0);
    rsrc->base.rm_handle = &rsrcHandle;
    rmi_bind_object_to_session(&rsrc->base, rmi_get_session(), 1);
  }
  void finish() {
    std::vector<std::thread> none;
    rmtest::Ended e = rmtest::quiesceAndTerm(token, methods, none);
    EXPECT_EQ(e.quiesce, 0);
    EXPECT_EQ(e.term, 0);
    token = nullptr;
  }
  int handle = 0, classHandle = 0, rsrcHandle = 0;
  rm_RMCP_methods_t methods;
  rm_lib_token_t token = nullptr;
  rmtest::Daemon daemon;
  rmi_rccp_t* cls = nullptr;
  rmi_rcp_t* rsrc = nullptr;
  rmi_error_context_t ctx = RMI_API_CONTEXT;
};

TEST_F(RmNotify, PersistentValuesTravelOnlyWhenEveryOneIsGood) {
  start("hello 1 0\ndump 3\nend\n");
  cls->base.pattrs[0].notifying = 1;
  cls->base.pattrs[1].notifying = 0;
  struct Case {
    std::vector<rm_attribute_value_t> values;
    int want;
  } cases[] = {
      {{value(0, QZ_INT32, 7), value(0, QZ_UINT32, 1)}, 0x10014},  // a wrong type after a good value
      {{value(1, QZ_UINT32, 1)}, 0x1000019},                        // nobody enabled notification
      {{value(2, QZ_INT32, 1)}, 0x10006},
      {{value(-1, QZ_INT32, 1)}, 0x10006},
  };
  for (const Case& c : cases)
    EXPECT_EQ(rmi_NotifyPersistentAttrsModified(&classHandle, cls, c.values.data(), uint32_t(c.values.size()), &ctx),
              c.want);
  rm_attribute_value_t one = value(0, QZ_INT32, 7);
  EXPECT_EQ(rmi_NotifyPersistentAttrsModified(&handle, cls, &one, 1, &ctx), 0x1000017);    // another handle
  EXPECT_EQ(rmi_NotifyPersistentAttrsModified(&handle, token, &one, 1, &ctx), 0x100000c);  // the RM's token
  EXPECT_EQ(rmi_NotifyPersistentAttrsModified(&classHandle, nullptr, &one, 1, &ctx), 0x100000c);

  // Attribute 1 notifies another session only: skipped. A string value of
  // the resource travels in the value area.
  cls->base.pattrs[1].notifying = 2;
  std::vector<rm_attribute_value_t> good = {value(1, QZ_UINT32, 5), value(0, QZ_INT32, 7)};
  EXPECT_EQ(rmi_NotifyPersistentAttrsModified(&classHandle, cls, good.data(), 2, &ctx), 0);
  rsrc->base.pattrs[0].notifying = 1;
  rm_attribute_value_t text{};
  text.rm_attribute_id = 0;
  text.rm_data_type = QZ_CHAR_PTR;
  text.rm_value.ptr_char = const_cast<char*>("abc");
  EXPECT_EQ(rmi_NotifyPersistentAttrsModified(&rsrcHandle, rsrc, &text, 1, &ctx), 0);
  // Unbound: nothing is sent, nothing is examined.
  rmi_unbind_object_from_session(&cls->base, rmi_get_session(), 1);
  EXPECT_EQ(rmi_NotifyPersistentAttrsModified(&classHandle, cls, cases[0].values.data(), 2, &ctx), 0);

  std::vector<Packet> p = notes(daemon.finish());
  ASSERT_EQ(p.size(), 3u);
  EXPECT_EQ(p[0].code, 0x2002);
  ASSERT_EQ(p[1].code, 0x2004);
  EXPECT_EQ(p[1].bytes.size(), 56u);
  EXPECT_EQ(p[1].u32(8) & 0xFFFF, 2u);  // aimed at the class
  EXPECT_EQ(p[1].u32(16), 2u);
  EXPECT_EQ(p[1].u32(24), 0xFFFFFFFFu);  // no value area
  EXPECT_EQ(p[1].u32(32), 1u);
  EXPECT_EQ(p[1].u32(40), 0u);
  EXPECT_EQ(p[1].u32(44), uint32_t(QZ_INT32));
  EXPECT_EQ(p[1].u32(48), 7u);
  ASSERT_EQ(p[2].code, 0x2004);
  EXPECT_EQ(p[2].u32(8) & 0xFFFF, 3u);  // aimed at the resource
  EXPECT_EQ(p[2].u32(24), 56u);         // the value area after the fixed part
  EXPECT_GE(p[2].u32(28), 4u);
  std::string area(p[2].bytes.begin() + 56, p[2].bytes.end());
  EXPECT_NE(area.find("abc"), std::string::npos);
}

TEST_F(RmNotify, DynamicValuesGoToCellsUnlessMarkedForReport) {
  start("hello 1 0\ndump 3\nend\n");
  rmi_dattr_state_t* d = cls->base.dattrs;
  d[0].monitoring = 1;  // counter, no cell: the daemon reads cells only
  d[1].monitoring = 1;  // quantity
  d[2].monitoring = 3;  // state
  std::vector<rm_attribute_value_t> v = {value(0, QZ_INT32, 5), value(2, QZ_INT32, 6)};
  EXPECT_EQ(rmi_NotifyDynamicAttrsModified(&classHandle, cls, v.data(), 2, &ctx), 0);
  EXPECT_EQ(rmi_NotifyDynamicAttrsModified(&classHandle, cls, v.data(), 1, &ctx), 0);  // nothing to send
  // The mark makes this and every later counter or quantity value travel.
  d[0].pending |= RMI_DATTR_REPORT_MARK;
  v = {value(0, QZ_INT32, 11), value(1, QZ_UINT64, 0x1122334455667788ull)};
  EXPECT_EQ(rmi_NotifyDynamicAttrsModified(&classHandle, cls, v.data(), 2, &ctx), 0);
  EXPECT_EQ(d[0].pending & RMI_DATTR_REPORT_MARK, 0);
  struct Case {
    std::vector<rm_attribute_value_t> values;
    int want;
  } cases[] = {
      {{value(0, QZ_INT32, 1), value(3, QZ_INT32, 1)}, 0x10006},
      {{value(1, QZ_INT32, 1)}, 0x10014},
      {{value(2, QZ_INT32, 1), value(0, QZ_UINT32, 1)}, 0x10014},  // the state value is not sent either
  };
  for (const Case& c : cases)
    EXPECT_EQ(rmi_NotifyDynamicAttrsModified(&classHandle, cls, c.values.data(), uint32_t(c.values.size()), &ctx),
              c.want);
  d[1].monitoring = 0;
  v = {value(1, QZ_UINT64, 1)};
  EXPECT_EQ(rmi_NotifyDynamicAttrsModified(&classHandle, cls, v.data(), 1, &ctx), 0x1000018);
  EXPECT_EQ(rmi_NotifyDynamicAttrsModified(&classHandle, cls, nullptr, 0, &ctx), 0);

  std::vector<Packet> p = notes(daemon.finish());
  ASSERT_EQ(p.size(), 3u);
  ASSERT_EQ(p[1].code, 0x2005);
  EXPECT_EQ(p[1].u32(32), 1u);
  EXPECT_EQ(p[1].u32(40), 2u);
  EXPECT_EQ(p[1].u32(48), 6u);
  ASSERT_EQ(p[2].code, 0x2005);
  EXPECT_EQ(p[2].bytes.size(), 40u + 2 * 16);
  EXPECT_EQ(p[2].u32(32), 2u);
  EXPECT_EQ(p[2].u32(40), 0u);
  EXPECT_EQ(p[2].u32(48), 11u);
  EXPECT_EQ(p[2].u32(56), 1u);
  EXPECT_EQ(p[2].u64(64), 0x1122334455667788ull);
}

TEST_F(RmNotify, ClassNotificationsCarryTheirFields) {
  start("hello 1 0\ndump 7\nend\n");
  rmi_session_t* s = rmi_get_session();
  qz_resource_handle_t h1{}, h2{};
  memset(&h1, 0x11, sizeof h1);
  memset(&h2, 0x22, sizeof h2);
  // Match sets: 0 active for this session, 1 inactive, 2 another session's.
  cls->match_sets = static_cast<rmi_match_set_t*>(calloc(3, sizeof(rmi_match_set_t)));
  cls->match_set_capacity = 3;
  cls->match_sets[0] = {3, s, 0xAAAA000000000001ull};
  cls->match_sets[1] = {1, s, 0xBBBB};
  cls->match_sets[2] = {3, reinterpret_cast<void*>(&h2), 0xCCCC};
  std::vector<rm_match_set_change_t> none = {{1, RM_MATCH_SET_CHANGE_REMOVE}, {2, RM_MATCH_SET_CHANGE_REMOVE},
                                             {7, RM_MATCH_SET_CHANGE_REMOVE}};
  EXPECT_EQ(rmi_NotifyMatchSetsChanged(&classHandle, cls, &h1, none.data(), 3, &ctx), 0);
  std::vector<rm_match_set_change_t> some = {{1, RM_MATCH_SET_CHANGE_REMOVE},
                                             {0xFFFF00000000ull, RM_MATCH_SET_CHANGE_ADD_NEW_RSRC}};
  EXPECT_EQ(rmi_NotifyMatchSetsChanged(&classHandle, cls, &h1, some.data(), 2, &ctx), 0);
  EXPECT_EQ(rmi_NotifyMatchSetsChanged(&rsrcHandle, rsrc, &h1, some.data(), 2, &ctx), 0x100000c);

  qz_resource_handle_t* both[] = {&h1, &h2};
  EXPECT_EQ(rmi_NotifyResourcesUndefined(&classHandle, cls, both, 2, &ctx), 0);
  EXPECT_EQ(rmi_NotifyResourceMoved(&classHandle, cls, &h2, 0x0102030405060708ull, &ctx), 0);
  EXPECT_EQ(rmi_NotifyNewCoordinator(&classHandle, cls, &ctx), 0);
  uint64_t nodes[] = {5, 6};
  EXPECT_EQ(rmi_SendMessage(&classHandle, cls, 0xABCD, nodes, 2, "hello", 5, &ctx), 0);
  EXPECT_EQ(rmi_SendMessage(&classHandle, cls, 1, nodes, 1, nullptr, 5, &ctx), 0);
  EXPECT_EQ(rmi_SendRMCMessage(&classHandle, token, -1, 9, "xyz", 3, &ctx), 0x1000017);
  EXPECT_EQ(rmi_SendRMCMessage(&handle, cls, -1, 9, "xyz", 3, &ctx), 0x100000c);
  rmi_unbind_object_from_session(&cls->base, s, 1);
  EXPECT_EQ(rmi_SendMessage(&classHandle, cls, 1, nodes, 1, "x", 1, &ctx), 0x1000011);
  EXPECT_EQ(rmi_NotifyNewCoordinator(&classHandle, cls, &ctx), 0);

  std::vector<Packet> p = notes(daemon.finish());
  ASSERT_EQ(p.size(), 7u);
  const Packet& ms = p[1];
  ASSERT_EQ(ms.code, 0x2008);
  EXPECT_EQ(ms.bytes.size(), 56u + 16);
  EXPECT_EQ(memcmp(&ms.bytes[24], &h1, 20), 0);
  EXPECT_EQ(ms.u32(44), 1u);
  EXPECT_EQ(ms.u64(56), 0xAAAA000000000001ull);
  EXPECT_EQ(ms.u32(64), uint32_t(RM_MATCH_SET_CHANGE_ADD_NEW_RSRC));
  const Packet& un = p[2];
  ASSERT_EQ(un.code, 0x2003);
  EXPECT_EQ(un.bytes.size(), 28u + 40);
  EXPECT_EQ(un.u32(24), 2u);
  EXPECT_EQ(memcmp(&un.bytes[28], &h1, 20), 0);
  EXPECT_EQ(memcmp(&un.bytes[48], &h2, 20), 0);
  const Packet& mv = p[3];
  ASSERT_EQ(mv.code, 0x200a);
  EXPECT_EQ(mv.bytes.size(), 56u);
  EXPECT_EQ(memcmp(&mv.bytes[24], &h2, 20), 0);
  EXPECT_EQ(mv.u64(48), 0x0102030405060708ull);
  EXPECT_EQ(p[4].code, 0x2006);
  EXPECT_EQ(p[4].bytes.size(), 24u);
  const Packet& msg = p[5];
  ASSERT_EQ(msg.code, 0x2007);
  EXPECT_EQ(msg.bytes.size(), 48u + 16 + 5);
  EXPECT_EQ(msg.u32(24), 0xABCDu);
  EXPECT_EQ(msg.u32(28), 2u);
  EXPECT_EQ(msg.u32(40), 64u);
  EXPECT_EQ(msg.u64(48), 5u);
  EXPECT_EQ(msg.u64(56), 6u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&msg.bytes[64]), 5), "hello");
  ASSERT_EQ(p[6].code, 0x2007);
  EXPECT_EQ(p[6].bytes.size(), 56u);
  EXPECT_EQ(p[6].u32(40), 0xFFFFFFFFu);
}

TEST_F(RmNotify, MessagesToTheDaemonNeedTheConnection) {
  start("hello 1 0\ndump 2\nend\n");
  EXPECT_EQ(rmi_SendRMCMessage(&handle, token, -1, 9, "xyz", 3, &ctx), 0);
  std::vector<Packet> p = notes(daemon.finish());
  ASSERT_EQ(p.size(), 2u);
  ASSERT_EQ(p[1].code, 0x200b);
  EXPECT_EQ(p[1].bytes.size(), 39u);
  EXPECT_EQ(p[1].u32(24), 0xFFFFFFFFu);
  EXPECT_EQ(p[1].u32(28), 9u);
  EXPECT_EQ(p[1].u32(32), 3u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&p[1].bytes[36]), 3), "xyz");
  __atomic_store_n(&rmi_api_rmcp()->conn_status, uint32_t(RM_RMC_DISCONNECTED), __ATOMIC_RELEASE);
  EXPECT_EQ(rmi_SendRMCMessage(&handle, token, 1, 2, nullptr, 0, &ctx), 0x1000011);
}

TEST_F(RmNotify, AnnouncementPathLimit) {
  start("hello 1 0\nsleep 300\nend\n");
  // "IW" and "RMT" with the path: 105 characters in all are accepted.
  auto path = [](size_t total) { return "/nowhere/" + std::string(total - 2 - 3 - 9, 'p'); };
  size_t before = openDescriptors();
  EXPECT_EQ(rmi_send_rmgr_id_notification(path(105).c_str(), &ctx), 0);
  EXPECT_EQ(rmi_send_rmgr_id_notification(path(106).c_str(), &ctx), RM_E_INTERNAL);
  EXPECT_EQ(openDescriptors(), before);
  // A listener that is no daemon gets the announcement's bytes.
  int l = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  strcpy(a.sun_path, "/var/qz/announce.RMT");
  ASSERT_EQ(bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(l, 1), 0);
  EXPECT_EQ(rmi_send_rmgr_id_notification("/var/qz/announce.%s", &ctx), 0);
  int c = accept(l, nullptr, nullptr);
  ASSERT_GE(c, 0);
  unsigned char buf[128];
  ssize_t n = read(c, buf, sizeof buf);
  EXPECT_EQ(n, 61 + 3);
  uint16_t code;
  memcpy(&code, buf + 28, 2);
  EXPECT_EQ(code, 0x2001);
  close(c);
  close(l);
}

// A daemon stand-in that is listening with a full backlog and never
// accepts: listen(fd, 0), then connections until the next one is refused
// for now.
struct FullBacklog {
  int listener = -1;
  std::vector<int> waiting;
  std::string path;
  bool open(const std::string& at) {
    path = at;
    listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    strcpy(a.sun_path, at.c_str());
    if (bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener, 0) != 0) return false;
    return fill();
  }
  // Connects until the next connection is refused for now.
  bool fill() {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    strcpy(a.sun_path, path.c_str());
    for (int i = 0; i < 64; ++i) {
      int c = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
      if (connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        waiting.push_back(c);
        continue;
      }
      int e = errno;
      close(c);
      return e == EAGAIN && !waiting.empty();
    }
    return false;
  }
  ~FullBacklog() {
    for (int c : waiting) close(c);
    if (listener >= 0) close(listener);
    unlink(path.c_str());
  }
};

TEST_F(RmNotify, AnnouncementGivesUpOnADaemonWithAFullBacklog) {
  rmi_announce_connect_msec = 200;
  FullBacklog d;
  ASSERT_TRUE(d.open(RMI_RMSRV_PATH));
  // The scheduler announces the RM once the server runs; quiesce and term
  // complete within the retries of an RM's term loop (500 times 10 ms).
  ASSERT_EQ(rm_init("RMT", 0x50021, &handle, &methods, 0, &token), 0);
  ASSERT_TRUE(eventually([] {
    pthread_mutex_lock(&rmi_API.mutex);
    bool running = rmi_API.server_state == 1;
    pthread_mutex_unlock(&rmi_API.mutex);
    return running;
  }));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  finish();
  // The announcement itself fails naming "connect" once the time is up.
  ASSERT_EQ(rm_init("RMT", 0x50021, &handle, &methods, 0, &token), 0);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(rmi_send_rmgr_id_notification(RMI_RMSRV_PATH, &ctx), RM_E_SYSCALL);
  auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(took, std::chrono::milliseconds(150));
  EXPECT_LT(took, std::chrono::seconds(3));
  finish();
  rmi_announce_connect_msec = 1000;
}

// The announcement a daemon listening at l receives within the time (what
// arrived of it, or nothing).
Bytes announcementAt(int l, std::chrono::seconds within) {
  Bytes got;
  auto until = std::chrono::steady_clock::now() + within;
  while (got.size() < 64 && std::chrono::steady_clock::now() < until) {
    pollfd p = {l, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    int c = accept(l, nullptr, nullptr);
    if (c < 0) continue;
    got.clear();
    unsigned char buf[128];
    pollfd q = {c, POLLIN, 0};
    while (got.size() < 64 && poll(&q, 1, 2000) > 0) {
      ssize_t n = read(c, buf, sizeof buf);
      if (n <= 0) break;
      got.insert(got.end(), buf, buf + n);
    }
    close(c);
  }
  return got;
}

uint16_t codeOf(const Bytes& announcement) {
  uint16_t code = 0;
  if (announcement.size() >= 30) memcpy(&code, &announcement[28], 2);
  return code;
}

// An announcement the daemon did not take in time is tried again from the
// scheduler's timer, so a daemon that takes connections again later still
// hears of the RM; the retries hold up neither quiesce nor term.
TEST_F(RmNotify, AnAnnouncementThatTimedOutIsTriedAgainUntilTheDaemonTakesIt) {
  rmi_announce_connect_msec = 100;
  rmi_announce_retry_msec = 20;
  FullBacklog d;
  ASSERT_TRUE(d.open(RMI_RMSRV_PATH));
  ASSERT_EQ(rm_init("RMT", 0x50021, &handle, &methods, RM_INIT_OWN_SERVER, &token), 0);
  // The server's first announcement runs here and times out.
  auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(rm_start_server(token), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(90));
  // The daemon takes its backlog; the RM's next attempt gets through.
  for (int c : d.waiting) close(c);
  d.waiting.clear();
  const Bytes got = announcementAt(d.listener, std::chrono::seconds(20));
  ASSERT_EQ(got.size(), 61u + 3) << "no announcement after the daemon took its backlog";
  EXPECT_EQ(codeOf(got), 0x2001);
  // Delivered: no further attempts.
  pollfd p = {d.listener, POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 200), 0);
  // The backlog full again and an announcement due: quiesce and term are
  // not held up by the retries.
  ASSERT_TRUE(d.fill());
  rmi_invite_clients();
  finish();
  rmi_announce_connect_msec = 1000;
  rmi_announce_retry_msec = 500;
}

// A daemon that restarts while the announcement is due: attempts refused
// (the old socket has no listener) or finding no socket at all are no
// delivery, so the daemon listening again still hears of the RM.
TEST_F(RmNotify, AnAnnouncementIsTriedAgainAcrossADaemonRestart) {
  rmi_announce_connect_msec = 100;
  rmi_announce_retry_msec = 20;
  for (bool removed : {false, true}) {
    SCOPED_TRACE(removed ? "socket removed" : "connection refused");
    auto hung = std::make_unique<FullBacklog>();
    ASSERT_TRUE(hung->open(RMI_RMSRV_PATH));
    ASSERT_EQ(rm_init("RMT", 0x50021, &handle, &methods, RM_INIT_OWN_SERVER, &token), 0);
    ASSERT_EQ(rm_start_server(token), 0);  // times out: due again
    if (removed) {
      hung.reset();  // closes and unlinks
    } else {
      for (int c : hung->waiting) close(c);
      hung->waiting.clear();
      close(hung->listener);
      hung->listener = -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // several attempts fail
    unlink(RMI_RMSRV_PATH);
    int l = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    strcpy(a.sun_path, RMI_RMSRV_PATH);
    ASSERT_EQ(bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(l, 8), 0);
    const Bytes got = announcementAt(l, std::chrono::seconds(5));
    EXPECT_EQ(got.size(), 61u + 3) << "the restarted daemon never heard of the RM";
    EXPECT_EQ(codeOf(got), 0x2001);
    finish();
    close(l);
    unlink(RMI_RMSRV_PATH);
  }
  rmi_announce_connect_msec = 1000;
  rmi_announce_retry_msec = 500;
}

int32_t threadErrorId() {
  cu_error_t* e = nullptr;
  cu_get_error_1(&e);
  int32_t id = e != nullptr ? e->cu_error_id : -1;
  cu_rel_error_1(e);
  return id;
}

TEST_F(RmNotify, DefaultSlotsServeTheNotifications) {
  start("hello 1 0\ndump 7\nend\n");
  rm_RCCP_methods_t c{};
  rm_RCP_methods_t r{};
  ASSERT_EQ(rm_get_default_RCCP_methods(RM_OBJECT_BASIC, &c), 0);
  ASSERT_EQ(rm_get_default_RCP_methods(RM_OBJECT_BASIC, &r), 0);
  cls->base.pattrs[0].notifying = 1;
  rm_attribute_value_t bad[] = {value(0, QZ_INT32, 1), value(1, QZ_INT32, 1)};
  EXPECT_EQ(c.NotifyPersistentClassAttrsModified(&classHandle, cls, bad, 2), 0x10014);
  EXPECT_EQ(threadErrorId(), 0x10014);
  uint64_t node = 9;
  EXPECT_EQ(c.SendMessage(&classHandle, cls, 3, &node, 1, const_cast<char*>("m"), 1), 0);
  EXPECT_EQ(threadErrorId(), 0);
  EXPECT_EQ(c.NotifyNewCoordinator(&classHandle, cls), 0);
  rsrc->base.dattrs[0].monitoring = 1;
  rsrc->base.dattrs[0].pending = RMI_DATTR_REPORT_MARK;
  rm_attribute_value_t counter = value(0, QZ_UINT32, 77);
  EXPECT_EQ(r.NotifyDynamicResourceAttrsModified(&rsrcHandle, rsrc, &counter, 1), 0);
  EXPECT_EQ(r.NotifyDynamicResourceAttrsModified(&classHandle, rsrc, &counter, 1), 0x1000017);
  EXPECT_EQ(threadErrorId(), 0x1000017);
  EXPECT_EQ(methods.SendRMCMessage(&handle, token, 1, 2, const_cast<char*>("ab"), 2), 0);
  qz_resource_handle_t h{};
  qz_resource_handle_t* one[] = {&h};
  EXPECT_EQ(c.NotifyResourcesUndefined(&classHandle, cls, one, 1), 0);
  EXPECT_EQ(c.NotifyResourceMoved(&classHandle, cls, &h, 4), 0);
  rm_match_set_change_t change = {0, RM_MATCH_SET_CHANGE_REMOVE};
  EXPECT_EQ(c.NotifyMatchSetsChanged(&classHandle, cls, &h, &change, 1), 0);  // no match set: nothing

  std::vector<Packet> p = notes(daemon.finish());
  std::vector<uint16_t> codes;
  for (const Packet& k : p) codes.push_back(k.code);
  EXPECT_EQ(codes, (std::vector<uint16_t>{0x2002, 0x2007, 0x2006, 0x2005, 0x200b, 0x2003, 0x200a}));
  ASSERT_EQ(p.size(), 7u);
  EXPECT_EQ(p[3].u32(48), 77u);
  EXPECT_EQ(p[3].u32(8) & 0xFFFF, 3u);
}

}  // namespace
