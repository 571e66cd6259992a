// A daemon for the tests, started through svkctl as the Svk starts one.
//
//   testdaemon RUN TRACE [option...]
//     flags=N         constructor flags
//     ignore          stop requests are ignored
//     timeout=US      handleSVK timeout in microseconds
//     hold            the normal stop waits for the file RUN/go first
//     switch=R,T      switchDirectories(R, T) before serving requests
//     again           a second object's init, whose error code goes to
//                     RUN/again; the program then ends with status 4
//
// RUN/ready appears once init is done. Long status prints the levels of
// "TST" and "_SDK", the saved start-up signal actions and then the short
// status; refresh and 1002 print what
// they got; 1003 asks the Svk to stop the subsystem its data names. When
// handleSVK returns, RUN/result holds "<result> <errno or 0> <cwd>" and the
// exit status is 10 + result.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "CDaemon.h"
#include "CException.h"
#include "CSavedSignals.h"
#include "CTraceManager.h"

using namespace kelvo_base;

namespace {

std::string theRunDir;
bool theHold = false;

class TestDaemon : public CDaemon {
 public:
  explicit TestDaemon(int flags) : CDaemon(flags) {
    tst_ = CTraceManager::newComponent("TST", nullptr, 3);
  }
  ~TestDaemon() { CTraceManager::deleteComponent(tst_); }

  void getStatus() override {
    CDaemon::getStatus();
    CTraceComponent* sdk = CTraceManager::newComponent("_SDK", nullptr, 3);
    printString("levels TST=%d,%d,%d _SDK=%d,%d,%d", tst_->getDetailLevel(0),
                tst_->getDetailLevel(1), tst_->getDetailLevel(2), sdk->getDetailLevel(0),
                sdk->getDetailLevel(1), sdk->getDetailLevel(2));
    CTraceManager::deleteComponent(sdk);
    int hup = -1;
    for (int i = 0; i < _CNUMSIG; ++i)
      if (_CSIGNAL[i] == SIGHUP) hup = _CSIGACT[i].sa_handler == SIG_DFL ? 0 : 1;
    printString("signals %d first %d hup %d", _CNUMSIG, _CNUMSIG > 0 ? _CSIGNAL[0] : 0, hup);
    printShortStatus();
  }
  int otherRequest(short code, short p1, short p2, const void* data, int size) override {
    if (code != 1003) return CDaemon::otherRequest(code, p1, p2, data, size);
    std::string name = data != nullptr ? static_cast<const char*>(data) : "";
    printString("stopSvk %d", stopSvk(name.data()));
    return 0;
  }
  void refresh() override {
    CDaemon::refresh();
    printString("refreshed");
  }
  int debugControl(char* controls) override {
    printString("debug [%s]", controls);
    return strcmp(controls, "fail") == 0 ? 1 : 0;
  }
  void stopNormal() override {
    // The requester has had its reply when RUN/go appears.
    if (theHold) {
      struct stat st;
      for (int i = 0; i < 1000 && stat((theRunDir + "/go").c_str(), &st) != 0; ++i) usleep(10000);
    }
    CDaemon::stopNormal();
  }

 private:
  CTraceComponent* tst_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  theRunDir = argv[1];
  int flags = 0, timeout = 0;
  bool ignore = false, again = false;
  std::string switchRun, switchTrace;
  for (int i = 3; i < argc; ++i) {
    std::string a = argv[i];
    if (a.rfind("flags=", 0) == 0) flags = atoi(a.c_str() + 6);
    else if (a == "ignore") ignore = true;
    else if (a.rfind("timeout=", 0) == 0) timeout = atoi(a.c_str() + 8);
    else if (a == "hold") theHold = true;
    else if (a == "again") again = true;
    else if (a.rfind("switch=", 0) == 0) {
      std::string v = a.substr(7);
      size_t comma = v.find(',');
      switchRun = v.substr(0, comma);
      switchTrace = comma == std::string::npos ? "" : v.substr(comma + 1);
    }
  }
  try {
    TestDaemon d(flags);
    d.init(argv[1], argv[2], 1 << 16, 1 << 24, "TST:*=1", "TST:*=7,_SDK:*=7");
    if (ignore) d.setIgnoreStopFlag(1);
    if (again) {
      int code = 0;
      try {
        TestDaemon second(0);
        second.init(argv[1], argv[2], 1 << 16, 1 << 24, "TST:*=1", "TST:*=1");
      } catch (CException& e) {
        code = e.getErrorCode();
      }
      if (FILE* f = fopen((theRunDir + "/again").c_str(), "w")) {
        fprintf(f, "%d\n", code);
        fclose(f);
      }
      return 4;
    }
    if (FILE* f = fopen((theRunDir + "/ready").c_str(), "w")) fclose(f);
    if (!switchRun.empty()) {
      d.switchDirectories(switchRun.data(), switchTrace.data());
      theRunDir = switchRun;
    }
    int rc = d.handleSVK(timeout);
    int err = rc < 0 ? errno : 0;
    char cwd[512] = {};
    if (getcwd(cwd, sizeof cwd) == nullptr) cwd[0] = '\0';
    if (FILE* f = fopen((theRunDir + "/result").c_str(), "w")) {
      fprintf(f, "%d %d %s\n", rc, err, cwd);
      fclose(f);
    }
    return 10 + rc;
  } catch (CException& e) {
    fprintf(stderr, "testdaemon: %s %d\n", e.what(), e.getErrorCode());
    return 3;
  }
}
