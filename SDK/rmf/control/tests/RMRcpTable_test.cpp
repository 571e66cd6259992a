// The resource control point table: finds by handle, walks with their
// last flag and deferred unreserves, binding and unbinding for the daemon,
// and control points rebuilt from the resource table after a restart.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "errors/RMExceptions.h"
#include "errors/RMMessages.h"
#include "rccp_fixture.h"

namespace {

using namespace rccptest;

// Visits compare by value, so a whole walk can be checked against a literal list: the order of the
// objects, their number and each last flag all have to match.
struct Visit {
  RMRcp* rcp;
  int last;
  bool operator==(const Visit& o) const { return rcp == o.rcp && last == o.last; }
};

// Travels through enumerateRcps as its untyped pointer and comes back in walkCallback, so it has
// to outlive the enumeration.
struct Walk {
  std::vector<Visit> seen;
  int stopAfter = -1;                   // return 0 after this many calls
  std::function<void(RMRcp*)> during;  // run inside each call
};

// The visit is recorded before during runs, so a call that throws is still counted in seen. With
// stopAfter 1 the first call already returns 0 and stops the walk; the default of -1 fails the
// first comparison and the walk goes on.
int walkCallback(void* p, RMRcp* r, int last) {
  auto* w = static_cast<Walk*>(p);
  w->seen.push_back({r, last});
  if (w->during) w->during(r);
  return w->stopAfter >= 0 && int(w->seen.size()) >= w->stopAfter ? 0 : 1;
}

// Works on its own copy of the Walk: the caller's seen stays empty and the same Walk can be passed
// again. A test that needs seen after an exception has to call enumerateRcps itself.
std::vector<Visit> walk(RMRccp& c, Walk w = {}) {
  c.enumerateRcps(walkCallback, &w);
  return w.seen;
}

TEST(RMRcpTable, TheLastLiveObjectOfAWalkIsFlaggedLast) {
  RMRccp rccp(nullptr, "Kv.A", 7);
  EXPECT_TRUE(walk(rccp).empty());
  qz_resource_handle_t h16383 = handle(0x7fff), h5 = handle(5), h6 = handle(6);
  EXPECT_EQ(rccp.findRcpByHandle(&h5), nullptr);

  auto* only = new RMRcp(&h16383, &rccp, 1u);  // bucket 16383
  EXPECT_EQ(walk(rccp), (std::vector<Visit>{{only, 1}}));

  // The last node of bucket 16383 not live: the last live one is flagged.
  auto* a = new RMRcp(&h5, &rccp, 1u);
  auto* b = new RMRcp(&h6, &rccp, 1u);
  // Sets the flag directly instead of calling deleteRcp, so the object keeps its place in the
  // table while finds and walks pass over it. The walk therefore has to know that nothing live
  // follows b before it reports b.
  only->getData()->itsProperties |= RMRCP_IS_DELETED;
  EXPECT_EQ(walk(rccp), (std::vector<Visit>{{a, 0}, {b, 1}}));
  EXPECT_EQ(rccp.findRcpByHandle(&h16383), nullptr);

  // Stopping at once still ends the thread's enumeration.
  Walk w;
  w.stopAfter = 1;
  EXPECT_EQ(walk(rccp, w).size(), 1u);
  EXPECT_TRUE(rccp.getData()->threadsInEnumeration->empty());
}

TEST(RMRcpTable, HandlesSharingABucketAreToldApart) {
  RMRccp rccp(nullptr, "Kv.A", 7);
  // The three numbers differ only above the low 16 bits, so they land in one bucket and a find has
  // to compare the handle itself. h3 has no object, which shows that a filled bucket alone is no
  // match.
  qz_resource_handle_t h1 = handle(0x10005), h2 = handle(0x20005), h3 = handle(0x30005);
  auto* a = new RMRcp(&h1, &rccp, 1u);
  auto* b = new RMRcp(&h2, &rccp, 1u);
  EXPECT_EQ(rccp.findRcpByHandle(&h1), a);
  EXPECT_EQ(rccp.findRcpByHandle(&h2), b);
  EXPECT_EQ(rccp.findRcpByHandle(&h3), nullptr);
  EXPECT_EQ(rccp.findAndReserveRcp(&h2), b);
  // The constructor leaves one reservation and findAndReserveRcp adds one, hence 2. The unreserve
  // that follows gives back the second, so the object is still there for the walk.
  EXPECT_EQ(b->getData()->itsRefCount, 2u);
  b->unreserve();
  // Newest first within the bucket.
  EXPECT_EQ(walk(rccp), (std::vector<Visit>{{b, 0}, {a, 1}}));
}

TEST(RMRcpTable, UnreservesDuringAWalkWaitForTheOutermostEnd) {
  RMRccp rccp(nullptr, "Kv.A", 7);
  qz_resource_handle_t h1 = handle(1), h2 = handle(2);
  auto* a = new RMRcp(&h1, &rccp, 1u);
  new RMRcp(&h2, &rccp, 1u);
  bool innerLeftIt = false;
  Walk outer;
  // The early return keeps deleteRcp to the single visit of a. The nested walk uses a fresh Walk
  // without a during, so it does not come back into this lambda.
  outer.during = [&](RMRcp* r) {
    if (r != a) return;
    a->deleteRcp();  // deferred: the walk holds the table
    EXPECT_EQ(rccp.getData()->delayedUnreserveRcps->size(), 1u);
    walk(rccp);  // a nested walk's end leaves the deferred list alone
    innerLeftIt = rccp.getData()->delayedUnreserveRcps->size() == 1u;
  };
  // Both objects are still visited, because the deletion made on the way takes effect in the table
  // only when this outer walk ends.
  EXPECT_EQ(walk(rccp, outer).size(), 2u);
  EXPECT_TRUE(innerLeftIt);
  EXPECT_TRUE(rccp.getData()->delayedUnreserveRcps->empty());
  EXPECT_EQ(rccp.findRcpByHandle(&h1), nullptr);
  EXPECT_EQ(walk(rccp).size(), 1u);  // a is gone from the table
}

TEST(RMRcpTable, ACallbacksExceptionEndsTheWalkAfterTheDeferredUnreserves) {
  RMRccp rccp(nullptr, "Kv.A", 7);
  qz_resource_handle_t h1 = handle(1), h2 = handle(2);
  auto* a = new RMRcp(&h1, &rccp, 1u);
  new RMRcp(&h2, &rccp, 1u);
  Walk w;
  w.during = [&](RMRcp* r) {
    // Runs before the throw, so a reservation is already waiting when the exception leaves the
    // callback. The checks after the walk show that it was still carried out and that the thread
    // was taken off the enumeration list.
    a->deleteRcp();
    if (r == a) throw std::runtime_error("callback failed");
  };
  // Passes w itself rather than going through walk, so that seen can be read after the throw. The
  // std::runtime_error arrives as a CErrorException, so callers have one type to catch.
  EXPECT_THROW(rccp.enumerateRcps(walkCallback, &w), kelvo_base::CErrorException);
  EXPECT_EQ(w.seen.size(), 1u);
  EXPECT_EQ(rccp.findRcpByHandle(&h1), nullptr);
  EXPECT_TRUE(rccp.getData()->threadsInEnumeration->empty());
}

// Deletes itself in responseComplete, so it must be created with new and not be touched after that
// call. The log belongs to the test and has to outlive it.
struct BindLog : RMBindRCPResponse {
  explicit BindLog(Log* l) : RMBindRCPResponse(nullptr), log(l) {}
  Log* log;
  int bindRCPResponse(rm_lib_token_t, RMRcp* r) override {
    // The number given to handle() is the fourth word of the id, so handle(1) is logged as "bind
    // 1".
    log->add("bind " + std::to_string(r->getResourceHandle()->qz_id.qz_id[3]));
    return 0;
  }
  int bindRCPErrorResponse(rm_lib_token_t, cu_error_t* e) override {
    log->add("error " + std::to_string(errorId(e)) + " " + errorText(e));
    return 0;
  }
  int responseComplete() override {
    log->add("complete");
    delete this;
    return 0;
  }
};

// Logs whether the object still had a library token and the error text, if there is one. It ends
// its own life in responseComplete, as BindLog does.
struct UnbindLog : RMUnbindRCPResponse {
  explicit UnbindLog(Log* l) : RMUnbindRCPResponse(nullptr), log(l) {}
  Log* log;
  int unbindRCPResponse(rm_lib_token_t t, cu_error_t* e) override {
    log->add(std::string(t != nullptr ? "token" : "none") + (e != nullptr ? " " + errorText(e) : ""));
    return 0;
  }
  int responseComplete() override {
    log->add("complete");
    delete this;
    return 0;
  }
};

// Makes a control point for handles with id4 below 100; throws for 99.
struct Factory : RMRccp {
  Factory() : RMRccp(nullptr, "Kv.A", 7) {}
  RMRcp* createRCP(qz_resource_handle_t* h, cu_error_t**) override {
    // Has to come before the range check, since 99 is below 100 too and would otherwise get a
    // control point.
    if (h->qz_id.qz_id[3] == 99) throw std::runtime_error("factory failed");
    return h->qz_id.qz_id[3] < 100 ? new RMRcp(h, this, 1u) : nullptr;
  }
};

TEST(RMRcpTable, BindAnswersEveryElementAndUnbindDropsTheBindsReservation) {
  Factory rccp;
  qz_resource_handle_t h1 = handle(1), h2 = handle(2), hNone = handle(500), hThrow = handle(99);
  auto* existing = new RMRcp(&h1, &rccp, 1u);
  int t[4];
  // One element for each outcome: an existing object, a factory that returns null, one that
  // throws, and one that makes the object. A failed element must not keep the later ones from
  // their answers. Of t only the addresses matter, as library tokens.
  rm_bind_RCP_data_t data[] = {{&h1, &t[0]}, {&hNone, &t[1]}, {&hThrow, &t[2]}, {&h2, &t[3]}};
  Log log;
  rccp.bindRCP(new BindLog(&log), data, 4);
  ASSERT_EQ(log.lines.size(), 5u);
  EXPECT_EQ(log.lines[0], "bind 1");
  EXPECT_EQ(log.lines[1], "error " + std::to_string(RM_E_INVALID_HANDLE) +
                              " 2610-808 The specified resource class or resource handle was not valid.\n");
  // "error " has six characters and the id five digits, which makes the 11 compared; the message
  // text behind them is left open.
  EXPECT_EQ(log.lines[2].substr(0, 11),
            "error " + std::to_string(RMF_ERR_OPER_FAILED));  // the factory's exception, mapped
  EXPECT_EQ(log.lines[3], "bind 2");
  EXPECT_EQ(log.lines[4], "complete");
  EXPECT_EQ(existing->getLibraryToken(), &t[0]);
  EXPECT_EQ(existing->getData()->itsRefCount, 2u);
  RMRcp* made = rccp.findRcpByHandle(&h2);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->getData()->itsRefCount, 2u);  // its creator's and the bind's

