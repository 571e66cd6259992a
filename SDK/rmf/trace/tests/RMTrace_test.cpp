// The framework trace's references, recording after its end, and the
// recursive mutexes and guards.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <atomic>
#include <vector>
#include <thread>
#include <functional>
#include <cstdlib>

#include "errors/RMErrors.h"
#include "errors/RMExceptions.h"
#include "control/RMClasses.h"
#include "trace/RMParmTrace.h"
#include "control/RMRccp.h"
#include "control/RMRcp.h"
#include "trace/RMTrace.h"
#include "registry/RMUtils.h"
#include "trace_capture.h"

using namespace kelvo_rmf3v;
using kelvo_rmf::RMMakeSdImm;

// Two inits take two terms to undo, so whichever user ends first leaves the component alive for
// the other. The first half records with one reference left, the second half with none.
TEST(RMTrace, CountedPerHolderAndClearedWithTheLast) {
  ASSERT_EQ(kelvo_rmf::RMTraceRefs(), 0u);
  TraceCapture cap;
  RMTraceInit();  // the daemon
  RMTraceInit();  // an RM control point
  EXPECT_EQ(kelvo_rmf::RMTraceRefs(), 2u);
  RMTraceTerm();  // the daemon goes first
  EXPECT_EQ(rmf_debugf(0, "still %d", 1), 0);
  cu_error_t* e = nullptr;
  kelvo_rmf::RMPkgError(0x18001, 2, nullptr, "r", 1, "f", &e);
  cu_rel_error_1(e);
  // One record comes from rmf_debugf and one from RMPkgError.
  EXPECT_EQ(cap.ids("_RMF").size(), 2u);
  RMTraceTerm();
  EXPECT_EQ(kelvo_rmf::RMTraceRefs(), 0u);
  // Recording through the ended component does nothing.
  cap.clear();
  EXPECT_EQ(rmf_debugf(0, "gone"), -1);
  // e still points at the error released above, so RMPkgError has to store a new one even when it
  // cannot record; otherwise the next line would release the old one twice.
  kelvo_rmf::RMPkgError(0x18001, 2, nullptr, "r", 1, "f", &e);
  cu_rel_error_1(e);
  kelvo_rmf::RMOperError x("r", 1, "f", "call", 1);
  EXPECT_TRUE(cap.ids("_RMF").empty());
  RMTraceTerm();  // an extra term is ignored
  EXPECT_EQ(kelvo_rmf::RMTraceRefs(), 0u);
}

// Each term in the loop drops the count from 1 to 0, so the component ends again and again while
// the other thread is recording. Nothing checks which records got through: the test is that both
// threads survive and that the count comes back to 0.
TEST(RMTrace, RecordingRacesWithTheLastTerm) {
  std::atomic<bool> stop{false};
  std::thread recorder([&] {
    while (!stop) {
      rmf_debugf(0, "tick");
      // The exception is only constructed, not thrown.
      kelvo_rmf::RMNoTables t("r", 1, "f");
    }
  });
  for (int i = 0; i < 200; ++i) {
    RMTraceInit();
    RMTraceTerm();
  }
  // Must come before the join, because the recorder leaves its loop only when it sees this flag.
  stop = true;
  recorder.join();
  EXPECT_EQ(kelvo_rmf::RMTraceRefs(), 0u);
}

TEST(RMTrace, DebugRecordsFollowTheDebugLevel) {
  RMTraceInit();
  TraceCapture cap;
  rmf_debugf(0, "level %d", 0);
  rmf_debugf(3, "level %d", 3);  // Debug defaults to 0
  auto ids = cap.ids("_RMF");
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_EQ(ids[0], 0x3FDu);
  RMTraceTerm();
}

