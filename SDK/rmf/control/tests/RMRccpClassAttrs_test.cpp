// Class requests of the class control point: reads of persistent class
// attributes, the checks of a class change, notification and monitoring
// switches, match sets over the resource table and the notifications.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "errors/RMErrors.h"
#include "errors/RMExceptions.h"
#include "runtime/RMMonitor.h"
#include "fake_clock.h"
#include "rccp_fixture.h"

namespace {

using namespace rccptest;

// Dynamic class attributes: 0 a counter (polled), 1 a state, 2 a state
// marked polled.
RMDynAttrDefs gDynClass[] = {
    {"Load", QZ_UINT32, nullptr, 0, 0, {}},
    {"Mode", QZ_INT32, nullptr, 2, 0, {}},
    {"Temp", QZ_INT32, nullptr, 2, RMDATTR_POLLED, {}},
};

// The ids of the reports the monitor thread asks for (no response object).
struct Polls {
  std::mutex m;
  std::vector<std::vector<int32_t>> calls;
  // Copies the ids under the lock, because the monitor thread calls this while the test thread
  // reads, and the caller's array need not outlive the call.
  void add(const int32_t* ids, uint32_t n) {
    std::lock_guard<std::mutex> g(m);
    calls.emplace_back(ids, ids + n);
  }
  // Matches a whole report, not a single id: has({0}) is false if the only poll asked for {0, 2}.
  // The tests use this to tell which attributes are polled together.
  bool has(std::vector<int32_t> ids) {
    std::lock_guard<std::mutex> g(m);
    return std::find(calls.begin(), calls.end(), ids) != calls.end();
  }
  void clear() {
    std::lock_guard<std::mutex> g(m);
    calls.clear();
  }
};

// The monitor is the framework's own: a derived one would race its own
// construction with the thread its base starts.
struct Class : RMRccp {
  // By default the class gets no update object, so it cannot record a class change. Tests that
  // change attributes pass 0 for options.
  Class(RMClassDef* d, RMRmcp* r, Log* l, unsigned int options = RMRCCP_NO_VERUPD)
      : RMRccp(d, r, options), log(l) {}
  Log* log;
  RMMonitor monitor;
  Polls polls;
  // Attribute ids start at 0, so -1 stands for no failure. The first two hold the id whose hook
  // throws; refuse is the slot of the error array that gets an error.
  int failStart = -1, failStop = -1, refuse = -1;
  // The values arrive with one slot per persistent attribute, indexed by id, and slots outside the
  // request stay QZ_UNKNOWN. A request for attribute 1 alone therefore logs "check 1", not "check
  // 0".
  void validateSetClassParms(rm_attribute_value_t* v, cu_error_t** errs, unsigned int n) override {
    std::string s = "check";
    for (unsigned int i = 0; i < n; ++i)
      if (v[i].rm_data_type != QZ_UNKNOWN) s += " " + std::to_string(i);
    log->add(s);
    if (refuse >= 0) kelvo_rmf::RMPkgCommonError(0x10014, nullptr, &errs[refuse]);
  }
  RMMonitor* getMonitor() override { return &monitor; }
  void startMonitoring(int id, unsigned int) override {
    // Throws before it logs, so a failing hook leaves no "start" line. The caller has to turn the
    // exception into a warning on that attribute.
    if (id == failStart) throw std::runtime_error("start");
    log->add("start " + std::to_string(id));
  }
  void stopMonitoring(int id) override {
    if (id == failStop) throw std::runtime_error("stop");
    log->add("stop " + std::to_string(id));
  }
  // A null response marks a poll, which goes to the locked list, since log has no lock of its own
  // here. With a response the ids are logged and r is left alone, so the "complete" line that
  // follows in the tests comes from the caller.
  void reportDynAttributeValues(const int32_t* ids, uint32_t n, RMAttributeValueResponse* r) override {
    if (r == nullptr) return polls.add(ids, n);
    std::string s = "report";
    for (uint32_t i = 0; i < n; ++i) s += " " + std::to_string(ids[i]);
    log->add(s);
  }
};

// Must be created with new: either closing callback deletes the object, so a test hands it over
// and never touches it again. An error closes the request by itself, without a "complete" line.
struct EnumLog : RMEnumResourcesResponse {
  explicit EnumLog(Log* l) : RMEnumResourcesResponse(nullptr), log(l) {}
  Log* log;
  int enumResourcesResponse(qz_resource_handle_t* h) override {
    // Word 3 of the id carries the number given to handle(), so handle(2) is logged as "h2".
    log->add("h" + std::to_string(h->qz_id.qz_id[3]));
    return 0;
  }
  int sendResponse() override { return 0; }
  int responseCompleteError(cu_error_t* e) override {
    log->add("error " + std::to_string(errorId(e)));
    delete this;
    return 0;
  }
  int responseComplete() override {
    log->add("complete");
    delete this;
    return 0;
  }
  int redirectResponse(unsigned long long) override { return 0; }
  int getClientLocale(rm_get_locale_type_t, int, char** out) override {
    *out = nullptr;
    return 0;
  }
};

// The single answer is also the end of the request, so the object deletes itself there and must
// come from new. Success is logged as "simple 0".
struct SimpleLog : RMSimpleResponse {
  explicit SimpleLog(Log* l) : RMSimpleResponse(nullptr), log(l) {}
  Log* log;
  int simpleResponse(cu_error_t* e) override {
    log->add("simple " + std::to_string(errorId(e)));
    delete this;
    return 0;
  }
  int redirectResponse(unsigned long long) override { return 0; }
  int getClientLocale(rm_get_locale_type_t, int, char** out) override {
    *out = nullptr;
    return 0;
  }
};

// What the daemon would hear, through a bound class's method table.
Log* gNotified = nullptr;
// Fits the NotifyMatchSetsChanged slot, where the changes come as an untyped pointer. One line is
// logged for each change, such as "set 8 type 2 h3"; a null handle is shown as h0.
int recordMatchSets(rm_object_handle_t, rm_lib_token_t, qz_resource_handle_t* h, void* changes, uint32_t n) {
  auto* c = static_cast<rm_match_set_change_t*>(changes);
  for (uint32_t i = 0; i < n; ++i)
    gNotified->add("set " + std::to_string(c[i].rm_match_set_id) + " type " + std::to_string(c[i].rm_change_type) +
                   " h" + std::to_string(h != nullptr ? h->qz_id.qz_id[3] : 0));
  return 0;
}
// Logs the ids only, because the test asks which attributes are notified and not with what values.
int recordPers(rm_object_handle_t, rm_lib_token_t, rm_attribute_value_t* v, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) gNotified->add("pers " + std::to_string(v[i].rm_attribute_id));
  return 0;
}