  // Built directly, so it exists although the factory refuses its handle. It was not bound and has
  // no token, so its unbind is answered with an error.
  auto* never = new RMRcp(&hNone, &rccp, 1u);
  RMRcp* objs[] = {existing, never};
  log.lines.clear();
  rccp.unbindRCP(new UnbindLog(&log), objs, 2);
  EXPECT_EQ(log.lines, (std::vector<std::string>{"token", "none Invalid handle specified.", "complete"}));
  EXPECT_EQ(existing->isBoundTo(), 0);
  // Back from 2 to 1: the unbind returns the bind's reservation and leaves the creator's, so the
  // object outlives its binding.
  EXPECT_EQ(existing->getData()->itsRefCount, 1u);
}

// Rebuilds its control points from the rows' required attributes.
struct Rebuilding : RMRccp {
  Rebuilding(RMClassDef* d, RMRmcp* r) : RMRccp(d, r, 0) {}
  // The overload that also gets a row's values. It hands them to the constructor, which finds the
  // variety among them, and made counts how often a row led to an object.
  RMRcp* createRCP(qz_resource_handle_t* h, rm_attribute_value_t* v, unsigned int n) override {
    ++made;
    return new RMRcp(h, this, v, n);
  }
  int made = 0;
};

TEST_F(Live, ControlPointsAreRebuiltFromTheResourceTableAfterARestart) {
  RMClassDef d = classDef();
  {
    // The inner scope destroys this object before start() is called again, which plays the
    // restart. The class definition is declared outside because both objects use it.
    Rebuilding rccp(&d, start());
    rccp.createRCPs();
    EXPECT_EQ(rccp.made, 0);
    // The rows are added after createRCPs has run, so this object makes no control points from
    // them; the 3 counted below come from the second one.
    addResource(rccp.getResourceTable(), handle(1), "one", 4, 10);
    addResource(rccp.getResourceTable(), handle(2), "two", 6, 20);
    addResource(rccp.getResourceTable(), handle(0x7fff), "three", 8, 30);
  }
  Rebuilding rccp(&d, start());
  rccp.createRCPs();
  EXPECT_EQ(rccp.made, 3);
  const uint32_t varieties[] = {4, 6, 8};
  const uint32_t ids[] = {1, 2, 0x7fff};
  for (int i = 0; i < 3; ++i) {
    qz_resource_handle_t h = handle(ids[i]);
    RMRcp* r = rccp.findRcpByHandle(&h);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->getResourceVariety(), varieties[i]);
  }
  std::vector<Visit> seen = walk(rccp);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[2].last, 1);

  // A bound handle of a row without control point is built from its row.
  addResource(rccp.getResourceTable(), handle(9), "nine", 12, 90);
  qz_resource_handle_t h9 = handle(9), hMissing = handle(10);
  int t1, t2;
  rm_bind_RCP_data_t data[] = {{&h9, &t1}, {&hMissing, &t2}};
  Log log;
  rccp.bindRCP(new BindLog(&log), data, 2);
  ASSERT_EQ(log.lines.size(), 3u);
  EXPECT_EQ(log.lines[0], "bind 9");
  EXPECT_EQ(log.lines[1].substr(0, 6), "error ");  // no row
  EXPECT_EQ(log.lines[2], "complete");
  RMRcp* r9 = rccp.findRcpByHandle(&h9);
  ASSERT_NE(r9, nullptr);
  EXPECT_EQ(r9->getResourceVariety(), 12u);
  EXPECT_EQ(r9->getLibraryToken(), &t1);
}

}  // namespace
