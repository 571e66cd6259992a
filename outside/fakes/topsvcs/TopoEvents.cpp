#include "TopoEvents.h"

#include "TopoDaemon.h"

#include <string.h>

namespace topsvcs {

namespace {

void put32(std::vector<char>* p, size_t at, uint32_t v) { memcpy(p->data() + at, &v, 4); }

}  // namespace

std::vector<char> eventPacket(int32_t kind, const std::string& name, uint32_t seq,
                              const std::vector<char>& payload) {
  std::vector<char> p(HB_REPLY_HEADER + payload.size(), 0);
  put32(&p, offsetof(client_packet, kind), static_cast<uint32_t>(kind));
  memcpy(p.data() + offsetof(client_packet, subscription_name), name.data(),
         name.size() < 31 ? name.size() : 31);
  put32(&p, offsetof(client_packet, notification_sequence_no), seq);
  if (!payload.empty()) memcpy(p.data() + HB_REPLY_HEADER, payload.data(), payload.size());
  return p;
}

std::vector<char> adapterEvent(int32_t kind, const std::string& name,
                               const std::vector<std::pair<uint32_t, uint32_t>>& members,
                               uint32_t seq, uint32_t leader, uint32_t incarnation,
                               Hb_Group_Status status) {
  std::vector<char> pl(4 + 8 * members.size());
  put32(&pl, 0, static_cast<uint32_t>(static_cast<int32_t>(members.size()) - 1));
  for (size_t i = 0; i < members.size(); ++i) {
    put32(&pl, 4 + 8 * i, members[i].first);
    put32(&pl, 8 + 8 * i, members[i].second);
  }
  std::vector<char> p = eventPacket(kind, name, seq, pl);
  put32(&p, offsetof(client_packet, leader_id), leader);
  put32(&p, offsetof(client_packet, group_id) + 4, incarnation);
  put32(&p, offsetof(client_packet, group_status), static_cast<uint32_t>(status));
  return p;
}

std::vector<char> nodeEvent(int32_t kind, const std::string& name,
                            const std::vector<int32_t>& flags, uint32_t seq,
                            const std::string& qvdr, Hb_Group_Status status) {
  std::vector<char> pl(4 * flags.size());
  for (size_t i = 0; i < flags.size(); ++i) put32(&pl, 4 * i, static_cast<uint32_t>(flags[i]));
  std::vector<char> p = eventPacket(kind, name, seq, pl);
  memcpy(p.data() + offsetof(client_packet, qvdr_id), qvdr.data(),
         qvdr.size() < 43 ? qvdr.size() : 43);
  put32(&p, offsetof(client_packet, group_status), static_cast<uint32_t>(status));
  return p;
}

std::vector<char> qvdrEvent(const std::string& qvdr, uint32_t seq) {
  return nodeEvent(HB_QVDR_ID, "", {}, seq, qvdr);
}

std::vector<char> diffInstanceEvent(const std::string& name, const Hb_Diff_Instance_Info& info,
                                    uint32_t seq) {
  const char* b = reinterpret_cast<const char*>(&info);
  return eventPacket(HB_DIFF_INSTANCE_NUM, name, seq, std::vector<char>(b, b + sizeof info));
}

std::vector<char> heartbeatEvent(const std::string& name, const Hb_client_hb_info_t& info,
                                 uint32_t seq) {
  const char* b = reinterpret_cast<const char*>(&info);
  return eventPacket(HB_NODE_HEARTBEAT, name, seq, std::vector<char>(b, b + sizeof info));
}

std::vector<char> statusReply(int32_t kind, int32_t status, const std::vector<char>& payload) {
  std::vector<char> p = eventPacket(kind, "", 0, payload);
  put32(&p, offsetof(client_packet, value), static_cast<uint32_t>(status));
  return p;
}

}  // namespace topsvcs

namespace topsvcs {

// Called with mu_ held.
void TopoDaemon::noteSubscription(int fd, const Request& r) {
  std::string name;
  if (r.kind == HB_SUBSCRIBE && r.body.size() == sizeof(Hb_Subscription_Group)) {
    Subscription s;
    s.client = fd;
    memcpy(&s.group, r.body.data(), sizeof s.group);
    s.name.assign(s.group.Hb_name, strnlen(s.group.Hb_name, sizeof s.group.Hb_name));
    for (Subscription& old : subscriptions_) {
      if (old.client == fd && old.name == s.name) {
        old = s;
        return;
      }
    }
    subscriptions_.push_back(s);
  } else if (r.kind == HB_UNSUBSCRIBE && !r.body.empty()) {
    name.assign(r.body.data(), strnlen(r.body.data(), r.body.size()));
    for (size_t k = 0; k < subscriptions_.size(); ++k) {
      if (subscriptions_[k].client == fd && subscriptions_[k].name == name) {
        subscriptions_.erase(subscriptions_.begin() + static_cast<long>(k));
        return;
      }
    }
  }
}

// Called with mu_ held.
void TopoDaemon::forgetClient(int fd) {
  for (size_t k = subscriptions_.size(); k-- > 0;)
    if (subscriptions_[k].client == fd) subscriptions_.erase(subscriptions_.begin() + static_cast<long>(k));
}

std::vector<Subscription> TopoDaemon::subscriptions() {
  std::lock_guard<std::mutex> g(mu_);
  return subscriptions_;
}

int TopoDaemon::sendEvent(const std::string& name, const std::vector<char>& packet) {
  std::vector<int> fds;
  {
    std::lock_guard<std::mutex> g(mu_);
    for (const Subscription& s : subscriptions_)
      if (s.name == name) fds.push_back(s.client);
  }
  for (int fd : fds) writeFrame(fd, packet);
  return static_cast<int>(fds.size());
}

}  // namespace topsvcs