TEST(RMInitMutex, RecursiveAndGuarded) {
  pthread_mutex_t m;
  RMInitMutex(&m);
  {
    lockInt a(&m);
    lockInt b(&m);  // the same thread again
    // A third level on top of the two guards. It is given back by hand, so that the guards'
    // destructors bring the mutex down to unlocked.
    EXPECT_EQ(pthread_mutex_trylock(&m), 0);
    pthread_mutex_unlock(&m);
  }
  // This has to be another thread: the owner could lock a recursive mutex again even if a guard
  // had failed to release its level.
  std::thread other([&] {
    EXPECT_EQ(pthread_mutex_trylock(&m), 0);
    pthread_mutex_unlock(&m);
  });
  other.join();
  pthread_mutex_destroy(&m);

  pthread_rwlock_t rw = PTHREAD_RWLOCK_INITIALIZER;
  {
    readLockInt r1(&rw);
    readLockInt r2(&rw);
    // Readers share the lock, but a writer is refused while they hold it.
    EXPECT_NE(pthread_rwlock_trywrlock(&rw), 0);
  }
  {
    writeLockInt w(&rw);
    // Tried from a second thread, so that the result shows the writer shutting out others and does
    // not depend on how a thread's own relocking is treated.
    std::thread t([&] { EXPECT_NE(pthread_rwlock_tryrdlock(&rw), 0); });
    t.join();
  }
  // Succeeds only if all three guards have released the lock.
  EXPECT_EQ(pthread_rwlock_trywrlock(&rw), 0);
  pthread_rwlock_unlock(&rw);
}

TEST(RMParmTrace, RecordsFollowTheInfoLevel) {
  RMTraceInit();
  kelvo_base::CTraceComponent* c = kelvo_rmf::RMTraceAcquire();
  // Element 1 of the detail array is the Info level. The test writes to the component's own array,
  // so the old value is kept and put back before the release.
  unsigned char saved = c->getDetailArray()[1];
  qz_resource_handle_t handles[2] = {};
  handles[1].qz_header = 7;
  rm_monitoring_data_t mon[1] = {{4, 30}};
  int32_t ids[3] = {1, 2, 3};
  rm_bind_RCCP_data_t rccp[1] = {{12, nullptr}};
  rm_bind_RCP_data_t rcp[1] = {{nullptr, nullptr}};
  // The two handles give 2 records at level 0. Level 1 adds 1 + 3 + 1 for a total of 7, and level
  // 2 adds two more for 9, so a record moved to another level shows up as a wrong total.
  struct Case {
    unsigned char level;
    size_t want;
  } cases[] = {{0, 2}, {1, 2 + 1 + 3 + 1}, {2, 2 + 1 + 3 + 1 + 1 + 1}};
  qz_binary_t acl{3, {1, 2, 3, 0}};
  qz_binary_t emptyAcl{0, {}};
  for (const Case& k : cases) {
    c->getDetailArray()[1] = k.level;
    // A new capture for each level, so the counts do not add up across cases.
    TraceCapture cap;
    traceRHList(handles, 2);
    trace_start_mon_parms(mon, 1);
    traceAttrIds(0x99, ids, 3);
    trace_bind_RCCP_data(rccp, 1);
    trace_bind_RCP_data(rcp, 1);  // a null handle is recorded as zeros
    traceAclData(&acl);
    traceAclData(&emptyAcl);  // nothing for an empty or missing ACL
    traceAclData(nullptr);
    const std::vector<unsigned> got = cap.ids("_RMF");
    EXPECT_EQ(got.size(), k.want) << int(k.level);
    EXPECT_EQ(std::count(got.begin(), got.end(), 95u), k.level >= 1 ? 1 : 0) << int(k.level);
  }
  c->getDetailArray()[1] = saved;
  kelvo_rmf::RMTraceRelease();
  RMTraceTerm();
}

