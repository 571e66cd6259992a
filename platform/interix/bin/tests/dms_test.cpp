// winnetconf's dead-man switch request on the fake machine: the service
// manager and registry of outside/lib/win32, the driver itself over the kernel
// shim behind the device.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "devov_ctrl.h"
#include "hadeadman.h"
#include "helper_frame.h"
#include "ntk_test.h"
#include "plat_packet.h"
#include "win32_svc.h"

static_assert(DEVOV_IOCTL_SHUTDOWN == IOCTL_SHUTDOWN && DEVOV_IOCTL_REARM_DMS == IOCTL_REARM_DMS &&
                  DEVOV_IOCTL_SUSPEND_DMS == IOCTL_SUSPEND_DMS && DEVOV_IOCTL_QUERY_STATE == IOCTL_QUERY_STATE,
              "the helper and the driver agree on the control codes");

namespace {

std::vector<std::pair<int, std::string>> g_syslog;
void sink(int prio, const char* text) { g_syslog.emplace_back(prio, text); }

const char kSourceKey[] = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\System\\hadeadman";

DWORD errorOf(NTSTATUS s) {
  switch (s) {
    case STATUS_INVALID_PARAMETER:
      return ERROR_INVALID_PARAMETER;
    case STATUS_BUFFER_TOO_SMALL:
      return ERROR_INSUFFICIENT_BUFFER;
    case STATUS_INVALID_DEVICE_REQUEST:
      return ERROR_INVALID_FUNCTION;
    default:
      return ERROR_GEN_FAILURE;
  }
}

class DmsControl : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_svc::reset();
    ntk::reset();
    g_syslog.clear();
    plat_set_syslog_sink(sink);
    // Starting the service loads the driver and brings up its device; the
    // device's requests go to the driver's dispatch.
    fake_svc::setDriver("hadeadman", {[this] {
                                        driver_ = DRIVER_OBJECT{};
                                        if (!NT_SUCCESS(ntk::load(&driver_, DriverEntry))) return DWORD(1);
                                        loaded_ = true;
                                        fake_svc::addDevice("hadeadman", [this](DWORD code, const void* in,
                                                                                DWORD inLen, void* out, DWORD outLen,
                                                                                DWORD* returned, DWORD* error) {
                                          const char* p = static_cast<const char*>(in);
                                          ntk::IoResult r =
                                              ntk::ioctl(&driver_, code, std::vector<char>(p, p + inLen), inLen,
                                                         outLen);
                                          if (r.halted) return TRUE;
                                          if (!NT_SUCCESS(r.status)) {
                                            *error = errorOf(r.status);
                                            return FALSE;
                                          }
                                          std::memcpy(out, r.buffer.data(), outLen);
                                          *returned = DWORD(r.information);
                                          return TRUE;
                                        });
                                        return DWORD(0);
                                      },
                                      [this] {
                                        fake_svc::removeDevice("hadeadman");
                                        ntk::unload(&driver_);
                                        loaded_ = false;
                                        return DWORD(0);
                                      }});
  }
  void TearDown() override {
    if (loaded_) ntk::unload(&driver_);
    plat_set_syslog_sink(nullptr);
    EXPECT_EQ(ntk::threadsRunning(), 0);
  }

  static hadmsreq run(int32_t request, int32_t param = 0, int* err = nullptr, int* rc = nullptr) {
    hadmsreq r{request, param, {-7, -7}};
    errno = 0;
    int got = ioctl_SIOHADMSCTRL(&r);
    if (err) *err = errno;
    if (rc) *rc = got;
    return r;
  }
  static int rcOf(int32_t request, int32_t param = 0, int* err = nullptr) {
    int rc = 0;
    run(request, param, err, &rc);
    return rc;
  }
  bool logged(const std::string& text, int prio = PLAT_LOG_ERR) const {
    for (auto& l : g_syslog)
      if (l.first == prio && l.second == text) return true;
    return false;
  }

  DRIVER_OBJECT driver_{};
  bool loaded_ = false;
};

// One request through winnetconf's dispatcher; the reply packet's bytes.
std::vector<unsigned char> dispatch(const hadmsreq& req) {
  int p[2];
  EXPECT_EQ(pipe(p), 0);
  int saved = dup(1);
  dup2(p[1], 1);
  close(p[1]);
  std::vector<unsigned char> body(SIOCG_BODY_MAX, 0);
  std::memcpy(body.data(), &req, sizeof req);
  siocg_reqhdr hdr{8 + HADMSREQ_SIZE, SIOHADMSCTRL_CODE};
  handle_ioctl_request(&hdr, reinterpret_cast<char*>(body.data()), HADMSREQ_SIZE);
  dup2(saved, 1);
  close(saved);
  std::vector<unsigned char> out(256);
  ssize_t n = read(p[0], out.data(), out.size());
  close(p[0]);
  out.resize(n > 0 ? size_t(n) : 0);
  return out;
}

