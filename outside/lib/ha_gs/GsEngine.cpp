/*
 * Runs group membership, shared state and voting as a replicated state machine over an ordered
 * multicast transport. Client requests are checked under mu_, encoded and sent after the lock is
 * released; a group's members and state change only when messages and configurations come back
 * through onMessage and onConfig. The engines of a group see these in the same order, so they work
 * out the same queue, votes and results independently. Results become notes in notes_, which the
 * application runs by calling dispatch when the eventfd is readable. A newcomer buffers events
 * until an older member's snapshot arrives, or starts empty when there is no older member. setup
 * has to succeed before requests are accepted.
 */
#include "GsEngine.h"

#include <arpa/inet.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "GsWire.h"

namespace qel::hags {
namespace {

// The first byte of a message. These values are part of the wire format, so the engines of a group
// have to agree on them.
enum : uint8_t { kPropose = 'P', kVote = 'V', kTimeout = 'T', kState = 'S', kGoodbye = 'G' };

bool isMembership(int32_t t) {
  return t == HA_GS_JOIN || t == HA_GS_LEAVE || t == HA_GS_EXPEL || t == HA_GS_FAILURE_LEAVE;
}
// A continue vote is neither an approval nor a rejection; one of them is enough to send the
// protocol into another phase.
bool isApprove(int32_t v) { return v == HA_GS_VOTE_APPROVE || v == HA_GS_VOTE_APPROVE_AND_SWITCH_ALPHA_OMEGA; }
// The null vote is not accepted here. vote() lets it through for the default vote alone, where it
// means that no default is given.
bool validVote(int32_t v) {
  return v == HA_GS_VOTE_APPROVE || v == HA_GS_VOTE_CONTINUE || v == HA_GS_VOTE_REJECT ||
         v == HA_GS_VOTE_APPROVE_AND_SWITCH_ALPHA_OMEGA || v == HA_GS_VOTE_CONTINUE_AND_SWITCH_ALPHA_OMEGA;
}
template <class C, class V>
bool contains(const C& c, const V& v) {
  return std::find(c.begin(), c.end(), v) != c.end();
}
ha_gs_provider_t provider(int32_t id) {
  ha_gs_provider_t p;
  p.gs_provider_id = id;
  return p;
}
std::string bytesOf(const char* p, int len) { return (p && len > 0) ? std::string(p, len) : std::string(); }

void putEp(WireWriter& w, Endpoint e) { w.u32(e.node), w.u32(e.pid); }
Endpoint getEp(WireReader& r) {
  Endpoint e;
  e.node = r.u32();
  e.pid = r.u32();
  return e;
}
void putIds(WireWriter& w, const std::vector<int32_t>& v) {
  w.u32(static_cast<uint32_t>(v.size()));
  for (int32_t x : v) w.i32(x);
}
std::vector<int32_t> getIds(WireReader& r) {
  // An id takes four bytes on the wire. The other calls to count likewise pass a size per element,
  // such as 8 for an endpoint or a pair of ids and votes.
  std::vector<int32_t> v(r.count(4));
  for (auto& x : v) x = r.i32();
  return v;
}
void putMember(WireWriter& w, const GsEngine::Member& m) { w.i32(m.id), putEp(w, m.ep), w.str(m.name); }
GsEngine::Member getMember(WireReader& r) {
  GsEngine::Member m;
  m.id = r.i32();
  m.ep = getEp(r);
  m.name = r.str();
  return m;
}
void putAttrs(WireWriter& w, const GsEngine::Attrs& a) {
  w.i32(a.phases), w.i32(a.defaultVote), w.u16(a.timeLimit), w.i32(a.batch);
}
GsEngine::Attrs getAttrs(WireReader& r) {
  GsEngine::Attrs a;
  a.phases = r.i32();
  a.defaultVote = r.i32();
  a.timeLimit = r.u16();
  a.batch = r.i32();
  return a;
}
// The format has no field tags, so getProto has to read the same fields in the same order and
// width; a new field has to go into both. Proposals and snapshots share this encoding. Votes and
// voters matter for a snapshot of a running protocol, while processMessage resets them in a fresh
// proposal.
void putProto(WireWriter& w, const GsEngine::Proto& p) {
  w.u32(p.seq), w.i32(p.type), w.i32(p.proposer), putEp(w, p.origin), w.i32(p.originToken);
  w.u16(p.numPhases), w.u16(p.phase), w.u16(p.timeLimit), w.i32(p.summary);
  w.u8(p.hasState), w.str(p.state), w.u8(p.hasMsg), w.str(p.msg);
  w.u32(p.leaveCode), w.i32(p.leaveReason), putIds(w, p.changing), putMember(w, p.joiner);
  putAttrs(w, p.attrs), putIds(w, p.voters);
  w.u32(static_cast<uint32_t>(p.votes.size()));
  for (auto [v, x] : p.votes) w.i32(v), w.i32(x);
  w.u32(static_cast<uint32_t>(p.defaults.size()));
  for (auto [v, x] : p.defaults) w.i32(v), w.i32(x);
  w.u8(p.nextHasState), w.str(p.nextState), w.u8(p.nextHasMsg), w.str(p.nextMsg);
  w.u8(p.freshState), w.u8(p.freshMsg);
}
GsEngine::Proto getProto(WireReader& r) {
  GsEngine::Proto p;
  p.seq = r.u32();
  p.type = r.i32();
  p.proposer = r.i32();
  p.origin = getEp(r);
  p.originToken = r.i32();
  p.numPhases = r.u16();
  p.phase = r.u16();
  p.timeLimit = r.u16();
  p.summary = r.i32();
  p.hasState = r.u8();
  p.state = r.str();
  p.hasMsg = r.u8();
  p.msg = r.str();
  p.leaveCode = r.u32();
  p.leaveReason = r.i32();
  p.changing = getIds(r);
  p.joiner = getMember(r);
  p.attrs = getAttrs(r);
  p.voters = getIds(r);
  for (uint32_t n = r.count(8); n; --n) {
    // Read into a variable first: C++ does not fix the order in which call arguments are
    // evaluated, so two reads inside the call could swap id and vote.
    int32_t v = r.i32();
    p.votes.emplace_back(v, r.i32());
  }
  for (uint32_t n = r.count(8); n; --n) {
    int32_t v = r.i32();
    p.defaults[v] = r.i32();
  }
  p.nextHasState = r.u8();
  p.nextState = r.str();
  p.nextHasMsg = r.u8();
  p.nextMsg = r.str();
  p.freshState = r.u8();
  p.freshMsg = r.u8();
  return p;
}

// The records behind one protocol notification; pointers refer into the box.
struct ProposalBox {
  // The note's closure owns the box through a shared_ptr, which keeps these pointers valid until
  // the callback has returned. Vectors and strings have to be complete before their data() is
  // stored, since growth may move their contents.
  ha_gs_proposal_t p{};
  std::vector<ha_gs_provider_t> cur, chg;
  ha_gs_membership_t curM{}, chgM{};
  std::string curS, propS, msg;
  ha_gs_state_value_t curSV{}, propSV{};
  ha_gs_provider_message_t msgPM{};
  std::vector<ha_gs_leave_info_t> leaves;
  ha_gs_leave_array_t leaveA{};
  ha_gs_group_attributes_t attrs{};
  ha_gs_n_phase_notification_t np{};
  ha_gs_approved_notification_t ap{};
  ha_gs_rejected_notification_t rp{};
};

// Holds copies of the membership and the state, so later changes to the group do not alter a
// notification that is still queued.
struct SubscriptionBox {
  ha_gs_subscription_notification_t n{};
  std::vector<ha_gs_provider_t> full, chg;
  ha_gs_membership_t fullM{}, chgM{};
  std::string st;
  ha_gs_state_value_t sv{};
};

}  // namespace

// The steady clock is used so that setting the wall clock does not shift deadlines.
int64_t GsEngine::steadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

GsEngine::GsEngine(std::unique_ptr<Transport> transport, Clock clock)
    : transport_(std::move(transport)), clock_(std::move(clock)) {}

// The eventfd is closed here and not in quit, so the descriptor given to the application keeps its
// number across quit and a new setup.
GsEngine::~GsEngine() {
  quit();
  if (eventFd_ >= 0) ::close(eventFd_);
}

ha_gs_rc_t GsEngine::setup(const SetupArgs& args, ha_gs_descriptor_t* fd) {
  {
    std::lock_guard g(mu_);
    if (up_) return HA_GS_EXISTS;
    if (eventFd_ < 0) eventFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (eventFd_ < 0) return HA_GS_SOCK_CREATE_FAILED;
    args_ = args;
    self_ = transport_->self();
  }
  // Called without mu_, because the transport's thread calls back into methods that lock it.
  if (!transport_->start(this)) return HA_GS_CONNECT_FAILED;
  {
    std::lock_guard g(mu_);
    // Read again because the transport may learn its endpoint in start, as the Corosync one does.
    self_ = transport_->self();
    up_ = true;
    lost_ = false;
    quitting_ = false;
    // Marked before trackHosts is called below, so that a concurrent host subscription does not
    // start the tracking a second time.
    if (args.domainCb) hostsTracked_ = true;
  }
  // A domain-control callback hears of every change of the host list.
  if (args.domainCb && !transport_->trackHosts()) {
    quit();
    return HA_GS_CONNECT_FAILED;
  }
  if (fd) *fd = eventFd_;
  return HA_GS_OK;
}

// Takes the engine down in two steps. Clearing up_ first makes requests and transport events
// return early and ends blocked dispatch calls; the shared data is cleared after the transport has
// stopped. A second call returns HA_GS_NO_INIT.
ha_gs_rc_t GsEngine::quit() {
  {
    std::lock_guard g(mu_);
    if (!up_) return HA_GS_NO_INIT;
    up_ = false;
    quitting_ = true;
  }
  cv_.notify_all();
  // mu_ must not be held here: stop waits for the dispatch thread, which may itself be waiting for
  // mu_ in onMessage or tick.
  transport_->stop();
  std::lock_guard g(mu_);
  clients_.clear();
  groups_.clear();
  notes_.clear();
  pingDue_ = pingDeadline_ = 0;
  pingQueued_ = slow_ = false;
  hostsTracked_ = hostsKnown_ = false;
  hosts_.clear();
  // With the notes gone, this drains the eventfd so that the application does not see a readable
  // descriptor with nothing behind it.
  updateFd();
  cv_.notify_all();
  return HA_GS_OK;
}

ha_gs_rc_t GsEngine::nodeNumber(int* node) const {
  std::lock_guard g(mu_);
  if (!up_) return HA_GS_NO_INIT;
  if (!node) return HA_GS_BAD_PARAMETER;
  *node = static_cast<int>(self_.node);
  return HA_GS_OK;
}

ha_gs_rc_t GsEngine::limits(ha_gs_limits* out) const {
  if (!out) return HA_GS_BAD_PARAMETER;
  std::lock_guard g(mu_);
  *out = limits_;
  return HA_GS_OK;
}

void GsEngine::setLimits(const ha_gs_limits& l) {
  std::lock_guard g(mu_);
  limits_ = l;
}

ha_gs_rc_t GsEngine::changeResponsiveness(const ha_gs_responsiveness_t* r) {
  if (!r) return HA_GS_BAD_PARAMETER;
  std::lock_guard g(mu_);
  if (!up_) return HA_GS_NO_INIT;
  args_.responsiveness = *r;
  pingDue_ = pingDeadline_ = 0;  // the next check schedules under the new terms
  return HA_GS_OK;
}

// ---- adapter information

namespace {
// "a.b.c.d" becomes the IPv4-mapped form, an IPv6 text itself.
bool parseAddress(const std::string& text, ha_gs_ip_addr* out) {
  // The whole structure is cleared because adapterInfoByAddress compares addresses with memcmp,
  // where leftover bytes would make equal addresses differ.
  std::memset(out, 0, sizeof *out);
  in_addr v4{};
  if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) {
    out->ipv4_in_6.filler[2] = htonl(0xffff);
    out->ipv4_in_6.ip4x = v4;
    return true;
  }
  return ::inet_pton(AF_INET6, text.c_str(), &out->ip6) == 1;
}
}  // namespace

