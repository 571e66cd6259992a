// The 34 request stubs: every class and resource request reaches its
// control point's operation, or the node getTargetNodeId names; the
// reserved class actions stay here; a deleted resource is answered by the
// stub itself.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "control/RMClasses.h"
#include "control/RMRccp.h"
#include "control/RMRcp.h"
#include "trace/RMFTrace.h"
#include "trace/RMTrace.h"
#include "trace_capture.h"

namespace {

using namespace kelvo_rmf3v;

// Shared by the operations and the response callbacks, so one list shows both what was called and
// in which order. It has to be cleared before each request.
std::vector<std::string> g_log;

// Operations record their name and dispose of the response object.
struct Class : RMRccp {
  Class() : RMRccp(nullptr, "Kv.S", 4) {}
  uint64_t node = 0;
  // 0 means the request is served here, any other value names the node to redirect to. The
  // operation code is ignored, so one setting holds for all requests of a round.
  uint64_t getTargetNodeId(RMClassOps) override { return node; }
  // A template because each request has its own response type. The stub hands the response object
  // over to the operation, so it must be deleted here; no answer is sent, and the log holds
  // nothing but the name.
  template <typename R>
  void op(const char* name, R* r) {
    g_log.push_back(name);
    delete r;
  }
  void bindRCP(RMBindRCPResponse* r, rm_bind_RCP_data_t*, unsigned int) override { op("bindRCP", r); }
  void unbindRCP(RMUnbindRCPResponse* r, RMRcp**, unsigned int) override { op("unbindRCP", r); }
  void enumerateResources(RMEnumResourcesResponse* r) override { op("enumerateResources", r); }
  void enumerateSelectResources(RMEnumResourcesResponse* r, char*) override { op("enumerateSelectResources", r); }
  void startMonitoringMatchSet(RMEnumResourcesResponse* r, char*, uint64_t, rm_match_set_monitor_opts_t) override {
    op("startMonitoringMatchSet", r);
  }
  void stopMonitoringMatchSet(RMSimpleResponse* r, uint64_t) override { op("stopMonitoringMatchSet", r); }
  void validateResourceHandles(RMValidateResourceHandlesResponse* r, qz_resource_handle_t*, unsigned int) override {
    op("validateResourceHandles", r);
  }
  void defineResource(RMDefineResourceResponse* r, qz_structured_data_t*, rm_attribute_value_t*,
                      unsigned int) override {
    op("defineResource", r);
  }
  void undefineResources(RMUndefineResourcesResponse* r, qz_structured_data_t*, qz_resource_handle_t*,
                         unsigned int) override {
    op("undefineResources", r);
  }
  void refreshConfig(RMSimpleResponse* r) override { op("refreshConfig", r); }
  void getClassAttributeValues(RMAttributeValueResponse* r, int*, unsigned int) override {
    op("getClassAttributeValues", r);
  }
  void setClassAttributeValues(RMAttributeIdResponse* r, rm_attribute_value_t*, unsigned int) override {
    op("setClassAttributeValues", r);
  }
  void invokeClassAction(RMActionResponse* r, int, qz_structured_data_t*) override { op("invokeClassAction", r); }
  void enablePersClassAttrsNotification(RMAttributeValueResponse* r, int*, unsigned int) override {
    op("enablePersClassAttrsNotification", r);
  }
  void disablePersClassAttrsNotification(RMAttributeIdResponse* r, int*, unsigned int) override {
    op("disablePersClassAttrsNotification", r);
  }
  void startMonitoringClassAttrs(RMAttributeValueResponse* r, rm_monitoring_data_t*, unsigned int) override {
    op("startMonitoringClassAttrs", r);
  }
  void stopMonitoringClassAttrs(RMAttributeIdResponse* r, int*, unsigned int) override {
    op("stopMonitoringClassAttrs", r);
  }
  // The one operation without a response object, so there is nothing to delete. It logs the state
  // instead, which shows that the argument was passed on.
  void connectionChanged(rm_conn_changed_t s) override { g_log.push_back("connectionChanged " + std::to_string(s)); }
  void getClassACL(RMGetAclResponse* r) override { op("getClassACL", r); }
  void setClassACL(RMSimpleResponse* r, qz_binary_t*) override { op("setClassACL", r); }
  void getNewResourceACL(RMGetAclResponse* r) override { op("getNewResourceACL", r); }
  void setNewResourceACL(RMSimpleResponse* r, qz_binary_t*) override { op("setNewResourceACL", r); }
};

// The resource side of the same scheme, with a node of its own: the stubs ask the resource, not
// its class, where a resource request belongs.
struct Resource : RMRcp {
  Resource(qz_resource_handle_t* h, RMRccp* c) : RMRcp(h, c, 1u) {}
  uint64_t node = 0;
  uint64_t getTargetNodeId(RMResourceOps) override { return node; }
  template <typename R>
  void op(const char* name, R* r) {
    g_log.push_back(name);
    delete r;
  }
  void getAttributeValues(RMAttributeValueResponse* r, int*, unsigned int) override { op("getAttributeValues", r); }
  void setAttributeValues(RMAttributeIdResponse* r, rm_attribute_value_t*, unsigned int) override {
    op("setAttributeValues", r);
  }
  void invokeAction(RMActionResponse* r, int, qz_structured_data_t*) override { op("invokeAction", r); }
  void enablePersResourceAttrsNotification(RMAttributeValueResponse* r, int*, unsigned int) override {
    op("enablePersResourceAttrsNotification", r);
  }
  void disablePersResourceAttrsNotification(RMAttributeIdResponse* r, int*, unsigned int) override {
    op("disablePersResourceAttrsNotification", r);
  }
  void startMonitoringResourceAttrs(RMAttributeValueResponse* r, rm_monitoring_data_t*, unsigned int) override {
    op("startMonitoringResourceAttrs", r);
  }
  void stopMonitoringResourceAttrs(RMAttributeIdResponse* r, int*, unsigned int) override {
    op("stopMonitoringResourceAttrs", r);
  }
  void online(RMSimpleResponse* r, unsigned long long*, unsigned int, qz_structured_data_t*) override {
    op("online", r);
  }
  void offline(RMSimpleResponse* r, rm_offline_opts_t, qz_structured_data_t*) override { op("offline", r); }
  void reset(RMSimpleResponse* r, qz_structured_data_t*) override { op("reset", r); }
  void getResourceACL(RMGetAclResponse* r) override { op("getResourceACL", r); }
  void setResourceACL(RMSimpleResponse* r, qz_binary_t*) override { op("setResourceACL", r); }
};

// Empty without an error, so a plain answer and a failed one can share a callback and still differ
// in the log.
std::string errText(const cu_error_t* e) { return e != nullptr ? " err " + std::to_string(e->cu_error_id) : ""; }

// The RM API's response structures, answering into the log.
struct Responses {
  rm_bind_RCP_response_t bind{};
  rm_unbind_RCP_response_t unbind{};
  rm_enum_resources_response_t enumr{};
  rm_validate_handles_response_t validate{};
  rm_define_resource_response_t define{};
  rm_undefine_resources_response_t undefine{};
  rm_simple_response_t simple{};
  rm_get_acl_response_t acl{};
  rm_attribute_value_response_t value{};
  rm_attribute_id_response_t id{};
  rm_action_response_t action{};
  Responses() {
    // The generic lambda captures nothing, so it converts to the function pointer type of each
    // structure, with r deduced anew. One body thus serves nine types.
    auto redirect = [](auto* r, uint64_t n) {
      (void)r;
      g_log.push_back("redirect " + std::to_string(n));
      return 0;
    };
    // Bind and unbind are left out: these two requests stay on this node, so their structures get
    // no redirect.
    enumr.RedirectResponse = redirect;
    validate.RedirectResponse = redirect;
    define.RedirectResponse = redirect;
    undefine.RedirectResponse = redirect;
    simple.RedirectResponse = redirect;
    acl.RedirectResponse = redirect;
    value.RedirectResponse = redirect;
    id.RedirectResponse = redirect;
    action.RedirectResponse = redirect;
    // Set for the four kinds that can give several answers and then need an end. Define, simple
    // and ACL requests are finished by their single answer, so no "complete" is expected for them.
    auto done = [](auto*) {
      g_log.push_back("complete");
      return 0;
    };
    undefine.ResponseComplete = done;
    value.ResponseComplete = done;
    id.ResponseComplete = done;
    action.ResponseComplete = done;
    define.DefineResourceResponse = [](rm_define_resource_response_t*, const qz_resource_handle_t*,
                                       const cu_error_t* e) {
      g_log.push_back("define answered" + errText(e));
      return 0;
    };
    undefine.UndefineResourcesResponse = [](rm_undefine_resources_response_t*, const qz_resource_handle_t*,
                                            const cu_error_t* e) {
      g_log.push_back("undefine answered" + errText(e));
      return 0;
    };
    // Logs the attribute id with the error, so a request for several attributes can be checked for
    // one answer each, in order.
    value.AttributeValueErrorResponse = [](rm_attribute_value_response_t*, int32_t i, const cu_error_t* e) {
      g_log.push_back("value error " + std::to_string(i) + errText(e));
      return 0;
    };
    // Serves success and failure alike: the error is null when the attribute was accepted, and the
    // line is then just "id" and the number.
    id.AttributeIdResponse = [](rm_attribute_id_response_t*, int32_t i, const cu_error_t* e) {
      g_log.push_back("id " + std::to_string(i) + errText(e));
      return 0;
    };
    action.ActionErrorResponse = [](rm_action_response_t*, int32_t i, const cu_error_t* e) {
      g_log.push_back("action error " + std::to_string(i) + errText(e));
      return 0;
    };
    simple.SimpleResponse = [](rm_simple_response_t*, const cu_error_t* e) {
      g_log.push_back("simple" + errText(e));
      return 0;
    };
    // Notes whether an ACL came with the answer, since an error has to be sent without one.
    acl.GetAclResponse = [](rm_get_acl_response_t*, const qz_binary_t* a, const cu_error_t* e) {
      g_log.push_back(std::string("acl ") + (a == nullptr ? "none" : "some") + errText(e));
      return 0;
    };
  }
};

// The name serves twice, as the expected log line and as the label of a failed check, so it has to
// match the text the operation logs exactly.
struct Request {
  const char* op;   // the operation it reaches on this node
  bool redirects;   // whether another node may serve it
  // Gets the response structures as an argument, so that each call can be given fresh ones.
  std::function<void(Responses&)> send;
};

class RequestStubs : public ::testing::Test {
 protected:
  // The stubs write trace records, so tracing is started before a test and ended after it. The log
  // is global and would otherwise still hold the lines of the test before.
  void SetUp() override {
    RMTraceInit();
    g_log.clear();
  }
  void TearDown() override { RMTraceTerm(); }
};

TEST_F(RequestStubs, ClassRequestsRouteOrRedirect) {
  Class c;
  // A table of C functions whose first argument is the control point. The calls go through it
  // instead of through the methods, because the stubs behind its entries are what is tested.
  const rm_RCCP_methods_t* m = c.getRccpMethods();
  int32_t ids[] = {0, 1};
  rm_attribute_value_t values[1] = {};
  rm_monitoring_data_t mon[1] = {};
  qz_resource_handle_t handles[1] = {};
  rm_bind_RCP_data_t bindData[1] = {};
  // Six entries do not redirect: bind and unbind, the two monitoring stops, the notification
  // disable and the connection change. A new stub needs its entry here, with the flag telling
  // whether it asks for a target node.
  const Request requests[] = {
      {"bindRCP", false, [&](Responses& r) { m->BindRCP(&c, &r.bind, bindData, 0); }},
      {"unbindRCP", false, [&](Responses& r) { m->UnbindRCP(&c, &r.unbind, nullptr, 0); }},
      {"enumerateResources", true, [&](Responses& r) { m->EnumerateResources(&c, &r.enumr); }},
      {"enumerateSelectResources", true, [&](Responses& r) { m->EnumerateSelectResources(&c, &r.enumr, "Name"); }},
      {"startMonitoringMatchSet", true,
       [&](Responses& r) { m->StartMonitoringMatchSet(&c, &r.enumr, "", 9, RM_MATCH_SET_ADD); }},
      {"stopMonitoringMatchSet", false, [&](Responses& r) { m->StopMonitoringMatchSet(&c, &r.simple, 9); }},
      {"validateResourceHandles", true,
       [&](Responses& r) { m->ValidateResourceHandles(&c, &r.validate, handles, 1); }},
      {"defineResource", true, [&](Responses& r) { m->DefineResource(&c, &r.define, nullptr, values, 1); }},
      {"undefineResources", true, [&](Responses& r) { m->UndefineResources(&c, &r.undefine, nullptr, handles, 1); }},
      {"refreshConfig", true, [&](Responses& r) { m->RefreshConfig(&c, &r.simple); }},
      {"getClassAttributeValues", true, [&](Responses& r) { m->GetClassAttributeValues(&c, &r.value, ids, 2); }},
      {"setClassAttributeValues", true, [&](Responses& r) { m->SetClassAttributeValues(&c, &r.id, values, 1); }},
      {"invokeClassAction", true, [&](Responses& r) { m->InvokeClassAction(&c, &r.action, 3, nullptr); }},
      {"enablePersClassAttrsNotification", true,
       [&](Responses& r) { m->EnablePersClassAttrsNotification(&c, &r.value, ids, 2); }},
      {"disablePersClassAttrsNotification", false,
       [&](Responses& r) { m->DisablePersClassAttrsNotification(&c, &r.id, ids, 2); }},
      {"startMonitoringClassAttrs", true, [&](Responses& r) { m->StartMonitoringClassAttrs(&c, &r.value, mon, 1); }},
      {"stopMonitoringClassAttrs", false, [&](Responses& r) { m->StopMonitoringClassAttrs(&c, &r.id, ids, 2); }},
      {"connectionChanged 1", false, [&](Responses&) { m->ConnectionChanged(&c, RM_RMC_CONNECTED); }},
      {"getClassACL", true, [&](Responses& r) { m->GetClassACL(&c, &r.acl); }},
      {"setClassACL", true, [&](Responses& r) { m->SetClassACL(&c, &r.simple, nullptr); }},
      {"getNewResourceACL", true, [&](Responses& r) { m->GetNewResourceACL(&c, &r.acl); }},
      {"setNewResourceACL", true, [&](Responses& r) { m->SetNewResourceACL(&c, &r.simple, nullptr); }},
  };
  // The first round expects each operation here. In the second, with node 5, the redirecting
  // requests must not reach the operation at all, so their log holds the redirect alone, while the
  // others behave as before.
  for (uint64_t node : {0u, 5u}) {
    c.node = node;
    for (const Request& q : requests) {
      g_log.clear();
      // New for each request and destroyed at the end of the round; by then the response object
      // that refers to it is gone, deleted by the operation or after the redirect.
      Responses r;
      q.send(r);
      std::vector<std::string> want;
      if (node != 0 && q.redirects) want = {"redirect 5"};
      else want = {q.op};
      EXPECT_EQ(g_log, want) << q.op << " node " << node;
    }
  }
}

TEST_F(RequestStubs, ReservedClassActionsStayWithTheDefaultHandler) {
  Class c;
  // A target node is set on purpose: an ordinary action would be redirected to it, as the test
  // above shows.
  c.node = 5;
  Responses r;
  // 0x7ffffffe is 2147483646, the id in the expected line. Class overrides invokeClassAction and
  // would log that name, so its absence shows that the stub went past the override as well as past
  // the redirect.
  c.getRccpMethods()->InvokeClassAction(&c, &r.action, 0x7ffffffe, nullptr);
  EXPECT_EQ(g_log, (std::vector<std::string>{"action error 2147483646 err " + std::to_string(RM_E_ACTION_NOT_SUPPORTED),
                                             "complete"}));
}

TEST_F(RequestStubs, ResourceRequestsRouteRedirectOrAnswerForADeletedResource) {
  Class c;
  qz_resource_handle_t h{};
  h.qz_header = 4;
  h.qz_id.qz_id[3] = 1;
  auto* p = new Resource(&h, &c);
  const rm_RCP_methods_t* m = c.getRcpMethods();
  int32_t ids[] = {0, 1, 2};
  rm_attribute_value_t values[2] = {};
  // Ids that differ from their positions 0 and 1, so the expected "id 4" and "id 6" show that the
  // answers take the id from the value and not from the index.
  values[0].rm_attribute_id = 4;
  values[1].rm_attribute_id = 6;
  rm_monitoring_data_t mon[1] = {{7, 1}};
  uint64_t nodes[1] = {1};
  // What a deleted resource's request is answered with, "" when
  // it still reaches the operation.
  const std::string gone = " err " + std::to_string(RM_E_NO_SUCH_RESOURCE);
  // Adds the full log expected after the deletion. Requests for several attributes are answered
  // once for each and then completed: three ids give three errors and "complete". Disable and stop
  // still name their operation, so a client can end what it started on a resource that is gone.
  struct ResourceRequest {
    const char* op;
    bool redirects;
    std::vector<std::string> deleted;
    std::function<void(Responses&)> send;
  } requests[] = {
      {"getAttributeValues", true,
       {"value error 0" + gone, "value error 1" + gone, "value error 2" + gone, "complete"},
       [&](Responses& r) { m->GetAttributeValues(p, &r.value, ids, 3); }},
      {"setAttributeValues", true, {"id 4" + gone, "id 6" + gone, "complete"},
       [&](Responses& r) { m->SetAttributeValues(p, &r.id, values, 2); }},
      {"invokeAction", true, {"action error 8" + gone, "complete"},
       [&](Responses& r) { m->InvokeAction(p, &r.action, 8, nullptr); }},
      {"enablePersResourceAttrsNotification", true, {"value error 0" + gone, "complete"},
       [&](Responses& r) { m->EnablePersResourceAttrsNotification(p, &r.value, ids, 1); }},
      {"disablePersResourceAttrsNotification", false, {"disablePersResourceAttrsNotification"},
       [&](Responses& r) { m->DisablePersResourceAttrsNotification(p, &r.id, ids, 1); }},
      {"startMonitoringResourceAttrs", true, {"value error 7" + gone, "complete"},
       [&](Responses& r) { m->StartMonitoringResourceAttrs(p, &r.value, mon, 1); }},
      {"stopMonitoringResourceAttrs", false, {"stopMonitoringResourceAttrs"},
       [&](Responses& r) { m->StopMonitoringResourceAttrs(p, &r.id, ids, 1); }},
      {"online", true, {"simple" + gone}, [&](Responses& r) { m->Online(p, &r.simple, nodes, 1, nullptr); }},
      {"offline", true, {"simple" + gone}, [&](Responses& r) { m->Offline(p, &r.simple, 0, nullptr); }},
      {"reset", true, {"simple" + gone}, [&](Responses& r) { m->Reset(p, &r.simple, nullptr); }},
      {"getResourceACL", true, {"acl none" + gone}, [&](Responses& r) { m->GetResourceACL(p, &r.acl); }},
      {"setResourceACL", true, {"simple" + gone}, [&](Responses& r) { m->SetResourceACL(p, &r.simple, nullptr); }},
  };
  for (uint64_t node : {0u, 5u}) {
    p->node = node;
    for (const ResourceRequest& q : requests) {
      g_log.clear();
      Responses r;
      q.send(r);
      std::vector<std::string> want = node != 0 && q.redirects ? std::vector<std::string>{"redirect 5"}
                                                                : std::vector<std::string>{q.op};
      EXPECT_EQ(g_log, want) << q.op << " node " << node;
    }
  }
  // A deleted resource: answered by the stub, before any redirect.
  p->reserve();
  p->deleteRcp();
  // The node is still 5 from the loop above. A stub that looked for the target first would log
  // "redirect 5" here, so the expected lists also check the order of the two tests.
  for (const ResourceRequest& q : requests) {
    g_log.clear();
    Responses r;
    q.send(r);
    EXPECT_EQ(g_log, q.deleted) << q.op;
  }
  // Gives back the last reservation, so p must not be used after it.
  p->unreserve();
}

// Level 1: the entry and exit ids; level 2: the data record (entry + 1) and
// the request's own records before the exit id; level 0: nothing.
TEST_F(RequestStubs, TraceRecordsFollowTheDetailLevel) {
  Class c;
  // Paired with the RMTraceRelease at the end. The component is shared with the stubs, which is
  // why a level set through it changes what they record.
  kelvo_base::CTraceComponent* t = kelvo_rmf::RMTraceAcquire();
  // Kept so that the level can be put back, since the changes below reach all users of the
  // component.
  const unsigned char saved = t->getDetailArray()[1];
  int32_t ids[] = {4, 5};
  struct Case {
    unsigned char level;
    // For this request 0x6d is the entry and 0x6f the exit. At level 2 the data record 0x6e takes
    // the place of the entry instead of following it, and two 0x79 records come before the exit.
    std::vector<unsigned> want;
  } cases[] = {{0, {}}, {1, {0x6d, 0x6f}}, {2, {0x6e, 0x79, 0x79, 0x6f}}};
  for (const Case& k : cases) {
    t->getDetailArray()[1] = k.level;
    // Created after the level is set and anew for each case, so it holds the records of one
    // request.
    TraceCapture cap;
    Responses r;
    c.getRccpMethods()->GetClassAttributeValues(&c, &r.value, ids, 2);
    // Without the cast the level would be printed as a character, and 0 to 2 are not readable
    // ones.
    EXPECT_EQ(cap.ids("_RMF"), k.want) << int(k.level);
  }
  // A redirect records the node at level 1 and no exit.
  t->getDetailArray()[1] = 1;
  // Up to here the node was 0, so the cases above were served on this node. Now 0x70 stands where
  // 0x6f was: the redirect record closes the request.
  c.node = 5;
  {
    TraceCapture cap;
    Responses r;
    c.getRccpMethods()->GetClassAttributeValues(&c, &r.value, ids, 2);
    EXPECT_EQ(cap.ids("_RMF"), (std::vector<unsigned>{0x6d, 0x70}));
  }
  t->getDetailArray()[1] = saved;
  kelvo_rmf::RMTraceRelease();
}

}  // namespace
