#include <arpa/inet.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "lumq_agent.h"
#include "lumq_brx.h"
#include "lumq_handle.h"
#include "lumq_ipc.h"
#include "lumq_socket.h"
#include "nrx_socket_support.h"

namespace {

using namespace lumq;

// A receiver transport over a handle's configuration, reached inside the
// library as the receiver mode of handle creation would.
class ReceiverTest : public nrxtest::NrxTest {
 protected:
  void SetUp() override {
    NrxTest::SetUp();
    install_socket_transports();
    enable_diag(nrxtest::socket_diag_config(path("diag.log")) + "lumq_ed ed_socket trace2 " + path("diag.log") +
                "\nlumq_ed ed_c_pool trace2 " + path("diag.log") + "\n");
  }
  void TearDown() override {
    if (rec_.info.local) rec_.ops->destroy(&rec_.info);
    if (h_) lumq_destroy_handle_win(h_);
    NrxTest::TearDown();
  }
  // Starts the receiver; the port comes from its "<%d>" line.
  // A socket transport of the given role, created and initialised; its
  // target is the channel "rc" on a port the system picks (a receiver never
  // asks the port mapper for a channel target).
  AgentHandle* build(const std::string& conf, int role = kRoleReceiver, bool app_target = false) {
    config("BufferEvents=NO\nTransportList=t1\nt1Type=FILE\nt1Channels=c1\nc1FileName=" + path("x.out") +
               "\nrcServerLocation=127.0.0.1\nrcPort=0\n" + conf,
           "default.conf");
    h_ = lumq_create_handle_win(nullptr, 0, 0, 0);
    EXPECT_NE(h_, nullptr);
    rec_.handle = static_cast<AgentHandle*>(h_);
    rec_.type = type_;
    rec_.ops = socket_transport_ops();
    rec_.info.record = &rec_;
    rec_.info.role = role;
    if (app_target) rec_.info.location = "127.0.0.1";
    else rec_.info.channels = {"rc"};
    rec_.info.port = 0;
    rec_.info.delivery_type = 1;
    EXPECT_EQ(rec_.ops->create(&rec_.info), 1);
    EXPECT_EQ(rec_.ops->init(&rec_.info), 1);
    return rec_.handle;
  }
  int start(const std::string& conf) {
    build(conf);
    testing::internal::CaptureStdout();
    EXPECT_EQ(rec_.ops->open(&rec_.info), 1);
    std::string out = testing::internal::GetCapturedStdout();
    int port = 0;
    char nl = 0;
    EXPECT_EQ(sscanf(out.c_str(), "<%d>%c", &port, &nl), 2) << out;
    EXPECT_EQ(nl, '\n');
    EXPECT_EQ(out, "<" + std::to_string(port) + ">\n");
    return port;
  }
  IpcHandle* sender(int port) {
    sockaddr_in sin = nrxtest::loopback(0);
    int err = 0;
    return eipc_connect(reinterpret_cast<sockaddr*>(&sin), sizeof sin, htons(static_cast<uint16_t>(port)), &err);
  }
  std::string receive(int tries = 20) {
    for (int i = 0; i < tries; ++i) {
      Message m;
      if (rec_.ops->receive(&rec_.info, &m) > 0) return m.data;
    }
    return "";
  }
  void expect_port_mapper_refused(const std::string& conf, bool app_target, int open);
  LUMQ_HANDLE h_ = nullptr;
  TransportRecord rec_;
  int type_ = kTypeSocket;
};

TEST_F(ReceiverTest, EventsArriveFromManySendersAndEndOfCommunicationClosesAChannel) {
  int port = start("");
  ASSERT_GT(port, 0);
  IpcHandle* a = sender(port);
  IpcHandle* b = sender(port);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  int err = 0;
  std::string two = "\x03" "A;END\n\x01" "B;END\n\x01";
  ASSERT_EQ(eipc_send_msg(a, two.data(), static_cast<int>(two.size()), 0, 0, &err), 0);
  EXPECT_EQ(receive(), "A;END\n\x01" "B;END\n\x01");
  ASSERT_EQ(eipc_send_msg(b, "\x03" "C;END\n\x01", 8, 0, 0, &err), 0);
  EXPECT_EQ(receive(), "C;END\n\x01");
  // A frame of another type is dropped; type 1 ends the channel.
  ASSERT_EQ(eipc_send_msg(b, "xx", 2, 7, 0, &err), 0);
  ASSERT_EQ(eipc_send_msg(b, "\x03" "D;END\n\x01", 8, 0, 0, &err), 0);
  EXPECT_EQ(receive(), "D;END\n\x01");
  ASSERT_EQ(eipc_send_msg(b, "bye", 3, 1, 0, &err), 0);
  receive(5);
  EXPECT_EQ(nrxtest::read_n(b->fd, 1, 1000), "");  // closed by the receiver
  eipc_free(a);
  eipc_free(b);
  EXPECT_NE(diag_log().find("Comm. with Lumq Agent broken"), std::string::npos);
}

TEST_F(ReceiverTest, AnOversizedFrameClosesOnlyItsChannel) {
  int port = start("EventMaxSize=64\n");
  IpcHandle* big = sender(port);
  IpcHandle* ok = sender(port);
  int err = 0;
  std::string huge(1000, 'h');
  ASSERT_EQ(eipc_send_msg(big, huge.data(), 1000, 0, 0, &err), 0);
  receive(5);
  EXPECT_EQ(nrxtest::read_n(big->fd, 1, 1000), "");
  ASSERT_EQ(eipc_send_msg(ok, "\x03" "E;END\n\x01", 8, 0, 0, &err), 0);
  EXPECT_EQ(receive(), "E;END\n\x01");
  eipc_free(big);
  eipc_free(ok);
  EXPECT_NE(diag_log().find("frame of 1000 bytes passes the limit of 200 bytes"), std::string::npos);
}

TEST(ReceiverLimitTest, FramesAreLimitedByTheLargestEventOrPacket) {
  struct Case {
    uint32_t event_max, packet_max, limit;
  } cases[] = {
      {4096, 0, 3 * 4096 + 8},      // one event converted to UTF-8, with its markers
      {100, 1024, 1025},            // a packet of small events and the UTF-8 byte
      {100, 200, 308},              // a lone event longer than the packet size
      {0, 1024, 0},                 // no event limit: events of any length
      {0, 0, 0},
      {0xFFFFFFFFu, 0, 0x7FFFFFFF},  // lengths stay within 31 bits
  };
  for (const Case& c : cases)
    EXPECT_EQ(receiver_frame_limit(c.event_max, c.packet_max), c.limit) << c.event_max << " " << c.packet_max;
}

TEST_F(ReceiverTest, APacketOfSmallEventsWithinMaxPacketSizeArrives) {
  int port = start("EventMaxSize=100\nMaxPacketSize=1024\n");
  IpcHandle* s = sender(port);
  ASSERT_NE(s, nullptr);
  // 950 bytes of 19-byte events and the leading UTF-8 byte: 951 bytes.
  std::string events;
  for (int i = 0; i < 50; ++i) events += "Ev;n=" + std::string(8, static_cast<char>('a' + i % 26)) + ";END\n\x01";
  ASSERT_EQ(events.size(), 950u);
  std::string packet = "\x03" + events;
  int err = 0;
  ASSERT_EQ(eipc_send_msg(s, packet.data(), static_cast<int>(packet.size()), 0, 0, &err), 0);
  EXPECT_EQ(receive(), events);
  eipc_free(s);
}

TEST_F(ReceiverTest, WithoutEventLimitALongFrameCutShortClosesItsChannel) {
  int port = start("EventMaxSize=0\n");
  IpcHandle* s = sender(port);
  ASSERT_NE(s, nullptr);
  // A header declaring nearly 2 GiB, then a few bytes and the end: the
  // channel is closed (the IPC tests show that the length is not reserved).
  unsigned char hdr[kFrameHeader] = {'<', 'S', 'T', 'A', 'R', 'T', '>', '>'};
  hdr[28] = 0x7F;
  hdr[29] = hdr[30] = 0xFF;
  hdr[31] = 0xF0;
  ASSERT_EQ(write(s->fd, hdr, sizeof hdr), static_cast<ssize_t>(sizeof hdr));
  ASSERT_EQ(write(s->fd, "\x03" "G;END\n\x01", 8), 8);
  shutdown(s->fd, SHUT_WR);
  EXPECT_EQ(receive(5), "");
  EXPECT_EQ(nrxtest::read_n(s->fd, 1, 1000), "");
  // A following sender is still served.
  IpcHandle* t = sender(port);
  int err = 0;
  ASSERT_EQ(eipc_send_msg(t, "\x03" "H;END\n\x01", 8, 0, 0, &err), 0);
  EXPECT_EQ(receive(), "H;END\n\x01");
  eipc_free(s);
  eipc_free(t);
}

// A connection to the port, or false when it is refused.
bool connects(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sin = nrxtest::loopback(port);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin) == 0;
  close(fd);
  return ok;
}

