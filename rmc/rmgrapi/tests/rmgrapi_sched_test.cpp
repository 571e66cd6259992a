// The scheduler: per-object ordering under both policies (driven directly,
// no thread), command groups that keep or give back their object, sequence
// numbers across the 32-bit wrap, dropped work; then the scheduler thread
// with callback threads of a test RM inside DispatchRequests: asynchronous
// errors, the reserve item, quiesce with threads waiting, idle reports.
#include <gtest/gtest.h>

#include <algorithm>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "rm_test_support.h"
#include "rmcd_support.h"
#include "rmi_api.h"
#include "rmi_proc.h"
#include "rmi_sched.h"
#include "rmi_session.h"

namespace {

using rmtest::eventually;

constexpr uint32_t kGet = RMI_REQ_GET_ATTRS;  // interleaves
constexpr uint32_t kSet = RMI_REQ_SET_ATTRS;  // marked no-interleave below

// One class with one resource, ordering fields only.
struct Objects {
  rmi_rccp_t cls{};
  rmi_rcp_t rsrc{};
  rmi_session_t session{};
  Objects() {
    cls.base.kind = RMI_KIND_RCCP;
    cls.class_id = 7;
    cls.rsrc_rules[kGet] = RMI_RULE_ALLOWED;
    cls.rsrc_rules[kSet] = RMI_RULE_ALLOWED | RMI_RULE_NO_INTERLEAVE;
    rsrc.base.kind = RMI_KIND_RCP;
    rsrc.base.bound_sessions = 1;
    rsrc.rccp = &cls;
    session.session_bit = 1;
  }
};

// A received command group as the reader leaves it: resolved command
// addresses in the table at 56, each command's request kind at 6.
struct Group {
  std::vector<unsigned char> bytes;
  std::vector<std::vector<unsigned char>> commands;
  explicit Group(std::vector<uint16_t> kinds) : bytes(56 + 8 * kinds.size(), 0), commands(kinds.size()) {
    uint32_t n = uint32_t(kinds.size());
    memcpy(&bytes[20], &n, 4);
    for (size_t i = 0; i < kinds.size(); ++i) {
      commands[i].assign(8, 0);
      memcpy(&commands[i][6], &kinds[i], 2);
      unsigned char* p = commands[i].data();
      memcpy(&bytes[56 + 8 * i], &p, sizeof p);
    }
  }
};

class RmOrder : public ::testing::Test {
 protected:
  void SetUp() override {
    rmi_api_once();
    rmi_queue_init(&ready);
  }
  void TearDown() override {
    rmi_error_context_t quiet = {RMI_MODE_NONE, 0, 0, nullptr};
    rmi_free_queue_of_work_items(&ready, &quiet);
    rmi_free_waiting_work(&o.rsrc);
    for (rmi_work_item_t* w : running) rmi_free_work_item(w, &quiet);
    rmi_purge_work_pool();
  }
  rmi_work_item_t* item(uint32_t kind, uint16_t flags = 0) {
    rmi_error_context_t ctx = RMI_API_CONTEXT;
    rmi_work_item_t* w = nullptr;
    EXPECT_EQ(rmi_alloc_work_item(&w, &ctx), 0);
    rmi_init_internal_work_item(w, nullptr, &o.rsrc, kind);
    w->flags = flags;
    return w;
  }
  // A command group item for the resource, on the test session.
  rmi_work_item_t* groupItem(Group& g, uint16_t flags = 0) {
    rmi_work_item_t* w = item(g.commands.empty() ? kGet : 0, flags);
    w->kind = RMI_WI_COMMAND_GROUP;
    w->session = &o.session;
    uint16_t type = RMI_TARGET_RESOURCE;
    memcpy(w->target, &type, 2);
    w->u.msg.packet = g.bytes.data();
    w->u.msg.command = g.commands[0].data();
    memcpy(&w->request_kind, &g.commands[0][6], 2);
    return w;
  }
  void schedule(std::vector<rmi_work_item_t*> items) {
    rmi_work_queue_t q;
    rmi_queue_init(&q);
    for (rmi_work_item_t* w : items) rmi_queue_push(&q, w);
    rmi_schedule_new_work(&order, &q, &ready);
    take();
  }
  void complete(rmi_work_item_t* w) {
    running.erase(std::find(running.begin(), running.end(), w));
    rmi_work_queue_t q;
    rmi_queue_init(&q);
    rmi_queue_push(&q, w);
    rmi_process_completed_work(&order, &q, &ready);
    take();
  }
  // What became ready since the last look, oldest first.
  void take() {
    last.clear();
    while (rmi_work_item_t* w = rmi_queue_pop(&ready)) {
      last.push_back(w);
      running.push_back(w);
    }
  }
  bool isRunning(rmi_work_item_t* w) const { return std::find(running.begin(), running.end(), w) != running.end(); }

