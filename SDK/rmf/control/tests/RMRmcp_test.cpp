// RMRmcp: registries, class binding answers, callback-thread slots, tree
// paths, resource handles, the stubs, and the RM API instance against the
// fake RMC daemon (teardown while a callback is inside a request).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "control/RMClasses.h"
#include "errors/RMExceptions.h"
#include "trace/RMFTrace.h"
#include "control/RMRccp.h"
#include "control/RMRmcp.h"
#include "runtime/RMRunnable.h"
#include "control/RMStubs.h"
#include "update/RMVerUpd.h"
#include "registry/RMTree.h"
#include "qz_tr.h"
#include "rm_test_support.h"
#include "rmcd_support.h"

namespace {

using namespace kelvo_rmf3v;
namespace fs = std::filesystem;

// Leaves out both the cluster tree and the RM API instance, so a control point can be built
// without /var/qz or a daemon. Each flag is also used alone further down, by the tests that need
// the other half.
constexpr int kLocal = RMRMCP_NO_CLUSTER_TREE | RMRMCP_DEFER_RMAPI;

// Deleted through its own type: RMRmcp has no virtual destructor.
struct LocalRmcp final : RMRmcp {
  LocalRmcp() : RMRmcp("RMT", 1, nullptr, 0, kLocal) {}
};

// Counts over the whole process, and every TestRccp of every test adds to it, so a test that
// checks it must set it to zero first.
int g_rccpsDeleted = 0;
struct TestRccp : RMRccp {
  TestRccp(RMRmcp* r, const char* name, uint16_t id) : RMRccp(r, name, id) {}
  ~TestRccp() override { ++g_rccpsDeleted; }
};

// One entry per answer, in the order the answers arrive. Unbind answers and bind errors leave rccp
// null.
struct Answer {
  rm_lib_token_t token;
  RMRccp* rccp;
  int errorId;  // -1: no error
};

// Gives -1 for a null error, so a success can be told from an error whatever id the error carries.
int errorIdOf(cu_error_t* e) { return e == nullptr ? -1 : e->cu_error_id; }

// Must be made with new, because responseComplete() deletes it. Both pointers have no initial
// value and must be set before the object is handed over; what they point to has to outlive it.
struct FakeBind : RMBindRCCPResponse {
  FakeBind() : RMBindRCCPResponse(nullptr) {}
  std::vector<Answer>* out;
  bool* completed;
  int bindRCCPResponse(rm_lib_token_t t, RMRccp* r) override {
    out->push_back({t, r, -1});
    return 0;
  }
  int bindRCCPErrorResponse(rm_lib_token_t t, cu_error_t* e) override {
    out->push_back({t, nullptr, errorIdOf(e)});
    return 0;
  }
  int responseComplete() override {
    *completed = true;
    // The object is gone after this, so the test reads the outcome from its own variables and
    // never through the response.
    delete this;
    return 0;
  }
};

// Unlike a bind, an unbind has one answer function for both outcomes: a null error means success.
// It has the same lifetime rules as FakeBind, with text as a third pointer to set.
struct FakeUnbind : RMUnbindRCCPResponse {
  FakeUnbind() : RMUnbindRCCPResponse(nullptr) {}
  std::vector<Answer>* out;
  bool* completed;
  std::string* text;
  int unbindRCCPResponse(rm_lib_token_t t, cu_error_t* e) override {
    out->push_back({t, nullptr, errorIdOf(e)});
    // Copies the message into the test's string, since this object is deleted before the test
    // looks. A success leaves the string as it was.
    if (e != nullptr && e->cu_msg_default != nullptr) *text = e->cu_msg_default;
    return 0;
  }
  int responseComplete() override {
    *completed = true;
    delete this;
    return 0;
  }
};

TEST(RMRmcp, RegistriesFindWalkAndEndWithTheControlPoint) {
  g_rccpsDeleted = 0;
  // Taken before the control point exists and compared after its end, so references held elsewhere
  // in the process cancel out.
  unsigned refs = kelvo_rmf::RMTraceRefs();
  auto* rmcp = new LocalRmcp;
  EXPECT_EQ(pRMRmcp, rmcp);
  EXPECT_EQ(rmcp->getLibToken(), nullptr);
  EXPECT_EQ(rmcp->termRMapi(), 0);  // no instance: nothing to end
  EXPECT_STREQ(rmcp->getClusterName(), "IW");
  EXPECT_STREQ(rmcp->getResourceManagerName(), "RMT");

  // The constructor registers the class with the control point; no separate call adds it. Nothing
  // here deletes a: the control point does that when it ends.
  auto* a = new TestRccp(rmcp, "Kv.A", 2);
  auto* b = new TestRccp(rmcp, "Kv.B", 3);
  EXPECT_EQ(rmcp->findRccpById(2), a);
  EXPECT_EQ(rmcp->findRccpByName("Kv.B"), b);
  EXPECT_EQ(rmcp->findRccpById(9), nullptr);
  EXPECT_EQ(rmcp->findRccpByName("Kv.C"), nullptr);

  // Newest first, the last flagged; a callback may use the registry again.
  struct Seen {
    RMRmcp* rmcp;
    std::vector<std::pair<RMRccp*, int>> v;
  } seen{rmcp, {}};
  // The callback has no captures, so its state travels through the void pointer. With a registered
  // before b the walk gives {b, 0} and then {a, 1}.
  rmcp->enumerateRccps(
      [](void* p, RMRccp* r, int last) {
        auto* s = static_cast<Seen*>(p);
        s->v.push_back({r, last});
        // A result of 1 continues the walk and 0 stops it. If the nested lookup went wrong, the
        // walk would end after b and the comparison below would fail on the missing entry.
        return s->rmcp->findRccpById(r->getResourceClassId()) == r ? 1 : 0;
      },
      &seen);
  EXPECT_EQ(seen.v, (std::vector<std::pair<RMRccp*, int>>{{b, 0}, {a, 1}}));
  seen.v.clear();
  // Returning 0 at once must leave one entry, although two classes are registered.
  rmcp->enumerateRccps(
      [](void* p, RMRccp* r, int last) {
        static_cast<Seen*>(p)->v.push_back({r, last});
        return 0;
      },
      &seen);
  EXPECT_EQ(seen.v.size(), 1u);
  // The destructor takes the class out of the registry by itself, which also keeps the control
  // point from deleting it again later.
  delete b;
  EXPECT_EQ(rmcp->findRccpByName("Kv.B"), nullptr);

  // The class control points go with the control point (the update
  // objects' registry is tested with real objects in RMVerUpd_test); so
  // does the trace reference it held.
  delete rmcp;
  // One deletion is b's, made by hand above; the other is a's, made by the control point.
  EXPECT_EQ(g_rccpsDeleted, 2);
  EXPECT_EQ(pRMRmcp, nullptr);
  EXPECT_EQ(kelvo_rmf::RMTraceRefs(), refs);
}

TEST(RMRmcp, BindAnswersEachClassAndUnbindRefusesAnUnboundOne) {
  RMRmcp rmcp("RMT", 1, nullptr, 0, kLocal);
  // Declared after the control point and so destroyed before it. In the other order the control
  // point would delete an object that lives on the stack.
  TestRccp a(&rmcp, "Kv.A", 2);
  // Only the addresses are used, as two distinct library tokens; the values never matter.
  int t1 = 0, t2 = 0;
  std::vector<Answer> out;
  bool done = false;
  // Class 9 is served by no control point and, without an RM API
  // instance, has no name: it gets 0x10009 and class 2 is bound anyway.
  rm_bind_RCCP_data_t data[] = {{9, &t1}, {2, &t2}};
  auto* bind = new FakeBind;
  bind->out = &out;
  bind->completed = &done;
  // Hands the response over; it has deleted itself by the time its completion flag is seen.
  rmcp.bindRCCP(bind, data, 2);
  ASSERT_TRUE(done);
  ASSERT_EQ(out.size(), 2u);
  // Answers come in the order of the request, so the failed class 9 is first and does not stop
  // class 2 behind it.
  EXPECT_EQ(out[0].token, &t1);
  EXPECT_EQ(out[0].errorId, RM_E_INVALID_CLASS_NAME);
  EXPECT_EQ(out[1].token, &t2);
  EXPECT_EQ(out[1].rccp, &a);
  EXPECT_EQ(a.getLibraryToken(), &t2);
  EXPECT_TRUE(a.isBoundTo());

  // Never bound, so it has no token to give back: its answer carries a null token and an invalid
  // handle error, while a's carries &t2.
  TestRccp b(&rmcp, "Kv.B", 3);
  RMRccp* classes[] = {&a, &b};
  out.clear();
  done = false;
  std::string text;
  auto* unbind = new FakeUnbind;
  unbind->out = &out;
  unbind->completed = &done;
  unbind->text = &text;
  rmcp.unbindRCCP(unbind, classes, 2);
  ASSERT_TRUE(done);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].token, &t2);
  EXPECT_EQ(out[0].errorId, -1);
  EXPECT_EQ(out[1].token, nullptr);
  EXPECT_EQ(out[1].errorId, RM_E_INVALID_HANDLE);
  // The success for a does not touch the string, so this text can only come from the answer for b.
  EXPECT_EQ(text, "Invalid object handle.");
  EXPECT_FALSE(a.isBoundTo());

  cu_error_t* err = nullptr;
  // The class does not override createRCCP, so the call returns null and fills in an error, which
  // the caller has to release.
  EXPECT_EQ(rmcp.createRCCP("Kv.Z", &err), nullptr);
  EXPECT_EQ(errorIdOf(err), RM_E_INVALID_CLASS_NAME);
  cu_rel_error_1(err);
}

