/*
 * Builds the packets the daemon sends to its clients and keeps the list of who subscribed to what.
 * The builders all end in eventPacket, which lays down a zeroed header and appends the payload;
 * callers then patch further header fields in the finished bytes. The TopoDaemon methods record a
 * subscription per client and name, and sendEvent matches a packet's group name against that list.
 * The list is shared state guarded by mu_, which some methods take and others expect to be held.
 */
#include "TopoEvents.h"

#include "TopoDaemon.h"

#include <string.h>

namespace topsvcs {

namespace {

// Writes in host byte order through memcpy, so the offset needs no alignment. The vector must
// already reach at + 4, as nothing is grown here.
void put32(std::vector<char>* p, size_t at, uint32_t v) { memcpy(p->data() + at, &v, 4); }

}  // namespace

std::vector<char> eventPacket(int32_t kind, const std::string& name, uint32_t seq,
                              const std::vector<char>& payload) {
  // Starting from zeros matters: header fields that no caller patches go out as 0.
  std::vector<char> p(HB_REPLY_HEADER, 0);
  put32(&p, offsetof(client_packet, kind), static_cast<uint32_t>(kind));
  // Names longer than 31 bytes are cut to fit.
  memcpy(p.data() + offsetof(client_packet, subscription_name), name.data(),
         name.size() < 31 ? name.size() : 31);
  put32(&p, offsetof(client_packet, notification_sequence_no), seq);
  p.insert(p.end(), payload.begin(), payload.end());
  return p;
}

std::vector<char> adapterEvent(int32_t kind, const std::string& name,
                               const std::vector<std::pair<uint32_t, uint32_t>>& members,
                               uint32_t seq, uint32_t leader, uint32_t incarnation,
                               Hb_Group_Status status) {
  // One count word, then two words per member: 3 members take 28 bytes, with pairs at offsets 4,
  // 12 and 20.
  std::vector<char> pl(4 + 8 * members.size());
  // The count is stored less one, so 3 members give 2 and an empty list gives -1.
  put32(&pl, 0, static_cast<uint32_t>(static_cast<int32_t>(members.size()) - 1));
  for (size_t i = 0; i < members.size(); ++i) {
    put32(&pl, 4 + 8 * i, members[i].first);
    put32(&pl, 8 + 8 * i, members[i].second);
  }
  std::vector<char> p = eventPacket(kind, name, seq, pl);
  put32(&p, offsetof(client_packet, leader_id), leader);
  // The incarnation goes into the second four bytes of group_id.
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
  // A body of another size is ignored, since it is copied whole into the struct.
  if (r.kind == HB_SUBSCRIBE && r.body.size() == sizeof(Hb_Subscription_Group)) {
    Subscription s;
    s.client = fd;
    memcpy(&s.group, r.body.data(), sizeof s.group);
    // strnlen bounds the read when the name fills its field with no terminator.
    s.name.assign(s.group.Hb_name, strnlen(s.group.Hb_name, sizeof s.group.Hb_name));
    for (Subscription& old : subscriptions_) {
      if (old.client == fd && old.name == s.name) {
        // A repeated subscription replaces the old entry, so a client gets one copy of an event
        // per name.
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
  // Going from the end keeps erase from shifting entries not yet visited.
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
  // Written after mu_ is released, so a slow client does not block users of the list. The result
  // counts matching subscriptions, not successful writes.
  for (int fd : fds) writeFrame(fd, packet);
  return static_cast<int>(fds.size());
}

}  // namespace topsvcs