  Objects o;
  rmi_sched_order_t order = {0, 1, 0};
  rmi_work_queue_t ready;
  std::vector<rmi_work_item_t*> last, running;
};

TEST_F(RmOrder, OrderedPolicyExclusiveWaitsAndNothingOvertakesIt) {
  rmi_work_item_t *g1 = item(kGet), *g2 = item(kGet), *g3 = item(kGet);
  schedule({g1, g2, g3});
  EXPECT_EQ(last, (std::vector<rmi_work_item_t*>{g1, g2, g3}));
  EXPECT_EQ(o.rsrc.base.running_count, 3u);
  rmi_work_item_t *set = item(kSet), *g4 = item(kGet);
  schedule({set, g4});
  EXPECT_TRUE(last.empty());
  complete(g1);
  complete(g2);
  EXPECT_TRUE(last.empty());
  complete(g3);
  EXPECT_EQ(last, std::vector<rmi_work_item_t*>{set});
  EXPECT_EQ(o.rsrc.base.exclusive_running, 1);
  complete(set);
  EXPECT_EQ(last, std::vector<rmi_work_item_t*>{g4});
  EXPECT_EQ(o.rsrc.base.exclusive_running, 0);
  // The packet's no-interleave bit makes any request exclusive.
  rmi_work_item_t* g5 = item(kGet, RMI_WI_NO_INTERLEAVE);
  schedule({g5});
  EXPECT_TRUE(last.empty());
  complete(g4);
  EXPECT_EQ(last, std::vector<rmi_work_item_t*>{g5});
}

TEST_F(RmOrder, InterleavingPolicyRunsSharedWorkBesideExclusiveWork) {
  order.policy = 1;
  rmi_work_item_t *s1 = item(kSet), *g1 = item(kGet), *s2 = item(kSet), *g2 = item(kGet);
  schedule({s1, g1, s2, g2});
  EXPECT_EQ(last, (std::vector<rmi_work_item_t*>{s1, g1, g2}));
  complete(g1);
  EXPECT_TRUE(last.empty());
  complete(s1);
  EXPECT_EQ(last, std::vector<rmi_work_item_t*>{s2});
  rmi_work_item_t* g3 = item(kGet);
  schedule({g3});
  EXPECT_EQ(last, std::vector<rmi_work_item_t*>{g3});
  complete(s2);
  complete(g2);
  complete(g3);
  EXPECT_EQ(o.rsrc.base.running_count, 0u);
}

TEST_F(RmOrder, GroupWithNoInterleaveKeepsItsObject) {
  for (int policy : {0, 1}) {
    SCOPED_TRACE(policy);
    order.policy = policy;
    // Under the interleaving policy only exclusive work is kept off.
    Group g({uint16_t(kGet), uint16_t(kGet), uint16_t(kGet)});
    rmi_work_item_t* grp = groupItem(g, RMI_WI_NO_INTERLEAVE);
    rmi_work_item_t* other = item(policy == 0 ? kGet : kSet);
    schedule({grp, other});
    EXPECT_EQ(last, std::vector<rmi_work_item_t*>{grp});
    for (uint32_t c = 1; c < 3; ++c) {
      complete(grp);
      ASSERT_EQ(last, std::vector<rmi_work_item_t*>{grp});
      EXPECT_EQ(grp->u.msg.command_index, c);
      EXPECT_FALSE(isRunning(other));
    }
    complete(grp);  // the last command: freed
    EXPECT_EQ(last, std::vector<rmi_work_item_t*>{other});
    EXPECT_EQ(o.session.work_in_flight, 0);
    complete(other);
  }
}

TEST_F(RmOrder, NextCommandKeepsTheGroupsPlaceAcrossTheWrap) {
  // Without the no-interleave bit the next command goes back into the
  // waiting list at the group's own number, before later work; here that
  // number is the last before the 32-bit wrap and the later one is 0.
  order.sequence = 0xFFFFFFFEu;
  Group g({uint16_t(kGet), uint16_t(kGet)});
  rmi_work_item_t* grp = groupItem(g);
  schedule({grp});
  EXPECT_EQ(grp->sequence, 0xFFFFFFFFu);
  rmi_work_item_t *set = item(kSet), *late = item(kSet);
  schedule({set, late});
  EXPECT_EQ(set->sequence, 0u);
  EXPECT_EQ(late->sequence, 1u);
  EXPECT_TRUE(last.empty());
  EXPECT_EQ(o.rsrc.base.waiting, set);
  EXPECT_EQ(set->waiting_link, late);
  complete(grp);
  EXPECT_EQ(last, std::vector<rmi_work_item_t*>{grp});
  EXPECT_EQ(o.rsrc.base.waiting, set);
  complete(grp);
  EXPECT_EQ(last, std::vector<rmi_work_item_t*>{set});
  complete(set);
  EXPECT_EQ(last, std::vector<rmi_work_item_t*>{late});
  EXPECT_TRUE(rmi_seq_before(0xFFFFFFF0u, 0x10u));
  EXPECT_FALSE(rmi_seq_before(0x10u, 0xFFFFFFF0u));
}

// Work joins the end of the waiting list, also after items were taken from
// its middle and its end, and a next command still goes back to its place.
TEST_F(RmOrder, WaitingListKeepsItsOrderAsItemsLeaveAnywhere) {
  order.policy = 1;
  auto waiting = [&] {
    std::vector<rmi_work_item_t*> w;
    for (rmi_work_item_t* i = o.rsrc.base.waiting; i != nullptr; i = i->waiting_link) w.push_back(i);
    return w;
  };
  rmi_work_item_t* s1 = item(kSet);
  schedule({s1});
  rmi_work_item_t *s2 = item(kSet), *s3 = item(kSet);
  schedule({s2, s3});
  EXPECT_EQ(waiting(), (std::vector<rmi_work_item_t*>{s2, s3}));
  complete(s1);  // the front leaves
  EXPECT_EQ(last, std::vector<rmi_work_item_t*>{s2});
  rmi_work_item_t* s4 = item(kSet);
  schedule({s4});
  EXPECT_EQ(waiting(), (std::vector<rmi_work_item_t*>{s3, s4}));
  complete(s2);
  complete(s3);
  EXPECT_EQ(waiting().size(), 0u);  // the end left last
  rmi_work_item_t* s5 = item(kSet);
  schedule({s5});
  EXPECT_EQ(waiting(), std::vector<rmi_work_item_t*>{s5});
  complete(s4);
  complete(s5);

  // A group's next command goes back to the front and runs; new work still
  // joins the end.
  order.policy = 0;
  Group g({uint16_t(kGet), uint16_t(kGet)});
  rmi_work_item_t *ex = item(kSet), *grp = groupItem(g), *late = item(kSet);
  schedule({ex});
  schedule({grp, late});
  EXPECT_EQ(waiting(), (std::vector<rmi_work_item_t*>{grp, late}));
  complete(ex);
  EXPECT_EQ(last, std::vector<rmi_work_item_t*>{grp});
  rmi_work_item_t* ex2 = item(kSet);
  schedule({ex2});
  complete(grp);
  EXPECT_EQ(last, std::vector<rmi_work_item_t*>{grp});
  EXPECT_EQ(waiting(), (std::vector<rmi_work_item_t*>{late, ex2}));
  rmi_work_item_t* ex3 = item(kSet);
  schedule({ex3});
  EXPECT_EQ(waiting(), (std::vector<rmi_work_item_t*>{late, ex2, ex3}));
  for (rmi_work_item_t* w : {grp, late, ex2, ex3}) {
    complete(w);
    EXPECT_EQ(last.size(), w == ex3 ? 0u : 1u);
  }
}

// Queueing many requests for one object takes time in proportion to their
// number: 64k requests in well under a second even under the sanitizers,
// where placing each from the front of the list takes minutes.
TEST_F(RmOrder, ManyRequestsForOneObjectQueueInLinearTime) {
  rmi_work_item_t* first = item(kSet);
  schedule({first});
  constexpr int kRequests = 65536, kChunk = 1024;
  const auto bound = std::chrono::seconds(10);
  const auto t0 = std::chrono::steady_clock::now();
  int queued = 0;
  while (queued < kRequests && std::chrono::steady_clock::now() - t0 < bound) {
    rmi_work_queue_t q;
    rmi_queue_init(&q);
    for (int i = 0; i < kChunk; ++i) rmi_queue_push(&q, item(kSet));
    rmi_schedule_new_work(&order, &q, &ready);
    queued += kChunk;
  }
  EXPECT_EQ(queued, kRequests) << "still queueing after " << bound.count() << " s";
  EXPECT_TRUE(ready.count == 0);
  // They run one after another, in their order.
  rmi_work_item_t* prev = first;
  uint32_t seq = first->sequence;
  for (int i = 0; i < 3; ++i) {
    complete(prev);
    ASSERT_EQ(last.size(), 1u);
    EXPECT_EQ(last[0]->sequence, ++seq);
    prev = last[0];
  }
}

TEST_F(RmOrder, WorkForAnUnboundObjectIsDroppedAndTheSessionRefusesMore) {
  mp_stats_t before;
  rmi_work_pool_stat(&before);
  Group g({uint16_t(kGet)});
  o.rsrc.base.bound_sessions = 2;  // another session's
  schedule({groupItem(g)});
  EXPECT_TRUE(last.empty());
  o.rsrc.base.bound_sessions = 1;
  schedule({groupItem(g)});
  EXPECT_TRUE(last.empty());
  EXPECT_EQ(o.session.work_in_flight, 0);
  mp_stats_t after;
  rmi_work_pool_stat(&after);
  EXPECT_EQ(after.totalBlocks - after.freeBlocks, before.totalBlocks - before.freeBlocks);
  // Internal work still runs.
  schedule({item(kGet)});
  EXPECT_EQ(last.size(), 1u);
}

// --- The scheduler thread and the callback threads --------------------------

struct Recorder {
  std::mutex m;
  std::condition_variable cv;
  std::vector<int32_t> codes;
  bool hold = false;  // AsyncError blocks while set
};
Recorder g_rec;

void asyncError(rm_object_handle_t, rm_async_error_level_t, int32_t code, cu_error_t*) {
  std::unique_lock<std::mutex> l(g_rec.m);
  g_rec.codes.push_back(code);
  g_rec.cv.notify_all();
  g_rec.cv.wait(l, [] { return !g_rec.hold; });
}

std::atomic<int> g_inside{0}, g_most{0}, g_ran{0};
int slowRoutine(rmi_work_item_t*, rmi_error_context_t*) {
  int n = ++g_inside;
  for (int m = g_most; n > m && !g_most.compare_exchange_weak(m, n);) {
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  --g_inside;
  ++g_ran;
  return 0;
}

class RmSched : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!rmtest::kEntered) GTEST_SKIP() << "needs root for a private mount namespace";
    rmtest::ClassSpec a = rmtest::classSpec(2, "Kv.A");
    rmtest::freshRM({a});
    cu_assume_utf8_1();
    ASSERT_EQ(rm_get_default_RMCP_methods(&methods), 0);
    methods.AsyncError = asyncError;  // the other RM slots stay the defaults
    g_rec.codes.clear();
    g_rec.hold = false;
  }
  void TearDown() override {
    release();
    if (token != nullptr) {
      rmtest::Ended e = rmtest::quiesceAndTerm(token, methods, threads);
      EXPECT_TRUE(e.quiesce == 0 || e.quiesce == RM_E_QUIESCED) << e.quiesce;  // the test may have quiesced
      EXPECT_EQ(e.term, 0);
    }
    stopThreads();
    rmi_request_routines[RMI_REQ_MESSAGE_RECEIVED] = rmi_proc_message_received;
  }
  int init(uint32_t flags = RM_INIT_OWN_SERVER) {
    return rm_init("RMT", 0x50021, &handle, &methods, flags, &token);
  }
  void deliverNotices() { threads.push_back(rmtest::noticePump(methods.DispatchRequests, token)); }
  void stopThreads() {
    for (auto& t : threads) t.join();
    threads.clear();
  }
  void release() {
    std::lock_guard<std::mutex> l(g_rec.m);
    g_rec.hold = false;
    g_rec.cv.notify_all();
  }
  size_t codesSeen() {
    std::lock_guard<std::mutex> l(g_rec.m);
    return g_rec.codes.size();
  }
  int handle = 0;
  rm_RMCP_methods_t methods;
  rm_lib_token_t token = nullptr;
  std::vector<std::thread> threads;
};

