/*
 * Drives the sending side of the socket transport end to end: a test writes a configuration,
 * creates a handle, puts an event, and acts as the server itself by accepting the connection and
 * comparing the bytes that arrive. Where bytes alone cannot show which path was taken, it looks
 * for phrases in the diagnostic log. Because the kernel completes connections in the listen
 * backlog and buffers small frames, one thread can usually put first and accept afterwards; a
 * server thread is used only where the sender needs an answer during the put.
 */
#include "lumq_socket.h"

#include <arpa/inet.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "lumq_agent.h"
#include "lumq_brx.h"
#include "lumq_cache.h"
#include "lumq_handle.h"
#include "lumq_ipc.h"
#include "lumq_tc.h"
#include "lumq_transport.h"
#include "nrx_socket_support.h"

namespace {

using namespace lumq;

// Installed as the sleep hook by the fixture; with an empty body, a pause routed through the hook
// takes no time.
void no_sleep(uint32_t) {}

// The 36-byte header of an event frame of the given payload length.
std::string frame_header(uint32_t total) {
  unsigned char h[36] = {};
  memcpy(h, "<START>>", 8);
  // The payload length goes in big-endian at bytes 28 to 31. For the 12-byte payload used here
  // that gives 00 00 00 0C, and byte 35 holds 4, the smaller of the length and 4. Header and
  // payload together make the 48 bytes the tests read.
  h[28] = static_cast<unsigned char>(total >> 24);
  h[29] = static_cast<unsigned char>(total >> 16);
  h[30] = static_cast<unsigned char>(total >> 8);
  h[31] = static_cast<unsigned char>(total);
  h[35] = static_cast<unsigned char>(total < 4 ? total : 4);
  return std::string(reinterpret_cast<char*>(h), 36);
}

// On a listening socket this turns true when a connection waits to be accepted, so a test can
// check it first and not block in accept when the sender never connected.
bool readable(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, ms) > 0;
}

class SocketTest : public nrxtest::NrxTest {
 protected:
  void SetUp() override {
    NrxTest::SetUp();
    install_socket_transports();
    set_sleep_hook(no_sleep);
    enable_diag(nrxtest::socket_diag_config(path("diag.log")) + "lumq_ed ed_socket trace2 " + path("diag.log") + "\n");
  }
  void TearDown() override {
    // The hook is global to the process, so it is taken out again before the next test.
    set_sleep_hook(nullptr);
    NrxTest::TearDown();
  }
  // Buffering is off so that the result of a put reflects the delivery itself and not storage in
  // the cache. The configuration has to be written before the handle is created, and the caller
  // destroys the handle.
  LUMQ_HANDLE handle(const std::string& conf) {
    config("BufferEvents=NO\n" + conf, "default.conf");
    return lumq_create_handle_win(nullptr, 0, 0, 2);
  }
  // "Alarm" travels as the UTF-8 lead byte and the normalised text.
  const std::string kPayload = std::string("\x03") + "Alarm;END\n\x01";
};

TEST_F(SocketTest, AListenerReadsOneFramePerConnection) {
  nrxtest::Listener l;
  LUMQ_HANDLE h = handle("TransportList=t1\nt1Type=SOCKET\nServerLocation=127.0.0.1\nServerPort=" +
                         std::to_string(l.port) + "\n");
  ASSERT_NE(h, nullptr);
  // Two puts need two accepts, which shows that the connection is not reused. Asking for 100 bytes
  // when 48 are due lets surplus data fail the size check.
  for (int i = 0; i < 2; ++i) {
    EXPECT_GT(lumq_put_event_win(h, "Alarm"), 0);
    ASSERT_TRUE(readable(l.fd, 2000));
    int c = l.accept_one();
    std::string got = nrxtest::read_n(c, 100, 1000);
    EXPECT_EQ(got.size(), 48u);
    EXPECT_EQ(got, frame_header(12) + kPayload);
    close(c);
  }
  lumq_destroy_handle_win(h);
  std::string log = diag_log();
  EXPECT_NE(log.find("connect_with_cts       disabled"), std::string::npos);
  EXPECT_NE(log.find("lumq_delivery type      [0] connectionless"), std::string::npos);
}

