// Commands from the fake daemon through the request routines to a test RM
// with its own method tables and several callback threads, answered
// through the response objects: binding, per-item checks, stop on error,
// partial sends and growth, batches, the response entries' checks, and
// unreadable commands answered with 2610-906 while the session goes on.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <regex>
#include <thread>
#include <vector>

#include "hex.h"
#include "qz_tr_ext.h"
#include "rm_test_support.h"
#include "rmcd_support.h"
#include "rmi_api.h"
#include "rmi_response.h"

namespace {

using rmtest::eventually;

struct Calls {
  std::mutex m;
  std::vector<uint16_t> boundClasses;
  std::vector<std::string> slots;
  std::vector<int> entryResults;
  void slot(const std::string& s) {
    std::lock_guard<std::mutex> l(m);
    slots.push_back(s);
  }
  size_t count(const std::string& s) {
    std::lock_guard<std::mutex> l(m);
    return size_t(std::count(slots.begin(), slots.end(), s));
  }
};
Calls g_calls;
int g_classObject, g_rsrcObject;
rm_RCCP_methods_t g_classMethods;
rm_RCP_methods_t g_rsrcMethods;

cu_error_t commonError(int32_t code) { return rmi_common_error(code); }

// Class 7, when the RM defines it, is left to the library's default.
void bindRCCP(rm_object_handle_t h, rm_bind_RCCP_response_t* r, rm_bind_RCCP_data_t* d, uint32_t n) {
  if (n == 1 && d[0].rm_class_id == 7) return rmi_default_RMCP_methods.BindRCCP(h, r, d, n);
  for (uint32_t i = 0; i < n; ++i) {
    {
      std::lock_guard<std::mutex> l(g_calls.m);
      g_calls.boundClasses.push_back(d[i].rm_class_id);
    }
    EXPECT_EQ(r->BindRCCPResponse(r, d[i].rm_lib_token, &g_classObject, &g_classMethods, &g_rsrcMethods), 0);
  }
  EXPECT_EQ(r->ResponseComplete(r), 0);
}
// Unbinds every class asked for (found by its RM handle).
void unbindRCCP(rm_object_handle_t, rm_unbind_RCCP_response_t* r, rm_object_handle_t* h, uint32_t n) {
  g_calls.slot("UnbindRCCP");
  rmi_rmcp_t* rm = rmi_API.rmcp;
  for (uint32_t i = 0; i < n; ++i) {
    for (uint32_t c = 0; c < rm->class_table_size; ++c) {
      if (rm->class_table[c] != nullptr && rm->class_table[c]->base.rm_handle == h[i]) {
        EXPECT_EQ(r->UnbindRCCPResponse(r, rm->class_table[c], nullptr), 0);
      }
    }
  }
  r->ResponseComplete(r);
}
void bindRCP(rm_object_handle_t, rm_bind_RCP_response_t* r, rm_bind_RCP_data_t* d, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) EXPECT_EQ(r->BindRCPResponse(r, d[i].rm_lib_token, &g_rsrcObject), 0);
  r->ResponseComplete(r);
}
// Unbinds the resources of class 2 waiting for it, as many as asked for.
void unbindRCP(rm_object_handle_t, rm_unbind_RCP_response_t* r, rm_object_handle_t*, uint32_t n) {
  g_calls.slot("UnbindRCP");
  rmi_rccp_t* c = rmi_API.rmcp->class_table[2];
  std::vector<rmi_rcp_t*> pending;
  pthread_mutex_lock(&c->lock);
  for (uint32_t t = 0; t < c->rsrc_capacity; ++t)
    if (c->rsrc_table[t] != nullptr && c->rsrc_table[t]->base.pending_sessions != 0) pending.push_back(c->rsrc_table[t]);
  pthread_mutex_unlock(&c->lock);
  for (uint32_t i = 0; i < n && i < pending.size(); ++i) EXPECT_EQ(r->UnbindRCPResponse(r, pending[i], nullptr), 0);
  r->ResponseComplete(r);
}
// Every class attribute fails.
void getClassAttrs(rm_object_handle_t, rm_attribute_value_response_t* r, int32_t* ids, uint32_t n) {
  g_calls.slot("GetClassAttributeValues");
  cu_error_t e = commonError(RM_E_INVALID_ATTR_ID);
  for (uint32_t i = 0; i < n; ++i) r->AttributeValueErrorResponse(r, ids[i], &e);
  r->ResponseComplete(r);
}
void setClassAttrs(rm_object_handle_t, rm_attribute_id_response_t* r, rm_attribute_value_t* v, uint32_t n) {
  g_calls.slot("SetClassAttributeValues");
  for (uint32_t i = 0; i < n; ++i) r->AttributeIdResponse(r, v[i].rm_attribute_id, nullptr);
  r->ResponseComplete(r);
}
void getAttrs(rm_object_handle_t, rm_attribute_value_response_t* r, int32_t*, uint32_t) {
  g_calls.slot("GetAttributeValues");
  r->ResponseComplete(r);
}
// Element 1 completes first; a redirect then is refused, and so is a copy of
// an element. With g_redirectBatch every element is redirected instead.
bool g_redirectBatch = false;
void batchSet(rm_object_handle_t, rm_batch_set_attr_values_data_t* d, uint32_t n) {
  g_calls.slot("BatchSet");
  std::vector<int> rc;
  if (g_redirectBatch) {
    for (uint32_t i = 0; i < n; ++i) rc.push_back(d[i].p_response->RedirectResponse(d[i].p_response, 9));
    rc.push_back(d[1].p_response->ResponseComplete(d[1].p_response));
    std::lock_guard<std::mutex> l(g_calls.m);
    g_calls.entryResults = rc;
    return;
  }
  rm_attribute_id_response_t copy = *d[0].p_response;
  rc.push_back(copy.ResponseComplete(&copy));
  for (uint32_t i = 0; i < n; ++i)
    rc.push_back(d[i].p_response->AttributeIdResponse(d[i].p_response, d[i].p_values[0].rm_attribute_id, nullptr));
  if (n == 2) {
    rc.push_back(d[1].p_response->ResponseComplete(d[1].p_response));
    rc.push_back(d[0].p_response->RedirectResponse(d[0].p_response, 9));
    rc.push_back(d[0].p_response->ResponseComplete(d[0].p_response));
  }
  std::lock_guard<std::mutex> l(g_calls.m);
  g_calls.entryResults = rc;
}
// Each id answered twice: the second answer finds no pending request.
void enableNotify(rm_object_handle_t, rm_attribute_value_response_t* r, int32_t* ids, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) {
    rm_attribute_value_t v{};
    v.rm_attribute_id = ids[i];
    v.rm_data_type = QZ_INT32;
    int first = r->AttributeValueResponse(r, &v), second = r->AttributeValueResponse(r, &v);
    std::lock_guard<std::mutex> l(g_calls.m);
    g_calls.entryResults.insert(g_calls.entryResults.end(), {first, second});
  }
  r->ResponseComplete(r);
}
void disableNotify(rm_object_handle_t, rm_attribute_id_response_t* r, int32_t* ids, uint32_t n) {
  g_calls.slot("DisablePersClassAttrsNotification");
  for (uint32_t i = 0; i < n; ++i) r->AttributeIdResponse(r, ids[i], nullptr);
  r->ResponseComplete(r);
}
std::vector<uint64_t> g_matchSetNumbers;
void startMatchSet(rm_object_handle_t, rm_enum_resources_response_t* r, const char*, uint64_t number,
                   rm_match_set_monitor_opts_t) {
  {
    std::lock_guard<std::mutex> l(g_calls.m);
    g_matchSetNumbers.push_back(number);
  }
  EXPECT_EQ(r->ResponseComplete(r), 0);
}
void stopMatchSet(rm_object_handle_t, rm_simple_response_t* r, uint64_t) {
  g_calls.slot("StopMonitoringMatchSet");
  r->SimpleResponse(r, nullptr);
}
// A value of the wrong data type is refused, the right one accepted.
void startMonitor(rm_object_handle_t, rm_attribute_value_response_t* r, rm_monitoring_data_t* d, uint32_t n) {
  std::vector<int> rc;
  for (uint32_t i = 0; i < n; ++i) {
    rm_attribute_value_t v{};
    v.rm_attribute_id = d[i].rm_attribute_id;
    v.rm_data_type = QZ_UINT32;
    rc.push_back(r->AttributeValueResponse(r, &v));
    v.rm_data_type = QZ_INT32;
    rc.push_back(r->AttributeValueResponse(r, &v));
    rc.push_back(d[i].rm_reporting_interval);
  }
  rc.push_back(r->ResponseComplete(r));
  std::lock_guard<std::mutex> l(g_calls.m);
  g_calls.entryResults.insert(g_calls.entryResults.end(), rc.begin(), rc.end());
}
// Not to be redirected.
void stopMonitor(rm_object_handle_t, rm_attribute_id_response_t* r, int32_t* ids, uint32_t n) {
  g_calls.slot("StopMonitoringResourceAttrs");
  std::vector<int> rc{r->RedirectResponse(r, 3)};
  for (uint32_t i = 0; i < n; ++i) rc.push_back(r->AttributeIdResponse(r, ids[i], nullptr));
  rc.push_back(r->ResponseComplete(r));
  std::lock_guard<std::mutex> l(g_calls.m);
  g_calls.entryResults.insert(g_calls.entryResults.end(), rc.begin(), rc.end());
}
// 41 handles, a partial send after the first two; the entry of another kind
// is refused.
void enumerate(rm_object_handle_t, rm_enum_resources_response_t* r) {
  g_calls.slot("EnumerateResources");
  rm_simple_response_t other = rmi_default_rspobjs.simple;
  other.data_p = r->data_p;
  int wrongKind = other.RedirectResponse(&other, 1);
  qz_resource_handle_t h{};
  int early = r->SendResponse(r);
  for (int i = 0; i < 2; ++i) r->EnumerateResourcesResponse(r, &h);
  int sent = r->SendResponse(r);
  for (int i = 0; i < 41; ++i) r->EnumerateResourcesResponse(r, &h);
  int done = r->ResponseComplete(r);
  std::lock_guard<std::mutex> l(g_calls.m);
  g_calls.entryResults.insert(g_calls.entryResults.end(), {wrongKind, early, sent, done});
}
// A second completing call, on the object or a copy of it, is refused.
rm_simple_response_t* g_kept = nullptr;
rm_simple_response_t g_keptSlots;  // the block may be zeroed for another item later
void refresh(rm_object_handle_t, rm_simple_response_t* r) {
  g_calls.slot("RefreshConfig");
  g_kept = r;
  g_keptSlots = *r;
  rm_simple_response_t copy = *r;
  char* text = reinterpret_cast<char*>(&copy);
  int badType = r->GetClientLocale(r, rm_get_locale_type_t(2), 0, &text);
  int noLocale = r->GetClientLocale(r, RM_LOCALE_CATEGORY, 0, &text);
  EXPECT_EQ(text, nullptr);  // the group carries no locale
  int nullObject = r->SimpleResponse(nullptr, nullptr);
  int first = r->SimpleResponse(r, nullptr);
  int again = r->SimpleResponse(r, nullptr);
  int viaCopy = copy.SimpleResponse(&copy, nullptr);
  std::lock_guard<std::mutex> l(g_calls.m);
  g_calls.entryResults.insert(g_calls.entryResults.end(), {badType, noLocale, nullObject, first, again, viaCopy});
}

