// Transport under the group services engine: named groups of endpoints with
// totally ordered delivery of configuration changes and messages (Corosync's
// CPG, or an in-process bus for unit tests), plus the cluster's host list.
// Every member of a group sees the same sequence of events.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <vector>

namespace qel::hags {

// One attached process: its node id and pid.
struct Endpoint {
  uint32_t node = 0;
  uint32_t pid = 0;
  friend auto operator<=>(const Endpoint&, const Endpoint&) = default;
};

// Receives the transport's events, one at a time.
class TransportSink {
 public:
  virtual ~TransportSink() = default;
  // members after the change, in the transport's order (the same everywhere).
  virtual void onConfig(const std::string& group, const std::vector<Endpoint>& members,
                        const std::vector<Endpoint>& left, const std::vector<Endpoint>& joined) = 0;
  virtual void onMessage(const std::string& group, Endpoint from, const std::string& bytes) = 0;
  // The full list of node ids in the membership, after each change.
  virtual void onHosts(const std::vector<uint32_t>& nodes) = 0;
  // The service went away; no further events follow.
  virtual void onLost() = 0;
};

class Transport {
 public:
  virtual ~Transport() = default;
  // Connects and binds the sink; false when the service is unreachable.
  virtual bool start(TransportSink* sink) = 0;
  virtual Endpoint self() const = 0;
  // Joins a group; its first event is the configuration that holds self.
  virtual bool attach(const std::string& group) = 0;
  virtual bool multicast(const std::string& group, const std::string& bytes) = 0;
  // Starts host list events (the current list first).
  virtual bool trackHosts() = 0;
  // The node's cluster address as text ("10.0.0.1", "fd00::1"); empty when
  // unknown. Never calls the sink.
  virtual std::string nodeAddress(uint32_t node) { (void)node; return {}; }
  // Disconnects; no sink call runs after return. Never called from a sink call.
  virtual void stop() = 0;
};

}  // namespace qel::hags