TEST_F(SocketTest, APutWithoutAgentHandleUsesATemporarySenderHandle) {
  nrxtest::Listener l;
  LUMQ_HANDLE h = handle("TransportList=t1\nt1Type=SOCKET\nServerLocation=127.0.0.1\nServerPort=" +
                         std::to_string(l.port) + "\n");
  ASSERT_NE(h, nullptr);
  // The first put activates the transport.
  EXPECT_GT(lumq_put_event_win(h, "Alarm"), 0);
  ASSERT_TRUE(readable(l.fd, 2000));
  close(l.accept_one());
  auto* ah = static_cast<AgentHandle*>(h);
  ASSERT_NE(ah->tc, nullptr);
  ASSERT_FALSE(ah->tc->items.empty());
  // Borrowed pointer: the handle's transport list keeps ownership, so it is valid only until the
  // handle is destroyed.
  TransportRecord* rec = ah->tc->items[0].record.get();
  ASSERT_NE(rec, nullptr);
  rec->handle = nullptr;
  Message m;
  m.data = "Alarm;END\n\x01";
  m.length = static_cast<int32_t>(m.data.size());
  // Returns 12 for a message of 11 bytes, since the UTF-8 lead byte is counted too.
  EXPECT_EQ(rec->ops->send(&rec->info, &m), 12);
  // The record gets its handle back before the destroy call, which must find the transport in its
  // normal state.
  rec->handle = ah;
  ASSERT_TRUE(readable(l.fd, 2000));
  int c = l.accept_one();
  EXPECT_EQ(nrxtest::read_n(c, 100, 1000), frame_header(12) + kPayload);
  close(c);
  lumq_destroy_handle_win(h);
  EXPECT_NE(diag_log().find("NULL Lumq handle!"), std::string::npos);
}

TEST_F(SocketTest, FailoverFromADeadToALiveServer) {
  nrxtest::Listener live;
  int dead_port;
  {
    nrxtest::Listener dead;
    dead_port = dead.port;
  }
  LUMQ_HANDLE h = handle("TransportList=t1\nt1Type=SOCKET\nServerLocation=127.0.0.1,localhost\nServerPort=" +
                         std::to_string(dead_port) + "," + std::to_string(live.port) + "\n");
  ASSERT_NE(h, nullptr);
  EXPECT_GT(lumq_put_event_win(h, "Alarm"), 0);
  ASSERT_TRUE(readable(live.fd, 2000));
  int c = live.accept_one();
  EXPECT_EQ(nrxtest::read_n(c, 48, 1000), frame_header(12) + kPayload);
  close(c);
  lumq_destroy_handle_win(h);
  std::string log = diag_log();
  EXPECT_NE(log.find("failed to connect on channel: legacy_01"), std::string::npos);
  EXPECT_NE(log.find("will not attempt to re-resolve host [127.0.0.1]"), std::string::npos);
}

