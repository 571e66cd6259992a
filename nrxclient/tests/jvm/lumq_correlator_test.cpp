#include "lumq_correlator.h"

#include <stdlib.h>

#include <string>

#include "lumq_agent.h"
#include "nrx_test_support.h"

namespace {

using namespace lumq;

// One virtual machine serves the whole process, so the cases share one test.
class CorrelatorTest : public nrxtest::NrxTest {
 protected:
  void SetUp() override {
    NrxTest::SetUp();
    install_state_correlator();
    enable_diag("lumq_ed ed_sc trace2 " + path("diag.log") + "\n");
  }
  LUMQ_HANDLE handle(const std::string& out, const std::string& extra = "") {
    config("BufferEvents=NO\nUseStateCorrelation=YES\nPREPEND_JVMPATH=" NRX_JVM_DIR
           "\nPREPEND_CLASSPATH=" NRX_CLASS_DIR "\nTransportList=t1\nt1Type=FILE\nt1Channels=c1\nc1FileName=" +
               path(out) + "\n" + extra,
           out + ".conf");
    if (lumq_agent_init_win(path(out + ".conf").c_str()) != 0) return nullptr;
    return lumq_create_handle_win(nullptr, 0, 0, 0);
  }
};

TEST(CorrelatorPath, PartsJoinWithoutEmptyOnes) {
  EXPECT_EQ(join_path("/a", "", nullptr), "/a");
  EXPECT_EQ(join_path(nullptr, "/usr/bin", "/z"), "/usr/bin;/z");
  EXPECT_EQ(join_path("/a", "/b", "/c"), "/a;/b;/c");
  EXPECT_EQ(join_path("", nullptr, ""), "");
}

TEST_F(CorrelatorTest, EventsTravelThroughTheJavaCorrelator) {
  std::string old_path = getenv("PATH") ? getenv("PATH") : "";
  LUMQ_HANDLE h = handle("one.out");
  ASSERT_NE(h, nullptr) << diag_log();
  // Handed back through the native method and delivered like a put.
  EXPECT_EQ(lumq_put_event_win(h, "Net_Down;msg=up"), 21);
  EXPECT_EQ(lumq_put_event_win(h, "Absorb;x=1"), 16);
  EXPECT_EQ(lumq_put_event_win(h, "Refuse;x=1"), -1);
  EXPECT_EQ(lumq_put_event_win(h, "Twice"), 11);
  EXPECT_EQ(nrxtest::readFile(path("one.out")), "Net_Down;msg=up;END\n\x01Twice;END\n\x01Twice;END\n\x01");

  // A second handle reuses the machine; the path is set once per process.
  LUMQ_HANDLE h2 = handle("two.out");
  ASSERT_NE(h2, nullptr);
  EXPECT_EQ(lumq_put_event_win(h2, "Second"), 12);
  EXPECT_EQ(nrxtest::readFile(path("two.out")), "Second;END\n\x01");
  std::string p = getenv("PATH");
  EXPECT_EQ(p.find(NRX_JVM_DIR), p.rfind(NRX_JVM_DIR));
  EXPECT_EQ(p, std::string(NRX_JVM_DIR) + (old_path.empty() ? "" : ";" + old_path));
  lumq_destroy_handle_win(h2);
  lumq_destroy_handle_win(h);

  // A correlator that cannot be made leaves the handle without correlation.
  LUMQ_HANDLE h3 = handle("three.out", "CorrelatorRefuses=yes\n");
  ASSERT_NE(h3, nullptr);
  EXPECT_EQ(lumq_put_event_win(h3, "Direct"), 12);
  EXPECT_EQ(nrxtest::readFile(path("three.out")), "Direct;END\n\x01");
  lumq_destroy_handle_win(h3);
  std::string log = diag_log();
  EXPECT_NE(log.find("JVM already created"), std::string::npos);
  EXPECT_NE(log.find("Can't create state correlator."), std::string::npos);
  EXPECT_NE(log.find("state_correlator sending nonCorrelatedEvent"), std::string::npos);
}

}  // namespace
