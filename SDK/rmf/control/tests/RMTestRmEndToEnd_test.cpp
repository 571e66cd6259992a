// A test resource manager serving the class "Kv.Res" end to end: every
// request goes through the class's method tables (the RM API's own
// response structures) to the control points, the update object and the
// tables, with a live RM API instance against the fake RMC daemon in the
// private /var/qz. A restart is a new control point and class over the same
// trees.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>

#include "errors/RMMessages.h"
#include "rccp_fixture.h"

namespace {

using namespace rccptest;
using Lines = std::vector<std::string>;

// The one log for answers and match set reports, so their order relative to each other can be
// checked. Whatever a step leaves in it would show up in the next comparison; take() empties it.
Lines g_wire;
// Empty for a null error, so a success reads "id 3" and a failure "id 3 err" with the number. The
// leading space lets callers append it directly.
std::string errOf(const cu_error_t* e) { return e != nullptr ? " err " + std::to_string(e->cu_error_id) : ""; }
// Writes the words of the id with colons between them, so an id starting with 7, 0, 9 begins
// "h:7:0:9". The header is left out, so handles that differ only there look the same.
std::string hOf(const qz_resource_handle_t* h) {
  if (h == nullptr) return "h?";
  std::string s = "h";
  for (uint32_t w : h->qz_id.qz_id) s += ":" + std::to_string(w);
  return s;
}

// The resource manager's class: control points for the rows it finds and
// for every resource the update object commits.
struct TestRmClass : RMRccp {
  TestRmClass(RMClassDef* d, RMRmcp* r) : RMRccp(d, r, 0) {}
  // Called for a row found at start and for a resource being defined alike; the values passed in
  // go straight to the new object.
  RMRcp* createRCP(qz_resource_handle_t* h, rm_attribute_value_t* v, unsigned int n) override {
    return new RMRcp(h, this, v, n);
  }
};

// The RM API's response structures, answering into g_wire.
struct Wire {
  // All structures start zeroed, so a function that is not set below is a null pointer.
  rm_define_resource_response_t define{};
  rm_undefine_resources_response_t undefine{};
  rm_attribute_id_response_t id{};
  rm_attribute_value_response_t value{};
  rm_enum_resources_response_t enumr{};
  rm_simple_response_t simple{};
  // Static because the response functions have no captures and so cannot reach a particular Wire.
  // It keeps the handle of the last successful define.
  static inline qz_resource_handle_t made{};
  Wire() {
    auto locale = [](auto*, rm_get_locale_type_t, int, char** out) {
      *out = nullptr;
      return 0;
    };
    auto redirect = [](auto*, uint64_t n) {
      // Logged so that an unexpected redirect makes the comparison fail instead of passing unseen.
      g_wire.push_back("redirect " + std::to_string(n));
      return 0;
    };
    auto done = [](auto*) {
      g_wire.push_back("complete");
      return 0;
    };
    define.GetClientLocale = locale;
    define.RedirectResponse = redirect;
    define.DefineResourceResponse = [](rm_define_resource_response_t*, const qz_resource_handle_t* h,
                                       const cu_error_t* e) {
      // Copies the handle instead of keeping the pointer, and only on success, so after a failure
      // made still holds what it was set to before the request.
      if (h != nullptr && e == nullptr) made = *h;
      g_wire.push_back("defined" + errOf(e));
      return 0;
    };
    undefine.GetClientLocale = locale;
    undefine.RedirectResponse = redirect;
    undefine.ResponseComplete = done;
    undefine.UndefineResourcesResponse = [](rm_undefine_resources_response_t*, const qz_resource_handle_t* h,
                                            const cu_error_t* e) {
      g_wire.push_back("undefined " + hOf(h) + errOf(e));
      return 0;
    };
    id.GetClientLocale = locale;
    id.RedirectResponse = redirect;
    id.ResponseComplete = done;
    id.AttributeIdResponse = [](rm_attribute_id_response_t*, int32_t i, const cu_error_t* e) {
      g_wire.push_back("id " + std::to_string(i) + errOf(e));
      return 0;
    };
    value.GetClientLocale = locale;
    value.RedirectResponse = redirect;
    value.ResponseComplete = done;
    value.AttributeValueResponse = [](rm_attribute_value_response_t*, const rm_attribute_value_t* v) {
      // Only numbers of type QZ_UINT32 and strings that are not null are written with their value;
      // anything else shows its attribute id alone.
      std::string s = "value " + std::to_string(v->rm_attribute_id);
      if (v->rm_data_type == QZ_UINT32) s += "=" + std::to_string(v->rm_value.val_uint32);
      if (v->rm_data_type == QZ_CHAR_PTR && v->rm_value.ptr_char != nullptr) s += "=" + std::string(v->rm_value.ptr_char);
      g_wire.push_back(s);
      return 0;
    };
    value.AttributeValueErrorResponse = [](rm_attribute_value_response_t*, int32_t i, const cu_error_t* e) {
      g_wire.push_back("value error " + std::to_string(i) + errOf(e));
      return 0;
    };
    enumr.GetClientLocale = locale;
    enumr.RedirectResponse = redirect;
    enumr.ResponseComplete = done;
    // Leaves no trace in the log, so the expected lines do not depend on how often the answers are
    // sent on.
    enumr.SendResponse = [](rm_enum_resources_response_t*) { return 0; };
    enumr.EnumerateResourcesResponse = [](rm_enum_resources_response_t*, const qz_resource_handle_t* h) {
      g_wire.push_back(hOf(h));
      return 0;
    };
    // Logs other text than the normal completion, so a failed enumeration cannot be taken for an
    // empty one.
    enumr.ResponseCompleteError = [](rm_enum_resources_response_t*, const cu_error_t* e) {
      g_wire.push_back("enum failed" + errOf(e));
      return 0;
    };
    simple.GetClientLocale = locale;
    simple.RedirectResponse = redirect;
    simple.SimpleResponse = [](rm_simple_response_t*, const cu_error_t* e) {
      g_wire.push_back("simple" + errOf(e));
      return 0;
    };
  }
};

// Swapping returns the lines and leaves the log empty for the next request.
Lines take() {
  Lines out;
  out.swap(g_wire);
  return out;
}

rm_attribute_value_t u32(int id, uint32_t v) {
  rm_attribute_value_t a{};
  a.rm_attribute_id = id;
  a.rm_data_type = QZ_UINT32;
  a.rm_value.val_uint32 = v;
  return a;
}
// Stores the pointer and not the text, so the string must live until the request is done; the
// callers here pass literals.
rm_attribute_value_t str(int id, const char* s) {
  rm_attribute_value_t a{};
  a.rm_attribute_id = id;
  a.rm_data_type = QZ_CHAR_PTR;
  a.rm_value.ptr_char = const_cast<char*>(s);
  return a;
}

// Match-set changes the class reports to the daemon's side.
int recordMatchSets(rm_object_handle_t, rm_lib_token_t, qz_resource_handle_t* h, void* changes, uint32_t n) {
  auto* c = static_cast<rm_match_set_change_t*>(changes);
  for (uint32_t i = 0; i < n; ++i)
    g_wire.push_back("set " + std::to_string(c[i].rm_match_set_id) + " type " + std::to_string(c[i].rm_change_type) +
                     " " + hOf(h));
  return 0;
}

// Every file of the trees but the fake daemon's own and the registry's
// shared-memory log indexes (which every read writes), by path, with its bytes.
std::map<std::string, std::string> snapshot() {
  std::map<std::string, std::string> m;
  for (const auto& e : std::filesystem::recursive_directory_iterator("/var/qz")) {
    // The daemon's log and script may change while a test runs without any request having touched
    // a table, so they would spoil the comparison.
    if (!e.is_regular_file() || e.path() == rmtest::kLog || e.path() == rmtest::kScript) continue;
    if (e.path().string().ends_with(".srt-shm")) continue;
    std::ifstream in(e.path(), std::ios::binary);
    m[e.path().string()] = std::string(std::istreambuf_iterator<char>(in), {});
  }
  return m;
}

// Keeps the class definition for the whole test, while the class and its method tables are
// replaced at each open(). The definition is passed by pointer and so has to outlive the class.
class TestRm : public Live {
 protected:
  void SetUp() override {
    Live::SetUp();
    // A skip inside the base's SetUp only returns from that function, so it has to be checked here
    // before anything is opened.
    if (IsSkipped()) return;
    def_ = classDef();
    open();
  }
  void TearDown() override {
    // The class goes before the control point: one still registered when the control point ends
    // would be deleted by it, and then a second time through cls_.
    cls_.reset();
    Live::TearDown();
  }
  // Starts (or restarts) the resource manager: control point, class, and
  // the control points of the rows its table holds.
  void open() {
    cls_.reset();
    RMRmcp* rmcp = start();
    cls_ = std::make_unique<TestRmClass>(&def_, rmcp);
    ASSERT_NE(cls_->getVerUpd(), nullptr);
    // Gives each stored row its control point. Without it a resource from before a restart could
    // not be found by its handle.
    cls_->createRCPs();
    // Fetched again at each opening, since the class they were taken from before is gone.
    m_ = cls_->getRccpMethods();
    rm_ = cls_->getRcpMethods();
  }
  uint64_t version() {
    uint64_t v = 0;
    cls_->getVerUpd()->getCommittedVersion(&v);
    return v;
  }
  // Returns the handle from the answer. It is cleared first, so a failed define yields a zeroed
  // handle and not the one from the call before.
  qz_resource_handle_t define(std::vector<rm_attribute_value_t> v) {
    Wire w;
    Wire::made = {};
    m_->DefineResource(cls_.get(), &w.define, nullptr, v.data(), uint32_t(v.size()));
    EXPECT_EQ(take(), Lines{"defined"});
    return Wire::made;
  }
  Lines enumerate() {
    Wire w;
    m_->EnumerateResources(cls_.get(), &w.enumr);
    Lines got = take();
    // Sorted so that the order of the rows does not matter. "complete" comes before every handle,
    // since those start with "h", and therefore stands first in the expected lists.
    std::sort(got.begin(), got.end());
    return got;
  }
  Lines get(qz_resource_handle_t h, std::vector<int32_t> ids) {
    RMRcp* p = cls_->findRcpByHandle(&h);
    // Answers with a line of its own rather than passing a null control point to the method table,
    // so the test fails with readable text.
    if (p == nullptr) return {"no control point"};
    Wire w;
    rm_->GetAttributeValues(p, &w.value, ids.data(), uint32_t(ids.size()));
    return take();
  }
  Lines set(RMRcp* p, std::vector<rm_attribute_value_t> v) {
    Wire w;
    rm_->SetAttributeValues(p, &w.id, v.data(), uint32_t(v.size()));
    return take();
  }
  RMClassDef def_;
  std::unique_ptr<TestRmClass> cls_;
  const rm_RCCP_methods_t* m_ = nullptr;
  const rm_RCP_methods_t* rm_ = nullptr;
};

TEST_F(TestRm, ServesItsClassAndFindsItAllAgainAfterARestart) {
  const uint64_t v0 = version();
  qz_resource_handle_t web = define({str(1, "web"), u32(3, 1)});
  qz_resource_handle_t db = define({str(1, "db"), u32(3, 2)});
  const uint64_t v1 = version();
  EXPECT_GT(v1, v0);
  ASSERT_NE(cls_->findRcpByHandle(&web), nullptr);
  ASSERT_NE(cls_->findRcpByHandle(&db), nullptr);
  // Kept as text because they are compared again after the undefine and after the restart.
  const std::string hw = hOf(&web), hd = hOf(&db);
  Lines both = {hw, hd, "complete"};
  std::sort(both.begin(), both.end());
  EXPECT_EQ(enumerate(), both);

  // A match set over the table: its members now, then the changes.
  Wire w;
  // The library token and the notify function are set before monitoring begins, so that the
  // changes that follow arrive in g_wire.
  cls_->getData()->itsLibToken = cls_.get();
  cls_->getData()->itsRccpMethods.NotifyMatchSetsChanged = recordMatchSets;
  m_->StartMonitoringMatchSet(cls_.get(), &w.enumr, "Count > 3", 4, RM_MATCH_SET_ADD | RM_MATCH_SET_REMOVE);
  // With the values 1 and 2 neither resource satisfies "Count > 3", so the set starts empty and
  // only the completion arrives.
  EXPECT_EQ(take(), Lines{"complete"});

  // web enters the set by its change; db changes outside it unreported.
  EXPECT_EQ(set(cls_->findRcpByHandle(&web), {u32(3, 5)}),
            (Lines{"set 4 type " + std::to_string(RM_MATCH_SET_CHANGE_ADD_ATTR_CHG) + " " + hw, "id 3", "complete"}));
  // The value goes from 2 to 1 and stays below the limit on both sides, so there is no report. The
  // change of web from 1 to 5 crossed it and was reported before the answer to the request.
  EXPECT_EQ(set(cls_->findRcpByHandle(&db), {u32(3, 1)}), (Lines{"id 3", "complete"}));
  // The answers follow the order of the ids asked for, not their numeric order. Attribute 2 was
  // never set and gives the default of the class.
  EXPECT_EQ(get(web, {1, 3, 2}), (Lines{"value 1=web", "value 3=5", "value 2=" + std::to_string(kVarietyDefault),
                                        "complete"}));
  const uint64_t v2 = version();
  EXPECT_GT(v2, v1);

  // The set is named by the id 4 under which it was started.
  m_->StopMonitoringMatchSet(cls_.get(), &w.simple, 4);
  EXPECT_EQ(take(), Lines{"simple"});
  cls_->getData()->itsLibToken = nullptr;

  // Undefine one; its row and control point go, the other stays.
  m_->UndefineResources(cls_.get(), &w.undefine, nullptr, &db, 1);
  EXPECT_EQ(take(), (Lines{"undefined " + hd, "complete"}));
  EXPECT_EQ(enumerate(), (Lines{"complete", hw}));
  const uint64_t v3 = version();
  EXPECT_GT(v3, v2);

  // Restart over the same trees: the resource, its values, its control
  // point and the versions come back.
  open();
  // Exactly equal, so opening the class over existing tables commits nothing itself.
  EXPECT_EQ(version(), v3);
  EXPECT_EQ(enumerate(), (Lines{"complete", hw}));
  // The undefined resource must not return from the stored data.
  EXPECT_EQ(cls_->findRcpByHandle(&db), nullptr);
  EXPECT_EQ(get(web, {3, 1}), (Lines{"value 3=5", "value 1=web", "complete"}));

  // And it keeps serving: a set after the restart moves the version on.
  EXPECT_EQ(set(cls_->findRcpByHandle(&web), {u32(3, 9)}), (Lines{"id 3", "complete"}));
  // Nine would satisfy the earlier expression, but the set before it gave no report: the
  // monitoring was stopped and the class is a new one.
  EXPECT_EQ(get(web, {3}), (Lines{"value 3=9", "complete"}));
  EXPECT_GT(version(), v3);
}

TEST_F(TestRm, BadRequestsAreAnsweredAndChangeNoTableOrFile) {
  qz_resource_handle_t web = define({str(1, "web"), u32(3, 1)});
  qz_resource_handle_t gone = define({str(1, "gone"), u32(3, 2)});
  // Reserved before the undefine, so that the object can still be used after its resource is gone.
  // The reservation is given back at the end of the test.
  RMRcp* stale = cls_->findAndReserveRcp(&gone);
  ASSERT_NE(stale, nullptr);
  Wire w;
  m_->UndefineResources(cls_.get(), &w.undefine, nullptr, &gone, 1);
  // Empties the log, so that the first case below compares its own answers only.
  take();

  const auto files = snapshot();
  // Makes sure the snapshot holds at least one ".vu" file, since comparing sets without table
  // files would prove nothing. The length check keeps the subtraction from wrapping around on a
  // short path.
  ASSERT_TRUE(std::any_of(files.begin(), files.end(), [](const auto& f) { return f.first.size() > 3 && f.first.substr(f.first.size() - 3) == ".vu"; }));
  const uint64_t v = version();
  // Shares one word of its id with a real resource, so the two do not differ in every part and the
  // lookup has to look at the rest.
  qz_resource_handle_t unknown = handle(4242, 0);
  unknown.qz_id.qz_id[2] = web.qz_id.qz_id[2];
  const std::string err810 = " err " + std::to_string(RM_E_NO_SUCH_RESOURCE);

  // The requests are stored and sent later, one by one, so each looks up its control point only
  // when its turn comes.
  struct Case {
    const char* what;
    std::function<void()> send;
    Lines want;
  } cases[] = {
      {"undefine an undefined handle",
       [&] { m_->UndefineResources(cls_.get(), &w.undefine, nullptr, &gone, 1); },
       {"undefined " + hOf(&gone) + err810, "complete"}},
      {"undefine an unknown handle",
       [&] { m_->UndefineResources(cls_.get(), &w.undefine, nullptr, &unknown, 1); },
       {"undefined " + hOf(&unknown) + err810, "complete"}},
      {"set through a stale control point",
       [&] {
         rm_attribute_value_t v = u32(3, 7);
         rm_->SetAttributeValues(stale, &w.id, &v, 1);
       },
       {"id 3" + err810, "complete"}},
      {"get through a stale control point",
       [&] {
         int32_t id = 3;
         rm_->GetAttributeValues(stale, &w.value, &id, 1);
       },
       {"value error 3" + err810, "complete"}},
      // 0x10006: no such attribute; 0x10014: the wrong data type; the good
      // value beside them is held back (0x18026).
      {"set an unknown attribute",
       [&] {
         // The bad value comes first and the good one second. Neither is applied: attribute 3 gets
         // an error of its own instead of the value 7.
         rm_attribute_value_t v[] = {u32(40, 1), u32(3, 7)};
         rm_->SetAttributeValues(cls_->findRcpByHandle(&web), &w.id, v, 2);
       },
       {"id 40 err " + std::to_string(RM_E_INVALID_ATTR_ID), "id 3 err " + std::to_string(RMF_ERR_OTHER_ATTR_FAILED),
        "complete"}},
      {"set a value of the wrong type",
       [&] {
         rm_attribute_value_t v[] = {str(3, "seven")};
         rm_->SetAttributeValues(cls_->findRcpByHandle(&web), &w.id, v, 1);
       },
       {"id 3 err " + std::to_string(RM_E_DATA_TYPE), "complete"}},
      {"get an unknown attribute",
       [&] {
         int32_t id = 40;
         rm_->GetAttributeValues(cls_->findRcpByHandle(&web), &w.value, &id, 1);
       },
       {"value error 40 err " + std::to_string(RM_E_INVALID_ATTR_ID), "complete"}},
  };
  for (Case& c : cases) {
    c.send();
    EXPECT_EQ(take(), c.want) << c.what;
    // The refused request must not commit anything, not even an empty change that would only move
    // the version.
    EXPECT_EQ(version(), v) << c.what;
    const auto now = snapshot();
    for (const auto& [path, bytes] : now) {
      auto was = files.find(path);
      // Finds files that are new or changed. A file that has vanished would not show up here, so
      // the comparison of the counts after the loop covers that.
      EXPECT_TRUE(was != files.end() && was->second == bytes) << c.what << ": " << path;
    }
    EXPECT_EQ(now.size(), files.size()) << c.what;
  }
  stale->unreserve();
  // Still the 1 it was defined with, after the requests that tried to set 7 and a string.
  EXPECT_EQ(get(web, {3}), (Lines{"value 3=1", "complete"}));
  EXPECT_EQ(enumerate(), (Lines{"complete", hOf(&web)}));
}

}  // namespace