// The RM API's response objects with functions that record their calls in
// the object's data_p.
std::vector<std::string>& callsOf(void* p) { return *static_cast<std::vector<std::string>*>(p); }
// Casts the handle straight back to RMRccp*, so a handle must have been made from a pointer of
// exactly that type. The suffix "tables" appears only if both method tables were passed.
int rspBind(rm_bind_RCCP_response_t* r, rm_lib_token_t, rm_object_handle_t h,
            const rm_RCCP_methods_t* c, const rm_RCP_methods_t* p) {
  callsOf(r->data_p).push_back(std::string("bind ") +
                               static_cast<RMRccp*>(h)->getResourceClassName() +
                               (c != nullptr && p != nullptr ? " tables" : ""));
  return 0;
}
int rspBindError(rm_bind_RCCP_response_t* r, rm_lib_token_t, const cu_error_t* e) {
  callsOf(r->data_p).push_back("error " + std::to_string(e != nullptr ? e->cu_error_id : 0));
  return 0;
}
// Records only whether a token and an error were present, which is enough to tell a bound class
// from an unbound one.
int rspUnbind(rm_unbind_RCCP_response_t* r, rm_lib_token_t t, const cu_error_t* e) {
  callsOf(r->data_p).push_back(std::string("unbind ") + (t != nullptr ? "token" : "none") +
                               (e != nullptr ? " error" : ""));
  return 0;
}
// The bind and unbind structures each want a completion function taking their own type; one body
// is instantiated for both.
template <typename R>
int rspComplete(R* r) {
  callsOf(r->data_p).push_back("complete");
  return 0;
}

