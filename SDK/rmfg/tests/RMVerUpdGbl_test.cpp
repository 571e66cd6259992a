// The update group over a private /var/qz (needs root).
//
// Real: one group over the group services stand-in's in-process transport
// (joining as the first node, collisions, "IW", quorum, n-phase and
// one-phase messages). The stand-in gives a process one node, so several
// nodes of one group cannot run in one process over it; the multi-node
// protocols run over a scripted bus instead: groups that joined groups of
// their own are given node numbers 1 to 3, and the bus feeds them the
// n-phase, approved and rejected notifications of one shared group,
// collecting their votes and deciding each phase as group services does.
#include "RMVerUpdGbl.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "GSDebug.h"
#include "RMController.h"
#include "errors/RMExceptions.h"
#include "ha_gs_testhooks.h"
#include "node_table_fixture.h"
#include "os_platform.h"
#include "qz_cu_ext.h"
#include "qz_mc_rmac.h"
#include "rm_test_support.h"

namespace kelvo_rmf3v {
// Hands out the group's internal data by reference, so tests can read the protocol state and also
// set it, as the bus fixture does with node numbers and membership.
struct RMVerUpdGblTestPeer {
  static RMVerGblData& data(RMVerUpdGbl& g) { return *g.pItsData; }
};
}  // namespace kelvo_rmf3v

