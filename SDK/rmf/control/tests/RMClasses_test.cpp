/*
 * Tests the response objects against fake RM API structures whose slots log each call in a shared
 * record. The slots are lambdas without captures, so they reach the record through a global
 * pointer that the fixture sets for each test. Calls are checked in both directions: from an
 * object to the structure it wraps, and from a structure an object built for itself back to its
 * virtual methods. The last two tests compare trace record ids at different detail levels. An
 * object deletes itself with its final answer, so the tests neither delete nor use it after that.
 */
#include "control/RMClasses.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "trace/RMFTrace.h"
#include "control/RMRccp.h"
#include "control/RMRcp.h"
#include "trace/RMTrace.h"
#include "trace_capture.h"

using namespace kelvo_rmf3v;

namespace {

// What the fake RM API functions saw, and what they answer.
struct Api {
  // The calls in order, each as a short text; a test compares the whole list at its end, so
  // missing, extra and misplaced calls all show.
  std::vector<std::string> calls;
  int rc = 0;
  int refuseAt = -1;  // the call index of AttributeValueResponse that fails
  int values = 0;
};
// Null outside a running test, so the fake functions can only be called from tests that use the
// fixture.
Api* api = nullptr;

// Logs before it answers, so a call that is refused through rc still appears in the list.
int rec(const std::string& s) {
  api->calls.push_back(s);
  return api->rc;
}

// Works for any structure that has both slots. The other slots are left for the test to fill.
template <typename S>
void fillCommon(S* s) {
  s->RedirectResponse = [](S*, uint64_t n) { return rec("redirect " + std::to_string(n)); };
  s->GetClientLocale = [](S*, rm_get_locale_type_t, int, char** out) {
    *out = nullptr;
    // The result of rec is not passed on: asking for the locale succeeds and yields null even when
    // rc is set to an error.
    rec("locale");
    return 0;
  };
}

// Records its destruction.
struct Simple : RMxSimpleResponse {
  // Points to a flag in the test, which outlives the object. The test can thus see the deletion
  // without touching freed memory.
  bool* gone;
  Simple(rm_simple_response_t* r, bool* g) : RMxSimpleResponse(r), gone(g) {}
  ~Simple() override { *gone = true; }
};
struct Enum : RMxEnumResourcesResponse {
  bool* gone;
  Enum(rm_enum_resources_response_t* r, bool* g) : RMxEnumResourcesResponse(r), gone(g) {}
  ~Enum() override { *gone = true; }
};

struct RMClassesTest : ::testing::Test {
  Api a;
  void SetUp() override {
    api = &a;
    // Tracing is started before a test creates any response object, as their operations write
    // trace records, and is ended after the test body.
    kelvo_rmf3v::RMTraceInit();
  }
  void TearDown() override {
    kelvo_rmf3v::RMTraceTerm();
    api = nullptr;
  }
};

TEST_F(RMClassesTest, RedirectsEndTheResponseOnlyWhenAccepted) {
  rm_simple_response_t s{};
  fillCommon(&s);
  s.SimpleResponse = [](rm_simple_response_t*, const cu_error_t*) { return rec("simple"); };
  bool gone = false;
  auto* r = new Simple(&s, &gone);
  // With 17 as the answer, the redirect fails and the object stays usable. The simple response
  // then gets 17 too but still deletes the object, because it is the final answer whatever the
  // result.
  a.rc = 17;
  EXPECT_EQ(r->redirectResponse(5), 17);
  EXPECT_FALSE(gone) << "a refused redirect keeps the response open";
  EXPECT_EQ(r->simpleResponse(nullptr), 17) << "the one answer returns the RM API's result";
  EXPECT_TRUE(gone);
  gone = false;
  a.rc = 0;
  r = new Simple(&s, &gone);
  EXPECT_EQ(r->redirectResponse(9), 0);
  EXPECT_TRUE(gone);
  EXPECT_EQ(a.calls, (std::vector<std::string>{"redirect 5", "simple", "redirect 9"}));
}

TEST_F(RMClassesTest, EnumerationsEndWithTheRmApiResult) {
  rm_enum_resources_response_t s{};
  fillCommon(&s);
  s.EnumerateResourcesResponse = [](rm_enum_resources_response_t*, const qz_resource_handle_t*) { return rec("rh"); };
  s.SendResponse = [](rm_enum_resources_response_t*) { return rec("send"); };
  s.ResponseCompleteError = [](rm_enum_resources_response_t*, const cu_error_t*) { return rec("error"); };
  s.ResponseComplete = [](rm_enum_resources_response_t*) { return rec("complete"); };
  // One round for each way to end the enumeration; a new object is needed each time because the
  // first one is gone by then.
  for (bool withError : {false, true}) {
    bool gone = false;
    auto* r = new Enum(&s, &gone);
    a.rc = 0;
    qz_resource_handle_t h{};
    EXPECT_EQ(r->enumResourcesResponse(&h), 0);
    EXPECT_EQ(r->sendResponse(), 0);
    // Set only for the last call: 6 must come back to the caller although the object has been
    // deleted.
    a.rc = 6;
    EXPECT_EQ(withError ? r->responseCompleteError(nullptr) : r->responseComplete(), 6);
    EXPECT_TRUE(gone);
  }
  EXPECT_EQ(a.calls, (std::vector<std::string>{"rh", "send", "complete", "rh", "send", "error"}));
}

TEST_F(RMClassesTest, AttributeValuesGoOneByOneUntilRefused) {
  rm_attribute_value_response_t s{};
  fillCommon(&s);
  s.AttributeValueResponse = [](rm_attribute_value_response_t*, const rm_attribute_value_t*) {
    // The index counts over the whole test, not per call of attributeValueResponse, and refuseAt
    // is compared with it.
    int k = api->values++;
    api->calls.push_back("value " + std::to_string(k));
    return k == api->refuseAt ? 3 : 0;
  };
  // The structure takes the value before the warning, while the object's method takes the warning
  // first. The log shows that both arrive.
  s.AttributeValueWarningResponse = [](rm_attribute_value_response_t*, const rm_attribute_value_t* v,
                                       const cu_error_t* w) {
    return rec(std::string("warning ") + (v != nullptr ? "value" : "-") + "," + (w != nullptr ? "warning" : "-"));
  };
  s.ResponseComplete = [](rm_attribute_value_response_t*) { return rec("complete"); };
  auto* r = new RMxAttributeValueResponse(&s);
  rm_attribute_value_t v[3] = {};
  // A count of zero sends nothing, so this call leaves no entry in the list.
  EXPECT_EQ(r->attributeValueResponse(v, 0), 0);
  // Of the three values, 0 is accepted, 1 is refused with 3, and 2 is not sent. The refusal does
  // not end the response: a warning and the completion still follow.
  a.refuseAt = 1;
  EXPECT_EQ(r->attributeValueResponse(v, 3), 3);
  cu_error_t w{};
  w.cu_error_id = 1;
  EXPECT_EQ(r->attributeValueWarningResponse(&w, &v[0]), 0);
  EXPECT_EQ(r->responseComplete(), 0);
  EXPECT_EQ(a.calls, (std::vector<std::string>{"value 0", "value 1", "warning value,warning", "complete"}));
}

// A resource manager's own response, built without a structure.
struct OwnValues : RMAttributeValueResponse {
  std::vector<std::string> seen;
  // Null makes the base class build a structure of its own, whose slots call the overrides below.
  OwnValues() : RMAttributeValueResponse(nullptr) {}
  int attributeValueResponse(rm_attribute_value_t*, unsigned int n) override {
    seen.push_back("values " + std::to_string(n));
    return 0;
  }
  int attributeValueErrorResponse(int id, cu_error_t*) override {
    seen.push_back("error " + std::to_string(id));
    return 0;
  }
  int responseComplete() override {
    seen.push_back("complete");
    return 4;
  }
  int redirectResponse(unsigned long long) override { return 0; }
  int getClientLocale(rm_get_locale_type_t, int, char**) override { return 0; }
  int attributeValueWarningResponse(cu_error_t* w, rm_attribute_value_t* v) override {
    // The id 2 is what the test puts into its warning, so a question mark would reveal a lost or
    // exchanged argument.
    seen.push_back(std::string("warning ") + (w != nullptr && w->cu_error_id == 2 ? "w" : "?") +
                   (v != nullptr ? ",v" : ",?"));
    return 0;
  }
};

TEST_F(RMClassesTest, OwnStructuresLeadBackToTheObject) {
  OwnValues o;
  rm_attribute_value_response_t* s = o.getLibResp();
  ASSERT_NE(s, nullptr);
  // data_p is how a slot, which is given just the structure, finds its object again.
  EXPECT_EQ(s->data_p, &o);
  rm_attribute_value_t v{};
  cu_error_t w{};
  w.cu_error_id = 2;
  // The slot carries a single value, so the method receives it as an array with the count 1.
  EXPECT_EQ(s->AttributeValueResponse(s, &v), 0);
  EXPECT_EQ(s->AttributeValueWarningResponse(s, &v, &w), 0);
  EXPECT_EQ(s->AttributeValueErrorResponse(s, 12, nullptr), 0);
  // The override returns 4 and deletes nothing, which is why the object can live on the stack
  // here.
  EXPECT_EQ(s->ResponseComplete(s), 4);
  EXPECT_EQ(o.seen, (std::vector<std::string>{"values 1", "warning w,v", "error 12", "complete"}));
  // Around a structure of the RM API's, the object leaves it alone (the
  // sanitizer checks that no structure is freed twice or leaked).
  rm_action_response_t act{};
  delete new RMxActionResponse(&act);
}

// What the fake bind functions saw: the token the control point held when
// the RM API learnt of the bind, and the handle and tables it was given.
RMRccp* g_rccp = nullptr;
RMRcp* g_rcp = nullptr;

// Which shared operations the structure a family allocates for itself
// leads back to: those its class has ("c" complete, "r" redirect, "l"
// locale, "s" send, "x" security information).
template <typename X>
std::string sharedSlots() {
  // No answer is ever sent, so the object does not end itself and is deleted below.
  X* x = new X(nullptr);
  auto* s = x->getLibResp();
  std::string got;
  // The requires test drops the check for structures without that member, so a missing member and
  // a null slot both give no letter. Letters are appended in the order c, r, l, s, x, and the
  // expected strings must keep to it.
  if constexpr (requires { s->ResponseComplete; }) got += s->ResponseComplete != nullptr ? "c" : "";
  if constexpr (requires { s->RedirectResponse; }) got += s->RedirectResponse != nullptr ? "r" : "";
  if constexpr (requires { s->GetClientLocale; }) got += s->GetClientLocale != nullptr ? "l" : "";
  if constexpr (requires { s->SendResponse; }) got += s->SendResponse != nullptr ? "s" : "";
  if constexpr (requires { s->GetClientSecurityInfo; }) got += s->GetClientSecurityInfo != nullptr ? "x" : "";
  EXPECT_EQ(s->data_p, static_cast<void*>(x));
  delete x;
  return got;
}

TEST_F(RMClassesTest, OwnStructuresCarryTheSharedOperationsOfTheirFamily) {
  EXPECT_EQ(sharedSlots<RMxBindRCCPResponse>(), "c");
  EXPECT_EQ(sharedSlots<RMxUnbindRCCPResponse>(), "c");
  EXPECT_EQ(sharedSlots<RMxBindRCPResponse>(), "c");
  EXPECT_EQ(sharedSlots<RMxUnbindRCPResponse>(), "c");
  EXPECT_EQ(sharedSlots<RMxEnumResourcesResponse>(), "crls");
  EXPECT_EQ(sharedSlots<RMxValidateResourceHandlesResponse>(), "crl");
  // No "c" here: this family is answered without a ResponseComplete, as are the simple and the ACL
  // responses below.
  EXPECT_EQ(sharedSlots<RMxDefineResourceResponse>(), "rlx");
  EXPECT_EQ(sharedSlots<RMxUndefineResourcesResponse>(), "crlx");
  EXPECT_EQ(sharedSlots<RMxSimpleResponse>(), "rl");
  EXPECT_EQ(sharedSlots<RMxGetAclResponse>(), "rl");
  EXPECT_EQ(sharedSlots<RMxAttributeValueResponse>(), "crl");
  EXPECT_EQ(sharedSlots<RMxAttributeIdResponse>(), "crl");
  EXPECT_EQ(sharedSlots<RMxActionResponse>(), "crlsx");
}

TEST_F(RMClassesTest, BindsStoreTheTokenBeforeTheRmApiLearnsOfThem) {
  RMRccp rccp(nullptr, "Kv.A", 2);
  RMRcp rcp;
  g_rccp = &rccp;
  g_rcp = &rcp;
  // Only the addresses serve as tokens; the values are not used.
  int t1 = 0, t2 = 0, t3 = 0;
  cu_error_t e{};
  e.cu_error_id = 8;

  rm_bind_RCCP_response_t bc{};
  bc.BindRCCPResponse = [](rm_bind_RCCP_response_t*, rm_lib_token_t t, rm_object_handle_t h,
                           const rm_RCCP_methods_t* m1, const rm_RCP_methods_t* m2) {
    // The check runs inside the fake call, so it proves the order: if the token were stored after
    // the call, the log would say "bind class wrong".
    bool ok = h == g_rccp && g_rccp->getLibraryToken() == t && m1 == g_rccp->getRccpMethods() &&
              m2 == g_rccp->getRcpMethods();
    return rec(ok ? "bind class" : "bind class wrong");
  };
  bc.BindRCCPErrorResponse = [](rm_bind_RCCP_response_t*, rm_lib_token_t, const cu_error_t* e) {
    return rec("class error " + std::to_string(e->cu_error_id));
  };
  bc.ResponseComplete = [](rm_bind_RCCP_response_t*) { return rec("complete"); };
  auto* b1 = new RMxBindRCCPResponse(&bc);
  EXPECT_EQ(b1->bindRCCPResponse(&t1, &rccp), 0);
  EXPECT_EQ(b1->bindRCCPErrorResponse(&t2, &e), 0);
  a.rc = 5;
  EXPECT_EQ(b1->responseComplete(), 5);
  a.rc = 0;
  // The refused bind carried the token t2 and no control point, so the token stored by the first
  // bind must still be there.
  EXPECT_EQ(rccp.getLibraryToken(), &t1);

  rm_bind_RCP_response_t br{};
  br.BindRCPResponse = [](rm_bind_RCP_response_t*, rm_lib_token_t t, rm_object_handle_t h) {
    return rec(h == g_rcp && g_rcp->getLibraryToken() == t ? "bind resource" : "bind resource wrong");
  };
  br.BindRCPErrorResponse = [](rm_bind_RCP_response_t*, rm_lib_token_t, const cu_error_t* e) {
    return rec("resource error " + std::to_string(e->cu_error_id));
  };
  br.ResponseComplete = [](rm_bind_RCP_response_t*) { return rec("complete"); };
  auto* b2 = new RMxBindRCPResponse(&br);
  // The control point counts as unbound until bindRCPResponse has stored a token.
  EXPECT_FALSE(rcp.isBoundTo());
  EXPECT_EQ(b2->bindRCPResponse(&t3, &rcp), 0);
  EXPECT_TRUE(rcp.isBoundTo());
  EXPECT_EQ(b2->bindRCPErrorResponse(&t2, &e), 0);
  EXPECT_EQ(b2->responseComplete(), 0);

  rm_unbind_RCCP_response_t uc{};
  uc.UnbindRCCPResponse = [](rm_unbind_RCCP_response_t*, rm_lib_token_t t, const cu_error_t* e) {
    return rec(std::string("unbind class ") + (t != nullptr ? "token" : "null") + (e != nullptr ? " error" : ""));
  };
  uc.ResponseComplete = [](rm_unbind_RCCP_response_t*) { return rec("complete"); };
  auto* u1 = new RMxUnbindRCCPResponse(&uc);
  EXPECT_EQ(u1->unbindRCCPResponse(&t1, nullptr), 0);
  // A null token must be passed through together with its error, and the response stays open for
  // more answers.
  EXPECT_EQ(u1->unbindRCCPResponse(nullptr, &e), 0);
  EXPECT_EQ(u1->responseComplete(), 0);

  rm_unbind_RCP_response_t ur{};
  ur.UnbindRCPResponse = [](rm_unbind_RCP_response_t*, rm_lib_token_t t, const cu_error_t*) {
    return rec(std::string("unbind resource ") + (t != nullptr ? "token" : "null"));
  };
  ur.ResponseComplete = [](rm_unbind_RCP_response_t*) { return rec("complete"); };
  auto* u2 = new RMxUnbindRCPResponse(&ur);
  // Both calls return 2, but the first one does not end the response; only responseComplete does.
  a.rc = 2;
  EXPECT_EQ(u2->unbindRCPResponse(&t3, nullptr), 2);
  EXPECT_EQ(u2->responseComplete(), 2);
  EXPECT_EQ(a.calls, (std::vector<std::string>{"bind class", "class error 8", "complete", "bind resource",
                                               "resource error 8", "complete", "unbind class token",
                                               "unbind class null error", "complete", "unbind resource token",
                                               "complete"}));
}

// A bind response of a resource manager's own, built without a structure.
struct OwnBind : RMBindRCCPResponse {
  std::vector<std::string> seen;
  // Null again asks the base class for a structure of its own.
  OwnBind() : RMBindRCCPResponse(nullptr) {}
  int bindRCCPResponse(rm_lib_token_t, RMRccp* r) override {
    seen.push_back(std::string("bind ") + r->getResourceClassName());
    return 0;
  }
  int bindRCCPErrorResponse(rm_lib_token_t, cu_error_t* e) override {
    seen.push_back("error " + std::to_string(e->cu_error_id));
    return 0;
  }
  int responseComplete() override {
    seen.push_back("complete");
    return 7;
  }
};

TEST_F(RMClassesTest, OwnBindStructureDropsTheMethodTables) {
  RMRccp rccp(nullptr, "Kv.B", 3);
  OwnBind o;
  rm_bind_RCCP_response_t* s = o.getLibResp();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->data_p, &o);
  cu_error_t e{};
  e.cu_error_id = 4;
  // The handle must be an RMRccp pointer, as the slot gets it untyped and has to cast it back. The
  // method tables can be null because bindRCCPResponse has no parameters for them.
  EXPECT_EQ(s->BindRCCPResponse(s, nullptr, static_cast<RMRccp*>(&rccp), nullptr, nullptr), 0);
  EXPECT_EQ(s->BindRCCPErrorResponse(s, nullptr, &e), 0);
  EXPECT_EQ(s->ResponseComplete(s), 7);
  EXPECT_EQ(o.seen, (std::vector<std::string>{"bind Kv.B", "error 4", "complete"}));
}

