/*
 * Drives the event-sending interface through whole handles: each test writes a configuration,
 * creates a handle, puts events and checks the return value, the output file or the scripted
 * transport's call record. The fixture's handle() turns buffering off, so a put goes straight to a
 * transport and its result is known when it returns. Sleeps go to a recording hook, which lets the
 * retry tests assert the pauses asked for. Configuration is remembered process-wide, so a test
 * that rewrites the default file has to reset that state before a new handle sees the change.
 */
#include "lumq_agent.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "lumq_handle.h"
#include "lumq_tc.h"
#include "nrx_test_support.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using nrxtest::ScriptedTransport;

namespace {

// Milliseconds of each sleep passed to the hook, in call order. The hook takes a plain function
// without context, so the record has to be global, and SetUp empties it for each test.
std::vector<uint32_t> g_sleeps;
void record_sleep(uint32_t ms) { g_sleeps.push_back(ms); }

class AgentTest : public nrxtest::NrxTest {
 protected:
  void SetUp() override {
    NrxTest::SetUp();
    g_sleeps.clear();
    lumq::set_sleep_hook(record_sleep);
  }
  // A direct-mode handle over the default configuration file.
  LUMQ_HANDLE handle(const std::string& conf) {
    config("BufferEvents=NO\n" + conf, "default.conf");
    return lumq_create_handle_win(nullptr, 0, 0, 0);
  }
  // One FILE transport t1 with one channel c1. The settings end in a newline so that a test can
  // append further keys directly.
  std::string file_conf(const std::string& file) {
    return "TransportList=t1\nt1Type=FILE\nt1Channels=c1\nc1FileName=" + path(file) + "\n";
  }
};

// The end marker is 6 bytes, and the returned count includes it: "x" gives 1 + 6 = 7. Text after
// an existing ";END" is cut, so "A;ENDxy" and "A;END" both give the same 7 bytes, and a trailing
// ";" is reused rather than doubled.
TEST_F(AgentTest, PutNormalisesTheEndMarkerOnTheFileTransport) {
  LUMQ_HANDLE h = handle(file_conf("events.out"));
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(lumq_errno, 0);
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"Net_Down;msg=up", "Net_Down;msg=up;END\n\x01"},
      {"Net_Down;msg=up;", "Net_Down;msg=up;END\n\x01"},
      {"Net_Down;msg=up;END\n\x01", "Net_Down;msg=up;END\n\x01"},
      {"A;ENDxy", "A;END\n\x01"},
      {"A;END", "A;END\n\x01"},
      {"x", "x;END\n\x01"},
      {";", ";END\n\x01"},
  };
  std::string expected;
  for (const Case& c : cases) {
    EXPECT_EQ(lumq_put_event_win(h, c.in.c_str()), static_cast<int>(c.out.size())) << c.in;
    expected += c.out;
  }
  // The file is read while the handle is still open, so the events must have reached it by the
  // time each put returned.
  EXPECT_EQ(nrxtest::readFile(path("events.out")), expected);
  EXPECT_EQ(std::string("Net_Down;msg=up;END\n\x01").size(), 21u);
  lumq_destroy_handle_win(h);
}

// Two kinds of refusal are told apart: a null handle, null event or empty event gives -1, while an
// event over the size limit gives 0 and a diagnostic line.
TEST_F(AgentTest, PutRefusalsAndLengthLimit) {
  enable_diag();
  LUMQ_HANDLE h = handle(file_conf("events.out"));
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(lumq_put_event_win(h, nullptr), -1);
  EXPECT_EQ(lumq_put_event_win(nullptr, "A;END"), -1);
  EXPECT_EQ(lumq_put_event_win(h, ""), -1);  // nothing to send
  std::string big(4097, 'a');
  EXPECT_EQ(lumq_put_event_win(h, big.c_str()), 0);
  EXPECT_THAT(diag_log(), HasSubstr("Event length 4097 is greater than the max size allowed 4096"));
  // The limit is compared with the caller's text before the marker is added: 4096 bytes pass and
  // 4102 are written, while 4097 are refused.
  std::string fits(4096, 'b');
  EXPECT_EQ(lumq_put_event_win(h, fits.c_str()), 4096 + 6);
  // Comparing the whole file also shows that the refused puts above wrote nothing.
  EXPECT_EQ(nrxtest::readFile(path("events.out")), fits + ";END\n\x01");
  lumq_destroy_handle_win(h);

  // The default file is read only while no file was tried in the process.
  LUMQ_HANDLE again = handle(file_conf("other.out") + "EventMaxSize=0\n");
  ASSERT_NE(again, nullptr);
  // EventMaxSize=0 stands in the rewritten file, yet the old limit of 4096 still refuses the 4097
  // bytes. After the reset below the file is read again and 0 lifts the limit, so 100000 bytes go
  // out as 100006.
  EXPECT_EQ(lumq_put_event_win(again, big.c_str()), 0);
  lumq_destroy_handle_win(again);
  lumq::reset_config_state();
  LUMQ_HANDLE unlimited = handle(file_conf("big.out") + "EventMaxSize=0\n");
  ASSERT_NE(unlimited, nullptr);
  std::string huge(100000, 'c');
  EXPECT_EQ(lumq_put_event_win(unlimited, huge.c_str()), 100006);
  lumq_destroy_handle_win(unlimited);
  EXPECT_EQ(lumq_destroy_handle_win(nullptr), 0);
}