std::vector<int32_t> words(const std::vector<unsigned char>& b) {
  std::vector<int32_t> w(b.size() / 4);
  std::memcpy(w.data(), b.data(), w.size() * 4);
  return w;
}

TEST_F(DmsControl, LoadInstallsTheServiceAndTheSwitchAnswersThroughTheDispatcher) {
  EXPECT_EQ(rcOf(HADMS_LOAD), 0);
  EXPECT_TRUE(logged("DEVOV - Now completing installation of system32\\DRIVERS\\hadeadman64.sys\n", PLAT_LOG_INFO));
  fake_svc::Service s;
  ASSERT_TRUE(fake_svc::service("hadeadman", &s));
  EXPECT_EQ(s.display, "Vantor Kelvo dead-man-switch");
  EXPECT_EQ(s.binaryPath, "system32\\DRIVERS\\hadeadman64.sys");
  EXPECT_EQ(s.type, SERVICE_KERNEL_DRIVER);
  EXPECT_EQ(s.start, SERVICE_DEMAND_START);
  EXPECT_EQ(s.errorControl, SERVICE_ERROR_NORMAL);
  EXPECT_FALSE(s.hasGroup || s.hasTag || s.hasDependencies || s.hasAccount);
  EXPECT_TRUE(s.running);
  auto reg = fake_svc::registry();
  ASSERT_EQ(reg.count(kSourceKey), 1u);
  auto& values = reg[kSourceKey];
  EXPECT_EQ(values["TypesSupported"].type, REG_DWORD);
  EXPECT_EQ(values["TypesSupported"].data, (std::vector<BYTE>{7, 0, 0, 0}));
  const std::string file =
      "%SystemRoot%\\System32\\iologmsg.dll;%SystemRoot%\\System32\\Drivers\\hadeadman.sys";
  EXPECT_EQ(values["EventMessageFile"].type, REG_EXPAND_SZ);
  EXPECT_EQ(values["EventMessageFile"].data, std::vector<BYTE>(file.c_str(), file.c_str() + file.size() + 1));

  // The query right after load: header, then the 16-byte record.
  auto reply = words(dispatch(hadmsreq{HADMS_QUERY, 0, {0, 0}}));
  EXPECT_EQ(reply, (std::vector<int32_t>{32, SIOHADMSCTRL_CODE, 0, 0, HADMS_QUERY, 0, 1, 8000}));

  // Loading again finds the service running and writes nothing.
  int writes = fake_svc::calls("RegSetValueExA");
  EXPECT_EQ(rcOf(HADMS_LOAD), 0);
  EXPECT_EQ(fake_svc::calls("RegSetValueExA"), writes);
}

TEST_F(DmsControl, RearmSuspendAndUnloadReachTheDriver) {
  ASSERT_EQ(rcOf(HADMS_LOAD), 0);
  // Below the minimum: logged, kept at 8000, suspension left.
  EXPECT_EQ(rcOf(HADMS_REARM, 5000), 0);
  bool tooLow = false;
  for (auto& e : ntk::log()) tooLow = tooLow || (e.errorCode == MSG_DMS_TOO_LOW && e.insertion == u"5000");
  EXPECT_TRUE(tooLow);
  hadmsreq q = run(HADMS_QUERY);
  EXPECT_EQ(q.status.expiration_msec, 8000);
  EXPECT_EQ(q.status.suspended, 0);
  EXPECT_EQ(rcOf(HADMS_REARM, 12000), 0);
  EXPECT_EQ(run(HADMS_QUERY).status.expiration_msec, 12000);
  EXPECT_EQ(rcOf(HADMS_SUSPEND, 3), 0);
  EXPECT_EQ(run(HADMS_QUERY).status.suspended, 1);
  // Param 0 sends an empty text: the expiration stays, suspension ends.
  EXPECT_EQ(rcOf(HADMS_REARM, 0), 0);
  q = run(HADMS_QUERY);
  EXPECT_EQ(q.status.expiration_msec, 12000);
  EXPECT_EQ(q.status.suspended, 0);

  EXPECT_EQ(rcOf(HADMS_UNLOAD), 0);
  EXPECT_EQ(ntk::threadsRunning(), 0);
  fake_svc::Service s;
  ASSERT_TRUE(fake_svc::service("hadeadman", &s));  // stays registered
  EXPECT_FALSE(s.running);
  // The device is gone: not found on both attempts.
  int err = 0;
  int opens = fake_svc::calls("CreateFileA");
  q = run(HADMS_QUERY, 0, &err);
  EXPECT_EQ(err, 9);
  EXPECT_EQ(fake_svc::calls("CreateFileA"), opens + 2);
  EXPECT_EQ(q.status.expiration_msec, -1);
  EXPECT_EQ(q.status.suspended, -1);
  EXPECT_TRUE(logged("DEVOV - Unable to contact devov driver errno=9.\n"));
}

