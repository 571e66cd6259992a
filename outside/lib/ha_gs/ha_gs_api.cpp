// The exported routines of libha_gs_r.so: one engine per process, over
// Corosync or (for tests) an in-process bus, with the call record and the
// failure, limit and version settings of the test hooks.
#include <unistd.h>

#include <cstdarg>
#include <deque>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "CpgTransport.h"
#include "GsEngine.h"
#include "LocalBus.h"
#include "ha_gs.h"
#include "ha_gs_testhooks.h"

using qel::hags::CpgTransport;
using qel::hags::GsEngine;
using qel::hags::LocalBus;

namespace {

// The packed word repeats the four numbers at one byte each: 2, 3, 0, 10 gives 0x0203000a. Change
// both together.
constexpr ha_gs_kelvo_version_t kDefaultVersion{{2, 3, 0, 10}, 0x0203000a};
constexpr ha_gs_limits kDefaultLimits{4096, 4096, 64};
constexpr size_t kCallLog = 4096;

struct Failure {
  ha_gs_rc_t rc;
  // Calls still to fail: a positive value counts down, a negative one never runs out. Zero is
  // never stored, because gsx_set_failure erases the entry instead.
  int left;
};

// State shared by the routines and the hooks; mu guards every other member. The mutex is not
// recursive, so no function may call enter() or engine() while holding it.
struct Api {
  std::mutex mu;
  std::shared_ptr<GsEngine> engine;
  std::unique_ptr<LocalBus> bus;
  bool inProcess = false;
  unsigned node = 1;
  // Kept here as well as on the bus, since hosts may be set before any bus exists; ha_gs_setup
  // passes them on.
  std::vector<unsigned> hosts;
  std::map<std::string, Failure> failures;
  std::map<std::string, int> counts;  // calls by routine
  std::deque<std::string> calls;      // the latest kCallLog calls
  ha_gs_kelvo_version_t active = kDefaultVersion, installed = kDefaultVersion;
  ha_gs_limits limits = kDefaultLimits;
};

Api& api() {
  static Api* a = new Api;  // lives to the end of the process
  return *a;
}

// Records the call and answers an injected failure, if any.
std::optional<ha_gs_rc_t> enter(const char* name, std::optional<int> token = std::nullopt) {
  Api& a = api();
  std::lock_guard g(a.mu);
  // Counting comes before the failure lookup, so a call that is made to fail still shows up in the
  // counts and the log.
  ++a.counts[name];
  a.calls.push_back(token ? std::string(name) + " " + std::to_string(*token) : std::string(name));
  if (a.calls.size() > kCallLog) a.calls.pop_front();
  auto it = a.failures.find(name);
  if (it == a.failures.end()) return std::nullopt;
  // Copied first, because the erase below invalidates the iterator.
  ha_gs_rc_t rc = it->second.rc;
  // With left = 2, the first call lowers it to 1, the second reaches 0 and drops the entry, and
  // both return rc; the third call goes through. A negative left skips the countdown and stays.
  if (it->second.left > 0 && --it->second.left == 0) a.failures.erase(it);
  return rc;
}

// Hands out a shared reference and releases the lock at once. The engine therefore outlives a
// ha_gs_quit on another thread until the caller is done with it, and engine calls run without mu
// held.
std::shared_ptr<GsEngine> engine() {
  std::lock_guard g(api().mu);
  return api().engine;
}

}  // namespace