class ClassAttrs : public Live {
 protected:
  void SetUp() override {
    Live::SetUp();
    // A skip in the base SetUp returns only from that function, so without this check the class
    // would still be built on a setup that was skipped. TearDown then runs with cls_ empty.
    if (IsSkipped()) return;
    def_ = classDef();
    def_.pDynClassAttrs = gDynClass;
    def_.dynClassAttrCount = 3;
    cls_ = std::make_unique<Class>(&def_, start(), &log_);
  }
  void TearDown() override {
    // The class goes before the base fixture, whose control point it was built on, and before
    // gNotified is cleared, so a late notification still finds its log.
    cls_.reset();
    Live::TearDown();
    gNotified = nullptr;
  }
  std::vector<std::string> take() {
    std::vector<std::string> out;
    // The swap empties the log, so each expectation sees only the lines added since the last
    // take().
    out.swap(log_.lines);
    return out;
  }
  using Lines = std::vector<std::string>;
  RMClassDef def_;
  Log log_;
  // Declared last and so destroyed first: the class holds pointers to def_ and log_.
  std::unique_ptr<Class> cls_;
};

TEST_F(ClassAttrs, ReadsAnswerRepeatsAndBadIdsAtOnce) {
  // The errors for the second 1 and for 2 come out before any value. The values of 1 and 0 then
  // follow in request order, not in id order.
  int ids[] = {1, 0, 1, 2};
  cls_->getClassAttributeValues(new ValueRsp(&log_), ids, 4);
  // Attribute 1 is named twice; 2 is not an id.
  EXPECT_EQ(take(),
            (Lines{"error 1 err " + std::to_string(RMF_ERR_ATTR_REPEATED),
                   "error 2 err " + std::to_string(RM_E_INVALID_ATTR_ID), "value 1=0", "value 0=1", "complete"}));

  // A class without a definition cannot serve the read: the id gets an error, and the request is
  // still closed with "complete".
  RMRccp bare(nullptr, "Kv.A", 7);
  int one[] = {0};
  bare.getClassAttributeValues(new ValueRsp(&log_), one, 1);
  EXPECT_EQ(take(), (Lines{"error 0 err " + std::to_string(RM_E_SERVICE_NOT_AVAILABLE), "complete"}));
}