namespace {

using namespace kelvo_rmf3v;
namespace fs = std::filesystem;

// With these flags the control point comes up without a session and node table of its own; the bus
// fixture puts both in by hand.
constexpr int kLocal = RMRMCP_NO_CLUSTER_TREE | RMRMCP_DEFER_RMAPI;
// The cluster name fills the %s: for "N1" the replicated file is /var/qz/N1/rmt.conf. Each cluster
// thus has its own copy, which lets one process play several nodes.
char gFileFmt[] = "/var/qz/%s/rmt.conf";

struct Cp final : RMRmcpGbl {
  Cp() : RMRmcpGbl("RMT", 1, nullptr, 0, kLocal) {}
};

using qel::testsupport::readFile;
using qel::testsupport::writeFile;
// Repeatable text: with seed 1 it starts b, i, p, as (0+1), (7+1) and (14+1) pick the letters. The
// pattern repeats every 26 characters and a piece of 2008 bytes is 77 * 26 + 6, so pieces joined
// in the wrong order give another text.
std::string bigText(size_t n, char seed) {
  std::string s(n, ' ');
  for (size_t i = 0; i < n; ++i) s[i] = char('a' + (i * 7 + size_t(seed)) % 26);
  return s;
}
uint64_t committed(RMVerUpd& v) {
  uint64_t x = 0;
  v.getCommittedVersion(&x);
  return x;
}
// 0 means that no update is applied and still waiting for its commit or abort. Tests expect it
// after both outcomes.
uint64_t applied(RMVerUpd& v) {
  uint64_t x = 0;
  v.getAppliedVersion(&x);
  return x;
}
// Records a replacement of the replicated file with the text.
void recordFile(RMVerUpd& v, const std::string& cluster, const std::string& text) {
  // The new content goes to a source file beside the target. The target itself changes when
  // doUpdates runs; until then the replacement sits in the pending buffer.
  std::string src = "/var/qz/" + cluster + "/source";
  writeFile(src, text);
  v.replaceFile(1, const_cast<char*>(src.c_str()), nullptr);
}
// The error a call throws: {id, catalog number, default text}.
struct Thrown {
  // An exception without an error object leaves thrown true and both numbers 0; a normal return
  // leaves everything at these defaults.
  bool thrown = false;
  int id = 0, num = 0;
  std::string text;
};
// Copies the fields out and releases the error, so the caller owns nothing. An exception of
// another type passes through and fails the test.
template <typename F>
Thrown thrownBy(F f) {
  Thrown t;
  try {
    f();
  } catch (kelvo_base::CErrorException& e) {
    t.thrown = true;
    if (cu_error_t* err = e.getError()) {
      t.id = err->cu_error_id;
      t.num = err->cu_msg_num;
      t.text = err->cu_msg_default != nullptr ? err->cu_msg_default : "";
      cu_rel_error_1(err);
    }
  }
  return t;
}

// Sleeps on the test clock.
std::vector<useconds_t> g_sleeps;
// Keeps each request apart instead of a sum, so a test can pick out the waits of one second.
int fakeSleep(useconds_t us) {
  g_sleeps.push_back(us);
  return 0;
}

class RMVerUpdGblTest : public testing::Test {
 protected:
  void SetUp() override {
    // Returns from this function alone. A derived SetUp goes on after it and has to ask IsSkipped
    // itself.
    if (!rmtest::kEntered) GTEST_SKIP() << "needs root for a private mount namespace";
    // The trees are renewed first, then the cluster directories are made in them; the other order
    // would lose the directories.
    rmtest::freshTrees();
    for (const char* c : {"IW", "N1", "N2", "N3"})
      fs::create_directories(std::string("/var/qz/") + c + "/registry/local_tree");
    gsx_reset();
    gsx_use_inprocess(1, 1);
    const unsigned hosts[] = {1};
    gsx_set_hosts(hosts, 1);
    // The message limit of 2048 bytes less a header of 40 leaves 2008 data bytes a piece, the
    // figure behind the piece counts in the tests below.
    ha_gs_limits limits{2048, 256, 128};
    gsx_set_limits(&limits);
    cu_test_set_version(nullptr);
    GSSetDebugLevel(0);
    g_sleeps.clear();
    // Has to be in place before a group is constructed, because a join that collides sleeps in the
    // constructor.
    os_set_usleep(&fakeSleep);
    ctl = std::make_unique<RMController>();
  }
  // Also runs after a skipped SetUp, so what it does must hold when nothing was set up.
  void TearDown() override {
    os_set_usleep(nullptr);
    mc_test_reset();
  }
  // Commits text to the replicated file of a cluster's objects on their own,
  // as an earlier life of the node would have.
  uint64_t commitLocally(const std::string& cluster, const char* sub, const std::string& text) {
    // A plain local object with the same cluster and sub name as the group built later, which then
    // starts from the version committed here. It is gone before that group is constructed.
    RMVerUpd v(list, 1, &cp, cluster.c_str(), sub);
    recordFile(v, cluster, text);
    v.doUpdates(nullptr);
    return committed(v);
  }
  Cp cp;
  std::unique_ptr<RMController> ctl;
  RMVuObject list[1] = {{1, 1, gFileFmt}};
};

// A derived class that records the calls of the three message operations.
struct Recording : RMVerUpdGbl {
  using RMVerUpdGbl::RMVerUpdGbl;
  int continuePhases = 0;  // applyMessage votes continue in phases up to this
  std::vector<int> applyPhases;
  std::vector<std::string> commits, aborts;
  // Returning 1 asks for one more phase, 0 approves. With continuePhases 1, phase 1 returns 1 and
  // phase 2 returns 0, so applyPhases ends as {1, 2}.
  int applyMessage(int phase, uint32_t, int, void* pData, uint32_t length) override {
    applyPhases.push_back(phase);
    EXPECT_EQ(std::string(static_cast<char*>(pData), length), "command");
    return phase <= continuePhases ? 1 : 0;
  }
  void commitMessage(uint32_t, int, void* pData, uint32_t length) override {
    commits.emplace_back(static_cast<char*>(pData), length);
  }
  void abortMessage(uint32_t, int, void* pData, uint32_t length) override {
    aborts.emplace_back(static_cast<char*>(pData), length);
  }
};

TEST_F(RMVerUpdGblTest, FirstNodeProposesItsOwnVersionAndCommitsUpdatesLargerThanAPiece) {
  const uint64_t before = commitLocally("N1", "g", "earlier");
  // The new group must take over this version; with 0 the comparison below would also pass for a
  // group that had read nothing.
  ASSERT_NE(before, 0u);
  // One member of three nodes has no majority, so the flag is what lets this lone group update.
  RMVerUpdGbl g(list, 1, &cp, "N1", ctl.get(), "RMT.g", 3, "g", RMVU_GBL_ALWAYS_QUORUM);
  EXPECT_EQ(g.getClientState(), kelvo_gscl::GS_IAM_JOINED);
  EXPECT_EQ(g.getLocalVersion(), before);
  // The first join of a group runs in one phase: no state value yet.
  kelvo_gscl_V1::GSStateValue sv;
  RMvuGrpState st;
  EXPECT_EQ(g.getMemberCount(), 1);
  EXPECT_EQ(g.getGroupLeaderNodeNum(), 1);

  // 5000 bytes travel in three pieces, each a phase; the group state follows.
  const std::string text = bigText(5000, 1);
  recordFile(g, "N1", text);
  g.doUpdates(nullptr);
  EXPECT_EQ(readFile("/var/qz/N1/rmt.conf"), text);
  EXPECT_GT(committed(g), before);
  EXPECT_EQ(g.getLocalVersion(), committed(g));
  EXPECT_EQ(applied(g), 0u);
  g.getCurrentStateValue(sv);
  ASSERT_NE(sv.getValue(), nullptr);
  ASSERT_EQ(sv.getValue()->gs_length, 16);
  // The state value is a plain character buffer, so it is copied into the structure and not read
  // through a cast pointer.
  memcpy(&st, sv.getValue()->gs_state, 16);
  EXPECT_EQ(st.version, committed(g));
  void* buf = nullptr;
  // Starts at 1 so that the 0 below must have been written by the call.
  unsigned len = 1;
  g.getUpdates(&buf, &len);
  EXPECT_EQ(len, 0u);  // the pending buffer was cleared
  // An empty pending buffer sends nothing.
  const int sends = gsx_call_count("ha_gs_send_message");
  g.doUpdates(nullptr);
  EXPECT_EQ(gsx_call_count("ha_gs_send_message"), sends);
}

// The committed hook reads the file content in the applied buffer.
struct FileHooks : RMVerUpdGbl {
  using RMVerUpdGbl::RMVerUpdGbl;
  std::vector<std::string> committedTexts;
  // Called at commit with the buffer the group kept since apply. Its content, not the file's,
  // shows which buffer was committed.
  void repFileCommitted(const char*, void* pData, unsigned int length, qz_structured_data_t*) override {
    committedTexts.emplace_back(static_cast<char*>(pData), length);
  }
};

TEST_F(RMVerUpdGblTest, TheApprovalShowingTheOnlyPieceAgainCommitsTheBufferThatWasApplied) {
  FileHooks g(list, 1, &cp, "N1", ctl.get(), "RMT.g", 3, "g", RMVU_GBL_ALWAYS_QUORUM);
  // "short" fits one piece, the 3000 bytes need two, so the commit is tried with an approval that
  // repeats the only piece and with a split update.
  for (const std::string& text : {std::string("short"), bigText(3000, 2)}) {
    recordFile(g, "N1", text);
    g.doUpdates(nullptr);
    EXPECT_EQ(readFile("/var/qz/N1/rmt.conf"), text);
  }
  // One entry per update, in order: a buffer committed twice or mixed with the one before would
  // show here.
  EXPECT_EQ(g.committedTexts, (std::vector<std::string>{"short", bigText(3000, 2)}));
}

TEST_F(RMVerUpdGblTest, WithoutQuorumDoUpdatesRaises2645_069AndKeepsThePendingBuffer) {
  RMVerUpdGbl g(list, 1, &cp, "N1", ctl.get(), "RMT.g", 3, "g");
  // One of three is less than half, which gives a negative result; exactly half gives 0 and a
  // majority 1.
  EXPECT_LT(g.evalQuorum(-1), 0);  // one member of three nodes
  recordFile(g, "N1", "x");
  Thrown t = thrownBy([&] { g.doUpdates(nullptr); });
  // Quorum is checked before anything is sent, so the refused update stays pending and the caller
  // decides: send it again later, or drop it with clearUpdates as below.
  EXPECT_TRUE(t.thrown);
  EXPECT_EQ(t.num, 70) << t.text;  // 2645-069
  void* buf = nullptr;
  unsigned len = 0;
  g.getUpdates(&buf, &len);
  EXPECT_GT(len, 0u);
  g.clearUpdates();
  // Quorum always granted: the same update goes through.
  RMVerUpdGbl h(list, 1, &cp, "N2", ctl.get(), "RMT.h", 3, "h", RMVU_GBL_ALWAYS_QUORUM);
  EXPECT_EQ(h.evalQuorum(-1), 1);
  recordFile(h, "N2", "x");
  h.doUpdates(nullptr);
  EXPECT_EQ(readFile("/var/qz/N2/rmt.conf"), "x");
}

TEST_F(RMVerUpdGblTest, CollidingJoinsAreAskedAgainEverySecond) {
  // Two collisions, then success: three join calls with a one-second wait after each of the first
  // two.
  gsx_set_failure("ha_gs_join", HA_GS_COLLIDE, 2);
  RMVerUpdGbl g(list, 1, &cp, "N1", ctl.get(), "RMT.g", 1, "g");
  EXPECT_EQ(g.getClientState(), kelvo_gscl::GS_IAM_JOINED);
  EXPECT_EQ(gsx_call_count("ha_gs_join"), 3);
  int seconds = 0;
  // Counts waits of exactly one second, so sleeps taken for other reasons do not disturb the
  // result.
  for (useconds_t us : g_sleeps) seconds += us == 1000000;
  EXPECT_EQ(seconds, 2);
}

TEST_F(RMVerUpdGblTest, AConstructionThatFailsAfterJoiningLeavesTheGroup) {
  // A count of -1 keeps the failure in force until it is reset below, so the subscriber's retries
  // run out as well.
  gsx_set_failure("ha_gs_subscribe", HA_GS_NOT_OK, -1);  // the subscriber retries
  Thrown t = thrownBy([&] { RMVerUpdGbl g(list, 1, &cp, "N1", ctl.get(), "RMT.g", 1, "g"); });
  gsx_set_failure("ha_gs_subscribe", HA_GS_OK, 0);
  EXPECT_TRUE(t.thrown);
  // The join had already succeeded. The destructor of an object whose constructor throws does not
  // run, so the constructor itself has to leave the group.
  EXPECT_EQ(gsx_call_count("ha_gs_leave"), 1);
  // The instance number is free again.
  RMVerUpdGbl again(list, 1, &cp, "N1", ctl.get(), "RMT.g", 1, "g");
  EXPECT_EQ(again.getClientState(), kelvo_gscl::GS_IAM_JOINED);
  EXPECT_EQ(again.getMemberCount(), 1);
}

TEST_F(RMVerUpdGblTest, ADelayedErrorEndsTheProtocolWithAnErrorUnlessItIsACollision) {
  RMVerUpdGbl g(list, 1, &cp, "N1", ctl.get(), "RMT.g", 1, "g");
  struct Case {
    ha_gs_rc_t rc;
    bool error;
  } cases[] = {{HA_GS_NOT_OK, true}, {HA_GS_COLLIDE, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.rc));
    // Nothing was sent, so the mark is set by hand: the group then takes the injected error for
    // the end of its own running protocol and clears the mark.
    RMVerUpdGblTestPeer::data(g).itsClientProtocolActive = 1;
    ASSERT_NE(gsx_inject_delayed_error(g.getToken(), HA_GS_PROVIDER_MESSAGE, c.rc), 0);
    // The error is delivered asynchronously; the loop waits up to 500 * 10 ms, 5 seconds, and the
    // asserts below report a mark that was never cleared.
    for (int i = 0; i < 500 && RMVerUpdGblTestPeer::data(g).itsClientProtocolActive != 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ha_gs_notification_type_t type{};
    cu_error_t* err = nullptr;
    ASSERT_EQ(g.getProtocolResults(&type, nullptr, nullptr, &err), 0);
    EXPECT_EQ(type, HA_GS_DELAYED_ERROR_NOTIFICATION);
    // A collision yields no error object, as the sender can simply ask again; another code yields
    // one that the caller must release.
    EXPECT_EQ(err != nullptr, c.error);
    if (err != nullptr) {
      EXPECT_EQ(err->cu_error_id, 0x18001);
      cu_rel_error_1(err);
    }
  }
}

TEST_F(RMVerUpdGblTest, GroupServicesDyingEndsTheProcessOtherAnnouncementsDoNot) {
  RMVerUpdGbl g(list, 1, &cp, "IW", ctl.get(), "RMT.g", 1, "g");
  ha_gs_announcement_notification_t n{HA_GS_ANNOUNCEMENT_NOTIFICATION, 0, HA_GS_PROVIDER_FAILED, nullptr};
  // Runs in the test process itself, so an exit here would end the whole test program.
  g.announcementCb(&n);  // ignored
  n.gs_summary_code = HA_GS_GROUP_SERVICES_HAS_DIED_HORRIBLY;
  // The fast style forks without starting the program anew, so the child keeps this group and the
  // private /var/qz.
  testing::FLAGS_gtest_death_test_style = "fast";
  EXPECT_EXIT(g.announcementCb(&n), testing::ExitedWithCode(1), "");
}

TEST_F(RMVerUpdGblTest, AnIWNodeJoinsNothingAndUpdatesLocally) {
  // Three nodes and no always-quorum flag: the update below still goes through, so an "IW" node
  // asks neither the group nor the quorum.
  RMVerUpdGbl g(list, 1, &cp, "IW", ctl.get(), "RMT.g", 3, "g");
  EXPECT_EQ(gsx_call_count("ha_gs_join"), 0);
  EXPECT_EQ(gsx_call_count("ha_gs_subscribe"), 0);
  EXPECT_EQ(g.getClientState(), kelvo_gscl::GS_IAM_IDLE);
  recordFile(g, "IW", "local");
  g.doUpdates(nullptr);
  EXPECT_EQ(readFile("/var/qz/IW/rmt.conf"), "local");
  EXPECT_EQ(gsx_call_count("ha_gs_send_message"), 0);
}

TEST_F(RMVerUpdGblTest, DerivedDataRunsOverSeveralPhasesAndBroadcastsFitOnePiece) {
  Recording g(list, 1, &cp, "N1", ctl.get(), "RMT.g", 1, "g", RMVU_GBL_ALWAYS_QUORUM);
  g.continuePhases = 1;
  static const char kCmd[] = "command";
  // sendMessage only starts the protocol. The wait has to come before getProtocolResults, which
  // answers -1 while the protocol is running.
  ASSERT_EQ(g.sendMessage(kRMvuReqCommand, kCmd, 7, nullptr), 0);
  g.waitForProtocolComplete();
  ha_gs_notification_type_t type{};
  ha_gs_summary_code_t summary{};
  uint32_t rejection = 1;
  // A pointer no call would return: finding nullptr later proves that the result was written. The
  // rejection code starts at 1 for the same reason.
  cu_error_t* err = reinterpret_cast<cu_error_t*>(1);
  ASSERT_EQ(g.getProtocolResults(&type, &summary, &rejection, &err), 0);
  EXPECT_EQ(type, HA_GS_APPROVED_NOTIFICATION);
  EXPECT_EQ(err, nullptr);
  EXPECT_EQ(rejection, 0u);
  EXPECT_EQ(g.applyPhases, (std::vector<int>{1, 2}));
  EXPECT_EQ(g.commits, (std::vector<std::string>{"command"}));

  // One phase: delivered with the approval, no apply.
  g.applyPhases.clear();
  // A one-phase message has no vote, hence no applyMessage. The commit comes with the approval and
  // makes the second entry.
  ASSERT_EQ(g.broadcastMessage(kRMvuReqCommand, kCmd, 7, nullptr), 0);
  g.waitForProtocolComplete();
  EXPECT_EQ(g.commits.size(), 2u);
  EXPECT_TRUE(g.applyPhases.empty());
  // Data longer than one piece is refused, nothing is sent.
  const int sends = gsx_call_count("ha_gs_send_message");
  // 2048 - 40 = 2008 data bytes fit, so 2009 is the smallest size that is refused.
  std::string big = bigText(2048 - 40 + 1, 2);
  Thrown t = thrownBy([&] { g.broadcastMessage(kRMvuReqCommand, big.data(), uint32_t(big.size()), nullptr); });
  EXPECT_TRUE(t.thrown);
  EXPECT_EQ(gsx_call_count("ha_gs_send_message"), sends);
  std::string fits = bigText(2048 - 40, 3);
  EXPECT_EQ(g.getProtocolResults(nullptr, nullptr, nullptr, &err), 0);
  EXPECT_EQ(err, nullptr);  // handed over once
}

// Without resource classes nothing is recorded; without ids and without a
// node table the clean-up is deferred to its caller's retry.
TEST_F(RMVerUpdGblTest, TheCleanUpRecordsNothingWithoutClassesAndDefersWithoutANodeTable) {
  RMVerUpdGbl g(list, 1, &cp, "N1", ctl.get(), "RMT.c", 1, "c", RMVU_GBL_ALWAYS_QUORUM);
  const uint64_t before = committed(g);
  const int sends = gsx_call_count("ha_gs_send_message");
  const uint64_t removed[] = {5};
  // The ids are given, so no node table is needed, and without resource classes the pending buffer
  // stays empty: same version, no send.
  g.cleanupRemovedNodes(removed, 1);
  EXPECT_EQ(committed(g), before);
  EXPECT_EQ(gsx_call_count("ha_gs_send_message"), sends);
  EXPECT_TRUE(thrownBy([&] { g.cleanupRemovedNodes(nullptr, 0); }).thrown);
}

// The scripted bus: one group of fed members, decided phase by phase.
struct FedGroup;
// Plays group services for several groups in one thread. A send or a join enters run, which calls
// the members' callbacks, gathers their votes and delivers the outcome before it returns, so the
// whole protocol is over when the caller gets control back.
struct Bus {
  struct Vote {
    // The default counts as a rejection in run, so a member that fails to vote ends the protocol.
    ha_gs_vote_value_t value = HA_GS_NULL_VOTE;
    bool hasState = false, hasMsg = false;
    std::string state, msg;
  };
  std::vector<FedGroup*> members;  // leader first
  std::string groupState;          // current state value, empty: none
  std::map<FedGroup*, Vote> votes;
  // Grows over several protocols; run resets phases but not this list, so a count taken from it
  // covers every run of the test so far.
  std::vector<std::string> messages;  // every message delivered in a phase
  int phases = 0;
  bool approved = false;
  bool forgeProvider = false;  // the first piece names node 1 as its sender
  bool keepMessage = false;    // a phase without a new message shows the last one again

