// A scripted client of libqz_gscl for tests over Corosync: reads commands
// from stdin, prints every callback, answer and trace line on stdout. A
// dispatch thread runs beside the command thread, so a notification may
// arrive while its request is still being recorded.
//   join <slot> <group> <1|n> <instance>   wait <slot>   autovote <slot> on|off
//   vote <slot> approve|reject   state <slot> <text> <1|n>   send <slot> <text> <1|n>
//   goodbye <slot>   subscribe <slot> <group>   rawjoin <group>   addr <slot> <node>   node   quit
// A slot names one client object; "rawjoin" joins through the bound routine
// with the controller's stubs as callbacks and no client behind the token.
#include <arpa/inet.h>
#include <poll.h>

#include <atomic>
#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "GSController.h"
#include "GSDebug.h"
#include "GSProvider.h"
#include "GSUtil.h"
#include "ha_gs_testhooks.h"

using namespace kelvo_gscl;
using namespace kelvo_gscl_V1;

namespace {

std::mutex outMu;
void say(const std::string& s) {
  std::lock_guard g(outMu);
  std::fputs((s + "\n").c_str(), stdout);
  std::fflush(stdout);
}
void trace(int, const char* text) {
  std::string t(text);
  if (!t.empty() && t.back() == '\n') t.pop_back();
  say("TRACE " + t);
}

std::string ids(const ha_gs_membership_t* m) {
  std::string s = "[";
  for (unsigned i = 0; m && i < m->gs_count; ++i) {
    const auto& p = m->gs_providers[i]._gs_provider_info;
    s += (i ? "," : "") + std::to_string(p._gs_node_number) + "." + std::to_string(p._gs_instance_number);
  }
  return s + "]";
}
std::string text(const ha_gs_state_value_t* v) {
  return v && v->gs_length > 0 ? std::string(v->gs_state, v->gs_length) : "-";
}
std::string text(const ha_gs_provider_message_t* v) {
  return v && v->gs_length > 0 ? std::string(v->gs_message, v->gs_length) : "-";
}
std::string describe(int proto, const ha_gs_proposal_t* p) {
  std::ostringstream o;
  o << "proto=" << proto << " members=" << ids(p->gs_current_providers)
    << " changing=" << ids(p->gs_changing_providers) << " state=" << text(p->gs_proposed_state_value)
    << " current=" << text(p->gs_current_state_value) << " msg=" << text(p->gs_provider_message);
  return o.str();
}

class Provider : public GSProvider {
 public:
  Provider(int slot, const char* group, short instance) : GSProvider(group, instance, nullptr), slot_(slot) {}
  std::atomic<bool> autovote{true};
  void nPhaseCb(const ha_gs_n_phase_notification_t* n) override {
    say("NPHASE " + std::to_string(slot_) + " " + describe(n->gs_protocol_type, n->gs_proposal));
    if (autovote) vote(HA_GS_VOTE_APPROVE, HA_GS_VOTE_APPROVE, nullptr, nullptr);
  }
  void approvedCb(const ha_gs_approved_notification_t* n) override {
    GSProvider::approvedCb(n);
    say("APPROVED " + std::to_string(slot_) + " " + describe(n->gs_protocol_type, n->gs_proposal));
  }
  void rejectedCb(const ha_gs_rejected_notification_t* n) override {
    say("REJECTED " + std::to_string(slot_) + " " + describe(n->gs_protocol_type, n->gs_proposal));
  }
  void announcementCb(const ha_gs_announcement_notification_t* n) override {
    say("ANNOUNCE " + std::to_string(slot_) + " summary=" + std::to_string(n->gs_summary_code));
  }
  void delayedErrorCb(const ha_gs_delayed_error_notification_t* n) override {
    say("DELAYED " + std::to_string(slot_) + " proto=" + std::to_string(n->gs_protocol_type) +
        " rc=" + std::to_string(n->gs_delayed_return_code));
  }

