// Test support: the fake RMC daemon rmcd started before the RM, with its
// script and its log of what it received.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "files.h"
#include "rmi_api.h"

namespace rmtest {

const char kScript[] = "/var/qz/rmcd.script";
const char kLog[] = "/var/qz/rmcd.log";

inline size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

template <typename F>
inline bool eventually(F f, int ms = 5000) {
  for (int i = 0; i < ms / 10; ++i) {
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return f();
}

// The fake daemon, listening before the RM starts.
struct Daemon {
  pid_t pid = -1;
  bool start(const std::string& script) {
    std::ofstream(kScript) << script;
    pid = fork();
    if (pid == 0) {
      execl(RMCD_PATH, "rmcd", kScript, kLog, static_cast<char*>(nullptr));
      _exit(127);
    }
    return eventually([] { return qel::testsupport::readFile(kLog).find("listening") != std::string::npos; });
  }
  // Its log once it has played the script.
  std::string finish() {
    bool ended = eventually([&] { return waitpid(pid, nullptr, WNOHANG) == pid; }, 20000);
    if (!ended) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    pid = -1;
    return qel::testsupport::readFile(kLog);
  }
  ~Daemon() {
    if (pid > 0) finish();
  }
};

// A callback thread that delivers only the library's own notices
// (connection changes, errors): the RM hears of the connection before other
// work on its object and a session's clean-up waits for the notices; the
// daemon's work stays in the dispatch queue for a test to see until the
// quiesce, which needs it done. Ends with the dispatch.
inline std::thread noticePump(int (*dispatch)(rm_lib_token_t, rm_dispatch_opts_t), rm_lib_token_t token) {
  return std::thread([dispatch, token] {
    for (;;) {
      pthread_mutex_lock(&rmi_API.dispatch_mutex);
      rmi_work_item_t* oldest = rmi_API.dispatch_queue.tail;
      bool notice = oldest != nullptr && oldest->kind == RMI_WI_INTERNAL;
      bool stop = rmi_API.dispatch_quiesced != 0;
      pthread_mutex_unlock(&rmi_API.dispatch_mutex);
      if (stop) return;
      pthread_mutex_lock(&rmi_API.mutex);
      notice = notice || (oldest != nullptr && rmi_API.state == RMI_STATE_QUIESCING);
      pthread_mutex_unlock(&rmi_API.mutex);
      if (notice) dispatch(token, RM_DISPATCH_WAIT);
      else std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
}

}  // namespace rmtest