  // voters get the callbacks in the given order; current and changing are the node numbers shown
  // as membership. firstMsg is null for a join, where messages come from the votes.
  ha_gs_rc_t run(ha_gs_request_t type, int proposer, std::vector<FedGroup*> voters, std::vector<int> current,
                 std::vector<int> changing, const std::string* firstMsg);
};

int nodeNumberOf(FedGroup* g);

// A real update group whose contact with group services can be turned to the bus. Without a bus,
// votes and messages take the normal transport, as the constructor's own join does and as the
// one-member test does throughout.
struct FedGroup : RMVerUpdGbl {
  FedGroup(RMVuObject* list, Cp* cp, const char* cluster, RMController* ctl, const char* group, const char* sub)
      : RMVerUpdGbl(list, 1, cp, cluster, ctl, group, 3, sub, RMVU_GBL_ALWAYS_QUORUM) {}
  Bus* bus = nullptr;
  bool failApply = false;
  bool throwInApply = false;
  std::vector<std::string> aborts;
  // The failure of derived messages; failApply below is the one of replicated files. Each throws
  // inside the apply step, which the group has to turn into an error message and a rejection.
  int applyMessage(int, uint32_t, int, void*, uint32_t) override {
    if (throwInApply) throw kelvo_rmf::RMOperError("FedGroup::applyMessage", __LINE__, __FILE__, "run", 5);
    return 0;
  }
  void abortMessage(uint32_t, int, void* pData, uint32_t length) override {
    aborts.emplace_back(static_cast<char*>(pData), length);
  }
  // Copies the state and the message, as the pointers are the voter's and need not last beyond the
  // call. The bus looks at them after the last voter has been called.
  ha_gs_rc_t vote(ha_gs_vote_value_t v, ha_gs_vote_value_t d, const ha_gs_state_value_t* s,
                  const ha_gs_provider_message_t* m) override {
    if (bus == nullptr) return RMVerUpdGbl::vote(v, d, s, m);
    Bus::Vote& out = bus->votes[this];
    out.value = v;
    out.hasState = s != nullptr;
    if (s != nullptr) out.state.assign(s->gs_state, size_t(s->gs_length));
    out.hasMsg = m != nullptr;
    if (m != nullptr) out.msg.assign(m->gs_message, size_t(m->gs_length));
    return HA_GS_OK;
  }
  ha_gs_rc_t send_message(const ha_gs_proposal_info_t* pi) override {
    if (bus == nullptr) return RMVerUpdGbl::send_message(pi);
    const ha_gs_message_request_t& r = pi->_gs_protocol_info._gs_message_request;
    std::string first(r.gs_message.gs_message, size_t(r.gs_message.gs_length));
    std::vector<int> nums;
    for (FedGroup* g : bus->members) nums.push_back(nodeNumberOf(g));
    // The bus runs n-phase protocols and nothing else, so a one-phase broadcast is turned down.
    if (r.gs_num_phases == HA_GS_1_PHASE) return HA_GS_NOT_SUPPORTED;
    // The sender is among the voters: it applies and votes on its own message like the others.
    return bus->run(HA_GS_PROVIDER_MESSAGE, nodeNumberOf(this), bus->members, nums, {}, &first);
  }
  // Runs while an update is applied, before the votes are settled, so throwing here is a member's
  // failure that can still abort the update everywhere.
  void repFileApplied(const char*, void*, unsigned int, qz_structured_data_t*) override {
    if (failApply) throw kelvo_rmf::RMOperError("FedGroup::repFileApplied", __LINE__, __FILE__, "write", 28);
  }
};

int nodeNumberOf(FedGroup* g) { return RMVerUpdGblTestPeer::data(*g).itsOwnNodeNumber; }

// One member over the in-process transport, which shows a phase's message
// again in the later phases: its own error goes round once, then the
// protocol is rejected with it.
TEST_F(RMVerUpdGblTest, AOneMemberGroupThatFailsToApplyRejectsWithItsError) {
  FedGroup g(list, &cp, "N1", ctl.get(), "RMT.g", "g");
  ASSERT_EQ(g.getMemberCount(), 1);
  writeFile("/var/qz/N1/rmt.conf", "old");
  const uint64_t before = committed(g);
  g.failApply = true;
  recordFile(g, "N1", bigText(3000, 9));
  // Taken as a base because the constructor's join may have voted as well.
  const int votes = gsx_call_count("ha_gs_vote");
  Thrown t = thrownBy([&] { g.doUpdates(nullptr); });
  ASSERT_TRUE(t.thrown);
  EXPECT_EQ(t.id, 0x18027);
  // Two pieces, the error message, the phase that rejects.
  EXPECT_EQ(gsx_call_count("ha_gs_vote") - votes, 4);
  EXPECT_EQ(committed(g), before);
  EXPECT_EQ(applied(g), 0u);
  EXPECT_EQ(readFile("/var/qz/N1/rmt.conf"), "old");
  RMVerGblData& d = RMVerUpdGblTestPeer::data(g);
  // After a rejection the state machine must be back at its start with no error kept, or the
  // repeated update below would begin in the middle of the old protocol.
  EXPECT_EQ(d.itsSendMsgProtocolState, SENDMSG_PROTO_STATE_BEGIN);
  EXPECT_EQ(d.pItsProtoError, nullptr);
  EXPECT_EQ(d.itsClientProtocolActive, 0u);
  // The pending buffer stays: with the failure gone the same update goes.
  g.failApply = false;
  g.doUpdates(nullptr);
  EXPECT_GT(committed(g), before);
  EXPECT_EQ(readFile("/var/qz/N1/rmt.conf"), bigText(3000, 9));

  // A derived message whose apply throws: rejected with the error, aborted.
  g.throwInApply = true;
  static const char kCmd[] = "command";
  ASSERT_EQ(g.sendMessage(kRMvuReqCommand, kCmd, 7, nullptr), 0);
  g.waitForProtocolComplete();
  ha_gs_notification_type_t type{};
  uint32_t rejection = 0;
  cu_error_t* err = nullptr;
  ASSERT_EQ(g.getProtocolResults(&type, nullptr, &rejection, &err), 0);
  EXPECT_EQ(type, HA_GS_REJECTED_NOTIFICATION);
  EXPECT_EQ(rejection, 1u);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->cu_error_id, 0x18027);
  cu_rel_error_1(err);
  // One abort with the same payload that applyMessage received, so a derived class can undo its
  // work.
  EXPECT_EQ(g.aborts, (std::vector<std::string>{"command"}));
}