TEST_F(DmsControl, FireHaltsTheMachine) {
  ASSERT_EQ(rcOf(HADMS_LOAD), 0);
  EXPECT_EQ(rcOf(HADMS_SHUTDOWN, 1), 0);
  ntk::BugCheck bc;
  ASSERT_TRUE(ntk::bugChecked(&bc));
  EXPECT_EQ(bc.code, 0xDEADDEADu);
  EXPECT_EQ(bc.p[0], 0xDEADu);
  EXPECT_EQ(bc.p[3], 8000u);
}

TEST_F(DmsControl, BinaryPathFollowsTheNativeArchitecture) {
  struct Case {
    int arch;
    const char* path;
  } cases[] = {{PROCESSOR_ARCHITECTURE_AMD64, "system32\\DRIVERS\\hadeadman64.sys"},
               {PROCESSOR_ARCHITECTURE_INTEL, "system32\\DRIVERS\\hadeadman.sys"},
               {6, "system32\\DRIVERS\\hadeadman.sys"}};
  for (const Case& c : cases) {
    SetUp();
    fake_svc::setDriver("hadeadman", {});
    fake_svc::setArchitecture(c.arch);
    EXPECT_EQ(rcOf(HADMS_LOAD), 0) << c.arch;
    fake_svc::Service s;
    ASSERT_TRUE(fake_svc::service("hadeadman", &s));
    EXPECT_EQ(s.binaryPath, c.path) << c.arch;
  }
}

TEST_F(DmsControl, ServiceManagerFailures) {
  struct Case {
    const char* call;
    DWORD error;
    int skip;
    bool installed;  // the service exists and runs before the request
    int32_t request;
    int rc;
    const char* line;  // the last syslog line
  } cases[] = {
      {"OpenSCManagerA", ERROR_ACCESS_DENIED, 0, false, HADMS_LOAD, -1, "DEVOV - Unable to load DMS (1).\n"},
      {"CreateServiceA", ERROR_ACCESS_DENIED, 0, false, HADMS_LOAD, -2,
       "DEVOV - Installation process could not be completed.\n"},
      {"RegSetValueExA", ERROR_ACCESS_DENIED, 0, false, HADMS_LOAD, -2,
       "DEVOV - Installation process could not be completed.\n"},
      {"RegCreateKeyExA", ERROR_ACCESS_DENIED, 1, false, HADMS_LOAD, -2,
       "DEVOV - Installation process could not be completed.\n"},
      {"OpenServiceA", ERROR_SERVICE_DOES_NOT_EXIST, 1, false, HADMS_LOAD, -3, "DEVOV - Unable to load driver.\n"},
      {"CreateServiceA", ERROR_SERVICE_EXISTS, 0, false, HADMS_LOAD, -3, "DEVOV - Unable to load driver.\n"},
      {"StartServiceA", ERROR_ACCESS_DENIED, 0, false, HADMS_LOAD, -4, "DEVOV - Unable to start driver.\n"},
      {"StartServiceA", ERROR_SERVICE_ALREADY_RUNNING, 0, false, HADMS_LOAD, 0, nullptr},
      {"OpenSCManagerA", ERROR_ACCESS_DENIED, 0, true, HADMS_UNLOAD, -1, "DEVOV - Unable to unload DMS (1).\n"},
      {"OpenServiceA", ERROR_ACCESS_DENIED, 0, true, HADMS_UNLOAD, -2, "DEVOV - Unable to unload DMS (2).\n"},
      {"ControlService", ERROR_ACCESS_DENIED, 0, true, HADMS_UNLOAD, -3, "DEVOV - Unable to unload DMS (3).\n"},
      {"none", 0, 0, false, HADMS_UNLOAD, -2, "DEVOV - Unable to unload DMS (2).\n"},
  };
  const char* installLines[] = {"DEVOV - Unable to create service for devov driver.\n",
                                "DEVOV - Unable to update registry for devov driver (1).\n",
                                "DEVOV - Unable to update registry for devov driver (2).\n"};
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(i++);
    TearDown();
    SetUp();
    if (c.installed) {
      ASSERT_EQ(rcOf(HADMS_LOAD), 0);
    }
    g_syslog.clear();
    fake_svc::failCall(c.call, c.error, 1, c.skip);
    int err = -1;
    EXPECT_EQ(rcOf(c.request, 0, &err), c.rc);
    EXPECT_EQ(err, 0);
    if (c.line == nullptr) {
      for (auto& l : g_syslog) {
        EXPECT_NE(l.first, PLAT_LOG_ERR) << l.second;
      }
    } else {
      ASSERT_FALSE(g_syslog.empty());
      EXPECT_EQ(g_syslog.back().second, c.line);
    }
    if (c.request == HADMS_LOAD && c.rc == -2) {
      // The installer says which step failed first.
      const char* want = std::string(c.call) == "CreateServiceA" ? installLines[0]
                         : c.skip == 0                          ? installLines[1]
                                                                : installLines[2];
      EXPECT_TRUE(logged(want));
    }
    // A service that exists already gets no registry values.
    if (c.error == ERROR_SERVICE_EXISTS) {
      EXPECT_TRUE(fake_svc::registry().empty());
    }
  }
}