 private:
  int slot_;
};

class Subscriber : public GSSubscriber {
 public:
  Subscriber(int slot, const char* group)
      : GSSubscriber(group, static_cast<ha_gs_subscription_ctrl_t>(HA_GS_SUBSCRIBE_STATE_AND_MEMBERSHIP)),
        slot_(slot) {}
  void subscribeCb(const ha_gs_subscription_notification_t* n) override {
    GSSubscriber::subscribeCb(n);
    say("SUB " + std::to_string(slot_) + " type=" + std::to_string(n->gs_subscription_type) +
        " full=" + ids(n->gs_full_membership) + " changing=" + ids(n->gs_changing_membership));
  }

 private:
  int slot_;
};

ha_gs_num_phases_t phases(const std::string& s) { return s == "n" ? HA_GS_N_PHASE : HA_GS_1_PHASE; }

// The argument count of the last setup, from the library's call record.
std::string setupCount() {
  char log[1 << 16];
  gsx_call_log(log, sizeof log);
  std::string all(log), last;
  std::istringstream in(all);
  for (std::string l; std::getline(in, l);)
    if (l.rfind("ha_gs_setup", 0) == 0) last = l.size() > 12 ? l.substr(12) : "?";
  return last;
}

}  // namespace

int main() {
  GSSetDebugLevel(GSCL_DBG_ERROR | GSCL_DBG_GENERAL);
  GSSetDebugRtn(trace);
  kelvo_gscl_V3::GSController ctl(0x30016);
  ha_gs_rc_t rc = ctl.initialize();
  say("SETUP rc=" + std::to_string(rc) + " count=" + setupCount());
  if (rc != HA_GS_OK) return 1;
  std::atomic<bool> stop{false};
  std::thread dispatcher([&] {
    while (!stop) {
      pollfd p{ctl.getGSDescriptor(), POLLIN, 0};
      if (poll(&p, 1, 50) == 1) ctl.dispatch(HA_GS_NON_BLOCKING);
    }
  });
  std::map<int, std::unique_ptr<Provider>> providers;
  std::map<int, std::unique_ptr<Subscriber>> subscribers;
  std::map<int, std::string> names;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string cmd, a, b, c, d;
    in >> cmd >> a >> b >> c >> d;
    int slot = std::atoi(a.c_str());
    Provider* p = providers.count(slot) ? providers[slot].get() : nullptr;
    if (cmd == "join") {
      providers[slot] = std::make_unique<Provider>(slot, b.c_str(), static_cast<short>(std::atoi(d.c_str())));
      p = providers[slot].get();
      ha_gs_group_attributes_t attrs;
      p->getGroupAttributes(&attrs);
      attrs.gs_num_phases = phases(c);
      attrs.gs_group_default_vote = HA_GS_VOTE_APPROVE;
      attrs.gs_time_limit = 10;
      p->setGroupAttributes(&attrs);
      rc = p->joinGroup();
      say("RC join " + std::to_string(rc));
    } else if (cmd == "wait" && p) {
      timespec t;
      GSGetAbsTime(&t, 10, 0);
      ha_gs_notification_type_t type{};
      ha_gs_notification_summary_t sum{};
      GSWaitForRC w = p->waitForNotification(GS_TRIGGER_AFTER_CALLBACK, &t, &type, &sum);
      say("WAIT " + a + " rc=" + std::to_string(w) + " type=" + std::to_string(type) +
          " proto=" + std::to_string(sum.gs_protocol_type) + " state=" + std::to_string(p->getClientState()) +
          " members=" + std::to_string(p->getMemberCount()));
    } else if (cmd == "autovote" && p) {
      p->autovote = b == "on";
      say("RC autovote " + b);
    } else if (cmd == "vote" && p) {
      rc = p->vote(b == "reject" ? HA_GS_VOTE_REJECT : HA_GS_VOTE_APPROVE, HA_GS_VOTE_APPROVE, nullptr, nullptr);
      say("RC vote " + std::to_string(rc));
    } else if ((cmd == "state" || cmd == "send") && p) {
      if (cmd == "state") {
        ha_gs_state_value_t v{static_cast<int>(b.size()), b.data()};
        rc = p->changeStateValue(v, phases(c), 0);
      } else {
        ha_gs_provider_message_t m{static_cast<int>(b.size()), b.data()};
        rc = p->send_message(m, phases(c), 0);
      }
      say("RC " + cmd + " " + std::to_string(rc));
    } else if (cmd == "goodbye" && p) {
      rc = p->goodbyeGroup();
      say("RC goodbye " + std::to_string(rc) + " state=" + std::to_string(p->getClientState()));
    } else if (cmd == "subscribe") {
      subscribers[slot] = std::make_unique<Subscriber>(slot, b.c_str());
      say("RC subscribe " + std::to_string(subscribers[slot]->subscribeGroup()));
    } else if (cmd == "rawjoin") {
      names[static_cast<int>(names.size())] = a;
      ha_gs_group_attributes_t attrs{};
      attrs.gs_sizeof_group_attributes = sizeof attrs;
      attrs.gs_num_phases = HA_GS_1_PHASE;
      attrs.gs_group_default_vote = HA_GS_VOTE_APPROVE;
      attrs.gs_time_limit = 10;
      attrs.gs_group_name = names[static_cast<int>(names.size()) - 1].data();
      ha_gs_proposal_info_t pi{};
      auto& j = pi._gs_protocol_info._gs_join_request;
      j.gs_group_attributes = &attrs;
      j.gs_provider_instance = 9;
      j.gs_n_phase_protocol_callback = GSController::stub_nPhaseCb;
      j.gs_protocol_approved_callback = GSController::stub_approvedCb;
      j.gs_protocol_rejected_callback = GSController::stub_rejectedCb;
      j.gs_announcement_callback = GSController::stub_announcementCb;
      j.gs_merge_callback = GSController::stub_mergeCb;
      ha_gs_token_t tok = -1;
      auto join = reinterpret_cast<decltype(&::ha_gs_join)>(gscl_bound_routines()->rtn[8]);
      rc = join(&tok, &pi);
      say("RC rawjoin " + std::to_string(rc) + " tok=" + std::to_string(tok));
    } else if (cmd == "addr") {
      // addr <subscriber slot> <node>: the node's address through the subscriber's token.
      ha_gs_provider_t who{};
      who._gs_provider_info._gs_node_number = static_cast<short>(std::atoi(b.c_str()));
      int tok = subscribers.count(slot) ? subscribers[slot]->getToken() : -1;
      ha_gs_ip_addr ip{};
      rc = GSController::get_ipaddr_by_id(tok, &who, &ip);
      char text[INET6_ADDRSTRLEN] = "-";
      if (rc == HA_GS_OK) inet_ntop(AF_INET, &ip.ipv4_in_6.ip4x, text, sizeof text);
      ha_gs_adapter_info info{};
      ha_gs_rc_t byAddr = rc == HA_GS_OK ? GSController::get_adapter_info_by_addr(&ip, &info) : rc;
      say("RC addr " + std::to_string(rc) + " ip=" + text + " byaddr=" + std::to_string(byAddr) +
          " node=" + std::to_string(info.node_number));
    } else if (cmd == "node") {
      int node = -1;
      rc = GSController::get_node_number(&node);
      say("RC node " + std::to_string(rc) + " node=" + std::to_string(node));
    } else if (cmd == "quit") {
      break;
    } else {
      say("BAD " + line);
    }
  }
  stop = true;
  dispatcher.join();
  subscribers.clear();
  for (auto& [slot, prov] : providers)
    if (prov->getClientState() == GS_IAM_JOINED) prov->goodbyeGroup();
  providers.clear();
  ctl.quit();
  say("BYE");
  return 0;
}
