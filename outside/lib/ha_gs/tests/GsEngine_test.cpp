// The engine over the in-process bus: several engines stand for processes of
// one cluster; each test drives them and reads the notifications they run.
#include "GsEngine.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "GsWire.h"
#include "LocalBus.h"

using namespace qel::hags;

namespace {

// What a callback saw, copied into owned strings and vectors so that a test can inspect it after
// the callback has returned. Callbacks fill an Ev and pass it to record(), and drain() hands the
// collected ones to the test. A "-" stands for a value that was null or empty, and a proto of -1
// marks notifications that record no protocol type.
struct Ev {
  Ev(int p, int t, int tok, int pr = -1, int s = 0) : proc(p), type(t), token(tok), proto(pr), summary(s) {}
  int proc;
  int type;
  int token;
  int proto;
  int summary;
  int phase = 0;
  int whats = 0;
  std::string state = "-", current = "-", msg = "-";
  std::vector<int> members, changing;
  int rc = 0;
  int proposer = 0;
};

// Index in procs of the engine being dispatched on this thread. The notification structs are not
// asked which process they reached, so drain() sets this just before dispatch and the callbacks
// copy it into Ev::proc.
thread_local int tCurrent = -1;
// Guards gEvents, and also gSeen further down, which several dispatching threads append to.
std::mutex gMu;
std::vector<Ev> gEvents;

// Keeps the order of the list, which the tests compare element by element; pid(1, 1) before pid(2,
// 1) is therefore part of what they check. A null list gives an empty vector.
std::vector<int> ids(const ha_gs_membership_t* m) {
  std::vector<int> v;
  for (unsigned i = 0; m && i < m->gs_count; ++i) v.push_back(m->gs_providers[i].gs_provider_id);
  return v;
}
// Uses the explicit length, so the value needs no terminating NUL. Null and zero length both
// become "-", so a test must not use "-" as a real state value.
std::string sv(const ha_gs_state_value_t* v) { return v && v->gs_length ? std::string(v->gs_state, v->gs_length) : "-"; }

void record(Ev e) {
  std::lock_guard g(gMu);
  gEvents.push_back(std::move(e));
}
// Shared by the three callbacks whose notifications carry a proposal. It reads tCurrent, so it has
// to run inside the callback, on the thread that called dispatch.
Ev fromProposal(int type, int token, int proto, int summary, const ha_gs_proposal_t* p) {
  Ev e{tCurrent, type, token, proto, summary};
  e.phase = p->gs_phase_info.gs_phase_number;
  e.whats = p->gs_whats_changed;
  e.state = sv(p->gs_proposed_state_value);
  e.current = sv(p->gs_current_state_value);
  // Same convention as sv(): a null or zero-length message leaves the "-" default in place.
  if (p->gs_provider_message && p->gs_provider_message->gs_length)
    e.msg.assign(p->gs_provider_message->gs_message, p->gs_provider_message->gs_length);
  e.members = ids(p->gs_current_providers);
  e.changing = ids(p->gs_changing_providers);
  e.proposer = p->gs_proposed_by.gs_provider_id;
  return e;
}
void onNPhase(const ha_gs_n_phase_notification_t* n) {
  record(fromProposal(n->gs_notification_type, n->gs_provider_token, n->gs_protocol_type, n->gs_summary_code,
                      n->gs_proposal));
}
void onApproved(const ha_gs_approved_notification_t* n) {
  record(fromProposal(n->gs_notification_type, n->gs_provider_token, n->gs_protocol_type, n->gs_summary_code,
                      n->gs_proposal));
}
void onRejected(const ha_gs_rejected_notification_t* n) {
  record(fromProposal(n->gs_notification_type, n->gs_provider_token, n->gs_protocol_type, n->gs_summary_code,
                      n->gs_proposal));
}
void onAnnounce(const ha_gs_announcement_notification_t* n) {
  record(Ev(tCurrent, n->gs_notification_type, n->gs_provider_token, -1, n->gs_summary_code));
}
// Records nothing, so a merge notification would not show up in what drain() returns.
void onMerge(const ha_gs_merge_notification_t*) {}
// The subscription type bits go into summary; tests compare that field with the
// HA_GS_SUBSCRIPTION_ constants.
void onSub(const ha_gs_subscription_notification_t* n) {
  Ev e{tCurrent, n->gs_notification_type, n->gs_subscriber_token, -1, n->gs_subscription_type};
  e.members = ids(n->gs_full_membership);
  e.changing = ids(n->gs_changing_membership);
  e.state = sv(n->gs_state_value);
  record(e);
}
// Registered once per process at setup rather than per join, so it hears failures of joins as well
// as of later proposals. The request token tells which request failed.
void onDelayed(const ha_gs_delayed_error_notification_t* n) {
  Ev e{tCurrent, n->gs_notification_type, n->gs_request_token, n->gs_protocol_type, 0};
  e.rc = n->gs_delayed_return_code;
  record(e);
}

// The clock the engines read, in milliseconds, while the limits and intervals passed to them are
// in seconds. Time stands still unless a test moves it, so a time limit cannot run out by accident
// on a slow machine.
int64_t gNow = 0;

// Provider id as the tests expect it: node in the upper 16 bits, instance in the lower 16. For
// example pid(2, 1) is 0x20001. An instance above 0xffff would spill into the node.
int pid(int node, int inst) { return (node << 16) | inst; }

class HaGsEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    gEvents.clear();
    gNow = 1000;
  }
  // Destroys the engines while the bus they were connected to still exists.
  void TearDown() override { procs.clear(); }

  // A process on node n.
  int start(uint32_t node) {
    // The second half of the endpoint is 100 plus the process index: the first process is 100, the
    // third 102. Tests that name an endpoint directly, such as {3, 102} or {1, 100}, depend on
    // this and on the order of their start() calls.
    auto e = std::make_unique<GsEngine>(bus.connect(node, 100 + static_cast<uint32_t>(procs.size())),
                                        [] { return gNow; });
    SetupArgs a;
    a.delayedErrorCb = onDelayed;
    ha_gs_descriptor_t fd = -1;
    EXPECT_EQ(e->setup(a, &fd), HA_GS_OK);
    EXPECT_GE(fd, 0);
    procs.push_back(std::move(e));
    return static_cast<int>(procs.size()) - 1;
  }
  // Joins with the recording callbacks and returns the provider token. The result code is checked
  // here against want, so a caller expecting a refusal passes the code instead of testing the
  // return value.
  int join(int p, const char* group, ha_gs_num_phases_t phases, short inst = 1, uint16_t timeLimit = 0,
           ha_gs_rc_t want = HA_GS_OK) {
    ha_gs_group_attributes_t a{};
    a.gs_sizeof_group_attributes = sizeof a;
    a.gs_num_phases = phases;
    // The vote that stands in for a provider that gives none and has set no default of its own.
    // The time limit and crash tests get their approvals from it.
    a.gs_group_default_vote = HA_GS_VOTE_APPROVE;
    a.gs_time_limit = timeLimit;
    a.gs_group_name = const_cast<char*>(group);
    ha_gs_proposal_info_t pi{};
    auto& j = pi._gs_protocol_info._gs_join_request;
    j.gs_group_attributes = &a;
    j.gs_provider_instance = inst;
    j.gs_n_phase_protocol_callback = onNPhase;
    j.gs_protocol_approved_callback = onApproved;
    j.gs_protocol_rejected_callback = onRejected;
    j.gs_announcement_callback = onAnnounce;
    j.gs_merge_callback = onMerge;
    ha_gs_token_t tok = -1;
    EXPECT_EQ(procs[p]->join(&tok, &pi), want);
    return tok;
  }
  // The request points straight into v without a copy, so v has to live until changeStateValue
  // returns; a temporary argument does. A limit of 0 means the proposal sets none itself.
  ha_gs_rc_t proposeState(int p, int tok, const std::string& v, ha_gs_num_phases_t phases, uint16_t tl = 0) {
    ha_gs_proposal_info_t pi{};
    auto& r = pi._gs_protocol_info._gs_state_change_request;
    r.gs_num_phases = phases;
    r.gs_time_limit = tl;
    r.gs_new_state = {static_cast<int>(v.size()), const_cast<char*>(v.data())};
    return procs[p]->changeStateValue(tok, &pi);
  }
  // Sends one vote. A null state sends no state value at all, which differs from sending an empty
  // one. The result is returned unchecked, so callers that only need to move a protocol along may
  // ignore it.
  ha_gs_rc_t vote(int p, int tok, int v, const char* state = nullptr, int def = HA_GS_NULL_VOTE) {
    ha_gs_state_value_t s{};
    if (state) s = {static_cast<int>(std::strlen(state)), const_cast<char*>(state)};
    return procs[p]->vote(tok, static_cast<ha_gs_vote_value_t>(v), state ? &s : nullptr, nullptr,
                          static_cast<ha_gs_vote_value_t>(def));
  }
  // Runs every queued notification of every process; returns them.
  std::vector<Ev> drain() {
    bool any = true;
    // Goes round until a whole pass finds nothing pending, because running one engine's callbacks
    // can leave work at an engine already passed. Events therefore come out grouped by process
    // within a pass, not in one global time order.
    while (any) {
      any = false;
      for (size_t i = 0; i < procs.size(); ++i) {
        // A crashed process leaves a null slot behind. Slots are not erased, so the indexes the
        // tests hold stay valid.
        if (!procs[i] || !procs[i]->pendingNotifications()) continue;
        tCurrent = static_cast<int>(i);
        procs[i]->dispatch(HA_GS_NON_BLOCKING);
        any = true;
      }
    }
    std::lock_guard g(gMu);
    // Takes the events and leaves the list empty, so each drain() returns just what happened since
    // the previous one.
    return std::exchange(gEvents, {});
  }
  static std::vector<Ev> of(const std::vector<Ev>& evs, int type) {
    std::vector<Ev> out;
    for (const auto& e : evs)
      if (e.type == type) out.push_back(e);
    return out;
  }

  // Declared before procs, so it is destroyed after the engines that are connected to it.
  LocalBus bus;
  std::vector<std::unique_ptr<GsEngine>> procs;
};