TEST_F(RmSched, CallbackThreadsRunWorkBesideEachOtherAndQuiesceEndsThem) {
  ASSERT_EQ(init(), 0);
  EXPECT_EQ(methods.DispatchRequests(token, RM_DISPATCH_WAIT), 0);  // nothing queued: at once
  EXPECT_EQ(methods.DispatchRequests(token, 2), RM_E_INVALID_PARAMETER);
  int other = 0;
  EXPECT_EQ(methods.DispatchRequests(&other, RM_DISPATCH_WAIT), RM_E_INVALID_TOKEN);

  // Requests for the RM that interleave run on four threads at once.
  rmi_request_routines[RMI_REQ_MESSAGE_RECEIVED] = slowRoutine;
  g_inside = g_most = g_ran = 0;
  std::vector<int> rcs(4, -1);
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([this, &rcs, i] { rcs[i] = methods.DispatchRequests(token, RM_DISPATCH_ASSIGN_THREAD); });
  rmi_work_queue_t q;
  rmi_queue_init(&q);
  for (int i = 0; i < 8; ++i) {
    rmi_work_item_t* w = nullptr;
    rmi_error_context_t ctx = RMI_API_CONTEXT;
    ASSERT_EQ(rmi_alloc_work_item(&w, &ctx), 0);
    rmi_init_internal_work_item(w, nullptr, rmi_API.rmcp, RMI_REQ_MESSAGE_RECEIVED);
    rmi_queue_push(&q, w);
  }
  rmi_schedule_work_items(&q);
  EXPECT_TRUE(eventually([] { return g_ran == 8; }));
  EXPECT_GE(g_most.load(), 2);
  rmi_sched_async_error(RM_ASYNC_WARNING, 0x10002, nullptr);
  EXPECT_TRUE(eventually([this] { return codesSeen() == 1; }));

  // The quiesce ends every waiting thread with 2610-904 and the state
  // becomes quiesced once the last has left.
  EXPECT_EQ(rm_quiesce(token), 0);
  stopThreads();
  for (int rc : rcs) EXPECT_EQ(rc, RM_E_QUIESCED);
  pthread_mutex_lock(&rmi_API.mutex);
  EXPECT_EQ(rmi_API.state, RMI_STATE_QUIESCED);
  EXPECT_EQ(rmi_API.dispatcher_count, 0);
  pthread_mutex_unlock(&rmi_API.mutex);
  EXPECT_EQ(methods.DispatchRequests(token, RM_DISPATCH_WAIT), RM_E_QUIESCED);
  EXPECT_EQ(rm_term(token), 0);
  token = nullptr;
}

