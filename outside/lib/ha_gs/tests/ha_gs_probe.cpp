// A scripted group services client for tests: reads commands from stdin,
// prints every notification as one line on stdout.
//   join <group> <1|n> [instance]   state <tok> <text> <1|n>   send <tok> <text> <1|n>
//   vote <tok> approve|continue|reject   autovote <tok> approve|off
//   goodbye <tok>   subscribe <group>   node   quit
#include <atomic>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "ha_gs.h"

namespace {

// Turns command lines into group services calls and notifications into printed lines, using two
// threads. The main thread reads stdin, makes the calls and prints their results as RC lines,
// while the dispatcher thread sits in ha_gs_dispatch and runs the callbacks. They share stdout,
// guarded by outMu, and the autovote table, guarded by autoMu. Since both threads print, an RC
// line and the notifications its call causes may come in either order.
std::mutex outMu;
std::mutex autoMu;
// A token without an entry gets no automatic vote. The main thread changes the table while nphase
// reads it on the dispatcher thread.
std::map<int, int> autovote;  // token -> vote

void say(const std::string& s) {
  std::lock_guard g(outMu);
  std::fputs((s + "\n").c_str(), stdout);
  // Stdout is fully buffered when it is a pipe, so without the flush a waiting test would not see
  // the line.
  std::fflush(stdout);
}

// Writes a membership as node.instance pairs, such as "[1.1,2.1]". A null or empty membership
// gives "[]".
std::string ids(const ha_gs_membership_t* m) {
  std::string s = "[";
  for (unsigned i = 0; m && i < m->gs_count; ++i) {
    const auto& p = m->gs_providers[i]._gs_provider_info;
    s += (i ? "," : "") + std::to_string(p._gs_node_number) + "." + std::to_string(p._gs_instance_number);
  }
  return s + "]";
}

// The length decides where the text ends, not a terminating zero. Null and empty values both print
// as "-", so the field is present in every line.
std::string text(const ha_gs_state_value_t* v) { return v && v->gs_length > 0 ? std::string(v->gs_state, v->gs_length) : "-"; }
std::string text(const ha_gs_provider_message_t* v) {
  return v && v->gs_length > 0 ? std::string(v->gs_message, v->gs_length) : "-";
}

// Tests match on these key=value pieces, so their names and spelling are part of the probe's
// interface. The members, values and message inside the proposal may be null, but p itself may
// not.
std::string describe(const ha_gs_proposal_t* p) {
  std::ostringstream o;
  o << "phase=" << p->gs_phase_info.gs_phase_number << " members=" << ids(p->gs_current_providers)
    << " changing=" << ids(p->gs_changing_providers) << " state=" << text(p->gs_proposed_state_value)
    << " current=" << text(p->gs_current_state_value) << " msg=" << text(p->gs_provider_message);
  return o.str();
}

// Prints first and votes afterwards, so the NPHASE line comes before anything the vote brings
// about.
void nphase(const ha_gs_n_phase_notification_t* n) {
  say("NPHASE tok=" + std::to_string(n->gs_provider_token) + " proto=" + std::to_string(n->gs_protocol_type) +
      " " + describe(n->gs_proposal));
  // 0 stands for no vote, both for a token that is not in the table and for a word voteOf does not
  // know.
  int v = 0;
  {
    // The lock covers the lookup only, so the main thread can change the table while ha_gs_vote
    // runs.
    std::lock_guard g(autoMu);
    auto it = autovote.find(n->gs_provider_token);
    if (it != autovote.end()) v = it->second;
  }
  if (v) ha_gs_vote(n->gs_provider_token, static_cast<ha_gs_vote_value_t>(v), nullptr, nullptr, HA_GS_NULL_VOTE);
}
void approved(const ha_gs_approved_notification_t* n) {
  say("APPROVED tok=" + std::to_string(n->gs_provider_token) + " proto=" + std::to_string(n->gs_protocol_type) +
      " summary=" + std::to_string(n->gs_summary_code) + " " + describe(n->gs_proposal));
}
void rejected(const ha_gs_rejected_notification_t* n) {
  say("REJECTED tok=" + std::to_string(n->gs_provider_token) + " proto=" + std::to_string(n->gs_protocol_type) +
      " " + describe(n->gs_proposal));
}
void announce(const ha_gs_announcement_notification_t* n) {
  say("ANNOUNCE tok=" + std::to_string(n->gs_provider_token) + " summary=" + std::to_string(n->gs_summary_code));
}
void merge(const ha_gs_merge_notification_t*) {}
void subscription(const ha_gs_subscription_notification_t* n) {
  say("SUB tok=" + std::to_string(n->gs_subscriber_token) + " type=" + std::to_string(n->gs_subscription_type) +
      " full=" + ids(n->gs_full_membership) + " changing=" + ids(n->gs_changing_membership));
}
void delayed(const ha_gs_delayed_error_notification_t* n) {
  say("DELAYED tok=" + std::to_string(n->gs_request_token) + " proto=" + std::to_string(n->gs_protocol_type) +
      " rc=" + std::to_string(n->gs_delayed_return_code));
}
ha_gs_callback_rc_t responsive(const ha_gs_responsiveness_notification_t*) { return HA_GS_CALLBACK_OK; }
void query(const ha_gs_query_notification_t*) {}
void domain(const ha_gs_domain_control_notification_t*) {}

// Anything but "n", a missing word included, means one phase.
ha_gs_num_phases_t phases(const std::string& s) { return s == "n" ? HA_GS_N_PHASE : HA_GS_1_PHASE; }
int voteOf(const std::string& s) {
  return s == "approve" ? HA_GS_VOTE_APPROVE : s == "continue" ? HA_GS_VOTE_CONTINUE : s == "reject" ? HA_GS_VOTE_REJECT : 0;
}

}  // namespace