ha_gs_rc_t GsEngine::adapterInfo(const ha_gs_provider_t* who, ha_gs_adapter_info* info) {
  if (!info) return HA_GS_NULL_ADAPTER_INFO;
  ha_gs_ip_addr addr{};
  ha_gs_rc_t rc = ipAddress(who, &addr);
  // A missing address is an error for a named provider. For the caller's own node it is accepted,
  // and the result then carries the node number with an all-zero address.
  if (rc == HA_GS_NO_IPV4_ADDRESS_FOR_THE_ID) rc = who ? HA_GS_ADAPTER_INFO_NOT_FOUND : HA_GS_OK;
  if (rc != HA_GS_OK) return rc;
  std::lock_guard g(mu_);
  std::memset(info, 0, sizeof *info);
  info->ip_addr = addr;
  info->node_number = static_cast<short>(who ? who->_gs_provider_info._gs_node_number : self_.node);
  if (who) info->gs_member_id = *who;
  return HA_GS_OK;
}

ha_gs_rc_t GsEngine::ipAddress(const ha_gs_provider_t* who, ha_gs_ip_addr* addr) {
  if (!addr) return HA_GS_BAD_PARAMETER;
  uint32_t node;
  {
    std::lock_guard g(mu_);
    if (!up_) return HA_GS_NO_INIT;
    node = who ? static_cast<uint32_t>(who->_gs_provider_info._gs_node_number) : self_.node;
    // The host list is consulted only once it is known. The own node passes even when the list
    // does not contain it.
    if (who && node != self_.node && hostsKnown_ && !contains(hosts_, node)) return HA_GS_ADAPTER_INFO_NOT_FOUND;
  }
  // The lookup goes to the transport, which may have to query another service, so it runs without
  // mu_.
  std::string text = transport_->nodeAddress(node);
  if (text.empty() || !parseAddress(text, addr)) {
    std::memset(addr, 0, sizeof *addr);
    return HA_GS_NO_IPV4_ADDRESS_FOR_THE_ID;
  }
  return HA_GS_OK;
}

ha_gs_rc_t GsEngine::adapterInfoByAddress(const ha_gs_ip_addr* addr, ha_gs_adapter_info* info) {
  if (!addr || !info) return HA_GS_NULL_ADAPTER_INFO;
  std::vector<uint32_t> nodes;
  {
    std::lock_guard g(mu_);
    if (!up_) return HA_GS_NO_INIT;
    nodes = hostsKnown_ ? hosts_ : std::vector<uint32_t>{};
    // Before the first host list arrives the own node is the only candidate, so it is added
    // whenever it is absent.
    if (!contains(nodes, self_.node)) nodes.push_back(self_.node);
  }
  for (uint32_t node : nodes) {
    ha_gs_ip_addr a{};
    if (!parseAddress(transport_->nodeAddress(node), &a) || std::memcmp(&a, addr, sizeof a) != 0) continue;
    // gs_member_id stays zero, since an address identifies a node and not a provider on it.
    std::memset(info, 0, sizeof *info);
    info->ip_addr = a;
    info->node_number = static_cast<short>(node);
    return HA_GS_OK;
  }
  return HA_GS_ADAPTER_INFO_NOT_FOUND;
}

// ---- notifications and dispatch

void GsEngine::push(Note n) {
  // Callers hold mu_.
  notes_.push_back(std::move(n));
  updateFd();
  cv_.notify_all();
}

// Keeps the eventfd readable exactly while notes are queued. It writes when the queue stops being
// empty and reads when it becomes empty: three pushes in a row cause one write, and taking out the
// third note causes one read. Callers hold mu_ and call it after each change to notes_.
void GsEngine::updateFd() {
  if (eventFd_ < 0 || fdReadable_ == !notes_.empty()) return;
  uint64_t v = 1;
  if (notes_.empty()) (void)!::read(eventFd_, &v, sizeof v);
  else (void)!::write(eventFd_, &v, sizeof v);
  fdReadable_ = !notes_.empty();
}

size_t GsEngine::pendingNotifications() const {
  std::lock_guard g(mu_);
  return notes_.size();
}

// Runs queued callbacks on the calling thread until none can run. Several threads may dispatch at
// once; busy_ keeps the notes of one token in order and one at a time. With HA_GS_BLOCKING the
// call first waits until it has run at least one note, while other flags return at once when there
// is nothing to run.
ha_gs_rc_t GsEngine::dispatch(ha_gs_dispatch_flag_t flag) {
  std::unique_lock lk(mu_);
  if (!up_) return HA_GS_NO_INIT;
  bool ran = false;
  for (;;) {
    // The first note whose client is not in a callback is its client's oldest.
    auto it = std::find_if(notes_.begin(), notes_.end(),
                           [&](const Note& n) { return !busy_.count(n.token); });
    // Notes may still be queued here, when their clients are all inside callbacks on other
    // threads.
    if (it == notes_.end()) {
      if (flag == HA_GS_BLOCKING && !ran && up_) {
        // The wait has no condition of its own. The loop searches again after each wake-up, and
        // quit ends it by clearing up_.
        cv_.wait(lk);
        continue;
      }
      break;
    }
    Note n = std::move(*it);
    notes_.erase(it);
    // Marked before the lock is released; otherwise another dispatching thread could start this
    // client's next note alongside this one.
    busy_.insert(n.token);
    updateFd();
    // The callback runs without mu_, so it may call vote, propose or other methods that lock it.
    lk.unlock();
    n.run();
    lk.lock();
    busy_.erase(n.token);
    ran = true;
    // The client is free again, so a note that a blocked dispatcher had to pass over may now be
    // able to run.
    cv_.notify_all();
  }
  // A callback may have called quit, or another thread may have; the caller is told so here.
  return up_ ? HA_GS_OK : HA_GS_NO_INIT;
}

void GsEngine::delayedError(ha_gs_token_t token, int32_t protocol, ha_gs_rc_t rc) {
  auto cb = args_.delayedErrorCb;
  if (!cb) return;
  struct Box {
    ha_gs_delayed_error_notification_t n{};
    ha_gs_proposal_info_t pi{};
  };
  auto b = std::make_shared<Box>();
  b->n.gs_notification_type = HA_GS_DELAYED_ERROR_NOTIFICATION;
  b->n.gs_request_token = token;
  b->n.gs_protocol_type = static_cast<ha_gs_request_t>(protocol);
  b->n.gs_delayed_return_code = rc;
  b->n.gs_failing_request = &b->pi;
  push({token, [b, cb] { cb(&b->n); }});
  // A failed join or subscription ends the client, so its token stops working. The note queued
  // above still runs, because it owns its data and a copy of the callback.
  if (protocol == HA_GS_JOIN || protocol == HA_GS_SUBSCRIPTION) clients_.erase(token);
}

// Callers hold mu_. Returns false, without queuing anything, for an unknown token, a subscriber or
// a provider that gave no announcement callback.
bool GsEngine::announce(ha_gs_token_t token, int summary) {
  LocalClient* c = client(token);
  if (!c || !c->provider || !c->cbs.gs_announcement_callback) return false;
  struct Box {
    ha_gs_announcement_notification_t n{};
    std::vector<ha_gs_provider_t> who;
    ha_gs_membership_t m{};
  };
  auto b = std::make_shared<Box>();
  b->who.push_back(provider(c->id));
  b->m = {1, b->who.data()};
  b->n.gs_notification_type = HA_GS_ANNOUNCEMENT_NOTIFICATION;
  b->n.gs_provider_token = token;
  b->n.gs_summary_code = static_cast<ha_gs_summary_code_t>(summary);
  b->n.gs_announcement = &b->m;
  auto cb = c->cbs.gs_announcement_callback;
  push({token, [b, cb] { cb(&b->n); }});
  return true;
}