class RmRequests : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!rmtest::kEntered) GTEST_SKIP() << "needs root for a private mount namespace";
    rmtest::ClassSpec a = rmtest::classSpec(2, "Kv.A");
    a.pattrsC = {QZ_INT32, QZ_INT32, QZ_INT32};
    a.dattrs = {{QZ_INT32, 2}};  // a state attribute: monitored without a cell
    rmtest::freshRM({a});
    cu_assume_utf8_1();
    ASSERT_EQ(rm_get_default_RMCP_methods(&methods), 0);
    methods.BindRCCP = bindRCCP;
    methods.UnbindRCCP = unbindRCCP;
    ASSERT_EQ(rm_get_default_RCCP_methods(RM_OBJECT_BASIC, &g_classMethods), 0);
    g_classMethods.BindRCP = bindRCP;
    g_classMethods.UnbindRCP = unbindRCP;
    g_classMethods.GetClassAttributeValues = getClassAttrs;
    g_classMethods.SetClassAttributeValues = setClassAttrs;
    g_classMethods.EnumerateResources = enumerate;
    g_classMethods.RefreshConfig = refresh;
    g_classMethods.BatchSetResourceAttributeValues = batchSet;
    g_classMethods.EnablePersClassAttrsNotification = enableNotify;
    g_classMethods.DisablePersClassAttrsNotification = disableNotify;
    g_classMethods.StartMonitoringMatchSet = startMatchSet;
    g_classMethods.StopMonitoringMatchSet = stopMatchSet;
    ASSERT_EQ(rm_get_default_RCP_methods(RM_OBJECT_BASIC, &g_rsrcMethods), 0);
    g_rsrcMethods.GetAttributeValues = getAttrs;
    g_rsrcMethods.StartMonitoringResourceAttrs = startMonitor;
    g_rsrcMethods.StopMonitoringResourceAttrs = stopMonitor;
    std::lock_guard<std::mutex> l(g_calls.m);
    g_calls.boundClasses.clear();
    g_calls.slots.clear();
    g_calls.entryResults.clear();
    g_matchSetNumbers.clear();
    g_redirectBatch = false;
  }
  void TearDown() override { stop(); }
  void stop() {
    if (token == nullptr) return;
    rmtest::Ended e = rmtest::quiesceAndTerm(token, methods, threads);
    EXPECT_EQ(e.quiesce, 0);
    EXPECT_EQ(e.term, 0);
    token = nullptr;
  }
  // The RM with three callback threads; the daemon's log once it played script.
  std::string run(const std::string& script) {
    rmtest::Daemon d;
    EXPECT_TRUE(d.start(script));
    int initRc = rm_init("RMT", 0x50021, &handle, &methods, 0, &token);
    EXPECT_EQ(initRc, 0) << std::hex << initRc;
    for (int i = 0; i < 3; ++i)
      threads.emplace_back([this] { methods.DispatchRequests(token, RM_DISPATCH_ASSIGN_THREAD); });
    return d.finish();
  }
  int handle = 0;
  rm_RMCP_methods_t methods;
  rm_lib_token_t token = nullptr;
  std::vector<std::thread> threads;
};