TEST_F(ReceiverTest, StopTellsSendersToStopAndStatusSeesPendingData) {
  // Two channels fill the pool, so a third connection waits in the backlog.
  int port = start("SendCTS=yes\nActiveConnections=2\n");
  IpcHandle* a = sender(port);
  IpcHandle* b = sender(port);
  timeval tv{3, 0};
  int err = 0;
  EXPECT_EQ(get_peer_response_timed(a, &tv, &err), kPeerConnected);
  EXPECT_EQ(get_peer_response_timed(b, &tv, &err), kPeerConnected);
  ASSERT_EQ(eipc_send_msg(a, "\x03" "F;END\n\x01", 8, 0, 0, &err), 0);
  EXPECT_EQ(rec_.ops->control(&rec_.info, 1, nullptr), 1);  // data in the pool
  EXPECT_EQ(receive(), "F;END\n\x01");
  IpcHandle* late = sender(port);
  ASSERT_NE(late, nullptr);
  EXPECT_EQ(rec_.ops->control(&rec_.info, 1, nullptr), 1);  // one server with a pending connection
  EXPECT_NE(diag_log().find("rcvr srvrs status: 1 srvrs with data."), std::string::npos);
  EXPECT_EQ(rec_.ops->control(&rec_.info, 0, nullptr), 0);
  EXPECT_EQ(get_peer_response_timed(a, &tv, &err), kPeerShutdown);
  EXPECT_EQ(get_peer_response_timed(b, &tv, &err), kPeerShutdown);
  // b leaves; the pool shrinks to its safety level and the waiting
  // connection is accepted during shutdown: told to stop, never "CONNECTED".
  ASSERT_EQ(eipc_send_msg(b, "bye", 3, 1, 0, &err), 0);
  receive(3);
  EXPECT_EQ(get_peer_response_timed(late, &tv, &err), kPeerShutdown);
  // With no connection left to accept, the server ends by itself.
  ASSERT_EQ(eipc_send_msg(a, "bye", 3, 1, 0, &err), 0);
  ASSERT_EQ(eipc_send_msg(late, "bye", 3, 1, 0, &err), 0);
  const std::string ended = "shutdown request causing receiver server to end abruptly";
  for (int i = 0; i < 25 && diag_log().find(ended) == std::string::npos; ++i) receive(1);
  EXPECT_NE(diag_log().find(ended), std::string::npos);
  EXPECT_FALSE(connects(port));
  EXPECT_NE(diag_log().find("stop accept is disabled!"), std::string::npos);
  eipc_free(late);
  eipc_free(b);
  eipc_free(a);
  EXPECT_EQ(rec_.ops->close(&rec_.info), 0);
  EXPECT_EQ(sender(port), nullptr);
}