bool GsEngine::injectAnnouncement(ha_gs_token_t token, int summary) {
  std::lock_guard g(mu_);
  return announce(token, summary);
}

// The ping's note uses token 0, which no client holds, so one ping runs at
// a time beside the clients' notifications.
void GsEngine::checkResponsiveness(int64_t now) {
  const ha_gs_responsiveness_t r = args_.responsiveness;
  // The low byte selects the kind of check, while the flag for announcements is tested on the
  // whole value.
  const int kind = r.gs_responsiveness_type & 0xff;
  if (kind != HA_GS_PING_RESPONSIVENESS || !args_.responsivenessCb || r.gs_responsiveness_interval == 0) {
    pingDue_ = pingDeadline_ = 0;
    return;
  }
  const bool announceSlow = (r.gs_responsiveness_type & HA_GS_ANNOUNCEMENT_WHEN_SLOW) != 0;
  if (pingDeadline_ && now >= pingDeadline_) {
    pingDeadline_ = 0;
    // slow_ limits this to one announcement per slow spell; pingAnswered clears it when a ping is
    // answered again.
    if (!slow_) {
      slow_ = true;
      if (announceSlow)
        for (const auto& [tok, c] : clients_)
          if (c.provider && c.member) announce(tok, HA_GS_RESPONSIVENESS_NO_RESPONSE);
    }
  }
  const int64_t interval = int64_t(r.gs_responsiveness_interval) * 1000;
  // The first check only sets the schedule. With an interval of 30 s and a limit of 10 s, a first
  // check at 5000 ms puts the ping at 35000, its deadline at 45000 and the next ping at 65000.
  if (pingDue_ == 0) pingDue_ = now + interval;
  if (now < pingDue_) return;
  pingDue_ = now + interval;
  // A ping that is still queued, or still within its time limit, is not joined by a second one;
  // this turn is skipped.
  if (pingQueued_ || pingDeadline_) return;
  const int64_t limit = r.gs_responsiveness_response_time_limit ? int64_t(r.gs_responsiveness_response_time_limit) * 1000
                                                                : interval;
  pingDeadline_ = now + limit;
  pingQueued_ = true;
  auto n = std::make_shared<ha_gs_responsiveness_notification_t>();
  n->gs_notification_type = HA_GS_RESPONSIVENESS_NOTIFICATION;
  n->gs_responsiveness_information = r;
  auto cb = args_.responsivenessCb;
  // The callback runs in dispatch without mu_, and pingAnswered then takes the lock itself. An
  // application that does not dispatch therefore runs into the deadline.
  push({0, [this, n, cb] { pingAnswered(cb(n.get())); }});
}

void GsEngine::pingAnswered(ha_gs_callback_rc_t rc) {
  std::lock_guard g(mu_);
  pingQueued_ = false;
  if (rc != HA_GS_CALLBACK_OK) return;  // left outstanding: slow at its deadline
  pingDeadline_ = 0;
  // An answer in time changes nothing more. One that comes after the deadline ends the slow spell
  // and is announced to the members.
  if (!slow_) return;
  slow_ = false;
  if (args_.responsiveness.gs_responsiveness_type & HA_GS_ANNOUNCEMENT_WHEN_SLOW)
    for (const auto& [tok, c] : clients_)
      if (c.provider && c.member) announce(tok, HA_GS_RESPONSIVENESS_RESPONSE);
}

bool GsEngine::injectDelayedError(ha_gs_token_t token, ha_gs_request_t protocol, ha_gs_rc_t rc) {
  std::lock_guard g(mu_);
  if (!up_ || !args_.delayedErrorCb) return false;
  delayedError(token, protocol, rc);
  return true;
}

// Queues a notification for those ids in to that are clients of this process; the other engines do
// the same for theirs. kind 0 asks for a vote in the current phase, 1 reports approval and 2
// rejection. Callers hold mu_.
void GsEngine::notifyProtocol(Group& g, const Proto& p, int kind, const std::vector<int32_t>& to) {
  for (int32_t id : to) {
    LocalClient* c = localProvider(g.name, id);
    if (!c) continue;
    auto b = std::make_shared<ProposalBox>();
    // The members as they are at this moment. endProtocol changes the membership first, so an
    // approved join already lists the joiner here.
    for (const auto& m : g.members) b->cur.push_back(provider(m.id));
    for (int32_t x : p.changing) b->chg.push_back(provider(x));
    b->curM = {static_cast<unsigned>(b->cur.size()), b->cur.data()};
    b->chgM = {static_cast<unsigned>(b->chg.size()), b->chg.data()};
    b->p.gs_phase_info = {p.numPhases, p.phase};
    b->p.gs_proposed_by = provider(p.proposer);
    int changed = 0;
    if (isMembership(p.type)) {
      changed |= kind == 0 ? HA_GS_PROPOSED_MEMBERSHIP : kind == 1 ? HA_GS_UPDATED_MEMBERSHIP : HA_GS_REJECTED_MEMBERSHIP;
      b->p.gs_changing_providers = &b->chgM;
      if (p.type != HA_GS_JOIN) {
        // All providers in one protocol share its reason and code, so expelling three gives three
        // equal entries, one for each changing provider.
        for (size_t i = 0; i < p.changing.size(); ++i)
          b->leaves.push_back({static_cast<unsigned>(p.leaveReason), p.leaveCode});
        b->leaveA = {static_cast<unsigned>(b->leaves.size()), b->leaves.data()};
        b->p.gs_leave_info = &b->leaveA;
      }
    }
    b->p.gs_current_providers = &b->curM;
    if (!g.state.empty()) {
      b->curS = g.state;
      b->curSV = {static_cast<int>(b->curS.size()), b->curS.data()};
      b->p.gs_current_state_value = &b->curSV;
    }
    // An n-phase notification shows only what this phase was proposed; the
    // approval and the rejection show the latest.
    if (kind == 0 ? p.freshState : p.hasState) {
      b->propS = p.state;
      b->propSV = {static_cast<int>(b->propS.size()), b->propS.data()};
      b->p.gs_proposed_state_value = &b->propSV;
      // A rejection still points at the last proposed state but sets no state bit in
      // gs_whats_changed.
      changed |= kind == 0 ? HA_GS_PROPOSED_STATE_VALUE : kind == 1 ? HA_GS_UPDATED_STATE_VALUE : 0;
    }
    if (kind == 0 ? p.freshMsg : p.hasMsg) {
      b->msg = p.msg;
      b->msgPM = {static_cast<int>(b->msg.size()), b->msg.data()};
      b->p.gs_provider_message = &b->msgPM;
      changed |= HA_GS_UPDATED_PROVIDER_MESSAGE;
    }
    if (p.type == HA_GS_GROUP_ATTRIBUTE_CHANGE) {
      b->attrs.gs_sizeof_group_attributes = sizeof(ha_gs_group_attributes_t);
      b->attrs.gs_num_phases = static_cast<ha_gs_num_phases_t>(p.attrs.phases);
      b->attrs.gs_group_default_vote = static_cast<ha_gs_vote_value_t>(p.attrs.defaultVote);
      b->attrs.gs_time_limit = p.attrs.timeLimit;
      b->attrs.gs_batch_control = static_cast<ha_gs_batch_ctrl_t>(p.attrs.batch);
      b->p.gs_new_group_attributes = &b->attrs;
      changed |= kind == 0 ? HA_GS_PROPOSED_GROUP_ATTRIBUTES : kind == 1 ? HA_GS_UPDATED_GROUP_ATTRIBUTES : HA_GS_REJECTED_GROUP_ATTRIBUTES;
    }
    b->p.gs_whats_changed = static_cast<ha_gs_updates_t>(changed);
    auto type = static_cast<ha_gs_request_t>(p.type);
    auto summary = static_cast<ha_gs_summary_code_t>(p.summary);
    ha_gs_token_t tok = c->token;
    if (kind == 0) {
      auto cb = c->cbs.gs_n_phase_protocol_callback;
      if (!cb) continue;
      // The protocol's own limit comes before the group's. startPhase uses the same rule for the
      // deadline, so voters are told the limit that is enforced; the two have to change together.
      uint16_t tl = p.timeLimit ? p.timeLimit : g.attrs.timeLimit;
      b->np = {HA_GS_N_PHASE_NOTIFICATION, tok, type, summary, tl, &b->p};
      push({tok, [b, cb] { cb(&b->np); }});
    } else {
      if (kind == 1) {
        b->ap = {HA_GS_APPROVED_NOTIFICATION, tok, type, summary, &b->p};
        auto cb = c->cbs.gs_protocol_approved_callback;
        if (cb) push({tok, [b, cb] { cb(&b->ap); }});
      } else {
        b->rp = {HA_GS_REJECTED_NOTIFICATION, tok, type, summary, &b->p};
        auto cb = c->cbs.gs_protocol_rejected_callback;
        if (cb) push({tok, [b, cb] { cb(&b->rp); }});
      }
    }
  }
}

void GsEngine::notifySubscriber(LocalClient& c, int32_t type, const std::vector<Member>& full,
                                const std::vector<int32_t>& changing, const std::string* state) {
  // Type 0 means that the subscriber did not ask for this kind of event, which spares the callers
  // a test of their own.
  if (!c.subCb || !type) return;
  auto b = std::make_shared<SubscriptionBox>();
  for (const auto& m : full) b->full.push_back(provider(m.id));
  for (int32_t x : changing) b->chg.push_back(provider(x));
  b->fullM = {static_cast<unsigned>(b->full.size()), b->full.data()};
  b->chgM = {static_cast<unsigned>(b->chg.size()), b->chg.data()};
  b->n.gs_notification_type = HA_GS_SUBSCRIPTION_NOTIFICATION;
  b->n.gs_subscriber_token = c.token;
  b->n.gs_subscription_type = static_cast<ha_gs_subscription_type_t>(type);
  b->n.gs_full_membership = &b->fullM;
  if (!changing.empty()) b->n.gs_changing_membership = &b->chgM;
  if (state) {
    b->st = *state;
    b->sv = {static_cast<int>(b->st.size()), b->st.data()};
    b->n.gs_state_value = &b->sv;
  }
  auto cb = c.subCb;
  push({c.token, [b, cb] { cb(&b->n); }});
}

