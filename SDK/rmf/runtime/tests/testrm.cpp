// A resource manager for the tests, started through svkctl as the Svk
// starts one, against the fake RMC daemon.
//
//   testrm [fail | late]
//
// Its daemon object is an RMDaemon for "RMT"; the initialisation thread
// creates the RM control point, starts three callback threads and then
// writes RUN/ready (RUN = /var/qz/IW/run/mc/RMT). A bind of class "Kv.A"
// creates its class control point. Each message of the daemon is held
// 150 ms on its callback thread and counted; class actions 0x7ffffffd and
// 0x7ffffffe are counted with whether a callback thread ran them, then
// answered by the framework's default. The status request prints the
// counts, the number of threads that served the messages, and the debug
// bits. With "fail" the initialisation throws: the
// program writes RUN/failed with the error id and ends with status 7. With
// "late" RUN/ready comes first and the RM control point only once RUN/go
// exists.
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <mutex>
#include <set>
#include <thread>

#include "CException.h"
#include "runtime/RMDaemon.h"
#include "errors/RMExceptions.h"
#include "control/RMRccp.h"
#include "control/RMRmcp.h"
#include "runtime/RMRunnable.h"
#include "trace/RMTrace.h"

using namespace kelvo_rmf3v;

namespace {

const char kRunDir[] = "/var/qz/IW/run/mc/RMT";
const int kFail = 1, kLate = 2;

void touch(const char* name, const char* text) {
  std::string path = std::string(kRunDir) + "/" + name;
  if (FILE* f = fopen(path.c_str(), "w")) {
    fputs(text, f);
    fclose(f);
  }
}

class TestRmcp final : public RMRmcp {
 public:
  TestRmcp() : RMRmcp("RMT", 0x50021, nullptr, 0, RMRMCP_NO_CLUSTER_TREE) {}
  RMRccp* createRCCP(const char* pClassName, cu_error_t** ppError) override {
    uint16_t id = 0;
    if (strcmp(pClassName, "Kv.A") != 0 || getResourceClassId(pClassName, &id) != 0)
      return RMRmcp::createRCCP(pClassName, ppError);
    return new RMRccp(this, pClassName, id);
  }
  // Whether the calling thread is one of the callback threads.
  bool onCallbackThread() {
    for (uint32_t i = 0; i < RMRMCP_MAX_THREADS; ++i) {
      RMRunnable* r = getCallbackThread(i);
      if (r != nullptr && pthread_equal(r->getThreadId(), pthread_self())) return true;
    }
    return false;
  }
  void RMCMessageReceived(int32_t a, int32_t b, void*, uint32_t) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    std::lock_guard<std::mutex> g(m_);
    threads_.insert(pthread_self());
    ++messages_;
    last_a_ = a;
    last_b_ = b;
  }
  void summary(int* messages, size_t* threads, int* a, int* b) {
    std::lock_guard<std::mutex> g(m_);
    *messages = messages_;
    *threads = threads_.size();
    *a = last_a_;
    *b = last_b_;
  }

 private:
  std::mutex m_;
  std::set<pthread_t> threads_;
  int messages_ = 0, last_a_ = 0, last_b_ = 0;
};

std::atomic<TestRmcp*> g_rmcp{nullptr};
std::mutex g_actionLock;
int g_actions = 0, g_actionsOnCallbacks = 0;

void countedClassAction(RMRccp* pRccp, RMActionResponse* pResponse, int actionId, qz_structured_data_t* pInput) {
  {
    std::lock_guard<std::mutex> g(g_actionLock);
    ++g_actions;
    if (TestRmcp* r = g_rmcp; r != nullptr && r->onCallbackThread()) ++g_actionsOnCallbacks;
  }
  defaultRMFClassAction(pRccp, pResponse, actionId, pInput);
}

class TestDaemon final : public RMDaemon {
 public:
  TestDaemon() : RMDaemon("RMT", 1 << 20, 0, "_RMF:*=1", "_RMF:*=8", 0) {}
  void mainInitThread(void* pParm) override {
    if (pParm == &kFail)
      throw kelvo_rmf::RMOperError("TestDaemon::mainInitThread", __LINE__, __FILE__, "start-up", 5);
    if (pParm == &kLate) {
      touch("ready", "");
      while (access((std::string(kRunDir) + "/go").c_str(), F_OK) != 0) usleep(10000);
    }
    auto* rmcp = new TestRmcp;
    pRMDefaultClassAction = countedClassAction;
    g_rmcp = rmcp;
    rmcp_ = rmcp;
    for (int i = 0; i < 3; ++i) rmcp->start(nullptr);
    setStatusString("serving %d threads", 3);
    touch("ready", "");
  }
  void getStatus() override {
    RMDaemon::getStatus();
    TestRmcp* rmcp = rmcp_;
    if (rmcp == nullptr) return;
    int messages = 0, a = 0, b = 0;
    size_t threads = 0;
    rmcp->summary(&messages, &threads, &a, &b);
    printString("messages %d threads %zu last %d %d\n", messages, threads, a, b);
    RMRccp* kv = rmcp->findRccpById(2);
    std::lock_guard<std::mutex> g(g_actionLock);
    printString("class Kv.A %s actions %d on callback threads %d\n",
                kv != nullptr && kv->isBoundTo() ? "bound" : "unbound", g_actions, g_actionsOnCallbacks);
    printString("debug %u %u\n", getDebugInfo(), getDebugListSize());
  }

 private:
  std::atomic<TestRmcp*> rmcp_{nullptr};  // ends with the process; set on the init thread
};

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  TestDaemon* d = new TestDaemon;
  d->startInitThread(const_cast<int*>(mode == "fail" ? &kFail : mode == "late" ? &kLate : nullptr));
  try {
    return d->handleSVK(0);
  } catch (kelvo_base::CErrorException& e) {
    char text[32];
    snprintf(text, sizeof text, "%#x", unsigned(e.getErrorCode()));
    touch("failed", text);
    return 7;
  }
}
