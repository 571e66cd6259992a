#include <arpa/inet.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>

#include "lumq_agent.h"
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
  // A socket transport of the given role, created and initialised.
  AgentHandle* build(const std::string& conf, int role = kRoleReceiver) {
    config("BufferEvents=NO\nTransportList=t1\nt1Type=FILE\nt1Channels=c1\nc1FileName=" + path("x.out") + "\n" + conf,
           "default.conf");
    h_ = lumq_create_handle_win(nullptr, 0, 0, 0);
    EXPECT_NE(h_, nullptr);
    rec_.handle = static_cast<AgentHandle*>(h_);
    rec_.type = kTypeSocket;
    rec_.ops = socket_transport_ops();
    rec_.info.record = &rec_;
    rec_.info.role = role;
    rec_.info.location = "127.0.0.1";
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
  LUMQ_HANDLE h_ = nullptr;
  TransportRecord rec_;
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
  EXPECT_NE(diag_log().find("frame of 1000 bytes passes the limit of 64 bytes"), std::string::npos);
}

TEST_F(ReceiverTest, StopTellsSendersToStopAndStatusSeesPendingData) {
  int port = start("SendCTS=yes\n");
  IpcHandle* a = sender(port);
  timeval tv{2, 0};
  int err = 0;
  EXPECT_EQ(get_peer_response_timed(a, &tv, &err), kPeerConnected);
  ASSERT_EQ(eipc_send_msg(a, "\x03" "F;END\n\x01", 8, 0, 0, &err), 0);
  EXPECT_EQ(rec_.ops->control(&rec_.info, 1, nullptr), 1);
  EXPECT_EQ(receive(), "F;END\n\x01");
  EXPECT_EQ(rec_.ops->control(&rec_.info, 0, nullptr), 0);
  EXPECT_EQ(get_peer_response_timed(a, &tv, &err), kPeerShutdown);
  // A sender that connects during shutdown is told to stop, never "CONNECTED".
  IpcHandle* late = sender(port);
  EXPECT_EQ(get_peer_response_timed(late, &tv, &err), kPeerShutdown);
  eipc_free(late);
  eipc_free(a);
  EXPECT_EQ(rec_.ops->close(&rec_.info), 0);
  EXPECT_EQ(sender(port), nullptr);  // the listener is gone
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

}  // namespace