TEST_F(HaGsEngine, JoinsAreApprovedAndTheJoinerBecomesProposer) {
  int a = start(1), b = start(2);
  int ta = join(a, "G", HA_GS_N_PHASE);
  auto ev = drain();
  ASSERT_EQ(ev.size(), 1u);  // the first provider joins at once
  EXPECT_EQ(ev[0].type, HA_GS_APPROVED_NOTIFICATION);
  EXPECT_EQ(ev[0].proto, HA_GS_JOIN);
  EXPECT_EQ(ev[0].members, (std::vector<int>{pid(1, 1)}));

  int tb = join(b, "G", HA_GS_N_PHASE);
  ev = drain();
  ASSERT_EQ(of(ev, HA_GS_N_PHASE_NOTIFICATION).size(), 2u);  // the member and the joiner vote
  EXPECT_EQ(ev[0].whats & HA_GS_PROPOSED_MEMBERSHIP, HA_GS_PROPOSED_MEMBERSHIP);
  EXPECT_EQ(vote(b, tb, HA_GS_VOTE_APPROVE), HA_GS_OK);
  EXPECT_EQ(vote(b, tb, HA_GS_VOTE_APPROVE), HA_GS_VOTE_NOT_EXPECTED);  // once a phase
  // One vote of two leaves the phase open, which also shows that the repeated vote of b was not
  // counted in place of a's.
  EXPECT_TRUE(drain().empty());
  EXPECT_EQ(vote(a, ta, HA_GS_VOTE_APPROVE), HA_GS_OK);
  ev = of(drain(), HA_GS_APPROVED_NOTIFICATION);
  ASSERT_EQ(ev.size(), 2u);
  for (const auto& e : ev) {
    EXPECT_EQ(e.members, (std::vector<int>{pid(1, 1), pid(2, 1)}));
    EXPECT_EQ(e.changing, (std::vector<int>{pid(2, 1)}));
    EXPECT_EQ(e.proposer, pid(2, 1));
    EXPECT_EQ(e.summary & HA_GS_EXPLICIT_APPROVE, HA_GS_EXPLICIT_APPROVE);
  }
  // A second provider with the same instance on one node is refused.
  join(b, "G", HA_GS_N_PHASE, 1, 0, HA_GS_DUPLICATE_INSTANCE_NUMBER);
  // A joiner whose attributes disagree with the group's gets a delayed error.
  int c = start(3);
  // The group was created with HA_GS_N_PHASE, so HA_GS_1_PHASE conflicts. The call itself still
  // returns HA_GS_OK, which join() checks; the refusal arrives later as a notification carrying
  // the token handed out here.
  int tc = join(c, "G", HA_GS_1_PHASE);
  ev = drain();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].type, HA_GS_DELAYED_ERROR_NOTIFICATION);
  EXPECT_EQ(ev[0].token, tc);
  EXPECT_EQ(ev[0].rc, HA_GS_BAD_GROUP_ATTRIBUTES);
}

// Votes of three providers on an n-phase state change.
struct VoteCase {
  // Becomes the test name suffix through the lambda at the end of the table, so googletest needs
  // it to be unique and made of letters and digits.
  const char* name;
  std::vector<int> phase1;  // 0: no vote
  const char* proposedInVote;  // state value carried by the first continue vote
  // When set, the clock jumps past the time limit after each round of votes, and the second voter
  // stays silent after the first round.
  bool timeout;
  int outcome;  // notification type that ends it
  int phases;   // n-phase notifications seen by one provider
  std::string finalState;
  // Bits that must be set in the final summary code; further bits are allowed.
  int summaryBits;
  int secondDefault;  // default the second voter gives for later phases
  // Proposed state value each n-phase notification shows ("-": none): the
  // proposal's in phase 1, then only what the previous phase's votes proposed.
  std::vector<std::string> shown;
};

