// Response objects, callback stubs and the request root, with the
// stand-in's count of mc_free_response_1 calls per address.
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "RMACCallbacks.h"
#include "RMACExceptions.h"
#include "RMACRequestRootV1.h"
#include "RMACResponses.h"
#include "RMACTrace.h"
#include "qz_mc.h"
#include "qz_tr.h"

namespace {

// Exact totals asserted in these tests, such as four MC_SLOT_FREE_RESPONSE calls, count from this
// reset, so one test's calls cannot leak into the next.
class RMAC : public ::testing::Test {
 protected:
  void SetUp() override {
    mc_test_reset();
    RMACTrace::initializeRMACTrace();
  }
};

mc_sess_hndl_t handleOf(RMACSessionV1& s) {
  mc_sess_hndl_t h = 0;
  s.getHandle(&h);
  return h;
}

// Value-initialised, so everything but the error number is zero. The result is a copy, and frees
// are looked up by the address of the caller's own variable.
mc_rsrc_hndl_rsp_t record(int32_t errnum) {
  mc_rsrc_hndl_rsp_t r{};
  r.mc_error.mc_errnum = errnum;
  return r;
}

// Results of processIndividualResponse by index, and the indexes seen.
class ScriptedOnline : public RMACOnlineResponseV1 {
 public:
  // results needs at least n entries: processIndividualResponse reads it with at(), which throws
  // for an index past the end.
  ScriptedOnline(mc_rsrc_hndl_rsp_t* r, uint32_t n, std::vector<int> results)
      : RMACOnlineResponseV1(r, n), results_(std::move(results)) {}
  // The cast holds because the base was built over an array of mc_rsrc_hndl_rsp_t. Index and error
  // number are stored before the result is looked up, so the visit is on record whatever is
  // returned.
  int processIndividualResponse(void* response, unsigned index, void* extra) override {
    seen.push_back(index);
    errors.push_back(static_cast<mc_rsrc_hndl_rsp_t*>(response)->mc_error.mc_errnum);
    EXPECT_EQ(nullptr, extra);
    return results_.at(index);
  }
  std::vector<unsigned> seen;
  std::vector<int32_t> errors;

