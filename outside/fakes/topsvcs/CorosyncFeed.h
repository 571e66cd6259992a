// The Corosync side of the topology daemon stand-in: nodes and addresses
// from cmap's node list, membership from the quorum service and link state
// from knet's statistics in cmap. Node numbers are Corosync node ids.
#pragma once

#include <stdint.h>

#include <map>
#include <set>
#include <string>

#include "TopoDaemon.h"

namespace topsvcs {

class CorosyncFeed {
 public:
  CorosyncFeed() = default;
  ~CorosyncFeed();
  CorosyncFeed(const CorosyncFeed&) = delete;
  CorosyncFeed& operator=(const CorosyncFeed&) = delete;

  // Connects to cmap and the quorum service; false with *why on failure.
  bool open(std::string* why);
  // The node list as a script: one adapter a node on network 0.
  bool script(Script* out, std::string* why);
  // Descriptor that becomes readable on membership changes.
  int fd() const { return fd_; }
  // Takes pending membership changes.
  void dispatch();
  // Writes the routes: a direct route to every member whose link is up.
  void publish(TopoDaemon& d);

  // Called by the quorum service.
  void setMembers(const uint32_t* ids, uint32_t n);

 private:
  bool linkUp(int node);

  uint64_t cmap_ = 0;
  uint64_t quorum_ = 0;
  int fd_ = -1;
  int local_ = -1;
  std::map<int, uint32_t> addrs_;  // node id -> IPv4, host order
  std::set<int> members_;
  std::map<int, bool> published_;
};

}  // namespace topsvcs