// The result points into store, which must outlive it and stay unchanged. An empty list gives a
// count of 0.
ha_gs_membership_t membership(std::vector<ha_gs_provider_t>& store, const std::vector<int>& nums) {
  store.clear();
  for (int n : nums) {
    ha_gs_provider_t p{};
    p._gs_provider_info._gs_instance_number = 1;
    p._gs_provider_info._gs_node_number = short(n);
    store.push_back(p);
  }
  return ha_gs_membership_t{unsigned(store.size()), store.data()};
}

// Each round shows a phase to the voters, then reads their votes: one rejection ends the protocol
// as rejected, approval by all ends it as approved, and anything else leads to the next phase with
// the state and message just voted.
ha_gs_rc_t Bus::run(ha_gs_request_t type, int proposer, std::vector<FedGroup*> voters, std::vector<int> current,
                    std::vector<int> changing, const std::string* firstMsg) {
  // hasProposed covers the state value of the last phase, everProposed the whole protocol: a value
  // proposed in phase 1 still becomes the group's when phase 2 approves without one.
  bool hasMsg = firstMsg != nullptr, hasProposed = false, everProposed = false;
  std::string msg = hasMsg ? *firstMsg : std::string(), proposed;
  // Changes the sender in the header of the first piece while the notification keeps naming the
  // real proposer, so the two disagree.
  if (hasMsg && forgeProvider) {
    RMvuMsgHdr* h = reinterpret_cast<RMvuMsgHdr*>(msg.data());
    h->provider = 1;
  }
  std::vector<ha_gs_provider_t> curStore, chgStore;
  ha_gs_membership_t cur = membership(curStore, current), chg = membership(chgStore, changing);
  phases = 0;
  // A bound for a protocol that keeps continuing: after phase 199 the loop ends and the test fails
  // instead of hanging.
  for (int phase = 1; phase < 200; ++phase) {
    phases = phase;
    // Old votes must go, or a member that stays silent in this phase would count with its last
    // one.
    votes.clear();
    if (hasMsg) messages.push_back(msg);
    for (FedGroup* g : voters) {
      // Every voter gets its own copies: receivers swap in place.
      std::string m = msg, cs = groupState, ps = proposed;
      ha_gs_provider_message_t pm{int(m.size()), m.data()};
      ha_gs_state_value_t csv{int(cs.size()), cs.data()}, psv{int(ps.size()), ps.data()};
      ha_gs_proposal_t p{};
      p.gs_phase_info.gs_num_phases = HA_GS_N_PHASE;
      p.gs_phase_info.gs_phase_number = uint16_t(phase);
      p.gs_proposed_by._gs_provider_info._gs_instance_number = 1;
      p.gs_proposed_by._gs_provider_info._gs_node_number = short(proposer);
      // Absent parts are shown as null pointers and not as empty values; the callbacks tell "no
      // state yet" or "no message" by that.
      p.gs_current_providers = current.empty() ? nullptr : &cur;
      p.gs_changing_providers = changing.empty() ? nullptr : &chg;
      p.gs_current_state_value = groupState.empty() ? nullptr : &csv;
      p.gs_proposed_state_value = hasProposed ? &psv : nullptr;
      p.gs_provider_message = hasMsg ? &pm : nullptr;
      ha_gs_n_phase_notification_t n{HA_GS_N_PHASE_NOTIFICATION, 0, type, ha_gs_summary_code_t(0), 0, &p};
      // The member votes before this returns, through the vote override, so the votes are complete
      // when the loop ends.
      g->nPhaseCb(&n);
    }
    bool reject = false, all = true;
    // A message is shown in one phase only, unless keepMessage imitates a transport that repeats
    // the last one.
    hasMsg = hasMsg && keepMessage;
    hasProposed = false;
    bool newMsg = false;
    for (FedGroup* g : voters) {
      Vote& v = votes[g];
      // A rejection outweighs any number of approvals, and a missing vote counts as one.
      reject |= v.value == HA_GS_VOTE_REJECT || v.value == HA_GS_NULL_VOTE;
      all &= v.value == HA_GS_VOTE_APPROVE;
      // The first state in voter order wins. join puts members before joiners, so a member's
      // proposal goes before a joiner's.
      if (v.hasState && !hasProposed) {
        hasProposed = everProposed = true;
        proposed = v.state;
      }
      // One message travels per phase. If two members send one, such as two errors, the later
      // voter's is not delivered in this round.
      if (v.hasMsg && !newMsg) {
        hasMsg = newMsg = true;
        msg = v.msg;
      }
    }
    if (reject || all) {
      approved = !reject;
      // The last state value proposed in the protocol becomes the group's.
      if (approved && everProposed) groupState = proposed;
      std::vector<int> after = current;
      if (type == HA_GS_JOIN) after.insert(after.end(), changing.begin(), changing.end());
      std::vector<ha_gs_provider_t> afterStore;
      // A rejected join shows the old membership, an approved one the old members followed by the
      // joiners, which keeps the leader first.
      ha_gs_membership_t am = membership(afterStore, approved ? after : current);
      for (FedGroup* g : voters) {
        // The closing notification carries no state value and no message, so the members must
        // finish with what they kept from the phases.
        ha_gs_proposal_t p{};
        p.gs_proposed_by._gs_provider_info._gs_node_number = short(proposer);
        p.gs_current_providers = &am;
        p.gs_changing_providers = changing.empty() ? nullptr : &chg;
        p.gs_whats_changed = HA_GS_UPDATED_MEMBERSHIP;
        if (approved) {
          ha_gs_approved_notification_t n{HA_GS_APPROVED_NOTIFICATION, 0, type, HA_GS_EXPLICIT_APPROVE, &p};
          g->approvedCb(&n);
        } else {
          ha_gs_rejected_notification_t n{HA_GS_REJECTED_NOTIFICATION, 0, type, HA_GS_EXPLICIT_REJECT, &p};
          g->rejectedCb(&n);
        }
      }
      return HA_GS_OK;
    }
  }
  ADD_FAILURE() << "the protocol does not end";
  return HA_GS_NOT_OK;
}

