// The driver over the kernel shim: requests, the timer thread on the shim's
// clock, the event log and the bug check.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "hadeadman.h"
#include "ntk_test.h"

namespace {

std::vector<char> textOf(const std::string& s) { return std::vector<char>(s.begin(), s.end() + 1); }

class Dms : public ::testing::Test {
 protected:
  void SetUp() override {
    ntk::reset();
    ASSERT_EQ(ntk::load(&driver_, DriverEntry), STATUS_SUCCESS);
  }
  void TearDown() override {
    if (loaded_) ntk::unload(&driver_);
    EXPECT_EQ(ntk::threadsRunning(), 0);
  }
  ntk::IoResult rearm(const std::string& text) {
    return ntk::ioctl(&driver_, IOCTL_REARM_DMS, textOf(text), ULONG(text.size() + 1), 4);
  }
  ntk::IoResult suspend(const std::string& text) {
    return ntk::ioctl(&driver_, IOCTL_SUSPEND_DMS, textOf(text), ULONG(text.size() + 1), 4);
  }
  std::string query() {
    ntk::IoResult r = ntk::ioctl(&driver_, IOCTL_QUERY_STATE, {}, 4, 100);
    EXPECT_EQ(r.status, STATUS_SUCCESS);
    std::string s(r.buffer.data());
    EXPECT_EQ(r.information, s.size());
    return s;
  }
  // Events logged after the load entry.
  std::vector<std::pair<NTSTATUS, std::u16string>> events() {
    std::vector<std::pair<NTSTATUS, std::u16string>> out;
    auto log = ntk::log();
    for (size_t i = 1; i < log.size(); ++i) out.emplace_back(log[i].errorCode, log[i].insertion);
    return out;
  }
  // Arms the switch and waits until the thread waits with the new period.
  void armAndSettle(const std::string& text) {
    uint64_t before = ntk::waitsStarted();
    rearm(text);
    ASSERT_TRUE(ntk::awaitTimedWait(before));
  }

  DRIVER_OBJECT driver_{};
  bool loaded_ = true;
};

TEST_F(Dms, LoadCreatesDeviceLinkAndSuspendedState) {
  ntk::IoResult r = ntk::ioctl(&driver_, IOCTL_QUERY_STATE, {}, 1, 100);
  EXPECT_STREQ(r.buffer.data(), "EXPIRATION_MSEC=8000 IS_SUSPENDED=1 ");
  EXPECT_EQ(r.information, 36u);
  EXPECT_TRUE(r.completed);
  EXPECT_EQ(ntk::create(&driver_), STATUS_SUCCESS);
  EXPECT_TRUE(ntk::symbolicLinkExists(u"\\DosDevices\\hadeadman"));
  EXPECT_EQ(driver_.DeviceObject->DeviceType, 0x22u);
  EXPECT_EQ(driver_.DeviceObject->Characteristics, 0x100u);
  auto log = ntk::log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].errorCode, MSG_DMS_LOADED);
  EXPECT_EQ(log[0].finalStatus, STATUS_SUCCESS);
  EXPECT_EQ(log[0].numberOfStrings, 0);
  EXPECT_EQ(log[0].stringOffset, 40);
  EXPECT_EQ(log[0].size, 48u);
}

TEST_F(Dms, DeviceOpensOnlyForSystemAndAdministrators) {
  auto dacl = ntk::deviceDacl(&driver_);
  ASSERT_EQ(dacl.size(), 2u);
  EXPECT_EQ(dacl[0].type, ACCESS_ALLOWED_ACE_TYPE);
  EXPECT_EQ(dacl[0].mask, GENERIC_ALL);
  EXPECT_EQ(dacl[0].sid, "S-1-5-18");
  EXPECT_EQ(dacl[1].type, ACCESS_ALLOWED_ACE_TYPE);
  EXPECT_EQ(dacl[1].mask, GENERIC_ALL);
  EXPECT_EQ(dacl[1].sid, "S-1-5-32-544");

  // A device that cannot be secured is not left behind.
  ntk::unload(&driver_);
  ntk::reset();
  ntk::failSecurity(STATUS_ACCESS_DENIED);
  EXPECT_EQ(ntk::load(&driver_, DriverEntry), STATUS_ACCESS_DENIED);
  loaded_ = false;
  EXPECT_EQ(driver_.DeviceObject, nullptr);
  EXPECT_FALSE(ntk::symbolicLinkExists(u"\\DosDevices\\hadeadman"));
  EXPECT_EQ(ntk::threadsRunning(), 0);
}

