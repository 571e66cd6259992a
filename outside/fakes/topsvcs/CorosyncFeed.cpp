#include "CorosyncFeed.h"

#include <arpa/inet.h>
#include <corosync/cmap.h>
#include <corosync/quorum.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace topsvcs {

namespace {

CorosyncFeed* g_feed = nullptr;  // the quorum callback has no context of its own

void onQuorum(quorum_handle_t, uint32_t, uint64_t, uint32_t n, uint32_t* ids) {
  if (g_feed != nullptr) g_feed->setMembers(ids, n);
}

}  // namespace

CorosyncFeed::~CorosyncFeed() {
  if (quorum_ != 0) quorum_finalize(quorum_);
  if (cmap_ != 0) cmap_finalize(cmap_);
  if (g_feed == this) g_feed = nullptr;
}

bool CorosyncFeed::open(std::string* why) {
  if (cmap_initialize(&cmap_) != CS_OK) {
    cmap_ = 0;
    *why = "cmap_initialize failed";
    return false;
  }
  g_feed = this;
  quorum_callbacks_t cbs{};
  cbs.quorum_notify_fn = onQuorum;
  uint32_t type = 0;
  if (quorum_initialize(&quorum_, &cbs, &type) != CS_OK) {
    quorum_ = 0;
    *why = "quorum_initialize failed";
    return false;
  }
  if (quorum_trackstart(quorum_, CS_TRACK_CURRENT | CS_TRACK_CHANGES) != CS_OK ||
      quorum_fd_get(quorum_, &fd_) != CS_OK) {
    *why = "quorum tracking failed";
    return false;
  }
  return true;
}

bool CorosyncFeed::script(Script* out, std::string* why) {
  cmap_iter_handle_t it;
  if (cmap_iter_init(cmap_, "nodelist.node.", &it) != CS_OK) {
    *why = "no node list";
    return false;
  }
  std::map<std::string, uint32_t> ids;
  std::map<std::string, uint32_t> v4s;
  char key[CMAP_KEYNAME_MAXLEN + 1];
  size_t len;
  cmap_value_types_t type;
  while (cmap_iter_next(cmap_, it, key, &len, &type) == CS_OK) {
    std::string k = key;
    size_t dot = k.rfind('.');
    if (dot == std::string::npos) continue;
    std::string entry = k.substr(0, dot), field = k.substr(dot + 1);
    if (field == "nodeid") {
      uint32_t id;
      if (cmap_get_uint32(cmap_, key, &id) == CS_OK) ids[entry] = id;
    } else if (field == "ring0_addr") {
      char* str = nullptr;
      in_addr a{};
      if (cmap_get_string(cmap_, key, &str) == CS_OK) {
        if (inet_pton(AF_INET, str, &a) == 1) v4s[entry] = ntohl(a.s_addr);
        free(str);
      }
    }
  }
  cmap_iter_finalize(cmap_, it);
  for (auto& [entry, id] : ids)
    if (auto a = v4s.find(entry); a != v4s.end() && id < HB_MAX_NODES) addrs_[int(id)] = a->second;
  uint32_t local = 0;
  if (cmap_get_uint32(cmap_, "runtime.votequorum.this_node_id", &local) == CS_OK) local_ = int(local);
  if (addrs_.empty() || addrs_.find(local_) == addrs_.end()) {
    *why = "the node list names no IPv4 address for this node";
    return false;
  }
  out->localNode = static_cast<int16_t>(local_);
  out->maxNodes = addrs_.rbegin()->first + 1;
  out->adaptersPerNode = 1;
  for (auto& [id, a] : addrs_) out->adapters.push_back(makeAdapter(uint32_t(id), a, 0, "knet"));
  out->networks = {makeNetwork("net0", "knet")};
  return true;
}

void CorosyncFeed::dispatch() {
  if (quorum_ != 0) quorum_dispatch(quorum_, CS_DISPATCH_ALL);
}

void CorosyncFeed::setMembers(const uint32_t* ids, uint32_t n) {
  members_.clear();
  for (uint32_t i = 0; i < n; ++i) members_.insert(int(ids[i]));
}

bool CorosyncFeed::linkUp(int node) {
  if (node == local_) return true;
  char key[64];
  snprintf(key, sizeof key, "stats.knet.node%d.link0.connected", node);
  uint8_t up = 1;
  // No statistics (yet): membership alone decides.
  if (cmap_get_uint8(cmap_, key, &up) != CS_OK) return true;
  return up != 0;
}

void CorosyncFeed::publish(TopoDaemon& d) {
  bool died = false, joined = false;
  for (auto& [id, a] : addrs_) {
    bool up = members_.count(id) != 0 && linkUp(id);
    auto p = published_.find(id);
    if (p != published_.end() && p->second == up) continue;
    published_[id] = up;
    if (up) {
      d.setRoute(id, {v4Mapped(a)});
      joined = true;
    } else {
      d.clearRoute(id);
      died = true;
    }
  }
  // Node subscribers hear of the change with the nodes now up.
  std::vector<int> upNodes;
  for (auto& [id, up] : published_)
    if (up) upNodes.push_back(id);
  if (died) d.publishNodeEvent(HB_NODE_DEATH, upNodes);
  if (joined) d.publishNodeEvent(HB_NODE_JOIN, upNodes);
}

}  // namespace topsvcs
