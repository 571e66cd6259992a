// The Svk driver: which stop is recorded, in-process through the request
// handlers, and every request under svkctl through a test daemon.
#include "SvkDriver.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ipc.h>

#include <algorithm>
#include <string>

#include "dae_harness.h"

using kelvo_gscl_V1::SvkDriver;

namespace {

// Reaches the handlers the dae_ library would call.
struct Driver : SvkDriver {
  int ownCode = 0;  // stopNormal records this stop when not 0
  void stopNormal() override {
    if (ownCode != 0) setStopCode(ownCode, "mine");
  }
  using SvkDriver::stub_longStatus;
  using SvkDriver::stub_otherReq;
  using SvkDriver::stub_stopCancel;
  using SvkDriver::stub_stopForced;
  using SvkDriver::stub_stopNormal;
};

std::string msg(SvkDriver& d) {
  const char* m = d.getStopMsg();
  return m ? m : "(null)";
}

TEST(SvkDriverStop, FirstStopWinsAndOverridesComeFirst) {
  struct Case {
    const char* name;
    int ownCode;
    void (*first)();
    void (*second)();
    int code;
    const char* text;
  };
  const Case cases[] = {
      {"normal", 0, &Driver::stub_stopNormal, nullptr, -1, "stopNormal"},
      {"forced", 0, &Driver::stub_stopForced, nullptr, -2, "stopForced"},
      {"normal after forced", 0, &Driver::stub_stopForced, &Driver::stub_stopNormal, -2, "stopForced"},
      {"forced after normal", 0, &Driver::stub_stopNormal, &Driver::stub_stopForced, -1, "stopNormal"},
      {"override records its own", 7, &Driver::stub_stopNormal, nullptr, 7, "mine"},
      {"override, then forced", 7, &Driver::stub_stopNormal, &Driver::stub_stopForced, 7, "mine"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Driver d;
    d.ownCode = c.ownCode;
    c.first();
    if (c.second) c.second();
    EXPECT_EQ(c.code, d.getStopCode());
    EXPECT_EQ(c.text, msg(d));
  }
}

TEST(SvkDriverStop, ZeroClearAndDefaults) {
  Driver d;
  EXPECT_EQ(0, d.getStopCode());
  EXPECT_EQ("", msg(d));
  EXPECT_EQ(-1, d.getSvkDescriptor());
  EXPECT_EQ(-1, d.getSemaKey());
  d.setStopCode(0, "zero");
  EXPECT_EQ(1, d.getStopCode());
  EXPECT_EQ("zero", msg(d));
  d.setStopCode(5, "later");
  EXPECT_EQ("zero", msg(d));
  d.clearStopCode();
  EXPECT_EQ(0, d.getStopCode());
  EXPECT_EQ("(null)", msg(d));
  Driver::stub_stopCancel(SIGTERM);
  EXPECT_EQ(-3, d.getStopCode());
  EXPECT_EQ("stopCancel", msg(d));
  EXPECT_EQ(0, Driver::stub_otherReq(1001, 1, 2, "x", 1));
}

TEST(SvkDriverStop, HandlersFollowTheNewestDriverAndForgetADestroyedOne) {
  Driver a;
  {
    Driver b;
    Driver::stub_stopForced();
    EXPECT_EQ(-2, b.getStopCode());
    EXPECT_EQ(0, a.getStopCode());
  }
  // b was the driver: nothing is reached now, and nothing breaks.
  Driver::stub_stopNormal();
  Driver::stub_longStatus();
  EXPECT_EQ(0, Driver::stub_otherReq(1001, 0, 0, nullptr, 0));
  EXPECT_EQ(0, a.getStopCode());
}

// --- under svkctl ------------------------------------------------------

using namespace daetest;

class SvkDriverDaemon : public ::testing::Test {
 protected:
  bool has(const std::string& line) {
    auto l = d.logLines();
    return std::find(l.begin(), l.end(), line) != l.end();
  }
  size_t codeLines() {
    auto l = d.logLines();
    return static_cast<size_t>(std::count_if(l.begin(), l.end(), [](const std::string& x) {
      return x.rfind("code=", 0) == 0;
    }));
  }
  int replyCode(const Result& r) {
    int cont, code;
    for (const auto& l : lines(r.out))
      if (sscanf(l.c_str(), "reply cont=%d code=%d", &cont, &code) == 2) return code;
    return 99999;
  }
  TempDir dir;
  Daemon d{dir};
};

TEST_F(SvkDriverDaemon, EveryRequestReachesItsOperationAndStopsKeepTheFirst) {
  ASSERT_TRUE(d.start({"-k", "-R"}));
  auto init = d.logLines();
  ASSERT_FALSE(init.empty());
  EXPECT_EQ(0, init[0].rfind("init rc=0 fd=", 0)) << init[0];
  struct Case {
    std::vector<std::string> words;
    int code;
    std::vector<std::string> log;
  };
  const Case cases[] = {
      {{"trace", "on", "-l"}, 0, {"traceBegin 1", "code=0 msg="}},
      {{"trace", "on"}, 0, {"traceBegin 0"}},
      {{"trace", "off"}, 0, {"traceEnd"}},
      {{"refresh"}, 0, {"refresh"}},
      {{"status"}, 0, {"longStatus short=0"}},
      {{"send", "1001", "17", "0", "0", "abc"}, 0, {"otherReq 1001 0 0 3 abc"}},
      {{"send", "1002", "17", "4", "0"}, -9129, {"otherReq 1002 4 0 0 null"}},
      {{"stop", "-f"}, 0, {"stopForced", "code=-2 msg=stopForced"}},
      {{"stop"}, 0, {"stopNormal"}},
  };
  for (const Case& c : cases) {
    size_t before = codeLines();
    EXPECT_EQ(c.code, replyCode(d.ctl(c.words))) << c.words[0];
    // Each request is followed by its code line.
    for (int i = 0; i < 500 && codeLines() == before; ++i) usleep(10000);
    for (const auto& want : c.log) EXPECT_TRUE(has(want)) << want;
  }
  // Normal after forced: the forced stop stays.
  auto l = d.logLines();
  EXPECT_EQ("code=-2 msg=stopForced", l.back());
  // Cleared, then cancelled by SIGTERM.
  d.ctl({"req", "300"});
  ASSERT_TRUE(d.waitLog("code=0 msg=(null)"));
  kill(d.pid(), SIGTERM);
  ASSERT_TRUE(d.waitLog("code=-3 msg=stopCancel"));
  EXPECT_TRUE(has("stopCancel 15"));
  d.ctl({"req", "301"});
  EXPECT_EQ(0, d.finish());
  EXPECT_TRUE(has("end"));
}

TEST_F(SvkDriverDaemon, OverriddenStopEndsTheLoopWithItsOwnCode) {
  ASSERT_TRUE(d.start({"-o"}));
  EXPECT_EQ(0, replyCode(d.ctl({"stop"})));
  EXPECT_EQ(0, d.finish());
  EXPECT_TRUE(has("code=7 msg=mine"));
  EXPECT_TRUE(has("end"));
}

TEST_F(SvkDriverDaemon, DefaultOtherRequestAnswersZero) {
  ASSERT_TRUE(d.start({}));
  EXPECT_EQ(0, replyCode(d.ctl({"req", "1001", "x"})));
  EXPECT_TRUE(d.waitLog("otherReq 1001 0 0 1 x"));
  d.ctl({"stop", "-f"});
  EXPECT_EQ(0, d.finish());
}

TEST_F(SvkDriverDaemon, FailedStartUpGivesThousandPlusCodeAndTheKey) {
  // A second start-up in the same process fails; without a path the key is -1.
  ASSERT_TRUE(d.start({"-2"}));
  ASSERT_TRUE(d.waitLog("init2 "));
  int rc = 0, key = 0;
  for (const auto& l : d.logLines())
    sscanf(l.c_str(), "init2 rc=%d key=%d", &rc, &key);
  EXPECT_GT(rc, 1000);
  EXPECT_EQ(-1, key);
  // The first start-up's descriptor still serves.
  EXPECT_EQ(0, replyCode(d.ctl({"stop"})));
  EXPECT_EQ(0, d.finish());

  // Two daemons for one exclusive path and id: the second fails with the
  // key of that path and id.
  TempDir dir2, dir3;
  std::string excl = dir.path + ":7";
  Daemon first{dir2}, second{dir3};
  ASSERT_TRUE(first.start({"-x", excl}));
  ASSERT_TRUE(second.start({"-x", excl}));
  EXPECT_EQ(30, second.finish());
  auto l = second.logLines();
  ASSERT_FALSE(l.empty());
  int fd = 0;
  ASSERT_EQ(3, sscanf(l[0].c_str(), "init rc=%d fd=%d key=%d", &rc, &fd, &key)) << l[0];
  EXPECT_GT(rc, 1000);
  EXPECT_EQ(static_cast<int>(ftok(dir.path.c_str(), 7)), key);
  first.ctl({"stop"});
  EXPECT_EQ(0, first.finish());
}

}  // namespace