// The response lines of one command code, in order.
std::vector<std::string> responses(const std::string& log, const std::string& code) {
  std::vector<std::string> out;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);)
    if (line.find("class=3 code=0x" + code + " ") != std::string::npos) out.push_back(line.substr(line.find(" flags=")));
  return out;
}

const char kBindClass2And7[] =
    "hello 1 0\nexpect 1\n"
    "build 0\ntarget 1 0 0 0\ncommand 4002 24\nw32 8 2\nw16 14 7\nw16 16 2\nsend\nexpect 1\n";

TEST_F(RmRequests, BindingAnswersUnknownClassesAndBindsAClassOnce) {
  std::string log = run(std::string(kBindClass2And7) +
                        "build 0\ntarget 1 0 0 0\ncommand 4002 16\nw32 8 1\nw16 14 2\nsend\nexpect 1\nend\n");
  auto r = responses(log, "4002");
  ASSERT_EQ(r.size(), 2u) << log;
  EXPECT_NE(r[0].find("flags=1 "), std::string::npos) << r[0];
  // The unknown class at once with 2610-807, class 2 by the RM.
  EXPECT_NE(r[0].find("count=2 el=7:2610-807 el=2:ok"), std::string::npos) << r[0];
  // Bound already: answered by the library, the RM not asked again.
  EXPECT_NE(r[1].find("count=1 el=2:ok"), std::string::npos) << r[1];
  std::lock_guard<std::mutex> l(g_calls.m);
  EXPECT_EQ(g_calls.boundClasses, std::vector<uint16_t>{2});
}

// The packet bytes of the first "note 0x4002" line of a dump.
std::string bindPacket(const std::string& log) {
  std::smatch m;
  if (!std::regex_search(log, m, std::regex("note 0x4002 [0-9]+ ([0-9a-f]+)"))) return "";
  return m[1];
}

// The default BindRCCP answers a class the RM defines exactly as the
// library answers a class it does not know: 2610-807 with its error block.
TEST_F(RmRequests, TheDefaultBindAnswerMatchesTheLibrarysAnswerByteForByte) {
  const std::string script =
      "hello 1 0\nexpect 1\nbuild 0\ntarget 1 0 0 0\ncommand 4002 16\nw32 8 1\nw16 14 7\nsend\ndump 1\nend\n";
  std::string unknown = bindPacket(run(script));
  stop();
  rmtest::ClassSpec a, seven;
  a.id = 2;
  a.name = "Kv.A";
  seven.id = 7;
  seven.name = "Kv.Seven";
  rmtest::freshTrees();
  rmtest::installRM("RMT", 0x21, {a, seven});
  std::string byDefault = bindPacket(run(script));
  ASSERT_FALSE(unknown.empty());
  EXPECT_EQ(byDefault, unknown);
  EXPECT_NE(byDefault.find(qel::testsupport::toHex("2610-807 The resource class identifier was not a valid value.\n")),
            std::string::npos);
  // The error block: id 0x10007, its two text offsets, set 1, message 8 of the set.
  EXPECT_NE(byDefault.find("070001008200000078000000010000000800000083000000"), std::string::npos) << byDefault;
  EXPECT_EQ(g_calls.count("BindRCCP"), 0u);
}