TEST_F(ClassAttrs, CommonChecksOfAClassChange) {
  // A copy, so that marking attribute 0 read-only does not leak into the shared definitions. The
  // count stays that of def_, which makes id 2 out of range.
  RMPersAttrDefs attrs[] = {gClassAttrs[0], gClassAttrs[1]};
  attrs[0].properties = RMPATTR_READ_ONLY;
  RMClassDef d = def_;
  d.pPersClassAttrs = attrs;
  rm_attribute_value_t v[5] = {};
  int types[] = {QZ_UINT32, QZ_UINT32, QZ_UINT32, QZ_CHAR_PTR, QZ_UINT32};
  int idsOf[] = {1, 1, 0, 1, 2};
  for (int i = 0; i < 5; ++i) v[i].rm_attribute_id = idsOf[i], v[i].rm_data_type = qz_data_type_t(types[i]);
  cu_error_t* errs[5] = {};
  // Here values and errors go by position in the request, unlike the slots by id that the resource
  // manager's own check receives. The answer for v[3] is in errs[3], although it names attribute
  // 1.
  cls_->validateSetClassParmsCommon(&d, v, errs, 5);
  // ok, repeated, read-only, wrong type (over repeated), out of range.
  int want[] = {0, RMF_ERR_ATTR_REPEATED, RM_E_READ_ONLY_ATTR, RM_E_DATA_TYPE, RM_E_INVALID_ATTR_ID};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(errorId(errs[i]), want[i]) << i;
    // The errors were allocated for the caller, which has to release each one.
    cu_rel_error_1(errs[i]);
  }
}

TEST_F(ClassAttrs, ClassChangesAreCheckedRecordedAndApplied) {
  // A third attribute moves the limit: id 2 is valid here, and 3 is the first bad id used below.
  RMPersAttrDefs attrs[] = {gClassAttrs[0], gClassAttrs[1], {"Owner", QZ_CHAR_PTR, nullptr, "", 0, 0, {}}};
  attrs[0].properties = RMPATTR_READ_ONLY;
  RMClassDef d = def_;
  d.pPersClassAttrs = attrs;
  d.persClassAttrCount = 3;
  cls_.reset();
  // Option 0 replaces the default of this constructor, so the class gets the update object through
  // which a change is recorded.
  Class c(&d, rmcp_.get(), &log_, 0);
  ASSERT_NE(c.getVerUpd(), nullptr);
  // The request array lives only until the lambda returns. That is enough because the answers are
  // complete by then, as the take() after each call relies on.
  auto set = [&](std::vector<std::pair<int, uint32_t>> vals) {
    std::vector<rm_attribute_value_t> v(vals.size());
    for (size_t i = 0; i < vals.size(); ++i) {
      v[i].rm_attribute_id = vals[i].first;
      v[i].rm_data_type = QZ_UINT32;
      v[i].rm_value.val_uint32 = vals[i].second;
    }
    c.setClassAttributeValues(new IdRsp(&log_), v.data(), unsigned(v.size()));
  };
  set({{1, 7}});
  EXPECT_EQ(take(), (Lines{"check 1", "id 1", "complete"}));
  EXPECT_EQ(c.getAttributeValue(1).val_uint32, 7u);

  // A read-only attribute fails the whole request; nothing is recorded.
  set({{1, 8}, {0, 2}});
  // The missing "check" line matters: once a common check fails, the resource manager's own check
  // is not called. Attribute 1 is valid by itself and only learns that another one failed.
  EXPECT_EQ(take(), (Lines{"id 1 err " + std::to_string(RMF_ERR_OTHER_ATTR_FAILED),
                           "id 0 err " + std::to_string(RM_E_READ_ONLY_ATTR), "complete"}));
  // So does the resource manager's check, with its error on its attribute.
  c.refuse = 1;
  set({{1, 9}});
  EXPECT_EQ(take(), (Lines{"check 1", "id 1 err " + std::to_string(RM_E_DATA_TYPE), "complete"}));
  // Turned off again, so that the next failure can only come from the bad id 3.
  c.refuse = -1;
  set({{3, 1}, {1, 9}});
  EXPECT_EQ(take(), (Lines{"id 3 err " + std::to_string(RM_E_INVALID_ATTR_ID),
                           "id 1 err " + std::to_string(RMF_ERR_OTHER_ATTR_FAILED), "complete"}));
  // Still the 7 of the first request: the 8 and both 9s were refused with their requests, and
  // attribute 0 did not take the 2.
  EXPECT_EQ(c.getAttributeValue(1).val_uint32, 7u);
  EXPECT_EQ(c.getAttributeValue(0).val_uint32, kOne);

  // Without an update object every attribute gets the request's error.
  Class bare(&d, rmcp_.get(), &log_);
  rm_attribute_value_t one{};
  one.rm_attribute_id = 1;
  one.rm_data_type = QZ_UINT32;
  bare.setClassAttributeValues(new IdRsp(&log_), &one, 1);
  Lines got = take();
  // Stops the test here if a line is missing, since the next checks index the list. Which error is
  // given is left open; it only must not be a plain "id 1".
  ASSERT_EQ(got.size(), 2u);
  EXPECT_NE(got[0], "id 1");
  EXPECT_EQ(got[1], "complete");
}