// Tells the group's local subscribers about one event. A type of 0 carries no event and serves
// only those who have not had their first notification, as when a group becomes synced or a
// subscription is added.
void GsEngine::notifySubscribers(Group& g, int32_t type, const std::vector<int32_t>& changing) {
  for (auto& [tok, c] : clients_) {
    if (c.provider || c.group != g.name) continue;
    int32_t t = 0;
    if (!c.subInitial) {
      // subInitial stays false while the group is empty, so the first notification waits for the
      // first member.
      if (g.members.empty()) continue;
      if (c.subCtrl & HA_GS_SUBSCRIBE_STATE) t |= HA_GS_SUBSCRIPTION_STATE;
      if (c.subCtrl & HA_GS_SUBSCRIBE_ALL_MEMBERSHIP) t |= HA_GS_SUBSCRIPTION_MEMBERSHIP;
      // The full picture takes the place of this event's delta: a subscriber to an empty group
      // sees the first join as a complete membership, if it asked for that.
      c.subInitial = true;
      notifySubscriber(c, t, g.members, {}, (t & HA_GS_SUBSCRIPTION_STATE) ? &g.state : nullptr);
      continue;
    }
    if (type == HA_GS_SUBSCRIPTION_STATE) {
      if (c.subCtrl & HA_GS_SUBSCRIBE_STATE) t = type;
    } else if (type == HA_GS_SUBSCRIPTION_DELTA_JOIN || type == HA_GS_SUBSCRIPTION_DELTA_LEAVE) {
      int want = type == HA_GS_SUBSCRIPTION_DELTA_JOIN ? HA_GS_SUBSCRIBE_DELTA_JOINS : HA_GS_SUBSCRIBE_DELTA_LEAVES;
      // A subscriber that asked for this delta gets it. One that asked for membership in general
      // gets the full list instead, without the changing providers.
      if (c.subCtrl & want) t = type;
      else if (c.subCtrl & HA_GS_SUBSCRIBE_MEMBERSHIP) t = HA_GS_SUBSCRIPTION_MEMBERSHIP;
    } else {
      t = type;
    }
    notifySubscriber(c, t, g.members, t == HA_GS_SUBSCRIPTION_MEMBERSHIP ? std::vector<int32_t>{} : changing,
                     (t & HA_GS_SUBSCRIPTION_STATE) ? &g.state : nullptr);
  }
}

void GsEngine::hostNotify(LocalClient& c, int32_t type, const std::vector<uint32_t>& changing) {
  std::vector<Member> full;
  // Hosts are presented as providers, with the node number in the upper 16 bits and instance 0, so
  // node 3 becomes 0x00030000.
  for (uint32_t n : hosts_) full.push_back({static_cast<int32_t>((n & 0xffff) << 16), {}, {}});
  std::vector<int32_t> chg;
  for (uint32_t n : changing) chg.push_back(static_cast<int32_t>((n & 0xffff) << 16));
  notifySubscriber(c, type, full, chg, nullptr);
}

// ---- requests

GsEngine::LocalClient* GsEngine::client(ha_gs_token_t token) {
  auto it = clients_.find(token);
  return it == clients_.end() ? nullptr : &it->second;
}

// Providers that are still joining are found too; without them a joiner would not be asked to vote
// or told the result.
GsEngine::LocalClient* GsEngine::localProvider(const std::string& group, int32_t id) {
  for (auto& [t, c] : clients_)
    if (c.provider && c.id == id && c.group == group) return &c;
  return nullptr;
}

// Finds or creates the group. Attaching is only noted in out, because the transport is called
// after mu_ is released; attached is set at once so that a second caller does not ask for it
// again.
GsEngine::Group& GsEngine::group(const std::string& name, Out& out) {
  Group& g = groups_[name];
  if (g.name.empty()) g.name = name;
  if (!g.attached) {
    g.attached = true;
    out.attach.push_back(name);
  }
  return g;
}

// Until the group is synced this process does not know its state, so messages wait in untilSync
// and becomeSynced sends them in order. The proposal of a first join takes that way.
void GsEngine::send(Group& g, std::string bytes, Out& out) {
  if (g.synced) out.send.emplace_back(g.name, std::move(bytes));
  else g.untilSync.push_back(std::move(bytes));
}

// Carries out what was collected under mu_ and has to be called without it: the transport can
// block while it retries, and its thread needs mu_ to deliver events. Attaching comes before
// sending, since a group has to be attached to be sent to. The result covers attach and trackHosts
// only.
bool GsEngine::flush(Out& out) {
  bool ok = true;
  for (const auto& name : out.attach) ok &= transport_->attach(name);
  if (out.trackHosts) ok &= transport_->trackHosts();
  for (const auto& [name, bytes] : out.send) transport_->multicast(name, bytes);
  out = Out{};
  return ok;
}

// Takes back a client whose group could not be attached. It returns HA_GS_NOT_OK in each case, so
// that join and subscribe can return its result directly.
ha_gs_rc_t GsEngine::undoClient(ha_gs_token_t token) {
  std::lock_guard lk(mu_);
  auto it = clients_.find(token);
  if (it == clients_.end()) return HA_GS_NOT_OK;
  std::string name = it->second.group;
  clients_.erase(it);
  bool used = std::any_of(clients_.begin(), clients_.end(), [&](const auto& c) { return c.second.group == name; });
  if (!used) {
    // The host list has no entry in groups_. Tracking stays marked as on only if the domain
    // callback depends on it, so that a later subscription can try again.
    if (name == kHostMembership) hostsTracked_ = args_.domainCb != nullptr;
    else groups_.erase(name);
  }
  return HA_GS_NOT_OK;
}

// Returning HA_GS_OK means only that the join was proposed. The provider is a member once its
// approval has been processed; a refusal comes through the rejected callback or as a delayed
// error.
ha_gs_rc_t GsEngine::join(ha_gs_token_t* token, const ha_gs_proposal_info_t* pi) {
  Out out;
  ha_gs_rc_t rc = HA_GS_OK;
  {
    std::lock_guard lk(mu_);
    if (!up_) return HA_GS_NO_INIT;
    if (lost_) return HA_GS_NOT_OK;
    if (!token || !pi) return HA_GS_BAD_PARAMETER;
    const ha_gs_join_request_t& jr = pi->_gs_protocol_info._gs_join_request;
    const ha_gs_group_attributes_t* a = jr.gs_group_attributes;
    if (!a || !a->gs_group_name || !*a->gs_group_name) return HA_GS_BAD_PARAMETER;
    std::string name = a->gs_group_name;
    if (name.size() > static_cast<size_t>(limits_.max_group_name_length)) return HA_GS_NAME_TOO_LONG;
    if (name == kHostMembership) return HA_GS_INVALID_GROUP;
    if (a->gs_num_phases != HA_GS_1_PHASE && a->gs_num_phases != HA_GS_N_PHASE) return HA_GS_BAD_GROUP_ATTRIBUTES;
    // Node number in the upper 16 bits, instance in the lower: node 2 with instance 5 gives
    // 0x00020005.
    int32_t id = static_cast<int32_t>(((self_.node & 0xffff) << 16) | static_cast<uint16_t>(jr.gs_provider_instance));
    auto git = groups_.find(name);
    // Looks at this process's clients, which also catches a join still under way here; the loop
    // below catches members from elsewhere.
    if (localProvider(name, id)) return HA_GS_DUPLICATE_INSTANCE_NUMBER;
    if (git != groups_.end())
      for (const auto& m : git->second.members)
        if (m.id == id) return HA_GS_DUPLICATE_INSTANCE_NUMBER;
    LocalClient c;
    c.token = nextToken_++;
    c.provider = true;
    c.group = name;
    c.id = id;
    c.cbs = jr;
    // The number of phases is left open, since startNext takes it from the group's attributes, or
    // uses one phase for the first member.
    Proto p;
    p.type = HA_GS_JOIN;
    p.proposer = id;
    p.originToken = c.token;
    p.changing = {id};
    p.joiner = {id, self_, jr.gs_provider_local_name ? jr.gs_provider_local_name : ""};
    p.attrs.phases = a->gs_num_phases;
    p.attrs.defaultVote = a->gs_group_default_vote ? a->gs_group_default_vote : HA_GS_VOTE_APPROVE;
    p.attrs.timeLimit = a->gs_time_limit;
    p.attrs.batch = a->gs_batch_control;
    *token = c.token;
    clients_[c.token] = c;
    Group& g = group(name, out);
    WireWriter w;
    w.u8(kPropose);
    putProto(w, p);
    send(g, w.bytes(), out);
  }
  if (!flush(out)) return undoClient(*token);
  return rc;
}