// Adds the parameter to the existing fixture, so the table tests use the same helpers as the plain
// ones.
class HaGsVotes : public HaGsEngine, public ::testing::WithParamInterface<VoteCase> {};

TEST_P(HaGsVotes, OneOutcomeEverywhere) {
  const VoteCase& vc = GetParam();
  int p[3], t[3];
  for (int i = 0; i < 3; ++i) p[i] = start(i + 1);
  t[0] = join(p[0], "V", HA_GS_N_PHASE, 1, 5);
  drain();
  for (int i = 1; i < 3; ++i) {
    t[i] = join(p[i], "V", HA_GS_N_PHASE, 1, 5);
    drain();
    // The joiner votes on its own join too, hence k <= i. The first join needs no votes, which is
    // why it is done before this loop.
    for (int k = 0; k <= i; ++k) vote(p[k], t[k], HA_GS_VOTE_APPROVE);
    drain();
  }
  // No time limit is given with the proposal. The nonzero limit in this test is the 5 seconds
  // passed to join(), and the timeout rows run against it.
  ASSERT_EQ(proposeState(p[0], t[0], "S1", HA_GS_N_PHASE), HA_GS_OK);
  int nphases = 0, endType = 0;
  std::string endState, endProposed;
  int summary = 0;
  std::vector<int> votes = vc.phase1;
  std::vector<std::string> shown;
  // The round limit keeps a protocol that does not end from looping forever: endType then stays 0
  // and the outcome check below fails. Rows with two phases see the end by the third round at the
  // latest.
  for (int round = 0; round < 4 && !endType; ++round) {
    for (const auto& e : drain()) {
      // Phases are counted at one provider; counting the copies at all three would give three
      // times the number.
      if (e.proc != p[0]) continue;
      if (e.type == HA_GS_N_PHASE_NOTIFICATION) {
        ++nphases;
        // Phase numbers start at 1 and rise by one, so each must equal the count just incremented.
        EXPECT_EQ(e.phase, nphases);
        shown.push_back(e.state);
        // The changed bit and the value have to agree in both directions: no bit without a value,
        // and no value without the bit.
        EXPECT_EQ((e.whats & HA_GS_PROPOSED_STATE_VALUE) != 0, e.state != "-") << "phase " << e.phase;
      } else if (e.type == HA_GS_APPROVED_NOTIFICATION || e.type == HA_GS_REJECTED_NOTIFICATION) {
        endType = e.type;
        endState = e.current;
        endProposed = e.state;
        summary = e.summary;
      }
    }
    if (endType) break;
    bool continued = false;
    for (int i = 0; i < 3; ++i) {
      // The row's votes apply to the first round. Afterwards the others approve, while in timeout
      // rows the second voter is silent, so that phase can end only through its default.
      int v = round == 0 ? votes[i] : (vc.timeout && i == 1 ? 0 : HA_GS_VOTE_APPROVE);
      if (!v) continue;
      // Only the first continue vote of a round carries the row's value. With {1, 2, 2} and "S2",
      // the second voter sends S2 and the third continues without a value, and phase 2 has to show
      // S2.
      const char* st = (v == HA_GS_VOTE_CONTINUE && !continued) ? vc.proposedInVote : nullptr;
      continued |= v == HA_GS_VOTE_CONTINUE;
      // The last argument is the default the second voter leaves for later phases. With
      // HA_GS_VOTE_REJECT, its silence in phase 2 rejects the proposal even though the group
      // default is approve.
      EXPECT_EQ(vote(p[i], t[i], v, st, i == 1 ? vc.secondDefault : HA_GS_NULL_VOTE), HA_GS_OK);
    }
    if (vc.timeout) {
      // 6000 ms is beyond the 5 second limit. Moving the clock does nothing alone; tick() makes
      // each engine look at it.
      gNow += 6000;
      for (int i = 0; i < 3; ++i) procs[p[i]]->tick();
    }
  }
  EXPECT_EQ(endType, vc.outcome);
  EXPECT_EQ(nphases, vc.phases);
  // A rejected row expects "-": the group had no state value before S1 was proposed, so there is
  // none to fall back to.
  EXPECT_EQ(endState, vc.finalState);
  EXPECT_EQ(shown, vc.shown);
  // The approval carries the resulting state value as its proposed value.
  if (endType == HA_GS_APPROVED_NOTIFICATION) {
    EXPECT_EQ(endProposed, vc.finalState);
  }
  EXPECT_EQ(summary & vc.summaryBits, vc.summaryBits) << summary;
}

