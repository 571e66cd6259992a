/*
 * Carries configuration changes, messages and host lists between endpoints of one process through
 * a single queue. A call that posts an event changes the shared tables under mu_, queues a closure
 * with its own copies of the data, drops the lock and calls drain(). drain() runs the closures one
 * at a time without the lock, and each looks up its sink only at delivery, so an endpoint whose
 * sink is gone by then is skipped. The transports hold a plain pointer to the bus, so the bus must
 * outlive them.
 */
#include "LocalBus.h"

#include <algorithm>

namespace qel::hags {

class LocalBus::LocalTransport : public Transport {
 public:
  LocalTransport(LocalBus* bus, Endpoint ep) : bus_(bus), ep_(ep) {}
  ~LocalTransport() override { stop(); }

  bool start(TransportSink* sink) override {
    std::lock_guard g(bus_->mu_);
    bus_->sinks_[ep_] = sink;
    return true;
  }
  Endpoint self() const override { return ep_; }
  std::string nodeAddress(uint32_t node) override {
    std::lock_guard g(bus_->mu_);
    auto it = bus_->addresses_.find(node);
    return it == bus_->addresses_.end() ? std::string() : it->second;
  }

  bool attach(const std::string& group) override {
    {
      std::lock_guard g(bus_->mu_);
      auto& members = bus_->groups_[group];
      // Attaching twice succeeds without a second event, so members holds no duplicates.
      if (std::find(members.begin(), members.end(), ep_) != members.end()) return true;
      members.push_back(ep_);
      // members already contains ep_ here, so the joiner receives this configuration too.
      bus_->fifo_.push_back(configEvent(group, members, {}, {ep_}));
    }
    bus_->drain();
    return true;
  }

  bool multicast(const std::string& group, const std::string& bytes) override {
    {
      std::lock_guard g(bus_->mu_);
      auto it = bus_->groups_.find(group);
      if (it == bus_->groups_.end() ||
          std::find(it->second.begin(), it->second.end(), ep_) == it->second.end())
        return false;
      // The recipients are fixed when the message is posted and include the sender; an endpoint
      // that attaches later does not get it, even if delivery is still pending.
      std::vector<Endpoint> targets = it->second;
      Endpoint from = ep_;
      LocalBus* bus = bus_;
      bus_->fifo_.push_back([bus, group, targets, from, bytes] {
        for (const auto& t : targets) {
          TransportSink* s = bus->sinkOf(t);
          if (s) s->onMessage(group, from, bytes);
        }
      });
    }
    bus_->drain();
    return true;
  }

  bool trackHosts() override {
    {
      std::lock_guard g(bus_->mu_);
      bus_->hostTrackers_.insert(ep_);
      std::vector<uint32_t> hosts = bus_->hosts_;
      LocalBus* bus = bus_;
      Endpoint ep = ep_;
      bus_->fifo_.push_back([bus, ep, hosts] {
        TransportSink* s = bus->sinkOf(ep);
        if (s) s->onHosts(hosts);
      });
    }
    bus_->drain();
    return true;
  }

  void stop() override {
    // The destructor calls stop() again after an explicit stop; the null bus_ makes that second
    // call a no-op. The other methods use bus_ unchecked, so they must not follow stop().
    if (!bus_) return;
    // Must run before the lock is taken: crash() locks mu_ itself, and the mutex is not recursive.
    bus_->crash(ep_);
    std::lock_guard g(bus_->mu_);
    bus_->sinks_.erase(ep_);
    bus_->hostTrackers_.erase(ep_);
    bus_ = nullptr;
  }

  // Built under the bus lock: the event carries the member list of its moment.
  std::function<void()> configEvent(const std::string& group, std::vector<Endpoint> members,
                                    std::vector<Endpoint> left, std::vector<Endpoint> joined) {
    return bus_->configEvent(group, std::move(members), std::move(left), std::move(joined));
  }

 private:
  LocalBus* bus_;
  Endpoint ep_;
};

std::unique_ptr<Transport> LocalBus::connect(uint32_t node, uint32_t pid) {
  return std::make_unique<LocalTransport>(this, Endpoint{node, pid});
}

TransportSink* LocalBus::sinkOf(Endpoint ep) {
  std::lock_guard g(mu_);
  auto it = sinks_.find(ep);
  return it == sinks_.end() ? nullptr : it->second;
}

std::function<void()> LocalBus::configEvent(const std::string& group, std::vector<Endpoint> members,
                                            std::vector<Endpoint> left, std::vector<Endpoint> joined) {
  return [this, group, members, left, joined] {
    for (const auto& t : members) {
      TransportSink* s = sinkOf(t);
      if (s) s->onConfig(group, members, left, joined);
    }
  };
}

void LocalBus::setAddress(uint32_t node, const std::string& address) {
  std::lock_guard g(mu_);
  addresses_[node] = address;
}

void LocalBus::setHosts(const std::vector<uint32_t>& nodes) {
  {
    std::lock_guard g(mu_);
    hosts_ = nodes;
    for (const auto& ep : hostTrackers_)
      fifo_.push_back([this, ep, nodes] {
        TransportSink* s = sinkOf(ep);
        if (s) s->onHosts(nodes);
      });
  }
  drain();
}

void LocalBus::crash(Endpoint ep) {
  {
    std::lock_guard g(mu_);
    for (auto& [name, members] : groups_) {
      auto it = std::find(members.begin(), members.end(), ep);
      if (it == members.end()) continue;
      members.erase(it);
      // The endpoint is already erased, so only the survivors hear of the departure; a group left
      // empty posts nothing.
      if (!members.empty()) fifo_.push_back(configEvent(name, members, {ep}, {}));
    }
    hostTrackers_.erase(ep);
  }
  drain();
}

void LocalBus::hold() {
  std::lock_guard g(mu_);
  held_ = true;
}

void LocalBus::release() {
  {
    std::lock_guard g(mu_);
    held_ = false;
  }
  drain();
}

void LocalBus::drain() {
  std::unique_lock lk(mu_);
  // A post made from inside a callback, or by another thread during delivery, returns here and its
  // event is run by the loop already active. This keeps deliveries from nesting.
  if (draining_ || held_) return;
  draining_ = true;
  while (!fifo_.empty() && !held_) {
    auto ev = std::move(fifo_.front());
    fifo_.pop_front();
    // Callbacks may post events and sinkOf() locks mu_, so running the event under the lock would
    // deadlock.
    lk.unlock();
    ev();
    lk.lock();
  }
  draining_ = false;
}

}  // namespace qel::hags
