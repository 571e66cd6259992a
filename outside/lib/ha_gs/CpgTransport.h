// CpgTransport: the engine's transport on Corosync. One CPG handle per group
// (agreed order), the quorum service's node list for the hosts, and one
// thread that dispatches them all and calls the ticker every 100 ms.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "GsTransport.h"

namespace qel::hags {
struct CpgCallbacks;

class CpgTransport : public Transport {
 public:
  CpgTransport();
  ~CpgTransport() override;
  // Called on the dispatch thread about every 100 ms (time limits).
  void setTicker(std::function<void()> tick) { tick_ = std::move(tick); }

  bool start(TransportSink* sink) override;
  Endpoint self() const override { return self_; }
  bool attach(const std::string& group) override;
  bool multicast(const std::string& group, const std::string& bytes) override;
  bool trackHosts() override;
  std::string nodeAddress(uint32_t node) override;
  void stop() override;

  struct Handle;  // one CPG group or the quorum service
  friend struct CpgCallbacks;

 private:
  void run();
  void wake();

  TransportSink* sink_ = nullptr;
  std::function<void()> tick_;
  Endpoint self_;
  std::mutex mu_;
  std::vector<std::unique_ptr<Handle>> handles_;
  uint64_t control_ = 0;  // a CPG handle that stays connected for local queries
  int wakeFd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace qel::hags