// Requests a class leaves to its defaults get their standard answers and
// complete, so the group goes on to its next command.
TEST_F(RmRequests, DefaultSlotsAnswerAndComplete) {
  ASSERT_EQ(rm_get_default_RCCP_methods(RM_OBJECT_BASIC, &g_classMethods), 0);
  g_classMethods.BindRCP = bindRCP;
  g_classMethods.UnbindRCP = unbindRCP;
  ASSERT_EQ(rm_get_default_RCP_methods(RM_OBJECT_BASIC, &g_rsrcMethods), 0);
  std::string log = run(std::string(kBindClass2And7) +
                        "build 0\ntarget 2 0 2 0\ncommand 400b 64\nw32 8 2\nw32 32 1\nw32 56 2\nsend\nexpect 1\n"
                        "build 0\ntarget 2 0 2 0\n"
                        "command 4013 24\nw32 8 3\nw32 12 1\nw32 16 2\nw32 20 0\n"
                        "command 4013 12\nw32 8 0\n"
                        "command 4006 8\ncommand 4019 8\ncommand 400f 8\nsend\nexpect 5\n"
                        "build 0\ntarget 3 0 0 20000\ncommand 4013 16\nw32 8 1\nw32 12 1\nsend\nexpect 1\n"
                        "build 4\ntarget 3 0 0 20000\ntarget 3 1 1 20000\n"
                        "command 4014 40\nw32 8 ffffffff\nw32 16 1\nw32 24 1\nw32 28 2\n"
                        "command 4014 40\nw32 8 ffffffff\nw32 16 1\nw32 24 2\nw32 28 2\nsend\nexpect 2\nend\n");
  auto get = responses(log, "4013");
  ASSERT_EQ(get.size(), 3u) << log;
  EXPECT_NE(get[0].find("count=3 el=1:2610-806 el=2:2610-806 el=0:2610-806"), std::string::npos) << get[0];
  EXPECT_NE(get[1].find("count=0"), std::string::npos) << get[1];
  EXPECT_NE(get[2].find("count=1 el=1:2610-806"), std::string::npos) << get[2];
  auto e = responses(log, "4006");
  ASSERT_EQ(e.size(), 1u) << log;
  EXPECT_NE(e[0].find("flags=1 "), std::string::npos) << e[0];
  EXPECT_NE(e[0].find("handles=0"), std::string::npos) << e[0];
  EXPECT_NE(e[0].find("err=ok"), std::string::npos) << e[0];
  auto acl = responses(log, "4019");
  ASSERT_EQ(acl.size(), 1u) << log;
  EXPECT_NE(acl[0].find("2610-800"), std::string::npos) << acl[0];
  auto refresh = responses(log, "400f");
  ASSERT_EQ(refresh.size(), 1u) << log;
  EXPECT_NE(refresh[0].find("err=ok"), std::string::npos) << refresh[0];
  auto batch = responses(log, "4014");
  ASSERT_EQ(batch.size(), 2u) << log;
  EXPECT_NE(batch[0].find("count=1 el=1:2610-821"), std::string::npos) << batch[0];
  EXPECT_NE(batch[1].find("count=1 el=2:2610-821"), std::string::npos) << batch[1];
}

TEST_F(RmRequests, AGroupThatStopsOnErrorAnswersTheRestWithTheGroupError) {
  std::string log = run(std::string(kBindClass2And7) +
                        "build 2\ntarget 2 0 2 0\n"
                        "command 4013 16\nw32 8 1\nw32 12 1\n"
                        "command 4014 72\nw32 8 ffffffff\nw32 16 3\n"
                        "w32 24 0\nw32 28 2\nw32 40 1\nw32 44 2\nw32 56 2\nw32 60 2\n"
                        "send\nexpect 2\nend\n");
  auto get = responses(log, "4013"), set = responses(log, "4014");
  ASSERT_EQ(get.size(), 1u) << log;
  EXPECT_NE(get[0].find("count=1 el=1:2610-806"), std::string::npos) << get[0];
  ASSERT_EQ(set.size(), 1u) << log;
  EXPECT_NE(set[0].find("count=3 el=0:2610-819 el=1:2610-819 el=2:2610-819"), std::string::npos) << set[0];
  EXPECT_EQ(g_calls.count("GetClassAttributeValues"), 1u);
  EXPECT_EQ(g_calls.count("SetClassAttributeValues"), 0u);
}

// The daemon suspends transmission in the middle of a stream: answers wait
// on the callback threads and nothing reaches the daemon; after the resume
// every answer comes, in the order of the commands (the groups keep their
// object).
TEST_F(RmRequests, SuspendHoldsAnswersAndResumeSendsThemAllInOrder) {
  std::string groups;
  for (int g = 0; g < 3; ++g) {
    groups += "build 1\ntarget 2 0 2 0\n";
    for (int c = 1; c <= 3; ++c) groups += "command 4013 16\nw32 8 1\nw32 12 " + std::to_string(3 * g + c) + "\n";
    groups += "send\n";
  }
  std::string log = run(std::string(kBindClass2And7) + "build 1\ntarget 2 0 2 0\ncommand 4013 16\nw32 8 1\n"
                        "w32 12 0\nsend\nexpect 1\nnotify 1009\n" + groups +
                        "quiet 300\nnotify 100a\nexpect 9\nend\n");
  EXPECT_NE(log.find("quiet ms=300 got 0"), std::string::npos) << log;
  auto r = responses(log, "4013");
  ASSERT_EQ(r.size(), 10u) << log;
  for (size_t i = 0; i < r.size(); ++i)
    EXPECT_NE(r[i].find("count=1 el=" + std::to_string(i) + ":2610-806"), std::string::npos) << i << r[i];
  EXPECT_EQ(g_calls.count("GetClassAttributeValues"), 10u);
}

