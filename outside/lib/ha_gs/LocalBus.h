// LocalBus: an in-process transport for deterministic tests. Transports made
// from one bus stand for processes of one cluster; events go through one FIFO,
// so every member sees one order. Delivery runs on the thread that posted the
// first undelivered event, after the poster has released its own locks.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "GsTransport.h"

namespace qel::hags {

class LocalBus {
 public:
  // A transport for a process with this node id and pid.
  std::unique_ptr<Transport> connect(uint32_t node, uint32_t pid);
  // Sets the host list and reports it to every process that tracks hosts.
  void setHosts(const std::vector<uint32_t>& nodes);
  // The address a node's transports report (empty: none).
  void setAddress(uint32_t node, const std::string& address);
  // Detaches every group of the endpoint, as a process crash would.
  void crash(Endpoint ep);
  // While held, events queue undelivered; release delivers them in order.
  void hold();
  void release();

 private:
  friend class LocalTransport;
  class LocalTransport;
  TransportSink* sinkOf(Endpoint ep);
  std::function<void()> configEvent(const std::string& group, std::vector<Endpoint> members,
                                    std::vector<Endpoint> left, std::vector<Endpoint> joined);
  void drain();

  std::mutex mu_;
  std::map<Endpoint, TransportSink*> sinks_;
  std::map<std::string, std::vector<Endpoint>> groups_;
  std::set<Endpoint> hostTrackers_;
  std::vector<uint32_t> hosts_;
  std::map<uint32_t, std::string> addresses_;
  std::deque<std::function<void()>> fifo_;
  bool draining_ = false;
  bool held_ = false;
};

}  // namespace qel::hags