INSTANTIATE_TEST_SUITE_P(
    Table, HaGsVotes,
    ::testing::Values(
        VoteCase{"AllApprove", {1, 1, 1}, nullptr, false, HA_GS_APPROVED_NOTIFICATION, 1, "S1", HA_GS_EXPLICIT_APPROVE, 0,
                 {"S1"}},
        VoteCase{"OneReject", {1, 3, 1}, nullptr, false, HA_GS_REJECTED_NOTIFICATION, 1, "-", HA_GS_EXPLICIT_REJECT, 0,
                 {"S1"}},
        VoteCase{"ContinueTakesFirstProposedValue", {1, 2, 2}, "S2", false, HA_GS_APPROVED_NOTIFICATION, 2, "S2",
                 HA_GS_EXPLICIT_APPROVE, 0, {"S1", "S2"}},
        VoteCase{"ContinueWithoutValueShowsNoneAndKeepsTheProposal", {1, 2, 1}, nullptr, false,
                 HA_GS_APPROVED_NOTIFICATION, 2, "S1", HA_GS_EXPLICIT_APPROVE, 0, {"S1", "-"}},
        VoteCase{"MissingVoteAtTimeLimitTakesGroupDefault", {1, 0, 1}, nullptr, true, HA_GS_APPROVED_NOTIFICATION, 1,
                 "S1", HA_GS_TIME_LIMIT_EXCEEDED | HA_GS_DEFAULT_APPROVE, 0, {"S1"}},
        VoteCase{"MissingVoteInLaterPhaseTakesVotersDefault", {1, 2, 1}, nullptr, true,
                 HA_GS_REJECTED_NOTIFICATION, 2, "-", HA_GS_TIME_LIMIT_EXCEEDED | HA_GS_DEFAULT_REJECT,
                 HA_GS_VOTE_REJECT, {"S1", "-"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A message protocol run as the update group runs it: the proposal carries the
// first piece, a vote the next, then a phase where nothing was proposed. Each
// n-phase notification shows only its own phase's message and state value.
TEST_F(HaGsEngine, NPhaseNotificationsShowOnlyWhatThePreviousPhaseProposed) {
  int a = start(1), b = start(2);
  int ta = join(a, "P", HA_GS_N_PHASE);
  drain();
  int tb = join(b, "P", HA_GS_N_PHASE);
  drain();
  vote(a, ta, HA_GS_VOTE_APPROVE);
  vote(b, tb, HA_GS_VOTE_APPROVE);
  drain();
  // Like vote(), but it can also carry a provider message. Null for msg or state leaves that part
  // out of the vote. The structs live on this frame and point at the caller's text for the length
  // of the call.
  auto voteWith = [&](int p, int tok, int v, const char* msg, const char* state) {
    ha_gs_provider_message_t m{};
    ha_gs_state_value_t st{};
    if (msg) m = {static_cast<int>(std::strlen(msg)), const_cast<char*>(msg)};
    if (state) st = {static_cast<int>(std::strlen(state)), const_cast<char*>(state)};
    return procs[p]->vote(tok, static_cast<ha_gs_vote_value_t>(v), state ? &st : nullptr, msg ? &m : nullptr,
                          HA_GS_NULL_VOTE);
  };
  std::string first = "piece1";
  ha_gs_proposal_info_t pi{};
  auto& r = pi._gs_protocol_info._gs_message_request;
  r.gs_num_phases = HA_GS_N_PHASE;
  r.gs_message = {static_cast<int>(first.size()), first.data()};
  ASSERT_EQ(procs[a]->sendMessage(ta, &pi), HA_GS_OK);
  struct Phase {
    std::string msg, state;
    int whats;
  };
  // Indexed by phase minus one. Phase 2 combines the votes of two providers, the message from a
  // and the state value from b. Phase 3 is empty because the votes of phase 2 carried neither.
  const Phase want[] = {
      {"piece1", "-", HA_GS_UPDATED_PROVIDER_MESSAGE},
      {"piece2", "v7", HA_GS_UPDATED_PROVIDER_MESSAGE | HA_GS_PROPOSED_STATE_VALUE},
      {"-", "-", 0},
  };
  for (int ph = 0; ph < 3; ++ph) {
    auto np = of(drain(), HA_GS_N_PHASE_NOTIFICATION);
    ASSERT_EQ(np.size(), 2u) << "phase " << ph + 1;
    for (const auto& e : np) {
      EXPECT_EQ(e.phase, ph + 1);
      EXPECT_EQ(e.msg, want[ph].msg) << "phase " << ph + 1;
      EXPECT_EQ(e.state, want[ph].state) << "phase " << ph + 1;
      // Masked to the two bits under test, so other change bits do not disturb the comparison.
      EXPECT_EQ(e.whats & (HA_GS_UPDATED_PROVIDER_MESSAGE | HA_GS_PROPOSED_STATE_VALUE), want[ph].whats);
    }
    // The votes given here decide what the next turn of the loop sees: those cast at ph 0 produce
    // want[1].
    if (ph == 0) {
      EXPECT_EQ(voteWith(a, ta, HA_GS_VOTE_CONTINUE, "piece2", nullptr), HA_GS_OK);
      EXPECT_EQ(voteWith(b, tb, HA_GS_VOTE_CONTINUE, nullptr, "v7"), HA_GS_OK);
    } else if (ph == 1) {
      EXPECT_EQ(voteWith(a, ta, HA_GS_VOTE_CONTINUE, nullptr, nullptr), HA_GS_OK);
      EXPECT_EQ(voteWith(b, tb, HA_GS_VOTE_CONTINUE, nullptr, nullptr), HA_GS_OK);
    } else {
      EXPECT_EQ(voteWith(a, ta, HA_GS_VOTE_APPROVE, nullptr, nullptr), HA_GS_OK);
      EXPECT_EQ(voteWith(b, tb, HA_GS_VOTE_APPROVE, nullptr, nullptr), HA_GS_OK);
    }
  }
  // The approval carries the protocol's resulting state value, now current.
  auto done = of(drain(), HA_GS_APPROVED_NOTIFICATION);
  ASSERT_EQ(done.size(), 2u);
  for (const auto& e : done) {
    // v7 was proposed in the votes of phase 1 and no later vote replaced it. The empty phase 3
    // notification thus did not discard it; it only showed that nothing new had been proposed.
    EXPECT_EQ(e.state, "v7");
    EXPECT_EQ(e.current, "v7");
  }
}

TEST_F(HaGsEngine, SecondProposalCollides) {
  int a = start(1), b = start(2);
  int ta = join(a, "C", HA_GS_N_PHASE);
  drain();
  int tb = join(b, "C", HA_GS_N_PHASE);
  drain();
  vote(a, ta, HA_GS_VOTE_APPROVE);
  vote(b, tb, HA_GS_VOTE_APPROVE);
  drain();
  // Seen locally: refused at once.
  ASSERT_EQ(proposeState(a, ta, "X", HA_GS_N_PHASE), HA_GS_OK);
  // b has not dispatched anything yet, so the refusal rests on the proposal having reached its
  // engine, not on its callback having run. The next line shows that the proposer itself is
  // refused in the same way.
  EXPECT_EQ(proposeState(b, tb, "Y", HA_GS_N_PHASE), HA_GS_COLLIDE);
  EXPECT_EQ(proposeState(a, ta, "Z", HA_GS_N_PHASE), HA_GS_COLLIDE);
  drain();
  // Finishes the protocol for X. While it runs, both proposals below would be refused at once and
  // could not cross.
  vote(a, ta, HA_GS_VOTE_APPROVE);
  vote(b, tb, HA_GS_VOTE_APPROVE);
  drain();
  // Crossing in flight: the later one in the total order gets a delayed error.
  bus.hold();
  // While the bus holds messages back, neither engine has seen the other's proposal, so both calls
  // succeed. After the release a's comes first, and b, whose proposal lost, is the one told.
  ASSERT_EQ(proposeState(a, ta, "P", HA_GS_N_PHASE), HA_GS_OK);
  ASSERT_EQ(proposeState(b, tb, "Q", HA_GS_N_PHASE), HA_GS_OK);
  bus.release();
  auto ev = drain();
  auto errs = of(ev, HA_GS_DELAYED_ERROR_NOTIFICATION);
  ASSERT_EQ(errs.size(), 1u);
  EXPECT_EQ(errs[0].proc, b);
  EXPECT_EQ(errs[0].rc, HA_GS_COLLIDE);
  EXPECT_EQ(errs[0].proto, HA_GS_STATE_VALUE_CHANGE);
  for (const auto& e : of(ev, HA_GS_N_PHASE_NOTIFICATION)) EXPECT_EQ(e.state, "P");
}

TEST_F(HaGsEngine, ProcessLeavingStartsFailureLeaveAndItsVoteDefaults) {
  int p[3], t[3];
  for (int i = 0; i < 3; ++i) p[i] = start(i + 1);
  for (int i = 0; i < 3; ++i) {
    t[i] = join(p[i], "F", HA_GS_N_PHASE);
    drain();
    // The i > 0 condition skips the first join, which is approved without votes.
    for (int k = 0; k < i + 1 && i > 0; ++k) vote(p[k], t[k], HA_GS_VOTE_APPROVE);
    drain();
  }
  ASSERT_EQ(proposeState(p[0], t[0], "S", HA_GS_N_PHASE), HA_GS_OK);
  drain();
  vote(p[0], t[0], HA_GS_VOTE_APPROVE);
  vote(p[1], t[1], HA_GS_VOTE_APPROVE);
  // Endpoint of the third process: node 3, and 100 plus index 2. Its vote is the one still missing
  // from the state change.
  bus.crash({3, 102});  // the third process dies before voting
  procs[p[2]].reset();
  auto ev = drain();
  auto ends = of(ev, HA_GS_APPROVED_NOTIFICATION);
  ASSERT_EQ(ends.size(), 2u);
  // The state change ends first, approved by the group default in place of the dead provider's
  // vote. The failure leave waits for it, which is why both show up in a single drain.
  EXPECT_EQ(ends[0].proto, HA_GS_STATE_VALUE_CHANGE);
  EXPECT_EQ(ends[0].summary & HA_GS_PROVIDER_FAILED, HA_GS_PROVIDER_FAILED);
  auto np = of(ev, HA_GS_N_PHASE_NOTIFICATION);  // then the failure leave, n-phase in this group
  ASSERT_EQ(np.size(), 2u);
  EXPECT_EQ(np[0].proto, HA_GS_FAILURE_LEAVE);
  EXPECT_EQ(np[0].changing, (std::vector<int>{pid(3, 1)}));
  vote(p[0], t[0], HA_GS_VOTE_APPROVE);
  vote(p[1], t[1], HA_GS_VOTE_APPROVE);
  ends = of(drain(), HA_GS_APPROVED_NOTIFICATION);
  ASSERT_EQ(ends.size(), 2u);
  EXPECT_EQ(ends[0].proto, HA_GS_FAILURE_LEAVE);
  EXPECT_EQ(ends[0].members, (std::vector<int>{pid(1, 1), pid(2, 1)}));

  // Goodbye: out at once; the others see a failure leave.
  EXPECT_EQ(procs[p[1]]->goodbye(t[1]), HA_GS_OK);
  // The token is no longer valid as soon as the first goodbye returns, before any notification has
  // been run.
  EXPECT_EQ(procs[p[1]]->goodbye(t[1]), HA_GS_BAD_MEMBER_TOKEN);
  ev = drain();
  np = of(ev, HA_GS_N_PHASE_NOTIFICATION);
  // Just the one remaining member votes on the leave; the provider that said goodbye hears nothing
  // more.
  ASSERT_EQ(np.size(), 1u);
  EXPECT_EQ(np[0].proc, p[0]);
  EXPECT_EQ(np[0].proto, HA_GS_FAILURE_LEAVE);
}

TEST_F(HaGsEngine, JoinerTakesStateFromOldestMember) {
  int a = start(1);
  int ta = join(a, "T", HA_GS_1_PHASE);
  drain();
  ASSERT_EQ(proposeState(a, ta, "V1", HA_GS_1_PHASE), HA_GS_OK);
  auto ev = drain();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].current, "V1");
  int b = start(2), c = start(3);
  join(b, "T", HA_GS_1_PHASE);
  ev = of(drain(), HA_GS_APPROVED_NOTIFICATION);
  // Both the old member and the joiner report V1, although b was not running when the value was
  // set.
  ASSERT_EQ(ev.size(), 2u);
  for (const auto& e : ev) {
    EXPECT_EQ(e.current, "V1");
    EXPECT_EQ(e.members, (std::vector<int>{pid(1, 1), pid(2, 1)}));
  }
  // A subscriber of a third process learns state and membership the same way.
  ha_gs_proposal_info_t pi{};
  auto& s = pi._gs_protocol_info._gs_subscribe_request;
  s.gs_subscription_control = HA_GS_SUBSCRIBE_STATE_AND_MEMBERSHIP;
  s.gs_subscription_group = const_cast<char*>("T");
  s.gs_subscription_callback = onSub;
  ha_gs_token_t ts = -1;
  ASSERT_EQ(procs[c]->subscribe(&ts, &pi), HA_GS_OK);
  ev = drain();
  ASSERT_EQ(ev.size(), 1u);
  // Compared as a whole, not masked: the first notification carries state and membership together
  // and nothing else.
  EXPECT_EQ(ev[0].summary, HA_GS_SUBSCRIPTION_STATE | HA_GS_SUBSCRIPTION_MEMBERSHIP);
  EXPECT_EQ(ev[0].state, "V1");
  EXPECT_EQ(ev[0].members, (std::vector<int>{pid(1, 1), pid(2, 1)}));
  // The oldest member dies; the subscriber sees the delta.
  procs[a]->quit();
  ev = drain();
  // Filtered, because b is still a member and is notified of the leave as well.
  auto subs = of(ev, HA_GS_SUBSCRIPTION_NOTIFICATION);
  ASSERT_EQ(subs.size(), 1u);
  EXPECT_EQ(subs[0].summary, HA_GS_SUBSCRIPTION_DELTA_LEAVE);
  EXPECT_EQ(subs[0].changing, (std::vector<int>{pid(1, 1)}));
}

TEST_F(HaGsEngine, HostMembershipFullListThenDeltas) {
  bus.setHosts({1, 2, 3});
  int a = start(1);
  ha_gs_proposal_info_t pi{};
  auto& s = pi._gs_protocol_info._gs_subscribe_request;
  s.gs_subscription_control = HA_GS_SUBSCRIBE_ALL_MEMBERSHIP;
  s.gs_subscription_group = const_cast<char*>(kHostMembership);
  s.gs_subscription_callback = onSub;
  ha_gs_token_t ts = -1;
  ASSERT_EQ(procs[a]->subscribe(&ts, &pi), HA_GS_OK);
  // Both host changes happen before anything is dispatched. They must still arrive as separate
  // events in order, not merged into one.
  bus.setHosts({1, 3});
  bus.setHosts({1, 3, 4});
  auto ev = drain();
  ASSERT_EQ(ev.size(), 3u);
  EXPECT_EQ(ev[0].summary, HA_GS_SUBSCRIPTION_MEMBERSHIP);
  // Hosts are listed as providers with instance 0, hence pid(n, 0).
  EXPECT_EQ(ev[0].members, (std::vector<int>{pid(1, 0), pid(2, 0), pid(3, 0)}));
  EXPECT_EQ(ev[1].summary, HA_GS_SUBSCRIPTION_DELTA_LEAVE);
  EXPECT_EQ(ev[1].changing, (std::vector<int>{pid(2, 0)}));
  // A delta also carries the full list as it stood at that change: host 4 is absent here although
  // it was already there when the callback ran.
  EXPECT_EQ(ev[1].members, (std::vector<int>{pid(1, 0), pid(3, 0)}));
  EXPECT_EQ(ev[2].summary, HA_GS_SUBSCRIPTION_DELTA_JOIN);
  EXPECT_EQ(ev[2].changing, (std::vector<int>{pid(4, 0)}));
}

// How many callbacks are running now, and the highest number seen at one time. The second must
// stay at 1 if notifications are serialized.
std::atomic<int> gInside{0}, gMaxInside{0};
std::vector<std::string> gSeen;
void slowApproved(const ha_gs_approved_notification_t* n) {
  int now = ++gInside;
  int m = gMaxInside.load();
  // Raises the maximum without a lock. A failed exchange reloads m, so the loop ends when this
  // thread has stored its value or another has stored one at least as high.
  while (now > m && !gMaxInside.compare_exchange_weak(m, now)) {
  }
  // Keeps the callback open long enough for another thread to overlap with it if the engine let
  // that happen.
  std::this_thread::sleep_for(std::chrono::microseconds(200));
  {
    std::lock_guard g(gMu);
    gSeen.push_back(sv(n->gs_proposal->gs_current_state_value));
  }
  --gInside;
}

// The join is written out because the helper would install the recording callbacks instead of
// slowApproved.
TEST_F(HaGsEngine, OneProvidersNotificationsRunOneAtATimeInOrder) {
  int a = start(1);
  ha_gs_group_attributes_t at{};
  at.gs_sizeof_group_attributes = sizeof at;
  at.gs_num_phases = HA_GS_1_PHASE;
  at.gs_group_name = const_cast<char*>("O");
  ha_gs_proposal_info_t pi{};
  auto& j = pi._gs_protocol_info._gs_join_request;
  j.gs_group_attributes = &at;
  j.gs_provider_instance = 1;
  j.gs_protocol_approved_callback = slowApproved;
  ha_gs_token_t tok = -1;
  ASSERT_EQ(procs[a]->join(&tok, &pi), HA_GS_OK);
  constexpr int kChanges = 200;
  // The proposals are queued before any dispatch. One-phase changes need no votes, so each
  // finishes before the next is made and none collides, leaving 201 notifications for the threads
  // to compete over.
  for (int i = 0; i < kChanges; ++i) ASSERT_EQ(proposeState(a, tok, std::to_string(i), HA_GS_1_PHASE), HA_GS_OK);
  std::vector<std::thread> threads;
  for (int k = 0; k < 4; ++k)
    threads.emplace_back([&] {
      while (procs[a]->pendingNotifications()) procs[a]->dispatch(HA_GS_NON_BLOCKING);
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(gMaxInside.load(), 1);
  ASSERT_EQ(gSeen.size(), kChanges + 1u);  // the join, then each change
  for (int i = 0; i < kChanges; ++i) EXPECT_EQ(gSeen[i + 1], std::to_string(i));
}

TEST_F(HaGsEngine, BlockingDispatchWakesOnQuit) {
  int a = start(1);
  std::thread t([&] { EXPECT_EQ(procs[a]->dispatch(HA_GS_BLOCKING), HA_GS_NO_INIT); });
  // Gives the thread time to enter the blocking wait, so that quit() has a waiting dispatcher to
  // wake.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(procs[a]->quit(), HA_GS_OK);
  t.join();
  EXPECT_EQ(procs[a]->quit(), HA_GS_NO_INIT);
}

TEST_F(HaGsEngine, MalformedGroupMessagesAreDropped) {
  int a = start(1), b = start(2);
  int ta = join(a, "M", HA_GS_N_PHASE);
  drain();
  // Every cut of a real proposal from a member's endpoint, and huge counts,
  // change nothing.
  WireWriter w;
  // Builds a proposal that names a as the proposer: its provider id, its endpoint and its token.
  // Its prefixes are therefore rejected for their length, not for an unknown sender.
  w.u8('P');
  w.u32(0), w.i32(HA_GS_STATE_VALUE_CHANGE), w.i32(pid(1, 1)), w.u32(1), w.u32(100), w.i32(ta);
  w.u16(1), w.u16(1), w.u16(0), w.i32(0), w.u8(1), w.str("cut");
  const std::string whole = w.bytes();
  // Starts at 1 and stops before the full size. The whole message is left out because it is a real
  // proposal and would change the group.
  for (size_t n = 1; n < whole.size(); ++n) {
    procs[a]->onMessage("M", {1, 100}, whole.substr(0, n));
    procs[b]->onMessage("M", {1, 100}, whole.substr(0, n));
  }
  for (char kind : {'P', 'V', 'S', 'T', 'G'}) {
    // After the kind byte the rest is 0xff, so a count read from it is far larger than the 39
    // bytes that follow.
    std::string junk(40, '\xff');
    junk[0] = kind;
    procs[a]->onMessage("M", {1, 100}, junk);
    procs[b]->onMessage("M", {1, 100}, junk);
  }
  EXPECT_TRUE(drain().empty());
  // Had one of the cuts been taken as a proposal, this one would be refused as a collision instead
  // of succeeding.
  EXPECT_EQ(proposeState(a, ta, "ok", HA_GS_1_PHASE), HA_GS_OK);
  auto ev = drain();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].current, "ok");
}

}  // namespace

namespace {

TEST_F(HaGsEngine, JoinerArrivingMidProtocolTakesTheRunningProtocolAndQueues) {
  int a = start(1), b = start(2), c = start(3);
  int ta = join(a, "Q", HA_GS_N_PHASE);
  drain();
  int tb = join(b, "Q", HA_GS_N_PHASE);
  drain();
  vote(a, ta, HA_GS_VOTE_APPROVE);
  vote(b, tb, HA_GS_VOTE_APPROVE);
  drain();
  ASSERT_EQ(proposeState(a, ta, "mid", HA_GS_N_PHASE), HA_GS_OK);
  drain();
  // The third process arrives while the state change waits for votes: its
  // join queues behind it in the state it was sent.
  int tc = join(c, "Q", HA_GS_N_PHASE);
  EXPECT_TRUE(drain().empty());
  // The joiner does not vote on the running state change, so two votes are enough to end it. The
  // queued join then starts without further help, and its first phase is already in the same
  // drain.
  vote(a, ta, HA_GS_VOTE_APPROVE);
  vote(b, tb, HA_GS_VOTE_APPROVE);
  auto ev = drain();
  auto done = of(ev, HA_GS_APPROVED_NOTIFICATION);
  ASSERT_EQ(done.size(), 2u);
  EXPECT_EQ(done[0].current, "mid");
  auto np = of(ev, HA_GS_N_PHASE_NOTIFICATION);
  ASSERT_EQ(np.size(), 3u);  // the join's phase, at the two members and the joiner
  for (const auto& e : np) {
    EXPECT_EQ(e.proto, HA_GS_JOIN);
    // The join shows the group's new state as current and proposes none.
    EXPECT_EQ(e.current, "mid");
    EXPECT_EQ(e.state, "-");
    // The state value and message bits of the finished protocol must not carry over into the join
    // that follows it.
    EXPECT_EQ(e.whats & (HA_GS_PROPOSED_STATE_VALUE | HA_GS_UPDATED_PROVIDER_MESSAGE), 0);
  }
  vote(a, ta, HA_GS_VOTE_APPROVE);
  vote(b, tb, HA_GS_VOTE_APPROVE);
  vote(c, tc, HA_GS_VOTE_APPROVE);
  done = of(drain(), HA_GS_APPROVED_NOTIFICATION);
  ASSERT_EQ(done.size(), 3u);
  for (const auto& e : done) {
    EXPECT_EQ(e.current, "mid");
    EXPECT_EQ(e.members, (std::vector<int>{pid(1, 1), pid(2, 1), pid(3, 1)}));
  }
}

TEST_F(HaGsEngine, LeaveAndExpelRemoveMembersWithTheirReasons) {
  int p[3], t[3];
  for (int i = 0; i < 3; ++i) {
    p[i] = start(i + 1);
    t[i] = join(p[i], "L", HA_GS_1_PHASE);
    drain();
  }
  ha_gs_proposal_info_t pi{};
  pi._gs_protocol_info._gs_leave_request = {HA_GS_1_PHASE, 0, 77};
  ASSERT_EQ(procs[p[2]]->leave(t[2], &pi), HA_GS_OK);
  auto ev = of(drain(), HA_GS_APPROVED_NOTIFICATION);
  ASSERT_EQ(ev.size(), 3u);  // the leaver hears its own approval
  EXPECT_EQ(ev[0].proto, HA_GS_LEAVE);
  EXPECT_EQ(ev[0].members, (std::vector<int>{pid(1, 1), pid(2, 1)}));
  // The leaver's token is refused even though pi still holds the old leave request; what the
  // request contains does not matter here.
  EXPECT_EQ(procs[p[2]]->changeStateValue(t[2], &pi), HA_GS_BAD_MEMBER_TOKEN);

  ha_gs_provider_t victim;
  victim.gs_provider_id = pid(2, 1);
  ha_gs_proposal_info_t ex{};
  auto& r = ex._gs_protocol_info._gs_expel_request;
  r.gs_num_phases = HA_GS_1_PHASE;
  // The list holds a pointer to victim, not a copy. Changing victim's id further down therefore
  // changes this same request, and it is reused to name an unknown provider.
  r.gs_expel_list = {1, &victim};
  ASSERT_EQ(procs[p[0]]->expel(t[0], &ex), HA_GS_OK);
  ev = of(drain(), HA_GS_APPROVED_NOTIFICATION);
  // The remaining member and the expelled provider both hear the approval.
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0].proto, HA_GS_EXPEL);
  EXPECT_EQ(ev[0].changing, (std::vector<int>{pid(2, 1)}));
  EXPECT_EQ(ev[0].members, (std::vector<int>{pid(1, 1)}));
  victim.gs_provider_id = pid(9, 9);
  EXPECT_EQ(procs[p[0]]->expel(t[0], &ex), HA_GS_UNKNOWN_PROVIDER);
}

}  // namespace