 private:
  std::vector<int> results_;
};

// The first nonzero result wins, but it does not stop the walk: {0, 3, 9} gives 3, not 9, and
// index 2 is still in seen.
TEST_F(RMAC, ArrayReportsItsFirstFailingElementAfterVisitingAll) {
  struct Case {
    std::vector<int> results;
    int expected;
  };
  const Case cases[] = {
      {{5, 0}, 5}, {{0, 7, 0}, 7}, {{0, 3, 9}, 3}, {{0, 0, 0}, 0}, {{0, 0, 4}, 4},
  };
  for (const Case& c : cases) {
    std::vector<mc_rsrc_hndl_rsp_t> recs(c.results.size(), record(0));
    // Frees are counted per address and the count survives the loop's passes. A new vector may
    // land where the last one lay, so the check after the delete compares with this baseline
    // instead of with 1.
    const unsigned before = mc_test_frees(recs.data());  // storage may be reused
    auto* obj = new ScriptedOnline(recs.data(), uint32_t(recs.size()), c.results);
    EXPECT_EQ(c.expected, obj->processResponse());
    std::vector<unsigned> all;
    for (unsigned i = 0; i < recs.size(); ++i) all.push_back(i);
    EXPECT_EQ(all, obj->seen);
    // The destructor frees the array with one call on its first record, not one per element, hence
    // before + 1 for arrays of two and three alike. It has to run while recs still exists.
    delete obj;
    EXPECT_EQ(before + 1, mc_test_frees(recs.data()));
  }
}

TEST_F(RMAC, ArrayErrorIsThatOfElementZeroAndEveryElementIsWalked) {
  // The error sits in the last element on purpose: setErrorInfo looks at element zero alone and so
  // answers 0 for this array.
  mc_rsrc_hndl_rsp_t recs[3] = {record(0), record(0), record(12)};
  {
    RMACOnlineResponseV1 obj(recs, 3);
    EXPECT_EQ(0u, obj.setErrorInfo());
    EXPECT_EQ(nullptr, obj.getRMCError());
    EXPECT_EQ(0, obj.processResponse());  // default individual results are 0
  }
  mc_rsrc_hndl_rsp_t bad[2] = {record(12), record(0)};
  {
    ScriptedOnline obj(bad, 2, {0, 0});
    EXPECT_EQ(12u, obj.setErrorInfo());
    EXPECT_EQ(&bad[0].mc_error, obj.getRMCError());
    // An error in element zero does not keep the elements from being processed: both are visited,
    // with error numbers 12 and 0. A single response behaves differently and stops at its error.
    EXPECT_EQ(0, obj.processResponse());
    EXPECT_EQ((std::vector<int32_t>{12, 0}), obj.errors);
    // recs[0] has error number 0, so a fresh computation would now give 0. Getting 12 again shows
    // that the first answer is kept when the pointer changes.
    obj.setOnlineResp(recs);  // computed once
    EXPECT_EQ(12u, obj.setErrorInfo());
    // The destructor frees whatever pointer the object holds at that moment. Putting bad back
    // makes it free bad once and keeps recs, already freed by the first block's object, from being
    // freed again.
    obj.setOnlineResp(bad);
  }
  EXPECT_EQ(1u, mc_test_frees(bad));
}

TEST_F(RMAC, EmptyAndUnfilledResponses) {
  mc_rsrc_hndl_rsp_t one = record(0);
  {
    // A count of zero with a real pointer: no element is visited, and with no scripted results a
    // visit would throw from at(0). The record is still owned and freed once.
    ScriptedOnline obj(&one, 0, {});
    EXPECT_EQ(0, obj.processResponse());
    EXPECT_TRUE(obj.seen.empty());
  }
  EXPECT_EQ(1u, mc_test_frees(&one));
  // An unfilled response has no address to look up, so the total number of free calls is compared
  // before and after its lifetime.
  const unsigned before = mc_test_calls(MC_SLOT_FREE_RESPONSE);
  {
    RMACOfflineResponseV1 obj;
    EXPECT_FALSE(obj.haveResponse());
    EXPECT_EQ(0u, obj.getUint32());
    EXPECT_EQ(0u, obj.setErrorInfo());
    EXPECT_EQ(0, obj.processResponse());
  }
  EXPECT_EQ(before, mc_test_calls(MC_SLOT_FREE_RESPONSE));
}

// For a single response the element handed over is the event itself, at index 0. The result 21 is
// nonzero so that it can be told from a plain success when processResponse passes it on.
class CountingEvent : public RMACEventResponseV1 {
 public:
  explicit CountingEvent(mc_event_2_t* e) : RMACEventResponseV1(e) {}
  int processIndividualResponse(void* r, unsigned index, void* extra) override {
    ++calls;
    EXPECT_EQ(getEvent(), r);
    EXPECT_EQ(0u, index);
    EXPECT_EQ(nullptr, extra);
    return 21;
  }
  int calls = 0;
};

// An error in the record, here 7, is returned at once and processIndividualResponse is not called.
// Without an error the one result, 21, becomes the answer. The destructor frees the record in both
// cases.
TEST_F(RMAC, SingleResponseReturnsItsErrorOrItsOneResult) {
  mc_event_2_t ev{};
  ev.mc_error.mc_errnum = 7;
  {
    CountingEvent obj(&ev);
    EXPECT_EQ(7, obj.processResponse());
    EXPECT_EQ(0, obj.calls);
  }
  mc_event_2_t good{};
  {
    CountingEvent obj(&good);
    EXPECT_EQ(21, obj.processResponse());
    EXPECT_EQ(1, obj.calls);
  }
  EXPECT_EQ(1u, mc_test_frees(&ev));
  EXPECT_EQ(1u, mc_test_frees(&good));
}

// Callbacks that record what the stub handed them.
struct Seen {
  // The counters live outside the callback objects, which hold just a pointer to them, so a Seen
  // has to outlive the callbacks that write to it.
  int calls = 0;
  uint32_t count = 0;
  bool persistent = false, dynamic = false;
};

class OnlineCb : public RMACOnlineCallbackV1 {
 public:
  OnlineCb(RMACSessionV1* s, Seen* seen, bool raise = false) : RMACOnlineCallbackV1(s), seen_(seen), raise_(raise) {}
  int handleCallback(RMACResponseBaseV1* r) override {
    ++seen_->calls;
    seen_->count = r->getUint32();
    // Thrown after the call has been counted, so a test can tell a callback that ran and failed
    // from one that was never reached.
    if (raise_) throw std::runtime_error("user failure");
    return RMACOnlineCallbackV1::handleCallback(r);
  }