TEST_F(DmsControl, DeviceFailuresAndUnknownRequests) {
  ASSERT_EQ(rcOf(HADMS_LOAD), 0);
  struct Case {
    const char* call;
    DWORD error;
    int times;
    int rc, err;
    const char* line;
  } cases[] = {
      {"CreateFileA", ERROR_ACCESS_DENIED, 1, -1, 2, "DEVOV - Unable to contact devov driver errno=2.\n"},
      {"CreateFileA", ERROR_FILE_NOT_FOUND, 2, -1, 9, "DEVOV - Unable to contact devov driver errno=9.\n"},
      {"CreateFileA", ERROR_FILE_NOT_FOUND, 1, 0, 0, nullptr},  // the second attempt opens it
      {"DeviceIoControl", ERROR_GEN_FAILURE, 1, -1, 5, "DEVOV - Unable to contact devov driver errno=5.\n"},
  };
  for (const Case& c : cases) {
    for (int32_t request : {HADMS_QUERY, HADMS_REARM, HADMS_SUSPEND}) {
      SCOPED_TRACE(std::string(c.call) + " " + std::to_string(c.times) + " " + std::to_string(request));
      g_syslog.clear();
      fake_svc::failCall(c.call, c.error, c.times);
      int err = -1;
      EXPECT_EQ(rcOf(request, 9000, &err), c.rc);
      EXPECT_EQ(err, c.err);
      if (c.line) {
        ASSERT_EQ(g_syslog.size(), 1u);
        EXPECT_EQ(g_syslog[0].second, c.line);
      } else {
        EXPECT_TRUE(g_syslog.empty());
      }
    }
  }
  // An unknown request: -1/22, the record back unchanged.
  auto reply = words(dispatch(hadmsreq{7, 5, {3, 4}}));
  EXPECT_EQ(reply, (std::vector<int32_t>{32, SIOHADMSCTRL_CODE, -1, 22, 7, 5, 3, 4}));
}

TEST(DmsAnswer, ValueFromResponse) {
  struct Case {
    const char* key;
    const char* answer;
    int value;
  } cases[] = {
      {"EXPIRATION_MSEC", "EXPIRATION_MSEC=8000 IS_SUSPENDED=1 ", 8000},
      {"IS_SUSPENDED", "EXPIRATION_MSEC=8000 IS_SUSPENDED=1 ", 1},
      {"IS_SUSPENDED", "EXPIRATION_MSEC=8000 IS_SUSPENDED=0", 0},
      {"IS_SUSPENDED", "EXPIRATION_MSEC=8000 ", -1},
      {"EXPIRATION_MSEC", "EXPIRATION_MSEC= IS_SUSPENDED=1", -1},
      {"EXPIRATION_MSEC", "", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(valueFromResponse(c.key, c.answer), c.value) << c.answer;
}

}  // namespace
