/*
 * Exercises the socket layer over real descriptors: framing, control texts, connecting, listening,
 * echo and input polling. Most tests put a handle over one end of a socket pair and play the peer
 * by hand on the other end, writing raw bytes or reading what was sent. The connection tests use
 * loopback listeners, with threads as the remote side. Failures are checked through return values,
 * error codes and handle flags, and in several tests through the diagnostic log that the fixture
 * switches on.
 */
#include "lumq_ipc.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "nrx_socket_support.h"

namespace {

using namespace lumq;
using Clock = std::chrono::steady_clock;

// Starts the IPC layer with diagnostics for each test and keeps the raw peer descriptor, which is
// closed at the end unless the test has already done so.
class IpcTest : public nrxtest::NrxTest {
 protected:
  void SetUp() override {
    NrxTest::SetUp();
    enable_diag(nrxtest::socket_diag_config(path("diag.log")));
    ASSERT_EQ(ipc_startup(), 0);
  }
  // A handle over one end of a socket pair; the other end is peer_.
  IpcHandle* pair(int type = SOCK_STREAM) {
    // The handle takes over sv[0], so tests release it with eipc_free and never close it
    // themselves. Each call overwrites peer_, so a test that needs a second pair must close or
    // save the old peer first.
    int sv[2];
    EXPECT_EQ(socketpair(AF_UNIX, type, 0, sv), 0);
    IpcHandle* h = eipc_new(nullptr);
    h->fd = sv[0];
    peer_ = sv[1];
    return h;
  }
  void TearDown() override {
    // A test that closes the peer itself sets peer_ to -1, otherwise the descriptor would be
    // closed twice and might by then belong to another socket.
    if (peer_ >= 0) close(peer_);
    NrxTest::TearDown();
  }
  int peer_ = -1;
};

// Builds the expected 36-byte header independently of the sender: an 8-byte marker, then
// big-endian words at offsets 8 (word8), 20 (type), 28 (payload length) and 32 (the payload bytes
// that travel with the header, at most 4). The remaining words are zero. A total of 100 gives 100
// at offset 28 and 4 at offset 32.
std::string header(const char* marker, uint32_t type, uint32_t total, uint32_t word8 = 0) {
  unsigned char h[36] = {};
  memcpy(h, marker, 8);
  auto put = [&](size_t at, uint32_t v) {
    h[at] = static_cast<unsigned char>(v >> 24);
    h[at + 1] = static_cast<unsigned char>(v >> 16);
    h[at + 2] = static_cast<unsigned char>(v >> 8);
    h[at + 3] = static_cast<unsigned char>(v);
  };
  put(8, word8);
  put(20, type);
  put(28, total);
  put(32, total < 4 ? total : 4);
  return std::string(reinterpret_cast<char*>(h), sizeof h);
}

long ms_since(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

TEST_F(IpcTest, FramesGoOutAsHeaderWithFourBytesThenTheRest) {
  // SOCK_SEQPACKET keeps record boundaries, so each recv returns exactly one send and shows how a
  // frame is cut up. A stream would merge the pieces.
  IpcHandle* h = pair(SOCK_SEQPACKET);
  int err = 0;
  char rec[256];
  ASSERT_EQ(eipc_send_msg(h, "abc", 3, 0, 7, &err), 0);
  ASSERT_EQ(recv(peer_, rec, sizeof rec, 0), 39);
  EXPECT_EQ(std::string(rec, 39), header("<START>>", 0, 3, 7) + "abc");

  std::string hundred(100, 'x');
  // Byte 4 is the first one that does not go out with the header, so it must open the second
  // record: 36 + 4 = 40 bytes, then the other 96.
  hundred[4] = 'R';
  ASSERT_EQ(eipc_send_msg(h, hundred.data(), 100, 1, 0, &err), 0);
  ASSERT_EQ(recv(peer_, rec, sizeof rec, 0), 40);
  EXPECT_EQ(std::string(rec, 40), header("<START>>", 1, 100) + "xxxx");
  ASSERT_EQ(recv(peer_, rec, sizeof rec, 0), 96);
  EXPECT_EQ(rec[0], 'R');

  // An empty message succeeds without sending a header; MSG_DONTWAIT keeps the check from
  // blocking.
  EXPECT_EQ(eipc_send_msg(h, "", 0, 0, 0, &err), 0);
  EXPECT_EQ(recv(peer_, rec, sizeof rec, MSG_DONTWAIT), -1);
  eipc_free(h);
}

TEST_F(IpcTest, ATcpListenerReadsTheWholeFrame) {
  nrxtest::Listener l;
  sockaddr_in sin = nrxtest::loopback(0);
  int err = 0;
  // The port in the address is 0; the real one is passed separately in network byte order.
  IpcHandle* h = eipc_connect(reinterpret_cast<sockaddr*>(&sin), sizeof sin, htons(l.port), &err);
  ASSERT_NE(h, nullptr) << err;
  int c = l.accept_one();
  ASSERT_EQ(eipc_send_msg(h, "Net_Down;END", 12, 0, 0, &err), 0);
  // Asks for 64 bytes although the frame has 36 + 12 = 48, so surplus bytes would show up too.
  std::string got = nrxtest::read_n(c, 64, 500);
  EXPECT_EQ(got.size(), 48u);
  EXPECT_EQ(got, header("<START>>", 0, 12) + "Net_Down;END");
  close(c);
  eipc_free(h);

  // Opening and closing a listener yields a port on which nobody listens. Setting fd to -1 keeps
  // the Listener from holding on to a closed descriptor.
  nrxtest::Listener gone;
  int port = gone.port;
  close(gone.fd);
  gone.fd = -1;
  EXPECT_EQ(eipc_connect(reinterpret_cast<sockaddr*>(&sin), sizeof sin, htons(port), &err), nullptr);
  EXPECT_EQ(err, kIpcClosed);
}

TEST_F(IpcTest, ReceiverAssemblesSplitHeadersAndHandsOutTheWords) {
  IpcHandle* h = pair();
  std::string frame = header("<START>>", 2, 5, 0x01020304) + "hello";
  std::thread writer([&] {
    // The cut at byte 20 falls inside the header, just before the type word, so the receiver has
    // to keep the first part until the rest arrives.
    ASSERT_EQ(write(peer_, frame.data(), 20), 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(write(peer_, frame.data() + 20, frame.size() - 20), static_cast<ssize_t>(frame.size() - 20));
    std::string empty = header("<START>>", 0, 0);
    ASSERT_EQ(write(peer_, empty.data(), empty.size()), 36);
  });
  char* data = nullptr;
  uint32_t len = 0, type = 0, word8 = 0;
  int err = 0;
  ASSERT_EQ(eipc_recv(h, &data, &len, &type, &word8, &err), 0) << err;
  EXPECT_EQ(std::string(data, len), "hello");
  EXPECT_EQ(type, 2u);
  EXPECT_EQ(word8, 0x01020304u);
  // The payload is handed over to the caller, who releases it with free. A frame without payload
  // succeeds with a null pointer and length 0, so null data alone does not mean an error.
  free(data);
  ASSERT_EQ(eipc_recv(h, &data, &len, &type, &word8, &err), 0);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(len, 0u);
  writer.join();
  close(peer_);
  peer_ = -1;
  EXPECT_EQ(eipc_recv(h, &data, &len, &type, &word8, &err), -1);
  EXPECT_EQ(err, kIpcClosed);
  EXPECT_TRUE(h->flags & kIpcClosedFlag);
  eipc_free(h);
}

// Unknown markers, control frames and lengths over the limit give kIpcCorrupted; a valid header
// with too few payload bytes gives kIpcWouldBlock. With a limit of 0 only the 31-bit bound
// remains: 0x80000000 is refused, while 0x7FFFFFF0 is accepted and merely incomplete.
TEST_F(IpcTest, BadFramesCloseTheChannelWithError73) {
  struct Case {
    std::string bytes;
    uint32_t limit;
    int err;
  } cases[] = {
      {header("<CNTL>>>", 0, 3) + "abc", 0, kIpcCorrupted},
      {header("<BOGUS>>", 0, 3) + "abc", 0, kIpcCorrupted},
      {header("<START>>", 0, 0xFFFFFFF0u), 4096, kIpcCorrupted},
      {header("<START>>", 0, 4097), 4096, kIpcCorrupted},
      {header("<START>>", 0, 10) + "short", 4096, kIpcWouldBlock},
      {header("<START>>", 0, 0x80000000u), 0, kIpcCorrupted},  // lengths are 31-bit
      {header("<START>>", 0, 0x7FFFFFF0u) + "short", 0, kIpcWouldBlock},
  };
  for (const Case& c : cases) {
    IpcHandle* h = pair();
    eipc_set_frame_limit(h, c.limit, 0);
    ASSERT_EQ(write(peer_, c.bytes.data(), c.bytes.size()), static_cast<ssize_t>(c.bytes.size()));
    // Ending the peer's write side lets the receiver see the end of the stream after the queued
    // bytes, instead of waiting for a payload that never comes.
    shutdown(peer_, SHUT_WR);
    char* data = nullptr;
    uint32_t len = 0, type = 0, word8 = 0;
    int err = 0;
    EXPECT_EQ(eipc_recv(h, &data, &len, &type, &word8, &err), -1);
    EXPECT_EQ(err, c.err) << c.bytes.substr(0, 8) << " " << c.limit;
    EXPECT_EQ(data, nullptr);
    // The second marker byte tells the control frame apart; for that case the closed flag is not
    // checked.
    if (c.err == kIpcCorrupted && c.bytes[1] != 'C') {
      EXPECT_TRUE(h->flags & kIpcClosedFlag);
    }
    if (c.err == kIpcWouldBlock) {
      // The declared length is not reserved ahead of the bytes.
      EXPECT_LE(eipc_frame_buffered(h), size_t{64 * 1024});
      // The partial payload waits for the rest; the closed peer ends it next time.
      EXPECT_TRUE(h->flags & kIpcClosedFlag);
      EXPECT_EQ(eipc_recv(h, &data, &len, &type, &word8, &err), -1);
      EXPECT_EQ(err, kIpcClosed);
    }
    eipc_free(h);
    close(peer_);
    peer_ = -1;
  }
  // 4294967280 is 0xFFFFFFF0 printed as an unsigned number, so the length must not turn negative
  // on its way to the log.
  EXPECT_NE(diag_log().find("frame of 4294967280 bytes passes the limit of 4096 bytes"), std::string::npos);

  // The limit is the larger of the event and packet maxima.
  IpcHandle* h = pair();
  eipc_set_frame_limit(h, 4096, 8192);
  std::string big(5000, 'e');
  std::string frame = header("<START>>", 0, 5000) + big;
  // Written from a thread because a blocking write stalls once the socket buffer is full, and the
  // reader starts only afterwards.
  std::thread writer([&] { ASSERT_EQ(write(peer_, frame.data(), frame.size()), static_cast<ssize_t>(frame.size())); });
  char* data = nullptr;
  uint32_t len = 0, type = 0, word8 = 0;
  int err = 0;
  EXPECT_EQ(eipc_recv(h, &data, &len, &type, &word8, &err), 0);
  EXPECT_EQ(len, 5000u);
  free(data);
  writer.join();

  // A payload beyond the first allocation arrives whole as the buffer grows.
  close(peer_);
  IpcHandle* g = pair();
  std::string large;
  // The period of 23 does not divide the usual block sizes: 4096 leaves a remainder of 2, so a
  // lost or repeated block shifts the letters and breaks the comparison.
  for (int i = 0; i < 300000; ++i) large += static_cast<char>('a' + i % 23);
  std::string large_frame = header("<START>>", 0, static_cast<uint32_t>(large.size())) + large;
  std::thread large_writer([&] {
    ASSERT_EQ(write(peer_, large_frame.data(), large_frame.size()), static_cast<ssize_t>(large_frame.size()));
  });
  int rc = -1;
  // kIpcWouldBlock means the frame is still incomplete. The handle keeps what it has, so calling
  // again continues the same frame; any other error ends the test.
  for (int i = 0; i < 1000 && rc != 0; ++i) {
    rc = eipc_recv(g, &data, &len, &type, &word8, &err);
    if (rc != 0) {
      ASSERT_EQ(err, kIpcWouldBlock);
    }
  }
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(std::string(data, len), large);
  free(data);
  large_writer.join();
  eipc_free(g);
  eipc_free(h);
}

// Answers are recognised by how the text begins, so trailing words or NUL bytes do not matter.
// Anything else is kPeerInvalid and is logged.
TEST_F(IpcTest, ControlAnswersAreReadAsTheyArrive) {
  struct Case {
    std::string text;
    int answer;
  } cases[] = {
      {"SHUTDOWN", kPeerShutdown},     {"CONNECTED", kPeerConnected},
      {"SUSPEND", kPeerSuspend},       {"SHUTDOWN and more", kPeerShutdown},
      {std::string("CONNECTED\0\0\0", 12), kPeerConnected},
      {"HELLO", kPeerInvalid},
  };
  for (const Case& c : cases) {
    IpcHandle* h = pair();
    ASSERT_EQ(write(peer_, c.text.data(), c.text.size()), static_cast<ssize_t>(c.text.size()));
    timeval tv{2, 0};
    int err = 0;
    auto start = Clock::now();
    // The peer keeps the connection open: a bare text must not wait for 128 bytes.
    EXPECT_EQ(get_peer_response_timed(h, &tv, &err), c.answer) << c.text;
    EXPECT_LT(ms_since(start), 1000);
    eipc_free(h);
    close(peer_);
    peer_ = -1;
  }
  EXPECT_NE(diag_log().find("Invalid data received: HELLO"), std::string::npos);

  IpcHandle* h = pair();
  timeval tv{0, 100000};
  int err = 0;
  // Silence and a lost peer are told apart: no data within 100 ms gives kPeerNone, a closed
  // connection kPeerUnknown.
  EXPECT_EQ(get_peer_response_timed(h, &tv, &err), kPeerNone);
  close(peer_);
  peer_ = -1;
  EXPECT_EQ(get_peer_response_timed(h, &tv, &err), kPeerUnknown);
  eipc_free(h);
}

TEST_F(IpcTest, OnlyShutdownStopsTheSender) {
  for (const char* answer : {"SUSPEND", "SHUTDOWN"}) {
    IpcHandle* h = pair();
    ASSERT_EQ(write(peer_, answer, strlen(answer)), static_cast<ssize_t>(strlen(answer)));
    int err = 0;
    // The answer is already queued when the send starts. After SHUTDOWN nothing may reach the
    // peer; SUSPEND does not hold back the 36 + 3 = 39 bytes.
    int rc = eipc_send(h, "evt", 3, 0, 0, &err);
    std::string got = nrxtest::read_n(peer_, 39, 200);
    if (strcmp(answer, "SHUTDOWN") == 0) {
      EXPECT_EQ(rc, kIpcStopSend);
      EXPECT_TRUE(got.empty());
    } else {
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(got.size(), 39u);
    }
    eipc_free(h);
    close(peer_);
    peer_ = -1;
  }
  EXPECT_NE(diag_log().find("eipc_send: cannot send - peer has requested STOP SEND"), std::string::npos);
}

TEST_F(IpcTest, ClearToSendWaitsForConnected) {
  nrxtest::Listener l;
  sockaddr_in sin = nrxtest::loopback(0);
  auto* sa = reinterpret_cast<sockaddr*>(&sin);
  int err = 0;

  // The server answers with the bare 9-byte text and keeps the connection.
  std::thread server([&] {
    int c = l.accept_one();
    IpcHandle* s = eipc_new(nullptr);
    s->fd = c;
    // The same kind that listening and accepted handles carry in the server test below.
    s->kind = 1;
    int e = 0;
    EXPECT_EQ(eipc_send_control(s, "CONNECTED", 9, &e), 0);
    // Holds the connection open while the client evaluates the answer; the read ends when the
    // client frees its handle, which is why that happens before the join.
    nrxtest::read_n(c, 1, 1000);
    eipc_free(s);
  });
  auto start = Clock::now();
  IpcHandle* h = create_remote_client(sa, sizeof sin, htons(l.port), &err, 5000);
  EXPECT_NE(h, nullptr);
  // The limit is 5000 ms, so finishing within one second shows that the client goes on as soon as
  // the answer arrives.
  EXPECT_LT(ms_since(start), 1000);
  eipc_free(h);
  server.join();

  // No answer: two polls of 0.5 s with one pause of 100 ms, then give up.
  int silent = -1;
  // The accepted socket stays open until the time is taken. Closing it earlier would test a broken
  // connection instead of a silent one.
  std::thread quiet([&] { silent = l.accept_one(); });
  start = Clock::now();
  EXPECT_EQ(create_remote_client(sa, sizeof sin, htons(l.port), &err, 1000), nullptr);
  long took = ms_since(start);
  // The expected time is 500 + 100 + 500 = 1100 ms; the upper bound rules out a third poll.
  EXPECT_GE(took, 1000);
  EXPECT_LT(took, 1500);
  quiet.join();
  close(silent);

  // A connection that breaks ends the wait at once, also without a limit.
  for (int timeout : {10000, 0}) {
    std::thread breaker([&] { close(l.accept_one()); });
    start = Clock::now();
    EXPECT_EQ(create_remote_client(sa, sizeof sin, htons(l.port), &err, timeout), nullptr);
    EXPECT_LT(ms_since(start), 2000) << timeout;
    breaker.join();
  }
  EXPECT_NE(diag_log().find("connection could not be established"), std::string::npos);
}

TEST_F(IpcTest, SocketsAreMadeForBothStacksAndModesAreChecked) {
  int err = 0;
  IpcHandle* h = eipc_new(&err);
  EXPECT_EQ(h->fd, -1);
  EXPECT_EQ(h->fd_secondary, -1);
  EXPECT_EQ(h->shutdown_mode, 2);
  // Mode 0 fills fd and mode 1 fills fd_secondary; other modes are refused before the address
  // family matters. An unknown family fails later, with kIpcSocketFailure.
  EXPECT_EQ(_imp_eipc_new_fd(h, 2, AF_INET, &err), -1);
  EXPECT_EQ(err, kIpcInvalidHandle);
  ASSERT_EQ(_imp_eipc_new_fd(h, 0, AF_INET, &err), 0);
  ASSERT_EQ(_imp_eipc_new_fd(h, 1, AF_INET6, &err), 0);
  EXPECT_GE(h->fd_secondary, 0);
  // With FD_CLOEXEC the socket is not inherited by programs this process executes.
  EXPECT_NE(fcntl(h->fd, F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_EQ(ipc_nrx_get_sockopts(h, &err), 0);
  EXPECT_EQ(ipc_nrx_get_sockopts(nullptr, &err), -1);
  EXPECT_EQ(_imp_eipc_new_fd(h, 0, 12345, &err), -1);
  EXPECT_EQ(err, kIpcSocketFailure);
  eipc_free(h);
  EXPECT_GT(ipc_max_read(), 0u);
  EXPECT_LE(ipc_max_read(), 16000u);
}

TEST_F(IpcTest, EchoReachesLoopback) {
  sockaddr_in sin = nrxtest::loopback(0);
  auto* sa = reinterpret_cast<sockaddr*>(&sin);
  EXPECT_EQ(eipc_ping(sa, sizeof sin, 0), 1);
  sockaddr_storage unix_addr{};
  unix_addr.ss_family = AF_UNIX;
  EXPECT_EQ(eipc_ping(reinterpret_cast<sockaddr*>(&unix_addr), sizeof unix_addr, 1), -1);
  // The checks above must hold without raw socket rights, so they run before this probe. IPv6 is
  // probed separately below, because a host may lack it.
  int probe = socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
  if (probe < 0) GTEST_SKIP() << "raw ICMP sockets need root (CAP_NET_RAW); echo not tested";
  close(probe);
  EXPECT_GT(eipc_ping(sa, sizeof sin, 2), 0);
  sockaddr_in6 six{};
  six.sin6_family = AF_INET6;
  six.sin6_addr = in6addr_loopback;
  int probe6 = socket(AF_INET6, SOCK_RAW, IPPROTO_ICMPV6);
  if (probe6 >= 0) {
    close(probe6);
    EXPECT_GT(eipc_ping(reinterpret_cast<sockaddr*>(&six), sizeof six, 2), 0);
  }
}

}  // namespace

namespace {

TEST_F(IpcTest, ServersListenOnBothStacksAndAcceptWithinATimeout) {
  int err = 0;
  // Port 0 lets the system choose a free one, which eipc_query then reports in host order, while
  // bound_port holds network order.
  IpcHandle* s = eipc_create_remote_server(0, 16, &err);
  ASSERT_NE(s, nullptr) << err;
  EXPECT_EQ(s->server_flag, 1);
  EXPECT_EQ(s->kind, 1);
  int port = 0;
  ASSERT_EQ(eipc_query(s, &port, &err), 0);
  EXPECT_GT(port, 0);
  EXPECT_EQ(ntohs(s->bound_port), port);
  timeval none{0, 0};
  EXPECT_EQ(__check_read(s, &none), 0);
  // No client has connected yet, so the accept has to give up after its 50 ms and return null.
  EXPECT_EQ(__imp_eipc_timed_accept_fd(s, 50, &err), nullptr);

  // A sender on IPv4 and one on IPv6 both reach the server.
  sockaddr_in v4 = nrxtest::loopback(0);
  sockaddr_in6 v6{};
  v6.sin6_family = AF_INET6;
  v6.sin6_addr = in6addr_loopback;
  IpcHandle* c4 = eipc_connect(reinterpret_cast<sockaddr*>(&v4), sizeof v4, htons(port), &err);
  ASSERT_NE(c4, nullptr);
  IpcHandle* a4 = __imp_eipc_timed_accept_fd(s, 1000, &err);
  ASSERT_NE(a4, nullptr);
  EXPECT_EQ(a4->kind, 1);
  EXPECT_EQ(reinterpret_cast<sockaddr*>(a4->peer)->sa_family, AF_INET);
  ASSERT_EQ(eipc_send_msg(c4, "four", 4, 0, 0, &err), 0);
  EXPECT_EQ(__check_read(a4, &none), 1);
  EXPECT_EQ(__check_write(c4, &none), 1);
  char* data = nullptr;
  uint32_t len = 0, type = 0, w8 = 0;
  ASSERT_EQ(eipc_recv(a4, &data, &len, &type, &w8, &err), 0);
  EXPECT_EQ(std::string(data, len), "four");
  free(data);
  // The IPv6 half runs only if the server got its second socket, so the test also passes on hosts
  // without IPv6.
  if (s->fd_secondary >= 0) {
    IpcHandle* c6 = eipc_connect(reinterpret_cast<sockaddr*>(&v6), sizeof v6, htons(port), &err);
    ASSERT_NE(c6, nullptr);
    IpcHandle* a6 = __imp_eipc_timed_accept_fd(s, 1000, &err);
    ASSERT_NE(a6, nullptr);
    EXPECT_EQ(reinterpret_cast<sockaddr*>(a6->peer)->sa_family, AF_INET6);
    eipc_free(a6);
    eipc_free(c6);
  }
  eipc_free(a4);
  eipc_free(c4);

  // The port is in use while the server lives.
  IpcHandle* again = eipc_create_remote_server(port, 16, &err);
  EXPECT_EQ(again, nullptr);
  EXPECT_EQ(err, kIpcAddrInUse);
  eipc_free(s);
}

}  // namespace

namespace {

TEST_F(IpcTest, PollerReportsRegisteredSocketsOnceAndSleepsWhenEmpty) {
  ASSERT_EQ(eipc_input_init(), 0);
  IpcHandle* a = pair();
  // Saved because the next pair() replaces peer_; this one is closed at the end of the test.
  int peer_a = peer_;
  IpcHandle* b = pair();
  timeval tv{0, 100000};

  // Nothing registered: the poll sleeps for the timeout and reports none.
  auto t0 = Clock::now();
  EXPECT_EQ(eipc_poll_input(&tv), 0);
  // The timeout is 100 ms; the 10 ms of slack allow for timer rounding.
  EXPECT_GE(ms_since(t0), 90);

  EXPECT_EQ(eipc_set_input(a, 0), 0);
  EXPECT_EQ(eipc_set_input(a, 0), 0);  // registered once only
  EXPECT_EQ(eipc_set_input(b, 0), 0);
  ASSERT_EQ(write(peer_a, "x", 1), 1);
  EXPECT_EQ(eipc_poll_input(&tv), 1);
  EXPECT_EQ(eipc_check_input(a, 0), 1);
  EXPECT_EQ(eipc_check_input(a, 0), 0);  // taken out of the read set
  EXPECT_EQ(eipc_check_input(b, 0), 0);

  // Unregistered sockets are no longer polled.
  EXPECT_EQ(eipc_clear_input(a, 0), 0);
  EXPECT_EQ(eipc_clear_input(b, 0), 0);
  // The byte written to a is still unread, so a result of 0 proves that one clear removes the
  // socket even after it was registered twice.
  EXPECT_EQ(eipc_poll_input(&tv), 0);
  EXPECT_EQ(eipc_check_input(a, 0), 0);

  // A peer that went away with nothing unread closes the handle.
  EXPECT_EQ(eipc_set_input(b, 0), 0);
  close(peer_);
  peer_ = -1;
  EXPECT_EQ(eipc_poll_input(&tv), 1);
  EXPECT_EQ(eipc_check_input(b, 1), -1);
  EXPECT_TRUE(b->flags & kIpcClosedFlag);
  EXPECT_EQ(b->last_error, kIpcClosed);

  // Handles without a socket.
  IpcHandle* none = eipc_new(nullptr);
  EXPECT_EQ(eipc_set_input(none, 0), -1);
  EXPECT_EQ(eipc_clear_input(none, 0), -1);
  // Without a socket, registering and clearing fail, but the check reports 1; only a null handle
  // gives -1 here.
  EXPECT_EQ(eipc_check_input(none, 0), 1);
  EXPECT_EQ(eipc_check_input(nullptr, 0), -1);

  // Resetting empties the registered list.
  EXPECT_EQ(eipc_set_input(a, 0), 0);
  // The unread byte would make the poll return 1 at once if a were still registered, so the full
  // sleep shows that the list is empty.
  eipc_input_init_close();
  t0 = Clock::now();
  EXPECT_EQ(eipc_poll_input(&tv), 0);
  EXPECT_GE(ms_since(t0), 90);

  eipc_free(none);
  eipc_free(a);
  eipc_free(b);
  close(peer_a);
}

}  // namespace