namespace {
std::atomic<int> gPings{0};
// What onPing returns. It is set for each step before dispatch, because the ping callback runs
// inside drain().
std::atomic<int> gPingAnswer{HA_GS_CALLBACK_OK};
ha_gs_callback_rc_t onPing(const ha_gs_responsiveness_notification_t* n) {
  EXPECT_EQ(n->gs_notification_type, HA_GS_RESPONSIVENESS_NOTIFICATION);
  EXPECT_EQ(n->gs_responsiveness_information.gs_responsiveness_interval, 2u);
  ++gPings;
  return static_cast<ha_gs_callback_rc_t>(gPingAnswer.load());
}
}  // namespace

TEST_F(HaGsEngine, PingsRunThroughDispatchAndSlownessIsAnnounced) {
  gPings = 0;
  // Set up by hand because start() offers no responsiveness settings. It must be the first
  // process, as join() and the loop below refer to index 0.
  auto e = std::make_unique<GsEngine>(bus.connect(1, 100), [] { return gNow; });
  SetupArgs a;
  a.responsiveness.gs_responsiveness_type =
      static_cast<ha_gs_responsiveness_type_t>(HA_GS_PING_RESPONSIVENESS | HA_GS_ANNOUNCEMENT_WHEN_SLOW);
  a.responsiveness.gs_responsiveness_interval = 2;             // seconds
  a.responsiveness.gs_responsiveness_response_time_limit = 1;  // seconds
  a.responsivenessCb = onPing;
  ha_gs_descriptor_t fd = -1;
  ASSERT_EQ(e->setup(a, &fd), HA_GS_OK);
  procs.push_back(std::move(e));
  int tok = join(0, "R", HA_GS_1_PHASE);
  drain();
  struct Step {
    int64_t now;
    bool dispatch;
    int answer;
    int pings;                  // pings run so far
    std::vector<int> announced;  // summaries announced at this step
  };
  const int no = HA_GS_RESPONSIVENESS_NO_RESPONSE, yes = HA_GS_RESPONSIVENESS_RESPONSE;
  // With a 2 second interval the pings fall due at 3000, 5000, 7000 and 9000, and each has 1
  // second to be answered. The refused ping of 5000 therefore makes the process slow at 6000, and
  // the answer at 7000 ends that.
  const Step steps[] = {
      {1000, true, HA_GS_CALLBACK_OK, 0, {}},        // the first check schedules the first ping
      {2900, true, HA_GS_CALLBACK_OK, 0, {}},        // not due yet
      {3000, true, HA_GS_CALLBACK_OK, 1, {}},        // answered in time
      {5000, true, HA_GS_CALLBACK_NOT_OK, 2, {}},    // a refusal is no answer...
      {6000, true, HA_GS_CALLBACK_OK, 2, {no}},      // ...and makes the process slow at the limit
      {7000, true, HA_GS_CALLBACK_OK, 3, {yes}},     // the next answer ends it
      {9000, false, HA_GS_CALLBACK_OK, 3, {}},       // a ping nobody dispatches...
      {10000, false, HA_GS_CALLBACK_OK, 3, {}},      // ...passes its limit
      {11000, true, HA_GS_CALLBACK_OK, 4, {no, yes}},  // no second ping while one waits; it runs late
  };
  for (const Step& s : steps) {
    // The clock and the answer are set before tick(), which decides by the time whether a ping is
    // due or overdue.
    gNow = s.now;
    gPingAnswer = s.answer;
    procs[0]->tick();
    std::vector<int> got;
    // Without a dispatch the notifications stay queued and are reported at a later step. That is
    // why the last step shows both the slow and the recovered announcement.
    if (s.dispatch)
      for (const Ev& ev : of(drain(), HA_GS_ANNOUNCEMENT_NOTIFICATION)) {
        EXPECT_EQ(ev.token, tok);
        got.push_back(ev.summary);
      }
    EXPECT_EQ(gPings.load(), s.pings) << "at " << s.now;
    EXPECT_EQ(got, s.announced) << "at " << s.now;
  }
}