// Number and id match what node() gives its groups, node 2 for instance 0x2222. The last name on
// each line is the one expected in error texts.
const char kNodes[] = "a 1 0x1111 1 alpha\nb 2 0x2222 1 beta\nc 3 0x3333 1 gamma\n";

class RMVerUpdGblBusTest : public RMVerUpdGblTest {
 protected:
  void SetUp() override {
    RMVerUpdGblTest::SetUp();
    // GTEST_SKIP left the base SetUp only, so without this check the rest would run without the
    // private /var/qz.
    if (IsSkipped()) return;
    mc_test_reset();
    writeFile("/var/qz/nodes", kNodes);
    // The file is named before the session and the node table are built, so that they see these
    // three nodes.
    mc_test_set_node_file("/var/qz/nodes");
    RMRmcpGblData& d = RMRmcpGblTestPeer::data(cp);
    d.pItsRMSession = new kelvo_rmf::RMSession(nullptr, MC_SESSION_OPTS_SR_SCOPE, 0, 657);
    d.pItsNodeTable = new RMNodeTable(&cp);
  }
  void TearDown() override {
    // The groups go first: they were built on the control point whose node table and session are
    // deleted next, the table before the session it was created after.
    groups.clear();
    if (!IsSkipped()) {
      RMRmcpGblData& d = RMRmcpGblTestPeer::data(cp);
      delete d.pItsNodeTable;
      d.pItsNodeTable = nullptr;
      delete d.pItsRMSession;
      d.pItsRMSession = nullptr;
    }
    RMVerUpdGblTest::TearDown();
  }
  // Node k (1 to 3) of the scripted group; member or joiner.
  FedGroup* node(int k, bool member) {
    const std::string cluster = "N" + std::to_string(k);
    const std::string group = "RMT.fed" + std::to_string(k);
    // Each k has its own group name, so the real joins in the constructors do not meet and each
    // object starts as the only member of its own group.
    auto g = std::make_unique<FedGroup>(list, &cp, cluster.c_str(), ctl.get(), group.c_str(), "f");
    RMVerGblData& d = RMVerUpdGblTestPeer::data(*g);
    d.itsOwnNodeNumber = k;
    d.itsOwnNodeId = 0x1111u * unsigned(k);
    d.bItsIsMember = member;
    d.itsMsgLimit = 2048;
    d.pItsQuorum->reset();  // forget the view of its own group
    // Set after the constructor, whose join needed the real transport; later votes and sends go to
    // the bus.
    g->bus = &bus;
    // Call order is member order, so the first member created is the leader.
    if (member) bus.members.push_back(g.get());
    groups.push_back(std::move(g));
    // The pointer stays valid when the vector grows: only the owning pointers move, not the
    // groups.
    return groups.back().get();
  }
  std::vector<int> numbersOf(const std::vector<FedGroup*>& gs) {
    std::vector<int> v;
    for (FedGroup* g : gs) v.push_back(nodeNumberOf(g));
    return v;
  }
  // Runs the join of the joiners into the bus's members.
  void join(std::vector<FedGroup*> joiners) {
    // Works on a copy. An approved join does not enter the joiners in bus.members, so a test that
    // goes on to send must do that itself.
    std::vector<FedGroup*> voters = bus.members;
    voters.insert(voters.end(), joiners.begin(), joiners.end());
    bus.run(HA_GS_JOIN, nodeNumberOf(joiners[0]), voters, numbersOf(bus.members), numbersOf(joiners), nullptr);
  }
  // The bytes the group state should have for a version, to be compared whole. It takes the
  // protocol version of the first group, so at least one node must exist. The structure starts
  // zeroed and RMvuCompleteState fills the remaining fields.
  std::string stateOf(uint64_t version) {
    RMvuGrpState s{};
    s.version = version;
    RMvuCompleteState(s, int(groups[0]->getProtocolVersion()));
    return std::string(reinterpret_cast<char*>(&s), sizeof s);
  }
  Bus bus;
  std::vector<std::unique_ptr<FedGroup>> groups;
};