TEST_F(ReceiverTest, StopAcceptHoldsTheAcceptThreadUntilClose) {
  int port = start("StopAccept=yes\nSendCTS=yes\n");
  EXPECT_EQ(rec_.ops->control(&rec_.info, 0, nullptr), 0);
  IpcHandle* held = sender(port);  // waits in the backlog: the server stays
  ASSERT_NE(held, nullptr);
  timeval tv{2, 0};
  int err = 0;
  EXPECT_EQ(get_peer_response_timed(held, &tv, &err), kPeerNone);  // no answer
  EXPECT_TRUE(connects(port));
  EXPECT_EQ(diag_log().find("shutdown request causing receiver server to end abruptly"), std::string::npos);
  EXPECT_EQ(rec_.ops->close(&rec_.info), 0);
  EXPECT_EQ(sender(port), nullptr);
  eipc_free(held);
  std::string log = diag_log();
  EXPECT_NE(log.find("requesting stop receiver accepting new connections on [" + std::to_string(port) + "]"),
            std::string::npos);
  EXPECT_NE(log.find("resume appl accepting connections for receiver."), std::string::npos);
  EXPECT_NE(log.find("EdIpcAcceptThread exiting - working_port"), std::string::npos);
}

TEST_F(ReceiverTest, WaitingConnectionsAreAcceptedInOneBatch) {
  int port = start("QuickLoopsNormal=8\nActiveConnections=2\n");
  IpcHandle* a = sender(port);
  IpcHandle* b = sender(port);
  int err = 0;
  ASSERT_EQ(eipc_send_msg(a, "\x03" "G;END\n\x01", 8, 0, 0, &err), 0);
  EXPECT_EQ(receive(), "G;END\n\x01");  // a and b are pooled
  ASSERT_EQ(eipc_send_msg(b, "\x03" "H;END\n\x01", 8, 0, 0, &err), 0);
  EXPECT_EQ(receive(), "H;END\n\x01");
  std::vector<IpcHandle*> more;
  for (int i = 0; i < 5; ++i) more.push_back(sender(port));
  ASSERT_EQ(eipc_send_msg(a, "bye", 3, 1, 0, &err), 0);
  receive(3);  // a's channel goes; the five wait no longer
  for (IpcHandle* m : more) {
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(eipc_send_msg(m, "\x03" "I;END\n\x01", 8, 0, 0, &err), 0);
  }
  int got = 0;
  for (int i = 0; i < 40 && got < 5; ++i) {
    Message m;
    if (rec_.ops->receive(&rec_.info, &m) > 0) ++got;
  }
  EXPECT_EQ(got, 5);
  EXPECT_NE(diag_log().find("*** ACCEPT *** 5 more connections for a total 6 "), std::string::npos);
  EXPECT_NE(diag_log().find("quick loops normal   8"), std::string::npos);
  for (IpcHandle* m : more) eipc_free(m);
  eipc_free(a);
  eipc_free(b);
}