TEST_F(Dms, RearmAndSuspendRequests) {
  struct Step {
    ULONG code;
    std::string text;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::pair<NTSTATUS, std::u16string>> events;
    std::string state;
  } cases[] = {
      {"too low", {{IOCTL_REARM_DMS, "5000"}}, {{MSG_DMS_TOO_LOW, u"5000"}}, "EXPIRATION_MSEC=8000 IS_SUSPENDED=0 "},
      {"empty while suspended", {{IOCTL_REARM_DMS, ""}}, {{MSG_DMS_REARMED_AFTER_SUSPEND, u""}},
       "EXPIRATION_MSEC=8000 IS_SUSPENDED=0 "},
      {"same value while suspended", {{IOCTL_REARM_DMS, " 8000x"}}, {{MSG_DMS_REARMED_AFTER_SUSPEND, u"8000"}},
       "EXPIRATION_MSEC=8000 IS_SUSPENDED=0 "},
      {"new value while suspended", {{IOCTL_REARM_DMS, "20000"}}, {{MSG_DMS_REARMED_NEW_VALUE, u"20000"}},
       "EXPIRATION_MSEC=20000 IS_SUSPENDED=0 "},
      {"not a number", {{IOCTL_REARM_DMS, "abc"}}, {{MSG_DMS_TOO_LOW, u"0"}}, "EXPIRATION_MSEC=8000 IS_SUSPENDED=0 "},
      {"negative", {{IOCTL_REARM_DMS, "-12"}}, {{MSG_DMS_TOO_LOW, u"-12"}}, "EXPIRATION_MSEC=8000 IS_SUSPENDED=0 "},
      {"saturated", {{IOCTL_REARM_DMS, "99999999999"}}, {{MSG_DMS_REARMED_NEW_VALUE, u"2147483647"}},
       "EXPIRATION_MSEC=2147483647 IS_SUSPENDED=0 "},
      {"same value while armed", {{IOCTL_REARM_DMS, ""}, {IOCTL_REARM_DMS, "8000"}, {IOCTL_REARM_DMS, ""}},
       {{MSG_DMS_REARMED_AFTER_SUSPEND, u""}}, "EXPIRATION_MSEC=8000 IS_SUSPENDED=0 "},
      {"suspend then rearm", {{IOCTL_REARM_DMS, "9000"}, {IOCTL_SUSPEND_DMS, "17"}, {IOCTL_SUSPEND_DMS, ""}},
       {{MSG_DMS_REARMED_NEW_VALUE, u"9000"}, {MSG_DMS_SUSPENDED, u"17"}, {MSG_DMS_SUSPENDED, u""}},
       "EXPIRATION_MSEC=9000 IS_SUSPENDED=1 "},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    ntk::unload(&driver_);
    ntk::reset();
    ASSERT_EQ(ntk::load(&driver_, DriverEntry), STATUS_SUCCESS);
    for (auto& s : c.steps) {
      ntk::IoResult r = ntk::ioctl(&driver_, s.code, textOf(s.text), ULONG(s.text.size() + 1), 4);
      EXPECT_EQ(r.status, STATUS_SUCCESS);
      EXPECT_EQ(r.information, 0u);
      EXPECT_TRUE(r.completed);
    }
    EXPECT_EQ(events(), c.events);
    EXPECT_EQ(query(), c.state);
  }
}

TEST_F(Dms, ExpiryWhileArmedHaltsTheMachine) {
  armAndSettle("");
  ntk::advanceMs(7999);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(ntk::bugChecked(nullptr));
  ntk::advanceMs(1);
  ntk::BugCheck b{};
  ASSERT_TRUE(ntk::awaitBugCheck(&b));
  EXPECT_EQ(b.code, 0xDEADDEADu);
  EXPECT_EQ(b.p[0], 0xDEADu);
  EXPECT_EQ(b.p[1], 0xDEADu);
  EXPECT_EQ(b.p[2], 8000u);
  EXPECT_EQ(b.p[3], 8000u);
  auto log = ntk::log();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back().errorCode, MSG_DMS_TIMED_OUT);
  EXPECT_EQ(log.back().finalStatus, STATUS_TIMEOUT);
  EXPECT_EQ(log.back().numberOfStrings, 0);
}

TEST_F(Dms, RearmStartsAFreshPeriod) {
  armAndSettle("");
  ntk::advanceMs(6000);
  armAndSettle("");
  ntk::advanceMs(6000);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(ntk::bugChecked(nullptr));
  ntk::advanceMs(2000);
  ntk::BugCheck b{};
  ASSERT_TRUE(ntk::awaitBugCheck(&b));
  EXPECT_EQ(b.p[2], 8000u);
}

TEST_F(Dms, SuspendedNeverExpires) {
  // At load, and again after a re-arm and a suspend.
  for (int round = 0; round < 2; ++round) {
    if (round == 1) {
      armAndSettle("");
      suspend("");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(ntk::timedWaiters(), 0);
    ntk::advanceMs(3600 * 1000);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(ntk::bugChecked(nullptr));
  }
}

TEST_F(Dms, RefusedRequestsChangeNothing) {
  struct Case {
    ULONG code, inLen, outLen;
    NTSTATUS status;
  } cases[] = {
      {IOCTL_REARM_DMS, 0, 4, STATUS_INVALID_PARAMETER},
      {IOCTL_REARM_DMS, 6, 0, STATUS_INVALID_PARAMETER},
      {IOCTL_SHUTDOWN, 0, 4, STATUS_INVALID_PARAMETER},
      {IOCTL_QUERY_STATE, 4, 36, STATUS_BUFFER_TOO_SMALL},
      {0x9C402410, 6, 4, STATUS_INVALID_DEVICE_REQUEST},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.code);
    ntk::IoResult r = ntk::ioctl(&driver_, c.code, textOf("20000"), c.inLen, c.outLen);
    EXPECT_EQ(r.status, c.status);
    EXPECT_TRUE(r.completed);
    EXPECT_FALSE(r.halted);
    EXPECT_EQ(r.information, 0u);
    std::vector<char> untouched = textOf("20000");
    untouched.resize(c.inLen);
    untouched.resize(r.buffer.size(), '\0');
    EXPECT_EQ(r.buffer, untouched);
  }
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(query(), "EXPIRATION_MSEC=8000 IS_SUSPENDED=1 ");
  // 37 bytes hold the text and its NUL.
  EXPECT_EQ(ntk::ioctl(&driver_, IOCTL_QUERY_STATE, {}, 4, 37).status, STATUS_SUCCESS);
}