namespace {
struct NodeConfig {
  std::vector<int> current, added, removed;
  bool operator==(const NodeConfig&) const = default;
};
std::vector<NodeConfig> gDomain;
// Stores into gDomain rather than gEvents, so these events do not appear in what drain() returns.
// A failed ASSERT only leaves this callback, not the test.
void onDomain(const ha_gs_domain_control_notification_t* n) {
  ASSERT_EQ(n->notification_type, HA_GS_DOMAIN_NOTIFICATION);
  ASSERT_EQ(n->domain_event_type, HA_GS_DOMAIN_NODE_CONFIG);
  auto nodes = [](const ha_gs_node_membership_t* m) {
    std::vector<int> v;
    for (unsigned i = 0; i < m->gs_count; ++i) v.push_back(m->gs_nodes[i].node_number);
    return v;
  };
  gDomain.push_back({nodes(n->info.nodes.current), nodes(n->info.nodes.added), nodes(n->info.nodes.removed)});
}
}  // namespace

TEST_F(HaGsEngine, DomainControlCallbackHearsHostListChanges) {
  gDomain.clear();
  // Hosts are set before setup, so the first event reports the starting list with both hosts as
  // added.
  bus.setHosts({1, 2});
  auto e = std::make_unique<GsEngine>(bus.connect(1, 100), [] { return gNow; });
  SetupArgs a;
  a.domainCb = onDomain;
  ha_gs_descriptor_t fd = -1;
  ASSERT_EQ(e->setup(a, &fd), HA_GS_OK);
  procs.push_back(std::move(e));
  bus.setHosts({1, 3});
  bus.setHosts({1, 3});  // no change, no event
  // A subscription beside it still gets its full list first.
  ha_gs_proposal_info_t pi{};
  auto& s = pi._gs_protocol_info._gs_subscribe_request;
  s.gs_subscription_control = HA_GS_SUBSCRIBE_ALL_MEMBERSHIP;
  s.gs_subscription_group = const_cast<char*>(kHostMembership);
  s.gs_subscription_callback = onSub;
  ha_gs_token_t ts = -1;
  ASSERT_EQ(procs[0]->subscribe(&ts, &pi), HA_GS_OK);
  auto ev = drain();
  // Each entry is current, added, removed. Going from {1, 2} to {1, 3} gives 3 as added and 2 as
  // removed.
  const std::vector<NodeConfig> want{{{1, 2}, {1, 2}, {}}, {{1, 3}, {3}, {2}}};
  EXPECT_EQ(gDomain, want);
  // The subscription was made after both changes, so it gets the present list alone and no deltas
  // for what came before.
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].summary, HA_GS_SUBSCRIPTION_MEMBERSHIP);
  EXPECT_EQ(ev[0].members, (std::vector<int>{pid(1, 0), pid(3, 0)}));
}