// True once the peer has closed the connection (end of file or reset)
// within ms milliseconds.
bool closed_by_peer(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, ms) <= 0) return false;
  char c;
  return recv(fd, &c, 1, 0) <= 0;
}

TEST_F(ReceiverTest, TheCtsReceiverClosesEveryConnectionUntilStop) {
  // A port free a moment ago; the clear-to-send server listens on it. With
  // StopAccept the stop control holds the working server, which then stays
  // until close; without, its accept thread would end it at its next look,
  // at a time that depends on the machine's load.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sin = nrxtest::loopback(0);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin), 0);
  socklen_t len = sizeof sin;
  getsockname(fd, reinterpret_cast<sockaddr*>(&sin), &len);
  int cts = ntohs(sin.sin_port);
  close(fd);
  build("rcCTSPort=" + std::to_string(cts) + "\nStopAccept=yes\n");
  testing::internal::CaptureStdout();
  ASSERT_EQ(rec_.ops->open(&rec_.info), 1);
  std::string out = testing::internal::GetCapturedStdout();
  int port = 0;
  ASSERT_EQ(sscanf(out.c_str(), "<%d>\n", &port), 1) << out;
  EXPECT_EQ(out, "<" + std::to_string(port) + ">\n<" + std::to_string(cts) + ">cts\n");
  IpcHandle* c = sender(cts);
  ASSERT_NE(c, nullptr);
  EXPECT_TRUE(closed_by_peer(c->fd, 30000));  // accepted and closed
  eipc_free(c);
  EXPECT_EQ(rec_.ops->control(&rec_.info, 0, nullptr), 0);
  EXPECT_FALSE(connects(cts));  // freed by the stop control
  EXPECT_TRUE(connects(port));
  EXPECT_EQ(rec_.ops->close(&rec_.info), 0);
  EXPECT_NE(diag_log().find("1 cts connections closed CTS_port"), std::string::npos);
  EXPECT_NE(diag_log().find("EdIpcAcceptThread exiting - CTS_port"), std::string::npos);
}

// An application target without port uses the port mapper, which a
// receiver cannot register with: open starts no server.
void ReceiverTest::expect_port_mapper_refused(const std::string& conf, bool app_target, int open) {
  build(conf, kRoleReceiver, app_target);
  testing::internal::CaptureStdout();
  EXPECT_EQ(rec_.ops->open(&rec_.info), open);
  Message m;
  EXPECT_EQ(rec_.ops->receive(&rec_.info, &m), 0);  // opens again: still nothing
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  std::string log = diag_log();
  EXPECT_NE(log.find("portmapper is to be attempted for port 0"), std::string::npos);
  EXPECT_NE(log.find("portmapper not supported on this $INTERP"), std::string::npos);
  EXPECT_NE(log.find("failed portmapper"), std::string::npos);
  EXPECT_NE(log.find("[0] servers started."), std::string::npos);
  EXPECT_EQ(log.find("A reception server could not be created!") != std::string::npos, open == 2);
}

