// The test host: a trace component for the framework (category 3
// "Publisher" at level 2) and the daemon's logging into a temporary log.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "qz_tr.h"

// Registers the host's trace component into pTrace (once a process).
void pubTestTraceOn();

// Records the texts of the host component's trace entries while it lives.
class PubTraceCapture {
 public:
  PubTraceCapture() { tr_test_set_record_hook(&PubTraceCapture::hook, this); }
  ~PubTraceCapture() { tr_test_set_record_hook(nullptr, nullptr); }
  std::vector<std::string> texts() {
    std::lock_guard<std::mutex> g(lock_);
    return texts_;
  }
  bool has(const std::string& part) {
    for (const std::string& t : texts())
      if (t.find(part) != std::string::npos) return true;
    return false;
  }
  void clear() {
    std::lock_guard<std::mutex> g(lock_);
    texts_.clear();
  }

 private:
  static void hook(const tr_test_record_t* r, void* self) {
    auto* c = static_cast<PubTraceCapture*>(self);
    if (std::string(r->component) != "RMD") return;
    std::lock_guard<std::mutex> g(c->lock_);
    c->texts_.push_back(r->text);
  }
  std::mutex lock_;
  std::vector<std::string> texts_;
};