TEST_F(ClassAttrs, NotificationSwitches) {
  // The second 0 is dropped without an error, unlike a repeat in a read. Enabling answers with the
  // current value, so the list gives "value 0=1" once.
  int en[] = {0, 0, 2};
  cls_->enablePersClassAttrsNotification(new ValueRsp(&log_), en, 3);
  EXPECT_EQ(take(), (Lines{"error 2 err " + std::to_string(RM_E_INVALID_ATTR_ID), "value 0=1", "complete"}));
  cls_->enablePersClassAttrsNotification(new ValueRsp(&log_), en, 1);  // already on: no entry
  EXPECT_EQ(take(), (Lines{"complete"}));
  // Attribute 1 was never enabled, yet disabling it succeeds. Answers come in request order here,
  // with the error in its place.
  int dis[] = {1, 0, 2};
  cls_->disablePersClassAttrsNotification(new IdRsp(&log_), dis, 3);
  EXPECT_EQ(take(), (Lines{"id 1", "id 0", "id 2 err " + std::to_string(RM_E_INVALID_ATTR_ID), "complete"}));
  EXPECT_EQ(cls_->testNotificationFlag(0), 0);

  // Unbound: nothing reaches the daemon.
  rm_attribute_value_t v{};
  qz_resource_handle_t h = handle(1);
  rm_match_set_change_t c{};
  EXPECT_EQ(cls_->notifyPersistentClassAttrsModified(&v, 1), -1);
  EXPECT_EQ(cls_->notifyDynamicClassAttrsModified(&v, 1), -1);
  EXPECT_EQ(cls_->notifyMatchSetsChanged(&h, &c, 1), -1);

  // Bound: a report without a response notifies the enabled ones only.
  gNotified = &log_;
  // A library token is what makes the class count as bound, so setting it directly is enough to
  // let notifications through without a real bind.
  cls_->getData()->itsLibToken = cls_.get();
  cls_->getData()->itsRccpMethods.NotifyPersistentClassAttrsModified = recordPers;
  cls_->setNotificationFlag(1);
  // Attribute 0 is filtered out because its flag was cleared above, and the repeated 1 is notified
  // once, which leaves a single "pers 1".
  int rep[] = {0, 1, 1};
  cls_->reportPersAttributeValues(rep, 3, nullptr);
  cls_->getData()->itsLibToken = nullptr;
  EXPECT_EQ(take(), (Lines{"pers 1"}));
}