TEST_F(RmRequests, EnumerationSendsInPartsAndGrowsAndEntriesRefuseBadObjects) {
  std::string log = run(std::string(kBindClass2And7) +
                        "build 0\ntarget 2 0 2 0\ncommand 4006 8\nsend\nexpect 2\n"
                        "build 0\ntarget 2 0 2 0\ncommand 400f 8\nsend\nexpect 1\nend\n");
  auto e = responses(log, "4006");
  ASSERT_EQ(e.size(), 2u) << log;
  EXPECT_NE(e[0].find("flags=0 "), std::string::npos) << e[0];
  EXPECT_NE(e[0].find("handles=2"), std::string::npos) << e[0];
  EXPECT_NE(e[1].find("flags=1 "), std::string::npos) << e[1];
  EXPECT_NE(e[1].find("handles=41"), std::string::npos) << e[1];  // grew past its 40
  // Kept past the method's return, once its work item is gone.
  EXPECT_TRUE(eventually([] {
    mp_stats_t st{};
    rmi_work_pool_stat(&st);
    return st.freeBlocks + 1 == st.totalBlocks;  // the scheduler's reserve item stays
  }));
  ASSERT_NE(g_kept, nullptr);
  EXPECT_EQ(g_keptSlots.SimpleResponse(g_kept, nullptr), RM_E_INVALID_RSPOBJ);
  auto s = responses(log, "400f");
  ASSERT_EQ(s.size(), 1u) << log;  // the refused second answers sent nothing
  EXPECT_NE(s[0].find("err=ok"), std::string::npos) << s[0];
  // The enumeration records its results after its last answer went out, so
  // the refresh on another callback thread may record its own first.
  const std::vector<int> enumeration{RM_E_INVALID_RSP_METHOD, RM_E_NO_RESPONSE_DATA, 0, 0};
  const std::vector<int> refresh{RM_E_INVALID_PARAMETER, 0,  // locale: a bad type, none in the group
                                 RM_E_INVALID_PARAMETER, 0, RM_E_INVALID_RSPOBJ, RM_E_INVALID_RSPOBJ};
  std::vector<int> inOrder = enumeration, swapped = refresh;
  inOrder.insert(inOrder.end(), refresh.begin(), refresh.end());
  swapped.insert(swapped.end(), enumeration.begin(), enumeration.end());
  std::lock_guard<std::mutex> l(g_calls.m);
  EXPECT_TRUE(g_calls.entryResults == inOrder || g_calls.entryResults == swapped)
      << ::testing::PrintToString(g_calls.entryResults);
}

TEST_F(RmRequests, AResourceEndMarkerIsAnsweredByTheLibraryAndABatchForAnUnboundResourceFails) {
  std::string log = run(std::string(kBindClass2And7) +
                        "build 0\ntarget 2 0 2 0\ncommand 400b 40\nw32 8 1\nw32 32 77\nsend\nexpect 1\n"
                        "build 0\ntarget 3 0 0 20000\ncommand 4013 16\nw32 8 1\nw32 12 7ffffffe\nsend\nexpect 1\n"
                        "build 4\ntarget 3 0 5 20000\ncommand 4014 40\nw32 8 ffffffff\nw32 16 1\nw32 28 2\nsend\n"
                        "build 0\ntarget 2 0 2 0\ncommand 400f 8\nsend\nexpect 1\nend\n");
  auto bind = responses(log, "400b");
  ASSERT_EQ(bind.size(), 1u) << log;
  EXPECT_NE(bind[0].find("count=1 el=0:ok"), std::string::npos) << bind[0];
  auto get = responses(log, "4013");
  ASSERT_EQ(get.size(), 1u) << log;
  EXPECT_NE(get[0].find("count=1 el=2147483646:2610-806"), std::string::npos) << get[0];
  EXPECT_EQ(responses(log, "4014").size(), 0u) << log;  // the batch failed whole, unanswered
  EXPECT_EQ(responses(log, "400f").size(), 1u) << log;
  EXPECT_EQ(g_calls.count("GetAttributeValues"), 0u);
  EXPECT_EQ(g_calls.count("BatchSet"), 0u);
}

// Commands whose counts or arrays pass their end: each answered with
// 2610-906 in its own layout; the session goes on.
TEST_F(RmRequests, UnreadableCommandsAreAnsweredWith906AndTheSessionGoesOn) {
  struct Bad {
    const char* code;
    const char* command;
  } bad[] = {
      {"4013", "command 4013 16\nw32 8 3e8\n"},                // 1000 ids in 4 bytes
      {"4014", "command 4014 40\nw32 8 ffffffff\nw32 16 9\n"},  // 9 values in 16 bytes
      {"4020", "command 4020 24\nw32 12 ff\n"},
      {"4021", "command 4021 16\nw32 12 ffffffff\n"},
      {"4007", "command 4007 16\nw64 8 4141414141414141\n"},  // selection without its NUL
      {"400c", "command 400c 16\nw32 8 40000000\n"},         // a count whose size wraps
  };
  // A batch whose second command passes its end: both elements answered.
  const char kBadBatch[] =
      "build 0\ntarget 2 0 2 0\ncommand 400b 64\nw32 8 2\nsend\nexpect 1\n"
      "build 4\ntarget 3 0 0 20000\ntarget 3 1 1 20000\n"
      "command 4014 40\nw32 8 ffffffff\nw32 16 1\nw32 28 2\n"
      "command 4014 40\nw32 8 ffffffff\nw32 16 7\nsend\nexpect 2\n";
  std::string script = kBindClass2And7;
  for (const Bad& b : bad) script += std::string("build 0\ntarget 2 0 2 0\n") + b.command + "send\nexpect 1\n";
  script += kBadBatch;
  // Commands that cannot be batched: the group is refused whole.
  script += "build 4\ntarget 2 0 2 0\ncommand 4013 16\nw32 8 1\ncommand 4013 16\nw32 8 1\nsend\n";
  script += "build 0\ntarget 2 0 2 0\ncommand 400f 8\nsend\nexpect 1\nend\n";
  std::string log = run(script);
  auto batch = responses(log, "4014");
  ASSERT_EQ(batch.size(), 3u) << log;  // the single command above, then both elements
  EXPECT_NE(batch[1].find("2610-906"), std::string::npos) << batch[1];
  EXPECT_NE(batch[2].find("2610-906"), std::string::npos) << batch[2];
  EXPECT_EQ(g_calls.count("BatchSet"), 0u);
  for (const Bad& b : bad) {
    auto r = responses(log, b.code);
    ASSERT_GE(r.size(), 1u) << b.code << "\n" << log;
    EXPECT_NE(r[0].find("flags=1 "), std::string::npos) << r[0];
    EXPECT_NE(r[0].find("2610-906"), std::string::npos) << b.code << r[0];
  }
  EXPECT_EQ(responses(log, "400f").size(), 1u) << log;
  EXPECT_EQ(g_calls.count("GetClassAttributeValues"), 0u);
  EXPECT_EQ(g_calls.count("SetClassAttributeValues"), 0u);
}