TEST_F(ReceiverTest, AnApplicationTargetWithoutPortIsRefused) { expect_port_mapper_refused("", true, 2); }

TEST_F(ReceiverTest, UsePortMapperRefusesEveryReceiver) {
  expect_port_mapper_refused("UsePortMapper=yes\n", false, 2);
}

TEST_F(ReceiverTest, WithWaitARefusedOpenIsTriedAgainAtEveryReceive) {
  expect_port_mapper_refused("OptionPortNotAvailable=WAIT\n", true, 1);
  std::string log = diag_log();
  size_t first = log.find("Start Receiver Servers");
  ASSERT_NE(first, std::string::npos);
  EXPECT_NE(log.find("Start Receiver Servers", first + 1), std::string::npos);
}

TEST_F(ReceiverTest, TheTransportReportShowsTheReceiverFields) {
  start("StopAccept=yes\nOptionPortNotAvailable=WAIT\nTimeoutRTSS=9\nActiveConnections=0\n");
  std::string log = diag_log();
  for (const char* line :
       {"lumq_delivery type      [1]\n", "retryInterval          [1]\n", "max_receivers          [1]\n",
        "max_connections        [0]\n", "max_connections_safety [80]\n", "max_conn_queued        [1000]\n",
        "port_unavail_option    [WAIT]\n", "send_rtss              [ENABLED]\n", "stop_accept            [ENABLED]\n",
        "send_cts               [DISABLED]\n", "timeout_rtss           [9]\n", "[1] targets registered.\n"})
    EXPECT_NE(log.find(line), std::string::npos) << line;
  EXPECT_EQ(log.find("respect_rtss"), std::string::npos);
}

TEST_F(ReceiverTest, PoolKeysAreBounded) {
  start("ActiveConnections=1\nActiveConnectionsSafety=95\nConnectionsQueued=5000\n");
  std::string log = diag_log();
  EXPECT_NE(log.find("ActiveConnections value 1 is less than minimum of 2 setting to minimum"), std::string::npos);
  EXPECT_NE(log.find("ActiveConnectionsSafety value 95 is greater than maximum of 90 setting to maximum"),
            std::string::npos);
  EXPECT_NE(log.find("ConnectionsQueued value 5000 is greater than maximum of 1000 setting to maximum"),
            std::string::npos);
}

// A temporary file holding the given bytes, read from its start.
FILE* input(const std::string& bytes) {
  FILE* f = tmpfile();
  fwrite(bytes.data(), 1, bytes.size(), f);
  rewind(f);
  return f;
}

TEST_F(ReceiverTest, TestModeSendsToTheTestFileAndReceivesFromTheTestInput) {
  AgentHandle* h = build("TestMode=yes\n", kRoleSender);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->test_out, stdout);
  EXPECT_EQ(h->test_in, stdin);
  h->test_out = tmpfile();
  testing::internal::CaptureStdout();
  EXPECT_EQ(rec_.ops->open(&rec_.info), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");  // no server, no connection
  Message m;
  m.data = "X;END\n\x01";
  m.length = 7;
  EXPECT_EQ(rec_.ops->send(&rec_.info, &m), 8);  // the lead byte 0x03 and the text
  rewind(h->test_out);
  char buf[32] = {};
  EXPECT_EQ(fread(buf, 1, sizeof buf, h->test_out), 9u);
  EXPECT_EQ(std::string(buf, 9), "\x03X;END\n\x01\n");
  fclose(h->test_out);
  h->test_out = nullptr;

  h->test_in = input("A;END\n\x01" "B\x01" "\x01");
  EXPECT_EQ(rec_.ops->receive(&rec_.info, &m), 7);
  EXPECT_EQ(m.data, "A;END\n\x01");
  EXPECT_EQ(rec_.ops->receive(&rec_.info, &m), 2);
  EXPECT_EQ(m.data, "B\x01");
  Message none;
  EXPECT_EQ(rec_.ops->receive(&rec_.info, &none), 0);  // an empty event
  EXPECT_EQ(rec_.ops->receive(&rec_.info, &none), 0);  // end of input
  EXPECT_EQ(none.data, "");
  fclose(h->test_in);
  h->test_in = nullptr;
  EXPECT_NE(diag_log().find("Testmode: will not establish connections"), std::string::npos);
}