// The list names a SOCKET transport, but the event lands in the file "transport". The empty call
// record shows that the socket transport was not even created.
TEST_F(AgentTest, TestModeWritesTheFileTransportWhateverTheList) {
  LUMQ_HANDLE h = handle("TestMode=yes\nTransportList=s1\ns1Type=SOCKET\n");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(lumq_put_event_win(h, "E;a=1"), 11);
  lumq_destroy_handle_win(h);
  EXPECT_EQ(nrxtest::readFile(path("transport")), "E;a=1;END\n\x01");
  EXPECT_TRUE(ScriptedTransport::calls().empty());
}

// No c1FileName is given, so the first entry of ServerLocation, up to the comma, serves as the
// file name. Append mode keeps the event that was already there.
TEST_F(AgentTest, FileTransportFallsBackToServerLocationAndAppends) {
  nrxtest::writeFile(path("loc.out"), "old;END\n\x01");
  LUMQ_HANDLE h = handle("ServerLocation=" + path("loc.out") +
                         ",other\nTransportList=t1\nt1Type=FILE\nt1Channels=c1\nc1FileMode=append\n");
  ASSERT_NE(h, nullptr);
  lumq_put_event_win(h, "new");
  lumq_destroy_handle_win(h);
  EXPECT_EQ(nrxtest::readFile(path("loc.out")), "old;END\n\x01new;END\n\x01");
}

// A retry count of 2 means three sends on a with two pauses of 5000 ms, after which b takes E1 at
// its first send. E2 starts again at a, the head of the list, not at the transport that worked
// last.
TEST_F(AgentTest, FailoverFromARefusingTransportAndBackToTheFirst) {
  LUMQ_HANDLE h = handle(
      "TransportList=t1, t2\nt1Type=SOCKET\nt1Channels=a\nt1RetryCount=2\nt1RetryInterval=5\n"
      "t2Type=SOCKET\nt2Channels=b\n");
  ASSERT_NE(h, nullptr);
  ScriptedTransport::set_down("a", true);
  EXPECT_EQ(lumq_put_event_win(h, "E1"), 8);
  ScriptedTransport::set_down("a", false);
  EXPECT_EQ(lumq_put_event_win(h, "E2"), 8);
  ASSERT_EQ(ScriptedTransport::sent().size(), 2u);
  EXPECT_EQ(ScriptedTransport::sent()[0].channel, "b");
  EXPECT_EQ(ScriptedTransport::sent()[1].channel, "a");
  // The first transport's retries (2 at 5 s) cost 3 attempts on each transport.
  EXPECT_THAT(g_sleeps, ElementsAre(5000, 5000));
  // The record also holds create, init and similar calls. rfind with position 0 is a prefix test
  // and keeps just the sends.
  std::vector<std::string> sends;
  for (const auto& c : ScriptedTransport::calls())
    if (c.rfind("send", 0) == 0) sends.push_back(c);
  EXPECT_THAT(sends, ElementsAre("send a", "send a", "send a", "send b", "send a"));
  lumq_destroy_handle_win(h);
}

// Neither transport has a retry setting here. The put fails once the list is used up, and the
// diagnostic gives the number of transports, 2.
TEST_F(AgentTest, EveryTransportRefusingFailsThePut) {
  enable_diag();
  LUMQ_HANDLE h = handle("TransportList=t1,t2\nt1Type=SOCKET\nt1Channels=a\nt2Type=SOCKET\nt2Channels=b\n");
  ASSERT_NE(h, nullptr);
  ScriptedTransport::set_down("a", true);
  ScriptedTransport::set_down("b", true);
  EXPECT_EQ(lumq_put_event_win(h, "E1"), -1);
  EXPECT_THAT(diag_log(), HasSubstr("trnsprt lst exhstd: [2] trnsprts"));
  lumq_destroy_handle_win(h);
}

// Creating the handle activates t1 alone, so b does not appear in the record. There is no open
// either, because without ConnectionMode=co activation stops after init.
TEST_F(AgentTest, DestroyClosesOnlyActivatedTransports) {
  LUMQ_HANDLE h = handle("TransportList=t1,t2\nt1Type=SOCKET\nt1Channels=a\nt2Type=SOCKET\nt2Channels=b\n");
  ASSERT_NE(h, nullptr);
  lumq_destroy_handle_win(h);
  EXPECT_THAT(ScriptedTransport::calls(), ElementsAre("create a", "init a", "close a", "destroy a"));
}