TEST_F(Dms, RequestTextReadWithinInputLength) {
  ntk::IoResult r = ntk::ioctl(&driver_, IOCTL_REARM_DMS, textOf("20000"), 3, 4);
  EXPECT_EQ(r.status, STATUS_SUCCESS);
  EXPECT_EQ(events(), (std::vector<std::pair<NTSTATUS, std::u16string>>{{MSG_DMS_TOO_LOW, u"200"}}));
}

TEST_F(Dms, ShutdownHaltsEvenWhenSuspended) {
  ntk::IoResult r = ntk::ioctl(&driver_, IOCTL_SHUTDOWN, textOf(""), 1, 4);
  EXPECT_TRUE(r.halted);
  EXPECT_FALSE(r.completed);
  ntk::BugCheck b{};
  ASSERT_TRUE(ntk::bugChecked(&b));
  EXPECT_EQ(b.code, 0xDEADDEADu);
  EXPECT_EQ(b.p[2], 0u);
  EXPECT_EQ(b.p[3], 8000u);
  EXPECT_EQ(events(), (std::vector<std::pair<NTSTATUS, std::u16string>>{{MSG_DMS_FORCED_SHUTDOWN, u""}}));
}

TEST_F(Dms, UnloadWhileArmedStopsTheThread) {
  armAndSettle("");
  ntk::unload(&driver_);
  loaded_ = false;
  EXPECT_EQ(ntk::threadsRunning(), 0);
  EXPECT_EQ(driver_.DeviceObject, nullptr);
  EXPECT_FALSE(ntk::symbolicLinkExists(u"\\DosDevices\\hadeadman"));
  ntk::advanceMs(60000);
  EXPECT_FALSE(ntk::bugChecked(nullptr));
  auto log = ntk::log();
  EXPECT_EQ(log.back().errorCode, MSG_DMS_UNLOADED);
  auto lines = ntk::debugLines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "timerThread about to terminate itself...\n"), lines.end());
}

// The message table's source gives every event id the driver writes, with
// the severity its top bits name.
TEST(DmsMessages, TableSourceMatchesTheEventIds) {
  const std::map<std::string, NTSTATUS> ids = {
      {"MSG_DMS_LOADED", MSG_DMS_LOADED},
      {"MSG_DMS_UNLOADED", MSG_DMS_UNLOADED},
      {"MSG_DMS_REARMED_NEW_VALUE", MSG_DMS_REARMED_NEW_VALUE},
      {"MSG_DMS_REARMED_AFTER_SUSPEND", MSG_DMS_REARMED_AFTER_SUSPEND},
      {"MSG_DMS_SUSPENDED", MSG_DMS_SUSPENDED},
      {"MSG_DMS_TIMED_OUT", MSG_DMS_TIMED_OUT},
      {"MSG_DMS_FORCED_SHUTDOWN", MSG_DMS_FORCED_SHUTDOWN},
      {"MSG_DMS_TOO_LOW", MSG_DMS_TOO_LOW},
      {"MSG_DMS_ERROR", MSG_DMS_ERROR},
  };
  const std::map<std::string, uint32_t> severity = {{"Informational", 1}, {"Warning", 2}, {"Error", 3}};
  std::ifstream mc(HADMSMSG_MC);
  ASSERT_TRUE(mc.good());
  std::map<std::string, uint32_t> found;
  std::string line;
  while (std::getline(mc, line)) {
    if (line.rfind("MessageId=", 0) != 0) continue;
    std::istringstream fields(line);
    std::string field, name;
    uint32_t number = 0, sev = 0;
    while (fields >> field) {
      auto eq = field.find('=');
      std::string key = field.substr(0, eq), value = field.substr(eq + 1);
      if (key == "MessageId") number = uint32_t(std::stoul(value, nullptr, 16));
      if (key == "Severity") sev = severity.at(value);
      if (key == "Facility") {
        EXPECT_EQ(value, "System");
      }
      if (key == "SymbolicName") name = value;
    }
    found[name] = (sev << 30) | number;
  }
  ASSERT_EQ(found.size(), ids.size());
  for (const auto& [name, id] : ids) EXPECT_EQ(found[name], uint32_t(id)) << name;
}

}  // namespace