// Checks and sends the requests that a member can make. HA_GS_OK means that the proposal went out;
// whether it ran is known only when it comes back in order, and a refusal then arrives as a
// delayed error.
ha_gs_rc_t GsEngine::propose(ha_gs_token_t token, const ha_gs_proposal_info_t* pi, int32_t type) {
  Out out;
  {
    std::lock_guard lk(mu_);
    if (!up_) return HA_GS_NO_INIT;
    LocalClient* c = client(token);
    if (!c || !c->provider) return HA_GS_BAD_MEMBER_TOKEN;
    if (!pi) return HA_GS_BAD_PARAMETER;
    if (!c->member) return HA_GS_NOT_A_MEMBER;
    Group& g = groups_[c->group];
    // An early refusal from local knowledge. proposing also covers a proposal of this process that
    // is still on its way. Proposals from other nodes that cross with this one are sorted out in
    // processMessage.
    if (g.active || g.proposing) return HA_GS_COLLIDE;
    Proto p;
    p.type = type;
    p.proposer = c->id;
    p.originToken = token;
    const auto& u = pi->_gs_protocol_info;
    auto phases = [](int32_t n) { return n == HA_GS_N_PHASE || n == HA_GS_1_PHASE; };
    switch (type) {
      case HA_GS_STATE_VALUE_CHANGE: {
        // Length 0 is valid, also with a null pointer, and proposes an empty state; a null pointer
        // with a positive length is refused.
        const auto& r = u._gs_state_change_request;
        if (!phases(r.gs_num_phases) || r.gs_new_state.gs_length < 0 ||
            r.gs_new_state.gs_length > limits_.max_state_value_length ||
            (r.gs_new_state.gs_length > 0 && !r.gs_new_state.gs_state))
          return HA_GS_BAD_PARAMETER;
        p.numPhases = static_cast<uint16_t>(r.gs_num_phases);
        p.timeLimit = r.gs_time_limit;
        p.hasState = true;
        p.state = bytesOf(r.gs_new_state.gs_state, r.gs_new_state.gs_length);
        break;
      }
      case HA_GS_PROVIDER_MESSAGE: {
        const auto& r = u._gs_message_request;
        if (!phases(r.gs_num_phases) || r.gs_message.gs_length < 0 ||
            r.gs_message.gs_length > limits_.max_provider_message_length ||
            (r.gs_message.gs_length > 0 && !r.gs_message.gs_message))
          return HA_GS_BAD_PARAMETER;
        p.numPhases = static_cast<uint16_t>(r.gs_num_phases);
        p.timeLimit = r.gs_time_limit;
        p.hasMsg = true;
        p.msg = bytesOf(r.gs_message.gs_message, r.gs_message.gs_length);
        break;
      }
      case HA_GS_LEAVE: {
        const auto& r = u._gs_leave_request;
        if (!phases(r.gs_num_phases)) return HA_GS_BAD_PARAMETER;
        p.numPhases = static_cast<uint16_t>(r.gs_num_phases);
        p.timeLimit = r.gs_time_limit;
        p.leaveCode = r.gs_leave_code;
        p.leaveReason = HA_GS_VOLUNTARY_LEAVE;
        p.changing = {c->id};
        break;
      }
      case HA_GS_EXPEL: {
        const auto& r = u._gs_expel_request;
        if (!phases(r.gs_num_phases) || !r.gs_expel_list.gs_count || !r.gs_expel_list.gs_providers)
          return HA_GS_BAD_PARAMETER;
        p.numPhases = static_cast<uint16_t>(r.gs_num_phases);
        p.timeLimit = r.gs_time_limit;
        p.leaveReason = HA_GS_PROVIDER_EXPELLED;
        for (unsigned i = 0; i < r.gs_expel_list.gs_count; ++i) {
          int32_t id = r.gs_expel_list.gs_providers[i].gs_provider_id;
          // A provider listed twice is refused as a whole request. Nothing has been sent or marked
          // yet, so these returns leave the group as it was.
          if (contains(p.changing, id)) return HA_GS_PROVIDER_APPEARS_TWICE;
          bool known = std::any_of(g.members.begin(), g.members.end(), [&](const Member& m) { return m.id == id; });
          if (!known) return HA_GS_UNKNOWN_PROVIDER;
          p.changing.push_back(id);
        }
        break;
      }
      case HA_GS_GROUP_ATTRIBUTE_CHANGE: {
        const auto& r = u._gs_attribute_change_request;
        if (!phases(r.gs_num_phases) || !r.gs_group_attributes || !phases(r.gs_group_attributes->gs_num_phases))
          return HA_GS_BAD_PARAMETER;
        p.numPhases = static_cast<uint16_t>(r.gs_num_phases);
        p.timeLimit = r.gs_time_limit;
        p.attrs.phases = r.gs_group_attributes->gs_num_phases;
        p.attrs.defaultVote = r.gs_group_attributes->gs_group_default_vote;
        p.attrs.timeLimit = r.gs_group_attributes->gs_time_limit;
        p.attrs.batch = r.gs_group_attributes->gs_batch_control;
        break;
      }
      default:
        return HA_GS_NOT_SUPPORTED;
    }
    // Set after the last check, because an error return would otherwise leave the group blocked
    // for local proposals. It is cleared when the message comes back.
    g.proposing = true;
    WireWriter w;
    w.u8(kPropose);
    putProto(w, p);
    send(g, w.bytes(), out);
  }
  flush(out);
  return HA_GS_OK;
}

ha_gs_rc_t GsEngine::changeStateValue(ha_gs_token_t t, const ha_gs_proposal_info_t* pi) {
  return propose(t, pi, HA_GS_STATE_VALUE_CHANGE);
}
ha_gs_rc_t GsEngine::sendMessage(ha_gs_token_t t, const ha_gs_proposal_info_t* pi) {
  return propose(t, pi, HA_GS_PROVIDER_MESSAGE);
}
ha_gs_rc_t GsEngine::leave(ha_gs_token_t t, const ha_gs_proposal_info_t* pi) { return propose(t, pi, HA_GS_LEAVE); }
ha_gs_rc_t GsEngine::expel(ha_gs_token_t t, const ha_gs_proposal_info_t* pi) { return propose(t, pi, HA_GS_EXPEL); }
ha_gs_rc_t GsEngine::changeAttributes(ha_gs_token_t t, const ha_gs_proposal_info_t* pi) {
  return propose(t, pi, HA_GS_GROUP_ATTRIBUTE_CHANGE);
}

// Sends a vote for the current phase; it counts when it is delivered, here as well as on the other
// engines. A state or message given with it becomes the proposal of the next phase or part of the
// final result.
ha_gs_rc_t GsEngine::vote(ha_gs_token_t token, ha_gs_vote_value_t v, const ha_gs_state_value_t* value,
                          const ha_gs_provider_message_t* message, ha_gs_vote_value_t defaultVote) {
  Out out;
  {
    std::lock_guard lk(mu_);
    if (!up_) return HA_GS_NO_INIT;
    LocalClient* c = client(token);
    if (!c || !c->provider) return HA_GS_BAD_MEMBER_TOKEN;
    if (!validVote(v) || (defaultVote != HA_GS_NULL_VOTE && !validVote(defaultVote)))
      return HA_GS_VOTE_VALUE_NOT_ALLOWED;
    Group& g = groups_[c->group];
    if (!g.active) return HA_GS_VOTE_NOT_EXPECTED;
    Proto& p = *g.active;
    // A provider votes once per phase. voted covers the time until its own vote comes back, and
    // p.votes covers what has been delivered.
    if (!contains(p.voters, c->id) || c->voted.count({p.seq, p.phase}) ||
        std::any_of(p.votes.begin(), p.votes.end(), [&](auto& x) { return x.first == c->id; }))
      return HA_GS_VOTE_NOT_EXPECTED;
    if (value && (value->gs_length < 0 || value->gs_length > limits_.max_state_value_length ||
                  (value->gs_length > 0 && !value->gs_state)))
      return HA_GS_BAD_PARAMETER;
    if (message && (message->gs_length < 0 || message->gs_length > limits_.max_provider_message_length ||
                    (message->gs_length > 0 && !message->gs_message)))
      return HA_GS_BAD_PARAMETER;
    // Recorded after the parameter checks, so a vote refused for a bad value can be repeated.
    c->voted.insert({p.seq, p.phase});
    WireWriter w;
    w.u8(kVote);
    // The sequence and phase numbers let receivers drop a vote that arrives after its phase has
    // ended.
    w.u32(p.seq), w.u16(p.phase), w.i32(c->id), w.i32(v), w.i32(defaultVote);
    w.u8(value != nullptr), w.str(value ? bytesOf(value->gs_state, value->gs_length) : "");
    w.u8(message != nullptr), w.str(message ? bytesOf(message->gs_message, message->gs_length) : "");
    send(g, w.bytes(), out);
  }
  flush(out);
  return HA_GS_OK;
}

ha_gs_rc_t GsEngine::goodbye(ha_gs_token_t token) {
  Out out;
  {
    std::lock_guard lk(mu_);
    if (!up_) return HA_GS_NO_INIT;
    LocalClient* c = client(token);
    if (!c || !c->provider) return HA_GS_BAD_MEMBER_TOKEN;
    Group& g = groups_[c->group];
    WireWriter w;
    w.u8(kGoodbye);
    w.i32(c->id);
    send(g, w.bytes(), out);
    // The token ends at once, while the members see the departure when the message is delivered.
    // Notes already queued for the token still run.
    clients_.erase(token);
  }
  flush(out);
  return HA_GS_OK;
}

ha_gs_rc_t GsEngine::subscribe(ha_gs_token_t* token, const ha_gs_proposal_info_t* pi) {
  Out out;
  {
    std::lock_guard lk(mu_);
    if (!up_) return HA_GS_NO_INIT;
    if (lost_) return HA_GS_NOT_OK;
    if (!token || !pi) return HA_GS_BAD_PARAMETER;
    const auto& r = pi->_gs_protocol_info._gs_subscribe_request;
    if (!r.gs_subscription_group || !*r.gs_subscription_group || !r.gs_subscription_callback)
      return HA_GS_BAD_PARAMETER;
    std::string name = r.gs_subscription_group;
    if (name.size() > static_cast<size_t>(limits_.max_group_name_length)) return HA_GS_NAME_TOO_LONG;
    LocalClient c;
    c.token = nextToken_++;
    c.provider = false;
    c.group = name;
    c.subCtrl = r.gs_subscription_control;
    c.subCb = r.gs_subscription_callback;
    *token = c.token;
    // A reference to the stored entry, because setting subInitial on the local copy would be lost.
    LocalClient& cc = clients_[c.token] = c;
    if (name == kHostMembership) {
      if (!hostsTracked_) {
        hostsTracked_ = true;
        out.trackHosts = true;
      } else if (hostsKnown_) {
        cc.subInitial = true;
        // The list is already known, so the subscriber is served from it. If tracking is on but no
        // list has come yet, onHosts sends the first notification.
        hostNotify(cc, HA_GS_SUBSCRIPTION_MEMBERSHIP, {});
      }
    } else {
      Group& g = group(name, out);
      // A synced group can answer now; otherwise becomeSynced does so once the state is there.
      if (g.synced) notifySubscribers(g, 0, {});
    }
  }
  if (!flush(out)) return undoClient(*token);
  return HA_GS_OK;
}