TEST_F(ClassAttrs, MonitoringPollsCountersAndMarkedAttributesOnly) {
  FakeClock clock;
  cls_->failStart = 2;
  // Pairs of attribute id and interval in seconds: {0, 5} is due once the clock has moved 5000 ms.
  rm_monitoring_data_t list[] = {{0, 5}, {1, 6}, {2, 7}, {3, 8}};
  cls_->startMonitoringClassAttrs(new ValueRsp(&log_), list, 4);
  // The failed start of 2 is only a warning, but it keeps 2 out of the first report, which covers
  // 0 and 1. State 1 is reported once here although it is never polled.
  EXPECT_EQ(take(), (Lines{"start 0", "start 1", "warning 2 err " + std::to_string(RMF_ERR_OPER_FAILED),
                           "error 3 err " + std::to_string(RM_E_INVALID_ATTR_ID), "report 0 1", "complete"}));
  EXPECT_EQ(cls_->testMonitoringFlag(2), 1);  // stays set after a failing hook
  // Only the counter is polled, at its own interval.
  clock.advanceMs(5000);
  // The poll runs on the monitor thread, so the test has to wait for it after moving the clock.
  ASSERT_TRUE(eventually([&] { return cls_->polls.has({0}); }));

  cls_->failStart = -1;
  rm_monitoring_data_t marked[] = {{2, 9}};
  cls_->startMonitoringClassAttrs(new ValueRsp(&log_), marked, 1);
  EXPECT_EQ(take(), (Lines{"start 2", "report 2", "complete"}));
  clock.advanceMs(9000);
  ASSERT_TRUE(eventually([&] { return cls_->polls.has({2}); }));
  // By now 14 seconds have passed, more than the 6 asked for attribute 1, so its absence shows
  // that an unmarked state is not polled.
  EXPECT_FALSE(cls_->polls.has({1}));

  cls_->failStop = 1;
  int stop[] = {0, 1, 3};
  cls_->stopMonitoringClassAttrs(new IdRsp(&log_), stop, 3);
  EXPECT_EQ(take(), (Lines{"stop 0", "id 0", "id 1 err " + std::to_string(RMF_ERR_OPER_FAILED),
                           "id 3 err " + std::to_string(RM_E_INVALID_ATTR_ID), "complete"}));
  // A failing stop hook still clears the flag, so the attribute counts as no longer monitored even
  // though its answer was an error.
  EXPECT_EQ(cls_->testMonitoringFlag(1), 0);
  // Attribute 0 left the monitor: the next interval polls only the marked one.
  cls_->polls.clear();
  clock.advanceMs(9000);
  ASSERT_TRUE(eventually([&] { return cls_->polls.has({2}); }));
  EXPECT_FALSE(cls_->polls.has({0}));
  // The class's monitor thread waits on the clock: end it before the clock.
  cls_.reset();
}

TEST_F(ClassAttrs, MatchSetsEnumerateTheirMembersAndReportChanges) {
  kelvo_rmf::RMBaseTable* t = cls_->getResourceTable();
  addResource(t, handle(1), "one", 1, 10);
  addResource(t, handle(2), "two", 1, 20);
  // The members found at the start go to the response, which is then closed. Later changes arrive
  // as notifications under the set's id, here 7.
  cls_->startMonitoringMatchSet(new EnumLog(&log_), const_cast<char*>(""), 7, RM_MATCH_SET_ADD);
  EXPECT_EQ(take(), (Lines{"h1", "h2", "complete"}));
  // The selection is the client's text as given: "$S" reads no argument.
  cls_->startMonitoringMatchSet(new EnumLog(&log_), const_cast<char*>("Name == \"$S\" || Count > 15"), 8,
                                RM_MATCH_SET_ADD);
  // No name equals the literal text "$S", so only the count decides: 20 is above 15 and 10 is not.
  EXPECT_EQ(take(), (Lines{"h2", "complete"}));

  gNotified = &log_;
  cls_->getData()->itsLibToken = cls_.get();
  cls_->getData()->itsRccpMethods.NotifyMatchSetsChanged = recordMatchSets;
  addResource(t, handle(3), "three", 1, 30);
  cls_->getData()->itsLibToken = nullptr;
  Lines got = take();
  // Searches for one line instead of comparing the whole log, because set 7 is still registered
  // and may report the same row.
  EXPECT_NE(std::find(got.begin(), got.end(), "set 8 type 2 h3"), got.end()) << ::testing::PrintToString(got);

  cls_->stopMonitoringMatchSet(new SimpleLog(&log_), 8);
  cls_->stopMonitoringMatchSet(new SimpleLog(&log_), 99);  // never started: success
  EXPECT_EQ(take(), (Lines{"simple 0", "simple 0"}));

  // A selection that does not compile registers nothing.
  cls_->startMonitoringMatchSet(new EnumLog(&log_), const_cast<char*>("Count >"), 9, RM_MATCH_SET_ADD);
  got = take();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_NE(got[0], "complete");

  // Without a definition both calls are refused, the stop too, although an unknown set id was a
  // success on the class above.
  RMRccp bare(nullptr, "Kv.A", 7);
  bare.startMonitoringMatchSet(new EnumLog(&log_), nullptr, 1, RM_MATCH_SET_ADD);
  bare.stopMonitoringMatchSet(new SimpleLog(&log_), 1);
  EXPECT_EQ(take(), (Lines{"error " + std::to_string(RM_E_SERVICE_NOT_AVAILABLE),
                           "simple " + std::to_string(RM_E_SERVICE_NOT_AVAILABLE)}));
}

}  // namespace