// Ids of the request-parameter records, in order, at Info level 0: all of
// them are level 0 records.
TEST(RMParmTrace, RequestParametersAtLevelZero) {
  RMTraceInit();
  kelvo_base::CTraceComponent* c = kelvo_rmf::RMTraceAcquire();
  unsigned char saved = c->getDetailArray()[1];
  c->getDetailArray()[1] = 0;
  // Serves both as the options argument and as the value of attribute 8, so it must live until the
  // last trace call; it is freed at the end.
  qz_structured_data_t* opts = RMMakeSdImm(1, QZ_INT32, uint32_t(5));
  rm_attribute_value_t values[2] = {};
  values[0].rm_attribute_id = 7;
  values[0].rm_data_type = QZ_INT32;
  values[0].rm_value.val_int32 = -2;
  values[1].rm_attribute_id = 8;
  values[1].rm_data_type = QZ_SD_PTR;
  values[1].rm_value.ptr_sd = opts;
  // The second node is 2 to the power 32: its low half is zero, so a record cut to 32 bits would
  // show only zeros.
  uint64_t nodes[2] = {3, 0x100000000ull};
  qz_resource_handle_t handles[1] = {};
  rm_match_set_change_t changes[4] = {{1, RM_MATCH_SET_CHANGE_REMOVE},
                                      {2, RM_MATCH_SET_CHANGE_ADD_ATTR_CHG},
                                      {3, RM_MATCH_SET_CHANGE_ADD_NEW_RSRC},
                                      {4, RM_MATCH_SET_CHANGE_REMOVE_UNDEF}};
  // The id of a value record is 0x178 plus its data type. Options add one record, 89, which comes
  // before the values in a define but after the nodes in an online request. In the match sets,
  // both kinds of removal share 0x27a and both kinds of addition 0x27b.
  struct Case {
    const char* what;
    std::function<void()> call;
    std::vector<unsigned> ids;
  } cases[] = {
      {"values", [&] { traceAttrValues(values, 2); }, {0x178 + QZ_INT32, 0x178 + QZ_SD_PTR}},
      {"define", [&] { traceDefineParms(opts, values, 1); }, {89, 0x178 + QZ_INT32}},
      {"define without options", [&] { traceDefineParms(nullptr, values, 1); }, {0x178 + QZ_INT32}},
      {"sd", [&] { traceSd(0x77, opts); }, {0x77}},
      {"null sd", [&] { traceSd(0x77, nullptr); }, {}},
      {"online", [&] { traceOnlineParms(opts, nodes, 2); }, {0x390, 0x390, 89}},
      {"undefine", [&] { traceUndefineParms(nullptr, handles, 1); }, {399}},
      {"match sets", [&] { traceMatchSetList(changes, 4); }, {0x27a, 0x27b, 0x27b, 0x27a}},
      {"unbind (level 2)", [&] { trace_unbind_RCCP_data(nullptr, 0); }, {}},
  };
  for (const Case& k : cases) {
    TraceCapture cap;
    k.call();
    EXPECT_EQ(cap.ids("_RMF"), k.ids) << k.what;
  }
  // The values' records: index, attribute id, then the value.
  TraceCapture cap;
  traceAttrValues(values, 1);
  traceOnlineParms(nullptr, &nodes[1], 1);
  auto e = cap.entries();
  ASSERT_EQ(e.size(), 2u);
  // Words appear as little-endian bytes: index 0, attribute 7 as 07000000, and -2 (0xfffffffe) as
  // feffffff.
  EXPECT_EQ(e[0].text, "00000000 07000000 feffffff");
  // The index counts within the array passed, so nodes[1] is recorded as 0. The node follows as
  // eight bytes, low half first.
  EXPECT_EQ(e[1].text, "00000000 0000000001000000");
  c->getDetailArray()[1] = saved;
  free(opts);
  kelvo_rmf::RMTraceRelease();
  RMTraceTerm();
}