ha_gs_rc_t GsEngine::unsubscribe(ha_gs_token_t token) {
  std::lock_guard lk(mu_);
  if (!up_) return HA_GS_NO_INIT;
  LocalClient* c = client(token);
  if (!c || c->provider) return HA_GS_BAD_MEMBER_TOKEN;
  // Subscribers exist only in this engine, so no message goes out. The group stays attached.
  clients_.erase(token);
  return HA_GS_OK;
}

void GsEngine::tick() {
  Out out;
  {
    std::lock_guard lk(mu_);
    if (!up_) return;
    int64_t now = clock_();
    checkResponsiveness(now);
    for (auto& [name, g] : groups_) {
      // A deadline of 0 means no limit. An expired phase is not ended here but by a message, so
      // that the engines end it at the same point in the order. Several may send one; the first to
      // arrive ends the phase and the rest no longer match it.
      if (!g.active || !g.deadline || g.timeoutSent || now < g.deadline) continue;
      g.timeoutSent = true;
      WireWriter w;
      w.u8(kTimeout);
      w.u32(g.active->seq), w.u16(g.active->phase);
      send(g, w.bytes(), out);
    }
  }
  flush(out);
}

// ---- replicated state machine

void GsEngine::onConfig(const std::string& group, const std::vector<Endpoint>& members,
                        const std::vector<Endpoint>& left, const std::vector<Endpoint>& joined) {
  Out out;
  {
    std::lock_guard lk(mu_);
    if (!up_) return;
    auto it = groups_.find(group);
    if (it == groups_.end()) return;
    processConfig(it->second, members, left, joined, out);
  }
  flush(out);
}

void GsEngine::onMessage(const std::string& group, Endpoint from, const std::string& bytes) {
  Out out;
  {
    std::lock_guard lk(mu_);
    if (!up_) return;
    auto it = groups_.find(group);
    if (it == groups_.end()) return;
    processMessage(it->second, from, bytes, out);
  }
  flush(out);
}

// Handles a change of the processes attached to the group. An unsynced engine uses it to find out
// whether older members can supply the state. A synced one turns lost processes into failures and,
// if it is the oldest, sends the state to newcomers.
void GsEngine::processConfig(Group& g, const std::vector<Endpoint>& members, const std::vector<Endpoint>& left,
                             const std::vector<Endpoint>& joined, Out& out) {
  if (!g.synced) {
    if (!g.joinSeen) {
      if (!contains(joined, self_)) return;
      g.joinSeen = true;
      // Members that did not join in this same change are older and hold the state. With members
      // A, B, C and only C joined, C waits for A and B; if all three joined together, they start a
      // fresh group.
      for (const auto& m : members)
        if (!contains(joined, m)) g.waitFrom.insert(m);
      if (g.waitFrom.empty()) {  // the first members: a fresh group
        g.eps = members;
        g.synced = true;
        becomeSynced(g, out);
      }
      return;
    }
    for (const auto& l : left) g.waitFrom.erase(l);
    if (g.waitFrom.empty()) {  // every older member left before sending the state
      // Nobody is left who knows the earlier state, so the buffered events have nothing to apply
      // to.
      g.buffered.clear();
      g.eps = members;
      g.synced = true;
      becomeSynced(g, out);
      return;
    }
    // The snapshot describes the group as it was when this process joined, so events delivered
    // before it arrives are kept for replay.
    g.buffered.push_back({true, members, left, joined, {}, {}});
    return;
  }
  // eps is kept in order of arrival, the same on the synced engines: leavers drop out and
  // newcomers go to the end. The choice of the snapshot's sender depends on that order.
  std::erase_if(g.eps, [&](const Endpoint& e) { return contains(left, e); });
  for (const auto& j : joined)
    if (!contains(g.eps, j)) g.eps.push_back(j);
  std::vector<int32_t> gone;
  for (const auto& m : g.members)
    if (contains(left, m.ep)) gone.push_back(m.id);
  // The joiner of the running protocol is not a member yet, but it is a voter, so its loss has to
  // be reported for the phase to end.
  if (g.active && g.active->type == HA_GS_JOIN && contains(left, g.active->joiner.ep))
    gone.push_back(g.active->joiner.id);
  std::erase_if(g.queue, [&](const Proto& p) { return p.type == HA_GS_JOIN && contains(left, p.joiner.ep); });
  if (!gone.empty()) failed(g, gone, HA_GS_PROVIDER_FAILURE, out);
  std::vector<Endpoint> newcomers;
  for (const auto& j : joined)
    if (!(j == self_)) newcomers.push_back(j);
  if (!newcomers.empty()) {
    // The first endpoint that did not join just now is the oldest with the state. The engines
    // agree on it, so one snapshot is sent and not one from each member.
    auto oldest = std::find_if(g.eps.begin(), g.eps.end(), [&](const Endpoint& e) { return !contains(joined, e); });
    // Taken after failed has run, so the snapshot already includes the effects of this change.
    if (oldest != g.eps.end() && *oldest == self_) out.send.emplace_back(g.name, snapshot(g, newcomers));
  }
}

// Releases what was held back for the group and then gives waiting subscribers their first
// notification. synced has to be set before this is called.
void GsEngine::becomeSynced(Group& g, Out& out) {
  for (auto& b : g.untilSync) out.send.emplace_back(g.name, std::move(b));
  g.untilSync.clear();
  notifySubscribers(g, 0, {});
}

// Applies one delivered message. The result may depend only on the group's state and the message,
// not on local time or local clients, or the engines would drift apart; local clients affect only
// who is notified.
void GsEngine::processMessage(Group& g, Endpoint from, const std::string& bytes, Out& out) {
  if (bytes.empty()) return;
  if (!g.synced) {
    if (!g.joinSeen) return;
    if (static_cast<uint8_t>(bytes[0]) == kState) {
      WireReader r(bytes);
      r.u8();
      std::vector<Endpoint> targets(r.count(8));
      for (auto& t : targets) t = getEp(r);
      // A snapshot meant for other newcomers, or one that cannot be read, is dropped and the wait
      // goes on.
      if (!r.ok() || !contains(targets, self_) || !restore(g, bytes)) return;
      // Set before the replay, because the unsynced path would put the events back into the
      // buffer.
      g.synced = true;
      auto buffered = std::move(g.buffered);
      g.buffered.clear();
      for (const auto& b : buffered) {
        if (b.config) processConfig(g, b.members, b.left, b.joined, out);
        else processMessage(g, b.from, b.bytes, out);
      }
      becomeSynced(g, out);
      return;
    }
    g.buffered.push_back({false, {}, {}, {}, from, bytes});
    return;
  }
  WireReader r(bytes);
  uint8_t kind = r.u8();
  auto memberAt = [&](int32_t id) -> const Member* {
    for (const auto& m : g.members)
      if (m.id == id) return &m;
    return nullptr;
  };
  switch (kind) {
    case kPropose: {
      Proto p = getProto(r);
      if (!r.ok()) return;
      // The origin comes from the transport and not from the message. The voting fields are reset
      // because the engines count for themselves, and startNext assigns the sequence number.
      p.origin = from;
      p.seq = 0;
      p.phase = 1;
      p.summary = 0;
      p.votes.clear();
      p.voters.clear();
      p.defaults.clear();
      p.nextHasState = p.nextHasMsg = false;
      p.freshState = p.hasState;
      p.freshMsg = p.hasMsg;
      bool mine = from == self_;
      if (p.type == HA_GS_JOIN) {
        if (!(p.joiner.ep == from) || p.joiner.id != p.proposer) return;
        // Two processes on one node can ask for the same instance and both pass the check in join.
        // The order of delivery decides: once the first is a member, the second gets a delayed
        // error.
        if (memberAt(p.proposer)) {
          if (mine) delayedError(p.originToken, HA_GS_JOIN, HA_GS_DUPLICATE_INSTANCE_NUMBER);
          return;
        }
        // Joins line up behind a running protocol, whereas the other proposals below collide with
        // it.
        g.queue.push_back(std::move(p));
        if (!g.active) startNext(g, out);
        return;
      }
      // Cleared whatever happens to the proposal, so that this process can propose again.
      if (mine) g.proposing = false;
      const Member* m = memberAt(p.proposer);
      // Failure leaves are made by each engine itself from a configuration or a goodbye, so one
      // that arrives as a proposal is refused.
      if (!m || !(m->ep == from) || p.type == HA_GS_FAILURE_LEAVE) {
        if (mine) delayedError(p.originToken, p.type, HA_GS_NOT_A_MEMBER);
        return;
      }
      if (g.active) {
        if (mine) delayedError(p.originToken, p.type, HA_GS_COLLIDE);
        return;
      }
      g.queue.push_front(std::move(p));
      startNext(g, out);
      return;
    }
    case kVote: {
      uint32_t seq = r.u32();
      uint16_t phase = r.u16();
      int32_t voter = r.i32(), value = r.i32(), def = r.i32();
      bool hasState = r.u8();
      std::string state = r.str();
      bool hasMsg = r.u8();
      std::string msg = r.str();
      // Votes for a phase or protocol that has ended are dropped. They are normal, for example
      // when a time limit message was delivered first.
      if (!r.ok() || !g.active || g.active->seq != seq || g.active->phase != phase) return;
      Proto& p = *g.active;
      if (!contains(p.voters, voter) || !validVote(value)) return;
      if (std::any_of(p.votes.begin(), p.votes.end(), [&](auto& x) { return x.first == voter; })) return;
      const Member* m = memberAt(voter);
      // A joiner votes on its own join before it is a member, so its endpoint is taken from the
      // proposal.
      Endpoint ep = m ? m->ep : (p.type == HA_GS_JOIN && p.joiner.id == voter ? p.joiner.ep : Endpoint{});
      if (!(ep == from)) return;
      p.votes.emplace_back(voter, value);
      // The default stays for later phases of this protocol, until the same voter sends another
      // one.
      if (def != HA_GS_NULL_VOTE && validVote(def)) p.defaults[voter] = def;
      p.summary |= value == HA_GS_VOTE_REJECT ? HA_GS_EXPLICIT_REJECT : isApprove(value) ? HA_GS_EXPLICIT_APPROVE : 0;
      // The first delivered vote that brings a state sets it for the next phase and later ones are
      // ignored. As the order is agreed, the engines pick the same one; messages work alike.
      if (hasState && !p.nextHasState) p.nextHasState = true, p.nextState = state;
      if (hasMsg && !p.nextHasMsg) p.nextHasMsg = true, p.nextMsg = msg;
      checkPhase(g, out);
      return;
    }
    case kTimeout: {
      uint32_t seq = r.u32();
      uint16_t phase = r.u16();
      if (!r.ok() || !g.active || g.active->seq != seq || g.active->phase != phase) return;
      // The first time limit message for this phase ends it, and finishPhase fills in defaults for
      // those who have not voted.
      g.active->summary |= HA_GS_TIME_LIMIT_EXCEEDED;
      finishPhase(g, out);
      return;
    }
    case kGoodbye: {
      int32_t id = r.i32();
      if (!r.ok()) return;
      const Member* m = memberAt(id);
      bool joining = (g.active && g.active->type == HA_GS_JOIN && g.active->joiner.id == id) ||
                     std::any_of(g.queue.begin(), g.queue.end(),
                                 [&](const Proto& p) { return p.type == HA_GS_JOIN && p.joiner.id == id; });
      if ((m && m->ep == from) || joining) failed(g, {id}, HA_GS_PROVIDER_SAID_GOODBYE, out);
      return;
    }
    default:
      return;  // state transfers for other newcomers, unknown kinds
  }
}

