// The class and resource stub tables, the class action stub and the batch
// stubs with their batch objects.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "control/RMClasses.h"
#include "control/RMRccp.h"
#include "control/RMRccpBatch.h"
#include "control/RMStubs.h"
#include "trace/RMTrace.h"
#include "trace_capture.h"

// The same source built for interface version 2.
namespace kelvo_rmf2v {
// Takes the same table type as the version 3 function; only the namespace differs, so both builds
// can be linked into one test and compared.
void setRCCPStubAddresses(rm_RCCP_methods_t* pMethods);
}

namespace {

using namespace kelvo_rmf3v;

// The table type is deduced from the getter, so the same helper serves the class and the resource
// tables. The getter's return code is checked here.
template <typename T>
T withFlags(int (*get)(rm_object_type_t, T*)) {
  T t{};
  EXPECT_EQ(get(RM_OBJECT_BASIC, &t), 0);
  return t;
}

// Every listed slot is replaced; putting the defaults back in those slots
// gives the table as it was, flag words included.
#define EXPECT_REPLACED(t, d, name)        \
  do {                                     \
    EXPECT_NE((t).name, (d).name) << #name; \
    (t).name = (d).name;                   \
  } while (0)

TEST(RMStubTables, ClassSlotsAreReplacedAndEverythingElseKept) {
  rm_RCCP_methods_t d = withFlags(rm_get_default_RCCP_methods);
  // Flag words as an RM may have set them.
  d.BindRCPFlags = d.UnbindRCPFlags = d.DefineResourceFlags = d.PerformIntegrityChecksFlags = rm_no_interleave;
  // Copied after the flag words are set, so both tables hold them and the final comparison would
  // notice a stub setter that clears them.
  rm_RCCP_methods_t t = d;
  setRCCPStubAddresses(&t);
  EXPECT_EQ(t.PerformIntegrityChecks, d.PerformIntegrityChecks);
  EXPECT_EQ(t.CoordinatorElected, d.CoordinatorElected);
  EXPECT_EQ(t.MessageReceived, d.MessageReceived);
  EXPECT_EQ(t.SendMessageError, d.SendMessageError);
  // The exact stubs must be checked before the EXPECT_REPLACED lines below, because those write
  // the default back into the slot.
  EXPECT_EQ(t.BatchDefineResources, &stubBatchDefineResources);
  EXPECT_EQ(t.BatchUndefineResources, &stubBatchUndefineResources);
  EXPECT_EQ(t.BatchSetResourceAttributeValues, &stubBatchSetResourceAttributeValues);
  EXPECT_REPLACED(t, d, BindRCP);
  EXPECT_REPLACED(t, d, UnbindRCP);
  EXPECT_REPLACED(t, d, EnumerateResources);
  EXPECT_REPLACED(t, d, EnumerateSelectResources);
  EXPECT_REPLACED(t, d, StartMonitoringMatchSet);
  EXPECT_REPLACED(t, d, StopMonitoringMatchSet);
  EXPECT_REPLACED(t, d, ValidateResourceHandles);
  EXPECT_REPLACED(t, d, DefineResource);
  EXPECT_REPLACED(t, d, UndefineResources);
  EXPECT_REPLACED(t, d, RefreshConfig);
  EXPECT_REPLACED(t, d, GetClassAttributeValues);
  EXPECT_REPLACED(t, d, SetClassAttributeValues);
  EXPECT_REPLACED(t, d, InvokeClassAction);
  EXPECT_REPLACED(t, d, EnablePersClassAttrsNotification);
  EXPECT_REPLACED(t, d, DisablePersClassAttrsNotification);
  EXPECT_REPLACED(t, d, StartMonitoringClassAttrs);
  EXPECT_REPLACED(t, d, StopMonitoringClassAttrs);
  EXPECT_REPLACED(t, d, ConnectionChanged);
  EXPECT_REPLACED(t, d, GetClassACL);
  EXPECT_REPLACED(t, d, SetClassACL);
  EXPECT_REPLACED(t, d, GetNewResourceACL);
  EXPECT_REPLACED(t, d, SetNewResourceACL);
  EXPECT_REPLACED(t, d, BatchDefineResources);
  EXPECT_REPLACED(t, d, BatchUndefineResources);
  EXPECT_REPLACED(t, d, BatchSetResourceAttributeValues);
  // With the listed slots restored, any difference left is a slot or flag word that was changed
  // without being listed. A newly stubbed slot therefore needs its own line above.
  EXPECT_EQ(memcmp(&t, &d, sizeof t), 0);

  // Version 2 has no batch stubs.
  rm_RCCP_methods_t v2 = d;
  // d itself is never written by the macro, so it still serves as the untouched table for this
  // second comparison.
  kelvo_rmf2v::setRCCPStubAddresses(&v2);
  EXPECT_EQ(v2.BatchDefineResources, d.BatchDefineResources);
  EXPECT_EQ(v2.BatchUndefineResources, d.BatchUndefineResources);
  EXPECT_EQ(v2.BatchSetResourceAttributeValues, d.BatchSetResourceAttributeValues);
  // Shows that the version 2 function did run and replace slots; otherwise the three equalities
  // above would hold for a call that does nothing.
  EXPECT_NE(v2.DefineResource, d.DefineResource);
}

TEST(RMStubTables, ResourceSlotsAreReplacedAndEverythingElseKept) {
  rm_RCP_methods_t d = withFlags(rm_get_default_RCP_methods);
  // Set before the copy, as in the class test, so that lost flag words show up in the memcmp.
  d.OnlineFlags = d.InjectErrorFlags = rm_no_interleave;
  rm_RCP_methods_t t = d;
  setRCPStubAddresses(&t);
  EXPECT_EQ(t.InjectError, d.InjectError);
  EXPECT_EQ(t.GetControlLog, d.GetControlLog);
  EXPECT_REPLACED(t, d, GetAttributeValues);
  EXPECT_REPLACED(t, d, SetAttributeValues);
  EXPECT_REPLACED(t, d, InvokeAction);
  EXPECT_REPLACED(t, d, EnablePersResourceAttrsNotification);
  EXPECT_REPLACED(t, d, DisablePersResourceAttrsNotification);
  EXPECT_REPLACED(t, d, StartMonitoringResourceAttrs);
  EXPECT_REPLACED(t, d, StopMonitoringResourceAttrs);
  EXPECT_REPLACED(t, d, Online);
  EXPECT_REPLACED(t, d, Offline);
  EXPECT_REPLACED(t, d, Reset);
  EXPECT_REPLACED(t, d, GetResourceACL);
  EXPECT_REPLACED(t, d, SetResourceACL);
  EXPECT_EQ(memcmp(&t, &d, sizeof t), 0);
}

std::vector<std::string> g_calls;

// Stands in for the default class action handler and so has to close the response itself. The
// class name in the line shows that the stub passed on the right object.
void recordingAction(RMRccp* r, RMActionResponse* rsp, int id, qz_structured_data_t*) {
  g_calls.push_back(std::string(r->getResourceClassName()) + " " + std::to_string(id));
  rsp->responseComplete();
}

int rspComplete(rm_action_response_t*) {
  g_calls.push_back("complete");
  return 0;
}

TEST(RMStubTables, ClassActionStubHandsTheReservedIdsToTheDefaultHandler) {
  RMTraceInit();
  RMRccp rccp(nullptr, "Kv.A", 2);
  // The handler pointer is global to the process, so it is saved here and put back at the end for
  // the tests that follow.
  RMClassActionHandler saved = pRMDefaultClassAction;
  pRMDefaultClassAction = recordingAction;
  rm_action_response_t rsp{};
  rsp.ResponseComplete = rspComplete;
  rsp.ActionErrorResponse = [](rm_action_response_t*, int32_t id, const cu_error_t*) {
    g_calls.push_back("refused " + std::to_string(id));
    return 0;
  };
  // Only 0x7ffffffd and 0x7ffffffe reach the replaced handler. The neighbouring 0x7fffffff and the
  // ordinary id 0 go to the class's own action method, whose default answers with an error and
  // then completes.
  struct Case {
    int32_t id;
    std::vector<std::string> calls;
  } cases[] = {{0x7ffffffd, {"Kv.A 2147483645", "complete"}},
               {0x7ffffffe, {"Kv.A 2147483646", "complete"}},
               // The library's default refuses the action.
               {0x7fffffff, {"refused 2147483647", "complete"}},
               {0, {"refused 0", "complete"}}};
  for (const Case& k : cases) {
    g_calls.clear();
    rccp.getRccpMethods()->InvokeClassAction(&rccp, &rsp, k.id, nullptr);
    EXPECT_EQ(g_calls, k.calls) << k.id;
  }
  pRMDefaultClassAction = saved;
  RMTraceTerm();
}

// A class whose batch requests may be served on another node and whose
// batch operations answer every entry.
struct BatchRccp : RMRccp {
  BatchRccp() : RMRccp(nullptr, "Kv.B", 3) {}
  // The stub asks this before it runs a batch: 0 means serve it here, any other value is the node
  // the entries are redirected to. The operation is recorded to show what was asked.
  uint64_t getTargetNodeId(RMClassOps op) override {
    ops.push_back(op);
    return node;
  }
  // Each batch deletes itself with the answer of its last request.
  void batchDefineResources(RMxBatchDefineResourcesData* b) override {
    // The count is taken once, because the batch is gone after its last answer and the loop
    // condition may not touch it then.
    const uint32_t n = b->getRequestCount();
    calls.push_back("define " + std::to_string(n));
    // One past the last index gives null and not an entry; with an empty batch this is index 0.
    EXPECT_EQ(b->getRequest(n), nullptr);
    qz_resource_handle_t h{};
    for (uint32_t i = 0; i < n; ++i) b->getRequest(i)->defineResourceResponse(&h, nullptr);
    // An empty batch has no last answer that would delete it, so the operation that received it
    // must do so.
    if (n == 0) delete b;
  }
  void batchUndefineResources(RMxBatchUndefineResourcesData* b) override {
    const uint32_t n = b->getRequestCount();
    calls.push_back("undefine " + std::to_string(n));
    for (uint32_t i = 0; i < n; ++i) {
      RMUndefineResourceRequest* r = b->getRequest(i);
      // An undefinition takes two calls: the answer for the handle, then the completion that ends
      // the request. The request is not used after that.
      r->undefineResourcesResponse(r->getResourceHandle(), nullptr);
      r->responseComplete();
    }
    if (n == 0) delete b;
  }
  void batchSetResourceAttributeValues(RMxBatchSetAttributeValuesData* b) override {
    const uint32_t n = b->getRequestCount();
    calls.push_back("set " + std::to_string(n));
    for (uint32_t i = 0; i < n; ++i) {
      RMSetAttributeValuesRequest* r = b->getRequest(i);
      unsigned int count = 0;
      rm_attribute_value_t* v = r->getAttributeValues(&count);
      // One answer for each value of the entry, all before responseComplete(), since the values
      // belong to the request.
      for (uint32_t k = 0; k < count; ++k) r->attributeIdResponse(v[k].rm_attribute_id, nullptr);
      r->responseComplete();
    }
    if (n == 0) delete b;
  }
  uint64_t node = 0;
  std::vector<RMClassOps> ops;
  std::vector<std::string> calls;
};

// Response objects that record into the test's list by their data_p name.
std::vector<std::string> g_rsp;
// The tests put a short name in data_p, which tells the entries of a batch apart in the recorded
// lines.
const char* nameOf(void* p) { return static_cast<const char*>(p); }
// A template because the three response types share only the names of their members; each instance
// fits the RedirectResponse slot of its own type.
template <typename R>
int redirect(R* r, uint64_t node) {
  g_rsp.push_back(std::string(nameOf(r->data_p)) + " to " + std::to_string(node));
  return 0;
}
template <typename R>
int complete(R* r) {
  g_rsp.push_back(std::string(nameOf(r->data_p)) + " complete");
  return 0;
}
// Closes a definition by itself, so the define entries below have no "complete" line, while the
// undefine and set entries do.
int defined(rm_define_resource_response_t* r, const qz_resource_handle_t*, const cu_error_t*) {
  g_rsp.push_back(std::string(nameOf(r->data_p)) + " defined");
  return 0;
}
int undefined(rm_undefine_resources_response_t* r, const qz_resource_handle_t*, const cu_error_t*) {
  g_rsp.push_back(std::string(nameOf(r->data_p)) + " undefined");
  return 0;
}
int attrId(rm_attribute_id_response_t* r, int32_t id, const cu_error_t*) {
  g_rsp.push_back(std::string(nameOf(r->data_p)) + " attr " + std::to_string(id));
  return 0;
}

TEST(RMBatchStubs, RunHereOrRedirectEveryEntryInOrder) {
  RMTraceInit();
  char a[] = "a", b[] = "b";
  rm_define_resource_response_t dr[2] = {};
  rm_undefine_resources_response_t ur[2] = {};
  rm_attribute_id_response_t ar[2] = {};
  char* names[2] = {a, b};
  for (int i = 0; i < 2; ++i) {
    // Filled by position: the name, the answer, the redirection and two slots left null. A change
    // in the member order of the structure would break this line, whereas the others are set by
    // name.
    dr[i] = {names[i], defined, redirect<rm_define_resource_response_t>, nullptr, nullptr};
    ur[i].data_p = names[i];
    ur[i].UndefineResourcesResponse = undefined;
    ur[i].ResponseComplete = complete<rm_undefine_resources_response_t>;
    ur[i].RedirectResponse = redirect<rm_undefine_resources_response_t>;
    ar[i].data_p = names[i];
    ar[i].AttributeIdResponse = attrId;
    ar[i].ResponseComplete = complete<rm_attribute_id_response_t>;
    ar[i].RedirectResponse = redirect<rm_attribute_id_response_t>;
  }
  rm_attribute_value_t values[2] = {};
  values[0].rm_attribute_id = 4;
  values[1].rm_attribute_id = 6;
  qz_resource_handle_t h{};
  // Entry b has no values at all, so a definition with a null array and count 0 passes through the
  // stub too.
  rm_batch_define_rsrc_data_t define[2] = {{&dr[0], nullptr, values, 2}, {&dr[1], nullptr, nullptr, 0}};
  rm_batch_undefine_rsrc_data_t undefine[2] = {{&ur[0], nullptr, &h}, {&ur[1], nullptr, &h}};
  // Entry b starts at the second element, so it answers attribute 6 only, while entry a answers 4
  // and 6.
  rm_batch_set_attr_values_data_t set[2] = {{nullptr, &ar[0], values, 2}, {nullptr, &ar[1], &values[1], 1}};

  struct Case {
    uint64_t node;
    uint32_t count;
    std::vector<std::string> calls, rsp;
    std::vector<unsigned> ids;  // at the default Info level 1
  } cases[] = {
      {0, 2, {"define 2", "undefine 2", "set 2"},
       {"a defined", "b defined", "a undefined", "a complete", "b undefined", "b complete", "a attr 4",
        "a attr 6", "a complete", "b attr 6", "b complete"},
       {0x40f, 0x411, 0x413, 0x415, 0x417, 0x419}},
      {0, 0, {"define 0", "undefine 0", "set 0"}, {}, {0x40f, 0x411, 0x413, 0x415, 0x417, 0x419}},
      {7, 2, {}, {"a to 7", "b to 7", "a to 7", "b to 7", "a to 7", "b to 7"},
       {0x40f, 0x412, 0x413, 0x416, 0x417, 0x41a}},  // the node recorded in place of the exit
  };
  for (const Case& k : cases) {
    // A new object for each case, so the recorded operations and calls start empty.
    BatchRccp rccp;
    rccp.node = k.node;
    g_rsp.clear();
    // Starts after the class is built, so only the records of the three batch calls are captured.
    TraceCapture cap;
    const rm_RCCP_methods_t* m = rccp.getRccpMethods();
    m->BatchDefineResources(&rccp, define, k.count);
    m->BatchUndefineResources(&rccp, undefine, k.count);
    m->BatchSetResourceAttributeValues(&rccp, set, k.count);
    // The target is asked once for each batch, not once for each entry, and also for an empty
    // batch: three operations in every case.
    EXPECT_EQ(rccp.ops, (std::vector<RMClassOps>{RM_CLSOPS_DEFINE_RESOURCE, RM_CLSOPS_UNDEFINE_RESOURCES,
                                                 RM_CLSOPS_SET_ATTRIBUTE_VALUES}));
    // Stays empty for node 7: a redirected batch never reaches the class's batch operations.
    EXPECT_EQ(rccp.calls, k.calls) << k.node << " " << k.count;
    EXPECT_EQ(g_rsp, k.rsp) << k.node << " " << k.count;
    // Each call leaves two records. For the definition these are 0x40f and 0x411 when it runs
    // here, and 0x40f and 0x412 when it is redirected.
    EXPECT_EQ(cap.ids("_RMF"), k.ids) << k.node << " " << k.count;
  }
  RMTraceTerm();
}

}  // namespace