 private:
  Seen* seen_;
  bool raise_;
};

// Serves as a callback of the wrong class for an online result. It shares its counter with the
// online callback, so calls staying at 0 shows that neither was run.
class OfflineCb : public RMACOfflineCallbackV1 {
 public:
  OfflineCb(RMACSessionV1* s, Seen* seen) : RMACOfflineCallbackV1(s), seen_(seen) {}
  int handleCallback(RMACResponseBaseV1*) override { return ++seen_->calls; }

 private:
  Seen* seen_;
};

// Trace identifiers written to "_RCA" while it lives.
class Ids {
 public:
  Ids() { tr_test_set_record_hook(&Ids::hook, this); }
  // The hook holds a raw pointer to this object. Unless it is cleared here, the next trace record
  // would be written through a dangling pointer.
  ~Ids() { tr_test_set_record_hook(nullptr, nullptr); }
  std::vector<unsigned> ids;

 private:
  // Static because the hook is a plain function pointer; the object comes back through the context
  // argument. Records of other components are skipped, which lets tests compare whole id
  // sequences.
  static void hook(const tr_test_record_t* r, void* self) {
    if (std::string(r->component) == "_RCA") static_cast<Ids*>(self)->ids.push_back(r->trace_id);
  }
};

TEST_F(RMAC, StubSessionAndObjectChecksFreeEveryDroppedResponse) {
  RMACSessionV1 a(0, nullptr, 0, 0), b(0, nullptr, 0, 0);
  const mc_sess_hndl_t ha = handleOf(a), hb = handleOf(b);
  Ids trace;
  Seen seen;
  OnlineCb onA(&a, &seen);
  OfflineCb offA(&a, &seen);

  mc_rsrc_hndl_rsp_t r1 = record(0);
  RMACStubOnlineCallback(ha, &r1, nullptr);  // no cookie
  mc_rsrc_hndl_rsp_t r2 = record(0);
  RMACStubOnlineCallback(hb, &r2, &onA);  // session B's result
  mc_rsrc_hndl_rsp_t r3 = record(0);
  RMACStubOnlineCallback(ha, &r3, static_cast<RMACCallbackBaseV1*>(&offA));  // another operation's callback
  EXPECT_EQ(0, seen.calls);
  for (auto* r : {&r1, &r2, &r3}) EXPECT_EQ(1u, mc_test_frees(r));
  // Entry, wrong object, exit; entry, wrong session, exit; entry, wrong object, exit.
  EXPECT_EQ((std::vector<unsigned>{0x149, 0x14b, 0x14a, 0x149, 0x14c, 0x14a, 0x149, 0x14b, 0x14a}), trace.ids);

  mc_rsrc_hndl_rsp_t r4 = record(0);
  // Session and callback class both match here, so the callback runs. The stub's response object
  // reports a count of 1 for the single record.
  RMACStubOnlineCallback(ha, &r4, static_cast<RMACCallbackBaseV1*>(&onA));
  EXPECT_EQ(1, seen.calls);
  EXPECT_EQ(1u, seen.count);
  EXPECT_EQ(1u, mc_test_frees(&r4));
  // Three dropped results and one delivered. The total also catches a free at an address other
  // than those four.
  EXPECT_EQ(4u, mc_test_calls(MC_SLOT_FREE_RESPONSE));
}

TEST_F(RMAC, NoExceptionLeavesAStubAndTheResponseIsStillFreed) {
  RMACSessionV1 a(0, nullptr, 0, 0);
  Seen seen;
  // With raise set, handleCallback throws a std::runtime_error, which is not one of the library's
  // own exception types.
  OnlineCb cb(&a, &seen, true);
  mc_rsrc_hndl_rsp_t r = record(0);
  EXPECT_NO_THROW(RMACStubOnlineCallback(handleOf(a), &r, static_cast<RMACCallbackBaseV1*>(&cb)));
  EXPECT_EQ(1, seen.calls);
  EXPECT_EQ(1u, mc_test_frees(&r));
}

TEST_F(RMAC, DefaultHandleCallbackRefusesAnotherResponseClass) {
  RMACSessionV1 a(0, nullptr, 0, 0);
  RMACOnlineCallbackV1 cb(&a);
  mc_rsrc_hndl_rsp_t r = record(0);
  // off and on both point at r. Locals are destroyed in reverse order, so on goes first, and its
  // pointer is cleared below to leave off as the one object that frees the record.
  RMACOfflineResponseV1 off(&r, 1);
  EXPECT_EQ(-1, cb.handleCallback(&off));
  RMACOnlineResponseV1 on(&r, 1);  // shares the record only to read it
  EXPECT_EQ(0, cb.handleCallback(&on));
  on.setOnlineResp(nullptr);
}

TEST_F(RMAC, CompletionStub) {
  RMACSessionV1 a(0, nullptr, 0, 0);
  const mc_sess_hndl_t ha = handleOf(a);
  RMACCommandGroupV1 g(&a, 0);
  RMACCompletionCallbackV1 cb(&a, 3);
  cb.setGroup(&g);
  Ids trace;
  // Counts the records with id 0x31, one for each completion that passes the stub's checks. A
  // dropped completion leaves the number unchanged.
  auto processed = [&] { return std::count(trace.ids.begin(), trace.ids.end(), 0x31u); };
  RMACStubCompletionCallback(ha, 0, static_cast<RMACCallbackBaseV1*>(&cb));
  EXPECT_EQ(1, processed());
  EXPECT_FALSE(cb.haveErrorCode());
  EXPECT_EQ(nullptr, cb.getErrorBlock());
  RMACStubCompletionCallback(ha + 1, 5, static_cast<RMACCallbackBaseV1*>(&cb));  // other session: dropped
  EXPECT_EQ(1, processed());
  // The error is set before the stub runs because the callback's error block is taken from it:
  // cu_error_id 5 below is the id given here.
  cu_set_error_1(5, "q5", "x.cat", 1, 1, "%1$s", "lost");
  RMACStubCompletionCallback(ha, 5, static_cast<RMACCallbackBaseV1*>(&cb));
  EXPECT_EQ(2, processed());
  EXPECT_TRUE(cb.haveErrorCode());
  ASSERT_NE(nullptr, cb.getErrorBlock());
  EXPECT_EQ(5, cb.getErrorBlock()->cu_error_id);
  RMACStubCompletionCallback(ha, 5, static_cast<RMACCallbackBaseV1*>(&cb));  // a second error replaces the first
  cu_reset_error_1();
}

// A request whose execution forms run the root's steps over a fake entry point.
class TestRequest : public RMACRequestRootV1 {
 public:
  bool persistent = false, dynamic = true;
  int rc = 0;
  bool getPersistentAttributes() override { return persistent; }
  bool getDynamicAttributes() override { return dynamic; }
  using RMACRequestRootV1::executeRequest;
  // The binding is checked before anything is linked, so a request used with the wrong session
  // throws and stays without a response.
  int32_t executeRequest(RMACSessionV1* s, RMACCallbackBaseV1* c) override {
    checkBinding(s, "TestRequest::executeRequest", __LINE__, __FILE__);
    link(c);
    checkForError(rc);
    return rc;
  }
  int32_t executeRequest(RMACSessionV1* s, RMACResponseBaseV1* r) override {
    checkBinding(s, "TestRequest::executeRequest", __LINE__, __FILE__);
    link(r);
    // Plays the part of the entry point's output argument by writing the record's address straight
    // into the response. With filled null the response stays empty.
    if (filled) *r->storeResponsePointerAt() = filled;
    checkForError(rc);
    return rc;
  }
  int32_t executeRequest(RMACCommandGroupV1* g, RMACCallbackBaseV1* c) override {
    checkBinding(g, "TestRequest::executeRequest", __LINE__, __FILE__);
    link(c);
    return 0;
  }
  int32_t executeRequest(RMACCommandGroupV1* g, RMACResponseBaseV1* r) override {
    checkBinding(g, "TestRequest::executeRequest", __LINE__, __FILE__);
    link(r);
    return 0;
  }
  void* filled = nullptr;
};

TEST_F(RMAC, RequestRootOutcomeAndBindings) {
  RMACSessionV1 a(0, nullptr, 0, 0), b(0, nullptr, 0, 0);
  // Both groups belong to session a, so the refusal of h below is about the group and not about
  // the session.
  RMACCommandGroupV1 g(&a, 0), h(&a, 0);
  TestRequest req;
  req.setSession(&a);
  req.setGroup(&g);
  RMACOnlineResponseV1 resp;
  EXPECT_THROW(req.executeRequest(&b, &resp), RMACWrongSessionV1);
  EXPECT_FALSE(req.haveResponse());
  EXPECT_THROW(req.executeRequest(&h, &resp), RMACWrongGroupV1);

  EXPECT_EQ(0, req.processResponse());  // nothing linked
  mc_rsrc_hndl_rsp_t rec = record(0);
  req.filled = &rec;
  // The record is in place after this call but the count is still 0; processResponse is what sets
  // it to 1.
  EXPECT_EQ(0, req.executeRequest(&a, &resp));
  EXPECT_FALSE(req.haveError());
  EXPECT_EQ(nullptr, req.getErrorBlock());
  EXPECT_EQ(&req, resp.getRequest());
  EXPECT_EQ(0u, resp.getUint32());
  EXPECT_EQ(0, req.processResponse());
  EXPECT_EQ(1u, resp.getUint32());  // no count output: one record

  cu_set_error_1(33, "q", "x.cat", 1, 1, "%1$s", "down");
  req.rc = 33;
  req.filled = nullptr;
  RMACQueryResourcesResponseV1 q;
  EXPECT_EQ(33, req.executeRequest(&a, &q));
  EXPECT_TRUE(req.haveError());
  EXPECT_EQ(33, req.getErrorCode());
  ASSERT_NE(nullptr, req.getErrorBlock());
  EXPECT_EQ(33, req.getErrorBlock()->cu_error_id);
  // The request's outcome and the response's result are separate: the request keeps error 33,
  // while processing an empty response gives 0.
  EXPECT_EQ(0, req.processResponse());  // the response holds nothing
  cu_reset_error_1();
}

class QueryCb : public RMACQueryResourcesCallbackV1 {
 public:
  QueryCb(RMACSessionV1* s, Seen* seen) : RMACQueryResourcesCallbackV1(s), seen_(seen) {}
  int handleCallback(RMACResponseBaseV1* r) override {
    auto* q = dynamic_cast<RMACQueryResourcesResponseV1*>(r);
    // The flags are protected: read through members named by a derived class.
    struct Peek : RMACQueryResourcesResponseV1 {
      // A protected member may be named through the derived class, and the resulting pointer to
      // member has the base's type. It can therefore be applied to an object that is not a Peek.
      static bool p(RMACQueryResourcesResponseV1* x) { return x->*(&Peek::gettingPersistentAttributes); }
      static bool d(RMACQueryResourcesResponseV1* x) { return x->*(&Peek::gettingDynamicAttributes); }
    };
    ++seen_->calls;
    seen_->persistent = Peek::p(q);
    seen_->dynamic = Peek::d(q);
    return 0;
  }

 private:
  Seen* seen_;
};

// The flags travel from the request to the callback during executeRequest, and from the callback
// to the response the stub builds. One is false and the other true, so swapping them would show.
TEST_F(RMAC, QueryStubTakesTheAttributeKindFromTheRequest) {
  RMACSessionV1 a(0, nullptr, 0, 0);
  Seen seen;
  QueryCb cb(&a, &seen);
  TestRequest req;
  req.setSession(&a);
  req.executeRequest(&a, static_cast<RMACCallbackBaseV1*>(&cb));
  EXPECT_FALSE(cb.getPersistentAttributes());
  EXPECT_TRUE(cb.getDynamicAttributes());
  mc_query_rsp_t rec{};
  RMACStubQueryResourcesCallback(handleOf(a), &rec, static_cast<RMACCallbackBaseV1*>(&cb));
  EXPECT_EQ(1, seen.calls);
  EXPECT_FALSE(seen.persistent);
  EXPECT_TRUE(seen.dynamic);
  EXPECT_EQ(1u, mc_test_frees(&rec));
}

}  // namespace