namespace topsvcs {

void TopoDaemon::setControlStatus(int32_t requestKind, int32_t status) {
  std::lock_guard<std::mutex> g(mu_);
  for (auto& c : controlStatus_) {
    if (c.first == requestKind) {
      c.second = status;
      return;
    }
  }
  controlStatus_.emplace_back(requestKind, status);
}

void TopoDaemon::setAdapterState(int16_t network, int32_t state) {
  std::lock_guard<std::mutex> g(mu_);
  for (auto& a : adapterStates_) {
    if (a.first == network) {
      a.second = state;
      return;
    }
  }
  adapterStates_.emplace_back(network, state);
}

bool TopoDaemon::controlReply(const Request& r, std::vector<char>* reply) {
  int32_t replyKind;
  switch (r.kind) {
    case HB_CONFIGURE_ADAPTER:
    case HB_UNCONFIGURE_ADAPTER:
    case HB_SWAP_ADAPTERS: replyKind = HB_CONFIG_ADAPTER; break;
    case HB_ADAPTER_GRACE_REQ: replyKind = HB_ADAPTER_GRACE; break;
    case HB_GET_ADAPTER_STATE: replyKind = HB_ADAPTER_STATE; break;
    case HB_ENABLE_ADAPTER:
    case HB_DISABLE_ADAPTER:
    case HB_IFCONFIG_DOWN:
    case HB_IFCONFIG_UP: replyKind = -1; break;
    default: return false;
  }
  if (r.body.size() < 2) return false;
  int16_t net;
  memcpy(&net, r.body.data(), sizeof net);
  bool local = false;
  const int per = script_.adaptersPerNode;
  for (const Hb_Adapter& a : script_.adapters)
    if (a.Hb_network == net && per > 0 && static_cast<int>(a.Hb_adapter_num) / per == script_.localNode)
      local = true;
  std::lock_guard<std::mutex> g(mu_);
  int32_t* state = nullptr;
  for (auto& a : adapterStates_)
    if (a.first == net) state = &a.second;
  if (state == nullptr) {
    adapterStates_.emplace_back(net, Hb_Adapter_Up);
    state = &adapterStates_.back().second;
  }
  if (replyKind < 0) {
    if (local) {
      *state = r.kind == HB_DISABLE_ADAPTER  ? Hb_Adapter_Not_Monitored
               : r.kind == HB_IFCONFIG_DOWN ? Hb_Adapter_ifconfig_Down
                                            : Hb_Adapter_Up;
    }
    return false;
  }
  int32_t status = local ? HB_REQUEST_SUCCESSFUL : HB_NO_SUCH_NETWORK;
  for (const auto& c : controlStatus_)
    if (c.first == r.kind) status = c.second;
  std::vector<char> payload;
  if (replyKind == HB_ADAPTER_STATE) {
    payload.resize(4);
    memcpy(payload.data(), state, 4);
  }
  *reply = statusReply(replyKind, status, payload);
  return true;
}

}  // namespace topsvcs

namespace topsvcs {

int TopoDaemon::publishNodeEvent(int32_t kind, const std::vector<int>& members) {
  const int32_t bit = kind == HB_NODE_DEATH ? 0x001 : kind == HB_NODE_JOIN ? 0x002 : 0x004;
  std::vector<int32_t> flags(static_cast<size_t>(script_.maxNodes > 0 ? script_.maxNodes : 0), 0);
  for (int n : members)
    if (n >= 0 && static_cast<size_t>(n) < flags.size()) flags[static_cast<size_t>(n)] = 1;
  std::vector<std::pair<int, std::vector<char>>> out;
  {
    std::lock_guard<std::mutex> g(mu_);
    for (const Subscription& s : subscriptions_) {
      const int type = s.group.Hb_subscription_type;
      if ((type != Hb_Node_Subscription && type != Hb_All_Nodes_Subscription) ||
          (s.group.Hb_events & bit) == 0)
        continue;
      out.emplace_back(s.client, nodeEvent(kind, s.name, flags, ++eventSeq_, "",
                                           Hb_Group_Stable));
    }
  }
  for (auto& [fd, packet] : out) writeFrame(fd, packet);
  return static_cast<int>(out.size());
}

}  // namespace topsvcs