TEST(RMRmcp, BindStubsAnswerThroughTheRMAPIResponseObjects) {
  LocalRmcp rmcp;
  TestRccp a(&rmcp, "Kv.A", 2);
  std::vector<std::string> calls;
  rm_bind_RCCP_response_t bind{};
  bind.data_p = &calls;
  bind.BindRCCPResponse = rspBind;
  bind.BindRCCPErrorResponse = rspBindError;
  bind.ResponseComplete = rspComplete<rm_bind_RCCP_response_t>;
  int t1 = 0, t2 = 0;
  rm_bind_RCCP_data_t data[] = {{2, &t2}, {9, &t1}};
  // The order is the reverse of the previous test: the class that can be bound comes first and the
  // unknown one second, so an error after a success is covered too.
  stubBindRCCP(&rmcp, &bind, data, 2);
  EXPECT_EQ(calls, (std::vector<std::string>{"bind Kv.A tables", "error " + std::to_string(RM_E_INVALID_CLASS_NAME),
                                             "complete"}));
  EXPECT_EQ(a.getLibraryToken(), &t2);

  calls.clear();
  rm_unbind_RCCP_response_t unbind{};
  unbind.data_p = &calls;
  unbind.UnbindRCCPResponse = rspUnbind;
  unbind.ResponseComplete = rspComplete<rm_unbind_RCCP_response_t>;
  // The same class twice: the first entry gives up the token, so the second finds the class
  // unbound and gets the null token and the error. The casts make the handles RMRccp pointers, as
  // the response functions expect.
  rm_object_handle_t classes[] = {static_cast<RMRccp*>(&a), static_cast<RMRccp*>(&a)};
  stubUnbindRCCP(&rmcp, &unbind, classes, 2);
  EXPECT_EQ(calls, (std::vector<std::string>{"unbind token", "unbind none error", "complete"}));
}