TEST_F(AgentTest, ConnectionOrientedOpensAtActivation) {
  // The configuration is written directly, since handle() passes a null host and port 0 while this
  // test checks that both arguments reach the active transport.
  config("BufferEvents=NO\nConnectionMode=co\nTransportList=t1\nt1Type=SOCKET\nt1Channels=a\n", "default.conf");
  LUMQ_HANDLE h = lumq_create_handle_win("host", 5529, 0, 2);
  ASSERT_NE(h, nullptr);
  EXPECT_THAT(ScriptedTransport::calls(), ElementsAre("create a", "init a", "open a"));
  auto* ah = static_cast<lumq::AgentHandle*>(h);
  ASSERT_NE(ah->current_transport, nullptr);
  EXPECT_EQ(ah->current_transport->info.location.value_or(""), "host");
  EXPECT_EQ(ah->current_transport->info.port, 5529);
  lumq_destroy_handle_win(h);
}

// An unknown type does not fail the creation: the caller gets a usable handle whose puts return
// -1.
TEST_F(AgentTest, UnknownTypeLeavesTheHandleWithoutTransport) {
  enable_diag();
  LUMQ_HANDLE h = handle("TransportList=t1\nt1Type=IPC\n");
  ASSERT_NE(h, nullptr);
  EXPECT_THAT(diag_log(), HasSubstr("Cannot idntfy trnsprt typ 7 IPC"));
  EXPECT_EQ(lumq_put_event_win(h, "E"), -1);
  lumq_destroy_handle_win(h);
}

// The console transport prints the event but does not count as a delivery, so the put moves on to
// the file transport and returns that one's 5 + 6 = 11 bytes.
TEST_F(AgentTest, ConsoleTransportPrintsAndCountsAsFailed) {
  LUMQ_HANDLE h = handle(
      "TransportList=con,f\nconType=CONSOLE\nconChannels=cc\nccASCII=YES\nccName=Con\n"
      "fType=FILE\nfChannels=fc\nfcFileName=" + path("f.out") + "\n");
  ASSERT_NE(h, nullptr);
  testing::internal::CaptureStdout();
  EXPECT_EQ(lumq_put_event_win(h, "E;x=1"), 11);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_THAT(out, HasSubstr("Con: Event: [11] [E;x=1;END\n\x01]\n"));
  EXPECT_EQ(nrxtest::readFile(path("f.out")), "E;x=1;END\n\x01");
  lumq_destroy_handle_win(h);
}

// A list of just a comma holds no transport name, and creation ends with a null handle and
// lumq_errno 48.
TEST_F(AgentTest, CreationFailures) {
  config("BufferEvents=NO\nTransportList=,\n", "default.conf");
  testing::internal::CaptureStderr();
  EXPECT_EQ(lumq_create_handle_win(nullptr, 0, 0, 0), nullptr);
  EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("evaluate_transport_list ERROR"));
  EXPECT_EQ(lumq_errno, 48);

  // A cache that cannot be opened: the last missing bit's number stays.
  lumq::reset_config_state();
  // A regular file takes the place of a directory in the cache path, so the cache file below it
  // can be neither created nor opened.
  nrxtest::writeFile(path("plainfile"), "x");
  config("BufferEvents=YES\nBufEvtPath=" + path("plainfile/sub/cache.dat") +
             "\nTransportList=t1\nt1Type=FILE\n",
         "default.conf");
  EXPECT_EQ(lumq_create_handle_win(nullptr, 0, 0, 0), nullptr);
  EXPECT_EQ(lumq_errno, 826);
  EXPECT_EQ(lumq::lumq_create_handle(nullptr, nullptr, 0, 0, 0, 7), nullptr);
}

TEST_F(AgentTest, GetenvAndSleep) {
  // Before any configuration is loaded the call returns 0 without reaching the hook. At the end of
  // the test the same arguments, 1 second and 500 milliseconds, arrive as a single sleep of 1500.
  EXPECT_EQ(ed_sleep_win(1, 500), 0);
  EXPECT_TRUE(g_sleeps.empty());
  std::string p = config("K=first\nK=second\n");
  EXPECT_EQ(lumq_agent_init_win(p.c_str()), 0);
  // When a key is repeated, the first value is kept.
  EXPECT_STREQ(lumq_agent_getenv_win("K"), "first");
  EXPECT_EQ(lumq_agent_getenv_win(nullptr), nullptr);
  EXPECT_EQ(lumq_agent_getenv_win("Nope"), nullptr);
  LUMQ_HANDLE h = handle(file_conf("x.out"));
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(ed_sleep_win(1, 500), 0);
  EXPECT_THAT(g_sleeps, ElementsAre(1500));
  lumq_destroy_handle_win(h);
}

}  // namespace