TEST_F(RmRequests, BatchElementsAnswerOnTheirOwnAndRefuseARedirectAfterOneCompleted) {
  std::string log = run(std::string(kBindClass2And7) +
                        "build 0\ntarget 2 0 2 0\ncommand 400b 64\nw32 8 2\nw32 32 1\nw32 56 2\nsend\nexpect 1\n"
                        "build 4\ntarget 3 0 0 20000\ntarget 3 1 1 20000\n"
                        "command 4014 40\nw32 8 ffffffff\nw32 16 1\nw32 24 1\nw32 28 2\n"
                        "command 4014 40\nw32 8 ffffffff\nw32 16 1\nw32 24 2\nw32 28 2\nsend\nexpect 2\nend\n");
  auto r = responses(log, "4014");
  ASSERT_EQ(r.size(), 2u) << log;
  EXPECT_NE(r[0].find("flags=1 index=1 "), std::string::npos) << r[0];
  EXPECT_NE(r[0].find("count=1 el=2:ok"), std::string::npos) << r[0];
  EXPECT_NE(r[1].find("flags=1 index=0 "), std::string::npos) << r[1];
  EXPECT_NE(r[1].find("count=1 el=1:ok"), std::string::npos) << r[1];
  std::lock_guard<std::mutex> l(g_calls.m);
  EXPECT_EQ(g_calls.entryResults, (std::vector<int>{RM_E_INVALID_RSP_METHOD, 0, 0, 0, RM_E_INVALID_RSP_METHOD, 0}));
}

TEST_F(RmRequests, ABatchRedirectedThroughItsFirstElementSendsOnePacket) {
  g_redirectBatch = true;
  std::string log = run(std::string(kBindClass2And7) +
                        "build 0\ntarget 2 0 2 0\ncommand 400b 88\nw32 8 3\nsend\nexpect 1\n"
                        "build 4\ntarget 3 0 0 20000\ntarget 3 1 1 20000\ntarget 3 2 2 20000\n"
                        "command 4014 40\nw32 8 ffffffff\nw32 16 1\nw32 28 2\n"
                        "command 4014 40\nw32 8 ffffffff\nw32 16 1\nw32 28 2\n"
                        "command 4014 40\nw32 8 ffffffff\nw32 16 1\nw32 28 2\nsend\nexpect 1\n"
                        "build 0\ntarget 2 0 2 0\ncommand 400f 8\nsend\nexpect 1\nend\n");
  auto r = responses(log, "4014");
  ASSERT_EQ(r.size(), 1u) << log;
  EXPECT_NE(r[0].find("flags=5 index=0 "), std::string::npos) << r[0];  // last packet, redirected in a batch
  EXPECT_NE(r[0].find("node=9 count=0"), std::string::npos) << r[0];
  std::lock_guard<std::mutex> l(g_calls.m);
  // A completing call after the element's redirect is refused.
  ASSERT_GE(g_calls.entryResults.size(), 4u);
  EXPECT_EQ(std::vector<int>(g_calls.entryResults.begin(), g_calls.entryResults.begin() + 4),
            (std::vector<int>{0, 0, 0, RM_E_INVALID_RSPOBJ}));
}

TEST_F(RmRequests, ADaemonGoneInTheMiddleOfAGroupLeavesTheRMReadyForTheNext) {
  std::string log = run(std::string(kBindClass2And7) +
                        "build 0\ntarget 2 0 2 0\ncommand 4006 8\ncommand 4006 8\ncommand 400f 8\nsend\n"
                        "reconnect\n" + kBindClass2And7 +  // the clean-up unbound the class
                        "build 0\ntarget 2 0 2 0\ncommand 400f 8\nsend\nexpect 1\nend\n");
  EXPECT_EQ(rmtest::count(log, "announce "), 2u) << log;
  // Each session's end unbinds the class once.
  EXPECT_TRUE(eventually([] { return g_calls.count("UnbindRCCP") == 2; }));
  auto r = responses(log, "400f");
  ASSERT_FALSE(r.empty()) << log;
  EXPECT_NE(r.back().find("err=ok"), std::string::npos) << r.back();
}

// Bindings, notification, monitoring and a match set, then a group in flight.
const char kUndoableWork[] =
    "build 0\ntarget 2 0 2 0\ncommand 400b 64\nw32 8 2\nw32 32 1\nw32 56 2\nsend\nexpect 1\n"
    "build 0\ntarget 2 0 2 0\ncommand 401e 16\nw32 8 1\nw32 12 0\nsend\nexpect 1\n"
    "build 0\ntarget 3 0 0 20000\ncommand 4020 24\nw16 8 1\nw32 12 1\nw16 16 1e\nw32 20 0\n"
    "send\nexpect 1\n"
    "build 0\ntarget 2 0 2 0\ncommand 4023 24\nw64 8 100\ntext 20 x\nsend\nexpect 1\n"
    "build 0\ntarget 2 0 2 0\ncommand 400f 8\nsend\n";
const char* const kUndo[] = {"DisablePersClassAttrsNotification", "StopMonitoringResourceAttrs",
                             "StopMonitoringMatchSet", "UnbindRCP", "UnbindRCCP"};