TEST_F(RMVerUpdGblBusTest, AFirstNodeWithoutQuorumProposesItsOwnVersionAndTransfersNothing) {
  const uint64_t v1 = commitLocally("N1", "f", "first");
  FedGroup* a = node(1, false);
  // Without the flag the quorum is really counted, and one of three nodes has none.
  RMVerUpdGblTestPeer::data(*a).itsInternalFlags &= ~RMQ_ALWAYS_QUORUM;
  bus.members.clear();
  join({a});
  EXPECT_TRUE(bus.approved);
  EXPECT_EQ(bus.phases, 2);  // the proposal, then its approval
  EXPECT_TRUE(bus.messages.empty());
  EXPECT_EQ(bus.groupState, stateOf(v1));
  EXPECT_EQ(committed(*a), v1);
}

TEST_F(RMVerUpdGblBusTest, AMemberOfAGroupWithoutStateOffersItsVersionToAJoiner) {
  const std::string text = bigText(1500, 7);
  const uint64_t v1 = commitLocally("N1", "f", text);
  FedGroup* a = node(1, true);
  FedGroup* b = node(2, false);
  for (FedGroup* g : {a, b}) {
    RMVerUpdGblTestPeer::data(*g).itsInternalFlags &= ~RMQ_ALWAYS_QUORUM;
    g->setPeerCount(2);  // one member of two: exactly half
  }
  // The bus has no state value yet, so the version offered to the joiner can come only from the
  // member's vote.
  join({b});
  EXPECT_TRUE(bus.approved);
  EXPECT_EQ(committed(*b), v1);
  EXPECT_EQ(readFile("/var/qz/N2/rmt.conf"), text);
  EXPECT_EQ(bus.groupState, stateOf(v1));
}

TEST_F(RMVerUpdGblBusTest, EqualVersionsJoinInOnePhaseWithNothingTransferred) {
  FedGroup* a = node(1, true);
  FedGroup* b = node(2, false);
  // Both start without a commit of their own; equal versions are the condition under which nothing
  // has to be sent.
  ASSERT_EQ(committed(*a), committed(*b));
  bus.groupState = stateOf(committed(*a));
  join({b});
  EXPECT_TRUE(bus.approved);
  EXPECT_EQ(bus.phases, 1);
  EXPECT_TRUE(bus.messages.empty());
  // The approval made the joiner a member; the fixture had set this to false.
  EXPECT_TRUE(RMVerUpdGblTestPeer::data(*b).bItsIsMember);
  EXPECT_EQ(b->getMemberCount(), 2);
  EXPECT_EQ(a->getMemberCount(), 2);
  EXPECT_EQ(b->getGroupLeaderNodeNum(), 1);
  EXPECT_EQ(b->getGroupLeaderNodeId(), 0x1111u);
}

TEST_F(RMVerUpdGblBusTest, TheGroupsNewerConfigurationReachesTwoJoinersInPieces) {
  const std::string text = bigText(5000, 4);
  const uint64_t v1 = commitLocally("N1", "f", text);
  FedGroup* a = node(1, true);
  FedGroup* b = node(2, false);
  FedGroup* c = node(3, false);
  // The group object found the version that commitLocally left under the same cluster and sub
  // name.
  ASSERT_EQ(committed(*a), v1);
  ASSERT_LT(committed(*b), v1);
  bus.groupState = stateOf(v1);
  join({b, c});
  EXPECT_TRUE(bus.approved);
  // Guards the two indexes below. The first three pieces carry 512 + 2008 + 2008 = 4528 bytes, so
  // the 5000 bytes of text run on into a further piece.
  ASSERT_GE(bus.messages.size(), 3u);
  // Three nodes: the first piece carries 512 data bytes, the others up to
  // the limit minus 40.
  auto pieceData = [](const std::string& m) { return reinterpret_cast<const RMvuMsgHdr*>(m.data())->length - 40; };
  EXPECT_EQ(pieceData(bus.messages[0]), 512u);
  EXPECT_EQ(pieceData(bus.messages[1]), 2048u - 40u);
  for (FedGroup* g : {b, c}) {
    EXPECT_EQ(committed(*g), v1);
    EXPECT_EQ(g->getLocalVersion(), v1);
    EXPECT_EQ(applied(*g), 0u);
  }
  EXPECT_EQ(readFile("/var/qz/N2/rmt.conf"), text);
  EXPECT_EQ(readFile("/var/qz/N3/rmt.conf"), text);
  // The existing member takes the new membership from the approval too.
  EXPECT_EQ(a->getMemberCount(), 3);
}

TEST_F(RMVerUpdGblBusTest, AnUpdateLargerThanAPieceCommitsOnAllWithEqualVersions) {
  FedGroup* a = node(1, true);
  FedGroup* b = node(2, true);
  FedGroup* c = node(3, true);
  const std::string text = bigText(5000, 5);
  // Recorded on one node only; the others can get the text and version solely through the bus.
  recordFile(*a, "N1", text);
  a->doUpdates(nullptr);
  EXPECT_TRUE(bus.approved);
  EXPECT_EQ(bus.messages.size(), 3u);  // 5000 bytes at 2008 a piece
  for (FedGroup* g : {a, b, c}) {
    EXPECT_EQ(committed(*g), committed(*a));
    EXPECT_EQ(g->getLocalVersion(), committed(*a));
  }
  for (const char* n : {"N1", "N2", "N3"}) EXPECT_EQ(readFile(std::string("/var/qz/") + n + "/rmt.conf"), text);
  EXPECT_EQ(bus.groupState, stateOf(committed(*a)));
}