// Queues one failure leave for these providers. ids must not be empty, since its first entry
// becomes the proposer.
void GsEngine::failed(Group& g, const std::vector<int32_t>& ids, int32_t reason, Out& out) {
  std::erase_if(g.queue, [&](const Proto& p) { return p.type == HA_GS_JOIN && contains(ids, p.joiner.id); });
  Proto f;
  f.type = HA_GS_FAILURE_LEAVE;
  f.proposer = ids.front();
  f.changing = ids;
  f.leaveReason = reason;
  // Failure leaves go ahead of other queued protocols but keep their order among themselves.
  auto at = std::find_if(g.queue.begin(), g.queue.end(), [](const Proto& p) { return p.type != HA_GS_FAILURE_LEAVE; });
  g.queue.insert(at, f);
  if (g.active) {
    g.active->summary |= HA_GS_PROVIDER_FAILED;
    // The running protocol is not cut off. The lost providers are no longer waited for, which may
    // complete the phase right now.
    checkPhase(g, out);
  } else {
    startNext(g, out);
  }
}

// Starts queued protocols until one has to wait for votes or the queue is empty. Protocols with
// one phase end within the loop, and refused or pointless ones are skipped.
void GsEngine::startNext(Group& g, Out& out) {
  while (!g.active && !g.queue.empty()) {
    Proto p = std::move(g.queue.front());
    g.queue.pop_front();
    bool mine = p.origin == self_;
    if (p.type == HA_GS_JOIN) {
      if (g.members.empty()) {
        // The first member defines the group's attributes. It needs one phase only, as there is
        // nobody to vote on it.
        g.attrs = p.attrs;
        g.hasAttrs = true;
        p.numPhases = HA_GS_1_PHASE;
      } else if (p.attrs.phases != g.attrs.phases || p.attrs.defaultVote != g.attrs.defaultVote) {
        // Later joiners have to match the group in phases and default vote; the time limit and
        // batch control are not compared. The refusal is reported by the engine that sent the
        // join.
        if (mine) delayedError(p.originToken, HA_GS_JOIN, HA_GS_BAD_GROUP_ATTRIBUTES);
        continue;
      } else {
        p.numPhases = static_cast<uint16_t>(g.attrs.phases);
      }
    } else if (p.type == HA_GS_FAILURE_LEAVE) {
      // Some of the ids may have gone since the failure was queued, such as a joiner whose join
      // was rejected or a provider whose leave was approved. If none remains, there is nothing to
      // do.
      std::erase_if(p.changing, [&](int32_t id) {
        return std::none_of(g.members.begin(), g.members.end(), [&](const Member& m) { return m.id == id; });
      });
      if (p.changing.empty()) continue;
      p.proposer = p.changing.front();
      p.numPhases = static_cast<uint16_t>(g.attrs.phases);
    }
    // The engines start protocols in the same order and so give them the same number, which votes
    // and time limits refer to.
    p.seq = g.nextSeq++;
    p.phase = 1;
    g.active = std::move(p);
    if (g.active->numPhases == HA_GS_1_PHASE) endProtocol(g, true, out);
    else startPhase(g, out);
  }
}

// Opens the current phase: works out who votes, sets the deadline and asks the voters. Providers
// known to have failed do not vote, but those leaving or being expelled do, and so does a joiner
// on its own join.
void GsEngine::startPhase(Group& g, Out& out) {
  Proto& p = *g.active;
  std::vector<int32_t> failing;
  for (const auto& q : g.queue)
    if (q.type == HA_GS_FAILURE_LEAVE) failing.insert(failing.end(), q.changing.begin(), q.changing.end());
  if (p.type == HA_GS_FAILURE_LEAVE) failing.insert(failing.end(), p.changing.begin(), p.changing.end());
  p.voters.clear();
  for (const auto& m : g.members)
    if (!contains(failing, m.id)) p.voters.push_back(m.id);
  if (p.type == HA_GS_JOIN && !contains(failing, p.joiner.id)) p.voters.push_back(p.joiner.id);
  p.votes.clear();
  // With no voter left no vote could end the phase, so the protocol is approved at once.
  if (p.voters.empty()) return endProtocol(g, true, out);
  uint16_t tl = p.timeLimit ? p.timeLimit : g.attrs.timeLimit;
  // Measured on this engine's own clock: a limit of 30 gives a deadline 30000 ms from now, and 0
  // in both places gives none.
  g.deadline = tl ? clock_() + int64_t{tl} * 1000 : 0;
  g.timeoutSent = false;
  notifyProtocol(g, p, 0, p.voters);
}

// Ends the phase once each voter has voted or is known to have failed. With A voted, B failed and
// C silent it waits; C's vote then ends it, and finishPhase supplies B's. Requires an active
// protocol.
void GsEngine::checkPhase(Group& g, Out& out) {
  Proto& p = *g.active;
  std::vector<int32_t> failing;
  for (const auto& q : g.queue)
    if (q.type == HA_GS_FAILURE_LEAVE) failing.insert(failing.end(), q.changing.begin(), q.changing.end());
  for (int32_t v : p.voters) {
    bool voted = std::any_of(p.votes.begin(), p.votes.end(), [&](auto& x) { return x.first == v; });
    if (!voted && !contains(failing, v)) return;
  }
  finishPhase(g, out);
}

void GsEngine::finishPhase(Group& g, Out& out) {
  Proto& p = *g.active;
  for (int32_t v : p.voters) {
    if (std::any_of(p.votes.begin(), p.votes.end(), [&](auto& x) { return x.first == v; })) continue;
    // A missing vote is taken from the voter's own default, then from the group's, and is an
    // approval if neither gives a valid value.
    auto d = p.defaults.find(v);
    int32_t value = d != p.defaults.end() ? d->second : (g.hasAttrs ? g.attrs.defaultVote : HA_GS_VOTE_APPROVE);
    if (!validVote(value)) value = HA_GS_VOTE_APPROVE;
    p.summary |= value == HA_GS_VOTE_REJECT ? HA_GS_DEFAULT_REJECT : HA_GS_DEFAULT_APPROVE;
    p.votes.emplace_back(v, value);
  }
  // One rejection decides against the protocol and approval by all ends it. Otherwise a continue
  // vote leads to another phase: approve, approve, continue opens phase 2.
  bool reject = false, all = true;
  for (auto [v, x] : p.votes) {
    reject |= x == HA_GS_VOTE_REJECT;
    all &= isApprove(x);
  }
  // Taken over before the result is acted on, because a state sent along with the last votes is
  // the one that an approval puts into effect.
  if (p.nextHasState) p.hasState = true, p.state = p.nextState;
  if (p.nextHasMsg) p.hasMsg = true, p.msg = p.nextMsg;
  // Marks whether the coming phase has a new value to show; unchanged ones are not repeated to the
  // voters.
  p.freshState = p.nextHasState;
  p.freshMsg = p.nextHasMsg;
  p.nextHasState = p.nextHasMsg = false;
  p.nextState.clear();
  p.nextMsg.clear();
  if (reject) return endProtocol(g, false, out);
  if (all) return endProtocol(g, true, out);
  ++p.phase;
  startPhase(g, out);
}