TEST_F(RmSched, TwoShortagesInARowGiveOneAsyncError) {
  ASSERT_EQ(init(), 0);
  g_rec.hold = true;
  std::vector<int> rcs(2, -1);
  for (int i = 0; i < 2; ++i)
    threads.emplace_back([this, &rcs, i] { rcs[i] = methods.DispatchRequests(token, RM_DISPATCH_ASSIGN_THREAD); });
  rmi_sched_async_error(RM_ASYNC_SEVERE, RM_E_NOMEM, nullptr);
  ASSERT_TRUE(eventually([this] { return codesSeen() == 1; }));
  rmi_sched_async_error(RM_ASYNC_SEVERE, RM_E_NOMEM, nullptr);  // the reserve is busy: dropped
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(codesSeen(), 1u);
  release();
  // Once delivered the reserve serves the next shortage again.
  EXPECT_TRUE(eventually([this] {
    rmi_sched_async_error(RM_ASYNC_SEVERE, RM_E_NOMEM, nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return codesSeen() >= 2;
  }));
  EXPECT_EQ(g_rec.codes[0], RM_E_NOMEM);
  EXPECT_EQ(rm_quiesce(token), 0);
  stopThreads();
  for (int rc : rcs) EXPECT_EQ(rc, RM_E_QUIESCED);
}

TEST_F(RmSched, QuiesceWithoutCallbackThreadsAndWorkLeftQueued) {
  ASSERT_EQ(init(), 0);
  // Work queued for dispatch when the scheduler finishes is not run; rm_term
  // frees it (ASan sees no leak of its error object).
  cu_error_t* err = nullptr;
  ASSERT_EQ(cu_pkg_error_1(&err, 5, nullptr, "x.cat", 1, 1, "lost"), 0);
  rmi_sched_async_error(RM_ASYNC_WARNING, 0x10002, err);
  EXPECT_TRUE(eventually([] {
    pthread_mutex_lock(&rmi_API.dispatch_mutex);
    uint32_t n = rmi_API.dispatch_queue.count;
    pthread_mutex_unlock(&rmi_API.dispatch_mutex);
    return n == 1;
  }));
  EXPECT_EQ(rm_quiesce(token), 0);
  EXPECT_TRUE(eventually([] {
    pthread_mutex_lock(&rmi_API.mutex);
    int s = rmi_API.state;
    pthread_mutex_unlock(&rmi_API.mutex);
    return s == RMI_STATE_QUIESCED;
  }));
  EXPECT_EQ(codesSeen(), 0u);
  EXPECT_EQ(rm_term(token), 0);
  token = nullptr;
}

// A quiesce while one callback thread is inside an RM method and others
// wait in the dispatch entry: the waiting ones leave with 2610-904 at once,
// rm_term refuses until the busy one has left too, then succeeds.
TEST_F(RmSched, QuiesceAndTermWithThreadsInsideTheDispatchEntry) {
  ASSERT_EQ(init(), 0);
  g_rec.hold = true;
  std::vector<std::atomic<int>> rcs(3);
  for (auto& rc : rcs) rc = -1;
  auto quiesced = [&rcs] {
    return std::count_if(rcs.begin(), rcs.end(), [](const std::atomic<int>& rc) { return rc == RM_E_QUIESCED; });
  };
  for (int i = 0; i < 3; ++i)
    threads.emplace_back([this, &rcs, i] { rcs[i] = methods.DispatchRequests(token, RM_DISPATCH_ASSIGN_THREAD); });
  rmi_sched_async_error(RM_ASYNC_WARNING, 0x10002, nullptr);
  ASSERT_TRUE(eventually([this] { return codesSeen() == 1; }));  // one thread held inside AsyncError
  EXPECT_EQ(rm_quiesce(token), 0);
  EXPECT_TRUE(eventually([&] { return quiesced() == 2; }));
  EXPECT_EQ(rm_term(token), RM_E_QUIESCE_NOT_COMPLETE);
  release();
  stopThreads();
  EXPECT_EQ(quiesced(), 3);
  EXPECT_TRUE(eventually([] {
    pthread_mutex_lock(&rmi_API.mutex);
    int s = rmi_API.state;
    pthread_mutex_unlock(&rmi_API.mutex);
    return s == RMI_STATE_QUIESCED;
  }));
  EXPECT_EQ(rm_term(token), 0);
  token = nullptr;
}

TEST_F(RmSched, IdleReportsWhileNothingRuns) {
  rmtest::Daemon d;
  ASSERT_TRUE(d.start("sleep 300\nhello 1 1\nexpect 3\nend\n"));  // the segment id, then idle reports
  ASSERT_EQ(init(0), 0);
  deliverNotices();  // the connected notice is work in flight until the RM has it
  ASSERT_EQ(rm_start_idle_timer(token), 0);
  std::string log = d.finish();
  EXPECT_GE(rmtest::count(log, "code=0x200c"), 2u) << log;
}

struct RmcMessage {
  int32_t a, b;
  std::string data;
};
std::mutex g_msgMutex;
std::vector<RmcMessage> g_msgs;
std::vector<int> g_conn;
int g_replyRc = -1;
// Replies while the session is up: the RM counts as connected.
void rmcMessage(rm_object_handle_t h, int32_t a, int32_t b, void* data, uint32_t size) {
  int rc = rmi_API.rmcp->methods.SendRMCMessage(h, rmi_API.rmcp, -1, b, data, size);
  std::lock_guard<std::mutex> l(g_msgMutex);
  g_replyRc = rc;
  g_msgs.push_back({a, b, std::string(static_cast<char*>(data), size)});
}
void connChanged(rm_object_handle_t, rm_conn_changed_t s) {
  std::lock_guard<std::mutex> l(g_msgMutex);
  g_conn.push_back(s);
}

TEST_F(RmSched, ASessionRefusesWorkAfterAMissingTargetUntilItsCleanUp) {
  rmtest::Daemon d;
  ASSERT_TRUE(d.start("hello 1 0\nclassgroup 99 400f\ngroup 400f\nsleep 200\nreconnect\nhello 1 0\ngroup 400f\n"
                      "sleep 200\nend\n"));
  ASSERT_EQ(init(0), 0);
  deliverNotices();
  std::string log = d.finish();
  EXPECT_EQ(rmtest::count(log, "announce "), 2u) << log;
  uint32_t refresh = rmi_pkt_to_proc_type(0x400f, 0);
  auto queued = [refresh] {
    uint32_t n = 0;
    pthread_mutex_lock(&rmi_API.dispatch_mutex);
    for (rmi_work_item_t* w = rmi_API.dispatch_queue.tail; w != nullptr; w = w->newer)
      if (w->kind == RMI_WI_COMMAND_GROUP && w->request_kind == refresh) ++n;
    pthread_mutex_unlock(&rmi_API.dispatch_mutex);
    return n;
  };
  // The missing class and the group after it were dropped; the second
  // session's group was taken.
  EXPECT_TRUE(eventually([&] { return queued() == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(queued(), 1u);
}

TEST_F(RmSched, NotificationsReachTheRMSlotsAndBadLengthsAreRefused) {
  g_msgs.clear();
  g_conn.clear();
  methods.RMCMessageReceived = rmcMessage;
  methods.ConnectionChanged = connChanged;
  rmtest::Daemon d;
  ASSERT_TRUE(d.start("hello 1 0\nasyncerr 1\nrmcmsgbad 1 2 xyz\nrmcmsg 5 6 hello\nnotify 1006\nsleep 300\nend\n"));
  ASSERT_EQ(init(0), 0);
  std::vector<int> rcs(3, -1);
  for (int i = 0; i < 3; ++i)
    threads.emplace_back([this, &rcs, i] { rcs[i] = methods.DispatchRequests(token, RM_DISPATCH_ASSIGN_THREAD); });
  d.finish();
  EXPECT_TRUE(eventually([] {
    std::lock_guard<std::mutex> l(g_msgMutex);
    return !g_msgs.empty() && g_conn.size() >= 3;
  }));
  EXPECT_TRUE(eventually([this] { return codesSeen() >= 2; }));
  {
    std::lock_guard<std::mutex> l(g_msgMutex);
    ASSERT_EQ(g_msgs.size(), 1u);  // the data passing the packet never reached the RM
    EXPECT_EQ(g_msgs[0].a, 5);
    EXPECT_EQ(g_msgs[0].b, 6);
    EXPECT_EQ(g_msgs[0].data, "hello");
    EXPECT_EQ(g_replyRc, 0);
    // Connected on the identification, the daemon's recovery notice, and
    // disconnected when the session ended.
    EXPECT_EQ(g_conn, (std::vector<int>{RM_RMC_CONNECTED, RM_RMC_RECOVERY_COMPLETE, RM_RMC_DISCONNECTED}));
  }
  {
    std::lock_guard<std::mutex> l(g_rec.m);
    // The daemon's error without a block, and the refused message as an
    // internal error on a library thread.
    EXPECT_NE(std::find(g_rec.codes.begin(), g_rec.codes.end(), 0), g_rec.codes.end());
    EXPECT_NE(std::find(g_rec.codes.begin(), g_rec.codes.end(), RM_E_INTERNAL), g_rec.codes.end());
  }
  EXPECT_EQ(rm_quiesce(token), 0);
  stopThreads();
  for (int rc : rcs) EXPECT_EQ(rc, RM_E_QUIESCED);
}

}  // namespace