int main() {
  ha_gs_descriptor_t fd = -1;
  ha_gs_responsiveness_t resp{};
  ha_gs_rc_t rc = ha_gs_setup(0x16, 8, &fd, HA_GS_SOCKET_NO_SIGNAL, &resp, "", responsive, delayed, query, domain);
  // The line is printed on failure too, so a test sees the return code before the process exits
  // with 1.
  say("SETUP rc=" + std::to_string(rc));
  if (rc != HA_GS_OK) return 1;
  // The loop ends at the first result other than HA_GS_OK, which is how ha_gs_quit at the end of
  // main stops this thread.
  std::thread dispatcher([] {
    while (ha_gs_dispatch(HA_GS_BLOCKING) == HA_GS_OK) {
    }
  });
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    // Words missing from the command stay empty strings, which the branches below treat as
    // defaults.
    std::string cmd, a, b, c;
    in >> cmd >> a >> b >> c;
    if (cmd == "join") {
      // The attributes point into this storage, which outlives the command, unlike the local a.
      // The 64 slots are used in turn, so the 65th join overwrites the first name.
      static std::string names[64];
      static int used = 0;
      std::string& name = names[used++ % 64];
      name = a;
      ha_gs_group_attributes_t attrs{};
      attrs.gs_sizeof_group_attributes = sizeof attrs;
      attrs.gs_num_phases = phases(b);
      attrs.gs_group_default_vote = HA_GS_VOTE_APPROVE;
      attrs.gs_time_limit = 10;
      attrs.gs_group_name = name.data();
      ha_gs_proposal_info_t pi{};
      auto& j = pi._gs_protocol_info._gs_join_request;
      j.gs_group_attributes = &attrs;
      // Without a third word the instance is 1, as in "join G n".
      j.gs_provider_instance = static_cast<short>(c.empty() ? 1 : std::stoi(c));
      j.gs_n_phase_protocol_callback = nphase;
      j.gs_protocol_approved_callback = approved;
      j.gs_protocol_rejected_callback = rejected;
      j.gs_announcement_callback = announce;
      j.gs_merge_callback = merge;
      // Starts at -1 so that a join that sets no token prints tok=-1.
      ha_gs_token_t tok = -1;
      rc = ha_gs_join(&tok, &pi);
      say("RC join " + std::to_string(rc) + " tok=" + std::to_string(tok));
    } else if (cmd == "state" || cmd == "send") {
      ha_gs_proposal_info_t pi{};
      if (cmd == "state") {
        auto& r = pi._gs_protocol_info._gs_state_change_request;
        r.gs_num_phases = phases(c);
        // Points into b, which lives until the end of this pass of the loop. The text is one word,
        // since >> stops at blanks.
        r.gs_new_state = {static_cast<int>(b.size()), b.data()};
        rc = ha_gs_change_state_value(std::stoi(a), &pi);
      } else {
        auto& r = pi._gs_protocol_info._gs_message_request;
        r.gs_num_phases = phases(c);
        r.gs_message = {static_cast<int>(b.size()), b.data()};
        rc = ha_gs_send_message(std::stoi(a), &pi);
      }
      say("RC " + cmd + " " + std::to_string(rc));
    } else if (cmd == "vote") {
      rc = ha_gs_vote(std::stoi(a), static_cast<ha_gs_vote_value_t>(voteOf(b)), nullptr, nullptr, HA_GS_NULL_VOTE);
      say("RC vote " + std::to_string(rc));
    } else if (cmd == "autovote") {
      // Held while say takes outMu. That cannot deadlock, because nphase has let go of outMu
      // before it takes autoMu.
      std::lock_guard g(autoMu);
      if (b == "off") autovote.erase(std::stoi(a));
      else autovote[std::stoi(a)] = voteOf(b);
      say("RC autovote 0");
    } else if (cmd == "goodbye") {
      say("RC goodbye " + std::to_string(ha_gs_goodbye(std::stoi(a))));
    } else if (cmd == "subscribe") {
      // Static for the same reason as the join names, but with one slot: a second subscribe
      // overwrites the first name.
      static std::string group;
      group = a;
      ha_gs_proposal_info_t pi{};
      auto& s = pi._gs_protocol_info._gs_subscribe_request;
      s.gs_subscription_control = static_cast<ha_gs_subscription_ctrl_t>(HA_GS_SUBSCRIBE_STATE_AND_MEMBERSHIP);
      s.gs_subscription_group = group.data();
      s.gs_subscription_callback = subscription;
      ha_gs_token_t tok = -1;
      rc = ha_gs_subscribe(&tok, &pi);
      say("RC subscribe " + std::to_string(rc) + " tok=" + std::to_string(tok));
    } else if (cmd == "node") {
      int node = -1;
      rc = ha_gs_get_node_number(&node);
      say("RC node " + std::to_string(rc) + " node=" + std::to_string(node));
    } else if (cmd == "quit") {
      // Leaves the loop as the end of stdin does, so both ways out run the same shutdown.
      break;
    }
  }
  // Must come before the join: the dispatcher may be blocked in ha_gs_dispatch and would otherwise
  // not return.
  ha_gs_quit();
  dispatcher.join();
  // Printed once the dispatcher has ended, so no notification line can follow it.
  say("BYE");
  return 0;
}
