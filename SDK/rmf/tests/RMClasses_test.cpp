#include "RMClasses.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RMFTrace.h"
#include "RMTrace.h"
#include "trace_capture.h"

using namespace kelvo_rmf3v;

namespace {

// What the fake RM API functions saw, and what they answer.
struct Api {
  std::vector<std::string> calls;
  int rc = 0;
  int refuseAt = -1;  // the call index of AttributeValueResponse that fails
  int values = 0;
};
Api* api = nullptr;

int rec(const std::string& s) {
  api->calls.push_back(s);
  return api->rc;
}

template <typename S>
void fillCommon(S* s) {
  s->RedirectResponse = [](S*, uint64_t n) { return rec("redirect " + std::to_string(n)); };
  s->GetClientLocale = [](S*, rm_get_locale_type_t, int, char** out) {
    *out = nullptr;
    rec("locale");
    return 0;
  };
}

// Records its destruction.
struct Simple : RMxSimpleResponse {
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
  for (bool withError : {false, true}) {
    bool gone = false;
    auto* r = new Enum(&s, &gone);
    a.rc = 0;
    qz_resource_handle_t h{};
    EXPECT_EQ(r->enumResourcesResponse(&h), 0);
    EXPECT_EQ(r->sendResponse(), 0);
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
    int k = api->values++;
    api->calls.push_back("value " + std::to_string(k));
    return k == api->refuseAt ? 3 : 0;
  };
  s.AttributeValueWarningResponse = [](rm_attribute_value_response_t*, const rm_attribute_value_t* v,
                                       const cu_error_t* w) {
    return rec(std::string("warning ") + (v != nullptr ? "value" : "-") + "," + (w != nullptr ? "warning" : "-"));
  };
  s.ResponseComplete = [](rm_attribute_value_response_t*) { return rec("complete"); };
  auto* r = new RMxAttributeValueResponse(&s);
  rm_attribute_value_t v[3] = {};
  EXPECT_EQ(r->attributeValueResponse(v, 0), 0);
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
    seen.push_back(std::string("warning ") + (w != nullptr && w->cu_error_id == 2 ? "w" : "?") +
                   (v != nullptr ? ",v" : ",?"));
    return 0;
  }
};

TEST_F(RMClassesTest, OwnStructuresLeadBackToTheObject) {
  OwnValues o;
  rm_attribute_value_response_t* s = o.getLibResp();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->data_p, &o);
  rm_attribute_value_t v{};
  cu_error_t w{};
  w.cu_error_id = 2;
  EXPECT_EQ(s->AttributeValueResponse(s, &v), 0);
  EXPECT_EQ(s->AttributeValueWarningResponse(s, &v, &w), 0);
  EXPECT_EQ(s->AttributeValueErrorResponse(s, 12, nullptr), 0);
  EXPECT_EQ(s->ResponseComplete(s), 4);
  EXPECT_EQ(o.seen, (std::vector<std::string>{"values 1", "warning w,v", "error 12", "complete"}));
  // Around a structure of the RM API's, the object leaves it alone (the
  // sanitizer checks that no structure is freed twice or leaked).
  rm_action_response_t act{};
  delete new RMxActionResponse(&act);
}

TEST_F(RMClassesTest, OperationsTraceEntryAndExit) {
  rm_simple_response_t s{};
  fillCommon(&s);
  kelvo_base::CTraceComponent* c = kelvo_rmf::RMTraceAcquire();
  unsigned char saved = c->getDetailArray()[1];
  struct Case {
    unsigned char level;
    std::vector<unsigned> ids;
  } cases[] = {{0, {}}, {1, {0x128, 0x12a}}, {2, {0x129, 0x12b}}};
  for (const Case& k : cases) {
    c->getDetailArray()[1] = k.level;
    TraceCapture cap;
    auto* r = new RMxSimpleResponse(&s);
    char* out = reinterpret_cast<char*>(&s);
    EXPECT_EQ(r->getClientLocale(RM_LOCALE_CATEGORY, 0, &out), 0);
    EXPECT_EQ(out, nullptr);
    std::vector<unsigned> got = cap.ids("_RMF");
    EXPECT_EQ(got, k.ids) << int(k.level);
    if (k.level == 2) {
      bool noLocale = false;
      for (const TraceEntry& e : cap.entries())
        noLocale |= e.id == 0x12b && e.text == "4e6f204c6f63616c6500";  // "No Locale" and its zero
      EXPECT_TRUE(noLocale);
    }
    delete r;
  }
  c->getDetailArray()[1] = saved;
  kelvo_rmf::RMTraceRelease();
}

}  // namespace