TEST_F(ReceiverTest, TestModeInputIsCutAtTheEventLimitLessTwo) {
  struct Case {
    const char* max;
    std::string first;  // "" when nothing is read
  } cases[] = {{"0", "abcdefgh\x01"}, {"1", ""}, {"2", ""}, {"3", "a\x01"}, {"5", "abc\x01"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.max);
    AgentHandle h;
    h.test_mode = true;
    h.config.buffer.event_max_size = static_cast<uint32_t>(atoi(c.max));
    h.test_in = input("abcdefgh\x01");
    Message m;
    EXPECT_EQ(test_receive(&h, &m), static_cast<int>(c.first.size()));
    EXPECT_EQ(m.data, c.first);
    fclose(h.test_in);
  }
}

// A receiver of the SSL type over the toolkit stand-in, with a key store
// for 127.0.0.1.
class SecureReceiverTest : public ReceiverTest {
 protected:
  void SetUp() override {
    ReceiverTest::SetUp();
    const char* p = getenv("PATH");
    old_path_ = p ? p : "";
    setenv("PATH", (nrxtest::brxssl_dir() + ":" + old_path_).c_str(), 1);
    ASSERT_TRUE(pki_.make(dir_, "IP:127.0.0.1"));
    type_ = kTypeSsl;
  }
  void TearDown() override {
    if (rec_.info.local) rec_.ops->destroy(&rec_.info);
    EXPECT_TRUE(receiver_threads_ended(std::chrono::seconds(5)));
    ReceiverTest::TearDown();
    receiver_set_thread_wait(std::chrono::seconds(10));
    setenv("PATH", old_path_.c_str(), 1);
    brx_reset();
  }
  int start_secure() { return start("rcSSLKeystore=" + pki_.server_store + "\n"); }
  std::string old_path_;
  nrxtest::TestPki pki_;
};

TEST_F(SecureReceiverTest, EventsArriveOverTlsAndDestroySeesTheThreadStop) {
  const int port = start_secure();
  IpcHandle* c = sender(port);
  ASSERT_NE(c, nullptr);
  Target client;
  client.secure.key_store = pki_.client_store;
  c->peer_name = "127.0.0.1";
  ASSERT_EQ(ed_brx_environment_open(c, client, false), 0);
  ASSERT_EQ(ed_brx_secure_soc_open(c), 0);
  int err = 0;
  ASSERT_EQ(eipc_send_msg(c, "\x03" "A;END\n\x01", 8, 0, 0, &err), 0);
  EXPECT_EQ(receive(), "A;END\n\x01");
  EXPECT_EQ(rec_.ops->destroy(&rec_.info), 0);
  eipc_free(c);
  const std::string log = diag_log();
  const size_t wait = log.find("Wait 10 seconds for thread to stop! 0");
  ASSERT_NE(wait, std::string::npos);
  EXPECT_NE(log.find("It Stopped!", wait), std::string::npos);
  EXPECT_EQ(log.find("WAIT_TIMEOUT!"), std::string::npos);
}

// A client that connected and says nothing holds the accept thread in its
// handshake: destroy waits for the thread only as long as its bound, reports
// the timeout, and the thread then ends on its own.
TEST_F(SecureReceiverTest, DestroyWaitsABoundedTimeForAThreadHeldInAHandshake) {
  const auto bound = std::chrono::milliseconds(300);
  receiver_set_thread_wait(bound);
  const int port = start_secure();
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sin = nrxtest::loopback(port);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin), 0);
  // Accepted: from here on the thread is in the handshake.
  for (int i = 0; i < 500 && diag_log().find("socket accepted") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_NE(diag_log().find("socket accepted"), std::string::npos);
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(rec_.ops->destroy(&rec_.info), 0);
  const auto took = std::chrono::steady_clock::now() - begin;
  EXPECT_GE(took, bound);
  EXPECT_LT(took, bound + std::chrono::seconds(5));
  const std::string log = diag_log();
  const size_t wait = log.find("Wait 10 seconds for thread to stop! 0");
  ASSERT_NE(wait, std::string::npos);
  EXPECT_NE(log.find("  WAIT_TIMEOUT!", wait), std::string::npos);
  EXPECT_EQ(log.find("It Stopped!", wait), std::string::npos);
  EXPECT_NE(log.find("Transport Destroyed."), std::string::npos);
  // Its handshake cut short, the thread ends after the transport it served.
  EXPECT_TRUE(receiver_threads_ended(std::chrono::seconds(5)));
  EXPECT_NE(diag_log().find("EdIpcAcceptThread exiting - working_port"), std::string::npos);
  close(fd);
}

}  // namespace