extern "C" {

ha_gs_rc_t ha_gs_setup(unsigned int version, int count, ...) {
  (void)version;
  if (auto rc = enter("ha_gs_setup", count)) return *rc;  // recorded with its argument count
  // Checked before any variable argument is read, since count is the only evidence of how many the
  // caller passed.
  if (count != 7 && count != 8) return HA_GS_BAD_PARAMETER;
  qel::hags::SetupArgs args;
  va_list ap;
  va_start(ap, count);
  auto* fd = va_arg(ap, ha_gs_descriptor_t*);
  // The reads must keep the caller's argument order and types. The enum is fetched as int and cast
  // back, as that is how it travels through the variable arguments.
  args.sock = static_cast<ha_gs_socket_ctrl_t>(va_arg(ap, int));
  auto* resp = va_arg(ap, const ha_gs_responsiveness_t*);
  const char* path = va_arg(ap, const char*);
  args.responsivenessCb = va_arg(ap, ha_gs_responsiveness_callback_t);
  args.delayedErrorCb = va_arg(ap, ha_gs_delayed_error_callback_t);
  args.queryCb = va_arg(ap, ha_gs_query_callback_t);
  // With seven arguments there is no domain callback to read, so the member keeps its initial
  // value.
  if (count == 8) args.domainCb = va_arg(ap, ha_gs_domain_control_callback_t);
  va_end(ap);
  if (resp) args.responsiveness = *resp;
  if (path) args.deactivatePath = path;

  Api& a = api();
  std::lock_guard g(a.mu);
  // The lock is held from this test until the engine is stored, so two concurrent setups cannot
  // both succeed.
  if (a.engine) return HA_GS_EXISTS;
  std::shared_ptr<GsEngine> e;
  if (a.inProcess) {
    // The bus is created once and outlives engines: a setup after ha_gs_quit connects to the same
    // one.
    if (!a.bus) a.bus = std::make_unique<LocalBus>();
    e = std::make_shared<GsEngine>(a.bus->connect(a.node, static_cast<uint32_t>(::getpid())));
  } else {
    auto t = std::make_unique<CpgTransport>();
    // The engine takes ownership of the transport, but the ticker can only be set once the engine
    // exists, so a plain pointer is kept across the move.
    CpgTransport* raw = t.get();
    e = std::make_shared<GsEngine>(std::move(t));
    GsEngine* eng = e.get();
    // Captures a plain pointer: a shared_ptr held by the transport, which the engine owns, would
    // form a cycle and keep both alive forever.
    raw->setTicker([eng] { eng->tick(); });
  }
  // Applies limits chosen through gsx_set_limits before this engine existed.
  e->setLimits(a.limits);
  ha_gs_descriptor_t d = -1;
  ha_gs_rc_t rc = e->setup(args, &d);
  // On failure nothing is stored and the caller's descriptor is untouched; the new engine is
  // released here and setup can be tried again.
  if (rc != HA_GS_OK) return rc;
  if (fd) *fd = d;
  a.engine = e;
  if (a.inProcess && !a.hosts.empty()) {
    auto hosts = a.hosts;
    a.bus->setHosts(hosts);
  }
  return HA_GS_OK;
}

ha_gs_rc_t ha_gs_get_node_number(int* node) {
  if (auto rc = enter("ha_gs_get_node_number")) return *rc;
  auto e = engine();
  return e ? e->nodeNumber(node) : HA_GS_NO_INIT;
}

ha_gs_rc_t ha_gs_get_limits(ha_gs_limits* limits) {
  if (auto rc = enter("ha_gs_get_limits")) return *rc;
  if (!limits) return HA_GS_BAD_PARAMETER;
  std::lock_guard g(api().mu);
  *limits = api().limits;
  return HA_GS_OK;
}

ha_gs_rc_t ha_gs_get_adapter_info(ha_gs_adapter_info* info) {
  if (auto rc = enter("ha_gs_get_adapter_info")) return *rc;
  // Arguments are checked before the engine, so a null pointer gives this code even before setup.
  if (!info) return HA_GS_NULL_ADAPTER_INFO;
  auto e = engine();
  return e ? e->adapterInfo(nullptr, info) : HA_GS_NO_INIT;
}

ha_gs_rc_t ha_gs_get_adapter_info_by_addr(const ha_gs_ip_addr* addr, ha_gs_adapter_info* info) {
  if (auto rc = enter("ha_gs_get_adapter_info_by_addr")) return *rc;
  if (!addr || !info) return HA_GS_NULL_ADAPTER_INFO;
  auto e = engine();
  return e ? e->adapterInfoByAddress(addr, info) : HA_GS_NO_INIT;
}

ha_gs_rc_t ha_gs_get_adapter_info_by_id(ha_gs_token_t subscriber, const ha_gs_provider_t* who,
                                        ha_gs_adapter_info* info) {
  // The subscriber token only goes into the call record; the lookup itself uses who alone.
  if (auto rc = enter("ha_gs_get_adapter_info_by_id", subscriber)) return *rc;
  if (!who || !info) return HA_GS_NULL_ADAPTER_INFO;
  auto e = engine();
  return e ? e->adapterInfo(who, info) : HA_GS_NO_INIT;
}

ha_gs_rc_t ha_gs_get_ipaddr_by_id(ha_gs_token_t subscriber, const ha_gs_provider_t* who, ha_gs_ip_addr* addr) {
  if (auto rc = enter("ha_gs_get_ipaddr_by_id", subscriber)) return *rc;
  if (!who || !addr) return HA_GS_BAD_PARAMETER;
  auto e = engine();
  return e ? e->ipAddress(who, addr) : HA_GS_NO_INIT;
}

ha_gs_rc_t ha_gs_dispatch(ha_gs_dispatch_flag_t flag) {
  if (auto rc = enter("ha_gs_dispatch")) return *rc;
  auto e = engine();
  return e ? e->dispatch(flag) : HA_GS_NO_INIT;
}

// Supplies a whole function body, including its returns. The routine name becomes the string that
// gsx_set_failure and gsx_call_count match on. A trailing token is optional: ha_gs_leave with
// token 5 is logged as "ha_gs_leave 5", while without one the ## drops the comma and enter() uses
// its default.
#define QEL_GS_FORWARD(name, call, ...)                  \
  if (auto rc = enter(#name, ##__VA_ARGS__)) return *rc; \
  auto e = engine();                                     \
  return e ? e->call : HA_GS_NO_INIT;

ha_gs_rc_t ha_gs_join(ha_gs_token_t* token, const ha_gs_proposal_info_t* pi) {
  // The token is a pointer here, so there is no number to log and the record holds the name alone.
  QEL_GS_FORWARD(ha_gs_join, join(token, pi))
}
ha_gs_rc_t ha_gs_change_state_value(ha_gs_token_t token, const ha_gs_proposal_info_t* pi) {
  QEL_GS_FORWARD(ha_gs_change_state_value, changeStateValue(token, pi), token)
}
ha_gs_rc_t ha_gs_send_message(ha_gs_token_t token, const ha_gs_proposal_info_t* pi) {
  QEL_GS_FORWARD(ha_gs_send_message, sendMessage(token, pi), token)
}
ha_gs_rc_t ha_gs_leave(ha_gs_token_t token, const ha_gs_proposal_info_t* pi) {
  QEL_GS_FORWARD(ha_gs_leave, leave(token, pi), token)
}
ha_gs_rc_t ha_gs_expel(ha_gs_token_t token, const ha_gs_proposal_info_t* pi) {
  QEL_GS_FORWARD(ha_gs_expel, expel(token, pi), token)
}
ha_gs_rc_t ha_gs_change_attributes(ha_gs_token_t token, const ha_gs_proposal_info_t* pi) {
  QEL_GS_FORWARD(ha_gs_change_attributes, changeAttributes(token, pi), token)
}
ha_gs_rc_t ha_gs_goodbye(ha_gs_token_t token) { QEL_GS_FORWARD(ha_gs_goodbye, goodbye(token), token) }
ha_gs_rc_t ha_gs_vote(ha_gs_token_t token, ha_gs_vote_value_t vote, const ha_gs_state_value_t* value,
                      const ha_gs_provider_message_t* message, ha_gs_vote_value_t default_vote) {
  QEL_GS_FORWARD(ha_gs_vote, vote(token, vote, value, message, default_vote), token)
}
ha_gs_rc_t ha_gs_subscribe(ha_gs_token_t* token, const ha_gs_proposal_info_t* pi) {
  QEL_GS_FORWARD(ha_gs_subscribe, subscribe(token, pi))
}
ha_gs_rc_t ha_gs_unsubscribe(ha_gs_token_t token) {
  QEL_GS_FORWARD(ha_gs_unsubscribe, unsubscribe(token), token)
}
ha_gs_rc_t ha_gs_change_responsiveness(const ha_gs_responsiveness_t* resp) {
  QEL_GS_FORWARD(ha_gs_change_responsiveness, changeResponsiveness(resp))
}

ha_gs_rc_t ha_gs_quit(void) {
  if (auto rc = enter("ha_gs_quit")) return *rc;
  std::shared_ptr<GsEngine> e;
  {
    std::lock_guard g(api().mu);
    // Taking the engine out under the lock means only one of several concurrent callers gets it;
    // the others see HA_GS_NO_INIT. The engine's own quit then runs unlocked, and whatever it
    // returns, the process is free for a new setup.
    e.swap(api().engine);
  }
  return e ? e->quit() : HA_GS_NO_INIT;
}

ha_gs_rc_t ha_gs_get_qvdr_id(char* id) {
  if (auto rc = enter("ha_gs_get_qvdr_id")) return *rc;
  if (!id) return HA_GS_BAD_PARAMETER;
  id[0] = '\0';  // the caller's area has no stated size: write only the terminator
  return HA_GS_NOT_SUPPORTED;
}

ha_gs_rc_t ha_gs_dissolve_domain(const ha_gs_domain_spec_t* domain) {
  if (auto rc = enter("ha_gs_dissolve_domain")) return *rc;
  if (!domain) return HA_GS_BAD_PARAMETER;
  return engine() ? HA_GS_NOT_SUPPORTED : HA_GS_NO_INIT;
}

ha_gs_rc_t ha_gs_get_kelvo_active_version(ha_gs_kelvo_version_t* version) {
  if (auto rc = enter("ha_gs_get_kelvo_active_version")) return *rc;
  if (!version) return HA_GS_BAD_PARAMETER;
  std::lock_guard g(api().mu);
  *version = api().active;
  return HA_GS_OK;
}

ha_gs_rc_t ha_gs_get_kelvo_installed_version(ha_gs_kelvo_version_t* version) {
  if (auto rc = enter("ha_gs_get_kelvo_installed_version")) return *rc;
  if (!version) return HA_GS_BAD_PARAMETER;
  std::lock_guard g(api().mu);
  *version = api().installed;
  return HA_GS_OK;
}

// ---- test hooks

void gsx_use_inprocess(int on, unsigned int node) {
  std::lock_guard g(api().mu);
  // Read only by ha_gs_setup; an engine already running keeps its transport.
  api().inProcess = on != 0;
  api().node = node;
}

void gsx_set_hosts(const unsigned int* nodes, int count) {
  std::vector<unsigned> hosts;
  // A null array or a count of zero or less gives an empty list.
  for (int i = 0; nodes && i < count; ++i) hosts.push_back(nodes[i]);
  LocalBus* bus;
  {
    std::lock_guard g(api().mu);
    api().hosts = hosts;
    // Without an engine the list is only stored, for setup to apply. The plain pointer stays valid
    // after the lock is released because the bus, once created, is never replaced.
    bus = api().engine ? api().bus.get() : nullptr;
  }
  if (bus) bus->setHosts(std::vector<uint32_t>(hosts.begin(), hosts.end()));
}

void gsx_set_failure(const char* routine, ha_gs_rc_t rc, int count) {
  if (!routine) return;
  std::lock_guard g(api().mu);
  // Any other count replaces an earlier setting for the routine, including what was left of its
  // countdown.
  if (count == 0) api().failures.erase(routine);
  else api().failures[routine] = {rc, count};
}

void gsx_set_limits(const ha_gs_limits* limits) {
  std::shared_ptr<GsEngine> e;
  {
    std::lock_guard g(api().mu);
    api().limits = limits ? *limits : kDefaultLimits;
    // The new limits are stored for later setups and also given to the running engine, outside the
    // lock.
    e = api().engine;
  }
  if (e) e->setLimits(limits ? *limits : kDefaultLimits);
}

void gsx_set_versions(const ha_gs_kelvo_version_t* active, const ha_gs_kelvo_version_t* installed) {
  std::lock_guard g(api().mu);
  api().active = active ? *active : kDefaultVersion;
  api().installed = installed ? *installed : kDefaultVersion;
}

int gsx_inject_announcement(ha_gs_token_t provider, int summary_code) {
  auto e = engine();
  // Yields 1 or 0, and 0 when there is no engine.
  return e && e->injectAnnouncement(provider, summary_code);
}

int gsx_inject_delayed_error(ha_gs_token_t token, ha_gs_request_t protocol, ha_gs_rc_t rc) {
  auto e = engine();
  return e && e->injectDelayedError(token, protocol, rc);
}

void gsx_tick(void) {
  if (auto e = engine()) e->tick();
}

int gsx_call_count(const char* routine) {
  if (!routine) return 0;
  std::lock_guard g(api().mu);
  // Uses find rather than indexing, so asking about a routine adds no entry. Counts go on rising
  // after the log starts dropping its oldest calls.
  auto it = api().counts.find(routine);
  return it == api().counts.end() ? 0 : it->second;
}

size_t gsx_call_log(char* buf, size_t len) {
  std::string all;
  {
    std::lock_guard g(api().mu);
    for (const auto& c : api().calls) all += c + "\n";
  }
  if (buf && len) {
    // One byte is reserved for the terminator: with len 10 and 25 bytes of text, 9 are copied,
    // buf[9] ends the string and 25 is returned. The result excludes the terminator, so a full
    // copy needs one byte more.
    size_t n = std::min(len - 1, all.size());
    std::memcpy(buf, all.data(), n);
    buf[n] = '\0';
  }
  return all.size();
}

void gsx_reset(void) {
  // The engine, the bus, the transport choice and the node number survive a reset. Limits and
  // hosts change only in the stored settings; nothing is sent to a running engine.
  std::lock_guard g(api().mu);
  Api& a = api();
  a.calls.clear();
  a.counts.clear();
  a.failures.clear();
  a.limits = kDefaultLimits;
  a.active = a.installed = kDefaultVersion;
  a.hosts.clear();
}

}  // extern "C"
