// Sessions and command groups against the stand-in: contact blocks, the
// group table's indices, growth and reuse, foreign groups, request tables,
// dispatch codes, descriptors and what the destructor cleans up.
#include <gtest/gtest.h>
#include <string.h>

#include <atomic>
#include <string>
#include <memory>
#include <thread>
#include <vector>

#include "RMACCallbacks.h"
#include "RMACChangeRequests.h"
#include "RMACExceptions.h"
#include "RMACRequestRootV1.h"
#include "RMACResponses.h"
#include "RMACSessionV1.h"
#include "RMACTrace.h"
#include "qz_mc_rmac.h"

namespace {

class RMACSession : public ::testing::Test {
 protected:
  void SetUp() override {
    mc_test_reset();
    RMACTrace::initializeRMACTrace();
  }
  // Runs after the test body's locals are gone, so sessions and response objects have had their
  // destructors run before live responses are counted.
  void TearDown() override {
    mc_test_reset();
    EXPECT_EQ(0, mc_test_live_responses());
  }
};

// A request over no client API call: the group forms answer rc.
class FakeRequest : public RMACRequestRootV1 {
 public:
  // The value each execution form returns. checkForError is not called here, so a nonzero rc
  // reaches the group through the return value alone.
  int rc = 0;
  int processed = 0;
  // Counts the call, then lets the root do the real work, so tests can see which requests a
  // session processed after a wait.
  int32_t processResponse() override {
    ++processed;
    return RMACRequestRootV1::processResponse();
  }

