// Batch data and request objects over RM API element arrays whose response
// structures record what they get.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "control/RMRccpBatch.h"

namespace {

using namespace kelvo_rmf3v;

std::vector<std::string> g_log;
int g_defineResult = 0;   // what DefineResourceResponse returns
int g_redirectFailAt = -1;  // the element whose RedirectResponse refuses

std::string nameOf(void* p) { return static_cast<const char*>(p); }
int defined(rm_define_resource_response_t* r, const qz_resource_handle_t*, const cu_error_t*) {
  g_log.push_back(nameOf(r->data_p) + " defined");
  return g_defineResult;
}
int undefined(rm_undefine_resources_response_t* r, const qz_resource_handle_t*, const cu_error_t*) {
  g_log.push_back(nameOf(r->data_p) + " undefined");
  return 0;
}
int attrId(rm_attribute_id_response_t* r, int32_t id, const cu_error_t*) {
  g_log.push_back(nameOf(r->data_p) + " attr " + std::to_string(id));
  return 0;
}
template <typename R>
int complete(R* r) {
  g_log.push_back(nameOf(r->data_p) + " complete");
  return 5;  // refused: completes all the same
}
template <typename R>
int redirect(R* r, uint64_t node) {
  g_log.push_back(nameOf(r->data_p) + " to " + std::to_string(node));
  return nameOf(r->data_p) == std::to_string(g_redirectFailAt) ? 1 : 0;
}
template <typename R>
int locale(R* r, rm_get_locale_type_t, int, char** out) {
  g_log.push_back(nameOf(r->data_p) + " locale");
  *out = nullptr;
  return 0;
}
template <typename R>
int security(R* r, rm_sec_buffer_t** out) {
  g_log.push_back(nameOf(r->data_p) + " security");
  *out = nullptr;
  return 0;
}

// Three elements named "0", "1" and "2" of each kind.
struct Elements {
  char names[3][2] = {"0", "1", "2"};
  rm_define_resource_response_t dr[3] = {};
  rm_undefine_resources_response_t ur[3] = {};
  rm_attribute_id_response_t ar[3] = {};
  rm_attribute_value_t values[3] = {};
  qz_resource_handle_t handles[3] = {};
  rm_batch_define_rsrc_data_t define[3] = {};
  rm_batch_undefine_rsrc_data_t undefine[3] = {};
  rm_batch_set_attr_values_data_t set[3] = {};
  Elements() {
    g_log.clear();
    g_defineResult = 0;
    g_redirectFailAt = -1;
    for (int i = 0; i < 3; ++i) {
      dr[i] = {names[i], defined, redirect<rm_define_resource_response_t>, locale<rm_define_resource_response_t>,
               security<rm_define_resource_response_t>};
      ur[i] = {names[i], undefined, complete<rm_undefine_resources_response_t>,
               redirect<rm_undefine_resources_response_t>, locale<rm_undefine_resources_response_t>,
               security<rm_undefine_resources_response_t>};
      ar[i] = {names[i], attrId, complete<rm_attribute_id_response_t>, redirect<rm_attribute_id_response_t>,
               locale<rm_attribute_id_response_t>};
      values[i].rm_attribute_id = 10 + i;
      handles[i].qz_id.qz_id[3] = uint32_t(i);
      define[i] = {&dr[i], nullptr, &values[i], uint32_t(i + 1)};
      undefine[i] = {&ur[i], nullptr, &handles[i]};
      set[i] = {reinterpret_cast<rm_object_handle_t>(uintptr_t(0x100 + i)), &ar[i], &values[i], 1};
    }
  }
};

TEST(RMBatch, RequestsAnswerTheirOwnElementAndCompleteOnce) {
  Elements e;
  auto* b = new RMxBatchDefineResourcesData(e.define, 3);
  ASSERT_EQ(b->getRequestCount(), 3u);
  EXPECT_EQ(b->getRequest(3), nullptr);
  for (uint32_t i = 0; i < 3; ++i)
    EXPECT_EQ(static_cast<RMxDefineResourceRequest*>(b->getRequest(i))->getRequestNumber(), i);
  unsigned int n = 0;
  EXPECT_EQ(b->getRequest(1)->getAttributeValues(&n), &e.values[1]);
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(b->getRequest(1)->getLibResp(), nullptr);  // answers go through the batch

  // A refused answer leaves the request open.
  g_defineResult = 3;
  EXPECT_EQ(b->getRequest(0)->defineResourceResponse(nullptr, nullptr), 3);
  EXPECT_EQ(b->validRequest(0), 1u);
  g_defineResult = 0;

  // Completing 2, then 0, then 1 deletes the batch with the third.
  RMDefineResourceRequest* r1 = b->getRequest(1);
  b->getRequest(2)->defineResourceResponse(nullptr, nullptr);
  EXPECT_EQ(b->getNumComplete(), 1u);
  EXPECT_EQ(b->getRequest(2), nullptr);
  EXPECT_EQ(b->defineResourceResponse(2, nullptr, nullptr), 0u);  // ignored
  EXPECT_EQ(b->getAttributeValues(2, &n), nullptr);
  EXPECT_EQ(n, 0u);
  b->getRequest(0)->defineResourceResponse(nullptr, nullptr);
  EXPECT_EQ(b->getNumComplete(), 2u);
  r1->defineResourceResponse(nullptr, nullptr);  // the batch is gone now (ASan checks)
  EXPECT_EQ(g_log, (std::vector<std::string>{"0 defined", "2 defined", "0 defined", "1 defined"}));
}

TEST(RMBatch, ClientInformationComesFromTheFirstOpenElement) {
  Elements e;
  auto* b = new RMxBatchUndefineResourcesData(e.undefine, 3);
  char* out = nullptr;
  b->getRequest(2)->getClientLocale(RM_LOCALE_CATEGORY, 6, &out);
  b->getRequest(0)->responseComplete();
  b->getRequest(1)->undefineResourcesResponse(nullptr, nullptr);
  b->getRequest(1)->undefineResourcesResponse(nullptr, nullptr);
  EXPECT_NE(b->getRequest(1), nullptr);  // open until its completion
  b->getRequest(1)->responseComplete();
  rm_sec_buffer_t* sec = nullptr;
  b->getRequest(2)->getClientSecurityInfo(&sec);
  EXPECT_EQ(b->getRequest(2)->getResourceHandle(), &e.handles[2]);
  b->getRequest(2)->responseComplete();
  EXPECT_EQ(g_log, (std::vector<std::string>{"0 locale", "0 complete", "1 undefined", "1 undefined", "1 complete",
                                             "2 security", "2 complete"}));
}

TEST(RMBatch, ARedirectMovesEveryOpenElementUntilOneRefuses) {
  {
    Elements e;
    auto* b = new RMxBatchSetAttributeValuesData(e.set, 3);
    EXPECT_EQ(b->getRequest(2)->getRcp(), reinterpret_cast<RMRcp*>(uintptr_t(0x102)));
    EXPECT_EQ(b->getRequest(1)->redirectResponse(7), 0);  // all three complete: the batch is gone
    EXPECT_EQ(g_log, (std::vector<std::string>{"0 to 7", "1 to 7", "2 to 7"}));
  }
  {
    Elements e;
    g_redirectFailAt = 1;
    auto* b = new RMxBatchDefineResourcesData(e.define, 3);
    EXPECT_EQ(b->redirectBatch(9), 1u);
    EXPECT_EQ(b->getRequest(0), nullptr);
    EXPECT_NE(b->getRequest(1), nullptr);
    EXPECT_NE(b->getRequest(2), nullptr);
    b->getRequest(1)->defineResourceResponse(nullptr, nullptr);
    b->getRequest(2)->defineResourceResponse(nullptr, nullptr);
    EXPECT_EQ(g_log, (std::vector<std::string>{"0 to 9", "1 to 9", "1 defined", "2 defined"}));
  }
}

TEST(RMBatch, AnEmptyBatchHasNoRequests) {
  Elements e;
  auto* b = new RMxBatchUndefineResourcesData(e.undefine, 0);
  EXPECT_EQ(b->getRequestCount(), 0u);
  EXPECT_EQ(b->getRequest(0), nullptr);
  char* out = reinterpret_cast<char*>(1);
  EXPECT_EQ(b->getClientLocale(RM_LOCALE_CATEGORY, 6, &out), 0u);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(b->redirectBatch(3), 0u);
  delete b;  // nothing completes it
  EXPECT_TRUE(g_log.empty());
}

}  // namespace