// Values, warnings and action output are followed by records of their own
// from level 2 (values) and 3 (action output) on; the bind and unbind
// families keep to the plain entry and exit records.
TEST_F(RMClassesTest, FollowUpRecordsComeAtTheirLevels) {
  rm_attribute_value_response_t vs{};
  fillCommon(&vs);
  // The fakes here return 0 without logging, since this test compares trace records alone.
  vs.AttributeValueResponse = [](rm_attribute_value_response_t*, const rm_attribute_value_t*) { return 0; };
  vs.AttributeValueWarningResponse = [](rm_attribute_value_response_t*, const rm_attribute_value_t*,
                                        const cu_error_t*) { return 0; };
  rm_action_response_t as{};
  as.ActionResponse = [](rm_action_response_t*, int32_t, qz_structured_data_t*) { return 0; };
  rm_bind_RCP_response_t bs{};
  bs.BindRCPResponse = [](rm_bind_RCP_response_t*, rm_lib_token_t, rm_object_handle_t) { return 0; };
  rm_bind_RCCP_response_t cs{};
  cs.BindRCCPResponse = [](rm_bind_RCCP_response_t*, rm_lib_token_t, rm_object_handle_t, const rm_RCCP_methods_t*,
                           const rm_RCP_methods_t*) { return 0; };
  cs.BindRCCPErrorResponse = [](rm_bind_RCCP_response_t*, rm_lib_token_t, const cu_error_t*) { return 0; };
  rm_unbind_RCP_response_t us{};
  us.UnbindRCPResponse = [](rm_unbind_RCP_response_t*, rm_lib_token_t, const cu_error_t*) { return 0; };
  RMRccp rccp(nullptr, "Kv.A", 2);
  rm_attribute_value_t v[2] = {};
  // The type matters because it determines the id of a value's trace record; see V below.
  for (rm_attribute_value_t& x : v) x.rm_data_type = QZ_INT32;
  v[1].rm_attribute_id = 1;
  cu_error_t w{};
  w.cu_error_id = 3;
  qz_structured_data_t out{};
  RMRcp rcp;
  int token = 0;

  kelvo_base::CTraceComponent* c = kelvo_rmf::RMTraceAcquire();
  // The level is saved and put back at the end, so that the changed setting does not outlast the
  // test.
  unsigned char saved = c->getDetailArray()[1];
  const unsigned V = 0x178 + QZ_INT32;  // one value
  struct Case {
    unsigned char level;
    std::vector<unsigned> ids;
  } cases[] = {
      {0, {}},
      {1, {0x15c, 0x15e, 0x3ee, 0x3f0, 0x168, 0x16a, 0x118, 0x11a, 0x104, 0x106, 0x108, 0x10a, 0x12c, 0x12e}},
      {2, {0x15d, V, V, 0x15f, 0x3ef, V, 0x3f1, 0x169, 0x16b, 0x119, 0x11b, 0x105, 0x107, 0x109, 0x10b, 0x12d,
           0x12f}},
      {3, {0x15d, V, V, 0x15f, 0x3ef, V, 0x3f1, 0x169, 0x5b, 0x16b, 0x119, 0x11b, 0x105, 0x107, 0x109, 0x10b,
           0x12d, 0x12f}},
  };
  for (const Case& k : cases) {
    c->getDetailArray()[1] = k.level;
    // A new capture for each level, created after the level is set, so that every round sees its
    // own records.
    TraceCapture cap;
    // These objects can live on the stack because none of them gets a final answer that would make
    // it delete itself.
    RMxAttributeValueResponse values(&vs);
    RMxActionResponse action(&as);
    RMxBindRCPResponse bind(&bs);
    EXPECT_EQ(values.attributeValueResponse(v, 2), 0);
    EXPECT_EQ(values.attributeValueWarningResponse(&w, &v[0]), 0);
    EXPECT_EQ(action.actionResponse(4, &out), 0);
    EXPECT_EQ(bind.bindRCPResponse(&token, &rcp), 0);
    RMxBindRCCPResponse classBind(&cs);
    RMxUnbindRCPResponse unbind(&us);
    EXPECT_EQ(classBind.bindRCCPResponse(&token, &rccp), 0);
    EXPECT_EQ(classBind.bindRCCPErrorResponse(&token, nullptr), 0);
    EXPECT_EQ(unbind.unbindRCPResponse(&token, nullptr), 0);
    EXPECT_EQ(cap.ids("_RMF"), k.ids) << int(k.level);
  }
  c->getDetailArray()[1] = saved;
  kelvo_rmf::RMTraceRelease();
}