 protected:
  int32_t executeRequest(RMACSessionV1* s, RMACCallbackBaseV1* c) override {
    checkBinding(s, "FakeRequest::executeRequest", __LINE__, __FILE__);
    link(c);
    return rc;
  }
  int32_t executeRequest(RMACSessionV1* s, RMACResponseBaseV1* r) override {
    checkBinding(s, "FakeRequest::executeRequest", __LINE__, __FILE__);
    link(r);
    return rc;
  }
  int32_t executeRequest(RMACCommandGroupV1* g, RMACCallbackBaseV1* c) override {
    checkBinding(g, "FakeRequest::executeRequest", __LINE__, __FILE__);
    link(c);
    return rc;
  }
  int32_t executeRequest(RMACCommandGroupV1* g, RMACResponseBaseV1* r) override {
    checkBinding(g, "FakeRequest::executeRequest", __LINE__, __FILE__);
    link(r);
    return rc;
  }
};

TEST_F(RMACSession, ContactBlockHoldsOneRecordAndThePrivateName) {
  struct Case {
    const char* host;
    uint32_t contacts;
    const char* seen;
  } cases[] = {{nullptr, 0, " options 2 timeouts 0/0"},
               {"", 0, " options 2 timeouts 0/0"},
               {"a-rather-long-host-name.example", 1, "0:657:a-rather-long-host-name.example options 2 timeouts 0/0"}};
  for (const Case& c : cases) {
    std::string host = c.host != nullptr ? c.host : "";
    // A null host is passed on as null and an empty one as an empty string. Both must give no
    // contact block and a count of 0.
    RMACSessionV1 s(1, c.host != nullptr ? host.c_str() : nullptr, 657, MC_SESSION_OPTS_SR_SCOPE);
    // Starts at 9 so that a count of 0 proves getContacts wrote it.
    uint32_t n = 9;
    const qz_contact_t* block = s.getContacts(&n);
    EXPECT_EQ(c.contacts, n);
    EXPECT_STREQ(c.seen, mc_test_last_contacts());
    if (c.contacts == 0) {
      EXPECT_EQ(nullptr, block);
      continue;
    }
    ASSERT_NE(nullptr, block);
    EXPECT_EQ(QZ_CONTACT_IP, block->qz_contact_type);
    EXPECT_EQ(657, block->qz_port);
    // The name lies right after the record, a copy of the caller's text.
    EXPECT_EQ(reinterpret_cast<const char*>(block) + sizeof(qz_contact_t), block->qz_host);
    // Different address, equal text: the block does not depend on the caller's string staying
    // alive.
    EXPECT_NE(host.c_str(), block->qz_host);
    EXPECT_STREQ(c.host, block->qz_host);
  }
  // The last two arguments reach the start call as timeouts 5/6; the sessions above leave them out
  // and get 0/0.
  RMACSessionV1 timed(0, "h", 1, 0, 5, 6);
  EXPECT_STREQ("0:1:h options 0 timeouts 5/6", mc_test_last_contacts());
}

TEST_F(RMACSession, FailedStartThrowsAndLeavesNothing) {
  mc_test_fail_starts(4, 1);
  // C++ runs no destructor for an object whose constructor throws, so the constructor itself has
  // to release what it had built before the exception leaves.
  EXPECT_THROW(RMACSessionV1(0, "somewhere", 657, 0), RMACOperErrorV1);
  RMACSessionV1 s(0, "somewhere", 657, 0);  // the next attempt connects
  EXPECT_TRUE(s.isSessionConnected());
}

// Index 0 is not handed out, so a table of 16 slots holds groups 1 to 15. The sixteenth group
// makes the table grow to 32 and takes index 16.
TEST_F(RMACSession, GroupIndicesGrowTheTableAndAreReusedLowestFirst) {
  RMACSessionV1 s(0, nullptr, 0, 0);
  EXPECT_EQ(0, s.getCommandGroupMax());
  for (SessionCommandGroup_t i = 1; i <= 15; ++i) EXPECT_EQ(i, s.startCommandGroup(MC_CMD_GRP_OPTS_NONE));
  EXPECT_EQ(16, s.getCommandGroupMax());
  EXPECT_EQ(16u, s.startCommandGroup(MC_CMD_GRP_OPTS_ORDERED));
  EXPECT_EQ(32, s.getCommandGroupMax());
  EXPECT_TRUE(s.cancelCommandGroup(3));
  EXPECT_EQ(15, s.getCommandGroupCount());
  // Slot 3 was just emptied and is the lowest free one, so it is used before 17.
  EXPECT_EQ(3u, s.startCommandGroup(MC_CMD_GRP_OPTS_NONE));
  // Cancelling an empty slot or index 0 counts as success but makes no client call, which is why
  // the total below is 1, for group 3 alone.
  EXPECT_TRUE(s.cancelCommandGroup(20));  // no group there
  EXPECT_TRUE(s.cancelCommandGroup(0));
  // Groups left in the table are the session's to delete and cancel.
  EXPECT_EQ(1u, mc_test_calls(MC_OP_CANCEL_CMD_GRP));
}

TEST_F(RMACSession, CancelByGroupOnlyEmptiesItsOwnSlotAndForeignGroupsAreRefused) {
  RMACSessionV1 a(0, nullptr, 0, 0), b(0, nullptr, 0, 0);
  // Each constructor enters the group in its session's table. A session deletes groups still in
  // its table, so these stack objects must go first, which declaring them after the sessions
  // ensures.
  RMACCommandGroupV1 g1(&a, 0), g2(&a, 0);
  RMACCommandGroupV1 other(&b, 0);
  EXPECT_EQ(1u, g1.getIndex());
  EXPECT_EQ(2u, g2.getIndex());
  // Slot 2 holds g2, so the pair does not match: the call answers false and both groups stay in
  // the table.
  EXPECT_FALSE(a.cancelCommandGroup(&g1, 2));
  EXPECT_EQ(2, a.getCommandGroupCount());
  EXPECT_EQ(1u, a.startCommandGroup(&g1));  // already stored: keeps its slot
  // Index 1 of session b names a slot of session a that holds another group.
  EXPECT_THROW(a.startCommandGroup(&other), RMACInternalErrorV1);
  // Cancelling by pointer empties the slot and sets the group's index to 0 but does not delete the
  // object, so g1 can be entered again and gets slot 1 back.
  EXPECT_TRUE(a.cancelCommandGroup(&g1, 1));
  EXPECT_EQ(0u, g1.getIndex());
  EXPECT_EQ(1u, a.startCommandGroup(&g1));
}

TEST_F(RMACSession, SubmitNeedsAConnectedSessionAndAKnownGroup) {
  RMACSessionV1 s(0, nullptr, 0, 0);
  FakeRequest req;
  RMACOnlineCallbackV1 cb;
  RMACOnlineResponseV1 rsp;
  EXPECT_THROW(s.submitRequest(7u, &req, &cb), RMACNoGroupV1);
  EXPECT_THROW(s.sendAndWaitOnCommandGroup(7), RMACNoGroupV1);
  EXPECT_THROW(s.sendCommandGroup(7, nullptr), RMACNoGroupV1);
  s.endSession();
  s.endSession();  // a disconnected session is left alone
  EXPECT_FALSE(s.isSessionConnected());
  EXPECT_THROW(s.submitRequest(&req, &cb), RMACNoSessionV1);
  EXPECT_THROW(s.submitRequest(&req, &rsp), RMACNoSessionV1);
  // No group 1 exists either, yet the exception is RMACNoSessionV1: the connection is checked
  // before the group is looked up.
  EXPECT_THROW(s.submitRequest(1u, &req, &rsp), RMACNoSessionV1);
  EXPECT_THROW(s.startCommandGroup(MC_CMD_GRP_OPTS_NONE), RMACNoSessionV1);
  EXPECT_THROW(s.dispatchAndReturn(), RMACNoSessionV1);
  EXPECT_THROW(s.dispatchAndStay(), RMACNoSessionV1);
  s.startSession();
  EXPECT_TRUE(s.isSessionConnected());
}

TEST_F(RMACSession, RequestTableGrowsByEightAndFailedRequestsAreNotCounted) {
  RMACSessionV1 s(0, nullptr, 0, 0);
  SessionCommandGroup_t index = s.startCommandGroup(MC_CMD_GRP_OPTS_NONE);
  FakeRequest reqs[17];
  RMACOnlineCallbackV1 cbs[17];
  RMACCommandGroupV1* g = nullptr;
  for (int i = 0; i < 17; ++i) {
    s.submitRequest(index, &reqs[i], &cbs[i]);
    // startCommandGroup gave back just an index; the group object is reached through the request,
    // which is bound to it on submission.
    g = reqs[i].getCommandGroup();
    if (i == 7) {
      EXPECT_EQ(8u, g->requestTableCapacity());
    }
    if (i == 8) {
      EXPECT_EQ(16u, g->requestTableCapacity());
    }
  }
  // Capacity is 8 after the eighth request, 16 from the ninth and 24 from the seventeenth.
  EXPECT_EQ(24u, g->requestTableCapacity());
  EXPECT_EQ(17u, g->numberOfCallbackRequests());
  EXPECT_FALSE(g->hadRequestError());
  FakeRequest failing;
  // The nonzero result marks the group as having had an error, while its number of commands stays
  // at 17.
  failing.rc = 9;
  RMACOnlineCallbackV1 cb;
  s.submitRequest(index, &failing, &cb);
  EXPECT_TRUE(g->hadRequestError());
  EXPECT_EQ(17u, g->numberOfCommands());
  // Only callback requests: processing after the wait touches none of them.
  s.sendAndWaitOnCommandGroup(index);
  EXPECT_TRUE(g->isGroupSubmitted());
  EXPECT_TRUE(g->isGroupBeingWaitedOn());
  EXPECT_EQ(0, reqs[0].processed);
  EXPECT_TRUE(s.cancelCommandGroup(index));
  EXPECT_EQ(0u, mc_test_calls(MC_OP_CANCEL_CMD_GRP));  // a sent group is not cancelled
}

// Requests submitted with a response object are processed by the session once the wait is over,
// one time each; requests with callbacks are left to their callbacks.
TEST_F(RMACSession, ResponseRequestsAreProcessedAfterTheWait) {
  RMACSessionV1 s(0, nullptr, 0, 0);
  SessionCommandGroup_t index = s.startCommandGroup(MC_CMD_GRP_OPTS_NONE);
  FakeRequest a, b;
  RMACOnlineResponseV1 ra, rb;
  s.submitRequest(index, &a, &ra);
  s.submitRequest(index, &b, &rb);
  s.sendAndWaitOnCommandGroup(index);
  EXPECT_EQ(1, a.processed);
  EXPECT_EQ(1, b.processed);
  s.cancelCommandGroup(index);
}

TEST_F(RMACSession, DispatchCodes) {
  RMACSessionV1 s(0, nullptr, 0, 0);
  s.dispatchAndReturn();  // nothing pending
  std::atomic<bool> ended{false};
  std::thread t([&] {
    s.dispatchAndStay();  // 4 is the normal end
    ended = true;
  });
  mc_sess_hndl_t h = 0;
  s.getHandle(&h);
  while (mc_test_staying_dispatchers(h) == 0) std::this_thread::yield();
  // The loop above waits until the thread is inside the dispatcher. Ending earlier could make
  // dispatchAndStay find no session and throw out of the thread, which terminates the program.
  s.endSession();
  t.join();
  EXPECT_TRUE(ended);

  s.startSession();
  // The session was started anew, so the handle is read again before it is used to poll and to
  // drop the session.
  s.getHandle(&h);
  std::atomic<bool> threw{false};
  std::thread u([&] {
    // The exception has to be caught inside the thread, since one that leaves a thread function
    // ends the process.
    try {
      s.dispatchAndStay();
    } catch (const RMACOperErrorV1&) {
      threw = true;
    }
  });
  while (mc_test_staying_dispatchers(h) == 0) std::this_thread::yield();
  mc_test_drop_session(h);
  u.join();
  EXPECT_TRUE(threw);
  // After the drop the object still counts as connected, so the failure comes from the client call
  // as RMACOperErrorV1 and not as RMACNoSessionV1.
  EXPECT_THROW(s.dispatchAndReturn(), RMACOperErrorV1);
  // A failing end still leaves the session disconnected.
  EXPECT_THROW(s.endSession(), RMACOperErrorV1);
  EXPECT_FALSE(s.isSessionConnected());
}

TEST_F(RMACSession, DescriptorIsObtainedOnceAndAFailedFreeKeepsIt) {
  RMACSessionV1 s(0, nullptr, 0, 0);
  int fd = -1;
  int first = s.getDescriptor(&fd);
  EXPECT_EQ(first, fd);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(first, s.getDescriptor(nullptr));
  EXPECT_EQ(1u, mc_test_calls(MC_SLOT_GET_DESCRIPTOR));
  mc_test_fail_next(MC_SLOT_FREE_DESCRIPTOR, 3, "busy");
  EXPECT_THROW(s.freeDescriptor(), RMACOperErrorV1);
  // The failed call left the descriptor in place, so this one calls the client again: two calls in
  // all, the failure and the retry. The third finds nothing and adds none.
  s.freeDescriptor();
  EXPECT_EQ(2u, mc_test_calls(MC_SLOT_FREE_DESCRIPTOR));
  s.freeDescriptor();  // nothing left to free
  EXPECT_EQ(2u, mc_test_calls(MC_SLOT_FREE_DESCRIPTOR));
}

TEST_F(RMACSession, DestructorCleansUpGroupsLeftBehind) {
  {
    RMACSessionV1 s(0, nullptr, 0, 0);
    s.startCommandGroup(MC_CMD_GRP_OPTS_NONE);
    SessionCommandGroup_t sent = s.startCommandGroup(MC_CMD_GRP_OPTS_NONE);
    s.sendAndWaitOnCommandGroup(sent);
    // Not leaked: the constructor enters the group in the table, and the session's destructor
    // deletes it. It is one of three groups, of which just the sent one needs no cancel.
    new RMACCommandGroupV1(&s, 0);
  }
  // The two unsent groups were cancelled; AddressSanitizer sees no leak.
  EXPECT_EQ(2u, mc_test_calls(MC_OP_CANCEL_CMD_GRP));
  // The counters are shared by the whole class, so equality also covers the sessions of tests run
  // before this one.
  EXPECT_EQ(RMACSessionV1::numberOfRMACSessionsConstructed.load(),
            RMACSessionV1::numberOfRMACSessionsDestructed.load());
}

// Four dispatching threads may run these callbacks at once, so the shared counter is atomic.
class CountingResetCb : public RMACResetCallbackV1 {
 public:
  explicit CountingResetCb(std::atomic<int>* calls) : calls_(calls) {}
  int handleCallback(RMACResponseBaseV1*) override {
    ++*calls_;
    return 0;
  }