TEST_F(RMVerUpdGblBusTest, OneMembersApplyFailureAbortsEverywhereWithOneErrorNamingIt) {
  FedGroup* a = node(1, true);
  FedGroup* b = node(2, true);
  FedGroup* c = node(3, true);
  // Nodes 1 and 3 can apply the update, so their files show whether the abort undid it.
  writeFile("/var/qz/N1/rmt.conf", "old");
  writeFile("/var/qz/N3/rmt.conf", "old");
  const uint64_t before = committed(*a);
  b->failApply = true;
  recordFile(*a, "N1", bigText(3000, 6));
  Thrown t = thrownBy([&] { a->doUpdates(nullptr); });
  EXPECT_FALSE(bus.approved);
  ASSERT_TRUE(t.thrown);
  EXPECT_EQ(t.id, 0x18027);
  // The text names the node that failed and not the two that merely took part in the rejection.
  EXPECT_NE(t.text.find("beta"), std::string::npos) << t.text;
  EXPECT_EQ(t.text.find("alpha"), std::string::npos) << t.text;
  EXPECT_EQ(t.text.find("gamma"), std::string::npos) << t.text;
  for (FedGroup* g : {a, b, c}) {
    EXPECT_EQ(committed(*g), before);
    EXPECT_EQ(applied(*g), 0u);
    EXPECT_EQ(RMVerUpdGblTestPeer::data(*g).itsSendMsgProtocolState, SENDMSG_PROTO_STATE_BEGIN);
    EXPECT_EQ(RMVerUpdGblTestPeer::data(*g).pItsProtoError, nullptr);
  }
  EXPECT_EQ(readFile("/var/qz/N1/rmt.conf"), "old");
  EXPECT_EQ(readFile("/var/qz/N3/rmt.conf"), "old");
  // The pending buffer stays: with the failure gone the same update goes.
  b->failApply = false;
  // The second run uses the buffer still pending from the first; nothing was recorded again.
  a->doUpdates(nullptr);
  EXPECT_TRUE(bus.approved);
  EXPECT_EQ(committed(*b), committed(*a));
}

// A peer's update buffer of 16 bytes whose foreign header declares 4096:
// every member refuses it with 2645-064 and nothing changes anywhere.
TEST_F(RMVerUpdGblBusTest, AnUpdateDeclaringMoreThanItHoldsIsRefusedEverywhereWith2645_064) {
  FedGroup* a = node(1, true);
  FedGroup* b = node(2, true);
  FedGroup* c = node(3, true);
  for (const char* n : {"N1", "N2", "N3"}) writeFile(std::string("/var/qz/") + n + "/rmt.conf", "old");
  const uint64_t before = committed(*a);
  static const unsigned char kBuffer[16] = {0x10, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0x10, 0, 0, 0, 0, 0};
  // Sends the raw buffer directly instead of recording an update, so its header reaches the
  // members as it is, the sender included.
  ASSERT_EQ(a->sendMessage(kRMvuReqData, kBuffer, sizeof kBuffer, "C"), 0);
  a->waitForProtocolComplete();
  EXPECT_FALSE(bus.approved);
  ha_gs_notification_type_t type{};
  uint32_t rejection = 0;
  cu_error_t* err = nullptr;
  ASSERT_EQ(a->getProtocolResults(&type, nullptr, &rejection, &err), 0);
  EXPECT_EQ(type, HA_GS_REJECTED_NOTIFICATION);
  EXPECT_EQ(rejection, 1u);  // the sender applies its own buffer too
  ASSERT_NE(err, nullptr);
  // Copied before the release, which ends the life of the error's text.
  const std::string text = err->cu_msg_default != nullptr ? err->cu_msg_default : "";
  cu_rel_error_1(err);
  EXPECT_NE(text.find("2645-064"), std::string::npos) << text;
  for (const char* name : {"alpha", "beta", "gamma"}) EXPECT_NE(text.find(name), std::string::npos) << text;
  for (FedGroup* g : {a, b, c}) {
    EXPECT_EQ(committed(*g), before);
    EXPECT_EQ(applied(*g), 0u);
  }
  for (const char* n : {"N1", "N2", "N3"}) EXPECT_EQ(readFile(std::string("/var/qz/") + n + "/rmt.conf"), "old");
}

TEST_F(RMVerUpdGblBusTest, APieceNamingAnotherSenderThanTheProposerIsRejected) {
  // Node 1 exists and is a member, so the piece is refused for naming someone other than the
  // proposer and not for naming an unknown node.
  node(1, true);
  FedGroup* b = node(2, true);
  FedGroup* c = node(3, true);
  const uint64_t before = committed(*b);
  bus.forgeProvider = true;  // node 2 proposes, the piece claims node 1
  recordFile(*b, "N2", "forged");
  Thrown t = thrownBy([&] { b->doUpdates(nullptr); });
  EXPECT_FALSE(bus.approved);
  EXPECT_TRUE(t.thrown);
  for (FedGroup* g : groups.size() ? std::vector<FedGroup*>{groups[0].get(), b, c} : std::vector<FedGroup*>{}) {
    EXPECT_EQ(committed(*g), before);
    EXPECT_EQ(applied(*g), 0u);
  }
}

// Fixed answers in place of the normal choice of configuration: one sticks to the node's own, the
// other gives way to whatever is proposed.
RMvuConfig keepLocal(RMVerUpdGbl*, RMvuConfigInfo*) { return RMVU_CFG_LOCAL; }
RMvuConfig takeProposed(RMVerUpdGbl*, RMvuConfigInfo*) { return RMVU_CFG_PROPOSED; }

TEST_F(RMVerUpdGblBusTest, AMemberWhoseSelectorTakesAnotherConfigurationEndsItsProcess) {
  commitLocally("N2", "f", "newer");
  FedGroup* a = node(1, true);
  FedGroup* b = node(2, false);
  // The member gives way and the joiner insists on its newer version. A member that would have to
  // replace its committed configuration ends its process with code 1.
  RMVerUpdGblTestPeer::data(*a).itsJoinCfgSelector = &takeProposed;
  RMVerUpdGblTestPeer::data(*b).itsJoinCfgSelector = &keepLocal;
  bus.groupState = stateOf(committed(*a));
  testing::FLAGS_gtest_death_test_style = "fast";
  // The join runs in a forked child, so the bus and the groups of this process remain as they
  // were.
  EXPECT_EXIT(join({b}), testing::ExitedWithCode(1), "");
}

