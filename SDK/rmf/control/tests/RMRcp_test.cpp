// RMRcp: flag sets, variety, reservation with deletion deferred past a
// walk of another thread, the RM API's default answers, notifications,
// reads of persistent values and the notification and monitoring requests.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "errors/RMExceptions.h"
#include "runtime/RMMonitor.h"
#include "errors/RMMessages.h"
#include "rccp_fixture.h"

namespace {

using namespace rccptest;

TEST(RMRcp, FlagSetsStartAt32BitsAndDoubleTheSetThatOverflows) {
  RMRcp rcp;
  RMRcpData* d = rcp.getData();
  EXPECT_EQ(rcp.isMonitored(), 0);
  // Flag 40 does not fit into 32 bits, so the monitoring set grows to 64 while the notification
  // set keeps its 32.
  rcp.setMonitoringFlag(40);
  EXPECT_EQ(d->itsDynFlagsNum, 64);
  EXPECT_EQ(d->itsPersFlagsNum, 32);
  EXPECT_EQ(rcp.testMonitoringFlag(40), 1);
  // The grown set holds flags 0 to 63. A number past its end has to read as not set instead of
  // reaching into the bytes of the other set.
  EXPECT_EQ(rcp.testMonitoringFlag(64), 0);
  rcp.setNotificationFlag(0);
  // Both sets share one buffer, monitoring first. Its 64 bits fill bytes 0 to 7, so notification
  // flag 0 is the lowest bit of byte 8. Growing the first set therefore has to move the second.
  EXPECT_EQ(d->pItsFlags[8], 1u);
  EXPECT_EQ(rcp.isNotificationEnabled(), 1);
  rcp.clearNotificationFlag(0);
  EXPECT_EQ(rcp.isNotificationEnabled(), 0);
  // Flag 40 is still set, so clearing a notification flag leaves the monitoring set alone.
  EXPECT_EQ(rcp.isMonitored(), 1);
}

// Counts its deletions.
std::atomic<int> g_deleted{0};
// The count is atomic because the deletion happens on the walking thread, while the test reads it
// from its own.
struct Counted : RMRcp {
  Counted(qz_resource_handle_t* h, RMRccp* c) : RMRcp(h, c, 1u) {}
  ~Counted() override { ++g_deleted; }
};

TEST(RMRcp, TheLastUnreserveWaitsForAnotherThreadsWalk) {
  RMRccp rccp(nullptr, "Kv.A", 7);
  qz_resource_handle_t h = handle(1);
  g_deleted = 0;
  auto* rcp = new Counted(&h, &rccp);
  // Makes two reservations with the constructor's, so that deleteRcp drops one and the explicit
  // unreserve is the one that would destroy the object.
  rcp->reserve();
  std::atomic<bool> inside{false}, release{false};
  // The callback is a plain function pointer and cannot capture, so both flags travel through the
  // one untyped argument.
  std::pair<std::atomic<bool>*, std::atomic<bool>*> both(&inside, &release);
  std::thread walker([&] {
    rccp.enumerateRcps(
        [](void* p, RMRcp*, int) {
          auto* flags = static_cast<std::pair<std::atomic<bool>*, std::atomic<bool>*>*>(p);
          *flags->first = true;
          while (!*flags->second) std::this_thread::yield();
          return 1;
        },
        &both);
  });
  while (!inside) std::this_thread::yield();
  rcp->deleteRcp();  // one reservation left
  // The checks made while the walker runs have to be EXPECTs. An ASSERT would return from the
  // test, and destroying a std::thread that is still joinable calls std::terminate.
  EXPECT_EQ(rcp->isDeleted(), 1);
  rcp->unreserve();  // the last: deferred
  EXPECT_EQ(g_deleted.load(), 0);
  // The object is alive, as the count of 0 shows, but a find already hides it. Being marked
  // deleted and being destroyed are separate steps.
  EXPECT_EQ(rccp.findRcpByHandle(&h), nullptr);
  // Lets the callback return, so the walk ends and carries out the waiting unreserve. The join
  // makes sure this has happened before the count is read.
  release = true;
  walker.join();
  EXPECT_EQ(g_deleted.load(), 1);
}

// A static member converts to the structure's C function pointer; the log comes in through data_p,
// since there is no object to reach it from.
struct SimpleLog {
  static int answer(rm_simple_response_t* r, const cu_error_t* e) {
    static_cast<Log*>(r->data_p)->add("simple " + std::to_string(errorId(e)));
    return 0;
  }
};
int aclAnswer(rm_get_acl_response_t* r, const qz_binary_t*, const cu_error_t* e) {
  static_cast<Log*>(r->data_p)->add("acl " + std::to_string(errorId(e)));
  return 0;
}
// Logs the action's id before the error id, so "action 4 ..." shows that the answer belongs to the
// action that was asked for.
int actionError(rm_action_response_t* r, int32_t id, const cu_error_t* e) {
  static_cast<Log*>(r->data_p)->add("action " + std::to_string(id) + " " + std::to_string(errorId(e)));
  return 0;
}
int actionComplete(rm_action_response_t* r) {
  static_cast<Log*>(r->data_p)->add("complete");
  return 0;
}

// The response objects are disposed of after the library's answer (the
// sanitizer reports any left behind).
TEST(RMRcp, DefaultRequestsGetTheRMAPIsDefaultAnswers) {
  RMRccp rccp(nullptr, "Kv.A", 7);
  qz_resource_handle_t h = handle(1);
  auto* rcp = new RMRcp(&h, &rccp, 1u);
  Log log;
  // The braces set the callbacks that are not assigned to null. Four requests share this one
  // structure, each through a response object of its own, so it has to stay alive until the last
  // is answered.
  rm_simple_response_t simple{};
  simple.data_p = &log;
  simple.SimpleResponse = SimpleLog::answer;
  rm_get_acl_response_t acl{};
  acl.data_p = &log;
  acl.GetAclResponse = aclAnswer;
  rm_action_response_t action{};
  action.data_p = &log;
  action.ActionErrorResponse = actionError;
  action.ResponseComplete = actionComplete;
  unsigned long long nodes[] = {1};
  rcp->online(new RMxSimpleResponse(&simple), nodes, 1, nullptr);
  rcp->offline(new RMxSimpleResponse(&simple), rm_offline_opts_t(0), nullptr);
  rcp->reset(new RMxSimpleResponse(&simple), nullptr);
  rcp->setResourceACL(new RMxSimpleResponse(&simple), nullptr);
  rcp->getResourceACL(new RMxGetAclResponse(&acl));
  // An action gets two calls, its error and then the completion, where the requests before it get
  // a single one. That is why the list ends in "complete" just once.
  rcp->invokeAction(new RMxActionResponse(&action), 4, nullptr);
  EXPECT_EQ(log.lines, (std::vector<std::string>{"simple 65552", "simple 65552", "simple 65552",
                                                 "simple " + std::to_string(RM_E_SERVICE_NOT_AVAILABLE),
                                                 "acl " + std::to_string(RM_E_SERVICE_NOT_AVAILABLE),
                                                 "action 4 " + std::to_string(RM_E_ACTION_NOT_SUPPORTED), "complete"}));
  // Unbound: nothing is sent.
  rm_attribute_value_t v{};
  EXPECT_EQ(rcp->notifyPersistentResourceAttrsModified(&v, 1), -1);
  EXPECT_EQ(rcp->notifyDynamicResourceAttrsModified(&v, 1), -1);
}

TEST(RMRcp, GuardsHoldTheControlPointsLocks) {
  RMRccp rccp(nullptr, "Kv.A", 7);
  RMRcp rcp;
  // Both start as true, so a false can only come from the attempts made on the second thread.
  bool rcpFree = true, rccpFree = true;
  {
    lockRcp g1(&rcp);
    lockRccp g2(&rccp);
    // Tried from another thread, because what a trylock does on the thread that already holds the
    // lock depends on the kind of lock. A return of 0 means the lock was taken.
    std::thread([&] {
      rcpFree = rcp.trylock() == 0;
      rccpFree = rccp.trylock() == 0;
    }).join();
  }
  EXPECT_FALSE(rcpFree);
  EXPECT_FALSE(rccpFree);
  // The guards released their locks at the end of the block, so this attempt succeeds and has to
  // be undone by hand.
  EXPECT_EQ(rcp.trylock(), 0);
  rcp.unlock();
}

// --- With a class definition and tables -------------------------------------------------

// Records the hooks; the start hook throws for attribute 0.
struct Hooked : RMRcp {
  Hooked(qz_resource_handle_t* h, RMRccp* c, rm_attribute_value_t* v, unsigned n) : RMRcp(h, c, v, n) {}
  void startMonitoring(int id, unsigned int) override {
    if (id == 0) throw std::runtime_error("no state");
  }
  // A call without a response is a poll and is only counted, in an atomic, because the test waits
  // for it from another thread. A call with one belongs to a start request and notes which ids
  // were passed on.
  void reportDynAttributeValues(const int32_t* ids, uint32_t n, RMAttributeValueResponse* r) override {
    if (r == nullptr) ++polls;  // from the monitor's thread
    else reported.assign(ids, ids + n);
  }
  std::vector<int32_t> reported;
  std::atomic<int> polls{0};
};

TEST_F(Live, VarietyComesFromTheValuesTheDefaultOrIsOne) {
  RMRmcp* rmcp = start();
  RMClassDef d = classDef();
  RMRccp rccp(&d, rmcp, RMRCCP_NO_VERUPD | RMRCCP_NO_TABLES);
  // Copies, so that dropping the default below does not alter the attribute table the other tests
  // share.
  RMPersAttrDefs noDefault[4] = {gResAttrs[0], gResAttrs[1], gResAttrs[2], gResAttrs[3]};
  noDefault[2].pDefaultValue = nullptr;
  RMPersAttrDefs noVariety[2] = {gResAttrs[0], gResAttrs[1]};
  // The variety is attribute 2 and stands second, so it has to be found by its id. A count of 1
  // leaves only attribute 3, which is the case of a variety that was not given.
  rm_attribute_value_t seven[2] = {};
  seven[0].rm_attribute_id = 3;
  seven[0].rm_data_type = QZ_UINT32;
  seven[0].rm_value.val_uint32 = 9;  // another attribute first
  seven[1].rm_attribute_id = 2;
  seven[1].rm_data_type = QZ_UINT32;
  seven[1].rm_value.val_uint32 = 7;
  // Both values give 7; only the first gives the definition's default; without a default it is 1;
  // and with no variety attribute defined it is 1 too, although a value of 7 was passed.
  struct {
    RMPersAttrDefs* defs;
    uint32_t count;
    unsigned values;
    uint32_t variety;
  } cases[] = {{gResAttrs, 4, 2, 7}, {gResAttrs, 4, 1, kVarietyDefault}, {noDefault, 4, 1, 1}, {noVariety, 2, 2, 1}};
  uint32_t id4 = 1;
  for (const auto& c : cases) {
    d.pPersResAttrs = c.defs;
    d.persResAttrCount = c.count;
    // A new handle for each case, since all four objects stay in the same table.
    qz_resource_handle_t h = handle(id4++);
    auto* rcp = new RMRcp(&h, &rccp, seven, c.values);
    EXPECT_EQ(rcp->getResourceVariety(), c.variety);
  }
}

TEST_F(Live, PersistentValuesAreReadOnceAndAnsweredPerRequest) {
  RMClassDef d = classDef();
  RMRccp rccp(&d, start(), 0);
  qz_resource_handle_t h = handle(1);
  addResource(rccp.getResourceTable(), h, "one", 4, 10);
  auto* rcp = new RMRcp(&h, &rccp, 4u);
  Log log;
  // Attributes 0 to 3 exist, so 4 is refused, and its error comes before all values although it
  // was asked for third. The repeated 3 gets two answers: results follow the request, not the set
  // of distinct ids.
  int ids[] = {3, 3, 4, 1};
  rcp->getAttributeValues(new ValueRsp(&log), ids, 4);
  EXPECT_EQ(log.lines, (std::vector<std::string>{"error 4 err " + std::to_string(RM_E_INVALID_ATTR_ID), "value 3=10",
                                                 "value 3=10", "value 1=one", "complete"}));

  // Notification: a repeated enable gets no answer; values are reported.
  log.lines.clear();
  // 7 is not defined and gets an error, while 3 is enabled and its current value is sent at once,
  // so the receiver has a starting point.
  int en[] = {3, 7};
  rcp->enablePersResourceAttrsNotification(new ValueRsp(&log), en, 2);
  EXPECT_EQ(log.lines, (std::vector<std::string>{"error 7 err " + std::to_string(RM_E_INVALID_ATTR_ID), "value 3=10",
                                                 "complete"}));
  log.lines.clear();
  // The count of 1 takes only attribute 3, which is enabled already. Nothing is left to answer,
  // but the completion still has to come.
  rcp->enablePersResourceAttrsNotification(new ValueRsp(&log), en, 1);
  EXPECT_EQ(log.lines, (std::vector<std::string>{"complete"}));
  EXPECT_EQ(rcp->testNotificationFlag(3), 1);
  log.lines.clear();
  // -1 checks the lower bound: a negative id must be refused before it is used as a flag number.
  int dis[] = {3, -1};
  rcp->disablePersResourceAttrsNotification(new IdRsp(&log), dis, 2);
  EXPECT_EQ(log.lines,
            (std::vector<std::string>{"id 3", "id -1 err " + std::to_string(RM_E_INVALID_ATTR_ID), "complete"}));
  EXPECT_EQ(rcp->isNotificationEnabled(), 0);
}

TEST_F(Live, WithoutAClassTableEveryIdIsUnavailable) {
  RMClassDef d = classDef();
  RMRccp rccp(&d, start(), RMRCCP_NO_VERUPD | RMRCCP_NO_TABLES);
  qz_resource_handle_t h = handle(1);
  auto* rcp = new RMRcp(&h, &rccp, 1u);
  Log log;
  int ids[] = {0, 1};
  rcp->getAttributeValues(new ValueRsp(&log), ids, 2);
  EXPECT_EQ(log.lines,
            (std::vector<std::string>{"error 0 err " + std::to_string(RM_E_SERVICE_NOT_AVAILABLE),
                                      "error 1 err " + std::to_string(RM_E_SERVICE_NOT_AVAILABLE), "complete"}));
}

TEST_F(Live, MonitoringWarnsForAFailingHookAndPollsCountersThroughTheMonitor) {
  RMClassDef d = classDef();
  RMRccp rccp(&d, start(), RMRCCP_NO_VERUPD | RMRCCP_NO_TABLES);
  // An ASSERT, because the polling at the end of the test depends on the monitor.
  ASSERT_NE(rccp.getMonitor(), nullptr);
  qz_resource_handle_t h = handle(1);
  auto* rcp = new Hooked(&h, &rccp, nullptr, 0);
  Log log;
  // Three outcomes: the hook throws for 0, 1 works, and 2 is not a dynamic attribute. The first is
  // only a warning, so 0 counts as monitored though its value is not reported; 2 is an error.
  rm_monitoring_data_t list[] = {{0, 10}, {1, 10}, {2, 10}};
  rcp->startMonitoringResourceAttrs(new ValueRsp(&log), list, 3);
  EXPECT_EQ(log.lines, (std::vector<std::string>{"warning 0 err " + std::to_string(RMF_ERR_OPER_FAILED),
                                                 "error 2 err " + std::to_string(RM_E_INVALID_ATTR_ID), "complete"}));
  EXPECT_EQ(rcp->reported, (std::vector<int32_t>{1}));
  EXPECT_EQ(rcp->testMonitoringFlag(0), 1);  // the flag stays set
  EXPECT_EQ(rcp->testMonitoringFlag(1), 1);
  log.lines.clear();
  // Answers come in the order asked, with 2 refused in between. 0 has to be stopped as well, since
  // its flag was set in spite of the warning and would keep isMonitored at 1.
  int stop[] = {1, 2, 0};
  rcp->stopMonitoringResourceAttrs(new IdRsp(&log), stop, 3);
  EXPECT_EQ(log.lines,
            (std::vector<std::string>{"id 1", "id 2 err " + std::to_string(RM_E_INVALID_ATTR_ID), "id 0", "complete"}));
  EXPECT_EQ(rcp->isMonitored(), 0);

  // A deleted control point leaves the monitor, which goes on polling the others.
  qz_resource_handle_t h2 = handle(2), h3 = handle(3);
  auto* gone = new Hooked(&h2, &rccp, nullptr, 0);
  auto* kept = new Hooked(&h3, &rccp, nullptr, 0);
  rm_monitoring_data_t every[] = {{1, 1}};
  gone->startMonitoringResourceAttrs(new ValueRsp(&log), every, 1);
  kept->startMonitoringResourceAttrs(new ValueRsp(&log), every, 1);
  // Deleted while it is still monitored, without a stop request first, so the deletion itself has
  // to end its polling.
  gone->deleteRcp();
  EXPECT_EQ(rccp.findRcpByHandle(&h2), nullptr);
  // Polls run on the monitor's thread, so the test waits for them instead of checking at once.
  // Asking for two shows that the polling repeats.
  EXPECT_TRUE(rmtest::eventually([&] { return kept->polls.load() >= 2; }, 5000));
}

}  // namespace