TEST_F(SocketTest, ConnectionOrientedReturnsToTheFirstTarget) {
  auto first = std::make_unique<nrxtest::Listener>();
  int first_port = first->port;
  first.reset();
  nrxtest::Listener second;
  LUMQ_HANDLE h = handle("ConnectionMode=co\nTransportList=t1\nt1Type=SOCKET\nt1Channels=a,b\n"
                         "aServerLocation=127.0.0.1\naPort=" + std::to_string(first_port) +
                         "\nbServerLocation=127.0.0.1\nbPort=" + std::to_string(second.port) + "\n");
  ASSERT_NE(h, nullptr);
  EXPECT_GT(lumq_put_event_win(h, "Alarm"), 0);
  ASSERT_TRUE(readable(second.fd, 2000));
  int c2 = second.accept_one();
  EXPECT_EQ(nrxtest::read_n(c2, 48, 1000), frame_header(12) + kPayload);
  // There is no second accept: the frame has to arrive on c2, the connection already open.
  EXPECT_GT(lumq_put_event_win(h, "Alarm"), 0);
  EXPECT_EQ(nrxtest::read_n(c2, 48, 1000).size(), 48u);  // the connection is kept

  // Once the first server is back the next put goes there and the second connection closes.
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int on = 1;
  // Lets the bind succeed even if earlier connections on this port still linger in TIME_WAIT.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in sin = nrxtest::loopback(first_port);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin), 0);
  ASSERT_EQ(listen(fd, 4), 0);
  EXPECT_GT(lumq_put_event_win(h, "Alarm"), 0);
  ASSERT_TRUE(readable(fd, 2000));
  int c1 = accept(fd, nullptr, nullptr);
  EXPECT_EQ(nrxtest::read_n(c1, 48, 1000), frame_header(12) + kPayload);
  // Checked before the handle is destroyed, as destroying it could close the connection as well
  // and prove nothing about the switch.
  EXPECT_EQ(nrxtest::read_n(c2, 1, 1000), "");  // closed by the sender
  lumq_destroy_handle_win(h);
  close(c1);
  close(c2);
  close(fd);
  EXPECT_NE(diag_log().find("attempting to replace active connection with higher priority connection"),
            std::string::npos);
}

TEST_F(SocketTest, ClearToSendWaitsForConnected) {
  nrxtest::Listener l;
  // The put waits for the server's word, so the answer must come from another thread. The nine
  // bytes are sent without a terminating NUL.
  std::thread server([&] {
    int c = l.accept_one();
    ASSERT_EQ(write(c, "CONNECTED", 9), 9);
    EXPECT_EQ(nrxtest::read_n(c, 48, 2000).size(), 48u);
    close(c);
  });
  LUMQ_HANDLE h = handle("TimeoutCTS=1000\nTransportList=t1\nt1Type=SOCKET\nt1RetryCount=0\n"
                         "ServerLocation=127.0.0.1\nServerPort=" + std::to_string(l.port) + "\n");
  ASSERT_NE(h, nullptr);
  EXPECT_GT(lumq_put_event_win(h, "Alarm"), 0);
  lumq_destroy_handle_win(h);
  server.join();
  EXPECT_NE(diag_log().find("timeout_cts            [1000]"), std::string::npos);
}

TEST_F(SocketTest, NoPingCallsMeansNoConnectionAttempt) {
  nrxtest::Listener l;
  LUMQ_HANDLE h = handle("PingTimeout=1\nNumberOfPingCalls=0\nTransportList=t1\nt1Type=SOCKET\nt1RetryCount=0\n"
                         "ServerLocation=127.0.0.1\nServerPort=" + std::to_string(l.port) + "\n");
  ASSERT_NE(h, nullptr);
  EXPECT_LE(lumq_put_event_win(h, "Alarm"), 0);
  // The listener is up and would take a connection, so silence here means that none was tried.
  EXPECT_FALSE(readable(l.fd, 200));
  lumq_destroy_handle_win(h);
  EXPECT_NE(diag_log().find("Ping failed - do not try to connect"), std::string::npos);
}

TEST_F(SocketTest, NoTargetsFailEveryPut) {
  LUMQ_HANDLE h = handle("UseDefaultLocation=NO\nTransportList=t1\nt1Type=SOCKET\nt1RetryCount=0\n");
  ASSERT_NE(h, nullptr);
  EXPECT_LE(lumq_put_event_win(h, "Alarm"), 0);
  lumq_destroy_handle_win(h);
  std::string log = diag_log();
  EXPECT_NE(log.find("there are no destinations being considered"), std::string::npos);
  EXPECT_NE(log.find("no destinations to consider"), std::string::npos);
}