TEST_F(HaGsEngine, AdapterInformationFromNodeAddresses) {
  bus.setHosts({1, 2, 3});
  bus.setAddress(1, "10.239.0.1");
  bus.setAddress(2, "fd00::2");
  int p = start(1);
  // Known hosts come from tracking them, here for a subscription.
  ha_gs_proposal_info_t pi{};
  auto& s = pi._gs_protocol_info._gs_subscribe_request;
  s.gs_subscription_control = HA_GS_SUBSCRIBE_ALL_MEMBERSHIP;
  s.gs_subscription_group = const_cast<char*>(kHostMembership);
  s.gs_subscription_callback = onSub;
  ha_gs_token_t ts = -1;
  ASSERT_EQ(procs[p]->subscribe(&ts, &pi), HA_GS_OK);
  drain();
  auto who = [](int node) {
    ha_gs_provider_t w{};
    w._gs_provider_info._gs_node_number = static_cast<short>(node);
    w._gs_provider_info._gs_instance_number = 1;
    return w;
  };
  // An IPv4 address is held in mapped form: two zero words, then 0xffff in network byte order,
  // then the address. It is printed in dotted form so it can be compared with the text given to
  // the bus.
  auto text = [](const ha_gs_ip_addr& a) {
    char buf[INET6_ADDRSTRLEN] = "";
    if (a.ipv4_in_6.filler[0] == 0 && a.ipv4_in_6.filler[1] == 0 && a.ipv4_in_6.filler[2] == htonl(0xffff))
      inet_ntop(AF_INET, &a.ipv4_in_6.ip4x, buf, sizeof buf);
    else
      inet_ntop(AF_INET6, &a.ip6, buf, sizeof buf);
    return std::string(buf);
  };
  ha_gs_adapter_info info{};
  // With no provider given, the answer is about the calling process's own node.
  ASSERT_EQ(procs[p]->adapterInfo(nullptr, &info), HA_GS_OK);
  EXPECT_EQ(info.node_number, 1);
  EXPECT_EQ(text(info.ip_addr), "10.239.0.1");
  struct Case {
    int node;
    ha_gs_rc_t infoRc, ipRc;
    std::string addr;
  };
  // The two calls have separate result columns because they differ for a known host without an
  // address: adapterInfo finds nothing, while ipAddress reports that the host has no address. For
  // an unknown node both give the same code.
  const Case cases[] = {
      {1, HA_GS_OK, HA_GS_OK, "10.239.0.1"},
      {2, HA_GS_OK, HA_GS_OK, "fd00::2"},
      {3, HA_GS_ADAPTER_INFO_NOT_FOUND, HA_GS_NO_IPV4_ADDRESS_FOR_THE_ID, ""},  // a host without an address
      {9, HA_GS_ADAPTER_INFO_NOT_FOUND, HA_GS_ADAPTER_INFO_NOT_FOUND, ""},      // not a host
  };
  for (const Case& c : cases) {
    ha_gs_provider_t w = who(c.node);
    ha_gs_adapter_info i{};
    EXPECT_EQ(procs[p]->adapterInfo(&w, &i), c.infoRc) << c.node;
    ha_gs_ip_addr a{};
    EXPECT_EQ(procs[p]->ipAddress(&w, &a), c.ipRc) << c.node;
    // Failed lookups have no address to compare or to look up in reverse.
    if (c.ipRc != HA_GS_OK) continue;
    EXPECT_EQ(text(a), c.addr);
    EXPECT_EQ(text(i.ip_addr), c.addr);
    EXPECT_EQ(i.node_number, c.node);
    EXPECT_EQ(i.gs_member_id.gs_provider_id, w.gs_provider_id);
    // And back from the address.
    ha_gs_adapter_info back{};
    ASSERT_EQ(procs[p]->adapterInfoByAddress(&a, &back), HA_GS_OK);
    EXPECT_EQ(back.node_number, c.node);
  }
  ha_gs_ip_addr none{};
  // A well-formed address that was given to no host, so the failure comes from the lookup and not
  // from parsing.
  ASSERT_EQ(inet_pton(AF_INET6, "fd00::9", &none.ip6), 1);
  EXPECT_EQ(procs[p]->adapterInfoByAddress(&none, &info), HA_GS_ADAPTER_INFO_NOT_FOUND);
}