namespace {

// Requests through the class's method tables, as the RM API hands them on:
// a class change and its read, then a definition and its undefinition.
std::vector<std::string> g_wire;
std::string wireErr(const cu_error_t* e) { return e != nullptr ? " err " + std::to_string(e->cu_error_id) : ""; }

TEST_F(ClassAttrs, RequestsThroughTheStubsReachTheTables) {
  cls_.reset();
  Class c(&def_, rmcp_.get(), &log_, 0);
  ASSERT_NE(c.getVerUpd(), nullptr);
  const rm_RCCP_methods_t* m = c.getRccpMethods();
  g_wire.clear();
  // A generic lambda without captures converts to the function pointer of each response type, so
  // one body serves all the structures below. For the same reason the callbacks record into a
  // global.
  auto locale = [](auto*, rm_get_locale_type_t, int, char** out) {
    *out = nullptr;
    return 0;
  };
  auto done = [](auto*) {
    g_wire.push_back("complete");
    return 0;
  };

  rm_attribute_id_response_t set{};
  set.GetClientLocale = locale;
  set.ResponseComplete = done;
  set.AttributeIdResponse = [](rm_attribute_id_response_t*, int32_t id, const cu_error_t* e) {
    g_wire.push_back("id " + std::to_string(id) + wireErr(e));
    return 0;
  };
  rm_attribute_value_t level{};
  level.rm_attribute_id = 1;
  level.rm_data_type = QZ_UINT32;
  level.rm_value.val_uint32 = 42;
  m->SetClassAttributeValues(&c, &set, &level, 1);

  rm_attribute_value_response_t get{};
  get.GetClientLocale = locale;
  get.ResponseComplete = done;
  get.AttributeValueResponse = [](rm_attribute_value_response_t*, const rm_attribute_value_t* v) {
    g_wire.push_back("value " + std::to_string(v->rm_attribute_id) + "=" + std::to_string(v->rm_value.val_uint32));
    return 0;
  };
  int32_t ids[] = {1, 0};
  m->GetClassAttributeValues(&c, &get, ids, 2);
  EXPECT_EQ(g_wire, (std::vector<std::string>{"id 1", "complete", "value 1=42", "value 0=1", "complete"}));
  // Drops the "check 1" line that the class's own check logged during the change.
  take();

  g_wire.clear();
  // Static, so that the callback can write to it without a capture. The handle is copied because
  // the undefinition needs it after the callback has returned.
  static qz_resource_handle_t made{};
  rm_define_resource_response_t def{};
  def.GetClientLocale = locale;
  def.DefineResourceResponse = [](rm_define_resource_response_t*, const qz_resource_handle_t* h, const cu_error_t* e) {
    if (h != nullptr) made = *h;
    g_wire.push_back("defined" + wireErr(e));
    return 0;
  };
  rm_attribute_value_t name{};
  name.rm_attribute_id = 1;
  name.rm_data_type = QZ_CHAR_PTR;
  name.rm_value.ptr_char = const_cast<char*>("web");
  m->DefineResource(&c, &def, nullptr, &name, 1);
  // A definition is closed by its one answer, so no "complete" follows. The test stops here on
  // failure, since made would not hold a usable handle.
  ASSERT_EQ(g_wire, (std::vector<std::string>{"defined"}));
  // Finds the row whose attribute 1 is "web" and reads its attribute 2, which the request did not
  // give and which therefore has its default.
  EXPECT_EQ(c.getAttributeValues(1u, const_cast<char*>("web"), 2).val_uint32, kVarietyDefault);

  g_wire.clear();
  rm_undefine_resources_response_t undef{};
  undef.GetClientLocale = locale;
  undef.ResponseComplete = done;
  undef.UndefineResourcesResponse = [](rm_undefine_resources_response_t*, const qz_resource_handle_t*,
                                       const cu_error_t* e) {
    g_wire.push_back("undefined" + wireErr(e));
    return 0;
  };
  m->UndefineResources(&c, &undef, nullptr, &made, 1);
  EXPECT_EQ(g_wire, (std::vector<std::string>{"undefined", "complete"}));
  // Starts at 0, so a lookup that still finds the row and does not throw fails the check as well.
  int code = 0;
  try {
    c.getAttributeValues(1u, const_cast<char*>("web"), 2);
  } catch (kelvo_base::CErrorException& e) {
    code = e.getErrorCode();
  }
  EXPECT_EQ(code, RMF_ERR_NO_MATCH);  // gone from the table
}

}  // namespace