void GsEngine::endProtocol(Group& g, bool approved, Out& out) {
  // Moved out so that no protocol is active any more when startNext runs at the end.
  Proto p = std::move(*g.active);
  g.active.reset();
  g.deadline = 0;
  bool failure = p.type == HA_GS_FAILURE_LEAVE;
  // Worked out before the membership changes, so that leaving and expelled providers still hear
  // the result. Failed ones are left out, and a joiner is added even if it was rejected.
  std::vector<int32_t> to;
  for (const auto& m : g.members)
    if (!(failure && contains(p.changing, m.id))) to.push_back(m.id);
  if (p.type == HA_GS_JOIN) to.push_back(p.joiner.id);
  // Failed providers are gone whatever the vote was, so their removal is applied even after a
  // rejection. A proposed state still needs approval.
  bool apply = approved || failure;
  bool stateChanged = false;
  if (apply) {
    if (p.type == HA_GS_JOIN) g.members.push_back(p.joiner);
    if (p.type == HA_GS_LEAVE || p.type == HA_GS_EXPEL || failure)
      std::erase_if(g.members, [&](const Member& m) { return contains(p.changing, m.id); });
    if (p.type == HA_GS_GROUP_ATTRIBUTE_CHANGE) g.attrs = p.attrs;
  }
  if (approved && p.hasState) {
    g.state = p.state;
    stateChanged = true;
  }
  notifyProtocol(g, p, approved ? 1 : 2, to);
  if (p.type == HA_GS_JOIN) {
    // Null on the engines where the joiner does not live. Its notification is already queued and
    // does not need the entry, so a rejected client can be erased here.
    if (LocalClient* c = localProvider(g.name, p.joiner.id)) {
      ha_gs_token_t tok = c->token;
      if (approved) c->member = true;
      else clients_.erase(tok);
    }
  } else if (apply && (p.type == HA_GS_LEAVE || p.type == HA_GS_EXPEL)) {
    // The clients of providers that left or were expelled end here, after their notification was
    // queued.
    for (int32_t id : p.changing)
      if (LocalClient* c = localProvider(g.name, id)) {
        ha_gs_token_t tok = c->token;
        clients_.erase(tok);
      }
  }
  if (apply && isMembership(p.type))
    notifySubscribers(g, p.type == HA_GS_JOIN ? HA_GS_SUBSCRIPTION_DELTA_JOIN : HA_GS_SUBSCRIPTION_DELTA_LEAVE,
                      p.changing);
  if (stateChanged) notifySubscribers(g, HA_GS_SUBSCRIPTION_STATE, {});
  if (apply && g.members.empty()) {
    // The last member has gone, so the group dissolves. Subscribers that had seen it are told and
    // removed; those still waiting for a first member stay. With state and attributes dropped, the
    // next joiner defines the group anew.
    for (auto it = clients_.begin(); it != clients_.end();) {
      LocalClient& c = it->second;
      if (!c.provider && c.group == g.name && c.subInitial) {
        notifySubscriber(c, HA_GS_SUBSCRIPTION_DISSOLVED, {}, {}, nullptr);
        it = clients_.erase(it);
      } else {
        ++it;
      }
    }
    g.state.clear();
    g.hasAttrs = false;
  }
  startNext(g, out);
}

// Encodes the whole group for newcomers; restore has to read the same order. The targets come
// first so that a receiver can tell whether it is addressed before it reads the rest. The active
// protocol goes along with its votes so far, so that newcomers can follow it to its end.
std::string GsEngine::snapshot(const Group& g, const std::vector<Endpoint>& targets) const {
  WireWriter w;
  w.u8(kState);
  w.u32(static_cast<uint32_t>(targets.size()));
  for (const auto& t : targets) putEp(w, t);
  w.u8(g.hasAttrs);
  putAttrs(w, g.attrs);
  w.u32(static_cast<uint32_t>(g.members.size()));
  for (const auto& m : g.members) putMember(w, m);
  w.str(g.state);
  w.u8(g.active.has_value());
  if (g.active) putProto(w, *g.active);
  w.u32(static_cast<uint32_t>(g.queue.size()));
  for (const auto& p : g.queue) putProto(w, p);
  w.u32(static_cast<uint32_t>(g.eps.size()));
  for (const auto& e : g.eps) putEp(w, e);
  w.u32(g.nextSeq);
  return w.bytes();
}

bool GsEngine::restore(Group& g, const std::string& bytes) {
  WireReader r(bytes);
  r.u8();
  for (uint32_t n = r.count(8); n; --n) getEp(r);
  // Decoded into a temporary group, so that a message that turns out to be unreadable leaves g
  // unchanged. The local fields, such as untilSync, are not part of the message and stay as they
  // are.
  Group t;
  t.hasAttrs = r.u8();
  t.attrs = getAttrs(r);
  for (uint32_t n = r.count(12); n; --n) t.members.push_back(getMember(r));
  t.state = r.str();
  if (r.u8()) t.active = getProto(r);
  for (uint32_t n = r.count(16); n; --n) t.queue.push_back(getProto(r));
  for (uint32_t n = r.count(8); n; --n) t.eps.push_back(getEp(r));
  t.nextSeq = r.u32();
  if (!r.ok()) return false;
  g.hasAttrs = t.hasAttrs;
  g.attrs = t.attrs;
  g.members = std::move(t.members);
  g.state = std::move(t.state);
  g.active = std::move(t.active);
  g.queue = std::move(t.queue);
  g.eps = std::move(t.eps);
  g.nextSeq = t.nextSeq;
  if (g.active) {
    uint16_t tl = g.active->timeLimit ? g.active->timeLimit : g.attrs.timeLimit;
    // The deadline is not in the snapshot, because steady clocks of different nodes cannot be
    // compared. The full limit starts again here, and an older member's time limit message may
    // well come first.
    g.deadline = tl ? clock_() + int64_t{tl} * 1000 : 0;
  }
  return true;
}

void GsEngine::onHosts(const std::vector<uint32_t>& nodes) {
  std::lock_guard lk(mu_);
  if (!up_) return;
  std::vector<uint32_t> removed, added;
  for (uint32_t n : hosts_)
    if (!contains(nodes, n)) removed.push_back(n);
  for (uint32_t n : nodes)
    if (!contains(hosts_, n)) added.push_back(n);
  // On the first list each host counts as new, and subscribers get the full membership instead of
  // a delta.
  bool first = !hostsKnown_;
  // Replaced before anyone is notified, since hostNotify and domainNodeConfig read the new list
  // from here.
  hosts_ = nodes;
  hostsKnown_ = true;
  if (args_.domainCb && (first || !added.empty() || !removed.empty()))
    domainNodeConfig(first ? nodes : added, removed);
  for (auto& [tok, c] : clients_) {
    if (c.provider || c.group != kHostMembership) continue;
    if (first || !c.subInitial) {
      c.subInitial = true;
      hostNotify(c, HA_GS_SUBSCRIPTION_MEMBERSHIP, {});
      continue;
    }
    // A change can cause two notifications, the losses first. From hosts 1, 2, 3 to 2, 3, 4 there
    // is one for host 1 leaving and one for host 4 joining, and both already show 2, 3, 4 as the
    // full list.
    if (!removed.empty())
      hostNotify(c, (c.subCtrl & HA_GS_SUBSCRIBE_DELTA_LEAVES) ? HA_GS_SUBSCRIPTION_DELTA_LEAVE : HA_GS_SUBSCRIPTION_MEMBERSHIP,
                 (c.subCtrl & HA_GS_SUBSCRIBE_DELTA_LEAVES) ? removed : std::vector<uint32_t>{});
    if (!added.empty())
      hostNotify(c, (c.subCtrl & HA_GS_SUBSCRIBE_DELTA_JOINS) ? HA_GS_SUBSCRIPTION_DELTA_JOIN : HA_GS_SUBSCRIPTION_MEMBERSHIP,
                 (c.subCtrl & HA_GS_SUBSCRIBE_DELTA_JOINS) ? added : std::vector<uint32_t>{});
  }
}

// Domain events run under token -2, which no client holds: one at a time
// and in order.
void GsEngine::domainNodeConfig(const std::vector<uint32_t>& added, const std::vector<uint32_t>& removed) {
  struct Box {
    ha_gs_domain_control_notification_t n{};
    std::vector<ha_gs_node_spec_t> cur, add, rem;
    ha_gs_node_membership_t curM{}, addM{}, remM{};
  };
  auto b = std::make_shared<Box>();
  auto entryOf = [](uint32_t node) { return ha_gs_node_spec_t{static_cast<int>(node), 0, node}; };
  for (uint32_t n : hosts_) b->cur.push_back(entryOf(n));
  for (uint32_t n : added) b->add.push_back(entryOf(n));
  for (uint32_t n : removed) b->rem.push_back(entryOf(n));
  // The pointers are taken after the three vectors are filled, because adding an entry could move
  // them.
  b->curM = {static_cast<unsigned>(b->cur.size()), b->cur.data()};
  b->addM = {static_cast<unsigned>(b->add.size()), b->add.data()};
  b->remM = {static_cast<unsigned>(b->rem.size()), b->rem.data()};
  b->n.notification_type = HA_GS_DOMAIN_NOTIFICATION;
  b->n.domain_event_type = HA_GS_DOMAIN_NODE_CONFIG;
  b->n.info.nodes = {&b->curM, &b->addM, &b->remM};
  auto cb = args_.domainCb;
  push({-2, [b, cb] { cb(&b->n); }});
}

void GsEngine::onLost() {
  std::lock_guard lk(mu_);
  if (!up_) return;
  // New joins and subscriptions are refused from now on, until quit and a new setup. up_ stays set
  // so that dispatch can still deliver the notes queued below.
  lost_ = true;
  for (auto& [tok, c] : clients_) {
    if (c.provider) {
      if (!c.cbs.gs_announcement_callback) continue;
      struct Box {
        ha_gs_announcement_notification_t n{};
      };
      auto b = std::make_shared<Box>();
      b->n = {HA_GS_ANNOUNCEMENT_NOTIFICATION, tok, HA_GS_GROUP_SERVICES_HAS_DIED_HORRIBLY, nullptr};
      auto cb = c.cbs.gs_announcement_callback;
      push({tok, [b, cb] { cb(&b->n); }});
    } else {
      notifySubscriber(c, HA_GS_SUBSCRIPTION_GS_HAS_DIED, {}, {}, nullptr);
    }
  }
  // The queued notes own what they need, so the clients can go. Requests with their tokens now
  // fail with HA_GS_BAD_MEMBER_TOKEN.
  clients_.clear();
  groups_.clear();
}

}  // namespace qel::hags