// A session that ends with bindings, notification, monitoring and a match
// set in force: the library undoes each through the RM's own method, once,
// and leaves nothing behind; the RM is announced again.
TEST_F(RmRequests, ASessionEndUndoesItsWorkThroughTheRMsMethods) {
  std::string log = run(std::string(kBindClass2And7) + kUndoableWork + "reconnect\nend\n");
  EXPECT_EQ(rmtest::count(log, "announce "), 2u) << log;
  EXPECT_TRUE(eventually([&] {
    for (const char* slot : kUndo)
      if (g_calls.count(slot) != 1) return false;
    return true;
  }));
  EXPECT_TRUE(eventually([] {
    mp_stats_t st{};
    rmi_work_pool_stat(&st);
    return st.freeBlocks + 1 == st.totalBlocks;
  }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  for (const char* slot : kUndo) EXPECT_EQ(g_calls.count(slot), 1u) << slot;
  rmi_rccp_t* c = rmi_API.rmcp->class_table[2];
  EXPECT_EQ(c->base.bound_sessions, 0u);
  pthread_mutex_lock(&c->lock);
  EXPECT_EQ(c->rsrc_count, 0u);  // bound to no session: destroyed
  EXPECT_EQ(c->match_sets_used, 0u);
  EXPECT_EQ(c->conn_count, 0u);
  pthread_mutex_unlock(&c->lock);
  EXPECT_EQ(c->base.pattrs[0].notifying, 0u);
}

// A quiesce while the daemon still holds the session with that work in
// force: the clean-up runs through the RM's methods before the library is
// quiesced, each undo once, and no work item is left.
TEST_F(RmRequests, AQuiesceWithALiveSessionUndoesItsWorkFirst) {
  rmtest::Daemon d;
  ASSERT_TRUE(d.start(std::string(kBindClass2And7) + kUndoableWork + "closed\nend\n"));
  ASSERT_EQ(rm_init("RMT", 0x50021, &handle, &methods, 0, &token), 0);
  for (int i = 0; i < 3; ++i)
    threads.emplace_back([this] { methods.DispatchRequests(token, RM_DISPATCH_ASSIGN_THREAD); });
  ASSERT_TRUE(eventually([] { return g_calls.count("RefreshConfig") == 1; }));
  rmtest::Ended e = rmtest::quiesceAndTerm(token, methods, threads);
  token = nullptr;
  EXPECT_EQ(e.quiesce, 0);
  EXPECT_EQ(e.term, 0);
  for (const char* slot : kUndo) EXPECT_EQ(g_calls.count(slot), 1u) << slot;
  std::string log = d.finish();
  EXPECT_NE(log.find("closed by the RM"), std::string::npos) << log;
  EXPECT_EQ(rmtest::count(log, "announce "), 1u) << log;  // not announced again
}

TEST_F(RmRequests, NotificationIsEnabledOnceAndDisabledOnlyWhereEnabled) {
  std::string log = run(std::string(kBindClass2And7) +
                        "build 0\ntarget 2 0 2 0\ncommand 401e 24\nw32 8 2\nw32 12 3\nw32 16 0\nsend\nexpect 1\n"
                        "build 0\ntarget 2 0 2 0\ncommand 401e 16\nw32 8 1\nw32 12 0\nsend\nexpect 1\n"
                        "build 0\ntarget 2 0 2 0\ncommand 401f 16\nw32 8 1\nw32 12 1\nsend\nexpect 1\n"
                        "build 0\ntarget 2 0 2 0\ncommand 401f 16\nw32 8 1\nw32 12 0\nsend\nexpect 1\nend\n");
  auto on = responses(log, "401e"), off = responses(log, "401f");
  ASSERT_EQ(on.size(), 2u) << log;
  // The id equal to the attribute count at once, id 0 by the RM.
  EXPECT_NE(on[0].find("count=2 el=3:2610-806 el=0:ok"), std::string::npos) << on[0];
  EXPECT_NE(on[1].find("count=1 el=0:2610-806"), std::string::npos) << on[1];  // enabled already
  ASSERT_EQ(off.size(), 2u) << log;
  EXPECT_NE(off[0].find("count=1 el=1:2610-924"), std::string::npos) << off[0];
  EXPECT_NE(off[1].find("count=1 el=0:ok"), std::string::npos) << off[1];
  EXPECT_EQ(g_calls.count("DisablePersClassAttrsNotification"), 1u);
  std::lock_guard<std::mutex> l(g_calls.m);
  EXPECT_EQ(g_calls.entryResults, (std::vector<int>{0, RM_E_NOT_REQUESTED}));
}

TEST_F(RmRequests, MonitoringAnswersAreCheckedAgainstTheAttributeAndAStopIsNotRedirected) {
  // The resource stays bound past the session's end, to be looked at.
  g_classMethods.UnbindRCP = [](rm_object_handle_t, rm_unbind_RCP_response_t* r, rm_object_handle_t*, uint32_t) {
    r->ResponseComplete(r);
  };
  std::string log = run(std::string(kBindClass2And7) +
                        "build 0\ntarget 2 0 2 0\ncommand 400b 40\nw32 8 1\nw32 12 abcd1234\nw32 32 77\nsend\nexpect 1\n"
                        "build 0\ntarget 3 0 0 20000\ncommand 4020 32\nw16 8 1\nw32 12 2\nw16 16 1e\nw32 20 0\n"
                        "w16 24 1e\nw32 28 5\nsend\nexpect 1\n"
                        "build 0\ntarget 3 0 0 20000\ncommand 4021 24\nw16 8 1\nw32 12 2\nw32 16 0\nw32 20 5\nsend\nexpect 1\n"
                        "end\n");
  auto start = responses(log, "4020"), stop = responses(log, "4021");
  ASSERT_EQ(start.size(), 1u) << log;
  EXPECT_NE(start[0].find("count=2 el=5:2610-806 el=0:ok"), std::string::npos) << start[0];
  ASSERT_EQ(stop.size(), 1u) << log;
  EXPECT_NE(stop[0].find("flags=1 "), std::string::npos) << stop[0];
  EXPECT_NE(stop[0].find("count=2 el=5:2610-806 el=0:ok"), std::string::npos) << stop[0];
  // The resource keeps the daemon's handle after its bind command is gone.
  rmi_rcp_t* res = rmi_find_rcp_by_token(0, rmi_API.rmcp->class_table[2], 0);
  ASSERT_NE(res, nullptr);
  EXPECT_EQ(res->handle->qz_header, 0xabcd1234u);
  std::lock_guard<std::mutex> l(g_calls.m);
  EXPECT_EQ(g_calls.entryResults,
            (std::vector<int>{RM_E_DATA_TYPE, 0, 30, 0,              // start: type refused, then taken
                              RM_E_INVALID_RSP_METHOD, 0, 0}));  // stop: no redirect
}

TEST_F(RmRequests, TheEleventhMatchSetGrowsTheTableAndTheRMGetsEntryIndexes) {
  std::string script = kBindClass2And7;
  for (int i = 0; i < 11; ++i)
    script += "build 0\ntarget 2 0 2 0\ncommand 4023 24\nw64 8 " + std::to_string(100 + i) + "\ntext 20 x\nsend\n";
  script += "expect 11\nbuild 0\ntarget 2 0 2 0\ncommand 4024 16\nw64 8 105\nsend\nexpect 1\n"
            "build 0\ntarget 2 0 2 0\ncommand 4024 16\nw64 8 999\nsend\n"
            "build 0\ntarget 2 0 2 0\ncommand 400f 8\nsend\nexpect 1\nend\n";
  std::string log = run(script);
  auto started = responses(log, "4023"), stopped = responses(log, "4024");
  {
    std::lock_guard<std::mutex> l(g_calls.m);
    EXPECT_EQ(g_matchSetNumbers.size(), 11u);
  }
  ASSERT_EQ(started.size(), 11u) << log;
  for (const std::string& r : started) EXPECT_NE(r.find("flags=1 index=0 error=0xffffffff err=ok handles=0"), std::string::npos) << r;
  ASSERT_EQ(stopped.size(), 1u) << log;  // an unknown match set is not answered
  EXPECT_NE(stopped[0].find("err=ok"), std::string::npos) << stopped[0];
  {
    std::lock_guard<std::mutex> l(g_calls.m);
    std::vector<uint64_t> numbers = g_matchSetNumbers, want;
    std::sort(numbers.begin(), numbers.end());
    for (uint64_t i = 0; i < 11; ++i) want.push_back(i);
    EXPECT_EQ(numbers, want);
  }
  // The session's end stops the ten match sets still monitored, each once.
  EXPECT_TRUE(eventually([] { return g_calls.count("StopMonitoringMatchSet") == 11; }));
  rmi_rccp_t* c = rmi_API.rmcp->class_table[2];
  EXPECT_TRUE(eventually([c] {
    pthread_mutex_lock(&c->lock);
    uint32_t used = c->match_sets_used;
    pthread_mutex_unlock(&c->lock);
    return used == 0;
  }));
  EXPECT_EQ(c->match_set_capacity, 20u);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(g_calls.count("StopMonitoringMatchSet"), 11u);
}

}  // namespace

// The response entries on a work item of the library's own (it does not
// reply): object checks, the thread's error, the API trace records.
namespace {

struct Traced {
  std::vector<uint32_t> ids;
  static void hook(const tr_test_record_t* r, void* self) {
    if (std::string(r->component) == "_RMA") static_cast<Traced*>(self)->ids.push_back(r->trace_id);
  }
  Traced() { tr_test_set_record_hook(hook, this); }
  ~Traced() { tr_test_set_record_hook(nullptr, nullptr); }
};

class RmResponseEntries : public ::testing::Test {
 protected:
  void SetUp() override {
    rmi_api_once();
    tr_set_trace_levels_1("_RMA:*=0");
    w.eyecatcher = RMI_WORK_EYECATCHER;
    w.kind = RMI_WI_INTERNAL;
    w.request_kind = RMI_REQ_ENUM_RSRCS;
    w.flags = RMI_WI_ANSWER_EXPECTED;
    rmi_error_context_t ctx = RMI_API_CONTEXT;
    ASSERT_EQ(rmi_init_enum_rsrcs_rsp(&w, &ctx), 0);
  }
  void TearDown() override { tr_set_trace_levels_1("_RMA:*=0"); }
  rm_enum_resources_response_t* object() { return reinterpret_cast<rm_enum_resources_response_t*>(w.response_area); }
  rmi_work_item_t w{};
};

int32_t threadError() {
  cu_error_t* e = nullptr;
  cu_get_error_1(&e);
  int32_t id = e != nullptr ? e->cu_error_id : -1;
  cu_rel_error_1(e);
  return id;
}

TEST_F(RmResponseEntries, ObjectsThatAreNotLiveResponsesAreRefused) {
  rm_enum_resources_response_t* r = object();
  EXPECT_EQ(r->ResponseComplete(nullptr), RM_E_INVALID_PARAMETER);
  EXPECT_EQ(threadError(), RM_E_INVALID_PARAMETER);
  rm_enum_resources_response_t cleared = *r;
  cleared.data_p = nullptr;
  EXPECT_EQ(cleared.ResponseComplete(&cleared), RM_E_INVALID_RSPOBJ);
  uint64_t notAnItem[4] = {0x1234, 0, 0, 0};
  cleared.data_p = notAnItem;
  EXPECT_EQ(cleared.ResponseComplete(&cleared), RM_E_INVALID_RSPOBJ);
  // Another kind's entry on this item.
  rm_simple_response_t other = rmi_default_rspobjs.simple;
  other.data_p = &w;
  EXPECT_EQ(other.SimpleResponse(&other, nullptr), RM_E_INVALID_RSP_METHOD);
  // Nothing to send on an item that does not reply; a success clears the
  // thread's error; completion once.
  EXPECT_EQ(r->SendResponse(r), RM_E_NO_RESPONSE_DATA);
  char* text = reinterpret_cast<char*>(&w);
  EXPECT_EQ(r->GetClientLocale(r, RM_LOCALE_CATEGORY, 0, &text), 0);
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(threadError(), 0);
  rm_enum_resources_response_t copy = *r;
  EXPECT_EQ(r->ResponseComplete(r), 0);
  EXPECT_EQ(r->ResponseComplete(r), RM_E_INVALID_RSPOBJ);
  EXPECT_EQ(copy.ResponseComplete(&copy), RM_E_INVALID_RSPOBJ);
}

TEST_F(RmResponseEntries, APITraceRecordsByLevel) {
  rm_enum_resources_response_t* r = object();
  char* text = nullptr;
  struct Case {
    const char* levels;
    std::vector<uint32_t> ids;
  } cases[] = {
      {"_RMA:API=1", {0x86, 0x88}},
      {"_RMA:API=4", {0x87, 0x89}},
      {"_RMA:API=8", {0x87, 0x89}},
      {"_RMA:API=2", {}},
  };
  for (const Case& c : cases) {
    tr_set_trace_levels_1(c.levels);
    Traced t;
    r->GetClientLocale(r, RM_LANGINFO_ITEM, 3, &text);
    tr_set_trace_levels_1("_RMA:*=0");
    EXPECT_EQ(t.ids, c.ids) << c.levels;
  }
}

}  // namespace