 private:
  std::atomic<int>* calls_;
};

TEST_F(RMACSession, StayingThreadsRunCallbacksOfRequestsSubmittedMeanwhile) {
  RMACSessionV1 s(0, nullptr, 0, 0);
  mc_sess_hndl_t h = 0;
  s.getHandle(&h);
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back([&] { s.dispatchAndStay(); });
  while (mc_test_staying_dispatchers(h) < 4) std::this_thread::yield();
  qz_resource_handle_t rh{0x30, {{1, 2, 3, 4}}};
  std::atomic<int> calls{0};
  // One callback a request: a callback is bound to the request it answers.
  std::vector<std::unique_ptr<RMACResetRequestV1>> reqs;
  std::vector<std::unique_ptr<CountingResetCb>> cbs;
  for (int i = 0; i < 8; ++i) {
    reqs.emplace_back(new RMACResetRequestV1(&rh, nullptr));
    cbs.emplace_back(new CountingResetCb(&calls));
    s.submitRequest(reqs.back().get(), cbs.back().get());
  }
  while (calls < 8) std::this_thread::yield();
  // Ending the session makes every staying thread return, so the joins finish. It comes after the
  // eighth callback so that none is cut off.
  s.endSession();
  for (auto& t : threads) t.join();
  EXPECT_EQ(8, calls);
}

}  // namespace