// A callback thread that runs until told to end.
struct HeldThread : RMRunnable {
  // Atomic because the test sets it while the callback thread polls it.
  std::atomic<bool> release{false};
  HeldThread() : RMRunnable(0, 0, 1, 1) {}
  // Stops the thread here rather than in the base, while release still exists for run() to read.
  // Since run() looks at nothing else, release must be true before a started object is destroyed.
  ~HeldThread() override { syncStop(); }
  void* run(void*) override {
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return nullptr;
  }
};

TEST(RMRmcp, TwoHundredFiftySixThreadSlotsAndAnEndedThreadsSlotIsReused) {
  RMRmcp rmcp("RMT", 1, nullptr, 0, kLocal);
  std::vector<HeldThread*> held;
  // Claims every slot. startCallbackThread() assigns the slot and start() sets the thread running;
  // both are needed for a slot that counts as in use.
  for (int i = 0; i < RMRMCP_MAX_THREADS; ++i) {
    auto* t = new HeldThread;
    pthread_t id = 0;
    rmcp.startCallbackThread(&id, t);
    t->start(&rmcp);
    held.push_back(t);
  }
  // All slots hold a running thread, so one more request throws instead of waiting for a free one.
  EXPECT_THROW(rmcp.startCallbackThread(nullptr, new HeldThread), kelvo_rmf::RMTooManyThreads);
  held[5]->release = true;
  // Waits up to 500 times 2 ms, about a second, for the thread to be seen as ended; setting
  // release alone does not free the slot yet.
  for (int i = 0; i < 500 && held[5]->getRunning(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  auto* t = new HeldThread;
  rmcp.startCallbackThread(nullptr, t);
  // Slot 5 is the one whose thread has ended, so the new thread must land there.
  EXPECT_EQ(rmcp.getCallbackThread(5), t);
  t->start(&rmcp);
  // Goes through the slots and not through held, because slot 5 now belongs to t. Without this the
  // threads would never leave run() and the control point could not finish stopping them.
  for (uint32_t i = 0; i < RMRMCP_MAX_THREADS; ++i)
    static_cast<HeldThread*>(rmcp.getCallbackThread(i))->release = true;
}

struct ErrorRecords {
  std::atomic<int> dispatch{0};
  // Static so that it fits a plain function pointer; the object comes back through p. Records
  // without text are passed over before strstr, which must not be given null.
  static void hook(const tr_test_record_t* r, void* p) {
    if (r->category == 0 && r->text != nullptr && strstr(r->text, "DispatchRequests") != nullptr)
      ++static_cast<ErrorRecords*>(p)->dispatch;
  }
};

TEST(RMRmcp, ACallbackThreadKeepsDispatchingAfterFailuresAndRecordsEach) {
  ErrorRecords records;
  // Installed before the control point exists, so that the first failure of its thread is counted
  // too.
  tr_test_set_record_hook(ErrorRecords::hook, &records);
  {
    // Without an RM API instance every dispatch fails.
    LocalRmcp rmcp;
    rmcp.start(nullptr);
    // Five records show that the thread went on after a failed dispatch; a thread that gave up on
    // the first would leave the count at one.
    EXPECT_TRUE(rmtest::eventually([&] { return records.dispatch >= 5; }));
    EXPECT_TRUE(rmcp.getCallbackThread(0)->getRunning());
  }  // the destructor stops the thread
  // Taken out only after the inner block has ended the thread, and while records still exists, so
  // the hook is never called with a dead object.
  tr_test_set_record_hook(nullptr, nullptr);
}

// The overrides write to a plain vector without a lock. That is enough here because the stubs call
// them on the test's own thread.
struct Recording : RMRmcp {
  Recording() : RMRmcp("RMT", 1, nullptr, 0, kLocal) {}
  void connectionChanged(rm_conn_changed_t s) override { calls.push_back("conn " + std::to_string(s)); }
  void asyncError(rm_async_error_level_t l, int code, cu_error_t*) override {
    calls.push_back("async " + std::to_string(l) + " " + std::to_string(code));
  }
  // Builds the string from the length, so the message needs no terminating zero.
  void RMCMessageReceived(int32_t a, int32_t b, void* p, uint32_t n) override {
    calls.push_back("msg " + std::to_string(a) + " " + std::to_string(b) + " " +
                    std::string(static_cast<char*>(p), n));
  }
  std::vector<std::string> calls;
};

TEST(RMRmcp, StubsReachTheVirtualOperations) {
  Recording r;
  char text[] = "hi";
  stubConnectionChangedRmcp(&r, RM_RMC_RECOVERY_COMPLETE);
  stubAsyncError(&r, RM_ASYNC_SEVERE, 0x10002, nullptr);
  stubRMCMessageReceived(&r, 5, 6, text, 2);
  // The codes are printed in decimal: 0x10002 is 65536 + 2 = 65538.
  EXPECT_EQ(r.calls, (std::vector<std::string>{"conn 2", "async 1 65538", "msg 5 6 hi"}));
}

TEST(RMRmcp, ResourceHandlesCarryTheNodeNumberOrTheClusterMark) {
  // With flag 0 the node number 7 is ignored and the upper half becomes 0xffff, giving the header
  // 0xffff0021. With flag 1 it is kept, giving 0x00070021.
  struct {
    uint32_t flag;
    uint16_t node;
    uint32_t headerNode;
  } cases[] = {{0, 7, 0xffff}, {1, 7, 7}};
  for (const auto& c : cases) {
    qz_resource_handle_t h[3];
    RMRmcp::makeResourceHandles(0x21, c.node, c.flag, 3, h);
    for (const auto& one : h) {
      EXPECT_EQ(one.qz_header & 0xffff, 0x21u);
      EXPECT_EQ(one.qz_header >> 16, c.headerNode);
    }
    // The headers of one call are equal, so the handles must differ in the part behind them.
    EXPECT_NE(memcmp(&h[0], &h[1], sizeof h[0]), 0);
    EXPECT_NE(memcmp(&h[1], &h[2], sizeof h[1]), 0);
  }
}

// Needs root for /var/qz in a private mount namespace.
class RMRmcpRoot : public ::testing::Test {
 protected:
  void SetUp() override {
    // Returns from SetUp before any tree is touched, and the test body is then not run, so the
    // machine's own /var/qz stays as it is.
    if (!rmtest::kEntered) GTEST_SKIP() << "needs root for a private mount namespace";
    rmtest::freshTrees();
    cu_assume_utf8_1();  // the RM API requires it; the RM daemon sets it
  }
};

TEST_F(RMRmcpRoot, TreePathsFollowBoundedLinksAndFitTheBuffer) {
  fs::create_directories("/var/qz/IW");
  fs::create_directories("/var/qz/real");
  // The first argument is the target and the second the link: hop1 leads to hop2, and hop2 to
  // real.
  fs::create_symlink("/var/qz/hop2", "/var/qz/hop1");
  fs::create_symlink("/var/qz/real", "/var/qz/hop2");
  // A relative target is taken as it stands and not placed under /var/qz, so the path becomes
  // "rel/registry/local_tree".
  fs::create_symlink("rel", "/var/qz/relative");
  fs::create_symlink("/var/qz/loopB", "/var/qz/loopA");
  fs::create_symlink("/var/qz/loopA", "/var/qz/loopB");
  // The target has 496 characters and "/registry/local_tree" adds 20. The resulting 516 do not fit
  // the buffer of 512.
  fs::create_symlink("/" + std::string(495, 'x'), "/var/qz/long");
  std::string c40 = "/var/qz/c0";  // a chain of exactly 40 links
  // c0 leads to c1 and so on up to c39, which leads to real. All 40 links must be followed, while
  // the loop, which has no end, must be refused.
  for (int i = 0; i < 40; ++i)
    fs::create_symlink(i == 39 ? "/var/qz/real" : "/var/qz/c" + std::to_string(i + 1),
                       "/var/qz/c" + std::to_string(i));
  // A name that starts with a slash is used as the path itself. The last two cases are too long
  // before any link is read: "/var/qz/" and 504 characters make 512, as do the slash and 511
  // characters, leaving no room for the terminating zero.
  struct {
    std::string name;
    const char* path;  // null: refused
  } cases[] = {
      {"IW", "/var/qz/IW/registry/local_tree"},
      {"hop1", "/var/qz/real/registry/local_tree"},
      {"relative", "rel/registry/local_tree"},
      {"/abs/tree", "/abs/tree"},
      {"c0", "/var/qz/real/registry/local_tree"},
      {"loopA", nullptr},
      {"long", nullptr},
      {std::string(504, 'n'), nullptr},
      {"/" + std::string(511, 'a'), nullptr},
  };
  for (const auto& c : cases) {
    // Cut to 20 characters because some names are over 500 long.
    SCOPED_TRACE(c.name.substr(0, 20));
    char path[512];
    if (c.path == nullptr) {
      EXPECT_THROW(RMRmcp::resolveClusterTreePath(c.name.c_str(), path), kelvo_rmf::RMOperError);
    } else {
      RMRmcp::resolveClusterTreePath(c.name.c_str(), path);
      EXPECT_STREQ(path, c.path);
    }
  }
}

// Without the flag that leaves the tree out, the constructor opens the cluster tree itself.
struct TreeRmcp final : RMRmcp {
  TreeRmcp() : RMRmcp("RMT", 1, nullptr, 0, RMRMCP_DEFER_RMAPI) {}
};

TEST_F(RMRmcpRoot, ClusterTreesAreSharedByPathAndCounted) {
  fs::create_directories("/var/qz/IW/registry/local_tree");
  fs::create_directories("/var/qz/other");
  fs::create_symlink("/var/qz/IW", "/var/qz/alias");
  TreeRmcp rmcp;  // opens the tree of "IW", outside any cluster
  kelvo_rmf::RMTree* tree = rmcp.getTree();
  ASSERT_NE(tree, nullptr);
  EXPECT_STREQ(tree->getPath(), "/var/qz/IW/registry/local_tree");
  // The name is resolved through the link first, so it ends in the path already open and yields
  // the same object. The count is now two, and the next open makes it three.
  EXPECT_EQ(rmcp.openClusterTree("alias"), tree);
  EXPECT_EQ(rmcp.openClusterTree("/var/qz/IW/registry/local_tree"), tree);
  kelvo_rmf::RMTree* other = rmcp.openClusterTree("other");
  EXPECT_NE(other, tree);
  // Two closes take the count from three to one, so the tree stays registered.
  rmcp.closeClusterTree(tree);
  rmcp.closeClusterTree(tree);
  EXPECT_EQ(rmcp.openClusterTree("IW"), tree);  // one use was left
  rmcp.closeClusterTree(other);                 // its last use: deleted
  rmcp.closeClusterTree(other);                 // no longer registered: ignored
}  // the trees still open go with the control point

// Blocks inside a daemon message until the test has begun to delete the
// control point, then uses a registry.
std::atomic<int> g_stage{0};
// g_stage goes from 0 to 1 on entering the callback and to 2 after its registry lookup. The
// instance is not deferred here, so the constructor needs a running daemon.
struct Blocking final : RMRmcp {
  Blocking() : RMRmcp("RMT", 0x50021, nullptr, 0, RMRMCP_NO_CLUSTER_TREE) {}
  void RMCMessageReceived(int32_t, int32_t, void*, uint32_t) override {
    g_stage = 1;
    // Gives the other thread time to get into the destructor before the lookup below.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Uses the registry while the control point is being torn down. It can only work if the
    // destructor waits for this request before it takes the registry apart.
    findRccpById(2);
    g_stage = 2;
  }
};

// Holds a daemon message on its callback thread for 2.5 s.
std::atomic<bool> g_holding{false};
// g_holding is true just while the callback sleeps, so the test can see whether the request is
// still running.
struct Holding final : RMRmcp {
  Holding() : RMRmcp("RMT", 0x50021, nullptr, 0, RMRMCP_NO_CLUSTER_TREE) {}
  void RMCMessageReceived(int32_t, int32_t, void*, uint32_t) override {
    g_holding = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    g_holding = false;
  }
};

TEST_F(RMRmcpRoot, TermWithATimeRetriesForAboutThatLongWhileARequestRuns) {
  rmtest::ClassSpec a;
  a.id = 2;
  a.name = "Kv.A";
  rmtest::installRM("RMT", 0x21, {a});
  rmtest::Daemon d;
  // The daemon has to be up before the control point is made, as the constructor creates the RM
  // API instance.
  ASSERT_TRUE(d.start("hello 1 0\nrmcmsg 5 6 hello\nsleep 3500\nend\n"));
  Holding rmcp;
  // Kept by the test, because the control point forgets the token on termination and the instance
  // must still be ended through it.
  rm_lib_token_t token = rmcp.getLibToken();
  ASSERT_NE(token, nullptr);
  rmcp.start(nullptr);
  // Without a request in progress the termination could succeed at once and there would be nothing
  // to retry.
  ASSERT_TRUE(rmtest::eventually([] { return g_holding.load(); }));
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(rmcp.termRMapiWithTimeout(1), RM_E_QUIESCE_NOT_COMPLETE);
  auto waited = std::chrono::steady_clock::now() - t0;
  // The time given is one second. The lower bound allows some slack, and the upper one lies below
  // the 2.5 s of the callback, so the call must have returned on its own limit and not because the
  // request ended.
  EXPECT_GE(waited, std::chrono::milliseconds(900));
  EXPECT_LT(waited, std::chrono::milliseconds(2000));
  EXPECT_TRUE(g_holding.load());
  // The token is given up whatever the result; the instance ends once the
  // request has returned.
  EXPECT_EQ(rmcp.getLibToken(), nullptr);
  // No token is left, so this has nothing to end and reports success even though the instance
  // still exists.
  EXPECT_EQ(rmcp.termRMapi(), 0);
  int rc = 0;
  // Tries again only while the quiesce is incomplete; any other result ends the loop. The 300
  // rounds of 10 ms allow about three seconds, more than what remains of the callback's hold.
  for (int i = 0; i < 300 && (rc = rm_term(token)) == RM_E_QUIESCE_NOT_COMPLETE; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(rc, 0);
  d.finish();
}

TEST_F(RMRmcpRoot, TeardownWithACallbackInARequestEndsWithoutDeadlock) {
  rmtest::ClassSpec a;
  a.id = 2;
  a.name = "Kv.A";
  rmtest::installRM("RMT", 0x21, {a});
  rmtest::Daemon d;
  ASSERT_TRUE(d.start("hello 1 0\nrmcmsg 5 6 hello\nsleep 2000\nend\n"));
  // The stage is shared by the whole process, so a value left by an earlier run would let the wait
  // below pass too soon.
  g_stage = 0;
  Blocking* rmcp = nullptr;
  try {
    rmcp = new Blocking;
  } catch (kelvo_base::CErrorException& e) {
    cu_error_t* err = e.getError();
    std::string what = e.what();
    // The first two arguments, read as a number and a string, are added to the failure text only
    // if the error has that many.
    if (err != nullptr && err->cu_arg_cnt >= 2)
      what += " " + std::to_string(err->cu_args[0].cu_arg_value.cu_int32) + " " +
              err->cu_args[1].cu_arg_value.cu_str;
    // Released before FAIL, which returns from the test.
    cu_rel_error_1(err);
    FAIL() << what;
  }
  ASSERT_NE(rmcp->getLibToken(), nullptr);
  // With three threads, teardown has to deal with the one inside the request and also with the
  // others.
  for (int i = 0; i < 3; ++i) rmcp->start(nullptr);
  ASSERT_TRUE(rmtest::eventually([] { return g_stage >= 1; }));
  auto started = std::chrono::steady_clock::now();
  std::atomic<bool> deleted{false};
  // The deletion runs on its own thread so that a deadlock there leaves this one free to time out
  // and report it.
  std::thread del([&] {
    delete rmcp;
    deleted = true;
  });
  // The request completes (its registry lookup answered) before the control
  // point goes; then the quiesce ends every callback thread.
  bool ended = rmtest::eventually([&] { return deleted.load(); }, 10000);
  EXPECT_TRUE(ended);
  if (!ended) {
    // A std::thread that is destroyed while joinable terminates the process, so it is detached
    // before the early return.
    del.detach();
    FAIL() << "deadlock";
  }
  del.join();
  // The lookup inside the callback returned, so the destructor did wait for the request.
  EXPECT_EQ(g_stage.load(), 2);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  d.finish();
}

}  // namespace