TEST_F(SocketTest, SecureTransportDeliversOverTls) {
  const char* p = getenv("PATH");
  // Copied into a string because the pointer from getenv may become invalid once setenv changes
  // the variable.
  std::string old_path = p ? p : "";
  setenv("PATH", (nrxtest::brxssl_dir() + ":" + old_path).c_str(), 1);
  nrxtest::TestPki pki;
  ASSERT_TRUE(pki.make(dir_, "IP:127.0.0.1"));
  nrxtest::Listener l;
  std::string received;
  std::thread server([&] {
    int c = l.accept_one();
    // The accepted socket is wrapped in an IPC handle so that the library's own code can run the
    // server end: environment first, then handshake, then one frame. eipc_recv hands back the
    // payload without its header, hence the comparison with kPayload alone.
    IpcHandle* s = eipc_new(nullptr);
    s->fd = c;
    s->kind = 1;
    Target t;
    t.secure.key_store = pki.server_store;
    if (ed_brx_environment_open(s, t, true) == 0 && ed_brx_secure_soc_open(s) == 0) {
      char* data = nullptr;
      uint32_t len = 0, type = 0, w8 = 0;
      int err = 0;
      if (eipc_recv(s, &data, &len, &type, &w8, &err) == 0) received.assign(data, len);
      free(data);
    }
    eipc_free(s);
  });
  LUMQ_HANDLE h = handle("TransportList=t1\nt1Type=SSL\nt1Channels=c1\nc1ServerLocation=127.0.0.1\nc1Port=" +
                         std::to_string(l.port) + "\nc1SSLKeystore=" + pki.client_store + "\n");
  ASSERT_NE(h, nullptr);
  EXPECT_GT(lumq_put_event_win(h, "Alarm"), 0);
  // The join also makes it legitimate to read received without a lock, the server thread being its
  // only writer.
  server.join();
  lumq_destroy_handle_win(h);
  setenv("PATH", old_path.c_str(), 1);
  brx_reset();
  EXPECT_EQ(received, kPayload);
  EXPECT_NE(diag_log().find("key_store [" + pki.client_store + "]"), std::string::npos);
}

}  // namespace

namespace {

TEST_F(SocketTest, CachedEventsAreReplayedOnceTheServerComesBack) {
  // Process-wide setting, put back to 100 at the end of the test.
  set_cache_pause_scale(10);
  int port;
  {
    nrxtest::Listener probe;
    port = probe.port;
  }
  // Writes the configuration directly, because handle() would put BufferEvents=NO in front.
  config("BufferEvents=YES\nBufEvtPath=" + path("cache.dat") +
             "\nTransportList=t1\nt1Type=SOCKET\nt1RetryCount=0\nServerLocation=127.0.0.1\nServerPort=" +
             std::to_string(port) + "\n",
         "default.conf");
  LUMQ_HANDLE h = lumq_create_handle_win(nullptr, 0, 0, 2);
  ASSERT_NE(h, nullptr);
  // Both puts succeed although nothing listens on the port: the events are taken into the cache.
  for (const char* e : {"Alarm", "Alarm"}) EXPECT_GT(lumq_put_event_win(h, e), 0);
  // Leaves some time with no server on the port before the listener below appears.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));

  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in sin = nrxtest::loopback(port);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin), 0);
  ASSERT_EQ(listen(fd, 8), 0);
  // Connectionless delivery: one connection per cached event, in order.
  for (int i = 0; i < 2; ++i) {
    // The wait is generous because the replay runs at its own pace, not in step with this thread.
    ASSERT_TRUE(readable(fd, 10000)) << i;
    int c = accept(fd, nullptr, nullptr);
    EXPECT_EQ(nrxtest::read_n(c, 48, 2000), frame_header(12) + kPayload);
    close(c);
  }
  lumq_destroy_handle_win(h);
  close(fd);
  set_cache_pause_scale(100);
}

}  // namespace