TEST_F(RMClassesTest, OperationsTraceEntryAndExit) {
  rm_simple_response_t s{};
  fillCommon(&s);
  kelvo_base::CTraceComponent* c = kelvo_rmf::RMTraceAcquire();
  unsigned char saved = c->getDetailArray()[1];
  struct Case {
    unsigned char level;
    // Level 0 writes nothing, level 1 the plain pair of records, and level 2 the pair with data,
    // whose ids are one higher.
    std::vector<unsigned> ids;
  } cases[] = {{0, {}}, {1, {0x128, 0x12a}}, {2, {0x129, 0x12b}}};
  for (const Case& k : cases) {
    c->getDetailArray()[1] = k.level;
    TraceCapture cap;
    auto* r = new RMxSimpleResponse(&s);
    // Starts as a non-null pointer, so the null found afterwards proves that the call has written
    // to it.
    char* out = reinterpret_cast<char*>(&s);
    EXPECT_EQ(r->getClientLocale(RM_LOCALE_CATEGORY, 0, &out), 0);
    EXPECT_EQ(out, nullptr);
    std::vector<unsigned> got = cap.ids("_RMF");
    EXPECT_EQ(got, k.ids) << int(k.level);
    if (k.level == 2) {
      bool noLocale = false;
      // At level 2 the exit record carries the locale as text, and a null locale must appear as
      // words rather than be dereferenced.
      for (const TraceEntry& e : cap.entries())
        noLocale |= e.id == 0x12b && e.text == "4e6f204c6f63616c6500";  // "No Locale" and its zero
      EXPECT_TRUE(noLocale);
    }
    // Asking for the locale does not end the response, so the object has to be deleted here.
    delete r;
  }
  c->getDetailArray()[1] = saved;
  kelvo_rmf::RMTraceRelease();
}

}  // namespace