TEST(RMParmTrace, UnbindRecordsNameTheObjectOrNothing) {
  RMTraceInit();
  kelvo_base::CTraceComponent* c = kelvo_rmf::RMTraceAcquire();
  unsigned char saved = c->getDetailArray()[1];
  RMRccp rccp(nullptr, "Kv.A", 2);
  RMRcp rcp;
  // Each list has one null entry, in a different position, to show that a null still gets its
  // record and does not end the list.
  RMRccp* classes[2] = {&rccp, nullptr};
  RMRcp* rsrcs[2] = {nullptr, &rcp};
  for (unsigned char level : {1, 2}) {
    c->getDetailArray()[1] = level;
    TraceCapture cap;
    trace_unbind_RCCP_data(classes, 2);
    trace_unbind_RCP_data(rsrcs, 2);
    auto e = cap.entries();
    if (level < 2) {
      EXPECT_TRUE(e.empty());
      continue;
    }
    // One record per entry: two classes, then two resources.
    ASSERT_EQ(e.size(), 4u);
    EXPECT_EQ(e[0].id, 39u);
    EXPECT_EQ(e[0].text.substr(e[0].text.rfind(' ') + 1), "4b762e4100");  // "Kv.A" and its NUL
    EXPECT_EQ(e[1].text.substr(e[1].text.rfind(' ') + 1), "00");          // a null class: an empty name
    EXPECT_EQ(e[2].id, 75u);
    // The null resource: 40 hex digits are the 20 zero bytes of a handle.
    EXPECT_EQ(e[2].text.substr(e[2].text.rfind(' ') + 1), std::string(40, '0'));
  }
  c->getDetailArray()[1] = saved;
  kelvo_rmf::RMTraceRelease();
  RMTraceTerm();
}

// An RM API action response that records its calls.
struct ActionCalls {
  std::vector<std::string> calls;
  // The callbacks are static, so they find their recorder through data_p, which the test must set
  // before the response is used.
  static ActionCalls* of(rm_action_response_t* r) { return static_cast<ActionCalls*>(r->data_p); }
  // Flattens the answer to "error", request id, error id and message. A missing error gives id 0
  // and an empty message.
  static int error(rm_action_response_t* r, int32_t id, const cu_error_t* e) {
    of(r)->calls.push_back("error " + std::to_string(id) + " " + std::to_string(e ? e->cu_error_id : 0) + " " +
                           (e && e->cu_msg_default ? e->cu_msg_default : ""));
    return 0;
  }
  static int complete(rm_action_response_t* r) {
    of(r)->calls.push_back("complete");
    return 0;
  }
};

TEST(DefaultClassAction, AnswersNotSupportedAndCompletes) {
  RMTraceInit();
  EXPECT_EQ(pRMDefaultClassAction, &defaultRMFClassAction);
  // Ordinary and extreme ids alike must come back unchanged in the error answer.
  for (int id : {0, 0x7ffffffd, -1}) {
    ActionCalls calls;
    rm_action_response_t rsp{};
    rsp.data_p = &calls;
    rsp.ActionErrorResponse = ActionCalls::error;
    rsp.ResponseComplete = ActionCalls::complete;
    TraceCapture cap;
    // The test keeps no pointer to the new response object and does not delete it. That object
    // works on rsp and calls, which are locals of this pass.
    defaultRMFClassAction(nullptr, new RMxActionResponse(&rsp), id, nullptr);
    // Exactly one error followed by one completion; a second answer or the reverse order would
    // fail.
    EXPECT_EQ(calls.calls,
              (std::vector<std::string>{"error " + std::to_string(id) + " " + std::to_string(RM_E_ACTION_NOT_SUPPORTED) +
                                            " 2610-814 The requested action is not supported.\n",
                                        "complete"}));
    // The response's own records (error answer, completion) between entry and exit.
    EXPECT_EQ(cap.ids("_RMF"), (std::vector<unsigned>{0x42d, 0x16c, 0x16e, 0x120, 0x122, 0x42f}));
  }
  RMTraceTerm();
}