TEST_F(RMVerUpdGblBusTest, AJoinerThatFailsToApplyIsRejectedWithItsOwnError) {
  const uint64_t v1 = commitLocally("N1", "f", bigText(3000, 8));
  FedGroup* a = node(1, true);
  FedGroup* b = node(2, false);
  FedGroup* c = node(3, false);
  bus.groupState = stateOf(v1);
  c->failApply = true;
  // Set by hand for b alone, since the bus starts the join without b having asked for it.
  RMVerUpdGblTestPeer::data(*b).itsClientProtocolActive = 1;
  // While the joiner's protocol runs there is no result.
  cu_error_t* err = reinterpret_cast<cu_error_t*>(1);
  // -1 means still running, and the error pointer is cleared all the same, so the caller never
  // releases a stale value.
  EXPECT_EQ(b->getProtocolResults(nullptr, nullptr, nullptr, &err), -1);
  EXPECT_EQ(err, nullptr);
  join({b, c});
  EXPECT_FALSE(bus.approved);
  // Both joiners took part; the one that applied aborted.
  for (FedGroup* g : {b, c}) {
    // Neither joiner may keep the version, including b, whose own apply had nothing against it.
    EXPECT_LT(committed(*g), v1);
    EXPECT_EQ(applied(*g), 0u);
    EXPECT_FALSE(RMVerUpdGblTestPeer::data(*g).bItsIsMember);
    EXPECT_EQ(RMVerUpdGblTestPeer::data(*g).itsJoinProtocolState, JOIN_PROTO_STATE_BEGIN);
  }
  ha_gs_notification_type_t type{};
  uint32_t rejection = 7;
  ASSERT_EQ(c->getProtocolResults(&type, nullptr, &rejection, &err), 0);
  EXPECT_EQ(type, HA_GS_REJECTED_NOTIFICATION);
  EXPECT_EQ(rejection, 1u);  // its own failure: its constructor raises
  ASSERT_NE(err, nullptr);
  EXPECT_NE(std::string(err->cu_msg_default).find("gamma"), std::string::npos) << err->cu_msg_default;
  cu_rel_error_1(err);
  ASSERT_EQ(b->getProtocolResults(&type, nullptr, &rejection, &err), 0);
  EXPECT_EQ(rejection, 0u);  // another node's failure: its join is asked again
  ASSERT_NE(err, nullptr);
  cu_rel_error_1(err);
  // The member only helped to pass the error round and must not keep it for its next protocol.
  EXPECT_EQ(RMVerUpdGblTestPeer::data(*a).pItsProtoError, nullptr);
  // A second call hands over no error.
  EXPECT_EQ(b->getProtocolResults(nullptr, nullptr, nullptr, &err), 0);
  EXPECT_EQ(err, nullptr);
}

TEST_F(RMVerUpdGblBusTest, ANegotiationThatDoesNotConvergeIsRejectedNotFatal) {
  const uint64_t v1 = commitLocally("N2", "f", "newer");
  FedGroup* a = node(1, true);
  FedGroup* b = node(2, false);
  // The joiner answers each proposal with its own version while the member keeps proposing the
  // group's, so the two never agree.
  RMVerUpdGblTestPeer::data(*b).itsJoinCfgSelector = &keepLocal;
  const uint64_t v0 = committed(*a);
  bus.groupState = stateOf(v0);
  join({b});  // the member keeps its version, the joiner insists on its own
  EXPECT_FALSE(bus.approved);
  // The members themselves give up after more than 18 phases, well before the bus's limit, which
  // would have failed the test.
  EXPECT_GT(bus.phases, 1 + 1 + 16);
  EXPECT_EQ(committed(*a), v0);
  EXPECT_EQ(committed(*b), v1);
  ha_gs_notification_type_t type{};
  uint32_t rejection = 0;
  cu_error_t* err = nullptr;
  ASSERT_EQ(b->getProtocolResults(&type, nullptr, &rejection, &err), 0);
  EXPECT_EQ(type, HA_GS_REJECTED_NOTIFICATION);
  ASSERT_NE(err, nullptr);
  cu_rel_error_1(err);
}

// Counts hits, so a test can tell a name that appears once from an error that was collected twice.
size_t occurrences(const std::string& text, const std::string& word) {
  size_t n = 0;
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
  return n;
}

// A transport that shows the last message again in phases without a new
// one: every error still goes round once and the protocol is rejected.
TEST_F(RMVerUpdGblBusTest, ErrorsGoRoundOnceWhenTheLastMessageIsShownAgain) {
  bus.keepMessage = true;
  const uint64_t v1 = commitLocally("N1", "f", bigText(3000, 10));
  FedGroup* a = node(1, true);
  FedGroup* b = node(2, false);
  FedGroup* c = node(3, false);
  bus.groupState = stateOf(v1);
  // Two failing joiners mean two errors to pass round, while one message fits in a phase.
  b->failApply = c->failApply = true;
  join({b, c});
  EXPECT_FALSE(bus.approved);
  // Members that took a repeated message for a new error would keep answering it and run on; a
  // small phase count shows that they recognise it.
  EXPECT_LT(bus.phases, 12);
  cu_error_t* err = nullptr;
  ASSERT_EQ(c->getProtocolResults(nullptr, nullptr, nullptr, &err), 0);
  ASSERT_NE(err, nullptr);
  const std::string joinText = err->cu_msg_default;
  cu_rel_error_1(err);
  EXPECT_EQ(occurrences(joinText, "beta"), 1u) << joinText;
  EXPECT_EQ(occurrences(joinText, "gamma"), 1u) << joinText;
  for (FedGroup* g : {a, b, c}) EXPECT_EQ(RMVerUpdGblTestPeer::data(*g).itsJoinProtocolState, JOIN_PROTO_STATE_BEGIN);

  // The send-message protocol of the members.
  bus.members = {a, b, c};
  // The join was rejected, so membership is set by hand before the three can act as one group.
  for (FedGroup* g : {b, c}) RMVerUpdGblTestPeer::data(*g).bItsIsMember = true;
  b->throwInApply = true;
  static const char kCmd[] = "command";
  ASSERT_EQ(a->sendMessage(kRMvuReqCommand, kCmd, 7, nullptr), 0);
  a->waitForProtocolComplete();
  EXPECT_FALSE(bus.approved);
  EXPECT_LT(bus.phases, 6);
  ASSERT_EQ(a->getProtocolResults(nullptr, nullptr, nullptr, &err), 0);
  ASSERT_NE(err, nullptr);
  const std::string sendText = err->cu_msg_default;
  cu_rel_error_1(err);
  EXPECT_EQ(occurrences(sendText, "beta"), 1u) << sendText;
  // The member that threw aborts as well, once like the others, and all are ready for the next
  // protocol.
  for (FedGroup* g : {a, b, c}) {
    EXPECT_EQ(g->aborts, (std::vector<std::string>{"command"}));
    EXPECT_EQ(RMVerUpdGblTestPeer::data(*g).itsSendMsgProtocolState, SENDMSG_PROTO_STATE_BEGIN);
  }
}

TEST_F(RMVerUpdGblBusTest, AnExceptionOfApplyMessageRejectsAndEveryMemberAborts) {
  FedGroup* a = node(1, true);
  FedGroup* b = node(2, true);
  FedGroup* c = node(3, true);
  b->throwInApply = true;
  static const char kCmd[] = "command";
  ASSERT_EQ(a->sendMessage(kRMvuReqCommand, kCmd, 7, "C"), 0);
  a->waitForProtocolComplete();
  EXPECT_FALSE(bus.approved);
  ha_gs_notification_type_t type{};
  // Starts at 1 because 0 is expected: the failure was node 2's, not the sender's, whose result
  // still carries the error naming beta.
  uint32_t rejection = 1;
  cu_error_t* err = nullptr;
  ASSERT_EQ(a->getProtocolResults(&type, nullptr, &rejection, &err), 0);
  EXPECT_EQ(type, HA_GS_REJECTED_NOTIFICATION);
  EXPECT_EQ(rejection, 0u);
  ASSERT_NE(err, nullptr);
  EXPECT_NE(std::string(err->cu_msg_default).find("beta"), std::string::npos) << err->cu_msg_default;
  cu_rel_error_1(err);
  for (FedGroup* g : {a, b, c}) EXPECT_EQ(g->aborts, (std::vector<std::string>{"command"}));
}

}  // namespace
